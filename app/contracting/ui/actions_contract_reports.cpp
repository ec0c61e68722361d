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
std::optional<std::string> reportBusiness(data::DbHandle &db,
                                          const state::StoreState &st) {
  const auto business = st.businessId();
  if (!business || !boq_support::contractingOn(db, *business))
    return std::nullopt;
  return business;
}

// A date argument: absent, null or empty is `otherwise`; a calendar date is
// itself; anything else is none, so a report is never worked to a text that
// only sorts like a date.
std::optional<std::string>
reportDate(const json &value, const std::optional<std::string> &otherwise) {
  if (value.is_null())
    return otherwise;
  const auto text = args::textValue(value);
  if (!text)
    return std::nullopt;
  if (text->empty())
    return otherwise;
  return data::isCalendarDate(*text) ? text : std::nullopt;
}

OptInt reportOptInt(const json &object, const char *key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer())
    return std::nullopt;
  return it->get<std::int64_t>();
}

std::int64_t reportInt(const json &object, const char *key) {
  return reportOptInt(object, key).value_or(0);
}

const json &reportMember(const json &object, const char *key) {
  static const json none;
  if (!object.is_object())
    return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// The job costing's report as the schedule takes it; none when it answers none.
std::optional<JobCostFigures> jobCostFiguresOf(const json &report) {
  if (!report.is_object())
    return std::nullopt;
  JobCostFigures f;
  const json &body = reportMember(report, "report");
  const json &total = reportMember(body, "total");
  f.spentMinor = reportInt(total, "spentMinor");
  f.forecastMinor = reportInt(total, "forecastMinor");
  f.marginToDateBp = reportOptInt(report, "marginToDateBp");
  f.forecastMarginMinor = reportInt(report, "forecastMarginMinor");
  f.forecastMarginBp = reportOptInt(report, "forecastMarginBp");
  const json &rows = reportMember(body, "rows");
  if (!rows.is_array())
    return f;
  for (const json &row : rows) {
    const json &title = reportMember(row, "title");
    f.bills.push_back(
        {reportOptInt(row, "billNo"),
         title.is_string() ? title.get<std::string>() : std::string(),
         reportInt(row, "budgetMinor"), reportInt(row, "forecastMinor"),
         reportInt(row, "varianceMinor")});
  }
  return f;
}

// Cost to date and forecast from `jobs.costReport`, read by name; none read
// when no module offers it.
JobCostReader jobCostsByName(data::DbHandle &db, const state::StoreState &st) {
  const state::Catalogue::Service *service =
      st.catalogue().serviceMethod("jobs.costReport");
  if (!service || !service->method)
    return {};
  return [&db, &st, service](const Contract &c, const std::string &day) {
    return jobCostFiguresOf(service->method(db, json::array({c.id, day}), st));
  };
}

json reportWithStore(state::Store &store, const json &a,
                     json (*method)(data::DbHandle &, const json &,
                                    const state::StoreState &)) {
  const auto st = store.state();
  if (!st->ctx)
    return nullptr;
  return method(st->ctx->db(), a, *st);
}

} // namespace

json contractsScheduleMethod(data::DbHandle &db, const json &a,
                             const state::StoreState &st) {
  const auto business = reportBusiness(db, st);
  if (!business)
    return nullptr;
  const auto asAt = reportDate(args::at(a, 0), data::todayLocal(st.clock()));
  if (!asAt)
    return nullptr;
  return toJson(
      contractsSchedule(db, *business, *asAt, jobCostsByName(db, st)));
}

json retentionReportMethod(data::DbHandle &db, const json &a,
                           const state::StoreState &st) {
  const auto business = reportBusiness(db, st);
  if (!business)
    return nullptr;
  const auto asAt = reportDate(args::at(a, 0), data::todayLocal(st.clock()));
  if (!asAt)
    return nullptr;
  return toJson(retentionReport(db, *business, *asAt));
}

json whtReportMethod(data::DbHandle &db, const json &a,
                     const state::StoreState &st) {
  const auto business = reportBusiness(db, st);
  if (!business)
    return nullptr;
  const auto from = reportDate(args::at(a, 0), std::nullopt);
  const auto to = reportDate(args::at(a, 1), std::nullopt);
  if (!from || !to)
    return nullptr;
  return toJson(whtReport(db, *business, *from, *to));
}

json contractsScheduleAction(state::Store &store, const json &a) {
  return reportWithStore(store, a, contractsScheduleMethod);
}

json retentionReportAction(state::Store &store, const json &a) {
  return reportWithStore(store, a, retentionReportMethod);
}

json whtReportAction(state::Store &store, const json &a) {
  return reportWithStore(store, a, whtReportMethod);
}

std::string reportIssuer(const state::StoreState &st) {
  if (!st.context || !st.context->business)
    return "";
  const auto &b = *st.context->business;
  return b.tradingName && !b.tradingName->empty() ? *b.tradingName : b.name;
}

bool reportMay(const state::StoreState &st,
               std::initializer_list<const char *> permissions) {
  for (const char *p : permissions) {
    if (data::hasPermission(st.currentStaff, p))
      return true;
  }
  return false;
}

json contractsSchedulePrintView(const state::StoreState &st, const json &a) {
  if (!st.ctx ||
      !reportMay(st, {"accounting", "estimates", "financialReports"}))
    return nullptr;
  data::DbHandle &db = st.ctx->db();
  const auto business = reportBusiness(db, st);
  if (!business)
    return nullptr;
  const auto asAt =
      reportDate(reportMember(a, "asAt"), data::todayLocal(st.clock()));
  if (!asAt)
    return nullptr;
  return {
      {"html", contractsScheduleHtml(contractsSchedule(db, *business, *asAt,
                                                       jobCostsByName(db, st)),
                                     reportIssuer(st))},
      {"jobName", CONTRACTS_SCHEDULE_TITLE}};
}

json retentionPrintView(const state::StoreState &st, const json &a) {
  if (!st.ctx || !reportMay(st, {"accounting", "financialReports"}))
    return nullptr;
  data::DbHandle &db = st.ctx->db();
  const auto business = reportBusiness(db, st);
  if (!business)
    return nullptr;
  const auto asAt =
      reportDate(reportMember(a, "asAt"), data::todayLocal(st.clock()));
  if (!asAt)
    return nullptr;
  return {{"html", retentionHtml(retentionReport(db, *business, *asAt),
                                 reportIssuer(st))},
          {"jobName", RETENTION_TITLE}};
}

json whtReportPrintView(const state::StoreState &st, const json &a) {
  if (!st.ctx || !reportMay(st, {"accounting", "financialReports"}))
    return nullptr;
  data::DbHandle &db = st.ctx->db();
  const auto business = reportBusiness(db, st);
  if (!business)
    return nullptr;
  const auto from = reportDate(reportMember(a, "from"), std::nullopt);
  const auto to = reportDate(reportMember(a, "to"), std::nullopt);
  if (!from || !to)
    return nullptr;
  return {{"html", whtReportHtml(whtReport(db, *business, *from, *to),
                                 reportIssuer(st))},
          {"jobName", WHT_REPORT_TITLE}};
}

} // namespace kestro::contracting
