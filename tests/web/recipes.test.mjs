// A cafe's kitchen in the browser preview in Debian's chromium, as a new user sets it up: the
// restaurant switched on in Business Settings; flour made an ingredient kept in kg and given a
// Bag of 10 kg in the product editor; 3 bags received at 9.00 on the Receive goods tab of Stock &
// Receiving; a relish written as a prepared item and 2 batches cooked; a plate
// with a Starch group, one choice at -0.50, sold at the till through the options picker; and its
// cost card printed. The database then holds the receipt and its layer, the batch and its layer
// at cost, the plate's ingredient draws under its sale line, and balanced journals.
//
//   node tests/web/recipes.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';

import { DATABASE, fromPrintFrame, openPreviewPage, openScreen, setUpCounter, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node recipes.test.mjs path/to/kestro-pos');
  process.exit(2);
}

async function addProduct(page, { name, sku, kind, cost, price, hs }) {
  await page.getByRole('button', { name: '+ Add product' }).click();
  const editor = page.getByRole('dialog', { name: 'Add product' });
  await editor.getByLabel('Product name').fill(name);
  await editor.getByLabel('SKU / stock code').fill(sku);
  const radio = editor.getByRole('radio', { name: kind });
  await radio.click();
  await page.waitForFunction((k) => [...document.querySelectorAll('.product-editor .kinds label')]
    .some((l) => l.textContent.trim() === k && l.querySelector('input').checked), kind);
  if (cost !== undefined) await editor.getByLabel(/^Cost/).first().fill(cost);
  if (price !== undefined) await editor.getByLabel(/^Selling price/).fill(price);
  if (hs) await editor.getByLabel(/^HS \/ tariff code/).fill(hs);
  await page.waitForFunction(() => !document.querySelector('.product-editor .actions .primary')?.disabled);
  await editor.getByRole('button', { name: 'Save product' }).click();
  await editor.waitFor({ state: 'detached' });
}

async function openEditorOf(page, name) {
  await page.getByRole('row', { name: new RegExp(name) }).getByRole('button').first().click();
  return page.getByRole('dialog', { name: 'Edit product' });
}

async function kitchen() {
  const opened = await openPreviewPage(binary, 'kestro-recipes-', { ignored: fromPrintFrame });
  const { home, preview, page, problems } = opened;
  try {
    await setUpCounter(page, preview.url);
    const file = DATABASE(home);
    await page.getByRole('button', { name: 'Back office' }).click();
    await page.getByRole('button', { name: 'Kestro Glance' }).waitFor();

    // The restaurant switch.
    await openScreen(page, 'business', 'Business Settings');
    const settings = page.locator('form.business-settings');
    await settings.getByLabel('This business is a restaurant or cafe').check();
    await settings.getByRole('button', { name: 'Save settings' }).click();
    await settings.getByRole('status').filter({ hasText: /^Saved$/ }).waitFor();
    assert.deepEqual(sql(file, 'SELECT restaurant FROM business'), [[1]]);

    // Flour, an ingredient kept in kg, bought in bags of 10 kg; a relish and a plate.
    await openScreen(page, 'products', 'Products & Pricing');
    await addProduct(page, { name: 'Flour', sku: 'FLOUR', kind: 'Ingredient', cost: '0.80', hs: '11010000' });
    await addProduct(page, { name: 'Tomato relish', sku: 'RELISH', kind: 'Ingredient', hs: '21039000' });
    await addProduct(page, { name: 'Sadza plate', sku: 'PLATE', kind: 'Menu item', price: '5.00', hs: '21069000' });
    const flour = await openEditorOf(page, 'Flour');
    const bought = flour.getByTestId('buying-units');
    await bought.getByLabel('Name').fill('Bag');
    await bought.getByLabel('Holds').fill('10');
    await bought.getByRole('button', { name: 'Add' }).click();
    await bought.getByText('Bag of 10 kg').waitFor();
    await flour.getByRole('button', { name: 'Cancel' }).click();
    const [[flourId]] = sql(file, "SELECT p.id, b.id FROM product p JOIN buying_unit b ON b.product_id = p.id WHERE p.name = 'Flour'");

    // 3 bags at 9.00 on the Receive goods tab: the bag chosen, its count and the price of one
    // typed, the line worked out live; C++ books the rest.
    await openScreen(page, 'Stock & Receiving', 'Stock & Receiving');
    await page.getByRole('tab', { name: 'Receive goods' }).click();
    await page.getByLabel('Settle delivery against').selectOption('cash');
    const flourRow = page.locator('tr', { has: page.getByLabel('Receive qty, Flour / kg') });
    await flourRow.getByLabel('Bought as, Flour / kg').selectOption({ label: 'Bag of 10 kg' });
    await flourRow.getByLabel('Receive qty, Flour / kg').fill('3');
    await flourRow.getByLabel('New cost, Flour / kg').fill('9.00');
    await flourRow.getByText('30 kg at $0.90 a kg, $27.00 in all').waitFor();
    const receiveFlour = flourRow.getByRole('button', { name: 'Receive' });
    await page.waitForFunction((b) => !b.disabled, await receiveFlour.elementHandle());
    await receiveFlour.click();
    await page.getByRole('status').filter({ hasText: 'Goods received and posted to the ledger' }).waitFor();
    assert.deepEqual(sql(file, 'SELECT bought_as, qty_milli FROM goods_receipt'), [['3 x Bag of 10 kg at $9.00', 30000]]);
    assert.deepEqual(sql(file, 'SELECT qty_remaining_milli, unit_cost FROM stock_layer WHERE product_id = ?', [flourId]),
      [[30000, 90]]);

    // The relish: a batch of 2 kg of flour makes 20; two batches cooked.
    await openScreen(page, 'recipes', 'Recipes & Cost Cards');
    await page.getByLabel('An ingredient you cook here...').selectOption({ label: 'Tomato relish' });
    await page.getByRole('button', { name: 'Write its recipe' }).click();
    let editor = page.getByRole('dialog', { name: 'Tomato relish' });
    await editor.getByLabel('One batch makes (kg)').fill('20');
    await editor.getByRole('button', { name: '+ Add an ingredient' }).click();
    await editor.getByLabel('Ingredient', { exact: true }).selectOption({ label: 'Flour' });
    await editor.getByLabel('Amount').fill('2000');
    await editor.getByTestId('cost-card').getByText('$1.80').first().waitFor();
    await editor.getByRole('button', { name: 'Save recipe' }).click();
    await editor.waitFor({ state: 'detached' });
    await page.getByRole('row', { name: /Tomato relish/ }).getByRole('button', { name: 'Open' }).click();
    editor = page.getByRole('dialog', { name: 'Tomato relish' });
    await editor.getByLabel('Batches').fill('2');
    await editor.getByRole('button', { name: 'Cook', exact: true }).click();
    await editor.getByText('Cooked: 40 kg of Tomato relish into stock at $3.60, what its ingredients cost.').waitFor();
    await editor.getByRole('button', { name: 'Cancel' }).click();

    // The plate: 100 g of relish, a Starch of Sadza or Rice at -0.50.
    await page.getByRole('row', { name: /Sadza plate/ }).getByRole('button', { name: 'Write the recipe' }).click();
    editor = page.getByRole('dialog', { name: 'Sadza plate' });
    await editor.getByRole('button', { name: '+ Add an ingredient' }).click();
    await editor.getByLabel('Ingredient', { exact: true }).selectOption({ label: 'Tomato relish' });
    await editor.getByLabel('Amount').fill('100');
    await editor.getByRole('button', { name: '+ Add a group of choices' }).click();
    await editor.getByLabel('Group', { exact: true }).fill('Starch');
    for (const [name, price] of [['Sadza', ''], ['Rice', '-0.50']]) {
      await editor.getByRole('button', { name: '+ Add a choice' }).click();
      await editor.getByLabel('Choice').last().fill(name);
      await editor.getByLabel(/^Adds to the price/).last().fill(price);
    }
    await editor.getByText('Target 35%. Within it.').waitFor();
    await editor.getByRole('button', { name: 'Save recipe' }).click();
    await editor.waitFor({ state: 'detached' });

    // Its cost card, printed.
    await page.getByRole('row', { name: /Sadza plate/ }).getByRole('button', { name: 'Open' }).click();
    editor = page.getByRole('dialog', { name: 'Sadza plate' });
    const printed = page.waitForEvent('frameattached');
    await editor.getByRole('button', { name: 'Print the cost card' }).click();
    const frame = await printed;
    await frame.waitForLoadState();
    assert.match(await frame.content(), /Plate cost, rounded once/);
    await editor.getByRole('button', { name: 'Cancel' }).click();

    // Sold at the till through the picker: Rice, 50 cents off the price.
    await page.getByRole('button', { name: 'Back to till' }).click();
    await page.locator('[data-screen="till"]').waitFor();
    await page.getByRole('button', { name: /Sadza plate/ }).first().click();
    const picker = page.getByRole('dialog', { name: 'Sadza plate' });
    await picker.getByRole('button', { name: /^Rice/ }).click();
    await picker.getByText('$4.50').waitFor();
    await picker.getByRole('button', { name: 'Add to the sale' }).click();
    await picker.waitFor({ state: 'detached' });
    await page.locator('.cart-line').filter({ hasText: 'Sadza plate (Rice)' }).waitFor();
    await page.getByRole('button', { name: 'Charge $4.50' }).click();
    const pay = page.getByRole('dialog', { name: 'Take payment' });
    await pay.getByTestId('payment-total').getByText('$4.50').waitFor();
    await pay.getByRole('button', { name: 'Complete sale' }).click();
    await page.getByRole('dialog', { name: 'Receipt' }).waitFor();

    const [[lineId, price]] = sql(file, "SELECT id, unit_price FROM sale_line_item WHERE note = 'Rice'");
    assert.equal(price, 450);
    const draws = sql(file,
      'SELECT l.product_id, SUM(c.qty_milli) FROM stock_consumption c JOIN stock_layer l ON l.id = c.layer_id ' +
      'WHERE c.sale_line_id = ? GROUP BY l.product_id', [lineId]);
    const [[relishId]] = sql(file, "SELECT id FROM product WHERE name = 'Tomato relish'");
    assert.deepEqual(draws, [[relishId, 100]]);
    assert.deepEqual(sql(file, 'SELECT batches_milli, made_milli, cost_minor FROM prep_batch'), [[2000, 40000, 360]]);
    assert.deepEqual(sql(file, "SELECT COUNT(*) FROM stock_layer WHERE product_id = ? AND source = 'production' AND unit_cost = 9",
      [relishId]), [[1]]);
    assert.deepEqual(sql(file, 'SELECT SUM(debit) - SUM(credit) FROM journal_line'), [[0]]);
    assert.deepEqual(problems, []);
  } finally {
    await opened.close();
  }
}

await kitchen();
console.log('recipes: ok');
