// Where a plant action or view works: the open business, the till's branch, the current staff
// and the shop's day; none without a loaded business.
#pragma once

#include <optional>

#include "app/plant/equipment_writes.h"
#include "app/state/state.h"
#include "base/clock.h"

namespace kestro::plant {

std::optional<PlantScope> plantScopeOf(const state::StoreState& st, const base::Clock& clock);

}  // namespace kestro::plant
