// The Financial Reports screen ("financials") as the page draws it: the period, the accountant
// pack panel, the eight tabs, the statements with their comparative column merged by account
// code, the checks, and the reports as they print.
//
// Pure functions over figures gathered by the caller; nothing here reads the database or the
// clock. Every figure is written as text here; the page only lays the view out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/books/accounting_service.h"
#include "app/books/cash_flows.h"
#include "app/books/statement_checks.h"
#include "app/books/statements.h"

namespace kestro::books {

// Tab ids, in order; the first is the default.
inline constexpr std::array<std::string_view, 8> FINANCIALS_TABS = {
    "grossProfit", "income", "ifrs18", "position", "cashFlow", "trial", "ledger", "checks"};

// What the page asked for, read and defaulted.
struct FinancialsChoice {
  std::string from;
  std::string to;
  std::string tab = "grossProfit";
  std::string compare = "none";  // "none", "prior_year" or "prior_period"
  std::string by = "product";    // gross profit: "product" or "category"
  std::string method = "indirect";
  std::string account = "1000";
};

struct FinancialsFigures {
  std::string businessName;
  std::string currency;
  std::optional<Period> comparison;
  std::vector<BalanceRow> period;
  std::vector<BalanceRow> cumulative;
  std::vector<BalanceRow> comparisonPeriod;
  std::vector<BalanceRow> comparisonCumulative;
  std::vector<GrossProfitInputLine> grossProfitLines;
  std::vector<Account> accounts;
  std::vector<LedgerLine> ledger;  // the chosen account's lines of the period
  std::optional<CashFlowStatement> cashFlow;
  std::optional<std::string> cashFlowError;
  std::optional<std::vector<StatementCheck>> checks;
  std::optional<std::string> checksError;
  bool mayPrintA4 = false;  // the printA4 permission, for the income statement and position
};

// The choice from the page's arguments; `today` sets the default period (the month so far).
// A period that is not real, or runs backwards, gives `periodError` in the view.
FinancialsChoice financialsChoice(const nlohmann::json& args, const std::string& today);
std::optional<std::string> financialsPeriodProblem(const FinancialsChoice& choice);

// What the tab needs gathered: balances always; these as the tab shows them.
bool tabNeedsComparison(const FinancialsChoice& choice);

nlohmann::json financialsView(const FinancialsChoice& choice, const FinancialsFigures& figures);

// The tab's report as `printReportFromJson` reads it, or null for a tab that does not print.
// `checksSummary` is the summary sentence for the statements' face.
nlohmann::json financialsPrintReport(const FinancialsChoice& choice, const FinancialsFigures& figures,
                                     const std::string& checksSummaryText);

}  // namespace kestro::books
