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
  // One account's whole balance, as the stock reconciliation reads Inventory's.
  for (const std::string& code : codes) {
    SCOPED_TRACE(code);
    const std::int64_t fast = books.balanceOf(business, code);
    db().exec("ALTER TABLE speed_account_day RENAME TO set_aside");
    EXPECT_EQ(fast, books.balanceOf(business, code));
    db().exec("ALTER TABLE set_aside RENAME TO speed_account_day");
  }
  EXPECT_NE(books.balanceOf(business, "1200"), 0);
}

TEST_F(AccountDayTest, DroppedOrWrongTotalsAreMadeAgainFromTheLines) {
  books.post({"2026-03-01", "Sale", "sale", std::nullopt, std::nullopt, {debitLine("1000", 11500), creditLine("4000", 11500)}},
             business, std::nullopt);
  books.post({"2026-03-02", "Stock", "purchase", std::nullopt, std::nullopt, {debitLine("1200", 500), creditLine("2000", 500)}},
             business, std::nullopt);

  // A line written other than by the posting path (by hand, or by a build that did not keep the
  // totals) leaves the watermark behind it, so the next start rebuilds.
  db().exec("INSERT INTO journal_line (id, entry_id, account_id, debit, credit) "
            "SELECT 'by-hand', entry_id, account_id, 7, 0 FROM journal_line LIMIT 1");
  EXPECT_EQ(accountDayDifferences(db()), 1);
  EXPECT_EQ(data::ensureSpeedStructures(db()), 0);
  EXPECT_EQ(accountDayDifferences(db()), 0);
  db().exec("DELETE FROM journal_line WHERE id = 'by-hand'");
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
  // A start checks no sums (its triggers were all there), so a table edited by hand stays so
  // until a rebuild; its own check tells it.
  EXPECT_EQ(data::ensureSpeedStructures(db()), 0);
  EXPECT_EQ(accountMonthDifferences(db()), 1);
  data::rebuildDerivedSpeedStructures(db());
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

// The journal's derived tables as sets of their non-zero rows, against the same sums taken
// straight from the lines: the number of rows on which they differ.
std::int64_t setDifferences(data::DbHandle& db, const std::string& kept, const std::string& plain) {
  return db
      .queryOne("SELECT COUNT(*) AS n FROM (SELECT * FROM (" + kept + " EXCEPT " + plain + ") UNION ALL SELECT * FROM (" +
                plain + " EXCEPT " + kept + "))")
      ->integer("n");
}
std::int64_t entryNetDifferences(data::DbHandle& db) {
  return setDifferences(db, "SELECT entry_id, net FROM speed_entry_net WHERE net <> 0",
                        "SELECT entry_id, SUM(debit - credit) FROM journal_line GROUP BY entry_id "
                        "HAVING SUM(debit - credit) <> 0");
}
std::int64_t flowDayDifferences(data::DbHandle& db) {
  return setDifferences(
      db,
      "SELECT business_id, date, source, touches, account_id, debit, credit FROM speed_flow_day "
      "WHERE debit <> 0 OR credit <> 0",
      "SELECT e.business_id, e.date, COALESCE(e.source, ''), k.touches, l.account_id, SUM(l.debit), SUM(l.credit) "
      "FROM (SELECT l.entry_id, MAX(a.type = 'asset' AND a.code GLOB '10[0-9][0-9]') AS touches FROM journal_line l "
      "JOIN account a ON a.id = l.account_id GROUP BY l.entry_id) k JOIN journal_entry e ON e.id = k.entry_id "
      "JOIN journal_line l ON l.entry_id = k.entry_id GROUP BY 1, 2, 3, 4, 5 "
      "HAVING SUM(l.debit) <> 0 OR SUM(l.credit) <> 0");
}

// Whatever writes the journal (the posting path, lines and entries written by hand or by an
// older build, a line removed and its rowid taken again, edits, a restore), every derived table
// equals the plain sums once the next start has run; and a start after the posting path alone
// rebuilds nothing, its watermark standing at the journal's last line.
TEST_F(AccountDayTest, EveryWayOfWritingTheJournalLeavesTheDerivedTablesEqualToTheLines) {
  const auto same = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(accountDayDifferences(db()), 0);
    EXPECT_EQ(accountMonthDifferences(db()), 0);
    EXPECT_EQ(entryNetDifferences(db()), 0);
    EXPECT_EQ(flowDayDifferences(db()), 0);
    EXPECT_EQ(books.balances(business, "2026-01-01", "2026-12-31"), fromLines("2026-01-01", "2026-12-31"));
  };
  const auto start = [&] {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(data::ensureSpeedStructures(db()), 0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(data::speedMark(db(), data::JOURNAL_MARK),
              db().queryOne("SELECT MAX(rowid) AS n FROM journal_line")->integer("n"));
    return said.find("speed_account_day was behind its rows") != std::string::npos;
  };
  const std::vector<JournalDraft> drafts{
      {"2026-03-01", "Sale", "sale", std::nullopt, std::nullopt,
       {debitLine("1000", 11500), creditLine("4000", 10000), creditLine("2100", 1500)}},
      {"2026-03-01", "Stock", "purchase", std::nullopt, std::nullopt, {debitLine("1200", 500), creditLine("2000", 500)}},
      {"2026-03-02", "Sale", "sale", std::nullopt, std::nullopt,
       {debitLine("1010", 300), debitLine("1010", 200), creditLine("4000", 500)}},
  };
  for (const JournalDraft& d : drafts) books.post(d, business, "staff");
  JournalDraft foreign = drafts[0];
  foreign.lines[0].currency = "ZWG";
  books.post(foreign, business, "staff");
  same("after the posting path");
  EXPECT_FALSE(start());
  same("after a start");

  // A line added by hand to a posted entry (it no longer balances), and an entry with its
  // lines written as an older build or an import would: the derived tables lag until a start.
  db().exec("INSERT INTO journal_line (id, entry_id, account_id, debit, credit) SELECT 'hand-1', entry_id, "
            "account_id, 250, 0 FROM journal_line ORDER BY rowid LIMIT 1");
  db().exec("INSERT INTO journal_entry (id, business_id, date, memo, source, created_at) VALUES ('old-entry', "
            "'biz-1', '2026-04-01', 'Imported', 'manual', '2026-04-01T08:00:00.000Z')");
  db().exec("INSERT INTO journal_line (id, entry_id, account_id, debit, credit) SELECT 'old-' || code, "
            "'old-entry', id, CASE code WHEN '1000' THEN 900 ELSE 0 END, CASE code WHEN '3000' THEN 900 ELSE 0 END "
            "FROM account WHERE business_id = 'biz-1' AND code IN ('1000', '3000')");
  EXPECT_NE(accountDayDifferences(db()), 0);
  books.post(drafts[1], business, "staff");  // the posting path does not take the lines before for its own
  EXPECT_TRUE(start());
  same("after lines written by hand and a start");
  EXPECT_EQ(entryNetDifferences(db()), 0);
  EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM speed_entry_net WHERE net <> 0")->integer("n"), 1);

  // The journal's last line removed by hand, then a line written by hand under its freed rowid.
  db().exec("DELETE FROM journal_line WHERE rowid = (SELECT MAX(rowid) FROM journal_line)");
  same("after the last line was removed");
  db().exec("INSERT INTO journal_line (id, entry_id, account_id, debit, credit) SELECT 'hand-2', entry_id, "
            "account_id, 0, 40 FROM journal_line ORDER BY rowid LIMIT 1");
  EXPECT_TRUE(start());
  same("after a freed rowid was taken by hand");
  // A line removed from the middle moves nothing the posting path needs: a post follows it and a
  // start rebuilds nothing.
  db().exec("DELETE FROM journal_line WHERE id = 'hand-1'");
  books.post(drafts[2], business, "staff");
  same("after a line in the middle was removed");
  EXPECT_FALSE(start());

  // Edits by hand are followed by the triggers, with no start.
  db().exec("UPDATE journal_line SET debit = debit + 5, credit = credit WHERE id = 'hand-2'");
  db().exec("UPDATE journal_line SET account_id = (SELECT id FROM account WHERE business_id = 'biz-1' AND code = "
            "'1100') WHERE rowid = (SELECT MIN(rowid) FROM journal_line WHERE debit > 0)");
  db().exec("UPDATE journal_entry SET date = '2026-05-31', source = 'adjustment' WHERE id = 'old-entry'");
  same("after edits by hand");
  EXPECT_FALSE(start());

  // A restore puts every row back by hand and rebuilds; the posting path then goes on from it.
  db().exec("CREATE TEMP TABLE kept_entries AS SELECT * FROM journal_entry; CREATE TEMP TABLE kept_lines AS SELECT "
            "* FROM journal_line; PRAGMA foreign_keys = OFF; DELETE FROM journal_line; DELETE FROM journal_entry; "
            "INSERT INTO journal_entry SELECT * FROM kept_entries; INSERT INTO journal_line SELECT * FROM kept_lines; "
            "PRAGMA foreign_keys = ON");
  data::rebuildDerivedSpeedStructures(db());
  same("after a restore");
  books.post(drafts[0], business, "staff");
  same("after a post following the restore");
  EXPECT_FALSE(start());
  same("after the last start");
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
