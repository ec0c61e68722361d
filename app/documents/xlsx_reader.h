// An .xlsx workbook read from its bytes: the sheets in their order, each with its used range and
// its cells (value and, where there is one, the formula text without its "="). The file comes
// from outside, so every limit is checked before the work it guards: the file's size, the number
// of parts, each part's and all parts' unpacked sizes (counted while inflating, never trusted
// from the headers), the row of every cell and the length of every text. No DTD or entity is
// ever read, let alone expanded. Shared formulas are expanded into each cell they cover; values
// are the ones the workbook last calculated; nothing is ever evaluated.
//
// Pure function of its input; thread-safe. A workbook that cannot be read throws `XlsxReadError`
// whose what() is the reason, a sentence without its final stop, naming the sheet and cell
// where there is one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::documents {

class XlsxReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct XlsxLimits {
  std::size_t fileBytes = 20u << 20;
  std::size_t parts = 1000;
  std::size_t partBytes = 50u << 20;
  std::size_t allBytes = 200u << 20;
  std::int64_t rows = 100000;
  std::size_t textChars = 32767;  // UTF-16 code units, as the spreadsheet counts them
};

struct XlsxCell {
  enum class Kind { None, Number, Text, Boolean };
  Kind kind = Kind::None;
  double number = 0;  // a number, or 1/0 for a boolean
  std::string text;
  std::optional<std::string> formula;
};

struct XlsxSheet {
  std::string name;
  std::string usedRange;    // from <dimension>, else the cells found ("A1:L250"); empty for none
  std::int64_t lastRow = 0;  // 0 when the sheet has no used range
  // By row, then column, both from 1.
  std::map<std::pair<std::int64_t, int>, XlsxCell> cells;

  // The cell at "B7" (no "$"), or none.
  const XlsxCell* at(std::string_view ref) const;
  const XlsxCell* at(std::int64_t row, int col) const;
};

struct XlsxBook {
  std::vector<XlsxSheet> sheets;
};

XlsxBook readXlsx(std::string_view bytes, const XlsxLimits& limits = {});

// Column letters and numbers: "A" is 1, "AD" 30; 0 for what is no column.
int columnNumber(std::string_view letters);
std::string columnLetters(int number);

// A formula with every relative reference moved by the rows and columns given, as a shared
// formula's master is carried to the cells it covers. Texts in double quotes stay as they are.
std::string shiftFormula(std::string_view formula, std::int64_t rows, int cols);

}  // namespace kestro::documents
