// The Site Register in the browser preview in Debian's chromium, as a new user meets it: no
// contracts first; then a contract's site, where a day is kept with an employee and a casual
// worker, the casual paid below their grade's minimum and warned of it; the grade added from the
// grades panel; the day read back with its costs, and the database holding the day and its lines;
// last month's labour moved to Contract labour once, and the books still balanced.
//
//   node tests/web/site_register.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { openContracting } from './contracting_opening.mjs';
import { openPreviewPage, showScreen, sql, sqlWrite } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node site_register.test.mjs path/to/kestro-pos');
  process.exit(2);
}

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-site-register-', { viewport: { width: 1280, height: 900 } });
  const { home, preview, page, problems } = opened;
  try {
    const { file, business } = await openContracting(page, home, preview.url);
    await showScreen(page, '/plant/siteregister.js', 'SiteRegisterScreen', 'siteregister', 'Site Register');
    await page.getByText('No contracts yet. A site register is kept for a contract\'s site.').waitFor();

    sqlWrite(file, [
      ["INSERT INTO boq (id, business_id, number, title, created_at) VALUES ('q1', ?, 'BQ1', 'Clinic', '2026-01-01')", [business]],
      ["INSERT INTO boq_bill (id, boq_id, number, title, sort) VALUES ('b1', 'q1', 1, 'Foundations', 1)", []],
      ["INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor, status) " +
        "VALUES ('k1', ?, 'C-002', 'Clinic block', 'q1', 'rev', 100000, 'on_site')", [business]],
      ["INSERT INTO employee (id, business_id, name, created_at) VALUES ('e1', ?, 'Tafadzwa Ncube', '2026-01-01')", [business]],
    ]);
    await showScreen(page, '/plant/siteregister.js', 'SiteRegisterScreen', 'siteregister', 'Site Register');
    await page.getByText('Who worked on site, their hours and overtime (at 1.5 times)', { exact: false }).waitFor();
    await page.getByText('No grades yet.').waitFor();

    await page.getByRole('button', { name: 'Add a grade' }).click();
    await page.getByLabel('Grade', { exact: true }).fill('Bricklayer, class 1');
    await page.getByLabel('Minimum an hour').fill('2.6x');
    await page.getByRole('button', { name: 'Save the grade' }).click();
    await page.getByRole('alert').filter({ hasText: 'The minimum rate an hour, such as 2.60.' }).waitFor();
    await page.getByLabel('Minimum an hour').fill('2.60');
    await page.getByRole('button', { name: 'Save the grade' }).click();
    await page.getByRole('cell', { name: 'Bricklayer, class 1' }).waitFor();

    await page.getByText('Nobody on the register for this day. Add each worker.').waitFor();
    await page.getByRole('button', { name: 'Add a worker' }).click();
    await page.getByLabel('Rate an hour 1').fill('3.00');
    await page.getByRole('cell', { name: '24.00' }).first().waitFor();
    await page.getByRole('button', { name: 'Add a worker' }).click();
    await page.getByLabel('Worker 2').selectOption('casual');
    await page.getByLabel('Name 2').fill('Farai Moyo');
    await page.getByLabel('ID number 2').fill('63-111K');
    await page.getByLabel('Grade 2').selectOption({ label: 'Bricklayer, class 1' });
    await page.getByLabel('Hours 2').fill('7.5');
    await page.getByLabel('Rate an hour 2').fill('2.55');
    await page.getByText('below 2.60').waitFor();
    await page.getByLabel('Kept by').fill('The site foreman');
    await page.getByRole('button', { name: 'Save the day' }).click();
    await page.getByRole('status').filter({ hasText: 'is saved: 2 on site, 43.13 to the job.' }).waitFor();
    await page.getByText('Farai Moyo is paid 2.55 an hour, below the Bricklayer, class 1 minimum of 2.60.').waitFor();

    assert.deepEqual(sql(file, 'SELECT d.kept_by, COUNT(*), SUM(l.cost_minor) FROM site_day d JOIN site_day_line l ' +
      'ON l.day_id = d.id GROUP BY d.id'), [['The site foreman', 2, 4313]]);
    assert.deepEqual(sql(file, 'SELECT casual_name, casual_id_no, hours_tenths, rate_minor FROM site_day_line ' +
      'WHERE employee_id IS NULL'), [['Farai Moyo', '63-111K', 75, 255]]);

    // Last month's labour, kept from the till, is moved to Contract labour from the month-end panel.
    const d = new Date();
    d.setDate(1);
    d.setDate(0);
    const lastMonthDay = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    const kept = await page.evaluate(async (day) => (await import('/store.js')).act('saveSiteDay', {
      contractId: 'k1', day, lines: [{ employeeId: 'e1', hoursTenths: 80, rateMinor: 300 }],
    }), lastMonthDay);
    assert.equal(kept.ok, true, JSON.stringify(kept));
    await showScreen(page, '/plant/siteregister.js', 'SiteRegisterScreen', 'siteregister', 'Site Register');
    await page.getByText('One journal: Dr Contract labour, job by job, Cr Salaries and wages.').waitFor();
    await page.getByRole('row', { name: /Site registers, all jobs/ }).getByText('24.00').waitFor();
    page.once('dialog', (dialog) => {
      assert.match(dialog.message(), /^Move 24\.00 of \d{4}-\d{2}'s site labour from Salaries and wages to Contract labour\?/);
      dialog.accept();
    });
    await page.getByRole('button', { name: 'Move it to Contract labour' }).click();
    await page.getByRole('status').filter({ hasText: '24.00 moved to Contract labour, job by job.' }).waitFor();
    await page.getByText(/^Moved to Contract labour on .*: 24\.00\.$/).waitFor();
    assert.deepEqual(sql(file, 'SELECT period, total_minor FROM labour_reclass'), [[lastMonthDay.slice(0, 7), 2400]]);
    assert.deepEqual(sql(file, 'SELECT SUM(debit) - SUM(credit) FROM journal_line'), [[0]]);
    assert.deepEqual(problems, []);
    console.log('ok - a site day kept with an employee and a casual worker, costed and warned below the grade, and last month\'s labour moved');
  } finally {
    await opened.close();
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
