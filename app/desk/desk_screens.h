// What the desk's own screens show, worked out here so the pages only lay it out: the pairing
// screen (the counters found, a lone one chosen, fingerprints in groups of four, the code's
// rule), the problem screen, and the two banners of the back office. Pure functions.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::desk {

// "ab12cd34…" as "ab12 cd34 …".
std::string inFours(std::string_view fingerprint);
// The code's letters and digits, raised to capitals; true when exactly ten remain.
bool pairingCodeComplete(std::string_view typed);

// args {found: [{address, fingerprint}] or null while looking, failed: text, address, code,
// name}: the pairing screen.
nlohmann::json deskPairingView(const state::StoreState& state, const nlohmann::json& args);
// The problem screen of the state's problem (null without one).
nlohmann::json deskProblemView(const state::StoreState& state, const nlohmann::json& args);
// {unreachable: banner or null, changed: banner or null}.
nlohmann::json deskBannersView(const state::StoreState& state, const nlohmann::json& args);

using DeskViewQuery = std::function<nlohmann::json(const state::StoreState& state, const nlohmann::json& args)>;
// "view.deskPairing", "view.deskProblem" and "view.deskBanners".
std::vector<std::pair<std::string, DeskViewQuery>> deskScreenViewQueries();

}  // namespace kestro::desk
