// A contract costed from the first bag of cement to the month end, in the browser preview in
// Debian's chromium, as a new user meets it: a contract made from a priced bill of two bills and
// its first certificate issued; a concrete mixer of our own on its site, an excavator on hire to
// a customer and overdue back, a compactor in the yard. On Job Costs, ten bags of cement issued
// to the walls and four brought back; on the Site Register, today kept with an employee and a
// casual worker and a day of last month with the employee; the job cost report read (materials,
// labour and plant by head) and printed, today and to yesterday; last month's site labour moved
// to Contract labour; the week of the register and the excavator's hire agreement printed; the
// Glance's Plant card read against the register, and the late excavator opened from its list.
// The database then holds the issue and return notes with their layer draws, the site days and
// their lines, the month's move, and every journal balanced.
//
//   node tests/web/job_costing_flow.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import {
  SUBSTRUCTURE, cementInTwoDeliveries, contractFromBill, employer, openContracting,
} from './contracting_opening.mjs';
import { fromPrintFrame, keepPrints, openPreviewPage, showScreen, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node job_costing_flow.test.mjs path/to/kestro-pos');
  process.exit(2);
}

const two = (n) => String(n).padStart(2, '0');
const dayText = (d) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
const daysAgo = (n) => {
  const d = new Date();
  d.setDate(d.getDate() - n);
  return d;
};
// "18 Dec 2026", as the screens write a day.
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const shown = (day) => `${Number(day.slice(8))} ${MONTHS[Number(day.slice(5, 7)) - 1]} ${day.slice(0, 4)}`;
const status = (page, text) => page.getByRole('status').filter({ hasText: text }).first().waitFor();

// The next print the page hands to the browser's print dialog, once the dialog is done with it.
async function printed(page, click) {
  const before = await page.evaluate(() => window.printed.length);
  await click();
  await page.waitForFunction((n) => window.printed.length === n + 1 && !document.querySelector('iframe'), before);
  return (await page.evaluate(() => window.printed)).at(-1);
}
const holdsAll = (print, parts) => {
  for (const part of parts) assert.ok(print.html.includes(part), `${print.title} holds ${part}`);
};

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-job-costing-flow-', {
    viewport: { width: 1400, height: 1000 }, ignored: fromPrintFrame,
  });
  const { home, preview, page, problems } = opened;
  try {
    const today = dayText(new Date());
    const lastMonth = new Date();
    lastMonth.setDate(0);
    const lastMonthDay = dayText(lastMonth);
    const { file } = await openContracting(page, home, preview.url, ({ business, branch }) => [
      ...employer({ business }),
      ["INSERT INTO customer (id, business_id, name, active, created_at) VALUES ('c-mambo', ?, 'Mambo Builders', 1, " +
        "'2026-01-01T08:00:00.000Z')", [business]],
      ["INSERT INTO employee (id, business_id, name, created_at) VALUES ('e1', ?, 'Tafadzwa Ncube', '2026-01-01')", [business]],
      ...cementInTwoDeliveries({ business, branch }),
    ]);

    // The contract over a priced bill of two bills, and its first certificate: 100 m3 of the
    // trenches, 2,000.00 gross.
    const contract = await contractFromBill(page, {
      bills: [...SUBSTRUCTURE.bills, { id: 'b2', number: 2, title: 'WALLS' }],
      lines: [...SUBSTRUCTURE.lines,
        { id: 'l3', bill_id: 'b2', sort: 1, kind: 'item', text: 'Blockwork', unit: 'm2', qty_milli: 200000, rate_minor: 2500 }],
    });
    assert.equal(contract?.ok, true, JSON.stringify(contract));
    const [[trenchesLine]] = sql(file, "SELECT id FROM boq_line WHERE text = 'Excavate trenches'");
    const certified = await page.evaluate(async ({ contractId, today, line }) => {
      const { act } = await import('/store.js');
      const ipc = await act('addValuation', contractId, 'interim', today);
      if (!ipc.ok) return ipc;
      const saved = await act('saveValuation', ipc.id, { valued_to: today, lines: [{ boq_line_id: line, qty_done_milli: 100000 }] });
      return saved.ok ? act('certifyValuation', ipc.id, 'T. Moyo') : saved;
    }, { contractId: contract.id, today, line: trenchesLine });
    assert.equal(certified?.ok, true, JSON.stringify(certified));
    const [[contractNo]] = sql(file, 'SELECT number FROM contract');

    // The yard: an excavator on hire to a customer, three days late back; a mixer of our own
    // on the contract's site since two days ago, charged to the substructure at 50.00 a day;
    // a compactor at home.
    const plant = await page.evaluate(async ({ contractId, tenDaysAgo, threeDaysAgo, twoDaysAgo, inAWeek }) => {
      const { act } = await import('/store.js');
      const ex = await act('saveEquipment', { fleet_no: 'EX-01', name: 'Excavator, 20 t', day_rate_minor: 40000 });
      const mixer = await act('saveEquipment', { fleet_no: 'MX-01', name: 'Concrete mixer', internal_day_rate_minor: 5000 });
      const compactor = await act('saveEquipment', { fleet_no: 'CP-01', name: 'Plate compactor', day_rate_minor: 6000 });
      const hire = await act('createDispatch', { destKind: 'customer', customerId: 'c-mambo', outAt: `${tenDaysAgo}T08:00`,
        dueBackOn: threeDaysAgo, site: 'Borrowdale', lines: [{ equipmentId: ex.id }] });
      const site = await act('createDispatch', { destKind: 'contract', contractId, outAt: `${twoDaysAgo}T08:00`,
        dueBackOn: inAWeek, site: 'Murehwa', jobBill: 1, lines: [{ equipmentId: mixer.id }] });
      return [ex, mixer, compactor, hire, site];
    }, {
      contractId: contract.id, tenDaysAgo: dayText(daysAgo(10)), threeDaysAgo: dayText(daysAgo(3)),
      twoDaysAgo: dayText(daysAgo(2)), inAWeek: dayText(daysAgo(-7)),
    });
    for (const m of plant) assert.equal(m?.ok, true, JSON.stringify(m));
    await keepPrints(page);

    // Job Costs: the contract's budget, and its stock from the shop.
    await showScreen(page, '/plant/jobcosts.js', 'JobCostsScreen', 'jobcosts', 'Job Costs');
    await page.getByRole('heading', { name: 'Stock from the shop to this job' }).waitFor();
    await page.getByText('No stock issued to this job yet.').waitFor();
    await page.getByRole('button', { name: 'Issue stock to the job' }).click();
    await page.getByLabel('For the bill').selectOption({ label: '2. WALLS' });
    await page.getByLabel('Collected by').fill('Farai Moyo');
    await page.getByLabel('Add stock').fill('cem50');
    await page.getByRole('button', { name: 'Cement 50kg, 14 on hand' }).click();
    await page.getByLabel('To the job, Cement 50kg').fill('10');
    await page.getByRole('button', { name: 'Issue it at cost' }).click();
    await status(page, new RegExp(`^IS-000001: .*32\\.00 of stock to ${contractNo}, at cost\\.`));
    // The report under the panel takes the issue in at once, on the walls' materials.
    const walls = page.getByRole('row', { name: /^2\. WALLS/ });
    const cells = async (row) => (await row.locator('td, th').allTextContents()).map((t) => t.trim());
    const materials = async () => (await cells(walls))[2];
    await walls.getByRole('cell', { name: '32.00', exact: true }).first().waitFor();
    const issued = page.getByRole('row', { name: /IS-000001/ });
    await issued.getByRole('button', { name: 'Bring back unused' }).click();
    await page.getByLabel('Cement 50kg, 10 still on the job').fill('4');
    await page.getByRole('button', { name: 'Bring it back' }).click();
    await status(page, /^IS-000002: .*12\.00 back into stock, off the job\.$/);
    await page.getByRole('row', { name: /IS-000001/ }).getByText('10 Cement 50kg, 4 back').waitFor();
    await walls.getByRole('cell', { name: '20.00', exact: true }).first().waitFor();
    assert.equal(await materials(), '20.00');

    // The Site Register: today with the employee on the substructure and a casual on the walls.
    await showScreen(page, '/plant/siteregister.js', 'SiteRegisterScreen', 'siteregister', 'Site Register');
    await page.getByText('Nobody on the register for this day. Add each worker.').waitFor();
    await page.getByRole('button', { name: 'Add a worker' }).click();
    await page.getByLabel('Rate an hour 1').fill('3.00');
    await page.getByRole('button', { name: 'Add a worker' }).click();
    await page.getByLabel('Worker 2').selectOption('casual');
    await page.getByLabel('Name 2').fill('Farai Moyo');
    await page.getByLabel('ID number 2').fill('63-111K');
    await page.getByLabel('Bill 2').selectOption({ label: '2. WALLS' });
    await page.getByLabel('Hours 2').fill('7.5');
    await page.getByLabel('Rate an hour 2').fill('2.55');
    await page.getByLabel('Kept by').fill('The site foreman');
    await page.getByRole('button', { name: 'Save the day' }).click();
    await status(page, `The register for ${shown(today)} is saved: 2 on site, 43.13 to the job.`);

    // The week of the register, printed from its Monday.
    const week = await printed(page, () => page.getByRole('button', { name: 'Print the week' }).click());
    assert.equal(week.title, `${contractNo} site register`);
    holdsAll(week, ['SITE REGISTER', `${shown(today)}, kept by The site foreman`, 'Tafadzwa Ncube', 'Farai Moyo, 63-111K',
      '2 workers', '43.13', 'Foreman: name, signature and date']);

    // The last day of last month, kept late from the till: the employee, 8 hours.
    await page.getByLabel('Day', { exact: true }).fill(lastMonthDay);
    await page.getByRole('heading', { name: `${shown(lastMonthDay)}, not kept yet` }).waitFor();
    await page.getByRole('button', { name: 'Add a worker' }).click();
    await page.getByLabel('Rate an hour 1').fill('3.00');
    await page.getByRole('button', { name: 'Save the day' }).click();
    await status(page, `The register for ${shown(lastMonthDay)} is saved: 1 on site, 24.00 to the job.`);

    // The job cost report: materials on the walls, labour on both bills, our mixer on the
    // substructure at three days of 50.00.
    await showScreen(page, '/plant/jobcosts.js', 'JobCostsScreen', 'jobcosts', 'Job Costs');
    const substructure = page.getByRole('row', { name: /^1\. SUBSTRUCTURE/ });
    const whole = page.getByRole('row', { name: /^The whole job/ });
    await whole.waitFor();
    // Bill, Budget, Materials, Labour, Plant, Subcontract, Other, Spent, …
    const heads = async (row) => (await cells(row)).slice(2, 8);
    assert.deepEqual(await heads(substructure), ['', '48.00', '150.00', '', '', '198.00']);
    assert.deepEqual(await heads(walls), ['20.00', '19.13', '', '', '', '39.13']);
    assert.deepEqual(await heads(whole), ['20.00', '67.13', '150.00', '', '', '237.13']);
    for (const [source, amount] of [["Materials issued from the shop's stock, at cost", '20.00'], ['Site register', '67.13'],
      ['Our own plant on site, at its internal rate', '150.00']]) {
      await page.getByRole('row', { name: source }).getByText(amount).waitFor();
    }
    await page.getByRole('row', { name: /Certified to date, gross/ }).getByText(`2,000.00, to ${shown(today)}`, { exact: false }).waitFor();
    const report = await printed(page, () => page.getByRole('button', { name: 'Print the job cost report' }).click());
    assert.equal(report.title, `${contractNo} job cost report`);
    holdsAll(report, ['JOB COST REPORT', 'The whole job', '237.13', '67.13', '150.00', 'Site register',
      'Our own plant is charged at its internal day rate in this report only; its real costs are in the books already.']);

    // The job to yesterday: today's register, the stock issued today and today's certificate are
    // not in it yet, and the mixer has been on site two days.
    await page.getByLabel('To', { exact: true }).fill(dayText(daysAgo(1)));
    await whole.getByRole('cell', { name: '124.00', exact: true }).waitFor();
    assert.deepEqual(await heads(whole), ['', '24.00', '100.00', '', '', '124.00']);
    await page.getByRole('row', { name: /Certified to date, gross/ }).getByText('0.00', { exact: false }).waitFor();
    const before = await printed(page, () => page.getByRole('button', { name: 'Print the job cost report' }).click());
    holdsAll(before, [`to ${shown(dayText(daysAgo(1)))}. Before VAT.`, '124.00']);

    // Last month's site labour moved to Contract labour, job by job.
    await showScreen(page, '/plant/siteregister.js', 'SiteRegisterScreen', 'siteregister', 'Site Register');
    await page.getByRole('row', { name: /Site registers, all jobs/ }).getByText('24.00').waitFor();
    page.once('dialog', (dialog) => {
      assert.match(dialog.message(), new RegExp(`^Move 24\\.00 of ${lastMonthDay.slice(0, 7)}'s site labour from Salaries and wages`));
      dialog.accept();
    });
    await page.getByRole('button', { name: 'Move it to Contract labour' }).click();
    await status(page, '24.00 moved to Contract labour, job by job.');

    // The excavator's hire agreement, from its dispatch note.
    await showScreen(page, '/plant/dispatch.js', 'DispatchScreen', 'dispatch', 'Dispatch and return');
    await page.getByRole('row', { name: /DN-000001/ }).getByRole('button', { name: 'Open' }).click();
    await page.getByRole('heading', { name: 'DN-000001: on hire, Mambo Builders' }).waitFor();
    const agreement = await printed(page, () => page.getByRole('button', { name: 'Print the hire agreement' }).click());
    assert.equal(agreement.title, 'DN-000001 hire agreement');
    holdsAll(agreement, ['HIRE AGREEMENT, DN-000001', 'Mambo Builders', 'Borrowdale', 'For the hirer: name, signature and date']);

    // The Glance: the yard as the register counts it, and the excavator late back.
    const register = await page.evaluate(async () => (await import('/store.js')).act('equipmentRegister'));
    await page.goto(preview.url);
    const who = page.getByRole('heading', { name: 'Who is working?' });
    await page.locator('[data-screen="till"]').or(who).first().waitFor();
    if (await who.count()) {
      await page.getByRole('button', { name: /Nyasha Chari/ }).click();
      await page.keyboard.type('2468');
      await page.waitForFunction(() => document.querySelectorAll('.pin-dots .dot.filled').length === 4);
      await page.keyboard.press('Enter');
      await page.locator('[data-screen="till"]').waitFor();
    }
    await page.getByRole('button', { name: 'Back office' }).click();
    const card = page.locator('article[data-card="plant"]');
    await card.getByText('This month').waitFor();
    const counts = {};
    for (const row of await card.locator('dl.glance-rows > div').all()) {
      counts[(await row.locator('dt').textContent()).trim()] = (await row.locator('dd').textContent()).trim();
    }
    assert.deepEqual(counts, {
      'On hire': String(register.counts.hire), 'On our sites': String(register.counts.site),
      'In the yard': String(register.counts.yard), 'In for repair': String(register.counts.repair),
      'Overdue back': 'EX-01, 3 day(s)',
    });
    assert.deepEqual([register.counts.hire, register.counts.site, register.counts.yard, register.counts.repair], [1, 1, 1, 0]);
    const late = page.locator('li[data-id^="equipment-overdue"]');
    await late.getByText('Record its return, or call them.').waitFor();
    await late.getByRole('button', { name: 'Open Dispatch and Return' }).click();
    await page.getByRole('row', { name: /DN-000001/ }).waitFor();

    // What the database holds.
    assert.deepEqual(sql(file, 'SELECT number, kind, bill_no, notes FROM stock_issue ORDER BY number'), [
      ['IS-000001', 'issue', 2, null], ['IS-000002', 'return', 2, 'Back from IS-000001'],
    ]);
    assert.deepEqual(sql(file, 'SELECT s.number, l.qty_milli, l.cost_minor FROM stock_issue_line l JOIN stock_issue s ' +
      'ON s.id = l.issue_id ORDER BY s.number'), [['IS-000001', 10000, 3200], ['IS-000002', 4000, 1200]]);
    // The draws on the layers, less what came back.
    assert.deepEqual(sql(file, "SELECT c.layer_id, c.qty_milli, c.unit_cost FROM stock_consumption c JOIN stock_issue_line l " +
      "ON c.sale_line_id = 'issue-' || l.id JOIN stock_issue s ON s.id = l.issue_id WHERE s.kind = 'issue' ORDER BY c.layer_id"),
    [['L1', 2000, 300], ['L2', 4000, 350]]);
    assert.deepEqual(sql(file, "SELECT id, qty_remaining_milli FROM stock_layer WHERE product_id = 'cement' ORDER BY id"),
      [['L1', 4000], ['L2', 4000]]);
    assert.deepEqual(sql(file, 'SELECT d.day, d.kept_by, COUNT(*), SUM(l.cost_minor) FROM site_day d JOIN site_day_line l ' +
      'ON l.day_id = d.id GROUP BY d.id ORDER BY d.day'), [[lastMonthDay, null, 1, 2400], [today, 'The site foreman', 2, 4313]]);
    assert.deepEqual(sql(file, 'SELECT l.employee_id, l.casual_name, l.casual_id_no, l.bill_no, l.hours_tenths, l.rate_minor ' +
      'FROM site_day_line l JOIN site_day d ON d.id = l.day_id WHERE d.day = ? ORDER BY l.rowid', [today]),
    [['e1', null, null, 1, 80, 300], [null, 'Farai Moyo', '63-111K', 2, 75, 255]]);
    assert.deepEqual(sql(file, 'SELECT r.period, r.total_minor, e.date FROM labour_reclass r JOIN journal_entry e ON e.id = r.entry_id'),
      [[lastMonthDay.slice(0, 7), 2400, lastMonthDay]]);
    assert.deepEqual(sql(file, "SELECT a.code, SUM(l.debit) - SUM(l.credit) FROM journal_line l JOIN account a ON a.id = l.account_id " +
      'WHERE l.entry_id = (SELECT entry_id FROM labour_reclass) GROUP BY a.code ORDER BY a.code'), [['5230', 2400], ['6010', -2400]]);
    assert.deepEqual(sql(file, 'SELECT entry_id FROM journal_line GROUP BY entry_id HAVING SUM(debit) <> SUM(credit)'), []);
    assert.deepEqual(problems, []);
    console.log('ok - a contract costed from its stock, site register and plant, its report and prints read, ' +
      'last month\'s labour moved, and the Glance\'s Plant card matching the register');
  } catch (e) {
    console.error(await opened.story());
    throw e;
  } finally {
    await opened.close();
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
