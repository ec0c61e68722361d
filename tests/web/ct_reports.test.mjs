// The Contracting reports screen in the browser preview in Debian's chromium, as a new user meets
// it: Contracting, Reports from the menu; the yard's use, what is overdue and the site labour of
// last month each read, saved to Excel (the workbook read back by openpyxl) and printed under its
// title; then the reports switched quickly, with an answer for the report left behind arriving
// last, and no report's rows ever shown under another's title.
//
//   node tests/web/ct_reports.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { DATABASE, keepPrints, openPreviewPage, rendered, setUpGrocer, sql, sqlWrite } from './till_harness.mjs';
import { workbookRows } from './workbook_rows.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node ct_reports.test.mjs path/to/kestro-pos');
  process.exit(2);
}

const pad = (n) => String(n).padStart(2, '0');
const dayOf = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-ct-reports-', { viewport: { width: 1400, height: 900 } });
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    const file = DATABASE(home);
    const [[business]] = sql(file, 'SELECT id FROM business');
    sqlWrite(file, [['UPDATE business SET contracting = 1', []]]);
    await page.evaluate(async () => (await import('/store.js')).act('reloadContext'));

    // Last month, as the shop's own calendar has it.
    const now = new Date();
    const first = new Date(now.getFullYear(), now.getMonth() - 1, 1);
    const last = new Date(now.getFullYear(), now.getMonth(), 0);
    const from = dayOf(first);
    const to = dayOf(last);
    const month = from.slice(0, 8);
    const saved = await page.evaluate(async () => (await import('/store.js')).act('saveEquipment', {
      fleet_no: 'EX-01', name: 'Excavator, 20 t', kind: 'serial',
    }));
    assert.ok(saved.ok, JSON.stringify(saved));
    sqlWrite(file, [
      ["INSERT INTO dispatch_note (id, business_id, number, dest_kind, site, out_at, due_back_on, status) " +
        "VALUES ('d1', ?, 'DN-000001', 'other', 'Km 14', ?, ?, 'open')", [business, `${month}01T07:00`, `${month}03`]],
      ["INSERT INTO dispatch_line (id, dispatch_id, equipment_id, sort, qty) VALUES ('d1-1', 'd1', ?, 1, 1)", [saved.id]],
      ["INSERT INTO boq (id, business_id, number, title, created_at) VALUES ('q1', ?, 'BQ1', 'Clinic', '2026-01-01')", [business]],
      ["INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor, status) " +
        "VALUES ('k1', ?, 'C-002', 'Clinic block', 'q1', 'rev', 100000, 'on_site')", [business]],
      ["INSERT INTO site_day (id, business_id, contract_id, day, created_at) VALUES ('s1', ?, 'k1', ?, ?)",
        [business, `${month}10`, `${month}10T17:00`]],
      ["INSERT INTO site_day_line (id, day_id, casual_name, bill_no, hours_tenths, overtime_tenths, rate_minor, cost_minor) " +
        "VALUES ('s1-1', 's1', 'Farai Moyo', 1, 80, 15, 300, 3075)", []],
    ]);

    // Contracting, Reports, from the menu.
    await page.getByRole('button', { name: 'Back office' }).click();
    const nav = page.getByRole('navigation', { name: 'Back office' });
    const group = nav.locator('.nav-group').filter({ has: page.locator('.group-head', { hasText: /^\s*Contracting/ }) });
    const head = group.locator('.group-head');
    if ((await head.getAttribute('aria-expanded')) !== 'true') await head.click();
    await group.getByRole('button', { name: 'Reports', exact: true }).click();
    await page.getByRole('heading', { name: 'Contracting reports' }).waitFor();
    await page.getByText('Each report prints, saves to Excel, and says which account in the books it agrees with', { exact: false }).waitFor();
    await page.getByRole('heading', { name: 'Contracts schedule', level: 2 }).waitFor();
    await page.getByLabel('As at').waitFor();

    await keepPrints(page);
    const report = (title) => page.getByLabel(title, { exact: true });
    const saveAndPrint = async (title, printedTitle, sheet, check) => {
      await page.getByRole('button', { name: 'Save to Excel' }).click();
      const status = page.getByRole('status').filter({ hasText: /^Saved .+\.xlsx/ });
      await status.waitFor();
      const said = (await status.textContent()).match(/^Saved (.+\.xlsx) to (.+)\.$/);
      assert.ok(said, 'the sentence names the saved file');
      const path = join(said[2], said[1]);
      assert.ok(existsSync(path), path);
      const book = workbookRows(path);
      assert.equal(book[0].name, sheet);
      check(book, said[1]);
      const before = (await page.evaluate(() => window.printed)).length;
      await page.getByRole('button', { name: 'Print' }).click();
      await page.waitForFunction((n) => window.printed.length === n + 1 && !document.querySelector('iframe'), before);
      const printed = (await page.evaluate(() => window.printed))[before];
      assert.equal(printed.title, title);
      assert.ok(printed.html.includes(printedTitle), printedTitle);
    };

    await page.getByRole('button', { name: /^Plant utilisation/ }).click();
    await page.getByRole('heading', { name: 'Plant utilisation', level: 2 }).waitFor();
    assert.equal(await page.getByLabel('From').inputValue(), from);
    assert.equal(await page.getByLabel('To').inputValue(), to);
    await report('Plant utilisation').getByRole('row', { name: /EX-01 Excavator, 20 t/ }).waitFor();
    await page.getByText('Time in for repair is not available', { exact: false }).waitFor();
    await saveAndPrint('Plant utilisation', 'PLANT UTILISATION', 'Plant utilisation', (book, name) => {
      assert.equal(name, `Plant utilisation ${from} to ${to}.xlsx`);
      assert.deepEqual(book[0].rows[0], [`${from} to ${to}`]);
      assert.deepEqual(book[0].rows[1].slice(0, 5), ['Fleet no', 'Item', 'Kind', 'Owned', 'Days out']);
      assert.deepEqual(book[0].rows[2].slice(0, 4), ['EX-01', 'Excavator, 20 t', 'serial', 'yes']);
      assert.equal(typeof book[0].rows[2][4], 'number');
    });
    await page.getByRole('button', { name: 'This month' }).click();
    await page.waitForFunction((d) => document.querySelector('input[aria-label="From"]')?.value === d, dayOf(new Date(now.getFullYear(), now.getMonth(), 1)));
    await page.getByRole('button', { name: 'Last month' }).click();
    await page.waitForFunction((d) => document.querySelector('input[aria-label="From"]')?.value === d, from);

    await page.getByRole('button', { name: /^Plant overdue, lost and due a service/ }).click();
    await report('Plant overdue, lost and due a service').getByRole('row', { name: /EX-01 Excavator, 20 t DN-000001 Km 14/ }).waitFor();
    await page.getByText('Nothing has been written off.').waitFor();
    assert.equal(await page.getByLabel('From').count(), 0, 'no period for what is overdue');
    await saveAndPrint('Plant overdue, lost and due a service', 'PLANT OVERDUE, LOST AND DUE A SERVICE', 'Overdue', (book) => {
      assert.deepEqual(book.map((s) => s.name), ['Overdue', 'Lost', 'Service due']);
      assert.deepEqual(book[0].rows[1].slice(0, 4), ['EX-01', 'Excavator, 20 t', 'DN-000001', 'Km 14']);
      assert.deepEqual(book[1].rows, [['Fleet no', 'Item', 'Note', 'Date', 'How many', 'Why']]);
    });

    await page.getByRole('button', { name: /^Site labour/ }).click();
    const labourRow = report('Site labour').getByRole('row', { name: /C-002 Clinic block No grade 1 1 8 1\.5 30\.75/ });
    await labourRow.waitFor();
    await saveAndPrint('Site labour', 'SITE LABOUR', 'Site labour', (book) => {
      assert.deepEqual(book[0].rows[2], ['C-002', 'Clinic block', 'No grade', 1, 1, 8, 1.5, 30.75]);
    });

    // Switched quickly: the labour answer held back until utilisation's is shown, then let go.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/bridge/invoke', async (route) => {
      const body = route.request().postData() ?? '';
      if (body.includes('"id":"ctreports"') && body.includes('"kind":"labour"')) await held;
      return route.continue();
    });
    await page.getByRole('button', { name: /^Plant utilisation/ }).click();
    await report('Plant utilisation').waitFor();
    await page.getByRole('button', { name: /^Site labour/ }).click();
    await page.getByText('Working it out.').waitFor();
    assert.equal(await page.getByRole('heading', { name: 'Site labour', level: 2 }).count(), 1);
    assert.equal(await labourRow.count(), 0, 'nothing of another report under the labour title');
    assert.equal(await page.getByRole('button', { name: 'Save to Excel' }).isDisabled(), true);
    await page.getByRole('button', { name: /^Plant utilisation/ }).click();
    await report('Plant utilisation').getByRole('row', { name: /EX-01/ }).waitFor();
    release();
    await page.unrouteAll({ behavior: 'wait' });
    await rendered(page);
    await rendered(page);
    await page.getByRole('heading', { name: 'Plant utilisation', level: 2 }).waitFor();
    assert.equal(await page.getByRole('columnheader', { name: 'Grade' }).count(), 0, 'the late labour answer was dropped');
    assert.equal(await labourRow.count(), 0);
    await report('Plant utilisation').getByRole('row', { name: /EX-01/ }).waitFor();

    assert.deepEqual(problems, []);
    console.log('ok - the yard\'s use, what is overdue and site labour read, saved to Excel and printed; a late answer dropped');
  } finally {
    await opened.close();
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
