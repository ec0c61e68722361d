// The counter's store actions of the desk link: the Desks screen's view, answering desks on and
// off, the pairing code, and removing a desk. Each makes a new handle on the host, so turning on
// through them always starts a new bridge service.
#include <nlohmann/json.hpp>

#include "app/data/instants.h"
#include "app/desk/desk_bridge.h"
#include "app/desk/desks_screen.h"
#include "app/state/audit.h"
#include "app/state/subsystem_actions.h"

namespace kestro::state {

using nlohmann::json;

namespace {

std::shared_ptr<desk::DeskServiceHost> requireHost() {
  auto host = desk::deskServiceHost();
  if (!host) throw std::runtime_error(std::string(desk::NEEDS_INSTALLED_HOST));
  return host;
}

void requireStarted(Store& store) {
  const auto st = store.state();
  if (!st->ctx || !st->loaded().business) throw std::runtime_error(std::string(desk::STILL_STARTING));
}

json withScreen(json view) {
  view["screen"] = desk::desksScreen(view);
  return view;
}

json viewAction(Store& store, const json&) {
  auto host = desk::deskServiceHost();
  return withScreen(desk::deskServiceView(store, host.get()));
}

json setOnAction(Store& store, const json& args) {
  auto host = requireHost();
  const bool on = !args.empty() && args[0].is_boolean() && args[0].get<bool>();
  json view = on ? desk::turnDeskServiceOn(store, host) : desk::turnDeskServiceOff(store, *host);
  const auto st = store.state();
  LegacyAuditEntry entry;
  entry.action = "config_change";
  entry.entity = "desk_service";
  entry.detail = on ? "Turned on answering desks" : "Turned off answering desks";
  writeLegacyAudit(st->ctx, st->businessId(),
                   st->currentStaff ? std::optional<std::string>(st->currentStaff->id) : std::nullopt, entry,
                   store.clock());
  return withScreen(std::move(view));
}

json beginPairingAction(Store& store, const json&) {
  auto host = requireHost();
  requireStarted(store);
  return host->beginPairing();
}

json cancelPairingAction(Store&, const json&) {
  if (auto host = desk::deskServiceHost()) host->cancelPairing();
  return nullptr;
}

json removeDeskAction(Store& store, const json& args) {
  if (args.empty() || !args[0].is_string() || args[0].get<std::string>().empty()) {
    throw std::runtime_error("Choose the desk to remove.");
  }
  auto host = desk::deskServiceHost();
  desk::removeDesk(store, host.get(), args[0].get<std::string>());
  return nullptr;
}

// On a desk, desk mode runs its own bodies of these; what is left for the counter is little.
json lookForCountersAtCounter(Store&, const json&) { return json::array(); }
json pairDeskAtCounter(Store&, const json&) { throw std::runtime_error("Only a desk pairs with a counter."); }
json nothingAtCounter(Store&, const json&) { return nullptr; }

}  // namespace

void registerDeskActions(ActionRegistry& registry) {
  registry.add("lookForCounters", lookForCountersAtCounter);
  registry.add("pairDesk", pairDeskAtCounter);
  registry.add("reconnectDesk", nothingAtCounter);
  registry.add("forgetCounter", nothingAtCounter);
  registry.add("checkDeskChanges", nothingAtCounter);
  registry.add("deskServiceView", viewAction);
  registry.add("setDeskServiceOn", setOnAction);
  registry.add("beginDeskPairing", beginPairingAction);
  registry.add("cancelDeskPairing", cancelPairingAction);
  registry.add("removeDesk", removeDeskAction);
}

}  // namespace kestro::state
