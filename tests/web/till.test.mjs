// The till in the browser preview in Debian's chromium, as a cashier meets it: a grocery set up
// with its samples, the owner logged in with a shift open, a barcode scanned, tiles tapped, a
// discount that needs a manager's PIN, and the layout at 1024 by 680 and 1280 by 800. The
// screenshots stay in the artefacts folder; the approved override is checked in the database.
//
//   node tests/web/till.test.mjs path/to/kestro-pos path/to/artefacts
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { execFileSync } from 'node:child_process';

import { PYTHON, fitsIn, openPreviewPage, scan } from './till_harness.mjs';
import { openTillWithDiscount } from './till_opening.mjs';

const [binary, artefacts = join(process.cwd(), 'test-artifacts', 'till')] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node till.test.mjs path/to/kestro-pos [artefacts folder]');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });

let shot = 0;
async function screenshot(page, name) {
  shot += 1;
  await page.screenshot({ path: join(artefacts, `${String(shot).padStart(2, '0')}-${name}.png`), fullPage: true });
}

// The bridge calls the page makes while `step` runs, each with its answer's value.
async function callsDuring(page, step) {
  const calls = [];
  const seen = async (response) => {
    if (!response.url().endsWith('/bridge/invoke')) return;
    const { name } = JSON.parse(response.request().postData());
    calls.push({ name, value: (await response.json().catch(() => null))?.value });
  };
  page.on('response', seen);
  try {
    await step();
    await page.waitForTimeout(300);  // anything the step set off has been asked by now
  } finally {
    page.off('response', seen);
  }
  return calls;
}

// The page keeps what it was sent: a scan answers the cart alone and asks nothing more; the
// tiles come again once the products change, a screenful at a time.
async function sendsWhatChanged(page, file) {
  const names = (calls) => calls.map((c) => c.name).filter((n) => n.startsWith('store:till.'));
  let calls = await callsDuring(page, async () => {
    await page.getByPlaceholder('Search or scan barcode…').focus();
    await scan(page, '6009876543210');
    await page.locator('.cart-line', { hasText: 'Sugar 2kg' }).waitFor();
    await page.locator('.tile', { hasText: 'Sugar 2kg' }).locator('.in-sale').getByText('1').waitFor();
  });
  assert.deepEqual(names(calls), ['store:till.scan'], 'a scan asks for nothing but itself');
  const scanned = calls.find((c) => c.name === 'store:till.scan').value;
  assert.equal(scanned.ok, true);
  assert.equal(scanned.cart.lines.length, 1);
  assert.equal('tiles' in scanned || 'topBar' in scanned, false, 'the scan answers the cart alone');

  calls = await callsDuring(page, () => page.locator('.cart-line', { hasText: 'Sugar 2kg' }).getByRole('button', { name: 'One more' }).click());
  assert.deepEqual(names(calls), ['store:till.cart'], 'a quantity asks for nothing but itself');
  await page.locator('.tile', { hasText: 'Sugar 2kg' }).locator('.in-sale').getByText('2').waitFor();

  // A product renamed (as the products screen would) comes back in the tiles.
  const write = (code) => execFileSync(PYTHON, ['-c', 'import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\n' + code + '\nc.commit()', file]);
  calls = await callsDuring(page, async () => {
    write('c.execute("UPDATE product SET name = ? WHERE name = ?", ("Bread Loaf 700g", "Bread Loaf"))');
    await page.evaluate(async () => { const { act } = await import('/store.js'); await act('reloadContext'); });
    await page.locator('.tile', { hasText: 'Bread Loaf 700g' }).waitFor();
  });
  assert.equal(names(calls).filter((n) => n === 'store:till.tiles').length, 1, 'the tiles are asked for once');

  // Sixty more products: a screenful of tiles, and more on asking.
  write('row = c.execute("SELECT * FROM product WHERE sku = \'GRO-005\'").fetchone()\n' +
    'cols = [d[0] for d in c.execute("SELECT * FROM product LIMIT 0").description]\n' +
    'for i in range(60):\n' +
    '    r = dict(zip(cols, row)); r["id"] = "bulk-%02d" % i; r["sku"] = "BULK-%02d" % i; r["name"] = "Bulk %02d" % i; r["barcode"] = None\n' +
    '    c.execute("INSERT INTO product (%s) VALUES (%s)" % (",".join(cols), ",".join("?" * len(cols))), [r[k] for k in cols])');
  await page.evaluate(async () => { const { act } = await import('/store.js'); await act('reloadContext'); });
  await page.locator('.chip', { hasText: 'All' }).getByText('65').waitFor();
  assert.equal(await page.locator('.tile').count(), 48);
  await page.getByRole('button', { name: 'Show more products' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.tile').length === 65);
  assert.equal(await page.getByRole('button', { name: 'Show more products' }).count(), 0);
  await page.getByRole('button', { name: 'Clear sale' }).click();
  await page.getByText('Tap a product to add it.').waitFor();
}

async function till() {
  const opened = await openPreviewPage(binary, 'kestro-till-');
  const { home, preview, page, problems } = opened;
  try {
    const file = await openTillWithDiscount(page, preview.url, home, screenshot);

    // The whole till fits the small screen, and the large one.
    await fitsIn(page, '.charge', 680);
    await screenshot(page, 'till-sale-1024x680');
    await page.setViewportSize({ width: 1280, height: 800 });
    await fitsIn(page, '.charge', 800);
    await screenshot(page, 'till-sale-1280x800');

    // Invoicing in ZWG without a captured rate says the sale cannot be completed.
    await page.locator('.currency-switch').getByRole('button', { name: 'ZWG' }).click();
    await page.getByText('No USD to ZWG rate captured. Capture one under Admin > Exchange Rates, or this sale cannot be completed.').waitFor();
    assert.equal(await page.locator('.charge').isDisabled(), true);
    await page.locator('.currency-switch').getByRole('button', { name: 'USD' }).click();

    // Minus on the one-unit sugar line removes it; clearing the sale empties the cart.
    await page.locator('.cart-line', { hasText: 'Sugar 2kg' }).getByRole('button', { name: 'One less' }).click();
    await page.waitForFunction(() => ![...document.querySelectorAll('.cart-line')].some((l) => l.textContent.includes('Sugar')));
    await page.getByRole('button', { name: 'Clear sale' }).click();
    await page.getByText('Tap a product to add it.').waitFor();

    await sendsWhatChanged(page, file);

    assert.deepEqual(problems, [], 'the page raised no script errors');
    console.log('ok - the till scans, adds, edits with approval and fits both screens');
  } finally {
    await opened.close();
  }
}

try {
  await till();
} catch (e) {
  console.error(`not ok - ${e.stack ?? e}`);
  process.exit(1);
}
