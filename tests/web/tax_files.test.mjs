// Tax Setup's payroll rates and PAYE tables, and the Returns screen's TaRMS and NSSA files, in
// the browser preview in Debian's chromium, as a new owner uses them: a counter set up through
// the wizard, the payroll rates confirmed with the business's NSSA numbers, a USD monthly table
// saved from a new date (the old one kept), two employees with their TaRMS details and last
// month's run posted; then on Returns the TaRMS employee upload, both earnings files and the
// P4A saved into the Downloads folder and read back with openpyxl; the database checked at each
// step.
//
//   node tests/web/tax_files.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { DATABASE, holdView, openPreviewPage, rendered, setUpCounter, showScreen, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node tax_files.test.mjs path/to/kestro-pos');
  process.exit(2);
}

const iso = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

// Last month's first and last days, as the machine's calendar has them, and this month's first.
function months() {
  const now = new Date();
  return {
    start: iso(new Date(now.getFullYear(), now.getMonth() - 1, 1)),
    end: iso(new Date(now.getFullYear(), now.getMonth(), 0)),
    thisMonth: iso(new Date(now.getFullYear(), now.getMonth(), 1)),
    today: iso(now),
  };
}

// Rows of a saved workbook's first sheet, read by Debian's python with openpyxl: text as it is,
// numbers as numbers, dates as "YYYY-MM-DD".
function workbookRows(path) {
  const script = [
    'import json, sys, datetime, openpyxl',
    'wb = openpyxl.load_workbook(sys.argv[1])',
    'ws = wb[wb.sheetnames[0]]',
    'cell = lambda v: v.date().isoformat() if isinstance(v, datetime.datetime) else v',
    'print(json.dumps({"sheet": wb.sheetnames[0], "rows": [[cell(c.value) for c in r] for r in ws.iter_rows()]}))',
  ].join('\n');
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, path]).toString());
}

async function addEmployee(page, name, basic, details) {
  const form = page.locator('.add-employee');
  await form.getByLabel('Name').fill(name);
  await form.getByLabel('Paid').selectOption('monthly');
  await form.getByLabel(/^Basic pay for a/).fill(basic);
  await form.getByRole('button', { name: 'Add employee' }).click();
  await page.getByRole('status').filter({ hasText: `Saved ${name}.` }).waitFor();
  await page.getByRole('button', { name: `Edit ${name}` }).click();
  const editor = page.locator('.employee-editor');
  await editor.getByRole('heading', { name: `Editing ${name}` }).waitFor();
  await editor.getByLabel('National ID').fill(details.nationalId);
  await editor.getByLabel('NSSA number').fill(details.nssa);
  await editor.getByLabel('Started on').fill('2024-02-01');
  await editor.getByLabel('Position').fill(details.position);
  await editor.getByLabel('TIN').fill(details.tin);
  await editor.getByLabel('Date of birth').fill('1990-01-01');
  await editor.getByLabel('FDS or Non-FDS').selectOption(details.fds);
  await editor.getByRole('button', { name: 'Save changes' }).click();
  await page.getByRole('status').filter({ hasText: `Saved ${name}.` }).waitFor();
}

// Clicks a save button in a panel and answers the file named in its sentence.
async function saveFrom(panel, button, home, then) {
  await panel.getByRole('button', { name: button, exact: true }).click();
  const status = panel.getByRole('status');
  await status.waitFor();
  const text = await status.textContent();
  const downloads = join(home, 'Downloads');
  const said = text.match(/^Saved (.+\.xlsx) to (.+?)\. (.*)$/);
  assert.ok(said, `the sentence names the saved file: ${text}`);
  assert.equal(said[2], downloads);
  assert.equal(said[3], then);
  const path = join(downloads, said[1]);
  assert.ok(existsSync(path), path);
  return { name: said[1], rows: workbookRows(path) };
}

async function taxFiles() {
  const opened = await openPreviewPage(binary, 'kestro-taxfiles-', { viewport: { width: 1280, height: 800 } });
  const { home, preview, page, problems } = opened;
  try {
    await setUpCounter(page, preview.url);
    const file = DATABASE(home);
    const { start, end, thisMonth, today } = months();

    // The payroll rates, with the business's NSSA numbers and WCIF rate, confirmed today.
    await showScreen(page, '/fiscal/tax_setup.js', 'TaxSetupScreen', 'taxsetup', 'Tax Setup');
    const rates = page.getByTestId('payroll-rates');
    await rates.getByText('Check these before anybody is paid on them').waitFor();
    await rates.getByLabel('NSSA SSR number').fill('SSR 0012345');
    await rates.getByLabel('NSSA industry (IC) code').fill('IC 52');
    // While the host is slow to answer, the rate typed stays in its field.
    const releaseRates = await holdView(page, 'taxsetup');
    await rates.getByLabel('WCIF rate (% of the wage bill)').fill('1.25');
    await rendered(page);
    assert.equal(await rates.getByLabel('WCIF rate (% of the wage bill)').inputValue(), '1.25', 'the rate typed stays');
    await releaseRates();
    await rates.getByLabel('NSSA, employee\'s share (%)').fill('4.5');
    await rates.getByRole('button', { name: 'Save, checked against the law today' }).click();
    await page.getByRole('status').filter({ hasText: 'Saved, and recorded as checked today.' }).waitFor();
    await rates.getByText(/^Last checked against the law on /).waitFor();
    assert.deepEqual(sql(file, 'SELECT nssa_employee_bp, wcif_rate_bp, rates_confirmed_on FROM payroll_config'),
      [[450, 125, today]]);

    // A USD monthly table from this month's first day: the shipped one stays for pay before it.
    const tables = page.getByTestId('paye-tables');
    await tables.locator('select[name="paye-currency"]').selectOption('USD');
    await tables.locator('select[name="paye-period"]').selectOption('monthly');
    const shippedFrom = await tables.locator('input[name="paye-from"]').inputValue();
    // A band's rate typed key by key while the host is slow to answer keeps every key; then the
    // shipped rate is put back.
    const bandRate = tables.getByLabel('Band 2 rate');
    const shippedRate = await bandRate.inputValue();
    const releaseBand = await holdView(page, 'taxsetup');
    await bandRate.fill('');
    await bandRate.pressSequentially('21.5');
    await rendered(page);
    assert.equal(await bandRate.inputValue(), '21.5', 'the band typed keeps every key');
    await releaseBand();
    await bandRate.fill(shippedRate);
    await tables.locator('input[name="paye-from"]').fill(thisMonth);
    await tables.getByText(/^Earlier tables kept: /).waitFor();
    await tables.getByRole('button', { name: 'Save this table' }).click();
    await page.getByRole('status').filter({ hasText: /^Saved the USD monthly table from / }).waitFor();
    assert.deepEqual(sql(file, "SELECT DISTINCT effective_from FROM paye_band WHERE currency = 'USD' AND period = 'monthly' " +
      'ORDER BY effective_from').map((r) => r[0]).filter((d) => d === shippedFrom || d === thisMonth), [shippedFrom, thisMonth]);

    // Two employees with what TaRMS registers them with, and last month's run.
    await showScreen(page, '/payroll/payroll.js', 'PayrollScreen', 'payroll', 'Payroll');
    await page.getByRole('heading', { name: 'Who is paid on this run' }).waitFor();
    await addEmployee(page, 'Tendai Blessing Moyo', '1,500.00',
      { nationalId: '63 1234567 x 12', nssa: 'N1', position: 'Cashier', tin: '1234567890', fds: 'fds' });
    await addEmployee(page, "Patrick O'Brien", '900.00',
      { nationalId: 'AB123', nssa: 'N2', position: 'Driver', tin: '2234567890', fds: 'non_fds' });
    await page.getByLabel('Period from').fill(start);
    await page.getByLabel('Period to').fill(end);
    await page.getByRole('button', { name: 'Calculate' }).click();
    await page.getByText('Total for 2 staff').waitFor();
    await page.getByRole('button', { name: 'Post this payroll' }).click();
    await page.getByRole('status').filter({ hasText: /^Posted\. Nobody has been paid yet/ }).waitFor();
    assert.equal(sql(file, 'SELECT count(*) FROM payslip')[0][0], 2);

    // The TaRMS employee upload: both have a TIN, so they are on it only when asked for.
    await showScreen(page, '/payroll/returns.js', 'ReturnsScreen', 'returns', 'Returns');
    const upload = page.getByTestId('tarms-upload');
    await upload.getByText('2 already have a TIN and are left off.', { exact: false }).waitFor();
    assert.ok(await upload.getByRole('button', { name: 'Nobody to register' }).isDisabled());
    await upload.getByLabel('Include people who already have a TIN').check();
    const people = await saveFrom(upload, 'Save the upload for 2 employees', home,
      'Upload it in TaRMS under Employee Management, then type each TIN TaRMS gives into Payroll.');
    assert.equal(people.name, `TaRMS employee upload ${today}.xlsx`);
    assert.equal(people.rows.sheet, 'Sheet1');
    assert.equal(people.rows.rows[0][0], '\nPersonal ID of Employee');
    assert.deepEqual(people.rows.rows.slice(1), [
      ['AB123', 'Patrick', null, "O'Brien", '1990-01-01', '2024-02-01', null, 'Driver'],
      ['63-1234567X12', 'Tendai', 'Blessing', 'Moyo', '1990-01-01', '2024-02-01', null, 'Cashier'],
    ]);

    // Last month's PAYE return: an earnings file for each kind of employee.
    const label = new Date(`${start}T12:00:00`).toLocaleString('en-GB', { month: 'long', year: 'numeric' });
    const month = start.slice(0, 7);
    await page.getByRole('button', { name: `Open PAYE ${label}` }).click();
    await page.getByRole('heading', { name: `PAYE return for ${label}` }).waitFor();
    await page.getByText("The file to upload to TaRMS is laid out in the columns of ZIMRA's Employee Earnings Upload template.", { exact: true }).waitFor();
    const earnings = page.getByTestId('tarms-earnings');
    const then = (box) => `In TaRMS, Upload Earning Data: choose ${start.slice(0, 4)} and the month, your calculation method, ${box}, enter the rate, and attach this file.`;
    const fds = await saveFrom(earnings, 'FDS file (1)', home, then('leave Non-FDS unticked'));
    assert.equal(fds.name, `TaRMS earnings ${month} FDS.xlsx`);
    assert.equal(fds.rows.sheet, 'Sheet0');
    assert.equal(fds.rows.rows[0].length, 52);
    assert.deepEqual(fds.rows.rows[1].slice(0, 5), ['1234567890', '63-1234567X12', 'TENDAI BLESSING MOYO', 'USD', 1500]);
    const nssaOf = (r) => r[32];
    const nonFds = await saveFrom(earnings, 'Non-FDS file (1)', home, then('tick Non-FDS'));
    assert.equal(nonFds.name, `TaRMS earnings ${month} Non-FDS.xlsx`);
    assert.deepEqual(nonFds.rows.rows[1].slice(0, 5), ['2234567890', 'AB123', "PATRICK O'BRIEN", 'USD', 900]);
    const slips = sql(file, 'SELECT e.name, p.nssa_employee_minor FROM payslip p JOIN employee e ON e.id = p.employee_id ORDER BY e.name');
    assert.equal(nssaOf(nonFds.rows.rows[1]), slips[0][1] / 100);
    assert.equal(nssaOf(fds.rows.rows[1]), slips[1][1] / 100);

    // The NSSA return of the month: the P4A, with the WCIF premium on the whole wage bill.
    await page.getByRole('button', { name: `Open NSSA ${label}` }).click();
    await page.getByRole('heading', { name: `NSSA return for ${label}` }).waitFor();
    const p4aPanel = page.getByTestId('nssa-p4a');
    await p4aPanel.getByText('SSR SSR 0012345, industry code IC 52, WCIF rate 1.25%.', { exact: false }).waitFor();
    const p4a = await saveFrom(p4aPanel, 'Save the P4A', home,
      "Add any arrears or surcharge from NSSA's statement, sign it, and submit it with the payment.");
    assert.equal(p4a.name, `NSSA P4A ${month}.xlsx`);
    assert.equal(p4a.rows.sheet, 'P4A');
    const at = (ref) => p4a.rows.rows[Number(ref.slice(1)) - 1][ref.charCodeAt(0) - 65];
    assert.equal(at('E4'), 'REMITTANCE ADVICE: FORM P4A');
    assert.equal(at('C10'), 'SSR 0012345');
    assert.equal(at('C11'), label);
    assert.equal(at('D19'), 2);
    assert.equal(at('E21'), 2400, 'the whole wage bill, with no ceiling');
    assert.equal(at('E24'), 30, '1.25 % of 2,400.00');
    assert.equal(at('D34'), Math.round((at('D32') + at('E32')) * 100) / 100);

    assert.deepEqual(problems, [], 'no page errors');
  } finally {
    await opened.close();
  }
}

await taxFiles();
console.log('tax files: ok');
