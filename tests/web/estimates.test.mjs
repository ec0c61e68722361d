// Estimates in the browser preview in Debian's chromium, as a new owner uses them: an estimate
// written from the catalogue for a name not on file, printed, revised (both revisions listed),
// then one saved from the till's cart and recalled into it; the database checked at each step
// (nothing sold, posted or declared by a quotation).
//
//   node tests/web/estimates.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { DATABASE, fromPrintFrame, holdView, openPreviewPage, rendered, setUpGrocer, showScreen, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node estimates.test.mjs path/to/kestro-pos');
  process.exit(2);
}

// The page handed to the print frame for the job, read while the frame is there.
async function printedPage(page, jobName, print) {
  const frame = page.locator(`iframe[title="${jobName}"]`);
  await print();
  await frame.waitFor({ state: 'attached' });
  return frame.getAttribute('srcdoc');
}

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-estimates-', { viewport: { width: 1280, height: 800 }, ignored: fromPrintFrame });
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    const file = DATABASE(home);
    const sold = () => sql(file, 'SELECT (SELECT count(*) FROM sale), (SELECT count(*) FROM fiscal_receipt), ' +
      '(SELECT count(*) FROM journal_entry WHERE source = \'sale\')')[0];

    // An estimate from the catalogue for a name not on file.
    await showScreen(page, '/contracting/estimates.js', 'EstimatesScreen', 'estimates', 'Estimates');
    await page.getByText('No estimates yet. Write one above, or build a cart at the till and choose Save as estimate.').waitFor();
    await page.getByRole('button', { name: 'Write an estimate' }).click();
    await page.getByRole('heading', { name: 'New estimate' }).waitFor();
    const lines = page.locator('.estimate-lines tbody tr');
    const add = async (label, qty, shown) => {
      await page.getByLabel('Product').selectOption({ label });
      await page.getByLabel('Quantity').fill(qty);
      await page.getByRole('button', { name: 'Add line' }).click();
      await page.waitForFunction(({ name, shown }) => [...document.querySelectorAll('.estimate-lines tbody tr')]
        .some((tr) => tr.textContent.includes(name) && tr.querySelector('input').value === shown), { name: label.replace(/ \(.*/, ''), shown });
    };
    await add('Cooking Oil 2L ($4.20)', '3', '3');
    await add('Sugar 2kg ($2.60)', '2', '2');
    await add('Cooking Oil 2L ($4.20)', '1', '4');  // the same product at its catalogue price joins its line
    assert.equal(await lines.count(), 2);
    await page.getByLabel('Quoted to').fill('Tatenda Builders');
    await page.getByText('Not a customer yet. An account is opened in this name when the deposit is taken.').waitFor();
    await page.getByLabel('Lead time').fill('10 working days from deposit');
    await page.getByRole('button', { name: 'Save estimate' }).click();
    await page.getByRole('status').filter({
      hasText: 'Saved as EST-000001. Print it from the list below, and recall it at the till when the customer goes ahead.',
    }).waitFor();
    assert.deepEqual(sql(file, 'SELECT number, customer_id, customer_name, total_minor, revision, status FROM estimate'),
      [['EST-000001', null, 'Tatenda Builders', 4 * 420 + 2 * 260, 1, 'open']]);
    assert.deepEqual(sold(), [0, 0, 0], 'a quotation sells, declares and posts nothing');

    // Printed: the customer's copy, never a tax invoice.
    const row = page.locator('tr[data-estimate="EST-000001"]');
    const printed = await printedPage(page, 'Estimate EST-000001', () => row.getByRole('button', { name: 'Print' }).click());
    assert.match(printed, /Tatenda Builders/);
    assert.match(printed, /This is an estimate, not a tax invoice\./);
    assert.match(printed, /Total excluding VAT/);

    // Revised: the quantity of oil changed, saved as revision 2, both kept.
    await row.getByRole('button', { name: 'Edit' }).click();
    await page.getByRole('heading', { name: 'Editing EST-000001, revision 1' }).waitFor();
    // While the host is slow to answer, the quantity typed stays in its field.
    const release = await holdView(page, 'estimates');
    const quantity = page.locator('.estimate-lines tbody tr').first().getByLabel('Qty');
    await quantity.fill('5');
    await rendered(page);
    assert.equal(await quantity.inputValue(), '5', 'the quantity typed stays while its answer is awaited');
    await release();
    await page.getByRole('button', { name: 'Save revision 2' }).click();
    await page.getByRole('status').filter({
      hasText: 'EST-000001 saved as revision 2. Print it again for the customer; what changed is under History.',
    }).waitFor();
    await row.getByText('revision 2').waitFor();
    await row.getByRole('button', { name: 'Revisions' }).click();
    const revisions = page.getByRole('dialog', { name: 'Revisions of EST-000001' });
    await revisions.getByText('2 (current)').waitFor();
    assert.equal(await revisions.locator('tbody tr').count(), 2);
    await revisions.getByRole('button', { name: 'Print revision 1' }).waitFor();
    await revisions.getByRole('button', { name: 'Close' }).click();
    // What changed is under History: the audit rows of this estimate, the revision first.
    await row.getByRole('button', { name: 'History' }).click();
    const history = page.locator('.audit-history');
    await history.getByText(/Revised estimate EST-000001 to revision 2/).waitFor();
    await history.getByText(/Wrote estimate EST-000001/).waitFor();
    await history.getByRole('button', { name: 'Close' }).click();
    assert.deepEqual(sql(file, 'SELECT revision, json_extract(snapshot_json, \'$.total_minor\') FROM estimate_revision ORDER BY revision'),
      [[1, 4 * 420 + 2 * 260], [2, 5 * 420 + 2 * 260]]);
    assert.deepEqual(sql(file, 'SELECT revision, total_minor FROM estimate'), [[2, 5 * 420 + 2 * 260]]);

    // One saved from the till's cart, then recalled into it.
    await page.goto(preview.url);
    await page.locator('[data-screen="till"]').waitFor();
    await page.locator('.tile', { hasText: 'Bread Loaf' }).click();
    await page.getByRole('button', { name: 'Save as estimate' }).click();
    const saving = page.getByRole('dialog', { name: 'Save as estimate' });
    await saving.getByText('1 line, $1.10').waitFor();
    await saving.getByLabel('Quoted to').fill('Rudo Moyo');
    await saving.getByText('A name is enough. They do not have to be on the customer list to be quoted.').waitFor();
    await saving.getByRole('button', { name: 'Save estimate' }).click();
    await saving.getByText('Saved as EST-000002').waitFor();
    await saving.getByRole('button', { name: 'Save and clear the till' }).click();
    await saving.waitFor({ state: 'detached' });
    await page.locator('.cart-lines .empty').waitFor();
    assert.deepEqual(sql(file, 'SELECT customer_name, total_minor, lines_json LIKE \'%Bread Loaf%\' FROM estimate WHERE number = ?', ['EST-000002']),
      [['Rudo Moyo', 110, 1]]);

    await page.getByRole('button', { name: 'Estimates', exact: true }).click();
    const recall = page.getByRole('dialog', { name: 'Recall an estimate' });
    await recall.getByText('EST-000001 · $26.20').waitFor();
    await recall.getByPlaceholder('Search by number or customer…').fill('rudo');
    await recall.getByText('EST-000001 · $26.20').waitFor({ state: 'detached' });
    await recall.locator('li', { hasText: 'EST-000002' }).getByRole('button', { name: 'Load' }).click();
    await recall.waitFor({ state: 'detached' });
    await page.locator('.cart-lines li', { hasText: 'Bread Loaf' }).waitFor();
    assert.deepEqual(sold(), [0, 0, 0], 'recalling fills the cart and sells nothing');
    assert.deepEqual(sql(file, 'SELECT status, converted_sale_id FROM estimate WHERE number = ?', ['EST-000002']), [['open', null]]);

    assert.deepEqual(problems, [], 'no page errors');
    console.log('ok - an estimate written, printed and revised, and one saved from the till and recalled into it');
  } finally {
    await opened.close();
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
