/*
 * Covers small helpers that turn stored data into text and back: CSV reading and writing, HTML
 * escaping, payment details for documents, product kinds and SQL booleans. They are plain
 * functions on values, so the tests need no fixture. The CSV tests work as a pair: the reader is
 * checked on fixed text, the writer on single cells, and then written rows must come back
 * unchanged through the reader.
 */
#include <gtest/gtest.h>

#include <random>

#include "app/data/csv.h"
#include "app/data/html.h"
#include "app/data/payment_details.h"
#include "app/data/product_kinds.h"
#include "app/data/sql_bool.h"

namespace kestro::data {
namespace {

TEST(Csv, ReadsRowsWithTheLineEachBeganOn) {
  const std::string text =
      "\xEF\xBB\xBF"
      "sku,name,price\r\n"
      "A1,\"Tea, black\",2.50\r\n"
      "\r\n"
      " , ,\n"
      "B2,\"Two\nlines\",\"say \"\"hi\"\"\"\n"
      "C3,half\"quoted, part\"x,\"keep\rCR\"\n"
      "D4,last";
  std::vector<CsvRow> rows = parseCsv(text);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"sku", "name", "price"}));
  EXPECT_EQ(rows[0].line, 1);
  EXPECT_EQ(rows[1].cells, (std::vector<std::string>{"A1", "Tea, black", "2.50"}));
  EXPECT_EQ(rows[1].line, 2);
  // Blank rows (lines 3 and 4) are left out; the quoted line break is kept and counted.
  EXPECT_EQ(rows[2].cells, (std::vector<std::string>{"B2", "Two\nlines", "say \"hi\""}));
  EXPECT_EQ(rows[2].line, 5);
  // A quote in the middle of a cell also opens a quoted stretch: the comma inside it is kept as
  // text and the quotes themselves disappear.
  EXPECT_EQ(rows[3].cells, (std::vector<std::string>{"C3", "halfquoted, partx", "keep\rCR"}));
  EXPECT_EQ(rows[3].line, 7);
  EXPECT_EQ(rows[4].cells, (std::vector<std::string>{"D4", "last"}));
  EXPECT_EQ(rows[4].line, 8);

  EXPECT_EQ(parseCsvCells("a;b\n1;2", ';'),
            (std::vector<std::vector<std::string>>{{"a", "b"}, {"1", "2"}}));
  EXPECT_TRUE(parseCsv("").empty());
  // A quote left open runs to the end of the text, so the comma belongs to the cell.
  EXPECT_EQ(parseCsvCells("\"unterminated,cell"),
            (std::vector<std::vector<std::string>>{{"unterminated,cell"}}));
  // A delimiter at the very end still opens one more cell, which is empty.
  EXPECT_EQ(parseCsvCells("a,"), (std::vector<std::vector<std::string>>{{"a", ""}}));
}

// The delimiter that occurs more often outside quotes wins. In the last case the semicolon appears
// six times and the comma once. Text without any candidate is read as comma separated, so a file
// of one column still works.
TEST(Csv, SniffsTheDelimiter) {
  struct Case {
    const char* text;
    char delimiter;
  };
  const Case cases[] = {
      {"a;b;c\n1;2;3", ';'},
      {"a,b,c\r\n1,2,3\r\n", ','},
      {"a\tb\n1\t2", '\t'},
      {"a|b|c\n1|2|3", '|'},
      {"\"x;y\",b\n\"1;2\",3", ','},  // delimiters inside quotes do not count
      {"name\nTea", ','},             // nothing to tell by
      {"", ','},
      {"a,b;c\n1,2;3", ','},  // a tie keeps the earlier candidate
      {"a;b;c;d\n1;2;3;4\nx,y", ';'},
  };
  for (const Case& c : cases) EXPECT_EQ(sniffDelimiter(c.text), c.delimiter) << c.text;
  // Three commas stand in the text, but the one between b and c is quoted.
  EXPECT_EQ(countDelimiter("a,\"b,c\",d", ','), 2);
}

// Text opening with =, +, -, @ or a tab gets an apostrophe in front, because a spreadsheet could
// run it as a formula. A plain number such as -12.5 is spared, while +27 77 123 is not one because
// of its spaces. The apostrophe goes in before the quoting, so =1,2 ends up with it inside the
// quotes.
TEST(Csv, WritesCellsThatNoSpreadsheetRuns) {
  struct Case {
    Value value;
    const char* cell;
  };
  const Case cases[] = {
      {std::string("-12.5"), "-12.5"},      {std::string("-abc"), "'-abc"},
      {std::string("=SUM(A1)"), "'=SUM(A1)"}, {std::string("+27 77 123"), "'+27 77 123"},
      {std::string("@cmd"), "'@cmd"},       {std::string("\tx"), "'\tx"},
      {std::string("a,b"), "\"a,b\""},      {std::string("say \"hi\""), "\"say \"\"hi\"\"\""},
      {std::string("=1,2"), "\"'=1,2\""},   {std::string("two\nlines"), "\"two\nlines\""},
      {null(), ""},                         {std::int64_t{-5}, "-5"},
      {2.5, "2.5"},                         {std::string("1-2"), "1-2"},
  };
  for (const Case& c : cases) EXPECT_EQ(csvCell(c.value), c.cell);

  std::vector<std::vector<Value>> rows = {{std::string("sku"), std::string("qty")},
                                          {std::string("A,1"), std::int64_t{3}}};
  // A byte order mark is written unless the second argument is false. Lines end in CR LF, the last
  // one too.
  EXPECT_EQ(toCsv(rows), "\xEF\xBB\xBFsku,qty\r\n\"A,1\",3\r\n");
  EXPECT_EQ(toCsv(rows, false), "sku,qty\r\n\"A,1\",3\r\n");
  EXPECT_EQ(toCsv(std::vector<std::vector<std::string>>{}, false), "");
  // What is written reads back the same.
  std::vector<std::vector<std::string>> text = {{"a\"b", "c,d", "e\nf"}, {"x", "", "z"}};
  EXPECT_EQ(parseCsvCells(toCsv(text)), text);
}

TEST(Csv, MalformedAndRandomTextNeverBreaksTheReader) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(20260315);
  const std::string alphabet = "ab ,;\t|\"\r\n\xEF\xBB\xBF";
  auto randomText = [&](std::size_t maxLength) {
    std::string s(rng() % maxLength, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int i = 0; i < 2000; ++i) {
    const std::string text = randomText(40);
    // The sniffed delimiter is used so that rows are split in different ways. The checks hold for
    // whatever text comes up: line numbers start at 1 and no row is without cells.
    for (const CsvRow& row : parseCsv(text, sniffDelimiter(text))) {
      EXPECT_GE(row.line, 1);
      EXPECT_FALSE(row.cells.empty());
    }
  }
  // Whatever cells are written read back the same (cells that open with a formula sign are
  // written guarded on purpose, and blank rows are left out, so neither is made here).
  const std::string cellAlphabet = "ab ,\"\r\n;";
  for (int i = 0; i < 500; ++i) {
    std::vector<std::vector<std::string>> rows(1 + rng() % 3);
    for (auto& row : rows) {
      row.resize(1 + rng() % 4);
      for (auto& cell : row) {
        cell.assign(rng() % 6, ' ');
        for (char& c : cell) c = cellAlphabet[rng() % cellAlphabet.size()];
        cell.insert(0, "k");  // no cell opens with a formula sign, no row is blank
      }
    }
    EXPECT_EQ(parseCsvCells(toCsv(rows)), rows);
  }
}

TEST(Html, EscapesMarkup) {
  // The apostrophe is left alone, so an attribute built from this text has to use double quotes.
  // The ampersand is escaped once, not again inside the other entities.
  EXPECT_EQ(escapeHtml("<b>\"Tom & Jerry's\"</b>"), "&lt;b&gt;&quot;Tom &amp; Jerry's&quot;&lt;/b&gt;");
}

PaymentDetail detail(std::string heading) {
  PaymentDetail d;
  // The heading is copied here before the next line moves it away; the other way round the id
  // could end up empty.
  d.id = heading;
  d.heading = std::move(heading);
  return d;
}

TEST(PaymentDetails, RowsChoiceAndHtml) {
  PaymentDetail bank = detail("CBZ");
  bank.accountName = " Kestro Traders ";
  bank.bankName = "CBZ Bank";
  bank.branchCode = "  ";
  bank.swiftCode = "COBZZWHA";
  // The middle account has a blank number and yields no row. Two remain, so the label is plural
  // and stands on the first row alone; a single account, as in the next detail, gets the singular.
  bank.accounts = {{"Main", "0123456789"}, {"", " "}, {"USD", "9876543210"}};
  std::vector<PaymentDetailRow> rows = paymentDetailRows(bank);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : rows) got.emplace_back(r.label, r.value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"Account Name", "Kestro Traders"},
                     {"Account Numbers", "Main: 0123456789"},
                     {"", "USD: 9876543210"},
                     {"Bank Name", "CBZ Bank"},
                     {"Swift Code", "COBZZWHA"}}));

  PaymentDetail one = detail("");
  one.accounts = {{"", "4455"}};
  EXPECT_EQ(paymentDetailRows(one).front().label, "Account Number");
  EXPECT_EQ(paymentDetailRows(one).front().value, "4455");

  PaymentDetail empty = detail("Nothing");
  // An account's label without a number does not count as content.
  empty.accounts = {{"Main", "  "}};
  EXPECT_FALSE(hasPaymentDetailContent(empty));
  PaymentDetail noteOnly = detail("Mobile <money>");
  noteOnly.note = " Pay by EcoCash & quote the invoice ";
  noteOnly.sortOrder = -1;
  noteOnly.showOnStatement = false;
  EXPECT_TRUE(hasPaymentDetailContent(noteOnly));
  PaymentDetail retired = bank;
  retired.active = false;

  std::vector<PaymentDetail> all = {bank, empty, noteOnly, retired, one};
  auto ids = [](const std::vector<PaymentDetail>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(d.id);
    return out;
  };
  // The sort order of -1 puts the note first, and the others keep their given order. The retired
  // detail shares the id CBZ, so one CBZ in the list shows that it was left out, as was the one
  // without content.
  EXPECT_EQ(ids(paymentDetailsFor(all, "invoice")), (std::vector<std::string>{"Mobile <money>", "CBZ", ""}));
  EXPECT_EQ(ids(paymentDetailsFor(all, "statement")), (std::vector<std::string>{"CBZ", ""}));

  EXPECT_EQ(paymentDetailsHtml({}), "");
  // A detail without a heading gets Banking Details instead, and heading and note are escaped. An
  // empty list above gives no wrapper at all, so nothing appears on the document.
  EXPECT_EQ(paymentDetailsHtml({noteOnly, one}),
            "<div class=\"paydetails\">"
            "<div class=\"paydetail\"><h3>Mobile &lt;money&gt;</h3>"
            "<div class=\"note\">Pay by EcoCash &amp; quote the invoice</div></div>"
            "<div class=\"paydetail\"><h3>Banking Details</h3>"
            "<table><tr><th>Account Number:</th><td>4455</td></tr></table></div>"
            "</div>");
  EXPECT_NE(paymentDetailsHtml({bank}).find("<tr><th></th><td>USD: 9876543210</td></tr>"),
            std::string::npos);
}

// Unknown or empty kinds read as stock. Keeping stock depends on both kind and unit: gadget reads
// as stock, but its unit of hour means there is nothing to count. Menu items are sold without
// stock of their own, and ingredients are stocked but not sold.
TEST(ProductKinds, KindsAndStockKeeping) {
  struct Case {
    const char* kind;
    const char* unit;
    const char* kindRead;
    bool sellable;
    bool keeps;
  };
  const Case cases[] = {
      {"stock", "each", "stock", true, true},     {"ingredient", "kg", "ingredient", false, true},
      {"menu", "each", "menu", true, false},      {"", "each", "stock", true, true},
      {"gadget", "hour", "stock", true, false},   {"stock", "service", "stock", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(productKind(c.kind), c.kindRead);
    EXPECT_EQ(isSellable(c.kind), c.sellable);
    EXPECT_EQ(keepsStock(c.kind, c.unit), c.keeps) << c.kind << " " << c.unit;
  }
  Product p;
  p.kind = "menu";
  EXPECT_FALSE(keepsStock(p));
  EXPECT_EQ(productKindLabel("ingredient"), "Ingredient");
  EXPECT_EQ(productKindLabel("odd"), "Sold as bought");
}

TEST(SqlBool, OnlyOneIsTrue) {
  EXPECT_TRUE(fromSqlBool(std::int64_t{1}));
  EXPECT_TRUE(fromSqlBool(std::string("1")));
  EXPECT_FALSE(fromSqlBool(std::int64_t{2}));
  // Text is compared with 1, so even the word true reads as false.
  EXPECT_FALSE(fromSqlBool(std::string("true")));
  EXPECT_FALSE(fromSqlBool(null()));
  EXPECT_EQ(toSqlBool(true), 1);
}

}  // namespace
}  // namespace kestro::data
