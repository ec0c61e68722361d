// Stock held as cost layers: each receipt of a product into a branch is a layer with the
// quantity still left in it and its unit cost. These pure functions order layers for
// consumption, cost what is taken out of them, fold a receipt into them and find what expires
// soon, for the costing methods "fifo", "fefo" and "wac" (any other method counts as fifo).
// They touch no database and never change the layers given: callers apply the results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::data {

struct StockLayer {
  std::string id;
  std::string product_id;
  std::string branch_id;
  std::string received_at;                 // ISO instant
  std::optional<std::string> expiry_date;  // "YYYY-MM-DD"
  std::optional<std::string> batch_ref;
  std::int64_t qty_received = 0;   // thousandths
  std::int64_t qty_remaining = 0;  // thousandths; 0 or negative for stock sold before received
  std::int64_t unit_cost = 0;      // cents per whole unit
  std::string source;              // "purchase", "opening", ...
};

// What one layer gives up.
struct LayerConsumption {
  std::string layer_id;
  std::int64_t qty = 0;        // thousandths taken
  std::int64_t unit_cost = 0;  // cents per unit charged for them
};

struct ConsumeResult {
  std::vector<LayerConsumption> consumptions;
  std::int64_t cogs = 0;       // cents
  std::int64_t shortfall = 0;  // thousandths no layer covered
};

// A receipt of stock to fold into the layers.
struct LayerReceipt {
  std::string id;
  std::string receivedAt;  // ISO instant
  std::optional<std::string> expiry;
  std::optional<std::string> batchRef;
  std::int64_t qty = 0;       // thousandths
  std::int64_t unitCost = 0;  // cents per unit
};

struct ReceiveResult {
  std::vector<StockLayer> keep;       // the layers to hold after the receipt
  std::optional<StockLayer> merged;   // under wac the single layer that replaces every open one
  std::int64_t roundingMinor = 0;     // cents the merged layer is worth more (less) than received
};

// The sum of qty_remaining over all layers, negative ones included.
std::int64_t layerQtyRemaining(const std::vector<StockLayer>& layers);

// The average unit cost of what remains, cents per unit rounded half away from zero; 0 when
// the total remaining is 0 or less. Negative layers count.
std::int64_t weightedAverageCost(const std::vector<StockLayer>& layers);

// The layers with stock left, in the order they are consumed: under fefo dated layers first by
// expiry date then receipt, undated ones after by receipt; otherwise by receipt. Ties keep the
// given order.
std::vector<StockLayer> orderLayers(const std::vector<StockLayer>& layers, std::string_view method);

// Takes `quantity` thousandths out of the layers in order. Each part is costed by itself
// (lineAmount) at the layer's cost, or under wac at the average of all layers given; what no
// layer covers is the shortfall, costed at the wac average when that is not 0, else at
// `fallbackUnitCost`, with no consumption recorded for it.
ConsumeResult consumeLayers(const std::vector<StockLayer>& layers, std::int64_t quantity,
                            std::string_view method, std::int64_t fallbackUnitCost = 0);

// Folds a receipt into the open layers (qty_remaining above 0). Under fifo and fefo the new
// layer joins them; under wac one merged layer at the rounded average cost replaces them all,
// with the earliest expiry date set, and roundingMinor says what the rounding added. The new
// layer takes the product and branch of the first open layer (empty when none: the caller
// sets them) and the source "purchase".
ReceiveResult receiveIntoLayers(const std::vector<StockLayer>& layers, const LayerReceipt& receipt,
                                std::string_view method);

// The layers with stock left whose expiry date falls on or before the local date `days` × 24
// hours after the instant `epochMs` (already expired ones included), soonest first, ties in the
// given order.
std::vector<StockLayer> layersExpiringWithin(const std::vector<StockLayer>& layers,
                                             std::int64_t epochMs, std::int64_t days);

}  // namespace kestro::data
