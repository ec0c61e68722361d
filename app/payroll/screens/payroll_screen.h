// The Payroll screen's view: every sentence, figure and enabled state the page lays out, worked
// out from the store's state and the arguments the page sends ({frequency, runId, payslipId}).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/shell/back_office.h"

namespace kestro::payroll {

nlohmann::json payrollView(const state::StoreState& st, const nlohmann::json& args);

// The "payroll" screen's view.
void registerPayrollScreens(shell::ScreenViews& views);

}  // namespace kestro::payroll
