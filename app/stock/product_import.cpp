/*
 * Decides, row by row, whether a spreadsheet line adds a product, updates one or is refused, and
 * later carries those decisions out. `readProductRows` does the deciding without touching the
 * database, and `readingOf` condenses its preview into the decisions the caller hands back.
 * `importProductsReading` then runs `readProductRows` a second time inside a transaction, over the
 * stored products and with the ids fixed by the first reading. It writes only when both readings
 * agree, so a change to how a row is decided acts on the preview and the import alike.
 */
#include "app/stock/product_import.h"

#include <algorithm>
#include <map>

#include "app/data/core_repository.h"
#include "app/data/ids.h"
#include "app/data/rounding.h"
#include "app/data/text_input.h"
#include "app/data/typed_input.h"
#include "app/fiscal/receipt.h"
#include "app/stock/import_text.h"
#include "app/stock/products.h"
#include "app/stock/stock_error.h"
#include "app/stock/stock_layers.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::stock {

namespace {

constexpr std::array<std::string_view, 5> H_NAME = {"name", "product", "product name", "description", "item"};
constexpr std::array<std::string_view, 5> H_SKU = {"sku", "code", "product code", "item code", "stock code"};
constexpr std::array<std::string_view, 4> H_BARCODE = {"barcode", "ean", "upc", "scan code"};
constexpr std::array<std::string_view, 3> H_CATEGORY = {"category", "group", "department"};
constexpr std::array<std::string_view, 5> H_COST = {"cost", "cost price", "buying price", "purchase price",
                                                    "unit cost"};
constexpr std::array<std::string_view, 6> H_PRICE = {"price", "selling price", "sell price", "retail price", "rrp",
                                                     "unit price"};
constexpr std::array<std::string_view, 5> H_VAT = {"vat", "vat code", "tax", "tax code", "vat treatment"};
constexpr std::array<std::string_view, 4> H_UNIT = {"unit", "uom", "unit of measure", "measure"};
constexpr std::array<std::string_view, 6> H_QTY = {"qty", "quantity", "stock", "opening stock", "on hand",
                                                   "quantity on hand"};
constexpr std::array<std::string_view, 5> H_REORDER = {"reorder", "reorder level", "min stock", "minimum",
                                                       "reorder point"};
constexpr std::array<std::string_view, 5> H_EXPIRY = {"track expiry", "expiry", "batch", "track batch",
                                                      "perishable"};
constexpr std::array<std::string_view, 7> H_HS = {"hs code", "hscode", "hs", "tariff code", "tariff",
                                                  "harmonized code", "customs code"};

// Changes ASCII letters only; the bytes of other letters stay as they are, so codes differing in
// the case of an accented letter give different keys.
std::string productLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The code a product without one gets from its name.
std::string codeFromName(const std::string& name) {
  // Every run of other characters becomes one dash, at the ends too, and the result is cut at 20
  // characters: "Paracetamol 500mg (24s)" gives "PARACETAMOL-500MG-24S-", cut to
  // "PARACETAMOL-500MG-24". Names alike in their first 20 characters therefore share a code, which
  // the duplicate check in `readProductRows` reports. An empty name gives an empty code.
  std::string out;
  bool gap = false;
  for (char ch : name) {
    char c = ch;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!kept) {
      if (!gap) out += '-';
      gap = true;
      continue;
    }
    gap = false;
    out += c;
  }
  return out.substr(0, 20);
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Accepts 36 characters with dashes at positions 8, 13, 18 and 23 and lower-case hex digits
// elsewhere. Upper-case hex is refused.
bool looksLikeRecordId(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The field names here are the strings `readProductRows` passes to its `cell` helper, so a name
// changed here must change there too.
const std::array<ImportColumn, 12> PRODUCT_CSV_COLUMNS = {{
    {"name", H_NAME},         {"sku", H_SKU},   {"barcode", H_BARCODE}, {"category", H_CATEGORY},
    {"cost", H_COST},         {"price", H_PRICE}, {"vat", H_VAT},       {"unit", H_UNIT},
    {"qty", H_QTY},           {"reorder", H_REORDER}, {"expiry", H_EXPIRY}, {"hsCode", H_HS},
}};

std::optional<std::string> vatCodeFromWord(std::string_view word, std::string_view defaultCode) {
  const std::string w = productLower(base::trimmed(word));
  if (w.empty()) return std::string(defaultCode);
  // The whole word has to match, so "15.5%" is standard but "15.50%" falls through to none, which
  // the caller turns into an error on the row.
  for (std::string_view s : {"standard", "s", "std", "vat", "15.5", "15.5%", "taxable"}) {
    if (w == s) return std::string("standard");
  }
  for (std::string_view s : {"zero-rated", "zero rated", "zero", "z", "0", "0%"}) {
    if (w == s) return std::string("zero-rated");
  }
  for (std::string_view s : {"exempt", "e", "ex"}) {
    if (w == s) return std::string("exempt");
  }
  return std::nullopt;
}

bool isYesWord(std::string_view word) {
  // Any other word, a misspelt one included, counts as no; the expiry column therefore raises no
  // error of its own.
  const std::string w = productLower(base::trimmed(word));
  return w == "yes" || w == "y" || w == "true" || w == "1" || w == "t";
}

ProductImportPreview readProductRows(const std::vector<data::CsvRow>& rows, const ProductImportOptions& o) {
  ProductImportPreview out;
  if (rows.empty()) return out;
  const ImportHeadings headings = mapImportHeadings(PRODUCT_CSV_COLUMNS, rows.front().cells);
  out.unknownColumns = headings.unknown;

  // Both maps point into the caller's product list, which has to outlive this call. Where two
  // products share a key, the later one in the list is kept.
  std::map<std::string, const data::Product*> bySku;
  std::map<std::string, const data::Product*> byBarcode;
  for (const data::Product& p : o.existingShared ? *o.existingShared : o.existing) {
    bySku[productLower(base::trimmed(p.sku))] = &p;
    // Blank barcodes are left out, so products without one cannot be matched through an empty key.
    if (p.barcode && !base::trim(*p.barcode).empty()) byBarcode[productLower(base::trimmed(*p.barcode))] = &p;
  }

  std::vector<std::string> seenKeys;
  // Moves on only for rows that create a product, so refused rows and updates use up no id and the
  // order of the ids follows the order of the creates.
  std::size_t nextNewId = 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string>& cells = rows[r].cells;
    auto cell = [&](std::string_view field) { return base::trimmed(headings.cell(cells, field)); };
    ProductImportRow row;
    row.line = rows[r].line;
    // Problems are gathered rather than stopping at the first, so one reading shows everything
    // wrong with a row.
    std::vector<std::string>& errors = row.errors;

    const std::string name = cell("name");
    if (name.empty()) errors.emplace_back("Name is required");
    const std::string skuCell = cell("sku");
    // A row without a code can still match a product on file: the code made from its name is
    // looked up like a typed one.
    const std::string code = !skuCell.empty() ? skuCell : codeFromName(name);
    const std::string key = productLower(code);
    if (reservedProductCode(code)) {
      const std::string sentence = RESERVED_CODE_SENTENCE;
      // The sentence loses its last character, because the row's other reasons are written without
      // a closing full stop.
      errors.push_back(sentence.substr(0, sentence.size() - 1));
    }
    const std::string barcodeCell = cell("barcode");
    const data::Product* matched = nullptr;
    // The code decides first and the barcode is tried only when the code finds nothing, so a row
    // whose code and barcode belong to two products updates the one with the code.
    if (auto it = bySku.find(key); !key.empty() && it != bySku.end()) matched = it->second;
    if (!matched && !barcodeCell.empty()) {
      if (auto it = byBarcode.find(productLower(barcodeCell)); it != byBarcode.end()) matched = it->second;
    }

    for (const auto& [field, label] : {std::pair<std::string_view, std::string_view>{"name", "name"},
                                       {"sku", "code"},
                                       {"barcode", "barcode"},
                                       {"category", "category"},
                                       {"unit", "unit"},
                                       {"hsCode", "HS code"}}) {
      if (auto problem = data::textProblem(label, cell(field))) errors.push_back(problem->substr(0, problem->size() - 1));
    }

    // A blank cell keeps the matched product's cost, or 0 for a new product. A bad amount leaves
    // this fallback in place, but the error keeps the row from being used.
    std::int64_t cost = matched ? matched->costPrice : 0;
    if (const std::string c = cell("cost"); !c.empty()) {
      if (auto v = parseImportMoney(c)) {
        cost = *v;
      } else {
        errors.push_back("Cost " + quoted(c) + " is not a valid amount");
      }
    }
    std::int64_t price = matched ? matched->sellingPrice : 0;
    if (const std::string c = cell("price"); !c.empty()) {
      if (auto v = parseImportMoney(c)) {
        price = *v;
      } else {
        errors.push_back("Price " + quoted(c) + " is not a valid amount");
      }
    }
    // A blank cell keeps the matched product's VAT code; the default applies to new products.
    std::string vat = matched ? matched->vatCode : o.defaultVat;
    if (const std::string c = cell("vat"); !c.empty()) {
      if (auto v = vatCodeFromWord(c, o.defaultVat)) {
        vat = *v;
      } else {
        errors.push_back("VAT " + quoted(c) + " must be standard, zero-rated or exempt");
      }
    }
    std::int64_t qty = 0;
    if (const std::string c = cell("qty"); true) {
      if (auto v = parseImportNumber(c); v && !data::quantityProblem(*v)) {
        qty = *v;
      } else {
        errors.push_back("Quantity " + quoted(c) + " is not a valid number");
      }
    }
    // Unlike cost and price, quantity and reorder level do not fall back to the matched product's
    // values.
    std::int64_t reorder = 0;
    if (const std::string c = cell("reorder"); true) {
      if (auto v = parseImportNumber(c); v && !data::quantityProblem(*v)) {
        reorder = *v;
      } else {
        errors.push_back("Reorder level " + quoted(c) + " is not a valid number");
      }
    }
    // Uses the cost settled above, so a matched product's kept cost counts when the sheet gives
    // none.
    if (qty > 0 && data::lineAmountBeyond(qty, cost, data::MAX_ENTERED_AMOUNT)) {
      errors.push_back("Opening stock of " + quoted(cell("qty")) + " at this cost is worth more than can be entered");
    }
    std::string hs = cell("hsCode");
    // The code on file stands in for a blank cell and is checked again, since the row may have
    // changed the VAT code that the declared rate depends on. This has to come after the VAT cell
    // is read.
    if (hs.empty() && matched && matched->hsCode) hs = *matched->hsCode;
    const fiscal::HsCodeCheck hsCheck = fiscal::checkHsCode(
        hs, o.vatRegistered, fiscal::declaredTaxPercent(vat, o.vatRegistered, o.standardRateBasisPoints));
    if (!hsCheck.ok) errors.push_back(hsCheck.error.empty() ? std::string("HS code is not valid") : hsCheck.error);

    if (!key.empty()) {
      if (std::find(seenKeys.begin(), seenKeys.end(), key) != seenKeys.end()) {
        errors.push_back("Duplicate code " + quoted(code) + " - it appears earlier in this file");
      }
      // Recorded before the row's errors are acted on, so a code first seen on a refused row still
      // makes a later row with it a duplicate. The first row itself is not marked.
      seenKeys.push_back(key);
    }

    // A refused row leaves `product` unset, which is what makes the import pass over it.
    if (!errors.empty()) {
      row.action = "error";
      ++out.errors;
      out.rows.push_back(std::move(row));
      continue;
    }

    data::Product p;
    p.businessId = o.businessId;
    const std::string categoryCell = cell("category");
    // The typed cell comes first, then the matched product, then the default. A matched product
    // without a category stays without one and does not take the default.
    p.category = !categoryCell.empty() ? std::optional<std::string>(categoryCell)
                 : matched             ? matched->category
                                       : std::optional<std::string>(o.defaultCategory);
    const std::string unitCell = cell("unit");
    p.unit = !unitCell.empty() ? unitCell : matched ? matched->unit : o.defaultUnit;
    const std::string expiryCell = cell("expiry");
    p.trackExpiry = !expiryCell.empty() ? isYesWord(expiryCell) : matched ? matched->trackExpiry : o.defaultTrackExpiry;
    p.barcode = !barcodeCell.empty() ? std::optional<std::string>(barcodeCell)
                : matched            ? matched->barcode
                                     : std::nullopt;
    p.name = name;
    p.costPrice = cost;
    p.sellingPrice = price;
    p.vatCode = vat;
    p.hsCode = hs.empty() ? std::nullopt : std::optional<std::string>(hs);
    // An update also switches a matched product that was inactive back on.
    p.active = true;
    if (matched) {
      row.action = "update";
      p.id = matched->id;
      // A row matched by barcode keeps the product's own code unless one was typed; the code made
      // from the name is not used here.
      p.sku = !skuCell.empty() ? skuCell : matched->sku;
      p.kind = matched->kind;
      p.version = matched->version;
      row.existingId = matched->id;
      row.existingVersion = matched->version;
      ++out.updates;
    } else {
      row.action = "create";
      // On the second reading these are the first reading's ids. With two ids and three rows to
      // add, the third gets a fresh id, so the readings differ and the import is refused.
      p.id = nextNewId < o.newIds.size() ? o.newIds[nextNewId] : data::newId();
      ++nextNewId;
      p.sku = code;
      p.kind = "stock";
      row.qtyMilli = qty;
      row.reorderMilli = reorder;
      ++out.creates;
    }
    // An update carries its quantities in the row for the preview; `importProductsReading` does
    // not store them.
    if (row.action == "update") {
      row.qtyMilli = qty;
      row.reorderMilli = reorder;
    }
    row.product = std::move(p);
    out.rows.push_back(std::move(row));
  }
  return out;
}

ImportReading readingOf(const ProductImportPreview& preview) { return readingOfRows(preview, &ProductImportRow::product); }

ProductImportResult importProductsReading(data::DbHandle& db, const StockScope& scope, std::string_view text,
                                          const ImportReading& reading, ProductImportOptions options) {
  ProductImportResult result;
  // Products belong to the business and stock to a branch, so without both the result comes back
  // with zero counts and no error.
  if (!scope.hasBusiness() || !scope.hasBranch()) return result;
  const ImportText file = readImportText(text);
  if (!file.ok) throw StockError(*file.error);
  std::vector<std::string> newIds;
  for (const ImportReadingRow& r : reading.creates) {
    // These ids become the keys of new products, so their shape is checked before the transaction
    // begins.
    if (!looksLikeRecordId(r.id)) throw StockError(std::string(PRODUCTS_CHANGED_SINCE));
    newIds.push_back(r.id);
  }
  db.transaction([&](data::DbHandle& tx) {
    data::CoreRepository repos(tx);
    if (!newIds.empty()) {
      // With three ids, three present means this reading was imported before, one or two refuses
      // it, and none lets it go on. A reading of updates alone has no ids and relies on the
      // comparison further down.
      const std::size_t present = repos.existingProductIds(newIds).size();
      if (present == newIds.size()) {
        result.alreadyImported = true;
        return;
      }
      if (present > 0) throw StockError(std::string(PRODUCTS_ADDED_SINCE));
    }
    options.businessId = *scope.businessId;
    // Read inside the transaction, so the comparison and the writes rest on the same products.
    options.existing = repos.listAllProducts(*scope.businessId);
    // `readProductRows` prefers the shared list when it is set, which would compare against the
    // caller's copy instead of the stored products.
    options.existingShared = nullptr;
    options.newIds = newIds;
    const ProductImportPreview again = readProductRows(file.rows, options);
    // The defaults and VAT settings still come from the caller, so they have to be those of the
    // first reading or the decisions may differ.
    if (!(readingOf(again) == reading)) throw StockError(std::string(PRODUCTS_CHANGED_SINCE));
    // Taken once, so all opening layers of one import carry the same time.
    const std::string now = data::nowIso(tx);
    StockLayerService layers(tx);
    for (const ProductImportRow& r : again.rows) {
      if (!r.product) continue;
      if (r.action == "update") {
        repos.updateProduct(*r.product, scope.staffId);
        ++result.updated;
        continue;
      }
      repos.insertProduct(*r.product);
      // Every new product gets its inventory row, even at quantity 0, while a layer is added only
      // when there is stock to cost. Both refer to the product's id, so the product is inserted
      // first.
      repos.setInventory({r.product->id, *scope.branchId, r.qtyMilli, r.reorderMilli, std::nullopt});
      if (r.qtyMilli > 0) {
        layers.insertLayer(openingLayer(r.product->id, *scope.branchId, r.qtyMilli, r.product->costPrice, now));
      }
      ++result.created;
    }
  });
  return result;
}

}  // namespace kestro::stock
