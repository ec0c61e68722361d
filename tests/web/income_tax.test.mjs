// The Income tax view of Tax Reports in the browser preview in Debian's chromium, as a new
// company's owner uses it: a counter set up through the wizard, the business made a company and
// last year's takings in its books; then, on last year's computation, an adjustment added, the
// estimate saved, a QPD payment recorded and its shortfall against the year's tax seen, the tax
// posted and ZIMRA's assessment recorded against it; the database checked at each step. Last, this
// year's first QPD return is opened on the Returns screen, printed for review, filed and paid.
//
//   node tests/web/income_tax.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { DATABASE, openPreviewPage, setUpCounter, showScreen, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node income_tax.test.mjs path/to/kestro-pos');
  process.exit(2);
}

function today() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

async function incomeTax() {
  const opened = await openPreviewPage(binary, 'kestro-income-tax-', { viewport: { width: 1280, height: 800 } });
  const { home, preview, page, problems } = opened;
  try {
    await setUpCounter(page, preview.url);
    const file = DATABASE(home);
    const year = new Date().getFullYear() - 1;

    // The business is a company (Business Settings' legal form, saved as that screen saves it), and
    // last year's takings of 10,000.00 are in its books as a journal.
    const posted = await page.evaluate(async (y) => {
      const { act } = await import('/store.js');
      await act('saveBusiness', { legal_form: 'company' });
      return act('postManualJournal', { date: `${y}-06-30`, memo: 'Takings for the year', lines: [
        { accountCode: '1000', debitMinor: 1000000 }, { accountCode: '4000', creditMinor: 1000000 }] });
    }, year);
    assert.deepEqual(posted, { ok: true });
    assert.deepEqual(sql(file, 'SELECT legal_form FROM business'), [['company']]);

    await showScreen(page, '/fiscal/tax_reports.js', 'TaxReportsScreen', 'taxreports', 'Tax Reports');
    await page.getByRole('tab', { name: 'Income tax' }).click();
    await page.getByRole('heading', { name: `The computation, ${year}` }).waitFor();
    await page.getByText('Tax 24.00%, AIDS levy 3.00% of the tax. Change them in Business Settings.').waitFor();
    const computation = page.getByTestId('tax-computation');
    await computation.getByRole('row', { name: /Taxable income \$10,000\.00/ }).waitFor();
    await page.getByTestId('tax-agreement').getByText('Both methods agree').waitFor();

    // An adjustment that the Act disallows.
    await page.getByLabel('Item', { exact: true }).fill('Fines and penalties');
    await page.locator('select[name="adjustment-effect"]').selectOption('add_back');
    const adjustments = page.getByTestId('tax-adjustments');
    await page.locator('input[name="adjustment-amount"]').fill('100.00');
    await page.locator('.income-tax').getByRole('button', { name: 'Add' }).nth(1).click();
    await adjustments.getByRole('row', { name: /Fines and penalties Add back \$100\.00/ }).waitFor();
    assert.deepEqual(sql(file, 'SELECT description, effect, amount_minor, year FROM tax_adjustment'),
      [['Fines and penalties', 'add_back', 10000, year]]);
    await computation.getByRole('row', { name: /Taxable income \$10,100\.00/ }).waitFor();

    // The estimate the instalments were worked on, then a first payment made on time.
    await page.locator('input[name="tax-estimate"]').fill('1,000.00');
    await page.getByRole('button', { name: 'Save and recalculate' }).click();
    await page.getByRole('status').filter({ hasText: 'Saved.' }).waitFor();
    assert.deepEqual(sql(file, 'SELECT estimated_tax_minor FROM tax_year'), [[100000]]);
    await page.locator('input[name="qpd-paid-on"]').fill(`${year}-03-20`);
    await page.locator('input[name="qpd-reference"]').fill('ZR 1001');
    await page.locator('input[name="qpd-amount"]').fill('100.00');
    await page.locator('.income-tax').getByRole('button', { name: 'Add' }).first().click();
    await page.getByTestId('qpd-payments').getByRole('row', { name: /ZR 1001 Bank \$100\.00/ }).waitFor();
    const [[entryId, amount]] = sql(file, 'SELECT entry_id, amount_minor FROM qpd_payment');
    assert.equal(amount, 10000);
    assert.deepEqual(sql(file, "SELECT a.code, l.debit, l.credit FROM journal_line l JOIN account a ON a.id = l.account_id " +
      'WHERE l.entry_id = ?1 ORDER BY a.code', [entryId]), [['1010', 0, 10000], ['2410', 10000, 0]]);

    // Against the estimate QPD2 is short; against the year's tax of 2,496.72 every later date is.
    const schedule = page.getByTestId('qpd-schedule');
    await schedule.getByRole('row', { name: /QPD2 .* \$250\.00$/ }).waitFor();
    const shortfalls = page.getByTestId('qpd-shortfalls');
    await shortfalls.getByText('Measured against the $2,496.72 the computation arrives at, the instalments were short').waitFor();
    await shortfalls.getByText(`QPD1, due 25 Mar ${year}: $149.67 short of the $249.67 that should have been paid by then.`).waitFor();

    // Posted once; the button goes once it is.
    await page.getByRole('button', { name: "Post the year's tax" }).click();
    await page.getByRole('status').filter({ hasText: `The ${year} tax is posted.` }).waitFor();
    await page.getByTestId('tax-payable').getByRole('heading', { name: `Posted on 31 Dec ${year}` }).waitFor();
    assert.equal(await page.getByRole('button', { name: "Post the year's tax" }).count(), 0);
    assert.deepEqual(sql(file, 'SELECT tax_minor, levy_minor, qpds_minor, posted_on FROM tax_provision'),
      [[242400, 7272, 10000, `${year}-12-31`]]);

    // ZIMRA's assessment as posted: nothing more is posted.
    await page.locator('input[name="tax-assessed"]').fill('2,496.72');
    await page.locator('input[name="tax-assessed-on"]').fill(today());
    await page.getByRole('button', { name: 'Record the assessment' }).click();
    await page.getByRole('status').filter({ hasText: 'The assessment is recorded.' }).waitFor();
    assert.deepEqual(sql(file, 'SELECT assessed_minor, assessed_on, assessment_entry_id FROM tax_provision'),
      [[249672, today(), 'none']]);
    assert.deepEqual(sql(file, "SELECT COUNT(*) FROM journal_entry WHERE source = 'income_tax'"), [[1]]);
    await page.getByTestId('tax-payable').getByText(/ZIMRA assessed \$2,496\.72 on .*, as provided\./).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Reverse the posting' }).count(), 0);

    // This year's estimate makes its QPD returns something to file on the Returns screen. The
    // business traded before this till was set up (last year's takings are in its books), so the
    // year's trading start is stated: without it no quarter before the set-up is owed.
    const thisYear = year + 1;
    await page.evaluate(async (y) => {
      const { act } = await import('/store.js');
      await act('saveTaxYear', y, 'USD', { estimatedTaxMinor: 100000, tradingBegan: `${y}-01-01` });
    }, thisYear);
    await showScreen(page, '/payroll/returns.js', 'ReturnsScreen', 'returns', 'Returns');
    await page.getByRole('button', { name: `Open QPD (ITF 12B) QPD 1 (10%) ${thisYear}` }).click();
    await page.getByRole('heading', { name: `QPD 1 (10%) ${thisYear}` }).waitFor();
    await page.getByRole('heading', { name: 'The return on TaRMS (ITF 12B)' }).waitFor();
    await page.getByText(`Built on the year's estimated tax of 1,000.00.`).waitFor();

    // Printed for review: the quarter's working paper, as C++ lays it out for the print frame.
    const qpd = page.locator('.qpd-return');
    const label = `QPD 1 (10%) ${thisYear}`;
    const frame = page.locator(`iframe[title="${label}, provisional tax return"]`);
    await qpd.getByRole('button', { name: 'Print for review' }).click();
    await frame.waitFor({ state: 'attached' });
    const paper = await frame.getAttribute('srcdoc');
    for (const text of [`${label}, provisional tax return`, `For TaRMS (ITF 12B). Due 25 Mar ${thisYear}.`,
      'Estimated tax for the year, with the AIDS levy', 'This date asks for', 'Debts', 'Not yet filed',
      'Reviewed by: ______________________']) {
      assert.ok(paper.includes(text), `the printed return says "${text}"`);
    }

    // Filed on TaRMS with ZIMRA's reference, then paid from the bank through the screen.
    await qpd.getByLabel("ZIMRA's reference").fill('ITF12B-0001');
    await qpd.getByRole('button', { name: 'Mark as filed' }).click();
    await page.getByRole('status').filter({ hasText: 'Marked filed.' }).waitFor();
    await qpd.getByText(/^Filed on .*, reference ITF12B-0001\.$/).waitFor();
    assert.deepEqual(sql(file, "SELECT period_label, filed_on, reference FROM tax_filing WHERE tax_head = 'qpd'"),
      [[label, today(), 'ITF12B-0001']]);
    await qpd.getByLabel('Reference', { exact: true }).fill('TT 2001');
    await qpd.getByRole('button', { name: 'Record the payment' }).click();
    await page.getByRole('status').filter({ hasText: 'Payment recorded and posted to Income Tax.' }).waitFor();
    await qpd.getByText('Nothing left to pay for this date.').waitFor();
    const [[paidOn, paid, entry]] = sql(file, `SELECT paid_on, amount_minor, entry_id FROM qpd_payment WHERE year = ${thisYear}`);
    assert.deepEqual([paidOn, paid], [today(), 10000]);
    assert.deepEqual(sql(file, `SELECT a.code, l.debit, l.credit FROM journal_line l JOIN account a ON a.id = l.account_id
      WHERE l.entry_id = '${entry}' ORDER BY a.code`), [['1010', 0, 10000], ['2410', 10000, 0]]);

    assert.deepEqual(problems, []);
  } finally {
    await opened.close();
  }
}

await incomeTax();
console.log('income tax: ok');
