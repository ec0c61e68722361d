// How the contracting walks open: a new grocery set up through the wizard with the till open,
// contracting switched on in its database (with any rows a walk starts from), and the store
// reading its context again, so the back office offers the contracting screens.
import { DATABASE, setUpGrocer, sql, sqlWrite } from './till_harness.mjs';

// The database file, the business's id and its branch's id; `statements` ([query, params],
// a `?` for the business's id given as `business`) run in the same transaction as the switch.
export async function openContracting(page, home, url, statements = () => []) {
  await setUpGrocer(page, url);
  const file = DATABASE(home);
  const [[business, branch]] = sql(file, 'SELECT b.id, r.id FROM business b JOIN branch r ON r.business_id = b.id');
  sqlWrite(file, [['UPDATE business SET contracting = 1', []], ...statements({ business, branch })]);
  await page.evaluate(async () => (await import('/store.js')).act('reloadContext'));
  return { file, business, branch };
}

// Cement 50kg on the branch's shelves in two deliveries, 6 bags at 3.00 (layer L1) and 8 at
// 3.50 (L2), as statements for `openContracting`.
export const cementInTwoDeliveries = ({ business, branch }) => [
  ["INSERT INTO product (id, business_id, sku, name, cost_price, selling_price, unit, active) " +
    "VALUES ('cement', ?, 'CEM50', 'Cement 50kg', 350, 700, 'each', 1)", [business]],
  ['INSERT INTO stock_layer (id, product_id, branch_id, received_at, qty_received, qty_remaining, qty_received_milli, ' +
    "qty_remaining_milli, unit_cost, source) VALUES ('L1', 'cement', ?, '2026-01-02T08:00:00.000Z', 6, 6, 6000, 6000, 300, 'purchase'), " +
    "('L2', 'cement', ?, '2026-01-03T08:00:00.000Z', 8, 8, 8000, 8000, 350, 'purchase')", [branch, branch]],
  ['INSERT INTO inventory (product_id, branch_id, quantity_on_hand, quantity_on_hand_milli, reorder_level, reorder_level_milli) ' +
    "VALUES ('cement', ?, 14, 14000, 0, 0)", [branch]],
];

// The employer of the contracts the walks make, Chikomba Holdings (customer cust-1), as
// statements for `openContracting`.
export const employer = ({ business }) => [
  ["INSERT INTO customer (id, business_id, name, active, created_at) VALUES ('cust-1', ?, 'Chikomba Holdings', 1, " +
    "'2026-01-01T08:00:00.000Z')", [business]],
];

// The trenches and the concrete of a clinic's substructure, bill 1 of 20,000.00; `more` adds
// bills and lines after them.
export const SUBSTRUCTURE = {
  bills: [{ id: 'b1', number: 1, title: 'SUBSTRUCTURE' }],
  lines: [
    { id: 'l1', bill_id: 'b1', sort: 1, kind: 'item', text: 'Excavate trenches', unit: 'm3', qty_milli: 500000, rate_minor: 2000 },
    { id: 'l2', bill_id: 'b1', sort: 2, kind: 'item', text: 'Concrete in foundations', unit: 'm3', qty_milli: 10000, rate_minor: 100000 },
  ],
};

// A priced bill of quantities and the contract made from it for the employer, its quantity
// surveyor T. Moyo named: the answer of `createContract` ({ok, id}), or the first refusal.
export async function contractFromBill(page, { bills, lines }) {
  return page.evaluate(async ({ bills, lines }) => {
    const { act } = await import('/store.js');
    const boq = await act('createBoq', { title: 'Clinic at Murehwa', sectionNo: 4, bills, lines });
    if (!boq.ok) return boq;
    return act('createContract', { boqId: boq.id, title: 'Clinic at Murehwa', customerId: 'cust-1', qs_name: 'T. Moyo' });
  }, { bills, lines });
}

// Opens `item` of the back office's Contracting group from the menu, from the counter or the
// back office, and waits for `heading`.
export async function openContractingItem(page, item, heading) {
  const nav = page.getByRole('navigation', { name: 'Back office' });
  if (!(await nav.isVisible())) await page.getByRole('button', { name: 'Back office' }).click();
  const group = nav.locator('.nav-group').filter({ has: page.locator('.group-head', { hasText: /^\s*Contracting/ }) });
  const head = group.locator('.group-head');
  if ((await head.getAttribute('aria-expanded')) !== 'true') await head.click();
  await group.getByRole('button', { name: item, exact: true }).click();
  await page.getByRole('heading', { name: heading }).first().waitFor();
}

// On the open contract's page, IPC 1 valued as a new user does it (410 m3 of the trenches and
// 40 % of the concrete of `SUBSTRUCTURE`: 12,200.00 gross, 1,000.00 retention, 11,200.00 due
// before VAT), certified and invoiced at the counter; with `withheld`, the withholding tax the
// employer kept back recorded against the invoice under that certificate number.
export async function certifyFirstInterim(page, { withheld } = {}) {
  const status = (text) => page.getByRole('status').filter({ hasText: text }).waitFor();
  await page.getByRole('button', { name: 'Value the work done' }).click();
  await status('Valuation 1 started. Enter the work done to date.');
  const editor = page.locator('.certificate-editor');
  await editor.getByRole('heading', { name: 'IPC 1' }).waitFor();
  const entries = editor.getByLabel(/^Done to date/);
  await entries.nth(0).fill('410');
  await entries.nth(1).fill('40%');
  await editor.locator('.certificate-figures').getByRole('cell', { name: '11,200.00' }).first().waitFor();
  page.once('dialog', (d) => d.accept());
  await editor.getByRole('button', { name: 'Certify and invoice' }).click();
  await status('IPC 1 certified: tax invoice');
  if (!withheld) return;
  await editor.getByRole('button', { name: 'Record tax they withheld' }).click();
  const wht = page.locator('[data-form="wht"]');
  await wht.getByLabel('Their withholding certificate no.').fill(withheld);
  await wht.getByRole('button', { name: 'Record it' }).click();
  await status('Withholding tax recorded');
}
