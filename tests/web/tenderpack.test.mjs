// The tender pack in the browser preview in Debian's chromium, as a new user keeps one: the tax
// clearance (expiring before the closing date) and the NSSA certificate added with their PDF
// copies, a scan over 5 MB refused, a bill of quantities imported and priced, a new tender started
// on that bill with its checklist and the warning on the tax clearance, a bid bond attached, the
// index printed and the pack saved. Python's zipfile then opens the saved pack: every entry's
// checksum holds, the copies are the files chosen, and the index lists every item with the missing
// ones said so; the Glance opens Tender Pack on the tax clearance about to expire, and, once the
// tender's closing is moved to tomorrow, names the tender as urgent.
//
//   node tests/web/tenderpack.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DATABASE, PYTHON, fromPrintFrame, keepPrints, openPreviewPage, setUpGrocer, showScreen, sql, sqlWrite } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node tenderpack.test.mjs path/to/kestro-pos');
  process.exit(2);
}

const status = (page, text) => page.getByRole('status').filter({ hasText: text }).waitFor();
// The shop's date `n` days from today, as the preview (in the same zone) counts it.
function dayFromToday(n) {
  const d = new Date();
  d.setDate(d.getDate() + n);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}
const TAX_PDF = Buffer.from('%PDF-1.4 tax clearance ITF263\n%%EOF\n');
const NSSA_PDF = Buffer.from('%PDF-1.4 NSSA compliance\n%%EOF\n');
const BOND_PDF = Buffer.from('%PDF-1.4 bid bond from CBZ\n%%EOF\n');

// The QS's unpriced bill, one page of two items, as openpyxl writes it.
function makeBill(path) {
  const script = [
    'import sys, openpyxl',
    'wb = openpyxl.Workbook()',
    'ws = wb.active',
    'ws.title = "1. Foundations"',
    'for ref, v in [("A1", "Item"), ("B1", "Description"), ("I1", "Unit"), ("J1", "Qty"), ("K1", "Rate"), ("L1", "Amount"),',
    '               ("B3", "SECTION NO. 2: CLINIC"), ("B5", "BILL NO. 1"), ("B7", "FOUNDATIONS"),',
    '               ("A9", "A"), ("B9", "Excavate trench not exceeding 1.5 m deep"), ("I9", "m3"), ("J9", 12),',
    '               ("A10", "B"), ("B10", "Concrete in strip footings"), ("I10", "m3"), ("J10", 8)]:',
    '    ws[ref] = v',
    'wb.save(sys.argv[1])',
  ].join('\n');
  execFileSync(PYTHON, ['-c', script, path]);
}

// Types into a box whose every keystroke the view answers, and waits for the answer to `text`.
async function typeIn(page, label, text) {
  const asked = JSON.stringify(text).slice(1, -1);
  const answered = page.waitForResponse((r) => r.url().includes('/bridge/invoke') &&
    (r.request().postData() ?? '').includes('view.screen') && (r.request().postData() ?? '').includes(asked));
  await page.getByLabel(label, { exact: true }).fill(text);
  await answered;
}

// The pack as python3's zipfile reads it: the names, the index text, and each copy in Base64.
function readPack(path) {
  const script = [
    'import base64, json, sys, zipfile',
    'z = zipfile.ZipFile(sys.argv[1])',
    'assert z.testzip() is None',
    'print(json.dumps({n: base64.b64encode(z.read(n)).decode() for n in z.namelist()} | {"@names": z.namelist()}))',
  ].join('\n');
  return JSON.parse(execFileSync(PYTHON, ['-c', script, path], { encoding: 'utf8' }));
}

async function run() {
  const folder = mkdtempSync(join(tmpdir(), 'kestro-tenderpack-bill-'));
  const opened = await openPreviewPage(binary, 'kestro-tenderpack-', { viewport: { width: 1280, height: 900 }, ignored: fromPrintFrame });
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    const file = DATABASE(home);
    sqlWrite(file, [['UPDATE business SET contracting = 1', []]]);
    await page.evaluate(async () => (await import('/store.js')).act('reloadContext'));

    // The clinic's bill, imported from the QS's workbook and priced.
    const workbook = join(folder, 'Clinic unpriced BoQ.xlsx');
    makeBill(workbook);
    await showScreen(page, '/contracting/boq.js', 'BillsOfQuantitiesScreen', 'boq', 'Bills of Quantities');
    await page.getByRole('button', { name: 'Import from Excel' }).click();
    await page.getByLabel('The QS\'s workbook (.xlsx)').setInputFiles(workbook);
    await page.getByText('1 bill, 1 page, 2 items, 0 quantity formulas').waitFor();
    await page.getByLabel('Title, as the job is known').fill('Clinic');
    await page.getByRole('button', { name: 'Create the bill of quantities' }).click();
    await page.getByRole('status').filter({ hasText: /^BOQ-\d+ created\.$/ }).waitFor();
    const [[boqId, boqNumber]] = sql(file, 'SELECT id, number FROM boq');
    await page.getByRole('button', { name: /^1\. FOUNDATIONS/ }).click();
    await page.getByRole('button', { name: 'Price the bill' }).click();
    await typeIn(page, 'Rate for 2/1/1 A', '18.00');
    await typeIn(page, 'Rate for 2/1/1 B', '145.50');
    await page.getByRole('button', { name: 'Save rates' }).click();
    await page.getByRole('status').filter({ hasText: '2 rates saved.' }).waitFor();
    assert.deepEqual(sql(file, "SELECT letter, rate_minor FROM boq_line WHERE boq_id = ? AND kind = 'item' ORDER BY sort", [boqId]),
      [['A', 1800], ['B', 14550]]);

    await showScreen(page, '/contracting/tenderpack.js', 'TenderPackScreen', 'tenderpack', 'Tender Pack');
    await page.getByText('No documents yet. Start with the tax clearance (ITF263), the NSSA compliance certificate and the PRAZ registration.').waitFor();
    await page.getByText('No tenders yet.').waitFor();

    // The tax clearance, expiring in 10 days, and the NSSA certificate, each with its PDF.
    const form = page.locator('[data-form="document"]');
    const addDocument = async (kind, number, expires, name, buffer) => {
      await page.getByLabel('Add a document').selectOption({ label: kind });
      assert.equal(await form.getByLabel('Document').inputValue(), kind);
      await form.getByLabel('Number').fill(number);
      await form.getByLabel('Expires on').fill(expires);
      await form.getByLabel('Copy, a scan or PDF up to 5 MB').setInputFiles({ name, mimeType: 'application/pdf', buffer });
      await page.locator(`[data-form="document"][data-chosen="${name}"]`).waitFor();
      await form.getByRole('button', { name: 'Save the document' }).click();
      await status(page, `${kind} saved.`);
    };
    await addDocument('Tax clearance, ITF263', 'TC-7781', dayFromToday(10), 'itf263.pdf', TAX_PDF);
    await addDocument('NSSA compliance certificate', 'NSSA-0042', dayFromToday(200), 'nssa.pdf', NSSA_PDF);
    const documents = page.locator('table.tender-documents');
    await documents.locator('tr[data-title="Tax clearance, ITF263"]').getByText('Expires in 10 days').waitFor();
    await documents.getByRole('button', { name: 'itf263.pdf' }).waitFor();

    // A scan over 5 MB is refused before it is sent.
    await page.getByLabel('Add a document').selectOption({ label: 'PRAZ registration' });
    await form.getByLabel('Copy, a scan or PDF up to 5 MB').setInputFiles({
      name: 'praz.pdf', mimeType: 'application/pdf', buffer: Buffer.alloc(6 * 1024 * 1024, 0x25),
    });
    await page.getByRole('alert').filter({ hasText: 'praz.pdf is over 5 MB. Scan it smaller, or save it as a PDF at a lower quality.' }).waitFor();
    await form.getByRole('button', { name: 'Cancel' }).click();
    assert.deepEqual(sql(file, 'SELECT kind FROM company_document ORDER BY kind'), [['itf263'], ['nssa']]);

    // A new tender closes in three weeks, its checklist drawn from the register; the tax clearance will have expired.
    await page.getByRole('button', { name: 'New tender' }).click();
    await page.getByRole('heading', { name: 'Tender Pack / T-0001' }).waitFor();
    assert.equal(await page.getByLabel('Closes').inputValue(), `${dayFromToday(21)}T10:00`);
    const item = (label) => page.locator(`table.tender-items tr[data-label="${label}"]`);
    await item('Tax clearance, ITF263').getByText(`Expires ${dayFromToday(10)}, before closing`).waitFor();
    await item('NSSA compliance certificate').getByText(`Valid on ${dayFromToday(21)}`).waitFor();
    assert.equal(await page.locator('table.tender-items tbody tr').count(), 8, 'the starting checklist');
    assert.equal(await item('Tax clearance, ITF263').locator('input[type=file]').count(), 0, 'a document item takes no file');

    await page.getByLabel('Tender', { exact: true }).fill('Clinic at Murambinda');
    await page.getByLabel('Procuring entity').fill('Ministry of Health');
    await page.getByLabel('Its reference').fill('MOH/T/12/2026');
    await page.getByLabel('Priced bill of quantities').selectOption({ label: `${boqNumber} Clinic` });
    await item('Bid bond').locator('input[type=file]').setInputFiles({ name: 'bond.pdf', mimeType: 'application/pdf', buffer: BOND_PDF });
    await page.locator('table.tender-items tr[data-label="Bid bond"][data-chosen="bond.pdf"]').waitFor();
    await item('Form of tender, signed').getByLabel('Done').check();
    await page.getByRole('button', { name: 'Save the tender' }).click();
    await status(page, 'Saved.');
    await item('Bid bond').getByText('Attached').waitFor();
    await item('Form of tender, signed').getByText('Done', { exact: true }).waitFor();

    // The index printed.
    await keepPrints(page);
    await page.getByRole('button', { name: 'Print the index' }).click();
    await page.waitForFunction(() => window.printed.length === 1);
    const [{ title, html: printed }] = await page.evaluate(() => window.printed);
    assert.equal(title, 'T-0001 index');
    assert.match(printed, /TENDER T-0001: CLINIC AT MURAMBINDA/);
    assert.match(printed, new RegExp(`Ministry of Health, MOH/T/12/2026\\. Closes .+ at 10:00\\. Priced bill of quantities: ${boqNumber} Clinic\\.`));
    assert.match(printed, /<td>TC-7781<\/td>/);
    assert.match(printed, /Mbare Fresh Grocers/);

    // The pack saved, then opened by python3's zipfile.
    await page.getByRole('button', { name: 'Save the pack' }).click();
    const saved = page.getByRole('status').filter({ hasText: /^Saved .+\.zip/ });
    await saved.waitFor();
    const said = (await saved.textContent()).match(/^Saved (.+\.zip) to (.+?)\. Not in it yet: (.+)\.$/);
    assert.ok(said, `the sentence names the pack and what is not in it: ${await saved.textContent()}`);
    assert.equal(said[3], 'PRAZ registration, CR14 and CR6, certified copies, Certificate of incorporation, Company profile, Form of tender, signed');
    const path = join(said[2], said[1]);
    assert.ok(existsSync(path), path);
    const pack = readPack(path);
    assert.deepEqual(pack['@names'], ['00 Index.txt', '01 Tax clearance, ITF263.pdf', '02 NSSA compliance certificate.pdf', '07 Bid bond.pdf']);
    assert.equal(Buffer.from(pack['01 Tax clearance, ITF263.pdf'], 'base64').toString(), TAX_PDF.toString());
    assert.equal(Buffer.from(pack['07 Bid bond.pdf'], 'base64').toString(), BOND_PDF.toString());
    const index = Buffer.from(pack['00 Index.txt'], 'base64').toString();
    assert.ok(index.endsWith('\r\n') && !/[^\r]\n/.test(index), 'every line of the index ends in CR LF');
    const lines = index.split('\r\n');
    assert.deepEqual(lines.slice(0, 5), ['Mbare Fresh Grocers (Pvt) Ltd', 'Tender pack T-0001: Clinic at Murambinda',
      'Ministry of Health, MOH/T/12/2026', `Closes ${dayFromToday(21)} at 10:00`, `Priced bill of quantities: ${boqNumber} Clinic`]);
    assert.ok(lines.includes(`1. Tax clearance, ITF263, number TC-7781, expires ${dayFromToday(10)}, Expires ${dayFromToday(10)}, before closing. ` +
      'File: 01 Tax clearance, ITF263.pdf'), index);
    assert.ok(lines.includes('3. PRAZ registration, Not yet attached. No copy in this pack.'), index);
    assert.ok(lines.includes('8. Form of tender, signed, Done. No copy in this pack.'), index);

    // The Glance names the tax clearance about to expire and opens Tender Pack on it.
    const glance = await page.evaluate(async () => (await import('/store.js')).act('glance', {}));
    const alert = glance.screen.attention.items.find((a) => a.title === 'Tax clearance, ITF263 expires in 10 days.');
    assert.ok(alert, JSON.stringify(glance.screen.attention.items));
    assert.deepEqual([alert.detail, alert.open], ['Open it under Tender Pack.', { tab: 'tenderpack', label: 'Open Tender Pack' }]);

    // What the database holds.
    assert.deepEqual(sql(file, 'SELECT number, title, entity, reference, closes_at, boq_id, status FROM tender'),
      [['T-0001', 'Clinic at Murambinda', 'Ministry of Health', 'MOH/T/12/2026', `${dayFromToday(21)}T10:00`, boqId, 'open']]);
    assert.deepEqual(sql(file, "SELECT label, file_name, done FROM tender_item WHERE file_name IS NOT NULL OR done = 1 ORDER BY sort"),
      [['Bid bond', 'bond.pdf', 0], ['Form of tender, signed', null, 1]]);
    assert.equal(await page.getByRole('alert').count(), 0, 'no refusal on the page');

    // The closing brought forward to tomorrow: the tax clearance holds by then, and the Glance
    // names the tender as urgent, with what is not ready, and opens Tender Pack on it.
    await page.getByLabel('Closes').fill(`${dayFromToday(1)}T10:00`);
    await page.getByRole('button', { name: 'Save the tender' }).click();
    await status(page, 'Saved.');
    await item('Tax clearance, ITF263').getByText(`Valid on ${dayFromToday(1)}`).waitFor();
    assert.deepEqual(sql(file, 'SELECT closes_at FROM tender'), [[`${dayFromToday(1)}T10:00`]]);
    const [[tenderId]] = sql(file, 'SELECT id FROM tender');
    await page.evaluate(async () => {
      const { render } = await import('preact');
      const { html } = await import('/html.js');
      const { GlanceScreen } = await import('/shell/glance.js');
      window.opened = [];
      const host = document.getElementById('screen-test');
      render(null, host);
      render(html`<${GlanceScreen} screen=${{ id: 'glance', heading: 'Glance' }} openScreen=${(tab) => window.opened.push(tab)} />`, host);
    });
    const closing = page.locator(`.glance-attention li[data-id="equipment-tender-${tenderId}"]`);
    await closing.waitFor();
    assert.equal(await closing.getAttribute('class'), 'attention urgent');
    assert.deepEqual([await closing.locator('.what strong').innerText(), await closing.locator('.what .fig').innerText()],
      ['T-0001 Clinic at Murambinda closes in 1 day, with 4 things not ready.', 'Open it under Tender Pack.']);
    await closing.getByRole('button', { name: 'Open Tender Pack' }).click();
    assert.deepEqual(await page.evaluate(() => window.opened), ['tenderpack']);
    assert.deepEqual(problems, []);
    console.log('ok - documents kept with their copies, a tender on a priced bill checked against its closing date, its index printed, its pack saved, and its closing named on the Glance');
  } finally {
    await opened.close();
    rmSync(folder, { recursive: true, force: true });
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
