// The counter's store actions of the desk link: the Desks screen's view, answering desks on and
// off, the pairing code and removing a desk, and the counter's bodies of the actions a desk
// runs for itself. Each of the first reaches the desk service through the host's handle made
// for it; the bodies run in the store that calls them, on its thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/store.h"

namespace kestro::desk {

// deskServiceView() → the Desks screen's view, with `screen`.
nlohmann::json deskServiceViewAction(state::Store& store, const nlohmann::json& args);
// setDeskServiceOn(on) → the view after answering desks was turned on or off, with `screen`.
nlohmann::json setDeskServiceOnAction(state::Store& store, const nlohmann::json& args);
// beginDeskPairing() → the pairing code; refused without the installed host or while starting.
nlohmann::json beginDeskPairingAction(state::Store& store, const nlohmann::json& args);
// cancelDeskPairing() → null; nothing to do without the host.
nlohmann::json cancelDeskPairingAction(state::Store& store, const nlohmann::json& args);
// removeDesk(deskId) → null; the desk may no longer reach this counter.
nlohmann::json removeDeskAction(state::Store& store, const nlohmann::json& args);

// On a desk, desk mode runs its own bodies of lookForCounters, pairDesk, reconnectDesk,
// forgetCounter and checkDeskChanges; what is left for the counter is little: no counters to
// find, a refusal to pair, and nothing for the rest.
nlohmann::json lookForCountersAtCounter(state::Store& store, const nlohmann::json& args);
nlohmann::json pairDeskAtCounter(state::Store& store, const nlohmann::json& args);
nlohmann::json nothingAtCounter(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::desk
