// The store action that takes in a site note a phone sent through the relay, with its rule; the
// import writes its own audit entry for a note taken in, since the yard's writes it calls keep
// none of theirs.
#pragma once

#include "app/state/module.h"

namespace kestro::phones {

void contributeSiteNoteActions(state::ModuleBuilder& m);

}  // namespace kestro::phones
