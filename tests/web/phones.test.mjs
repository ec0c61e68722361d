// Phones and pulse in the browser preview as a new owner meets it, against the shops' relay run
// for the test and the phone double (tests/peers/relay_phone.py): the disclosure read before
// switching it on; Turn on joins the relay; "Link the owner's phone" shows a code, which the double reads
// off a screenshot with zbarimg and links with, and the dialog sees the new phone by itself; an
// estimate written on the phone appears in Estimates after its minute's round; "Copy profile for
// the phone" hands the profile over the phone link, read off the screen again, until "taken"
// shows; the phone unlinked at the end, the estimate stored once with its audit row. The preview is the test host, which is pointed at the relay and
// serves the phone link on loopback.
//
//   node tests/web/phones.test.mjs path/to/kestro-pos-test-host path/to/relay-for-tests
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

import { DATABASE, PYTHON, openPreviewPage, setUpGrocer, showScreen, sql } from './till_harness.mjs';

const [binary, relayProgram] = process.argv.slice(2);
if (!binary || !relayProgram) {
  console.error('usage: node phones.test.mjs path/to/kestro-pos-test-host path/to/relay-for-tests');
  process.exit(2);
}
const PHONE_DOUBLE = fileURLToPath(new URL('../peers/relay_phone.py', import.meta.url));

// A program that prints one JSON line and then serves until its stdin closes.
function startServing(program, args, what) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const first = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing within 60 s`)), 60000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(JSON.parse(line));
    });
    child.on('exit', (code) => reject(new Error(`${what} ended with ${code}`)));
  });
  return { child, lines, first, stop: () => child.stdin.end() };
}

// The phone double, one JSON request a line; each answer is awaited in turn.
function startPhone(relay) {
  const child = spawn(PYTHON, [PHONE_DOUBLE, relay.baseUrl, relay.clientKey, relay.caFile], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (line) => waiting.shift()?.(JSON.parse(line)));
  return {
    ask(request) {
      return new Promise((resolve, reject) => {
        waiting.push((answer) => (answer.ok ? resolve(answer) : reject(new Error(`the phone double: ${answer.error}`))));
        child.stdin.write(JSON.stringify(request) + '\n');
      });
    },
    stop: () => child.stdin.end(),
  };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function run() {
  let relay = null;
  let served = null;
  const opened = await openPreviewPage(binary, 'kestro-phones-', {
    viewport: { width: 1280, height: 800 },
    prepare: async (home) => {
      served = startServing(relayProgram, [home], 'the relay');
      relay = await served.first;
      if (relay.missing) return;
      process.env.KESTRO_TEST_RELAY_URL = relay.baseUrl;
      process.env.KESTRO_TEST_RELAY_CLIENT_KEY = relay.clientKey;
      process.env.KESTRO_TEST_TRUSTED_PEM = relay.caFile;
      process.env.KESTRO_TEST_PHONE_LINK_PORT = String(await freePort());
    },
  });
  const { home, preview, page, problems } = opened;
  if (relay.missing) {
    console.log(`skipped: ${relay.missing}`);
    served.stop();
    await opened.close();
    return;
  }
  const phone = startPhone(relay);
  try {
    await setUpGrocer(page, preview.url);
    const file = DATABASE(home);

    // The business does contract work, so the owner's phone is linked as such.
    await showScreen(page, '/shell/business_settings.js', 'BusinessSettingsScreen', 'business', 'Business Settings');
    const settings = page.locator('form.business-settings');
    await settings.getByLabel('This business also does contract work').check();
    await settings.getByRole('button', { name: 'Save settings' }).click();
    await settings.getByRole('status').filter({ hasText: /^Saved$/ }).waitFor();

    // Before it is on: what goes out and what comes back, and no phones, codes or rounds.
    await showScreen(page, '/phones/phones.js', 'PhonesScreen', 'phones', 'Phones and pulse');
    await page.getByRole('heading', { name: 'Before switching it on' }).waitFor();
    for (const lead of ['What goes to the phones:', 'What comes back:', 'Who can read it:', 'How long it stays:']) {
      await page.locator('.relay-disclosure li strong', { hasText: lead }).waitFor();
    }
    await page.getByText('Needs the internet. Selling never depends on it.').waitFor();
    assert.equal(await page.getByRole('button', { name: "Link the owner's phone" }).count(), 0);
    assert.equal(await page.getByText('Last round with the relay').count(), 0);

    // Turn on: the till joins the relay as this shop's till.
    await page.getByRole('button', { name: 'Turn on' }).click();
    await page.locator('.relay-state', { hasText: 'On' }).waitFor();
    await page.getByRole('button', { name: 'Turn off' }).waitFor();
    assert.equal(await page.locator('.relay-disclosure').count(), 0, 'the disclosure goes once it is on');
    await page.getByText('Not yet since the till started').waitFor();
    await page.getByText('No phones linked yet.').waitFor();

    // The code on the screen, read by the phone's camera (zbarimg on a screenshot).
    await page.getByRole('button', { name: 'Link a site phone' }).waitFor();
    await page.getByRole('button', { name: "Link the owner's phone" }).click();
    const code = page.getByRole('img', { name: 'Code for linking a phone' });
    await code.waitFor();
    await page.getByText(/^Works once, for [45]:\d\d more\. It carries this till's public keys straight to the phone\.$/).waitFor();
    const shot = join(home, 'link-code.png');
    await code.screenshot({ path: shot });
    const { text } = await phone.ask({ op: 'scan', image: shot });
    const linked = await phone.ask({ op: 'link', code: text, label: 'Tendai' });
    // The dialog finds the new phone by itself, within its 3 s polling.
    await page.getByText("Tendai is linked. The profile and today's figures are on their way to it.").waitFor({ timeout: 20000 });
    await page.getByRole('button', { name: 'Done' }).click();
    const row = page.locator(`.linked-phones tr[data-phone="${linked.id}"]`);
    await row.waitFor();
    assert.match(await row.textContent(), /^Tendai/);
    assert.equal(await row.getByLabel('Kind of phone, Tendai').inputValue(), 'owner', "linked through the owner's code");

    // The round the dialog started has sent the phone its profile, which it prices from.
    for (let i = 0; ; i += 1) {
      await phone.ask({ op: 'inbox', till_sign_pub: linked.till_sign_pub });
      if (await phone.ask({ op: 'profile_stamp' }).then(() => true, () => false)) break;
      assert.ok(i < 40, 'the profile reached the phone within 20 s');
      await new Promise((r) => setTimeout(r, 500));
    }
    const [productId] = sql(file, 'SELECT id FROM product WHERE active = 1 ORDER BY name LIMIT 1')[0];
    await phone.ask({
      op: 'estimate', to: linked.till, seq: 1, id: 'pe-web-1', number: 'EST-M1-000001',
      lines: [{ productId, quantityMilli: 2000 }], customerName: 'Rufaro Moyo',
    });

    // It shows in Estimates after the screen's own minute's round (which takes it in, unless the
    // till's 15-minute round, first run 20 s after the start, came first), with the mailbox line.
    await showScreen(page, '/contracting/estimates.js', 'EstimatesScreen', 'estimates', 'Estimates');
    await page.locator('tr[data-estimate="EST-M1-000001"]').waitFor({ timeout: 90000 });
    await page.locator('.estimates-mailbox', {
      hasText: /^From the owner's phones: this till last checked its mailbox at \d\d:\d\d\.( Took in EST-M1-000001\.)?$/,
    }).waitFor();

    // Closed while the offer is still being made: the offer is stopped as soon as it exists.
    const linkStatus = () => page.evaluate(async () => (await import('/store.js')).act('phoneLinkStatus'));
    await page.getByRole('button', { name: 'Copy profile for the phone' }).click();
    await page.locator('.phone-link-dialog').waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.phone-link-dialog').count(), 0);
    await new Promise((r) => setTimeout(r, 2000));
    assert.deepEqual(await linkStatus(), { active: false, served: false }, 'no offer is left open');

    // The profile over the shop's network: the code read off the screen, the copy checked
    // against its digest, and the dialog told by the host that it was taken.
    await page.getByRole('button', { name: 'Copy profile for the phone' }).click();
    const offer = page.getByRole('img', { name: 'Code for Kestro Launcher' });
    await offer.waitFor();
    await page.locator('.phone-link-urls', { hasText: /^http:\/\/127\.0\.0\.1:\d+$/ }).waitFor();
    const offerShot = join(home, 'profile-code.png');
    await offer.screenshot({ path: offerShot });
    const profileCode = (await phone.ask({ op: 'scan', image: offerShot })).text;
    const fetched = await phone.ask({ op: 'profile_link', code: profileCode });
    assert.equal(JSON.parse(fetched.profile).products.some((p) => p.id === productId), true);
    await page.getByText('The phone has its copy of the profile and price list. Do this again whenever prices or banking details change.')
      .waitFor({ timeout: 10000 });
    await page.getByRole('button', { name: 'Done' }).click();
    assert.equal(await page.locator('.phone-link-dialog').count(), 0);

    // Unlinking asks first, then the phone is gone from the relay's list.
    await showScreen(page, '/phones/phones.js', 'PhonesScreen', 'phones', 'Phones and pulse');
    page.once('dialog', (d) => {
      assert.equal(d.message(), 'Unlink Tendai? It is cut off at once, and anything waiting for it is deleted.');
      d.accept();
    });
    await row.getByRole('button', { name: 'Unlink' }).click();
    await page.getByText('No phones linked yet.').waitFor();
    assert.deepEqual(sql(file, "SELECT id, customer_name FROM estimate WHERE number = 'EST-M1-000001'"), [['pe-web-1', 'Rufaro Moyo']]);
    assert.equal(sql(file, 'SELECT count(*) FROM estimate')[0][0], 1, 'the estimate is stored once');
    assert.deepEqual(sql(file, "SELECT action FROM audit_log WHERE entity = 'estimate' AND entity_id = 'pe-web-1'").map((r) => r[0]),
      ['importPhoneEstimate']);
    const trail = sql(file, "SELECT action FROM audit_log WHERE action IN ('relayJoin', 'relayLinkCode', 'relayUnlink') ORDER BY rowid")
      .map((r) => r[0]);
    assert.deepEqual(trail, ['relayJoin', 'relayLinkCode', 'relayUnlink']);
    assert.deepEqual(problems, []);
  } catch (e) {
    // What the page showed and what went wrong in it, for a run that failed.
    process.stderr.write(`page text:\n${await page.evaluate(() => document.body.innerText).catch(() => '')}\n`);
    process.stderr.write(`page problems: ${JSON.stringify(problems)}\n`);
    throw e;
  } finally {
    phone.stop();
    await opened.close();
    served.stop();
  }
}

run().then(() => console.log('phones: ok'), (e) => {
  console.error(e);
  process.exit(1);
});
