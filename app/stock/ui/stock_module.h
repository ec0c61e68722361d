// Stock, parties and purchases: products and the catalogue, stock on hand and its counts, goods received, expiry,
// expenses, customers and suppliers with their accounts, and the imports.
//
// The module as the composition root lists it (app/modules); read-only, thread-safe.
#pragma once

#include "app/state/module.h"

namespace kestro::stock {

const state::Module& stockModule();

}  // namespace kestro::stock
