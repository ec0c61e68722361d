/*
 * Turns a worked job cost report into HTML for printing: a table with one row per bill and a
 * total, then the contract sums and margins beside the cost by source, the alerts and a closing
 * note on our own plant. Amounts are taken as jobCostReport left them; just their signs, wording
 * and percentages are settled here. The body is built as one string from top to bottom and handed
 * to reportPage at the end.
 */
#include "app/plant/job_cost_print.h"

#include "app/data/html.h"
#include "app/data/money.h"
#include "app/documents/report_page.h"

namespace kestro::plant {

namespace {

using data::escapeHtml;
using documents::reportCell;
using documents::reportDate;
using documents::reportFig;
using documents::reportHeadRow;

// The report's own figures: a minus sign, never brackets, so a loss reads as the screen shows it.
std::string amount(std::int64_t v) { return data::formatAmount(v); }
// Empty for nothing, as the report's columns show it.
std::string amountOrEmpty(std::int64_t v) { return v == 0 ? "" : amount(v); }

std::string pair(std::string_view label, const std::string& value) {
  return "<tr><td class=\"key\">" + escapeHtml(label) + "</td>" + reportFig(value) + "</tr>";
}

// The cells must come in the order and number of the heading row in jobCostReportHtml: title,
// budget, one per entry of byKind, then five from spent to against budget. A new cost head needs a
// heading there, or the figures after it shift under the wrong one.
std::string rowHtml(const JobCostRow& row, bool total) {
  std::string bill = total || !row.billNo ? row.title : std::to_string(*row.billNo) + ". " + row.title;
  std::string out = total ? "<tr class=\"total\">" : "<tr>";
  out += reportCell(bill) + reportFig(amount(row.budgetMinor));
  for (const std::int64_t v : row.byKind) out += reportFig(amountOrEmpty(v));
  out += reportFig(amount(row.spentMinor)) + reportFig(amountOrEmpty(row.committedMinor));
  out += reportFig(amount(row.stillToComeMinor) + (row.estimated ? " (est.)" : ""));
  out += reportFig(amount(row.forecastMinor));
  const std::int64_t v = row.varianceMinor;
  // The word carries the sign, so the figure has none: a variance of 2500 prints that amount with
  // "over", and -2500 the same amount with "under". Exactly on budget is left empty.
  out += reportFig(v == 0 ? "" : amount(v > 0 ? v : -v) + (v > 0 ? " over" : " under"));
  return out + "</tr>";
}

}  // namespace

std::string jobCostReportHtml(const JobCostReport& r, const std::string& day, std::string_view businessName) {
  const std::string title = r.contract.number + " job cost report";
  // These are the values jobBudget sets; anything but the first two is printed as the default. The
  // 15% is fixed text while the percentage before it comes from markupBp, so a change of
  // DEFAULT_MARKUP_BP must be made here too.
  const std::string from = r.budget.markupFrom == "contract"    ? "the contract's markup"
                           : r.budget.markupFrom == "build-ups" ? "the build-ups' average"
                                                                : "the usual 15%";
  std::string body = "<h1>JOB COST REPORT</h1><p class=\"sub\">" +
                     escapeHtml(r.contract.number + ", " + r.contract.title + ", to " + reportDate(day) +
                                ". Before VAT. Budget at cost: built-up items before their markup, the rest less " +
                                percentOnePlace(r.budget.markupBp) + " (" + from + ").") +
                     "</p>";
  body += "<table>" + reportHeadRow({{"Bill", false},
                                     {"Budget", true},
                                     {COST_HEAD_LABELS[0].second, true},
                                     {COST_HEAD_LABELS[1].second, true},
                                     {COST_HEAD_LABELS[2].second, true},
                                     {COST_HEAD_LABELS[3].second, true},
                                     {COST_HEAD_LABELS[4].second, true},
                                     {"Spent", true},
                                     {"Committed", true},
                                     {"Still to come", true},
                                     {"Forecast", true},
                                     {"Against budget", true}});
  for (const auto& row : r.report.rows) body += rowHtml(row, false);
  body += rowHtml(r.report.total, true) + "</table>";

  // A margin percentage is none when the sum it would be divided by is zero; the amount then
  // stands alone, with no comma after it.
  auto pct = [](const OptInt& bp) { return bp ? ", " + percentOnePlace(*bp) : std::string(); };
  body += "<div class=\"side\"><table>";
  body += pair("Adjusted contract sum", amount(r.adjustedMinor));
  body += pair("Budget at cost", amount(r.budget.totalMinor));
  body += pair("Forecast final cost", amount(r.report.total.forecastMinor));
  body += pair("Forecast margin", amount(r.forecastMarginMinor) + pct(r.forecastMarginBp));
  body += pair("Certified to date, gross",
               amount(r.certifiedGrossMinor) + (r.certifiedTo ? ", to " + reportDate(*r.certifiedTo) : ""));
  body += pair("Cost to date", amount(r.report.total.spentMinor));
  body += pair("Margin to date", amount(r.marginToDateMinor) + pct(r.marginToDateBp) +
                                     (r.budgetMarginBp ? " (budgeted " + percentOnePlace(*r.budgetMarginBp) + ")" : ""));
  body += "</table><table>" + reportHeadRow({{"Where the cost came from", false}, {"Cost to date", true}});
  for (const auto& s : r.report.bySource) body += "<tr>" + reportCell(s.source) + reportFig(amount(s.amountMinor)) + "</tr>";
  body += "</table></div>";
  for (const auto& a : r.alerts) body += "<p>" + escapeHtml(a.text) + "</p>";
  body += "<p>Our own plant is charged at its internal day rate in this report only; its real costs are in the books "
          "already.</p>";
  return documents::reportPage(title, true, body, businessName);
}

}  // namespace kestro::plant
