// What a new user types that the program must not misread, in the browser preview in Debian's
// chromium: a VAT number of letters and an over-long name in the set-up wizard, the page
// reloaded half-way through the wizard (the answers come back), the focus on the owner's name
// and on the float, and a float typed with a decimal comma ("50,00"), which is refused with a
// sentence rather than read as 5,000.00. The shift's float is checked in the database file.
//
//   node tests/web/typed_input.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { DATABASE, openPreviewPage, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node typed_input.test.mjs path/to/kestro-pos');
  process.exit(2);
}

const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? '');

async function typedInput() {
  // Only the page's script errors count here, not what it writes to the console.
  const opened = await openPreviewPage(binary, 'kestro-typed-input-', { ignored: () => true });
  const { home, preview, page, problems } = opened;
  try {
    await page.goto(preview.url);
    await page.getByRole('button', { name: /^The counter/ }).click();
    await page.getByText('Set up your business', { exact: true }).waitFor();
    const next = page.getByRole('button', { name: 'Next' });

    // Step 1: a name beyond 120 characters is refused with a sentence; trimmed to fit, it passes.
    await page.getByLabel('Registered business name *').fill('Z'.repeat(121));
    await page.getByLabel('Address *').fill('14 Robert Mugabe Way, Gweru');
    await page.getByRole('alert').filter({ hasText: 'The business name can be at most 120 characters.' }).waitFor();
    assert.equal(await next.isDisabled(), true, 'a name too long stops the step');
    await page.getByLabel('Registered business name *').fill('Zvomuya Hardware (Pvt) Ltd');
    await page.waitForFunction(() => !document.querySelector('.setup button[type=submit]').disabled);
    await next.click();

    // Step 2: the VAT number is checked as a party's is.
    await page.getByLabel('ZIMRA VAT number *').fill('abc');
    await page.getByRole('alert').filter({ hasText: 'VAT number must be digits only.' }).waitFor();
    assert.equal(await next.isDisabled(), true, '"abc" is no VAT number');
    await page.getByLabel('ZIMRA VAT number *').fill('220123456');
    await page.waitForFunction(() => !document.querySelector('.setup button[type=submit]').disabled);
    await next.click();
    await page.getByRole('button', { name: /^Hardware/ }).click();
    await page.locator('button[aria-pressed="true"]', { hasText: 'Hardware / Building Supplies' }).waitFor();

    // A reload half-way through: the wizard comes back at the same step with every answer.
    await page.reload();
    await page.locator('button[aria-pressed="true"]', { hasText: 'Hardware / Building Supplies' }).waitFor();
    await page.getByRole('button', { name: 'Back' }).click();
    assert.equal(await page.getByLabel('ZIMRA VAT number *').inputValue(), '220123456');
    await page.getByRole('button', { name: 'Back' }).click();
    assert.equal(await page.getByLabel('Registered business name *').inputValue(), 'Zvomuya Hardware (Pvt) Ltd');
    assert.equal(await page.getByLabel('Address *').inputValue(), '14 Robert Mugabe Way, Gweru');
    await next.click();
    await page.getByLabel('ZIMRA VAT number *').waitFor();
    await next.click();
    await page.getByRole('button', { name: /^Hardware/ }).waitFor();
    await next.click();

    // Step 4 puts the cursor in the owner's name.
    await page.getByLabel('Owner name *').waitFor();
    await page.waitForFunction(() => document.activeElement?.id === 'ownerName');
    await page.keyboard.type('Tendai Moyo');
    await page.getByLabel('Owner PIN (min 4 digits) *').fill('2468');
    await page.getByLabel('Confirm PIN *').fill('2468');
    await page.waitForFunction(() => !document.querySelector('.setup button[type=submit]').disabled);
    await page.getByRole('button', { name: 'Create business & start' }).click();

    await page.getByRole('heading', { name: 'Who is working?' }).waitFor();
    await page.getByRole('button', { name: /Tendai Moyo/ }).click();
    await page.getByText('Your PIN', { exact: true }).waitFor();
    await page.keyboard.type('2468');
    await page.waitForFunction(() => document.querySelectorAll('.pin-dots .dot.filled').length === 4);
    await page.keyboard.press('Enter');

    // The float takes the focus; "50,00" is refused with its sentence, never read as 5,000.00.
    await page.getByRole('heading', { name: 'Open Shift' }).waitFor();
    await page.waitForFunction(() => document.activeElement?.id === 'openingFloat');
    assert.equal(await focusedId(page), 'openingFloat');
    const float = page.getByLabel('Opening cash float (USD)');
    const start = page.getByRole('button', { name: 'Start Selling' });
    await float.fill('50,00');
    await page.getByRole('alert').filter({ hasText: 'Use a point for cents, for example 50.00.' }).waitFor();
    assert.equal(await start.isDisabled(), true);
    await float.fill('1,234.56');
    await page.getByText('Drawer starts with $1,234.56.').waitFor();
    await start.click();
    await page.locator('[data-screen="till"]').waitFor();

    const file = DATABASE(home);
    assert.deepEqual(sql(file, 'SELECT opening_float FROM shift_report'), [[123456]]);
    assert.deepEqual(sql(file, 'SELECT name, vat_number, industry FROM business'),
      [['Zvomuya Hardware (Pvt) Ltd', '220123456', 'hardware']]);
    assert.deepEqual(sql(file, "SELECT detail FROM audit_log WHERE action = 'runSetup'"),
      [['Set up Zvomuya Hardware (Pvt) Ltd on this machine']]);
    assert.deepEqual(problems, [], 'the page raised no script errors');
    console.log('ok - what a new user types is read as meant or refused with a sentence');
  } finally {
    await opened.close();
  }
}

try {
  await typedInput();
} catch (e) {
  console.error(`not ok - ${e.stack ?? e}`);
  process.exit(1);
}
