// The statements as pure functions over balances: which account lands where, with which sign
// and which name, and the periods the comparisons are drawn from.
#include <gtest/gtest.h>

#include "app/books/statements.h"

namespace kestro::books {
namespace {

// Debit and credit are the two gross sides of an account in minor units, not a net. The functions
// under test work out the net and its sign themselves, so a row can carry both, as 1000 does with
// 50000 against 20000.
BalanceRow balanceOf(std::string code, std::string name, std::string type, std::optional<std::string> subtype,
                std::int64_t debit, std::int64_t credit) {
  return {std::move(code), std::move(name), std::move(type), std::move(subtype), debit, credit};
}

// A small shop's books: sales, a return, interest received, stock sold, rent, tax, the bank
// overdrawn, a customer in credit, a supplier paid in advance, equipment with depreciation.
std::vector<BalanceRow> shopBooks() {
  // Both sides add up to 208000, and the balance checks below depend on that: a new row needs a
  // matching amount on the other side. The order is deliberately not by code (6200 stands before
  // 6130, 2100 comes last), so sorted output has to come from the functions. 6500 and 2100 hold
  // nothing on either side and exercise the dropping of empty accounts.
  return {
      balanceOf("1000", "Cash on Hand", "asset", "current_asset", 50000, 20000),
      balanceOf("1010", "Bank", "asset", "current_asset", 0, 7000),
      balanceOf("1100", "Trade Receivables", "asset", "current_asset", 1000, 3000),
      balanceOf("1200", "Inventory", "asset", "current_asset", 40000, 10000),
      balanceOf("1500", "Property, Plant and Equipment", "asset", "non_current_asset", 60000, 0),
      balanceOf("1510", "Accumulated Depreciation", "asset", "non_current_asset", 0, 6000),
      balanceOf("2000", "Trade Payables", "liability", "current_liability", 4000, 1500),
      balanceOf("2500", "Loan", "liability", "non_current_liability", 0, 30000),
      balanceOf("3000", "Owner's Capital", "equity", std::nullopt, 0, 50000),
      balanceOf("4000", "Sales Revenue", "income", std::nullopt, 0, 80000),
      balanceOf("4100", "Sales Returns", "income", std::nullopt, 2000, 0),
      balanceOf("4300", "Interest Received", "income", std::nullopt, 0, 500),
      balanceOf("5000", "Cost of Sales", "cost_of_sales", std::nullopt, 30000, 0),
      balanceOf("6000", "Rent", "expense", std::nullopt, 12000, 0),
      balanceOf("6200", "Depreciation", "expense", std::nullopt, 5000, 0),
      balanceOf("6130", "Interest Paid", "expense", std::nullopt, 1000, 0),
      balanceOf("6500", "Unused", "expense", std::nullopt, 0, 0),
      balanceOf("9900", "Income Tax Expense", "expense", std::nullopt, 3000, 0),
      balanceOf("2100", "VAT Output", "liability", "current_liability", 0, 0),
  };
}

TEST(Statements, TrialBalanceDropsZeroNetsAndSplitsTheColumns) {
  const TrialBalance tb = trialBalance(shopBooks());
  ASSERT_FALSE(tb.rows.empty());
  // The net goes into one column only: 50000 - 20000 leaves 30000 on the debit side.
  EXPECT_EQ(tb.rows.front(), (TrialBalanceRow{"1000", "Cash on Hand", 30000, 0}));
  // 0 - 7000 is negative, so the bank shows 7000 in the credit column, although its type is asset.
  // The column follows the sign of the net, not the type.
  EXPECT_EQ(tb.rows[1], (TrialBalanceRow{"1010", "Bank", 0, 7000}));
  for (const auto& r : tb.rows) EXPECT_NE(r.code, "6500");
  // Strictly rising codes prove both the sorting and that no account is listed twice.
  for (std::size_t i = 1; i < tb.rows.size(); ++i) EXPECT_LT(tb.rows[i - 1].code, tb.rows[i].code);
  // The totals are sums of nets, 175500 a side here, not the gross 208000.
  EXPECT_EQ(tb.totalDebit, tb.totalCredit);
  EXPECT_TRUE(tb.balanced);

  auto out = shopBooks();
  // One extra cent makes the debits 208001 against 208000, so the check has no tolerance for small
  // differences.
  out[0].debit += 1;
  EXPECT_FALSE(trialBalance(out).balanced);
}

TEST(Statements, ProfitOrLossFromOneSetOfBalances) {
  const ProfitOrLoss p = profitOrLoss(shopBooks());
  EXPECT_EQ(p.revenue, 80000);
  EXPECT_EQ(p.salesReturns, 2000);
  // Income other than sales and returns is listed by name, with a positive amount for a credit
  // balance.
  EXPECT_EQ(p.otherIncome, (std::vector<StatementLine>{{"4300", "Interest Received", 500}}));
  // Net revenue takes in other income as well: 80000 - 2000 + 500 = 78500. Gross profit is then
  // 78500 - 30000 = 48500.
  EXPECT_EQ(p.netRevenue, 78500);
  EXPECT_EQ(p.totalCostOfSales, 30000);
  EXPECT_EQ(p.grossProfit, 48500);
  // The margin is measured on net revenue: 48500 / 78500 is 61.78 %, which gives 61.8 to one
  // place.
  EXPECT_EQ(percentText(p.grossProfit, p.netRevenue, 1), "61.8");
  // 9900 is the tax line, never an operating expense; an account with nothing is not listed.
  EXPECT_EQ(p.expenses, (std::vector<StatementLine>{{"6000", "Rent", 12000},
                                                    {"6130", "Interest Paid", 1000},
                                                    {"6200", "Depreciation", 5000}}));
  // The three expenses come to 18000, so 48500 - 18000 = 30500 before tax. Taking off the 3000 of
  // tax, which is kept apart, leaves 27500.
  EXPECT_EQ(p.profitBeforeTax, 30500);
  EXPECT_EQ(p.incomeTax, 3000);
  EXPECT_EQ(p.netProfit, 27500);

  // With no balances the net revenue is zero, and the margin has to come out as 0 rather than
  // divide by it.
  const ProfitOrLoss none = profitOrLoss({});
  EXPECT_EQ(none.revenue, 0);
  EXPECT_EQ(none.grossMarginPct, 0);
  EXPECT_EQ(percentText(0, 0, 1), "0.0");
}

TEST(Statements, PositionMovesWrongSignedBalancesAcrossWithTheirNames) {
  const FinancialPosition f = financialPosition(shopBooks());
  // Trade Payables has 4000 debit against 1500 credit, so the business is owed 2500 and the line
  // moves to the assets. Bank and Trade Receivables net to credits, so they are missing here and
  // appear among the liabilities, each as a positive amount. The suffix in the name tells the
  // reader why the line is on that side.
  EXPECT_EQ(f.currentAssets, (std::vector<StatementLine>{{"1000", "Cash on Hand", 30000},
                                                         {"1200", "Inventory", 30000},
                                                         {"2000", "Trade Payables (paid in advance)", 2500}}));
  EXPECT_EQ(f.currentLiabilities, (std::vector<StatementLine>{{"1010", "Bank (overdrawn)", 7000},
                                                              {"1100", "Trade Receivables (in credit)", 2000}}));
  // Accumulated depreciation keeps its sign among the non-current assets.
  EXPECT_EQ(f.nonCurrentAssets, (std::vector<StatementLine>{{"1500", "Property, Plant and Equipment", 60000},
                                                            {"1510", "Accumulated Depreciation", -6000}}));
  EXPECT_EQ(f.nonCurrentLiabilities, (std::vector<StatementLine>{{"2500", "Loan", 30000}}));
  EXPECT_EQ(f.equity, (std::vector<StatementLine>{{"3000", "Owner's Capital", 50000}}));
  // The income and expense rows in the same list supply this figure. It has to equal the net
  // profit of the profit or loss statement, and without it the equity would fall short of the
  // assets.
  EXPECT_EQ(f.profitForPeriod, 27500);
  // 30000 + 30000 + 2500 current and 60000 - 6000 non-current make 116500. On the other side are
  // liabilities of 7000 + 2000 + 30000 = 39000 and equity of 50000 + 27500 = 77500.
  EXPECT_EQ(f.totalAssets, 116500);
  EXPECT_EQ(f.totalLiabilities, 39000);
  EXPECT_EQ(f.totalEquity, 77500);
  EXPECT_EQ(f.totalLiabilitiesAndEquity, 116500);
  EXPECT_TRUE(f.balanced);

  auto books = shopBooks();
  // A debit of 1000 with no credit to match lowers equity to 76500, so the two sides are 116500
  // and 115500.
  books.push_back(balanceOf("3100", "Retained", "equity", std::nullopt, 1000, 0));
  EXPECT_FALSE(financialPosition(books).balanced);
}

TEST(Statements, Ifrs18SortsEveryProfitLineIntoItsCategory) {
  auto books = shopBooks();
  // This row has no credit side, so these books no longer balance. The income statement uses only
  // income and cost accounts, so that does not matter here.
  books.push_back(balanceOf("6120", "IMTT", "expense", std::nullopt, 300, 0));
  const IncomeStatementCategories s = incomeStatementCategories(books);
  // A category without lines is still present, which is why the discontinued group can be asked
  // for below.
  ASSERT_EQ(s.categories.size(), 5u);
  const auto& operating = s.group("operating").lines;
  ASSERT_GE(operating.size(), 3u);
  EXPECT_EQ(operating[0], (StatementLine{"4000", "Sales Revenue", 80000}));  // largest effect first
  // Each line carries its effect on profit, so costs are negative here, unlike in profitOrLoss.
  // The ordering goes by size without the sign: 30000 of cost follows 80000 of sales.
  EXPECT_EQ(operating[1], (StatementLine{"5000", "Cost of Sales", -30000}));
  EXPECT_EQ(s.group("investing").lines, (std::vector<StatementLine>{{"4300", "Interest Received", 500}}));
  EXPECT_EQ(s.group("financing").lines, (std::vector<StatementLine>{{"6130", "Interest Paid", -1000}}));
  EXPECT_EQ(s.group("tax").lines, (std::vector<StatementLine>{{"9900", "Income Tax Expense", -3000}}));
  EXPECT_TRUE(s.group("discontinued").lines.empty());
  EXPECT_EQ(s.operatingProfit, 80000 - 2000 - 30000 - 12000 - 5000 - 300);
  EXPECT_EQ(s.profitBeforeFinancingAndTax, s.operatingProfit + 500);
  EXPECT_EQ(s.profitBeforeTax, s.profitBeforeFinancingAndTax - 1000);
  // Both statements must reach one result by different routes: 30700 operating, plus 500, less
  // 1000 and less 3000 is 27200.
  EXPECT_EQ(s.profitForThePeriod, profitOrLoss(books).netProfit);
  EXPECT_EQ(operatingNote("6120"), std::optional<std::string_view>("IMTT is a transaction tax, not a tax on income"));
  EXPECT_EQ(ifrs18CategoryLabel("tax"), "Income taxes");

  // With a tax charge only the discontinued and the measures notes remain.
  EXPECT_EQ(ifrs18Notes(s).size(), 2u);
  const auto noTax = ifrs18Notes(incomeStatementCategories({balanceOf("4000", "Sales", "income", std::nullopt, 0, 10)}));
  ASSERT_EQ(noTax.size(), 3u);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the note free.
  EXPECT_EQ(noTax[0].rfind("No income tax charge is posted to the ledger for the period", 0), 0u);
}

TEST(Statements, GrossProfitByProductAndByCategory) {
  // The numbers are quantity in thousandths, revenue and cost. Cement and Paint both earn 5000 and
  // Gloves 2000, which makes the 12000 total.
  const std::vector<GrossProfitInputLine> lines = {
      {"p1", "Cement", std::string("Building"), 2000, 20000, 15000},
      {"p2", "Paint", std::string("Building"), 1000, 9000, 4000},
      {"p3", "Gloves", std::nullopt, 3000, 3000, 1000},
  };
  const GrossProfit byProduct = grossProfitBy(lines, "product");
  ASSERT_EQ(byProduct.rows.size(), 3u);
  EXPECT_EQ(byProduct.rows[0].name, "Cement");
  EXPECT_EQ(byProduct.rows[1].name, "Paint");
  EXPECT_EQ(byProduct.totals.key, "__total__");
  EXPECT_EQ(byProduct.totals.grossProfit, 12000);
  EXPECT_EQ(byProduct.totals.qtyMilli, 6000);

  const GrossProfit byCategory = grossProfitBy(lines, "category");
  ASSERT_EQ(byCategory.rows.size(), 2u);
  EXPECT_EQ(byCategory.rows[0].name, "Building");
  EXPECT_EQ(byCategory.rows[0].grossProfit, 10000);
  // A product with no category is not left out. It gets a group of its own, so the categories
  // still add up to the total.
  EXPECT_EQ(byCategory.rows[1].name, "Uncategorised");

  const GrossProfit none = grossProfitBy({}, "product");
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.totals.marginPct, 0);
}

TEST(Statements, ComparisonPeriods) {
  struct Case {
    Period period;
    std::string kind;
    Period expected;
  };
  // A prior period has the same number of days and ends the day before: March has 31 days, so 29
  // January to 28 February. A prior year keeps the month and day, and 29 February falls back to
  // the 28th when that year has no such day.
  const Case cases[] = {
      {{"2025-03-01", "2025-03-31"}, "prior_period", {"2025-01-29", "2025-02-28"}},
      {{"2024-02-29", "2024-03-31"}, "prior_year", {"2023-02-28", "2023-03-31"}},
      {{"2026-01-01", "2026-01-01"}, "prior_period", {"2025-12-31", "2025-12-31"}},
      {{"2026-01-01", "2026-12-31"}, "prior_year", {"2025-01-01", "2025-12-31"}},
  };
  for (const auto& c : cases) EXPECT_EQ(comparisonPeriod(c.period, c.kind), c.expected) << c.period.from << " " << c.kind;
  // Three kinds of bad input throw: a date that does not exist, a period that ends before it
  // starts, and an unknown kind.
  EXPECT_THROW(comparisonPeriod({"2026-02-30", "2026-03-01"}, "prior_year"), std::invalid_argument);
  EXPECT_THROW(comparisonPeriod({"2026-03-02", "2026-03-01"}, "prior_year"), std::invalid_argument);
  EXPECT_THROW(comparisonPeriod({"2026-03-01", "2026-03-02"}, "last_week"), std::invalid_argument);
  EXPECT_EQ(dayBefore("2024-03-01"), "2024-02-29");
}

TEST(Statements, PercentTextRoundsHalfAwayFromZero) {
  EXPECT_EQ(percentText(1, 8, 1), "12.5");
  EXPECT_EQ(percentText(1, 800, 1), "0.1");    // 0.125 → 0.1
  EXPECT_EQ(percentText(1, 400, 1), "0.3");    // 0.25 → 0.3
  // The negative half shows the direction of rounding: -0.25 goes to -0.3, where rounding halves
  // upward would give -0.2.
  EXPECT_EQ(percentText(-1, 400, 1), "-0.3");
  EXPECT_EQ(percentText(2, 3, 2), "66.67");
}

}  // namespace
}  // namespace kestro::books
