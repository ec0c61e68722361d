// A cafe's kitchen use and reports in the browser preview in Debian's chromium, as its owner and
// cook meet them: the restaurant switched on, flour received at 0.90 a kg, a Sadza plate of 200 g
// of flour with a Starch of Sadza or Rice, one plate sold; then a spoiled plate written off
// through the options picker and a staff meal for the waiter, flour marked to count often and
// counted $3.00 short on Kitchen Stocktake, the week's Food Cost read, the three views of Kitchen
// Reports and VAT and the Menu opened, and the Glance's Kitchen card read and followed to Food
// Cost. The database then holds one write-off per ingredient at the layer's cost, the count, and
// balanced journals to Food Waste, Staff Meals and Stock Adjustments.
//
//   node tests/web/kitchen_use.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';

import { DATABASE, fromPrintFrame, leaveReceipt, openPreviewPage, openScreen, setUpCounter, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node kitchen_use.test.mjs path/to/kestro-pos');
  process.exit(2);
}

async function addProduct(page, { name, sku, kind, cost, price, hs }) {
  await page.getByRole('button', { name: '+ Add product' }).click();
  const editor = page.getByRole('dialog', { name: 'Add product' });
  await editor.getByLabel('Product name').fill(name);
  await editor.getByLabel('SKU / stock code').fill(sku);
  await editor.getByRole('radio', { name: kind }).click();
  await page.waitForFunction((k) => [...document.querySelectorAll('.product-editor .kinds label')]
    .some((l) => l.textContent.trim() === k && l.querySelector('input').checked), kind);
  if (cost !== undefined) await editor.getByLabel(/^Cost/).first().fill(cost);
  if (price !== undefined) await editor.getByLabel(/^Selling price/).fill(price);
  await editor.getByLabel(/^HS \/ tariff code/).fill(hs);
  await page.waitForFunction(() => !document.querySelector('.product-editor .actions .primary')?.disabled);
  await editor.getByRole('button', { name: 'Save product' }).click();
  await editor.waitFor({ state: 'detached' });
}

// The plate chosen on Waste & Staff Meals opens the picker; the choice is taken back to the form.
async function pickPlate(page, choice) {
  await page.getByLabel('Item').selectOption({ label: 'Sadza plate' });
  const picker = page.getByRole('dialog', { name: 'Sadza plate' });
  await picker.getByRole('button', { name: new RegExp(`^${choice}`) }).click();
  await picker.getByRole('button', { name: 'Add to the sale' }).click();
  await picker.waitFor({ state: 'detached' });
}

const walkRow = (page, label) => page.locator('table.food-cost-walk tr').filter({ has: page.locator('th', { hasText: new RegExp(`^${label}$`) }) });

async function kitchen() {
  const opened = await openPreviewPage(binary, 'kestro-kitchen-use-', { ignored: fromPrintFrame });
  const { home, preview, page, problems } = opened;
  try {
    await setUpCounter(page, preview.url);
    const file = DATABASE(home);
    await page.getByRole('button', { name: 'Back office' }).click();
    await page.getByRole('button', { name: 'Kestro Glance' }).waitFor();

    // The restaurant switch, and a waiter to feed.
    await openScreen(page, 'business', 'Business Settings');
    const settings = page.locator('form.business-settings');
    await settings.getByLabel('This business is a restaurant or cafe').check();
    await settings.getByRole('button', { name: 'Save settings' }).click();
    await settings.getByRole('status').filter({ hasText: /^Saved$/ }).waitFor();
    await openScreen(page, 'users', 'Users');
    await page.getByRole('button', { name: '+ Add user' }).click();
    const adding = page.getByRole('dialog', { name: 'Add user' });
    await adding.getByLabel('Name', { exact: true }).fill('Farai Waiter');
    await adding.getByLabel('PIN (min 4 digits)').fill('1357');
    await adding.getByRole('button', { name: 'Save' }).and(page.locator(':enabled')).click();
    await adding.waitFor({ state: 'detached' });

    // Flour, 30 kg received at 0.90; the plate and its recipe.
    await openScreen(page, 'products', 'Products & Pricing');
    await addProduct(page, { name: 'Flour', sku: 'FLOUR', kind: 'Ingredient', cost: '0.90', hs: '11010000' });
    await addProduct(page, { name: 'Sadza plate', sku: 'PLATE', kind: 'Menu item', price: '5.00', hs: '21069000' });
    await openScreen(page, 'Stock & Receiving', 'Stock & Receiving');
    await page.getByRole('tab', { name: 'Receive goods' }).click();
    await page.getByLabel('Settle delivery against').selectOption('cash');
    const flourRow = page.locator('tr', { has: page.getByLabel('Receive qty, Flour / kg') });
    await flourRow.getByLabel('Receive qty, Flour / kg').fill('30');
    await flourRow.getByLabel('New cost, Flour / kg').fill('0.90');
    const receive = flourRow.getByRole('button', { name: 'Receive' });
    await page.waitForFunction((b) => !b.disabled, await receive.elementHandle());
    await receive.click();
    await page.getByRole('status').filter({ hasText: 'Goods received and posted to the ledger' }).waitFor();
    const [[flourId]] = sql(file, "SELECT id FROM product WHERE name = 'Flour'");
    assert.deepEqual(sql(file, 'SELECT qty_remaining_milli, unit_cost FROM stock_layer WHERE product_id = ?', [flourId]),
      [[30000, 90]]);

    await openScreen(page, 'recipes', 'Recipes & Cost Cards');
    await page.getByRole('row', { name: /Sadza plate/ }).getByRole('button', { name: 'Write the recipe' }).click();
    const recipe = page.getByRole('dialog', { name: 'Sadza plate' });
    await recipe.getByRole('button', { name: '+ Add an ingredient' }).click();
    await recipe.getByLabel('Ingredient', { exact: true }).selectOption({ label: 'Flour' });
    await recipe.getByLabel('Amount').fill('200');
    await recipe.getByRole('button', { name: '+ Add a group of choices' }).click();
    await recipe.getByLabel('Group', { exact: true }).fill('Starch');
    for (const [name, price] of [['Sadza', ''], ['Rice', '-0.50']]) {
      await recipe.getByRole('button', { name: '+ Add a choice' }).click();
      await recipe.getByLabel('Choice').last().fill(name);
      await recipe.getByLabel(/^Adds to the price/).last().fill(price);
    }
    await recipe.getByRole('button', { name: 'Save recipe' }).click();
    await recipe.waitFor({ state: 'detached' });

    // One plate sold, so the reports and the Kitchen card have a day to show.
    await page.getByRole('button', { name: 'Back to till' }).click();
    await page.locator('[data-screen="till"]').waitFor();
    await page.getByRole('button', { name: /Sadza plate/ }).first().click();
    const picker = page.getByRole('dialog', { name: 'Sadza plate' });
    await picker.getByRole('button', { name: /^Sadza/ }).click();
    await picker.getByRole('button', { name: 'Add to the sale' }).click();
    await picker.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Charge $5.00' }).click();
    const pay = page.getByRole('dialog', { name: 'Take payment' });
    await pay.getByRole('button', { name: 'Complete sale' }).click();
    await pay.waitFor({ state: 'detached' });
    await leaveReceipt(page);
    await page.getByRole('button', { name: 'Back office' }).click();
    await page.getByRole('button', { name: 'Kestro Glance' }).waitFor();

    // A spoiled plate, chosen through the picker, and a staff meal for the waiter.
    await openScreen(page, 'Waste', 'Waste & Staff Meals');
    await pickPlate(page, 'Rice');
    await page.getByLabel('Why').fill('Spoiled');
    await page.getByRole('button', { name: 'Record', exact: true }).click();
    await page.getByRole('status').filter({ hasText: 'Recorded: $0.18 at cost, to Food Waste.' }).waitFor();
    await page.getByRole('button', { name: 'Staff meal', exact: true }).click();
    await pickPlate(page, 'Sadza');
    await page.getByLabel('For').selectOption({ label: 'Farai Waiter' });
    await page.getByRole('button', { name: 'Record', exact: true }).click();
    await page.getByRole('status').filter({ hasText: 'Recorded: $0.18 at cost, to Staff Meals.' }).waitFor();
    const week = page.locator('section[data-screen="kitchenuse"] table');
    await week.getByRole('row', { name: /Spoiled/ }).waitFor();
    assert.equal(await week.locator('tbody tr').count(), 2);

    // Flour marked to count often, and counted $3.00 short (3.333 kg at 0.90).
    await openScreen(page, 'Kitchen Stocktake', 'Kitchen Stocktake');
    const count = page.locator('section[data-screen="kitchencount"]');
    await count.getByRole('row', { name: /Flour/ }).getByRole('button', { name: 'Mark' }).click();
    await count.getByRole('row', { name: /Flour/ }).getByRole('button', { name: 'Often' }).waitFor();
    await count.getByRole('button', { name: 'Counted often' }).click();
    const held = count.getByRole('row', { name: /Flour/ });
    await held.getByRole('cell', { name: '29.4 kg' }).waitFor();
    await count.getByLabel('Counted Flour / kg').fill('26.067');
    await count.getByText('$3.00 short on what is counted so far').waitFor();
    await count.getByRole('button', { name: 'Apply the counts' }).click();
    await count.getByRole('status').filter({ hasText: '1 counted. $3.00 short, posted to Stock Adjustments.' }).waitFor();

    // Food Cost for the week: the walk shows the waste, the meal and the count.
    await openScreen(page, 'Food Cost', 'Food Cost');
    await walkRow(page, 'Waste').getByText('+$0.18').waitFor();
    await walkRow(page, 'Waste').getByText('Spoiled $0.18').waitFor();
    await walkRow(page, 'Staff meals').getByText('+$0.18').waitFor();
    await walkRow(page, 'Stock count differences').getByText('+$3.00').waitFor();
    await walkRow(page, 'Food cost by the recipes').getByText('$0.18').waitFor();

    await page.getByText('$3.54, target 35%').waitFor();

    // Kitchen Reports, each of its views, and VAT and the Menu. Food Cost takes no focus, so the
    // search that opened it is left first.
    await page.evaluate(() => document.activeElement?.blur());
    await openScreen(page, 'Kitchen Reports', 'Kitchen Reports');
    const reports = page.locator('section[data-screen="kitchenreports"]');
    await reports.getByRole('row', { name: /Sadza plate/ }).waitFor();
    await reports.getByRole('tab', { name: 'Food cost by day' }).click();
    await reports.getByRole('tab', { name: 'Food cost by day', selected: true }).waitFor();
    await reports.locator('tr.total').waitFor();
    await reports.getByRole('tab', { name: 'Tables and waiters' }).click();
    await reports.getByRole('heading', { name: 'Busy hours, every sale' }).waitFor();
    await openScreen(page, 'VAT and the Menu', 'VAT and the Menu');
    await page.locator('section[data-screen="vatmenu"]').getByRole('row', { name: /Sadza plate/ }).waitFor();

    // The Glance's Kitchen card, and its way to Food Cost.
    await page.getByRole('button', { name: 'Kestro Glance' }).click();
    const card = page.locator('article[data-card="kitchen"]');
    await card.getByText(/^food cost today, against [\d.]+% by the recipes and a 35% target$/).waitFor();
    await card.getByText('Plates sold').waitFor();
    await card.getByRole('button', { name: 'Open Food Cost' }).click();
    await page.getByRole('heading', { name: 'Food Cost', exact: true }).waitFor();

    // One write-off per ingredient at the layer's cost; the count; the journals balanced.
    assert.deepEqual(sql(file, 'SELECT source, product_id, qty_milli, cost_minor, reason FROM waste_record ORDER BY recorded_at'),
      [['waste', flourId, 200, 18, 'Spoiled'], ['staff_meal', flourId, 200, 18, 'For Farai Waiter']]);
    assert.deepEqual(sql(file, 'SELECT product_id, system_milli, counted_milli, value_delta_minor FROM stock_count'),
      [[flourId, 29400, 26067, -300]]);
    const legs = (code) => sql(file, 'SELECT COALESCE(SUM(l.debit), 0), COALESCE(SUM(l.credit), 0) FROM journal_line l ' +
      'JOIN account a ON a.id = l.account_id WHERE a.code = ?', [code])[0];
    assert.deepEqual(legs('5110'), [18, 0], 'Food Waste is debited at cost');
    assert.deepEqual(legs('6810'), [18, 0], 'Staff Meals is debited at cost');
    assert.deepEqual(legs('5100'), [300, 0], 'the count goes to Stock Adjustments');
    assert.deepEqual(sql(file, 'SELECT e.id FROM journal_entry e JOIN journal_line l ON l.entry_id = e.id ' +
      'GROUP BY e.id HAVING SUM(l.debit) <> SUM(l.credit)'), [], 'every journal balances');
    assert.deepEqual(sql(file, 'SELECT SUM(qty_remaining_milli) FROM stock_layer WHERE product_id = ?', [flourId]), [[26067]]);
    assert.deepEqual(problems, []);
  } finally {
    await opened.close();
  }
}

await kitchen();
console.log('kitchen use: ok');
