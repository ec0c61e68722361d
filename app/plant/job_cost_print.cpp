#include "app/plant/job_cost_print.h"

#include "app/data/dates.h"
#include "app/data/html.h"
#include "app/data/money.h"

namespace kestro::plant {

namespace {

using data::escapeHtml;

constexpr const char* JOB_PRINT_CSS =
    "@page{size:A4 landscape;margin:12mm}"
    "body{font-family:'Times New Roman',Times,serif;font-size:9.5pt;color:#000;margin:0}"
    "h1{font-size:14pt;margin:0 0 2mm}"
    "table{border-collapse:collapse;width:100%;margin:2mm 0}"
    "th,td{border:1px solid #000;padding:1mm 1.5mm;text-align:left;vertical-align:top}"
    "th{background:#ddd}"
    ".num{text-align:right}"
    ".total td{font-weight:bold}"
    ".side{display:grid;grid-template-columns:1fr 1fr;gap:6mm}"
    ".foot{margin-top:6mm;font-size:8pt;display:flex;justify-content:space-between}";

// Empty for nothing, as the report's columns show it.
std::string amountOrEmpty(std::int64_t v) { return v == 0 ? "" : data::formatAmount(v); }

std::string cell(const std::string& text, bool num = false) {
  return std::string(num ? "<td class=\"num\">" : "<td>") + escapeHtml(text) + "</td>";
}

std::string printedDay(const std::string& day) { return data::isCalendarDate(day) ? data::formatDate(day) : day; }

std::string pair(std::string_view label, const std::string& value) {
  return "<tr><th>" + escapeHtml(label) + "</th>" + cell(value, true) + "</tr>";
}

std::string rowHtml(const JobCostRow& row, bool total) {
  std::string bill = total || !row.billNo ? row.title : std::to_string(*row.billNo) + ". " + row.title;
  std::string out = total ? "<tr class=\"total\">" : "<tr>";
  out += cell(bill) + cell(data::formatAmount(row.budgetMinor), true);
  for (const std::int64_t v : row.byKind) out += cell(amountOrEmpty(v), true);
  out += cell(data::formatAmount(row.spentMinor), true) + cell(amountOrEmpty(row.committedMinor), true);
  out += cell(data::formatAmount(row.stillToComeMinor) + (row.estimated ? " (est.)" : ""), true);
  out += cell(data::formatAmount(row.forecastMinor), true);
  const std::int64_t v = row.varianceMinor;
  out += cell(v == 0 ? "" : data::formatAmount(v > 0 ? v : -v) + (v > 0 ? " over" : " under"), true);
  return out + "</tr>";
}

}  // namespace

std::string jobCostReportHtml(const JobCostReport& r, const std::string& day, std::string_view businessName) {
  const std::string title = r.contract.number + " job cost report";
  const std::string from = r.budget.markupFrom == "contract"    ? "the contract's markup"
                           : r.budget.markupFrom == "build-ups" ? "the build-ups' average"
                                                                : "the usual 15%";
  std::string body = "<h1>JOB COST REPORT</h1><p>" +
                     escapeHtml(r.contract.number + ", " + r.contract.title + ", to " + printedDay(day) +
                                ". Before VAT. Budget at cost: built-up items before their markup, the rest less " +
                                percentOnePlace(r.budget.markupBp) + " (" + from + ").") +
                     "</p>";
  body += "<table><thead><tr>";
  body += "<th>Bill</th><th class=\"num\">Budget</th>";
  for (const auto& [head, label] : COST_HEAD_LABELS) body += "<th class=\"num\">" + escapeHtml(label) + "</th>";
  for (const char* c : {"Spent", "Committed", "Still to come", "Forecast", "Against budget"}) {
    body += "<th class=\"num\">" + std::string(c) + "</th>";
  }
  body += "</tr></thead><tbody>";
  for (const auto& row : r.report.rows) body += rowHtml(row, false);
  body += rowHtml(r.report.total, true) + "</tbody></table>";

  auto pct = [](const OptInt& bp) { return bp ? ", " + percentOnePlace(*bp) : std::string(); };
  body += "<div class=\"side\"><table>";
  body += pair("Adjusted contract sum", data::formatAmount(r.adjustedMinor));
  body += pair("Budget at cost", data::formatAmount(r.budget.totalMinor));
  body += pair("Forecast final cost", data::formatAmount(r.report.total.forecastMinor));
  body += pair("Forecast margin", data::formatAmount(r.forecastMarginMinor) + pct(r.forecastMarginBp));
  body += pair("Certified to date, gross",
               data::formatAmount(r.certifiedGrossMinor) + (r.certifiedTo ? ", to " + printedDay(*r.certifiedTo) : ""));
  body += pair("Cost to date", data::formatAmount(r.report.total.spentMinor));
  body += pair("Margin to date", data::formatAmount(r.marginToDateMinor) + pct(r.marginToDateBp) +
                                     (r.budgetMarginBp ? " (budgeted " + percentOnePlace(*r.budgetMarginBp) + ")" : ""));
  body += "</table><table><thead><tr><th>Where the cost came from</th><th class=\"num\">Cost to date</th></tr></thead><tbody>";
  for (const auto& s : r.report.bySource) body += "<tr>" + cell(s.source) + cell(data::formatAmount(s.amountMinor), true) + "</tr>";
  body += "</tbody></table></div>";
  for (const auto& a : r.alerts) body += "<p>" + escapeHtml(a.text) + "</p>";
  body += "<p>Our own plant is charged at its internal day rate in this report only; its real costs are in the books "
          "already.</p>";
  body += "<div class=\"foot\"><span>" + escapeHtml(businessName) + "</span><span>" + escapeHtml(title) + "</span></div>";
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) + "</title><style>" +
         JOB_PRINT_CSS + "</style></head><body>" + body + "</body></html>";
}

}  // namespace kestro::plant
