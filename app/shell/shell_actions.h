// The store actions of the shell: `runSetup`, `loadSamples`, `openShift` and
// `chooseInstallRole`. The bodies run in the store that calls them, on its thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/store.h"

namespace kestro::shell {

// runSetup(answers): nothing without an open database; otherwise `setUpBusiness`, then the new
//   business's context, `needsSetup` false. Answers {businessId, branchId, tillId}, or null.
nlohmann::json runSetupAction(state::Store& store, const nlohmann::json& args);
// loadSamples(): 0 without a business or branch; otherwise the industry's samples into the
//   current branch and the context reloaded. Answers the number of products added.
nlohmann::json loadSamplesAction(state::Store& store, const nlohmann::json& args);
// openShift(floatCents): nothing without a database, a till and a person logged in; otherwise
//   the shift row, its audit entry, and the store's `shift`. Answers {id, openedAt,
//   openingFloat}, or null.
nlohmann::json openShiftAction(state::Store& store, const nlohmann::json& args);
// chooseInstallRole(role): the host keeps the role ("counter" or "desk"; its refusals are
//   passed on), then the start-up runs afresh.
nlohmann::json chooseInstallRoleAction(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::shell
