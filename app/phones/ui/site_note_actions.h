// The store action that takes in a site note a phone sent through the relay, with its rule; the
// import writes its own audit entry for a note taken in, since the yard's writes it calls keep
// none of theirs.
#pragma once

#include "app/state/module.h"

namespace kestro::phones {

inline constexpr const char* SITE_NOTE_BY_ROUND =
    "Site notes come in from the phones with each round of Phones and pulse; they cannot be sent from a screen.";

void contributeSiteNoteActions(state::ModuleBuilder& m);

}  // namespace kestro::phones
