// The JSON forms of the audit trail's service methods, which the Audit Trail screen and the
// record history dialog call through `operations`: `repos.listAudit`, `repos.searchAudit`,
// `repos.auditHistory` and `repos.auditPeople`. The business read is always the store's,
// whatever business id a screen passed, so a desk can never reach another business's trail.
// Each runs on the handle it is given and writes nothing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/data/database.h"
#include "app/state/state.h"

namespace kestro::shell {

// (business, limit) → the newest rows, at most `limit` (200 when not given, at most 1000).
nlohmann::json listAuditMethod(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& state);
// ({from, to, staffId, category, outcome, entity, entityId, device, text, attention, limit,
// offset}) → {rows, total}; a page of at most 1000 rows, 100 when not given.
nlohmann::json searchAuditMethod(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& state);
// (business, entity, id) → one record's rows (at most 500), oldest first.
nlohmann::json auditHistoryMethod(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& state);
// (business) → [{id, name}] of everyone the trail names.
nlohmann::json auditPeopleMethod(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& state);

}  // namespace kestro::shell
