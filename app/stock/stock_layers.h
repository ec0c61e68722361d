// Stock at cost layers, as the database holds it: every movement of stock (a receipt, a sale
// or other draw, a give-back, a revaluation, an opening) passes through `StockLayerService`.
//
// The cost of goods of a movement is always the fall in value of the layers it touched, so the
// value of the shelves and the cost posted to the books move together. The order layers are
// drawn in and how a weighted-average receipt merges are the pure functions of
// app/data/stock_layers.h; this service reads the layers, applies those plans and writes the
// results. Every write keeps the REAL unit columns (`qty_received`, `qty_remaining`, `qty`,
// `quantity_on_hand`) at the thousandths ÷ 1000. "The order rows were written" is SQLite's
// rowid: a new row always sorts after every row present.
//
// The service keeps only the handle it was built on (the database or a transaction's handle,
// which must outlive it); building it does no work, and it is as thread-safe as that handle.
// Each method that writes runs as one transaction (a savepoint inside the caller's, which is
// where movements normally run, next to their journal). The methods refuse nothing: drawing more
// than is held leaves an "oversold" layer. Database failures reach the caller. Movements do not
// update `inventory`: the caller calls `syncQuantity` for each product it touched.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/database.h"
#include "app/data/stock_layers.h"

namespace kestro::stock {

using data::StockLayer;

// `StockLayerSource`.
inline constexpr std::array<std::string_view, 6> STOCK_LAYER_SOURCES = {
    "purchase", "opening", "adjustment", "production", "oversold", "correction"};

// `CostingMethod`: the business's `costing_method`.
inline constexpr std::array<std::string_view, 3> COSTING_METHODS = {"fifo", "fefo", "wac"};
// The method when it is one of COSTING_METHODS, else "fifo".
std::string_view costingMethod(std::string_view method);

// Prefixes of the consumption keys of movements that are not sale lines (a sale line's key is
// the line's id).
inline constexpr std::string_view STOCKTAKE_KEY_PREFIX = "stocktake-";
inline constexpr std::string_view WASTE_KEY_PREFIX = "waste-";
inline constexpr std::string_view BATCH_KEY_PREFIX = "batch-";
inline constexpr std::string_view ISSUE_KEY_PREFIX = "issue-";
// A new key: the prefix and a new record id ("stocktake-…", "waste-…", "batch-…").
std::string newConsumptionKey(std::string_view prefix);
// The key of stock issued to a job on that issue line: "issue-" + the line id.
std::string issueKey(const std::string& issueLineId);

// An "opening" layer: no expiry, no batch, received and remaining = the quantity.
StockLayer openingLayer(const std::string& productId, const std::string& branchId,
                        std::int64_t qtyMilli, std::int64_t unitCost,
                        const std::string& receivedAt);

struct ReceiveOptions {
  std::optional<std::string> receivedAt;  // ISO instant; now when none
  std::optional<std::string> expiry;      // "YYYY-MM-DD"
  std::optional<std::string> batchRef;
  std::optional<std::string> source;  // a STOCK_LAYER_SOURCES value; "purchase" when none
};

// One `stock_consumption` row: a part of a movement drawn from one layer.
struct ConsumptionRow {
  std::string id;
  std::string key;  // `sale_line_id`
  std::string layerId;
  std::int64_t qtyMilli = 0;
  std::int64_t unitCost = 0;  // cents per unit the part was priced at
};

class StockLayerService {
 public:
  explicit StockLayerService(data::DbHandle& db) : db_(db) {}
  StockLayerService(const StockLayerService&) = delete;
  StockLayerService& operator=(const StockLayerService&) = delete;

  data::DbHandle& db() { return db_; }

  // --- Reading layers ---

  // The product's layers in the branch with something remaining, by `received_at` (then the
  // order written).
  std::vector<StockLayer> layersFor(const std::string& productId, const std::string& branchId);
  // Every layer of the branch with something remaining, by expiry date, undated first (then
  // received time, then the order written).
  std::vector<StockLayer> allLayers(const std::string& branchId);
  // The branch's layers with something remaining whose expiry date is on or before `lastDay`
  // (a calendar date), in the same order.
  std::vector<StockLayer> layersExpiringBy(const std::string& branchId, const std::string& lastDay);
  // The key's consumption rows in the order they were written.
  std::vector<ConsumptionRow> consumptionsFor(const std::string& key);
  // The distinct products of the layers the key drew on, in the order first drawn.
  std::vector<std::string> productsConsumedBy(const std::string& key);

  // --- Values and quantities ---

  // Σ lineAmount(remaining, unit cost) over those layers; 0 for none.
  std::int64_t layerValue(const std::vector<std::string>& layerIds);
  // The value of every layer of the branch with a non-zero remaining quantity (negative layers
  // count negative), each layer rounded half away from zero by itself.
  std::int64_t stockValue(const std::string& branchId);
  std::int64_t productStockValue(const std::string& productId, const std::string& branchId);
  // Σ remaining over all the product's layers in the branch (negative when oversold).
  std::int64_t quantityHeld(const std::string& productId, const std::string& branchId);
  // Writes `quantityHeld` into the product's `inventory` row (both columns); a missing row is
  // made with reorder level 0 and no count date, an existing one keeps both.
  void syncQuantity(const std::string& productId, const std::string& branchId);

  // --- Movements ---

  // Inserts the layer as given, both quantity columns written.
  void insertLayer(const StockLayer& layer);

  // Adds stock. Oversold (negative) layers are refilled first, oldest first, each keeping its
  // own unit cost; what is left becomes a new layer (fifo, fefo) or is merged with the open
  // layers into one at the average cost (wac). Answers the merge's rounding in cents (0 when
  // nothing merged). A quantity of 0 or less does nothing.
  std::int64_t receiveLayer(const std::string& productId, const std::string& branchId,
                            std::int64_t qtyMilli, std::int64_t unitCost, std::string_view method,
                            const ReceiveOptions& options = {});

  // Draws the quantity from the product's layers under the method and records what each layer
  // gave under `key`. A shortfall becomes an "oversold" layer at the weighted average (under
  // wac, as it stood before this draw, when above 0) or else at `fallbackCost`. Answers the
  // fall in value of the layers touched: the cost of goods in cents. A quantity of 0 or less
  // writes nothing and costs 0.
  std::int64_t consumeForSaleLine(const std::string& key, const std::string& productId,
                                  const std::string& branchId, std::int64_t qtyMilli,
                                  std::string_view method, std::int64_t fallbackCost);

  // Gives back up to `qtyMilli` of what the key drew, walking its rows in the order written;
  // rows given back whole are deleted, others shortened. Answers the rise in value of the
  // layers given back to. Nothing for a quantity of 0 or less.
  std::int64_t restoreQtyForSaleLine(const std::string& key, std::int64_t qtyMilli);
  // Gives back part ÷ whole of each of the key's rows (each rounded to the nearest thousandth,
  // never more than the row); everything when part >= whole; nothing when either is 0 or less.
  std::int64_t restoreShareForSaleLine(const std::string& key, std::int64_t part,
                                       std::int64_t whole);
  // Gives back everything the key drew and forgets its rows.
  std::int64_t restoreForSaleLine(const std::string& key);

  // Spreads a change of cost (cents) over the stock still held. Under wac every open layer
  // takes a share in proportion to what it holds; otherwise the change falls on the newest
  // `qtyMilli` of stock, and a layer only partly covered is split, the covered part becoming a
  // "correction" layer at the new cost. Nothing when the change is 0, the quantity is not above
  // 0 or nothing is held. Unit costs never fall below 0.
  void revalueStock(const std::string& productId, const std::string& branchId,
                    std::int64_t qtyMilli, std::int64_t deltaMinor, std::string_view method);

  // The start-up step: for every product of the business (switched off or not) with a
  // quantity on hand above 0 in the branch and no layer holding stock there, an "opening" layer
  // of that quantity at its cost price, received now. No journal. Nothing without a branch.
  // Answers how many layers were made.
  std::int64_t seedOpeningLayers(const std::string& businessId,
                                 const std::optional<std::string>& branchId);

 private:
  std::int64_t valueOfRows(const std::string& sqlTail, const data::Params& params);

  data::DbHandle& db_;
};

}  // namespace kestro::stock
