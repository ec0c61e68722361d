// The store actions of the VAT return and the VAT schedules: the period's figures from the
// fiscal documents as they were submitted, the input tax of the purchases recorded here, the
// reconciliation and the working paper; the schedules in US dollars with their positions, the
// Glance's tile and the till's threshold check; and the Tax Reports screen's view. They only
// read, apart from saving the schedules' spreadsheet where the person asked. The till and the
// business are always the store's own; a page names only the period and the currency.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"
#include "app/state/store.h"

namespace kestro::fiscal {

// The Tax Reports screen's view ("taxreports"): its views, fields, defaults and currencies; a
// view another module offers under TAX_REPORTS_PANELS is drawn by that module.
nlohmann::json taxReportsScreenView(const state::StoreState& state, const nlohmann::json& args);

namespace actions {

// vat7({periodStart, periodEnd, currency}) → the return's report, documents, input tax, position
// and working paper; {ok: false, error} for a period or currency it cannot read.
nlohmann::json vat7(state::Store& store, const nlohmann::json& args);
// taxCurrencies(from, to) → the currencies of the till's documents dated in the period.
nlohmann::json taxCurrencies(state::Store& store, const nlohmann::json& args);
// → whether a business not registered for VAT has passed the threshold; the verdict is kept for
// 30 minutes of the store's clock.
nlohmann::json vatThresholdPassed(state::Store& store, const nlohmann::json& args);
// vatSchedules({from, to, print?, save?}) → the schedules with the screen's figures, the page to
// print, or the spreadsheet saved.
nlohmann::json vatSchedules(state::Store& store, const nlohmann::json& args);
// → the Glance's VAT tile, null without a business.
nlohmann::json vatGlance(state::Store& store, const nlohmann::json& args);

}  // namespace actions

}  // namespace kestro::fiscal
