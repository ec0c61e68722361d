// The books screens in the browser preview in Debian's chromium, as a new owner uses them: a
// grocery set up through the wizard sells one basket; then in the back office the day's rate
// is recorded, a journal on 1300 posted with its note and reversed, another corrected, opening
// balances entered and the warning seen, a revaluation previewed, the chart read, and the
// sales report narrowed and exported; the database checked at each step.
//
//   node tests/web/books_screens.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { DATABASE, holdView, leaveReceipt, openPreviewPage, rendered, setUpGrocer, sql, sqlWrite } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node books_screens.test.mjs path/to/kestro-pos');
  process.exit(2);
}

function today() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

async function sell(page, tile) {
  await page.locator('.tile').nth(tile).click();
  await page.locator('.cart-line').first().waitFor();
  await page.getByRole('button', { name: /^Charge \$/ }).click();
  const payment = page.getByRole('dialog', { name: 'Take payment' });
  await payment.getByRole('button', { name: 'Complete sale' }).click();
  await payment.waitFor({ state: 'detached' });
  await leaveReceipt(page);
}

// A screen opened through the back office's search, as a person finds it.
async function openScreen(page, query, label, heading) {
  await page.locator('.bo-header input[type=search]').fill(query);
  await page.getByRole('option', { name: new RegExp(label) }).first().click();
  await page.getByRole('heading', { name: heading, exact: true }).waitFor();
}

async function postJournal(page, memo, debitCode, creditCode, amount) {
  await page.getByLabel('What is this entry for').fill(memo);
  await page.getByLabel('Account 1').selectOption(debitCode);
  await page.getByLabel('Debit 1').fill(amount);
  await page.getByLabel('Account 2').selectOption(creditCode);
  await page.getByLabel('Credit 2').fill(amount);
}

async function books() {
  const opened = await openPreviewPage(binary, 'kestro-books-', { viewport: { width: 1280, height: 800 } });
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    const file = DATABASE(home);
    await sell(page, 0);
    const day = today();

    await page.getByRole('button', { name: 'Back office' }).click();
    await page.getByRole('button', { name: 'Kestro Glance' }).waitFor();

    // The day's rate, kept as an exact fraction.
    await openScreen(page, 'exchange', 'Exchange Rates', 'Exchange Rates');
    await page.getByText('No rates captured yet.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Save rate' }).isDisabled(), true);
    // A date typed while the host is slow to answer stays in its field: the render before the
    // answer must not put the view's older date back.
    const releaseRates = await holdView(page, 'rates');
    await page.getByLabel('Date', { exact: true }).fill('2026-01-02');
    await rendered(page);
    assert.equal(await page.getByLabel('Date', { exact: true }).inputValue(), '2026-01-02', 'the date typed stays while its answer is awaited');
    await releaseRates();
    await page.getByLabel('Date', { exact: true }).fill(day);
    await page.getByLabel('ZWG per 1 USD').fill('25.5');
    await page.getByRole('button', { name: 'Save rate' }).click();
    await page.getByText(`Rate for ${day} saved`).waitFor();
    await page.getByRole('cell', { name: '51/2' }).waitFor();
    assert.deepEqual(sql(file, 'SELECT from_currency, to_currency, numerator, denominator, effective_from FROM fx_rate'),
      [['USD', 'ZWG', 51, 2, day]]);

    // A journal on 1300 shows what it moves, is posted, then reversed.
    await openScreen(page, 'journal', 'Journal Entries', 'Journal entries');
    await page.getByText('None yet. Everything in the books so far came from a transaction.').waitFor();
    await postJournal(page, 'Input VAT put right', '1300', '2000', '100');
    await page.getByText('1300 affects the VAT return.').waitFor();
    // While the host is slow to answer, what is typed stays in its field: the render before the
    // answer must not put the older amount back.
    const release = await holdView(page, 'journals');
    await page.getByLabel('Credit 2').fill('99.99');
    await rendered(page);
    assert.equal(await page.getByLabel('Credit 2').inputValue(), '99.99', 'the amount typed stays while its answer is awaited');
    await release();
    await page.locator('.journal-totals').getByText('Out by 0.01').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Post this entry' }).isDisabled(), true);
    await page.getByLabel('Credit 2').fill('100.00');
    await page.locator('.journal-totals').getByText('Balanced').waitFor();
    await page.getByRole('button', { name: 'Post this entry' }).click();
    await page.getByText('Posted. $100.00 each side.').waitFor();
    assert.deepEqual(sql(file, "SELECT memo, date FROM journal_entry WHERE source = 'manual'"), [['Input VAT put right', day]]);
    const entry = page.locator('.journal-entry', { hasText: 'Input VAT put right' });
    await entry.getByRole('button', { name: 'Reverse' }).click();
    await page.getByText('Reversed. Both entries stay in the books, which is what an audit trail means.').waitFor();
    await page.getByText('This is a reversal.').waitFor();
    assert.deepEqual(sql(file, "SELECT COUNT(*) FROM journal_entry WHERE source = 'manual' AND reverses_id IS NOT NULL"), [[1]]);

    // Another corrected: loaded into the form, a reason given, reversed and posted again.
    await postJournal(page, 'Accrue electricity', '6000', '2000', '250.00');
    await page.getByRole('button', { name: 'Post this entry' }).click();
    await page.getByText('Posted. $250.00 each side.').waitFor();
    await page.locator('.journal-entry', { hasText: 'Accrue electricity' }).getByRole('button', { name: 'Correct' }).click();
    await page.getByText('Correcting "Accrue electricity" of', { exact: false }).waitFor();
    await page.getByLabel('Debit 1').fill('275.00');
    await page.getByLabel('Credit 2').fill('275.00');
    assert.equal(await page.getByRole('button', { name: 'Correct it' }).isDisabled(), true);
    await page.getByLabel('Why it is being corrected').fill('The bill came in higher');
    await page.getByRole('button', { name: 'Correct it' }).click();
    await page.getByText(`Corrected: the original is reversed and this posted in its place, dated ${day}.`).waitFor();
    assert.deepEqual(sql(file, "SELECT COUNT(*) FROM journal_entry WHERE corrects_id IS NOT NULL AND source = 'manual'"), [[1]]);
    assert.deepEqual(sql(file, "SELECT SUM(l.debit) - SUM(l.credit) FROM journal_line l JOIN account a ON a.id = l.account_id " +
      "WHERE a.code = '6000'"), [[27500]]);

    // Opening balances: the capital they leave, then the warning once posted.
    await openScreen(page, 'opening', 'Opening Balances', 'Opening Balances');
    assert.equal(await page.getByRole('button', { name: 'Post opening balances' }).isDisabled(), true);
    await page.getByLabel(/^1010 - /).fill('1,500.00');
    await page.getByLabel(/^2500 - /).fill('400.00');
    await page.getByText('$1,100.00').waitFor();
    // What two customers owed, listed per customer so their accounts open with it.
    const [[business]] = sql(file, 'SELECT id FROM business');
    sqlWrite(file, [['INSERT INTO customer (id, business_id, name, active, created_at) VALUES (?, ?, ?, 1, ?), (?, ?, ?, 1, ?)',
      ['cust-chipo', business, 'Chipo Moyo', '2026-01-01T00:00:00.000Z', 'cust-rufaro', business, 'Rufaro Builders', '2026-01-01T00:00:00.000Z']]]);
    await page.getByLabel(/^1100 - /).fill('300.00');
    await page.getByRole('button', { name: 'List it per customer' }).click();
    await page.getByLabel('Customer 1').selectOption({ label: 'Chipo Moyo' });
    await page.getByLabel('Owes 1').fill('200.00');
    await page.getByText('The customers listed add up to $200.00, but 1100 Trade Receivables is $300.00.', { exact: false }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Post opening balances' }).isDisabled(), true);
    await page.getByRole('button', { name: '+ Add a customer' }).click();
    await page.getByLabel('Customer 2').selectOption({ label: 'Rufaro Builders' });
    await page.getByLabel('Owes 2').fill('100.00');
    await page.getByText('$1,400.00').waitFor();
    await page.getByRole('button', { name: 'Post opening balances' }).click();
    await page.getByText('Opening balances posted').waitFor();
    await page.getByText('Opening balances have already been posted for this business.', { exact: false }).waitFor();
    assert.deepEqual(sql(file, "SELECT a.code, l.debit, l.credit, l.memo FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id " +
      "JOIN account a ON a.id = l.account_id WHERE e.source = 'opening' AND e.source_id IS NULL ORDER BY a.code"),
      [['1010', 150000, 0, 'Opening balance'], ['2500', 0, 40000, 'Opening balance'], ['3000', 0, 110000, 'Capital introduced']]);
    assert.deepEqual(sql(file, "SELECT e.source_id, a.code, l.debit, l.credit FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id " +
      "JOIN account a ON a.id = l.account_id WHERE e.source = 'opening' AND e.source_id LIKE 'customer:%' ORDER BY e.source_id, a.code"),
      [['customer:cust-chipo', '1100', 20000, 0], ['customer:cust-chipo', '3000', 0, 20000],
        ['customer:cust-rufaro', '1100', 10000, 0], ['customer:cust-rufaro', '3000', 0, 10000]]);
    // Their accounts tie to the ledger from the first day.
    await openScreen(page, 'customer', 'Customer & Supplier Accounts', 'Customer & supplier accounts');
    await page.getByText('Agrees with the ledger at $300.00').waitFor();
    await page.locator('table.ageing tr').filter({ hasText: 'Chipo Moyo' }).getByRole('cell', { name: '$200.00' }).first().waitFor();

    // The revaluation preview: a rate for the day, but nothing held in ZWG to restate.
    await openScreen(page, 'revaluation', 'Currency Revaluation', 'Currency revaluation');
    await page.getByText('Nothing to restate', { exact: true }).waitFor();
    await page.getByLabel('As at').fill('2020-01-31');
    await page.getByText('No ZWG rate on 2020-01-31').waitFor();

    // The chart shows the loan as a credit balance.
    await openScreen(page, 'chart', 'Chart of Accounts', 'Chart of Accounts');
    await page.locator('tr', { hasText: '2500' }).getByText('$400.00 Cr').waitFor();
    const add = page.locator('.chart-add');
    await add.getByLabel('Code').fill('6a1b9c9');
    // Only the digits are kept, as C++ reads the code typed.
    await page.waitForFunction(() => document.querySelector('.chart-add input[inputmode=numeric]')?.value === '6199');
    await add.getByLabel('Name', { exact: true }).fill('Tools');
    await add.getByRole('button', { name: 'Add account' }).click();
    await page.getByText('Added 6199 Tools.').waitFor();
    assert.deepEqual(sql(file, "SELECT name, type FROM account WHERE code = '6199'"), [['Tools', 'expense']]);

    // The sales report: this month by default, then by product, narrowed to cash, and saved.
    await openScreen(page, 'sales', 'Sales Report', 'Sales Report');
    await page.getByRole('button', { name: 'This month', pressed: true }).waitFor();
    await page.locator('.sales-figure', { hasText: 'Receipts' }).getByText('1', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'By product' }).click();
    await page.getByRole('columnheader', { name: 'Quantity' }).waitFor();
    await page.getByLabel('Paid by').selectOption('cash');
    await page.locator('.sales-figure', { hasText: 'Receipts' }).getByText('1', { exact: true }).waitFor();
    await page.getByLabel('Paid by').selectOption('account');
    await page.getByText(/^No sales from .* for what is chosen above\.$/).waitFor();
    await page.getByLabel('Paid by').selectOption('');
    await page.getByRole('columnheader', { name: 'Quantity' }).waitFor();
    await page.getByRole('button', { name: 'Export as a spreadsheet' }).click();
    const saved = await page.getByText(/^The sales report saved to /).textContent();
    const path = saved.replace(/^The sales report saved to /, '').replace(/\.$/, '');
    assert.ok(existsSync(path), `the export is at ${path}`);
    assert.match(readFileSync(path, 'utf8'), /Product,Quantity,With VAT,VAT,Before VAT,Of which refunded,Cost,Profit/);

    assert.deepEqual(problems, [], 'no errors in the page');
    console.log('ok - rates, journals, opening balances, revaluation, the chart and the sales report as a new owner uses them');
  } finally {
    await opened.close();
  }
}

books().catch((e) => {
  console.error(e);
  process.exit(1);
});
