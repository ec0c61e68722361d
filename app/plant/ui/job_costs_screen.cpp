/*
 * Works a contract's costs against its budget into the Job Costs screen, its printed report and
 * plain JSON for other callers, and saves the estimates to complete. The screen, the print, the
 * store action and the service method all take their figures from `jobCostReport`; the code here
 * chooses the contract and day, checks rights for the two views and formats. An estimate goes the
 * other way: typed text is checked and turned into minor units, saved in a transaction, and read
 * back into the screen's boxes. Amounts are whole minor units and rates are basis points until
 * they are formatted.
 */
#include "app/plant/ui/job_costs_screen.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/permissions.h"
#include "app/plant/job_cost_print.h"
#include "app/plant/ui/plant_scope.h"
#include "base/json_args.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

constexpr const char* JOB_NO_BUSINESS = "No business is open.";
constexpr const char* JOB_COSTS_INTRO =
    "The priced bill is the budget, at cost. Costs arrive by themselves: stock issued from the shop, supplier "
    "invoices charged to the job, the site register, our own plant on site and plant hired in, and subcontractors. "
    "Still to come is the budget not yet spent, until an estimate is entered.";

json jobNullable(const OptText& t) { return t ? json(*t) : json(nullptr); }
json jobNullable(const OptInt& t) { return t ? json(*t) : json(nullptr); }

json jobRowJson(const JobCostRow& r) {
  json byKind = json::object();
  // `byKind` is held by position, in the order of COST_HEADS, and goes out keyed by head. The two
  // must keep the same length and order, or a cost is reported under another head.
  for (std::size_t i = 0; i < COST_HEADS.size(); ++i) byKind[std::string(COST_HEADS[i])] = r.byKind[i];
  return {{"billNo", jobNullable(r.billNo)}, {"title", r.title},
          {"budgetMinor", r.budgetMinor},    {"byKind", byKind},
          {"spentMinor", r.spentMinor},      {"committedMinor", r.committedMinor},
          {"stillToComeMinor", r.stillToComeMinor}, {"estimated", r.estimated},
          {"forecastMinor", r.forecastMinor}, {"varianceMinor", r.varianceMinor}};
}

bool jobMay(const state::StoreState& st, const char* key) { return data::hasPermission(st.currentStaff, key); }

std::string jobBusinessName(const state::StoreState& st) {
  if (!st.context || !st.context->business) return "";
  const auto& b = *st.context->business;
  return b.tradingName && !b.tradingName->empty() ? *b.tradingName : b.name;
}

std::string jobCurrency(const state::StoreState& st) {
  return st.context && st.context->business ? st.context->business->baseCurrency : std::string("USD");
}

// The amount as typed in an estimate's box: commas removed, at most two places; none for empty.
struct JobTypedAmount {
  // `ok` with no `minor` means the box was left empty, which is an answer in itself: the budget
  // not yet spent is used. `ok` false means the text is not an amount.
  bool ok = true;
  std::optional<std::int64_t> minor;
};
JobTypedAmount jobTypedAmount(std::string text) {
  // Commas go wherever they stand, so "1,200.50" and "12,00.50" both read as 1200.50.
  text.erase(std::remove(text.begin(), text.end(), ','), text.end());
  const std::string t = [&] {
    const auto a = text.find_first_not_of(" \t");
    const auto b = text.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
  }();
  if (t.empty()) return {true, std::nullopt};
  const auto point = t.find('.');
  const std::string whole = t.substr(0, point);
  const std::string places = point == std::string::npos ? "" : t.substr(point + 1);
  auto digits = [](const std::string& s) { return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
  // The text must be plain digits with an optional point and one or two places: "1200" and
  // "1200.5" pass, while ".50", "12.", "1.234" and "-5" are refused. `all_of` is true for empty
  // text, so "12." needs the test of its own at the end. A second point fails because it lands in
  // the places. Thirteen digits before the point keep the value in minor units well inside 64
  // bits.
  if (whole.empty() || whole.size() > 13 || !digits(whole) || places.size() > 2 || !digits(places) ||
      (point != std::string::npos && places.empty())) {
    return {false, std::nullopt};
  }
  return {true, data::parseMoney(t)};
}

std::string jobMarkupSource(const JobBudget& b, bool print) {
  // A source that is neither the contract nor the build-ups is worded as the usual markup. Only
  // the screen's wording adds where to set another.
  if (b.markupFrom == "contract") return print ? "the contract's markup" : "set on the contract";
  if (b.markupFrom == "build-ups") return "the build-ups' average";
  return print ? "the usual 15%" : "the usual 15%; set the contract's own markup on the contract";
}

json jobBarOf(const JobCostRow& r) {
  // The bar's length is the spending so far, while `over` and the pill go by `varianceMinor`, so a
  // bill can be 40% spent and already marked over. `over` also needs a budget; the pill does not.
  const bool over = r.varianceMinor > 0 && r.budgetMinor > 0;
  std::int64_t filled = 0;
  if (r.budgetMinor > 0) {
    // A whole percent held between 0 and 100: 4500 spent of 6000 gives 75, 7000 gives 116 and is
    // shown as 100, and spending below zero gives 0. The test above keeps a zero budget out of the
    // division.
    filled = std::clamp<std::int64_t>(r.spentMinor * 100 / r.budgetMinor, 0, 100);
  } else if (r.spentMinor != 0) {
    filled = 100;
  }
  return {{"percent", filled},
          {"over", over},
          {"pill", r.varianceMinor > 0 ? json(data::formatAmount(r.varianceMinor) + " over") : json(nullptr)}};
}

}  // namespace

json toJson(const ContractAlert& a) { return {{"id", a.id}, {"tone", a.tone}, {"text", a.text}}; }

// The figures go out unformatted, amounts in minor units and rates in basis points, with null
// where an optional value is not set. The total has the same shape as a row, so one reader can
// serve both.
json toJson(const JobCostReport& r) {
  json bills = json::array();
  for (const auto& b : r.budget.bills) {
    bills.push_back({{"billNo", jobNullable(b.billNo)}, {"title", b.title}, {"budgetMinor", b.budgetMinor},
                     {"sellMinor", b.sellMinor}});
  }
  json rows = json::array();
  for (const auto& row : r.report.rows) rows.push_back(jobRowJson(row));
  json bySource = json::array();
  for (const auto& s : r.report.bySource) bySource.push_back({{"source", s.source}, {"amountMinor", s.amountMinor}});
  json alerts = json::array();
  for (const auto& a : r.alerts) alerts.push_back(toJson(a));
  json issues = json::array();
  for (const auto& i : r.issues) {
    json lines = json::array();
    for (const auto& l : i.lines) {
      lines.push_back({{"id", l.line.id}, {"issueId", l.line.issueId}, {"productId", l.line.productId},
                       {"productName", l.productName}, {"qtyMilli", l.line.qtyMilli}, {"costMinor", l.line.costMinor},
                       {"returnOf", jobNullable(l.line.returnOf)}, {"returnedMilli", l.returnedMilli}});
    }
    issues.push_back({{"issue",
                       {{"id", i.issue.id}, {"number", i.issue.number}, {"kind", i.issue.kind},
                        {"contractId", i.issue.contractId}, {"billNo", jobNullable(i.issue.billNo)},
                        {"issuedOn", i.issue.issuedOn}, {"collectedBy", jobNullable(i.issue.collectedBy)},
                        {"returnOf", jobNullable(i.issue.returnOf)}}},
                      {"lines", lines}});
  }
  return {{"contract",
           {{"id", r.contract.id}, {"number", r.contract.number}, {"title", r.contract.title},
            {"status", r.contract.status}, {"contractSumMinor", r.contract.contractSumMinor}}},
          {"budget",
           {{"bills", bills}, {"totalMinor", r.budget.totalMinor}, {"markupBp", r.budget.markupBp},
            {"markupFrom", r.budget.markupFrom}, {"builtUpShareBp", r.budget.builtUpShareBp}}},
          {"report", {{"rows", rows}, {"total", jobRowJson(r.report.total)}, {"bySource", bySource}}},
          {"adjustedMinor", r.adjustedMinor},
          {"certifiedGrossMinor", r.certifiedGrossMinor},
          {"certifiedTo", jobNullable(r.certifiedTo)},
          {"marginToDateMinor", r.marginToDateMinor},
          {"marginToDateBp", jobNullable(r.marginToDateBp)},
          {"budgetMarginBp", jobNullable(r.budgetMarginBp)},
          {"forecastMarginMinor", r.forecastMarginMinor},
          {"forecastMarginBp", jobNullable(r.forecastMarginBp)},
          {"alerts", alerts},
          {"issues", issues}};
}

json jobCostReportAction(state::Store& store, const json& a) {
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  if (!scope) return nullptr;
  const std::string contractId = args::textValue(args::at(a, 0)).value_or("");
  const std::string day = args::textValue(args::at(a, 1)).value_or("");
  const auto r = jobCostReport(st->ctx->db(), scope->businessId, contractId, day, scope->today);
  return r ? toJson(*r) : json(nullptr);
}

json jobCostAlertsAction(state::Store& store, const json&) {
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  if (!scope) return nullptr;
  json out = json::array();
  for (const ContractAlert& alert : jobCostAlerts(st->ctx->db(), scope->businessId, scope->today)) {
    out.push_back(toJson(alert));
  }
  return out;
}

json saveJobEstimateAction(state::Store& store, const json& a) {
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  if (!scope) return {{"ok", false}, {"error", JOB_NO_BUSINESS}};
  JobEstimateInput in;
  in.contractId = args::textValue(args::at(a, 0)).value_or("");
  in.billNo = args::whole(args::at(a, 1));
  // The amount may come as typed text, as a number already in minor units, or as null. Text
  // "1,200.00" becomes 120000; empty text and null both leave `amountMinor` unset, for the budget
  // not yet spent. Another value that cannot be read as a whole number sets `amountBad`, so that
  // it does not pass for an empty box.
  const json& amount = args::at(a, 2);
  if (amount.is_string()) {
    const JobTypedAmount typed = jobTypedAmount(amount.get<std::string>());
    if (!typed.ok) {
      return {{"ok", false},
              {"error", "Bill " + (in.billNo ? std::to_string(*in.billNo) : std::string("?")) +
                            ": an amount such as 1,200.00, or empty for the budget not yet spent."}};
    }
    in.amountMinor = typed.minor;
  } else if (!amount.is_null()) {
    in.amountMinor = args::whole(amount);
    in.amountBad = !in.amountMinor;
  }
  WriteResult r;
  st->ctx->db().transaction([&](data::DbHandle& tx) { r = saveJobEstimate(tx, *scope, in); });
  if (!r.ok) return {{"ok", false}, {"error", r.error}};
  return {{"ok", true}};
}

std::vector<std::pair<const char*, state::ServiceMethod>> jobCostServiceMethods() {
  // The same report as jobCostReportAction, but run on the handle given to the call and with the
  // business taken from the state passed in, not from a store. Today comes from that state's
  // clock. The lambda captures nothing, so the list can be built before a business is open.
  return {
      {"jobs.costReport",
       [](data::DbHandle& db, const json& a, const state::StoreState& st) -> json {
         const auto business = st.businessId();
         if (!business) return nullptr;
         const std::string contractId = args::textValue(args::at(a, 0)).value_or("");
         const std::string day = args::textValue(args::at(a, 1)).value_or("");
         const auto r = jobCostReport(db, *business, contractId, day, data::todayLocal(st.clock()));
         return r ? toJson(*r) : json(nullptr);
       }},
  };
}

json jobCostsScreenView(const state::StoreState& st, const json& a) {
  // The view is filled in stages, and each early return leaves something the page can draw:
  // refused, no contracts yet, the contract's bill missing, and at the end the full report.
  json view{{"title", "Job Costs"}, {"allowed", false}};
  const auto scope = plantScopeOf(st, st.clock());
  if (!scope || !(jobMay(st, "estimates") || jobMay(st, "accounting"))) return view;
  view["allowed"] = true;
  data::DbHandle& db = st.ctx->db();
  const auto options = jobCostOptions(db, state::workScope(st));
  if (!options || options->empty()) {
    view["empty"] = "No contracts yet. A job is costed once its contract is made from a priced bill.";
    return view;
  }
  const std::string currency = jobCurrency(st);
  auto money = [&](std::int64_t v) { return data::formatMoney(v, currency); };
  std::string chosen = args::textOr(a, "contractId");
  // A contract id that is not among the options, or none at all, falls back to the first option,
  // so one is chosen from here on. `front()` needs a list that is not empty, which the return
  // above sees to.
  if (std::none_of(options->begin(), options->end(), [&](const JobCostOption& o) { return o.contractId == chosen; })) {
    chosen = options->front().contractId;
  }
  json contracts = json::array();
  for (const JobCostOption& o : *options) contracts.push_back({{"id", o.contractId}, {"label", o.label}});
  const std::string typedDay = args::textOr(a, "day");
  const std::string day = data::isCalendarDate(typedDay) ? typedDay : scope->today;
  view["head"] = {{"contractLabel", "Contract"}, {"contracts", contracts}, {"contractId", chosen},
                  {"dayLabel", "To"},            {"day", day},              {"printLabel", "Print the job cost report"}};
  view["intro"] = JOB_COSTS_INTRO;
  const auto r = jobCostReport(db, scope->businessId, chosen, day, scope->today);
  if (!r) {
    view["missing"] = "This contract's bill of quantities could no longer be found.";
    return view;
  }
  const auto pct = [](const OptInt& bp) { return bp ? ", " + percentOnePlace(*bp) : std::string(); };
  view["boxes"] = json::array({
      {{"label", "Adjusted contract sum"}, {"value", money(r->adjustedMinor)}},
      {{"label", "Budget at cost"}, {"value", money(r->budget.totalMinor) + (r->budgetMarginBp ? pct(r->budgetMarginBp) + " margin" : "")}},
      {{"label", "Cost to date"}, {"value", money(r->report.total.spentMinor)}},
      {{"label", "Forecast final cost"}, {"value", money(r->report.total.forecastMinor)}},
      {{"label", "Forecast margin"}, {"value", money(r->forecastMarginMinor) + pct(r->forecastMarginBp)}},
  });
  json alerts = json::array();
  for (const auto& al : r->alerts) alerts.push_back(toJson(al));
  view["alerts"] = alerts;

  view["tableTitle"] = "Cost against budget, by bill";
  // Accounting alone may read the screen; only the estimates right brings the estimate labels and
  // the boxes in the rows.
  const bool editor = jobMay(st, "estimates");
  if (editor) {
    view["estimates"] = {{"openLabel", "Estimates to complete"}, {"cancelLabel", "Cancel"},
                         {"saveLabel", "Save the estimates"}, {"doneText", "Estimates to complete saved."}};
  }
  view["basis"] = "Budget at cost: built-up items before their markup (" + percentOnePlace(r->budget.builtUpShareBp) +
                  " of the bill), the rest less " + percentOnePlace(r->budget.markupBp) + " (" +
                  jobMarkupSource(r->budget, false) + ").";
  json columns = json::array({"Bill", "Budget"});
  // These headings must follow the order of each row's `byKind`, as rowView puts those cells out
  // by position, between the budget and what was spent.
  for (const auto& [head, label] : COST_HEAD_LABELS) columns.push_back(label);
  for (const char* c : {"Spent", "Committed", "Still to come", "Forecast", "Against budget"}) columns.push_back(c);
  view["columns"] = columns;
  const auto estimates = JobsService(db).estimates(chosen);
  auto rowView = [&](const JobCostRow& row, bool total) {
    json byKind = json::array();
    for (const std::int64_t v : row.byKind) byKind.push_back(v == 0 ? "" : data::formatAmount(v));
    json out{{"bill", total ? row.title : row.billNo ? std::to_string(*row.billNo) + ". " + row.title : row.title},
             {"budget", data::formatAmount(row.budgetMinor)},
             {"byKind", byKind},
             {"spent", data::formatAmount(row.spentMinor)},
             {"committed", row.committedMinor == 0 ? "" : data::formatAmount(row.committedMinor)},
             {"stillToCome", data::formatAmount(row.stillToComeMinor)},
             {"estimatedPill", row.estimated ? json("estimated") : json(nullptr)},
             {"forecast", data::formatAmount(row.forecastMinor)},
             {"bar", jobBarOf(row)},
             {"total", total}};
    // A box belongs to a bill: the total and a row without a bill number have nothing to save an
    // estimate against. The box holds the saved estimate, or is empty when there is none.
    if (!total && row.billNo && editor) {
      const auto e = estimates.find(*row.billNo);
      // The hint is what counts while the box is empty: the budget less what is spent and
      // committed, not below zero. With a budget of 1000000, 600000 spent and 150000 committed it
      // shows 2,500.00; with 1200000 spent it shows 0.00.
      out["estimate"] = {{"billNo", *row.billNo},
                         {"value", e != estimates.end() ? data::formatMinor(e->second) : ""},
                         {"hint", data::formatAmount(std::max<std::int64_t>(
                                      0, row.budgetMinor - row.spentMinor - row.committedMinor))}};
    }
    return out;
  };
  json rows = json::array();
  for (const auto& row : r->report.rows) rows.push_back(rowView(row, false));
  view["rows"] = rows;
  // The total goes through the same function, so its cells line up with the rows; the flag drops
  // the estimate box and the number before the title.
  view["totalRow"] = rowView(r->report.total, true);
  view["tableNote"] = "Committed: what is let or on hire and not yet paid or invoiced. Still to come is never below nothing.";

  json certified = json::array({
      {{"label", "Certified to date, gross"},
       {"value", money(r->certifiedGrossMinor) + (r->certifiedTo ? ", to " + data::formatDate(*r->certifiedTo) : "")}},
      {{"label", "Cost to date"}, {"value", "(" + money(r->report.total.spentMinor) + ")"}},
      {{"label", "Margin to date"}, {"value", money(r->marginToDateMinor) + pct(r->marginToDateBp)}},
      {{"label", "Budgeted margin"}, {"value", r->budgetMarginBp ? percentOnePlace(*r->budgetMarginBp) : ""}},
  });
  view["certified"] = {{"title", "Against what has been certified"}, {"lines", certified}};
  json sources = json::array();
  for (const auto& s : r->report.bySource) sources.push_back({{"source", s.source}, {"amount", money(s.amountMinor)}});
  view["sources"] = {{"title", "Where the cost came from"},
                     {"lines", sources},
                     {"empty", sources.empty() ? json("No costs yet.") : json(nullptr)}};
  view["plantNote"] = "Our own plant is charged at its internal day rate here only; its real costs are in the books already.";
  // The stock issued to this contract is its own panel, drawn under the chosen contract.
  view["stockToJob"] = {{"contractId", chosen}};
  return view;
}

// The rights and the fallback to today match the screen's. The contract is taken as given, with no
// fallback to the first one: an id with no report gives null instead of another job's figures.
json jobCostPrintView(const state::StoreState& st, const json& a) {
  const auto scope = plantScopeOf(st, st.clock());
  if (!scope || !(jobMay(st, "estimates") || jobMay(st, "accounting"))) return nullptr;
  const std::string typedDay = args::textOr(a, "day");
  const std::string day = data::isCalendarDate(typedDay) ? typedDay : scope->today;
  const auto r = jobCostReport(st.ctx->db(), scope->businessId, args::textOr(a, "contractId"), day, scope->today);
  if (!r) return nullptr;
  return {{"html", jobCostReportHtml(*r, day, jobBusinessName(st))}, {"jobName", r->contract.number + " job cost report"}};
}

}  // namespace kestro::plant
