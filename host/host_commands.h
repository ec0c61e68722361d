// The host's whole command table: every group of commands is registered from here, so a new
// group is one line below. A command is registered only together with its real body.
#pragma once

namespace kestro::host {

class CommandRegistry;

void register_host_commands(CommandRegistry& registry);
// Outbound HTTPS (`http_request`, `fdms_request`) and data protection (`secret_*`).
void register_net_commands(CommandRegistry& registry);

}  // namespace kestro::host
