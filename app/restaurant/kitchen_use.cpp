/*
 * Fetches and writes the kitchen's waste, count, order and sales rows, and adds up what food cost
 * against what it sold for. The queries are each limited to one business, and those with a period
 * include `from` and exclude `to`, so adjoining periods share no row. For a sale in another
 * currency, the sales figures are taken from what its journal booked, where it booked any.
 * `foodCostSummary` reads no database: the caller hands it plates, uses and counts through
 * `FoodCostInput`.
 */
#include "app/restaurant/kitchen_use.h"

#include <algorithm>
#include <map>

#include "app/books/chart_of_accounts.h"
#include "app/data/product_kinds.h"
#include "app/data/rounding.h"
#include "base/text.h"

namespace kestro::restaurant {

namespace {

WasteRow wasteFrom(const data::Row& r) {
  WasteRow w;
  w.id = r.text("id");
  w.businessId = r.text("business_id");
  w.branchId = r.text("branch_id");
  w.productId = r.text("product_id");
  w.qtyMilli = r.integer("qty_milli");
  w.costMinor = r.integer("cost_minor");
  w.reason = r.text("reason");
  w.source = r.text("source");
  w.sourceId = r.optText("source_id");
  w.recordedAt = r.text("recorded_at");
  w.recordedBy = r.optText("recorded_by");
  w.approvedBy = r.optText("approved_by");
  return w;
}

// The share in basis points: 3200 of 10000 gives 3200, which is 32%. A whole of zero gives none,
// which avoids dividing by zero.
std::optional<std::int64_t> costBpOf(std::int64_t part, std::int64_t whole) {
  if (whole == 0) return std::nullopt;
  return data::mulDiv(part, 10000, whole);
}

}  // namespace

void KitchenService::insertWaste(const WasteRow& w) {
  db_.run(
      "INSERT INTO waste_record (id, business_id, branch_id, product_id, qty_milli, cost_minor, reason, source, "
      "source_id, recorded_at, recorded_by, approved_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      {w.id, w.businessId, w.branchId, w.productId, w.qtyMilli, w.costMinor, w.reason, w.source,
       data::optionalValue(w.sourceId), w.recordedAt, data::optionalValue(w.recordedBy),
       data::optionalValue(w.approvedBy)});
}

// The bounds are bound as text, so they need the same timestamp form as the rows; `id` settles the
// order of equal times.
std::vector<WasteRow> KitchenService::waste(const std::string& businessId, const std::string& from,
                                            const std::string& to) {
  std::vector<WasteRow> out;
  for (const auto& r : db_.query("SELECT * FROM waste_record WHERE business_id = ?1 AND recorded_at >= ?2 AND "
                                 "recorded_at < ?3 ORDER BY recorded_at, id",
                                 {businessId, from, to})) {
    out.push_back(wasteFrom(r));
  }
  return out;
}

std::vector<std::string> KitchenService::countItems(const std::string& businessId) {
  std::vector<std::string> out;
  for (const auto& r :
       db_.query("SELECT product_id FROM kitchen_count_item WHERE business_id = ?1 ORDER BY product_id", {businessId})) {
    out.push_back(r.text("product_id"));
  }
  return out;
}

void KitchenService::setCountItem(const std::string& businessId, const std::string& productId, bool on) {
  if (on) {
    db_.run("INSERT OR IGNORE INTO kitchen_count_item (product_id, business_id) VALUES (?1, ?2)",
            {productId, businessId});
  } else {
    db_.run("DELETE FROM kitchen_count_item WHERE product_id = ?1 AND business_id = ?2", {productId, businessId});
  }
}

namespace {

// A sale's grand total in the base currency: as it is in that currency, else what its journal
// booked (sales and output VAT credited).
std::string baseTotalSql() {
  // This text fits only a query that names the sale `s` and binds the base currency as ?4. Credits
  // less debits give the gross, so 1500 of sales and 150 of VAT make 1650. With no such journal
  // lines SUM gives NULL, and COALESCE takes the sale's own grand total.
  return "CASE WHEN s.currency = ?4 THEN s.grand_total ELSE COALESCE((SELECT SUM(jl.credit - jl.debit) FROM "
         "journal_entry je JOIN journal_line jl ON jl.entry_id = je.id JOIN account a ON a.id = jl.account_id "
         "WHERE je.source = 'sale' AND je.source_id = s.id AND je.business_id = s.business_id AND a.code IN ('" +
         std::string(books::SYSTEM_ACCOUNTS.SALES) + "', '" + std::string(books::SYSTEM_ACCOUNTS.VAT_OUTPUT) +
         "')), s.grand_total) END";
}

}  // namespace

std::vector<OrderReportRow> KitchenService::ordersBetween(const std::string& businessId, const std::string& from,
                                                          const std::string& to, const std::string& baseCurrency) {
  // Payments are matched with IN, not joined, so a sale with several payment rows for one order is
  // added once. Orders without a completed sale show 0. An order belongs to the period it was
  // opened in, whenever it was closed.
  static const std::string sql =
      "SELECT o.id, o.kind, o.covers, o.waiter_id, o.opened_at, o.closed_at, COALESCE((SELECT SUM(" + baseTotalSql() +
      ") FROM sale s WHERE s.status = 'completed' AND s.id IN (SELECT p.sale_id FROM order_payment p WHERE "
      "p.order_id = o.id)), 0) AS paid FROM table_order o WHERE o.business_id = ?1 AND o.opened_at >= ?2 AND "
      "o.opened_at < ?3 AND o.status <> 'cancelled' ORDER BY o.opened_at, o.id";
  std::vector<OrderReportRow> out;
  for (const auto& r : db_.query(sql, {businessId, from, to, baseCurrency})) {
    out.push_back({r.text("id"), r.text("kind"), r.integer("covers"), r.optText("waiter_id"), r.text("opened_at"),
                   r.optText("closed_at"), r.integer("paid")});
  }
  return out;
}

std::vector<SaleAt> KitchenService::salesBetween(const std::string& businessId, const std::string& from,
                                                 const std::string& to, const std::string& baseCurrency) {
  static const std::string sql = "SELECT s.timestamp, " + baseTotalSql() +
                                 " FROM sale s WHERE s.business_id = ?1 AND s.timestamp >= ?2 AND s.timestamp < ?3 "
                                 "AND s.status = 'completed' ORDER BY s.timestamp";
  std::vector<SaleAt> out;
  db_.queryEach(sql, {businessId, from, to, baseCurrency},
                [&](const data::RowCursor& c) { out.push_back({std::string(c.text(0)), c.integer(1)}); });
  return out;
}

// Gives one entry per sold line of a menu product, in time order, net of VAT. Refunded sales stay
// in, unlike in `salesBetween`. A line without a thousandths quantity has its plain quantity
// converted, so 1.5 becomes 1500.
std::vector<PlateSold> KitchenService::platesSold(const std::string& businessId, const std::string& from,
                                                  const std::string& to, const std::string& baseCurrency) {
  // A sale in its own currency carries the base-currency gross its journal booked (sales and
  // output VAT credited); its lines are scaled by that over its own grand total.
  static const std::string sql =
      "SELECT l.product_id, COALESCE(l.quantity_milli, CAST(ROUND(l.quantity * 1000) AS INTEGER)), "
      "l.line_total - l.vat_amount, COALESCE(l.cogs, 0), s.timestamp, s.grand_total, "
      "CASE WHEN s.currency = ?4 THEN NULL ELSE (SELECT SUM(jl.credit - jl.debit) FROM journal_entry je "
      "JOIN journal_line jl ON jl.entry_id = je.id JOIN account a ON a.id = jl.account_id "
      "WHERE je.source = 'sale' AND je.source_id = s.id AND je.business_id = s.business_id AND a.code IN ('" +
      std::string(books::SYSTEM_ACCOUNTS.SALES) + "', '" + std::string(books::SYSTEM_ACCOUNTS.VAT_OUTPUT) +
      "')) END "
      "FROM sale s JOIN sale_line_item l ON l.sale_id = s.id JOIN product p ON p.id = l.product_id "
      "WHERE s.business_id = ?1 AND s.timestamp >= ?2 AND s.timestamp < ?3 "
      "AND s.status IN ('completed', 'refunded') AND p.kind = 'menu' ORDER BY s.timestamp, l.id";
  std::vector<PlateSold> out;
  db_.queryEach(sql, {businessId, from, to, baseCurrency}, [&](const data::RowCursor& c) {
    PlateSold p;
    p.productId = std::string(c.text(0));
    p.qtyMilli = c.integer(1);
    p.netMinor = c.integer(2);
    p.costMinor = c.integer(3);
    p.at = std::string(c.text(4));
    const std::int64_t grand = c.integer(5);
    // Column 6 is NULL for a sale in the base currency or one without journal lines, and the net
    // then stays as it is. Otherwise a line of 500 in a sale of 1150 booked at 2300 becomes 500 x
    // 2300 / 1150 = 1000. The grand total is the divisor, so zero is kept out.
    if (!c.isNull(6) && grand != 0) p.netMinor = data::mulDiv(p.netMinor, c.integer(6), grand);
    out.push_back(std::move(p));
  });
  return out;
}

// The value change is negative when stock was short; `foodCostSummary` turns the sign round. Only
// ingredients are read, while `lastCounts` takes every kind of product.
std::vector<IngredientCount> KitchenService::ingredientCounts(const std::string& businessId, const std::string& from,
                                                              const std::string& to) {
  std::vector<IngredientCount> out;
  for (const auto& r : db_.query("SELECT c.product_id, c.value_delta_minor, c.applied_at FROM stock_count c "
                                 "JOIN product p ON p.id = c.product_id WHERE c.business_id = ?1 AND "
                                 "c.applied_at >= ?2 AND c.applied_at < ?3 AND p.kind = 'ingredient' "
                                 "ORDER BY c.applied_at, c.id",
                                 {businessId, from, to})) {
    out.push_back({r.text("product_id"), r.integer("value_delta_minor"), r.text("applied_at")});
  }
  return out;
}

// Keeps the count that has no later one for the same product; on equal times the larger id wins,
// so a product gets one row. A product never counted is absent.
std::vector<IngredientCount> KitchenService::lastCounts(const std::string& businessId) {
  std::vector<IngredientCount> out;
  for (const auto& r : db_.query("SELECT c.product_id, c.value_delta_minor, c.applied_at FROM stock_count c "
                                 "WHERE c.business_id = ?1 AND NOT EXISTS (SELECT 1 FROM stock_count d "
                                 "WHERE d.business_id = c.business_id AND d.product_id = c.product_id AND "
                                 "(d.applied_at > c.applied_at OR (d.applied_at = c.applied_at AND d.id > c.id))) "
                                 "ORDER BY c.product_id",
                                 {businessId})) {
    out.push_back({r.text("product_id"), r.integer("value_delta_minor"), r.text("applied_at")});
  }
  return out;
}

OpenOrders KitchenService::openOrders(const std::string& businessId) {
  OpenOrders out;
  // COUNT without GROUP BY returns a row even when nothing matches, so the result can be read
  // directly. Only table orders are counted, but the lines come from open orders of every kind.
  out.openTables = db_.queryOne("SELECT COUNT(*) AS n FROM table_order WHERE business_id = ?1 AND status = 'open' "
                                "AND kind = 'table'",
                                {businessId})
                       ->integer("n");
  db_.queryEach(
      "SELECT l.qty_milli, COALESCE(l.paid_milli, 0), COALESCE(l.void_milli, 0), l.unit_price FROM order_line l "
      "JOIN table_order o ON o.id = l.order_id WHERE o.business_id = ?1 AND o.status = 'open'",
      {businessId}, [&](const data::RowCursor& c) {
        out.lines.push_back({c.integer(0), c.integer(1), c.integer(2), c.integer(3)});
      });
  return out;
}

// The pointers lead into `products`, which must outlive the result and not be resized. A menu item
// needs a recipe, so an empty `hasRecipe` leaves out the whole menu; any other kind needs to keep
// stock.
std::vector<const data::Product*> writableKitchenItems(const std::vector<data::Product>& products,
                                                       const std::function<bool(const std::string&)>& hasRecipe) {
  std::vector<const data::Product*> out;
  for (const auto& p : products) {
    if (!p.active) continue;
    const std::string_view kind = data::productKind(p);
    const bool plate = kind == "menu" && hasRecipe && hasRecipe(p.id);
    const bool shelf = kind != "menu" && data::keepsStock(p);
    if (plate || shelf) out.push_back(&p);
  }
  std::stable_sort(out.begin(), out.end(), [](const data::Product* a, const data::Product* b) { return a->name < b->name; });
  return out;
}

// Plates, uses and counts are added up in turn, and the closing sums need all three. The callbacks
// may be empty: names then read "Item" and plates go without a recipe cost.
FoodCostSummary foodCostSummary(const FoodCostInput& in) {
  FoodCostSummary s;
  const auto nameOf = [&](const std::string& id) { return in.name ? in.name(id) : std::string("Item"); };

  struct Sold {
    std::int64_t qty = 0, net = 0, actual = 0;
  };
  std::map<std::string, Sold> sold;
  std::vector<std::string> order;  // first sold first, so equal sales keep a stable order
  for (const auto& p : in.plates) {
    auto [it, added] = sold.try_emplace(p.productId);
    if (added) order.push_back(p.productId);
    it->second.qty += p.qtyMilli;
    it->second.net += p.netMinor;
    it->second.actual += p.costMinor;
  }
  for (const auto& id : order) {
    const Sold& t = sold[id];
    FoodCostPlate row{id, nameOf(id), t.qty, t.net, std::nullopt, t.actual};
    // A plate without a card cost keeps an empty recipe cost and adds 0 to the recipe total, so
    // its whole actual cost lands in `pricesMinor`. Its name is listed once even when several
    // products share it.
    const auto card = in.cardCost ? in.cardCost(id) : std::nullopt;
    if (card) {
      row.recipeMinor = data::lineAmount(t.qty, *card);
    } else if (std::find(s.uncosted.begin(), s.uncosted.end(), row.name) == s.uncosted.end()) {
      s.uncosted.push_back(row.name);
    }
    s.platesMilli += t.qty;
    s.netSalesMinor += t.net;
    s.recipeMinor += row.recipeMinor.value_or(0);
    s.actualMinor += t.actual;
    // The totals are already added by now, so a plate left out for having neither quantity nor
    // cost still counts in them.
    if (t.qty != 0 || t.actual != 0) s.plates.push_back(std::move(row));
  }
  std::stable_sort(s.plates.begin(), s.plates.end(),
                   [](const FoodCostPlate& a, const FoodCostPlate& b) { return a.netMinor > b.netMinor; });
  // An actual cost of 1200 against a recipe cost of 1000 gives 200; a cheaper actual cost gives a
  // negative.
  s.pricesMinor = s.actualMinor - s.recipeMinor;

  struct PerIngredient {
    std::int64_t waste = 0, shortBy = 0;
  };
  std::map<std::string, PerIngredient> per;
  std::vector<std::string> perOrder;
  // Waste and counts meet in one entry per product. Inserting into a std::map does not move its
  // elements, so the returned reference holds.
  const auto ingredient = [&](const std::string& id) -> PerIngredient& {
    auto [it, added] = per.try_emplace(id);
    if (added) perOrder.push_back(id);
    return it->second;
  };
  // Voided order lines count as waste under their reason; staff meals and complimentary food get
  // only a total. Any other source is passed over.
  for (const auto& u : in.uses) {
    if (u.source == "waste" || u.source == "order_void") {
      const std::string trimmedReason = base::trimmed(u.reason);
      const std::string reason = trimmedReason.empty() ? std::string("No reason given") : trimmedReason;
      auto it = std::find_if(s.wasteByReason.begin(), s.wasteByReason.end(),
                             [&](const WasteReason& w) { return w.reason == reason; });
      if (it == s.wasteByReason.end()) {
        s.wasteByReason.push_back({reason, u.costMinor});
      } else {
        it->costMinor += u.costMinor;
      }
      s.wasteMinor += u.costMinor;
      ingredient(u.productId).waste += u.costMinor;
    } else if (u.source == "staff_meal") {
      s.staffMealsMinor += u.costMinor;
    } else if (u.source == "complimentary") {
      s.complimentaryMinor += u.costMinor;
    }
  }
  std::stable_sort(s.wasteByReason.begin(), s.wasteByReason.end(),
                   [](const WasteReason& a, const WasteReason& b) { return a.costMinor > b.costMinor; });
  for (const auto& c : in.counts) {
    // Subtracting flips the sign: a change of -500 adds 500 to the cost, and a surplus of 200
    // takes 200 off.
    s.countMinor -= c.valueDeltaMinor;
    ingredient(c.productId).shortBy -= c.valueDeltaMinor;
  }
  for (const auto& id : perOrder) {
    const PerIngredient& t = per[id];
    // A product short by 300 in one count and over by 300 in the next cancels out and is dropped,
    // unless it also had waste.
    if (t.waste != 0 || t.shortBy != 0) s.ingredients.push_back({id, nameOf(id), t.waste, t.shortBy});
  }
  std::stable_sort(s.ingredients.begin(), s.ingredients.end(), [](const FoodCostIngredient& a, const FoodCostIngredient& b) {
    return a.wasteMinor + a.shortMinor > b.wasteMinor + b.shortMinor;
  });

  // For example 3000 actual, 200 waste, 100 staff meals, 50 complimentary and -150 from counts
  // make 3200; against net sales of 10000 that is 3200 basis points. With net sales of zero both
  // ratios are none.
  s.realMinor = s.actualMinor + s.wasteMinor + s.staffMealsMinor + s.complimentaryMinor + s.countMinor;
  s.recipeBp = costBpOf(s.recipeMinor, s.netSalesMinor);
  s.realBp = costBpOf(s.realMinor, s.netSalesMinor);
  return s;
}

}  // namespace kestro::restaurant
