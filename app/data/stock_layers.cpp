/*
 * Values stock held in cost layers as it is sold, received and nears expiry. consumeLayers walks
 * the order that orderLayers gives and, under wac, charges one price from weightedAverageCost in
 * place of each layer's own cost. Results are built from copies, so a caller has to store them
 * before a later call can take them into account. The averages are summed in 128 bits and brought
 * back to 64 through wide::narrow.
 */
#include "app/data/stock_layers.h"

#include <algorithm>

#include "app/data/dates.h"
#include "app/data/rounding.h"
#include "app/data/wide_int.h"

namespace kestro::data {

using wide::i128;

namespace {
constexpr const char* kLayersTooLarge = "The stock value is too large to work with.";
}

std::int64_t layerQtyRemaining(const std::vector<StockLayer>& layers) {
  std::int64_t total = 0;
  for (const StockLayer& l : layers) total += l.qty_remaining;
  return total;
}

std::int64_t weightedAverageCost(const std::vector<StockLayer>& layers) {
  i128 qty = 0;
  i128 value = 0;
  // Thousandths cancel in the division and leave cents per unit: 2000 at 100 and 1000 at 150 give
  // 350000 / 3000, rounded to 117.
  for (const StockLayer& l : layers) {
    qty += l.qty_remaining;
    value += static_cast<i128>(l.qty_remaining) * l.unit_cost;
  }
  // Negative layers can cancel the open ones, so this also keeps a zero divisor out of the
  // division.
  if (qty <= 0) return 0;
  return wide::narrow(wide::divRoundHalfAway(value, qty), kLayersTooLarge);
}

std::vector<StockLayer> orderLayers(const std::vector<StockLayer>& layers, std::string_view method) {
  std::vector<StockLayer> open;
  for (const StockLayer& l : layers) {
    if (l.qty_remaining > 0) open.push_back(l);
  }
  if (method == "fefo") {
    std::stable_sort(open.begin(), open.end(), [](const StockLayer& a, const StockLayer& b) {
      if (a.expiry_date.has_value() != b.expiry_date.has_value()) return a.expiry_date.has_value();
      // Here both layers are dated or both undated, so testing one is enough; YYYY-MM-DD text
      // sorts in calendar order.
      if (a.expiry_date && *a.expiry_date != *b.expiry_date) return *a.expiry_date < *b.expiry_date;
      return a.received_at < b.received_at;
    });
  } else {
    std::stable_sort(open.begin(), open.end(), [](const StockLayer& a, const StockLayer& b) {
      return a.received_at < b.received_at;
    });
  }
  return open;
}

ConsumeResult consumeLayers(const std::vector<StockLayer>& layers, std::int64_t quantity,
                            std::string_view method, std::int64_t fallbackUnitCost) {
  ConsumeResult out;
  if (quantity <= 0) return out;
  const bool wac = method == "wac";
  const std::int64_t average = wac ? weightedAverageCost(layers) : 0;
  std::int64_t wanted = quantity;
  for (const StockLayer& l : orderLayers(layers, method)) {
    if (wanted <= 0) break;
    // With layers of 2000 and 5000, a quantity of 3000 takes 2000 from the first and 1000 from the
    // second.
    const std::int64_t take = std::min(l.qty_remaining, wanted);
    const std::int64_t price = wac ? average : l.unit_cost;
    out.consumptions.push_back(LayerConsumption{l.id, take, price});
    out.cogs += lineAmount(take, price);
    wanted -= take;
  }
  if (wanted > 0) {
    out.shortfall = wanted;
    out.cogs += lineAmount(wanted, wac && average != 0 ? average : fallbackUnitCost);
  }
  return out;
}

ReceiveResult receiveIntoLayers(const std::vector<StockLayer>& layers, const LayerReceipt& receipt,
                                std::string_view method) {
  std::vector<StockLayer> open;
  for (const StockLayer& l : layers) {
    if (l.qty_remaining > 0) open.push_back(l);
  }
  StockLayer fresh;
  fresh.id = receipt.id;
  // Taken from the first open layer as given, not in consumption order, and copied before open is
  // moved into keep.
  fresh.product_id = open.empty() ? std::string() : open.front().product_id;
  fresh.branch_id = open.empty() ? std::string() : open.front().branch_id;
  fresh.received_at = receipt.receivedAt;
  fresh.expiry_date = receipt.expiry;
  fresh.batch_ref = receipt.batchRef;
  fresh.qty_received = receipt.qty;
  fresh.qty_remaining = receipt.qty;
  fresh.unit_cost = receipt.unitCost;
  fresh.source = "purchase";

  ReceiveResult out;
  if (method != "wac") {
    out.keep = std::move(open);
    out.keep.push_back(std::move(fresh));
    return out;
  }

  // Only open layers join this average, so negative ones drop out, unlike in weightedAverageCost.
  i128 qty = receipt.qty;
  i128 exact = static_cast<i128>(receipt.qty) * receipt.unitCost;  // thousandths × cents
  std::optional<std::string> expiry = receipt.expiry;
  for (const StockLayer& l : open) {
    qty += l.qty_remaining;
    exact += static_cast<i128>(l.qty_remaining) * l.unit_cost;
    if (l.expiry_date && (!expiry || *l.expiry_date < *expiry)) expiry = l.expiry_date;
  }
  // A total of zero leaves nothing to divide by, so the receipt's own cost stands.
  const i128 unitCost = qty == 0 ? receipt.unitCost : wide::divRoundHalfAway(exact, qty);
  fresh.qty_received = wide::narrow(qty, kLayersTooLarge);
  fresh.qty_remaining = fresh.qty_received;
  fresh.unit_cost = wide::narrow(unitCost, kLayersTooLarge);
  fresh.expiry_date = expiry;
  // The gap is in thousandths times cents, hence the 1000: 2000 held at 100 plus 1000 received at
  // 150 cost 350000, the merged layer at 117 comes to 351000, so rounding added 1 cent.
  out.roundingMinor = wide::narrow(wide::divRoundHalfUp(unitCost * qty - exact, 1000), kLayersTooLarge);
  out.merged = std::move(fresh);
  return out;
}

std::vector<StockLayer> layersExpiringWithin(const std::vector<StockLayer>& layers,
                                             std::int64_t epochMs, std::int64_t days) {
  const std::string limit = localDate(epochMs + days * 86400000);
  std::vector<StockLayer> out;
  for (const StockLayer& l : layers) {
    if (l.qty_remaining > 0 && l.expiry_date && *l.expiry_date <= limit) out.push_back(l);
  }
  // Dereferencing the dates relies on the filter above, which lets only dated layers through.
  std::stable_sort(out.begin(), out.end(), [](const StockLayer& a, const StockLayer& b) {
    return *a.expiry_date < *b.expiry_date;
  });
  return out;
}

}  // namespace kestro::data
