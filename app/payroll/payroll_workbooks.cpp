#include "app/payroll/payroll_workbooks.h"

#include <xlsxwriter.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/data/dates.h"
#include "app/payroll/xlsx_text.h"

namespace kestro::payroll {

namespace {

constexpr std::string_view NOT_WRITTEN = "The spreadsheet could not be written: ";

[[noreturn]] void fail(std::string_view why) { throw WorkbookError(std::string(NOT_WRITTEN) + std::string(why) + "."); }

void check(lxw_error e) {
  if (e != LXW_NO_ERROR) fail(lxw_strerror(e));
}

struct Ymd {
  int y = 1970, m = 1, d = 1;
};
Ymd ymdOf(std::string_view date) {
  if (!data::isCalendarDate(date)) fail("the date " + std::string(date) + " is no calendar day");
  return {std::stoi(std::string(date.substr(0, 4))), std::stoi(std::string(date.substr(5, 2))),
          std::stoi(std::string(date.substr(8, 2)))};
}

// One workbook in an owner-only temporary file. Closing writes it; the file is removed whatever
// happens, and only a workbook that closed without error is read back.
class Book {
 public:
  explicit Book(std::string_view fileDate) {
    std::string pattern = (std::filesystem::temp_directory_path(ec_) / "kestro-xlsx-XXXXXX.xlsx").string();
    if (ec_) fail(ec_.message());
    const int fd = mkstemps(pattern.data(), 5);  // mode 0600
    if (fd < 0) fail(std::strerror(errno));
    ::close(fd);
    path_ = pattern;
    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;
    book_ = workbook_new_opt(path_.c_str(), &options);
    if (!book_) fail("the writer could not start");
    const Ymd day = ymdOf(fileDate);
    std::tm noon{};
    noon.tm_year = day.y - 1900;
    noon.tm_mon = day.m - 1;
    noon.tm_mday = day.d;
    noon.tm_hour = 12;
    properties_.created = timegm(&noon);
    check(workbook_set_properties(book_, &properties_));
  }
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;
  ~Book() {
    if (book_) workbook_close(book_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  lxw_worksheet* sheet(const char* name) {
    lxw_worksheet* ws = workbook_add_worksheet(book_, name);
    if (!ws) fail("the sheet could not be added");
    return ws;
  }
  lxw_format* format(const char* numFormat) {
    lxw_format* f = workbook_add_format(book_);
    if (!f) fail("a cell format could not be added");
    format_set_num_format(f, numFormat);
    return f;
  }

  std::string finish() {
    lxw_workbook* b = book_;
    book_ = nullptr;
    check(workbook_close(b));
    std::ifstream in(path_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) fail("the finished file could not be read back");
    if (bytes.size() < 4 || bytes.compare(0, 2, "PK") != 0) fail("the finished file is not a workbook");
    return bytes;
  }

 private:
  std::error_code ec_;
  std::string path_;
  lxw_workbook* book_ = nullptr;
  lxw_doc_properties properties_{};
};

void textCell(lxw_worksheet* ws, int row, int col, std::string_view text, lxw_format* textFormat) {
  const std::string clean = xlsxText(text);
  if (clean.empty()) {
    // The writer keeps no empty string; an empty cell formatted as text stands for one.
    check(worksheet_write_blank(ws, row, col, textFormat));
  } else {
    check(worksheet_write_string(ws, row, col, clean.c_str(), nullptr));
  }
}

void dateCell(lxw_worksheet* ws, int row, int col, std::string_view date, lxw_format* dateFormat,
              lxw_format* textFormat) {
  if (!data::isCalendarDate(date)) return textCell(ws, row, col, "", textFormat);
  const Ymd d = ymdOf(date);
  lxw_datetime at{d.y, d.m, d.d, 12, 0, 0.0};
  check(worksheet_write_datetime(ws, row, col, &at, dateFormat));
}

double units(std::int64_t minor) { return static_cast<double>(minor) / 100.0; }

}  // namespace

std::string employeeUploadWorkbook(const std::vector<TarmsEmployeeRow>& rows, std::string_view fileDate) {
  Book book(fileDate);
  lxw_worksheet* ws = book.sheet("Sheet1");
  lxw_format* date = book.format("yyyy/mm/dd;@");
  lxw_format* text = book.format("@");
  constexpr double widths[] = {22, 16, 16, 16, 14, 18, 16, 20};
  for (int c = 0; c < 8; ++c) check(worksheet_set_column(ws, c, c, widths[c], nullptr));
  for (int c = 0; c < 8; ++c) textCell(ws, 0, c, TARMS_EMPLOYEE_COLUMNS[c], text);
  int r = 1;
  for (const TarmsEmployeeRow& row : rows) {
    textCell(ws, r, 0, row.nationalId, text);
    textCell(ws, r, 1, row.firstName, text);
    textCell(ws, r, 2, row.middleName, text);
    textCell(ws, r, 3, row.lastName, text);
    dateCell(ws, r, 4, row.birthDate, date, text);
    dateCell(ws, r, 5, row.engagedOn, date, text);
    dateCell(ws, r, 6, row.leftOn, date, text);
    textCell(ws, r, 7, row.position, text);
    ++r;
  }
  return book.finish();
}

std::string earningsWorkbook(const std::vector<TarmsEarningsRow>& rows, std::string_view fileDate) {
  Book book(fileDate);
  lxw_worksheet* ws = book.sheet("Sheet0");
  lxw_format* amount = book.format("0.00");
  lxw_format* text = book.format("@");
  // A width a column, so a reader that does not expand a run of columns still sees each one's.
  for (int c = 0; c < 52; ++c) check(worksheet_set_column(ws, c, c, c < 4 ? 18 : 14, nullptr));
  for (int c = 0; c < 52; ++c) textCell(ws, 0, c, TARMS_EARNINGS_COLUMNS[c], text);
  int r = 1;
  for (const TarmsEarningsRow& row : rows) {
    for (int c = 0; c < 52; ++c) {
      const EarningsCell& cell = row.cells[c];
      if (const auto* minor = std::get_if<std::int64_t>(&cell)) {
        check(worksheet_write_number(ws, r, c, units(*minor), amount));
      } else if (const auto* s = std::get_if<std::string>(&cell)) {
        textCell(ws, r, c, *s, text);
      } else {
        textCell(ws, r, c, "", text);
      }
    }
    ++r;
  }
  return book.finish();
}

std::string p4aWorkbook(const P4aLayout& layout, std::string_view fileDate) {
  Book book(fileDate);
  lxw_worksheet* ws = book.sheet("P4A");
  lxw_format* money = book.format("#,##0.00");
  lxw_format* text = book.format("@");
  for (std::size_t c = 0; c < layout.widths.size(); ++c) {
    check(worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), layout.widths[c], nullptr));
  }
  for (const P4aMerge& m : layout.merges) {
    check(worksheet_merge_range(ws, m.firstRow, m.firstCol, m.lastRow, m.lastCol, "", text));
  }
  // The sheet's corners, so it spans the whole form.
  textCell(ws, 0, 0, "", text);
  textCell(ws, layout.lastRow, layout.lastCol, "", text);
  // Printed as the form it is: the whole form, landscape on A4, one page wide.
  check(worksheet_print_area(ws, 0, 0, layout.lastRow, layout.lastCol));
  worksheet_set_landscape(ws);
  worksheet_set_paper(ws, 9);  // A4
  worksheet_fit_to_pages(ws, 1, 0);
  for (const P4aCell& c : layout.cells) {
    switch (c.kind) {
      case P4aCell::Kind::Text:
        textCell(ws, c.row, c.col, c.text, text);
        break;
      case P4aCell::Kind::Money:
        check(worksheet_write_number(ws, c.row, c.col, units(c.value), money));
        break;
      case P4aCell::Kind::Count:
        check(worksheet_write_number(ws, c.row, c.col, static_cast<double>(c.value), nullptr));
        break;
    }
  }
  return book.finish();
}

std::string employeeUploadFileName(std::string_view today) {
  return "TaRMS employee upload " + std::string(today) + ".xlsx";
}
std::string earningsFileName(std::string_view month, bool fds) {
  return "TaRMS earnings " + std::string(month) + (fds ? " FDS" : " Non-FDS") + ".xlsx";
}
std::string p4aFileName(std::string_view month) { return "NSSA P4A " + std::string(month) + ".xlsx"; }

}  // namespace kestro::payroll
