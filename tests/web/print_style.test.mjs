// A4 prints keep their layout in Debian's chromium: the print frame inherits the pages' policy,
// and the paper's own style is admitted through the run's nonce while its scripts stay refused.
// A sale's A4 invoice goes to the print frame from the Receipt dialog, and its style is read
// back from the frame; then a paper carrying a script, an inline handler and a <style> of its
// body shows that only the head's style and the style attributes apply.
//
//   node tests/web/print_style.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { join } from 'node:path';

import { openPreviewPage, setUpGrocer } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node print_style.test.mjs path/to/kestro-pos');
  process.exit(2);
}

// Print frames are kept once they have loaded (the helper removes them after printing), so
// that what the print dialog was given can be read.
async function keepPrintFrames(page) {
  await page.evaluate(() => {
    window.printFrames = [];
    const append = document.body.append.bind(document.body);
    document.body.append = (...nodes) => {
      for (const n of nodes) {
        if (n.tagName !== 'IFRAME') continue;
        n.remove = () => {};
        n.addEventListener('load', () => window.printFrames.push(n));
      }
      return append(...nodes);
    };
  });
}

// The computed style of the first element matching each selector, in the last print frame.
function frameStyles(page, wanted) {
  return page.evaluate((wanted) => {
    const doc = window.printFrames.at(-1).contentDocument;
    const out = {};
    for (const [selector, props] of Object.entries(wanted)) {
      const el = doc.querySelector(selector);
      const cs = el && doc.defaultView.getComputedStyle(el);
      out[selector] = cs ? Object.fromEntries(props.map((p) => [p, cs.getPropertyValue(p)])) : null;
    }
    return out;
  }, wanted);
}

async function printStyle() {
  const opened = await openPreviewPage(binary, 'kestro-print-');
  const { preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);

    // A sale, and its A4 invoice printed from the Receipt dialog.
    await page.locator('.tile').first().click();
    await page.locator('.cart-line').first().waitFor();
    await page.getByRole('button', { name: /^Charge \$/ }).click();
    const payment = page.getByRole('dialog', { name: 'Take payment' });
    await payment.getByRole('button', { name: 'Complete sale' }).click();
    await payment.waitFor({ state: 'detached' });
    const receipt = page.getByRole('dialog', { name: 'Receipt' });
    await keepPrintFrames(page);
    const before = problems.length;
    await receipt.getByRole('button', { name: 'Print A4 invoice' }).click();
    await page.waitForFunction(() => window.printFrames.length === 1);
    const invoice = await page.evaluate(() => {
      const doc = window.printFrames[0].contentDocument;
      const style = doc.head.querySelector('style');
      return { sheets: doc.styleSheets.length, rules: doc.styleSheets[0]?.cssRules.length ?? 0, nonce: style?.nonce ?? '' };
    });
    assert.equal(invoice.sheets, 1, 'the invoice keeps its own style sheet');
    assert.ok(invoice.rules > 10, `the invoice's rules apply (${invoice.rules})`);
    assert.ok(invoice.nonce.length >= 24, 'the sheet was admitted by the nonce');
    const table = await frameStyles(page, { 'table.items': ['border-collapse'], body: ['font-family'] });
    assert.equal(table['table.items']['border-collapse'], 'collapse', 'the items table is laid out by the paper');
    assert.deepEqual(problems.slice(before), [], 'the invoice printed without a refusal of its style');
    const afterInvoice = problems.length;

    // A paper that carries more than its style: only the head's <style> and the style
    // attributes apply; its script, its inline handler and a <style> of its body do not.
    // The policy reports each refusal as it makes it: once the paper's script and its inline
    // handler have both been refused, neither can run later.
    const refusal = (what) => page.waitForEvent('console', {
      predicate: (m) => new RegExp(`^(Refused to execute|Executing) ${what} `).test(m.text()), timeout: 20000,
    });
    const bothRefused = Promise.all([refusal('inline script'), refusal('inline event handler')]);
    await page.evaluate(async () => {
      const { printHtmlPage } = await import('/counter/receipt_dialog.js');
      window.paperRan = [];
      printHtmlPage('<!doctype html><html><head><title>Test</title><style>.a4{margin-left:14mm;color:rgb(1, 2, 3)}'
        + '</style></head><body><div class="a4">Paper</div><p class="later" style="font-weight:700">Later</p>'
        + '<style>.later{color:rgb(200, 0, 0)}</style>'
        + '<script>parent.paperRan.push("script")</script>'
        + '<img alt="" src="data:," onerror="parent.paperRan.push(\'handler\')"></body></html>', 'Test paper');
    });
    await page.waitForFunction(() => window.printFrames.length === 2);
    const paper = await frameStyles(page, { '.a4': ['margin-left', 'color'], '.later': ['color', 'font-weight'] });
    assert.equal(paper['.a4'].color, 'rgb(1, 2, 3)');
    assert.match(paper['.a4']['margin-left'], /^52\.9\d*px$/, '14 mm');
    assert.equal(paper['.later']['font-weight'], '700', 'a style attribute still applies');
    assert.notEqual(paper['.later'].color, 'rgb(200, 0, 0)', 'a <style> outside the head is refused');
    await bothRefused;
    assert.deepEqual(await page.evaluate(() => window.paperRan), [], 'no script of the paper ran');
    const refused = problems.slice(afterInvoice).filter((p) => /Content Security Policy/.test(p));
    assert.ok(refused.some((p) => /script-src/.test(p)), 'the paper\'s script was refused by the policy');
    assert.ok(refused.every((p) => /script-src|style-src/.test(p)), refused.join('\n'));
    console.log('ok - A4 prints keep their style under the pages\' policy and their scripts stay refused');
  } finally {
    await opened.close();
  }
}

await printStyle();
