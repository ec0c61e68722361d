// The Amounts Owed screen's view: what the books say is owed on the payroll's and VAT's accounts
// today, and the form of the row opened ({open: kind, typed: {amount}}), the amount read as typed.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::payroll {

nlohmann::json owedView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::payroll
