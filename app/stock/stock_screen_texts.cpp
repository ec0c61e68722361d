/*
 * Builds the wording and product list for stock screens from figures worked out elsewhere. One
 * part sets the value of the shelves against the ledger; the rest serves a stocktake, from the
 * searchable list through the variance of a typed count to the note after applying it. The
 * functions share no state and write nothing, so they can be called in any order. Quantities are
 * whole thousandths and money is in minor units until formatted.
 */
#include "app/stock/stock_screen_texts.h"

#include <cstdlib>

#include "app/data/money.h"
#include "app/data/product_kinds.h"
#include "app/data/quantity.h"
#include "base/text.h"

namespace kestro::stock {

namespace {

// Folds only A to Z; other bytes pass unchanged, so accented letters match only in the same case.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::int64_t magnitude(std::int64_t v) { return v < 0 ? -v : v; }

}  // namespace

ReconciliationNote reconciliationNote(const StockReconciliation& r, std::string_view currency) {
  ReconciliationNote note;
  note.good = r.differenceMinor == 0;
  note.shelves = data::formatMoney(r.shelvesMinor, currency);
  note.ledger = data::formatMoney(r.ledgerInventoryMinor, currency);
  if (note.good) {
    note.heading = "The stock on the shelves agrees with the books";
  } else {
    // The sign is dropped here; the sign of `differenceMinor` picks the explanation added to the
    // body below.
    note.difference = data::formatMoney(magnitude(r.differenceMinor), currency);
    note.heading = "The shelves and the books differ by " + note.difference;
  }
  note.body =
      "Shelves " + note.shelves + " at cost, against Inventory " + note.ledger + " in the ledger.";
  if (r.differenceMinor > 0) {
    note.body +=
        " Stock is on the shelf that the books never took in. Opening quantities typed on a "
        "product, and the sample catalogue, put goods on the shelf without a journal entry: "
        "enter their value under Opening Balances so the balance sheet shows what the shop "
        "actually holds.";
  } else if (r.differenceMinor < 0) {
    note.body +=
        " The books carry more stock than the shelves hold. Something was valued into "
        "Inventory that has since been sold, counted out or was never received.";
  }
  return note;
}

std::string stocktakeProductLabel(const data::Product& product) {
  return product.name + " / " + product.unit;
}

bool listedForStocktake(const data::Product& product, std::string_view query) {
  // Tested before the search, so an exact name or SKU match cannot bring back a switched-off
  // product.
  if (!product.active || !data::keepsStock(product)) return false;
  const std::string q = lowerAscii(base::trim(query));
  if (q.empty()) return true;
  return lowerAscii(product.name).find(q) != std::string::npos ||
         lowerAscii(product.sku).find(q) != std::string::npos;
}

std::vector<data::Product> stocktakeProducts(const std::vector<data::Product>& products,
                                             std::string_view query) {
  std::vector<data::Product> out;
  for (const data::Product& p : products) {
    if (listedForStocktake(p, query)) out.push_back(p);
  }
  return out;
}

// Unreadable, zero and negative input all give 0, so callers must use `canApplyCount` to tell a
// blank field from a count of zero.
std::int64_t typedCountMilli(std::string_view typed) {
  const std::optional<std::int64_t> qty = data::parseQtyInput(typed);
  return qty && *qty > 0 ? *qty : 0;
}

bool canApplyCount(std::string_view typed) { return !base::trim(typed).empty(); }

VarianceText countVariance(std::int64_t systemQtyMilli, std::string_view typed) {
  if (!canApplyCount(typed)) return {"-", VarianceTone::None};
  // With 5000 on the system and 3000 counted, the variance is -2000: stock is short, so the tone
  // is Negative.
  const std::int64_t variance = typedCountMilli(typed) - systemQtyMilli;
  if (variance > 0) return {"+" + data::formatQty(variance), VarianceTone::Positive};
  if (variance < 0) return {data::formatQty(variance), VarianceTone::Negative};
  return {data::formatQty(0), VarianceTone::None};
}

std::string countAppliedNote(const StockCountResult& result) {
  if (result.movedSinceCountMilli == 0) return "Stock updated";
  // The words carry the direction: -2000 reads as 2000 thousandths "sold", +2000 as "added".
  return "Stock updated, allowing for " + data::formatQty(magnitude(result.movedSinceCountMilli)) +
         (result.movedSinceCountMilli < 0 ? " sold" : " added") +
         " between the count and applying it";
}

}  // namespace kestro::stock
