// A quantity surveyor's workbook read into the bills and lines of a bill of quantities: one bill a
// sheet, laid out as the printed bill (item letter, description, unit, quantity, rate, amount),
// with page totals carried to a collection and a Summary sheet. Reading never stops on an odd
// row: what is not understood becomes a text line, and what the user should look at is returned
// as checks. A formula is never evaluated here; quantity and rate formulas are kept only as they
// fit the bill's own formula language, re-targeted at the items whose cells they name.
//
// Pure functions of their input; thread-safe. The workbook itself is read (and refused when
// hostile) by documents/xlsx_reader.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/contracting/boq_records.h"
#include "app/documents/xlsx_reader.h"

namespace kestro::contracting {

struct QsSummaryRow {
  std::int64_t bill = 0;
  std::string title;
  std::string page;
};

struct QsStated {
  OptInt rateMinor;
  OptInt amountMinor;
};

struct ParsedWorkbook {
  std::int64_t sectionNo = 1;
  OptText sectionTitle;
  std::vector<BoqBill> bills;
  std::vector<BoqLine> lines;
  std::vector<std::string> checks;
  std::vector<QsSummaryRow> summary;
  std::map<std::string, QsStated> stated;  // by item line id
  OptInt statedTotal;
};

ParsedWorkbook parseQsWorkbook(const documents::XlsxBook& book, const std::string& boqId);

// The sum an item's text names, in cents: "USD 12,500.00", "US$ Two thousand five hundred
// dollars"; none when there is none.
OptInt sumFromText(std::string_view text);
// "two thousand five hundred" is 2500; none when no word is known.
std::optional<std::int64_t> wordsToNumber(std::string_view words);
// The first "(5 %)" of the text, in basis points.
std::optional<std::int64_t> percentInParens(std::string_view text);

// A cell's text as the reader compares it: curly quotes and long dashes made plain, runs of white
// space one space, trimmed; a number as the spreadsheet shows it in general format.
std::string qsCellText(const documents::XlsxCell* cell);

}  // namespace kestro::contracting
