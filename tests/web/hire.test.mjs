// A hire to a customer on the Hire screen in the browser preview in Debian's chromium, as a new
// user meets it: an excavator charged by the hour meter sent out to Mambo Builders three days ago;
// the hire opened from the table, its meter read, a deposit typed wrong and then taken into the
// bank; the reading, the deposit held and its journal in the database, and the books balanced.
//
//   node tests/web/hire.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { DATABASE, openPreviewPage, setUpGrocer, showScreen, sql, sqlWrite } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node hire.test.mjs path/to/kestro-pos');
  process.exit(2);
}

// The shop's minute, `back` days ago, as "YYYY-MM-DDTHH:MM" (the test runs in the shop's time zone).
const minuteAgo = (back) => {
  const d = new Date();
  d.setDate(d.getDate() - back);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
};

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-hire-', { viewport: { width: 1400, height: 1000 } });
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    const file = DATABASE(home);
    const [[business]] = sql(file, 'SELECT id FROM business');
    sqlWrite(file, [
      ['UPDATE business SET contracting = 1', []],
      ["INSERT INTO customer (id, business_id, name) VALUES ('c-mambo', ?, 'Mambo Builders')", [business]],
    ]);
    const made = await page.evaluate(async ({ outAt, dueBackOn }) => {
      const { act } = await import('/store.js');
      await act('reloadContext');
      const ex = await act('saveEquipment', { fleet_no: 'EX-01', name: 'Excavator, 20 t', hours_tenths: 64120,
        hour_rate_minor: 4500, charge_by_hours: true });
      const note = await act('createDispatch', { destKind: 'customer', customerId: 'c-mambo', outAt, dueBackOn, site: 'Borrowdale',
        lines: [{ equipmentId: ex.id, hoursOutTenths: 64120 }] });
      return [ex, note];
    }, { outAt: minuteAgo(3), dueBackOn: minuteAgo(-7).slice(0, 10) });
    for (const m of made) assert.equal(m?.ok, true, JSON.stringify(m));
    const [[dn]] = sql(file, 'SELECT number FROM dispatch_note');

    await showScreen(page, '/plant/hire.js', 'HireScreen', 'hire', 'Hire');
    await page.getByText('1 hire still out.').waitFor();
    const row = page.getByRole('row', { name: new RegExp(dn) });
    await row.getByRole('cell', { name: 'Out', exact: true }).waitFor();
    await row.getByText('not priced').waitFor();
    await row.getByRole('button', { name: 'Open' }).click();
    await page.getByRole('heading', { name: `${dn} on hire to Mambo Builders` }).waitFor();
    await page.getByText('EX-01 is hired by the hour meter: out at 6,412 h, not read since. Read it at the month end to invoice the hours run so far.').waitFor();

    await page.getByRole('button', { name: 'Read the meter' }).click();
    await page.getByLabel('Hour meter, EX-01').first().fill('6,450');
    await page.getByRole('button', { name: 'Record the reading' }).click();
    await page.getByRole('status').filter({ hasText: 'EX-01 read at 6,450 h.' }).waitFor();
    await page.getByText(/EX-01 is hired by the hour meter: last read 6,450 h on/).waitFor();

    await page.getByText('No deposit taken.').waitFor();
    await page.getByRole('button', { name: 'Take a deposit' }).click();
    await page.getByText('Held as owed to them, with no VAT and no fiscal invoice, until it is set against the final invoice or paid back.').waitFor();
    await page.getByLabel('Deposit', { exact: true }).fill('2,000.x');
    await page.getByRole('button', { name: 'Take it' }).click();
    await page.getByRole('alert').filter({ hasText: 'Give the deposit, such as 2,000.00.' }).waitFor();
    await page.getByLabel('Deposit', { exact: true }).fill('2,000.00');
    await page.getByRole('button', { name: 'Take it' }).click();
    await page.getByRole('status').filter({ hasText: /Deposit of \D*2,000\.00 held for Mambo Builders\./ }).waitFor();
    await page.getByText('Held for them').waitFor();
    await row.getByRole('cell', { name: '2,000.00' }).waitFor();

    assert.deepEqual(sql(file, 'SELECT hours_tenths, from_phone FROM equipment_reading'), [[64500, null]]);
    assert.deepEqual(sql(file, 'SELECT amount_minor, paid_from, status, applied_minor, refunded_minor FROM hire_deposit'),
      [[200000, 'bank', 'held', 0, 0]]);
    assert.deepEqual(sql(file, 'SELECT a.code, l.debit, l.credit FROM journal_line l JOIN account a ON a.id = l.account_id ' +
      'JOIN hire_deposit d ON d.entry_id = l.entry_id ORDER BY a.code'), [['1010', 200000, 0], ['2170', 0, 200000]]);
    assert.deepEqual(sql(file, 'SELECT SUM(debit) - SUM(credit) FROM journal_line'), [[0]]);
    assert.deepEqual(problems, []);
    console.log('ok - an excavator on hire read by its meter and a deposit of 2,000.00 taken into the bank');
  } finally {
    await opened.close();
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
