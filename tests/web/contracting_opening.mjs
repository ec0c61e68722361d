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
