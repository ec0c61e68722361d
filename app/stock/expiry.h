// The expiry watch: the open layers of a branch that have expired or expire within a window,
// with what they are worth at cost. Expired stock stays in the layers and the books until a
// stocktake counts it out; this only reads. Pure functions over the layers and products given;
// the caller reads them (all open layers of the branch, all products of the business).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/core_repository_records.h"
#include "app/data/stock_layers.h"

namespace kestro::stock {

inline constexpr std::array<int, 4> EXPIRY_WINDOWS = {30, 60, 90, 180};
inline constexpr int EXPIRY_DEFAULT_WINDOW = 90;
// The window when it is one of EXPIRY_WINDOWS, else the default.
int expiryWindow(std::int64_t days);

struct ExpiryRow {
  data::StockLayer layer;
  std::string productName;  // the product's name, else the first 8 characters of its id
  std::int64_t days = 0;    // calendar days from today to the expiry date; negative once expired
  bool expired = false;
  bool flagged = false;     // expired, or 30 days or fewer left
  std::int64_t costValueMinor = 0;  // lineAmount of the remaining quantity at the unit cost
};

struct ExpiryWatch {
  std::string today;  // the local date of now
  int window = EXPIRY_DEFAULT_WINDOW;
  std::vector<ExpiryRow> expired;   // soonest first
  std::vector<ExpiryRow> expiring;  // today included, soonest first
  std::int64_t valueExpiredMinor = 0;   // sum of quantity × cost over the list ÷ 1000, rounded once
  std::int64_t valueExpiringMinor = 0;
  std::int64_t undated = 0;  // open layers without an expiry date
};

// `layers` are the branch's open layers (any with stock left; others are ignored), `products`
// every product of the business, `nowMs` the current instant.
ExpiryWatch expiryWatch(const std::vector<data::StockLayer>& layers, const std::vector<data::Product>& products,
                        std::int64_t nowMs, int windowDays);

}  // namespace kestro::stock
