// The store actions and print views of the plant reads: site labour, a dispatch note's hire
// agreement and a week of a site's registers. Each only reads, and answers null without a
// business, with contracting switched off, or for what is not the business's.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/plant/plant_reports.h"
#include "app/state/store.h"

namespace kestro::plant {

nlohmann::json toJson(const LabourReport& r);
nlohmann::json toJson(const HireAgreementData& d);
nlohmann::json toJson(const SiteRegisterWeek& w);

// labourReport(from, to) → {from, to, rows, totalMinor} or null.
nlohmann::json labourReportAction(state::Store& store, const nlohmann::json& args);
// hireAgreementFor(dispatch id) → {note, lines [{line, equipment}], depositMinor, customer, sundaysFree} or null.
nlohmann::json hireAgreementForAction(state::Store& store, const nlohmann::json& args);
// siteRegisterWeek(contract id, week start) → {contract {number, title}, days} or null.
nlohmann::json siteRegisterWeekAction(state::Store& store, const nlohmann::json& args);

// {from, to} → {html, jobName} of the site labour print, or null.
nlohmann::json labourReportPrintView(const state::StoreState& st, const nlohmann::json& args);
// {id} of a dispatch note → {html, jobName} of its hire agreement, or null.
nlohmann::json hireAgreementPrintView(const state::StoreState& st, const nlohmann::json& args);
// {contractId, weekStart} → {html, jobName} of the week's registers, or null.
nlohmann::json siteRegisterWeekPrintView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::plant
