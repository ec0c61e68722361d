// Two back-office flows as a new owner meets them, in the browser preview in Debian's chromium:
// an estimate accepted on the Estimates screen and started as a project at 30 %, and an expense
// recorded, then corrected once from its row, the page showing the correction without an error.
// The database then holds the project with its deposit, and one correction of the expense.
//
//   node tests/web/back_office_flows.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { DATABASE, openPreviewPage, setUpGrocer, showScreen, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node back_office_flows.test.mjs path/to/kestro-pos');
  process.exit(2);
}

async function flows() {
  const opened = await openPreviewPage(binary, 'kestro-flows-', { viewport: { width: 1280, height: 800 } });
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    const file = DATABASE(home);

    // An estimate accepted and started as a project with a 30 % deposit.
    const [[productId]] = sql(file, "SELECT id FROM product WHERE kind = 'stock' AND active = 1 AND selling_price > 0 ORDER BY name LIMIT 1");
    await page.evaluate(async (id) => (await import('/store.js')).act('saveEstimate',
      { customerName: 'Tatenda Builders', items: [{ productId: id, quantityMilli: 4000 }] }), productId);
    const [[estimateNo]] = sql(file, 'SELECT number FROM estimate');
    await showScreen(page, '/contracting/estimates.js', 'EstimatesScreen', 'estimates', 'Estimates');
    const row = page.locator(`tr[data-estimate="${estimateNo}"]`);
    await row.getByRole('button', { name: 'Accepted: start project' }).click();
    await row.getByRole('button', { name: '30%', exact: true }).click();
    await page.getByText(`${estimateNo} accepted and started as project PRJ-000001, with a 30% deposit.`, { exact: false }).waitFor();
    assert.deepEqual(sql(file, 'SELECT p.number, p.deposit_bp, e.status FROM project p JOIN estimate e ON e.id = p.estimate_id'),
      [['PRJ-000001', 3000, 'accepted']]);
    await row.getByText('Project PRJ-000001').waitFor();

    // An expense recorded, then corrected once.
    await showScreen(page, '/stock/expenses.js', 'ExpensesScreen', 'expenses', 'Expenses');
    await page.getByRole('button', { name: '+ Record expense' }).click();
    await page.getByLabel('Description, line 1').fill('Shop rent, March');
    await page.getByLabel('Amount, line 1').fill('120.00');
    await page.getByRole('button', { name: 'Save expense' }).click();
    await page.getByRole('status').filter({ hasText: 'Expense recorded and posted to the ledger' }).waitFor();
    await page.getByRole('button', { name: 'Correct', exact: true }).click();
    await page.getByRole('heading', { name: /^Correcting/ }).waitFor();
    await page.getByLabel('Amount, line 1').fill('150.00');
    await page.getByLabel('Why it is being corrected').fill('Wrong amount typed');
    await page.getByRole('button', { name: 'Correct it' }).click();
    await page.getByRole('status').filter({ hasText: /^Corrected\. The original is reversed and this invoice entered in its place/ }).waitFor();
    // The form for the next expense stays open after a correction, so its button never goes: this
    // wait only lets the page settle before its errors are read. Unbounded, it sat out the whole
    // default 30 s on every run.
    await page.getByRole('button', { name: 'Save expense' }).waitFor({ state: 'detached', timeout: 2000 }).catch(() => {});
    assert.equal(sql(file, "SELECT count(*) FROM audit_log WHERE action = 'correctExpense'")[0][0], 1, 'corrected once');
    assert.deepEqual(problems, [], 'the page reported no errors');
  } finally {
    await opened.close();
  }
}

await flows();
console.log('back-office flows: ok');
