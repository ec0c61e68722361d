// The Returns screen's view: the overview of the months' PAYE and NSSA returns and the one
// return opened ({open: {head, month}, typed: {tarms, payAmount, penaltyAmount}}), with every
// sentence, figure, pill and enabled state the page lays out, and the typed amounts read.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/shell/back_office.h"

namespace kestro::payroll {

nlohmann::json returnsView(const state::StoreState& st, const nlohmann::json& args);

// The "returns" screen's view.
void registerReturnsScreen(shell::ScreenViews& views);

}  // namespace kestro::payroll
