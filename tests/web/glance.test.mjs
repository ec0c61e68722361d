// The Glance in the browser preview in Debian's chromium, as a new owner meets it: a counter set
// up through the wizard and two sales rung up, then the back office's home read, an attention
// item opened, the Stock card hidden and Tax and ZIMRA moved up, and privacy switched on; after a
// reload and a new login the layout and the blur are as they were left. The database holds the
// layout for the owner.
//
//   node tests/web/glance.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';

import { DATABASE, leaveReceipt, openPreviewPage, rendered, setUpGrocer, sql, sqlWrite } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node glance.test.mjs path/to/kestro-pos');
  process.exit(2);
}

async function sell(page, tile) {
  await page.locator('.tile').nth(tile).click();
  await page.locator('.cart-line').first().waitFor();
  await page.getByRole('button', { name: /^Charge \$/ }).click();
  const payment = page.getByRole('dialog', { name: 'Take payment' });
  await payment.getByRole('button', { name: 'Complete sale' }).click();
  await payment.waitFor({ state: 'detached' });
  await leaveReceipt(page);
  await page.getByText('Tap a product to add it.').waitFor();
}

async function openGlance(page) {
  await page.getByRole('button', { name: 'Back office' }).click();
  await page.getByRole('heading', { name: /^Good (morning|afternoon|evening), Nyasha$/ }).waitFor();
  await page.locator('article[data-card]').first().waitFor();
}

// Holds the host's answers to the layout editor's questions until the answered `release()`,
// which hands them to the page newest first, as a busy host may; later questions pass at once.
async function holdEditorAnswers(page) {
  const held = [];
  let released = false;
  await page.route('**/bridge/invoke', async (route) => {
    if (released || !(route.request().postData() ?? '').includes('"store:view.glanceLayoutEditor"')) return route.continue();
    const answer = {};
    answer.gate = new Promise((resolve) => { answer.go = resolve; });
    answer.done = new Promise((resolve) => { answer.handed = resolve; });
    held.push(answer);
    const response = await route.fetch();
    await answer.gate;
    await route.fulfill({ response });
    answer.handed();
  });
  return async () => {
    // The questions the clicks asked have reached the route (a page that asks one at a time has
    // asked only the first).
    while (held.length === 0) await rendered(page);
    await rendered(page);
    released = true;
    for (const answer of held.reverse()) {
      answer.go();
      await answer.done;
      await rendered(page);
    }
    await page.unrouteAll({ behavior: 'wait' });
  };
}

const cardOrder = (page) => page.locator('article[data-card]').evaluateAll((cards) => cards.map((c) => c.dataset.card));

async function glance() {
  const opened = await openPreviewPage(binary, 'kestro-glance-');
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    await sell(page, 0);
    await sell(page, 1);
    await openGlance(page);

    // Today's takings are the two sales; no backup has been taken, which the list says.
    const takings = page.locator('article[data-card="takings"]');
    await takings.getByText('Including VAT, sales on 1 of 30 days').waitFor();
    await takings.getByText(/^Today \$[\d,.]+ from 2 sales/).waitFor();
    await page.getByRole('heading', { name: 'Needs your attention' }).waitFor();
    const backup = page.locator('li[data-id="backup-off"]');
    await backup.getByText('No backup has been taken yet').waitFor();
    await page.getByRole('tab', { name: /^Get set up \d of \d$/ }).waitFor();

    // A card whose figures cannot be read says so and shows none of them, and reads again once
    // they can: the stock layers taken away underneath the program, then put back.
    const stock = page.locator('article[data-card="stock"]');
    await stock.getByText('On the shelves at cost', { exact: false }).waitFor();
    sqlWrite(DATABASE(home), [['ALTER TABLE stock_layer RENAME TO stock_layer_away', []]]);
    try {
      await page.getByRole('button', { name: 'Refresh', exact: true }).click();
      await stock.getByText('Could not be read', { exact: true }).waitFor();
      await stock.getByText('Its figures could not be read just now, so none are shown rather than a wrong one. Open ' +
        'the screen behind it, or look again in a moment.').waitFor();
      assert.equal(await stock.getByText('On the shelves at cost', { exact: false }).count(), 0, 'no figure is shown');
    } finally {
      sqlWrite(DATABASE(home), [['ALTER TABLE stock_layer_away RENAME TO stock_layer', []]]);
    }
    await page.getByRole('button', { name: 'Refresh', exact: true }).click();
    await stock.getByText('On the shelves at cost', { exact: false }).waitFor();

    // An attention item opens its screen.
    await backup.getByRole('button', { name: 'Open Backup & Restore' }).click();
    await page.getByText('Control Hub / Backup & Restore').waitFor();
    await page.getByRole('button', { name: 'Kestro Glance' }).click();
    await page.locator('article[data-card="stock"]').waitFor();

    // Hide the Stock card and move Tax and ZIMRA up past Money accounts, then save; the two
    // clicks come while the host is slow to answer the editor, whose answers then arrive last
    // first. Both clicks count.
    const before = await cardOrder(page);
    assert.ok(before.indexOf('money') < before.indexOf('tax'), 'the standard order has money before tax');
    await page.getByRole('button', { name: 'Customise' }).click();
    const editor = page.getByRole('region', { name: 'Customise your cards' });
    await editor.waitFor();
    const release = await holdEditorAnswers(page);
    await editor.getByLabel('Stock', { exact: true }).uncheck();
    await editor.getByRole('button', { name: 'Move Tax and ZIMRA up' }).click();
    await release();
    await page.waitForFunction(() => !document.querySelector('article[data-card="stock"]'));
    await editor.getByRole('button', { name: 'Save layout' }).click();
    await editor.waitFor({ state: 'detached' });
    const saved = sql(DATABASE(home), "SELECT value FROM staff_setting WHERE key = 'glance.layout'");
    assert.equal(saved.length, 1, 'one layout row, the owner\'s');
    const layout = JSON.parse(saved[0][0]);
    assert.deepEqual(layout.hidden, ['stock']);
    assert.ok(layout.order.indexOf('tax') < layout.order.indexOf('money'));
    assert.equal(layout.order.length, 13);

    // Privacy on, then a reload of the window and a new login: layout and blur as they were.
    await page.getByRole('switch', { name: 'Privacy' }).check();
    await page.locator('.glance.private').waitFor();
    await page.reload();
    // The store outlives the page: the owner may still be logged in, or asked for the PIN.
    const who = page.getByRole('heading', { name: 'Who is working?' });
    await page.locator('[data-screen="till"]').or(who).first().waitFor();
    if (await who.count()) {
      await page.getByRole('button', { name: /Nyasha Chari/ }).click();
      await page.keyboard.type('2468');
      await page.waitForFunction(() => document.querySelectorAll('.pin-dots .dot.filled').length === 4);
      await page.keyboard.press('Enter');
      await page.locator('[data-screen="till"]').waitFor();
    }
    await openGlance(page);
    await page.locator('.glance.private').waitFor();
    assert.equal(await page.getByRole('switch', { name: 'Privacy' }).isChecked(), true);
    const after = await cardOrder(page);
    assert.ok(!after.includes('stock'), 'the Stock card stays hidden');
    assert.ok(after.indexOf('tax') < after.indexOf('money'), 'Tax and ZIMRA stays before Money accounts');
    const blur = await page.locator('article[data-card="takings"] .headline').evaluate((e) => getComputedStyle(e).filter);
    assert.equal(blur, 'blur(7px)');

    assert.deepEqual(problems, []);
    console.log('glance: ok');
  } finally {
    await opened.close();
  }
}

glance().catch((e) => {
  console.error(e);
  process.exit(1);
});
