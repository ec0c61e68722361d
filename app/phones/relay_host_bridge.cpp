/*
 * Turns typed calls into named host commands with JSON arguments, and the answers back into
 * values. Most answers pass through as they came; the link code, the two lists and the send result
 * are checked for their type first. Both bridges hold only a pointer to the host.
 */
#include "app/phones/relay_host_bridge.h"

namespace kestro::phones {

using nlohmann::json;

namespace {

// An absent text is sent as a JSON null, so the command has the same members either way.
json textOrNull(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace

json RelayHostBridge::status() { return host_->command("relay_status", json::object()); }

json RelayHostBridge::join(const std::string& label) { return host_->command("relay_join", {{"label", label}}); }

json RelayHostBridge::setEnabled(bool on) { return host_->command("relay_set_enabled", {{"on", on}}); }

std::string RelayHostBridge::linkCode() {
  const json code = host_->command("relay_link_code", json::object());
  if (!code.is_string()) throw std::runtime_error("The till's relay answered no code.");
  return code.get<std::string>();
}

// An answer that is not an array becomes an empty one, so callers can loop over it unchecked.
json RelayHostBridge::phones() {
  json list = host_->command("relay_phones", json::object());
  return list.is_array() ? list : json::array();
}

void RelayHostBridge::unlink(const std::string& phone) { host_->command("relay_unlink", {{"phone", phone}}); }

// An answer that is not a whole number comes back as 0.
std::int64_t RelayHostBridge::send(const std::string& kind, const std::string& content,
                                   const std::optional<std::string>& to, const std::optional<std::string>& stamp) {
  const json sent = host_->command("relay_send", {{"kind", kind}, {"content", content}, {"to", textOrNull(to)}, {"stamp", textOrNull(stamp)}});
  return sent.is_number_integer() ? sent.get<std::int64_t>() : 0;
}

json RelayHostBridge::inbox() {
  json list = host_->command("relay_inbox", json::object());
  return list.is_array() ? list : json::array();
}

void RelayHostBridge::done(const std::string& id, const std::string& from, std::int64_t seq) {
  host_->command("relay_done", {{"id", id}, {"from", from}, {"seq", seq}});
}

// The bridge is returned by value but does not own the host, which must outlive it and every copy
// of it.
std::optional<RelayHostBridge> relayHostBridge(port::HostPort* host) {
  if (!host) return std::nullopt;
  return RelayHostBridge(*host);
}

json PhoneLinkHostBridge::offer(const std::string& profile, const std::string& business) {
  return host_->command("phone_link_offer", {{"profile", profile}, {"business", business}});
}

json PhoneLinkHostBridge::status() { return host_->command("phone_link_status", json::object()); }

void PhoneLinkHostBridge::stop() { host_->command("phone_link_stop", json::object()); }

// The same lifetime rule holds here: the host must outlive the bridge.
std::optional<PhoneLinkHostBridge> phoneLinkHostBridge(port::HostPort* host) {
  if (!host) return std::nullopt;
  return PhoneLinkHostBridge(*host);
}

}  // namespace kestro::phones
