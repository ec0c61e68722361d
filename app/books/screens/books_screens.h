// The books' back-office screens: what each shows, worked out here from the store's state and
// what has been typed so far, so that a page only lays it out and sends its actions back.
//   "chart"        the accounts with their balances, renaming, retiring, tax treatment, adding
//   "rates"        the exchange rates recorded and the day's rate typed
//   "revaluation"  the preview of restating foreign balances at a closing rate
//   "journals"     the hand-posted journal being typed, checked live, and those posted
//   "opening"      the opening balances typed, their totals and the journal they make
//   "salesreport"  the sales report of the chosen days, narrowed and detailed as chosen
//
// Each view reads the database through the store's services and answers a JSON record; typed
// amounts are read by the one money reader, never through a float. Views change nothing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/shell/back_office.h"

namespace kestro::books::screens {

nlohmann::json chartView(const state::StoreState& st, const nlohmann::json& args);
nlohmann::json ratesView(const state::StoreState& st, const nlohmann::json& args);
nlohmann::json revaluationView(const state::StoreState& st, const nlohmann::json& args);
nlohmann::json journalsView(const state::StoreState& st, const nlohmann::json& args);
nlohmann::json openingView(const state::StoreState& st, const nlohmann::json& args);
nlohmann::json salesReportView(const state::StoreState& st, const nlohmann::json& args);

// Registers the six views above under their screen ids.
void registerBooksScreens(shell::ScreenViews& views);

}  // namespace kestro::books::screens
