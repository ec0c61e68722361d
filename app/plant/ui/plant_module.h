// Plant hire and job costing: the equipment register, bookings, dispatch and returns, hire charges, job costs and the
// site register. Their rules are kept here until they are built.
//
// The module as the composition root lists it (app/modules); read-only, thread-safe.
#pragma once

#include "app/state/module.h"

namespace kestro::plant {

const state::Module& plantModule();

}  // namespace kestro::plant
