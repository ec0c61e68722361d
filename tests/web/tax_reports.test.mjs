// Tax Reports in the browser preview in Debian's chromium, as a new user finds it: a
// VAT-registered counter set up through the wizard, two sales rung up at the till and accepted
// by the gateway, then the month's VAT return produced and tied to the fiscal record, the
// working paper opened for print, and the VAT schedules saved as a spreadsheet, which is then
// read back from the Downloads folder.
//
//   node tests/web/tax_reports.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { DATABASE, leaveReceipt, openPreviewPage, PYTHON, setUpGrocer, showScreen, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node tax_reports.test.mjs path/to/kestro-pos');
  process.exit(2);
}

function sqlWrite(file, statements) {
  const script = 'import json, sqlite3, sys\n' +
    'c = sqlite3.connect(sys.argv[1], timeout=30)\n' +
    'for q in json.loads(sys.argv[2]): c.execute(q)\n' +
    'c.commit()\n';
  execFileSync(PYTHON, ['-c', script, file, JSON.stringify(statements)]);
}

async function sell(page, tile) {
  await page.locator('.tile').nth(tile).click();
  await page.locator('.cart-line').first().waitFor();
  await page.getByRole('button', { name: /^Charge \$/ }).click();
  const payment = page.getByRole('dialog', { name: 'Take payment' });
  await payment.getByRole('button', { name: 'Complete sale' }).click();
  await payment.waitFor({ state: 'detached' });
  await leaveReceipt(page);
  await page.getByText('Tap a product to add it.').waitFor();
}

async function taxReports() {
  const opened = await openPreviewPage(binary, 'kestro-tax-');
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    await sell(page, 0);
    await sell(page, 1);

    // The gateway accepted both and confirmed the day closed, as the submission queue records it.
    const file = DATABASE(home);
    assert.deepEqual(sql(file, 'SELECT COUNT(*) FROM fiscal_receipt'), [[2]]);
    sqlWrite(file, ["UPDATE fiscal_receipt SET status = 'accepted'", 'UPDATE fiscal_day SET close_confirmed = 1']);

    await showScreen(page, '/fiscal/tax_reports.js', 'TaxReportsScreen', 'taxreports', 'Tax Reports');
    await page.getByRole('heading', { name: 'Tax reports' }).waitFor();
    await page.getByText('A separate return per currency.', { exact: false }).waitFor();
    await page.getByRole('button', { name: 'Produce report' }).click();
    await page.getByRole('heading', { name: 'Output tax, USD' }).waitFor();
    await page.getByText('Ties to the fiscal record', { exact: true }).waitFor();
    await page.getByText('2 fiscal documents read, of which 2 accepted by ZIMRA.', { exact: false }).waitFor();

    // The working paper goes to the print dialog as an A4 page: the frame handed to it is kept.
    await page.evaluate(() => {
      window.printed = [];
      const append = document.body.append.bind(document.body);
      document.body.append = (...nodes) => {
        for (const n of nodes) if (n.tagName === 'IFRAME') window.printed.push({ title: n.title, html: n.srcdoc });
        return append(...nodes);
      };
    });
    assert.deepEqual(problems, [], 'no script errors before printing');
    await page.getByRole('button', { name: 'Print for a practitioner' }).click();
    await page.waitForFunction(() => window.printed.length === 1);
    const [paper] = await page.evaluate(() => window.printed);
    assert.match(paper.title, /^Output tax \d{4}-\d{2}-01 to \d{4}-\d{2}-\d{2}$/);
    assert.ok(paper.html.includes('OUTPUT TAX SCHEDULE') && paper.html.includes('UNREVIEWED'));
    // The print job is over once its frame is gone: a print that holds the page up then fails
    // here, under its own name, rather than as the next tab's wait.
    await page.waitForFunction(() => !document.querySelector('iframe[title^="Output tax"]'));

    // The schedules of this VAT period, saved as a spreadsheet into the Downloads folder.
    await page.getByRole('tab', { name: 'VAT schedules' }).click();
    await page.getByText('Taxable sales', { exact: true }).waitFor();
    await page.getByText('2 sales documents and 0 purchases in the period, every one on the paper.').waitFor();
    await page.getByRole('button', { name: 'Save as a spreadsheet' }).click();
    const status = page.getByRole('status');
    await status.waitFor();
    const said = (await status.textContent()).match(/^Saved to (.+\/vat-schedules-\d{4}-\d{2}-\d{2}-to-\d{4}-\d{2}-\d{2}\.csv)\.$/);
    assert.ok(said, `the sentence names the saved file: ${await status.textContent()}`);
    assert.ok(said[1].startsWith(join(home, 'Downloads')), 'the file is in the Downloads folder');
    assert.ok(existsSync(said[1]));
    const rows = readFileSync(said[1], 'utf8').replace(/^\uFEFF/, '').trim().split('\r\n');
    assert.equal(rows[0].split(',')[0], 'Schedule');
    assert.equal(rows.filter((r) => r.startsWith('Sales,')).length, 2);
    assert.ok(rows.slice(1).every((r) => r.includes(',yes,')), 'both sales are after registration');

    // The working paper's own style is admitted in the print frame, so nothing was refused.
    assert.deepEqual(problems, [], 'the page raised no script errors');
    console.log('ok - the VAT return ties, the working paper prints and the schedules are saved');
  } catch (e) {
    // A wait that ran out says only what it waited for: what the page showed instead and what
    // the host last answered name the cause.
    console.error(await opened.story());
    throw e;
  } finally {
    await opened.close();
  }
}

try {
  await taxReports();
} catch (e) {
  console.error(`not ok - ${e.stack ?? e}`);
  process.exit(1);
}
