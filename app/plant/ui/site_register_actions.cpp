/*
 * Turns the arguments of the site register actions into typed inputs, calls the domain functions
 * and writes their results back as JSON. The reads take their scope from plantScopeOf and answer
 * null when there is none or when the domain function finds nothing. The writes go through
 * writeInBusiness, where a result that is not ok undoes the transaction and comes back as ok false
 * with its error. Arguments are positional, so the first is read with args::at(a, 0).
 */
#include "app/plant/ui/site_register_actions.h"

#include <nlohmann/json.hpp>

#include "app/plant/ui/equipment_json.h"
#include "app/plant/ui/plant_scope.h"
#include "app/state/state.h"
#include "base/json_args.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

constexpr const char* SITE_NO_BUSINESS = "No business is open.";

// An empty optional becomes an explicit null, so the key stays in the object and a reader can tell
// that nothing is set.
json siteNullable(const OptText& t) { return t ? json(*t) : json(nullptr); }
json siteNullable(const OptInt& t) { return t ? json(*t) : json(nullptr); }

// Treats an empty text as not given. The register screen sends gradeId as an empty text for a line
// with no grade, and this turns it into none rather than an id that matches nothing.
OptText siteOptText(const json& o, const char* key) {
  const auto t = args::text(o, key);
  return t && !t->empty() ? t : std::nullopt;
}

json toJson(const SiteDayLine& l) {
  return {{"id", l.id},
          {"employeeId", siteNullable(l.employeeId)},
          {"casualName", siteNullable(l.casualName)},
          {"casualIdNo", siteNullable(l.casualIdNo)},
          {"gradeId", siteNullable(l.gradeId)},
          {"billNo", siteNullable(l.billNo)},
          {"hoursTenths", l.hoursTenths},
          {"overtimeTenths", l.overtimeTenths},
          {"rateMinor", l.rateMinor},
          {"costMinor", l.costMinor}};
}

json toJson(const RegisterDay& d) {
  json lines = json::array();
  for (const SiteDayLine& l : d.lines) lines.push_back(toJson(l));
  return {{"id", d.day.id},
          {"contractId", d.day.contractId},
          {"day", d.day.day},
          {"keptBy", siteNullable(d.day.keptBy)},
          {"notes", siteNullable(d.day.notes)},
          {"fromPhone", siteNullable(d.day.fromPhone)},
          {"lines", lines}};
}

}  // namespace

// The day and the previous day share one shape, and either is null when there is none. Grades
// carry their active flag, so the reader decides what to do with those no longer in use.
json toJson(const SiteRegisterView& v) {
  json employees = json::array();
  for (const NamedId& e : v.employees) employees.push_back({{"id", e.id}, {"name", e.name}});
  json grades = json::array();
  for (const SiteGrade& g : v.grades) {
    grades.push_back({{"id", g.id}, {"name", g.name}, {"minRateMinor", g.minRateMinor}, {"active", g.active}});
  }
  json bills = json::array();
  for (const JobBill& b : v.bills) bills.push_back({{"number", b.number}, {"title", b.title}});
  return {{"day", v.day ? toJson(*v.day) : json(nullptr)},
          {"previous", v.previous ? toJson(*v.previous) : json(nullptr)},
          {"employees", employees},
          {"grades", grades},
          {"bills", bills},
          {"locked", v.locked}};
}

json toJson(const LabourMonth& m) {
  json byContract = json::array();
  for (const ContractLabour& c : m.byContract) {
    byContract.push_back({{"contractId", c.contractId}, {"label", c.label}, {"minor", c.minor}});
  }
  json posted = nullptr;
  // These two keys are spelled with underscores, unlike the camel case of the others, so a reader
  // must ask for them exactly so. The whole object stays null until the month has been moved.
  if (m.posted) posted = {{"total_minor", m.posted->totalMinor}, {"created_at", siteNullable(m.posted->createdAt)}};
  return {{"period", m.period},
          {"byContract", byContract},
          {"totalMinor", m.totalMinor},
          {"employeesMinor", m.employeesMinor},
          {"casualsMinor", m.casualsMinor},
          {"payrollMinor", m.payrollMinor},
          {"differenceMinor", m.differenceMinor},
          {"posted", posted}};
}

// Only reads the shape: the contract, employee and grade ids are passed on as sent, and judging
// them is left to saveSiteDay. A day without a list of lines gives an input with no lines.
SiteDayInput siteDayInputFrom(const json& g) {
  SiteDayInput in;
  in.contractId = args::textOr(g, "contractId");
  in.day = args::textOr(g, "day");
  in.keptBy = args::textOr(g, "keptBy");
  in.notes = args::textOr(g, "notes");
  in.fromPhone = siteOptText(g, "fromPhone");
  // Indexing a const json with a key it lacks is undefined behaviour, so the object and key tests
  // must come before the lookup.
  if (g.is_object() && g.contains("lines") && g["lines"].is_array()) {
    for (const json& l : g["lines"]) {
      SiteLineInput line;
      line.employeeId = siteOptText(l, "employeeId");
      line.casualName = args::textOr(l, "casualName");
      line.casualIdNo = args::textOr(l, "casualIdNo");
      line.gradeId = siteOptText(l, "gradeId");
      line.billNo = args::wholeField(l, "billNo");
      line.hoursTenths = typedField(l, "hoursTenths");
      line.overtimeTenths = typedField(l, "overtimeTenths");
      line.rateMinor = typedField(l, "rateMinor");
      in.lines.push_back(std::move(line));
    }
  }
  return in;
}

json saveSiteGradeAction(state::Store& store, const json& a) {
  const json& g = args::at(a, 0);
  SiteGradeInput in;
  in.id = siteOptText(g, "id");
  in.name = args::textOr(g, "name");
  in.minRateMinor = typedField(g, "minRateMinor");
  // A grade sent without the flag is saved as in use.
  in.active = args::flag(g, "active").value_or(true);
  const WriteResult r = writeInBusiness(store, WriteResult::refused(SITE_NO_BUSINESS),
                                  [&](data::DbHandle& tx, const PlantScope& scope) { return saveSiteGrade(tx, scope, in); });
  if (!r.ok) return {{"ok", false}, {"error", r.error}};
  return {{"ok", true}, {"id", r.id}};
}

json siteRegisterAction(state::Store& store, const json& a) {
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  if (!scope) return nullptr;
  // A missing contract id or day is handed on as an empty text.
  const auto v = siteRegister(st->ctx->db(), *scope, args::textValue(args::at(a, 0)).value_or(""),
                              args::textValue(args::at(a, 1)).value_or(""));
  return v ? toJson(*v) : json(nullptr);
}

json saveSiteDayAction(state::Store& store, const json& a) {
  const SiteDayInput in = siteDayInputFrom(args::at(a, 0));
  // Only the error is filled in, so this refusal relies on a new SiteDaySaved starting with ok
  // false.
  SiteDaySaved noBusiness;
  noBusiness.error = SITE_NO_BUSINESS;
  // The lambda holds in by reference, which is sound because the transaction finishes before this
  // call returns.
  const SiteDaySaved r = writeInBusiness(store, noBusiness, [&](data::DbHandle& tx, const PlantScope& scope) {
    return saveSiteDay(tx, scope, store.clock(), in);
  });
  if (!r.ok) return {{"ok", false}, {"error", r.error}};
  return {{"ok", true}, {"id", r.id}, {"costMinor", r.costMinor}, {"warnings", r.warnings}};
}

json labourMonthAction(state::Store& store, const json& a) {
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  if (!scope) return nullptr;
  const auto m = labourMonth(st->ctx->db(), *scope, args::textValue(args::at(a, 0)).value_or(""));
  return m ? toJson(*m) : json(nullptr);
}

json postLabourReclassAction(state::Store& store, const json& a) {
  const std::string period = args::textValue(args::at(a, 0)).value_or("");
  // The initial values follow the order of the fields: ok, totalMinor, error.
  const LabourMoved r = writeInBusiness(store, LabourMoved{false, 0, SITE_NO_BUSINESS},
                                  [&](data::DbHandle& tx, const PlantScope& scope) {
                                    return postLabourReclass(tx, scope, period);
                                  });
  if (!r.ok) return {{"ok", false}, {"error", r.error}};
  return {{"ok", true}, {"totalMinor", r.totalMinor}};
}

}  // namespace kestro::plant
