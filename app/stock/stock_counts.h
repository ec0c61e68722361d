// Stock counts: setting a product's quantity to what was counted on the shelf, costing the
// difference through the layers and posting it to the books, and comparing the value of the
// shelves with the books' Inventory account.
//
// A count remembers what the system held when counting started (`CountSnapshot`), so sales,
// receipts and other counts that run before it is applied are allowed for: what moved between
// the snapshot and applying is added to the quantity counted. The count never sets a quantity
// below 0.
//
// `StockCountService` keeps only the handle it was built on (the database or a transaction's
// handle, which must outlive it); building it does no work, and it is as thread-safe as that
// handle. Applying a count is one transaction (a savepoint inside the caller's): layers,
// consumption rows, the quantity on hand, the last-counted time, the count record and the
// journal commit or roll back together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/database.h"
#include "app/stock/stock_scope.h"

namespace kestro::stock {

// Taken when counting of a product starts.
struct CountSnapshot {
  std::string at;  // ISO instant
  std::int64_t systemQtyMilli = 0;
};

struct StockOnHand {
  std::int64_t qtyMilli = 0;
  std::string at;  // ISO instant of the reading
};

struct StockCountResult {
  std::int64_t appliedQtyMilli = 0;
  std::int64_t movedSinceCountMilli = 0;  // held at apply time − the snapshot's quantity
  std::int64_t valueDeltaMinor = 0;       // + surplus, − shortage, 0 when nothing changed
  std::string countId;
  std::optional<std::string> entryId;  // the adjustment journal, when one was posted
};

struct StockReconciliation {
  std::int64_t shelvesMinor = 0;          // the layers of the branch at cost
  std::int64_t ledgerInventoryMinor = 0;  // Inventory 1200, debits − credits
  std::int64_t differenceMinor = 0;       // shelves − ledger
};

// One `stock_count` row.
struct StockCountRecord {
  std::string id;
  std::string businessId;
  std::string branchId;
  std::string productId;
  std::string countedAt;  // ISO: when counting started, else when applied
  std::string appliedAt;  // ISO
  std::int64_t systemMilli = 0;
  std::int64_t countedMilli = 0;
  std::int64_t valueDeltaMinor = 0;
  std::optional<std::string> countedBy;
};

class StockCountService {
 public:
  explicit StockCountService(data::DbHandle& db) : db_(db) {}
  StockCountService(const StockCountService&) = delete;
  StockCountService& operator=(const StockCountService&) = delete;

  // What the layers hold of the product in the scope's branch, now; {0, now} without a branch.
  StockOnHand stockOnHand(const StockScope& scope, const std::string& productId);

  // Applies a count of the product in the scope's branch under the business's costing method.
  // A surplus is received as an "adjustment" layer at the average cost of the open layers (else
  // the product's cost price), refilling oversold layers first; a shortage is drawn like a sale
  // under a "stocktake-" key. A difference in value is posted as a stock adjustment dated today.
  // None without an open business and branch. Refuses a product that is not the business's.
  std::optional<StockCountResult> adjustStock(const StockScope& scope, const std::string& productId,
                                              std::int64_t countedQtyMilli,
                                              const std::optional<CountSnapshot>& snapshot);

  // The branch's layers at cost against the business's Inventory account. None without an
  // open business and branch.
  std::optional<StockReconciliation> stockReconciliation(const StockScope& scope);

  void recordStockCount(const StockCountRecord& record);
  // The business's counts, newest applied first.
  std::vector<StockCountRecord> stockCounts(const std::string& businessId);

 private:
  data::DbHandle& db_;
};

}  // namespace kestro::stock
