// The equipment register in the browser preview in Debian's chromium, as a new user meets it:
// an empty register first; an excavator charged by the hour meter added through the form (a
// rate typed wrong refused first) and 400 scaffold tubes linked to a fixed asset added through it
// too; the counts and rows as the yard reads them; a scanned label found; the item opened from the
// scan; the labels printed, with "EQ:" and the fleet number read back off screenshots of the sheet
// and of the excavator's own label by zbarimg; a service recorded; the excavator booked for a
// customer and seen on the week's calendar.
//
//   node tests/web/equipment.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { DATABASE, fromPrintFrame, openPreviewPage, setUpGrocer, showScreen, sql, sqlWrite } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node equipment.test.mjs path/to/kestro-pos');
  process.exit(2);
}

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-equipment-', { viewport: { width: 1280, height: 900 }, ignored: fromPrintFrame });
  const { home, preview, page, problems } = opened;
  try {
    await setUpGrocer(page, preview.url);
    const file = DATABASE(home);
    const [[business]] = sql(file, 'SELECT id FROM business');
    sqlWrite(file, [
      ['UPDATE business SET contracting = 1', []],
      ["INSERT INTO fixed_asset (id, business_id, description, cost_minor, acquired_on) VALUES ('fa-tubes', ?, " +
        "'Scaffold tubes', 800000, '2025-01-01')", [business]],
      ["INSERT INTO customer (id, business_id, name, active, created_at) VALUES ('cust-1', ?, 'Moyo Builders', 1, " +
        "'2025-01-01T00:00:00.000Z')", [business]],
    ]);
    await page.evaluate(async () => (await import('/store.js')).act('reloadContext'));

    await showScreen(page, '/plant/equipment.js', 'EquipmentScreen', 'equipment', 'Equipment');
    await page.getByText('No equipment yet. Add each machine with its fleet number, and counted items such as scaffold tubes with how many there are.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Print labels' }).isDisabled(), true, 'nothing to label yet');

    // The excavator through the form; the tubes as the store is asked.
    await page.getByRole('button', { name: 'Add equipment' }).click();
    await page.getByRole('heading', { name: 'Add equipment' }).waitFor();
    await page.getByLabel('Fleet number').fill('ex-01');
    await page.getByLabel('What it is').fill('Excavator, 20 t');
    await page.getByLabel('Make', { exact: true }).fill('CAT');
    await page.getByLabel('Model', { exact: true }).fill('320');
    await page.getByLabel('Serial', { exact: true }).fill('CAT0320X');
    await page.getByLabel('Hour meter', { exact: true }).fill('6,412');
    await page.getByLabel('Service every, hours').fill('250');
    await page.getByLabel('An hour', { exact: true }).fill('45.00');
    await page.getByLabel('A day', { exact: true }).fill('6.205');
    await page.getByRole('button', { name: 'Add it to the register' }).click();
    await page.getByRole('alert').filter({ hasText: 'Rates are amounts such as 620.00, or left empty.' }).waitFor();
    await page.getByLabel('A day', { exact: true }).fill('');
    await page.getByLabel('Hired out by the hour meter').check();
    await page.getByLabel('Least hours charged a day').fill('4');
    await page.getByRole('button', { name: 'Add it to the register' }).click();
    await page.getByRole('status').filter({ hasText: 'EX-01 added to the register. Print its label from the register.' }).waitFor();
    await page.getByRole('button', { name: 'Add equipment' }).click();
    await page.getByLabel('Fleet number').fill('SC-TUBE');
    await page.getByLabel('What it is').fill('Scaffold tube');
    await page.getByLabel('Kind').selectOption({ label: 'Counted, such as scaffold tubes' });
    await page.getByLabel('How many we own').fill('400');
    await page.getByLabel('Fixed asset').selectOption({ label: 'Scaffold tubes' });
    await page.getByRole('button', { name: 'Add it to the register' }).click();
    await page.getByRole('status').filter({ hasText: 'SC-TUBE added to the register. Print its label from the register.' }).waitFor();

    // The register is read again after each addition.
    const search = page.getByRole('searchbox', { name: 'Scan a label, or search by fleet number, make or serial' });
    await page.getByRole('cell', { name: 'EX-01' }).waitFor();
    await page.getByText('CAT, 320, serial CAT0320X').waitFor();
    await page.getByText('Counted, 400 owned').waitFor();
    await page.getByText('400 in the yard').waitFor();
    await page.getByText('250 h to go').waitFor();
    await page.getByText('6,412', { exact: true }).waitFor();

    await search.fill('eq:sc-tube');
    await page.getByRole('cell', { name: 'EX-01' }).waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('cell', { name: 'SC-TUBE' }).count(), 1, 'the scan finds the one item');
    await search.press('Enter');
    await page.getByRole('heading', { name: 'SC-TUBE, Scaffold tube' }).waitFor();
    await page.getByText('In the yard; 400 in the yard').waitFor();
    await page.getByText('Not out on a note yet.').waitFor();
    await page.getByRole('button', { name: 'All equipment' }).click();
    await page.getByRole('searchbox').fill('');

    // The sheet of labels, read back by a scanner.
    const labels = await page.evaluate(async () => {
      const { view } = await import('/store.js');
      const v = await view('screen', { id: 'equipment', args: {} });
      return view('equipmentLabels', { ids: v.printLabels.ids, sheet: true });
    });
    assert.equal(labels.jobName, 'Equipment labels');
    const sheet = await opened.context.newPage();
    await sheet.setContent(labels.html);
    const shot = join(home, 'labels.png');
    await sheet.screenshot({ path: shot, fullPage: true });
    await sheet.close();
    const read = execFileSync('zbarimg', ['--quiet', '--raw', shot], { encoding: 'utf8' }).trim().split('\n').sort();
    assert.deepEqual(read, ['EQ:EX-01', 'EQ:SC-TUBE']);
    await page.getByRole('button', { name: 'Print labels' }).click();

    // The excavator's own label, and a service recorded on it.
    await page.getByRole('row', { name: /EX-01/ }).getByRole('button', { name: 'Open' }).click();
    await page.getByRole('heading', { name: 'EX-01, Excavator, 20 t' }).waitFor();
    const one = await page.evaluate(async () => {
      const { view } = await import('/store.js');
      const v = await view('screen', { id: 'equipment', args: { query: 'ex-01' } });
      return view('equipmentLabels', { ids: [v.exactId], sheet: false });
    });
    assert.equal(one.jobName, 'EX-01 label');
    const label = await opened.context.newPage();
    await label.setContent(one.html);
    const labelShot = join(home, 'label.png');
    await label.screenshot({ path: labelShot, fullPage: true });
    await label.close();
    assert.equal(execFileSync('zbarimg', ['--quiet', '--raw', labelShot], { encoding: 'utf8' }).trim(), 'EQ:EX-01');
    await page.getByRole('button', { name: 'Print its label' }).click();
    await page.getByRole('button', { name: 'Record a service' }).click();
    await page.getByLabel('Hour meter at the service').fill('6,450');
    await page.getByLabel('What was done').fill('250 h service, oil and filters');
    await page.getByRole('button', { name: 'Record it' }).click();
    await page.getByRole('status').filter({ hasText: 'Service recorded: the count to the next one starts again.' }).waitFor();
    await page.getByRole('cell', { name: '250 h service, oil and filters' }).waitFor();
    await page.getByRole('button', { name: 'All equipment' }).click();
    await page.getByText('250 h to go').waitFor();

    // The excavator booked for a customer, and there on the week.
    await page.getByRole('tab', { name: 'Bookings' }).click();
    await page.getByText(/^Week of /).waitFor();
    await page.getByRole('rowheader', { name: /SC-TUBE/ }).getByText('400 in all').waitFor();
    await page.getByRole('button', { name: 'Book equipment' }).click();
    await page.getByLabel('Equipment', { exact: true }).selectOption({ label: 'EX-01, Excavator, 20 t' });
    await page.getByLabel('For', { exact: true }).selectOption({ label: 'Hire to a customer' });
    await page.getByLabel('Customer', { exact: true }).selectOption({ label: 'Moyo Builders' });
    await page.getByLabel('Site').fill('Stand 4410, Borrowdale');
    await page.getByRole('button', { name: 'Book it' }).click();
    await page.getByRole('status').filter({ hasText: 'Booked.' }).waitFor();
    await page.getByRole('row', { name: /EX-01/ }).getByText('Booked: Moyo Builders').waitFor();

    assert.deepEqual(sql(file, 'SELECT fleet_no, kind, qty_owned, fixed_asset_id, charge_by_hours, last_service_tenths FROM equipment ORDER BY fleet_no'),
      [['EX-01', 'serial', 1, null, 1, 64500], ['SC-TUBE', 'counted', 400, 'fa-tubes', 0, null]]);
    assert.deepEqual(sql(file, 'SELECT e.fleet_no, b.qty, b.dest_kind, b.customer_id, b.site, b.status FROM equipment_booking b ' +
      'JOIN equipment e ON e.id = b.equipment_id'), [['EX-01', 1, 'customer', 'cust-1', 'Stand 4410, Borrowdale', 'booked']]);
    assert.deepEqual(problems, []);
    console.log('ok - the register of an excavator and 400 scaffold tubes, a scanned label found, the labels read back, a service and a booking on the week');
  } finally {
    await opened.close();
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
