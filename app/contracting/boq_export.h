// A bill of quantities written out as a workbook in the layout a quantity surveyor's workbook is
// read in (boq_workbook.h), priced or unpriced, with live formulas: each amount ROUND(J*K,2), each
// page total a SUM, collections and the Summary carried by reference. What is written reads back
// as the same bills, letters, units, quantities and formulas.
//
// `boqWorkbook` is pure; `boqWorkbookBytes` writes through the shared writer
// (documents/xlsx_writer.h). Thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/contracting/boq_pricing.h"

namespace kestro::contracting {

struct BoqSheetCell {
  int row = 1;  // from 1
  int col = 1;  // from 1: A is 1
  std::optional<std::string> text;
  double number = 0;  // when no text
  std::optional<std::string> formula;  // without "=", in the spreadsheet's syntax
};

struct BoqSheet {
  std::string name;
  std::vector<BoqSheetCell> cells;
  std::string usedRange;          // A1:L<last row>
  std::vector<double> widths;     // A … L, in characters
};

std::vector<BoqSheet> boqWorkbook(const WorkedBoq& worked, bool priced);

// The sheets as .xlsx bytes; `fileDate` ("YYYY-MM-DD") is the day the document says it was made.
// Throws documents::WorkbookError.
std::string boqWorkbookBytes(const std::vector<BoqSheet>& sheets, std::string_view fileDate);

// "<BOQ number> <title> priced.xlsx", with what a file name cannot hold made spaces.
std::string boqWorkbookFileName(const BoqHeader& boq, bool priced);

// A quantity formula in the spreadsheet's syntax: x and × as *, each {line id} made the cell the
// caller names (or "0" for an item that is gone).
std::string spreadsheetFormula(std::string_view formula,
                               const std::function<std::optional<std::string>(const std::string& lineId)>& cellOf);

}  // namespace kestro::contracting
