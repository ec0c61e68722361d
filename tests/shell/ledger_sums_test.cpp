// Ledgers summed: an account's a day, with the same day totals as its whole ledger with or
// without the day totals table, and so the same oldest unpaid date for any mix of liabilities;
// the money accounts' by entry, with the same sums and so the same weeks of money in and out.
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

}  // namespace
}  // namespace kestro::books
