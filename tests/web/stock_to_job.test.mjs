// The stock-to-job panel in the browser preview in Debian's chromium, under a contract as the Job
// Costs screen shows it: cement on the shelves in two deliveries at 3.00 and 3.50; ten bags issued
// to the contract's walls after a quantity typed wrong; four brought back; the notes, the layer
// draws and the journals in the database, and the books still balanced.
//
//   node tests/web/stock_to_job.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { cementInTwoDeliveries, openContracting } from './contracting_opening.mjs';
import { openPreviewPage, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node stock_to_job.test.mjs path/to/kestro-pos');
  process.exit(2);
}

async function showPanel(page, contractId) {
  await page.evaluate(async (contractId) => {
    const { render } = await import('preact');
    const { html } = await import('/html.js');
    const { StockToJobPanel } = await import('/plant/stock_to_job.js');
    let host = document.getElementById('panel-test');
    if (!host) {
      host = document.createElement('div');
      host.id = 'panel-test';
      document.body.replaceChildren(host);
    }
    render(html`<${StockToJobPanel} contractId=${contractId} />`, host);
  }, contractId);
}

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-stock-to-job-', { viewport: { width: 1280, height: 900 } });
  const { home, preview, page, problems } = opened;
  try {
    const { file } = await openContracting(page, home, preview.url, ({ business, branch }) => [
      ["INSERT INTO boq (id, business_id, number, title, created_at) VALUES ('q1', ?, 'BQ1', 'Clinic', '2026-01-01')", [business]],
      ["INSERT INTO boq_bill (id, boq_id, number, title, sort) VALUES ('b1', 'q1', 1, 'Foundations', 1), ('b2', 'q1', 2, 'Walls', 2)", []],
      ["INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor, status) " +
        "VALUES ('k1', ?, 'C-001', 'Clinic block', 'q1', 'rev', 100000, 'on_site')", [business]],
      ...cementInTwoDeliveries({ business, branch }),
    ]);

    await showPanel(page, 'k1');
    await page.getByRole('heading', { name: 'Stock from the shop to this job' }).waitFor();
    await page.getByText('No stock issued to this job yet.').waitFor();
    await page.getByRole('button', { name: 'Issue stock to the job' }).click();
    await page.getByText('Find each item and add it.').waitFor();
    await page.getByLabel('For the bill').selectOption({ label: '2. Walls' });
    await page.getByLabel('Collected by').fill('Farai Moyo');
    await page.getByLabel('Add stock').fill('cem50');
    await page.getByRole('button', { name: 'Cement 50kg, 14 on hand' }).click();
    const qty = page.getByLabel('To the job, Cement 50kg');
    await qty.fill('ten');
    await page.getByRole('button', { name: 'Issue it at cost' }).click();
    await page.getByRole('alert').filter({ hasText: 'Cement 50kg: say how many.' }).waitFor();
    await qty.fill('10');
    await page.getByRole('button', { name: 'Issue it at cost' }).click();
    await page.getByRole('status').filter({
      hasText: /^IS-000001: .*32\.00 of stock to C-001, at cost\. No sale, no VAT, no fiscal invoice\.$/,
    }).waitFor();
    const issued = page.getByRole('row', { name: /IS-000001/ });
    await issued.getByText('10 Cement 50kg').waitFor();
    await issued.getByText('Bill 2').waitFor();

    await issued.getByRole('button', { name: 'Bring back unused' }).click();
    const box = page.getByLabel('Cement 50kg, 10 still on the job');
    await box.fill('-2');
    await page.getByRole('button', { name: 'Bring it back' }).click();
    await page.getByRole('alert').filter({ hasText: 'Say how many came back.' }).waitFor();
    await box.fill('4');
    await page.getByRole('button', { name: 'Bring it back' }).click();
    await page.getByRole('status').filter({ hasText: /^IS-000002: .*12\.00 back into stock, off the job\.$/ }).waitFor();
    await page.getByRole('row', { name: /IS-000001/ }).getByText('10 Cement 50kg, 4 back').waitFor();
    await page.getByRole('row', { name: /IS-000002/ }).getByText('Back from IS-000001').waitFor();

    assert.deepEqual(sql(file, 'SELECT number, kind, bill_no, collected_by, notes FROM stock_issue ORDER BY number'), [
      ['IS-000001', 'issue', 2, 'Farai Moyo', null],
      ['IS-000002', 'return', 2, null, 'Back from IS-000001'],
    ]);
    assert.deepEqual(sql(file, 'SELECT s.number, l.qty_milli, l.cost_minor FROM stock_issue_line l JOIN stock_issue s ' +
      'ON s.id = l.issue_id ORDER BY s.number'), [['IS-000001', 10000, 3200], ['IS-000002', 4000, 1200]]);
    assert.deepEqual(sql(file, "SELECT id, qty_remaining_milli FROM stock_layer WHERE product_id = 'cement' ORDER BY id"),
      [['L1', 4000], ['L2', 4000]]);
    assert.deepEqual(sql(file, "SELECT quantity_on_hand_milli FROM inventory WHERE product_id = 'cement'"), [[8000]]);
    assert.deepEqual(sql(file, "SELECT a.code, SUM(l.debit) - SUM(l.credit) FROM journal_line l JOIN account a ON a.id = l.account_id " +
      "JOIN journal_entry e ON e.id = l.entry_id WHERE e.source = 'contract' GROUP BY a.code ORDER BY a.code"),
    [['1200', -2000], ['5220', 2000]]);
    assert.deepEqual(sql(file, 'SELECT SUM(debit) - SUM(credit) FROM journal_line'), [[0]]);
    assert.deepEqual(problems, []);
    console.log('ok - ten bags of cement issued to a contract at the layers\' cost and four brought back to the same layers');
  } finally {
    await opened.close();
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
