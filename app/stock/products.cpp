/*
 * Checks and stores products. saveProduct validates and normalises its input before any
 * transaction opens; one transaction then writes the product, its opening layer and journal, the
 * reorder level and the quantity on hand. Both paths that update a stored product read the row
 * first, then check its business, then its version, and write last. Renaming a category goes
 * another way: a single UPDATE that raises the versions itself. The free functions work on their
 * arguments alone, except postOpeningStock, which writes through the handle it is given.
 */
#include "app/stock/products.h"

#include <cctype>
#include <utility>

#include "app/books/accounting_service.h"
#include "app/books/posting_rules.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/number_text.h"
#include "app/data/rounding.h"
#include "app/data/text_input.h"
#include "app/data/typed_input.h"
#include "app/data/versions.h"
#include "app/stock/stock_error.h"
#include "app/stock/stock_layers.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::stock {

namespace {

constexpr int kWholeBp = 10000;  // 100 % in basis points

// The reference points into the constant table, so the views handed out by the three functions
// built on it outlive the caller's string. The match is exact, letter case included. Anything else
// falls to the first row, which makes the order of VAT_CODE_LABELS matter.
const VatCodeLabel& vatEntry(std::string_view code) {
  for (const VatCodeLabel& entry : VAT_CODE_LABELS) {
    if (entry.code == code) return entry;
  }
  return VAT_CODE_LABELS[0];
}

// A product read from the database that is not the open business's must not be touched
// through this business's screens, whatever id the caller holds.
void requireOwnProduct(const std::optional<data::Product>& stored, const std::string& businessId) {
  // An absent product passes, so saveProduct can call this before it knows whether it is creating
  // or updating.
  if (stored && stored->businessId != businessId) {
    throw StockError("That product belongs to another business, so it was not changed.");
  }
}

}  // namespace

std::optional<std::string> postOpeningStock(data::DbHandle& tx, const std::string& businessId,
                                            const data::Product& product, const std::string& branchId,
                                            std::int64_t qtyMilli, const std::optional<std::string>& staffId) {
  // 2500 thousandths at 400 cents are worth 2500 × 400 ÷ 1000 = 1000 cents. Free stock, or a
  // quantity so small that its value rounds to 0, gets no journal.
  const std::int64_t value = data::lineAmount(qtyMilli, product.costPrice);
  if (value <= 0) return std::nullopt;
  const books::JournalDraft draft = books::openingStockJournal(
      {product.id, product.name, data::todayLocal(tx.clock()), branchId, value});
  return books::AccountingService(tx).post(draft, businessId, staffId);
}

std::string_view vatCode(std::string_view code) { return vatEntry(code).code; }
std::string_view vatCodeLabel(std::string_view code) { return vatEntry(code).label; }
std::string_view vatCodePill(std::string_view code) { return vatEntry(code).pill; }

std::int64_t priceFromMargin(std::int64_t costCents, int marginBp) {
  // At 10000 the divisor below would be 0, and past it negative, so this test has to come first.
  // For 100 cents and 2000 basis points the price is 100 × 10000 ÷ 8000 = 125, of which 25 is the
  // margin.
  if (marginBp >= kWholeBp) throw StockError("Margin must be below 100%.");
  return data::mulDiv(costCents, kWholeBp, std::int64_t{kWholeBp} - marginBp);
}

bool reservedProductCode(std::string_view sku) {
  constexpr std::string_view prefix = "kestro-";
  const std::string code = base::trimmed(sku);
  if (code.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // The cast is needed because tolower is undefined for negative values, which a char beyond
    // ASCII can have. Just the typed side is lowered, so the prefix has to stay in lower case.
    if (std::tolower(static_cast<unsigned char>(code[i])) != prefix[i]) return false;
  }
  return true;
}

// Below 2^46 cents the difference times 100 is exact in a double, so the one rounding is the
// division's.
double marginPct(std::int64_t costCents, std::int64_t priceCents) {
  if (priceCents <= 0) return 0.0;
  return static_cast<double>(priceCents - costCents) * 100.0 / static_cast<double>(priceCents);
}

// Cost 80 and price 100 give a markup of 25, where marginPct gives 20. A price above 0 but below
// cost makes both negative.
double markupPct(std::int64_t costCents, std::int64_t priceCents) {
  if (costCents <= 0) return 0.0;
  return static_cast<double>(priceCents - costCents) * 100.0 / static_cast<double>(costCents);
}

std::optional<SavedProduct> ProductService::saveProduct(const StockScope& scope,
                                                        data::Product product,
                                                        std::int64_t openingQtyMilli,
                                                        std::int64_t reorderLevelMilli) {
  if (!scope.hasBusiness() || !scope.hasBranch()) return std::nullopt;
  const std::string& businessId = *scope.businessId;
  const std::string& branchId = *scope.branchId;

  product.businessId = businessId;
  // Normalised here because the tests on "menu" and "ingredient" further down compare exact text.
  product.kind = std::string(productKind(product.kind));
  // The first problem found ends the save. The figures are judged as typed, so a bad selling price
  // is refused even for an ingredient, whose price is set to 0 later.
  if (auto problem = data::amountProblem(product.costPrice)) throw StockError("Check the cost price. " + *problem);
  if (auto problem = data::amountProblem(product.sellingPrice)) {
    throw StockError("Check the selling price. " + *problem);
  }
  if (auto problem = data::quantityProblem(openingQtyMilli)) throw StockError("Check the opening quantity. " + *problem);
  if (auto problem = data::quantityProblem(reorderLevelMilli)) throw StockError("Check the reorder level. " + *problem);
  for (const auto& [field, text] : {std::pair<std::string_view, std::string_view>{"product name", product.name},
                                    {"stock code", product.sku},
                                    {"unit", product.unit}}) {
    if (auto problem = data::textProblem(field, text)) throw StockError(*problem);
  }
  if (reservedProductCode(product.sku)) throw StockError(RESERVED_CODE_SENTENCE);
  for (const auto& [field, text] :
       {std::pair<std::string_view, const data::OptText&>{"barcode", product.barcode},
        {"category", product.category},
        {"HS code", product.hsCode}}) {
    if (auto problem = data::textProblem(field, text)) throw StockError(*problem);
  }
  // A menu item is made to order: whatever was typed, it keeps no stock, no reorder level and
  // no expiry of its own.
  if (product.kind == "menu") {
    openingQtyMilli = 0;
    reorderLevelMilli = 0;
    product.trackExpiry = false;
  }
  // Stock worth more than any amount the books take would make every stock figure unreadable.
  if (data::lineAmountBeyond(openingQtyMilli, product.costPrice, data::MAX_ENTERED_AMOUNT)) {
    throw StockError("The opening stock would be worth more than 100,000,000,000.00. Check the quantity and the cost.");
  }
  if (product.kind == "ingredient") product.sellingPrice = 0;
  // Fixed before the transaction because the product row, the layer, the journal and the answer
  // all carry this id.
  if (product.id.empty()) product.id = data::newId();

  return db_.transaction([&](data::DbHandle& tx) {
    data::CoreRepository repos(tx);
    StockLayerService layers(tx);
    // Read inside the transaction, so the choice between insert and update rests on the state that
    // is then written.
    const std::optional<data::Product> stored = repos.productById(product.id);
    requireOwnProduct(stored, businessId);
    // What decides is the lookup, not whether an id was passed in: an id that is not stored is
    // inserted as given.
    SavedProduct saved{product.id, !stored.has_value()};
    if (saved.created) {
      product.version = 1;
      repos.insertProduct(product);
      // The layer and the journal take the same quantity and cost price, so the shelf and the
      // books rise by the same amount. For a stored product the opening quantity is not used.
      if (openingQtyMilli > 0) {
        layers.insertLayer(
            openingLayer(product.id, branchId, openingQtyMilli, product.costPrice, data::nowIso(db_)));
        postOpeningStock(tx, businessId, product, branchId, openingQtyMilli, scope.staffId);
      }
    } else {
      // The product carries the version its editor loaded. If it was saved elsewhere since, this
      // throws before the update can overwrite the newer data.
      data::checkVersion("product", product.version,
                         repos.versionOf(data::VersionedTable::Product, product.id));
      repos.updateProduct(product, scope.staffId);
    }
    repos.setReorderLevel(product.id, branchId, reorderLevelMilli);
    // Has to follow the layer insert, because it copies the sum of the layers.
    layers.syncQuantity(product.id, branchId);
    return saved;
  });
}

bool ProductService::setProductActive(const StockScope& scope, const data::Product& product,
                                      bool active) {
  if (!scope.hasBusiness()) return false;
  db_.transaction([&](data::DbHandle& tx) {
    data::CoreRepository repos(tx);
    const std::optional<data::Product> stored = repos.productById(product.id);
    // Tested before ownership, since requireOwnProduct lets an absent product through.
    if (!stored) throw StockError("That product is no longer in the catalogue.");
    requireOwnProduct(stored, *scope.businessId);
    data::checkVersion("product", product.version,
                       repos.versionOf(data::VersionedTable::Product, product.id));
    // The whole record goes back as the caller holds it, not just the switch. The version check
    // above is what stops an old copy from undoing newer edits.
    data::Product changed = product;
    changed.active = active;
    repos.updateProduct(changed, scope.staffId);
  });
  return true;
}

CategoryRename ProductService::renameCategory(const StockScope& scope, const std::string& from,
                                              const std::string& to) {
  if (!scope.hasBusiness()) return {false, 0, "No business is open."};
  const std::string target(base::trim(to));
  if (auto problem = data::textProblem("category", target)) return {false, 0, problem};
  // The new name was trimmed but the old one is taken as it stands, so it must match the stored
  // text exactly.
  if (target == from) return {true, 0, std::nullopt};
  // Removing a category stores null rather than an empty string.
  const std::optional<std::string> stored =
      target.empty() ? std::nullopt : std::optional<std::string>(target);
  const std::int64_t moved = db_.transaction([&](data::DbHandle& tx) {
    ProductService inTx(tx);
    return inTx.renameCategoryRows(*scope.businessId, from, stored, scope.staffId);
  });
  return {true, moved, std::nullopt};
}

std::int64_t ProductService::renameCategoryRows(const std::string& businessId,
                                                const std::string& from,
                                                const std::optional<std::string>& to,
                                                const std::optional<std::string>& staffId) {
  // Raising the version makes an editor that was opened before the rename fail its version check
  // instead of writing the old category back. A null version counts as 1 and becomes 2.
  const data::RunResult r = db_.run(
      "UPDATE product SET category = ?3, version = COALESCE(version, 1) + 1, updated_at = ?4, "
      "updated_by = ?5 WHERE business_id = ?1 AND COALESCE(category, '') = ?2",
      {businessId, from, data::optionalValue(to), data::nowIso(db_), data::optionalValue(staffId)});
  return r.rowsAffected;
}

std::vector<std::string> ProductService::categories(const std::string& businessId) {
  data::CoreRepository repos(db_);
  return repos.listCategories(businessId);
}

}  // namespace kestro::stock
