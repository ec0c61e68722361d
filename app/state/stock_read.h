// Naming the stock figures of a context read again after a write (`LoadedContext::stockRead`).
#pragma once

#include "app/state/state.h"

namespace kestro::state {

// Names the figures of `next`, just read, after those of `before` (none: not known): the name
// of `before`'s when they are the same, so that what was worked out from those still holds;
// when the figures of only a few products differ, a name made from `before`'s that lists them
// (as a sale's does), so that it can be moved on by those alone; otherwise a new one.
void nameReadStock(LoadedContext& next, const LoadedContext* before);

}  // namespace kestro::state
