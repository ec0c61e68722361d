// The opening both till tests share: a grocery trading as "Mbare Fresh" set up through the
// wizard with its samples, the till's first look, chips and search, a barcode scanned and an
// unknown one answered, a tile tapped twice, and a line discount approved with a manager's PIN.
// Afterwards the cart holds the sugar and two loaves less 0.50, charging $4.30.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

import { DATABASE, PYTHON, scan, setUpGrocer, sql } from './till_harness.mjs';

// Returns the database file; `screenshot(page, name)` keeps the pictures the tests want.
export async function openTillWithDiscount(page, url, home, screenshot) {
  await setUpGrocer(page, url, { trading: 'Mbare Fresh' });

  // The till: its top bar, chips and tiles, the search focused and the scanner ready.
  await page.locator('[data-screen="till"]').waitFor();
  await page.getByText('Mbare Fresh, Till 1').waitFor();
  await page.getByText('Scanner ready').waitFor();
  await page.locator('.pill.warning', { hasText: 'Interim receipt – not fiscalised' }).waitFor();
  assert.equal(await page.locator('.tile').count(), 5);
  await page.locator('.chip', { hasText: 'All' }).getByText('5').waitFor();
  await page.getByText('Tap a product to add it.').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Charge $0.00' }).isDisabled(), true);
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('search')), true);
  await screenshot(page, 'till-empty-1024x680');

  // A chip narrows the grid; the search finds by name.
  await page.locator('.chip', { hasText: 'Dairy' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.tile').length === 1);
  await page.locator('.chip', { hasText: 'All' }).click();
  await page.getByPlaceholder('Search or scan barcode…').fill('sugar');
  await page.waitForFunction(() => document.querySelectorAll('.tile').length === 1);
  await page.getByPlaceholder('Search or scan barcode…').fill('');
  await page.waitForFunction(() => document.querySelectorAll('.tile').length === 5);

  // A barcode on the sugar, as the products screen would have saved it.
  const file = DATABASE(home);
  sql(file, 'SELECT 1');
  execFileSync(PYTHON, ['-c', 'import sqlite3, sys\n' +
    'c = sqlite3.connect(sys.argv[1]); c.execute("UPDATE product SET barcode = ? WHERE sku = ?", ("6009876543210", "GRO-005")); c.commit()',
    file]);
  await page.evaluate(async () => {
    const { act } = await import('/store.js');
    await act('reloadContext');
  });

  // Scanning: the sugar is added; an unknown code is answered in the error line.
  await page.getByPlaceholder('Search or scan barcode…').focus();
  await scan(page, '6009876543210');
  await page.locator('.cart-line', { hasText: 'Sugar 2kg' }).waitFor();
  assert.equal(await page.getByPlaceholder('Search or scan barcode…').inputValue(), '');
  await scan(page, '1234567');
  await page.getByRole('alert').filter({ hasText: 'No product with barcode 1234567' }).waitFor();

  // Tapping a tile twice gives one line of two; the error line clears on the next tap.
  const bread = page.locator('.tile', { hasText: 'Bread Loaf' });
  await bread.click();
  await page.locator('.cart-line', { hasText: 'Bread Loaf' }).waitFor();
  assert.equal(await page.getByText('No product with barcode 1234567').count(), 0);
  await bread.click();
  await page.waitForFunction(() => document.querySelector('.cart-line[data-key] input')?.value !== undefined &&
    [...document.querySelectorAll('.cart-line')].some((l) => l.textContent.includes('Bread Loaf') && l.querySelector('input').value === '2'));
  await page.getByRole('button', { name: 'Charge $4.80' }).waitFor();
  await page.getByText('VAT (15.5%)').waitFor();

  // A discount above the threshold needs a manager's PIN, and is recorded with the approver.
  await page.locator('.cart-line', { hasText: 'Bread Loaf' }).getByRole('button', { name: 'edit' }).click();
  const editor = page.getByRole('dialog', { name: 'Bread Loaf' });
  await editor.getByLabel('Line discount (USD)').fill('0.50');
  await editor.getByText('Discount above 10% needs manager approval.').waitFor();
  await editor.getByText('Line total $1.70').waitFor();
  await screenshot(page, 'line-editor');
  await editor.getByRole('button', { name: 'Apply (needs approval)' }).click();
  const approval = page.getByRole('dialog', { name: 'Approve override' });
  await approval.getByText('A discount above 10% requires a manager or owner PIN.').waitFor();
  await approval.getByLabel('Manager / owner PIN').pressSequentially('2468');
  await approval.getByRole('button', { name: 'Approve' }).click();
  await page.locator('.cart-line', { hasText: 'less $0.50' }).waitFor();
  await page.getByRole('button', { name: 'Charge $4.30' }).waitFor();
  await page.getByText('-$0.50').waitFor();
  assert.deepEqual(sql(file, "SELECT action, entity, detail FROM audit_log WHERE action LIKE '%_override'"),
    [['discount_override', 'product', 'Bread Loaf: discount 23%']]);
  assert.deepEqual(sql(file, "SELECT COUNT(*) FROM audit_log WHERE action LIKE '%_override' AND approved_by_id IS NOT NULL"), [[1]]);
  return file;
}
