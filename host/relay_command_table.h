// Registers the relay commands (status and switch, joining, sending, the inbox and its
// acknowledgement) over the run's one secret store.
#pragma once

#include <functional>

namespace kestro::host {

class CommandRegistry;
class SecretStore;
struct HostApp;

void register_relay_commands(CommandRegistry& registry, std::function<SecretStore&(HostApp&)> secrets);

}  // namespace kestro::host
