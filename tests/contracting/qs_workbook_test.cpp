// Reading a quantity surveyor's workbook: the layout rules on sheets made in memory, and whole
// files written here (by the shared writer, or by hand for what it never writes) read back,
// hostile ones refused with their sentence.
#include <gtest/gtest.h>

#include <minizip/zip.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/contracting/boq_workbook.h"
#include "app/data/zip_stored.h"
#include "app/documents/xlsx_reader.h"
#include "app/documents/xlsx_writer.h"

namespace kestro::testing {
namespace {

using contracting::ParsedWorkbook;
using contracting::parseQsWorkbook;
using documents::XlsxBook;
using documents::XlsxCell;
using documents::XlsxSheet;
using contracting::OptInt;

// A sheet laid out as rows of {cell, value}; a value starting "=" is a formula with no value,
// "=f|v" a formula with the cached number v, a value of digits a number.
struct Put {
  // Capital column letters followed by the row number, such as "B9"; the parsing below relies on
  // that form.
  std::string ref;
  std::string value;
};
// Builds the sheet the reader would hand over, without any file, so the layout rules can be tested
// alone. Cells are keyed by row and then column number, and a later entry for the same cell
// replaces an earlier one.
XlsxSheet sheetOf(const std::string& name, const std::vector<Put>& cells) {
  XlsxSheet s;
  s.name = name;
  std::int64_t last = 0;
  for (const Put& p : cells) {
    XlsxCell c;
    std::string v = p.value;
    if (!v.empty() && v[0] == '=') {
      const std::size_t bar = v.find('|');
      // For "=J13*2|20" the formula becomes "J13*2" and v becomes "20", which then goes through
      // the number test below like a plain value.
      c.formula = v.substr(1, bar == std::string::npos ? std::string::npos : bar - 1);
      v = bar == std::string::npos ? "" : v.substr(bar + 1);
      // With no cached value the cell carries its formula alone. It is stored here, because
      // falling through would turn it into an empty text cell.
      if (v.empty()) {
        std::size_t i = 0;
        while (p.ref[i] >= 'A') ++i;
        const std::int64_t row = std::stoll(p.ref.substr(i));
        s.cells[{row, documents::columnNumber(p.ref.substr(0, i))}] = c;
        last = std::max(last, row);
        continue;
      }
    }
    char* end = nullptr;
    const double n = std::strtod(v.c_str(), &end);
    // The whole string must parse, so "1/1" stays text although it starts with a number. The test
    // on the first character keeps words that strtod accepts, such as "inf", as text.
    if (!v.empty() && *end == '\0' && (std::isdigit(static_cast<unsigned char>(v[0])) || v[0] == '-')) {
      c.kind = XlsxCell::Kind::Number;
      c.number = n;
    } else {
      c.kind = XlsxCell::Kind::Text;
      c.text = v;
    }
    std::size_t i = 0;
    while (p.ref[i] >= 'A') ++i;
    const std::int64_t row = std::stoll(p.ref.substr(i));
    s.cells[{row, documents::columnNumber(p.ref.substr(0, i))}] = c;
    last = std::max(last, row);
  }
  s.lastRow = last;
  // The range always spans A to L, whichever columns are filled; only its last row follows the
  // cells.
  s.usedRange = "A1:L" + std::to_string(last);
  return s;
}

const std::vector<Put> HEADINGS = {{"A1", "Item"}, {"B1", "Description"}, {"I1", "Unit"},
                                   {"J1", "Qty"},  {"K1", "Rate"},        {"L1", "Amount"}};
std::vector<Put> withHeadings(std::vector<Put> rows) {
  rows.insert(rows.begin(), HEADINGS.begin(), HEADINGS.end());
  return rows;
}

// The pointers lead into p.lines, so the parsed workbook must outlive them and its lines must not
// change meanwhile. Do not pass a temporary.
std::vector<const contracting::BoqLine*> itemsOf(const ParsedWorkbook& p) {
  std::vector<const contracting::BoqLine*> out;
  for (const auto& l : p.lines) {
    if (l.kind == "item") out.push_back(&l);
  }
  return out;
}

// The columns follow the headings wherever they stand: here Unit, Quantity and Rate are in F to H
// of row 2. The description is gathered from B and D, and the amount is found in I, beside the
// rate, though no heading names it.
TEST(QsWorkbook, HeadingsInRowTwoMoveTheColumns) {
  XlsxBook book;
  book.sheets.push_back(sheetOf("Bill", {{"F2", "Unit"}, {"G2", "Quantity"}, {"H2", "Rate"},
                                         {"B5", "BILL NO. 3"}, {"B6", "SUBSTRUCTURE"},
                                         {"A8", "A"}, {"B8", "Excavate"}, {"D8", "topsoil"}, {"F8", "m3"},
                                         {"G8", "12.5"}, {"H8", "4.25"}, {"I8", "53.13"}}));
  const ParsedWorkbook p = parseQsWorkbook(book, "boq1");
  ASSERT_EQ(p.bills.size(), 1u);
  EXPECT_EQ(p.bills[0].number, 3);
  EXPECT_EQ(p.bills[0].title, "SUBSTRUCTURE");
  const auto items = itemsOf(p);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->text, "Excavate topsoil");
  EXPECT_EQ(items[0]->unit, "m3");
  EXPECT_EQ(items[0]->qtyMilli, 12500);
  EXPECT_EQ(items[0]->rateMinor, 425);
  // The amount on the sheet is kept apart from the line, under the line's id. 12.5 x 4.25 is
  // 53.125, which agrees with the stated 53.13 once rounded to cents, so no check is raised.
  EXPECT_EQ(p.stated.at(items[0]->id).amountMinor, 5313);
  EXPECT_TRUE(p.checks.empty());
}

// One sheet walks through the kinds of row. The item lettered in row 12 gets its unit and figures
// only in row 13, the bare sum in L15 becomes a page line, and "Carried to Summary" ends the
// reading, so the lettered item in row 24 is ignored.
TEST(QsWorkbook, PagesItemsNotesAndTheEndOfASheet) {
  XlsxBook book;
  book.sheets.push_back(sheetOf("Foundations", withHeadings({
      {"B3", "SECTION NO. 4: DUPLEX"}, {"B5", "BILL NO. 2"}, {"B7", "Foundations (Provisional)"},
      {"B9", "EXCAVATION"}, {"B10", "Note: all rates to include"}, {"B11", "disposal off site"},
      {"A12", "A"}, {"B12", "Excavate trench"},
      {"B13", "not exceeding 1.5 m deep"}, {"I13", "m3"}, {"J13", "10"}, {"K13", "5"}, {"L13", "50"},
      {"L15", "=SUM(L9:L14)|50"},
      {"B17", "Reinforced concrete in:"}, {"B18", "strip footings"}, {"I18", "m3"}, {"J18", "=J13*2|20"},
      {"K18", "=K13|5"}, {"L18", "100"},
      {"B20", "Total carried to collection"}, {"L20", "100"},
      {"B22", "Carried to Summary"}, {"A24", "B"}, {"B24", "never read"}, {"I24", "m"}, {"J24", "1"}})));
  const ParsedWorkbook p = parseQsWorkbook(book, "boq1");
  EXPECT_EQ(p.sectionNo, 4);
  EXPECT_EQ(p.sectionTitle, "DUPLEX");
  ASSERT_EQ(p.bills.size(), 1u);
  EXPECT_EQ(p.bills[0].number, 2);
  EXPECT_EQ(p.bills[0].title, "Foundations");
  EXPECT_TRUE(p.bills[0].provisional);
  std::vector<std::string> kinds;
  for (const auto& l : p.lines) kinds.push_back(l.kind);
  // The collection total in row 20 leaves no line of its own: the last entry is the item from row
  // 18.
  EXPECT_EQ(kinds, (std::vector<std::string>{"heading", "note", "item", "page", "item"}));
  // The "Note:" prefix is dropped and the text row after it is joined on.
  EXPECT_EQ(p.lines[1].text, "all rates to include disposal off site");
  EXPECT_EQ(p.lines[2].text, "Excavate trench not exceeding 1.5 m deep");
  EXPECT_EQ(p.lines[2].qtyMilli, 10000);
  // The text line before an unlettered item opens its description.
  EXPECT_EQ(p.lines[4].text, "Reinforced concrete in: strip footings");
  // Cell references become line ids in braces, so the formula no longer depends on where rows
  // stood on the sheet. J13 is the quantity of the third line, the trench item.
  EXPECT_EQ(p.lines[4].qtyFormula, "{" + p.lines[2].id + "}*2");
  // A kept formula leaves the plain quantity unset, even though the sheet had 20 cached. The rate
  // below works alike: a bare reference to another item's rate is kept as a link and its cached 5
  // is not stored.
  EXPECT_FALSE(p.lines[4].qtyMilli);
  EXPECT_EQ(p.lines[4].rateFrom, p.lines[2].id);
  EXPECT_FALSE(p.lines[4].rateMinor);
  // The sort numbers run from 1 without gaps across all kinds of line, not just items.
  for (std::size_t i = 0; i < p.lines.size(); ++i) EXPECT_EQ(p.lines[i].sort, static_cast<std::int64_t>(i + 1));
}

// Sums named in a description become the item's rate with a quantity of 1. A percentage item
// points at the sum before it and holds its share in basis points, so 5 % is 500.
TEST(QsWorkbook, SumsProfitAndSumsInWords) {
  XlsxBook book;
  book.sheets.push_back(sheetOf("PC Sums", withHeadings({
      {"B5", "BILL NO. 1"}, {"B6", "PRIME COST SUMS"},
      {"A8", "A"}, {"B8", "Provide the prime cost sum of USD 12,500.00 for kitchen fittings"}, {"I8", "Sum"},
      {"A9", "B"}, {"B9", "Allow for profit (5 %)"}, {"I9", "%"},
      {"A10", "C"}, {"B10", "Include the provisional sum of US$ Two thousand five hundred dollars"},
      {"I10", "Item"}})));
  const ParsedWorkbook p = parseQsWorkbook(book, "boq1");
  const auto items = itemsOf(p);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]->rateMinor, 1250000);
  EXPECT_EQ(items[0]->qtyMilli, 1000);
  EXPECT_EQ(items[1]->pcOf, items[0]->id);
  EXPECT_EQ(items[1]->pcBp, 500);
  EXPECT_EQ(items[2]->rateMinor, 250000);

  struct Case {
    std::string text;
    OptInt cents;
  };
  // A space may group thousands and a single decimal counts tens of cents, so "1 250.5" is 125050.
  // A zero figure is passed over in favour of the next sum, and zero in words gives no sum at all.
  const Case cases[] = {{"a sum of $ 1 250.5", 125050},
                        {"USD0 then USD 7", 700},
                        {"USD Forty-two thousand and three hundred united states dollars", 4230000},
                        {"no sum here", std::nullopt},
                        {"US$ zero dollars", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(contracting::sumFromText(c.text), c.cents) << c.text;
  EXPECT_EQ(contracting::wordsToNumber("one million two hundred and five thousand"), 1205000);
  EXPECT_EQ(contracting::wordsToNumber("lots"), std::nullopt);
  // The result is in basis points, so 12.5 % gives 1250; spaces inside the brackets do no harm.
  EXPECT_EQ(contracting::percentInParens("Allow for attendance ( 12.5 % )"), 1250);
}

// A formula that cannot be kept falls back on its cached value. J9 has none and points at row 12,
// which holds no item, so its quantity stays empty; J10 and J14 keep 7 and 136.
TEST(QsWorkbook, FormulasThatCannotBeKept) {
  XlsxBook book;
  book.sheets.push_back(sheetOf("2. Foundations", withHeadings({
      {"B5", "BILL NO. 2"}, {"B6", "FOUNDATIONS"},
      {"A9", "A"}, {"B9", "Hardcore"}, {"I9", "m3"}, {"J9", "=J12*2"},
      {"A10", "B"}, {"B10", "Blinding"}, {"I10", "m2"}, {"J10", "=[1]Sheet1!J9|7"},
      {"A14", "C"}, {"B14", "Brickwork"}, {"I14", "m2"}, {"J14", "=WEBSERVICE(\"http://x\")|136"},
      {"K14", "=K9*1.1|3"}})));
  const ParsedWorkbook p = parseQsWorkbook(book, "boq1");
  const auto items = itemsOf(p);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_FALSE(items[0]->qtyMilli);
  EXPECT_FALSE(items[0]->qtyFormula);
  EXPECT_EQ(items[1]->qtyMilli, 7000);
  EXPECT_EQ(items[2]->qtyMilli, 136000);
  EXPECT_FALSE(items[2]->qtyFormula);
  // K9*1.1 is more than a bare reference, so it makes no rate link. It adds no message to the
  // checks below either.
  EXPECT_FALSE(items[2]->rateFrom);
  const std::vector<std::string> expected = {
      "A quantity formula (=J12*2) on sheet \"2. Foundations\" refers to 2. Foundations J12, which holds no item; "
      "it was left out.",
      "Sheet \"2. Foundations\", cell J10: its formula uses another workbook, which a bill of quantities cannot use, "
      "so its value 7 was kept.",
      "Sheet \"2. Foundations\", cell J14: its formula uses WEBSERVICE, which a bill of quantities cannot use, so its "
      "value 136 was kept."};
  // Comparing the whole list pins the order of the messages, here from the top of the sheet down,
  // and that there are no others.
  EXPECT_EQ(p.checks, expected);
}

// The Summary is found despite the spaces around its name. Rows 7 and 9 both list bill 1: the
// first differs in title, while the second matches apart from case and its provisional mark, so
// each raises a different check.
TEST(QsWorkbook, SummaryChecksAndSheetsWithoutABillLine) {
  XlsxBook book;
  book.sheets.push_back(sheetOf("Preliminaries", withHeadings({{"A8", "A"}, {"B8", "Insurances"}, {"I8", "Item"}})));
  book.sheets.push_back(sheetOf(" Summary ", {{"A7", "1"}, {"B7", "Preliminaries and General"}, {"I7", "1/1"},
                                              {"A8", "2"}, {"B8", "Walls (Provisional)"},
                                              {"A9", "1"}, {"B9", "PRELIMINARIES (Provisional)"},
                                              {"B11", "Carried to Final Summary (Exc Vat)"}, {"L11", "1234.565"}}));
  const ParsedWorkbook p = parseQsWorkbook(book, "boq1");
  ASSERT_EQ(p.summary.size(), 3u);
  EXPECT_EQ(p.summary[0].page, "1/1");
  // 1234.565 is rounded up to whole cents, 1,234.57.
  EXPECT_EQ(p.statedTotal, 123457);
  const std::vector<std::string> expected = {
      "Sheet \"Preliminaries\" has no BILL NO. line, so it was read as bill 1.",
      "Bill 1 is titled \"Preliminaries\" on its sheet but \"Preliminaries and General\" on the Summary.",
      "The Summary lists bill 2, which is not in the workbook.",
      "Bill 1 is marked provisional on the Summary only."};
  EXPECT_EQ(p.checks, expected);
}

// ---- Whole files ----

std::string tempPath() {
  // mkstemp replaces the X's in place and creates the file, which reserves the name. The
  // descriptor is not needed, since callers open the path themselves, and removing the file is up
  // to them.
  std::string pattern = (std::filesystem::temp_directory_path() / "kestro-qs-test-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  ::close(fd);
  return pattern;
}

// A zip of deflated entries, as the bombs need.
std::string deflatedZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string path = tempPath();
  zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  for (const auto& [name, content] : entries) {
    zip_fileinfo info{};
    zipOpenNewFileInZip64(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 1);
    zipWriteInFileInZip(z, content.data(), static_cast<unsigned>(content.size()));
    zipCloseFileInZip(z);
  }
  // Closing writes the zip's central directory, so the file must not be read before this.
  zipClose(z, nullptr);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

// Builds the parts a workbook needs around the given sheet XML. Sheet i is named S1, S2 and so on,
// and the same rId joins its workbook entry to its file, so the two strings must stay in step.
std::vector<std::pair<std::string, std::string>> frame(const std::vector<std::string>& sheets) {
  std::string wb = "<workbook xmlns:r=\"r\"><sheets>", rels = "<Relationships>";
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    wb += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"http://x/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    out.push_back({"xl/worksheets/sheet" + n + ".xml", sheets[i]});
  }
  out.push_back({"xl/workbook.xml", wb + "</sheets></workbook>"});
  out.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
  return out;
}
std::string storedBook(const std::vector<std::string>& sheets) {
  std::vector<data::ZipEntry> entries;
  for (auto& [name, content] : frame(sheets)) entries.push_back({name, content});
  return data::zipStored(entries);
}
std::string sheetXml(const std::string& cells) { return "<worksheet><sheetData>" + cells + "</sheetData></worksheet>"; }

// Only the reader's own error is turned into text. Any other exception escapes and fails the test,
// and "(read)" marks a workbook that was accepted.
std::string refusal(const std::string& bytes) {
  try {
    documents::readXlsx(bytes);
  } catch (const documents::XlsxReadError& e) {
    return e.what();
  }
  return "(read)";
}

TEST(QsWorkbook, HostileFilesAreRefusedWithTheirSentence) {
  // The eight signature bytes of an OLE compound file and 504 zeros make 512 bytes, the size of
  // its header. This alone is taken for an old .xls workbook.
  std::string ole = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(504, '\0');
  // The stream name EncryptedPackage in UTF-16, two bytes a character. The length of 32 must be
  // given, because the string would otherwise end at the first zero byte.
  const std::string encrypted = ole + std::string("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32);
  std::vector<data::ZipEntry> many;
  // One part more than the 1,000 allowed.
  for (int i = 0; i < 1001; ++i) many.push_back({"p" + std::to_string(i), "x"});
  const std::string good = storedBook({sheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>")});
  // Each copy stays below the 50 MB limit for one part, but the five used below come to 225 MB and
  // pass the 200 MB limit for all of them.
  const std::string padded = sheetXml("") + std::string(45u << 20, ' ');
  struct Case {
    std::string name;
    std::string bytes;
    std::string sentence;
  };
  const std::string R = "That workbook could not be read: ";
  // Each file is built to break one limit, mostly by a narrow margin, so that no other refusal
  // answers first: 21 MB against 20, 51 MB against 50, 32,768 characters against 32,767.
  const Case cases[] = {
      {"too big", "PK" + std::string(21u << 20, 'x'), R + "it is larger than 20 MB."},
      {"not a zip", "hello", R + "it is not an .xlsx workbook."},
      {"an old workbook", ole, R + "it is an old .xls workbook. Save it as an .xlsx workbook and import it again."},
      {"encrypted", encrypted, R + "it is protected by a password."},
      {"too many parts", data::zipStored(many), R + "it has more than 1,000 parts."},
      {"cut short", good.substr(0, good.size() / 2), R + "the file is cut short or is no workbook."},
      {"a zip bomb", deflatedZip(frame({sheetXml("") + std::string(51u << 20, ' ')})),
       R + "its part xl/worksheets/sheet1.xml unpacks to more than 50 MB."},
      {"parts past all bounds", deflatedZip(frame({padded, padded, padded, padded, padded})),
       R + "its parts unpack to more than 200 MB."},
      {"the last row of a sheet", storedBook({sheetXml("<row r=\"1048576\"><c r=\"A1048576\"><v>1</v></c></row>")}),
       R + "sheet \"S1\", cell A1048576: it lies past row 100,000, more than a bill of quantities has."},
      {"a long text",
       storedBook({sheetXml("<row r=\"4\"><c r=\"B4\" t=\"inlineStr\"><is><t>" + std::string(32768, 'y') +
                            "</t></is></c></row>")}),
       R + "sheet \"S1\", cell B4: it holds a text of more than 32,767 characters."},
      {"a document type",
       storedBook({"<!DOCTYPE x [<!ENTITY a \"aaaa\">]>" + sheetXml("<row><c><v>&a;</v></c></row>")}),
       R + "its part xl/worksheets/sheet1.xml declares a document type, which a workbook never needs."},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.bytes), c.sentence) << c.name;
  // The uncut file is read, so the "cut short" refusal above comes from the cut and not from the
  // workbook itself.
  EXPECT_EQ(refusal(good), "(read)");
}

// Covers what the shared writer's files do not show. The boolean cell has no reference and so
// takes the column after J10, which is K10.
TEST(QsWorkbook, SharedStringsSharedFormulasAndTheUsedRange) {
  std::vector<data::ZipEntry> entries;
  for (auto& [name, content] : frame({
           "<worksheet><dimension ref=\"A1:L250\"/><sheetData>"
           "<row r=\"9\"><c r=\"B9\" t=\"s\"><v>1</v></c><c r=\"J9\"><f t=\"shared\" ref=\"J9:J11\" si=\"0\">"
           "J$8*2+$K8</f><v>4</v></c></row>"
           "<row r=\"10\"><c r=\"J10\"><f t=\"shared\" si=\"0\"/><v>8</v></c><c t=\"b\"><v>1</v></c></row>"
           "</sheetData></worksheet>",
           "<worksheet><sheetData/></worksheet>"})) {
    entries.push_back({name, content});
  }
  entries.push_back({"xl/sharedStrings.xml",
                     "<sst><si><t>zero</t></si><si><r><t>Rich </t></r><r><t>text</t></r><rPh><t>x</t></rPh></si></sst>"});
  const XlsxBook book = documents::readXlsx(data::zipStored(entries));
  ASSERT_EQ(book.sheets.size(), 2u);
  const XlsxSheet& s = book.sheets[0];
  // The declared range is kept as written, although the cells end at row 10. The second sheet
  // declares none and reports an empty one.
  EXPECT_EQ(s.usedRange, "A1:L250");
  EXPECT_EQ(s.lastRow, 10);  // nothing is read past the last cell
  // String numbers count from zero, so 1 is the second entry. Its rich text runs are joined and
  // the phonetic text in rPh is left out.
  EXPECT_EQ(s.at("B9")->text, "Rich text");
  EXPECT_EQ(s.at("J9")->formula, "J$8*2+$K8");
  // J10 holds only the shared index, so its formula is the one from J9 moved down a row: J$8 is
  // fixed and stays, while $K8 becomes $K9.
  EXPECT_EQ(s.at("J10")->formula, "J$8*2+$K9");
  EXPECT_EQ(s.at("J10")->number, 8);
  EXPECT_EQ(s.at("K10")->kind, XlsxCell::Kind::Boolean);
  EXPECT_TRUE(book.sheets[1].usedRange.empty());
  // The arguments are rows and then columns, so A1 moves to B3. The quoted "A1" and the function
  // name LOG10 look like references but must stay as they are.
  EXPECT_EQ(documents::shiftFormula("SUM(A1:B2)&\"A1\"+'My Sheet'!C3+LOG10(A1)", 2, 1),
            "SUM(B3:C4)&\"A1\"+'My Sheet'!D5+LOG10(B3)");
}

// The writer counts rows and columns from zero, so (4, 1) is B5. The sheet has no Description,
// Rate or Amount heading, and its items are still read.
TEST(QsWorkbook, AWorkbookFromTheSharedWriterReadsBack) {
  documents::XlsxWriter w("2026-12-17");
  const int ws = w.addSheet("Walls");
  w.text(ws, 0, 0, "Item");
  w.text(ws, 0, 8, "Unit");
  w.text(ws, 0, 9, "Qty");
  w.text(ws, 4, 1, "BILL NO. 1");
  w.text(ws, 6, 1, "WALLS");
  w.text(ws, 8, 0, "A");
  // Written as text, so it must come back as the item's description and not as a formula.
  w.text(ws, 8, 1, "=SUM(A1)");
  w.text(ws, 8, 8, "m2");
  w.number(ws, 8, 9, 12.5);
  w.text(ws, 9, 0, "B");
  w.text(ws, 9, 1, "Plaster");
  w.text(ws, 9, 8, "m2");
  // Lands in J10 and refers to the quantity of the item above. The file carries both formula and
  // cached 25, and the parsed line keeps the formula.
  w.formula(ws, 9, 9, "J9*2", 25);
  const XlsxBook book = documents::readXlsx(w.finish());
  const ParsedWorkbook p = parseQsWorkbook(book, "boq1");
  const auto items = itemsOf(p);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->text, "=SUM(A1)");
  EXPECT_EQ(items[0]->qtyMilli, 12500);
  EXPECT_EQ(items[1]->qtyFormula, "{" + items[0]->id + "}*2");
}

}  // namespace
}  // namespace kestro::testing
