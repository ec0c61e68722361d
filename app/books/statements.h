// The financial statements: a trial balance, the income statement, the same profit sorted into
// the IFRS 18 categories, the statement of financial position, gross profit by product or
// category, and the comparison periods the Financial Reports screen offers.
//
// Pure functions over account balances (`AccountingService::balances`); nothing here reads the
// database or the clock. Amounts are cents of the base currency; dates "YYYY-MM-DD". Period
// balances give the income statement; balances to a date give the position.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/accounting_service.h"

namespace kestro::books {

struct TrialBalanceRow {
  std::string code;
  std::string name;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
  bool operator==(const TrialBalanceRow&) const = default;
};

struct TrialBalance {
  std::vector<TrialBalanceRow> rows;  // by code; accounts with a zero net left out
  std::int64_t totalDebit = 0;
  std::int64_t totalCredit = 0;
  bool balanced = true;
};

// An account on a statement.
struct StatementLine {
  std::string code;
  std::string name;
  std::int64_t amount = 0;
  bool operator==(const StatementLine&) const = default;
};

struct ProfitOrLoss {
  std::int64_t revenue = 0;
  std::int64_t salesReturns = 0;
  std::vector<StatementLine> otherIncome;
  std::int64_t netRevenue = 0;
  std::vector<StatementLine> costOfSales;
  std::int64_t totalCostOfSales = 0;
  std::int64_t grossProfit = 0;
  double grossMarginPct = 0;  // for display only; marginText writes it exactly
  std::vector<StatementLine> expenses;
  std::int64_t totalExpenses = 0;
  std::int64_t profitBeforeTax = 0;
  std::int64_t incomeTax = 0;
  std::int64_t netProfit = 0;
};

struct FinancialPosition {
  std::vector<StatementLine> currentAssets;
  std::vector<StatementLine> nonCurrentAssets;
  std::int64_t totalAssets = 0;
  std::vector<StatementLine> currentLiabilities;
  std::vector<StatementLine> nonCurrentLiabilities;
  std::int64_t totalLiabilities = 0;
  std::vector<StatementLine> equity;
  std::int64_t profitForPeriod = 0;
  std::int64_t totalEquity = 0;
  std::int64_t totalLiabilitiesAndEquity = 0;
  bool balanced = true;
};

// The IFRS 18 categories, in the order the statement shows them.
inline constexpr std::array<std::string_view, 5> IFRS18_CATEGORIES = {"operating", "investing", "financing", "tax",
                                                                      "discontinued"};
std::string_view ifrs18CategoryLabel(std::string_view category);
// The note shown under an operating line ("IMTT is a transaction tax, …"), or none.
std::optional<std::string_view> operatingNote(std::string_view code);

struct CategoryGroup {
  std::string category;             // one of IFRS18_CATEGORIES
  std::vector<StatementLine> lines;  // amount = effect on profit; largest first, then by code
  std::int64_t total = 0;
};

struct IncomeStatementCategories {
  std::vector<CategoryGroup> categories;  // all five, in order
  std::int64_t operatingProfit = 0;
  std::int64_t profitBeforeFinancingAndTax = 0;
  std::int64_t profitBeforeTax = 0;
  std::int64_t profitForThePeriod = 0;

  const CategoryGroup& group(std::string_view category) const;
};

struct GrossProfitInputLine {
  std::string productId;
  std::string productName;
  std::optional<std::string> category;
  std::int64_t qtyMilli = 0;
  std::int64_t revenue = 0;  // net of VAT
  std::int64_t cogs = 0;
};

struct GrossProfitRow {
  std::string key;
  std::string name;
  std::int64_t qtyMilli = 0;
  std::int64_t revenue = 0;
  std::int64_t cogs = 0;
  std::int64_t grossProfit = 0;
  double marginPct = 0;  // for display only
};

struct GrossProfit {
  std::vector<GrossProfitRow> rows;  // largest gross profit first
  GrossProfitRow totals;             // key "__total__", name "Total"
};

struct Period {
  std::string from;
  std::string to;
  bool operator==(const Period&) const = default;
};

TrialBalance trialBalance(const std::vector<BalanceRow>& balances);
ProfitOrLoss profitOrLoss(const std::vector<BalanceRow>& balances);
FinancialPosition financialPosition(const std::vector<BalanceRow>& cumulative);
IncomeStatementCategories incomeStatementCategories(const std::vector<BalanceRow>& balances);
std::vector<std::string> ifrs18Notes(const IncomeStatementCategories& statement);
// `by` is "product" or "category" (a product without one is "Uncategorised").
GrossProfit grossProfitBy(const std::vector<GrossProfitInputLine>& lines, std::string_view by);

// "prior_year" or "prior_period"; fails with a sentence for anything else or a period whose
// dates are not real or run backwards.
Period comparisonPeriod(const Period& period, std::string_view kind);

// The calendar day before / after a "YYYY-MM-DD" date.
std::string dayBefore(std::string_view date);

// part ÷ whole × 100 written with `places` decimals, rounded half away from zero; "0.0…" when
// the whole is not above 0.
std::string percentText(std::int64_t part, std::int64_t whole, int places);
double percentOf(std::int64_t part, std::int64_t whole);

}  // namespace kestro::books
