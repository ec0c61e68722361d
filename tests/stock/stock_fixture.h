// A fresh migrated database with one business (chart seeded), one branch, a clock standing
// still, and the stock services over it. Movements a test makes are posted to the books the
// way their callers post them, so `booksAgree` can check that the layers and Inventory moved
// together.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/books/chart_of_accounts.h"
#include "app/books/posting_rules.h"
#include "app/data/core_repository.h"
#include "app/data/rounding.h"
#include "app/stock/stock_counts.h"
#include "app/stock/stock_layers.h"
#include "base/clock.h"
#include "tests/support/test_db.h"

namespace kestro::stock::testing {

// A layer as the table holds it, in the order written.
struct StoredLayer {
  std::string id;
  std::int64_t remaining = 0;
  std::int64_t unitCost = 0;
  std::string source;
  std::string receivedAt;
  std::optional<std::string> expiry;

  bool operator==(const StoredLayer&) const = default;
};

class StockTest : public ::testing::Test {
 protected:
  static constexpr const char* kBusiness = "biz-1";
  static constexpr const char* kBranch = "br-1";
  static constexpr const char* kStaff = "staff-1";

  void SetUp() override {
    clock.set("2026-03-10T08:00:00.000Z");
    db().run("INSERT INTO business (id, name, created_at) VALUES (?1, 'Musa Hardware', ?2)",
             {std::string(kBusiness), data::nowIso(db())});
    repos.insertBranch({kBranch, kBusiness, "Main", "1 Speke Avenue", "Africa/Harare"});
    books.ensureChartOfAccounts(kBusiness);
  }

  data::DbHandle& db() { return temp.db(); }
  StockScope scope() const { return {kBusiness, kBranch, kStaff}; }

  void setMethod(const std::string& method) {
    db().run("UPDATE business SET costing_method = ?1 WHERE id = ?2",
             {method, std::string(kBusiness)});
  }

  data::Product product(const std::string& id, std::int64_t cost = 0,
                        const std::string& kind = "stock", const std::string& unit = "each") {
    data::Product p;
    p.id = id;
    p.businessId = kBusiness;
    p.sku = "SKU-" + id;
    p.name = "Product " + id;
    p.costPrice = cost;
    p.kind = kind;
    p.unit = unit;
    repos.insertProduct(p);
    return p;
  }

  // A layer already on the shelf, taken into the books as bought on credit.
  void seedLayer(const std::string& id, const std::string& productId, std::int64_t qty,
                 std::int64_t cost, const std::string& receivedAt,
                 std::optional<std::string> expiry = std::nullopt,
                 const std::string& source = "purchase") {
    StockLayer l;
    l.id = id;
    l.product_id = productId;
    l.branch_id = kBranch;
    l.received_at = receivedAt;
    l.expiry_date = std::move(expiry);
    l.qty_received = qty > 0 ? qty : 0;
    l.qty_remaining = qty;
    l.unit_cost = cost;
    l.source = source;
    layers.insertLayer(l);
    bookInventory(data::lineAmount(qty, cost), books::SYSTEM_ACCOUNTS.PAYABLES, "opening");
  }

  // Inventory up by `amount` against `other` (down when negative).
  void bookInventory(std::int64_t amount, std::string_view other, const std::string& source) {
    if (amount == 0) return;
    const std::string inventory(books::SYSTEM_ACCOUNTS.INVENTORY);
    books::JournalDraft d{"2026-03-10", "test movement", source, std::nullopt, kBranch, {}};
    if (amount > 0) {
      d.lines = {books::debitLine(inventory, amount),
                 books::creditLine(std::string(other), amount)};
    } else {
      d.lines = {books::debitLine(std::string(other), -amount),
                 books::creditLine(inventory, -amount)};
    }
    books.post(d, kBusiness, std::nullopt);
  }

  // A draw as a sale books it: its cost of goods leaves Inventory.
  std::int64_t sell(const std::string& key, const std::string& productId, std::int64_t qty,
                    const std::string& method, std::int64_t fallback) {
    const std::int64_t cogs =
        layers.consumeForSaleLine(key, productId, kBranch, qty, method, fallback);
    bookInventory(-cogs, books::SYSTEM_ACCOUNTS.COGS, "sale");
    layers.syncQuantity(productId, kBranch);
    return cogs;
  }

  // A receipt as a delivery books it: the purchase at quantity × cost, and the gap between that
  // and what the shelves gained settled to stock adjustment. Answers {rounding, gap}.
  std::pair<std::int64_t, std::int64_t> receive(const std::string& productId, std::int64_t qty,
                                                std::int64_t cost, const std::string& method,
                                                const ReceiveOptions& options = {}) {
    const std::int64_t before = layers.productStockValue(productId, kBranch);
    const std::int64_t rounding =
        layers.receiveLayer(productId, kBranch, qty, cost, method, options);
    const std::int64_t purchase = data::lineAmount(qty, cost);
    bookInventory(purchase, books::SYSTEM_ACCOUNTS.PAYABLES, "purchase");
    const std::int64_t gap = layers.productStockValue(productId, kBranch) - before - purchase;
    bookInventory(gap, books::SYSTEM_ACCOUNTS.STOCK_ADJUSTMENT, "adjustment");
    layers.syncQuantity(productId, kBranch);
    return {rounding, gap};
  }

  // What a give-back put on the shelves comes back out of cost of sales.
  void bookGiveBack(std::int64_t value) {
    bookInventory(value, books::SYSTEM_ACCOUNTS.COGS, "refund");
  }

  std::int64_t booksDifference() {
    StockCountService counts(db());
    return counts.stockReconciliation(scope())->differenceMinor;
  }

  std::vector<StoredLayer> storedLayers(const std::string& productId) {
    std::vector<StoredLayer> out;
    for (const auto& r :
         db().query("SELECT id, qty_remaining_milli, unit_cost, source, received_at, expiry_date "
                    "FROM stock_layer WHERE product_id = ?1 ORDER BY rowid",
                    {productId})) {
      out.push_back({r.text("id"), r.integer("qty_remaining_milli"), r.integer("unit_cost"),
                     r.text("source"), r.text("received_at"), r.optText("expiry_date")});
    }
    return out;
  }

  // Rows whose REAL unit column is not the thousandths ÷ 1000.
  std::int64_t twinsOutOfStep() {
    return db()
        .queryOne(
            "SELECT (SELECT COUNT(*) FROM stock_layer WHERE qty_remaining IS NOT "
            "qty_remaining_milli / 1000.0 OR qty_received IS NOT qty_received_milli / 1000.0)"
            " + (SELECT COUNT(*) FROM stock_consumption WHERE qty IS NOT qty_milli / 1000.0)"
            " + (SELECT COUNT(*) FROM inventory WHERE quantity_on_hand IS NOT "
            "quantity_on_hand_milli / 1000.0 OR reorder_level IS NOT reorder_level_milli / 1000.0)"
            " AS n")
        ->integer("n");
  }

  std::optional<data::InventoryRow> inventoryOf(const std::string& productId) {
    for (const auto& row : repos.inventoryFor(kBranch)) {
      if (row.productId == productId) return row;
    }
    return std::nullopt;
  }

  std::int64_t count(const std::string& sqlCount, const data::Params& params = {}) {
    return db().queryOne(sqlCount, params)->integer("n");
  }

  base::TestClock clock;
  kestro::testing::TempDatabase temp{clock};
  data::CoreRepository repos{temp.db()};
  books::AccountingService books{temp.db()};
  StockLayerService layers{temp.db()};
};

}  // namespace kestro::stock::testing
