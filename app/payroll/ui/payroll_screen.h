// The Payroll screen's view: every sentence, figure and enabled state the page lays out, worked
// out from the store's state and the arguments the page sends ({frequency, runId, payslipId}).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::payroll {

nlohmann::json payrollView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::payroll
