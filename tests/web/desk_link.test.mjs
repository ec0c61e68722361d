// The desk link as a new shop meets it, with the real program on loopback: a counter and two
// desks as separate processes with data folders of their own, their previews driven in Debian's
// chromium. Searches go to 127.0.0.1 only (KESTRO_DESK_DISCOVERY), never to the network.
//
//   node tests/web/desk_link.test.mjs path/to/kestro-pos [artefacts folder]
import assert from 'node:assert/strict';
import { createSocket } from 'node:dgram';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  DATABASE, keypad, openBrowser, openScreen, setUpCounter, sql, sqlWrite, startPreview as startSharedPreview,
} from './till_harness.mjs';

const [binary, artefacts = join(process.cwd(), 'test-artifacts', 'desk-link')] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node desk_link.test.mjs path/to/kestro-pos [artefacts folder]');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const PAIRING_FILE = (home) => join(home, 'data', 'com.kestrolabs.pos', 'desk-pairing.json');

function freePort(kind) {
  return new Promise((resolve, reject) => {
    if (kind === 'udp') {
      const s = createSocket('udp4');
      s.bind(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
      s.on('error', reject);
      return;
    }
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => resolve(port)); });
    srv.on('error', reject);
  });
}

// A preview whose searches for the desk link go to `discovery` on loopback only.
const startPreview = (home, discovery) =>
  startSharedPreview(binary, home, { env: { KESTRO_DESK_DISCOVERY: `127.0.0.1:${discovery}` } });

// A store action through the page's own bridge, as the page calls it.
function act(page, name, ...args) {
  return page.evaluate(async ([n, a]) => {
    const { invoke } = await import('/bridge.js');
    try {
      return { ok: true, value: await invoke('store:' + n, a) };
    } catch (e) {
      return { ok: false, error: e.message };
    }
  }, [name, args]);
}

async function openDesks(page) {
  await page.getByRole('button', { name: 'Back office' }).click();
  await page.locator('.group-head', { hasText: 'Control Hub' }).click();
  await page.locator('.nav-entry', { hasText: /^Desks$/ }).click();
  await page.getByRole('heading', { name: 'Desks', exact: true }).waitFor();
}

async function chooseDesk(page, url) {
  await page.goto(url);
  await page.getByRole('button', { name: /^A desk/ }).click();
  await page.getByRole('button', { name: 'Yes, make it a desk' }).click();
  await page.getByRole('heading', { name: 'Pair this desk with the counter' }).waitFor();
}

async function main() {
  const discovery = await freePort('udp');
  const deskPort = await freePort('tcp');
  const homes = [0, 1, 2].map(() => mkdtempSync(join(tmpdir(), 'kestro-desk-link-')));
  const [counterHome, desk1Home, desk2Home] = homes;
  const previews = [];
  const opened = await openBrowser();
  const browser = opened.context;
  try {
    const counter = await startPreview(counterHome, discovery);
    previews.push(counter);
    const desk1 = await startPreview(desk1Home, discovery);
    previews.push(desk1);
    const desk2 = await startPreview(desk2Home, discovery);
    previews.push(desk2);

    // The counter: set up, its port for desks kept in its settings, desks turned on.
    const till = await browser.newPage();
    await setUpCounter(till, counter.url);
    const [[businessId]] = sql(DATABASE(counterHome), 'SELECT id FROM business');
    sqlWrite(DATABASE(counterHome), [[
      'INSERT INTO desk_service_config (business_id, enabled, port, updated_at) VALUES (?, 0, ?, ?)',
      [businessId, deskPort, new Date().toISOString()]]]);
    await openDesks(till);
    await till.getByRole('button', { name: 'Turn on' }).click();
    await till.locator('.desk-fingerprint').waitFor();
    const fingerprint = (await till.locator('.desk-fingerprint').textContent()).trim();
    assert.match(fingerprint, /^([0-9a-f]{4} ){15}[0-9a-f]{4}$/, 'the fingerprint in groups of four');
    await till.getByRole('button', { name: 'Show a pairing code' }).click();
    await till.locator('.pairing-code').waitFor();
    await till.getByRole('button', { name: 'Cancel' }).click();
    await till.locator('.pairing-code').waitFor({ state: 'detached' });
    console.log('ok - the counter answers desks, shows its fingerprint, and a code can be cancelled');

    // Desk 1 finds the counter by itself, pairs with the code, and logs in.
    await till.getByRole('button', { name: 'Show a pairing code' }).click();
    const code = (await till.locator('.pairing-code').textContent()).trim();
    const one = await browser.newPage();
    await chooseDesk(one, desk1.url);
    const address = one.getByLabel('Counter', { exact: true });
    await one.waitForFunction((p) => document.querySelector('input[name=address]')?.value === `127.0.0.1:${p}`, deskPort);
    assert.equal(await address.inputValue(), `127.0.0.1:${deskPort}`, 'a lone counter found is chosen');
    await one.locator('.fingerprint', { hasText: fingerprint }).waitFor();
    await one.locator('input[name=code]').fill(code.toLowerCase().replace('-', ' '));
    assert.equal(await one.locator('input[name=code]').inputValue(), code.replace('-', ' '), 'the code in capitals');
    await one.waitForFunction(() => !document.querySelector('.desk-pairing button[type=submit]').disabled);
    await one.getByRole('button', { name: 'Pair', exact: true }).click();
    await one.getByRole('button', { name: /Tendai Moyo/ }).click();
    await keypad(one, '2468');
    await one.getByRole('button', { name: 'Log in' }).click();
    await one.locator('.bo-nav').waitFor();
    await till.locator('.pairing-code').waitFor({ state: 'detached', timeout: 10000 });
    console.log('ok - a desk finds the counter, pairs with its code and logs in');

    // A customer saved at the desk is in the counter's books, recorded as the desk's doing.
    const saved = await act(one, 'saveCustomer', { name: 'Chipo Moyo', phone: '0772 000 111' });
    assert.equal(saved.ok, true, saved.error);
    const [[deskId]] = sql(DATABASE(counterHome), 'SELECT id FROM paired_desk WHERE removed_at IS NULL');
    assert.deepEqual(sql(DATABASE(counterHome), "SELECT COUNT(*) FROM customer WHERE name = 'Chipo Moyo'"), [[1]]);
    const rows = sql(DATABASE(counterHome), "SELECT device FROM audit_log WHERE action = 'saveCustomer'");
    assert.deepEqual(rows, [[deskId]], "the customer's audit row names the desk");
    console.log('ok - a desk saves a customer into the counter\'s books');

    // The back office at the desk reads its screens through the link: Products & Pricing shows
    // the counter's samples, at the smallest window the program supports.
    await one.setViewportSize({ width: 1024, height: 680 });
    const [[sampleCount]] = sql(DATABASE(counterHome), 'SELECT COUNT(*) FROM product WHERE active = 1');
    assert.ok(sampleCount > 0, 'the counter has products to show');
    await openScreen(one, 'Products', 'Products & Pricing');
    await one.locator('.products-table tbody tr').first().waitFor();
    const [[firstName]] = sql(DATABASE(counterHome), 'SELECT name FROM product WHERE active = 1 ORDER BY name LIMIT 1');
    await one.locator('.products-table tbody tr', { hasText: firstName }).first().waitFor();
    await one.screenshot({ path: join(artefacts, 'desk-products-1024x680.png') });
    console.log('ok - the desk opens Products & Pricing with the counter\'s rows');

    // Every back-office screen that was blank at a desk shows what the counter holds, and none
    // says it cannot be shown.
    for (const heading of ['Customers', 'Suppliers', 'Expenses', 'Customer & Supplier Accounts', 'Estimates',
      'Expiry Alerts', 'Sales Report', 'Chart of Accounts']) {
      const search = one.getByPlaceholder('Search screens and products');
      await search.fill(heading);
      const named = new RegExp(heading.replace(/[.*+?^${}()|[\]\\&]/g, '\\$&'));
      await one.getByRole('option', { name: named }).first().click();
      await one.locator('section.content .trail', { hasText: heading }).waitFor();
      await one.waitForFunction(() => {
        const content = document.querySelector('section.content');
        return content && content.querySelector('table, form, input, select, button, p:not(.trail)');
      }, null, { timeout: 15000 });
      assert.equal(await one.getByText(/^This screen cannot be shown at this desk/).count(), 0, `${heading} opens at the desk`);
      await one.screenshot({ path: join(artefacts, `desk-${heading.toLowerCase().replace(/[^a-z]+/g, '-')}.png`) });
    }
    console.log('ok - the desk opens the back office\'s screens with the counter\'s records');

    // Desk 2 with a wrong code keeps nothing.
    const two = await browser.newPage();
    await chooseDesk(two, desk2.url);
    await two.waitForFunction(() => document.querySelector('input[name=address]')?.value);
    await till.getByRole('button', { name: 'Show a pairing code' }).click();
    await till.locator('.pairing-code').waitFor();
    await two.locator('input[name=code]').fill('AAAAA-AAAAA');
    await two.waitForFunction(() => !document.querySelector('.desk-pairing button[type=submit]').disabled);
    await two.getByRole('button', { name: 'Pair', exact: true }).click();
    await two.getByText(/^That code does not match/).waitFor();
    assert.equal(existsSync(PAIRING_FILE(desk2Home)), false, 'a refused pairing keeps nothing');
    console.log('ok - a wrong code pairs nothing');

    // Desk 1, removed at the counter, says so on its next request.
    await till.getByRole('button', { name: 'Cancel' }).click();
    till.once('dialog', (d) => d.accept());
    await till.getByRole('button', { name: 'Remove' }).click();
    await till.getByText('No desks paired.').waitFor();
    await act(one, 'stockOnHand');
    await one.getByRole('heading', { name: 'This desk has been removed' }).waitFor();
    await one.getByRole('button', { name: 'Pair again' }).click();
    await one.getByRole('heading', { name: 'Pair this desk with the counter' }).waitFor();
    console.log('ok - a removed desk says so and pairs again');
  } finally {
    await opened.close();
    for (const p of previews.reverse()) await p.stop();
    for (const h of homes) rmSync(h, { recursive: true, force: true });
  }
}

await main();
