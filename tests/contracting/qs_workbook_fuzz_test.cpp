// A bounded fuzz over the workbook reader: a small workbook's bytes and its sheet's XML mutated at
// random on a fixed seed for a few seconds. Each is read (and laid out as a bill) or refused with
// the reader's sentence, never anything else.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "app/contracting/boq_workbook.h"
#include "app/data/zip_stored.h"
#include "app/documents/xlsx_reader.h"

namespace kestro::testing {
namespace {

std::string bookOf(const std::string& sheet, const std::string& strings) {
  return data::zipStored({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"B\" r:id=\"rId1\"/></sheets></workbook>"},
                          {"xl/_rels/workbook.xml.rels",
                           "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" "
                           "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
                          {"xl/sharedStrings.xml", strings},
                          {"xl/worksheets/sheet1.xml", sheet}});
}

TEST(QsWorkbook, FuzzedWorkbooksAreReadOrRefusedWithASentence) {
  const std::vector<std::string> pieces = {
      "<row r=\"9\">", "</row>", "<c r=\"A9\" t=\"s\"><v>0</v></c>", "<c r=\"B9\" t=\"s\"><v>1</v></c>",
      "<c r=\"I9\" t=\"inlineStr\"><is><t>m2</t></is></c>", "<c r=\"J9\"><f>J10*2</f><v>4</v></c>",
      "<c r=\"J10\"><f t=\"shared\" ref=\"J10:J12\" si=\"0\">J9+$K$1</f></c>", "<c r=\"J11\"><f t=\"shared\" si=\"0\"/></c>",
      "<c r=\"K9\"><f>K10</f><v>2.5</v></c>", "<c r=\"L9\"><f>SUM(L3:L8)</f><v>1e308</v></c>", "<c r=\"ZZZZ1\"/>",
      "<c r=\"A99999999999\"/>", "<c t=\"b\"><v>1</v></c>", "<c t=\"s\"><v>99</v></c>", "<c><v>-0</v></c>",
      "<row>", "<row r=\"-1\">", "<c r=\"B3\" t=\"str\"><v>BILL NO. 7</v></c>",
      "<c r=\"B4\" t=\"str\"><v>Carried to Summary</v></c>", "<c r=\"J5\"><f>WEBSERVICE(A1)</f><v>1</v></c>",
      "<c r=\"J6\"><f>'x''y'!J9*[1]A!B2</f></c>", "&amp;", "&#0;", "<", ">", "\"", "\xFF", std::string(1, '\0')};
  const std::string strings = "<sst><si><t>A</t></si><si><t>Provide the sum of USD 100 (5 %)</t></si></sst>";
  std::mt19937 random(5304);
  const auto started = std::chrono::steady_clock::now();
  int read = 0, refused = 0;
  for (int i = 0; i < 100000 && std::chrono::steady_clock::now() - started < std::chrono::seconds(3); ++i) {
    std::string rows;
    const int n = static_cast<int>(random() % 30);
    for (int k = 0; k < n; ++k) rows += pieces[random() % pieces.size()];
    std::string bytes = bookOf("<worksheet><sheetData>" + rows + "</sheetData></worksheet>", strings);
    // Now and then the archive itself is broken: bytes flipped, cut or repeated.
    const int damage = static_cast<int>(random() % 4);
    for (int k = 0; k < damage && !bytes.empty(); ++k) {
      const std::size_t at = random() % bytes.size();
      if (random() % 3 == 0) bytes.resize(at);
      else bytes[at] = static_cast<char>(random());
    }
    try {
      const documents::XlsxBook book = documents::readXlsx(bytes);
      contracting::parseQsWorkbook(book, "boq");
      ++read;
    } catch (const documents::XlsxReadError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("That workbook could not be read: ", 0), 0u) << e.what();
      ++refused;
    }
  }
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace kestro::testing
