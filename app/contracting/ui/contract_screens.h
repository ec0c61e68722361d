// The Contracts screen's view ("contracts": the list, the new contract, and one contract with
// its terms, dates, cover, variations and subcontracts) and the Subcontracts screen's
// ("subcontracts"). Every text, figure, enabled state and the request each button sends is
// worked out here from the rows and what the page has typed; the page only lays it out.
// Read-only; thread-safe as the store's state is.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::contracting {

// args {open?, shown: {form: true}, forms: {form: {field: typed text}}, variation?, done?}.
nlohmann::json contractsScreenView(const state::StoreState& state, const nlohmann::json& args);
nlohmann::json subcontractsScreenView(const state::StoreState& state, const nlohmann::json& args);

// A typed share as basis points: a number from 0 to `mostBp` / 100 with at most two places
// ("40" and "40%" are both 4000); none otherwise.
std::optional<std::int64_t> typedShareBp(const std::string& typed, std::int64_t mostBp = 10000);

}  // namespace kestro::contracting
