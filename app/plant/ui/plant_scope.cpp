/*
 * Builds the plant scope from the store's state and clock, testing for a loaded context before the
 * work scope is read and copying the branch only when one is set.
 */
#include "app/plant/ui/plant_scope.h"

#include "app/data/dates.h"

namespace kestro::plant {

std::optional<PlantScope> plantScopeOf(const state::StoreState& st, const base::Clock& clock) {
  if (!st.ctx) return std::nullopt;
  const data::WorkScope work = state::workScope(st);
  if (!work.hasBusiness()) return std::nullopt;
  PlantScope scope{*work.businessId, std::nullopt, work.staffId, data::todayLocal(clock)};
  if (work.hasBranch()) scope.branchId = work.branchId;
  return scope;
}

}  // namespace kestro::plant
