// Looking for counters on the shop's network: one "KESTRO-DESK-WHERE" datagram to each target
// (the limited broadcast and, for a paired desk, its counter's IP, both on UDP 47811), then
// every answer for 1.5 s after the last send, each distinct (address, fingerprint) once, in
// the order they first arrived. The search reports no failure: what cannot be sent or read is
// passed over. Tests point the search at loopback with one setting read at start
// (KESTRO_DESK_DISCOVERY=127.0.0.1:<port>), so they never broadcast. Thread-safe; each search
// has its own socket.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/desk/pairing_file.h"

namespace kestro::host::desk {

inline constexpr std::chrono::milliseconds SEARCH_WINDOW{1500};
inline constexpr std::size_t ANSWER_LIMIT = 512;

struct UdpTarget {
  std::string ip;
  unsigned short port = 0;
  bool v6 = false;
};

struct FoundCounter {
  std::string address;  // "192.168.1.20:47810"
  std::string fingerprint;
};
nlohmann::json to_json(const std::vector<FoundCounter>& found);

// Where searches go. `only`: the test setting, which replaces every other target.
struct DiscoverySettings {
  std::optional<UdpTarget> only;
  std::chrono::milliseconds window = SEARCH_WINDOW;
};
// From KESTRO_DESK_DISCOVERY ("<IPv4>:<port>"); none when unset or not of that form.
std::optional<UdpTarget> discovery_override_from(const char* value);

std::vector<UdpTarget> discovery_targets(const std::optional<CounterAddress>& paired, const DiscoverySettings& settings);
std::vector<FoundCounter> find_counters(const std::vector<UdpTarget>& targets, std::chrono::milliseconds window);

// One answer datagram read as the search does: its `port` a non-negative integer below 65536
// written without fraction or exponent, its `fingerprint` text. None otherwise.
std::optional<FoundCounter> read_where_answer(std::string_view datagram, const std::string& source_ip, bool v6);

}  // namespace kestro::host::desk
