// Who the counter serves, and its answers to desks looking for it: a desk sends the 17 bytes
// "KESTRO-DESK-WHERE" to UDP port 47811 and gets back {fingerprint, port, service} from the
// counter. Only searches from the local network are answered, and at most one a second from
// each source address.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kestro::host::desk {

inline constexpr std::string_view DESK_SEARCH_WORD = "KESTRO-DESK-WHERE";
inline constexpr unsigned short DESK_DISCOVERY_PORT = 47811;

// Private, link-local and loopback IPv4 and IPv6 addresses (and IPv4-mapped forms of them);
// text that is no address is false.
bool is_lan_address(const std::string& address);

// The compact answer, members in alphabetical order.
std::string discovery_answer(std::string_view fingerprint, unsigned short port);

// Answers searches on its own thread until stopped or destroyed.
class DiscoveryAnswerer {
 public:
  // Binds `address`:`port` (0 picks one); throws std::runtime_error with the system's text.
  DiscoveryAnswerer(const std::string& address, unsigned short port, std::string answer);
  ~DiscoveryAnswerer();
  DiscoveryAnswerer(const DiscoveryAnswerer&) = delete;
  DiscoveryAnswerer& operator=(const DiscoveryAnswerer&) = delete;

  unsigned short port() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestro::host::desk
