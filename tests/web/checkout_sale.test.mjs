// A whole sale in the browser preview in Debian's chromium, as a new user makes it: a grocery set
// up with its samples, the owner logged in with a shift open, a barcode scanned, a tile tapped, a
// discount approved with a manager's PIN, then paid part in USD cash and part in ZWG, the change
// shown, and the sale in the database with its fiscal receipt, stock moves and a balanced journal.
// The screenshots at 1024 by 680 and 1280 by 800 stay in the artefacts folder.
//
//   node tests/web/checkout_sale.test.mjs path/to/kestro-pos path/to/artefacts
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { openPreviewPage, PYTHON, sql } from './till_harness.mjs';
import { openTillWithDiscount } from './till_opening.mjs';

const [binary, artefacts = join(process.cwd(), 'test-artifacts', 'checkout-sale')] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node checkout_sale.test.mjs path/to/kestro-pos [artefacts folder]');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });

let shot = 0;
async function screenshot(page, name) {
  shot += 1;
  await page.screenshot({ path: join(artefacts, `${String(shot).padStart(2, '0')}-${name}.png`), fullPage: true });
}

async function wholeSale() {
  const opened = await openPreviewPage(binary, 'kestro-sale-');
  const { home, preview, page, problems } = opened;
  try {
    const file = await openTillWithDiscount(page, preview.url, home, screenshot);

    await screenshot(page, 'till-sale-1024x680');

    // Today's ZWG rate, as the Exchange Rates screen would have recorded it.
    execFileSync(PYTHON, ['-c', 'import sqlite3, sys\n' +
      'c = sqlite3.connect(sys.argv[1]); c.execute("INSERT INTO fx_rate (id, business_id, from_currency, to_currency, ' +
      'numerator, denominator, effective_from, created_at) SELECT ?, id, ?, ?, 25, 1, ?, ? FROM business", ' +
      '("rate-zwg", "USD", "ZWG", "2000-01-01", "2000-01-01T00:00:00.000Z")); c.commit()', file]);
    await page.evaluate(async () => {
      const { act } = await import('/store.js');
      await act('reloadContext');
    });

    // A new buyer for the tax invoice: the TIN is checked before anything is stored.
    await page.getByRole('button', { name: /\+ Buyer/ }).click();
    const buyer = page.getByRole('dialog', { name: 'Buyer' });
    await buyer.getByText('No buyers recorded yet.').waitFor();
    await buyer.getByRole('button', { name: '+ New buyer' }).click();
    await buyer.getByLabel('Registered name *').fill('Harare Catering (Pvt) Ltd');
    await buyer.getByLabel('TIN').fill('200123456');
    await buyer.getByRole('button', { name: 'Save and attach' }).click();
    await buyer.getByText('TIN must be exactly 10 digits (this one has 9)').waitFor();
    assert.deepEqual(sql(file, 'SELECT COUNT(*) FROM customer'), [[0]]);
    await buyer.getByLabel('TIN').fill('2001234567');
    await buyer.getByRole('button', { name: 'Save and attach' }).click();
    await buyer.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: /Harare Catering \(Pvt\) Ltd/ }).waitFor();

    // Pay 2.00 in USD cash and 100.00 in ZWG cash at 25 a dollar: 6.00 tendered, 1.70 change.
    await page.getByRole('button', { name: 'Charge $4.30' }).click();
    const payment = page.getByRole('dialog', { name: 'Take payment' });
    await payment.getByTestId('payment-total').getByText('$4.30').waitFor();
    assert.equal(await payment.getByTestId('amount-0').inputValue(), '4.30');
    await payment.getByTestId('amount-0').fill('2.00');
    await payment.getByTestId('difference').getByText('$2.30').waitFor();
    await payment.getByText('Still owing').waitFor();
    await payment.getByRole('button', { name: '+ Add another payment method' }).click();
    const second = payment.getByTestId('leg-1');
    await second.getByRole('button', { name: 'Cash', exact: true }).click();
    await second.getByRole('button', { name: 'ZWG', exact: true }).click();
    await second.getByTestId('amount-1').fill('100');
    await second.getByText('= $4.00 at 25 ZWG per 1 USD').waitFor();
    await payment.getByTestId('tendered').getByText('$6.00').waitFor();
    await payment.getByText('Change due').waitFor();
    await payment.getByTestId('difference').getByText('$1.70').waitFor();
    await screenshot(page, 'payment-1024x680');
    await page.setViewportSize({ width: 1280, height: 800 });
    await screenshot(page, 'payment-1280x800');
    await payment.getByRole('button', { name: 'Complete sale' }).click();
    await payment.waitFor({ state: 'detached' });
    // The Receipt dialog opens on the sale just made; "New sale" leaves it for the next one.
    const receipt = page.getByRole('dialog', { name: 'Receipt' });
    await receipt.getByText('Harare Catering (Pvt) Ltd').first().waitFor();
    await receipt.getByRole('button', { name: 'New sale' }).click();
    await receipt.waitFor({ state: 'detached' });
    await page.getByText('Tap a product to add it.').waitFor();
    await screenshot(page, 'till-after-sale-1280x800');

    // The sale and everything it wrote.
    const [[saleId, total, currency, status, buyerName]] = sql(file,
      'SELECT s.id, s.grand_total, s.currency, s.status, c.name FROM sale s JOIN customer c ON c.id = s.customer_id');
    assert.deepEqual([total, currency, status, buyerName], [430, 'USD', 'completed', 'Harare Catering (Pvt) Ltd']);
    const [[payload]] = sql(file, 'SELECT payload_json FROM fiscal_receipt WHERE sale_id = ?', [saleId]);
    assert.equal(JSON.parse(payload).buyerData.buyerTIN, '2001234567');
    assert.deepEqual(sql(file, 'SELECT method, amount, currency, amount_base, fx_rate_id FROM payment WHERE sale_id = ? ORDER BY amount', [saleId]),
      [['cash', 200, 'USD', 200, null], ['cash', 10000, 'ZWG', 400, 'rate-zwg']]);
    assert.deepEqual(sql(file, 'SELECT COUNT(*) FROM sale_line_item WHERE sale_id = ?', [saleId]), [[2]]);
    assert.deepEqual(sql(file, 'SELECT COUNT(*) FROM stock_consumption c JOIN sale_line_item l ON l.id = c.sale_line_id WHERE l.sale_id = ?', [saleId])[0][0] >= 2, true);
    assert.deepEqual(sql(file, 'SELECT COUNT(*), MIN(receipt_total_cents) FROM fiscal_receipt WHERE sale_id = ?', [saleId]), [[1, 430]]);
    assert.deepEqual(sql(file, 'SELECT locked FROM fx_rate WHERE id = ?', ['rate-zwg']), [[1]]);
    const [[debits, credits]] = sql(file, "SELECT SUM(l.debit), SUM(l.credit) FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id WHERE e.source = 'sale' AND e.source_id = ?", [saleId]);
    assert.equal(debits, credits, 'the sale journal balances');
    assert.ok(debits > 0);

    assert.deepEqual(problems, [], 'the page raised no script errors');
    console.log('ok - a whole sale is rung up, paid in USD and ZWG, and stored whole');
  } finally {
    await opened.close();
  }
}

try {
  await wholeSale();
} catch (e) {
  console.error(`not ok - ${e.stack ?? e}`);
  process.exit(1);
}
