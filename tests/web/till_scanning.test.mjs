// The till on a busy day, in the browser preview in Debian's chromium: a grocery whose grid
// holds 2,005 products takes 500 scanner bursts typed into its focused search field while a
// second process keeps the machine busy, and every one is added whole; a barcode typed by hand
// and Enter adds its product, and so do two typed one after the other before the host answers
// the first; digits that are no barcode stay a search; with the cart long, the totals and
// Charge stay in the window at 1024 by 680 and 1280 by 800, the line just scanned is in sight
// and the top bar is one row. The screenshots stay in the artefacts folder.
//
//   node tests/web/till_scanning.test.mjs path/to/kestro-pos path/to/artefacts
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { DATABASE, PYTHON, fitsIn, openPreviewPage, rendered, setUpGrocer, sql } from './till_harness.mjs';

const [binary, artefacts = join(process.cwd(), 'test-artifacts', 'till-scanning')] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node till_scanning.test.mjs path/to/kestro-pos [artefacts folder]');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });

const PRODUCTS = 2000;
const BURSTS = 500;
const SCANNED = 25;  // products scanned in turn, 20 times each
const barcodeOf = (i) => '7' + String(i).padStart(12, '0');
const scannedBarcode = (burst) => barcodeOf(((burst % SCANNED) * 79) % PRODUCTS);

// 2,000 more products like the sample sugar (its HS code lets a registered shop sell them),
// each with a barcode of its own.
function addProducts(file) {
  execFileSync(PYTHON, ['-c', 'import sqlite3, sys\n' +
    'c = sqlite3.connect(sys.argv[1], timeout=30)\n' +
    'cols = [d[0] for d in c.execute("SELECT * FROM product LIMIT 0").description]\n' +
    'row = dict(zip(cols, c.execute("SELECT * FROM product WHERE sku = \'GRO-005\'").fetchone()))\n' +
    'for i in range(int(sys.argv[2])):\n' +
    '    row.update(id="busy-%d" % i, sku="BUSY-%d" % i, name="Shelf item %04d" % i, barcode="7%012d" % i)\n' +
    '    c.execute("INSERT INTO product (%s) VALUES (%s)" % (",".join(cols), ",".join("?" * len(cols))), [row[k] for k in cols])\n' +
    'c.commit()\n', file, String(PRODUCTS)]);
}

// A scanner's burst: every key of the code and Enter sent to the browser at once, as a scanner
// sends them whatever the machine is doing, rather than each waiting for the page to have taken
// the one before (which would make the gaps as long as the page is slow).
async function scannerBurst(cdp, code) {
  const keys = [...code].map((c) => ({ key: c, code: `Digit${c}`, text: c, windowsVirtualKeyCode: 48 + Number(c) }));
  keys.push({ key: 'Enter', code: 'Enter', text: '\r', windowsVirtualKeyCode: 13 });
  const sent = [];
  for (const { text, ...k } of keys) {
    sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', ...k, text, unmodifiedText: text }));
    sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...k }));
  }
  await Promise.all(sent);
}

// The quantity of every cart line, by the line's key.
const cartQuantities = (page) => page.evaluate(() => Object.fromEntries(
  [...document.querySelectorAll('.cart-line')].map((l) => [l.dataset.key, Number(l.querySelector('input').value)])));

// Whether `selector` lies wholly inside the scrolling cart lines as they are shown; and a wait
// for it to come to (the cart scrolls to a line once it has drawn it).
const lineInSight = (s) => {
  const line = document.querySelector(s)?.getBoundingClientRect();
  const list = document.querySelector('.cart-lines').getBoundingClientRect();
  return !!line && line.top >= list.top - 1 && line.bottom <= list.bottom + 1;
};
const inSight = (page, selector) => page.evaluate(lineInSight, selector);
const comesInSight = (page, selector) => page.waitForFunction(lineInSight, selector, { timeout: 10000 });

// Whether the top bar's parts (the empty spacer aside) share one row: each one's top above
// every other's bottom.
const topBarOneRow = (page) => page.evaluate(() => {
  const boxes = [...document.querySelector('.till-bar').children].map((c) => c.getBoundingClientRect()).filter((b) => b.height > 0);
  return Math.max(...boxes.map((b) => b.top)) < Math.min(...boxes.map((b) => b.bottom));
});

async function scanning() {
  const opened = await openPreviewPage(binary, 'kestro-till-scanning-');
  const { home, preview, page, problems } = opened;
  let busy = null;
  try {
    await setUpGrocer(page, preview.url, { trading: 'Mbare Fresh' });
    const file = DATABASE(home);
    addProducts(file);
    await page.evaluate(async () => { const { act } = await import('/store.js'); await act('reloadContext'); });
    await page.locator('.chip', { hasText: 'All' }).getByText(String(PRODUCTS + 5)).waitFor();
    const ids = Object.fromEntries(sql(file, "SELECT barcode, id FROM product WHERE id LIKE 'busy-%'"));

    // The bursts, one after another as a scanner sends them, with a second process spinning.
    busy = spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' });
    const search = page.getByPlaceholder('Search or scan barcode…');
    await search.focus();
    // What the page asked meanwhile: the tiles, and each Enter's burst as the page timed it (a
    // burst with a pause in it, by the keys' time stamps, is looked up by the field's text).
    let tilesAsked = 0;
    let paused = 0;
    const counted = (request) => {
      if (!request.url().endsWith('/bridge/invoke')) return;
      const { name, args } = JSON.parse(request.postData() ?? '{}');
      if (name === 'store:till.tiles') tilesAsked += 1;
      if (name === 'store:till.scan' && args.code !== args.typed) paused += 1;
    };
    page.on('request', counted);
    const cdp = await page.context().newCDPSession(page);
    for (let burst = 0; burst < BURSTS; burst += 1) await scannerBurst(cdp, scannedBarcode(burst));
    await page.waitForFunction(({ bursts }) => [...document.querySelectorAll('.cart-line input')]
      .reduce((sum, q) => sum + Number(q.value), 0) === bursts, { bursts: BURSTS }, { timeout: 120000 });
    page.off('request', counted);
    busy.kill();
    busy = null;

    const want = {};
    for (let burst = 0; burst < BURSTS; burst += 1) {
      const id = ids[scannedBarcode(burst)];
      want[id] = (want[id] ?? 0) + 1;
    }
    assert.deepEqual(await cartQuantities(page), want, 'every burst added its own product, none cut in two');
    assert.equal(await page.getByRole('alert').count(), 0, 'no burst was looked up in part');
    assert.equal(await search.inputValue(), '', 'no code stayed in the search field');
    // A burst whose keys came without a pause draws no grid; only a pause long enough for the
    // search to settle asks for the tiles (the part typed, then the field emptied).
    assert.ok(tilesAsked <= 3 * paused, `the keys of the bursts redrew no grid (the tiles were asked for ${tilesAsked} times, ${paused} bursts paused)`);
    console.log(`${BURSTS} bursts added, ${paused} of them with a pause the machine made; the tiles were asked for ${tilesAsked} times meanwhile`);

    // The line just scanned is in sight and marked, however long the cart; the totals and
    // Charge stay in the window and the top bar on one row.
    const last = `.cart-line[data-key="${ids[scannedBarcode(BURSTS - 1)]}"]`;
    // The mark follows the last scan's answer, which a loaded machine may paint a frame later.
    await page.waitForFunction((s) => document.querySelector(s)?.classList.contains('just-added'), last);
    await comesInSight(page, last);
    // The first line, scrolled out of sight, comes back into it when scanned again.
    const first = `.cart-line[data-key="${ids[scannedBarcode(0)]}"]`;
    await page.locator('.cart-lines').evaluate((l) => { l.scrollTop = l.scrollHeight; });
    assert.equal(await inSight(page, first), false);
    await scannerBurst(cdp, scannedBarcode(0));
    const again = String(want[ids[scannedBarcode(0)]] + 1);
    await page.waitForFunction(([s, q]) => document.querySelector(`${s} input`)?.value === q, [first, again]);
    await page.waitForFunction((s) => document.querySelector(s).classList.contains('just-added'), first);
    await comesInSight(page, first);
    for (const [width, height] of [[1024, 680], [1280, 800]]) {
      await page.setViewportSize({ width, height });
      await page.waitForFunction((h) => document.querySelector('.charge').getBoundingClientRect().bottom <= h, height);
      await fitsIn(page, '.charge', height);
      await fitsIn(page, '.totals', height);
      assert.ok(await topBarOneRow(page), `the top bar is one row at ${width} by ${height}`);
      assert.ok(await inSight(page, '.cart-line.just-added'), `the line scanned last is shown at ${width} by ${height}`);
      await page.screenshot({ path: join(artefacts, `till-long-cart-${width}x${height}.png`) });
    }
    await page.setViewportSize({ width: 1024, height: 680 });

    // A barcode typed by hand, then Enter: the grid follows the typing, and Enter adds it.
    const byHand = barcodeOf(1999);
    await search.focus();
    await page.keyboard.type(byHand, { delay: 150 });
    await page.waitForFunction(() => document.querySelectorAll('.tile').length === 1);
    await page.keyboard.press('Enter');
    await page.locator(`.cart-line[data-key="${ids[byHand]}"]`).waitFor();
    await page.waitForFunction(() => document.querySelector('.search').value === '');
    await comesInSight(page, `.cart-line[data-key="${ids[byHand]}"]`);
    // Two barcodes typed by hand one after the other while the host has answered neither: each
    // Enter sends only its own, so both are added and the field ends empty.
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    await page.route('**/bridge/invoke', async (route) => {
      if ((route.request().postData() ?? '').includes('store:till.scan')) await gate;
      return route.continue();
    });
    const [one, two] = [barcodeOf(1500), barcodeOf(1502)];  // neither scanned before
    for (const code of [one, two]) {
      await page.keyboard.type(code, { delay: 60 });
      await page.keyboard.press('Enter');
    }
    release();
    await page.unrouteAll({ behavior: 'wait' });
    await page.waitForFunction(() => document.querySelector('.search').value === '');
    for (const code of [one, two]) await page.locator(`.cart-line[data-key="${ids[code]}"]`).waitFor();
    const both = await cartQuantities(page);
    assert.deepEqual([both[ids[one]], both[ids[two]]], [1, 1]);

    // Digits that are no one barcode stay a search, with nothing added and nothing said.
    await page.keyboard.type('7000000001', { delay: 150 });
    await page.waitForFunction(() => document.querySelectorAll('.tile').length > 1);
    const before = await cartQuantities(page);
    const answered = page.waitForResponse((r) => (r.request().postData() ?? '').includes('store:till.scan'));
    await page.keyboard.press('Enter');
    await answered;
    await rendered(page);
    assert.equal(await search.inputValue(), '7000000001');
    assert.deepEqual(await cartQuantities(page), before);
    assert.equal(await page.getByRole('alert').count(), 0);

    assert.deepEqual(problems, [], 'the page raised no script errors');
    console.log('ok - every scan lands whole under load, a typed barcode adds, and the cart fits both screens');
  } finally {
    busy?.kill();
    await opened.close();
  }
}

try {
  await scanning();
} catch (e) {
  console.error(`not ok - ${e.stack ?? e}`);
  process.exit(1);
}
