// The printers the business's settings name beside its receipt printer (a kitchen's stations),
// kept in the loaded context by the modules that hold them. The host sends to a printer named
// here as it does to the receipt printer, so a station on its own port or device path prints.
#pragma once

#include <string>
#include <vector>

#include "app/state/slots.h"

namespace kestro::state {

inline const Slot<std::vector<std::string>> SAVED_PRINTERS{"saved printers"};

}  // namespace kestro::state
