// The books written as a plain-text journal and read by the real ledger and hledger: their balances
// at cost must be the program's trial balance to the cent, on a small set of books holding what a
// careless writer gets wrong (account names and memos with characters the tools read as structure,
// lines in a second currency, a revaluation line in that currency with no foreign amount, an
// account that nets to nothing, a second business), and the readers of their reports against the
// amounts the tools print.
#include "bench/plain_text_ledger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/books/statements.h"
#include "bench/process_run.h"
#include "tests/books/books_fixture.h"

namespace kestro::bench {
namespace {

using books::JournalDraft;
using books::JournalDraftLine;

JournalDraftLine leg(const char* code, std::int64_t debit, std::int64_t credit,
                     std::optional<std::string> currency = std::nullopt,
                     std::optional<std::int64_t> fc = std::nullopt) {
  JournalDraftLine l;
  l.account_code = code;
  l.debit = debit;
  l.credit = credit;
  l.currency = std::move(currency);
  l.fc_amount = fc;
  return l;
}

class PlainTextLedgerTest : public books::testing::BooksTest {
 protected:
  void post(const std::string& businessId, const std::string& date, const std::string& memo,
            std::vector<JournalDraftLine> lines) {
    JournalDraft d;
    d.date = date;
    d.memo = memo;
    d.source = "manual";
    d.lines = std::move(lines);
    books.post(d, businessId, std::nullopt);
  }

  // What each tool answers when it reads the journal, by code.
  NetByCode readBy(const std::filesystem::path& program, std::vector<std::string> args,
                   NetByCode (*read)(std::string_view, std::string_view)) {
    std::vector<std::string> argv{program.string(), "-f", journal.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessRun ran = runProcess(argv, folder() / "out.txt", folder() / "err.txt");
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    return read(ran.out, "USD");
  }

  std::filesystem::path folder() const { return std::filesystem::path(temp.path()).parent_path(); }
  std::filesystem::path journal = folder() / "journal.ledger";
};

TEST_F(PlainTextLedgerTest, LedgerAndHledgerAtCostGiveTheTrialBalanceToTheCent) {
  db().run("UPDATE account SET name = ?2 WHERE business_id = ?1 AND code = '1000'",
           {business, std::string("Cash: till 1;  main (float)")});
  db().run("UPDATE account SET name = ?2 WHERE business_id = ?1 AND code = '1010'",
           {business, std::string("[Bank] @ 5%\tZWG")});
  post(business, "2026-01-03", "* Takings;\nsecond line", {leg("1000", 123456789, 0), leg("4000", 0, 123456789)});
  // Paid into the bank in ZWG: the bank's line carries the foreign amount, signed like the line.
  post(business, "2026-01-04", "ZWG takings", {leg("1010", 3750, 0, "ZWG", 100000), leg("4000", 0, 3750)});
  post(business, "2026-02-10", "ZWG withdrawn", {leg("1010", 0, 1210, "ZWG", -33000), leg("1000", 1210, 0)});
  // A revaluation moves the base figure alone.
  post(business, "2026-02-28", "Revaluation", {leg("1010", 0, 95, "ZWG", 0), leg("6140", 95, 0)});
  // Nets to nothing over the books: left out everywhere.
  post(business, "2026-03-01", "In and out", {leg("1020", 500, 0), leg("1000", 0, 500)});
  post(business, "2026-03-02", "", {leg("1000", 500, 0), leg("1020", 0, 500)});
  books::testing::addBusiness(db(), "biz-2", "Other Shop");
  books.ensureChartOfAccounts("biz-2");
  post("biz-2", "2025-06-01", "Not these books", {leg("1000", 999, 0), leg("4000", 0, 999)});

  PlainTextLedgerExport written;
  {
    std::ofstream out(journal, std::ios::binary);
    written = writePlainTextLedger(db(), business, out);
  }
  EXPECT_EQ(written.entries, 6);
  EXPECT_EQ(written.lines, 12);
  EXPECT_EQ(written.foreignLines, 2);
  EXPECT_EQ(written.foreignLinesInBase, 1);
  EXPECT_EQ(written.currencies, (std::set<std::string>{"USD", "ZWG"}));
  EXPECT_EQ(written.firstDate, "2026-01-03");
  EXPECT_EQ(written.lastDate, "2026-03-02");

  const NetByCode want = netsOf(books::trialBalance(books.balances(business, written.firstDate, written.lastDate)));
  ASSERT_EQ(
      want,
      (NetByCode{{"1000", 123456789 + 1210}, {"1010", 3750 - 1210 - 95}, {"4000", -123456789 - 3750}, {"6140", 95}}));

  const auto ledger = programOnPath("ledger");
  const auto hledger = programOnPath("hledger");
  if (!ledger && !hledger) GTEST_SKIP() << "neither ledger nor hledger is installed";
  if (ledger) {
    EXPECT_EQ(
        readBy(*ledger, {"balance", "--flat", "--no-total", "-B", "--format", "%(account)\t%(scrub(display_total))\n"},
               &netsFromLedgerReport),
        want);
  }
  if (hledger) {
    EXPECT_EQ(readBy(*hledger, {"balance", "--flat", "--cost", "--no-total", "-O", "csv"}, &netsFromHledgerCsv), want);
    // Without the cost the bank keeps its two currencies, which the reader refuses to sum.
    EXPECT_THROW(readBy(*hledger, {"balance", "--flat", "--no-total", "-O", "csv"}, &netsFromHledgerCsv),
                 std::runtime_error);
  }
}

TEST(PlainTextLedger, ReportAmountsReadToTheCent) {
  struct Case {
    const char* text;
    const char* currency;
    std::optional<std::int64_t> cents;
  };
  const std::vector<Case> cases = {
      {"USD 12.34", "USD", 1234},
      {"USD -1,234,567.89", "USD", -123456789},
      {"-USD 3", "USD", -300},
      {"  12.3 ZWG ", "ZWG", 1230},
      {"0", "USD", 0},                // a zero the tools print bare
      {"5.00", "USD", std::nullopt},  // not zero, so its currency must be said
      {"ZWG 5.00", "USD", std::nullopt},
      {"USD 1.234", "USD", std::nullopt},
      {"USD 5 ZWG", "", std::nullopt},
      {"-USD -5", "USD", std::nullopt},
      {"USD", "USD", std::nullopt},
      {"", "", std::nullopt},
      {"USD 12345678901234567", "USD", std::nullopt},
      {"1,234.50", "", 123450},
  };
  for (const Case& c : cases) EXPECT_EQ(parseReportAmount(c.text, c.currency), c.cents) << '"' << c.text << '"';
}

TEST(PlainTextLedger, ReportsReadByCodeWithQuotesTotalsAndZerosPassedOver) {
  EXPECT_EQ(netsFromHledgerCsv("\"account\",\"balance\"\n\"1000 Cash, "
                               "\"\"main\"\"\",\"USD 1,000.05\"\n"
                               "\"2100 VAT\",\"USD 0.00\"\n\"4000 "
                               "Sales\",\"USD -1,000.05\"\n\"Total:\",\"0\"\n",
                               "USD"),
            (NetByCode{{"1000", 100005}, {"4000", -100005}}));
  EXPECT_EQ(netsFromLedgerReport("1000 Cash\tUSD 7.00\n4000 Sales\tUSD -7.00\n", "USD"),
            (NetByCode{{"1000", 700}, {"4000", -700}}));
  EXPECT_THROW(netsFromLedgerReport("1000 Cash\tUSD 7.00\n1000 Cash\tUSD -7.00\n", "USD"), std::runtime_error);
  EXPECT_THROW(netsFromLedgerReport("1000 Cash\tUSD 7.00\n\tZWG 2.00\n", "USD"), std::runtime_error);

  // The program's own report, grouped and with blank cells, out of balance as printed.
  books::TrialBalance tb;
  tb.rows = {{"1000", "Cash\ton hand", 123456789, 0}, {"4000", "Sales", 0, 123456700}};
  tb.totalDebit = 123456789;
  tb.totalCredit = 123456700;
  tb.balanced = false;
  const std::string report = trialBalanceReport(tb, "2026-01-01", "2026-12-31");
  EXPECT_NE(report.find("\n1000\tCash on hand\t1,234,567.89\t\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\nOut of balance\n"), std::string::npos);
  EXPECT_EQ(netsFromTrialBalanceReport(report), netsOf(tb));
  EXPECT_EQ(differences(netsOf(tb), {{"1000", 123456789}, {"4000", -123456789}}),
            "4000: -1,234,567.00 against -1,234,567.89\n");
}

}  // namespace
}  // namespace kestro::bench
