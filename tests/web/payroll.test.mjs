// The Payroll screen in the browser preview in Debian's chromium, as a new owner uses it: a new
// counter set up through the wizard, a monthly and a weekly employee added and the monthly one's
// TaRMS details typed in the editor, last month's run
// calculated and posted, the same period refused the second time, and the run's payslip opened
// for printing; then the PAYE return opened, TaRMS's figure typed and its difference posted, the
// return marked filed and paid, and the net pay paid under Amounts Owed; the database checked at
// each step.
//
//   node tests/web/payroll.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { DATABASE, openPreviewPage, setUpCounter, showScreen, sql } from './till_harness.mjs';


const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node payroll.test.mjs path/to/kestro-pos');
  process.exit(2);
}

// Last month's first and last days, as the machine's calendar has them.
function lastMonth() {
  const now = new Date();
  const first = new Date(now.getFullYear(), now.getMonth() - 1, 1);
  const last = new Date(now.getFullYear(), now.getMonth(), 0);
  const iso = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  return { start: iso(first), end: iso(last) };
}

async function addEmployee(page, name, paid, basic) {
  const form = page.locator('.add-employee');
  await form.getByLabel('Name').fill(name);
  await form.getByLabel('Paid').selectOption(paid);
  await form.getByLabel(/^(Basic pay for a|Pay for one day)/).fill(basic);
  await form.getByRole('button', { name: 'Add employee' }).click();
  await page.getByRole('status').filter({ hasText: `Saved ${name}.` }).waitFor();
}

async function payroll() {
  const opened = await openPreviewPage(binary, 'kestro-payroll-', { viewport: { width: 1280, height: 800 } });
  const { home, preview, page, problems } = opened;
  try {
    await setUpCounter(page, preview.url);
    const file = DATABASE(home);

    await showScreen(page, '/payroll/payroll.js', 'PayrollScreen', 'payroll', 'Payroll');
    await page.getByRole('heading', { name: 'Who is paid on this run' }).waitFor();
    await page.getByText('Nobody is on the payroll yet.').waitFor();

    await addEmployee(page, 'Anesu Moyo', 'monthly', '1,500.00');
    await addEmployee(page, 'Rudo Chari', 'weekly', '200.00');
    assert.deepEqual(sql(file, 'SELECT name, pay_frequency, basic_minor FROM employee ORDER BY name'),
      [['Anesu Moyo', 'monthly', 150000], ['Rudo Chari', 'weekly', 20000]]);
    // The monthly run lists only the monthly employee.
    await page.getByRole('checkbox', { name: 'Anesu Moyo' }).waitFor();
    assert.equal(await page.getByRole('checkbox', { name: 'Rudo Chari' }).count(), 0);

    // What TaRMS registers them with, typed into the employee editor.
    await page.getByRole('button', { name: 'Edit Anesu Moyo' }).click();
    const editor = page.locator('.employee-editor');
    await editor.getByRole('heading', { name: 'Editing Anesu Moyo' }).waitFor();
    await editor.getByLabel('National ID').fill('63-123456-A-42');
    await editor.getByLabel('NSSA number').fill('N1');
    await editor.getByLabel('TIN').fill('1234 567 890');
    await editor.getByLabel('Date of birth').fill('1990-01-01');
    await editor.getByLabel('Marital status').selectOption('single');
    await editor.getByRole('button', { name: 'Save changes' }).click();
    await page.getByRole('status').filter({ hasText: 'Saved Anesu Moyo.' }).waitFor();
    assert.deepEqual(sql(file, "SELECT national_id, tin, nssa_number, marital_status FROM employee WHERE name = 'Anesu Moyo'"),
      [['63-123456-A-42', '1234567890', 'N1', 'single']]);
    const { start, end } = lastMonth();
    await page.getByLabel('Period from').fill(start);
    await page.getByLabel('Period to').fill(end);
    await page.getByRole('button', { name: 'Calculate' }).click();
    await page.getByRole('heading', { name: 'What this run comes to' }).waitFor();
    await page.getByText('Total for 1 staff').waitFor();
    await page.getByRole('button', { name: 'Post this payroll' }).click();
    await page.getByRole('status').filter({ hasText: /^Posted\. Nobody has been paid yet/ }).waitFor();
    assert.deepEqual(sql(file, "SELECT period_start, period_end, status FROM payroll_run"), [[start, end, 'posted']]);
    assert.equal(sql(file, "SELECT count(*) FROM journal_entry WHERE source = 'payroll'")[0][0], 1);

    // The same period again is refused, with no button to post it.
    await page.getByLabel('Period from').fill(start);
    await page.getByLabel('Period to').fill(end);
    await page.getByRole('button', { name: 'Calculate' }).click();
    await page.getByText('This period has already been run').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Post this payroll' }).count(), 0);

    // The run's payslip, ready to print.
    await page.getByRole('button', { name: 'Payslips' }).click();
    await page.getByText(`Payslips for ${start} to ${end}`).waitFor();
    await page.getByRole('button', { name: 'Print', exact: true }).click();
    await page.getByRole('button', { name: 'Print Payslip: Anesu Moyo' }).waitFor();
    await page.getByRole('group', { name: 'Mail this payslip' }).waitFor();

    // The PAYE return of that month.
    const label = new Date(`${start}T12:00:00`).toLocaleString('en-GB', { month: 'long', year: 'numeric' });
    await showScreen(page, '/payroll/returns.js', 'ReturnsScreen', 'returns', 'Returns');
    await page.getByRole('button', { name: `Open PAYE ${label}` }).click();
    await page.getByRole('heading', { name: `PAYE return for ${label}` }).waitFor();
    const paye = sql(file, 'SELECT sum(paye_minor) FROM payslip')[0][0];
    await page.getByLabel('PAYE and AIDS levy on TaRMS (USD)').fill(((paye + 100) / 100).toFixed(2));
    await page.getByRole('button', { name: 'Compare' }).click();
    await page.getByRole('status').filter({ hasText: "TaRMS's figure saved." }).waitFor();
    await page.getByText('TaRMS differs by $1.00').waitFor();
    await page.getByRole('button', { name: 'Recover from staff' }).click();
    await page.getByRole('status').filter({ hasText: 'Posted, to recover from staff.' }).waitFor();
    await page.getByText('The difference is posted.').waitFor();
    await page.getByRole('button', { name: 'Mark as filed' }).click();
    await page.getByRole('status').filter({ hasText: 'Marked filed.' }).waitFor();
    await page.getByRole('button', { name: 'Record the payment' }).click();
    await page.getByRole('status').filter({ hasText: 'Payment recorded and linked to the return.' }).waitFor();
    await page.getByText('Paid in full.').waitFor();
    assert.deepEqual(sql(file, "SELECT tax_head, period_label, paid_minor, filed_on IS NOT NULL, tarms_minor FROM tax_filing"),
      [['paye', label, paye + 100, 1, paye + 100]]);
    assert.equal(sql(file, "SELECT count(*) FROM tax_filing_entry")[0][0], 2);

    // The net pay, paid under Amounts Owed.
    await showScreen(page, '/payroll/owed.js', 'AmountsOwedScreen', 'owed', 'Amounts Owed');
    await page.getByRole('button', { name: 'Record a payment: Net pay owed to staff' }).click();
    await page.getByRole('heading', { name: 'Net pay owed to staff, paid to Staff' }).waitFor();
    await page.getByRole('button', { name: 'Record it' }).click();
    await page.getByRole('status').filter({ hasText: /^Net pay owed to staff: \$[\d,.]+ paid to Staff\.$/ }).waitFor();
    const [[netOwed]] = sql(file, "SELECT COALESCE(SUM(l.credit - l.debit), 0) FROM journal_line l JOIN account a " +
      "ON a.id = l.account_id WHERE a.code = '2330'");
    assert.equal(netOwed, 0, 'the net pay is no longer owed');

    assert.deepEqual(problems, [], 'no page errors');
  } finally {
    await opened.close();
  }
}

await payroll();
console.log('payroll: ok');
