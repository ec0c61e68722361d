// A credit note as a new user makes one, in the browser preview in Debian's chromium: a grocery
// set up, a sale rung up and paid, the owner preparing a credit note for one loaf in the back
// office, and the cashier issuing it from "Credit notes (1)" at the till; the request, the
// refund, its fiscal credit note and the stock are then in the database.
//
//   node tests/web/credit_notes.test.mjs path/to/kestro-pos path/to/artefacts
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { DATABASE, leaveReceipt, openPreviewPage, setUpGrocer, sql } from './till_harness.mjs';

const [binary, artefacts = join(process.cwd(), 'test-artifacts', 'credit-notes')] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node credit_notes.test.mjs path/to/kestro-pos [artefacts folder]');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });

let shot = 0;
async function screenshot(page, name) {
  shot += 1;
  await page.screenshot({ path: join(artefacts, `${String(shot).padStart(2, '0')}-${name}.png`), fullPage: true });
}

async function preparedAndIssued() {
  const opened = await openPreviewPage(binary, 'kestro-credit-');
  const { home, preview, page, problems } = opened;
  try {
    // A VAT-registered grocery with its sample products; the owner logged in with a shift open.
    await setUpGrocer(page, preview.url);

    // Two loaves, paid in cash; nothing is waiting to be issued yet.
    const bread = page.locator('.tile', { hasText: 'Bread Loaf' });
    await bread.click();
    await page.locator('.cart-line', { hasText: 'Bread Loaf' }).waitFor();
    await bread.click();
    await page.getByRole('button', { name: 'Charge $2.20' }).click();
    const payment = page.getByRole('dialog', { name: 'Take payment' });
    await payment.getByRole('button', { name: 'Complete sale' }).click();
    await payment.waitFor({ state: 'detached' });
    await leaveReceipt(page);
    await page.getByRole('button', { name: 'Credit notes (0)' }).waitFor();
    const file = DATABASE(home);
    const [[saleId]] = sql(file, "SELECT id FROM sale WHERE status = 'completed'");
    const [[onHandBefore]] = sql(file,
      "SELECT i.quantity_on_hand_milli FROM inventory i JOIN product p ON p.id = i.product_id WHERE p.name = 'Bread Loaf'");

    // The back office's Credit Notes: the day's sale chosen, one loaf returned.
    await page.getByRole('button', { name: 'Back office' }).click();
    await page.getByRole('button', { name: 'Kestro Glance' }).waitFor();
    await page.keyboard.press('/');
    await page.keyboard.type('credit');
    await page.getByRole('option', { name: /Credit Notes/ }).waitFor();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Credit Notes' }).waitFor();
    await page.getByText('Nothing is waiting.').waitFor();
    await page.getByText('None yet.').waitFor();
    await page.locator('[data-list="sales"]').getByRole('button', { name: 'Choose' }).click();
    await page.locator('.chosen-sale').getByText(/^Sale of .*, \$2\.20$/).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Prepare credit note' }).isDisabled(), true);
    await page.getByLabel('Return qty Bread Loaf').fill('1');
    await page.locator('[data-total]').getByText('$1.10').waitFor();
    await screenshot(page, 'prepare-1024x680');
    await page.getByRole('button', { name: 'Prepare credit note' }).click();
    await page.getByText('Prepared. It is waiting at the counter, where the cashier takes back the goods, hands back ' +
      'the money and issues it.').waitFor();
    const waiting = page.locator('[data-list="waiting"]');
    await waiting.getByText('Waiting to be issued').waitFor();
    await waiting.getByText('Nyasha Chari at the counter').first().waitFor();
    assert.deepEqual(sql(file, 'SELECT status, total_minor, refund_method, raised_by = decided_by FROM credit_note_request'),
      [['approved', 110, 'cash', 1]]);
    // Nothing is refunded yet.
    assert.deepEqual(sql(file, 'SELECT COUNT(*) FROM sale WHERE original_sale_id IS NOT NULL'), [[0]]);
    await screenshot(page, 'waiting-1024x680');

    // At the till: "Credit notes (1)", issued there.
    await page.getByRole('button', { name: 'Back to till' }).click();
    await page.getByRole('button', { name: 'Credit notes (1)' }).click();
    const list = page.getByRole('dialog', { name: 'Credit notes' });
    await list.getByText('Each has been approved.', { exact: false }).waitFor();
    await list.locator('[data-list="to-issue"]').getByText('$1.10').waitFor();
    await screenshot(page, 'to-issue-1024x680');
    await list.getByRole('button', { name: 'Issue' }).click();
    const done = page.getByRole('dialog', { name: 'Credit note issued' });
    await done.getByText('$1.10 to hand back by Cash. Stock returned and posted to Sales Returns.').waitFor();
    await done.getByText('Approved by Nyasha Chari').waitFor();
    await done.getByRole('button', { name: 'Done' }).click();
    await page.getByRole('button', { name: 'Credit notes (0)' }).waitFor();

    // The documents: the request issued with its refund, the credit note queued, the loaf back.
    const [[status, refundId]] = sql(file, 'SELECT status, refund_id FROM credit_note_request');
    assert.equal(status, 'issued');
    assert.deepEqual(sql(file, 'SELECT status, original_sale_id, grand_total FROM sale WHERE id = ?', [refundId]),
      [['refunded', saleId, -110]]);
    assert.deepEqual(sql(file, 'SELECT receipt_type, receipt_total_cents FROM fiscal_receipt WHERE sale_id = ?', [refundId]),
      [['CreditNote', -110]]);
    const [[onHandAfter]] = sql(file,
      "SELECT i.quantity_on_hand_milli FROM inventory i JOIN product p ON p.id = i.product_id WHERE p.name = 'Bread Loaf'");
    assert.equal(onHandAfter - onHandBefore, 1000);
    const [[debits, credits]] = sql(file, "SELECT SUM(l.debit), SUM(l.credit) FROM journal_line l JOIN journal_entry e " +
      "ON e.id = l.entry_id WHERE e.source_id = ?", [refundId]);
    assert.equal(debits, credits, 'the refund journal balances');
    assert.ok(debits > 0);
    assert.deepEqual(sql(file, "SELECT action FROM audit_log WHERE action IN ('credit_note_prepared', 'refund') ORDER BY rowid"),
      [['credit_note_prepared'], ['refund']]);

    assert.deepEqual(problems, [], 'the page raised no script errors');
    console.log('ok - a credit note prepared in the back office is issued at the till');
  } finally {
    await opened.close();
  }
}

try {
  await preparedAndIssued();
} catch (e) {
  console.error(`not ok - ${e.stack ?? e}`);
  process.exit(1);
}
