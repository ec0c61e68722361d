/*
 * Lays prepared rows out as one-sheet xlsx workbooks and returns the finished bytes. The three
 * builders share an order: open a writer on the file date, add the sheet and cell formats, set
 * widths, write headings or merges, then the data, and finish. The sheet and format numbers come
 * from that writer and are passed back to it in the later calls. Money stays in whole minor units
 * until its cell is written.
 */
#include "app/payroll/payroll_workbooks.h"

#include "app/documents/xlsx_writer.h"

namespace kestro::payroll {

namespace {

// Divides by 100 whatever the currency, so it suits only amounts kept in hundredths: 12345 becomes
// 123.45.
double units(std::int64_t minor) { return static_cast<double>(minor) / 100.0; }

}  // namespace

std::string employeeUploadWorkbook(const std::vector<TarmsEmployeeRow>& rows, std::string_view fileDate) {
  documents::XlsxWriter book(fileDate);
  const int ws = book.addSheet("Sheet1");
  const int date = book.addFormat("yyyy/mm/dd;@");
  const int text = book.addFormat("@");
  constexpr double widths[] = {22, 16, 16, 16, 14, 18, 16, 20};
  // The 8 here, the widths, the heading names and columns 0 to 7 written below go together;
  // another column means changing all of them.
  for (int c = 0; c < 8; ++c) book.columnWidth(ws, c, c, widths[c]);
  for (int c = 0; c < 8; ++c) book.text(ws, 0, c, TARMS_EMPLOYEE_COLUMNS[c], text);
  int r = 1;
  for (const TarmsEmployeeRow& row : rows) {
    book.text(ws, r, 0, row.nationalId, text);
    book.text(ws, r, 1, row.firstName, text);
    book.text(ws, r, 2, row.middleName, text);
    book.text(ws, r, 3, row.lastName, text);
    book.date(ws, r, 4, row.birthDate, date, text);
    book.date(ws, r, 5, row.engagedOn, date, text);
    book.date(ws, r, 6, row.leftOn, date, text);
    book.text(ws, r, 7, row.position, text);
    ++r;
  }
  return book.finish();
}

std::string earningsWorkbook(const std::vector<TarmsEarningsRow>& rows, std::string_view fileDate) {
  documents::XlsxWriter book(fileDate);
  const int ws = book.addSheet("Sheet0");
  const int amount = book.addFormat("0.00");
  const int text = book.addFormat("@");
  // A width a column, so a reader that does not expand a run of columns still sees each one's.
  for (int c = 0; c < 52; ++c) book.columnWidth(ws, c, c, c < 4 ? 18 : 14);
  for (int c = 0; c < 52; ++c) book.text(ws, 0, c, TARMS_EARNINGS_COLUMNS[c], text);
  int r = 1;
  for (const TarmsEarningsRow& row : rows) {
    for (int c = 0; c < 52; ++c) {
      const EarningsCell& cell = row.cells[c];
      // A whole number is money in minor units, so 5000 is written as 50.00; a string goes in as
      // it stands.
      if (const auto* minor = std::get_if<std::int64_t>(&cell)) {
        book.number(ws, r, c, units(*minor), amount);
      } else if (const auto* s = std::get_if<std::string>(&cell)) {
        book.text(ws, r, c, *s, text);
      } else {
        // A cell holding neither is written as empty text, so the loop writes something in all 52
        // columns.
        book.text(ws, r, c, "", text);
      }
    }
    ++r;
  }
  return book.finish();
}

std::string p4aWorkbook(const P4aLayout& layout, std::string_view fileDate) {
  documents::XlsxWriter book(fileDate);
  const int ws = book.addSheet("P4A");
  const int money = book.addFormat("#,##0.00");
  const int text = book.addFormat("@");
  for (std::size_t c = 0; c < layout.widths.size(); ++c) {
    book.columnWidth(ws, static_cast<int>(c), static_cast<int>(c), layout.widths[c]);
  }
  // Merges and the blank corners go in before the layout's cells, so a cell at the same position
  // is written last.
  for (const P4aMerge& m : layout.merges) book.merge(ws, m.firstRow, m.firstCol, m.lastRow, m.lastCol, text);
  // The sheet's corners, so it spans the whole form.
  book.text(ws, 0, 0, "", text);
  book.text(ws, layout.lastRow, layout.lastCol, "", text);
  // Printed as the form it is: the whole form, landscape on A4, one page wide.
  book.printAsFormOnA4(ws, layout.lastRow, layout.lastCol);
  for (const P4aCell& c : layout.cells) {
    switch (c.kind) {
      case P4aCell::Kind::Text:
        book.text(ws, c.row, c.col, c.text, text);
        break;
      case P4aCell::Kind::Money:
        book.number(ws, c.row, c.col, units(c.value), money);
        break;
      // A count is not divided by 100: 12 stays 12, where as Money it would be 0.12.
      case P4aCell::Kind::Count:
        book.number(ws, c.row, c.col, static_cast<double>(c.value));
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
