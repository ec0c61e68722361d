// The books' back-office screens: what each shows, worked out here from the store's state and
// what has been typed so far, so that a page only lays it out and sends its actions back.
//   "chart"        the accounts with their balances, renaming, retiring, tax treatment, adding
//   "rates"        the exchange rates recorded and the day's rate typed
//   "revaluation"  the preview of restating foreign balances at a closing rate
//   "journals"     the hand-posted journal being typed, checked live, and those posted
//   "opening"      the opening balances typed, their totals and the journal they make
//   "salesreport"  the sales report of the chosen days, narrowed and detailed as chosen
//   "bankrec"      the bank statements, the import read as it stands, matching and signing off
//   "assets"       the fixed-asset register, the month's depreciation, adding and disposing
//   "financials"   the Financial Reports' chosen tab, and on request its print job
//
// Each view reads the database through the services it builds on the store's handle and
// answers a JSON record; typed amounts are read by the one money reader, never through a
// float. Views change nothing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/books/financials_screen.h"
#include "app/state/state.h"

namespace kestro::books::screens {

nlohmann::json chartView(const state::StoreState& st, const nlohmann::json& args);
nlohmann::json ratesView(const state::StoreState& st, const nlohmann::json& args);
nlohmann::json revaluationView(const state::StoreState& st, const nlohmann::json& args);
nlohmann::json journalsView(const state::StoreState& st, const nlohmann::json& args);
nlohmann::json openingView(const state::StoreState& st, const nlohmann::json& args);
nlohmann::json salesReportView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::books::screens

namespace kestro::books {

// The Bank Reconciliation screen's view ("bankrec"): every text, figure and enabled state.
nlohmann::json bankRecScreenView(const state::StoreState& st, const nlohmann::json& args);
// The Fixed Assets screen's view ("assets"): every text, figure and enabled state.
nlohmann::json assetsScreenView(const state::StoreState& st, const nlohmann::json& args);
// The Financial Reports screen's view ("financials"): {from, to, tab, compare, by, method, account,
// print} → the tab's statement, every text and figure written, and with `print` its print job.
nlohmann::json financialsScreenView(const state::StoreState& st, const nlohmann::json& args);
// The Trial Balance or General Ledger table of a financials view ({columns, rows, totals}); none
// for the other tabs.
const nlohmann::json* financialsTable(const nlohmann::json& view, const books::FinancialsChoice& choice);
// The table as CSV: its headings, its rows and its totals.
std::string financialsTableCsv(const nlohmann::json& table);

}  // namespace kestro::books
