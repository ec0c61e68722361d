// Expenses, customers, accounts and a correction in the browser preview in Debian's chromium, as
// a new owner uses them: a two-line supplier invoice recorded, a customer added, money received
// on account and its receipt printed, and the receipt's amount corrected from the customer's
// account history; the database checked at each step (the reversal and its linked replacement,
// every journal balanced).
//
//   node tests/web/parties.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { DATABASE, fromPrintFrame, openPreviewPage, setUpCounter, showScreen, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node parties.test.mjs path/to/kestro-pos');
  process.exit(2);
}

function unbalanced(file) {
  return sql(file, 'SELECT count(*) FROM (SELECT e.id FROM journal_entry e JOIN journal_line l ON l.entry_id = e.id ' +
    'GROUP BY e.id HAVING sum(l.debit) <> sum(l.credit))')[0][0];
}

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-parties-', { viewport: { width: 1280, height: 800 }, ignored: fromPrintFrame });
  const { home, preview, page, problems } = opened;
  try {
    await setUpCounter(page, preview.url);
    const file = DATABASE(home);

    // A two-line supplier invoice, typed as it reads.
    await showScreen(page, '/stock/expenses.js', 'ExpensesScreen', 'expenses', 'Expenses');
    await page.getByRole('button', { name: '+ Record expense' }).click();
    await page.getByLabel('Supplier', { exact: true }).fill('Bolt Supplies');
    await page.getByText('New supplier. Saved with these details when this is saved.').waitFor();
    await page.getByLabel('Amount, line 1').fill('115.50');
    await page.getByRole('button', { name: '+ Add line' }).click();
    await page.getByLabel('Amount, line 2').fill('23.10');
    await page.getByText('Balances: $138.60 each side').waitFor();
    await page.getByRole('button', { name: 'Save invoice (2 lines)' }).click();
    await page.getByRole('status').filter({ hasText: 'Invoice recorded with 2 lines, posted as one entry' }).waitFor();
    assert.deepEqual(sql(file, 'SELECT count(*), sum(gross_amount), sum(vat_amount), count(DISTINCT document_id) FROM expense'),
      [[2, 13860, 1860, 1]]);
    assert.deepEqual(sql(file, 'SELECT name FROM supplier'), [['Bolt Supplies']]);

    // A customer added.
    await showScreen(page, '/stock/parties.js', 'PartiesScreen', 'customers', 'Customers');
    await page.getByRole('button', { name: '+ New customer' }).click();
    await page.getByLabel('Name').fill('Chipo Foods');
    await page.getByLabel('TIN').fill('123456789');
    await page.getByText('TIN must be exactly 10 digits (this one has 9)').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Add customer' }).isDisabled(), true);
    await page.getByLabel('TIN').fill('1234567890');
    await page.getByRole('button', { name: 'Add customer' }).click();
    await page.getByRole('status').filter({ hasText: 'Saved Chipo Foods.' }).waitFor();
    assert.deepEqual(sql(file, 'SELECT name, tin, vat_number FROM customer'), [['Chipo Foods', '1234567890', null]]);

    // Money received on account, and its receipt printed.
    await showScreen(page, '/stock/accounts.js', 'AccountsScreen', 'accounts', 'Customer & supplier accounts');
    await page.getByRole('heading', { name: 'Record money received' }).waitFor();
    const form = page.locator('section', { has: page.getByRole('heading', { name: 'Record money received' }) });
    await form.getByLabel('Customer').selectOption({ label: 'Chipo Foods' });
    await form.getByLabel('Amount').fill('50.00');
    await form.getByRole('button', { name: 'Record receipt' }).click();
    await page.getByRole('status').filter({ hasText: 'Recorded $50.00. No invoice was open, so it stands as credit on the account.' }).waitFor();
    await page.getByRole('button', { name: 'Print the receipt' }).click();
    await page.getByRole('status').filter({ hasText: 'Receipt RCT-000001 for Chipo Foods, $50.00, was sent to print.' }).waitFor();
    assert.deepEqual(sql(file, 'SELECT receipt_no, amount_minor, method FROM customer_receipt'), [[1, 5000, 'cash']]);

    // The amount corrected from the customer's account history.
    await showScreen(page, '/stock/parties.js', 'PartiesScreen', 'customers', 'Customers');
    await page.getByRole('button', { name: 'Account history' }).click();
    const dialog = page.getByRole('dialog', { name: 'Account history: Chipo Foods' });
    await dialog.getByRole('cell', { name: 'Payment received' }).click();
    await dialog.getByRole('button', { name: 'Correct this' }).click();
    await dialog.getByLabel('Amount').fill('45.00');
    await dialog.getByText('What will change:').waitFor();
    await dialog.getByLabel(/^Why it is being corrected/).fill('Wrong amount');
    await dialog.getByRole('button', { name: 'Correct it' }).click();
    await dialog.getByRole('status').filter({ hasText: /^Corrected: reversed and entered again, dated/ }).waitFor();
    const receipts = sql(file, 'SELECT id, amount_minor, corrects_id, corrected_by_id FROM customer_receipt ORDER BY rowid');
    assert.equal(receipts.length, 3);
    const [original, reversal, replacement] = receipts;
    assert.equal(reversal[1], -5000);
    assert.equal(reversal[2], original[0]);
    assert.equal(replacement[1], 4500);
    assert.equal(replacement[2], original[0]);
    assert.equal(original[3], replacement[0]);
    assert.equal(unbalanced(file), 0);
    assert.deepEqual(problems, []);
    console.log('ok - a two-line invoice, a customer, a receipt printed and its amount corrected from the history');
  } finally {
    await opened.close();
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
