// After the sale, in the browser preview in Debian's chromium, as a new user does it: two sales
// (one paid part in USD and part in ZWG), one voided with the owner's PIN, a line of the other
// refunded, the Z printed on the counted drawer and the shift closed short with the PIN. The documents are checked in
// the database file itself; the screenshots stay in the artefacts folder.
//
//   node tests/web/after_sale.test.mjs path/to/kestro-pos path/to/artefacts
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { DATABASE, openPreviewPage, PYTHON, setUpGrocer, sql } from './till_harness.mjs';

const [binary, artefacts = join(process.cwd(), 'test-artifacts', 'after-sale')] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node after_sale.test.mjs path/to/kestro-pos [artefacts folder]');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });

let shot = 0;
async function screenshot(page, name) {
  shot += 1;
  await page.screenshot({ path: join(artefacts, `${String(shot).padStart(2, '0')}-${name}.png`), fullPage: true });
}

const PIN = '2468';

async function sellAndPay(page, tile, tendered, pay) {
  await page.locator('.tile', { hasText: tile }).click();
  await page.locator('.cart-line', { hasText: tile }).waitFor();
  await page.getByRole('button', { name: /^Charge / }).click();
  const payment = page.getByRole('dialog', { name: 'Take payment' });
  await payment.getByTestId('amount-0').waitFor();
  await pay(payment);
  // The dialog has worked out the legs as typed before the sale is completed.
  await payment.getByTestId('tendered').getByText(tendered).waitFor();
  await payment.getByRole('button', { name: 'Complete sale' }).click();
  await payment.waitFor({ state: 'detached' });
  const receipt = page.getByRole('dialog', { name: 'Receipt' });
  await receipt.getByRole('button', { name: 'New sale' }).click();
  await receipt.waitFor({ state: 'detached' });
  await page.getByText('Tap a product to add it.').waitFor();
}

async function afterTheSale() {
  const opened = await openPreviewPage(binary, 'kestro-after-', { viewport: { width: 1280, height: 800 } });
  const { home, preview, page, problems } = opened;
  try {
    // A grocery with its samples, the owner logged in with a float of 50.00.
    await setUpGrocer(page, preview.url, { float: '50.00' });

    const file = DATABASE(home);
    execFileSync(PYTHON, ['-c', 'import sqlite3, sys\n' +
      'c = sqlite3.connect(sys.argv[1]); c.execute("INSERT INTO fx_rate (id, business_id, from_currency, to_currency, ' +
      'numerator, denominator, effective_from, created_at) SELECT ?, id, ?, ?, 25, 1, ?, ? FROM business", ' +
      '("rate-zwg", "USD", "ZWG", "2000-01-01", "2000-01-01T00:00:00.000Z")); c.commit()', file]);
    await page.evaluate(async () => {
      const { act } = await import('/store.js');
      await act('reloadContext');
    });

    // Two sales of a loaf of 1.10: one paid 1.00 in USD cash and 2.50 in ZWG, one in cash.
    await sellAndPay(page, 'Bread Loaf', '$1.10', async (payment) => {
      await payment.getByTestId('amount-0').fill('1.00');
      await payment.getByRole('button', { name: '+ Add another payment method' }).click();
      const second = payment.getByTestId('leg-1');
      await second.getByRole('button', { name: 'Cash', exact: true }).click();
      await second.getByRole('button', { name: 'ZWG', exact: true }).click();
      await second.getByTestId('amount-1').fill('2.50');
      await second.getByText('= $0.10 at 25 ZWG per 1 USD').waitFor();
    });
    await sellAndPay(page, 'Bread Loaf', '$1.10', async () => {});
    const sales = sql(file, "SELECT id FROM sale WHERE status = 'completed' ORDER BY timestamp, rowid");
    assert.equal(sales.length, 2);
    const [[mixed], [cash]] = sales;

    // The Reports dialog: void the cash sale with the owner's PIN.
    await page.getByRole('button', { name: 'Reports' }).click();
    const reports = page.getByRole('dialog', { name: 'Reports & Export' });
    await reports.getByText('Your sales this shift').waitFor();
    await screenshot(page, 'x-report');
    await reports.getByRole('tab', { name: 'Void / Refund' }).click();
    // Each sale is listed by the number its slip carries.
    for (const id of [mixed, cash]) {
      const [[number]] = sql(file, 'SELECT COALESCE((SELECT invoice_no FROM fiscal_receipt WHERE sale_id = s.id), ' +
        's.fiscal_receipt_no) FROM sale s WHERE s.id = ?', [id]);
      assert.ok(number, 'the sale has a receipt number');
      await reports.locator(`[data-sale="${id}"]`).getByText(number, { exact: false }).waitFor();
    }
    await reports.locator(`[data-sale="${cash}"]`).getByRole('button', { name: 'Void' }).click();
    const voiding = page.getByRole('dialog', { name: 'Void sale' });
    await voiding.getByLabel('Manager / owner PIN').fill('1111');
    await voiding.getByRole('button', { name: 'Approve & void' }).click();
    await voiding.getByRole('alert').filter({ hasText: 'Not a valid manager or owner PIN' }).waitFor();
    assert.equal(await voiding.getByLabel('Manager / owner PIN').inputValue(), '', 'a refused PIN is cleared');
    await voiding.getByLabel('Manager / owner PIN').fill(PIN);
    await voiding.getByRole('button', { name: 'Approve & void' }).click();
    await voiding.getByText('Sale voided').waitFor();
    await screenshot(page, 'voided');
    await voiding.getByRole('button', { name: 'Done' }).click();
    await reports.locator(`[data-sale="${cash}"]`).getByText('VOIDED', { exact: true }).waitFor();
    // The void's own credit note, kept on this till (nothing here is fiscalised yet).
    await reports.getByText('CREDIT NOTE', { exact: true }).waitFor();

    // Refund the loaf of the mixed sale.
    await reports.locator(`[data-sale="${mixed}"]`).getByRole('button', { name: 'Refund' }).click();
    const refund = page.getByRole('dialog', { name: 'Refund' });
    // More than was sold is taken down to what is left, and the line says so.
    await refund.getByLabel('Return qty of Bread Loaf').fill('5');
    await refund.getByRole('status')
      .filter({ hasText: 'Only 1 is left to return on this line, so 1 will be refunded, not 5.' }).waitFor();
    await refund.getByLabel('Return qty of Bread Loaf').fill('1');
    await refund.getByTestId('refund-total').getByText('$1.10').waitFor();
    await refund.getByLabel('Manager / owner PIN').fill(PIN);
    await refund.getByRole('button', { name: 'Approve & refund' }).click();
    await refund.getByText('Refund processed').waitFor();
    await screenshot(page, 'refunded');
    await refund.getByRole('button', { name: 'Done' }).click();
    await reports.getByText('CREDIT NOTE', { exact: true }).nth(1).waitFor();  // and the refund's

    // Close the shift short: the variance needs the PIN.
    await reports.getByRole('tab', { name: 'Z-Report' }).click();
    await reports.getByLabel('Cash counted in drawer (USD)').fill('45.00');
    await reports.getByTestId('variance').first().waitFor();
    await reports.getByLabel('Manager or owner PIN').fill(PIN);
    await screenshot(page, 'z-short');
    // The Z on the counted drawer; without a receipt printer it goes to the print dialog.
    await reports.getByRole('button', { name: 'Print on receipt roll' }).click();
    await reports.getByRole('status').filter({ hasText: 'Sent to the print dialog.' }).waitFor();
    // An unregistered till has no fiscal day to offer, so the dialog closes with the shift.
    await reports.getByRole('button', { name: 'Approve variance and close shift (Z)' }).click();
    await page.getByRole('heading', { name: 'Open Shift' }).waitFor();

    // What the database holds.
    assert.deepEqual(sql(file, 'SELECT status, approved_by IS NOT NULL, void_reason FROM sale WHERE id = ?', [cash]),
      [['voided', 1, 'Customer changed their mind']]);
    assert.deepEqual(sql(file, "SELECT status, grand_total, currency FROM sale WHERE original_sale_id = ?", [mixed]),
      [['refunded', -110, 'USD']]);
    assert.deepEqual(sql(file, "SELECT action FROM audit_log WHERE action IN ('void', 'refund', 'shift_close') ORDER BY rowid"),
      [['void'], ['refund'], ['shift_close']]);
    const [[closedAt, variance, approver, zSales]] = sql(file,
      'SELECT closed_at, variance, variance_approved_by, z_sales_count FROM shift_report');
    assert.ok(closedAt);
    assert.ok(variance < 0, 'the drawer was short');
    assert.ok(approver);
    assert.equal(zSales, 1, 'the voided sale is not counted');
    // The void's credit note and the refund's, each kept on this till like the sales they answer.
    assert.deepEqual(sql(file, "SELECT receipt_type, status FROM fiscal_receipt ORDER BY receipt_global_no"),
      [['FiscalInvoice', 'not_applicable'], ['FiscalInvoice', 'not_applicable'], ['CreditNote', 'not_applicable'],
        ['CreditNote', 'not_applicable']]);

    assert.deepEqual(problems, [], 'the page raised no script errors');
    console.log('ok - two sales, a void, a refund and a short shift close, with the documents stored');
  } finally {
    await opened.close();
  }
}

try {
  await afterTheSale();
} catch (e) {
  console.error(`not ok - ${e.stack ?? e}`);
  process.exit(1);
}
