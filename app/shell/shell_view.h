// What the page's root draws for a store state: the screen `chooseScreen` picks and that
// screen's view, and the answers of the page's view queries ("view.<name>"), which work out
// what a screen shows for what the person has typed so far.
//
// Pure functions of the state and the query's arguments; no query writes anything.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/back_office.h"
#include "app/state/state.h"

namespace kestro::shell {

// {screen, version, and under the screen's name its view}: the loading text, the start-up
// error's title and message, the desk problem, the login, the open-shift screen for the default
// float, or the set-up wizard's first step.
nlohmann::json rootView(const state::StoreState& state);

// The view query `name` ("view.setupWizard", "view.pinPad", "view.managerPin", "view.openShift",
// "view.backOffice", "view.screenSearch", "view.root", "view.store", or a registered screen's
// "view.screen") with its arguments (an object); none for a name that is no view query.
std::optional<nlohmann::json> viewQuery(const state::StoreState& state, std::string_view name,
                                        const nlohmann::json& args, const ScreenViews& screens);

}  // namespace kestro::shell
