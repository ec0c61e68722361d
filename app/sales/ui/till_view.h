// What the till shows for a store state: the top bar and its status pills, the catalogue grid
// with its chips and search, and the cart panel with its totals, every text and figure worked
// out here so the page only lays them out. Also the two ways a product reaches the cart from
// the grid (a tap on its tile, a scanned barcode), which check what the page cannot be trusted
// to. Pure functions of the state, the timers' status and the time; thread-safe.
#pragma once

#include <cstdint>
#include <memory>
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
// The search is looked up once the keys have stopped this long: longer than any gap inside a
// scanner's burst, so a burst into the focused field never redraws the grid key by key, and
// short enough that a person typing sees the grid follow.
inline constexpr std::int64_t SEARCH_SETTLE_MS = 3 * SCAN_GAP_MS;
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
// The text the till's search looks in, for every sellable product of one product list: its
// name and SKU lower-cased and its barcode as it is, one run after another, so a keystroke is a
// single search through one block of memory rather than a walk of every product. Made once a
// list (the list is replaced whole when a product changes, never edited), and finding exactly
// the products the walk would, in the list's order.
class TillSearchIndex {
 public:
  explicit TillSearchIndex(const state::ProductList& products);
  bool madeFrom(const state::ProductList& products) const;
  // Whether `query` (lower-cased, not empty) can be looked for here; else the caller walks.
  static bool serves(std::string_view query);
  // The list positions of the sellable products whose name or SKU holds `query` (ignoring the
  // case of ASCII letters) or whose barcode holds it, in the list's order; `each` answers
  // whether to go on.
  template <class F>
  void matches(std::string_view query, F each) const {
    const std::string_view text(text_);
    std::size_t entry = 0;
    std::size_t from = 0;
    while (from < text.size()) {
      const std::size_t hit = text.find(query, from);
      if (hit == std::string_view::npos) return;
      while (entry + 1 < starts_.size() && starts_[entry + 1] <= hit) ++entry;
      if (!each(positions_[entry])) return;
      from = entry + 1 < starts_.size() ? starts_[entry + 1] : text.size();
    }
  }

 private:
  std::weak_ptr<const void> list_;
  std::string text_;
  std::vector<std::size_t> starts_;      // where each product's run begins in `text_`
  std::vector<std::size_t> positions_;  // that product's position in the list
};

// What the chips count over the whole catalogue. They change only with the catalogue's
// version, so a caller that keeps them per version spares each keystroke a walk with look-ups.
// `search`, when set and made from the state's product list, answers the search.
struct CatalogueCounts {
  std::size_t sellable = 0;
  std::vector<std::pair<std::string, std::int64_t>> categories;  // by name, capitals or not
  std::int64_t low = 0;
  std::shared_ptr<const TillSearchIndex> search;
};
CatalogueCounts catalogueCounts(const state::StoreState& state);
nlohmann::json tillTiles(const state::StoreState& state, const TillViewArgs& args, std::int64_t nowMs,
                         std::int64_t catalogueVersion, const CatalogueCounts& counts);
nlohmann::json tillTopBar(const state::StoreState& state, const TillStatus& status, std::int64_t nowMs);
// What the tiles depend on besides the loaded context itself: the invoice currency and, when
// it is not the base one, the rate captured for today.
std::string tilesBasis(const state::StoreState& state, std::int64_t nowMs);

// What a tap on a tile or a scan leads to: the product to add, or the sentence for the till's
// error line; `keepSearch` when neither, and the search typed stays a search.
struct TapOutcome {
  std::optional<data::Product> product;
  std::string error;
  bool keepSearch = false;
};
TapOutcome tapProduct(const state::StoreState& state, std::string_view productId);
TapOutcome scanBarcode(const state::StoreState& state, std::string_view code);
// Enter at the till. `code` is the burst the page timed from the keys' own time stamps (shorter
// than SCAN_MIN_LENGTH counts as none); `typed` is the search field's text when Enter was
// pressed in it. A burst whose barcode is known is added. Otherwise a search of digits alone
// that is exactly one sellable product's barcode adds that product: a barcode typed by hand, or
// a burst into the field that a stall of the machine cut in two (the field holds it whole while
// the timed code holds only its tail). A burst that matches neither is answered "No product
// with barcode <code>", naming the field's digits when the burst ended them; anything else
// keeps the search.
TapOutcome enterBarcode(const state::StoreState& state, std::string_view code, std::string_view typed);

}  // namespace kestro::sales
