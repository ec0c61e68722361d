// The contract reports in the browser preview in Debian's chromium, as a new user meets them: a
// contract's first certificate certified and invoiced at the counter, the employer's withholding
// tax recorded, and the contract's final account printed from its page; then Contracting, Reports:
// the contracts schedule, retention and withholding tax each read with their ties to the books,
// saved to Excel (the workbook read back by openpyxl) and printed; a journal posted by hand to
// retention receivable showing the retention apart from the books; and the Glance's Contracts card
// read for what clients owe and what was certified this month.
//
//   node tests/web/contract_reports_flow.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { SUBSTRUCTURE, certifyFirstInterim, contractFromBill, employer, openContracting, openContractingItem } from './contracting_opening.mjs';
import { fromPrintFrame, keepPrints, openPreviewPage, sql } from './till_harness.mjs';
import { workbookRows } from './workbook_rows.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node contract_reports_flow.test.mjs path/to/kestro-pos');
  process.exit(2);
}

const pad = (n) => String(n).padStart(2, '0');
const dayOf = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const units = (minor) => minor / 100;

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-contract-reports-', { viewport: { width: 1400, height: 900 }, ignored: fromPrintFrame });
  const { home, preview, page, problems } = opened;
  try {
    const { file } = await openContracting(page, home, preview.url, employer);
    const made = await contractFromBill(page, SUBSTRUCTURE);
    assert.equal(made?.ok, true, JSON.stringify(made));

    // IPC 1 certified and invoiced from the contract's page, the employer's tax withheld recorded.
    await openContractingItem(page, 'Contracts', 'Contracts');
    await page.getByRole('button', { name: 'Open CON-000001' }).click();
    await page.getByRole('heading', { name: 'Valuations and certificates' }).waitFor();
    await certifyFirstInterim(page, { withheld: 'WHT-77' });
    const [[invoiced]] = sql(file, 'SELECT s.grand_total FROM sale s JOIN valuation v ON v.sale_id = s.id');
    const today = dayOf(new Date());

    // The contract's final account, printed from its page.
    await keepPrints(page);
    await page.getByRole('button', { name: 'Print the final account' }).click();
    await page.waitForFunction(() => window.printed.some((p) => p.title === 'CON-000001 final account'));
    const account = (await page.evaluate(() => window.printed)).find((p) => p.title === 'CON-000001 final account');
    assert.match(account.html, /FINAL ACCOUNT, CON-000001 CLINIC AT MUREHWA/);
    assert.match(account.html, /Final account, before VAT/);
    assert.match(account.html, /Less certified to date, gross/);
    assert.match(account.html, /12,200\.00/);
    assert.match(account.html, /Balance, to be certified on the last interim certificate/);
    // The account is the last measurement: the 7,800.00 not yet done comes off the sum, leaving
    // nothing more to certify.
    assert.match(account.html, /Remeasurement of the measured work<\/td><td[^>]*>\(7,800\.00\)/);
    assert.match(account.html, /Balance, to be certified on the last interim certificate<\/td><td[^>]*>0\.00</);
    const now = new Date();
    const shown = `${now.getDate()} ${MONTHS[now.getMonth()]} ${now.getFullYear()}`;
    assert.ok(account.html.includes(`Final measurement: IPC 1, valued to ${shown}.`), 'the measurement dated as people read it');

    // Contracting, Reports.
    await openContractingItem(page, 'Reports', 'Contracting reports');
    const report = (title) => page.getByLabel(title, { exact: true });
    const tiesAgree = async (title) => {
      const pills = report(title).locator('table.ties .pill');
      await pills.first().waitFor();
      assert.deepEqual(await pills.allTextContents(), Array(await pills.count()).fill('Agrees'), `${title}: every tie agrees`);
    };
    const saveAndPrint = async (title, printedTitle, fileName, check) => {
      await page.getByRole('button', { name: 'Save to Excel' }).click();
      const status = page.getByRole('status').filter({ hasText: /^Saved .+\.xlsx/ });
      await status.waitFor();
      const said = (await status.textContent()).match(/^Saved (.+\.xlsx) to (.+)\.$/);
      assert.ok(said, 'the sentence names the saved file');
      assert.equal(said[1], fileName);
      const path = join(said[2], said[1]);
      assert.ok(existsSync(path), path);
      check(workbookRows(path));
      const before = (await page.evaluate(() => window.printed)).length;
      await page.getByRole('button', { name: 'Print' }).click();
      await page.waitForFunction((n) => window.printed.length === n + 1 && !document.querySelector('iframe'), before);
      const printed = (await page.evaluate(() => window.printed))[before];
      assert.equal(printed.title, title);
      assert.ok(printed.html.includes(printedTitle), printedTitle);
      assert.ok(printed.html.includes('Agrees'), `${title}: the print's ties agree`);
      assert.ok(!printed.html.includes('Apart by'), `${title}: no tie apart in print`);
      return printed.html;
    };
    // The ties after an empty row: their heading, then each tie agreeing to the cent.
    const tiesInSheet = (rows, from) => {
      assert.deepEqual(rows[from], [], 'an empty row before the ties');
      assert.deepEqual(rows[from + 1], ['Ties to the books', 'This report', 'The account', 'Difference']);
      const ties = rows.slice(from + 2);
      assert.ok(ties.length > 0, 'at least one tie');
      for (const t of ties) {
        assert.equal(typeof t[1], 'number');
        assert.equal(t[1], t[2], `${t[0]} agrees`);
        assert.equal(t[3], 0);
      }
      return ties;
    };

    // The contracts schedule, as at today.
    let owedUnits = null;
    await page.getByRole('heading', { name: 'Contracts schedule', level: 2 }).waitFor();
    assert.equal(await page.getByLabel('As at').inputValue(), today);
    const schedule = report('Contracts schedule');
    await schedule.getByRole('row', { name: /CON-000001 Clinic at Murehwa/ }).waitFor();
    await schedule.getByRole('row', { name: /Chikomba Holdings, on certificates 20,000\.00 12,200\.00/ }).waitFor();
    await page.getByText('Work in progress is the value of the work done, by the share of the forecast cost spent', { exact: false }).waitFor();
    await tiesAgree('Contracts schedule');
    const scheduleHtml = await saveAndPrint('Contracts schedule', 'CONTRACTS SCHEDULE', `Contracts schedule ${today}.xlsx`, (book) => {
      assert.deepEqual(book.map((s) => s.name), ['Contracts schedule']);
      const rows = book[0].rows;
      assert.deepEqual(rows[0], [`As at ${today}`]);
      assert.deepEqual(rows[1], ['Contract', 'Title', 'Client', 'Basis', 'Adjusted sum', 'Certified to date',
        'Invoiced with VAT', 'Paid', 'Owed', 'Retention held', 'Advance to recover', 'Valued not certified',
        'Cost to date', 'Forecast cost', 'Work in progress', 'Share done %', 'Forecast margin %']);
      const r = rows[2];
      assert.deepEqual(r.slice(0, 6), ['CON-000001', 'Clinic at Murehwa', 'Chikomba Holdings', 'on certificates', 20000, 12200]);
      assert.equal(r[6], units(invoiced));
      assert.equal(Math.round((r[7] + r[8]) * 100), invoiced, 'paid and owed make up what was invoiced');
      assert.equal(r[9], 1000);
      owedUnits = r[8];
      for (const n of r.slice(4, 16)) assert.equal(typeof n, 'number');
      tiesInSheet(rows, 3);
    });
    assert.match(scheduleHtml, /CON-000001/);
    assert.match(scheduleHtml, /20,000\.00/);
    assert.match(scheduleHtml, /size: A4 landscape/, 'the schedule prints across the page');

    // Retention, as at today: 1,000.00 held by the employer, nothing from subcontractors.
    await page.getByRole('button', { name: /^Retention/ }).click();
    await page.getByRole('heading', { name: 'Retention', level: 2 }).waitFor();
    const retention = report('Retention');
    await retention.getByRole('row', { name: /CON-000001 Clinic at Murehwa Chikomba Holdings 1,000\.00 0\.00 1,000\.00/ }).waitFor();
    await retention.getByText('None.').waitFor();
    await tiesAgree('Retention');
    await saveAndPrint('Retention', 'RETENTION', `Retention ${today}.xlsx`, (book) => {
      assert.deepEqual(book.map((s) => s.name), ['Retention']);
      const rows = book[0].rows;
      assert.deepEqual(rows[0], [`As at ${today}`]);
      assert.deepEqual(rows[1], ['Held', 'Contract', 'Title', 'Party', 'Held', 'Released', 'Still held', 'Next release']);
      assert.deepEqual(rows[2].slice(0, 7), ['By clients', 'CON-000001', 'Clinic at Murehwa', 'Chikomba Holdings', 1000, 0, 1000]);
      const ties = tiesInSheet(rows, 3);
      assert.ok(ties.some((t) => /^1130 /.test(t[0]) && t[1] === 1000), 'retention ties to 1130 at 1,000.00');
    });

    // Withholding tax, this month: the employer's 3,360.00 under its certificate WHT-77.
    await page.getByRole('button', { name: /^Withholding tax/ }).click();
    await page.getByRole('heading', { name: 'Withholding tax', level: 2 }).waitFor();
    await page.getByRole('button', { name: 'This month' }).click();
    const monthStart = `${today.slice(0, 8)}01`;
    await page.waitForFunction((d) => document.querySelector('input[aria-label="From"]')?.value === d, monthStart);
    const wht = report('Withholding tax');
    await wht.getByRole('row', { name: /CON-000001 Chikomba Holdings WHT-77 3,360\.00/ }).waitFor();
    await wht.getByText('None in the period.').waitFor();
    await page.getByText('The ties compare everything up to the end of the period.', { exact: false }).waitFor();
    await tiesAgree('Withholding tax');
    await saveAndPrint('Withholding tax', 'WITHHOLDING TAX ON CONTRACTS', `Withholding tax ${monthStart} to ${today}.xlsx`, (book) => {
      assert.deepEqual(book.map((s) => s.name), ['Withheld by clients', 'Withheld from subs']);
      const [clients, subs] = book.map((s) => s.rows);
      assert.deepEqual(clients[0], ['Date', 'Contract', 'Client', 'Certificate', 'Withheld']);
      assert.deepEqual(clients[1], [today, 'CON-000001', 'Chikomba Holdings', 'WHT-77', 3360]);
      assert.equal(tiesInSheet(clients, 2).length, 1, 'the first tie with the clients');
      assert.deepEqual(subs[0], ['Date', 'Contract', 'Subcontractor', 'Paid gross', 'Withheld']);
      tiesInSheet(subs, 1);
    });

    // A journal posted by hand to 1130 puts the retention apart from the books by its amount,
    // shown without its sign, on screen and in print.
    const posted = await page.evaluate(async (day) => (await import('/store.js')).act('postManualJournal', {
      date: day, memo: 'Retention written down', lines: [
        { accountCode: '1000', debitMinor: 1250 }, { accountCode: '1130', creditMinor: 1250 }] }), today);
    assert.deepEqual(posted, { ok: true });
    await page.getByRole('button', { name: /^Retention/ }).click();
    const apart = report('Retention').locator('table.ties tr', { hasText: '1130 Retention receivable' });
    await apart.getByText('Apart by 12.50', { exact: true }).waitFor();
    assert.match(await apart.textContent(), /1,000\.00\s*987\.50/);
    await report('Retention').locator('table.ties tr', { hasText: '2160 Retention payable' }).getByText('Agrees').waitFor();
    const before = (await page.evaluate(() => window.printed)).length;
    await page.getByRole('button', { name: 'Print' }).click();
    await page.waitForFunction((n) => window.printed.length === n + 1 && !document.querySelector('iframe'), before);
    assert.ok((await page.evaluate(() => window.printed))[before].html.includes('Apart by 12.50'));

    // The Glance's Contracts card, as at today.
    await page.getByRole('button', { name: 'Kestro Glance' }).click();
    const card = page.locator('article[data-card="contracts"]');
    await card.waitFor();
    await card.getByText('As at today').waitFor();
    await card.getByText('Owed by clients, none past due').waitFor();
    const certifiedThisMonth = card.locator('*', { hasText: /^Certified this month/ }).last();
    await certifiedThisMonth.waitFor();
    const cardText = await card.textContent();
    assert.match(cardText, /Certified this month\s*\S*12,200\.00/);
    assert.match(cardText, /Retention held by clients\s*\S*1,000\.00/);
    assert.match(cardText, /CON-000001 Clinic at Murehwa/);
    assert.match(cardText, /61% certified of \S*20,000\.00/);
    const owedText = owedUnits.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
    assert.ok(owedUnits > 0, 'the employer owes the invoice less the tax withheld');
    assert.match(await card.locator('.headline').textContent(), new RegExp(owedText.replace(/[.,]/g, '\\$&')));

    assert.deepEqual(problems, []);
    console.log('ok - the contracts schedule, retention and withholding tax read, tied, saved to Excel and printed; the final account printed; the Contracts card read');
  } finally {
    await opened.close();
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
