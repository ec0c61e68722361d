// The phone link's commands in the host's command table, for C++ callers only.
#pragma once

namespace kestro::host {

class CommandRegistry;

void register_phone_link_commands(CommandRegistry& registry);

}  // namespace kestro::host
