// Bank Reconciliation in the browser preview in Debian's chromium, as a new owner uses it: a
// counter set up through the wizard, with money banked in the books; the screen found from the
// back office's search, the bank's CSV chosen as a file, read and imported, the deposit matched
// automatically, the bank's SMS fee recorded as a bank charge from its line, and the month
// signed off; then a computer added to the fixed-asset register and a customer's late transfer
// recorded, both confirmed into the signed-off month, and last month's depreciation charged; last,
// opening balances as at a day of that month, confirmed the same way; the database checked at
// each step.
//
//   node tests/web/bank_reconciliation.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { DATABASE, openPreviewPage, setUpCounter, sql, sqlWrite } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node bank_reconciliation.test.mjs path/to/kestro-pos');
  process.exit(2);
}

// What the bank's internet banking exports: letterhead, semicolons, a comma for the cents.
const STATEMENT = [
  'Mbare Savings Bank;;;;', 'Statement of account;;;;', ';;;;',
  'Txn Date;Narrative;Ref No.;Amount;Balance',
  '02/11/2026;CASH DEPOSIT;D-1;500,00;1.500,00',
  '14/11/2026;SMS ALERT FEE;;-2,50;1.497,50',
].join('\r\n');

// Money banked as the books have it: the opening balance and a deposit, Dr 1010 Cr 3000.
function bankInBooks(file) {
  const [[business]] = sql(file, 'SELECT id FROM business');
  const account = (code) => sql(file, 'SELECT id FROM account WHERE business_id = ? AND code = ?', [business, code])[0][0];
  const statements = [];
  for (const [id, date, memo, cents] of [['je-open', '2026-10-31', 'Opening balance', 100000],
    ['je-dep', '2026-11-02', 'Takings banked', 50000]]) {
    statements.push(['INSERT INTO journal_entry (id, business_id, date, memo, source, created_at) VALUES (?, ?, ?, ?, ?, ?)',
      [id, business, date, memo, 'manual', `${date}T08:00:00.000Z`]]);
    statements.push(['INSERT INTO journal_line (id, entry_id, account_id, debit, credit) VALUES (?, ?, ?, ?, 0)',
      [`${id}-1`, id, account('1010'), cents]]);
    statements.push(['INSERT INTO journal_line (id, entry_id, account_id, debit, credit) VALUES (?, ?, ?, 0, ?)',
      [`${id}-2`, id, account('3000'), cents]]);
  }
  sqlWrite(file, statements);
}

// Last month as the machine's calendar has it: its first day and its name ("November 2026").
function lastMonth() {
  const now = new Date();
  const first = new Date(now.getFullYear(), now.getMonth() - 1, 1);
  const names = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October',
    'November', 'December'];
  const month = `${first.getFullYear()}-${String(first.getMonth() + 1).padStart(2, '0')}`;
  return { month, first: `${month}-01`, name: `${names[first.getMonth()]} ${first.getFullYear()}` };
}

async function bankReconciliation() {
  const opened = await openPreviewPage(binary, 'kestro-bankrec-', { viewport: { width: 1280, height: 800 } });
  const { home, preview, page, problems } = opened;
  try {
    await setUpCounter(page, preview.url);
    const file = DATABASE(home);
    bankInBooks(file);

    // Found from the back office's search.
    await page.getByRole('button', { name: 'Back office' }).click();
    await page.getByRole('button', { name: 'Kestro Glance' }).waitFor();
    await page.keyboard.press('/');
    await page.keyboard.type('Bank Rec');
    await page.getByRole('option', { name: /Bank Reconciliation/ }).waitFor();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Bank reconciliation' }).waitFor();
    await page.getByText('No statement loaded').waitFor();

    // The file chosen, read in C++ and shown before anything is saved.
    await page.getByRole('button', { name: 'Import a statement' }).click();
    await page.getByRole('heading', { name: 'Import a bank statement' }).waitFor();
    await page.locator('.bankrec-import input[type=file]').setInputFiles({
      name: 'november.csv', mimeType: 'text/csv', buffer: Buffer.from(STATEMENT, 'utf8'),
    });
    await page.getByText('november.csv').waitFor();
    await page.getByText('Read from the statement. Change it if it does not match your paper copy.').waitFor();
    assert.equal(await page.getByLabel('Closing balance on the statement').inputValue(), '1497.50');
    await page.getByRole('cell', { name: 'SMS ALERT FEE' }).waitFor();
    assert.equal(sql(file, 'SELECT COUNT(*) FROM bank_statement')[0][0], 0, 'nothing is saved before importing');
    await page.getByRole('button', { name: 'Import 2 lines' }).click();
    await page.getByRole('status').filter({ hasText: 'Imported 2 lines.' }).waitFor();
    assert.deepEqual(sql(file, 'SELECT account_code, period_from, period_to, closing_minor, opening_minor, filename FROM bank_statement'),
      [['1010', '2026-11-02', '2026-11-14', 149750, 100000, 'november.csv']]);

    // The deposit matched automatically.
    await page.getByRole('button', { name: 'Find matches' }).click();
    await page.getByRole('status').filter({ hasText: 'Matched 1. 1 could not have been anything else.' }).waitFor();
    await page.getByText('matched to Takings banked (found automatically)').waitFor();

    // The fee recorded from its line, where Kestro proposes it belongs.
    await page.getByRole('button', { name: 'record this' }).click();
    await page.getByText('Where does $2.50 belong?').waitFor();
    assert.equal(await page.getByLabel('Choose an account').inputValue(), '6040');
    await page.getByRole('button', { name: 'Record it' }).click();
    await page.getByRole('status').filter({ hasText: 'Recorded $2.50 to Bank Charges.' }).waitFor();
    assert.deepEqual(sql(file, "SELECT a.code, l.debit, l.credit FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id " +
      "JOIN account a ON a.id = l.account_id WHERE e.source = 'bankrec' ORDER BY l.debit DESC"),
      [['6040', 250, 0], ['1010', 0, 250]]);
    await page.getByText('It balances').waitFor();

    // Signed off, and then shown read-only.
    await page.getByRole('button', { name: 'Sign off this reconciliation' }).click();
    await page.getByRole('status').filter({ hasText: 'Reconciled and signed off.' }).waitFor();
    await page.getByText('This statement was reconciled and signed off.').waitFor();
    await page.getByText('Last reconciled to 2026-11-14.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Remove this import' }).count(), 0);
    assert.deepEqual(sql(file, 'SELECT as_at, statement_closing_minor, ledger_balance_minor, difference_minor FROM bank_reconciliation'),
      [['2026-11-14', 149750, 149750, 0]]);

    // A computer on the register, bought and first used at the start of last month, and that
    // month charged.
    const last = lastMonth();
    await page.getByRole('heading', { name: 'Bank reconciliation' }).click();
    await page.keyboard.press('/');
    await page.keyboard.type('Fixed As');
    await page.getByRole('option', { name: /Fixed Assets/ }).waitFor();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Fixed assets' }).waitFor();
    await page.getByText('No assets recorded yet.', { exact: false }).waitFor();
    await page.getByRole('button', { name: '+ Add asset' }).click();
    await page.getByLabel('What is it').fill('Dell till computer');
    await page.getByLabel('Class', { exact: true }).selectOption({ label: 'Computers and office equipment (33.33% a year)' });
    await page.getByLabel('Cost (USD)').fill('1,200.00');
    await page.getByLabel('Bought on').fill(last.first);
    await page.getByLabel('First used on').fill(last.first);
    await page.getByRole('button', { name: 'Save asset' }).click();
    // Paid from the bank on a day the signed-off reconciliation covers: refused until confirmed.
    await page.getByRole('status').filter({ hasText: 'on or before 14 Nov 2026, the date the reconciliation of 1010 Bank was signed off by Tendai Moyo' }).waitFor();
    assert.deepEqual(sql(file, 'SELECT COUNT(*) FROM fixed_asset'), [[0]]);
    await page.getByRole('button', { name: 'Confirm it and break the sign-off' }).click();
    await page.getByRole('status').filter({ hasText: 'Asset added to the register' }).waitFor();
    await page.getByRole('cell', { name: 'Dell till computer', exact: true }).waitFor();
    await page.getByText('The register agrees with the ledger').waitFor();
    assert.deepEqual(sql(file, "SELECT description, cost_minor, currency, paid_from FROM fixed_asset"),
      [['Dell till computer', 120000, 'USD', 'bank']]);

    // A customer's transfer that arrived inside the signed-off month, recorded late: the same
    // sentence, and the same confirm, on the accounts screen.
    const [[business]] = sql(file, 'SELECT id FROM business');
    sqlWrite(file, [['INSERT INTO customer (id, business_id, name, active, created_at) VALUES (?, ?, ?, 1, ?)',
      ['cust-chipo', business, 'Chipo Moyo', '2026-01-01T00:00:00.000Z']]]);
    await page.keyboard.press('/');
    await page.keyboard.type('Customer & S');
    await page.getByRole('option', { name: /Customer & Supplier Accounts/ }).waitFor();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Customer & supplier accounts' }).waitFor();
    const received = page.locator('section.card').filter({ has: page.getByRole('heading', { name: 'Record money received' }) });
    await received.getByRole('combobox').nth(0).selectOption({ label: 'Chipo Moyo' });
    await received.getByLabel('Date').fill('2026-11-10');
    await received.getByLabel('Amount').fill('40.00');
    await received.getByRole('combobox').nth(1).selectOption({ label: 'Bank' });
    await page.getByRole('button', { name: 'Record receipt' }).click();
    await page.getByRole('status').filter({ hasText: 'This is dated 10 Nov 2026, on or before 14 Nov 2026' }).waitFor();
    assert.deepEqual(sql(file, 'SELECT COUNT(*) FROM customer_receipt'), [[0]]);
    await page.getByRole('button', { name: 'Confirm it and break the sign-off' }).click();
    await page.getByRole('status').filter({ hasText: 'Recorded $40.00.' }).waitFor();
    assert.deepEqual(sql(file, 'SELECT date, amount_minor, method FROM customer_receipt'), [['2026-11-10', 4000, 'bank']]);
    assert.equal(await page.getByRole('button', { name: 'Confirm it and break the sign-off' }).count(), 0);
    await page.keyboard.press('/');
    await page.keyboard.type('Fixed As');
    await page.getByRole('option', { name: /Fixed Assets/ }).waitFor();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Fixed assets' }).waitFor();

    await page.getByRole('button', { name: 'What would this month be' }).click();
    await page.getByRole('heading', { name: `$33.33 to charge at ${last.name}` }).waitFor();
    await page.getByRole('button', { name: `Charge ${last.name} to the ledger` }).click();
    await page.getByRole('status').filter({ hasText: `$33.33 charged for ${last.name} and posted to the ledger.` }).waitFor();
    assert.deepEqual(sql(file, 'SELECT period, charge_minor, accumulated_minor FROM depreciation_charge'),
      [[last.month, 3333, 3333]]);
    await page.getByRole('cell', { name: '$1,166.67' }).first().waitFor();

    // Opening balances as at a day of the signed-off month: the same sentence, then the confirm.
    await page.keyboard.press('/');
    await page.keyboard.type('Opening Bal');
    await page.getByRole('option', { name: /Opening Balances/ }).waitFor();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Opening Balances' }).waitFor();
    const openings = sql(file, "SELECT COUNT(*) FROM journal_entry WHERE source = 'opening'");
    await page.getByLabel('As at date').fill('2026-11-01');
    await page.getByLabel(/^1010/).fill('25.00');
    await page.getByRole('button', { name: 'Post opening balances' }).click();
    await page.getByRole('alert').filter({ hasText: 'This is dated 1 Nov 2026, on or before 14 Nov 2026' }).waitFor();
    assert.deepEqual(sql(file, "SELECT COUNT(*) FROM journal_entry WHERE source = 'opening'"), openings);
    await page.getByRole('button', { name: 'Confirm it and break the sign-off' }).click();
    await page.getByRole('status').filter({ hasText: 'Opening balances posted' }).waitFor();
    assert.deepEqual(sql(file, "SELECT e.date, l.debit FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id " +
      "JOIN account a ON a.id = l.account_id WHERE e.source = 'opening' AND e.date = '2026-11-01' AND a.code = '1010'"),
      [['2026-11-01', 2500]]);
    assert.equal(await page.getByRole('button', { name: 'Confirm it and break the sign-off' }).count(), 0);

    assert.deepEqual(problems, [], 'the page raised no script errors');
    console.log('ok - a bank statement is imported, matched, its charge booked and the month signed off; an asset is added and last month charged');
  } finally {
    await opened.close();
  }
}

await bankReconciliation();
