// The store actions of the site register: grades, a site's day, saving it, the month's labour
// against the payroll and its move to Contract Labour, each over the open business. The writes
// run the domain functions in one transaction, so a refusal writes nothing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/plant/site_register.h"
#include "app/state/store.h"

namespace kestro::plant {

nlohmann::json toJson(const SiteRegisterView& v);
nlohmann::json toJson(const LabourMonth& m);
// A day as sent: {contractId, day, keptBy, notes, fromPhone, lines [{employeeId, or casualName
// and casualIdNo; gradeId; billNo; hoursTenths; overtimeTenths; rateMinor}]}.
SiteDayInput siteDayInputFrom(const nlohmann::json& given);

// saveSiteGrade({id or null, name, minRateMinor, active}) → {ok, id} or {ok false, error}.
nlohmann::json saveSiteGradeAction(state::Store& store, const nlohmann::json& args);
// siteRegister(contract id, day) → the register, or null.
nlohmann::json siteRegisterAction(state::Store& store, const nlohmann::json& args);
// saveSiteDay(day) → {ok, id, costMinor, warnings} or {ok false, error}.
nlohmann::json saveSiteDayAction(state::Store& store, const nlohmann::json& args);
// labourMonth("YYYY-MM") → the month, or null.
nlohmann::json labourMonthAction(state::Store& store, const nlohmann::json& args);
// postLabourReclass("YYYY-MM") → {ok, totalMinor} or {ok false, error}.
nlohmann::json postLabourReclassAction(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::plant
