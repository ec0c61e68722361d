// The Data Health screen's view ("health"): every text it shows, the summary and the ledger
// agreement line, each check with its state, its first 25 items and its button, and the
// customers a sale owed by nobody can be put on. The page lays it out, sends applyDataFix and
// shows the message the action answers.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::shell {

// The view from what `dataHealth` answers (null without a business). A check with items left
// because they reach into a signed-off reconciliation offers its confirm only when
// `mayBreakSignOffs` (the person holds `accounting`).
nlohmann::json dataHealthView(const nlohmann::json& health, const std::string& baseCurrency,
                              bool mayBreakSignOffs = false);
nlohmann::json dataHealthScreenView(const state::StoreState& state, const nlohmann::json& args);

}  // namespace kestro::shell
