// The desk side's host commands: desk_pairing, desk_forget_pairing, desk_look_for_counters,
// desk_pair and desk_send. All run as tasks and are for C++ only: the desk's store reaches them
// through its transport, and no page reaches them (desk_send carries PINs in login arguments).
#pragma once

#include <functional>
#include <optional>

#include "host/desk/find_counters.h"

namespace kestro::host {

class CommandRegistry;
class SecretStore;
struct HostApp;

// KESTRO_DESK_DISCOVERY, read once at start: "127.0.0.1:<port>" makes the counter answer
// searches there and the desks search there alone, so tests never broadcast.
const std::optional<desk::UdpTarget>& desk_discovery_override();

void register_desk_client_commands(CommandRegistry& registry, std::function<SecretStore&(HostApp&)> secrets);

}  // namespace kestro::host
