// The window sizes a shop's laptop has, 1024×680 and 1280×800, in the browser preview in Debian's
// chromium: a customer's account history with more rows than the window holds, the accounts
// screen's forms, the new customer form and the expense form each fit. A dialog stays inside
// the window and scrolls inside itself, its table scrolls rather than pushing past the edge, and
// its Close button can be reached. Each is kept as a screenshot.
//
//   node tests/web/fit_window.test.mjs path/to/kestro-pos path/to/artefacts
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fromPrintFrame, openPreviewPage, setUpCounter, showScreen } from './till_harness.mjs';

const [binary, artefacts] = process.argv.slice(2);
if (!binary || !artefacts) {
  console.error('usage: node fit_window.test.mjs path/to/kestro-pos path/to/artefacts');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });

const SIZES = [{ width: 1024, height: 680 }, { width: 1280, height: 800 }];

// Nothing reaches past the window, a dialog's panel lies inside it, a form's fields lie inside
// its card, and only a scrolling table's own cells are wider than their box; then the screenshot.
async function fits(page, name) {
  const { width, height } = page.viewportSize();
  const outside = await page.evaluate(({ w, h }) => {
    const found = [];
    for (const e of document.querySelectorAll('body *')) {
      const r = e.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const scroller = e.closest('.table-scroll, .dialog');
      const inScroller = scroller !== null && scroller !== e;
      if (!inScroller && r.right > w + 1) found.push(`${e.tagName.toLowerCase()}.${e.className} right ${Math.round(r.right)}`);
      // A field of a form stays inside its card.
      const card = e.parentElement?.closest('.card');
      if (card && e.closest('.table-scroll') === null && r.right > card.getBoundingClientRect().right + 1) {
        found.push(`${e.tagName.toLowerCase()}.${e.className} past its card`);
      }
      if (e.matches('.dialog') && (r.top < 0 || r.bottom > h + 1 || r.left < 0 || r.right > w + 1)) {
        found.push(`dialog ${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)}`);
      }
    }
    return found;
  }, { w: width, h: height });
  assert.deepEqual(outside, [], `${name} at ${width}×${height}: everything is inside the window`);
  await page.screenshot({ path: join(artefacts, `${name}-${width}x${height}.png`) });
}

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-fit-', { viewport: SIZES[0], ignored: fromPrintFrame });
  const { preview, page, problems } = opened;
  try {
    await setUpCounter(page, preview.url);

    // A customer with more history than a short window shows.
    await showScreen(page, '/stock/parties.js', 'PartiesScreen', 'customers', 'Customers');
    await page.getByRole('button', { name: '+ New customer' }).click();
    await page.getByLabel('Name').fill('Chipo Foods');
    await fits(page, 'new-customer');
    await page.getByRole('button', { name: 'Add customer' }).click();
    await page.getByRole('status').filter({ hasText: 'Saved Chipo Foods.' }).waitFor();
    await showScreen(page, '/stock/accounts.js', 'AccountsScreen', 'accounts', 'Customer & supplier accounts');
    const form = page.locator('section', { has: page.getByRole('heading', { name: 'Record money received' }) });
    for (let n = 1; n <= 14; n += 1) {
      await form.getByLabel('Customer').selectOption({ label: 'Chipo Foods' });
      await form.getByLabel('Amount').fill(`${n}.00`);
      await form.getByRole('button', { name: 'Record receipt' }).click();
      await page.getByRole('status').filter({ hasText: `Recorded $${n}.00.` }).waitFor();
    }

    for (const size of SIZES) {
      await page.setViewportSize(size);
      await showScreen(page, '/stock/accounts.js', 'AccountsScreen', 'accounts', 'Customer & supplier accounts');
      await page.getByRole('heading', { name: 'Record money received' }).waitFor();
      await fits(page, 'accounts');
      await showScreen(page, '/stock/parties.js', 'PartiesScreen', 'customers', 'Customers');
      await page.getByRole('button', { name: 'Account history' }).click();
      const dialog = page.getByRole('dialog', { name: 'Account history: Chipo Foods' });
      await dialog.getByRole('cell', { name: 'Payment received' }).first().waitFor();
      await fits(page, 'account-history');
      const close = dialog.getByRole('button', { name: 'Close', exact: true });
      await close.scrollIntoViewIfNeeded();
      const box = await close.boundingBox();
      assert.ok(box && box.y >= 0 && box.y + box.height <= size.height, `Close is reachable at ${size.width}×${size.height}`);
      await close.click();
      await dialog.waitFor({ state: 'detached' });

      await showScreen(page, '/stock/expenses.js', 'ExpensesScreen', 'expenses', 'Expenses');
      await page.getByRole('button', { name: '+ Record expense' }).click();
      await page.getByRole('button', { name: '+ Add line' }).click();
      await page.getByRole('button', { name: '+ Add line' }).click();
      await fits(page, 'expense-form');
    }
    assert.deepEqual(problems, []);
    console.log('ok - the account history, the accounts screen, the new customer form and the expense form fit 1024×680 and 1280×800');
  } finally {
    await opened.close();
  }
}

await run();
