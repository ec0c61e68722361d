// The stock's store actions: saving and switching products, renaming categories, and counting
// stock against the shelves and the books. The business, branch and person are always the
// store's; a product record a page sends supplies only the fields the editor changes. The
// product saves and the count each run as one transaction in the stock services, and the
// store's context (products, categories, quantities) is read again once they have committed.
#include <algorithm>

#include "app/data/core_repository.h"
#include "app/data/invalid_value.h"
#include "app/data/typed_args.h"
#include "app/fiscal/receipt.h"
#include "app/fiscal/vat.h"
#include "app/stock/products.h"
#include "app/stock/stock_counts.h"
#include "app/stock/stock_error.h"
#include "app/stock/stock_screen_texts.h"
#include "app/stock/ui/stock_actions.h"
#include "base/clock.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::stock::actions {

using nlohmann::json;
using state::Store;
using state::refuseWithoutBusiness;

namespace {

constexpr std::string_view PRODUCT_OPEN_AGAIN = "Open the product again: it has changed since.";
constexpr std::string_view COUNT_MISSING = "Type the quantity counted.";

data::OptText stockTrimmedOrNone(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t(base::trim(*text));
  if (t.empty()) return std::nullopt;
  return t;
}

// A field the editor typed, read by its reader; a refusal names the field first, so the person
// knows which box to look at.
template <class Read>
auto checked(std::string_view field, Read read) {
  try {
    return read();
  } catch (const data::InvalidValue& e) {
    throw stock::StockError("Check the " + std::string(field) + ". " + e.what());
  }
}

// The editor's product laid over the stored one (or a new one), as the editor saves it: name
// and sku trimmed, barcode, category and HS code trimmed or none, the kind kept unless the
// business chooses kinds. Fields the page does not send keep the stored values; a field sent
// that cannot be read refuses the save rather than keeping a value the person never saw.
data::Product productFrom(const json& given, const std::optional<data::Product>& stored, bool choosesKinds) {
  if (!given.is_object()) throw stock::StockError("Choose the product to save.");
  data::Product p = stored ? *stored : data::Product{};
  p.id = args::textOr(given, "id", p.id);
  if (auto v = args::cleanText(given, "sku", "stock code")) p.sku = base::trimmed(*v);
  if (auto v = args::cleanText(given, "name", "product name")) p.name = base::trimmed(*v);
  if (given.contains("barcode")) p.barcode = stockTrimmedOrNone(args::cleanText(given, "barcode", "barcode"));
  if (given.contains("category")) p.category = stockTrimmedOrNone(args::cleanText(given, "category", "category"));
  if (given.contains("hs_code")) p.hsCode = stockTrimmedOrNone(args::cleanText(given, "hs_code", "HS code"));
  if (auto v = checked("cost price", [&] { return args::moneyField(given, "cost_price"); })) p.costPrice = *v;
  if (auto v = checked("selling price", [&] { return args::moneyField(given, "selling_price"); })) {
    p.sellingPrice = *v;
  }
  if (auto v = args::text(given, "vat_code")) p.vatCode = std::string(stock::vatCode(*v));
  if (auto v = args::cleanText(given, "unit", "unit")) p.unit = *v;
  if (auto v = args::flag(given, "active")) p.active = *v;
  if (auto v = args::flag(given, "track_expiry")) p.trackExpiry = *v;
  // The version the editor opened: a save of a stored product without it is refused, since it
  // could overwrite a change the editor never showed.
  if (stored) {
    const auto opened = args::wholeField(given, "version");
    if (!opened) throw stock::StockError(std::string(PRODUCT_OPEN_AGAIN));
    p.version = *opened;
  } else {
    p.version = 1;
  }
  if (choosesKinds) {
    if (auto v = args::text(given, "kind")) p.kind = *v;
  }
  return p;
}

// A quantity typed in the editor: none given is nothing.
std::int64_t quantityArg(const json& arguments, std::size_t i, std::string_view field) {
  return checked(field, [&] { return args::quantity(args::at(arguments, i)); }).value_or(0);
}

std::optional<stock::CountSnapshot> snapshotFrom(const json& given) {
  if (!given.is_object()) return std::nullopt;
  auto at = args::text(given, "at");
  auto qty = args::wholeField(given, "systemQtyMilli");
  if (!at || !qty) return std::nullopt;
  return stock::CountSnapshot{*at, *qty};
}

}  // namespace

// saveProduct(product, opening quantity, reorder level) → {id, created}: amounts in whole cents
// or as money typed in units, quantities in whole thousandths or as typed in units; refused
// without an open business and branch.
json saveProduct(Store& store, const json& arguments) {
  const auto st = store.state();
  const stock::StockScope scope = state::workScope(*st);
  if (!st->ctx || !scope.hasBusiness() || !scope.hasBranch()) refuseWithoutBusiness();
  const json& given = args::at(arguments, 0);
  const std::optional<data::Business>& business = st->loaded().business;
  const bool choosesKinds = business && business->restaurant.value_or(false);
  const bool registered = business && business->vatRegistered;

  const auto saved = st->ctx->db().transaction([&](data::DbHandle& tx) {
    const std::string id = args::textOr(given, "id");
    std::optional<data::Product> stored;
    if (!id.empty()) stored = data::CoreRepository(tx).productById(id);
    if (stored && stored->businessId != *scope.businessId) stored.reset();  // never another business's row
    data::Product product = productFrom(given, stored, choosesKinds);
    if (product.name.empty()) throw stock::StockError("Give the product a name.");
    if (product.sku.empty()) throw stock::StockError("Give the product a stock code (SKU).");
    const fiscal::HsCodeCheck hs = fiscal::checkHsCode(
        product.hsCode.value_or(""), registered && stock::productKind(product.kind) != "ingredient",
        fiscal::declaredTaxPercent(product.vatCode, registered, fiscal::CURRENT_STANDARD_VAT_BP));
    if (!hs.ok) throw stock::StockError(hs.error + ".");
    return stock::ProductService(tx).saveProduct(scope, std::move(product),
                                                   quantityArg(arguments, 1, "opening quantity"),
                                                   quantityArg(arguments, 2, "reorder level"));
  });
  if (!saved) return nullptr;
  store.call("reloadContext");
  return json{{"id", saved->productId}, {"created", saved->created}};
}

// setProductActive(product, active): the product as stored, with `active` replaced, saved only
// from the version the editor opened.
json setProductActive(Store& store, const json& arguments) {
  const auto st = store.state();
  const stock::StockScope scope = state::workScope(*st);
  if (!st->ctx || !scope.hasBusiness()) refuseWithoutBusiness();
  const json& given = args::at(arguments, 0);
  const auto active = args::flagValue(args::at(arguments, 1));
  if (!active) throw stock::StockError("Say whether the product is to be on sale.");
  st->ctx->db().transaction([&](data::DbHandle& tx) {
    auto stored = data::CoreRepository(tx).productById(args::textOr(given, "id"));
    if (!stored || stored->businessId != *scope.businessId) {
      throw stock::StockError("That product is no longer in the catalogue.");
    }
    data::Product opened = *stored;
    const auto version = args::wholeField(given, "version");
    if (!version) throw stock::StockError(std::string(PRODUCT_OPEN_AGAIN));
    opened.version = *version;
    stock::ProductService(tx).setProductActive(scope, opened, *active);
  });
  store.call("reloadContext");
  return nullptr;
}

// renameCategory(from, to) → {ok, products} or {ok false, error}.
json renameCategory(Store& store, const json& arguments) {
  const auto st = store.state();
  const stock::StockScope scope = state::workScope(*st);
  if (!st->ctx || !scope.hasBusiness()) return json{{"ok", false}, {"error", "No business is open."}};
  const std::string from = args::textValue(args::at(arguments, 0)).value_or("");
  const std::string to = args::textValue(args::at(arguments, 1)).value_or("");
  const stock::CategoryRename r = stock::ProductService(st->ctx->db()).renameCategory(scope, from, to);
  if (!r.ok) return json{{"ok", false}, {"error", r.error.value_or("Not renamed.")}};
  if (r.products > 0) store.call("reloadContext");
  return json{{"ok", true}, {"products", r.products}};
}

// stockOnHand(productId) → {qtyMilli, at}: {0, now} without a context or branch.
json stockOnHand(Store& store, const json& arguments) {
  const auto st = store.state();
  const stock::StockScope scope = state::workScope(*st);
  if (!st->ctx || !scope.hasBranch()) {
    return json{{"qtyMilli", 0}, {"at", base::toIsoInstant(store.clock().now())}};
  }
  const std::string productId = args::textValue(args::at(arguments, 0)).value_or("");
  const stock::StockOnHand held = stock::StockCountService(st->ctx->db()).stockOnHand(scope, productId);
  return json{{"qtyMilli", held.qtyMilli}, {"at", held.at}};
}

// adjustStock(productId, counted thousandths or the count typed in units, snapshot or none) →
// {appliedQtyMilli, movedSinceCountMilli, note}; refused without a context, business or branch,
// since the count screen would take an empty answer for a count applied, and for a count that
// cannot be read.
json adjustStock(Store& store, const json& arguments) {
  const auto st = store.state();
  const stock::StockScope scope = state::workScope(*st);
  if (!st->ctx || !scope.hasBusiness() || !scope.hasBranch()) refuseWithoutBusiness();
  const std::string productId = args::textValue(args::at(arguments, 0)).value_or("");
  // A count that cannot be read is refused: reading it as nothing would write the shelf off.
  const json& typed = args::at(arguments, 1);
  if (typed.is_null() || (typed.is_string() && base::trim(typed.get_ref<const std::string&>()).empty())) {
    throw stock::StockError(std::string(COUNT_MISSING));
  }
  const auto counted = checked("count", [&] { return args::quantity(typed); });
  const auto result = stock::StockCountService(st->ctx->db())
                          .adjustStock(scope, productId, *counted, snapshotFrom(args::at(arguments, 2)));
  if (!result) return nullptr;
  store.call("refreshInventory");
  return json{{"appliedQtyMilli", result->appliedQtyMilli},
              {"movedSinceCountMilli", result->movedSinceCountMilli},
              {"note", stock::countAppliedNote(*result)}};
}

// stockReconciliation() → {shelvesMinor, ledgerInventoryMinor, differenceMinor, note}, or null
// without a context, business or branch. The note is the screen's, worded here.
json stockReconciliation(Store& store, const json&) {
  const auto st = store.state();
  const stock::StockScope scope = state::workScope(*st);
  if (!st->ctx || !scope.hasBusiness() || !scope.hasBranch()) return nullptr;
  const auto r = stock::StockCountService(st->ctx->db()).stockReconciliation(scope);
  if (!r) return nullptr;
  const auto& business = st->loaded().business;
  const stock::ReconciliationNote note = stock::reconciliationNote(*r, business ? business->baseCurrency : "USD");
  return json{{"shelvesMinor", r->shelvesMinor},
              {"ledgerInventoryMinor", r->ledgerInventoryMinor},
              {"differenceMinor", r->differenceMinor},
              {"note",
               {{"good", note.good},
                {"heading", note.heading},
                {"difference", note.difference},
                {"shelves", note.shelves},
                {"ledger", note.ledger},
                {"body", note.body}}}};
}

}  // namespace kestro::stock::actions
