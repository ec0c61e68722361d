// Who asked for the call running on this thread.
#pragma once

#include <string_view>

namespace kestro::state {

// Whether the call running on this thread is a person's own call of `action` (a page's or a
// desk's), not the program's nor one another action makes while it runs: for an action that
// takes on trust what only the program may say, such as who sent what it is given.
bool askedByPerson(std::string_view action);

}  // namespace kestro::state
