// The texts and figures of the Stock & Receiving screen's stocktake tab, decided here so the
// page only shows them: the shelves-and-books note, the variance of a typed count, the note
// after a count is applied, and which products the tab lists. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/core_repository_records.h"
#include "app/stock/stock_counts.h"

namespace kestro::stock {

inline constexpr std::string_view STOCK_SCREEN_ID = "stocktake";
inline constexpr std::string_view STOCK_SCREEN_TITLE = "Stock & Receiving";
inline constexpr std::string_view STOCKTAKE_TAB = "Stocktake";
inline constexpr std::string_view RECEIVE_GOODS_TAB = "Receive goods";
inline constexpr std::string_view STOCK_SEARCH_PLACEHOLDER = "Search products…";
inline constexpr std::array<std::string_view, 5> STOCKTAKE_COLUMNS = {
    "Product", "System", "Counted", "Variance", "Apply"};

// The shelves-and-books note. `good` when the two agree.
struct ReconciliationNote {
  bool good = false;
  // "The stock on the shelves agrees with the books", or "… differ by $50.00".
  std::string heading;
  std::string difference;  // the magnitude of the difference as money; empty when they agree
  std::string shelves;     // the shelves' value as money
  std::string ledger;      // the ledger's value as money
  std::string body;        // "Shelves $… at cost, against Inventory $… in the ledger." and why
};
ReconciliationNote reconciliationNote(const StockReconciliation& reconciliation,
                                      std::string_view currency);

// "Product": the name, "/" and the unit.
std::string stocktakeProductLabel(const data::Product& product);

// The products the tab lists: active ones that keep stock whose name or sku contains the query
// (case-insensitive; an empty query keeps them all), in the order given.
bool listedForStocktake(const data::Product& product, std::string_view query);
std::vector<data::Product> stocktakeProducts(const std::vector<data::Product>& products,
                                             std::string_view query);

// A typed count as it is applied: thousandths, at least 0, unreadable text as 0.
std::int64_t typedCountMilli(std::string_view typed);
// "Apply" is offered while something is typed.
bool canApplyCount(std::string_view typed);

enum class VarianceTone { None, Positive, Negative };
struct VarianceText {
  std::string text;  // "+2", "-1.5", "0", or "-" while nothing is typed
  VarianceTone tone = VarianceTone::None;
};
// The typed count less the system quantity.
VarianceText countVariance(std::int64_t systemQtyMilli, std::string_view typed);

// The note after a count is applied: "Stock updated", or it allowing for what was sold or added
// between the count and applying it.
std::string countAppliedNote(const StockCountResult& result);

}  // namespace kestro::stock
