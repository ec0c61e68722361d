/*
 * Registers the desk link's actions, its settings screen and the desk screens' views with the
 * store's module builder. Each action row ties a name, who may call it and what the trail records
 * to the handler that runs it. `deskModule` wraps `contribute` for the list of modules.
 */
#include "app/desk/desk_module.h"

#include "app/desk/actions_desk.h"
#include "app/desk/desk_screens.h"
#include "app/state/rules.h"

namespace kestro::desk {

namespace {

using namespace state::rules;

void contribute(state::ModuleBuilder& m) {
  // The desk service's `changes` looks at a row's audit entry: a recorded action has its answer
  // written at once, while a read's answer may wait.
  m.action({"lookForCounters", anywhere(), read()}, lookForCountersAtCounter);
  m.action({"pairDesk", anywhere(), record("system", "Desk paired")}, pairDeskAtCounter);
  m.action({"reconnectDesk", anywhere(), read()}, nothingAtCounter);
  m.action({"forgetCounter", anywhere(), record("system", "Desk unpaired")}, nothingAtCounter);
  m.action({"checkDeskChanges", anywhere(), read()}, nothingAtCounter);
  m.action({"deskServiceView", counter(P("settings")), read()}, deskServiceViewAction);
  m.action({"setDeskServiceOn", counter(P("settings")), self("system", "Desks on or off")}, setDeskServiceOnAction);
  m.action({"beginDeskPairing", counter(P("settings")), record("system", "Desk pairing opened")},
           beginDeskPairingAction);
  m.action({"cancelDeskPairing", counter(P("settings")), record("system", "Desk pairing closed")},
           cancelDeskPairingAction);
  m.action({"removeDesk", counter(P("settings")), record("system", "Desk removed")}, removeDeskAction);

  m.screen({"desks", "Desks", "settings", "settings", true, state::Feature::Always, 520});
  for (auto& [name, query] : deskScreenViewQueries()) m.viewQueryHere(name, query);
}

}  // namespace

// The static is built on the first call; later calls return the same object.
const state::Module& deskModule() {
  static const state::Module module{"desk", contribute};
  return module;
}

}  // namespace kestro::desk
