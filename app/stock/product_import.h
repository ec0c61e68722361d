// The product import: a spreadsheet's rows (a file or rows pasted, read by import_text.h) become
// products to add, products to update and rows refused, shown before anything is written.
//
// A reading fixes the decision of every row, including the id of every new product. The import
// is handed the text again with that reading and reads it again over the products as they are
// now: when the new ids are all present already, the reading was imported before and nothing is
// added; when some are, or when any row would now be decided otherwise (a matched product
// changed, a row that matches differently), the whole import is refused and nothing is written.
// `readProductRows` is pure; `importProductsReading` writes in one transaction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/core_repository_records.h"
#include "app/data/csv.h"
#include "app/data/database.h"
#include "app/stock/import_columns.h"
#include "app/stock/import_text.h"
#include "app/stock/stock_scope.h"

namespace kestro::stock {

// The import fields and the headings that name them.
extern const std::array<ImportColumn, 12> PRODUCT_CSV_COLUMNS;

inline constexpr std::string_view PRODUCT_CSV_TEMPLATE_NAME = "kestro-products-template.csv";
inline constexpr std::string_view CSV_MIME_TYPE = "text/csv;charset=utf-8";
inline constexpr std::string_view PRODUCT_CSV_TEMPLATE =
    "sku,name,category,cost,price,vat,unit,qty,reorder,barcode,track expiry,hs code\n"
    "PARA500,Paracetamol 500mg (24s),Medicines,0.90,1.50,exempt,pack,120,20,6001234567890,no,30049099\n"
    "SAN250,Hand Sanitiser 250ml,Hygiene,1.80,2.90,standard,each,70,15,,no,3808\n"
    "ORS01,Oral Rehydration Salts,Medicines,0.35,0.60,zero-rated,sachet,200,40,,yes,30049010";

// A VAT word (trimmed, any case): empty gives the default; else "standard", "zero-rated" or
// "exempt" by the words each accepts; anything else none.
std::optional<std::string> vatCodeFromWord(std::string_view word, std::string_view defaultCode);
// "yes", "y", "true", "1", "t" (trimmed, any case).
bool isYesWord(std::string_view word);

struct ProductImportOptions {
  std::string businessId;
  std::vector<data::Product> existing;  // every product of the business
  // Read in place of `existing` when set: the store's own catalogue, which a view need not copy.
  const std::vector<data::Product>* existingShared = nullptr;
  std::string defaultVat = "standard";
  std::string defaultUnit = "each";
  std::string defaultCategory = "General";
  bool defaultTrackExpiry = false;
  bool vatRegistered = false;
  int standardRateBasisPoints = 1550;
  // The ids new products take, in the order of the rows to add; a row beyond them gets a new
  // id (`newId`). The import passes the reading's ids here to read the text again.
  std::vector<std::string> newIds;
};

struct ProductImportRow {
  int line = 0;                 // the line of the text the row began on
  std::string action;           // "create", "update" or "error"
  std::optional<data::Product> product;
  std::int64_t qtyMilli = 0;
  std::int64_t reorderMilli = 0;
  std::vector<std::string> errors;
  std::optional<std::string> existingId;
  std::int64_t existingVersion = 0;  // the matched product's version when read
};

struct ProductImportPreview {
  std::vector<ProductImportRow> rows;
  int creates = 0;
  int updates = 0;
  int errors = 0;
  std::vector<std::string> unknownColumns;
};

ProductImportPreview readProductRows(const std::vector<data::CsvRow>& rows, const ProductImportOptions& options);

ImportReading readingOf(const ProductImportPreview& preview);

struct ProductImportResult {
  int created = 0;
  int updated = 0;
  bool alreadyImported = false;
};

inline constexpr std::string_view PRODUCTS_ADDED_SINCE =
    "Some products in this file have been added since it was read. Open the file again and check it before "
    "importing.";
inline constexpr std::string_view PRODUCTS_CHANGED_SINCE =
    "The products have changed since this file was read. Open the file again and check it before importing.";

// Reads `text` again over the products as stored and, when the reading still holds, writes it
// in one transaction: updates through `updateProduct` (stock untouched), new products with
// their inventory row and, above 0, an "opening" layer at their cost. Throws StockError with
// the sentence for a refused file or reading; nothing is written then. Options' `existing` and
// `newIds` are filled here (and `existingShared` cleared).
ProductImportResult importProductsReading(data::DbHandle& db, const StockScope& scope, std::string_view text,
                                          const ImportReading& reading, ProductImportOptions options);

}  // namespace kestro::stock
