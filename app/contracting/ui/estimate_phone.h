// The Estimates screen's side of the owner's phones: the line about the till's last look in its
// mailbox (the store's `relayLast`), the two buttons and the timer that drives the round while
// the screen is open, the sentence after an estimate file from the phone is taken in, and the
// profile saved as a file. The phones' own actions are reached by name only (`phoneProfile`,
// `importPhoneEstimate`, `relayTick`), so this folder never includes theirs.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/state/module.h"
#include "app/state/state.h"

namespace kestro::contracting {

inline constexpr int RELAY_TICK_MS = 60000;

// "From the owner's phones: …" for a round that ran or failed; none before the first.
std::optional<std::string> mailboxLine(const nlohmann::json& round);
// {mailbox, copyProfileLabel, openEstimateLabel, notTaken}; `relayLast` is the store's last
// round as the page read it ("relayLastRound"), or null.
nlohmann::json estimatePhonePieces(const nlohmann::json& relayLast);
// "view.estimatesRelayTimer", answered where the page runs: {ms}, null at a desk.
nlohmann::json relayTimerView(const state::StoreState& state, const nlohmann::json& args);
// The sentence after `importPhoneEstimate` answered {ok true, estimate, customerAdded}.
std::string phoneEstimateTakenMessage(const nlohmann::json& result);
// "savePhoneProfile": the profile through the save helpers, with the sentence to show.
void contributeEstimatePhoneActions(state::ModuleBuilder& m);

}  // namespace kestro::contracting
