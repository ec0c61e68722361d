// Mobile money in the browser preview as a new user meets it: Mobile Money set up while the
// "still needed" list shrinks, a number checked, a sale paid by EcoCash against the EcoCash double
// (pending, then confirmed), a second request abandoned with Cancel, which stops the wait as
// "Stop waiting" does (the line then blocks the sale until it is removed), and that payment
// found later by "Check now" and accounted for.
// The preview is the test host, which also trusts the double's CA.
//
//   node tests/web/mobile_money.test.mjs path/to/kestro-pos-test-host path/to/ecocash-double
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

import { DATABASE, leaveReceipt, openPreviewPage, openScreen, setUpGrocer, sql, sqlWrite } from './till_harness.mjs';

const [binary, doubleProgram] = process.argv.slice(2);
if (!binary || !doubleProgram) {
  console.error('usage: node mobile_money.test.mjs path/to/kestro-pos-test-host path/to/ecocash-double');
  process.exit(2);
}

async function startDouble(folder) {
  const child = spawn(doubleProgram, [folder], { stdio: ['pipe', 'pipe', 'inherit'] });
  const info = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the EcoCash double printed nothing within 10 s')), 10000);
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(JSON.parse(line));
    });
    child.on('exit', (code) => reject(new Error(`the EcoCash double ended with ${code}`)));
  });
  return { ...info, release: () => child.stdin.write('release\n'), stop: () => child.stdin.end() };
}

// A box the page draws from C++'s answer: ticked once the answer says so.
async function tick(box) {
  await box.click();
  for (let i = 0; i < 100 && !(await box.isChecked()); i += 1) await new Promise((r) => setTimeout(r, 50));
  assert.equal(await box.isChecked(), true);
}

async function stillNeeded(page) {
  const list = page.getByTestId('mm-needed');
  return (await list.count()) === 0 ? 0 : list.locator('li').count();
}

async function waitForNeeded(page, n) {
  await page.waitForFunction((want) => {
    const box = document.querySelector('[data-testid="mm-needed"]');
    return (box ? box.querySelectorAll('li').length : 0) === want;
  }, n);
}

async function mobileMoney() {
  let ecocash = null;
  const opened = await openPreviewPage(binary, 'kestro-momo-', {
    prepare: async (home) => {
      ecocash = await startDouble(home);
      process.env.KESTRO_TEST_TRUSTED_PEM = ecocash.caFile;
    },
  });
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    const file = DATABASE(home);

    // A '/' typed the moment the back office is drawn already goes to its search.
    await page.evaluate(() => {
      window.slashReachedSearch = new Promise((resolve) => {
        const drawn = new MutationObserver(() => {
          const box = document.querySelector('.bo-header input[type=search]');
          if (!box) return;
          drawn.disconnect();
          document.body.dispatchEvent(new KeyboardEvent('keydown', { key: '/', bubbles: true, cancelable: true }));
          resolve(document.activeElement === box);
        });
        drawn.observe(document.body, { childList: true, subtree: true });
      });
    });
    await page.getByRole('button', { name: 'Back office' }).click();
    assert.equal(await page.evaluate(() => window.slashReachedSearch), true, "a '/' as the back office shows focuses its search");
    await page.keyboard.press('Escape');

    // Mobile Money: what is still needed shrinks as the form fills.
    await page.getByRole('button', { name: 'Kestro Glance' }).waitFor();
    await openScreen(page, 'mobile', 'Mobile Money');
    await page.getByText('Still needed before this can be switched on:').waitFor();
    assert.equal(await stillNeeded(page), 6);
    await page.getByLabel('Merchant code').fill('MC-0042');
    await waitForNeeded(page, 5);
    await page.getByLabel('Merchant number').fill('0771000042');
    await waitForNeeded(page, 4);
    await page.getByLabel('Merchant name').fill('Mbare Fresh');
    await tick(page.getByRole('checkbox', { name: 'USD' }));
    await waitForNeeded(page, 3);
    await page.getByLabel(/^API username/).fill(ecocash.username);
    await page.getByLabel(/^API password/).fill(ecocash.password);
    await waitForNeeded(page, 1);
    await page.getByLabel(/^Merchant PIN/).fill('40961');
    await waitForNeeded(page, 0);
    await page.getByTestId('mm-number').fill('0771234567');
    await page.waitForFunction(() => document.querySelector('[data-testid="mm-number-out"]')?.textContent ===
      '263771234567  (+263 77 123 4567)');
    await tick(page.getByRole('checkbox', { name: 'Offer EcoCash at the till' }));
    await page.getByRole('button', { name: 'Save settings' }).click();
    await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor();
    await page.getByText('Credentials are stored and encrypted.').waitFor();
    const [[credentials]] = sql(file, 'SELECT credentials FROM mobile_money_config');
    assert.match(credentials, /^dpapi:v1:/);
    assert.equal(credentials.includes('40961') || credentials.includes(ecocash.password), false);
    // The sandbox address of this till is the double's.
    sqlWrite(file, [["UPDATE mobile_money_config SET base_url = ?", [ecocash.baseUrl]]]);

    // At the till: pay by EcoCash, pending then confirmed, and complete the sale.
    await page.getByRole('button', { name: 'Back to till' }).click();
    await page.locator('.tile', { hasText: 'Bread Loaf' }).click();
    await page.getByRole('button', { name: /^Charge \$[1-9]/ }).click();
    const payment = page.getByRole('dialog', { name: 'Take payment' });
    const leg0 = payment.getByTestId('leg-0');
    await leg0.getByRole('button', { name: 'EcoCash', exact: true }).click();
    await leg0.getByLabel('Customer EcoCash number').fill('077 123 4567');
    await leg0.getByText('Sending to +263 77 123 4567').waitFor();
    await leg0.getByRole('button', { name: 'Request on phone' }).click();
    await leg0.getByRole('button', { name: 'Stop waiting' }).waitFor();
    await leg0.getByText(/^EcoCash confirmed \$\d+\.\d\d \(MP\d+\)$/).waitFor({ timeout: 30000 });
    await payment.getByRole('button', { name: 'Complete sale' }).click();
    await payment.waitFor({ state: 'detached' });
    await leaveReceipt(page);
    assert.deepEqual(sql(file, "SELECT p.state, p.sale_id = s.id, pay.channel FROM mobile_payment p JOIN sale s " +
      "ON s.id = p.sale_id JOIN payment pay ON pay.sale_id = s.id"), [['confirmed', 1, 'ecocash_api']]);

    // Request again and stop waiting: the sale cannot complete until that line is gone.
    await page.locator('.tile', { hasText: 'Bread Loaf' }).click();
    await page.getByRole('button', { name: /^Charge \$[1-9]/ }).click();
    await leg0.getByRole('button', { name: 'EcoCash', exact: true }).click();
    await leg0.getByLabel('Customer EcoCash number').fill('0771234567');
    await leg0.getByRole('button', { name: 'Request on phone' }).click();
    await leg0.getByText('Waiting for the customer to enter their PIN.').waitFor({ timeout: 15000 });
    // Cancel while the phone is asked stops the wait as "Stop waiting" does, and the dialog stays
    // to say so: the customer may still pay.
    await payment.getByRole('button', { name: 'Cancel', exact: true }).click();
    await leg0.getByText('Stopped waiting. The payment may still complete.').waitFor({ timeout: 15000 });
    assert.equal(await payment.isVisible(), true, 'Cancel while waiting leaves the dialog open');
    await leg0.getByText(/^Nothing has been sold and nothing has been recorded against this sale\./).waitFor();
    assert.equal(await payment.getByRole('button', { name: 'Complete sale' }).isDisabled(), true);
    await leg0.getByRole('button', { name: 'Try again' }).waitFor();
    const total = await payment.getByTestId('payment-total').textContent();
    await payment.getByRole('button', { name: '+ Add another payment method' }).click();
    const leg1 = payment.getByTestId('leg-1');
    await leg1.getByRole('button', { name: 'Cash', exact: true }).click();
    await leg1.getByTestId('amount-1').fill(total.replace('$', ''));
    assert.equal(await payment.getByRole('button', { name: 'Complete sale' }).isDisabled(), true);
    await leg0.getByRole('button', { name: 'Remove' }).click();
    await payment.getByRole('button', { name: 'Complete sale' }).click();
    await payment.waitFor({ state: 'detached' });
    await leaveReceipt(page);

    // The customer confirms after all; "Check now" finds it, with no sale, and it is accounted for.
    ecocash.release();
    await page.getByRole('button', { name: 'Back office' }).click();
    // The back office is drawn (its menu's first entry); the Glance's own heading shows only
    // while it reads the books, which a quick host may finish before it is seen.
    await page.getByRole('button', { name: 'Kestro Glance' }).waitFor();
    await openScreen(page, 'mobile', 'Mobile Money');
    const review = page.getByTestId('mm-review');
    await review.getByText(/^Still waiting on an answer from EcoCash\./).waitFor();
    await review.getByRole('button', { name: 'Check now' }).click();
    await review.getByText('Checked 1, 1 now settled.').waitFor();
    await review.getByText('Money received with no sale against it.').waitFor();
    await review.getByRole('button', { name: 'Accounted for' }).click();
    await review.getByText('Nothing outstanding. Every EcoCash payment has either settled against a sale or been accounted for.').waitFor();

    assert.deepEqual(sql(file, 'SELECT state, sale_id IS NULL, reconciled_at IS NOT NULL FROM mobile_payment ORDER BY created_at'),
      [['confirmed', 0, 0], ['confirmed', 1, 1]]);
    assert.deepEqual(sql(file, "SELECT COUNT(*) FROM audit_log WHERE detail = 'EcoCash payment marked as accounted for'"), [[1]]);
    assert.deepEqual(problems, []);
  } finally {
    await opened.close(() => ecocash.stop());
  }
}

await mobileMoney();
console.log('mobile money: ok');
