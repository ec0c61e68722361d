// The store actions of the shell: `runSetup`, `loadSamples`, `openShift`, `carryOnShift`,
// `handOverShift` and `chooseInstallRole`. The bodies run in the store that calls them, on its thread.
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
//   openingFloat}, or null. While a shift is open on this till it is refused: one drawer, one
//   shift, carried on or handed over.
nlohmann::json openShiftAction(state::Store& store, const nlohmann::json& args);
// carryOnShift(): the person logged in sells on in the shift open on this till (no new float;
//   each sale keeps its own cashier). Answers {id, openedAt, openingFloat}.
nlohmann::json carryOnShiftAction(state::Store& store, const nlohmann::json& args);
// handOverShift({counted, countedMinor, approverPin}): the shift open on this till is closed on
//   the count as `closeShift` closes one (a variance needs a manager's or owner's PIN), and a new
//   shift opens for the person logged in with the base currency's counted cash as its float.
//   Answers {ok, drawer, closedShiftId, shift} or closeShift's refusal, with nothing changed.
nlohmann::json handOverShiftAction(state::Store& store, const nlohmann::json& args);
// chooseInstallRole(role): the host keeps the role ("counter" or "desk"; its refusals are
//   passed on), then the start-up runs afresh.
nlohmann::json chooseInstallRoleAction(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::shell
