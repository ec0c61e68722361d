// Estimates and projects, and the contractor's work still to be built (bills of quantities, contracts and variations,
// valuations and certificates, tenders, contract reports), whose rules are kept here.
//
// The module as the composition root lists it (app/modules); read-only, thread-safe.
#pragma once

#include "app/state/module.h"

namespace kestro::contracting {

const state::Module& contractingModule();

}  // namespace kestro::contracting
