/*
 * Builds a workbook with libxlsxwriter in a temporary file and returns its bytes. The constructor
 * creates the file, the add calls hand out the indexes by which later calls name sheets and
 * formats, and finish closes the workbook and reads it back. Book holds the library's pointers and
 * the file's path, and its destructor cleans up on success and failure alike. Library error codes
 * pass through check, which throws. After finish, further writes fail, because the sheets are gone
 * with the workbook.
 */
#include "app/documents/xlsx_writer.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <xlsxwriter.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/data/dates.h"

namespace kestro::documents {

namespace {

constexpr std::string_view NOT_WRITTEN = "The spreadsheet could not be written: ";

[[noreturn]] void fail(std::string_view why) { throw WorkbookError(std::string(NOT_WRITTEN) + std::string(why) + "."); }

void check(lxw_error e) {
  if (e != LXW_NO_ERROR) fail(lxw_strerror(e));
}

struct Ymd {
  int y = 1970, m = 1, d = 1;
};
// Cuts the year, month and day at fixed offsets (0, 5 and 8), so the calendar check has to come
// first.
Ymd ymdOf(std::string_view date) {
  if (!data::isCalendarDate(date)) fail("the date " + std::string(date) + " is no calendar day");
  return {std::stoi(std::string(date.substr(0, 4))), std::stoi(std::string(date.substr(5, 2))),
          std::stoi(std::string(date.substr(8, 2)))};
}

// The text as UTF-16, every ill-formed byte sequence read as U+FFFD.
icu::UnicodeString fromUtf8(std::string_view text) {
  if (text.empty()) return {};
  // UTF-16 never needs more units than UTF-8 has bytes: one to three bytes become one unit and
  // four become two. The extra unit leaves room for the terminator.
  std::vector<UChar> buffer(text.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(buffer.data(), static_cast<int32_t>(buffer.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return icu::UnicodeString(static_cast<UChar32>(0xFFFD));
  return icu::UnicodeString(buffer.data(), length);
}

// Of the control characters only tab and line feed are kept, so a carriage return is dropped.
// U+FFFE and U+FFFF are not allowed in XML 1.0.
bool keptInCell(UChar32 c) {
  if (c == '\t' || c == '\n') return true;
  if (u_charType(c) == U_CONTROL_CHAR) return false;  // C0, DEL and C1
  return c != 0xFFFE && c != 0xFFFF;
}

}  // namespace

// Goes by whole characters, so a surrogate pair is never split. Dropped characters do not count
// towards the limit.
std::string xlsxText(std::string_view text) {
  const icu::UnicodeString in = fromUtf8(text);
  icu::UnicodeString out;
  for (int32_t i = 0; i < in.length();) {
    const UChar32 c = in.char32At(i);
    i += U16_LENGTH(c);
    if (!keptInCell(c)) continue;
    // With one unit left, a character that needs two ends the text there.
    if (static_cast<std::size_t>(out.length() + U16_LENGTH(c)) > XLSX_CELL_LIMIT) break;
    out.append(c);
  }
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

// The workbook in its owner-only temporary file. Closing writes it; the file is removed whatever
// happens, and only a workbook that closed without error is read back.
struct XlsxWriter::Book {
  std::error_code ec;
  std::string path;
  lxw_workbook* book = nullptr;
  lxw_doc_properties properties{};
  // Owned by the workbook and freed when it closes; the position in this list is the index
  // addSheet returned.
  std::vector<lxw_worksheet*> sheets;
  // Index 0 is a null format, meaning none, so addFormat's indexes start at 1.
  std::vector<lxw_format*> formats{nullptr};

  ~Book() {
    // Reached with an open book only if finish did not run. Closing writes the file, so it must
    // come before the removal, or a file would be left behind.
    if (book) workbook_close(book);
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove(path, ignored);
  }
  lxw_worksheet* sheet(int i) const {
    // book is null once finish has run; the test keeps the freed sheet pointers from being used.
    if (!book || i < 0 || static_cast<std::size_t>(i) >= sheets.size()) fail("a cell was written to no sheet");
    return sheets[static_cast<std::size_t>(i)];
  }
  lxw_format* format(int i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= formats.size()) fail("a cell asked for no format");
    return formats[static_cast<std::size_t>(i)];
  }
};

// book_ is complete before the body starts, so a throw below still runs Book's destructor and
// removes the file.
XlsxWriter::XlsxWriter(std::string_view fileDate) : book_(std::make_unique<Book>()) {
  const Ymd day = ymdOf(fileDate);
  std::string pattern = (std::filesystem::temp_directory_path(book_->ec) / "kestro-xlsx-XXXXXX.xlsx").string();
  if (book_->ec) fail(book_->ec.message());
  // Replaces the X's in place with the name it chose; 5 is the length of the ".xlsx" suffix.
  const int fd = mkstemps(pattern.data(), 5);  // mode 0600
  if (fd < 0) fail(std::strerror(errno));
  ::close(fd);
  // Set only after the file exists, so an earlier failure leaves nothing to remove.
  book_->path = pattern;
  lxw_workbook_options options{};
  // Keeps rows in memory, so cells may be written in any order; constant memory would require row
  // order.
  options.constant_memory = LXW_FALSE;
  book_->book = workbook_new_opt(book_->path.c_str(), &options);
  if (!book_->book) fail("the writer could not start");
  std::tm noon{};
  // tm counts years from 1900 and months from 0. The creation time comes from the given date at
  // noon UTC, not from the clock.
  noon.tm_year = day.y - 1900;
  noon.tm_mon = day.m - 1;
  noon.tm_mday = day.d;
  noon.tm_hour = 12;
  book_->properties.created = timegm(&noon);
  check(workbook_set_properties(book_->book, &book_->properties));
}

// Defaulted here because unique_ptr needs the complete Book to destroy it.
XlsxWriter::~XlsxWriter() = default;

int XlsxWriter::addSheet(std::string_view name) {
  if (!book_->book) fail("the workbook is already closed");
  // The copy into a std::string supplies the terminating zero, which a string_view does not
  // promise.
  lxw_worksheet* ws = workbook_add_worksheet(book_->book, std::string(name).c_str());
  if (!ws) fail("the sheet could not be added");
  book_->sheets.push_back(ws);
  return static_cast<int>(book_->sheets.size() - 1);
}

int XlsxWriter::addFormat(std::string_view numFormat) {
  if (!book_->book) fail("the workbook is already closed");
  lxw_format* f = workbook_add_format(book_->book);
  if (!f) fail("a cell format could not be added");
  format_set_num_format(f, std::string(numFormat).c_str());
  book_->formats.push_back(f);
  return static_cast<int>(book_->formats.size() - 1);
}

void XlsxWriter::columnWidth(int sheet, int firstCol, int lastCol, double width) {
  check(worksheet_set_column(book_->sheet(sheet), static_cast<lxw_col_t>(firstCol), static_cast<lxw_col_t>(lastCol),
                             width, nullptr));
}

void XlsxWriter::text(int sheet, int row, int col, std::string_view text, int blankFormat) {
  const std::string clean = xlsxText(text);
  lxw_worksheet* ws = book_->sheet(sheet);
  // Tested after cleaning, so a text of nothing but control characters also becomes a blank cell.
  // The library skips a blank without a format, so blankFormat 0 writes nothing.
  if (clean.empty()) {
    check(worksheet_write_blank(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), book_->format(blankFormat)));
  } else {
    check(worksheet_write_string(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), clean.c_str(), nullptr));
  }
}

void XlsxWriter::number(int sheet, int row, int col, double value, int format) {
  check(worksheet_write_number(book_->sheet(sheet), static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), value,
                               book_->format(format)));
}

void XlsxWriter::formula(int sheet, int row, int col, std::string_view formula, double value, int format) {
  // The writer takes the formula as XML text; anything a text cell would not hold has no place
  // in one either.
  const std::string clean = xlsxText(formula);
  // The value is stored as the formula's last result, for programs that show it without
  // calculating.
  check(worksheet_write_formula_num(book_->sheet(sheet), static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                    clean.c_str(), book_->format(format), value));
}

void XlsxWriter::date(int sheet, int row, int col, std::string_view day, int format, int blankFormat) {
  // Anything that is no calendar date leaves a blank cell instead of failing the workbook.
  if (!data::isCalendarDate(day)) return text(sheet, row, col, "", blankFormat);
  const Ymd d = ymdOf(day);
  lxw_datetime at{d.y, d.m, d.d, 12, 0, 0.0};
  check(worksheet_write_datetime(book_->sheet(sheet), static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), &at,
                                 book_->format(format)));
}

// Writes an empty string over the range, so its content comes from a later write to the top-left
// cell. The library rejects a range of a single cell, which check turns into a throw.
void XlsxWriter::merge(int sheet, int firstRow, int firstCol, int lastRow, int lastCol, int format) {
  check(worksheet_merge_range(book_->sheet(sheet), static_cast<lxw_row_t>(firstRow), static_cast<lxw_col_t>(firstCol),
                              static_cast<lxw_row_t>(lastRow), static_cast<lxw_col_t>(lastCol), "",
                              book_->format(format)));
}

void XlsxWriter::printAsFormOnA4(int sheet, int lastRow, int lastCol) {
  lxw_worksheet* ws = book_->sheet(sheet);
  check(worksheet_print_area(ws, 0, 0, static_cast<lxw_row_t>(lastRow), static_cast<lxw_col_t>(lastCol)));
  worksheet_set_landscape(ws);
  worksheet_set_paper(ws, 9);  // A4
  // One page wide and, through the 0, as many pages tall as the rows need.
  worksheet_fit_to_pages(ws, 1, 0);
}

std::string XlsxWriter::finish() {
  lxw_workbook* b = book_->book;
  if (!b) fail("the workbook is already closed");
  // Cleared before closing, because workbook_close frees the workbook even when it reports an
  // error, and Book's destructor would otherwise close it a second time. It also makes a second
  // finish fail.
  book_->book = nullptr;
  check(workbook_close(b));
  std::ifstream in(book_->path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened has its fail bit set without end-of-file, and is caught here.
  if (!in.good() && !in.eof()) fail("the finished file could not be read back");
  if (bytes.size() < 4 || bytes.compare(0, 2, "PK") != 0) fail("the finished file is not a workbook");
  return bytes;
}

}  // namespace kestro::documents
