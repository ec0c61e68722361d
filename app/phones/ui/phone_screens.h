// What the Phones and pulse screen, its link dialog and the profile dialog show. The page holds
// only what the host and the actions answered (the relay status, the linked phones, their roles,
// a code or an offer and the seconds left) and hands it back; these views turn it into every
// text, which buttons there are, and the next step of each dialog: the state an offer's status
// moves to, the phone that is new since a code was shown, and how often to ask again. Pure
// functions of their arguments and the store's state; read-only, thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/state/module.h"
#include "app/state/state.h"

namespace kestro::phones {

inline constexpr int LINK_CODE_SECONDS = 300;
inline constexpr int LINK_POLL_MS = 3000;
inline constexpr int OFFER_STATUS_POLL_MS = 1500;
inline constexpr int COUNTDOWN_STEP_MS = 1000;

// "4:59": minutes, a colon and two-digit seconds; below 0 shows 0:00.
std::string countdownText(std::int64_t seconds);
// The last round as "Last round with the relay" says it; `round` a `RelayRound` or null.
std::string lastRoundText(const nlohmann::json& round);

// "screen" id "phones": args {status, phones, roles, loaded}.
nlohmann::json phonesScreenView(const state::StoreState& state, const nlohmann::json& args);
// "view.linkPhoneDialog": args {role, code, error, secondsLeft, noted, phones, linked}.
nlohmann::json linkPhoneDialogView(const state::StoreState& state, const nlohmann::json& args);
// "view.phoneLinkDialog": args {bridge, state, error, offer, secondsLeft, status}.
nlohmann::json phoneLinkDialogView(const state::StoreState& state, const nlohmann::json& args);

// The screen, the two dialogs' views, the phone link's actions and "relayLastRound" (the last
// round, for screens of other folders, which read it by name), into the phones module.
void contributePhoneScreens(state::ModuleBuilder& m);

}  // namespace kestro::phones
