// The Backup & Restore screen in the browser preview in Debian's chromium: a new counter is set
// up through the wizard, an encrypted backup is saved to the Downloads folder, automatic backup
// is switched on into a synced folder found on the machine and run at once, a sale is made at the
// till in a second tab, and the downloaded file is restored with its passphrase: the summary
// shows, the restore asks once more before removing the sale's fiscal receipt, the sale is gone
// and the audit rows written since the backup are kept.
//
//   node tests/web/backup_restore.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { DATABASE, openPreviewPage, setUpCounter, showScreen, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node backup_restore.test.mjs path/to/kestro-pos');
  process.exit(2);
}

async function backupAndRestore() {
  const opened = await openPreviewPage(binary, 'kestro-backup-', { prepare: (home) => mkdirSync(join(home, 'Dropbox')) });
  const { home, preview, context, problems, watch } = opened;
  try {
    // One tab stays at the till to sell; the other shows the Backup & Restore screen.
    const till = opened.page;
    await setUpCounter(till, preview.url);
    const page = await context.newPage();
    watch(page);
    await page.goto(preview.url);
    await page.locator('[data-screen="till"]').waitFor();
    const file = DATABASE(home);
    const products = sql(file, 'SELECT count(*) FROM product')[0][0];

    await showScreen(page, '/shell/backup.js', 'BackupScreen', 'backup', 'Backup & Restore');
    await page.getByRole('heading', { name: 'Download a backup' }).waitFor();
    const phrase = 'maize kettle river lamp';
    await page.getByLabel('Passphrase', { exact: true }).fill('maize kettle river');
    await page.getByText('Longer is better. Four unrelated words beat a short complicated password.').waitFor();
    await page.getByLabel('Passphrase', { exact: true }).fill(phrase);
    await page.getByLabel('Type it again').fill(phrase);
    await page.getByRole('button', { name: 'Download backup file' }).click();
    // The host saves it into the Downloads folder and says where.
    const status = page.getByRole('status').filter({ hasText: 'Keep the passphrase somewhere that is not with the backup' });
    await status.waitFor();
    const said = (await status.textContent()).match(/^Backup saved to (.+\/kestro-pos-backup-\d{4}-\d{2}-\d{2}-encrypted\.json)\. /);
    assert.ok(said, 'the sentence names the saved file');
    const saved = said[1];
    assert.ok(saved.startsWith(join(home, 'Downloads')), 'the file is in the Downloads folder');
    assert.equal(await page.getByLabel('Passphrase', { exact: true }).inputValue(), '', 'the passphrase is cleared');
    assert.deepEqual(sql(file, "SELECT detail FROM audit_log WHERE action = 'backup'"), [['0 sales, encrypted']]);

    // Automatic backup into the synced folder the screen finds in the home folder.
    const synced = join(home, 'Dropbox', 'Kestro backups');
    await page.getByText('Automatic backup is off', { exact: true }).waitFor();
    await page.getByRole('button', { name: synced }).click();
    assert.equal(await page.getByLabel('Folder to back up into').inputValue(), synced);
    await page.getByRole('button', { name: 'Check this folder' }).click();
    await page.getByText('The folder is there and can be written to.').waitFor();
    assert.ok(existsSync(synced), 'the check made the folder');
    await page.getByLabel('Passphrase for these backups').fill('sorghum bicycle window thunder');
    await page.getByRole('button', { name: 'Turn on automatic backup' }).click();
    await page.getByRole('status').filter({ hasText: 'Automatic backup is on.' }).waitFor();
    await page.getByRole('button', { name: 'Back up now' }).click();
    const ran = page.getByRole('status').filter({ hasText: 'Backed up to ' });
    await ran.waitFor();
    const written = readdirSync(synced).filter((n) => n.endsWith('-backup.json'));
    assert.equal(written.length, 1, 'one backup is in the folder');
    assert.equal((await ran.textContent()).trim(), `Backed up to ${join(synced, written[0])}`);
    await page.getByText('Backed up today', { exact: true }).waitFor();
    const [[wrapped]] = sql(file, 'SELECT passphrase_wrapped FROM backup_schedule');
    assert.ok(wrapped && !wrapped.includes('sorghum'), 'the stored passphrase is wrapped');

    // This build says plainly that it does not encrypt the database file.
    await page.getByRole('heading', { name: 'The database on this machine' }).waitFor();
    await page.getByText('This build cannot tell what is protecting the database.').waitFor();

    // A sale at the till after the backup was taken.
    await till.bringToFront();
    await till.locator('.tile').first().click();
    await till.getByRole('button', { name: /^Charge \$[0-9.]+$/ }).and(till.locator(':enabled')).click();
    const payment = till.getByRole('dialog', { name: 'Take payment' });
    await payment.getByRole('button', { name: 'Complete sale' }).click();
    await payment.waitFor({ state: 'detached' });
    assert.equal(sql(file, "SELECT count(*) FROM sale WHERE status = 'completed'")[0][0], 1);
    await page.bringToFront();

    // The preview has no file chooser: it says so and takes a path instead.
    await page.getByRole('button', { name: 'Choose a backup file…' }).click();
    await page.getByText('This window cannot show a file chooser.', { exact: false }).waitFor();
    await page.getByLabel('The backup file on this machine').fill(saved);
    await page.getByRole('button', { name: 'Open the backup' }).click();
    await page.getByText('This backup is encrypted. Enter its passphrase.').waitFor();
    await page.getByPlaceholder('The passphrase this backup was made with').fill('maize kettle river pond');
    await page.getByRole('button', { name: 'Open the backup' }).click();
    await page.getByRole('alert').waitFor();
    // The refusal is said under the restore's fields, inside the window where the person is.
    const refusal = await page.getByRole('alert').boundingBox();
    const { height } = page.viewportSize();
    assert.ok(refusal && refusal.y >= 0 && refusal.y + refusal.height <= height, `the refusal is in view (${JSON.stringify(refusal)})`);
    assert.equal(await page.locator('section', { has: page.getByRole('button', { name: 'Open the backup' }) })
      .getByRole('alert').count(), 1, 'the refusal is in the restore section');
    await page.getByPlaceholder('The passphrase this backup was made with').fill(phrase);
    await page.getByRole('button', { name: 'Open the backup' }).click();
    await page.getByText(`This backup contains 0 sales and ${products} products across 131 tables.`).waitFor();
    // The sale's fiscal receipt would go too, so the restore asks once more, and changes nothing
    // until it is answered.
    assert.equal(sql(file, 'SELECT count(*) FROM fiscal_receipt')[0][0], 1);
    const later = sql(file, "SELECT id FROM audit_log WHERE at >= (SELECT at FROM audit_log WHERE action = 'backup') ORDER BY rowid");
    await page.getByRole('button', { name: 'Replace all data with this backup' }).click();
    await page.getByRole('alert').filter({ hasText: 'Restoring this backup removes 1 fiscal receipt and 1 sale that are on this till '
      + 'but not in the backup. ZIMRA may already hold those receipts, and once removed they cannot be issued again. '
      + 'Remove them and restore?' }).waitFor();
    assert.equal(sql(file, 'SELECT count(*) FROM sale')[0][0], 1, 'nothing is removed before the second answer');
    await page.getByRole('button', { name: 'Remove them and restore' }).click();
    await page.getByText('Restore complete - reloading…').waitFor();
    assert.equal(sql(file, 'SELECT count(*) FROM sale')[0][0], 0, 'the sale after the backup is gone');
    assert.equal(sql(file, 'SELECT count(*) FROM fiscal_receipt')[0][0], 0, 'and its fiscal receipt');
    assert.deepEqual(sql(file, "SELECT detail FROM audit_log WHERE action = 'restore'"),
      [['0 sales; the restore removed 1 sale and 1 fiscal receipt not in the backup']]);
    // The trail written since the backup (the export, the sale, the automatic backup) is kept,
    // in order, after the restored rows and before the restore's own.
    const trail = sql(file, 'SELECT id FROM audit_log ORDER BY rowid').map(([id]) => id);
    assert.ok(later.length >= 2, 'rows were written after the backup');
    assert.deepEqual(trail.slice(-later.length - 1, -1), later.map(([id]) => id));
    assert.equal(sql(file, 'SELECT enabled FROM backup_schedule')[0][0], 1, 'the restore leaves the schedule alone');
    // Nobody stays logged in from before: both tabs come to the restored business's login.
    for (const tab of [page, till]) await tab.getByRole('button', { name: /Tendai Moyo/ }).waitFor();
    assert.equal(await till.locator('[data-screen="till"]').count(), 0, 'the till is gone with the session');
    assert.deepEqual(problems, [], 'the page reported no errors');
  } finally {
    await opened.close();
  }
}

await backupAndRestore();
console.log('backup and restore: ok');
