/*
 * Answers the site labour report, the hire agreement and the week of a site register, each as JSON
 * through a store action and as printable HTML through a print view. Both roads start at
 * `reportsScope`, which gives nothing unless a business is open with contracting switched on, and
 * then call the same domain function. The actions have their permissions from their registration,
 * while the print views test theirs with `reportsMay`. The `toJson` overloads shape the answers of
 * the actions only; the print views pass the domain data straight to the HTML builders.
 */
#include "app/plant/ui/plant_reports_actions.h"

#include <nlohmann/json.hpp>

#include "app/data/permissions.h"
#include "app/plant/plant_reports_print.h"
#include "app/plant/ui/equipment_json.h"
#include "app/plant/ui/plant_scope.h"
#include "app/state/state.h"
#include "base/json_args.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

json reportsNullable(const OptText& t) { return t ? json(*t) : json(nullptr); }
json reportsNullable(const std::optional<std::int64_t>& n) { return n ? json(*n) : json(nullptr); }

// The business the reads work over: none without one, or with contracting switched off.
// The switch is read from the business's row, as contracting's own actions read it, so turning it
// off holds at once.
std::optional<PlantScope> reportsScope(const state::StoreState& st, const base::Clock& clock) {
  auto scope = plantScopeOf(st, clock);
  // The test of `context->business` also protects `reportsIssuer`, which reads through it without
  // asking again.
  if (!scope || !st.context || !st.context->business) return std::nullopt;
  const auto on = st.ctx->db().queryOne("SELECT contracting FROM business WHERE id = ?1", {scope->businessId});
  // A missing row, a null column and a 0 all count as switched off. The null test stands before
  // the integer is read.
  if (!on || on->isNull("contracting") || on->integer("contracting") == 0) return std::nullopt;
  return scope;
}

// One of the listed permissions is enough, and an empty list allows nobody.
bool reportsMay(const state::StoreState& st, std::initializer_list<const char*> permissions) {
  for (const char* p : permissions) {
    if (data::hasPermission(st.currentStaff, p)) return true;
  }
  return false;
}

// Call it only after `reportsScope` has given a scope, since the business is not tested here. A
// trading name that is unset or empty falls back to the business's name, so the heading is not
// left blank by an empty field.
std::string reportsIssuer(const state::StoreState& st) {
  const auto& b = st.context->business;
  return b->tradingName && !b->tradingName->empty() ? *b->tradingName : b->name;
}

// An argument that is not text becomes "" and goes on to the domain function as such.
std::string reportsArg(const json& a, std::size_t i) { return args::textValue(args::at(a, i)).value_or(""); }

}  // namespace

// The total is the report's own figure, not a sum made here, so a change to the rows sent out does
// not alter it.
json toJson(const LabourReport& r) {
  json rows = json::array();
  for (const LabourRow& x : r.rows) {
    rows.push_back({{"contract", x.contract},
                    {"title", x.title},
                    {"grade", x.grade},
                    {"billNo", reportsNullable(x.billNo)},
                    {"days", x.days},
                    {"hoursTenths", x.hoursTenths},
                    {"overtimeTenths", x.overtimeTenths},
                    {"costMinor", x.costMinor}});
  }
  return {{"from", r.from}, {"to", r.to}, {"rows", rows}, {"totalMinor", r.totalMinor}};
}

json toJson(const HireAgreementData& d) {
  json lines = json::array();
  for (const AgreementLine& l : d.lines) lines.push_back({{"line", toJson(l.line)}, {"equipment", toJson(l.equipment)}});
  // Stays null when the agreement has no customer, which the action allows and the page has to
  // expect.
  json customer = nullptr;
  if (d.customer) {
    customer = {{"name", d.customer->name},
                {"vatNumber", reportsNullable(d.customer->vatNumber)},
                {"address", reportsNullable(d.customer->address)}};
  }
  return {{"note", toJson(d.note)},
          {"lines", lines},
          {"depositMinor", d.depositMinor},
          {"customer", customer},
          {"sundaysFree", d.sundaysFree}};
}

// Two levels deep: a day keeps its own keeper, phone and notes, and its lines sit inside it, so a
// day without lines still appears with an empty array.
json toJson(const SiteRegisterWeek& w) {
  json days = json::array();
  for (const WeekDay& d : w.days) {
    json lines = json::array();
    for (const WeekLine& l : d.lines) {
      lines.push_back({{"who", l.who},
                       {"grade", reportsNullable(l.grade)},
                       {"billNo", reportsNullable(l.billNo)},
                       {"hoursTenths", l.hoursTenths},
                       {"overtimeTenths", l.overtimeTenths},
                       {"costMinor", l.costMinor}});
    }
    days.push_back({{"day", d.day},
                    {"keptBy", reportsNullable(d.keptBy)},
                    {"fromPhone", reportsNullable(d.fromPhone)},
                    {"notes", reportsNullable(d.notes)},
                    {"lines", lines}});
  }
  return {{"contract", {{"number", w.contractNumber}, {"title", w.contractTitle}}}, {"days", days}};
}

// Null has two causes the caller cannot tell apart: no scope, or no report for the given dates.
// The dates come by position here, from first and to second, while the print view reads them by
// name.
json labourReportAction(state::Store& store, const json& a) {
  const auto st = store.state();
  const auto scope = reportsScope(*st, store.clock());
  if (!scope) return nullptr;
  const auto r = labourReport(st->ctx->db(), scope->businessId, reportsArg(a, 0), reportsArg(a, 1));
  return r ? toJson(*r) : json(nullptr);
}

// Answers for a note to any kind of destination; only the print view insists on a customer.
json hireAgreementForAction(state::Store& store, const json& a) {
  const auto st = store.state();
  const auto scope = reportsScope(*st, store.clock());
  if (!scope) return nullptr;
  const auto d = hireAgreementFor(st->ctx->db(), scope->businessId, reportsArg(a, 0));
  return d ? toJson(*d) : json(nullptr);
}

json siteRegisterWeekAction(state::Store& store, const json& a) {
  const auto st = store.state();
  const auto scope = reportsScope(*st, store.clock());
  if (!scope) return nullptr;
  const auto w = siteRegisterWeek(st->ctx->db(), scope->businessId, reportsArg(a, 0), reportsArg(a, 1));
  return w ? toJson(*w) : json(nullptr);
}

// The scope is tested before the permissions and the report is read last, so a refused call does
// not run the labour query.
json labourReportPrintView(const state::StoreState& st, const json& a) {
  const auto scope = reportsScope(st, st.clock());
  if (!scope || !reportsMay(st, {"accounting", "estimates", "payroll"})) return nullptr;
  const auto r = labourReport(st.ctx->db(), scope->businessId, args::textOr(a, "from"), args::textOr(a, "to"));
  if (!r) return nullptr;
  return {{"html", labourReportHtml(*r, reportsIssuer(st))}, {"jobName", "Site labour"}};
}

json hireAgreementPrintView(const state::StoreState& st, const json& a) {
  const auto scope = reportsScope(st, st.clock());
  if (!scope || !reportsMay(st, {"accounting", "estimates", "stock"})) return nullptr;
  const auto d = hireAgreementFor(st.ctx->db(), scope->businessId, args::textOr(a, "id"));
  // `d` is tested first because the destination is read through it. A note sent to a job or a
  // repairer therefore prints nothing.
  if (!d || d->note.destKind != "customer") return nullptr;
  return {{"html", hireAgreementHtml(*d, reportsIssuer(st))}, {"jobName", hireAgreementTitle(*d)}};
}

json siteRegisterWeekPrintView(const state::StoreState& st, const json& a) {
  const auto scope = reportsScope(st, st.clock());
  if (!scope || !reportsMay(st, {"accounting", "estimates", "payroll"})) return nullptr;
  // Kept in a variable because it is used twice: to find the week and again by the HTML builder,
  // so both work from the same day.
  const std::string weekStart = args::textOr(a, "weekStart");
  const auto w = siteRegisterWeek(st.ctx->db(), scope->businessId, args::textOr(a, "contractId"), weekStart);
  if (!w) return nullptr;
  return {{"html", siteRegisterWeekHtml(*w, weekStart, reportsIssuer(st))}, {"jobName", siteRegisterWeekTitle(*w)}};
}

}  // namespace kestro::plant
