// The Backup & Restore screen's view ("backup"): every text it shows, the schedule's status,
// the hint and checks for what is being typed, and whether automatic backup may be switched on
// as the fields stand. The page lays it out and sends the actions.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::shell {

nlohmann::json backupScreenView(const state::StoreState& state, const nlohmann::json& args);

}  // namespace kestro::shell
