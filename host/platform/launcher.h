// Starting a desktop program (the URL handler) without a shell and without waiting for it.
#pragma once

#include <string>
#include <vector>

namespace kestro::host::platform {

// Runs `program` (looked up on PATH) with `args` as its argv, detached; the child is reaped
// when it ends. Throws std::system_error when it cannot be started.
void launch_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace kestro::host::platform
