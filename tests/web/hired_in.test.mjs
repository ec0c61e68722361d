// Plant hired in on the Hire screen in the browser preview in Debian's chromium, as a new user
// meets it: nothing hired in first; an excavator hired in from a hire company 16 days ago at their
// day and week rates, read by its dates; the owner's invoice typed wrong, then entered; its
// difference read back in the sentence, the warning and the pill; the supplier invoice and its
// row in the database, and the books still balanced.
//
//   node tests/web/hired_in.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { DATABASE, openPreviewPage, setUpGrocer, showScreen, sql, sqlWrite } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node hired_in.test.mjs path/to/kestro-pos');
  process.exit(2);
}

// The shop's day, `back` days ago, as "YYYY-MM-DD" (the test runs in the shop's time zone).
const dayAgo = (back) => {
  const d = new Date();
  d.setDate(d.getDate() - back);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-hired-in-', { viewport: { width: 1280, height: 900 } });
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    const file = DATABASE(home);
    const [[business]] = sql(file, 'SELECT id FROM business');
    sqlWrite(file, [
      ['UPDATE business SET contracting = 1', []],
      ["INSERT INTO supplier (id, business_id, name, active) VALUES ('sup-1', ?, 'Mabvazuva Hire', 1)", [business]],
    ]);
    await page.evaluate(async () => (await import('/store.js')).act('reloadContext'));

    await showScreen(page, '/plant/hire.js', 'HireScreen', 'hire', 'Hire');
    await page.getByText('No plant hired in. Add it under Equipment, Hired in from a supplier.').waitFor();

    const saved = await page.evaluate(async (onHire) => (await import('/store.js')).act('saveEquipment', {
      fleet_no: 'EX-07', name: 'Excavator 20 t', owned: false, supplier_id: 'sup-1', supplier_ref: 'HC 88',
      on_hire_on: onHire, their_day_rate_minor: 10000, their_week_rate_minor: 50000,
    }), dayAgo(16));
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await showScreen(page, '/plant/hire.js', 'HireScreen', 'hire', 'Hire');
    const row = page.getByRole('row', { name: /EX-07/ });
    await row.getByText('their HC 88').waitFor();
    await row.getByText('2 weeks, 2 days').waitFor();
    await row.getByText('1,200.00').waitFor();
    await row.getByRole('button', { name: 'Open' }).click();
    await page.getByRole('heading', { name: 'EX-07, hired in from Mabvazuva Hire' }).waitFor();
    await page.getByText('still on hire: 16 days, by their rates 2 weeks, 2 days, 1,200.00').waitFor();
    await page.getByRole('cell', { name: 'In our yard' }).waitFor();

    await page.getByRole('button', { name: 'Enter their invoice' }).click();
    await page.getByText('Owed to Mabvazuva Hire like any invoice, to Plant hire costs.').waitFor();
    await page.getByLabel('Their invoice number').fill('EPH 4471');
    await page.getByLabel('Before VAT').fill('1,300.005');
    await page.getByRole('button', { name: 'Enter it' }).click();
    await page.getByRole('alert').filter({ hasText: 'Give their invoice before VAT, and its VAT, as amounts such as 7,100.00.' }).waitFor();
    await page.getByLabel('Before VAT').fill('1,300.00');
    await page.getByLabel('Their VAT number').fill('220012345');
    await page.getByRole('button', { name: 'Enter it' }).click();
    await page.getByRole('status').filter({
      hasText: 'Their invoice is entered against Mabvazuva Hire, to Plant hire costs. It is 100.00 more than its dates say: accept it, or query it before paying.',
    }).waitFor();
    await page.getByText("Mabvazuva Hire's invoices for EX-07 are 100.00 more than its dates say.").waitFor();
    await row.getByText('100.00 more').waitFor();
    await page.getByRole('cell', { name: 'EPH 4471' }).waitFor();

    assert.deepEqual(sql(file, 'SELECT e.fleet_no, h.reference, h.net_minor, h.vat_minor, h.expected_minor FROM hire_in_invoice h ' +
      'JOIN equipment e ON e.id = h.equipment_id'), [['EX-07', 'EPH 4471', 130000, 0, 120000]]);
    assert.deepEqual(sql(file, 'SELECT x.supplier, x.paid_from, x.net_amount, x.description FROM expense x JOIN hire_in_invoice h ' +
      'ON h.document_id = x.document_id'), [['Mabvazuva Hire', 'payable', 130000, 'Hire of EX-07, Excavator 20 t, their HC 88']]);
    assert.deepEqual(sql(file, 'SELECT SUM(debit) - SUM(credit) FROM journal_line'), [[0]]);
    assert.deepEqual(problems, []);
    console.log('ok - an excavator hired in read by its dates, the owner\'s invoice entered and its difference shown');
  } finally {
    await opened.close();
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
