// The books tie in the browser preview in Debian's chromium, as a bookkeeper new to the program
// enters and reads them: a counter set up through the wizard, a standard-rated sale at the till,
// a stationery bill without the supplier's VAT number and last month's airtime, a project's
// deposit taken by bank transfer, and this month's wages paid on the 25th; then one VAT figure
// read on the Glance, under Amounts Owed and on the VAT return, and the month's trial balance
// read with its opening balances, the month's debits and credits and the closing balances, whose
// totals are those of the accountant pack's trial balance.
//
//   node tests/web/books_tie.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

import { DATABASE, leaveReceipt, openPreviewPage, openScreen, PYTHON, setUpGrocer, showScreen, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node books_tie.test.mjs path/to/kestro-pos');
  process.exit(2);
}

async function sell(page, name) {
  await page.locator('.tile').filter({ hasText: name }).first().click();
  await page.locator('.cart-line').first().waitFor();
  await page.getByRole('button', { name: /^Charge \$/ }).click();
  const payment = page.getByRole('dialog', { name: 'Take payment' });
  await payment.getByRole('button', { name: 'Complete sale' }).click();
  await payment.waitFor({ state: 'detached' });
  await leaveReceipt(page);
  await page.getByText('Tap a product to add it.').waitFor();
}

// Opens a back-office screen from the search, typed over whatever the search held.
async function search(page, typed, option, heading) {
  await page.keyboard.press('/');
  await page.keyboard.press('Control+A');
  await page.keyboard.type(typed);
  await page.getByRole('option', { name: option }).first().waitFor();
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: heading, exact: true }).waitFor();
}

const money = (cents) => '$' + (cents / 100).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

async function booksTie() {
  const opened = await openPreviewPage(binary, 'kestro-tie-', { viewport: { width: 1280, height: 900 } });
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    const file = DATABASE(home);
    await sell(page, 'Cooking Oil 2L');
    const [[outputVat]] = sql(file, 'SELECT vat_total FROM sale');
    assert.ok(outputVat > 0, 'the sale carries VAT');

    // Stationery from a supplier whose VAT number is not on the bill, and last month's airtime,
    // which the trial balance brings forward.
    const [[today, first, lastMonth]] = sql(file, "SELECT date('now', 'localtime'), date('now', 'localtime', " +
      "'start of month'), date('now', 'localtime', 'start of month', '-1 day')");
    const expense = (date, reference, description, netAmount, vatAmount) => page.evaluate(async (e) =>
      (await import('/store.js')).act('addExpense', { supplier: 'Kingstons', paidFrom: 'cash', supplierVatNumber: '',
        accountCode: '6100', vatClaimable: e.vatAmount > 0, ...e }), { date, reference, description, netAmount, vatAmount });
    assert.ok(await expense(today, 'K-1', 'Stationery', 1814, 281), 'the stationery was saved');
    assert.ok(await expense(lastMonth, 'K-0', 'Airtime', 1000, 0), 'the airtime was saved');
    // Its VAT cannot be claimed, so it is in the cost and not in VAT Input.
    assert.deepEqual(sql(file, "SELECT a.code, l.debit, l.credit FROM journal_line l JOIN account a ON a.id = l.account_id " +
      "JOIN journal_entry e ON e.id = l.entry_id WHERE e.source = 'expense' AND e.date = ? ORDER BY a.code", [today]),
      [['1000', 0, 2095], ['6100', 2095, 0]]);

    await page.getByRole('button', { name: 'Back office' }).click();
    await page.getByRole('button', { name: 'Kestro Glance' }).waitFor();

    // A project whose deposit comes by bank transfer: it goes to Bank, where the bank's
    // statement will show it.
    const [[productId]] = sql(file, "SELECT id FROM product WHERE vat_code = 'standard' AND selling_price > 0 ORDER BY name LIMIT 1");
    assert.ok(await page.evaluate(async (id) => (await import('/store.js')).act('saveEstimate',
      { customerName: 'Farai Builders', items: [{ productId: id, quantityMilli: 10000 }] }), productId));
    await search(page, 'Projects', /Projects/, 'Projects');
    await page.getByRole('button', { name: 'Start a project' }).click();
    await page.getByRole('button', { name: '30%', exact: true }).click();
    await page.getByRole('button', { name: 'Start the project' }).click();
    await page.getByRole('status').filter({ hasText: 'Project PRJ-000001 started.' }).waitFor();
    await page.getByLabel('Paid by').first().selectOption({ label: 'Bank transfer' });
    const deposit = Math.round(Number(await page.getByLabel('Deposit received (USD)').inputValue()) * 100);
    await page.getByRole('button', { name: 'Take the deposit and issue the invoice' }).click();
    await page.getByRole('status').filter({ hasText: /^Invoice issued\./ }).waitFor();
    assert.deepEqual(sql(file, "SELECT a.code, l.debit FROM journal_line l JOIN account a ON a.id = l.account_id " +
      "JOIN journal_entry e ON e.id = l.entry_id WHERE a.code IN ('1010', '1040') AND l.debit > 0"), [['1010', deposit]]);

    // This month's wages, worked out today and paid on the 25th: posted on the 25th.
    await search(page, 'Payroll', /^Payroll/, 'Payroll');
    const form = page.locator('.add-employee');
    await form.getByLabel('Name').fill('Anesu Moyo');
    await form.getByLabel('Paid').selectOption('monthly');
    await form.getByLabel(/^Basic pay for a/).fill('1,500.00');
    await form.getByRole('button', { name: 'Add employee' }).click();
    await page.getByRole('status').filter({ hasText: 'Saved Anesu Moyo.' }).waitFor();
    const [[monthEnd]] = sql(file, "SELECT date('now', 'localtime', 'start of month', '+1 month', '-1 day')");
    const payDay = `${first.slice(0, 8)}25`;
    await page.getByLabel('Period from').fill(first);
    await page.getByLabel('Period to').fill(monthEnd);
    await page.getByLabel('Paid on', { exact: true }).fill(payDay);
    await page.getByRole('button', { name: 'Calculate' }).click();
    await page.getByRole('heading', { name: 'What this run comes to' }).waitFor();
    await page.getByRole('button', { name: 'Post this payroll' }).click();
    await page.getByRole('status').filter({ hasText: /^Posted\./ }).waitFor();
    assert.deepEqual(sql(file, "SELECT date FROM journal_entry WHERE source = 'payroll'"), [[payDay]]);
    const [[vatDeclared]] = sql(file, 'SELECT SUM(vat_total) FROM sale');

    // One VAT figure: the Glance, Amounts Owed and the return.
    await page.getByRole('button', { name: 'Kestro Glance' }).click();
    const vatCard = page.locator('section, article, .card').filter({ hasText: 'VAT this period' }).last();
    await vatCard.getByText('Output VAT on sales, less credit notes').waitFor();
    const card = await vatCard.innerText();
    assert.match(card, new RegExp(`To pay\\s+\\${money(vatDeclared)}`), card);
    assert.match(card, /Less input VAT you can claim\s+\(\$0\.00\)/, card);

    await openScreen(page, 'Amounts Owed', 'Amounts Owed');
    await page.getByRole('row', { name: `VAT, output less input ZIMRA ${money(vatDeclared)}` }).waitFor();

    // The search keeps what was typed last; it is typed over.
    await page.keyboard.press('/');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Tax Reports');
    await page.getByRole('option', { name: /Tax Reports/i }).first().waitFor();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Tax reports', exact: true }).waitFor();
    await page.getByRole('button', { name: 'Produce report' }).click();
    await page.getByText(money(vatDeclared)).first().waitFor();
    const vatReturn = await page.locator('body').innerText();
    assert.ok(!vatReturn.includes('$2.81'), 'the return claims none of the stationery VAT');

    // The month's trial balance: last month's airtime brought forward, the stationery moves.
    await showScreen(page, '/books/financials.js', 'FinancialsScreen', 'financials', 'Financial Reports');
    await page.getByRole('heading', { name: 'Financial Reports' }).waitFor();
    await page.getByRole('tab', { name: 'Trial Balance' }).click();
    await page.getByRole('columnheader', { name: `Opening ${first}` }).waitFor();
    await page.getByRole('columnheader', { name: 'Debits', exact: true }).waitFor();
    await page.getByRole('columnheader', { name: `Closing debit ${today}` }).waitFor();
    const rowOf = async (code) => (await page.locator('tr').filter({ hasText: code }).first().innerText()).split('\t');
    assert.deepEqual((await rowOf('6100')).slice(2), ['10.00 Dr', '20.95', '', '30.95', ''],
      'opening, the debits and credits of the month, closing');
    const totals = (await page.locator('tr').filter({ hasText: 'Totals' }).first().innerText()).split('\t');
    const closing = totals.slice(-2);
    assert.equal(closing[0], closing[1], 'the trial balance balances');

    // The pack for the same period, and its trial balance's closing totals.
    await page.getByRole('button', { name: 'Download the accountant pack' }).click();
    const status = page.getByTestId('pack').getByRole('status');
    await status.waitFor();
    const saidPath = (await status.textContent()).match(/^Accountant pack saved to (.+\.zip)\./)[1];
    const csv = execFileSync(PYTHON, ['-c',
      'import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).read("01-trial-balance.csv").decode())', saidPath]).toString();
    const packTotals = csv.split(/\r?\n/).find((l) => l.startsWith(',Total,')).split(',').slice(2);
    assert.deepEqual(closing.map((t) => t.replaceAll(',', '')), packTotals, 'the closing totals are those of the pack');
    assert.match(csv, /as at \d{4}-\d{2}-\d{2}/);

    assert.deepEqual(problems, [], 'the page raised no script errors');
    console.log('ok - a deposit by bank transfer is in Bank and wages on their pay date; one VAT figure on the Glance, Amounts Owed and the return; the trial balance brings its balances forward and closes as the pack does');
  } finally {
    await opened.close();
  }
}

try {
  await booksTie();
} catch (e) {
  console.error(`not ok - ${e.stack ?? e}`);
  process.exit(1);
}
