#include "app/relay/ui/relay_module.h"

#include "app/state/rules.h"

namespace kestro::relay {

namespace {

using namespace state::rules;

constexpr state::ActionEntry PLANNED[] = {
    {"sitePhoneData", counter(), read()},
    {"ownerJobFigures", counter(), read()},
};

void contribute(state::ModuleBuilder& m) {
  m.planned(PLANNED);
}

}  // namespace

const state::Module& relayModule() {
  static const state::Module module{"relay", contribute};
  return module;
}

}  // namespace kestro::relay
