// A quantity surveyor's workbook through the store: read, made a bill of quantities, exported
// and printed; a hostile or empty one refused with its sentence.
#include <gtest/gtest.h>

#include "app/contracting/boq_workbook.h"
#include "app/documents/xlsx_reader.h"
#include "app/documents/xlsx_writer.h"
#include "base/base64.h"
#include "tests/contracting/ui/boq_fixture.h"

namespace kestro::testing {
namespace {

// Builds the workbook the first test imports. Rows and columns count from 0, so row 8, column 9 is
// cell J9, and the headings in row 0 stand in the sheet's first row.
std::string qsWorkbook() {
  documents::XlsxWriter w("2026-12-17");
  const int ws = w.addSheet("1. Walls");
  const char* heads[] = {"Item", "Description", "", "", "", "", "", "", "Unit", "Qty", "Rate", "Amount"};
  for (int c = 0; c < 12; ++c) {
    if (*heads[c]) w.text(ws, 0, c, heads[c]);
  }
  w.text(ws, 4, 1, "BILL NO. 1");
  w.text(ws, 6, 1, "WALLS");
  w.text(ws, 8, 0, "A");
  w.text(ws, 8, 1, "Brickwork in one brick walls");
  w.text(ws, 8, 8, "m2");
  w.number(ws, 8, 9, 40);
  w.number(ws, 8, 10, 12.5);
  w.text(ws, 9, 0, "B");
  w.text(ws, 9, 1, "Plaster");
  w.text(ws, 9, 8, "m2");
  // J9 is the 40 of item A, so the formula gives 80, passed along as the cell's stored result.
  w.formula(ws, 9, 9, "J9*2", 80);
  w.text(ws, 10, 0, "C");
  w.text(ws, 10, 1, "Data point");
  w.text(ws, 10, 8, "No");
  // A function that a bill cannot work, with 136 as its stored result: the import has to fall back
  // on that number.
  w.formula(ws, 10, 9, "WEBSERVICE(\"http://example.invalid\")", 136);
  return w.finish();
}

TEST_F(BoqTest, AWorkbookIsReadMadeABillExportedAndPrinted) {
  const json read =
      act("readQsWorkbook", json::array({{{"fileName", "/tmp/QS Walls.xlsx"}, {"base64", base::encodeBase64(qsWorkbook())}}}));
  ASSERT_EQ(read["ok"], true) << read.dump();
  EXPECT_EQ(read["items"], 3);
  EXPECT_EQ(read["sourceFile"], "QS Walls.xlsx");
  // Row 10, column 9 as written is J11 as a person reads the sheet.
  EXPECT_EQ(read["checks"], json::array({"Sheet \"1. Walls\", cell J11: its formula uses WEBSERVICE, which a bill of "
                                         "quantities cannot use, so its value 136 was kept."}));
  const json made = act("createBoq", json::array({{{"title", "Walls"}, {"sectionNo", read["sectionNo"]},
                                                   {"sourceFile", read["sourceFile"]}, {"bills", read["bills"]},
                                                   {"lines", read["lines"]}}}));
  ASSERT_EQ(made["ok"], true) << made.dump();
  const std::string id = made["id"];
  const auto w = worked(id);
  ASSERT_EQ(w.itemList.size(), 3u);
  // Quantities are held in thousandths: 80 is 80000, and the 136 below is 136000.
  EXPECT_EQ(w.itemList[1].qtyMilli, 80000);
  EXPECT_EQ(w.itemList[2].qtyMilli, 136000);
  // Item C keeps its number but loses the formula, so it is now a typed quantity.
  EXPECT_FALSE(w.itemList[2].line.qtyFormula);

  const json saved = act("exportBoqWorkbook", json::array({id, true}));
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(saved["fileName"], made["number"].get<std::string>() + " Walls priced.xlsx");
  const auto bytes = base::decodeBase64(saved["save"]["download"]["base64"].get<std::string>());
  ASSERT_TRUE(bytes);
  // Reading the exported bytes back through the import's own parser shows that all three items
  // survive the round trip.
  const auto back = contracting::parseQsWorkbook(documents::readXlsx(*bytes), id);
  EXPECT_EQ(back.lines.size(), 3u);

  const json printed = act("printBoq", json::array({id, false}));
  ASSERT_EQ(printed["ok"], true) << printed.dump();
  EXPECT_EQ(printed["print"]["jobName"], made["number"].get<std::string>() + " Walls");
  // The false passed to printBoq asks for the bill without prices, and the dialog has to say so;
  // the true passed to the export gave the "priced" file name.
  EXPECT_NE(printed["print"]["dialogHtml"].get<std::string>().find(", unpriced"), std::string::npos);
}

TEST_F(BoqTest, AWorkbookThatCannotBeUsedIsRefused) {
  EXPECT_EQ(act("readQsWorkbook", json::array({{{"fileName", "a.xls"},
                                                {"base64", base::encodeBase64("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 old")}}})),
            refused("That workbook could not be read: it is an old .xls workbook. Save it as an .xlsx workbook and "
                    "import it again."));
  documents::XlsxWriter w("2026-12-17");
  w.text(w.addSheet("Notes"), 3, 1, "Nothing priced here.");
  EXPECT_EQ(act("readQsWorkbook", json::array({{{"fileName", "n.xlsx"}, {"base64", base::encodeBase64(w.finish())}}})),
            refused("No items were found in that workbook. It should have the item letter in column A, the "
                    "description from column B, and Unit and Qty headings in its first two rows."));
  // 28 × 2^20 base64 characters stand for three quarters as many bytes, 21 × 2^20, which is just
  // past the limit. The text is not a workbook either, but the size is what gets reported.
  EXPECT_EQ(act("readQsWorkbook", json::array({{{"base64", std::string(28u << 20, 'A')}}})),
            refused("That workbook could not be read: it is larger than 20 MB."));
}

}  // namespace
}  // namespace kestro::testing
