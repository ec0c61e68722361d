/*
 * Answers three reports: the contracts schedule, retention and withholding tax. Each can be had as
 * JSON from a database handle, as JSON through the store, or as HTML for printing, and all three
 * ways pass through one reading function per report, which settles the business and the dates.
 * When something needed is absent or not allowed the answer is null, with no reason given. The
 * print views test the staff member's permissions themselves; the JSON ways make no such test
 * here. Job costs are found by name in the catalogue, so the schedule does not depend on that
 * module being present.
 */
#include <nlohmann/json.hpp>

#include "app/contracting/contract_report_print.h"
#include "app/contracting/contracts_schedule.h"
#include "app/contracting/ui/boq_action_support.h"
#include "app/contracting/ui/contract_report_actions.h"
#include "app/data/dates.h"
#include "app/data/permissions.h"
#include "app/state/catalogue.h"
#include "base/json_args.h"

namespace kestro::contracting {

using nlohmann::json;

namespace {

// The business the reports read, when it has contracting switched on.
std::optional<std::string> reportBusiness(data::DbHandle& db, const state::StoreState& st) {
  const auto business = st.businessId();
  if (!business || !boq_support::contractingOn(db, *business)) return std::nullopt;
  return business;
}

// A date argument: absent, null or empty is `otherwise`; a calendar date is
// itself; anything else is none, so a report is never worked to a text that
// only sorts like a date.
std::optional<std::string> reportDate(const json& value, const std::optional<std::string>& otherwise) {
  if (value.is_null()) return otherwise;
  const auto text = args::textValue(value);
  // A value that gives no text is none, not the fallback, so a wrongly typed date stops the report
  // where a blank one does not.
  if (!text) return std::nullopt;
  if (text->empty()) return otherwise;
  return data::isCalendarDate(*text) ? text : std::nullopt;
}

// Only whole numbers count: 12.5 or the text "12" reads as none. Looking in something that is not
// an object finds nothing, so a null parent is harmless.
OptInt reportOptInt(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// For amounts, where a missing figure reads as nought. Margins in basis points use reportOptInt
// instead, so that "not known" is not shown as 0%.
std::int64_t reportInt(const json& object, const char* key) { return reportOptInt(object, key).value_or(0); }

// Answers a reference into the object, or to one shared null, so steps can be chained without a
// test at each. The reference lasts only as long as the object it came from.
const json& reportMember(const json& object, const char* key) {
  static const json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// The job costing's report as the schedule takes it; none when it answers none.
std::optional<JobCostFigures> jobCostFiguresOf(const json& report) {
  // An answer that is not an object means no figures at all. An object with parts missing still
  // gives figures, with noughts for the amounts it lacks. Spent and forecast lie in the inner
  // total, the margins on the outer object.
  if (!report.is_object()) return std::nullopt;
  JobCostFigures f;
  const json& body = reportMember(report, "report");
  const json& total = reportMember(body, "total");
  f.spentMinor = reportInt(total, "spentMinor");
  f.forecastMinor = reportInt(total, "forecastMinor");
  f.marginToDateBp = reportOptInt(report, "marginToDateBp");
  f.forecastMarginMinor = reportInt(report, "forecastMarginMinor");
  f.forecastMarginBp = reportOptInt(report, "forecastMarginBp");
  const json& rows = reportMember(body, "rows");
  // Without rows the totals still stand; only the split by bill is left empty.
  if (!rows.is_array()) return f;
  for (const json& row : rows) {
    const json& title = reportMember(row, "title");
    f.bills.push_back({reportOptInt(row, "billNo"), title.is_string() ? title.get<std::string>() : std::string(),
                       reportInt(row, "budgetMinor"), reportInt(row, "forecastMinor"),
                       reportInt(row, "varianceMinor")});
  }
  return f;
}

// Cost to date and forecast from `jobs.costReport`, read by name; none read
// when no module offers it.
JobCostReader jobCostsByName(data::DbHandle& db, const state::StoreState& st) {
  const state::Catalogue::Service* service = st.catalogue().serviceMethod("jobs.costReport");
  if (!service || !service->method) return {};
  // The reader keeps references to db and st and a pointer into the catalogue, so it must not
  // outlive the call it was made for. scheduleAsked hands it straight to contractsSchedule.
  return [&db, &st, service](const Contract& c, const std::string& day) {
    return jobCostFiguresOf(service->method(db, json::array({c.id, day}), st));
  };
}

json reportWithStore(state::Store& store, const json& a,
                     json (*method)(data::DbHandle&, const json&, const state::StoreState&)) {
  // The state is held until the method returns, because the method works on references into it.
  const auto st = store.state();
  if (!st->ctx) return nullptr;
  return method(st->ctx->db(), a, *st);
}

// Each report read once for both its JSON and its print: none without contracting or with a date
// that is none.
std::optional<ContractsSchedule> scheduleAsked(data::DbHandle& db, const json& asAt, const state::StoreState& st) {
  const auto business = reportBusiness(db, st);
  // No date means today by the store's clock. A date that is not a calendar date gives no report
  // and does not slip back to today.
  const auto day = reportDate(asAt, data::todayLocal(st.clock()));
  if (!business || !day) return std::nullopt;
  return contractsSchedule(db, *business, *day, jobCostsByName(db, st));
}

std::optional<RetentionReport> retentionAsked(data::DbHandle& db, const json& asAt, const state::StoreState& st) {
  const auto business = reportBusiness(db, st);
  const auto day = reportDate(asAt, data::todayLocal(st.clock()));
  if (!business || !day) return std::nullopt;
  return retentionReport(db, *business, *day);
}

std::optional<WhtReport> whtAsked(data::DbHandle& db, const json& from, const json& to, const state::StoreState& st) {
  const auto business = reportBusiness(db, st);
  // No fallback is passed for either end, so both dates must be given, unlike the other two
  // reports, which can use today.
  const auto first = reportDate(from, std::nullopt);
  const auto last = reportDate(to, std::nullopt);
  if (!business || !first || !last) return std::nullopt;
  return whtReport(db, *business, *first, *last);
}

template <typename Report>
json jsonOrNull(const std::optional<Report>& r) {
  // toJson is chosen by the report's type, so a new report needs only its own overload to go
  // through here.
  return r ? toJson(*r) : json(nullptr);
}

}  // namespace

// The methods take their arguments by position, while the print views take them by name, as "asAt"
// or "from" and "to".
json contractsScheduleMethod(data::DbHandle& db, const json& a, const state::StoreState& st) {
  return jsonOrNull(scheduleAsked(db, args::at(a, 0), st));
}

json retentionReportMethod(data::DbHandle& db, const json& a, const state::StoreState& st) {
  return jsonOrNull(retentionAsked(db, args::at(a, 0), st));
}

json whtReportMethod(data::DbHandle& db, const json& a, const state::StoreState& st) {
  return jsonOrNull(whtAsked(db, args::at(a, 0), args::at(a, 1), st));
}

json contractsScheduleAction(state::Store& store, const json& a) {
  return reportWithStore(store, a, contractsScheduleMethod);
}

json retentionReportAction(state::Store& store, const json& a) {
  return reportWithStore(store, a, retentionReportMethod);
}

json whtReportAction(state::Store& store, const json& a) { return reportWithStore(store, a, whtReportMethod); }

// Reads the business already held in the state, with no query. An empty trading name gives way to
// the business's name, and no business gives a blank issuer.
std::string reportIssuer(const state::StoreState& st) {
  if (!st.context || !st.context->business) return "";
  const auto& b = *st.context->business;
  return b.tradingName && !b.tradingName->empty() ? *b.tradingName : b.name;
}

// Any one of the permissions is enough. An empty list allows nobody.
bool reportMay(const state::StoreState& st, std::initializer_list<const char*> permissions) {
  for (const char* p : permissions) {
    if (data::hasPermission(st.currentStaff, p)) return true;
  }
  return false;
}

// Permission is tested before anything is read. Staff with only "estimates" may print this
// schedule, but not the retention or withholding tax report.
json contractsSchedulePrintView(const state::StoreState& st, const json& a) {
  if (!st.ctx || !reportMay(st, {"accounting", "estimates", "financialReports"})) return nullptr;
  const auto r = scheduleAsked(st.ctx->db(), reportMember(a, "asAt"), st);
  if (!r) return nullptr;
  return {{"html", contractsScheduleHtml(*r, reportIssuer(st))}, {"jobName", CONTRACTS_SCHEDULE_TITLE}};
}

json retentionPrintView(const state::StoreState& st, const json& a) {
  if (!st.ctx || !reportMay(st, {"accounting", "financialReports"})) return nullptr;
  const auto r = retentionAsked(st.ctx->db(), reportMember(a, "asAt"), st);
  if (!r) return nullptr;
  return {{"html", retentionHtml(*r, reportIssuer(st))}, {"jobName", RETENTION_TITLE}};
}

// Needs both ends of the period. A missing or unreadable date gives null, the same answer as a
// missing permission.
json whtReportPrintView(const state::StoreState& st, const json& a) {
  if (!st.ctx || !reportMay(st, {"accounting", "financialReports"})) return nullptr;
  const auto r = whtAsked(st.ctx->db(), reportMember(a, "from"), reportMember(a, "to"), st);
  if (!r) return nullptr;
  return {{"html", whtReportHtml(*r, reportIssuer(st))}, {"jobName", WHT_REPORT_TITLE}};
}

}  // namespace kestro::contracting
