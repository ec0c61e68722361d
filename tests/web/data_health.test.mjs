// Data Health in the browser preview in Debian's chromium, as a new owner meets it: a counter
// set up through the wizard; then a sale left unpaid with no customer on it, as an older
// version could leave one, written straight into the database; the screen found from the back
// office's search lists it, the owner chooses the customer who owes it and puts it on their
// account, and the checks run again clean. The sale, the corrections log and the audit trail
// are read back from the database file.
//
//   node tests/web/data_health.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { DATABASE, openPreviewPage, setUpCounter, sql, sqlWrite } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node data_health.test.mjs path/to/kestro-pos');
  process.exit(2);
}

function sellOnTrustToNobody(file) {
  const [[business, branch]] = sql(file, 'SELECT b.id, r.id FROM business b JOIN branch r ON r.business_id = b.id');
  const [[till]] = sql(file, 'SELECT id FROM till');
  const [[staff]] = sql(file, 'SELECT id FROM staff');
  sqlWrite(file, [
    ['INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, vat_total, ' +
      "grand_total, fiscal_receipt_no) VALUES ('a1b2c3d4-owed', ?, ?, ?, ?, '2026-11-03T09:15:00.000Z', 'USD', 4500, 0, " +
      "4500, 'R-0042')", [business, branch, till, staff]],
    ["INSERT INTO payment (id, sale_id, method, amount, currency) VALUES ('pay-1', 'a1b2c3d4-owed', 'cash', 1500, 'USD')", []],
    ["INSERT INTO customer (id, business_id, name, active, created_at) VALUES ('cust-1', ?, 'Rufaro Builders', 1, " +
      "'2026-11-01T08:00:00.000Z')", [business]],
  ]);
}

// A cash sale posted at 01:30 on 5 November in Harare that an older version dated the UTC day
// before; the cash was counted to 4 November and that reconciliation signed off since.
function lateSaleIntoSignedOffCash(file) {
  const [[business]] = sql(file, 'SELECT id FROM business');
  const [[cash]] = sql(file, "SELECT id FROM account WHERE business_id = ? AND code = '1000'", [business]);
  const [[sales]] = sql(file, "SELECT id FROM account WHERE business_id = ? AND code = '4000'", [business]);
  sqlWrite(file, [
    ["INSERT INTO journal_entry (id, business_id, date, memo, source, created_at) VALUES ('late-cash-sale', ?, " +
      "'2026-11-04', 'Sale R-0051', 'sale', '2026-11-04T23:30:00.000Z')", [business]],
    ["INSERT INTO journal_line (id, entry_id, account_id, debit, credit) VALUES ('late-1', 'late-cash-sale', ?, 1200, 0)", [cash]],
    ["INSERT INTO journal_line (id, entry_id, account_id, debit, credit) VALUES ('late-2', 'late-cash-sale', ?, 0, 1200)", [sales]],
    ["INSERT INTO bank_reconciliation (id, business_id, account_code, as_at, statement_closing_minor, " +
      "ledger_balance_minor, adjusted_minor, difference_minor, completed_at) VALUES ('cash-rec', ?, '1000', " +
      "'2026-11-04', 1200, 1200, 1200, 0, '2026-11-06T08:00:00.000Z')", [business]],
  ]);
}

async function dataHealth() {
  const opened = await openPreviewPage(binary, 'kestro-health-');
  const { home, preview, page, problems } = opened;
  try {
    await setUpCounter(page, preview.url);
    const file = DATABASE(home);
    sellOnTrustToNobody(file);

    await page.getByRole('button', { name: 'Back office' }).click();
    await page.getByRole('button', { name: 'Kestro Glance' }).waitFor();
    await page.keyboard.press('/');
    await page.keyboard.type('Data Health');
    await page.getByRole('option', { name: /Data Health/ }).waitFor();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Data Health', level: 1 }).waitFor();

    const owed = page.locator('section[data-check="sale_customer"]');
    await owed.getByText('Can be put right, 1').waitFor();
    await page.getByText('1 check found something.').waitFor();
    const row = owed.locator('tr', { hasText: 'R-0042, 2026-11-03' });
    await row.getByText('$45.00, paid $15.00, owing $30.00').waitFor();
    const put = row.getByRole('button', { name: 'Put on their account' });
    assert.equal(await put.isDisabled(), true, 'nobody is chosen yet');
    await row.getByLabel('Choose the customer').selectOption({ label: 'Rufaro Builders' });
    await put.click();
    await page.getByRole('status').filter({
      hasText: 'R-0042, 2026-11-03 put on an account: 1 put right. Each is in the corrections log and on the audit trail.',
    }).waitFor();
    // No check finds anything now, but the sale's debt, never posted, leaves the customer
    // accounts out from the books, and the summary says so rather than claim all is well.
    await page.getByText('No check found anything, but an account ledger is out from the books, below.').waitFor();
    await page.getByText(/Customer accounts are out from Trade Receivables by \$30\.00/).waitFor();
    await owed.getByText('Nothing found', { exact: true }).waitFor();

    assert.deepEqual(sql(file, "SELECT customer_id FROM sale WHERE id = 'a1b2c3d4-owed'"), [['cust-1']]);
    assert.deepEqual(sql(file, 'SELECT check_id, target_table, target_id, before_json, after_json, note FROM data_correction'),
      [['sale_customer', 'sale', 'a1b2c3d4-owed', '{"customer_id":null}',
        '{"customer_id":"cust-1","customer_name":"Rufaro Builders"}', "R-0042: owing 30.00, now on Rufaro Builders's account"]]);
    assert.deepEqual(sql(file, "SELECT action, outcome, detail FROM audit_log WHERE action = 'applyDataFix'"),
      [['applyDataFix', 'done', "Data health: put sale a1b2c3d4 on a customer's account; 1 corrected. Each is in the corrections log."]]);

    // Check again finds nothing new.
    await page.getByRole('button', { name: 'Check again' }).click();
    await page.getByText('No check found anything, but an account ledger is out from the books, below.').waitFor();

    // Re-dating that sale would take it out of the counted cash: it is left, saying which sign-off,
    // and the owner, who may do the accounting, confirms it.
    lateSaleIntoSignedOffCash(file);
    await page.getByRole('button', { name: 'Check again' }).click();
    const day = page.locator('section[data-check="journal_day"]');
    await day.getByText('Needs a person, 1').waitFor();
    await day.getByText('Re-dating it to 5 Nov 2026 reaches into the reconciliation of 1000 Cash on Hand signed off to ' +
      '4 Nov 2026 on 6 Nov 2026; left for a person, unless somebody who may do the accounting confirms it, which ' +
      'breaks that sign-off.').waitFor();
    assert.equal(await day.getByRole('button', { name: "Re-date them to the shop's day" }).count(), 0);
    await day.getByRole('button', { name: 'Confirm it and break the sign-off' }).click();
    await page.getByRole('status').filter({
      hasText: 'Entries dated the day before: 1 put right. Each is in the corrections log and on the audit trail.',
    }).waitFor();
    await day.getByText('Nothing found', { exact: true }).waitFor();
    assert.equal(await day.getByRole('button', { name: 'Confirm it and break the sign-off' }).count(), 0);
    assert.deepEqual(sql(file, "SELECT date FROM journal_entry WHERE id = 'late-cash-sale'"), [['2026-11-05']]);
    assert.deepEqual(problems, [], 'the page raised no script errors');
    console.log('ok - a sale owed by nobody is listed, put on the chosen customer\'s account, logged and audited; ' +
      'a sale re-dated out of signed-off cash only once confirmed');
  } finally {
    await opened.close();
  }
}

await dataHealth();
