// The counter's access to its host's desk service: the commands that turn it on and off, the
// pairing code, the replies to forwarded calls, and the two events through which the host hands
// over desks' requests and confirmed pairings. The events never pass through the page: desk
// requests carry PINs in their login arguments.
//
// The program provides one `DeskHostLink` at start (`provideDeskHostLink`); without one there
// is no installed host (tests, a plain browser) and answering desks is unavailable. Every call
// of `deskServiceHost` makes a new handle over the link. Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/port/host_port.h"

namespace kestro::desk {

inline constexpr const char* DESK_REQUEST_EVENT = "desk-request";
inline constexpr const char* DESK_PAIRED_EVENT = "desk-paired";

// A handler of one event's payload; the handler may run on any thread.
using DeskEventHandler = std::function<void(const nlohmann::json& payload)>;
// Starts listening to one event; answers the function that stops listening.
using DeskEventListen = std::function<std::function<void()>(const std::string& event, DeskEventHandler handler)>;

struct DeskHostLink {
  std::shared_ptr<port::HostPort> host;
  DeskEventListen listen;
};

void provideDeskHostLink(std::shared_ptr<const DeskHostLink> link);  // none: no host
std::shared_ptr<const DeskHostLink> deskHostLink();

struct DeskEntry {
  std::string id;
  std::string tokenHash;
};

class DeskServiceHost {
 public:
  explicit DeskServiceHost(std::shared_ptr<const DeskHostLink> link) : link_(std::move(link)) {}

  // The host's `DeskServiceStatus` as JSON; each throws the host's sentence.
  nlohmann::json start(std::int64_t port, const std::vector<DeskEntry>& desks) const;
  nlohmann::json stop() const;
  nlohmann::json status() const;
  void setDesks(const std::vector<DeskEntry>& desks) const;
  std::string beginPairing() const;
  void cancelPairing() const;
  void reply(const nlohmann::json& callId, bool ok, const std::string& body) const;
  std::function<void()> onRequest(DeskEventHandler handler) const;
  std::function<void()> onPaired(DeskEventHandler handler) const;

 private:
  std::shared_ptr<const DeskHostLink> link_;
};

// A new handle over the provided link; none without one.
std::shared_ptr<DeskServiceHost> deskServiceHost();

}  // namespace kestro::desk
