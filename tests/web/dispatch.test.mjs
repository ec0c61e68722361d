// The dispatch and return notes in the browser preview in Debian's chromium, as a new user meets
// them: an excavator charged by the hour meter, booked for a customer, and 400 scaffold tubes
// linked to a fixed asset are sent out on one note from the booking; the excavator comes back
// damaged, straight to repair, with 380 tubes; the other 20 are written off. The database then
// holds the notes and lines, the booking marked dispatched, the return and the repair note, the
// loss with its split-off asset and a balanced disposal journal; the printed note carries its
// lines and signature boxes, and the hire agreement its hirer, rates and terms.
//
//   node tests/web/dispatch.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { openContracting } from './contracting_opening.mjs';
import { fromPrintFrame, keepPrints, openPreviewPage, showScreen, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node dispatch.test.mjs path/to/kestro-pos');
  process.exit(2);
}

const day = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-dispatch-', { viewport: { width: 1400, height: 1000 }, ignored: fromPrintFrame });
  const { home, preview, page, problems } = opened;
  try {
    const { file } = await openContracting(page, home, preview.url, ({ business }) => [
      ["INSERT INTO fixed_asset (id, business_id, description, cost_minor, acquired_on) VALUES ('fa-tubes', ?, " +
        "'Scaffold tubes', 800000, '2025-01-01')", [business]],
      ["INSERT INTO customer (id, business_id, name) VALUES ('c-mambo', ?, 'Mambo Builders')", [business]],
    ]);
    const today = new Date();
    const last = new Date(today.getTime() + 3 * 86400000);
    const made = await page.evaluate(async ({ from, to }) => {
      const { act } = await import('/store.js');
      const ex = await act('saveEquipment', { fleet_no: 'EX-01', name: 'Excavator, 20 t', hours_tenths: 64120,
        hour_rate_minor: 4500, charge_by_hours: true });
      const tubes = await act('saveEquipment', { fleet_no: 'SC-TUBE', name: 'Scaffold tube', kind: 'counted', qty_owned: 400,
        fixed_asset_id: 'fa-tubes' });
      const booked = await act('saveBooking', { equipmentId: ex.id, from, to, destKind: 'customer', customerId: 'c-mambo',
        site: 'Ntabazinduna road, km 14' });
      return [ex, tubes, booked];
    }, { from: day(today), to: day(last) });
    for (const m of made) assert.equal(m?.ok, true, JSON.stringify(m));

    await showScreen(page, '/plant/dispatch.js', 'DispatchScreen', 'dispatch', 'Dispatch and return');
    await page.getByText('No equipment has gone out yet.').waitFor();

    // Sent out from the booking, with the tubes chosen from the yard.
    await page.getByRole('button', { name: 'Send equipment out' }).click();
    await page.getByRole('heading', { name: 'Send equipment out' }).waitFor();
    await page.getByLabel('From a booking').selectOption({ index: 1 });
    await page.getByRole('cell', { name: 'EX-01, Excavator, 20 t' }).waitFor();
    assert.equal(await page.getByLabel('Site', { exact: true }).inputValue(), 'Ntabazinduna road, km 14');
    assert.equal(await page.getByLabel('EX-01, Excavator, 20 t hours out').inputValue(), '6,412');
    await page.getByLabel('Or choose from the yard').selectOption({ label: 'SC-TUBE, Scaffold tube, 400 in the yard' });
    await page.getByLabel('SC-TUBE, Scaffold tube qty').fill('0');
    await page.getByLabel('Driver').fill('Farai');
    await page.getByRole('button', { name: 'Write the dispatch note' }).click();
    await page.getByRole('alert').filter({ hasText: 'SC-TUBE: say how many go out.' }).waitFor();
    await page.getByLabel('SC-TUBE, Scaffold tube qty').fill('400');
    await page.getByRole('button', { name: 'Write the dispatch note' }).click();
    await page.getByRole('status').filter({ hasText: 'DN-000001 written. Print it to go with the equipment.' }).waitFor();
    await page.getByRole('heading', { name: 'DN-000001: on hire, Mambo Builders' }).waitFor();

    const printed = await page.evaluate(async () => {
      const { view } = await import('/store.js');
      const v = await view('screen', { id: 'dispatch', args: {} });
      return view('notePrint', { id: v.rows[0].id });
    });
    for (const part of ['DISPATCH NOTE DN-000001', '<td>EX-01</td>', '<td>SC-TUBE</td>', 'Issued by: Farai', 'Received on site by',
      'Date and time']) {
      assert.ok(printed.html.includes(part), part);
    }
    await keepPrints(page);
    await page.getByRole('button', { name: 'Print the dispatch note' }).click();
    // The note goes on only once the print is done, as a user's would: a click while the
    // browser's print runs is not what is being tested here.
    await page.waitForFunction(() => window.printed.length === 1 && !document.querySelector('iframe'));
    assert.equal((await page.evaluate(() => window.printed))[0].title, 'DN-000001 dispatch note');
    // The hirer signs the agreement that goes with a hire to a customer.
    await page.getByRole('button', { name: 'Print the hire agreement' }).click();
    await page.waitForFunction(() => window.printed.length === 2 && !document.querySelector('iframe'));
    const agreement = (await page.evaluate(() => window.printed))[1];
    assert.equal(agreement.title, 'DN-000001 hire agreement');
    for (const part of ['HIRE AGREEMENT, DN-000001', 'Mambo Builders', 'Ntabazinduna road, km 14', '45.00 a machine hour',
      'None taken', 'Every day out is charged, weekends included.', 'For the hirer: name, signature and date']) {
      assert.ok(agreement.html.includes(part), part);
    }

    // Back: the excavator damaged, straight to repair; 380 tubes.
    await page.getByRole('button', { name: 'Record what has come back' }).click();
    await page.getByRole('heading', { name: 'Record what has come back' }).waitFor();
    await page.getByLabel('EX-01, Excavator, 20 t straight to repair').check();
    await page.getByLabel('EX-01, Excavator, 20 t condition').fill('Boom cracked');
    await page.getByLabel('SC-TUBE, Scaffold tube back now').fill('380');
    await page.getByLabel('Repaired by').waitFor();
    await page.getByRole('button', { name: 'Write the return note' }).click();
    await page.getByRole('status').filter({ hasText: 'RN-000001 written. What came back damaged went straight to repair on DN-000002.' }).waitFor();
    await page.getByText('EX-01, 6,412 h, 1 damaged, to repair: Boom cracked').waitFor();

    // The other 20 never came back.
    await page.getByRole('button', { name: 'Never came back' }).click();
    assert.equal(await page.getByLabel('How many to write off').inputValue(), '20');
    await page.getByLabel('Why').fill('Not returned by the customer');
    await page.getByRole('button', { name: 'Write them off' }).click();
    await page.getByRole('status').filter({ hasText: /^Written off\. The part written off is split from its fixed asset, Scaffold tubes, and disposed of: cost .*400\.00 out of the books/ }).waitFor();

    assert.deepEqual(sql(file, 'SELECT number, dest_kind, status, repairer FROM dispatch_note ORDER BY number'),
      [['DN-000001', 'customer', 'closed', null], ['DN-000002', 'repair', 'open', 'Our workshop']]);
    assert.deepEqual(sql(file, 'SELECT n.number, e.fleet_no, l.qty, l.hours_out_tenths FROM dispatch_line l JOIN dispatch_note n ' +
      'ON n.id = l.dispatch_id JOIN equipment e ON e.id = l.equipment_id ORDER BY n.number, l.sort'),
      [['DN-000001', 'EX-01', 1, 64120], ['DN-000001', 'SC-TUBE', 400, null], ['DN-000002', 'EX-01', 1, 64120]]);
    assert.deepEqual(sql(file, 'SELECT b.status, n.number FROM equipment_booking b JOIN dispatch_note n ON n.id = b.dispatch_id'),
      [['dispatched', 'DN-000001']]);
    assert.deepEqual(sql(file, 'SELECT n.number, e.fleet_no, l.qty, l.qty_damaged, l.to_repair FROM return_line l JOIN return_note n ' +
      'ON n.id = l.return_id JOIN equipment e ON e.id = l.equipment_id ORDER BY e.fleet_no'),
      [['RN-000001', 'EX-01', 1, 1, 1], ['RN-000001', 'SC-TUBE', 380, 0, 0]]);
    const [[qty, partCost, disposed, splitFrom, entry]] = sql(file, 'SELECT l.qty, a.cost_minor, a.disposed_on, a.split_from, ' +
      'l.entry_id FROM equipment_loss l JOIN fixed_asset a ON a.id = l.fixed_asset_id');
    assert.deepEqual([qty, partCost, disposed, splitFrom], [20, 40000, day(new Date()), 'fa-tubes']);
    assert.deepEqual(sql(file, 'SELECT SUM(debit) - SUM(credit), COUNT(*) > 1 FROM journal_line WHERE entry_id = ?', [entry]), [[0, 1]]);
    assert.deepEqual(sql(file, "SELECT qty_owned FROM equipment WHERE fleet_no = 'SC-TUBE'"), [[380]]);
    assert.deepEqual(problems, []);
    console.log('ok - sent out from a booking, back damaged to repair, the rest written off, and the books balanced');
  } catch (e) {
    // A wait that ran out says only what it waited for: what the page showed instead and what
    // the host last answered name the cause.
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
