/*
 * Pins down how balances held in a foreign currency are restated at a closing rate, and how the
 * rates themselves are stored. The pure tests run a chain with no database: balances go into
 * revaluationPreview, and its result feeds both revaluationLines, which drafts the journal, and
 * revaluationSummary, which words it. The FxRatesTest cases use the books fixture's database to
 * check rate replacement, balances summed from posted entries, and recorded revaluations. Amounts
 * are integers in minor units, and a rate is a numerator and denominator, so no floating point
 * enters the expected figures.
 */
#include "app/books/revaluation.h"

#include <gtest/gtest.h>

#include "app/books/fx_rates.h"
#include "app/data/invalid_value.h"
#include "app/data/money.h"
#include "app/data/rates.h"
#include "tests/books/books_fixture.h"

namespace kestro::books {
namespace {

using testing::BooksTest;

std::string usd(std::int64_t v) { return data::formatMoney(v, "USD"); }

// The account name stays empty because none of the drafted lines or summaries checked here show
// it. A negative amount stands for money owed.
ForeignBalance held(std::string code, std::int64_t fc, std::int64_t carrying) {
  return {std::move(code), "", "ZWG", fc, carrying};
}

TEST(RevaluationPureTest, ConvertsExactlyAndRefusesAZeroDenominator) {
  // 1,000,000 × 2 / 25 = 80,000, with nothing left to round.
  EXPECT_EQ(convertAtRate(1000000, {2, 25}), 80000);
  EXPECT_EQ(convertAtRate(-5, {1, 10}), -1);  // -0.5 rounds away from zero
  EXPECT_EQ(convertAtRate(9'000'000'000'000'000'000, {1, 1'000'000'000}), 9'000'000'000);  // 128-bit product
  EXPECT_THROW(convertAtRate(100, {1, 0}), AccountingError);
  // The catch block checks the wording only if something is thrown; the EXPECT_THROW above is what
  // proves that it is.
  try {
    convertAtRate(100, {1, 0});
  } catch (const AccountingError& e) {
    EXPECT_STREQ(e.what(), "An exchange rate cannot have a zero denominator.");
  }
}

TEST(RevaluationPureTest, ATillAccountIsRestatedOnlyWhenItsRateMoved) {
  // ZWG 10000.00 carried at USD 800.00.
  const std::vector<ForeignBalance> balances = {held("1000", 1000000, 80000), held("6000", 500, 40)};
  // At 2/25 both balances convert to what they already carry: 1,000,000 gives 80,000 and 500 gives
  // 40. An unmoved balance must yield no line, and an empty preview no journal.
  const RevaluationPreview same = revaluationPreview(balances, "ZWG", {2, 25}, "2026-03-31");
  EXPECT_TRUE(same.lines.empty());
  EXPECT_TRUE(revaluationLines(same).empty());
  EXPECT_EQ(revaluationSummary(same, usd),
            "Nothing to restate. Either no ZWG balances are held, or they are already carried at this rate.");

  // At 1/10 account 1000 becomes 100,000, which is 20,000 over its carrying amount. Account 6000
  // would become 50 against 40, so wrongly including it would show as a second line and a total of
  // 20,010.
  const RevaluationPreview moved = revaluationPreview(balances, "ZWG", {1, 10}, "2026-03-31");
  ASSERT_EQ(moved.lines.size(), 1u);  // 6000 is not a monetary account
  EXPECT_EQ(moved.differenceMinor, 20000);
  const auto lines = revaluationLines(moved);
  ASSERT_EQ(lines.size(), 2u);
  // The foreign amount is 0 because a restatement changes the base value and not the number of ZWG
  // held.
  EXPECT_EQ(lines[0], (JournalDraftLine{"1000", 20000, 0, "ZWG 10000.00 at the closing rate", "ZWG", 0}));
  // A net gain is credited to 4400 for the same 20,000, which balances the entry. This side
  // carries no currency or foreign amount.
  EXPECT_EQ(lines[1], (JournalDraftLine{"4400", 0, 20000, "Exchange difference on ZWG balances at 2026-03-31",
                                        std::nullopt, std::nullopt}));
  EXPECT_EQ(revaluationSummary(moved, usd),
            "A net exchange gain of $200.00 across 1 account. Money held gains when the currency strengthens; "
            "money owed loses by the same move, so both can appear on one revaluation.");
}

// At 1/20 the cash is worth 5,000 against 4,000 carried, a gain of 1,000. The debt is worth
// -15,000 against -12,000, a loss of 3,000. The zero balance on 1100 gives no line.
TEST(RevaluationPureTest, MoneyHeldAndOwedMoveOppositeWays) {
  // Cash held and a supplier owed, both in ZWG, when the ZWG strengthens from 1/25 to 1/20.
  const RevaluationPreview p =
      revaluationPreview({held("1000", 100000, 4000), held("2000", -300000, -12000), held("1100", 0, 0)}, "ZWG",
                         {1, 20}, "2026-03-31");
  ASSERT_EQ(p.lines.size(), 2u);
  // Order goes by the size of the difference, ignoring its sign: 3,000 comes before 1,000 though
  // it is a loss.
  EXPECT_EQ(p.lines[0].balance.accountCode, "2000");  // the larger difference first
  EXPECT_EQ(p.lines[0].differenceMinor, -3000);
  EXPECT_EQ(p.lines[1].differenceMinor, 1000);
  EXPECT_EQ(p.differenceMinor, -2000);
  const auto lines = revaluationLines(p);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].credit, 3000);
  EXPECT_EQ(lines[1].debit, 1000);
  // The net loss of 2,000 goes to 6140 as a debit, so debits of 1,000 + 2,000 meet the credit of
  // 3,000.
  EXPECT_EQ(lines[2], (JournalDraftLine{"6140", 2000, 0, "Exchange difference on ZWG balances at 2026-03-31",
                                        std::nullopt, std::nullopt}));
  // rfind with position 0 can match only at the start, so this checks the opening sentence and
  // leaves the rest free.
  EXPECT_EQ(revaluationSummary(p, usd).rfind("A net exchange loss of $20.00 across 2 accounts.", 0), 0u);
}

class FxRatesTest : public BooksTest {
 protected:
  std::vector<ListedFxRate> rates() { return listFxRates(db(), business); }
};

TEST_F(FxRatesTest, ANewRateClosesThePreviousOneAndReplacesOnlyAnUnusedSameDayRate) {
  setFxRate(db(), business, "2026-02-01", "USD", "ZWG", "25", std::nullopt);
  // The clock moves on before each further rate, so no two are written at the same reading.
  clock.advance(1000);
  setFxRate(db(), business, "2026-03-01", "USD", "ZWG", "25.5", "owner");
  auto listed = rates();
  ASSERT_EQ(listed.size(), 2u);
  // 25.5 is kept as the reduced fraction 51/2, not as 255/10.
  EXPECT_EQ(listed[0].rate.numerator, 51);
  EXPECT_EQ(listed[0].rate.denominator, 2);
  EXPECT_FALSE(listed[0].rate.effective_to);
  EXPECT_EQ(listed[1].rate.effective_to, "2026-03-01");  // both cover 1 March; the newer is used
  std::vector<data::FxRate> plain;
  for (const auto& r : listed) plain.push_back(r.rate);
  EXPECT_EQ(data::rateFor(plain, "USD", "ZWG", "2026-03-01")->rate, (data::ExchangeRate{51, 2}));

  clock.advance(1000);
  // The 51/2 rate for this day is not locked, so 26 takes its place and the count stays at two.
  setFxRate(db(), business, "2026-03-01", "USD", "ZWG", "26", "owner");
  listed = rates();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].rate.numerator, 26);

  // Sets the lock by hand in place of a real use of the rate. A locked rate must survive a later
  // one for the same day, so the next write adds a third row.
  db().run("UPDATE fx_rate SET locked = 1 WHERE numerator = 26");
  clock.advance(1000);
  setFxRate(db(), business, "2026-03-01", "USD", "ZWG", "27", "owner");
  listed = rates();
  ASSERT_EQ(listed.size(), 3u);  // the used rate stays beside its replacement
  EXPECT_EQ(listed[0].rate.numerator, 27);
  EXPECT_TRUE(listed[1].locked);

  EXPECT_THROW(setFxRate(db(), business, "2026-03-02", "USD", "ZWG", "abc", std::nullopt), data::InvalidValue);
  EXPECT_THROW(setFxRate(db(), business, "2026-03-02", "USD", "ZWG", "0", std::nullopt), data::InvalidValue);
  // The two refused rates must leave no row behind.
  EXPECT_EQ(rates().size(), 3u);
}

TEST_F(FxRatesTest, ForeignBalancesSumTheLinesHeldInEachCurrencyUpToTheDay) {
  JournalDraftLine till = debitLine("1000", 80000);
  till.currency = "ZWG";
  till.fc_amount = 1000000;
  books.post({"2026-03-10", "ZWG takings", "sale", std::nullopt, std::nullopt, {till, creditLine("4000", 80000)}},
             business, std::nullopt);
  JournalDraftLine later = till;
  // The same takings dated after the closing day; if they were counted, the balance below would be
  // 2,000,000 and 160,000.
  books.post({"2026-04-02", "More", "sale", std::nullopt, std::nullopt, {later, creditLine("4000", 80000)}},
             business, std::nullopt);
  const auto balances = foreignBalances(db(), business, "2026-03-31");
  ASSERT_EQ(balances.size(), 1u);
  EXPECT_EQ(balances[0], (ForeignBalance{"1000", "Cash on Hand", "ZWG", 1000000, 80000}));
  recordRevaluation(db(), {business, "2026-03-31", "ZWG", 1, 10, 20000, "entry", std::nullopt});
  const auto posted = revaluationsAt(db(), business, "2026-03-31");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].differenceMinor, 20000);
  EXPECT_TRUE(revaluationsAt(db(), business, "2026-03-30").empty());
}

}  // namespace
}  // namespace kestro::books
