// The Backup & Restore screen in the browser preview in Debian's chromium: a new counter is set
// up through the wizard, a plain backup is saved to the Downloads folder, a sale is written into the database
// file, and the downloaded file is restored: the summary shows and the sale is gone.
//
//   node tests/web/backup_restore.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node backup_restore.test.mjs path/to/kestro-pos');
  process.exit(2);
}

const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
const DATABASE = (home) => join(home, 'data', 'com.kestrolabs.pos', 'kestro-pos.db');

async function startPreview(home) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
  };
  const child = spawn(binary, ['--preview', '--port', '0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('kestro-pos printed no address within 20 s')), 20000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (/^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/.test(line)) {
        clearTimeout(timer);
        resolve(line);
      }
    });
    exited.then((code) => reject(new Error(`kestro-pos ended with ${code} before printing its address`)));
  });
  return {
    url,
    async stop() {
      child.kill('SIGTERM');
      assert.equal(await exited, 0, 'the preview ends cleanly on SIGTERM');
    },
  };
}

function sql(file, query, params = []) {
  const script = 'import json, sqlite3, sys\n' +
    'c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)\n' +
    'print(json.dumps(c.execute(sys.argv[2], json.loads(sys.argv[3])).fetchall()))\n';
  return JSON.parse(execFileSync('python3', ['-c', script, file, query, JSON.stringify(params)], { encoding: 'utf8' }));
}

function sqlWrite(file, statements) {
  const script = 'import json, sqlite3, sys\n' +
    'c = sqlite3.connect(sys.argv[1], timeout=30)\n' +
    'for q, p in json.loads(sys.argv[2]): c.execute(q, p)\n' +
    'c.commit()\n';
  execFileSync('python3', ['-c', script, file, JSON.stringify(statements)]);
}

async function keypad(page, digits) {
  const pad = page.locator('.keypad');
  for (const d of digits) await pad.getByRole('button', { name: d, exact: true }).click();
}

async function setUpCounter(page, url) {
  await page.goto(url);
  await page.getByRole('button', { name: /^The counter/ }).click();
  await page.getByText('Set up your business', { exact: true }).waitFor();
  const next = page.getByRole('button', { name: 'Next' });
  await page.getByLabel('Registered business name *').fill('Mbare Hardware (Pvt) Ltd');
  await page.getByLabel('Address *').fill('12 Kaguvi Street, Harare');
  await next.click();
  await page.getByLabel('ZIMRA VAT number *').fill('220123456');
  await page.waitForFunction(() => !document.querySelector('.setup button[type=submit]').disabled);
  await next.click();
  await page.getByRole('button', { name: /^Pharmacy/ }).click();
  await next.click();
  await page.getByLabel('Owner name *').fill('Tendai Moyo');
  await page.getByLabel('Owner PIN (min 4 digits) *').fill('2468');
  await page.getByLabel('Confirm PIN *').fill('2468');
  await page.waitForFunction(() => !document.querySelector('.setup button[type=submit]').disabled);
  await page.getByRole('button', { name: 'Create business & start' }).click();
  await page.getByRole('button', { name: /Tendai Moyo/ }).click();
  await keypad(page, '2468');
  await page.getByRole('button', { name: 'Log in' }).click();
  await page.getByRole('button', { name: 'Start Selling' }).click();
  await page.locator('[data-screen="till"]').waitFor();
}

function writeSale(file) {
  const [[businessId, branchId, tillId, staffId]] = sql(file,
    'SELECT b.id, br.id, t.id, s.id FROM business b JOIN branch br ON br.business_id = b.id ' +
    'JOIN till t ON t.branch_id = br.id JOIN staff s ON s.business_id = b.id LIMIT 1');
  sqlWrite(file, [
    ['INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, vat_total, ' +
      'grand_total, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
      ['after-the-backup', businessId, branchId, tillId, staffId, '2026-03-05T08:15:42.000Z', 'USD', 1000, 155, 1155,
        'completed']],
  ]);
}

async function backupAndRestore() {
  const home = mkdtempSync(join(tmpdir(), 'kestro-backup-'));
  const preview = await startPreview(home);
  const profile = mkdtempSync(join(tmpdir(), 'kestro-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS, viewport: { width: 1024, height: 680 },
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
    await setUpCounter(page, preview.url);
    const file = DATABASE(home);
    const products = sql(file, 'SELECT count(*) FROM product')[0][0];

    await page.evaluate(async () => {
      const { render } = await import('preact');
      const { html } = await import('/html.js');
      const { BackupScreen } = await import('/shell/backup.js');
      const host = document.createElement('div');
      host.id = 'backup-test';
      document.body.replaceChildren(host);
      render(html`<${BackupScreen} screen=${{ heading: 'Backup & Restore' }} />`, host);
    });
    await page.getByRole('heading', { name: 'Download a backup' }).waitFor();
    await page.getByPlaceholder('Four unrelated words').first().fill('maize kettle river');
    await page.getByText('Longer is better. Four unrelated words beat a short complicated password.').waitFor();
    await page.getByLabel('Encrypt this backup with a passphrase').uncheck();
    await page.getByRole('button', { name: 'Download backup file' }).click();
    // The host saves it into the Downloads folder and says where.
    const status = page.getByRole('status').filter({ hasText: 'This file is not encrypted.' });
    await status.waitFor();
    const said = (await status.textContent()).match(/^Backup saved to (.+\/kestro-pos-backup-\d{4}-\d{2}-\d{2}\.json)\. /);
    assert.ok(said, 'the sentence names the saved file');
    const saved = said[1];
    assert.ok(saved.startsWith(join(home, 'Downloads')), 'the file is in the Downloads folder');

    writeSale(file);
    assert.equal(sql(file, 'SELECT count(*) FROM sale')[0][0], 1);

    await page.getByLabel('The backup file on this machine').fill(saved);
    await page.getByRole('button', { name: 'Open the backup' }).click();
    await page.getByText(`This backup contains 0 sales and ${products} products across 131 tables.`).waitFor();
    await page.getByRole('button', { name: 'Replace all data with this backup' }).click();
    await page.getByText('Restore complete - reloading…').waitFor();
    assert.equal(sql(file, 'SELECT count(*) FROM sale')[0][0], 0, 'the sale after the backup is gone');
    assert.deepEqual(sql(file, "SELECT detail FROM audit_log WHERE action = 'restore'"), [['0 sales']]);
    assert.deepEqual(problems, [], 'the page reported no errors');
  } finally {
    await context.close();
    await preview.stop();
    rmSync(profile, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  }
}

await backupAndRestore();
console.log('backup and restore: ok');
