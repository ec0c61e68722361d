// Products: their kinds and VAT codes, saving one from the editor, switching it on and off,
// renaming categories, and the editor's price-from-margin arithmetic.
//
// `ProductService` keeps only the handle it was built on (the database or a transaction's
// handle, which must outlive it); building it does no work, and it is as thread-safe as that
// handle. Each write runs as one transaction (a savepoint inside the caller's). The owning
// business of a product is always the scope's open business: the product record's own
// `businessId` is never trusted. The price functions are pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/core_repository_records.h"
#include "app/data/database.h"
#include "app/data/product_kinds.h"
#include "app/stock/stock_scope.h"

namespace kestro::stock {

using data::isSellable;
using data::keepsStock;
using data::PRODUCT_KIND_LABELS;
using data::PRODUCT_KINDS;
using data::productKind;
using data::productKindLabel;

// `VatCode`, with the editor's label and the list's pill.
struct VatCodeLabel {
  std::string_view code;
  std::string_view label;
  std::string_view pill;
};
inline constexpr std::array<VatCodeLabel, 3> VAT_CODE_LABELS = {{
    {"standard", "Standard 15.5%", "15.5%"},
    {"zero-rated", "Zero-rated", "Zero rated"},
    {"exempt", "Exempt", "Exempt"},
}};
// Stock codes the till keeps for products of its own (the one that carries a contract's
// certificates): no product saved or imported may take one, as codes are not unique and the
// import matches on them. Letters in any case.
bool reservedProductCode(std::string_view sku);
inline constexpr const char* RESERVED_CODE_SENTENCE = "Codes beginning KESTRO- are kept for the till's own products.";

// The code when it is one of VAT_CODE_LABELS, else "standard".
std::string_view vatCode(std::string_view code);
std::string_view vatCodeLabel(std::string_view code);
std::string_view vatCodePill(std::string_view code);

// The price that gives a margin of `marginBp` basis points (2000 = 20 %) on `costCents`:
// cost ÷ (1 − margin), rounded half away from zero, in exact integer arithmetic (a margin of
// 88.80 % on 7 cents gives 62.5, so 63). A negative margin prices below cost. Throws
// StockError "Margin must be below 100%." for 10000 basis points or more.
std::int64_t priceFromMargin(std::int64_t costCents, int marginBp);
// The editor's display figures, in percent: (price − cost) ÷ price × 100, 0 when the price is
// 0 or less; and (price − cost) ÷ cost × 100, 0 when the cost is 0 or less. They never feed
// an amount.
double marginPct(std::int64_t costCents, std::int64_t priceCents);
double markupPct(std::int64_t costCents, std::int64_t priceCents);

// Takes a product's opening stock into the books: its value at cost (`lineAmount` of the
// quantity and the product's cost price) posted through the books as Inventory against
// Owner's Capital, dated the shop's day by the handle's clock, in the branch the stock went
// into. Answers the entry id, or none when the stock is worth nothing. Run it on the handle of
// the transaction that put the opening layer on the shelf, so that shelf and books move together.
std::optional<std::string> postOpeningStock(data::DbHandle& tx, const std::string& businessId,
                                            const data::Product& product, const std::string& branchId,
                                            std::int64_t qtyMilli, const std::optional<std::string>& staffId);

struct SavedProduct {
  std::string productId;
  bool created = false;
};

struct CategoryRename {
  bool ok = false;
  std::int64_t products = 0;  // how many products were moved
  std::optional<std::string> error;
};

class ProductService {
 public:
  explicit ProductService(data::DbHandle& db) : db_(db) {}
  ProductService(const ProductService&) = delete;
  ProductService& operator=(const ProductService&) = delete;

  // Creates or updates the product in the scope's business and sets its reorder level in the
  // scope's branch, then brings its quantity on hand in step with its layers. A product is new
  // when no product has its id (an empty id gets a new one). A new product with an opening
  // quantity above 0 gets an "opening" layer at its cost price, and the journal that takes it
  // into the books (`postOpeningStock`). An existing one is saved only from the version
  // stored (`ChangedElsewhere` otherwise) and only when it belongs
  // to the scope's business. A menu item is saved with no opening quantity, no reorder level
  // and no expiry tracking, whatever was typed; an ingredient has no selling price. Refused
  // (StockError, nothing written): a price, cost or quantity below 0 or beyond the entered
  // bounds (typed_input.h), text with control characters, opening stock worth more than the
  // largest amount. None, doing nothing, without an open business and branch.
  std::optional<SavedProduct> saveProduct(const StockScope& scope, data::Product product,
                                          std::int64_t openingQtyMilli,
                                          std::int64_t reorderLevelMilli);

  // Saves the product as the editor opened it with only `active` changed (same version
  // guard). False, doing nothing, without an open business.
  bool setProductActive(const StockScope& scope, const data::Product& product, bool active);

  // Moves every product of the business in category `from` ("" for those without one) to
  // `to` (trimmed; empty removes the category). Same name: ok with 0 and nothing written. No
  // open business: {ok false, "No business is open."}.
  CategoryRename renameCategory(const StockScope& scope, const std::string& from,
                                const std::string& to);

  // The write behind `renameCategory`: every product of the business whose category (null
  // read as "") equals `from`, active or not, gets `to`, a new version, `updated_at` now and
  // `updated_by`. Answers how many.
  std::int64_t renameCategoryRows(const std::string& businessId, const std::string& from,
                                  const std::optional<std::string>& to,
                                  const std::optional<std::string>& staffId);

  // The distinct non-empty categories of the business's products, sorted (case matters).
  std::vector<std::string> categories(const std::string& businessId);

 private:
  data::DbHandle& db_;
};

}  // namespace kestro::stock
