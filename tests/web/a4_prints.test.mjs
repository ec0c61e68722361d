// The A4 reports come out on A4 in Debian's chromium: the income statement, the statement of
// financial position, the cash flow statement, the income tax computation, and, once last
// month's payroll is posted, its payslip and the PAYE and NSSA returns for review, each as the
// print the page is handed, rendered to PDF with the page's own size and the size read back from
// the PDF (595 × 842 points).
//
//   node tests/web/a4_prints.test.mjs path/to/kestro-pos path/to/artefacts
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { DATABASE, openPreviewPage, setUpGrocer, showScreen, sql } from './till_harness.mjs';

const [binary, artefacts] = process.argv.slice(2);
if (!binary || !artefacts) {
  console.error('usage: node a4_prints.test.mjs path/to/kestro-pos path/to/artefacts');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });

// Every page's MediaBox in the PDF, as [width, height] in points, rounded.
function pageSizes(pdf) {
  const text = pdf.toString('latin1');
  return [...text.matchAll(/\/MediaBox\s*\[\s*([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s*\]/g)]
    .map((m) => [Math.round(Number(m[3]) - Number(m[1])), Math.round(Number(m[4]) - Number(m[2]))]);
}

// Last month's first and last days, as the machine's calendar has them.
function lastMonth() {
  const now = new Date();
  const iso = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  return { start: iso(new Date(now.getFullYear(), now.getMonth() - 1, 1)), end: iso(new Date(now.getFullYear(), now.getMonth(), 0)) };
}

// One employee paid for last month, the run posted.
async function postPayroll(page) {
  await showScreen(page, '/payroll/payroll.js', 'PayrollScreen', 'payroll', 'Payroll');
  const form = page.locator('.add-employee');
  await form.getByLabel('Name').fill('Anesu Moyo');
  await form.getByLabel('Paid').selectOption('monthly');
  await form.getByLabel(/^Basic pay for a/).fill('1,500.00');
  await form.getByRole('button', { name: 'Add employee' }).click();
  await page.getByRole('status').filter({ hasText: 'Saved Anesu Moyo.' }).waitFor();
  const { start, end } = lastMonth();
  await page.getByLabel('Period from').fill(start);
  await page.getByLabel('Period to').fill(end);
  await page.getByRole('button', { name: 'Calculate' }).click();
  await page.getByRole('button', { name: 'Post this payroll' }).click();
  await page.getByRole('status').filter({ hasText: /^Posted\./ }).waitFor();
}

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-a4-', { viewport: { width: 1280, height: 800 } });
  const { home, preview, page } = opened;
  try {
    await setUpGrocer(page, preview.url);
    await postPayroll(page);
    const [[runId, payslipId]] = sql(DATABASE(home), 'SELECT r.id, s.id FROM payroll_run r JOIN payslip s ON s.run_id = r.id');
    const jobs = await page.evaluate(async ({ runId, payslipId, end }) => {
      const { view } = await import('/store.js');
      const out = {};
      for (const tab of ['income', 'position', 'cashFlow']) {
        const v = await view('screen', { id: 'financials', args: { tab, compare: 'none', method: 'indirect', print: true } });
        out[tab] = v?.printJob?.a4Page ?? null;
      }
      const tax = await view('screen', { id: 'taxreports', args: { view: 'income', print: true } });
      out.incomeTax = tax?.printJob?.a4Page ?? null;
      const payroll = await view('screen', { id: 'payroll', args: { runId, payslipId } });
      out.payslip = payroll?.payslip?.html ?? null;
      const month = end.slice(0, 7);
      for (const head of ['paye', 'nssa']) {
        const returns = await view('screen', { id: 'returns', args: { open: { head, month } } });
        out[head] = returns?.open?.print?.html ?? null;
      }
      return out;
    }, { runId, payslipId, end: lastMonth().end });
    // Each is the paper it says it is.
    assert.match(jobs.payslip ?? '', /Anesu Moyo/);
    assert.match(jobs.paye ?? '', /PAYE return for/);
    assert.match(jobs.nssa ?? '', /NSSA return for/);
    const context = page.context();
    for (const [name, html] of Object.entries(jobs)) {
      assert.ok(html, `${name}: the page was handed an A4 print`);
      assert.match(html, /@page\s*\{\s*size:\s*A4/, `${name}: the print sets its page to A4`);
      const paper = await context.newPage();
      await paper.setContent(html);
      const pdf = await paper.pdf({ preferCSSPageSize: true, printBackground: true });
      await paper.close();
      writeFileSync(join(artefacts, `${name}.pdf`), pdf);
      const sizes = pageSizes(pdf);
      assert.ok(sizes.length > 0, `${name}: the PDF has pages`);
      for (const s of sizes) assert.deepEqual(s, [595, 842], `${name}: every page is A4`);
    }
    console.log('ok - the income statement, financial position, cash flow, income tax, payslip, PAYE and NSSA prints are A4');
  } finally {
    await opened.close();
  }
}

await run();
