// Tenderers' priced bills in the browser preview in Debian's chromium, as a contractor compares
// them: a bill imported from the QS's workbook, two tenderers' priced copies of it (made here
// with openpyxl, one with an amount that is not quantity times rate and a total to match it)
// taken in, a file that is no workbook refused, the comparison read on the corrected figures and
// printed, the cheaper tenderer's rates taken into the bill and the other tender taken off; the
// database checked after.
//
//   node tests/web/boq_tenders.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DATABASE, PYTHON, fromPrintFrame, keepPrints, openPreviewPage, setUpGrocer, showScreen, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node boq_tenders.test.mjs path/to/kestro-pos');
  process.exit(2);
}

const ITEMS = [
  ['A', 'Excavate trench not exceeding 1.5 m deep', 'm3', 10],
  ['B', 'Concrete in strip footings', 'm3', 20],
  ['C', 'Common brickwork in foundations', 'm2', 25],
];

// One bill on its sheet as the QS lays it out; with `priced` ({rates, amounts, total}) the
// tenderer's copy, with their rates, the amounts they wrote and a Summary carrying their total.
function makeWorkbook(path, priced = null) {
  const script = [
    'import json, sys, openpyxl',
    'items, priced = json.loads(sys.argv[2]), json.loads(sys.argv[3])',
    'wb = openpyxl.Workbook()',
    'ws = wb.active',
    'ws.title = "1. Foundations"',
    'for ref, v in [("A1", "Item"), ("B1", "Description"), ("I1", "Unit"), ("J1", "Qty"), ("K1", "Rate"), ("L1", "Amount"),',
    '               ("B3", "SECTION NO. 4: DUPLEX"), ("B5", "BILL NO. 1"), ("B7", "FOUNDATIONS")]:',
    '    ws[ref] = v',
    'for i, (letter, text, unit, qty) in enumerate(items):',
    '    r = 9 + i',
    '    ws.cell(r, 1, letter); ws.cell(r, 2, text); ws.cell(r, 9, unit); ws.cell(r, 10, qty)',
    '    if priced:',
    '        ws.cell(r, 11, priced["rates"][i]); ws.cell(r, 12, priced["amounts"][i])',
    'if priced:',
    '    s = wb.create_sheet("Summary")',
    '    s["B1"] = "Description"; s["I1"] = "Unit"; s["L1"] = "Amount"',
    '    s["A3"] = 1; s["B3"] = "FOUNDATIONS"; s["L3"] = priced["total"]',
    '    s["B5"] = "FINAL SUMMARY"; s["L5"] = priced["total"]',
    'wb.save(sys.argv[1])',
  ].join('\n');
  execFileSync(PYTHON, ['-c', script, path, JSON.stringify(ITEMS), JSON.stringify(priced)]);
}

async function run() {
  const folder = mkdtempSync(join(tmpdir(), 'kestro-tender-books-'));
  const opened = await openPreviewPage(binary, 'kestro-tenders-', { viewport: { width: 1400, height: 900 }, ignored: fromPrintFrame });
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    const file = DATABASE(home);
    const switched = await page.evaluate(async () => (await import('/store.js')).act('saveBusiness', { contracting: true }));
    assert.ok(switched?.ok !== false, JSON.stringify(switched));
    const bill = join(folder, 'Duplex unpriced BoQ.xlsx');
    makeWorkbook(bill);
    // Alpha wrote 1,100.00 against B where 20 × 50.00 is 1,000.00, and totalled what they wrote.
    const alpha = join(folder, 'Alpha priced.xlsx');
    makeWorkbook(alpha, { rates: [100, 50, 20], amounts: [1000, 1100, 500], total: 2600 });
    const beta = join(folder, 'Beta priced.xlsx');
    makeWorkbook(beta, { rates: [90, 60, 25], amounts: [900, 1200, 625], total: 2725 });
    const notABook = join(folder, 'Gamma priced.xlsx');
    writeFileSync(notABook, 'These are our rates, typed in an email.');

    await showScreen(page, '/contracting/boq.js', 'BillsOfQuantitiesScreen', 'boq', 'Bills of Quantities');
    await page.getByRole('button', { name: 'Import from Excel' }).click();
    await page.getByLabel('The QS\'s workbook (.xlsx)').setInputFiles(bill);
    await page.getByText('1 bill, 1 page, 3 items, 0 quantity formulas').waitFor();
    await page.getByRole('button', { name: 'Create the bill of quantities' }).click();
    await page.getByRole('status').filter({ hasText: /^BOQ-\d+ created\.$/ }).waitFor();
    const [[boqId, number]] = sql(file, 'SELECT id, number FROM boq');

    await page.getByRole('button', { name: /^Tenders/ }).click();
    await page.getByText('No tenders yet. Add each tenderer\'s priced workbook as it comes back.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Print the comparison' }).count(), 0, 'nothing to print yet');

    // Alpha's copy, received today by the shop's clock.
    await page.getByRole('button', { name: 'Add a priced bill from Excel' }).click();
    const today = new Date().toLocaleDateString('en-CA', { timeZone: 'Africa/Harare' });
    assert.equal(await page.getByLabel('Received on').inputValue(), today);
    const addButton = page.getByRole('button', { name: 'Add the tender' });
    assert.ok(await addButton.isDisabled(), 'not without a name or a workbook');
    await page.getByLabel('Tenderer').fill('Alpha Builders');
    await page.getByLabel('Their priced workbook (.xlsx)').setInputFiles(alpha);
    await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Add the tender' && !b.disabled));
    await addButton.click();
    await page.getByRole('status').filter({ hasText: 'Alpha Builders: 3 items matched.' }).waitFor();

    // Gamma sent no workbook; Beta's came in on the 10th.
    await page.getByRole('button', { name: 'Add a priced bill from Excel' }).click();
    await page.getByLabel('Tenderer').fill('Gamma');
    await page.getByLabel('Their priced workbook (.xlsx)').setInputFiles(notABook);
    await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Add the tender' && !b.disabled));
    await addButton.click();
    await page.getByRole('alert').filter({ hasText: /^That workbook could not be read: / }).waitFor();
    await page.getByLabel('Tenderer').fill('Beta Construction');
    await page.getByLabel('Received on').fill('2026-12-10');
    await page.getByLabel('Their priced workbook (.xlsx)').setInputFiles(beta);
    await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Add the tender' && !b.disabled));
    await addButton.click();
    await page.getByRole('status').filter({ hasText: 'Beta Construction: 3 items matched.' }).waitFor();

    // The standings on the corrected figures: Alpha's 2,600.00 is 2,500.00 worked, and first.
    const standings = page.locator('.boq-standings tbody tr');
    await page.locator('.boq-standings tbody tr[data-tenderer="Beta Construction"]').waitFor();
    const cells = async (row) => (await row.locator('td').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
    const first = await cells(standings.nth(0));
    assert.match(first[1], /^Alpha Builders received .+ Alpha priced\.xlsx$/);
    assert.deepEqual([first[0], ...first.slice(2, 8)], ['1', '2,600.00', '2,500.00', '-100.00', '1', '', '']);
    const second = await cells(standings.nth(1));
    assert.match(second[1], /^Beta Construction received .+ Beta priced\.xlsx$/);
    assert.deepEqual([second[0], ...second.slice(2, 8)], ['2', '2,725.00', '2,725.00', '0.00', '', '', '']);
    assert.equal(await standings.nth(0).locator('td.marked').count(), 2, 'the difference and the arithmetic error are marked');

    // Item by item: B's written amount marked against quantity times rate.
    const itemB = page.locator('.boq-tender-items tr[data-ref="4/1/1 B"]');
    await itemB.getByText('wrote 1,100.00').waitFor();
    assert.equal(await itemB.getByText('wrote 1,100.00').getAttribute('title'), 'They wrote 1,100.00; quantity times rate is 1,000.00.');
    assert.deepEqual(await page.locator('.boq-tender-items thead th').allInnerTexts(), ['Item', 'Description', 'Qty', 'Alpha Builders', 'Beta Construction']);
    await page.getByLabel('Only items with something to look at').check();
    await page.locator('.boq-tender-items tr[data-ref="4/1/1 A"]').waitFor({ state: 'detached' });
    assert.equal(await page.locator('.boq-tender-items tbody tr').count(), 1, 'only B has something to look at');

    // Printed: the standings and the marks as the document gives them.
    await keepPrints(page);
    await page.getByRole('button', { name: 'Print the comparison' }).click();
    await page.waitForFunction(() => window.printed.length === 1);
    const [{ title, html: printed }] = await page.evaluate(() => window.printed);
    assert.equal(title, `${number} Duplex tender comparison`);
    assert.match(printed, /TENDER COMPARISON/);
    assert.match(printed, /50\.00 \[A\]/);
    assert.match(printed, /3 items in the bill\./);
    assert.ok(printed.indexOf('Alpha Builders') < printed.indexOf('Beta Construction'), 'ranked best first');

    // Alpha's rates into the bill.
    page.once('dialog', (d) => {
      assert.equal(d.message(), "Write Alpha Builders's rates into this bill? Every rate they priced replaces the bill's own, so the bill can become the contract.");
      d.accept();
    });
    await page.getByRole('button', { name: 'Use their rates: Alpha Builders' }).click();
    await page.getByRole('status').filter({ hasText: "3 of Alpha Builders's rates are now the bill's." }).waitFor();

    // Beta's taken off the comparison; what was taken from Alpha stays.
    page.once('dialog', (d) => {
      assert.equal(d.message(), "Take Beta Construction's tender off the comparison?");
      d.accept();
    });
    await page.getByRole('button', { name: 'Take off: Beta Construction' }).click();
    await page.locator('.boq-standings tbody tr[data-tenderer="Beta Construction"]').waitFor({ state: 'detached' });
    assert.deepEqual(await page.locator('.boq-tender-items thead th').allInnerTexts(), ['Item', 'Description', 'Qty', 'Alpha Builders']);

    assert.deepEqual(sql(file, "SELECT letter, rate_minor FROM boq_line WHERE boq_id = ? AND kind = 'item' ORDER BY sort", [boqId]),
      [['A', 10000], ['B', 5000], ['C', 2000]]);
    assert.deepEqual(sql(file, 'SELECT tenderer, source_file, received_on, stated_total_minor FROM boq_tender WHERE boq_id = ?', [boqId]),
      [['Alpha Builders', 'Alpha priced.xlsx', today, 260000]]);
    assert.deepEqual(sql(file, 'SELECT r.rate_minor, r.stated_amount_minor FROM boq_tender_rate r JOIN boq_line l ON l.id = r.line_id ORDER BY l.sort'),
      [[10000, 100000], [5000, 110000], [2000, 50000]]);
    assert.deepEqual(sql(file, "SELECT action, detail FROM audit_log WHERE action IN ('addBoqTender', 'useTenderRates') ORDER BY rowid"), [
      ['addBoqTender', 'Added the priced bill from Alpha Builders, 3 items matched'],
      ['addBoqTender', 'Tender received: That workbook could not be read: it is not an .xlsx workbook.'],
      ['addBoqTender', 'Added the priced bill from Beta Construction, 3 items matched'],
      ['useTenderRates', 'Took 3 rates from a tender into the bill'],
    ]);
    assert.deepEqual(sql(file, "SELECT detail FROM audit_log WHERE action = 'deleteBoqTender'"), [['Took a tender off the comparison']]);

    assert.deepEqual(problems, [], 'no page errors');
    console.log('ok - two tenderers\' priced bills compared on corrected figures, printed, and the cheaper one\'s rates taken');
  } finally {
    await opened.close();
    rmSync(folder, { recursive: true, force: true });
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
