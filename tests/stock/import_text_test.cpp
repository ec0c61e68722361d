// The hostile-file reader both imports read through: every refusal names its line and gives no
// rows, and pasted rows are read by tabs.
#include "app/stock/import_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestro::stock {
namespace {

// Each text opens with at least one good line, so the empty rows show that the reader also drops
// what it had read before it met the fault.
TEST(ImportTextTest, RefusesHostileTextsNamingTheLineAndReadingNothing) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  // One name and 200 times ",x" make 201 cells, one past the limit of 200.
  const std::string longRow = [] {
    std::string s = "name";
    for (int i = 0; i < 200; ++i) s += ",x";
    return s;
  }();
  const std::vector<Case> cases = {
      {"quote left open", "name,price\nA,1\nB,\"2\nC,3\n", "Line 3: a quoted cell is never closed, so nothing was read."},
      {"NUL byte", "name\nA\nB\0C\n", "Line 3: the file holds a NUL byte, so it is not a spreadsheet's text and nothing was read."},
      {"not UTF-8", "name\nCaf\xE9\n",
       "Line 2: the text is not UTF-8, so nothing was read. Save the sheet as \"CSV UTF-8\" and choose it again."},
      {"cut sequence", "name\nA\n\xE2\x80", "Line 3: the text is not UTF-8, so nothing was read. Save the sheet as \"CSV UTF-8\" and choose it again."},
      {"201 columns", "sku\n" + longRow + "\n", "Line 2: a row has more than 200 columns, so nothing was read."},
  };
  for (const Case& c : cases) {
    // A std::string built from a literal stops at the first NUL, so the case's own text ends at B.
    // The explicit length of 11 keeps the NUL and what follows it. The choice hangs on the case's
    // name, so the two must change together.
    const ImportText r = readImportText(c.name == "NUL byte" ? std::string("name\nA\nB\0C\n", 11) : c.text);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error.value_or(""), c.error) << c.name;
    EXPECT_TRUE(r.rows.empty()) << c.name;
  }
}

TEST(ImportTextTest, RefusesTooManyRowsAndTooLargeAFileBeforeReading) {
  std::string many = "name\n";
  many.reserve(500'002 * 3);
  for (int i = 0; i < 500'000; ++i) many += "a\n";
  const ImportText rows = readImportText(many);
  EXPECT_FALSE(rows.ok);
  EXPECT_EQ(rows.error.value_or(""),
            "Line 500001: the file has more than 500,000 rows, so nothing was read. Split it into smaller files.");
  // Blank lines are not rows.
  std::string blanks = "name\n";
  for (int i = 0; i < 600'000; ++i) blanks += ",\n";
  EXPECT_TRUE(readImportText(blanks).ok);

  const std::string big(IMPORT_MAX_BYTES + 1, 'a');
  const ImportText large = readImportText(big);
  EXPECT_FALSE(large.ok);
  EXPECT_EQ(large.error.value_or(""), "This file is larger than 64 MB, so nothing was read. Split it into smaller files.");
}

TEST(ImportTextTest, ReadsPastedTabsByTabsAndKeepsSourceLines) {
  const ImportText pasted = readImportText("sku\tname\tprice\nA1\tBolt, 10mm\t1.50\n\nB2\t\"Nut\nlarge\"\t2\n");
  ASSERT_TRUE(pasted.ok);
  EXPECT_EQ(pasted.delimiter, '\t');
  ASSERT_EQ(pasted.rows.size(), 3u);
  EXPECT_EQ(pasted.rows[1].cells, (std::vector<std::string>{"A1", "Bolt, 10mm", "1.50"}));
  EXPECT_EQ(pasted.rows[2].line, 4);
  EXPECT_EQ(pasted.rows[2].cells[1], "Nut\nlarge");

  // The tab inside the quoted cell must not sway the choice of delimiter, and the exact cells
  // below show that the \r of the line ending is not kept.
  const ImportText csv = readImportText("\xEF\xBB\xBFsku,name\r\nA1,\"Bolt\tbig\"\r\n");
  ASSERT_TRUE(csv.ok);
  EXPECT_EQ(csv.delimiter, ',');
  EXPECT_EQ(csv.rows[1].cells, (std::vector<std::string>{"A1", "Bolt\tbig"}));
}

}  // namespace
}  // namespace kestro::stock
