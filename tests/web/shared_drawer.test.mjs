// One drawer, one shift, in the browser preview in Debian's chromium: the owner opens the till
// with a float of 80.00 and locks it; a cashier logs in, is offered the owner's shift to carry
// on (no float asked), and sells; the owner logs in again, counts the drawer as the X says and
// closes it. One shift, each sale under its own cashier, each person's takings on the Z, and a
// variance of 0. Screenshots under the artefacts folder.
//
//   node tests/web/shared_drawer.test.mjs path/to/kestro-pos [artefacts folder]
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { DATABASE, keypad, openPreviewPage, setUpGrocer, sql } from './till_harness.mjs';

const [binary, artefacts = join(process.cwd(), 'test-artifacts', 'shared-drawer')] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node shared_drawer.test.mjs path/to/kestro-pos [artefacts folder]');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });

let shot = 0;
async function screenshot(page, name) {
  shot += 1;
  await page.screenshot({ path: join(artefacts, `${String(shot).padStart(2, '0')}-${name}.png`) });
}

async function logIn(page, name, pin) {
  await page.getByRole('heading', { name: 'Who is working?' }).waitFor();
  await page.getByRole('button', { name: new RegExp(name) }).click();
  await keypad(page, pin);
  await page.getByRole('button', { name: 'Log in' }).click();
}

async function sellInCash(page, tile) {
  await page.locator('.tile', { hasText: tile }).first().click();
  await page.locator('.cart-line', { hasText: tile }).waitFor();
  await page.getByRole('button', { name: /^Charge / }).click();
  const payment = page.getByRole('dialog', { name: 'Take payment' });
  await payment.getByTestId('amount-0').waitFor();
  await payment.getByRole('button', { name: 'Complete sale' }).click();
  await payment.waitFor({ state: 'detached' });
  const receipt = page.getByRole('dialog', { name: 'Receipt' });
  await receipt.getByRole('button', { name: 'New sale' }).click();
  await receipt.waitFor({ state: 'detached' });
}

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-drawer-', { viewport: { width: 1024, height: 680 } });
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url, { float: '80.00' });
    const file = DATABASE(home);
    const added = await page.evaluate(async () => {
      const { act } = await import('/store.js');
      return act('saveStaff', { id: 'cashier-rudo', name: 'Rudo Dube', role: 'cashier' }, '1357');
    });
    assert.equal(added?.ok, true, JSON.stringify(added));
    const [[shiftId]] = sql(file, 'SELECT id FROM shift_report');

    // The owner locks the till; the cashier is offered the owner's shift, not a float.
    await page.getByRole('button', { name: 'Lock', exact: true }).click();
    await logIn(page, 'Rudo Dube', '1357');
    await page.getByRole('heading', { name: 'Carry On the Shift' }).waitFor();
    await page.getByText(/^Nyasha Chari's shift is open on this till: opened .* with a float of \$80\.00\.$/).waitFor();
    assert.equal(await page.getByLabel(/Opening cash float/).count(), 0, 'no second float is asked for');
    await screenshot(page, 'carry-on');
    await page.getByRole('button', { name: 'Carry on selling' }).click();
    await page.locator('[data-screen="till"]').waitFor();
    await sellInCash(page, 'Bread Loaf');

    // The owner takes the till back: the same shift, the owner's own, and no float asked.
    await page.getByRole('button', { name: 'Lock', exact: true }).click();
    await logIn(page, 'Nyasha Chari', '2468');
    await page.locator('[data-screen="till"]').waitFor();
    await sellInCash(page, 'Bread Loaf');

    await page.getByRole('button', { name: 'Reports' }).click();
    const reports = page.getByRole('dialog', { name: 'Reports & Export' });
    await reports.getByText('Takings by person', { exact: true }).waitFor();
    await reports.getByText('Rudo Dube', { exact: true }).waitFor();
    await screenshot(page, 'x-by-person');
    const expected = await reports.locator('dt', { hasText: /^Expected cash in drawer$/ }).locator('xpath=following-sibling::dd[1]').textContent();
    assert.match(expected, /^\$\d+\.\d\d$/);
    await reports.getByRole('tab', { name: 'Z-Report' }).click();
    await reports.getByLabel('Cash counted in drawer (USD)').fill(expected.slice(1));
    await reports.getByRole('button', { name: 'Close shift & reconcile (Z)' }).click();
    await page.getByRole('heading', { name: 'Open Shift' }).waitFor();
    await screenshot(page, 'closed');

    assert.deepEqual(sql(file, 'SELECT id, variance, closed_at IS NOT NULL, z_sales_count FROM shift_report'),
      [[shiftId, 0, 1, 2]], 'one shift, closed balanced with both sales');
    assert.deepEqual(sql(file, "SELECT st.name FROM sale s JOIN staff st ON st.id = s.staff_id WHERE s.shift_id = ? " +
      'ORDER BY s.timestamp, s.rowid', [shiftId]), [['Rudo Dube'], ['Nyasha Chari']], 'each sale keeps its cashier');
    const [[detail]] = sql(file, 'SELECT z_detail_json FROM shift_report');
    assert.deepEqual(JSON.parse(detail).byPerson.map((p) => [p.name, p.sales]), [['Rudo Dube', 1], ['Nyasha Chari', 1]]);
    assert.deepEqual(sql(file, "SELECT COUNT(*) FROM audit_log WHERE action = 'shift_carry_on'"), [[1]]);

    assert.deepEqual(problems, [], 'the page raised no script errors');
    console.log('ok - one drawer, one shift: carried on, sold from by two people, counted balanced');
  } finally {
    await opened.close();
  }
}

try {
  await run();
} catch (e) {
  console.error(e);
  process.exit(1);
}
