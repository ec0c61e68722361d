// What the page's root draws for a store state: the screen `chooseScreen` picks and that
// screen's view, and the answers of the page's view queries ("view.<name>"), which work out
// what a screen shows for what the person has typed so far.
//
// Pure functions of the state and the query's arguments; no query writes anything. The one
// thing kept from a query is the set-up wizard's draft (`keepSetupDraft`), which the entry
// hands to the store beside answering "view.setupWizard".
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/back_office.h"
#include "app/shell/setup_wizard.h"
#include "app/state/state.h"
#include "app/state/store.h"

namespace kestro::shell {

// {screen, version, and under the screen's name its view}: the loading text, the start-up
// error's title and message, the desk problem, the login, the open-shift screen for the default
// float, or the set-up wizard at the draft the store keeps (its first step when none).
nlohmann::json rootView(const state::StoreState& state);

// The draft a "view.setupWizard" query describes ({draft, changed}), with the change applied.
SetupDraft setupDraftOf(const nlohmann::json& args);
// Keeps that draft (without the PINs) in the store while the machine still needs setting up.
void keepSetupDraft(state::Store& store, const nlohmann::json& args);

// The view query `name` ("view.setupWizard", "view.pinPad", "view.managerPin", "view.openShift",
// "view.backOffice", "view.screenSearch", "view.root", "view.store", or a module's screen's
// "view.screen") with its arguments (an object); none for a name that is no view query. The
// keypads ("view.pinPad" with the `staffId` chosen, "view.managerPin") say at `nowMs` how long
// the wait after too many wrong PINs still runs: `wait` (the sentence, or null) and
// `waitSeconds`; the key that submits is off while it runs.
std::optional<nlohmann::json> viewQuery(const state::StoreState& state, std::string_view name,
                                        const nlohmann::json& args, std::int64_t nowMs);

// A desk asks the counter for a view as "view:" followed by its name, its arguments the one
// element of the list sent.
inline constexpr std::string_view DESK_VIEW_PREFIX = "view:";
// Whether a desk reads the view at the counter: a screen's view ("view.screen") and every view
// query of the modules but those a desk answers itself.
bool asksCounter(const state::Catalogue& catalogue, std::string_view name);
// What a desk shows in place of a screen the counter did not answer for: "This screen cannot be
// shown at this desk just now: <the counter's reason>" (without a reason: "the counter did not
// answer for it."), then " Open it at the counter, or try again."
std::string deskScreenRefusal(std::string_view reason);

}  // namespace kestro::shell
