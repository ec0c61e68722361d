// The composition root: the one list of the modules this program is made of, in the order the
// back office, the store and the start-up read them. The program, the tests and the benchmarks
// all take their modules from here; adding a subsystem is one line in modules.cpp.
#pragma once

#include <memory>
#include <span>

#include "app/state/catalogue.h"

namespace kestro::modules {

// Every module, the store's own not included (the catalogue adds it first).
std::span<const state::Module* const> all();
// All of them gathered, once for the process.
std::shared_ptr<const state::Catalogue> catalogue();

}  // namespace kestro::modules
