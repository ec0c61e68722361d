#include "app/relay/ui/relay_module.h"

namespace kestro::relay {

namespace {

// Every action the relay had planned is now built and registered by the phones module.
void contribute(state::ModuleBuilder&) {}

}  // namespace

const state::Module& relayModule() {
  static const state::Module module{"relay", contribute};
  return module;
}

}  // namespace kestro::relay
