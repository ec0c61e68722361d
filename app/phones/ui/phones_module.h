// The owner's and site phones at the till: which linked phone is which, and the role a shown
// link code gives the phones that link with it.
//
// The module as the composition root lists it (app/modules); read-only, thread-safe.
#pragma once

#include "app/state/module.h"

namespace kestro::phones {

const state::Module& phonesModule();

}  // namespace kestro::phones
