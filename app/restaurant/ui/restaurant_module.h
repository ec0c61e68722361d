// The restaurant and kitchen: buying units and recipes, tables and orders, kitchen stations, waste and the kitchen
// reports. Their rules are kept here until they are built.
//
// The module as the composition root lists it (app/modules); read-only, thread-safe.
#pragma once

#include "app/state/module.h"

namespace kestro::restaurant {

const state::Module& restaurantModule();

}  // namespace kestro::restaurant
