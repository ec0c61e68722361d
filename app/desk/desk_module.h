// The counter's side of the desk link: answering desks, pairing them and the Desks screen.
//
// The module as the composition root lists it (app/modules); read-only, thread-safe.
#pragma once

#include "app/state/module.h"

namespace kestro::desk {

const state::Module& deskModule();

}  // namespace kestro::desk
