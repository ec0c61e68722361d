#include "app/relay/ui/relay_module.h"

#include "app/state/rules.h"

namespace kestro::relay {

namespace {

using namespace state::rules;

constexpr state::ActionEntry PLANNED[] = {
    {"sitePhoneData", counter(), read()},
    {"ownerJobFigures", counter(), read()},
    {"importSiteNote", counter(), read()},
    {"notePhotos", management(P("accounting", "estimates", "stock")), read()},
};

constexpr state::AdminScreen PLANNED_SCREENS[] = {
    {"phones", "Phones and pulse", "settings", "settings", true, state::Feature::Always, 530},
};

void contribute(state::ModuleBuilder& m) {
  m.planned(PLANNED);
  m.plannedScreens(PLANNED_SCREENS);
}

}  // namespace

const state::Module& relayModule() {
  static const state::Module module{"relay", contribute};
  return module;
}

}  // namespace kestro::relay
