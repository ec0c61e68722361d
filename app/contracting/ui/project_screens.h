// The Projects screen's view ("projects"): the list with its filters, the start form and one
// project's page, every text, figure, enabled state and request worked out from the store's
// state and what the page has typed. Read-only; thread-safe as the store's state is.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::contracting {

// args {filter?, open?, start?, details?, deposit?, payment?, writeOff?, relief?, recovery?,
// undo?, cancel?, history?, done?}.
nlohmann::json projectsScreenView(const state::StoreState& state, const nlohmann::json& args);

}  // namespace kestro::contracting
