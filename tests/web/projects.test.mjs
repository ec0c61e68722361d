// A project in the browser preview in Debian's chromium, as a new owner runs one: an estimate
// for a name not on file accepted as a project at 30 %, the deposit taken at the counter with the
// shift open, a later payment with its receipt printed, and the rest written off with the
// owner's PIN; the database checked for one sale with its fiscal receipt for the whole job, the
// receipt against it, the write-off and every journal balanced.
//
//   node tests/web/projects.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { DATABASE, fromPrintFrame, openPreviewPage, setUpGrocer, showScreen, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node projects.test.mjs path/to/kestro-pos');
  process.exit(2);
}

function unbalanced(file) {
  return sql(file, 'SELECT count(*) FROM (SELECT e.id FROM journal_entry e JOIN journal_line l ON l.entry_id = e.id ' +
    'GROUP BY e.id HAVING sum(l.debit) <> sum(l.credit))')[0][0];
}

const money = (cents) => '$' + (cents / 100).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-projects-', { viewport: { width: 1280, height: 800 }, ignored: fromPrintFrame });
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    const file = DATABASE(home);

    // An estimate for someone not on file: ten of a sample product.
    const [[productId]] = sql(file, "SELECT id FROM product WHERE kind = 'stock' AND active = 1 AND selling_price > 0 ORDER BY selling_price DESC, name LIMIT 1");
    const saved = await page.evaluate(async (id) => (await import('/store.js')).act('saveEstimate',
      { customerName: 'Farai Builders', items: [{ productId: id, quantityMilli: 10000 }] }), productId);
    assert.ok(saved, 'the estimate was saved');
    const [[estimateNo, total, vat]] = sql(file, 'SELECT number, total_minor, vat_minor FROM estimate');
    assert.ok(total > 0, 'the estimate has a total');

    // Started as a project at 30 %.
    await showScreen(page, '/contracting/projects.js', 'ProjectsScreen', 'projects', 'Projects');
    await page.getByText('No projects yet. Start one from an estimate the customer has accepted.').waitFor();
    await page.getByRole('button', { name: 'Start a project' }).click();
    await page.getByLabel('From the estimate').waitFor();
    await page.getByRole('button', { name: '30%', exact: true }).click();
    const deposit = Math.ceil(total * 3000 / 10000);
    await page.getByText(`${money(deposit)} of ${money(total)}`).waitFor();
    await page.getByRole('button', { name: 'Start the project' }).click();
    await page.getByRole('status').filter({ hasText: 'Project PRJ-000001 started.' }).waitFor();
    await page.getByRole('heading', { name: `PRJ-000001: Farai Builders (${estimateNo})` }).waitFor();
    await page.getByText('Farai Builders has no customer account yet.', { exact: false }).waitFor();

    // The deposit taken at the counter: one fiscal tax invoice for the whole job.
    assert.equal(await page.getByLabel('Deposit received (USD)').inputValue(), (deposit / 100).toFixed(2));
    await page.getByRole('button', { name: 'Take the deposit and issue the invoice' }).click();
    await page.getByRole('status').filter({
      hasText: `Invoice issued. ${money(total - deposit)} is on the customer's account. A customer account was opened for Farai Builders; add their phone and TIN under Customers.`,
    }).waitFor();
    assert.deepEqual(sql(file, 'SELECT grand_total, vat_total, customer_id IS NOT NULL FROM sale'), [[total, vat, 1]]);
    assert.deepEqual(sql(file, 'SELECT count(*) FROM fiscal_receipt f JOIN sale s ON s.id = f.sale_id'), [[1]]);
    assert.deepEqual(sql(file, "SELECT p.status, p.sale_id = s.id, e.converted_sale_id = s.id, e.status FROM project p, sale s, estimate e"),
      [['invoiced', 1, 1, 'accepted']]);
    assert.deepEqual(sql(file, 'SELECT name FROM customer'), [['Farai Builders']]);

    // A later payment against the invoice, and its receipt printed.
    const part = Math.floor((total - deposit) / 400) * 100;
    assert.ok(part > 0, 'something is left to pay after the deposit');
    await page.getByLabel('Amount (USD)').fill((part / 100).toFixed(2));
    await page.getByRole('button', { name: 'Take the payment' }).click();
    const rest = total - deposit - part;
    await page.getByRole('status').filter({ hasText: `Receipt RCT-000001 for ${money(part)}. ${money(rest)} is still owed.` }).waitFor();
    await page.getByRole('button', { name: 'Print its receipt' }).click();
    await page.getByRole('status').filter({ hasText: /^Receipt RCT-000001 for Farai Builders, .* was sent to print\.$/ }).waitFor();
    assert.deepEqual(sql(file, 'SELECT receipt_no, amount_minor, method, sale_id IS NOT NULL FROM customer_receipt'),
      [[1, part, 'bank', 1]]);

    // The rest written off with the owner's PIN; in the invoice's own month no relief is offered.
    await page.getByRole('button', { name: 'Write off what is owed' }).click();
    await page.getByText(/^Bad debt relief cannot be claimed yet/).waitFor();
    await page.getByLabel('Why it will not be paid').fill('The customer has closed down');
    await page.getByLabel('Manager or owner PIN').fill('2468');
    await page.getByRole('button', { name: 'Write it off' }).click();
    await page.getByRole('status').filter({ hasText: `${money(rest)} written off.` }).waitFor();
    assert.equal(await page.getByLabel('Manager or owner PIN').count(), 0);
    assert.deepEqual(sql(file, 'SELECT amount_minor, vat_relief_minor, reason FROM bad_debt'),
      [[rest, 0, 'The customer has closed down']]);
    const trail = sql(file, "SELECT detail FROM audit_log WHERE detail LIKE '%2468%'");
    assert.deepEqual(trail, [], 'the PIN is on no audit record');
    assert.equal(unbalanced(file), 0);
    assert.deepEqual(problems, []);
    console.log('ok - an estimate accepted as a project, its deposit invoiced, a payment with its receipt, the rest written off');
  } finally {
    await opened.close();
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
