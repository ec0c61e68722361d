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
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/sales/ui/till_status.h"
#include "app/data/core_repository_records.h"
#include "app/state/state.h"

namespace kestro::sales {

inline constexpr std::int64_t SCAN_GAP_MS = 40;
inline constexpr std::size_t SCAN_MIN_LENGTH = 4;
inline constexpr std::size_t MAX_SEARCH_LENGTH = 200;
// Tiles go to the page a screenful at a time; a page asks again for more as the grid grows.
inline constexpr std::size_t TILE_PAGE = 48;
inline constexpr std::size_t MAX_TILE_PAGE = 240;

struct TillViewArgs {
  std::string search;
  std::string chip = "all";  // "all", "low" or "category:<name>"
  std::size_t offset = 0;    // the first match wanted
  std::size_t limit = TILE_PAGE;
};
TillViewArgs tillViewArgs(const nlohmann::json& args);

// "each", "a kg", "an hour", or nothing for a service.
std::string unitWord(std::string_view unit);
// Keeps stock: not a menu item and not sold by the service or the hour.
bool keepsStock(const data::Product& product);
bool isLow(const data::Product& product, std::int64_t onHandMilli, std::int64_t reorderMilli);

// The till is sent in parts, so that a scan costs what it changes and not the whole catalogue:
//  - `tillView`: the top bar, the search and scanner settings and the cart part below, with
//    `statusGen` (the timers' figures it was made from, till_status.h);
//  - `tillCart`: the cart panel with its totals, what each product has in the sale
//    (`inSale`: product id to quantity text, for the tiles' badges), and `catalogueVersion`;
//  - `tillTiles`: one page of the tiles matching the search and chip, with the chips, the
//    number of matches and the `version` it was made for.
// The tiles' figures (prices in the invoice currency, stock tags, the fiscal block) change only
// with the catalogue, the stock, the business and the invoice currency's rate, never with the
// cart; `catalogueVersion` names that state (the caller keeps the count, TillSession), and a
// page asks for tiles again only when it differs from the one its tiles carry.
nlohmann::json tillView(const state::StoreState& state, const TillStatus& status, std::int64_t nowMs,
                        std::int64_t catalogueVersion);
nlohmann::json tillCart(const state::StoreState& state, std::int64_t nowMs, std::int64_t catalogueVersion);
nlohmann::json tillTiles(const state::StoreState& state, const TillViewArgs& args, std::int64_t nowMs,
                         std::int64_t catalogueVersion);
// What the chips count over the whole catalogue. They change only with the catalogue's
// version, so a caller that keeps them per version spares each keystroke a walk with look-ups.
struct CatalogueCounts {
  std::size_t sellable = 0;
  std::vector<std::pair<std::string, std::int64_t>> categories;  // by name, capitals or not
  std::int64_t low = 0;
};
CatalogueCounts catalogueCounts(const state::StoreState& state);
nlohmann::json tillTiles(const state::StoreState& state, const TillViewArgs& args, std::int64_t nowMs,
                         std::int64_t catalogueVersion, const CatalogueCounts& counts);
nlohmann::json tillTopBar(const state::StoreState& state, const TillStatus& status, std::int64_t nowMs);
// What the tiles depend on besides the loaded context itself: the invoice currency and, when
// it is not the base one, the rate captured for today.
std::string tilesBasis(const state::StoreState& state, std::int64_t nowMs);

// What a tap on a tile or a scan leads to: the product to add, or the sentence for the till's
// error line.
struct TapOutcome {
  std::optional<data::Product> product;
  std::string error;
};
TapOutcome tapProduct(const state::StoreState& state, std::string_view productId);
TapOutcome scanBarcode(const state::StoreState& state, std::string_view code);

}  // namespace kestro::sales
