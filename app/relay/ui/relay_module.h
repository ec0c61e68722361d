// The relay and the shop's phones: linking phones, their pulse and price lists, estimates sent from a phone and the
// Phones and pulse screen. Their rules are kept here until the relay is built.
//
// The module as the composition root lists it (app/modules); read-only, thread-safe.
#pragma once

#include "app/state/module.h"

namespace kestro::relay {

const state::Module& relayModule();

}  // namespace kestro::relay
