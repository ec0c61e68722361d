// The Financial Reports screen's view ("financials"): gathers what the chosen tab shows from the
// open business's books and hands it to the screen's pure view; on request the tab's report
// ready to print.
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/books/financials_screen.h"
#include "app/books/gross_profit.h"
#include "app/documents/documents.h"
#include "app/documents/print_helpers.h"
#include "app/data/csv.h"
#include "app/data/html.h"
#include "app/data/dates.h"
#include "app/data/permissions.h"
#include "app/books/ui/books_screens.h"
#include "app/books/ui/statements_figures.h"
#include "app/state/failure_sentence.h"

namespace kestro::books {

using nlohmann::json;

// Finds the table to export in an already built view: the trial balance and the ledger sit under a
// key equal to the tab's name. The pointer refers into the caller's view, so it must not outlive
// that view. Null means the tab has no table, or its object has no rows key.
const json* financialsTable(const json& view, const books::FinancialsChoice& choice) {
  if (choice.tab != "trial" && choice.tab != "ledger") return nullptr;
  const auto it = view.find(choice.tab);
  if (it == view.end() || !it->is_object() || !it->contains("rows")) return nullptr;
  return &*it;
}

namespace {

std::string esc(std::string_view s) { return data::escapeHtml(s); }

// Builds the printable body of a table found by financialsTable. Text from the books is escaped
// before it enters the HTML, so an account name holding & or < prints as typed. The totals row and
// the status sentence are optional and are left out when their keys are absent.
std::string tableHtml(const std::string& business, const std::string& title, const json& table, std::int64_t now) {
  std::string h = "<div class=\"report-head\"><h1>" + esc(business) + "</h1><h2>" + esc(title) + "</h2></div>";
  h += "<table class=\"report-table\"><thead><tr>";
  for (const auto& c : table["columns"]) h += "<th>" + esc(c.get<std::string>()) + "</th>";
  h += "</tr></thead><tbody>";
  auto row = [&](const json& cells, bool strong) {
    h += strong ? "<tr class=\"strong\">" : "<tr>";
    // A cell that is not a string, such as null, still gets an empty td, which keeps the later
    // cells under their own headings.
    for (const auto& c : cells) h += "<td>" + esc(c.is_string() ? c.get<std::string>() : std::string()) + "</td>";
    h += "</tr>";
  };
  for (const auto& r : table["rows"]) row(r, false);
  if (table.contains("totals")) row(table["totals"], true);
  h += "</tbody></table>";
  if (table.contains("status")) h += "<p>" + esc(table["status"].get<std::string>()) + "</p>";
  h += "<div class=\"report-foot\">Printed " + esc(documents::enGbDateTime(now)) + " by Kestro POS</div>";
  return h;
}

}  // namespace

// Gives the same headings, rows and totals as the printed table, in the same order, but without
// its status sentence.
std::string financialsTableCsv(const json& table) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> head;
  for (const auto& c : table["columns"]) head.push_back(c.get<std::string>());
  rows.push_back(std::move(head));
  auto add = [&](const json& cells) {
    std::vector<std::string> out;
    // Cells that are not strings become empty fields rather than being skipped, so the columns
    // stay aligned.
    for (const auto& c : cells) out.push_back(c.is_string() ? c.get<std::string>() : std::string());
    rows.push_back(std::move(out));
  };
  for (const auto& r : table["rows"]) add(r);
  if (table.contains("totals")) add(table["totals"]);
  return data::toCsv(rows);
}

json financialsScreenView(const state::StoreState& st, const json& args) {
  const std::int64_t now = st.clock().now();
  const std::string today = data::localDate(now);
  const books::FinancialsChoice choice = books::financialsChoice(args, today);
  books::FinancialsFigures f;
  // With no store or business open the choice is still shown, over empty figures.
  if (!st.ctx || !st.loaded().business) return books::financialsView(choice, f);
  const data::Business& business = *st.loaded().business;
  f.businessName = business.tradingName && !business.tradingName->empty() ? *business.tradingName : business.name;
  f.currency = business.baseCurrency;
  f.mayPrintA4 = data::hasPermission(st.currentStaff, "printA4");
  // A period with a problem returns before the books are read, yet the business name, currency and
  // print permission are already filled in.
  if (books::financialsPeriodProblem(choice)) return books::financialsView(choice, f);

  data::DbHandle& db = st.ctx->db();
  books::AccountingService accounting(db);
  const std::string& id = business.id;
  const std::string& tab = choice.tab;
  f.period = accounting.balances(id, choice.from, choice.to);
  // No start date is passed here, so these balances are bounded by the end of the period alone.
  // The comparison below is read as the same pair.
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
      // A failed cash flow is kept as a sentence in the figures, so the rest of the screen can
      // still be built.
      f.cashFlowError = state::caughtFailure("cashFlowStatement", e);
    }
  }
  // The is_object test must come first, because value() throws on json that is not an object.
  const bool printing = args.is_object() && args.value("print", false) == true;
  const bool statement = tab == "income" || tab == "position";
  // The checks also run when an income or position statement is printed, since their summary is
  // handed to the printed report.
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
    // A table tab prints its own HTML even if a report was built too; other tabs print the report,
    // and a null report leaves the view without a printJob.
    if (const json* table = financialsTable(view, choice)) {
      const std::string title = (*table).value("heading", "General Ledger " + choice.account + " " + choice.from +
                                                               " to " + choice.to);
      const std::string page = documents::htmlPage(title, tableHtml(f.businessName, title, *table, now), documents::REPORT_CSS);
      // Title and page are finished strings by now, so adding to the view that holds the table
      // does not disturb them. Roll and A4 share the one page.
      view["printJob"] = {{"thermal", nullptr}, {"rollPage", page}, {"a4Page", page}, {"jobName", title}};
    } else if (!report.is_null()) {
      if (st.loaded().branch) report["branchName"] = st.loaded().branch->name;
      view["printJob"] = documents::reportPrintJobs(business, documents::printReportFromJson(report), now);
    }
  }
  return view;
}

}  // namespace kestro::books
