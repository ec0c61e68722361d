// Reading bank statements: the amount and date cells, the heading row, date order, the balance
// check, real-looking bank files, hostile ones, the decoding of their bytes, and a parser that
// survives any mutation of a good file.
#include <gtest/gtest.h>

#include <random>

#include "app/books/bank_statement.h"

namespace kestro::books {
namespace {

using namespace std::string_literals;

// Expected values are whole cents with the sign carrying direction, and nullopt stands for a cell
// that is not an amount at all, which is different from a zero.
TEST(BankStatementAmounts, CellsReadAsCents) {
  struct Case {
    std::string cell;
    // Empty for a cell that must be refused. The parser tells such a row from one that really says
    // 0.00, which it keeps.
    std::optional<std::int64_t> cents;
  };
  // A lone separator followed by exactly three digits groups thousands, so "12.345" is 12,345.00
  // and gives 1234500, while "12.3" is 12.30 and gives 1230. With both separators present the last
  // one is the decimal, whichever it is. DR makes the figure negative when a space precedes it:
  // "100 DR" is -10000 but "100DR" stays 10000. Twenty nines do not fit in 64 bits and give
  // nullopt instead of a wrapped number. The euro literal is split because a 7 straight after \xAC
  // would be read as part of the hex escape.
  const std::vector<Case> cases = {
      {"1,234.56", 123456},  {"1.234,56", 123456}, {"1 234,56", 123456},  {"USD 1,234.56", 123456},
      {"(250.00)", -25000},  {"-250", -25000},     {"250.00 DR", -25000}, {"100DR", 10000},
      {"100 DR", -10000},    {"CR 100", 10000},    {"100 cr.", 10000},    {"12.345", 1234500},
      {"12.3", 1230},        {"1.234", 123400},    {"+5", 500},           {"$0.05", 5},
      {"\xE2\x82\xAC" "7,5", 750},                  {"", std::nullopt},    {"-", std::nullopt},
      {"--", std::nullopt},  {".", std::nullopt},  {"abc", std::nullopt}, {"1-2", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  // EXPECT lets the loop run on after a mismatch, and the cell is printed to tell the rows apart.
  for (const Case& c : cases) EXPECT_EQ(readStatementAmount(c.cell), c.cents) << c.cell;
}

// Dates come back as year-month-day text whatever form they were read in, or as nullopt when the
// calendar has no such day.
TEST(BankStatementDates, FormsAndTheCalendar) {
  struct Case {
    std::string cell;
    // Settles purely numeric dates alone. A date that starts with its year, or one that names its
    // month, reads the same under either order, which is why several rows pass the order that
    // would mislead.
    std::string order;
    std::optional<std::string> date;
  };
  // 03/07/2024 is 3 July read day first and 7 March read month first. Two-digit years fall in both
  // centuries: 24 gives 2024 and 99 gives 1999. The leap rule is checked at its exception too:
  // 2024 has a 29 February, while 2023 does not and neither does 1900, a century year not
  // divisible by 400. A time after the date is dropped.
  const std::vector<Case> cases = {
      {"2024-07-03", "mdy", "2024-07-03"},
      {"2024/7/3 14:05", "dmy", "2024-07-03"},
      {"03 Jul 2024", "mdy", "2024-07-03"},
      {"3-July-24", "dmy", "2024-07-03"},
      {"Jul 3, 2024", "dmy", "2024-07-03"},
      {"4 Sept 2024", "dmy", "2024-09-04"},
      {"03/07/2024", "dmy", "2024-07-03"},
      {"03/07/2024", "mdy", "2024-03-07"},
      {"03.07.99", "dmy", "1999-07-03"},
      {"31/04/2024", "dmy", std::nullopt},
      {"29/02/2023", "dmy", std::nullopt},
      {"29/02/2024", "dmy", "2024-02-29"},
      {"29/02/1900", "dmy", std::nullopt},
      {"13/13/2024", "dmy", std::nullopt},
      {"3 Foo 2024", "dmy", std::nullopt},
      {"Total", "dmy", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(readStatementDate(c.cell, c.order), c.date) << c.cell;
}

// Keeps the lines in parsed order, so comparing the whole vector catches a missing, extra or
// reordered line at once.
std::vector<std::string> dates(const ParsedStatement& p) {
  std::vector<std::string> out;
  for (const auto& l : p.lines) out.push_back(l.date);
  return out;
}

// Signed cents in the same order as dates(), so position n in both vectors describes the same
// line.
std::vector<std::int64_t> amounts(const ParsedStatement& p) {
  std::vector<std::int64_t> out;
  for (const auto& l : p.lines) out.push_back(l.amountMinor);
  return out;
}

constexpr std::string_view AMBIGUOUS =
    "Nothing in the file settles whether the dates are day/month or month/day. They have been read day first. Check "
    "a line where the day is above the twelfth.";

TEST(BankStatementParse, ABankExportWithLetterheadSemicolonsAndDrCrColumns) {
  // Semicolons separate the cells because the comma is the decimal mark here. The heading sits
  // below three letterhead rows and a blank one, and has to be found by its words, not by its
  // position.
  const std::string file =
      "CBZ Bank Limited;;;;;\n"
      "Statement of account;;;;;\n"
      "Account: 01234567890;;;;;\n"
      ";;;;;\n"
      "Txn Date;Narrative;Ref No.;Dr;Cr;Running Balance\n"
      "01/03/2026;Opening transfer;;;;1000,00\n"
      "02/03/2026;POS SALES SETTLEMENT;T-881;;1.250,00;2.250,00\n"
      "14/03/2026;SMS ALERT FEE;;2,50;;2.247,50\n"
      ";Total;;2,50;1.250,00;\n";
  const ParsedStatement p = parseBankStatement(file);
  // ASSERT ends the test here, because the checks below dereference the columns and index the
  // lines. The message reads the problem only when there is one.
  ASSERT_FALSE(p.problem) << *p.problem;
  ASSERT_TRUE(p.columns);
  // Rows are counted from one and include the blank row, so the heading is 5. The column numbers
  // below it are counted from zero.
  EXPECT_EQ(p.columns->headerRow, 5);
  EXPECT_EQ(p.columns->date, 0);
  EXPECT_EQ(p.columns->description, 1);
  EXPECT_EQ(p.columns->reference, 2);
  EXPECT_EQ(p.columns->debit, 3);
  EXPECT_EQ(p.columns->credit, 4);
  EXPECT_EQ(p.columns->balance, 5);
  // The first row carries no figure in either column: no amount, skipped as the total is.
  EXPECT_EQ(dates(p), (std::vector<std::string>{"2026-03-02", "2026-03-14"}));
  // Credits are positive and debits negative: 1.250,00 in Cr gives 125000, and 2,50 in Dr gives
  // -250.
  EXPECT_EQ(amounts(p), (std::vector<std::int64_t>{125000, -250}));
  EXPECT_EQ(p.lines[0].reference, "T-881");
  // The row number is that of the file, letterhead included, so a user can find the line. The id
  // counts kept lines instead: the skipped row 6 did not use up "s1".
  EXPECT_EQ(p.lines[0].sourceRow, 7);
  EXPECT_EQ(p.lines[0].id, "s1");
  // The last kept line's balance, 2.247,50. The total row below it has no balance and must not
  // clear the figure.
  EXPECT_EQ(p.closingBalanceMinor, 224750);
  // The first kept line's balance less its own amount: 225000 - 125000 = 100000, which agrees with
  // the balance printed on the skipped opening row.
  EXPECT_EQ(p.openingBalanceMinor, 100000);
  // Settled by 14/03/2026, since 14 cannot be a month. The other dates could be read either way.
  EXPECT_EQ(p.dateOrder, "dmy");
  EXPECT_EQ(p.warnings,
            (std::vector<std::string>{"2 rows were skipped because they had no readable date or amount. Totals and "
                                      "subheadings in the file are skipped this way, but check the count against "
                                      "the statement."}));
}

// Each case states the complete result, so a warning that appears where none is expected fails as
// surely as one that is missing.
TEST(BankStatementParse, HeadingsColumnsAndWarnings) {
  struct Case {
    std::string name;
    std::string file;
    StatementParseOptions options;
    std::vector<std::string> dates;
    std::vector<std::int64_t> amounts;
    std::vector<std::string> warnings;
    std::optional<std::string> problem;
  };
  std::string letterhead;
  for (int i = 0; i < 30; ++i) letterhead += "Letterhead line " + std::to_string(i) + "\n";
  const std::string noColumns =
      "Could not find the columns. The file needs a heading row with a date column and either an amount column or "
      "separate debit and credit columns.";
  const std::vector<Case> cases = {
      {"empty", "  \n ", {}, {}, {}, {}, "The file is empty."},
      {"heading past row 30", letterhead + "Date,Amount\n2026-03-01,5\n", {}, {}, {}, {}, noColumns},
      {"value is the amount, value date the date",
       "Value Date,Details,Value\n2026-03-01,Cash in,5.00\n",
       {},
       {"2026-03-01"},
       {500},
       {},
       std::nullopt},
      {"month first proved", "Date,Amount\n03/13/2026,1\n03/01/2026,2\n", {}, {"2026-03-13", "2026-03-01"}, {100, 200},
       {}, std::nullopt},
      {"nothing settles the order", "Date,Amount\n03/01/2026,1\n", {}, {"2026-01-03"}, {100}, {std::string(AMBIGUOUS)},
       std::nullopt},
      {"the order given", "Date,Amount\n03/01/2026,1\n", {"mdy", "x"}, {"2026-03-01"}, {100}, {}, std::nullopt},
      {"the month-13 conflict",
       "Date,Amount\n13/02/2024,1\n02/13/2024,2\n",
       {},
       {"2024-02-13"},
       {100},
       {"The dates are not written consistently: some rows put the day first and others the month. They have been "
        "read day first. Check the first and last line against the statement.",
        "1 row was skipped because they had no readable date or amount. Totals and subheadings in the file are "
        "skipped this way, but check the count against the statement."},
       std::nullopt},
      {"both columns netted",
       "Date,Debit,Credit\n2026-03-01,10,25\n",
       {},
       {"2026-03-01"},
       {1500},
       {"Line 2 has a figure in both the debit and the credit column. It has been read as the two netted off."},
       std::nullopt},
      {"zero and zero kept", "Date,Debit,Credit\n2026-03-01,0.00,0.00\n", {}, {"2026-03-01"}, {0}, {}, std::nullopt},
      {"nothing readable", "Date,Amount\nTotal,5\n", {}, {}, {}, {},
       "No lines could be read. The dates or the amounts are not in a form we recognise."},
      {"newest first",
       "Date,Description,Amount,Balance\n2026-03-03,c,10,130\n2026-03-02,b,10,120\n2026-03-01,a,10,110\n",
       {},
       {"2026-03-03", "2026-03-02", "2026-03-01"},
       {1000, 1000, 1000},
       {"Every line disagrees with the statement's own balance column. The money in and money out columns have "
        "probably been read the wrong way round. Do not post from this import until it is checked."},
       std::nullopt},
      {"one pair disagrees",
       "Date,Amount,Balance\n2026-03-01,10,110\n2026-03-02,10,120\n2026-03-03,10,125\n",
       {},
       {"2026-03-01", "2026-03-02", "2026-03-03"},
       {1000, 1000, 1000},
       {"1 of 2 lines disagree with the statement's own balance column, starting at line 4. Check those lines before "
        "matching."},
       std::nullopt},
  };
  for (const Case& c : cases) {
    const ParsedStatement p = parseBankStatement(c.file, c.options);
    EXPECT_EQ(p.problem, c.problem) << c.name;
    EXPECT_EQ(dates(p), c.dates) << c.name;
    EXPECT_EQ(amounts(p), c.amounts) << c.name;
    EXPECT_EQ(p.warnings, c.warnings) << c.name;
  }
  // Index 10 is the "newest first" row. A case inserted above it moves it, and this number must
  // follow.
  const ParsedStatement newest = parseBankStatement(cases[10].file);
  EXPECT_EQ(newest.closingBalanceMinor, 11000);  // the oldest line's, printed last
  // The second option is the prefix of the line ids. Leaving the order unset still lets the file
  // decide it.
  EXPECT_EQ(parseBankStatement("Date,Amount\n2026-03-01,5\n", {std::nullopt, "p"}).lines[0].id, "p1");
}

// Refusal is for the whole file: good rows before the bad one are not returned either.
TEST(BankStatementParse, HostileFilesAreRefusedNamingTheLine) {
  struct Case {
    std::string name;
    std::string file;
    std::string problem;
  };
  std::string many = "Date,Amount\n";
  // One row more than the 100,000 allowed, so the test sits right on the limit.
  for (int i = 0; i < 100001; ++i) many += "2026-03-01,1\n";
  const std::vector<Case> cases = {
      {"formula in the description", "Date,Description,Amount\n2026-03-01,ok,1\n2026-03-02,=HYPERLINK(\"x\"),2\n",
       "Line 3 holds a spreadsheet formula. Export the statement as plain values."},
      {"formula in the reference", "Date,Description,Reference,Amount\n2026-03-01,ok,  @SUM(A1),1\n",
       "Line 2 holds a spreadsheet formula. Export the statement as plain values."},
      {"NUL byte", "Date,Amount\n2026-03-01,1\n2026-03-02,\0" "2\n"s,
       "Line 3 holds a NUL byte, so this is not a text file. Export the statement as CSV."},
      {"unclosed quote", "Date,Description,Amount\n2026-03-01,\"ok\",1\n2026-03-02,\"open,2\n2026-03-03,x,3\n",
       "Line 3 opens a quote that is never closed. Export the statement again and import the new file."},
      {"too many rows", many,
       "The file has more than 100,000 rows, which is far more than a bank statement holds. Export a shorter "
       "period."},
      {"too large", std::string(MAX_STATEMENT_BYTES + 1, 'a'),
       "The file is larger than 10 MB, which is far more than a bank statement holds. Export a shorter period."},
  };
  for (const Case& c : cases) {
    const ParsedStatement p = parseBankStatement(c.file);
    EXPECT_EQ(p.problem, c.problem) << c.name;
    // Guards against half an import: a caller that overlooked the problem would still find nothing
    // to post.
    EXPECT_TRUE(p.lines.empty()) << c.name;
  }
  // A minus is a plain negative figure, not a formula.
  EXPECT_FALSE(parseBankStatement("Date,Description,Amount\n2026-03-01,-5 fee,1\n").problem);
}

TEST(BankStatementDecode, UnicodeTextAndWindows1252) {
  // The UTF-8 form, which is also the text the other encodings must decode to. The accented letter
  // and the dash are what tells the encodings apart.
  const std::string csv = "Date,Description,Amount\n2026-03-01,Caf\xC3\xA9 \xE2\x80\x93 rent,-5\n";
  // UTF-16 little-endian with its byte-order mark, as spreadsheets save "Unicode text".
  std::u16string wide = u"Date,Description,Amount\n2026-03-01,Caf\u00e9 \u2013 rent,-5\n";
  // The byte-order marks: FF FE announces the low byte first, FE FF the high byte first.
  std::string le = "\xFF\xFE";
  std::string be = "\xFE\xFF";
  // Each 16-bit unit is split by hand, so the result does not depend on the byte order of the
  // machine running the test. The dash U+2013 becomes 13 20 in one string and 20 13 in the other.
  for (char16_t c : wide) {
    le += static_cast<char>(c & 0xFF);
    le += static_cast<char>(c >> 8);
    be += static_cast<char>(c >> 8);
    be += static_cast<char>(c & 0xFF);
  }
  // E9 and 96 are the letter and the dash in Windows-1252. Neither is valid UTF-8 where it stands,
  // which is how the decoder can know to fall back.
  const std::string cp1252 = "Date,Description,Amount\n2026-03-01,Caf\xE9 \x96 rent,-5\n";
  for (const std::string& bytes : {csv, le, be, cp1252, "\xEF\xBB\xBF" + csv}) {
    const DecodedStatement d = decodeStatementBytes(bytes);
    ASSERT_FALSE(d.problem) << *d.problem;
    const ParsedStatement p = parseBankStatement(d.text);
    // Must stop here on failure, since the next lines index the first element.
    ASSERT_EQ(p.lines.size(), 1u);
    EXPECT_EQ(p.lines[0].description, "Caf\xC3\xA9 \xE2\x80\x93 rent");
    EXPECT_EQ(p.lines[0].amountMinor, -500);
  }
  EXPECT_TRUE(decodeStatementBytes("\xFF\xFE\x00"s).problem);  // a cut-off UTF-16 unit
  // UTF-16 without its mark is not guessed: its NULs refuse it.
  EXPECT_TRUE(parseBankStatement(decodeStatementBytes(std::string("D\0a\0", 4)).text).problem);
}

// Any mutation of a good file, and any run of random bytes, gives lines or a problem: never a
// crash, a hang or a line without a real date.
TEST(BankStatementParse, SurvivesMutatedFiles) {
  // A good file with the features most easily broken by an edit: a separator inside quotes, a
  // bracketed negative, decimal commas and a date with a named month.
  const std::string seed =
      "Bank;;\nDate;Narrative;Reference;Debit;Credit;Balance\n01/03/2026;\"POS; settlement\";T1;;1.250,00;2.250,00\n"
      "14/03/2026;SMS ALERT FEE;;2,50;;2.247,50\nMar 15, 2026;Interest;;;(1,00);2.246,50\n";
  // A fixed seed and plain remainders give the same edits on every platform, so a failure can be
  // repeated. The standard distributions would not promise that.
  std::mt19937 random(20260316);
  // Weighted towards characters the parser treats specially. The accented and currency characters
  // are picked one byte at a time, which leaves broken UTF-8 in the text.
  const std::string alphabet = "0123456789,.;\"\n\r\t -/()DRCrdr=@$\xE2\x82\xAC\xC3\xA9\0";
  for (int i = 0; i < 4000; ++i) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      // Erasing can empty the text, and a remainder by zero is undefined.
      const std::size_t at = text.empty() ? 0 : random() % text.size();
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        case 1: if (!text.empty()) text.erase(at, 1); break;
        default: if (!text.empty()) text[at] = c; break;
      }
    }
    // One round in five throws the edited file away for 0 to 199 bytes of any value, which need
    // not resemble a statement.
    if (i % 5 == 0) {
      text.clear();
      for (int n = static_cast<int>(random() % 200); n > 0; --n) text += static_cast<char>(random() % 256);
    }
    const DecodedStatement decoded = decodeStatementBytes(text);
    // The raw bytes are parsed as well as the decoded text, because the parser must hold up even
    // when the decoder was not run first.
    for (const std::string* t : std::initializer_list<const std::string*>{&text, &decoded.text}) {
      const ParsedStatement p = parseBankStatement(*t);
      // Exactly one of the two: a problem with no lines, or lines with no problem.
      EXPECT_EQ(p.problem.has_value(), p.lines.empty());
      // A date that reads back as itself is both real and already in year-month-day form.
      for (const auto& l : p.lines) ASSERT_EQ(readStatementDate(l.date, "dmy"), l.date) << *t;
    }
  }
}

}  // namespace
}  // namespace kestro::books
