// The store's way to the host's relay commands: one call of the command of the same meaning
// each, answering its value or throwing its failure sentence. There is none without a host (a
// browser preview), and the actions that need it say so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/port/host_port.h"

namespace kestro::phones {

inline constexpr const char* NO_BRIDGE = "Phones and pulse works in the installed Kestro POS, not in a browser.";

class RelayHostBridge {
 public:
  explicit RelayHostBridge(port::HostPort& host) : host_(&host) {}

  nlohmann::json status();
  nlohmann::json join(const std::string& label);
  nlohmann::json setEnabled(bool on);
  std::string linkCode();
  nlohmann::json phones();
  void unlink(const std::string& phone);
  std::int64_t send(const std::string& kind, const std::string& content, const std::optional<std::string>& to,
                    const std::optional<std::string>& stamp);
  nlohmann::json inbox();
  void done(const std::string& id, const std::string& from, std::int64_t seq);

 private:
  port::HostPort* host_;
};

// None without a host.
std::optional<RelayHostBridge> relayHostBridge(port::HostPort* host);

// The profile handed to a phone over the shop's network: `offer` answers {code, urls, seconds},
// `status` {active, served}.
class PhoneLinkHostBridge {
 public:
  explicit PhoneLinkHostBridge(port::HostPort& host) : host_(&host) {}

  nlohmann::json offer(const std::string& profile, const std::string& business);
  nlohmann::json status();
  void stop();

 private:
  port::HostPort* host_;
};

// None without a host.
std::optional<PhoneLinkHostBridge> phoneLinkHostBridge(port::HostPort* host);

}  // namespace kestro::phones
