// What the phones are sent of the jobs, as store actions the relay round calls: the site data
// and the owner's job figures of a business doing contract work, read from the plant and
// contracting actions by name. Neither is recorded: both only read.
#pragma once

#include "app/state/module.h"

namespace kestro::phones {

void contributeSiteDataActions(state::ModuleBuilder& m);

}  // namespace kestro::phones
