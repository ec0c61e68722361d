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
