// The store actions of the shell: `runSetup`, `loadSamples`, `openShift`, and, until the desk
// link brings its own, `chooseInstallRole`.
//
// Each is registered under its catalogue name, so it runs under the audit pipeline and the desk
// gate like every other action. Registering is done once at start, before the store is built.
#pragma once

#include "app/state/store.h"

namespace kestro::shell {

// runSetup(answers): nothing without an open database; otherwise `setUpBusiness`, then the new
//   business's context, `needsSetup` false. Answers {businessId, branchId, tillId}, or null.
// loadSamples(): 0 without a business or branch; otherwise the industry's samples into the
//   current branch and the context reloaded. Answers the number of products added. At the
//   counter, too, only a person with the management area and `products` may run it.
// openShift(floatCents): nothing without a database, a till and a person logged in; otherwise
//   the shift row, its audit entry, and the store's `shift`. Answers {id, openedAt,
//   openingFloat}, or null.
void registerShellActions(state::ActionRegistry& registry);

// chooseInstallRole(role): the host keeps the role ("counter" or "desk"; its refusals are
//   passed on), then the start-up runs afresh. Kept apart because the desk link may register
//   the full action instead.
void registerRoleChoice(state::ActionRegistry& registry);

}  // namespace kestro::shell
