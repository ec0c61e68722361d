// Stock layers and instants for the expiry watch's tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/data/stock_layers.h"
#include "base/clock.h"

namespace kestro::testing {

// Quantities are in thousandths, so 500 is half a unit. One qty fills both received and remaining:
// the layer starts undrawn, and a negative qty makes it oversold. No expiry leaves it undated.
inline data::StockLayer layer(std::string id, std::string product, std::int64_t qty, std::int64_t cost,
                              std::optional<std::string> expiry, std::optional<std::string> batch = std::nullopt) {
  data::StockLayer l;
  l.id = std::move(id);
  l.product_id = std::move(product);
  l.branch_id = "br";
  l.received_at = "2026-01-01T08:00:00.000Z";
  l.expiry_date = std::move(expiry);
  l.batch_ref = std::move(batch);
  l.qty_received = qty;
  l.qty_remaining = qty;
  l.unit_cost = cost;
  return l;
}

// iso must be a valid instant, because the parsed value is dereferenced directly.
inline std::int64_t at(const char* iso) { return *base::instantMillis(iso); }

}  // namespace kestro::testing
