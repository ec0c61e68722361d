// The Job Costs screen in the browser preview in Debian's chromium, as a new user meets it: no
// contracts first; then a contract made from a bill of two bills, its budget at cost read by
// bill; an estimate to complete typed wrong, then saved, and its row in the database; the
// printed report's heading.
//
//   node tests/web/job_costs.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { openContracting } from './contracting_opening.mjs';
import { openPreviewPage, showScreen, sql, sqlWrite } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node job_costs.test.mjs path/to/kestro-pos');
  process.exit(2);
}

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-job-costs-', { viewport: { width: 1400, height: 900 } });
  const { home, preview, page, problems } = opened;
  try {
    const { file, business } = await openContracting(page, home, preview.url);

    await showScreen(page, '/plant/jobcosts.js', 'JobCostsScreen', 'jobcosts', 'Job Costs');
    await page.getByText('No contracts yet. A job is costed once its contract is made from a priced bill.').waitFor();

    sqlWrite(file, [
      ["INSERT INTO boq (id, business_id, number, title, status, created_at) VALUES ('q', ?, 'BOQ-000001', 'Clinic', 'contract', '2026-01-01')", [business]],
      ["INSERT INTO boq_bill (id, boq_id, number, title, sort) VALUES ('b1', 'q', 1, 'Foundations', 1), ('b2', 'q', 2, 'Walls', 2)", []],
      ["INSERT INTO boq_line (id, boq_id, bill_id, sort, kind, text, unit, qty_milli, rate_minor) VALUES " +
        "('l1', 'q', 'b1', 1, 'item', 'Concrete', 'item', 1000, 11500000), ('l2', 'q', 'b2', 1, 'item', 'Blockwork', 'item', 1000, 3450000)", []],
      ["INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor, status, created_at) " +
        "VALUES ('c1', ?, 'C-001', 'Clinic block', 'q', 'rev', 14950000, 'on_site', '2026-01-02')", [business]],
    ]);
    await showScreen(page, '/plant/jobcosts.js', 'JobCostsScreen', 'jobcosts', 'Job Costs');
    await page.getByText('$130,000.00, 13.0% margin').waitFor();
    await page.getByText('Budget at cost: built-up items before their markup (0.0% of the bill), the rest less 15.0% ' +
      "(the usual 15%; set the contract's own markup on the contract).").waitFor();
    const walls = page.getByRole('row', { name: /2\. Walls/ });
    await walls.getByText('30,000.00').first().waitFor();
    await page.getByRole('row', { name: /The whole job/ }).waitFor();
    await page.getByText('No costs yet.').waitFor();

    await page.getByRole('button', { name: 'Estimates to complete' }).click();
    await page.getByLabel('Estimate to complete, bill 2').fill('12.345');
    await page.getByRole('button', { name: 'Save the estimates' }).click();
    await page.getByRole('alert').filter({ hasText: 'Bill 2: an amount such as 1,200.00, or empty for the budget not yet spent.' }).waitFor();
    await page.getByLabel('Estimate to complete, bill 2').fill('1,200.00');
    await page.getByRole('button', { name: 'Save the estimates' }).click();
    await page.getByRole('status').filter({ hasText: 'Estimates to complete saved.' }).waitFor();
    await walls.getByText('estimated').waitFor();
    assert.deepEqual(sql(file, 'SELECT contract_id, bill_no, to_complete_minor FROM job_estimate'), [['c1', 2, 120000]]);

    const printed = await page.evaluate(async () => (await import('/store.js')).view('jobCostPrint', { contractId: 'c1' }));
    assert.equal(printed.jobName, 'C-001 job cost report');
    assert.match(printed.html, /JOB COST REPORT/);
    assert.deepEqual(problems, []);
    console.log('ok - a contract\'s budget at cost read by bill, an estimate to complete saved and the report printed');
  } finally {
    await opened.close();
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
