// The phone link: the business profile handed to a phone on the shop's own network, without the
// relay. An offer opens a one-time address on each private address the till shows (never on all
// interfaces), serves the profile's bytes exactly once to a GET of that path, and closes; a code
// names the addresses and the profile's SHA-256, so the phone can refuse a changed or cut-off
// copy. One connection is served at a time; a silent or slow head is dropped after 5 s and a head
// over 4096 bytes is refused, neither ending the offer. At most one offer runs: a new one waits
// for the old one's listeners to close, so it never meets its own busy port.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/http/http_server.h"

namespace kestro::host {

struct PhoneLinkState;

namespace phone_link {

inline constexpr unsigned short PHONE_LINK_PORT = 47812;
inline constexpr int PHONE_LINK_SECONDS = 300;
inline constexpr std::size_t PHONE_LINK_HEAD_BYTES = 4096;
inline constexpr const char* NOT_ON_A_NETWORK =
    "This till is not on a network, so the phone cannot reach it. Connect it to the shop's Wi-Fi, or save the "
    "profile as a file instead.";

// Where an offer listens; tests give loopback and port 0 (a free port, the same on every address).
struct PhoneLinkSettings {
  // The addresses to show and bind; empty: the till's private IPv4 addresses, the one it uses
  // for the internet first.
  std::function<std::vector<std::string>()> addresses;
  unsigned short port = PHONE_LINK_PORT;
  std::chrono::milliseconds lifetime{PHONE_LINK_SECONDS * 1000};
};

// The till's private IPv4 addresses, each once, the one towards the internet first.
std::vector<std::string> lan_ipv4_addresses();
// "http://<address>:<port><path>" for each address, in order.
std::vector<std::string> phone_link_urls(const std::vector<std::string>& addresses, unsigned short port,
                                         const std::string& path);
// The code's text: compact JSON {b, h, k "kestro.profile-link", u, v 1}.
std::string profile_link_code(const std::vector<std::string>& urls, const std::string& digest, const std::string& business);
// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);
http::ServerLimits phone_link_limits();

// {code, urls, seconds}. Throws std::runtime_error with the sentence for the user; no offer
// remains then.
nlohmann::ordered_json phone_link_offer(PhoneLinkState& state, const PhoneLinkSettings& settings,
                                        const std::string& profile, const std::string& business);
// {active, served}.
nlohmann::ordered_json phone_link_status(PhoneLinkState& state);
void phone_link_stop(PhoneLinkState& state);

}  // namespace phone_link
}  // namespace kestro::host
