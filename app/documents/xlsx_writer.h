// Workbooks written by libxlsxwriter, shared by every subsystem that hands a spreadsheet on (the
// payroll's tax files, a bill of quantities). Each workbook is written into a temporary file only
// its owner can read, read back whole and removed, so a caller gets every byte of a finished
// workbook or an error, never half a file.
//
// The same cells and date give the same bytes: the document's times are noon UTC of the date
// given, never the clock, and the archive's entries carry the writer's fixed time. Every text goes
// into a string cell through `xlsxText`, so nothing typed (a formula, a control character, a
// broken byte, a very long note) can change what a cell is or break the file. A writer is one
// workbook, used from one thread; separate writers never share anything.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestro::documents {

// A workbook that could not be written; what() is the sentence for the user.
class WorkbookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view XLSX_MIME = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The most characters (UTF-16 code units, as the spreadsheet counts them) a cell holds.
inline constexpr std::size_t XLSX_CELL_LIMIT = 32767;

// The text fit for a string cell: bytes that are not UTF-8 become U+FFFD, control characters
// other than tab and line break are dropped (and the two non-characters XML refuses), and the
// result is cut at the cell limit without splitting a character.
std::string xlsxText(std::string_view text);

// One workbook being written. Sheets and formats are named by the numbers their `add…` calls
// return; format 0 is the cell's default. Rows and columns count from 0.
class XlsxWriter {
 public:
  // `fileDate` ("YYYY-MM-DD") is the day the document says it was made.
  explicit XlsxWriter(std::string_view fileDate);
  XlsxWriter(const XlsxWriter&) = delete;
  XlsxWriter& operator=(const XlsxWriter&) = delete;
  ~XlsxWriter();

  int addSheet(std::string_view name);
  int addFormat(std::string_view numFormat);

  void columnWidth(int sheet, int firstCol, int lastCol, double width);
  // A text cell; an empty text is kept as a blank cell of `blankFormat` (the writer keeps no
  // empty string).
  void text(int sheet, int row, int col, std::string_view text, int blankFormat = 0);
  void number(int sheet, int row, int col, double value, int format = 0);
  // A formula (without its leading "=") with the value a reader shows before recalculating.
  void formula(int sheet, int row, int col, std::string_view formula, double value, int format = 0);
  // A calendar day at noon; anything else is a blank cell of `blankFormat`.
  void date(int sheet, int row, int col, std::string_view day, int format, int blankFormat = 0);
  void merge(int sheet, int firstRow, int firstCol, int lastRow, int lastCol, int format = 0);
  // Prints the given range as a form: landscape on A4, one page wide.
  void printAsFormOnA4(int sheet, int lastRow, int lastCol);

  // Closes the workbook and returns its bytes; the writer takes no more cells after.
  std::string finish();

 private:
  struct Book;
  std::unique_ptr<Book> book_;
};

}  // namespace kestro::documents
