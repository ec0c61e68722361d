// The A4 reports come out on A4 in Debian's chromium: the income statement, the statement of
// financial position, the cash flow statement and the income tax computation, each as the print
// job the page is handed, rendered to PDF with the page's own size and the size read back from
// the PDF (595 × 842 points). The payslip and the PAYE and NSSA returns are printed through the
// same A4 report page, which the C++ tests read.
//
//   node tests/web/a4_prints.test.mjs path/to/kestro-pos path/to/artefacts
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPreviewPage, setUpGrocer } from './till_harness.mjs';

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

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-a4-', { viewport: { width: 1280, height: 800 } });
  const { preview, page } = opened;
  try {
    await setUpGrocer(page, preview.url);
    const jobs = await page.evaluate(async () => {
      const { view } = await import('/store.js');
      const out = {};
      for (const tab of ['income', 'position', 'cashFlow']) {
        const v = await view('screen', { id: 'financials', args: { tab, compare: 'none', method: 'indirect', print: true } });
        out[tab] = v?.printJob?.a4Page ?? null;
      }
      const tax = await view('screen', { id: 'taxreports', args: { view: 'income', print: true } });
      out.incomeTax = tax?.printJob?.a4Page ?? null;
      return out;
    });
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
    console.log('ok - the income statement, financial position, cash flow and income tax prints are A4');
  } finally {
    await opened.close();
  }
}

await run();
