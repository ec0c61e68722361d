// Financial Reports in the browser preview in Debian's chromium, as a new user finds it: a
// counter set up through the wizard, two sales rung up at the till, then every tab read with
// a comparison where one is offered, the checks run, and the accountant pack downloaded into
// the Downloads folder and opened with python's zipfile.
//
//   node tests/web/financials.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

import { leaveReceipt, openPreviewPage, PYTHON, setUpGrocer, showScreen } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node financials.test.mjs path/to/kestro-pos');
  process.exit(2);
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

async function financials() {
  const opened = await openPreviewPage(binary, 'kestro-fin-');
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    await sell(page, 0);
    await sell(page, 1);

    await showScreen(page, '/books/financials.js', 'FinancialsScreen', 'financials', 'Financial Reports');
    await page.getByRole('heading', { name: 'Financial Reports' }).waitFor();

    // Gross Profit is the default tab: the two products sold, largest profit first.
    await page.getByText('Revenue (excl. VAT)').waitFor();
    assert.equal(await page.locator('table.report-table tbody tr').count(), 3, 'two products and the total');

    // Income Statement against the same period last year: a second column, merged by code.
    await page.getByRole('tab', { name: 'Income Statement' }).click();
    await page.getByRole('heading', { name: /^Income Statement for the period / }).waitFor();
    await page.locator('select[name="fin-compare"]').selectOption('prior_year');
    await page.getByText(/^Comparing against \d{4}-\d{2}-\d{2} to \d{4}-\d{2}-\d{2}$/).waitFor();
    assert.equal(await page.locator('[data-testid="statement"] thead th').count(), 3);
    await page.getByText('Net profit for the period').waitFor();

    // The comparison stays: the IFRS 18 tab shows its comparative column.
    await page.getByRole('tab', { name: 'Profit or Loss (IFRS 18)' }).click();
    await page.getByRole('columnheader', { name: 'Comparative' }).waitFor();
    await page.getByText('Operating profit or loss').waitFor();

    await page.getByRole('tab', { name: 'Financial Position' }).click();
    await page.getByText(/^Comparing against the position as at \d{4}-\d{2}-\d{2}$/).waitFor();
    await page.getByText('Balanced', { exact: true }).waitFor();

    await page.getByRole('tab', { name: 'Cash Flow' }).click();
    await page.getByTestId('cash-flow-status').waitFor();
    assert.equal(await page.getByTestId('cash-flow-status').textContent(),
      'Both methods give the same operating cash flow. The net cash flow equals the movement in cash and bank.');
    await page.locator('select[name="fin-method"]').selectOption('direct');
    await page.getByText('Received from customers').waitFor();

    await page.getByRole('tab', { name: 'Trial Balance' }).click();
    await page.getByText('Balanced', { exact: true }).waitFor();

    await page.getByRole('tab', { name: 'General Ledger' }).click();
    await page.locator('select[name="fin-account"]').waitFor();
    assert.ok(await page.locator('table.report-table tbody tr').count() >= 2, 'both sales on cash on hand');

    // The checks: the groups with their pills, and the note that the printed statements carry.
    await page.getByRole('tab', { name: 'Checks' }).click();
    await page.getByRole('heading', { name: 'The books' }).waitFor();
    await page.getByRole('heading', { name: 'The tax reports' }).waitFor();
    const note = await page.getByTestId('checks-note').textContent();
    assert.match(note, /Prepared from the books of account\. .* This is what the printed statements say on their face\./);
    assert.ok(await page.locator('li[data-check="tb"] .pill.good').count() === 1, 'the trial balance passes');

    // The pack, saved by the host into the Downloads folder and opened as a ZIP.
    await page.getByRole('button', { name: 'Download the accountant pack' }).click();
    const status = page.getByTestId('pack').getByRole('status');
    await status.waitFor();
    const said = (await status.textContent()).match(/^Accountant pack saved to (.+\/accountant-pack-\d{4}-\d{2}-\d{2}-to-\d{4}-\d{2}-\d{2}\.zip)\. (\d+) files\.$/);
    assert.ok(said, `the sentence names the saved pack: ${await status.textContent()}`);
    assert.ok(said[1].startsWith(join(home, 'Downloads')) && existsSync(said[1]));
    const names = JSON.parse(execFileSync(PYTHON, ['-c',
      'import json, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\nprint(json.dumps(z.namelist()))',
      said[1]]).toString());
    assert.equal(names.length, Number(said[2]));
    assert.equal(names[0], '00-READ-ME-notes-to-the-accountant.txt');
    assert.equal(names[names.length - 1], '10-manifest.txt');

    assert.deepEqual(problems, [], 'the page raised no script errors');
    console.log('ok - every Financial Reports tab reads, the checks run and the pack opens');
  } finally {
    await opened.close();
  }
}

try {
  await financials();
} catch (e) {
  console.error(`not ok - ${e.stack ?? e}`);
  process.exit(1);
}
