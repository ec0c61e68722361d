// The till in the browser preview in Debian's chromium, as a cashier meets it: a grocery set up
// with its samples, the owner logged in with a shift open, a barcode scanned, tiles tapped, a
// discount that needs a manager's PIN, and the layout at 1024 by 680 and 1280 by 800. The
// screenshots stay in the artefacts folder; the approved override is checked in the database.
//
//   node tests/web/till.test.mjs path/to/kestro-pos path/to/artefacts
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { fitsIn, openPreviewPage } from './till_harness.mjs';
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
