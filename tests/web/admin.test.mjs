// The owner's housekeeping in the browser preview in Debian's chromium, as a new owner finds it:
// Business Settings changed and a large logo uploaded (stored scaled down), banking details
// added, a cashier added and the only owner refused a demotion, the Audit Trail filtered and
// exported to the Downloads folder, and Kiosk Mode opened. The database and the saved file are
// read back.
//
//   node tests/web/admin.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

import { DATABASE, holdView, openPreviewPage, openScreen as openAnyScreen, rendered, setUpCounter, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node admin.test.mjs path/to/kestro-pos');
  process.exit(2);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), 8 + data.length);
  return out;
}
// A plain RGB PNG of the given size, striped so that it is not one colour.
function png(width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) rows[y * (width * 3 + 1) + 1 + x * 3] = (x >> 4) & 1 ? 200 : 30;
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

const openScreen = (page, typed, heading) => openAnyScreen(page, typed, heading, { caseless: true });

async function admin() {
  const opened = await openPreviewPage(binary, 'kestro-admin-');
  const { home, preview, page, problems } = opened;
  try {
    page.on('dialog', (d) => d.accept());
    await setUpCounter(page, preview.url);
    const file = DATABASE(home);
    await page.getByRole('button', { name: 'Back office' }).click();
    await page.getByRole('button', { name: 'Kestro Glance' }).waitFor();

    // Business Settings: a trading name, the narrow roll, an unreadable tax rate put right.
    await openScreen(page, 'business', 'Business Settings');
    const settings = page.locator('form.business-settings');
    await settings.getByLabel('Trading name').fill('Mbare Tools');
    await settings.getByLabel('Receipt paper width').selectOption('58');
    const rate = settings.getByLabel('Corporate income tax rate (%)');
    await rate.fill('twenty');
    await page.getByText('Type the rate as a percentage, for example 24.').waitFor();
    await rate.fill('24');
    await page.getByText('Type the rate as a percentage, for example 24.').waitFor({ state: 'detached' });

    // A logo of 2000 by 1000 pixels is scaled on the page's canvas to 512 by 256.
    const logoFile = join(home, 'logo.png');
    writeFileSync(logoFile, png(2000, 1000));
    await settings.getByLabel('Upload logo').setInputFiles(logoFile);
    await page.getByText(/^Scaled to 512×256, \d+ KB\. Not saved yet\.$/).waitFor();
    await page.getByRole('heading', { name: 'How it will print' }).waitFor();
    await settings.getByRole('button', { name: 'Save settings' }).click();
    // The whole text: the logo's status line ("... Not saved yet.") holds the word too, and
    // matching it read the database before the save had finished.
    await settings.getByRole('status').filter({ hasText: /^Saved$/ }).waitFor();
    const [[trading, width, taxBp, logo]] = sql(file, 'SELECT trading_name, receipt_width_mm, income_tax_bp, logo FROM business');
    assert.deepEqual([trading, width, taxBp], ['Mbare Tools', 58, 2400]);
    assert.ok(logo.startsWith('data:image/png;base64,'), 'the logo is stored as a PNG data URI');
    const stored = Buffer.from(logo.slice('data:image/png;base64,'.length), 'base64');
    assert.deepEqual([stored.readUInt32BE(16), stored.readUInt32BE(20)], [512, 256], 'the stored logo is 512 by 256');
    await page.getByText(/^Stored at \d+ KB\. Appears on receipts and on A4 invoices\.$/).waitFor();

    // Banking details: one account number filled, the other left empty.
    await page.getByRole('button', { name: '+ Add banking details' }).click();
    await page.getByLabel('Bank name').fill('CBZ Bank');
    await page.getByLabel('Account numbers number 1').fill('9140 0048 160 55');
    await page.locator('.paydetail-preview').getByText('USD $: 9140 0048 160 55').waitFor();
    await page.getByRole('button', { name: 'Save banking details' }).click();
    await page.getByRole('status').filter({ hasText: 'Payment details added.' }).waitFor();
    await page.locator('.paydetail-block').getByText('On invoices, statements, quotations').waitFor();
    assert.deepEqual(sql(file, 'SELECT bank_name, account_name, accounts_json, active FROM payment_detail'),
      [['CBZ Bank', 'MBARE HARDWARE (PVT) LTD', '[{"label":"USD $","number":"9140 0048 160 55"},{"label":"ZWG","number":""}]', 1]]);
    assert.deepEqual(sql(file, "SELECT detail FROM audit_log WHERE entity = 'payment_detail' AND action = 'config_change'"),
      [['Added payment details "Banking Details" at CBZ Bank: USD $ 9140 0048 160 55']]);

    // Users: a cashier added; the only owner cannot be made a manager.
    await openScreen(page, 'users', 'Users');
    await page.getByRole('button', { name: '+ Add user' }).click();
    const adding = page.getByRole('dialog', { name: 'Add user' });
    await adding.getByLabel('Name', { exact: true }).fill('Rudo Dube');
    // A PIN typed while the host is slow to answer stays in its field: the render before the
    // answer must not put the older answer's PIN back.
    const releaseUsers = await holdView(page, 'users');
    await adding.getByLabel('PIN (min 4 digits)').fill('2468');
    await rendered(page);
    assert.equal(await adding.getByLabel('PIN (min 4 digits)').inputValue(), '2468', 'the PIN typed stays while its answer is awaited');
    await releaseUsers();
    await adding.getByLabel('PIN (min 4 digits)').fill('');
    // An answer of the view arriving while the PIN is typed leaves the caret in the PIN field.
    await adding.getByLabel('PIN (min 4 digits)').click();
    const answered = page.waitForResponse((r) => r.url().includes('/bridge/invoke') && (r.request().postData() ?? '').includes('"pin":"1"'));
    await page.keyboard.type('1');
    await answered;
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await page.keyboard.type('35');
    assert.equal(await adding.getByLabel('Name', { exact: true }).inputValue(), 'Rudo Dube', 'the name keeps what was typed in it');
    await adding.getByLabel('PIN (min 4 digits)').fill('135');
    assert.ok(await adding.getByRole('button', { name: 'Save' }).isDisabled(), 'three digits are not a PIN');
    // The host is too busy to answer the four-digit PIN's view five times running: the dialog
    // goes on asking until it is answered, and only then is "Save" enabled.
    let refused = 0;
    const busy = async (route) => {
      const body = route.request().postData() ?? '';
      if (refused < 5 && body.includes('"id":"users"') && body.includes('"pin":"1357"')) {
        refused += 1;
        return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'Kestro POS is busy.' }) });
      }
      return route.continue();
    };
    await page.route('**/bridge/invoke', busy);
    await adding.getByLabel('PIN (min 4 digits)').fill('1357');
    await adding.getByRole('button', { name: 'Save' }).and(page.locator(':enabled')).waitFor();
    assert.equal(refused, 5, 'the view was refused five times before it was answered');
    await page.unroute('**/bridge/invoke', busy);
    await adding.getByRole('button', { name: 'Save' }).and(page.locator(':enabled')).click();
    await adding.waitFor({ state: 'detached' });
    await page.getByRole('cell', { name: 'Rudo Dube' }).waitFor();
    assert.deepEqual(sql(file, "SELECT role, active, may_use_desk FROM staff WHERE name = 'Rudo Dube'"), [['cashier', 1, 0]]);
    await page.getByRole('row', { name: /Tendai Moyo/ }).getByRole('button', { name: 'Edit' }).click();
    const editing = page.getByRole('dialog', { name: 'Edit user' });
    await editing.getByLabel('Role').selectOption('manager');
    await editing.getByRole('button', { name: 'Save' }).click();
    await editing.getByRole('alert').filter({ hasText: 'There must always be an active owner. Make someone else an owner first.' }).waitFor();
    assert.deepEqual(sql(file, "SELECT role FROM staff WHERE name = 'Tendai Moyo'"), [['owner']]);
    await editing.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('row', { name: /Rudo Dube/ }).getByRole('button', { name: 'History' }).click();
    const history = page.getByRole('dialog', { name: 'History: Rudo Dube' });
    await history.getByText('User saved').waitFor();
    await history.getByRole('button', { name: 'Close' }).click();

    // The Audit Trail: the users' area, then a search, exported.
    await openScreen(page, 'audit', 'Audit Trail');
    await page.getByLabel('Area').selectOption('people');
    await page.getByRole('button', { name: 'Show everything' }).waitFor();
    await page.getByLabel('Search', { exact: true }).fill('Rudo');
    await page.locator('.audit-count').getByText(/^1 entry/).waitFor();
    await page.getByRole('cell', { name: /Added user Rudo Dube/ }).waitFor();
    await page.getByRole('button', { name: 'Export CSV' }).click();
    const note = page.locator('.audit-count .note');
    await note.waitFor();
    const said = (await note.textContent()).match(/^Audit trail saved to (.+\/audit-trail-\d{4}-\d{2}-\d{2}\.csv)\.$/);
    assert.ok(said, `the note names the saved file: ${await note.textContent()}`);
    assert.ok(said[1].startsWith(join(home, 'Downloads')), 'the file is in the Downloads folder');
    const lines = readFileSync(said[1], 'utf8').split('\n');
    assert.equal(lines[0], 'When,Who,Role,Where,Area,What,Detail,Outcome,Approved by,Changes');
    assert.equal(lines.length, 2);
    assert.match(lines[1], /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}\+02:00,Tendai Moyo,Owner,Counter,Users and logins,User saved,"Added user Rudo Dube \(cashier\), with a new PIN",Done,,/);

    // Kiosk Mode says where this is done instead.
    await openScreen(page, 'kiosk', 'Kiosk mode');
    await page.getByRole('heading', { name: 'Kiosk mode is for Android tablets' }).waitFor();
    // The sample invoice's style attributes are refused as the frame parses them and applied
    // through the style object afterwards, as every printed paper's are.
    assert.deepEqual(problems.filter((p) => !/style-src.*style attributes/.test(p)), [], 'no script errors');
  } finally {
    await opened.close();
  }
}

await admin();
console.log('admin: ok');
