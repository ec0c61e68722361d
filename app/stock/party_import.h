// The customer and supplier import: a spreadsheet's rows (read by import_text.h) become parties
// to add, parties to update (matched by TIN, then VAT number, then exact name) and rows refused,
// shown before anything is written. Only names and details come in, never balances.
//
// As with products, a reading fixes every row's decision and the ids of the new parties; the
// import reads the text again over the parties as they are now and writes only when the reading
// still holds (see product_import.h). `readPartyRows` is pure; `importPartiesReading` writes in
// one transaction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/csv.h"
#include "app/data/database.h"
#include "app/stock/import_columns.h"
#include "app/stock/parties.h"
#include "app/stock/product_import.h"
#include "app/stock/stock_scope.h"

namespace kestro::stock {

extern const std::array<ImportColumn, 8> PARTY_CSV_COLUMNS;

inline constexpr std::string_view CUSTOMER_IMPORT_TEMPLATE =
    "name,tin,vat number,phone,email,address,city,credit limit\n"
    "Chipo's Tuck Shop,2000123456,100234567,0772 123 456,chipo@example.co.zw,14 Kaguvi Street,Harare,500.00\n"
    "Baba Tendai,,,0712 987 654,,Stand 220 Mabvuku,Harare,0";
inline constexpr std::string_view SUPPLIER_IMPORT_TEMPLATE =
    "name,tin,vat number,phone,email,address\n"
    "Mukuru Wholesalers,2000654321,100765432,0242 700 100,orders@example.co.zw,1 Coventry Road Workington Harare\n"
    "Gogo Farm Produce,,,0773 555 010,,Plot 12 Domboshava";

// The field a heading names, or none.
std::optional<std::string_view> partyImportField(std::string_view heading);

struct ImportTin {
  std::optional<std::string> value;  // none: no TIN
  std::optional<std::string> error;
};
// All white space removed; empty is no TIN; exactly 10 digits is the value; else the error
// `TIN "<cell>" must be exactly 10 digits`.
ImportTin importTin(std::string_view cell);
// Cents: "$" and white space removed, thousands commas removed; empty is 0; digits, optionally
// a point and at least one digit after it ("1500" and "1,500.00" alike), not negative; else none.
std::optional<std::int64_t> importCreditLimit(std::string_view cell);

struct PartyImportRow {
  int line = 0;
  std::string action;  // "create", "update" or "error"
  std::optional<Party> party;
  std::vector<std::string> errors;
  std::optional<std::string> existingId;
  std::optional<std::string> matchedOn;  // "tin", "vat" or "name"
  std::int64_t existingVersion = 0;
};

struct PartyImportPreview {
  std::vector<PartyImportRow> rows;
  int creates = 0;
  int updates = 0;
  int errors = 0;
  std::vector<std::string> unknownColumns;
};

// "same TIN", "same VAT no", "same name".
std::string_view matchLabel(std::string_view matchedOn);

struct PartyImportOptions {
  PartyKind kind = PartyKind::Customer;
  std::vector<Party> existing;      // every party of that kind, full records
  std::vector<std::string> newIds;  // as for products
};

PartyImportPreview readPartyRows(const std::vector<data::CsvRow>& rows, const PartyImportOptions& options);
ImportReading readingOf(const PartyImportPreview& preview);

struct PartyImportResult {
  int created = 0;
  int updated = 0;
  bool alreadyImported = false;
};

inline constexpr std::string_view PARTIES_ADDED_SINCE =
    "Some of these have been added since the file was read. Open the file again and check it before importing.";
inline constexpr std::string_view PARTIES_CHANGED_SINCE =
    "The customers or suppliers on file have changed since this file was read. Open the file again and check it "
    "before importing.";

// The parties of that kind of the scope's business, as the import compares them.
std::vector<Party> partiesForImport(data::DbHandle& db, const std::string& businessId, PartyKind kind);

// Reads the text again and writes the reading in one transaction when it still holds; throws
// StockError with the sentence otherwise, writing nothing.
PartyImportResult importPartiesReading(data::DbHandle& db, const StockScope& scope, PartyKind kind,
                                       std::string_view text, const ImportReading& reading);

}  // namespace kestro::stock
