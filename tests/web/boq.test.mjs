// A bill of quantities in the browser preview in Debian's chromium, as a quantity surveyor's
// contractor prices one: the QS's workbook (made here with openpyxl) imported and its checks read,
// an item's quantity typed as a formula, a price on the price list built into one item's rate and
// a measuring sheet taken off for another, a revision kept, the rates typed and compared with it,
// then the bill exported priced and printed priced; the database checked for the lines, the rate
// parts and the dimension lines, and the saved workbook read back by openpyxl.
//
//   node tests/web/boq.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DATABASE, PYTHON, fromPrintFrame, openPreviewPage, setUpGrocer, showScreen, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node boq.test.mjs path/to/kestro-pos');
  process.exit(2);
}

// The QS's workbook: one bill on its sheet, an item under a heading without its letter, and a
// quantity worked from another item's.
function makeWorkbook(path) {
  const script = [
    'import sys, openpyxl',
    'wb = openpyxl.Workbook()',
    'ws = wb.active',
    'ws.title = "1. Foundations"',
    'for ref, v in [("A1", "Item"), ("B1", "Description"), ("I1", "Unit"), ("J1", "Qty"), ("K1", "Rate"), ("L1", "Amount"),',
    '               ("B3", "SECTION NO. 4: DUPLEX"), ("B5", "BILL NO. 1"), ("B7", "FOUNDATIONS"),',
    '               ("A9", "A"), ("B9", "Excavate trench not exceeding 1.5 m deep"), ("I9", "m3"), ("J9", 10),',
    '               ("A10", "B"), ("B10", "Concrete in strip footings"), ("I10", "m3"), ("J10", "=J9*2"),',
    '               ("B11", "BRICKWORK"), ("B12", "Common brickwork in foundations"), ("I12", "m2"), ("J12", 25)]:',
    '    ws[ref] = v',
    'wb.save(sys.argv[1])',
  ].join('\n');
  execFileSync(PYTHON, ['-c', script, path]);
}

// Each cell of the saved workbook's first sheet that holds something: [ref, value], formulas as typed.
function workbookCells(path) {
  const script = [
    'import json, sys, openpyxl',
    'wb = openpyxl.load_workbook(sys.argv[1])',
    'ws = wb[wb.sheetnames[0]]',
    'print(json.dumps({"sheets": wb.sheetnames, "cells": [[c.coordinate, c.value] for r in ws.iter_rows() for c in r if c.value is not None]}))',
  ].join('\n');
  return JSON.parse(execFileSync(PYTHON, ['-c', script, path]).toString());
}

// Types into a field of the screen and waits for the screen's view to answer what was typed,
// as a person looks at the figure before typing the next.
async function typeIn(page, label, text) {
  const asked = JSON.stringify(text).slice(1, -1);
  const answered = page.waitForResponse((r) => r.url().includes('/bridge/invoke') &&
    (r.request().postData() ?? '').includes('view.screen') && (r.request().postData() ?? '').includes(asked));
  await page.getByLabel(label, { exact: true }).fill(text);
  await answered;
}

async function run() {
  const folder = mkdtempSync(join(tmpdir(), 'kestro-boq-book-'));
  const opened = await openPreviewPage(binary, 'kestro-boq-', { viewport: { width: 1400, height: 900 }, ignored: fromPrintFrame });
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    const file = DATABASE(home);
    // The business does contract work, as Business Settings switches it on.
    const switched = await page.evaluate(async () => (await import('/store.js')).act('saveBusiness', { contracting: true }));
    assert.ok(switched?.ok !== false, JSON.stringify(switched));
    const workbook = join(folder, 'Duplex unpriced BoQ.xlsx');
    makeWorkbook(workbook);

    // The workbook read, and what is worth a look before pricing.
    await showScreen(page, '/contracting/boq.js', 'BillsOfQuantitiesScreen', 'boq', 'Bills of Quantities');
    await page.getByText('No bills of quantities yet. Import one from the QS\'s Excel workbook.').waitFor();
    await page.getByRole('button', { name: 'Import from Excel' }).click();
    await page.getByLabel('The QS\'s workbook (.xlsx)').setInputFiles(workbook);
    await page.getByText('SECTION NO. 4: DUPLEX').waitFor();
    await page.getByText('1 bill, 1 page, 3 items, 1 quantity formula').waitFor();
    const look = page.getByRole('region', { name: /^Worth a look before pricing/ });
    await look.getByText('4/1/1 C "Common brickwork in foundations" had no item letter; Kestro gave it C.').waitFor();
    assert.equal(await page.getByLabel('Title, as the job is known').inputValue(), 'Duplex');
    await page.getByRole('button', { name: 'Create the bill of quantities' }).click();
    await page.getByRole('status').filter({ hasText: /^BOQ-\d+ created\.$/ }).waitFor();
    const [[boqId, number]] = sql(file, 'SELECT id, number FROM boq');
    await page.getByRole('heading', { name: `${number}: Duplex` }).waitFor();
    await page.getByText('SECTION NO. 4: DUPLEX, imported from Duplex unpriced BoQ.xlsx; 1 bill, 3 items').waitFor();

    // Item C's quantity typed as twice item B's.
    await page.getByRole('button', { name: /^1\. FOUNDATIONS/ }).click();
    const row = (ref) => page.locator(`tr.boq-item[data-ref="${ref}"]`);
    await row('4/1/1 C').click();
    await page.getByLabel('Quantity, or a formula').fill('=[B]*2');
    await page.getByRole('button', { name: 'Save line' }).click();
    await row('4/1/1 C').getByText('fx [4/1/1 B]*2').waitFor();
    assert.match(await row('4/1/1 C').locator('td').nth(3).innerText(), /^40\b/, 'C is worked from B, itself twice A');

    // A bricklayer's day on the price list, built into item C's rate with overheads and profit.
    await page.getByRole('button', { name: /^Price list/ }).click();
    await page.getByText('No prices yet. Add what labour, plant and materials cost you, then build rates up from them.').waitFor();
    await page.getByRole('button', { name: 'Add a price' }).click();
    await page.getByLabel('Code').fill('lab-brk');
    await page.getByLabel('Name').fill('Bricklayer');
    await page.getByLabel('Cost').fill('4o');
    await page.getByRole('button', { name: 'Save the price' }).click();
    await page.getByRole('alert').filter({ hasText: '"4o" is not a cost. Type it as 45.00.' }).waitFor();
    await page.getByLabel('Cost').fill('40.00');
    await page.getByRole('button', { name: 'Save the price' }).click();
    await page.getByRole('status').filter({ hasText: 'LAB-BRK saved.' }).waitFor();
    await page.getByRole('cell', { name: '40.00 per day' }).waitFor();

    await page.getByRole('button', { name: /^1\. FOUNDATIONS/ }).click();
    await row('4/1/1 C').click();
    await page.getByRole('button', { name: 'Build the rate up from labour, materials and plant' }).click();
    await page.getByRole('button', { name: 'Add a cost' }).click();
    await page.getByLabel('Price 1').selectOption({ label: 'LAB-BRK: Bricklayer, 40.00 per day' });
    await page.locator('.boq-buildup').getByText('40.00', { exact: true }).waitFor();
    await typeIn(page, 'Used 1', '0.25');
    await page.locator('.boq-buildup tfoot').getByText('10.00', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Add overheads and profit' }).click();
    await page.locator('.boq-buildup tfoot').getByText('11.50').waitFor();
    await page.getByRole('button', { name: 'Save the build-up' }).click();
    await page.getByRole('status').filter({ hasText: 'Rate build-up saved.' }).waitFor();
    await row('4/1/1 C').getByText('built up').waitFor();

    // Item A measured off the drawings: a trench less a manhole.
    await row('4/1/1 A').click();
    await page.getByRole('button', { name: 'Measure it: take the quantity off the drawings' }).click();
    await typeIn(page, 'L 1', '10.000');
    await typeIn(page, 'W 1', '0.600');
    await typeIn(page, 'H/D 1', '1.500');
    await typeIn(page, 'What, and where 1', 'Trench, grid A to D');
    await page.getByRole('button', { name: 'Add a deduction' }).click();
    // Typed faster than the host answers: nothing typed is lost.
    await page.getByLabel('L 2', { exact: true }).fill('2');
    await page.getByLabel('W 2', { exact: true }).fill('0.5');
    await page.getByLabel('H/D 2', { exact: true }).fill('1.5');
    await page.locator('.boq-sheet tfoot').getByText('7.5 (9 measured, less 1.5)').waitFor();
    await page.getByRole('button', { name: 'Save the measuring sheet' }).click();
    await page.getByRole('status').filter({ hasText: 'Measuring sheet saved.' }).waitFor();
    await row('4/1/1 A').getByText('measured').waitFor();

    // A revision kept, then the rates typed, and compared with it.
    await page.getByRole('button', { name: /^Revisions/ }).click();
    await page.getByLabel('Revision label').fill('Post-tender');
    await page.getByRole('button', { name: 'Keep the bill as it is now' }).click();
    await page.getByRole('status').filter({ hasText: 'Revision 1 kept.' }).waitFor();
    await page.getByRole('button', { name: /^1\. FOUNDATIONS/ }).click();
    await page.getByRole('button', { name: 'Price the bill' }).click();
    await page.getByLabel('Rate for 4/1/1 A').fill('12.5o');
    await page.getByRole('button', { name: 'Save rates' }).click();
    await page.getByRole('alert').filter({ hasText: '4/1/1 A: "12.5o" is not a rate. Type it as 4.95.' }).waitFor();
    await typeIn(page, 'Rate for 4/1/1 A', '12.50');
    await typeIn(page, 'Rate for 4/1/1 B', '1,150.00');
    await page.getByRole('button', { name: 'Save rates' }).click();
    await page.getByRole('status').filter({ hasText: '2 rates saved.' }).waitFor();
    // Measured, A is 7.5; B is twice A and C twice B: 7.5 × 12.50 + 15 × 1,150.00 + 30 × 11.50.
    await row('4/1/1 B').getByRole('cell', { name: '17,250.00' }).waitFor();
    await page.locator('.boq-collection tfoot').getByText('17,688.75').waitFor();

    await page.getByRole('button', { name: /^Revisions/ }).click();
    await page.getByRole('button', { name: 'Compare with now 1' }).click();
    await page.getByText('Revision 1, Post-tender, against the bill now').waitFor();
    const changes = page.locator('.boq-changes tbody tr');
    await changes.first().waitFor();
    assert.equal(await changes.count(), 2, 'the two items whose rates were typed moved');

    // Exported priced, then printed priced.
    await page.getByRole('button', { name: 'Excel, priced' }).click();
    const saved = page.getByRole('status').filter({ hasText: /^Saved .+\.xlsx/ });
    await saved.waitFor();
    const said = (await saved.textContent()).match(/^Saved (.+\.xlsx) to (.+)\.$/);
    assert.ok(said, 'the sentence names the saved file');
    const path = join(said[2], said[1]);
    assert.ok(existsSync(path), path);
    const book = workbookCells(path);
    const cells = new Map(book.cells);
    const formulas = book.cells.filter(([, v]) => typeof v === 'string' && v.startsWith('='));
    assert.ok(formulas.some(([, v]) => /^=ROUND\(J\d+\*K\d+,2\)$/.test(v)), `an amount is a live formula: ${JSON.stringify(formulas)}`);
    assert.ok(formulas.some(([, v]) => /^=SUM\(L\d+:L\d+\)$/.test(v)), 'a page total is a live sum');
    assert.ok(book.cells.some(([, v]) => v === 12.5), 'a rate is a number');
    assert.ok([...cells.values()].includes('Common brickwork in foundations'));

    const frame = page.locator(`iframe[title="${number} Duplex"]`);
    await page.getByRole('button', { name: 'Print priced' }).click();
    await frame.waitFor({ state: 'attached' });
    const printed = await frame.getAttribute('srcdoc');
    assert.match(printed, /Common brickwork in foundations/);
    assert.match(printed, /17,688\.75/);

    // What the database holds.
    assert.deepEqual(sql(file, "SELECT letter, text, unit, qty_milli, rate_minor FROM boq_line WHERE boq_id = ? AND kind = 'item' ORDER BY sort", [boqId]), [
      ['A', 'Excavate trench not exceeding 1.5 m deep', 'm3', 10000, 1250],
      ['B', 'Concrete in strip footings', 'm3', null, 115000],
      [null, 'Common brickwork in foundations', 'm2', null, null],
    ]);
    assert.deepEqual(sql(file, 'SELECT description, kind, usage_milli, cost_minor, markup_bp, resource_id IS NOT NULL FROM boq_rate_part ORDER BY sort'), [
      ['Bricklayer', 'labour', 250, null, null, 1],
      ['Overheads and profit', 'other', 0, null, 1500, 0],
    ]);
    assert.deepEqual(sql(file, 'SELECT times_milli, d1_milli, d2_milli, d3_milli, deduct, description FROM boq_dimension ORDER BY sort'), [
      [1000, 10000, 600, 1500, 0, 'Trench, grid A to D'],
      [1000, 2000, 500, 1500, 1, ''],
    ]);
    assert.deepEqual(sql(file, 'SELECT number, label FROM boq_revision'), [[1, 'Post-tender']]);

    // Back on the list, a second bill of quantities started by hand.
    await page.getByRole('button', { name: 'All bills of quantities' }).click();
    await page.getByRole('button', { name: `Open ${number}` }).waitFor();
    await page.getByRole('button', { name: 'New bill of quantities' }).click();
    await typeIn(page, 'The job', 'Boundary wall, Stand 88');
    await typeIn(page, 'Section number', '0');
    await page.getByLabel('PAINTING').click();
    await page.getByText('3 bills, numbered 1 to 3 in this order.', { exact: false }).waitFor();
    await page.getByRole('button', { name: 'Start the bill of quantities' }).click();
    await page.getByRole('alert').filter({ hasText: 'The section number is a whole number from 1.' }).waitFor();
    await typeIn(page, 'Section number', '2');
    await page.getByRole('button', { name: 'Start the bill of quantities' }).click();
    await page.getByRole('status').filter({ hasText: /^BOQ-\d+ started\. Add its bills, then measure and price each item\.$/ }).waitFor();
    await page.getByRole('button', { name: /^3\. PAINTING/ }).waitFor();
    assert.deepEqual(sql(file, "SELECT b.number, b.title FROM boq_bill b JOIN boq q ON q.id = b.boq_id WHERE q.title = 'Boundary wall, Stand 88' ORDER BY b.number"),
      [[1, 'FOUNDATIONS'], [2, 'BRICKWORK'], [3, 'PAINTING']]);

    assert.deepEqual(problems, [], 'no page errors');
    console.log('ok - a QS workbook imported, measured, built up, priced, revised, exported and printed');
  } finally {
    await opened.close();
    rmSync(folder, { recursive: true, force: true });
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
