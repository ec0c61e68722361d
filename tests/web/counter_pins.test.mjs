// Wrong PINs at the counter, in the browser preview in Debian's chromium, as a shop meets them:
// five wrong PINs and the keypad shows the wait it earned, the key stays off until it is over,
// and then the right PIN logs in; every wrong PIN is in the audit trail without the PIN. Then the
// back office keeps its header and "Back to till" in place while a long screen scrolls.
//
//   node tests/web/counter_pins.test.mjs path/to/kestro-pos [artefacts folder]
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { DATABASE, keypad, openPreviewPage, sql } from './till_harness.mjs';

const [binary, artefacts = join(process.cwd(), 'test-artifacts', 'counter-pins')] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node counter_pins.test.mjs path/to/kestro-pos [artefacts folder]');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });

const OWNER_PIN = '2468';

// One query of the database file, read with Python's sqlite3 module while the program has it open.
async function setUpShop(page) {
  await page.getByRole('button', { name: /^The counter/ }).click();
  await page.getByText('Set up your business', { exact: true }).waitFor();
  const next = page.getByRole('button', { name: 'Next' });
  await page.getByLabel('Registered business name *').fill('Mbare Hardware (Pvt) Ltd');
  await page.getByLabel('Address *').fill('7 Mbare Musika, Harare');
  await next.click();
  await page.getByLabel('This business is VAT registered').uncheck();
  await next.click();
  await page.getByRole('button', { name: /^Hardware/ }).click();
  await page.getByLabel('Pre-load sample products for this industry (you can edit or delete them)').uncheck();
  await next.click();
  await page.getByLabel('Owner name *').fill('Chipo Dube');
  await page.getByLabel('Owner PIN (min 4 digits) *').fill(OWNER_PIN);
  await page.getByLabel('Confirm PIN *').fill(OWNER_PIN);
  await page.waitForFunction(() => !document.querySelector('.setup button[type=submit]').disabled);
  await page.getByRole('button', { name: 'Create business & start' }).click();
  await page.getByRole('heading', { name: 'Who is working?' }).waitFor();
}

async function counterPins() {
  const opened = await openPreviewPage(binary, 'kestro-counter-pins-');
  const { home, preview, page, problems } = opened;
  try {
    await page.goto(preview.url);
    await page.getByRole('heading', { name: 'Is this machine the counter or a desk?' }).waitFor();
    await setUpShop(page);

    await page.getByRole('button', { name: /Chipo Dube/ }).click();
    await page.getByText('Your PIN', { exact: true }).waitFor();
    const logIn = page.getByRole('button', { name: 'Log in' });
    for (let i = 1; i <= 5; i += 1) {
      await keypad(page, '1357');
      await logIn.click();
      await page.getByRole('alert').filter({ hasText: 'Incorrect PIN' }).waitFor();
      await page.waitForFunction(() => document.querySelectorAll('.pin-dots .dot.filled').length === 0);
    }
    // The fifth wrong PIN earns a wait; the keypad says so and the key stays off meanwhile.
    const wait = page.getByRole('status').filter({ hasText: /^Too many wrong PINs in a row\. Try again in \d seconds?\.$/ });
    await wait.waitFor();
    await page.screenshot({ path: join(artefacts, '01-login-wait.png') });
    await keypad(page, OWNER_PIN);
    if (await wait.count() > 0) assert.equal(await logIn.isDisabled(), true, 'no try while the wait runs');
    // When it is over the line goes and the right PIN logs in.
    await page.getByRole('status').filter({ hasText: 'Too many wrong PINs' }).waitFor({ state: 'detached', timeout: 10000 });
    await page.waitForFunction(() => !document.querySelector('.keypad .key-submit').disabled);
    await logIn.click();
    await page.getByRole('heading', { name: 'Open Shift' }).waitFor();

    const file = DATABASE(home);
    assert.deepEqual(sql(file, "SELECT COUNT(*), MIN(outcome), MAX(outcome), MIN(detail) FROM audit_log WHERE action = 'login_failed'"),
      [[5, 'refused', 'refused', 'Wrong PIN at the counter']]);
    assert.deepEqual(sql(file, "SELECT COUNT(*) FROM audit_log WHERE detail LIKE '%1357%' OR changes_json LIKE '%1357%'"), [[0]]);

    // The back office: a long screen scrolls under a header and a "Back to till" that stay put.
    await page.getByRole('button', { name: 'Start Selling' }).click();
    await page.locator('[data-screen="till"]').waitFor();
    await page.getByRole('button', { name: 'Back office' }).click();
    const back = page.getByRole('button', { name: 'Back to till' });
    await back.waitFor();
    const header = page.locator('.bo-header');
    const before = { header: await header.boundingBox(), back: await back.boundingBox() };
    await page.evaluate(() => {
      const tall = document.createElement('div');
      tall.id = 'tall-screen';
      tall.style.height = '4000px';
      document.querySelector('.bo-main').append(tall);
    });
    await page.mouse.move(600, 400);
    await page.mouse.wheel(0, 2500);
    await page.waitForFunction(() => document.querySelector('.bo-main').scrollTop > 1000);
    await page.screenshot({ path: join(artefacts, '02-back-office-scrolled.png') });
    assert.equal(await page.evaluate(() => window.scrollY), 0, 'the page itself does not scroll');
    assert.deepEqual(await header.boundingBox(), before.header, 'the header stays in place');
    assert.deepEqual(await back.boundingBox(), before.back, '"Back to till" stays in place');
    const viewport = page.viewportSize();
    assert.ok(before.back.y + before.back.height <= viewport.height, '"Back to till" is in sight');
    await back.click();
    await page.locator('[data-screen="till"]').waitFor();

    assert.deepEqual(problems, [], 'the page raised no script errors');
    console.log('ok - wrong PINs earn a wait shown on the keypad, and the back office keeps its header');
  } finally {
    await opened.close();
  }
}

try {
  await counterPins();
} catch (e) {
  console.error(`not ok - ${e.stack ?? e}`);
  process.exit(1);
}
