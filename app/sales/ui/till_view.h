// What the till shows for a store state: the top bar and its status pills, the catalogue grid
// with its chips and search, and the cart panel with its totals, every text and figure worked
// out here so the page only lays them out. Also the two ways a product reaches the cart from
// the grid (a tap on its tile, a scanned barcode), which check what the page cannot be trusted
// to. Pure functions of the state, the timers' status and the time; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/sales/ui/till_status.h"
#include "app/data/core_repository_records.h"
#include "app/state/state.h"

namespace kestro::sales {

inline constexpr std::int64_t SCAN_GAP_MS = 40;
inline constexpr std::size_t SCAN_MIN_LENGTH = 4;
inline constexpr std::size_t MAX_SEARCH_LENGTH = 200;

struct TillViewArgs {
  std::string search;
  std::string chip = "all";  // "all", "low" or "category:<name>"
};
TillViewArgs tillViewArgs(const nlohmann::json& args);

// "each", "a kg", "an hour", or nothing for a service.
std::string unitWord(std::string_view unit);
// Keeps stock: not a menu item and not sold by the service or the hour.
bool keepsStock(const data::Product& product);
bool isLow(const data::Product& product, std::int64_t onHandMilli, std::int64_t reorderMilli);

nlohmann::json tillView(const state::StoreState& state, const TillStatus& status, const TillViewArgs& args,
                        std::int64_t nowMs);

// What a tap on a tile or a scan leads to: the product to add, or the sentence for the till's
// error line.
struct TapOutcome {
  std::optional<data::Product> product;
  std::string error;
};
TapOutcome tapProduct(const state::StoreState& state, std::string_view productId);
TapOutcome scanBarcode(const state::StoreState& state, std::string_view code);

}  // namespace kestro::sales
