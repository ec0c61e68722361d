// A shop owner's first hour, in the browser preview in Debian's chromium, as a new user does it:
// a fresh install, the counter chosen, the set-up wizard with samples, the owner's PIN (a wrong
// one first), a shift opened with a float, and a look at the back office. Each step leaves a
// screenshot in the artefacts folder; the shift and the business are checked in the database
// file itself.
//
//   node tests/web/first_hour.test.mjs path/to/kestro-pos path/to/artefacts
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { DATABASE, keypad, openPreviewPage, sql } from './till_harness.mjs';

const [binary, artefacts = join(process.cwd(), 'test-artifacts', 'first-hour')] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node first_hour.test.mjs path/to/kestro-pos [artefacts folder]');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });

let shot = 0;
async function screenshot(page, name) {
  shot += 1;
  await page.screenshot({ path: join(artefacts, `${String(shot).padStart(2, '0')}-${name}.png`), fullPage: true });
}

async function firstHour() {
  const opened = await openPreviewPage(binary, 'kestro-first-hour-');
  const { home, preview, page, problems } = opened;
  try {
    // A fresh install asks for the machine's role.
    await page.goto(preview.url);
    await page.getByRole('heading', { name: 'Is this machine the counter or a desk?' }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('pos-app')), true);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('flex-gap-fallback'),
      document.documentElement.classList.contains('no-flex-gap')]), [null, false], 'chromium lays out flex gaps itself');
    await screenshot(page, 'role-choice');
    await page.getByRole('button', { name: /^The counter/ }).click();

    // Step 1: the business.
    await page.getByText('Set up your business', { exact: true }).waitFor();
    const next = page.getByRole('button', { name: 'Next' });
    assert.equal(await next.isDisabled(), true, 'Next waits for the first step');
    assert.equal(await page.getByLabel('Branch / shop name *').inputValue(), 'Main Branch');
    await page.getByLabel('Registered business name *').fill('Zvomuya Pharmacy (Pvt) Ltd');
    await page.getByLabel('Trading name (if different)').fill('Zvomuya Pharmacy');
    await page.getByLabel('Address *').fill('14 Robert Mugabe Way, Gweru');
    await screenshot(page, 'wizard-business');
    await next.click();

    // Step 2: tax. Registered businesses need their VAT number.
    await page.getByLabel('ZIMRA VAT number *').waitFor();
    assert.equal(await next.isDisabled(), true, 'a registered business needs its VAT number');
    await page.getByLabel('ZIMRA VAT number *').fill('220123456');
    await page.waitForFunction(() => !document.querySelector('.setup button[type=submit]').disabled);
    await screenshot(page, 'wizard-tax');
    await next.click();

    // Step 3: the industry. A pharmacy costs its stock by expiry.
    await page.getByRole('button', { name: /^Pharmacy/ }).click();
    await page.locator('button[aria-pressed="true"]', { hasText: 'FEFO (expiry)' }).waitFor();
    assert.equal(await page.getByLabel('Pre-load sample products for this industry (you can edit or delete them)').isChecked(), true);
    await screenshot(page, 'wizard-industry');
    await next.click();

    // Step 4: the owner. Letters typed into a PIN are dropped; two different PINs are pointed out.
    await page.getByLabel('Owner name *').fill('Tendai Moyo');
    await page.getByLabel('Owner PIN (min 4 digits) *').fill('24a68');
    await page.waitForFunction(() => document.getElementById('ownerPin').value === '2468');
    await page.getByLabel('Confirm PIN *').fill('2460');
    await page.getByRole('alert').filter({ hasText: 'PINs do not match' }).waitFor();
    const create = page.getByRole('button', { name: 'Create business & start' });
    assert.equal(await create.isDisabled(), true);
    await page.getByLabel('Confirm PIN *').fill('2468');
    await page.waitForFunction(() => !document.querySelector('.setup button[type=submit]').disabled);
    assert.equal(await page.getByText('PINs do not match').count(), 0);
    await screenshot(page, 'wizard-owner');
    await create.click();

    // The login: the owner's badge, and a wrong PIN answered.
    await page.getByRole('heading', { name: 'Who is working?' }).waitFor();
    await page.getByText('Zvomuya Pharmacy', { exact: true }).waitFor();
    await page.getByText('Version 2.3.0').waitFor();
    const owner = page.getByRole('button', { name: /Tendai Moyo/ });
    assert.equal(await owner.locator('.badge').textContent(), 'TM');
    await owner.click();
    await page.getByText('Your PIN', { exact: true }).waitFor();
    const logIn = page.getByRole('button', { name: 'Log in' });
    await keypad(page, '111');
    assert.equal(await logIn.isDisabled(), true, 'three digits are not a PIN');
    await keypad(page, '1');
    await page.waitForFunction(() => document.querySelectorAll('.pin-dots .dot.filled').length === 4);
    await logIn.click();
    await page.getByRole('alert').filter({ hasText: 'Incorrect PIN' }).waitFor();
    // The digits are cleared (the sentence may be drawn a moment before the dots are).
    await page.waitForFunction(() => document.querySelectorAll('.pin-dots .dot.filled').length === 0);
    await screenshot(page, 'login-wrong-pin');

    // The right PIN, typed on the keyboard this time.
    await page.keyboard.type('2468');
    await page.waitForFunction(() => document.querySelectorAll('.pin-dots .dot.filled').length === 4);
    await screenshot(page, 'login-pin');
    await page.keyboard.press('Enter');

    // Opening the shift with a float.
    await page.getByRole('heading', { name: 'Open Shift' }).waitFor();
    await page.getByText('Tendai Moyo · Zvomuya Pharmacy').waitFor();
    const float = page.getByLabel('Opening cash float (USD)');
    assert.equal(await float.inputValue(), '50.00');
    await page.getByText('Drawer starts with $50.00.').waitFor();
    await float.fill('');
    await page.getByText('Drawer starts with $0.00.').waitFor();
    await float.fill('75.5');
    await page.getByText('Drawer starts with $75.50.').waitFor();
    await screenshot(page, 'open-shift');
    await page.getByRole('button', { name: 'Start Selling' }).click();
    await page.locator('[data-screen="till"]').waitFor();
    await screenshot(page, 'till');

    const file = DATABASE(home);
    const shifts = sql(file, 'SELECT s.opening_float, s.closed_at, st.name, st.role, t.device_label FROM shift_report s ' +
      'JOIN staff st ON st.id = s.staff_id JOIN till t ON t.id = s.till_id');
    assert.deepEqual(shifts, [[7550, null, 'Tendai Moyo', 'owner', 'Till 1']]);
    assert.deepEqual(sql(file, 'SELECT name, trading_name, vat_number, costing_method, industry FROM business'),
      [['Zvomuya Pharmacy (Pvt) Ltd', 'Zvomuya Pharmacy', '220123456', 'fefo', 'pharmacy']]);
    assert.deepEqual(sql(file, 'SELECT timezone FROM branch'), [['Africa/Harare']]);
    assert.deepEqual(sql(file, 'SELECT COUNT(*), SUM(track_expiry) FROM product'), [[4, 4]]);
    assert.deepEqual(sql(file, "SELECT detail FROM audit_log WHERE action = 'shift_open'"), [['Float 75.50']]);

    // The approval dialog the till's own dialogs use: a wrong PIN is answered, the owner's approves.
    await page.evaluate(async () => {
      const { render } = await import('preact');
      const { html } = await import('/html.js');
      const { ManagerPinDialog } = await import('/components/manager_pin_dialog.js');
      const host = document.createElement('div');
      host.id = 'approval-test';
      document.body.append(host);
      window.approvedBy = null;
      render(html`<${ManagerPinDialog} title="Approve this discount" detail="A discount of 20%"
          onApproved=${(p) => { window.approvedBy = p.name; }} onClose=${() => {}} />`, host);
    });
    const approval = page.getByRole('dialog', { name: 'Approve this discount' });
    await approval.getByText('A discount of 20%').waitFor();
    const pin = approval.getByLabel('Manager / owner PIN');
    await page.waitForFunction(() => document.activeElement?.id === 'manager-pin');
    const approve = approval.getByRole('button', { name: 'Approve' });
    await pin.pressSequentially('999');
    assert.equal(await approve.isDisabled(), true, 'three digits are no PIN');
    await pin.pressSequentially('9x');
    await page.waitForFunction(() => document.getElementById('manager-pin').value === '9999');
    await approve.click();
    await approval.getByRole('alert').filter({ hasText: 'Not a valid manager or owner PIN' }).waitFor();
    assert.equal(await pin.inputValue(), '', 'the field is cleared');
    await screenshot(page, 'manager-pin-refused');
    await pin.pressSequentially('2468');
    await page.waitForFunction(() => document.getElementById('manager-pin').value === '2468');
    await pin.press('Enter');
    await page.waitForFunction(() => window.approvedBy === 'Tendai Moyo');
    await page.evaluate(async () => {
      const { render } = await import('preact');
      render(null, document.getElementById('approval-test'));
    });

    // The back office from the till: the owner's home is the Glance; the search finds a screen.
    await page.getByRole('button', { name: 'Back office' }).click();
    await page.getByRole('button', { name: 'Kestro Glance' }).waitFor();
    await page.getByText('Counter, Till 1').waitFor();
    await page.getByText('Kestro POS 2.3.0').waitFor();
    await screenshot(page, 'back-office');
    await page.keyboard.press('/');
    await page.keyboard.type('users');
    await page.getByRole('option', { name: /Users/ }).waitFor();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Users' }).waitFor();
    await page.getByText('Control Hub / Users').waitFor();
    await screenshot(page, 'back-office-users');
    await page.getByRole('button', { name: 'Back to till' }).click();
    await page.locator('[data-screen="till"]').waitFor();

    // Locking the till leaves the shift open: the next login takes it up again, with no second row.
    await page.getByRole('button', { name: 'Lock' }).click();
    await page.getByRole('heading', { name: 'Who is working?' }).waitFor();
    await page.getByRole('button', { name: /Tendai Moyo/ }).click();
    await page.keyboard.type('2468');
    await page.waitForFunction(() => document.querySelectorAll('.pin-dots .dot.filled').length === 4);
    await page.keyboard.press('Enter');
    await page.locator('[data-screen="till"]').waitFor();
    assert.deepEqual(sql(file, 'SELECT COUNT(*), MIN(opening_float) FROM shift_report WHERE closed_at IS NULL'),
      [[1, 7550]]);

    assert.deepEqual(problems, [], 'the page raised no script errors');
    console.log('ok - a new shop is set up, logged into and opened for selling');
  } finally {
    await opened.close();
  }
}

try {
  await firstHour();
} catch (e) {
  console.error(`not ok - ${e.stack ?? e}`);
  process.exit(1);
}
