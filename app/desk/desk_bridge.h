// The counter's half of the desk link: the host's desk requests answered from the counter's
// store, confirmed pairings recorded, answering desks turned on and off (and on again after a
// restart when it was left on), desks removed, and the view the Desks screen shows.
//
// At most one `DeskBridgeService` is attached at a time, with the host handle it was attached
// through; turning answering desks on through a new handle starts a new service (new sessions,
// the mark from 0). The functions may be called from any thread. `detachDeskBridge` must run
// before the counter's store goes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/desk/desk_host.h"
#include "app/desk/desk_service.h"

namespace kestro::state {
class Store;
}

namespace kestro::desk {

// A desk's request is held to what a page may send in one call: 8 MiB, values nested at most 64
// deep, both checked before anything is built from it.
inline constexpr std::size_t DESK_CALL_BYTES = 8 * 1024 * 1024;
inline constexpr int DESK_CALL_DEPTH = 64;
inline constexpr std::string_view DESK_REQUEST_TOO_LARGE =
    "The desk sent a request too large or too deeply nested to read, so nothing was run.";
inline constexpr std::string_view DESK_REQUEST_UNREADABLE = "The counter could not read the desk's request.";

inline constexpr std::string_view NEEDS_INSTALLED_HOST = "Answering desks needs Kestro POS installed on the counter.";

// Answers one "desk-request" payload {deskId, body, callId}; always replies ok with the answer.
void answerRequest(DeskBridgeService& service, const DeskServiceHost& host, const nlohmann::json& event);
// Records one "desk-paired" payload {id, name, tokenHash, callId} and replies.
void recordPairing(state::Store& store, const DeskServiceHost& host, const nlohmann::json& event);

// {available, enabled, running, port, fingerprint, pairingOpen, addresses, awakeProblem, desks}.
nlohmann::json deskServiceView(state::Store& store, const DeskServiceHost* host);
nlohmann::json turnDeskServiceOn(state::Store& store, std::shared_ptr<DeskServiceHost> host);
nlohmann::json turnDeskServiceOff(state::Store& store, const DeskServiceHost& host);
// Turns answering desks on when the counter left it on; nothing without a host or a business.
void resumeDeskService(state::Store& store, std::shared_ptr<DeskServiceHost> host = deskServiceHost());
void removeDesk(state::Store& store, const DeskServiceHost* host, const std::string& deskId);

// Stops listening to the host and closes the attached service, if any.
void detachDeskBridge();
// The attached service, for tests and the screen; none while detached.
std::shared_ptr<DeskBridgeService> attachedDeskService();

}  // namespace kestro::desk
