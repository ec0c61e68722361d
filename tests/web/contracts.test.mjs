// A contract in the browser preview in Debian's chromium, as a new user runs one: a contract
// made from a priced bill, a performance guarantee and an insurance policy added, a variation
// proposed, priced and approved, work let to a subcontractor with no clearance on file and
// the subcontractor paid, then the summary, the variation order and the withholding tax
// certificate printed. The database then holds the contract with its Contract revision and the
// bill locked, the approved variation, the payment with its retention and withholding tax, and
// every journal balanced.
//
//   node tests/web/contracts.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { DATABASE, fromPrintFrame, openPreviewPage, setUpGrocer, showScreen, sql, sqlWrite } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node contracts.test.mjs path/to/kestro-pos');
  process.exit(2);
}

const status = (page, text) => page.getByRole('status').filter({ hasText: text }).waitFor();

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-contracts-', { viewport: { width: 1280, height: 900 }, ignored: fromPrintFrame });
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    const file = DATABASE(home);
    const [[business]] = sql(file, 'SELECT id FROM business');
    sqlWrite(file, [
      ['UPDATE business SET contracting = 1', []],
      ["INSERT INTO customer (id, business_id, name, active, created_at) VALUES ('cust-1', ?, 'Chikomba Holdings', 1, " +
        "'2026-01-01T08:00:00.000Z')", [business]],
      ["INSERT INTO supplier (id, business_id, name, active, created_at) VALUES ('sup-1', ?, 'Mudzi Plumbing', 1, " +
        "'2026-01-01T08:00:00.000Z')", [business]],
    ]);

    // A priced bill of two items, 10,000.00 in all.
    const made = await page.evaluate(async () => {
      const { act } = await import('/store.js');
      await act('reloadContext');
      return act('createBoq', {
      title: 'Duplex at Borrowdale', sectionNo: 4, bills: [{ id: 'b1', number: 1, title: 'SUBSTRUCTURE' }],
      lines: [
        { id: 'l1', bill_id: 'b1', sort: 1, kind: 'item', text: 'Excavate trenches', unit: 'm3', qty_milli: 100000, rate_minor: 5000 },
        { id: 'l2', bill_id: 'b1', sort: 2, kind: 'item', text: 'Concrete in foundations', unit: 'm3', qty_milli: 10000, rate_minor: 50000 },
      ],
      });
    });
    assert.equal(made?.ok, true, JSON.stringify(made));

    await showScreen(page, '/contracting/contracts.js', 'ContractsScreen', 'contracts', 'Contracts');
    await page.getByText('No contracts yet. Price a bill of quantities, then make the contract from it.').waitFor();
    await page.getByRole('button', { name: 'New contract from a priced bill' }).click();
    const create = page.locator('[data-form="create"]');
    await create.getByText("The contract sum is the bill's total, $10,000.00.", { exact: false }).waitFor();
    await create.getByLabel('Employer').selectOption({ label: 'Chikomba Holdings' });
    await create.getByLabel('Quantity surveyor').fill('T. Moyo');
    await create.getByRole('button', { name: 'Make the contract' }).click();
    await status(page, 'CON-000001 made. Its bill is now locked: change the work through variations.');
    await page.getByRole('heading', { name: 'CON-000001: Duplex at Borrowdale' }).waitFor();

    // The cover: a performance guarantee and the contractor's all risks insurance.
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    const cover = page.locator('[data-form="cover"]');
    await cover.getByLabel('Kind').selectOption({ label: 'Performance guarantee' });
    await cover.getByLabel('Description').fill('Performance bond');
    await cover.getByLabel('From').fill('CBZ Bank');
    await cover.getByLabel('Amount').fill('1,000.00');
    await cover.getByLabel('Expires').fill('2027-06-30');
    await cover.getByRole('button', { name: 'Save', exact: true }).click();
    await status(page, 'Cover saved.');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    assert.equal(await cover.getByLabel('Description').inputValue(), "Contractor's all risks insurance");
    await cover.getByLabel('Expires').fill('2027-06-30');
    await cover.getByRole('button', { name: 'Save', exact: true }).click();
    await status(page, 'Cover saved.');
    await page.getByRole('cell', { name: /^Performance bond/ }).waitFor();

    // A variation proposed, priced in dayworks and approved.
    await page.getByRole('button', { name: 'Propose a variation' }).click();
    const propose = page.locator('[data-form="propose"]');
    await propose.getByLabel('What the variation is').fill('Raise the boundary wall');
    await propose.getByLabel('The instruction').fill('AI 3');
    await propose.getByRole('button', { name: 'Propose it' }).click();
    await status(page, 'Variation proposed. Price it below.');
    await page.getByRole('button', { name: 'Open VO 1' }).click();
    const editor = page.locator('.variation-editor');
    await editor.getByRole('button', { name: 'Add dayworks' }).click();
    await editor.getByLabel('Description').fill('General hand, 3 days');
    await editor.getByLabel('Unit').fill('day');
    await editor.getByLabel('Qty').fill('3');
    await editor.getByLabel('Rate').fill('40.00');
    await editor.getByText('120.00', { exact: true }).first().waitFor();
    await editor.getByRole('button', { name: 'Save', exact: true }).click();
    await status(page, 'VO 1 saved.');
    await editor.getByLabel('Approved by').fill('T. Moyo');
    await editor.getByRole('button', { name: 'Approve' }).click();
    await status(page, 'VO 1 approved: it is in the adjusted contract sum.');
    await page.getByText('$10,120.00').first().waitFor();
    await editor.getByRole('button', { name: 'Print the variation order' }).click();

    // Work let to a subcontractor with no clearance on file, and paid.
    await page.getByRole('button', { name: 'Let work to a subcontractor' }).click();
    const sub = page.locator('[data-form="sub"]');
    await sub.getByLabel('The work').fill('Plumbing and drainage');
    await sub.getByLabel('Sum agreed').fill('9,860.00');
    await sub.getByRole('button', { name: 'Save the subcontract' }).click();
    await status(page, 'Subcontract saved.');
    await page.getByText('not established').waitFor();
    await page.getByRole('button', { name: 'Pay a subcontractor' }).click();
    const pay = page.locator('[data-form="pay"]');
    await pay.getByLabel('Their work this time, before retention').fill('2,000.00');
    await pay.getByText('Retention 100.00; withholding tax 600.00; paid to them 1,300.00.').waitFor();
    await pay.getByText('no valid tax clearance on the day').waitFor();
    await pay.getByRole('button', { name: 'Record the payment' }).click();
    await status(page, 'Paid, with 600.00 withheld for ZIMRA. Print their withholding tax certificate below.');
    await page.getByRole('button', { name: 'Print WHT certificate' }).click();
    await page.getByRole('button', { name: 'Print the contract summary' }).click();
    assert.equal(await page.getByRole('alert').count(), 0, 'no refusal on the page');

    // What the database holds.
    assert.deepEqual(sql(file, "SELECT c.number, c.contract_sum_minor, c.status, b.status, r.label, c.customer_id FROM contract c " +
      'JOIN boq b ON b.id = c.boq_id JOIN boq_revision r ON r.id = c.revision_id'),
    [['CON-000001', 1000000, 'signed', 'contract', 'Contract', 'cust-1']]);
    assert.deepEqual(sql(file, 'SELECT kind, description FROM contract_cover ORDER BY kind'),
      [['insurance', "Contractor's all risks insurance"], ['performance_guarantee', 'Performance bond']]);
    assert.deepEqual(sql(file, "SELECT v.status, v.decided_by, l.qty_milli, l.rate_minor FROM variation v JOIN variation_line l ON l.variation_id = v.id"),
      [['approved', 'T. Moyo', 3000, 4000]]);
    assert.deepEqual(sql(file, 'SELECT gross_minor, retention_minor, wht_minor, net_minor, clearance_valid FROM subcontract_payment'),
      [[200000, 10000, 60000, 130000, 0]]);
    assert.deepEqual(sql(file, 'SELECT a.code, l.debit, l.credit FROM journal_line l JOIN account a ON a.id = l.account_id ' +
      "JOIN journal_entry e ON e.id = l.entry_id WHERE e.source = 'contract' ORDER BY a.code"),
    [['1010', 0, 130000], ['2160', 0, 10000], ['2420', 0, 60000], ['5200', 200000, 0]]);
    assert.deepEqual(sql(file, 'SELECT count(*) FROM (SELECT entry_id FROM journal_line GROUP BY entry_id ' +
      'HAVING sum(debit) <> sum(credit))'), [[0]]);
    assert.deepEqual(problems, []);
    console.log('ok - a contract made from a priced bill, its cover, an approved variation and a subcontractor paid with tax withheld');
  } finally {
    await opened.close();
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
