// The Financial Reports screen's view ("financials"): gathers what the chosen tab shows from the
// open business's books and hands it to the screen's pure view; on request the tab's report
// ready to print.
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/books/financials_screen.h"
#include "app/books/gross_profit.h"
#include "app/documents/print_helpers.h"
#include "app/data/dates.h"
#include "app/data/permissions.h"
#include "app/books/ui/books_screens.h"
#include "app/books/ui/statements_figures.h"
#include "app/state/failure_sentence.h"

namespace kestro::books {

using nlohmann::json;

json financialsScreenView(const state::StoreState& st, const json& args) {
  const std::int64_t now = st.clock().now();
  const std::string today = data::localDate(now);
  const books::FinancialsChoice choice = books::financialsChoice(args, today);
  books::FinancialsFigures f;
  if (!st.ctx || !st.loaded().business) return books::financialsView(choice, f);
  const data::Business& business = *st.loaded().business;
  f.businessName = business.tradingName && !business.tradingName->empty() ? *business.tradingName : business.name;
  f.currency = business.baseCurrency;
  f.mayPrintA4 = data::hasPermission(st.currentStaff, "printA4");
  if (books::financialsPeriodProblem(choice)) return books::financialsView(choice, f);

  data::DbHandle& db = st.ctx->db();
  books::AccountingService accounting(db);
  const std::string& id = business.id;
  const std::string& tab = choice.tab;
  f.period = accounting.balances(id, choice.from, choice.to);
  f.cumulative = accounting.balances(id, std::nullopt, choice.to);
  if (books::tabNeedsComparison(choice)) {
    f.comparison = books::comparisonPeriod({choice.from, choice.to}, choice.compare);
    f.comparisonPeriod = accounting.balances(id, f.comparison->from, f.comparison->to);
    f.comparisonCumulative = accounting.balances(id, std::nullopt, f.comparison->to);
  }
  if (tab == "grossProfit") f.grossProfitLines = books::grossProfitLinesFor(db, id, choice.from, choice.to);
  if (tab == "ledger") {
    f.accounts = accounting.listAccounts(id);
    f.ledger = accounting.ledgerFor(id, choice.account, choice.from, choice.to);
  }
  if (tab == "cashFlow") {
    try {
      f.cashFlow = cashFlowStatementFor(db, id, choice.from, choice.to);
    } catch (const std::exception& e) {
      f.cashFlowError = state::caughtFailure("cashFlowStatement", e);
    }
  }
  const bool printing = args.is_object() && args.value("print", false) == true;
  const bool statement = tab == "income" || tab == "position";
  if (tab == "checks" || (printing && statement)) {
    try {
      f.checks = statementChecksFor(st, choice.from, choice.to, today);
    } catch (const std::exception& e) {
      f.checksError = state::caughtFailure("statementChecks", e);
    }
  }
  json view = books::financialsView(choice, f);
  if (printing) {
    const std::string summary = f.checks ? books::checksSummary(*f.checks, data::formatDate(choice.to))
                                         : "Prepared from the books of account. The checks could not be run.";
    json report = books::financialsPrintReport(choice, f, summary);
    if (!report.is_null()) {
      if (st.loaded().branch) report["branchName"] = st.loaded().branch->name;
      view["printJob"] = documents::reportPrintJobs(business, documents::printReportFromJson(report), now);
    }
  }
  return view;
}

}  // namespace kestro::books
