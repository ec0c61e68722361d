// A cashier at the counter, in the browser preview in Debian's chromium, trying from the page's
// console what the screens do not offer them: taking or restoring a backup, changing the
// backup schedule, taking a payment against an invoice, starting and changing a project,
// answering desks and pairing one, and Data Health's checks and fixes. The owner sets up a
// grocery with an invoiced project, a paired desk and a backup written to a synced folder; the
// cashier logs in at the till with a PIN of their own. Each call is refused with the rule's
// sentence, and the shop's records (every table but the audit trail), the backup folder and the
// Downloads folder are as they were.
//
//   node tests/web/cashier_refusals.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { DATABASE, PYTHON, keypad, openPreviewPage, setUpGrocer, sql, sqlWrite } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node cashier_refusals.test.mjs path/to/kestro-pos');
  process.exit(2);
}

// A cashier lacks the area and the permission both; each refusal names the permission.
const needs = (label) => `This needs the management area and "${label}", which your user account does not include. ` +
  'The owner can change that under Users.';
const SETTINGS = needs('Business settings, users and backup');
const ACCOUNTING = needs('Journals, bank reconciliation and accounts');
const ESTIMATES = needs('Estimates and quotations');

// A store action through the page's own bridge, as a script in the page calls it.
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

// Every row of every table but the audit trail, as a digest and a count per table.
function records(file) {
  const script = 'import hashlib, json, sqlite3, sys\n' +
    'c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)\n' +
    'out = {}\n' +
    'for (t,) in c.execute("SELECT name FROM sqlite_master WHERE type = \'table\' AND name NOT LIKE \'sqlite_%\' ' +
    'AND name <> \'audit_log\' ORDER BY name").fetchall():\n' +
    '    rows = sorted(repr(r) for r in c.execute(\'SELECT * FROM "%s"\' % t))\n' +
    '    out[t] = "%d rows %s" % (len(rows), hashlib.sha256("\\n".join(rows).encode()).hexdigest())\n' +
    'print(json.dumps(out))\n';
  return JSON.parse(execFileSync(PYTHON, ['-c', script, file], { encoding: 'utf8' }));
}

// The files of a folder with a digest of each; none when the folder is not there.
function folderFiles(folder) {
  if (!existsSync(folder)) return {};
  return Object.fromEntries(readdirSync(folder).sort().map((name) =>
    [name, createHash('sha256').update(readFileSync(join(folder, name))).digest('hex')]));
}

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-cashier-', {
    prepare: (home) => mkdirSync(join(home, 'Dropbox', 'Kestro backups'), { recursive: true }),
  });
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    const file = DATABASE(home);
    const [[businessId]] = sql(file, 'SELECT id FROM business');

    // The owner's shop: an estimate invoiced as a project (a customer's invoice with money still
    // owed), a desk paired with the counter, a backup in the synced folder, and a cashier.
    const [[productId]] = sql(file, "SELECT id FROM product WHERE kind = 'stock' AND active = 1 AND selling_price > 0 " +
      'ORDER BY selling_price DESC, name LIMIT 1');
    assert.equal((await act(page, 'saveEstimate', { customerName: 'Farai Builders', items: [{ productId, quantityMilli: 10000 }] })).ok, true);
    const [[estimateId, total]] = sql(file, 'SELECT id, total_minor FROM estimate');
    const started = await act(page, 'startProject', { estimateId, depositBp: 3000 });
    assert.equal(started.value?.ok, true, JSON.stringify(started));
    const projectId = started.value.id;
    const deposit = Math.ceil(total * 3000 / 10000);
    const invoiced = await act(page, 'invoiceProject', projectId,
      [{ method: 'cash', channel: 'manual', amount: deposit, currency: 'USD', reference: null }]);
    assert.equal(invoiced.value?.ok, true, JSON.stringify(invoiced));
    const [[saleId]] = sql(file, 'SELECT id FROM sale');
    const deskId = 'a3f09c2b7d1e4f5a8b6c0d9e1f2a3b4c';
    sqlWrite(file, [['INSERT INTO paired_desk (id, business_id, name, token_hash, paired_at) VALUES (?, ?, ?, ?, ?)',
      [deskId, businessId, 'Office', 'ab'.repeat(32), new Date().toISOString()]]]);
    const folder = join(home, 'Dropbox', 'Kestro backups');
    const schedule = { enabled: true, folder, frequency: 'daily', keepCount: 3 };
    assert.deepEqual((await act(page, 'saveBackupSchedule', schedule, 'sorghum bicycle window thunder')).value, { ok: true });
    const ran = await act(page, 'runScheduledBackup', true);
    assert.equal(ran.value?.ok, true, JSON.stringify(ran));
    const [backup] = readdirSync(folder);
    assert.match(backup, /-backup\.json$/);
    assert.equal((await act(page, 'saveStaff', { id: 'cashier-rudo', name: 'Rudo Dube', role: 'cashier' }, '1357')).value?.ok, true);

    // The cashier logs in at the till as the owner leaves it.
    await page.getByRole('button', { name: 'Lock', exact: true }).click();
    await page.getByRole('button', { name: /Rudo Dube/ }).click();
    await keypad(page, '1357');
    await page.getByRole('button', { name: 'Log in' }).click();
    // The drawer is in the owner's shift: the cashier carries it on.
    await page.getByRole('button', { name: 'Carry on selling' }).click();
    await page.locator('[data-screen="till"]').waitFor();
    // The till offers a cashier no way into the back office, where these live.
    await page.getByRole('button', { name: 'Lock', exact: true }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Back office' }).count(), 0, 'no back office for a cashier');

    const before = records(file);
    const kept = folderFiles(folder);
    const downloads = folderFiles(join(home, 'Downloads'));
    const [[lastAudit]] = sql(file, 'SELECT max(rowid) FROM audit_log');
    const calls = [
      ['exportBackup', [{ encrypt: false }], SETTINGS],
      ['restoreBackup', [{ path: join(folder, backup), confirm: true }], SETTINGS],
      ['saveBackupSchedule', [{ ...schedule, folder: join(home, 'mine') }, 'a passphrase of my own choosing'],
        SETTINGS],
      ['saveBackupSchedule', [{ ...schedule, enabled: false }], SETTINGS],
      ['recordInvoicePayment', [{ saleId, date: '', amountMinor: total - deposit, method: 'cash' }], ACCOUNTING],
      ['startProject', [{ estimateId, depositBp: 5000 }], ESTIMATES],
      ['saveProject', [{ id: projectId, name: 'Borehole at Mazowe' }], ESTIMATES],
      ['setProjectStatus', [projectId, 'cancelled', 'The client went elsewhere'], ESTIMATES],
      ['setDeskServiceOn', [true], SETTINGS],
      ['beginDeskPairing', [], SETTINGS],
      ['removeDesk', [deskId], SETTINGS],
      ['dataHealth', [], SETTINGS],
      ['applyDataFix', [{ check: 'journal_day' }], SETTINGS],
    ];
    for (const [name, args, refusal] of calls) {
      assert.deepEqual(await act(page, name, ...args), { ok: false, error: refusal }, `${name} is refused`);
    }

    assert.deepEqual(records(file), before, 'no record of the shop changed');
    assert.deepEqual(folderFiles(folder), kept, 'the backup folder is as it was');
    assert.deepEqual(folderFiles(join(home, 'Downloads')), downloads, 'nothing was saved to Downloads');
    assert.deepEqual(sql(file, "SELECT count(*) FROM audit_log WHERE rowid > ? AND outcome = 'done'", [lastAudit]), [[0]],
      'the trail records nothing as done');
    assert.deepEqual(problems, [], 'the page reported no errors');
  } finally {
    await opened.close();
  }
}

await run();
console.log('a cashier is refused what the till does not offer: ok');
