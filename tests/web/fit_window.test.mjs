// The window sizes a shop's laptop has, 1024×680 and 1280×800, in the browser preview in Debian's
// chromium: a customer's account history with more rows than the window holds, the accounts
// screen's forms, the new customer form and the expense form each fit, and so do the product
// editor, the bulk import, the user editor and a user's history, and at the till the payment,
// receipt, reprint and reports dialogs. A dialog stays inside the window and scrolls inside
// itself, its table scrolls rather than pushing past the edge, and one Close button (its own, or
// the one in its corner) can be reached and closes it. Each is kept as a screenshot.
//
//   node tests/web/fit_window.test.mjs path/to/kestro-pos path/to/artefacts
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fromPrintFrame, keypad, leaveReceipt, openPreviewPage, setUpCounter, showScreen } from './till_harness.mjs';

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

// The dialog's one Close is inside the window, and closes it.
async function closes(page, dialog, name) {
  const { width, height } = page.viewportSize();
  const close = dialog.getByRole('button', { name: 'Close', exact: true });
  assert.equal(await close.count(), 1, `${name} at ${width}×${height}: one Close button`);
  await close.scrollIntoViewIfNeeded();
  const box = await close.boundingBox();
  assert.ok(box && box.y >= 0 && box.y + box.height <= height && box.x + box.width <= width,
    `${name}: Close is reachable at ${width}×${height}`);
  await close.click();
  await dialog.waitFor({ state: 'detached' });
}

// The back office's dialogs and the till's, at the window's size; the till is left shown.
async function moreDialogs(page) {
  await showScreen(page, '/stock/products.js', 'ProductsScreen', 'products', 'Products & Pricing');
  await page.getByRole('button', { name: '+ Add product' }).click();
  let dialog = page.getByRole('dialog', { name: 'Add product' });
  await dialog.getByLabel('Product name').waitFor();
  await fits(page, 'product-editor');
  await closes(page, dialog, 'the product editor');
  await page.getByRole('button', { name: 'Bulk add / Import CSV' }).click();
  dialog = page.getByRole('dialog', { name: 'Add products in bulk' });
  await dialog.waitFor();
  await fits(page, 'product-import');
  await closes(page, dialog, 'the bulk import');

  await showScreen(page, '/shell/users.js', 'UsersScreen', 'users', 'Users');
  await page.getByRole('button', { name: '+ Add user' }).click();
  dialog = page.getByRole('dialog', { name: 'Add user' });
  await dialog.getByLabel('Name', { exact: true }).waitFor();
  await fits(page, 'user-editor');
  await closes(page, dialog, 'the user editor');
  await page.getByRole('row', { name: /Tendai Moyo/ }).getByRole('button', { name: 'History' }).click();
  dialog = page.getByRole('dialog', { name: 'History: Tendai Moyo' });
  await dialog.waitFor();
  await dialog.locator('p.loading').waitFor({ state: 'detached' });
  await fits(page, 'user-history');
  await closes(page, dialog, "a user's history");

  // At the till: a sale of a sample product, its receipt, a reprint and the reports.
  await page.reload();
  // The store outlives the page: the owner may still be logged in, or asked for the PIN.
  const who = page.getByRole('heading', { name: 'Who is working?' });
  await page.locator('[data-screen="till"]').or(who).first().waitFor();
  if (await who.count()) {
    await page.getByRole('button', { name: /Tendai Moyo/ }).click();
    await keypad(page, '2468');
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.locator('[data-screen="till"]').waitFor();
  }
  await page.locator('.tile:not(.blocked)').first().click();
  await page.locator('.cart-line').first().waitFor();
  await page.getByRole('button', { name: /^Charge \$/ }).click();
  dialog = page.getByRole('dialog', { name: 'Take payment' });
  await dialog.getByRole('button', { name: 'Complete sale' }).waitFor();
  await fits(page, 'payment');
  await dialog.getByRole('button', { name: 'Complete sale' }).click();
  await dialog.waitFor({ state: 'detached' });
  dialog = page.getByRole('dialog', { name: 'Receipt' });
  await dialog.getByRole('button', { name: 'New sale' }).waitFor();
  await fits(page, 'receipt');
  await leaveReceipt(page);
  await page.getByRole('button', { name: 'Reprint' }).click();
  dialog = page.getByRole('dialog', { name: 'Reprint a receipt' });
  await dialog.waitFor();
  await fits(page, 'reprint');
  await closes(page, dialog, 'the reprint list');
  await page.getByRole('button', { name: 'Reports' }).click();
  dialog = page.locator('.dialog.reports-dialog');
  await dialog.waitFor();
  await fits(page, 'reports');
  await closes(page, dialog, 'the reports');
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

    // Every other dialog at both sizes.
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await moreDialogs(page);
    }
    assert.deepEqual(problems, []);
    console.log('ok - the account history, the accounts screen, the forms and every other dialog fit 1024×680 and 1280×800, each with one Close in reach');
  } finally {
    await opened.close();
  }
}

await run();
