/*
 * Serves two yard reports, use over a period and the overdue, lost and service-due list, each as
 * JSON for the screen and as HTML for print. Every entry point first asks yardReportScope for the
 * open business and answers null when there is none or contracting is off. The print views then
 * also ask for one of a list of permissions. Screen and print call the same report function with
 * the same clock rules, so their figures agree for the same data and moment.
 */
#include "app/plant/ui/yard_report_actions.h"

#include <nlohmann/json.hpp>

#include "app/data/permissions.h"
#include "app/plant/plant_outputs_print.h"
#include "app/plant/ui/equipment_json.h"
#include "app/plant/ui/plant_scope.h"
#include "base/json_args.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

// Keeps an absent text as null, so the page can tell it from an empty one.
json yardOpt(const OptText& t) { return t ? json(*t) : json(nullptr); }

// Hours in tenths as a number of hours to one place.
json yardHours(std::int64_t tenths) { return static_cast<double>(tenths) / 10.0; }

// A missing business row, a null setting and 0 all count as off.
bool yardReportsOn(data::DbHandle& db, const std::string& businessId) {
  const auto r = db.queryOne("SELECT contracting FROM business WHERE id = ?1", {businessId});
  return r && r->optInteger("contracting").value_or(0) != 0;
}

// The open business when the reports can be read at all.
std::optional<PlantScope> yardReportScope(const state::StoreState& st, const base::Clock& clock) {
  // The scope is tested before the setting is read, because the query needs its business id.
  auto scope = plantScopeOf(st, clock);
  if (!scope || !yardReportsOn(st.ctx->db(), scope->businessId)) return std::nullopt;
  return scope;
}

// One permission of the list is enough; an empty list would let nobody through.
bool yardMay(const state::StoreState& st, std::initializer_list<const char*> permissions) {
  for (const char* p : permissions) {
    if (data::hasPermission(st.currentStaff, p)) return true;
  }
  return false;
}

// The business's trading name, else its name.
std::string yardIssuer(const state::StoreState& st) {
  const auto& b = st.context->business;
  // Without a business the issuer is empty text. A trading name that is set but empty also gives
  // way to the name.
  if (!b) return "";
  return b->tradingName && !b->tradingName->empty() ? *b->tradingName : b->name;
}

}  // namespace

// Hours are kept in tenths and sent as hours, so outTenths of 75 becomes 7.5. Amounts stay in
// minor units for the page to format, and usedBp stays null where the report has no figure, which
// is not the same as 0.
json toJson(const PlantUtilisation& u) {
  json rows = json::array();
  for (const PlantUseRow& r : u.rows) {
    rows.push_back({{"equipment", toJson(r.equipment)},
                    {"outHours", yardHours(r.outTenths)},
                    {"hireHours", yardHours(r.hireTenths)},
                    {"siteHours", yardHours(r.siteTenths)},
                    {"availableHours", yardHours(r.availableTenths)},
                    {"usedBp", r.usedBp ? json(*r.usedBp) : json(nullptr)},
                    {"hireEarnedMinor", r.hireEarnedMinor},
                    {"internalMinor", r.internalMinor},
                    {"costMinor", r.costMinor}});
  }
  return {{"from", u.from}, {"to", u.to}, {"rows", rows}};
}

// The three lists keep the order the report gave them, and each is an empty array rather than null
// when there is nothing to show.
json toJson(const PlantExceptions& x) {
  json overdue = json::array();
  for (const OverdueBack& o : x.overdue) {
    overdue.push_back({{"fleetNo", o.fleetNo},
                       {"name", o.name},
                       {"number", o.number},
                       {"destination", o.destination},
                       {"dueBackOn", o.dueBackOn},
                       {"daysLate", o.daysLate},
                       {"qty", o.qty}});
  }
  json lost = json::array();
  for (const LostItem& l : x.lost) {
    lost.push_back({{"fleetNo", l.fleetNo},
                    {"name", l.name},
                    {"number", yardOpt(l.number)},
                    {"date", l.date},
                    {"qty", l.qty},
                    {"reason", yardOpt(l.reason)}});
  }
  json maintenance = json::array();
  for (const ServiceDue& s : x.maintenance) {
    maintenance.push_back({{"fleetNo", s.fleetNo},
                           {"name", s.name},
                           {"tone", s.tone},
                           {"text", s.text},
                           {"lastServiceOn", yardOpt(s.lastServiceOn)}});
  }
  return {{"overdue", overdue}, {"lost", lost}, {"maintenance", maintenance}};
}

// The period comes as two positional arguments, from and then to; a missing one is passed on as
// empty text.
json plantUtilisationAction(state::Store& store, const json& a) {
  const auto st = store.state();
  const auto scope = yardReportScope(*st, store.clock());
  if (!scope) return nullptr;
  // The notes' times are the shop's wall clock to the minute, so "now" is read the same way.
  const auto u = plantUtilisation(st->ctx->db(), scope->businessId, args::textValue(args::at(a, 0)).value_or(""),
                                  args::textValue(args::at(a, 1)).value_or(""), localMinuteText(store.clock().now()));
  // The report itself can have no value, and that becomes null just as a closed business does.
  return u ? toJson(*u) : json(nullptr);
}

// Takes no arguments: the day is the scope's `today`, drawn from the store's clock.
json plantExceptionsAction(state::Store& store, const json&) {
  const auto st = store.state();
  const auto scope = yardReportScope(*st, store.clock());
  if (!scope) return nullptr;
  return toJson(plantExceptions(st->ctx->db(), scope->businessId, scope->today));
}

// Reads the period by name from one object, unlike the action above. Financial report readers are
// let in here but not to the exceptions print, whose list leaves that permission out.
json plantUtilisationPrintView(const state::StoreState& st, const json& a) {
  const auto scope = yardReportScope(st, st.clock());
  if (!scope || !yardMay(st, {"accounting", "estimates", "financialReports", "stock"})) return nullptr;
  const auto u = plantUtilisation(st.ctx->db(), scope->businessId, args::textOr(a, "from"), args::textOr(a, "to"),
                                  localMinuteText(st.clock().now()));
  // Must come before the HTML is built, since *u needs a value.
  if (!u) return nullptr;
  return {{"html", plantUtilisationHtml(*u, yardIssuer(st))}, {"jobName", PLANT_UTILISATION_TITLE}};
}

json plantExceptionsPrintView(const state::StoreState& st, const json&) {
  const auto scope = yardReportScope(st, st.clock());
  // `today` is used twice below, to pick what is overdue or due and to date the print, so the two
  // cannot disagree.
  if (!scope || !yardMay(st, {"accounting", "estimates", "stock"})) return nullptr;
  return {{"html", plantExceptionsHtml(plantExceptions(st.ctx->db(), scope->businessId, scope->today),
                                       yardIssuer(st), scope->today)},
          {"jobName", PLANT_EXCEPTIONS_TITLE}};
}

}  // namespace kestro::plant
