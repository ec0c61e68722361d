// The stock screens in the browser preview in Debian's chromium, as a new user finds them: a
// VAT-registered pharmacy set up through the wizard imports its products from a CSV file with
// one bad row (its line shown and skipped), finds the tariff code of a hammer in the product
// editor and types a price over the one a margin set, and imports its customers from rows pasted from a spreadsheet, each import written
// once.
//
//   node tests/web/stock_imports.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';

import { DATABASE, openPreviewPage, setUpCounter, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node stock_imports.test.mjs path/to/kestro-pos');
  process.exit(2);
}

const PRODUCTS_CSV = [
  'sku,name,category,cost,price,vat,unit,qty,reorder,hs code',
  'PARA500,Paracetamol 500mg (24s),Medicines,0.90,1.50,exempt,pack,120,20,30049099',
  'ORS01,Oral Rehydration Salts,Medicines,0.35,0.60,zero-rated,sachet,200,40,30049010',
  'BAD1,Plasters,First aid,abc,1.00,exempt,box,10,2,30051000',
  'HAM1,Claw hammer,Hardware,"1,200.00",15.00,standard,each,5,1,8205',
].join('\n');

async function mount(page, module, name, props) {
  await page.evaluate(async ({ module, name, props }) => {
    const { render } = await import('preact');
    const { html } = await import('/html.js');
    const mod = await import(module);
    const host = document.createElement('div');
    host.id = 'stock-test';
    document.body.replaceChildren(host);
    render(html`<${mod[name]} ...${props} onClose=${() => { window.closed = (window.closed ?? 0) + 1; }} />`, host);
  }, { module, name, props });
}

async function stockImports() {
  const opened = await openPreviewPage(binary, 'kestro-stock-');
  const { home, preview, page, problems } = opened;
  try {
    await setUpCounter(page, preview.url);
    const file = DATABASE(home);

    // Products from a CSV file: the bad row names its line and is left out.
    await mount(page, '/stock/products.js', 'ProductsScreen', { screen: { heading: 'Products & Pricing' } });
    await page.getByRole('heading', { name: 'Products & Pricing' }).waitFor();
    await page.getByRole('button', { name: 'Bulk add / Import CSV' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add products in bulk' });
    // An Excel workbook chosen by mistake is refused with its sentence, and none of its bytes
    // reach the paste box.
    const workbook = Buffer.concat([Buffer.from([0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x06, 0x00]), Buffer.from('[Content_Types].xml')]);
    await dialog.locator('input[type=file]').setInputFiles({
      name: 'catalogue.xlsx', mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', buffer: workbook,
    });
    await dialog.getByRole('alert').getByText(/^This is a spreadsheet workbook \(an Excel or OpenDocument file\), not the sheet's text, so nothing was read\./).waitFor();
    assert.equal(await dialog.locator('textarea').inputValue(), '', 'the workbook is not pasted into the box');
    await dialog.locator('input[type=file]').setInputFiles({ name: 'catalogue.csv', mimeType: 'text/csv', buffer: Buffer.from(PRODUCTS_CSV) });
    await dialog.getByText('catalogue.csv').waitFor();
    await dialog.getByTestId('import-summary').getByText('3 to add · 0 to update · 1 with problems').waitFor();
    const bad = dialog.locator('tr[data-line="4"]');
    await bad.getByText('Cost "abc" is not a valid amount').waitFor();
    await bad.getByText('problem').waitFor();
    await dialog.getByRole('button', { name: 'Import 3 products' }).click();
    await dialog.getByTestId('import-done').getByText('3 products added.').waitFor();
    assert.deepEqual(sql(file, "SELECT sku, cost_price, hs_code FROM product WHERE sku IN ('PARA500', 'ORS01', 'BAD1', 'HAM1') ORDER BY sku"),
      [['HAM1', 120000, '8205'], ['ORS01', 35, '30049010'], ['PARA500', 90, '30049099']]);
    assert.deepEqual(sql(file, "SELECT COUNT(*), SUM(l.qty_remaining_milli) FROM stock_layer l JOIN product p ON p.id = l.product_id " +
      "WHERE l.source = 'opening' AND p.sku IN ('PARA500', 'ORS01', 'HAM1')"), [[3, 325000]]);
    await dialog.getByRole('button', { name: 'Close' }).click();
    await page.getByText('Claw hammer').waitFor();

    // The hammer's code, found by name in the editor.
    await page.getByRole('button', { name: '+ Add product' }).click();
    const editor = page.getByRole('dialog', { name: 'Add product' });
    await editor.getByLabel('Product name').fill('Sledge hammer 5kg');
    await editor.getByLabel('SKU / stock code').fill('SLEDGE5');
    await editor.getByPlaceholder(/ZIMRA codes by name/).fill('hammer');
    await editor.getByRole('button', { name: /82052000 Hammers and sledge hammers/ }).click();
    await editor.getByTestId('hs-found').getByText('82052000 is Hammers and sledge hammers').waitFor();
    // A margin typed sets the price; a price typed over it afterwards is the one kept.
    await editor.getByLabel('Cost price (USD)').fill('2');
    await editor.getByLabel('Target margin %').pressSequentially('33.33');
    await page.waitForFunction(() => document.querySelector('[aria-label="Selling price (USD)"]').value === '3.00');
    const price = editor.getByLabel('Selling price (USD)');
    await price.selectText();
    await price.pressSequentially('3.50');
    await page.waitForFunction(() => document.querySelector('[aria-label="Selling price (USD)"]').value === '3.50');
    await editor.getByText('42.9%').waitFor();
    await page.waitForFunction(() => !document.querySelector('.product-editor button.primary').disabled);
    await editor.getByRole('button', { name: 'Save product' }).click();
    await editor.waitFor({ state: 'detached' });
    assert.deepEqual(sql(file, "SELECT hs_code, cost_price, selling_price FROM product WHERE sku = 'SLEDGE5'"), [['82052000', 200, 350]]);

    // Customers pasted from a spreadsheet, with tabs between the cells, from the accounts screen.
    await mount(page, '/stock/accounts.js', 'AccountsScreen', { screen: { heading: 'Customer & supplier accounts' } });
    await page.getByRole('button', { name: 'Import customers from CSV' }).click();
    const parties = page.getByRole('dialog', { name: 'Add customers in bulk' });
    await parties.getByLabel('Or paste rows from a spreadsheet').fill(
      'Name\tTIN\tPhone\tCredit limit\nChipo Tuck Shop\t2000123456\t0772 123 456\t1500\nBaba Tendai\t\t0712 987 654\t\n');
    await parties.getByTestId('import-summary').getByText('2 to add · 0 to update').waitFor();
    await parties.getByRole('button', { name: 'Import 2 customers' }).click();
    await parties.getByTestId('import-done').getByText('2 customers added.').waitFor();
    assert.deepEqual(sql(file, 'SELECT name, tin, credit_limit FROM customer ORDER BY name'),
      [['Baba Tendai', null, 0], ['Chipo Tuck Shop', '2000123456', 150000]]);
    // Closing the dialog reloads the screen, whose ledger now offers the new customers.
    await parties.getByRole('button', { name: 'Close' }).click();
    await parties.waitFor({ state: 'detached' });
    await page.getByRole('option', { name: 'Chipo Tuck Shop' }).first().waitFor({ state: 'attached' });
    assert.deepEqual(problems, []);
  } finally {
    await opened.close();
  }
}

await stockImports();
console.log('stock imports: ok');
