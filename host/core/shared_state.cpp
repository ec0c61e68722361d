/*
 * Creates the host's state objects; a second call on the same registry throws at the first
 * `manage`.
 */
#include "host/core/shared_state.h"

namespace kestro::host {

void register_shared_states(StateRegistry& states) {
  states.manage(std::make_shared<DeskServiceState>());
  states.manage(std::make_shared<DeskClientState>());
  states.manage(std::make_shared<PhoneLinkState>());
  states.manage(std::make_shared<RelayState>());
}

}  // namespace kestro::host
