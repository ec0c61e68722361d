// The Returns screen's view: the overview of the months' PAYE and NSSA returns and the one
// return opened ({open: {head, month}, typed: {tarms, payAmount, penaltyAmount}}), with every
// sentence, figure, pill and enabled state the page lays out, and the typed amounts read.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::payroll {

nlohmann::json returnsView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::payroll
