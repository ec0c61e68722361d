// A bill of quantities written out as a workbook: the layout's rows and formulas, an unpriced
// export read back as the same bill, and openpyxl (an independent reader) finding formulas,
// numbers and texts where they belong.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/contracting/boq_export.h"
#include "app/contracting/boq_print.h"
#include "app/contracting/boq_workbook.h"
#include "app/data/money.h"
#include "app/documents/xlsx_reader.h"

namespace kestro::testing {
namespace {

using namespace contracting;

// Checks one small sample bill along four routes out of the program. exportSample builds the
// records, calculateBoq works them into a WorkedBoq, and that result feeds either boqWorkbook,
// whose sheets are inspected directly or turned into bytes by boqWorkbookBytes, or boqPrintHtml.
// The bytes are then read by the project's own parser, by openpyxl and by LibreOffice, the last
// two through a temporary directory. Expected cells are fixed positions that follow from the
// sample, so adding or moving a sample line shifts the rows and formulas named in the tests.
struct ExportFixture {
  BoqHeader header;
  std::vector<BoqBill> bills;
  std::vector<BoqLine> lines;
};

BoqLine exportLine(const std::string& id, const std::string& bill, const std::string& kind, const std::string& text) {
  BoqLine l;
  l.id = id;
  l.boqId = "boq";
  l.billId = bill;
  l.kind = kind;
  l.text = text;
  return l;
}

// Two bills; the first has two pages, a formula across items, a description that looks like a
// formula, a sum with profit on it and an item to be advised.
ExportFixture exportSample() {
  ExportFixture f;
  f.header.id = "boq";
  f.header.number = "BQ-7";
  f.header.title = "Duplex: block A";
  f.header.sectionNo = 4;
  f.header.sectionTitle = "DUPLEX";
  f.bills = {{"b1", "boq", 1, "Substructure", false, 1}, {"b2", "boq", 2, "Walls", true, 2}};
  std::int64_t sort = 0;
  // Numbers lines in the order they are added; sort is captured by reference, so resetting it
  // outside restarts the numbering.
  auto add = [&](BoqLine l) {
    l.sort = ++sort;
    f.lines.push_back(std::move(l));
  };
  add(exportLine("h1", "b1", "heading", "EXCAVATION"));
  BoqLine a = exportLine("i1", "b1", "item", "Excavate trench");
  a.unit = "m3", a.qtyMilli = 12500, a.rateMinor = 425;
  add(a);
  BoqLine b = exportLine("i2", "b1", "item", "=SUM(A1)");
  b.unit = "m3", b.qtyFormula = "{i1}x2", b.rateMinor = 1000;
  add(b);
  BoqLine c = exportLine("i3", "b1", "item", "Dispose");
  // The literal is split because a hex escape takes in every hex digit after it: unsplit, the 0 of
  // 0.5 would become part of \x97.
  c.unit = "m3", c.qtyFormula = "{i1}\xC3\x97" "0.5", c.rateFrom = "i1";
  add(c);
  add(exportLine("p1", "b1", "page", ""));
  BoqLine s = exportLine("i4", "b1", "item", "Provide the prime cost sum of USD 1,000.00 for fittings");
  s.unit = "Sum", s.qtyMilli = 1000, s.rateMinor = 100000;
  add(s);
  // The profit item has no rate of its own: pcOf points at the sum i4 and pcBp is in hundredths of
  // a percent, so 500 is 5 % of 1,000.00, or 50.00.
  BoqLine p = exportLine("i5", "b1", "item", "Allow for profit (5 %)");
  p.unit = "%", p.qtyMilli = 1000, p.pcOf = "i4", p.pcBp = 500;
  add(p);
  BoqLine t = exportLine("i6", "b1", "item", "Water");
  t.unit = "Item", t.tba = true;
  add(t);
  // Sort starts again for the second bill, so h1 and i7 both have sort 1 and only the bill id
  // tells them apart.
  sort = 0;
  BoqLine w = exportLine("i7", "b2", "item", "Brickwork");
  w.unit = "m2", w.qtyFormula = "{i1}+1", w.rateMinor = 3000;
  add(w);
  return f;
}

// Rows and columns count from 1 as in a spreadsheet, so (10, 12) is L10. The pointer leads into
// the sheet's own cells and lasts only as long as they do; a position with no cell gives nullptr.
const BoqSheetCell* cellAt(const BoqSheet& s, int row, int col) {
  for (const auto& c : s.cells) {
    if (c.row == row && c.col == col) return &c;
  }
  return nullptr;
}

TEST(BoqExport, RowsAndFormulasOfThePricedLayout) {
  ExportFixture f = exportSample();
  const WorkedBoq w = calculateBoq(f.header, f.bills, f.lines);
  const auto sheets = boqWorkbook(w, true);
  // One sheet for each of the two bills, then the summary; this stops the test before the indexing
  // below if the count is off.
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[0].name, "1. Substructure");
  EXPECT_EQ(sheets[2].name, "Summary");
  const BoqSheet& s = sheets[0];
  EXPECT_EQ(cellAt(s, 3, 2)->text, "SECTION NO. 4: DUPLEX");
  EXPECT_EQ(cellAt(s, 9, 2)->text, "EXCAVATION");
  // The reference {i1} becomes the quantity cell of the row i1 was laid out on, so {i1}x2 turns
  // into J10*2. In the next check rateFrom does the same in the rate column.
  EXPECT_EQ(cellAt(s, 11, 10)->formula, "J10*2");
  EXPECT_EQ(cellAt(s, 12, 11)->formula, "K10");
  // Each amount is rounded to cents before it is summed: 12.5 x 4.25 is 53.125, which enters the
  // page total as 53.13.
  EXPECT_EQ(cellAt(s, 10, 12)->formula, "ROUND(J10*K10,2)");
  EXPECT_EQ(cellAt(s, 14, 12)->formula, "SUM(L9:L13)");
  EXPECT_EQ(cellAt(s, 17, 11)->formula, "ROUND(L16*0.05,2)");
  // An item to be advised has text in the amount column, which SUM over a range passes over.
  EXPECT_EQ(cellAt(s, 18, 12)->text, "TBA");
  EXPECT_EQ(sheets[1].cells.size() > 0, true);
  EXPECT_EQ(cellAt(sheets[1], 7, 2)->text, "Walls (Provisional)");
  // A reference into another bill needs the sheet name, quoted because it contains a space.
  EXPECT_EQ(cellAt(sheets[1], 9, 10)->formula, "'1. Substructure'!J10+1");
  // The colon of the title becomes a space in the file name, which with the space already after it
  // makes two.
  EXPECT_EQ(boqWorkbookFileName(f.header, false), "BQ-7 Duplex  block A unpriced.xlsx");
}

TEST(BoqExport, AnUnpricedExportReadsBackAsTheSameBill) {
  ExportFixture f = exportSample();
  const WorkedBoq w = calculateBoq(f.header, f.bills, f.lines);
  const std::string bytes = boqWorkbookBytes(boqWorkbook(w, false), "2026-12-17");
  // The provisional mark is written into the title cell, as "Walls (Provisional)", so the parser
  // has to split it off again for both the title and the flag to match below.
  const ParsedWorkbook back = parseQsWorkbook(documents::readXlsx(bytes), "boq2");
  EXPECT_EQ(back.sectionNo, 4);
  EXPECT_EQ(back.sectionTitle, "DUPLEX");
  ASSERT_EQ(back.bills.size(), 2u);
  const WorkedBoq again = calculateBoq(f.header, back.bills, back.lines);
  for (std::size_t b = 0; b < 2; ++b) {
    EXPECT_EQ(again.bills[b].bill.number, w.bills[b].bill.number);
    EXPECT_EQ(again.bills[b].bill.title, w.bills[b].bill.title);
    EXPECT_EQ(again.bills[b].bill.provisional, w.bills[b].bill.provisional);
    EXPECT_EQ(again.bills[b].pages.size(), w.bills[b].pages.size());
  }
  ASSERT_EQ(again.itemList.size(), w.itemList.size());
  // Writes a formula with item references in place of ids, so that two workings can be compared
  // without their line ids having to agree. An item without a formula gives an empty string.
  auto shown = [](const WorkedBoq& wb, const WorkedItem& it) {
    return it.line.qtyFormula ? showFormula(*it.line.qtyFormula, [&](const std::string& id) -> std::optional<std::string> {
      const WorkedItem* other = wb.item(id);
      return other ? std::optional<std::string>(other->ref) : std::nullopt;
    }) : std::string();
  };
  for (std::size_t i = 0; i < w.itemList.size(); ++i) {
    const WorkedItem& x = w.itemList[i];
    const WorkedItem& y = again.itemList[i];
    EXPECT_EQ(y.letter, x.letter) << x.ref;
    EXPECT_EQ(y.line.text, x.line.text) << x.ref;
    EXPECT_EQ(y.line.unit, x.line.unit) << x.ref;
    EXPECT_EQ(y.qtyMilli, x.qtyMilli) << x.ref;
    EXPECT_EQ(y.line.tba, x.line.tba) << x.ref;
    // The formula reads back in the spreadsheet's syntax: x and × as *.
    std::string want = shown(w, x);
    // Each pass replaces one x and searches again from the start; it ends because the replacement
    // contains no x.
    for (std::size_t k; (k = want.find("x")) != std::string::npos;) want.replace(k, 1, "*");
    // The multiplication sign is two bytes in UTF-8, so two are replaced by one.
    for (std::size_t k; (k = want.find("\xC3\x97")) != std::string::npos;) want.replace(k, 2, "*");
    EXPECT_EQ(shown(again, y), want) << x.ref;
  }
}

TEST(BoqExport, OpenpyxlFindsFormulasNumbersAndTexts) {
  ExportFixture f = exportSample();
  const WorkedBoq w = calculateBoq(f.header, f.bills, f.lines);
  const std::string bytes = boqWorkbookBytes(boqWorkbook(w, true), "2026-12-17");
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kestro-boq-export-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before Python opens it.
  std::ofstream(dir / "b.xlsx", std::ios::binary) << bytes;
  std::ofstream(dir / "read.py") << R"py(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
s = wb["1. Substructure"]
for ref in ["L10", "L14", "J11", "B11", "J10", "K10"]:
    c = s[ref]
    print(ref, c.data_type, repr(c.value))
print(wb.sheetnames)
print(wb["Summary"]["L7"].value, wb["Summary"]["L10"].value)
)py";
  // Errors go into out.txt along with the output. A missing openpyxl makes the script exit with a
  // nonzero status, which fails the assertion below.
  const std::string command = "/usr/bin/python3 " + (dir / "read.py").string() + " " + (dir / "b.xlsx").string() +
                              " > " + (dir / "out.txt").string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir / "out.txt");
  std::stringstream got;
  got << in.rdbuf();
  // openpyxl loads formulas rather than their stored results by default. Type f is a formula, n a
  // number and s a text, so B11 shows that a description starting with = stayed text.
  EXPECT_EQ(got.str(),
            "L10 f '=ROUND(J10*K10,2)'\n"
            "L14 f '=SUM(L9:L13)'\n"
            "J11 f '=J10*2'\n"
            "B11 s '=SUM(A1)'\n"
            "J10 n 12.5\n"
            "K10 n 4.25\n"
            "['1. Substructure', '2. Walls', 'Summary']\n"
            "='1. Substructure'!L28 =SUM(L7:L8)\n");
  std::filesystem::remove_all(dir);
}

// LibreOffice works the formulas out itself: the export is written with every formula's value 0,
// and LibreOffice, told to recalculate on load, must arrive at the bill's own totals.
TEST(BoqExport, LibreOfficeRecalculatesTheBillsTotals) {
  if (std::system("command -v soffice > /dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
  ExportFixture f = exportSample();
  const WorkedBoq w = calculateBoq(f.header, f.bills, f.lines);
  auto sheets = boqWorkbook(w, true);
  for (auto& sheet : sheets) {
    for (auto& c : sheet.cells) {
      if (c.formula) c.number = 0;
    }
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kestro-boq-lo-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "profile/user");
  std::ofstream(dir / "b.xlsx", std::ios::binary) << boqWorkbookBytes(sheets, "2026-12-17");
  // The recalculation setting goes into a profile inside the test directory, which the command
  // below selects with UserInstallation, so the user's own LibreOffice settings play no part.
  std::ofstream(dir / "profile/user/registrymodifications.xcu")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
         "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\"><prop oor:name=\"OOXMLRecalcMode\" "
         "oor:op=\"fuse\"><value>0</value></prop></item></oor:items>";
  // Changing into the directory first puts out and lo.txt there. The conversion has to give one
  // csv file per sheet, since the files are told apart by sheet name further down.
  const std::string command = "cd " + dir.string() + " && soffice -env:UserInstallation=file://" +
                              (dir / "profile").string() +
                              " --headless --norestore --convert-to "
                              "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1' "
                              "--outdir out b.xlsx > lo.txt 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Each sheet's cells by row and column.
  auto readCsv = [](const std::filesystem::path& p) {
    std::map<std::pair<int, int>, std::string> cells;
    std::ifstream in(p);
    std::string line;
    for (int row = 1; std::getline(in, line); ++row) {
      int col = 1;
      std::string cellText;
      bool quoted = false;
      for (char c : line) {
        // A quote only switches the state and is dropped, so a comma between quotes stays in its
        // cell: a,"1,000" gives a and 1,000.
        if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) cells[{row, col++}] = cellText, cellText.clear();
        else cellText += c;
      }
      // The last cell of a row has no comma after it, so it is stored here.
      cells[{row, col}] = cellText;
    }
    return cells;
  };
  std::map<std::string, std::map<std::pair<int, int>, std::string>> byName;
  for (const auto& e : std::filesystem::directory_iterator(dir / "out")) {
    const std::string n = e.path().stem().string();
    // The files are named after the workbook and the sheet, so the stem "b-1. Substructure" gives
    // "1. Substructure".
    byName[n.substr(n.find('-') + 1)] = readCsv(e.path());
  }
  ASSERT_EQ(byName.size(), 3u);
  // Rounds instead of truncating, because a decimal such as 329.69 times 100 may land just under
  // the whole number. Empty text, which a missing cell gives, makes stod throw and the test fail.
  auto cents = [](const std::string& t) { return static_cast<std::int64_t>(std::llround(std::stod(t) * 100)); };
  auto& bill1 = byName["1. Substructure"];
  // Page 1 comes to 53.13 + 250.00 + 26.56 = 329.69 and page 2 to 1,000.00 + 50.00. Row 25 repeats
  // the total of page 1 ahead of the bill's total of 1,379.69 in row 28.
  EXPECT_EQ(cents(bill1[{14, 12}]), w.bills[0].pages[0].totalMinor);
  EXPECT_EQ(cents(bill1[{20, 12}]), w.bills[0].pages[1].totalMinor);
  EXPECT_EQ(cents(bill1[{25, 12}]), w.bills[0].pages[0].totalMinor);
  EXPECT_EQ(cents(bill1[{28, 12}]), w.bills[0].totalMinor);
  auto& summary = byName["Summary"];
  EXPECT_EQ(cents(summary[{7, 12}]), w.bills[0].totalMinor);
  EXPECT_EQ(cents(summary[{8, 12}]), w.bills[1].totalMinor);
  EXPECT_EQ(cents(summary[{10, 12}]), w.totalMinor);
  // With a total of zero, the zeros written into the formula cells would match even if nothing had
  // been recalculated.
  EXPECT_GT(w.totalMinor, 0);
  std::filesystem::remove_all(dir);
}

TEST(BoqPrint, APricedAndAnUnpricedPrint) {
  ExportFixture f = exportSample();
  f.header.title = "Block <A> & \"B\"";
  // Index 1 is the item i1, as the heading comes first.
  f.lines[1].text = "Excavate <script>";
  const WorkedBoq w = calculateBoq(f.header, f.bills, f.lines);
  const std::string priced = boqPrintHtml(w, {true, "Moyo & Sons", 1500});
  EXPECT_NE(priced.find("@page { size: A4; margin: 14mm 14mm 16mm 18mm; }"), std::string::npos);
  EXPECT_NE(priced.find("<title>BQ-7 Block &lt;A&gt; &amp; &quot;B&quot;</title>"), std::string::npos);
  EXPECT_NE(priced.find("Excavate &lt;script&gt;"), std::string::npos);
  EXPECT_EQ(priced.find("<script>"), std::string::npos);
  EXPECT_NE(priced.find("Moyo &amp; Sons"), std::string::npos);
  EXPECT_NE(priced.find("m\xC2\xB3"), std::string::npos);
  EXPECT_NE(priced.find(">12.5<"), std::string::npos);
  EXPECT_NE(priced.find(">5%<"), std::string::npos);
  // The rate is in hundredths of a percent, and adding half the divisor rounds to the nearest
  // cent: 15 % of 1,784.69 is 267.7035, giving 267.70.
  const std::int64_t vat = (w.totalMinor * 1500 + 5000) / 10000;
  EXPECT_NE(priced.find("Add VAT at 15%</td><td></td><td class=\"r\">" + data::formatAmount(vat)), std::string::npos);
  EXPECT_NE(priced.find(data::formatAmount(w.totalMinor + vat)), std::string::npos);
  // Without prices the total must not appear anywhere in the page, not just be missing from its
  // usual place.
  const std::string unpriced = boqPrintHtml(w, {false, "Moyo", std::nullopt});
  EXPECT_EQ(unpriced.find(data::formatAmount(w.totalMinor)), std::string::npos);
  EXPECT_EQ(unpriced.find("Add VAT"), std::string::npos);
  EXPECT_NE(unpriced.find("BQ-7, unpriced"), std::string::npos);
  // Quantities are in thousandths: 1234500 is 1,234.500, shown with its trailing zeros dropped.
  EXPECT_EQ(boqQuantityText(1234500), "1,234.5");
  EXPECT_EQ(boqQuantityText(-7), "-0.007");
}

}  // namespace
}  // namespace kestro::testing
