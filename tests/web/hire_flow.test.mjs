// A hire to a customer from the first meter reading to the last pay-back, in the browser preview
// in Debian's chromium, as a new user at the till meets it: an excavator charged by the hour meter
// sent out to Mambo Builders forty days ago; its meter read at last month's end and a deposit of
// 2,000.00 taken into the bank; the hire worked out to that month end and invoiced; everything
// brought back on the Dispatch and Return screen; the final invoice issued with the deposit set
// against it and the rest paid back; then a hire company's invoice for a machine hired in entered
// and its difference read. The database then holds hire invoices 1 and 2 with their sales and
// fiscal receipts, the deposit applied and refunded, the supplier invoice with its row, and every
// journal balanced.
//
//   node tests/web/hire_flow.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { openContracting } from './contracting_opening.mjs';
import { fromPrintFrame, keepPrints, openPreviewPage, showScreen, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node hire_flow.test.mjs path/to/kestro-pos');
  process.exit(2);
}

const two = (n) => String(n).padStart(2, '0');
const dayText = (d) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
// The shop's minute, `back` days ago, as "YYYY-MM-DDTHH:MM" (the test runs in the shop's time zone).
const minuteAgo = (back) => {
  const d = new Date();
  d.setDate(d.getDate() - back);
  return `${dayText(d)}T${two(d.getHours())}:${two(d.getMinutes())}`;
};
// "28 Feb 2026", as the screen writes a day.
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const shown = (d) => `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`;

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-hire-flow-', { viewport: { width: 1400, height: 1000 }, ignored: fromPrintFrame });
  const { home, preview, page, problems } = opened;
  try {
    // The till is open on the shift: the selling place, where a hire is invoiced.
    const { file } = await openContracting(page, home, preview.url, ({ business }) => [
      ["INSERT INTO customer (id, business_id, name) VALUES ('c-mambo', ?, 'Mambo Builders')", [business]],
      ["INSERT INTO supplier (id, business_id, name, active) VALUES ('sup-1', ?, 'Mabvazuva Hire', 1)", [business]],
    ]);
    const made = await page.evaluate(async ({ outAt, dueBackOn }) => {
      const { act } = await import('/store.js');
      const ex = await act('saveEquipment', { fleet_no: 'EX-01', name: 'Excavator, 20 t', hours_tenths: 64120,
        hour_rate_minor: 4500, charge_by_hours: true });
      const note = await act('createDispatch', { destKind: 'customer', customerId: 'c-mambo', outAt, dueBackOn, site: 'Borrowdale',
        lines: [{ equipmentId: ex.id, hoursOutTenths: 64120 }] });
      return [ex, note];
    }, { outAt: minuteAgo(40), dueBackOn: minuteAgo(-7).slice(0, 10) });
    for (const m of made) assert.equal(m?.ok, true, JSON.stringify(m));
    const [[dn]] = sql(file, 'SELECT number FROM dispatch_note');
    const today = new Date();
    const monthEnd = new Date(today.getFullYear(), today.getMonth(), 0);

    await showScreen(page, '/plant/hire.js', 'HireScreen', 'hire', 'Hire');
    await page.getByText('1 hire still out.').waitFor();
    assert.equal(await page.getByLabel('Invoice to the end of').first().inputValue(), dayText(monthEnd));
    const row = page.getByRole('row', { name: new RegExp(dn) });
    await row.getByRole('button', { name: 'Open' }).click();
    await page.getByRole('heading', { name: `${dn} on hire to Mambo Builders` }).waitFor();

    // The meter as it stood at last month's end.
    await page.getByRole('button', { name: 'Read the meter' }).click();
    await page.getByLabel('Read at').fill(`${dayText(monthEnd)}T17:00`);
    await page.getByLabel('Hour meter, EX-01').first().fill('6,450');
    await page.getByRole('button', { name: 'Record the reading' }).click();
    await page.getByRole('status').filter({ hasText: 'EX-01 read at 6,450 h.' }).waitFor();

    await page.getByRole('button', { name: 'Take a deposit' }).click();
    await page.getByLabel('Deposit', { exact: true }).fill('2,000.00');
    await page.getByRole('button', { name: 'Take it' }).click();
    await page.getByRole('status').filter({ hasText: /Deposit of \D*2,000\.00 held for Mambo Builders\./ }).first().waitFor();

    // Worked out to the month end: 38 hours at 45.00 run by then, and invoiced to it.
    const detail = page.locator('.hire-detail');
    await detail.getByText('Still out: it is invoiced to a month end, whole days only.').waitFor();
    assert.equal(await detail.getByLabel('Invoice to the end of').inputValue(), dayText(monthEnd));
    await detail.getByRole('button', { name: 'Work it out' }).click();
    const interim = page.locator('.hire-interim');
    await interim.getByRole('cell', { name: '1,710.00' }).first().waitFor();
    page.once('dialog', (d) => {
      assert.match(d.message(), /^Issue a fiscal tax invoice for \D*1,710\.00 before VAT on Mambo Builders's account\?$/);
      d.accept();
    });
    await interim.getByRole('button', { name: `Invoice to ${shown(monthEnd)}` }).click();
    await page.getByRole('status').filter({ hasText: /^Invoiced: \D*1,975\.05 on Mambo Builders's account, in the fiscal queue\.$/ }).waitFor();
    await page.getByRole('cell', { name: '1, month end' }).waitFor();

    // Everything back, with 20 more hours on the meter.
    await showScreen(page, '/plant/dispatch.js', 'DispatchScreen', 'dispatch', 'Dispatch and return');
    await page.getByRole('row', { name: new RegExp(dn) }).getByRole('button', { name: 'Open' }).click();
    await page.getByRole('button', { name: 'Record what has come back' }).click();
    await page.getByLabel('EX-01, Excavator, 20 t hours in').fill('6,470');
    await page.getByRole('button', { name: 'Write the return note' }).click();
    await page.getByRole('status').filter({ hasText: /^RN-000001 written\./ }).waitFor();

    await showScreen(page, '/plant/hire.js', 'HireScreen', 'hire', 'Hire');
    await page.getByText(`${dn} is back with 900.00 not invoiced: Mambo Builders.`).waitFor();
    await row.getByRole('cell', { name: 'Back, to invoice' }).waitFor();
    await row.getByRole('button', { name: 'Open' }).click();
    await page.getByText('Everything is back: the final invoice').waitFor();
    await page.getByText(/^The \D*2,000\.00 deposit held is set against it\.$/).waitFor();
    page.once('dialog', (d) => d.accept());
    await page.getByRole('button', { name: 'Invoice the hire' }).click();
    await page.getByRole('status').filter({
      hasText: /^Invoiced: \D*1,039\.50 on Mambo Builders's account, in the fiscal queue\. \D*1,039\.50 of their deposit set against it\.$/,
    }).first().waitFor();
    await page.getByText(/\D*1,039\.50 set against the invoice/).waitFor();
    await page.getByText(`960.50 deposit still held for Mambo Builders on ${dn}, and their hire is invoiced: pay it back.`).waitFor();

    // What is still held, paid back from the bank.
    await page.getByRole('button', { name: 'Pay back what is held' }).click();
    await page.getByRole('button', { name: 'Pay it back' }).click();
    await page.getByRole('status').filter({ hasText: /^Paid back \D*960\.50\.$/ }).first().waitFor();
    await page.getByText(/set against the invoice; \D*960\.50 paid back/).waitFor();
    await page.getByText('Every hire is finished.').waitFor();

    // The hire statement, printed: both invoices and the deposit, nothing still held.
    await keepPrints(page);
    await page.getByRole('button', { name: 'Print the hire statement' }).click();
    await page.waitForFunction(() => window.printed.length === 1 && !document.querySelector('iframe'));
    const [statement] = await page.evaluate(() => window.printed);
    assert.equal(statement.title, `${dn} hire statement`);
    for (const part of ['HIRE STATEMENT', 'Back and invoiced', '1, month end', '2, final', '1,975.05', '1,039.50', '960.50',
      'A deposit is held as security and is not a payment for the hire until it is set against an invoice.']) {
      assert.ok(statement.html.includes(part), part);
    }

    // A machine hired in from a hire company, and the company's invoice against its dates.
    const saved = await page.evaluate(async (onHire) => (await import('/store.js')).act('saveEquipment', {
      fleet_no: 'EX-07', name: 'Excavator 20 t', owned: false, supplier_id: 'sup-1', supplier_ref: 'HC 88',
      on_hire_on: onHire, their_day_rate_minor: 10000, their_week_rate_minor: 50000,
    }), dayText(new Date(today.getFullYear(), today.getMonth(), today.getDate() - 16)));
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await showScreen(page, '/plant/hire.js', 'HireScreen', 'hire', 'Hire');
    const hiredIn = page.getByRole('row', { name: /EX-07/ });
    await hiredIn.getByRole('button', { name: 'Open' }).click();
    await page.getByText('still on hire: 16 days, by their rates 2 weeks, 2 days, 1,200.00').waitFor();
    await page.getByRole('button', { name: 'Enter their invoice' }).click();
    await page.getByLabel('Their invoice number').fill('EPH 4471');
    await page.getByLabel('Before VAT').fill('1,300.00');
    await page.getByLabel('Their VAT number').fill('220012345');
    await page.getByRole('button', { name: 'Enter it' }).click();
    await page.getByRole('status').filter({ hasText: /It is 100\.00 more than its dates say/ }).waitFor();
    await hiredIn.getByText('100.00 more').waitFor();

    const invoices = sql(file, 'SELECT h.number, h.kind, h.net_minor, h.vat_minor, s.grand_total, s.customer_id, ' +
      '(SELECT COUNT(*) FROM fiscal_receipt f WHERE f.sale_id = s.id) FROM hire_invoice h JOIN sale s ON s.id = h.sale_id ' +
      'ORDER BY h.number');
    assert.deepEqual(invoices, [[1, 'interim', 171000, 26505, 197505, 'c-mambo', 1], [2, 'final', 90000, 13950, 103950, 'c-mambo', 1]]);
    assert.deepEqual(sql(file, 'SELECT i.number, l.kind, l.amount_minor, l.hire_to_date_minor FROM hire_invoice_line l ' +
      'JOIN hire_invoice i ON i.id = l.invoice_id ORDER BY i.number'), [[1, 'hire', 171000, 171000], [2, 'hire', 90000, 261000]]);
    assert.deepEqual(sql(file, 'SELECT amount_minor, paid_from, status, applied_minor, refunded_minor, ' +
      'applied_sale_id = (SELECT sale_id FROM hire_invoice WHERE number = 2), refund_entry_id IS NOT NULL FROM hire_deposit'),
    [[200000, 'bank', 'applied', 103950, 96050, 1, 1]]);
    assert.deepEqual(sql(file, "SELECT amount_minor, method, reference FROM customer_receipt WHERE method = 'deposit'"),
      [[103950, 'deposit', dn]]);
    assert.deepEqual(sql(file, 'SELECT e.fleet_no, h.reference, h.net_minor, h.expected_minor, x.supplier, x.paid_from ' +
      'FROM hire_in_invoice h JOIN equipment e ON e.id = h.equipment_id JOIN expense x ON x.document_id = h.document_id'),
    [['EX-07', 'EPH 4471', 130000, 120000, 'Mabvazuva Hire', 'payable']]);
    // Every journal balances, and nothing is left held for the customer.
    assert.deepEqual(sql(file, 'SELECT entry_id FROM journal_line GROUP BY entry_id HAVING SUM(debit) <> SUM(credit)'), []);
    assert.deepEqual(sql(file, "SELECT SUM(l.debit) - SUM(l.credit) FROM journal_line l JOIN account a ON a.id = l.account_id " +
      "WHERE a.code = '2170'"), [[0]]);
    assert.deepEqual(problems, []);
    console.log('ok - a hire read by its meter, invoiced at a month end and at the end against its deposit, the rest paid back, ' +
      'and a machine hired in checked against its owner\'s invoice');
  } catch (e) {
    console.error(await opened.story());
    throw e;
  } finally {
    await opened.close();
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
