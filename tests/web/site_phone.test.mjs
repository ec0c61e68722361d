// A site phone in the browser preview as a new contractor meets it, against the shops' relay run
// for the test and the phone double (tests/peers/relay_phone.py): "Link a site phone" shows a
// code, which the double reads off a screenshot and links with as a site phone; it sends a
// dispatch note signed on site with a photograph, then the day's register, as sealed "site"
// packages; one round takes both in and answers each with a receipt. The Dispatch and Return
// screen shows the note made on the phone with the drawn signature and the photograph, the
// printed note carries the signature, and the Site Register shows the day marked as the phone's.
// The preview is the test host, pointed at the relay.
//
//   node tests/web/site_phone.test.mjs path/to/kestro-pos-test-host path/to/relay-for-tests
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

import { openContracting } from './contracting_opening.mjs';
import { PYTHON, fromPrintFrame, keepPrints, openPreviewPage, showScreen, sql } from './till_harness.mjs';

const [binary, relayProgram] = process.argv.slice(2);
if (!binary || !relayProgram) {
  console.error('usage: node site_phone.test.mjs path/to/kestro-pos-test-host path/to/relay-for-tests');
  process.exit(2);
}
const PHONE_DOUBLE = fileURLToPath(new URL('../peers/relay_phone.py', import.meta.url));

// The relay prints one JSON line and then serves until its stdin closes.
function startRelay(home) {
  const child = spawn(relayProgram, [home], { stdio: ['pipe', 'pipe', 'inherit'] });
  const first = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the relay printed nothing within 60 s')), 60000);
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(JSON.parse(line));
    });
    child.on('exit', (code) => reject(new Error(`the relay ended with ${code}`)));
  });
  return { first, stop: () => child.stdin.end() };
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

const two = (n) => String(n).padStart(2, '0');
const localDay = (d) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
// The phone's clock as it writes a note: local "YYYY-MM-DDTHH:MM", some minutes back.
const minutesAgo = (n) => {
  const d = new Date(Date.now() - n * 60000);
  return `${localDay(d)}T${two(d.getHours())}:${two(d.getMinutes())}`;
};

async function run() {
  let served = null;
  let relay = null;
  const opened = await openPreviewPage(binary, 'kestro-site-phone-', {
    viewport: { width: 1400, height: 1000 },
    ignored: fromPrintFrame,
    prepare: async (home) => {
      served = startRelay(home);
      relay = await served.first;
      if (relay.missing) return;
      process.env.KESTRO_TEST_RELAY_URL = relay.baseUrl;
      process.env.KESTRO_TEST_RELAY_CLIENT_KEY = relay.clientKey;
      process.env.KESTRO_TEST_TRUSTED_PEM = relay.caFile;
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
    const { file } = await openContracting(page, home, preview.url, ({ business }) => [
      ["INSERT INTO boq (id, business_id, number, title, created_at) VALUES ('q1', ?, 'BQ1', 'Clinic', '2026-01-01')", [business]],
      ["INSERT INTO boq_bill (id, boq_id, number, title, sort) VALUES ('b1', 'q1', 1, 'Foundations', 1)", []],
      ["INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor, status) " +
        "VALUES ('k1', ?, 'C-001', 'Clinic block', 'q1', 'rev', 100000, 'on_site')", [business]],
      ["INSERT INTO site_grade (id, business_id, name, min_rate_minor, active) VALUES ('g1', ?, 'General hand', 180, 1)", [business]],
    ]);
    const pump = await page.evaluate(async () => (await import('/store.js')).act('saveEquipment',
      { fleet_no: 'PU-01', name: 'Water pump', hours_tenths: 1000 }));
    assert.equal(pump?.ok, true, JSON.stringify(pump));

    // Turned on, then linked through the site phone's code, read off the screen.
    await showScreen(page, '/phones/phones.js', 'PhonesScreen', 'phones', 'Phones and pulse');
    await page.getByRole('button', { name: 'Turn on' }).click();
    await page.locator('.relay-state', { hasText: 'On' }).waitFor();
    await page.getByRole('button', { name: 'Link a site phone' }).click();
    await page.getByRole('heading', { name: 'Link a site phone' }).waitFor();
    const code = page.getByRole('img', { name: 'Code for linking a phone' });
    await code.waitFor();
    const shot = join(home, 'site-link-code.png');
    await code.screenshot({ path: shot });
    const { text } = await phone.ask({ op: 'scan', image: shot });
    const linked = await phone.ask({ op: 'link', code: text, label: 'Yard phone' });
    await page.getByText('Yard phone is linked as a site phone. The yard and the notes still out are on their way to it.')
      .waitFor({ timeout: 20000 });
    await page.getByRole('button', { name: 'Done' }).click();
    const row = page.locator(`.linked-phones tr[data-phone="${linked.id}"]`);
    await row.waitFor();
    assert.equal(await row.getByLabel('Kind of phone, Yard phone').inputValue(), 'site', "linked through the site phone's code");

    // On site: the pump goes out, signed for on the phone's pad and photographed at the gate;
    // later the day's register. The photograph is a real JPEG, as a phone's camera makes one.
    const photo = await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 48;
      c.height = 32;
      const g = c.getContext('2d');
      g.fillStyle = '#3a6';
      g.fillRect(0, 0, 48, 32);
      g.fillStyle = '#fff';
      g.fillRect(8, 8, 20, 12);
      return c.toDataURL('image/jpeg', 0.8).split(',')[1];
    });
    const note = (ref, type, ago, members) => JSON.stringify({
      kind: 'kestro.site-note', version: 1, ref, recordedAt: minutesAgo(ago), by: 'Farai', type, ...members,
    });
    const signedAt = minutesAgo(29);
    const dispatch = note('d1', 'dispatch', 30, {
      destKind: 'other', site: 'Borehole, Km 14',
      signature: { by: 'Mr Sibanda', at: signedAt, strokes: [[[100, 300], [200, 100], [300, 300]], [[400, 200], [600, 200]]] },
      photos: [{ at: minutesAgo(30), data: photo, caption: 'At the gate' }],
      lines: [{ equipmentId: pump.id, qty: 1, hoursOutTenths: 1000 }],
    });
    const today = localDay(new Date());
    const register = note('g1', 'register', 5, {
      contractId: 'k1', day: today, notes: 'Rain stopped work at 15:00',
      lines: [{ casualName: 'Nyasha Dube', casualIdNo: '70-123456K', gradeId: 'g1', hoursTenths: 80 }],
    });
    await phone.ask({ op: 'send', to: linked.till, kind: 'site', seq: 1, content: dispatch });
    await phone.ask({ op: 'send', to: linked.till, kind: 'site', seq: 2, content: register });

    // "Check now" runs the round (unless the till's own round came first): both taken in, once.
    await page.getByRole('button', { name: 'Check now' }).click();
    for (let i = 0; sql(file, 'SELECT (SELECT count(*) FROM dispatch_note) + (SELECT count(*) FROM site_day)')[0][0] < 2; i += 1) {
      assert.ok(i < 60, 'the round took both notes in within 30 s');
      await new Promise((r) => setTimeout(r, 500));
    }
    let receipts = [];
    for (let i = 0; receipts.length < 2; i += 1) {
      assert.ok(i < 40, 'both receipts reached the phone within 20 s');
      receipts = receipts.concat((await phone.ask({ op: 'receipts', till_sign_pub: linked.till_sign_pub })).receipts);
      if (receipts.length < 2) await new Promise((r) => setTimeout(r, 500));
    }
    assert.deepEqual(receipts.map((r) => [r.ref, r.status, r.number]).sort(),
      [['d1', 'taken', 'DN-000001'], ['g1', 'taken', `the register for ${today}`]]);

    // The note as the yard sees it: made on the phone, the signer, the drawn signature, the photo.
    await showScreen(page, '/plant/dispatch.js', 'DispatchScreen', 'dispatch', 'Dispatch and return');
    const listed = page.locator('table.dispatch tbody tr', { hasText: 'DN-000001' });
    await listed.getByRole('button', { name: 'Open' }).click();
    await page.getByRole('heading', { name: /^DN-000001: / }).waitFor();
    const evidence = page.locator('.phone-evidence').first();
    assert.match(await evidence.locator('p').first().textContent(), /^Made on Yard phone\. Signed for by Mr Sibanda, .+/);
    assert.equal(await evidence.locator('.signature svg path').getAttribute('d'), 'M100 300 L200 100 L300 300 M400 200 L600 200');
    assert.equal(Math.round((await evidence.locator('.signature svg').boundingBox()).height), 48, 'the signature is drawn 48 px high');
    await evidence.getByRole('button', { name: '1 photograph' }).click();
    const thumb = evidence.getByRole('img', { name: 'At the gate' });
    await thumb.waitFor();
    assert.ok((await thumb.getAttribute('src')).startsWith('data:image/jpeg;base64,'));
    assert.ok(await thumb.evaluate((img) => img.complete && img.naturalWidth === 48), 'the photograph opens as a picture');
    await thumb.click();
    await page.locator('.overlay img[alt="At the gate"]').waitFor();
    await page.locator('.overlay').click();
    assert.equal(await page.locator('.overlay').count(), 0);

    // The printed note carries the signature in the receiver's box.
    await keepPrints(page);
    await page.getByRole('button', { name: 'Print the dispatch note' }).click();
    await page.waitForFunction(() => window.printed.length === 1 && !document.querySelector('iframe'));
    const [printed] = await page.evaluate(() => window.printed);
    assert.equal(printed.title, 'DN-000001 dispatch note');
    for (const part of ['Made on Yard phone.', '1 photograph on file with this note.', 'Issued by: Farai',
      'Received on site by: Mr Sibanda']) {
      assert.ok(printed.html.includes(part), part);
    }
    const box = printed.html.slice(printed.html.indexOf('Received on site by'));
    assert.match(box, /^Received on site by: Mr Sibanda<\/div><svg [^>]*style="height:40px;width:auto"[^>]*><path d="M100 300 L200 100 L300 300 M400 200 L600 200"/);

    // The day on the Site Register, marked as the phone's, its worker at their grade's rate.
    await showScreen(page, '/plant/siteregister.js', 'SiteRegisterScreen', 'siteregister', 'Site Register');
    const day = page.locator('section.site-day');
    await day.locator('.from-phone', { hasText: /^Made on Yard phone\.$/ }).waitFor();
    assert.doesNotMatch(await day.locator('h2').textContent(), /not kept yet/);
    assert.equal(await day.getByLabel('Kept by').inputValue(), 'Farai');
    assert.equal(await day.getByLabel('Notes').inputValue(), 'Rain stopped work at 15:00');
    assert.equal(await day.getByLabel('Name 1').inputValue(), 'Nyasha Dube');
    assert.equal(await day.getByLabel('Rate an hour 1').inputValue(), '1.80');
    await day.getByRole('cell', { name: '14.40' }).first().waitFor();

    // Each written once, with the phone's reference kept under its own id.
    assert.deepEqual(sql(file, 'SELECT number, dest_kind, site, from_phone, phone_ref, signed_by, signed_at, received_by, driver FROM dispatch_note'),
      [['DN-000001', 'other', 'Borehole, Km 14', 'Yard phone', `${linked.id}:d1`, 'Mr Sibanda', signedAt, 'Mr Sibanda', 'Farai']]);
    assert.deepEqual(sql(file, 'SELECT owner_kind, caption, length(data_b64) FROM note_photo'), [['dispatch', 'At the gate', photo.length]]);
    assert.deepEqual(sql(file, 'SELECT d.day, d.from_phone, d.kept_by, l.casual_name, l.rate_minor, l.cost_minor FROM site_day d ' +
      'JOIN site_day_line l ON l.day_id = d.id'), [[today, 'Yard phone', 'Farai', 'Nyasha Dube', 180, 1440]]);
    assert.equal(sql(file, "SELECT count(*) FROM audit_log WHERE entity = 'site_note'")[0][0], 2);
    assert.deepEqual(problems, []);
    console.log('ok - a site phone linked, its signed and photographed dispatch note and its day taken in and shown');
  } catch (e) {
    console.error(await opened.story());
    throw e;
  } finally {
    phone.stop();
    await opened.close();
    served.stop();
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
