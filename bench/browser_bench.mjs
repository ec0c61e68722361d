// The till and the back office as a person at the counter meets them, timed in Debian's chromium
// against the preview on the shop fixture (bench/make_shop_fixture.cpp). Not a test: it prints
// p50 and p99 of each step and fails only when a step cannot be done.
//
//   node bench/browser_bench.mjs [--build DIR] [--sales 200000] [--products 2000] [--scans 100]
//                                [--sales-made 20] [--glances 10] [--reports 5]
//                                [--baseline-sales 1000 --baseline-products 5 | --no-baseline]
//   (or ./kestro bench-browser …)
//
//   scan          a barcode typed as a scanner types it, to its cart line painted
//   complete      "Complete sale" in the Payment dialog, to the Receipt dialog painted (and,
//                 as a note, to every answer in: the emptied cart and the tiles the sale's stock
//                 asks again, which the till paints behind the dialog)
//   new sale      "New sale" in the Receipt dialog, to the dialog gone from the empty cart and
//                 every answer it asked for in
//   glance        "Back office" on the till, to the Glance's last card painted
//   sales year    the sales report's "This year", to the report painted
//
// Then the same on the baseline fixture (a small shop) in the same run, unless --no-baseline.
// The fixture is copied into a fresh data folder (the preview sells into it); the cache's copy is
// never written. "Painted" is two animation frames after what is waited for is in the page; the
// sizes are of the bridge's answers as the page reads them (after any decompression).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { DATABASE, keypad, openBrowser, rendered, scan, startPreview } from '../tests/web/till_harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { values: opt } = parseArgs({
  options: {
    build: { type: 'string', default: resolve(here, '..', 'build') },
    sales: { type: 'string', default: '200000' },
    products: { type: 'string', default: '2000' },
    scans: { type: 'string', default: '100' },
    'sales-made': { type: 'string', default: '20' },
    glances: { type: 'string', default: '10' },
    reports: { type: 'string', default: '5' },
    'baseline-sales': { type: 'string', default: '1000' },
    'baseline-products': { type: 'string', default: '5' },
    'no-baseline': { type: 'boolean', default: false },
  },
});
const binary = join(opt.build, 'host', 'kestro-pos');
const builder = join(opt.build, 'bench', 'kestro-shop-fixture');

// The fixture's folder and description; the run ends with the builder's sentence when it has
// not been built.
function fixture(sales, products) {
  let folder;
  try {
    folder = execFileSync(builder, ['--sales', String(sales), '--products', String(products), '--check'],
      { encoding: 'utf8' }).trim();
  } catch (e) {
    console.error(e.stderr?.toString() || `The fixture builder ${builder} did not run: ${e.message}`);
    process.exit(1);
  }
  return { folder, info: JSON.parse(readFileSync(join(folder, 'fixture.json'), 'utf8')) };
}

// A size as the summary prints it: bytes below a kilobyte, else whole KB.
const size = (b) => (b < 1024 ? `${Math.round(b)} bytes` : `${Math.round(b / 1024)} KB`);

function summary(figures, name, ms, note = '') {
  const sorted = [...ms].sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
  const line = `${name.padEnd(12)} n=${String(sorted.length).padStart(4)}  p50 ${at(50).toFixed(1).padStart(8)} ms  ` +
    `p99 ${at(99).toFixed(1).padStart(8)} ms  max ${sorted[sorted.length - 1].toFixed(1).padStart(8)} ms${note}`;
  figures.push(line);
  console.log(line);
}

// Counts the bytes of the bridge's answers the page receives; `take()` answers those since the
// last take.
function bridgeBytes(page) {
  let bytes = 0;
  let reading = [];
  const count = (response) => {
    if (!response.url().endsWith('/bridge/invoke')) return;
    // A response the page gave up on has no body to count.
    reading.push(response.body().then((b) => { bytes += b.length; }, () => {}));
  };
  page.on('response', count);
  return {
    async take() {
      await Promise.all(reading);
      reading = [];
      const b = bytes;
      bytes = 0;
      return b;
    },
    stop() { page.off('response', count); },
  };
}

// Counts the bridge's calls still unanswered; `quiet()` resolves once none is and none follows
// within two frames (the till asks its tiles only once the view that names their version is in).
function bridgeCalls(page) {
  let out = 0;
  let waiting = [];
  const isCall = (request) => request.url().endsWith('/bridge/invoke');
  const settle = () => {
    if (out > 0) return;
    for (const w of waiting) w();
    waiting = [];
  };
  const sent = (request) => { if (isCall(request)) out += 1; };
  const done = (request) => {
    if (!isCall(request)) return;
    out -= 1;
    settle();
  };
  page.on('request', sent);
  page.on('requestfinished', done);
  page.on('requestfailed', done);
  return {
    async quiet() {
      for (;;) {
        if (out > 0) await new Promise((resolve) => waiting.push(resolve));
        await rendered(page);
        if (out === 0) return;
      }
    },
    stop() {
      page.off('request', sent);
      page.off('requestfinished', done);
      page.off('requestfailed', done);
    },
  };
}

async function timed(page, start, done) {
  const t0 = performance.now();
  await start();
  await done();
  await rendered(page);
  return performance.now() - t0;
}

// Every step on one fixture: its figures' lines.
async function measure({ folder, info }) {
  const figures = [];
  const home = mkdtempSync(join(tmpdir(), 'kestro-browser-bench-'));
  const dataFolder = dirname(DATABASE(home));
  mkdirSync(dataFolder, { recursive: true, mode: 0o700 });
  chmodSync(join(home, 'data'), 0o700);
  process.stdout.write(`Copying the fixture (${(info.fileBytes / 1e9).toFixed(1)} GB)… `);
  copyFileSync(join(folder, 'kestro-pos.db'), DATABASE(home));
  chmodSync(DATABASE(home), 0o600);
  writeFileSync(join(dataFolder, 'install-role'), 'counter\n', { mode: 0o600 });
  console.log('done');

  let preview;
  let browser;
  try {
    const startedAt = performance.now();
    preview = await startPreview(binary, home);
    browser = await openBrowser({ viewport: { width: 1280, height: 800 } });
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    page.setDefaultTimeout(180000);
    page.on('pageerror', (e) => console.error(`page: ${e.message}`));
    await page.goto(preview.url);
    await page.getByRole('button', { name: new RegExp(info.ownerName) }).click();
    const toLogin = performance.now() - startedAt;
    await keypad(page, info.ownerPin);
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.getByRole('button', { name: 'Start Selling' }).click();
    await page.locator('[data-screen="till"]').waitFor();
    await page.locator('.tile').first().waitFor();
    console.log(`Kestro POS on ${info.sales.toLocaleString('en')} sales and ${info.products.toLocaleString('en')} ` +
      `products (${info.firstDay} to ${info.lastDay}); the preview and chromium started and the PIN login shown in ${toLogin.toFixed(0)} ms`);
    const bytes = bridgeBytes(page);
    const calls = bridgeCalls(page);

    // Scans: sales of up to ten distinct products, the cart cleared between them (not timed).
    const codes = info.barcodes;
    const perSale = Math.min(10, codes.length);
    const lines = page.locator('.cart-line');
    const clearSale = async () => {
      if (await page.getByRole('button', { name: 'Clear sale' }).count()) await page.getByRole('button', { name: 'Clear sale' }).click();
      await page.getByText('Tap a product to add it.').waitFor();
    };
    const scanMs = [];
    let scanBytes = 0;
    for (let i = 0; i < Number(opt.scans); i += 1) {
      if (i % perSale === 0) await clearSale();
      const want = (i % perSale) + 1;
      const code = codes[i % codes.length];
      await bytes.take();
      scanMs.push(await timed(page, () => scan(page, code),
        () => page.waitForFunction((n) => document.querySelectorAll('.cart-line').length >= n, want)));
      scanBytes += await bytes.take();
      assert.ok((await lines.count()) >= want, 'the scan added its line');
    }
    summary(figures, 'scan', scanMs, `  (${size(scanBytes / scanMs.length)} from the bridge per scan)`);

    const completeMs = [];
    const settledMs = [];
    const newSaleMs = [];
    let completeBytes = 0;
    let newSaleBytes = 0;
    for (let i = 0; i < Number(opt['sales-made']); i += 1) {
      await clearSale();
      for (let l = 0; l < Math.min(3, codes.length); l += 1) {
        await scan(page, codes[(i * 3 + l) % codes.length]);
        await page.waitForFunction((n) => document.querySelectorAll('.cart-line').length >= n, l + 1);
      }
      await page.getByRole('button', { name: /^Charge / }).click();
      const payment = page.getByRole('dialog', { name: 'Take payment' });
      await payment.getByTestId('amount-0').waitFor();
      const complete = payment.getByRole('button', { name: 'Complete sale' });
      await page.waitForFunction(() => {
        const b = [...document.querySelectorAll('[role=dialog] button')].find((x) => x.textContent.trim() === 'Complete sale');
        return b && !b.disabled;
      });
      const receipt = page.getByRole('dialog', { name: 'Receipt' });
      await bytes.take();
      const clicked = performance.now();
      completeMs.push(await timed(page, () => complete.click(), () => receipt.getByRole('button', { name: 'New sale' }).waitFor()));
      await calls.quiet();
      settledMs.push(performance.now() - clicked);
      completeBytes += await bytes.take();
      // The cart is emptied behind the Receipt dialog already: "New sale" is done when the
      // dialog has gone and what closing it asked is answered.
      await page.getByText('Tap a product to add it.').waitFor();
      newSaleMs.push(await timed(page, () => receipt.getByRole('button', { name: 'New sale' }).click(), async () => {
        await receipt.waitFor({ state: 'hidden' });
        await page.getByText('Tap a product to add it.').waitFor();
        await calls.quiet();
      }));
      newSaleBytes += await bytes.take();
    }
    const settled = [...settledMs].sort((a, b) => a - b)[Math.floor(settledMs.length / 2)];
    summary(figures, 'complete', completeMs, `  (${size(completeBytes / completeMs.length)} from the bridge; ` +
      `every answer in at p50 ${settled.toFixed(1)} ms)`);
    summary(figures, 'new sale', newSaleMs, `  (${size(newSaleBytes / newSaleMs.length)} from the bridge)`);

    // The Glance, opened from the till, to its last card; then back to the till (not timed).
    const glanceMs = [];
    for (let i = 0; i < Number(opt.glances); i += 1) {
      glanceMs.push(await timed(page, () => page.locator('[data-action="backOffice"]').click(),
        () => page.waitForFunction(() => {
          const cards = document.querySelectorAll('.glance-card');
          return cards.length > 0 && !document.querySelector('.glance .banner.error') &&
            ![...document.querySelectorAll('.glance p.muted')].some((p) => p.textContent === 'Reading the books.');
        })));
      if (i + 1 < Number(opt.glances)) {
        await page.getByRole('button', { name: 'Back to till' }).click();
        await page.locator('[data-screen="till"]').waitFor();
      }
    }
    summary(figures, 'glance', glanceMs, `  (${await page.locator('.glance-card').count()} cards)`);

    // The sales report: opened once, then for each timing "Last month" (not timed) and "This
    // year", to the year's report painted.
    await page.keyboard.press('/');
    await page.keyboard.type('Sales report');
    await page.getByRole('option', { name: /Sales Report/i }).first().waitFor();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Sales Report', exact: true }).waitFor();
    const chip = (label) => page.locator('.sales-period .chip', { hasText: label });
    const chosen = (label) => page.waitForFunction((l) =>
      document.querySelector('.sales-period .chip.active')?.textContent.includes(l), label);
    const answered = () => page.waitForResponse((r) => r.url().endsWith('/bridge/invoke') &&
      (r.request().postData() ?? '').includes('"salesreport"'), { timeout: 300000 });
    await chip('This year').waitFor();
    const reportMs = [];
    let reportBytes = 0;
    for (let i = 0; i < Number(opt.reports); i += 1) {
      const before = answered();
      await chip('Last month').click();
      await before;
      await chosen('Last month');
      await rendered(page);
      await bytes.take();
      reportMs.push(await timed(page, async () => {
        const year = answered();
        await chip('This year').click();
        await year;
      }, () => chosen('This year')));
      reportBytes += await bytes.take();
    }
    summary(figures, 'sales year', reportMs, `  (${size(reportBytes / reportMs.length)} from the bridge)`);
    bytes.stop();
    calls.stop();
  } finally {
    await browser?.close().catch(() => {});
    await preview?.stop().catch((e) => console.error(`The preview did not end cleanly: ${e.message}`));
    rmSync(home, { recursive: true, force: true });
  }
  return figures;
}

const runs = [[opt.sales, opt.products]];
if (!opt['no-baseline']) runs.push([opt['baseline-sales'], opt['baseline-products']]);
const fixtures = runs.map(([sales, products]) => fixture(sales, products));
const results = [];
for (const f of fixtures) results.push([f.info, await measure(f)]);
for (const [info, figures] of results) {
  console.log(`\nSummary (${info.sales} sales, ${info.products} products, chromium, the preview on loopback):`);
  for (const line of figures) console.log(`  ${line}`);
}
