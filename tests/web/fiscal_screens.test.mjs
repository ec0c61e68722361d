// The Fiscalisation and Tax Setup screens in the browser preview in Debian's chromium, as a new
// owner uses them: a sale rung up, the day's Z-Report opened as a preview, the day closed, its
// Z-Report read again, the close-with-shift choice saved, and the VAT threshold saved as checked
// today; each change is in the database.
//
//   node tests/web/fiscal_screens.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

import { DATABASE, holdView, leaveReceipt, openPreviewPage, openScreen, PYTHON, rendered, setUpGrocer, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node fiscal_screens.test.mjs path/to/kestro-pos');
  process.exit(2);
}

async function fiscalScreens() {
  const opened = await openPreviewPage(binary, 'kestro-fiscal-');
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);

    // The device id ZIMRA issued, as the device settings would have saved it; then one sale,
    // paid exactly in cash.
    await page.locator('[data-screen="till"]').waitFor();
    const file = DATABASE(home);
    sql(file, 'SELECT 1');
    execFileSync(PYTHON, ['-c', 'import sqlite3, sys\n' +
      'c = sqlite3.connect(sys.argv[1]); c.execute("UPDATE till SET fiscal_device_id = 321"); c.commit()', file]);
    await page.evaluate(async () => {
      const { act } = await import('/store.js');
      await act('reloadContext');
    });
    await page.locator('.tile', { hasText: 'Bread Loaf' }).click();
    await page.getByRole('button', { name: /^Charge \$[1-9]/ }).click();
    const payment = page.getByRole('dialog', { name: 'Take payment' });
    await payment.getByRole('button', { name: 'Complete sale' }).click();
    await payment.waitFor({ state: 'detached' });
    await leaveReceipt(page);
    assert.deepEqual(sql(file, 'SELECT COUNT(*) FROM fiscal_receipt'), [[1]]);

    // The Fiscalisation screen: the open day, the waiting receipt, the day's preview.
    await page.getByRole('button', { name: 'Back office' }).click();
    await page.getByRole('button', { name: 'Kestro Glance' }).waitFor();
    await openScreen(page, 'fiscal', 'Fiscalisation');
    await page.getByText('#1 open').waitFor();
    await page.getByText('1 waiting').waitFor();
    const day = page.locator('.fiscal-days tbody tr').first();
    await day.getByText('open - not yet at ZIMRA').waitFor();
    await day.getByRole('button', { name: 'Z-Report' }).click();
    let report = page.getByRole('dialog', { name: 'Fiscal day Z-Report' });
    await report.getByText('FISCAL DAY Z-REPORT', { exact: true }).waitFor();
    await report.getByText('Preview only - this day is still open and nothing has been declared yet.').waitFor();
    await report.getByText('SALES BY TAX RATE').waitFor();
    await report.getByRole('button', { name: 'Done' }).click();
    await report.waitFor({ state: 'detached' });

    // Closing the day locally, then its Z-Report as declared.
    await page.getByRole('button', { name: 'Close fiscal day' }).click();
    await page.getByRole('status').filter({ hasText: /^Fiscal day closed locally: 1 receipts, \$[1-9][0-9.]* \(unsigned - no device key\)\. Submit to ZIMRA to complete the close\.$/ }).waitFor();
    await day.getByText('closed - awaiting ZIMRA').waitFor();
    assert.deepEqual(sql(file, "SELECT fiscal_day_no, status FROM fiscal_day"), [[1, 'closed']]);
    assert.equal(await page.getByRole('button', { name: 'Close fiscal day' }).isDisabled(), true);
    await day.getByRole('button', { name: 'Z-Report' }).click();
    report = page.getByRole('dialog', { name: 'Fiscal day Z-Report' });
    await report.getByText('Declared locally - not yet countersigned by ZIMRA').waitFor();
    await report.getByRole('button', { name: 'Done' }).click();

    // The close-with-shift choice is saved at once.
    await page.getByLabel('When the last shift on this till closes').selectOption('never');
    await page.getByRole('status').filter({ hasText: 'Saved.' }).waitFor();
    assert.deepEqual(sql(file, 'SELECT fiscal_close_with_shift FROM business'), [['never']]);

    // Tax Setup: the threshold saved as checked today; an amount of three decimals cannot be saved.
    await openScreen(page, 'tax setup', 'Tax Setup');
    await page.getByText('Standard rate').waitFor();
    const field = page.getByLabel('Threshold for any twelve months (USD)');
    assert.equal(await field.inputValue(), '25,000.00');
    const save = page.getByRole('button', { name: 'Save, checked against ZIMRA today' });
    await field.fill('30000.125');
    await page.waitForFunction(() => document.querySelector('.tax-threshold button').disabled);
    // While the host is slow to answer, the amount typed stays in its field.
    const release = await holdView(page, 'taxsetup');
    await field.fill('30,000');
    await rendered(page);
    assert.equal(await field.inputValue(), '30,000', 'the threshold typed stays while its answer is awaited');
    await release();
    await page.waitForFunction(() => !document.querySelector('.tax-threshold button').disabled);
    await save.click();
    await page.getByRole('status').filter({ hasText: 'Saved, and recorded as checked today.' }).waitFor();
    const [[threshold, checked]] = sql(file, 'SELECT vat_threshold_minor, vat_threshold_checked FROM business');
    assert.equal(threshold, 3000000);
    assert.match(checked, /^\d{4}-\d{2}-\d{2}$/);

    assert.deepEqual(problems, [], 'the page raised no script errors');
    console.log('ok - the fiscal day is read, closed and reported; the tax settings are saved');
  } finally {
    await opened.close();
  }
}

try {
  await fiscalScreens();
} catch (e) {
  console.error(`not ok - ${e.stack ?? e}`);
  process.exit(1);
}
