// Where a plant action or view works: the open business, the till's branch, the current staff
// and the shop's day; none without a loaded business.
#pragma once

#include <optional>

#include "app/data/database.h"
#include "app/plant/equipment_writes.h"
#include "app/state/state.h"
#include "app/state/store.h"
#include "base/clock.h"

namespace kestro::plant {

std::optional<PlantScope> plantScopeOf(const state::StoreState& st, const base::Clock& clock);

// Runs a write of the open business in one transaction on the store's database: a result that
// is not ok rolls back whatever the write began. `noBusiness` answers when no business is open.
template <typename Result, typename Body>
Result writeInBusiness(state::Store& store, Result noBusiness, Body body) {
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  if (!scope) return noBusiness;
  struct Undo {
    Result result;
  };
  try {
    return st->ctx->db().transaction([&](data::DbHandle& tx) {
      Result r = body(tx, *scope);
      if (!r.ok) throw Undo{r};
      return r;
    });
  } catch (const Undo& undo) {
    return undo.result;
  }
}

}  // namespace kestro::plant
