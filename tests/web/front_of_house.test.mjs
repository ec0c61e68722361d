// A cafe's front of house in the browser preview in Debian's chromium, as a new user runs it:
// the restaurant switched on; a plate with a Starch of choices (Mains) and a drink (Drinks);
// table 4 added on the Tables screen; a Kitchen and a Bar station on the Kitchen Printers
// screen, each pointing at a raw TCP printer the test listens with on loopback, the bar's
// printer tried with a test slip. Table 4 is
// opened for 3, plates added (one through the picker) and sent, so the kitchen and the bar each
// receive their own slip; a second round is sent; a sent plate taken off with the owner's PIN;
// the bill printed; the bill split in two and each share paid at the till through the one
// checkout; the shift's Z says nothing is still open. The database then holds two sales with
// their fiscal receipts, the order's payments, the closed order, the waste row and balanced
// journals.
//
//   node tests/web/front_of_house.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { createServer } from 'node:net';

import { DATABASE, fromPrintFrame, keypad, leaveReceipt, openPreviewPage, openScreen, setUpCounter, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node front_of_house.test.mjs path/to/kestro-pos');
  process.exit(2);
}

const OWNER_PIN = '2468';

// A raw TCP receipt printer on 127.0.0.1, on any free port (the station names it, so the till
// sends to it as to any printer its settings hold): every connection's bytes, one slip each.
async function tcpPrinter() {
  const slips = [];
  const server = createServer((socket) => {
    const chunks = [];
    socket.on('data', (c) => chunks.push(c));
    socket.on('end', () => slips.push(Buffer.concat(chunks).toString('latin1')));
    socket.on('error', () => {});
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    target: `127.0.0.1:${server.address().port}`,
    slips,
    async waitFor(n) {
      for (let i = 0; i < 200 && slips.length < n; i++) await new Promise((r) => setTimeout(r, 50));
      assert.ok(slips.length >= n, `${n} slip(s) reached ${this.target}, not ${slips.length}`);
    },
    close: () => new Promise((done) => server.close(done)),
  };
}

async function addProduct(page, { name, sku, kind, cost, price, hs, category }) {
  await page.getByRole('button', { name: '+ Add product' }).click();
  const editor = page.getByRole('dialog', { name: 'Add product' });
  await editor.getByLabel('Product name').fill(name);
  await editor.getByLabel('SKU / stock code').fill(sku);
  await editor.getByRole('radio', { name: kind }).click();
  await page.waitForFunction((k) => [...document.querySelectorAll('.product-editor .kinds label')]
    .some((l) => l.textContent.trim() === k && l.querySelector('input').checked), kind);
  if (category) await editor.getByLabel('Category').fill(category);
  if (cost !== undefined) await editor.getByLabel(/^Cost/).first().fill(cost);
  if (price !== undefined) await editor.getByLabel(/^Selling price/).fill(price);
  if (hs) await editor.getByLabel(/^HS \/ tariff code/).fill(hs);
  await page.waitForFunction(() => !document.querySelector('.product-editor .actions .primary')?.disabled);
  await editor.getByRole('button', { name: 'Save product' }).click();
  await editor.waitFor({ state: 'detached' });
}

// Pays what the till holds in cash, then leaves the receipt.
async function charge(page, amount) {
  await page.locator('[data-screen="till"]').waitFor();
  await page.getByRole('button', { name: `Charge ${amount}` }).click();
  const pay = page.getByRole('dialog', { name: 'Take payment' });
  await pay.getByTestId('payment-total').getByText(amount).waitFor();
  await pay.getByRole('button', { name: 'Complete sale' }).click();
  await page.getByRole('dialog', { name: 'Receipt' }).waitFor();
  await leaveReceipt(page);
}

async function openTable(page, name) {
  await page.getByRole('button', { name: 'Tables', exact: true }).click();
  await page.locator('[data-screen="tablesGrid"]').waitFor();
  await page.locator(`.table-tile[data-table="${name}"]`).click();
}

async function frontOfHouse() {
  const kitchen = await tcpPrinter();
  const bar = await tcpPrinter();
  const opened = await openPreviewPage(binary, 'kestro-front-', { ignored: fromPrintFrame });
  const { home, preview, page, problems } = opened;
  try {
    await setUpCounter(page, preview.url);
    const file = DATABASE(home);
    await page.getByRole('button', { name: 'Back office' }).click();
    await page.getByRole('button', { name: 'Kestro Glance' }).waitFor();

    await openScreen(page, 'business', 'Business Settings');
    const settings = page.locator('form.business-settings');
    await settings.getByLabel('This business is a restaurant or cafe').check();
    await settings.getByRole('button', { name: 'Save settings' }).click();
    await settings.getByRole('status').filter({ hasText: /^Saved$/ }).waitFor();

    // The menu: a plate of Sadza or Rice (Mains) with its maize meal, and a drink.
    await openScreen(page, 'products', 'Products & Pricing');
    await addProduct(page, { name: 'Maize meal', sku: 'MEAL', kind: 'Ingredient', cost: '0.80', hs: '11010000' });
    await addProduct(page, { name: 'Beef stew', sku: 'STEW', kind: 'Menu item', price: '6.00', hs: '21069000', category: 'Mains' });
    await addProduct(page, { name: 'Mazoe', sku: 'MAZOE', kind: 'Menu item', price: '1.50', hs: '22029000', category: 'Drinks' });
    await openScreen(page, 'recipes', 'Recipes & Cost Cards');
    await page.getByRole('row', { name: /Beef stew/ }).getByRole('button', { name: 'Write the recipe' }).click();
    const recipe = page.getByRole('dialog', { name: 'Beef stew' });
    await recipe.getByRole('button', { name: '+ Add an ingredient' }).click();
    await recipe.getByLabel('Ingredient', { exact: true }).selectOption({ label: 'Maize meal' });
    await recipe.getByLabel('Amount').fill('500');
    await recipe.getByRole('button', { name: '+ Add a group of choices' }).click();
    await recipe.getByLabel('Group', { exact: true }).fill('Starch');
    for (const [name, price] of [['Sadza', ''], ['Rice', '-0.50']]) {
      await recipe.getByRole('button', { name: '+ Add a choice' }).click();
      await recipe.getByLabel('Choice').last().fill(name);
      await recipe.getByLabel(/^Adds to the price/).last().fill(price);
    }
    await recipe.getByRole('button', { name: 'Save recipe' }).click();
    await recipe.waitFor({ state: 'detached' });

    // Table 4, and the two stations with their printers.
    await openScreen(page, 'tables', 'Tables');
    await page.getByRole('paragraph').filter({ hasText: 'No tables yet.' }).waitFor();
    await page.getByLabel('Table', { exact: true }).fill('4');
    await page.getByRole('button', { name: 'Add table' }).click();
    await page.getByRole('status').filter({ hasText: 'Table 4 added.' }).waitFor();
    await openScreen(page, 'kitchen printers', 'Kitchen Printers', { caseless: true });
    await page.getByRole('button', { name: '+ Add a station' }).click();
    await page.locator('.station[data-station="Kitchen"]').waitFor();
    await page.getByRole('button', { name: '+ Add a station' }).click();
    const barCard = page.locator('.station[data-station="Bar"]');
    await barCard.waitFor();
    const kitchenCard = page.locator('.station[data-station="Kitchen"]');
    await kitchenCard.getByRole('button', { name: 'Mains' }).click();
    await kitchenCard.getByRole('button', { name: 'Mains', pressed: true }).waitFor();
    await barCard.getByRole('button', { name: 'Drinks' }).click();
    await barCard.getByRole('button', { name: 'Drinks', pressed: true }).waitFor();
    await kitchenCard.getByRole('button', { name: 'Drinks (Bar)' }).waitFor();
    for (const [card, printer] of [[kitchenCard, kitchen], [barCard, bar]]) {
      await card.getByLabel('Printer').fill(printer.target);
      await card.getByLabel('Name').focus();
      await card.getByText('A network printer on the shop\'s Wi-Fi, on port 9100 unless an address says otherwise.').waitFor();
    }
    // The bar's test slip, to see its printer works.
    await barCard.getByRole('button', { name: 'Print a test slip' }).click();
    await page.getByRole('status').filter({ hasText: /^Printed at Bar\.$/ }).waitFor();
    await bar.waitFor(1);
    assert.match(bar.slips[0], /If you can read this/);
    assert.deepEqual(sql(file, 'SELECT name, printer, categories_json, catch_all FROM kitchen_station ORDER BY sort'),
      [['Kitchen', kitchen.target, '["Mains"]', 1], ['Bar', bar.target, '["Drinks"]', 0]]);

    // The waiter opens table 4 for 3 at the till.
    await page.getByRole('button', { name: 'Back to till' }).click();
    await page.locator('[data-screen="till"]').waitFor();
    await openTable(page, 'Table 4');
    const open = page.getByRole('dialog', { name: 'Open table 4' });
    await open.getByLabel('Guests').fill('3');
    await open.getByRole('button', { name: 'Open' }).click();
    const order = page.locator('[data-screen="orderScreen"]');
    await order.getByRole('heading', { name: 'Table 4' }).waitFor();

    // A stew with rice through the picker, and two drinks.
    await order.locator('.tile[data-product="Beef stew"]').click();
    const picker = page.getByRole('dialog', { name: 'Beef stew' });
    await picker.getByRole('button', { name: /^Rice/ }).click();
    await picker.getByText('$5.50').waitFor();
    await picker.getByRole('button', { name: 'Add to the sale' }).click();
    await picker.waitFor({ state: 'detached' });
    await order.locator('.order-line').filter({ hasText: '1 x Beef stew (Rice)' }).waitFor();
    await order.locator('.tile[data-product="Mazoe"]').click();
    await order.locator('.tile[data-product="Mazoe"]').click();
    await order.locator('.order-line').filter({ hasText: '2 x Mazoe' }).waitFor();
    await order.getByRole('button', { name: 'Send to the kitchen (2)' }).click();
    await order.getByRole('status').filter({ hasText: 'Sent. Printed at Kitchen and Bar.' }).waitFor();
    await kitchen.waitFor(1);
    await bar.waitFor(2);
    assert.match(kitchen.slips[0], /KITCHEN ORDER/);
    assert.match(kitchen.slips[0], /1 x Beef stew \(Rice\)/);
    assert.doesNotMatch(kitchen.slips[0], /Mazoe/);
    assert.match(bar.slips[1], /BAR ORDER/);
    assert.match(bar.slips[1], /2 x Mazoe/);

    // A second round: one more stew with sadza.
    await order.locator('.tile[data-product="Beef stew"]').click();
    await picker.getByRole('button', { name: /^Sadza/ }).click();
    await picker.getByText('$6.00').waitFor();
    await picker.getByRole('button', { name: 'Add to the sale' }).click();
    await order.getByRole('button', { name: 'Send to the kitchen (1)' }).click();
    await order.getByRole('status').filter({ hasText: 'Sent. Printed at Kitchen.' }).waitFor();
    await kitchen.waitFor(2);
    assert.match(kitchen.slips[1], /Order 1, round 2/);
    assert.match(kitchen.slips[1], /1 x Beef stew \(Sadza\)/);

    // The rice plate comes back: taken off with the owner's PIN, written off, the kitchen told.
    await order.locator('.order-line').filter({ hasText: 'Beef stew (Rice)' }).getByRole('button', { name: 'Take off' }).click();
    const takeOff = page.getByRole('dialog', { name: 'Take off Beef stew (Rice)' });
    await takeOff.getByRole('button', { name: 'Take off' }).click();
    await takeOff.getByRole('alert').filter({ hasText: "taking it off needs a manager's or owner's PIN" }).waitFor();
    await takeOff.getByLabel('Manager or owner PIN').fill(OWNER_PIN);
    await takeOff.getByRole('button', { name: 'Take off' }).click();
    await takeOff.waitFor({ state: 'detached' });
    await order.getByRole('status').filter({ hasText: /^Taken off\..*Printed at Kitchen\.$/ }).waitFor();
    await kitchen.waitFor(3);
    assert.match(kitchen.slips[2], /TAKE OFF/);
    assert.match(kitchen.slips[2], /Why: Sent back/);
    assert.match(kitchen.slips[2], /STOP MAKING THE ABOVE/);

    // The bill: $6.00 of stew and $3.00 of drinks; no receipt printer, so the print dialog.
    await order.getByText('$9.00', { exact: true }).first().waitFor();
    await order.getByRole('button', { name: 'Print the bill' }).click();
    await order.getByRole('status').filter({ hasText: 'Bill printed. It is not a receipt: the receipt comes when it is paid.' }).waitFor();

    // Two shares, each its own sale at the till.
    await order.getByRole('button', { name: 'Split the bill' }).click();
    let split = page.getByRole('dialog', { name: 'Split the bill' });
    await split.getByRole('button', { name: 'Pay one share, $4.50' }).click();
    await page.locator('.cart-line').filter({ hasText: 'Beef stew (Sadza)' }).waitFor();
    await charge(page, '$4.50');
    await openTable(page, 'Table 4');
    await order.getByRole('button', { name: 'Split the bill' }).click();
    split = page.getByRole('dialog', { name: 'Split the bill' });
    await split.getByLabel('Shares still to pay').fill('1');
    await split.getByRole('button', { name: 'Pay one share, $4.50' }).click();
    await charge(page, '$4.50');

    // Table 4 is free again, and the Z has nothing still open.
    await page.getByRole('button', { name: 'Tables', exact: true }).click();
    await page.locator('.table-tile[data-table="Table 4"]').getByText('Free').waitFor();
    await page.getByRole('button', { name: 'Back to the till' }).click();
    await page.getByRole('button', { name: 'Reports' }).click();
    const reports = page.getByRole('dialog', { name: 'Reports & Export' });
    const expected = await reports.locator('dt', { hasText: /^Expected cash in drawer$/ })
      .locator('xpath=following-sibling::dd[1]').textContent();
    await reports.getByRole('tab', { name: 'Z-Report' }).click();
    await reports.getByLabel('Cash counted in drawer (USD)').fill(expected.slice(1));
    assert.equal(await reports.getByText(/^Still open:/).count(), 0);
    await reports.getByRole('button', { name: 'Close shift & reconcile (Z)' }).click();
    await page.getByRole('heading', { name: 'Open Shift' }).waitFor();
    assert.deepEqual(sql(file, 'SELECT closed_at IS NOT NULL, z_sales_count FROM shift_report'), [[1, 2]]);

    // What the database holds.
    const [[orderId, status, closedAt]] = sql(file, 'SELECT id, status, closed_at FROM table_order');
    assert.equal(status, 'closed');
    assert.ok(closedAt);
    const payments = sql(file, 'SELECT p.sale_id, s.grand_total FROM order_payment p JOIN sale s ON s.id = p.sale_id ' +
      'WHERE p.order_id = ? ORDER BY p.paid_at', [orderId]);
    assert.deepEqual(payments.map((p) => p[1]), [450, 450]);
    assert.deepEqual(sql(file, 'SELECT COUNT(*) FROM sale'), [[2]]);
    assert.deepEqual(sql(file, 'SELECT COUNT(*) FROM fiscal_receipt WHERE sale_id IN (SELECT sale_id FROM order_payment)'), [[2]]);
    assert.deepEqual(sql(file, 'SELECT SUM(qty_milli), SUM(paid_milli), SUM(void_milli) FROM order_line'), [[4000, 3000, 1000]]);
    assert.deepEqual(sql(file, 'SELECT DISTINCT source, reason FROM waste_record'), [['order_void', 'Sent back']]);
    assert.deepEqual(sql(file, 'SELECT SUM(debit) - SUM(credit) FROM journal_line'), [[0]]);
    assert.deepEqual(problems, []);
  } finally {
    await opened.close();
    await kitchen.close();
    await bar.close();
  }
}

await frontOfHouse();
console.log('front of house: ok');
