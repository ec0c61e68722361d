// The day totals the balances are read from: exact after any run of postings and reversals,
// made again when dropped or found wrong, and untouched by a refused post.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/books/posting_rules.h"
#include "app/data/speed_structures.h"
#include "tests/books/books_fixture.h"

namespace kestro::books {
namespace {

using data::accountDayDifferences;
using data::accountMonthDifferences;

class AccountDayTest : public testing::BooksTest {
 protected:
  // Balances as the plain sums over the lines give them, the day totals set aside.
  std::vector<BalanceRow> fromLines(const std::optional<std::string>& from, const std::optional<std::string>& to) {
    db().exec("ALTER TABLE speed_account_day RENAME TO set_aside");
    auto rows = books.balances(business, from, to);
    db().exec("ALTER TABLE set_aside RENAME TO speed_account_day");
    return rows;
  }
  // Balances from the day totals alone, the month totals set aside.
  std::vector<BalanceRow> fromDays(const std::optional<std::string>& from, const std::optional<std::string>& to) {
    db().exec("ALTER TABLE speed_account_month RENAME TO set_aside");
    auto rows = books.balances(business, from, to);
    db().exec("ALTER TABLE set_aside RENAME TO speed_account_month");
    return rows;
  }
};

TEST_F(AccountDayTest, AfterRandomPostingsAndReversalsTheDayTotalsEqualTheLines) {
  testing::addBusiness(db(), "biz-2", "Second Shop");
  books.ensureChartOfAccounts("biz-2");
  std::mt19937 random(20260305);
  const std::vector<std::string> codes{"1000", "1010", "1100", "1200", "2000", "2100", "4000", "5000", "6000"};
  std::vector<std::pair<std::string, std::string>> posted;  // entry, business
  for (int i = 0; i < 120; ++i) {
    const std::string biz = i % 3 == 0 ? "biz-2" : business;
    const std::string date = "2026-0" + std::to_string(1 + random() % 6) + "-1" + std::to_string(random() % 10);
    const std::int64_t a = 1 + random() % 100000;
    const std::int64_t b = 1 + random() % 100000;
    JournalDraft d{date, "Random", "manual", std::nullopt, std::nullopt,
                   {debitLine(codes[random() % 4], a + b), creditLine(codes[4 + random() % 5], a),
                    creditLine(codes[4 + random() % 5], b)}};
    if (i % 4 == 1) d.lines[0].currency = "ZWG";
    posted.emplace_back(books.post(d, biz, "staff"), biz);
    if (i % 5 == 4) {
      const auto& [entry, owner] = posted[random() % posted.size()];
      const auto draft = books.draftForEntry(entry);
      books.postReversal(reversalJournal(*draft, {"2026-06-30", "manual", "Reversal", std::nullopt}), owner, "staff",
                         entry);
    }
  }
  EXPECT_EQ(accountDayDifferences(db()), 0);
  EXPECT_EQ(accountMonthDifferences(db()), 0);
  for (const auto& [from, to] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {std::nullopt, std::nullopt}, {"2026-02-01", "2026-02-28"}, {std::nullopt, "2026-03-15"},
           {"2026-04-12", std::nullopt}, {"2026-06-30", "2026-06-30"}}) {
    SCOPED_TRACE(from.value_or("-") + " to " + to.value_or("-"));
    EXPECT_EQ(books.balances(business, from, to), fromLines(from, to));
  }
}

TEST_F(AccountDayTest, DroppedOrWrongTotalsAreMadeAgainFromTheLines) {
  books.post({"2026-03-01", "Sale", "sale", std::nullopt, std::nullopt, {debitLine("1000", 11500), creditLine("4000", 11500)}},
             business, std::nullopt);
  books.post({"2026-03-02", "Stock", "purchase", std::nullopt, std::nullopt, {debitLine("1200", 500), creditLine("2000", 500)}},
             business, std::nullopt);

  db().exec("UPDATE speed_account_day SET debit = debit + 1 WHERE debit > 0 AND date = '2026-03-01'");
  EXPECT_EQ(accountDayDifferences(db()), 1);
  EXPECT_EQ(data::ensureSpeedStructures(db()), 0);  // the totals disagree, so it is rebuilt
  EXPECT_EQ(accountDayDifferences(db()), 0);

  db().exec("DROP TABLE speed_account_day");
  // Posting goes on without the table, and the lines are read meanwhile.
  books.post({"2026-03-03", "Sale", "sale", std::nullopt, std::nullopt, {debitLine("1000", 200), creditLine("4000", 200)}},
             business, std::nullopt);
  EXPECT_EQ(books.balanceOf(business, "1000"), 11700);
  EXPECT_EQ(books.balances(business)[0].debit, 11700);
  EXPECT_EQ(data::ensureSpeedStructures(db()), 0);
  EXPECT_EQ(accountDayDifferences(db()), 0);
  EXPECT_EQ(testing::count(db(), "speed_account_day"), 6);

  db().exec("DELETE FROM speed_account_day WHERE date = '2026-03-02'");  // totals no longer match
  data::rebuildDerivedSpeedStructures(db());
  EXPECT_EQ(accountDayDifferences(db()), 0);
}

// Journals are never changed by the app, but a file can be edited by hand: each edit leaves
// the day totals equal to the lines, and the balances read from them equal the lines' sums.
TEST_F(AccountDayTest, HandEditsOfLinesAndEntriesKeepTheTotalsExact) {
  struct Case {
    const char* what;
    const char* sql;
  };
  const std::vector<Case> cases{
      {"a line's amount", "UPDATE journal_line SET debit = debit + 250 WHERE debit > 0 AND id = (SELECT MIN(id) FROM journal_line)"},
      {"a line moved to another account",
       "UPDATE journal_line SET account_id = (SELECT id FROM account WHERE business_id = 'biz-1' AND code = '1010') "
       "WHERE id = (SELECT MAX(id) FROM journal_line)"},
      {"a line given a currency", "UPDATE journal_line SET currency = 'ZWG' WHERE id = (SELECT MIN(id) FROM journal_line)"},
      {"a line moved to another entry",
       "UPDATE journal_line SET entry_id = (SELECT MAX(id) FROM journal_entry) WHERE id = (SELECT MIN(id) FROM journal_line)"},
      {"a line removed", "DELETE FROM journal_line WHERE id = (SELECT MAX(id) FROM journal_line)"},
      {"an entry redated", "UPDATE journal_entry SET date = '2026-04-30' WHERE id = (SELECT MIN(id) FROM journal_entry)"},
      {"an entry moved to another business",
       "UPDATE journal_entry SET business_id = 'biz-2' WHERE id = (SELECT MAX(id) FROM journal_entry)"},
      {"an entry removed, then its lines",
       "PRAGMA foreign_keys = OFF; DELETE FROM journal_entry WHERE id = (SELECT MIN(id) FROM journal_entry); "
       "DELETE FROM journal_line WHERE entry_id NOT IN (SELECT id FROM journal_entry); PRAGMA foreign_keys = ON"},
  };
  testing::addBusiness(db(), "biz-2", "Second Shop");
  for (int i = 0; i < 6; ++i) {
    const std::string date = "2026-03-0" + std::to_string(1 + i % 3);
    books.post({date, "Sale", "sale", std::nullopt, std::nullopt,
                {debitLine("1000", 1000 + i), debitLine("1100", 500), creditLine("4000", 1500 + i)}},
               business, std::nullopt);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db().exec(c.sql);
    EXPECT_EQ(accountDayDifferences(db()), 0);
    EXPECT_EQ(accountMonthDifferences(db()), 0);
    // Dated, so that the lines are read through their entries, as the totals are kept.
    EXPECT_EQ(books.balances(business, "2000-01-01", "2099-12-31"), fromLines("2000-01-01", "2099-12-31"));
    EXPECT_EQ(books.balances(business, "2026-03-02", "2026-04-30"), fromLines("2026-03-02", "2026-04-30"));
  }
}

// A period reads its whole months from the month totals and its part months by day: for any
// bounds the balances are those of the days alone and of the lines, whatever the entries' dates.
TEST_F(AccountDayTest, WholeMonthsAndEdgeDaysGiveTheBalancesOfTheLines) {
  const std::vector<std::string> dates{"2024-02-29", "2025-12-31", "2026-01-01", "2026-01-15", "2026-01-31",
                                       "2026-02-01", "2026-02-28", "2026-03-01", "2026-03-31", "2026-04-01",
                                       "2026-04-30", "2026-05-01", "2026-06-30", "2026-07-01"};
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    const std::int64_t n = static_cast<std::int64_t>(i) + 1;
    JournalDraft d{dates[i], "Sale", "sale", std::nullopt, std::nullopt,
                   {debitLine("1000", 1000 * n), debitLine("1100", 7 * n), creditLine("4000", 1007 * n)}};
    if (i % 3 == 0) {
      d.lines[1].currency = "ZWG";
      d.lines[1].fc_amount = 90 * n;
    }
    entries.push_back(books.post(d, business, "staff"));
  }
  const auto draft = books.draftForEntry(entries[3]);
  books.postReversal(reversalJournal(*draft, {"2026-02-01", "manual", "Reversal", std::nullopt}), business, "staff",
                     entries[3]);
  // Hand edits: an amount, and dates that are no calendar day (in no month; read by their text).
  db().exec("UPDATE journal_line SET credit = credit + 5 WHERE credit > 0 AND entry_id = "
            "(SELECT id FROM journal_entry WHERE date = '2026-03-31')");
  db().run("UPDATE journal_entry SET date = '2026-02-30' WHERE id = ?1", {entries[6]});
  db().run("UPDATE journal_entry SET date = '2026-4-1' WHERE id = ?1", {entries[9]});
  EXPECT_EQ(accountDayDifferences(db()), 0);
  EXPECT_EQ(accountMonthDifferences(db()), 0);

  using Bound = std::optional<std::string>;
  const std::vector<std::pair<Bound, Bound>> periods{
      {std::nullopt, std::nullopt},      {"2026-01-01", "2026-12-31"}, {"2026-01-15", "2026-04-30"},
      {"2026-01-16", "2026-06-29"},      {"2026-02-01", "2026-02-28"}, {"2026-02-01", "2026-02-30"},
      {"2026-03-01", "2026-03-31"},      {"2026-03-02", "2026-03-30"}, {"2026-01-31", "2026-03-01"},
      {std::nullopt, "2026-02-28"},      {std::nullopt, "2026-03-31"}, {"2026-04-01", std::nullopt},
      {"2026-02-15", std::nullopt},      {"2024-02-01", "2024-02-29"}, {"2026-02-00", "2026-04"},
      {"2026-4-1", "2026-4-1"},          {"2026-05-01", "2026-01-01"}, {"2026-13-01", "2026-14-01"},
      {"2025-12-31", "2026-01-01"},      {"0000-01-01", "9999-12-31"}, {"9999-12-02", std::nullopt}};
  for (const auto& [from, to] : periods) {
    SCOPED_TRACE(from.value_or("-") + " to " + to.value_or("-"));
    const auto months = books.balances(business, from, to);
    EXPECT_EQ(months, fromDays(from, to));
    EXPECT_EQ(months, fromLines(from, to));
  }
}

TEST_F(AccountDayTest, TheMonthTotalsAreMadeAgainWhenDroppedOrFoundWrong) {
  for (const char* date : {"2026-01-10", "2026-02-10", "2026-02-11", "2026-03-10"}) {
    books.post({date, "Sale", "sale", std::nullopt, std::nullopt, {debitLine("1000", 500), creditLine("4000", 500)}},
               business, std::nullopt);
  }
  const auto year = fromLines("2026-01-01", "2026-12-31");
  db().exec("UPDATE speed_account_month SET debit = debit + 1 WHERE month = '2026-02' AND debit > 0");
  EXPECT_EQ(accountMonthDifferences(db()), 1);
  EXPECT_NE(books.balances(business, "2026-01-01", "2026-12-31"), year);  // the year is read from the months
  EXPECT_EQ(data::ensureSpeedStructures(db()), 0);  // the grand totals disagree, so it is rebuilt
  EXPECT_EQ(accountMonthDifferences(db()), 0);

  db().exec("DROP TABLE speed_account_month");
  EXPECT_EQ(books.balances(business, "2026-01-01", "2026-12-31"), year);  // read by day meanwhile
  EXPECT_EQ(data::ensureSpeedStructures(db()), 0);
  EXPECT_EQ(testing::count(db(), "speed_account_month"), 6);
  EXPECT_EQ(books.balances(business, "2026-01-01", "2026-12-31"), year);

  // The day totals rebuilt (as after a restore) carry the months with them.
  db().exec("DELETE FROM speed_account_day WHERE date = '2026-02-11'");
  data::rebuildDerivedSpeedStructures(db());
  EXPECT_EQ(accountDayDifferences(db()), 0);
  EXPECT_EQ(accountMonthDifferences(db()), 0);
}

TEST_F(AccountDayTest, ARefusedPostLeavesTheTotalsAsTheyWere) {
  books.post({"2026-03-01", "Sale", "sale", std::nullopt, std::nullopt, {debitLine("1000", 100), creditLine("4000", 100)}},
             business, std::nullopt);
  EXPECT_THROW(books.post({"2026-03-01", "Bad", "manual", std::nullopt, std::nullopt,
                           {debitLine("1000", 100), creditLine("9999", 100)}},
                          business, std::nullopt),
               AccountingError);
  EXPECT_THROW(db().transaction([&](data::DbHandle& tx) {
                 AccountingService(tx).post({"2026-03-01", "Undone", "manual", std::nullopt, std::nullopt,
                                             {debitLine("1000", 700), creditLine("4000", 700)}},
                                            business, std::nullopt);
                 throw std::runtime_error("the document failed after its journal");
               }),
               std::runtime_error);
  EXPECT_EQ(accountDayDifferences(db()), 0);
  EXPECT_EQ(books.balanceOf(business, "1000"), 100);
}

}  // namespace
}  // namespace kestro::books
