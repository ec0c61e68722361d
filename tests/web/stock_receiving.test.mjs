// Stock & Receiving in the browser preview in Debian's chromium, as a new owner meets it: a VAT
// registered grocery set up through the wizard reaches the screen from the New menu, receives a
// delivery of three products from a new supplier on account (one with an expiry date and batch),
// then counts one of them on the Stocktake tab while a sale of it is rung up at the till in a
// second tab, and applies the count. The database then holds the goods receipts, their layers,
// the purchase and adjustment journals, the supplier's balance, and the shelves moved by what the
// Inventory account moved. Screenshots at 1024 by 680 stay in the artefacts folder, each checked
// to have nothing outside the window's width.
//
//   node tests/web/stock_receiving.test.mjs path/to/kestro-pos [artefacts folder]
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { DATABASE, leaveReceipt, openPreviewPage, rendered, setUpGrocer, sql, sqlWrite } from './till_harness.mjs';

const [binary, artefacts = join(process.cwd(), 'test-artifacts', 'stock-receiving')] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node stock_receiving.test.mjs path/to/kestro-pos [artefacts folder]');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });

let shot = 0;
// A screenshot of the window, after checking that no element reaches past its right edge.
async function screenshot(page, name) {
  const width = page.viewportSize().width;
  const outside = await page.evaluate((w) => [...document.querySelectorAll('body *')]
    .filter((e) => e.closest('.table-scroll') === null || e.classList.contains('table-scroll'))
    .filter((e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.right > w + 1; })
    .map((e) => `${e.tagName.toLowerCase()}.${e.className}`), width);
  assert.deepEqual(outside, [], `${name}: nothing reaches past the window's edge`);
  shot += 1;
  await page.screenshot({ path: join(artefacts, `${String(shot).padStart(2, '0')}-${name}.png`) });
}

const money = (cents) => cents / 100;
const balanceOf = (file, code) => sql(file, `SELECT COALESCE(SUM(l.debit), 0) - COALESCE(SUM(l.credit), 0)
  FROM journal_line l JOIN account a ON a.id = l.account_id WHERE a.code = ?`, [code])[0][0];
const shelvesOf = (file) => sql(file, 'SELECT COALESCE(SUM(qty_remaining_milli * unit_cost), 0) FROM stock_layer')[0][0] / 1000;

async function stockAndReceiving() {
  const opened = await openPreviewPage(binary, 'kestro-stock-');
  const { home, preview, context, problems, watch } = opened;
  try {
    const till = opened.page;
    await setUpGrocer(till, preview.url);
    const file = DATABASE(home);
    // Three products that keep stock, by name; the first is counted later.
    const products = sql(file, `SELECT id, name, unit FROM product WHERE active = 1 AND kind = 'stock'
      AND unit NOT IN ('hour', 'service') ORDER BY name LIMIT 3`);
    assert.equal(products.length, 3);
    const label = ([, name, unit]) => `${name} / ${unit}`;
    const inventoryBefore = balanceOf(file, '1200');
    const shelvesBefore = shelvesOf(file);

    // The back office in a second tab; the first stays at the till.
    const page = await context.newPage();
    watch(page);
    await page.goto(preview.url);
    await page.locator('[data-screen="till"]').waitFor();
    await page.getByRole('button', { name: 'Back office' }).click();
    await page.getByRole('button', { name: 'New', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Receive a delivery' }).click();
    await page.getByRole('heading', { name: 'Stock & Receiving', exact: true }).waitFor();
    await page.getByRole('tab', { name: 'Stocktake' }).waitFor();
    await page.getByRole('tab', { name: 'Receive goods' }).click();

    await page.getByLabel('Supplier', { exact: true }).fill('Bulawayo Wholesalers');
    await page.getByText('Input VAT is being claimed on this delivery but no supplier VAT number has been entered.', { exact: false }).waitFor();
    await page.getByLabel('Supplier VAT number').fill('220777888');
    await page.getByLabel('Supplier invoice no.').fill('BW-5521');
    assert.equal(await page.getByLabel('Settle delivery against').inputValue(), 'payable');
    await page.getByText('The supplier charged VAT at 15.5% (standard rated goods only)').waitFor();
    await screenshot(page, 'receive-goods');

    const receive = async (product, qty, cost, { expiry, batch } = {}) => {
      const row = page.locator('tr', { has: page.getByLabel(`Receive qty, ${label(product)}`) });
      await row.getByLabel(`Receive qty, ${label(product)}`).fill(qty);
      await row.getByLabel(`New cost, ${label(product)}`).fill(cost);
      if (batch) await row.getByLabel(`Batch, ${label(product)}`).fill(batch);
      if (expiry) await row.getByLabel(`Expiry, ${label(product)}`).fill(expiry);
      const button = row.getByRole('button', { name: 'Receive' });
      await page.waitForFunction((b) => !b.disabled, await button.elementHandle());
      await button.click();
      await page.getByRole('status').filter({ hasText: 'Goods received and posted to the ledger' }).waitFor();
      await page.waitForFunction((i) => i.value === '', await row.getByLabel(`Receive qty, ${label(product)}`).elementHandle());
    };
    await receive(products[0], '12', '2.00', { expiry: '2027-03-31', batch: 'B-17' });
    await receive(products[1], '6', '4.50');
    await receive(products[2], '2.5', '10.00');
    await screenshot(page, 'received');

    // One receipt a product, all on the supplier's account, under the invoice number.
    const receipts = sql(file, `SELECT g.product_id, g.net_amount, g.vat_amount, g.gross_amount, g.paid_from, g.invoice_no,
      g.supplier_vat_number, g.vat_claimable, s.name FROM goods_receipt g JOIN supplier s ON s.id = g.supplier_id ORDER BY g.created_at`);
    const vat = (net) => Math.round(net * 0.155);
    const nets = [2400, 2700, 2500];
    assert.deepEqual(receipts.map((r) => r[0]), products.map((p) => p[0]));
    for (const [i, r] of receipts.entries()) {
      const charged = sql(file, 'SELECT vat_code FROM product WHERE id = ?', [r[0]])[0][0] === 'standard';
      assert.deepEqual(r.slice(1), [nets[i], charged ? vat(nets[i]) : 0, nets[i] + (charged ? vat(nets[i]) : 0), 'payable',
        'BW-5521', '220777888', charged ? 1 : 0, 'Bulawayo Wholesalers'], `receipt ${i + 1}`);
    }
    const grossTotal = receipts.reduce((sum, r) => sum + r[3], 0);
    // The supplier added with the first line is the one the next lines were booked to.
    assert.deepEqual(sql(file, 'SELECT count(*), count(DISTINCT g.supplier_id) FROM supplier s, goods_receipt g'), [[3, 1]]);
    assert.equal(await page.getByText('is already on file for Bulawayo Wholesalers', { exact: false }).count(), 0);
    // The layers, the first with its expiry and batch.
    const layers = sql(file, `SELECT product_id, qty_remaining_milli, unit_cost, expiry_date, batch_ref FROM stock_layer
      WHERE source = 'purchase' ORDER BY rowid`);
    assert.deepEqual(layers, [[products[0][0], 12000, 200, '2027-03-31', 'B-17'], [products[1][0], 6000, 450, null, null],
      [products[2][0], 2500, 1000, null, null]]);
    // The purchase journals, and what the supplier is owed.
    assert.equal(sql(file, "SELECT count(*) FROM journal_entry WHERE source = 'purchase'")[0][0], 3);
    assert.equal(-balanceOf(file, '2000'), grossTotal, 'payables hold the three deliveries');
    assert.equal(balanceOf(file, '1200') - inventoryBefore, nets.reduce((a, b) => a + b, 0) + receipts
      .filter((r) => r[7] === 0).reduce((a, r) => a + r[2], 0), 'Inventory took in the cost of the goods');

    // The bank reconciled to today and signed off a minute ago: a delivery paid from the bank is
    // refused with the sign-off named, then received once the owner confirms breaking it.
    const [[business]] = sql(file, 'SELECT id FROM business');
    const today = new Date().toLocaleDateString('en-CA');
    sqlWrite(file, [['INSERT INTO bank_reconciliation (id, business_id, statement_id, account_code, as_at, statement_closing_minor, ' +
      'ledger_balance_minor, adjusted_minor, difference_minor, completed_at) VALUES (?, ?, ?, ?, ?, 0, 0, 0, 0, ?)',
      ['rec-today', business, 'st-today', '1010', today, new Date(Date.now() - 60000).toISOString()]]]);
    await page.getByLabel('Settle delivery against').selectOption('bank');
    const row = page.locator('tr', { has: page.getByLabel(`Receive qty, ${label(products[1])}`) });
    await row.getByLabel(`Receive qty, ${label(products[1])}`).fill('1');
    await row.getByLabel(`New cost, ${label(products[1])}`).fill('4.50');
    const receiveButton = row.getByRole('button', { name: 'Receive' });
    await page.waitForFunction((b) => !b.disabled, await receiveButton.elementHandle());
    await receiveButton.click();
    await page.getByRole('alert').filter({ hasText: 'the date the reconciliation of 1010 Bank was signed off' }).waitFor();
    assert.equal(sql(file, "SELECT COUNT(*) FROM goods_receipt WHERE paid_from = 'bank'")[0][0], 0);
    await page.getByRole('button', { name: 'Confirm it and break the sign-off' }).click();
    await page.getByRole('status').filter({ hasText: 'Goods received and posted to the ledger' }).waitFor();
    assert.equal(sql(file, "SELECT COUNT(*) FROM goods_receipt WHERE paid_from = 'bank'")[0][0], 1);
    assert.equal(await page.getByRole('button', { name: 'Confirm it and break the sign-off' }).count(), 0);
    await page.getByLabel('Settle delivery against').selectOption('payable');

    // A count begun with the first product on the shelf, a sale of it at the till before it is
    // applied: the count allows for what was sold meanwhile.
    await page.getByRole('tab', { name: 'Stocktake' }).click();
    const counted = products[0];
    const countField = page.getByLabel(`Counted, ${label(counted)}`);
    const [[heldBefore]] = sql(file, 'SELECT quantity_on_hand_milli FROM inventory WHERE product_id = ?', [counted[0]]);
    const typed = (heldBefore - 2000) / 1000;  // two short on the shelf
    await countField.fill(String(typed));
    const countRow = page.locator('tr', { has: countField });
    await countRow.getByText('-2', { exact: true }).waitFor();
    await rendered(page);
    await screenshot(page, 'stocktake');

    await till.bringToFront();
    await till.locator('.tile', { hasText: counted[1] }).first().click();
    await till.locator('.cart-line').first().waitFor();
    await till.getByRole('button', { name: /^Charge \$/ }).click();
    const payment = till.getByRole('dialog', { name: 'Take payment' });
    await payment.getByRole('button', { name: 'Complete sale' }).click();
    await payment.waitFor({ state: 'detached' });
    await leaveReceipt(till);
    const [[heldAfterSale]] = sql(file, 'SELECT quantity_on_hand_milli FROM inventory WHERE product_id = ?', [counted[0]]);
    assert.equal(heldAfterSale, heldBefore - 1000, 'the till sold one');

    await page.bringToFront();
    await countRow.getByRole('button', { name: 'Apply' }).click();
    await page.getByRole('status').filter({ hasText: 'Stock updated, allowing for 1 sold between the count and applying it' }).waitFor();
    assert.equal(await countField.inputValue(), '', 'the count is cleared once applied');
    const [count] = sql(file, 'SELECT product_id, system_milli, counted_milli, value_delta_minor FROM stock_count');
    assert.deepEqual(count.slice(0, 3), [counted[0], heldAfterSale, heldBefore - 3000]);
    assert.ok(count[3] < 0, 'two short are worth something');
    assert.equal(sql(file, 'SELECT quantity_on_hand_milli FROM inventory WHERE product_id = ?', [counted[0]])[0][0], heldBefore - 3000);
    const adjustment = sql(file, `SELECT a.code, l.debit, l.credit FROM journal_entry e JOIN journal_line l ON l.entry_id = e.id
      JOIN account a ON a.id = l.account_id WHERE e.memo = ? ORDER BY a.code`, [`Stocktake: ${counted[1]}`]);
    assert.deepEqual(adjustment, [['1200', 0, -count[3]], ['5100', -count[3], 0]], 'the shortage is posted');

    // The shelves and the books moved together from before the delivery.
    const shelvesMoved = shelvesOf(file) - shelvesBefore;
    const inventoryMoved = balanceOf(file, '1200') - inventoryBefore;
    assert.equal(Math.round(shelvesMoved), inventoryMoved, 'the shelves moved by what the Inventory account moved');
    const note = page.locator('.shelves');
    await note.getByText(/^Shelves \$[\d,.]+ at cost, against Inventory \$[\d,.]+ in the ledger\./).waitFor();
    const [[shelvesNow]] = [[shelvesOf(file)]];
    if (Math.round(shelvesNow) === balanceOf(file, '1200')) {
      await note.getByText('The stock on the shelves agrees with the books').waitFor();
    } else {
      await note.getByText(`The shelves and the books differ by $${money(Math.abs(Math.round(shelvesNow) - balanceOf(file, '1200'))).toFixed(2)}`, { exact: false }).waitFor();
    }
    await screenshot(page, 'counted');
    assert.deepEqual(problems, [], 'the page reported no errors');
  } finally {
    await opened.close();
  }
}

await stockAndReceiving();
console.log('stock and receiving: ok');
