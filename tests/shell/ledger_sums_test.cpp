// Ledgers summed: an account's a day, with the same day totals as its whole ledger with or
// without the day totals table, and so the same oldest unpaid date for any mix of liabilities;
// the money accounts' by entry, with the same sums and so the same weeks of money in and out, and
// netted by entry the same from their speed table as from their lines.
#include "app/books/ledger_sums.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/books/posting_rules.h"
#include "app/data/speed_build.h"
#include "app/data/speed_structures.h"
#include "app/shell/glance_figures.h"
#include "tests/books/books_fixture.h"

namespace kestro::books {
namespace {

class LedgerByDayTest : public testing::BooksTest {
 protected:
  void SetUp() override {
    BooksTest::SetUp();
    testing::addBusiness(db(), "biz-2", "Second Shop");
    books.ensureChartOfAccounts("biz-2");
    // Two years of sales charging VAT, purchases claiming it and wages owing PAYE, part paid over
    // now and then, a few reversed, one posted ahead of the dates read, and a second business
    // posting to its own accounts of the same codes.
    std::mt19937 random(20261216);
    std::vector<std::pair<std::string, std::string>> posted;
    for (int i = 0; i < 300; ++i) {
      const std::string biz = i % 7 == 3 ? "biz-2" : business;
      char date[16];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2025 + static_cast<int>(random() % 2),
                    1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 28));
      const std::int64_t a = 1 + random() % 50000;
      JournalDraft d{date, "Sale", "sale", std::nullopt, std::nullopt, {}};
      switch (random() % 5) {
        case 0: d.lines = {debitLine("1000", a * 7), creditLine("4000", a * 6), creditLine("2100", a)}; break;
        case 1: d.lines = {debitLine("2100", a / 2 + 1), creditLine("1010", a / 2 + 1)}; break;  // VAT paid over
        case 2: d.lines = {debitLine("1300", a), debitLine("5000", a * 6), creditLine("2000", a * 7)}; break;
        case 3: d.lines = {debitLine("6000", a * 5), creditLine("2300", a), creditLine("1010", a * 4)}; break;
        default: d.lines = {debitLine("2300", a / 2 + 1), creditLine("1010", a / 2 + 1)}; break;  // PAYE paid
      }
      posted.emplace_back(books.post(d, biz, "staff"), biz);
      if (i % 23 == 22) {
        const auto& [entry, owner] = posted[random() % posted.size()];
        books.postReversal(reversalJournal(*books.draftForEntry(entry), {"2026-06-30", "manual", "Reversal",
                                                                           std::nullopt}),
                           owner, "staff", entry);
      }
    }
    books.post({"2027-01-05", "Sale", "sale", std::nullopt, std::nullopt,
                {debitLine("1000", 700), creditLine("4000", 600), creditLine("2100", 100)}},
               business, "staff");
  }

  // The day totals of the account's whole ledger up to `to`, as the screens read it.
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> fromLedger(const std::string& code,
                                                                         const std::string& to) {
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& l : books.ledgerFor(business, code, std::nullopt, to)) {
      out[l.date].first += l.debit;
      out[l.date].second += l.credit;
    }
    return out;
  }
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> byDay(const std::string& code, const std::string& to) {
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
    std::string last;
    for (const auto& l : ledgerByDay(db(), business, code, to)) {
      EXPECT_LT(last, l.date) << "one line a day, in date order";
      last = l.date;
      out[l.date] = {l.debit, l.credit};
    }
    return out;
  }
  std::optional<std::string> oldest(const std::vector<std::string>& codes, const std::string& to, bool summed) {
    std::vector<LedgerLine> lines;
    for (const auto& code : codes) {
      auto part = summed ? ledgerByDay(db(), business, code, to) : books.ledgerFor(business, code, std::nullopt, to);
      lines.insert(lines.end(), part.begin(), part.end());
    }
    return shell::oldestUnpaidDate(std::move(lines));
  }
};

TEST_F(LedgerByDayTest, GivesTheWholeLedgersDayTotalsAndOldestUnpaidDateWithAndWithoutTheDayTable) {
  const std::vector<std::vector<std::string>> liabilities{{"2100", "1300"}, {"2300"}, {"2100"}, {"2310"}};
  const std::vector<std::string> dates{"2024-12-31", "2025-03-01", "2025-09-14", "2026-06-30", "2026-12-16",
                                       "2027-12-31"};
  std::set<std::optional<std::string>> seen;
  for (const bool dayTable : {true, false}) {
    if (!dayTable) db().exec("ALTER TABLE speed_account_day RENAME TO set_aside");
    for (const auto& to : dates) {
      for (const auto& codes : liabilities) {
        SCOPED_TRACE(codes.front() + " to " + to + (dayTable ? " from the day totals" : " from the lines"));
        for (const auto& code : codes) EXPECT_EQ(byDay(code, to), fromLedger(code, to));
        const auto want = oldest(codes, to, false);
        EXPECT_EQ(oldest(codes, to, true), want);
        seen.insert(want);
      }
    }
  }
  // The cases were not all alike: none owed, and the oldest unpaid date on different days.
  EXPECT_TRUE(seen.count(std::nullopt));
  EXPECT_GE(seen.size(), 4u);
  EXPECT_TRUE(ledgerByDay(db(), business, "9999", "2026-12-31").empty());
}

TEST_F(LedgerByDayTest, SumsTheMoneyAccountsLedgersByEntryAsTheyStand) {
  // A transfer from cash to the bank, which touches two of the accounts and nets to nothing.
  books.post({"2026-11-20", "Banked", "manual", std::nullopt, std::nullopt,
              {debitLine("1010", 90000), creditLine("1000", 90000)}},
             business, "staff");
  const std::vector<std::string> money{"1000", "1010", "1020"};
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"2026-10-30", "2026-12-16"}, {"2025-01-01", "2026-12-31"}, {"2026-11-20", "2026-11-20"},
           {"2024-01-01", "2024-12-31"}}) {
    SCOPED_TRACE(from + " to " + to);
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> want;
    std::vector<shell::MoneyLine> lines;
    for (const auto& code : money) {
      for (const auto& l : books.ledgerFor(business, code, from, to)) {
        want[l.entry_id].first += l.debit;
        want[l.entry_id].second += l.credit;
        lines.push_back({l.entry_id, l.date, l.debit, l.credit});
      }
    }
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> got;
    std::vector<shell::MoneyLine> summed;
    for (const auto& l : ledgersByEntry(db(), business, money, from, to)) {
      EXPECT_TRUE(got.emplace(l.entry_id, std::make_pair(l.debit, l.credit)).second) << "one line an entry";
      summed.push_back({l.entry_id, l.date, l.debit, l.credit});
    }
    EXPECT_EQ(got, want);
    const auto weeks = [](const std::vector<shell::WeekFlow>& w) {
      std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> out;
      for (const auto& f : w) out.emplace_back(f.monday, f.inMinor, f.outMinor);
      return out;
    };
    EXPECT_EQ(weeks(shell::weeklyMoneyFlow(summed, to)), weeks(shell::weeklyMoneyFlow(lines, to)));
  }
}


// Each entry's net on the money accounts, from `moneyByEntry`, by entry id.
std::map<std::string, std::tuple<std::string, std::int64_t, std::int64_t>> netsOf(std::vector<LedgerLine> lines) {
  std::map<std::string, std::tuple<std::string, std::int64_t, std::int64_t>> out;
  for (auto& l : lines) {
    EXPECT_TRUE(l.debit == 0 || l.credit == 0) << l.entry_id;
    EXPECT_TRUE(out.emplace(l.entry_id, std::make_tuple(l.date, l.debit, l.credit)).second) << "one line an entry";
  }
  return out;
}

TEST_F(LedgerByDayTest, NetsTheMoneyAccountsByEntryTheSameFromTheirTableWhileItBuildsAndFromTheLines) {
  // Money moved between the money accounts inside one entry: wholly (nets to nothing), in part
  // beside a sale, and from mobile money to the bank with a charge; one of them reversed.
  books.post({"2026-11-29", "Banked", "manual", std::nullopt, std::nullopt,
              {debitLine("1010", 90000), creditLine("1000", 90000)}},
             business, "staff");
  books.post({"2026-11-30", "Sale banked", "sale", std::nullopt, std::nullopt,
              {debitLine("1010", 20000), creditLine("1000", 15000), creditLine("4000", 5000)}},
             business, "staff");
  const std::string swept = books.post({"2026-12-29", "Swept", "manual", std::nullopt, std::nullopt,
                                        {debitLine("1010", 9900), debitLine("6000", 100), creditLine("1020", 10000)}},
                                       business, "staff");
  books.postReversal(reversalJournal(*books.draftForEntry(swept), {"2026-12-30", "manual", "Reversal", std::nullopt}),
                     business, "staff", swept);
  const std::vector<std::pair<std::string, std::string>> spans{
      {"2026-10-30", "2026-12-16"}, {"2025-01-01", "2027-12-31"}, {"2026-11-29", "2026-11-29"}, {"2024-01-01", "2024-12-31"}};
  // What the lines give: each entry's lines on the three accounts summed, those that net to 0 left out.
  const auto fromLines = [&](const std::string& biz, const std::string& from, const std::string& to) {
    std::map<std::string, std::tuple<std::string, std::int64_t, std::int64_t>> out;
    for (const auto& l : ledgersByEntry(db(), biz, {"1000", "1010", "1020"}, from, to)) {
      const std::int64_t net = l.debit - l.credit;
      if (net != 0) out.emplace(l.entry_id, std::make_tuple(l.date, std::max<std::int64_t>(net, 0), std::max<std::int64_t>(-net, 0)));
    }
    return out;
  };
  const auto expectSame = [&](const std::string& when, bool fromTable) {
    SCOPED_TRACE(when);
    EXPECT_EQ(data::hasSpeedTable(db(), "speed_money_entry"), fromTable);
    for (const std::string& biz : {business, std::string("biz-2")}) {
      for (const auto& [from, to] : spans) {
        SCOPED_TRACE(biz + " " + from + " to " + to);
        EXPECT_EQ(netsOf(moneyByEntry(db(), biz, from, to)), fromLines(biz, from, to));
      }
    }
  };
  const auto tableRows = [&] {
    std::vector<std::tuple<std::string, std::string, std::string, std::int64_t>> out;
    for (const auto& r : db().query("SELECT * FROM speed_money_entry ORDER BY business_id, date, entry_id")) {
      out.emplace_back(r.text("business_id"), r.text("date"), r.text("entry_id"), r.integer("net"));
    }
    return out;
  };
  const auto expectAsRebuilt = [&] {
    const auto kept = tableRows();
    data::rebuildDerivedSpeedStructures(db());
    EXPECT_EQ(kept, tableRows());
  };

  // The dates no other entry has: the whole transfer is neither in nor out, the part is.
  const auto banked = netsOf(moneyByEntry(db(), business, "2026-11-29", "2026-11-30"));
  ASSERT_EQ(banked.size(), 1u);
  EXPECT_EQ(banked.begin()->second, std::make_tuple(std::string("2026-11-30"), std::int64_t{5000}, std::int64_t{0}));
  const auto sweptNets = netsOf(moneyByEntry(db(), business, "2026-12-29", "2026-12-30"));
  ASSERT_EQ(sweptNets.size(), 2u);
  EXPECT_EQ(sweptNets.at(swept), std::make_tuple(std::string("2026-12-29"), std::int64_t{0}, std::int64_t{100}));
  expectSame("as posted", true);
  expectAsRebuilt();

  // Changed by hand: a line's amount and account, an entry re-dated and moved to the other
  // business, a line and then a whole entry removed.
  db().run("UPDATE journal_line SET debit = debit + 7 WHERE rowid = 5");
  db().run("UPDATE journal_line SET account_id = (SELECT id FROM account WHERE business_id = ?1 AND code = '1020') "
           "WHERE rowid = (SELECT MIN(rowid) FROM journal_line WHERE debit > 0 AND rowid > 30)",
           {business});
  db().run("UPDATE journal_entry SET date = '2026-12-01' WHERE id = ?1", {swept});
  db().run("UPDATE journal_entry SET business_id = 'biz-2' WHERE rowid = 11");
  db().run("DELETE FROM journal_line WHERE rowid = 60");
  db().run("DELETE FROM journal_line WHERE entry_id = (SELECT id FROM journal_entry WHERE rowid = 70)");
  db().run("DELETE FROM journal_entry WHERE rowid = 70");
  expectSame("after changes by hand", true);
  expectAsRebuilt();

  // Built again a slice at a time: read from the lines until the last slice is in.
  db().transaction([&](data::DbHandle& tx) {
    for (const auto& s : data::SPEED_STRUCTURES) {
      if (s.name == "speed_money_entry") {
        ASSERT_TRUE(data::beginSpeedBuild(tx, s));
      }
    }
  });
  expectSame("before its build", false);
  int slices = 0;
  while (data::buildSpeedSlice(db(), 100)) {
    if (++slices == 4) expectSame("halfway through its build", false);
    if (slices == 5) books.post({"2026-12-02", "Sale", "sale", std::nullopt, std::nullopt,
                                 {debitLine("1020", 4400), creditLine("4000", 4400)}},
                                business, "staff");
  }
  EXPECT_GT(slices, 5);
  expectSame("once built", true);
  expectAsRebuilt();

  db().exec("DROP TABLE speed_money_entry");
  expectSame("without its table", false);
  books.post({"2026-12-03", "Sale", "sale", std::nullopt, std::nullopt, {debitLine("1000", 100), creditLine("4000", 100)}},
             business, "staff");
  expectSame("posted without its table", false);
}

}  // namespace
}  // namespace kestro::books
