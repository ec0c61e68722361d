// The one reader of a spreadsheet's text for the imports (products, customers and suppliers).
// A file from outside is checked whole before any row is read: it must be UTF-8 text, hold no
// NUL byte, close every quoted cell, and stay within the size, row and column limits below.
// A text that fails is refused with one sentence naming the line, and no row comes back, so an
// import never works on part of a file. Rows pasted from a spreadsheet arrive with tabs between
// the cells; a text whose heading line is split by tabs is read by tabs, else by commas.
// `readingOfRows` gives what a preview fixed, for the import to check again. Pure functions,
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/csv.h"

namespace kestro::stock {

inline constexpr std::size_t IMPORT_MAX_BYTES = 64u * 1024u * 1024u;
inline constexpr std::size_t IMPORT_MAX_ROWS = 500'000;
inline constexpr std::size_t IMPORT_MAX_COLUMNS = 200;

struct ImportText {
  bool ok = false;
  std::optional<std::string> error;  // the refusal, when not ok
  char delimiter = ',';
  std::vector<data::CsvRow> rows;  // blank rows left out; each with the line it began on
};

// The delimiter of the text: a tab when the first line that is not blank holds more tabs than
// commas outside quotes, else a comma.
char importDelimiter(std::string_view text);

// Checks the text and reads its rows. Refusals (rows empty):
//   over IMPORT_MAX_BYTES: "This file is larger than 64 MB, so nothing was read. Split it into smaller files."
//   not UTF-8: "Line <n>: the text is not UTF-8, so nothing was read. Save the sheet as \"CSV UTF-8\" and choose it again."
//   a NUL byte: "Line <n>: the file holds a NUL byte, so it is not a spreadsheet's text and nothing was read."
//   a quote left open: "Line <n>: a quoted cell is never closed, so nothing was read."
//   a row of more than IMPORT_MAX_COLUMNS cells: "Line <n>: a row has more than 200 columns, so nothing was read."
//   more than IMPORT_MAX_ROWS rows: "Line <n>: the file has more than 500,000 rows, so nothing was read. Split it into smaller files."
ImportText readImportText(std::string_view text);

// The first bytes of a chosen file, looked at before its text is read: a workbook (an Excel
// .xlsx or an OpenDocument sheet, both zip files, or an old .xls) is refused with the sentence
// below, so that its bytes are never read as text; anything else gives none.
inline constexpr std::string_view IMPORT_WORKBOOK_REFUSAL =
    "This is a spreadsheet workbook (an Excel or OpenDocument file), not the sheet's text, so nothing was read. "
    "In the spreadsheet choose Save As, \"CSV UTF-8 (Comma delimited)\", and choose that file; or copy the rows and "
    "paste them here.";
std::optional<std::string> importFileRefusal(const std::vector<unsigned char>& head);

// What a reading fixed, as the page hands it back: each row to add with its line and new id,
// each row to update with its line, the record's id and the version it had.
struct ImportReadingRow {
  int line = 0;
  std::string id;
  std::int64_t version = 0;  // updates only
  bool operator==(const ImportReadingRow&) const = default;
};
struct ImportReading {
  std::vector<ImportReadingRow> creates;
  std::vector<ImportReadingRow> updates;
  bool operator==(const ImportReading&) const = default;
};

// The reading of a preview whose rows each hold `line`, `action` ("create", "update" or
// "error"), `existingVersion` and, in `record`, the record read (or none for a refused row).
template <class Preview, class Row, class Record>
ImportReading readingOfRows(const Preview& preview, Record Row::*record) {
  ImportReading out;
  for (const Row& r : preview.rows) {
    const Record& read = r.*record;
    if (!read) continue;
    if (r.action == "create") out.creates.push_back({r.line, read->id, 0});
    if (r.action == "update") out.updates.push_back({r.line, read->id, r.existingVersion});
  }
  return out;
}

}  // namespace kestro::stock
