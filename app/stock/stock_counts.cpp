/*
 * Brings the layers into line with what was counted on the shelf. adjustStock works out the
 * quantity to apply, receives a surplus or draws a shortage through StockLayerService, and turns
 * the resulting change in layer value into a count record and, when it is not 0, a journal.
 * Quantities and values come from the layers, so the steps run in a fixed order: read, move, sync,
 * record, post. stockReconciliation sets the same layer values against the ledger.
 */
#include "app/stock/stock_counts.h"

#include <algorithm>

#include "app/books/accounting_service.h"
#include "app/books/chart_of_accounts.h"
#include "app/books/posting_rules.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/stock_layers.h"
#include "app/data/typed_input.h"
#include "app/stock/stock_error.h"
#include "app/stock/stock_layers.h"
#include "base/clock.h"

namespace kestro::stock {

namespace {

// A business without a row yields an empty string, which costingMethod turns into its default.
std::string costingMethodOf(data::DbHandle& db, const std::string& businessId) {
  const std::optional<data::Row> row =
      db.queryOne("SELECT costing_method FROM business WHERE id = ?1", {businessId});
  return std::string(costingMethod(row ? row->text("costing_method") : std::string()));
}

}  // namespace

StockOnHand StockCountService::stockOnHand(const StockScope& scope, const std::string& productId) {
  const std::string now = data::nowIso(db_);
  if (!scope.hasBranch()) return {0, now};
  StockLayerService layers(db_);
  return {layers.quantityHeld(productId, *scope.branchId), now};
}

std::optional<StockCountResult> StockCountService::adjustStock(
    const StockScope& scope, const std::string& productId, std::int64_t countedQtyMilli,
    const std::optional<CountSnapshot>& snapshot) {
  if (!scope.hasBusiness() || !scope.hasBranch()) return std::nullopt;
  const std::string& businessId = *scope.businessId;
  const std::string& branchId = *scope.branchId;
  if (auto problem = data::quantityProblem(countedQtyMilli)) throw StockError(*problem);
  // The snapshot is a figure the system gave out; one far outside any real stock is not one.
  if (snapshot && (snapshot->systemQtyMilli > data::MAX_ENTERED_QTY || snapshot->systemQtyMilli < -data::MAX_ENTERED_QTY)) {
    throw StockError("The stock held when counting started could not be read. Type the count again.");
  }

  return db_.transaction([&](data::DbHandle& tx) {
    data::CoreRepository repos(tx);
    StockLayerService layers(tx);
    const std::optional<data::Product> product = repos.productById(productId);
    if (!product || product->businessId != businessId) {
      throw StockError(
          "That product is not one of this business's products, so its stock was not changed.");
    }
    const std::string method = costingMethodOf(tx, businessId);

    // Both figures are read before any layer changes. The open list has just the layers above 0
    // and serves for pricing, while held also counts oversold layers as negative.
    const std::vector<StockLayer> open = layers.layersFor(productId, branchId);
    const std::int64_t held = layers.quantityHeld(productId, branchId);
    // Example: the snapshot says 10000, 2000 are sold during counting, so 8000 are held, and 9000
    // were counted. Then moved is -2000, applied 7000 and change -1000: a shortage of one unit,
    // where comparing 9000 with 8000 would show a surplus.
    const std::int64_t moved = snapshot ? held - snapshot->systemQtyMilli : 0;
    const std::int64_t applied = std::max<std::int64_t>(0, countedQtyMilli + moved);
    const std::int64_t change = applied - held;

    const std::string now = data::nowIso(db_);
    repos.markCounted(productId, branchId, snapshot ? snapshot->at : now);

    StockCountRecord record;
    record.id = data::newId();
    record.businessId = businessId;
    record.branchId = branchId;
    record.productId = productId;
    record.countedAt = snapshot ? snapshot->at : now;
    record.appliedAt = now;
    record.systemMilli = held;
    record.countedMilli = applied;
    record.countedBy = scope.staffId;

    StockCountResult result{applied, moved, 0, record.id, std::nullopt};
    StockCountService records(tx);
    // A count that finds no difference is still recorded, but it moves no layer and posts nothing.
    if (change == 0) {
      records.recordStockCount(record);
      return result;
    }

    std::int64_t unitCost = data::weightedAverageCost(open);
    // The average gives no usable cost when no layer is open or the open ones cost nothing.
    if (unitCost <= 0) unitCost = std::max<std::int64_t>(0, product->costPrice);

    std::int64_t value = 0;
    if (change > 0) {
      // Measured as a difference rather than as change times unitCost, because units that refill
      // an oversold layer take that layer's cost.
      const std::int64_t before = layers.productStockValue(productId, branchId);
      ReceiveOptions options;
      options.source = "adjustment";
      layers.receiveLayer(productId, branchId, change, unitCost, method, options);
      value = layers.productStockValue(productId, branchId) - before;
    } else {
      // The shortage is at most held, and the open layers contain at least that much, so this draw
      // leaves nothing oversold. The sign turns the cost of the draw into a loss.
      value = -layers.consumeForSaleLine(newConsumptionKey(STOCKTAKE_KEY_PREFIX), productId,
                                         branchId, -change, method, unitCost);
    }
    // Must come after the movement, as it copies the new sum of the layers.
    layers.syncQuantity(productId, branchId);
    record.valueDeltaMinor = value;
    records.recordStockCount(record);
    result.valueDeltaMinor = value;

    // A change in quantity can be worth 0, as with free stock; entryId then stays empty.
    if (value != 0) {
      books::StockAdjustmentInput adjustment;
      adjustment.adjustmentId = record.id;
      adjustment.date = data::todayLocal(db_.clock());
      adjustment.branchId = branchId;
      adjustment.memo = "Stocktake: " + (product->name.empty() ? product->id : product->name);
      adjustment.valueDelta = value;
      books::AccountingService accounting(tx);
      result.entryId =
          accounting.post(books::stockAdjustmentJournal(adjustment), businessId, scope.staffId);
    }
    return result;
  });
}

std::optional<StockReconciliation> StockCountService::stockReconciliation(const StockScope& scope) {
  if (!scope.hasBusiness() || !scope.hasBranch()) return std::nullopt;
  StockLayerService layers(db_);
  books::AccountingService accounting(db_);
  StockReconciliation r;
  r.shelvesMinor = layers.stockValue(*scope.branchId);
  r.ledgerInventoryMinor =
      accounting.balanceOf(*scope.businessId, std::string(books::SYSTEM_ACCOUNTS.INVENTORY));
  // Positive when the shelves are worth more than the books show: 5000 against 4800 gives 200.
  r.differenceMinor = r.shelvesMinor - r.ledgerInventoryMinor;
  return r;
}

// Opens no transaction of its own; adjustStock calls it on a service built on its transaction
// handle, so the row commits or rolls back with the count.
void StockCountService::recordStockCount(const StockCountRecord& r) {
  db_.run(
      "INSERT INTO stock_count (id, business_id, branch_id, product_id, counted_at, applied_at, "
      "system_milli, counted_milli, value_delta_minor, counted_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      {r.id, r.businessId, r.branchId, r.productId, r.countedAt, r.appliedAt, r.systemMilli,
       r.countedMilli, r.valueDeltaMinor, data::optionalValue(r.countedBy)});
}

std::vector<StockCountRecord> StockCountService::stockCounts(const std::string& businessId) {
  std::vector<StockCountRecord> out;
  // The rowid orders counts applied at the same instant, the later insert first.
  for (const data::Row& r : db_.query(
           "SELECT id, business_id, branch_id, product_id, counted_at, applied_at, system_milli, "
           "counted_milli, value_delta_minor, counted_by FROM stock_count WHERE business_id = ?1 "
           "ORDER BY applied_at DESC, rowid DESC",
           {businessId})) {
    out.push_back({r.text("id"), r.text("business_id"), r.text("branch_id"), r.text("product_id"),
                   r.text("counted_at"), r.text("applied_at"), r.integer("system_milli"),
                   r.integer("counted_milli"), r.integer("value_delta_minor"),
                   r.optText("counted_by")});
  }
  return out;
}

}  // namespace kestro::stock
