// The counter's store actions of the desk link: the Desks screen's view, answering desks on and
// off, the pairing code, and removing a desk. Each makes a new handle on the host, so turning on
// through them always starts a new bridge service.
#include "app/desk/actions_desk.h"

#include <nlohmann/json.hpp>

#include "app/desk/desk_bridge.h"
#include "app/desk/desks_screen.h"
#include "app/state/audit.h"
#include "base/clock.h"

namespace kestro::desk {

using nlohmann::json;

namespace {

// For the actions that cannot work without a host. The others call deskServiceHost() themselves
// and accept that there is none.
std::shared_ptr<DeskServiceHost> requireHost() {
  auto host = deskServiceHost();
  if (!host) throw std::runtime_error(std::string(NEEDS_INSTALLED_HOST));
  return host;
}

void requireStarted(state::Store& store) {
  const auto st = store.state();
  if (!st->ctx || !st->loaded().business) throw std::runtime_error(std::string(STILL_STARTING));
}

json withScreen(json view) {
  // The right side is evaluated first, so desksScreen sees the view before the "screen" key is
  // added.
  view["screen"] = desksScreen(view);
  return view;
}

}  // namespace

json deskServiceViewAction(state::Store& store, const json&) {
  auto host = deskServiceHost();
  return withScreen(deskServiceView(store, host.get()));
}

json setDeskServiceOnAction(state::Store& store, const json& args) {
  auto host = requireHost();
  // Only a boolean true as the first argument turns answering on; a missing argument, null, 1 or
  // "true" turns it off.
  const bool on = !args.empty() && args[0].is_boolean() && args[0].get<bool>();
  json view = on ? turnDeskServiceOn(store, host) : turnDeskServiceOff(store, *host);
  // Reached only when the switch did not throw, so a refused turning on leaves no audit entry.
  const auto st = store.state();
  state::LegacyAuditEntry entry;
  entry.action = "config_change";
  entry.entity = "desk_service";
  entry.detail = on ? "Turned on answering desks" : "Turned off answering desks";
  state::writeLegacyAudit(st->ctx, st->businessId(),
                          st->currentStaff ? std::optional<std::string>(st->currentStaff->id) : std::nullopt,
                          entry, store.clock());
  return withScreen(std::move(view));
}

json beginDeskPairingAction(state::Store& store, const json&) {
  auto host = requireHost();
  // recordPairing needs an open business to store the desk under, so no code is given out before
  // there is one.
  requireStarted(store);
  return host->beginPairing();
}

json cancelDeskPairingAction(state::Store&, const json&) {
  if (auto host = deskServiceHost()) host->cancelPairing();
  return nullptr;
}

json removeDeskAction(state::Store& store, const json& args) {
  // The type is tested before the text is read, because get<std::string>() throws the library's
  // own error on another type. A number as id therefore gets the sentence below.
  if (args.empty() || !args[0].is_string() || args[0].get<std::string>().empty()) {
    throw std::runtime_error("Choose the desk to remove.");
  }
  auto host = deskServiceHost();
  // Without a host the desk is still removed from the store and from the attached service; only
  // the host's list of desks is not renewed.
  removeDesk(store, host.get(), args[0].get<std::string>());
  return nullptr;
}

json lookForCountersAtCounter(state::Store&, const json&) { return json::array(); }
json pairDeskAtCounter(state::Store&, const json&) { throw std::runtime_error("Only a desk pairs with a counter."); }
json nothingAtCounter(state::Store&, const json&) { return nullptr; }

}  // namespace kestro::desk
