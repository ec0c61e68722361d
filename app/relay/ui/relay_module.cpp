#include "app/relay/ui/relay_module.h"

#include "app/state/rules.h"

namespace kestro::relay {

namespace {

using namespace state::rules;

// The records pictured before and after, and where their ids come from.
constexpr state::AuditEntity ESTIMATE_FROM_RESULT{"estimate", "", state::EntityIdFrom::ResultEstimateId};

constexpr state::ActionEntry PLANNED[] = {
    {"sitePhoneData", counter(), read()},
    {"ownerJobFigures", counter(), read()},
    {"importSiteNote", counter(), read()},
    {"notePhotos", management(P("accounting", "estimates", "stock")), read()},
    {"phoneProfile", management(P("estimates")), record("documents", "Profile copied for a phone")},
    {"importPhoneEstimate", management(P("estimates")),
     record("documents", "Quotation from a phone").pictures(ESTIMATE_FROM_RESULT)},
    {"phonePulse", counter(), read()},
    {"relayTick", counter(), record("system", "Phones and pulse")},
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
