// Hands a desk's request, or a confirmed pairing, to the counter's front end as an event and
// waits for its reply through `desk_service_reply`. Call ids come from one counter for the
// life of the process; the table of waiting calls is held only for one insert, removal or
// clearing, never across a wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "host/desk/desk_routes.h"

namespace kestro::host {
class EventSink;
struct DeskServiceState;
}  // namespace kestro::host

namespace kestro::host::desk {

inline constexpr std::chrono::seconds FRONT_END_WAIT{120};

class EventForwarder final : public DeskForwarder {
 public:
  EventForwarder(EventSink& events, DeskServiceState& state, std::chrono::milliseconds wait = FRONT_END_WAIT);

  ForwardOutcome forward_desk_request(const std::string& desk_id, const std::string& body) override;
  ForwardOutcome forward_desk_pairing(const std::string& desk_id, const std::string& name,
                                      const std::string& token_hash_hex) override;
  // Every waiting call ends at once with "The counter stopped before it answered.".
  void service_stopped() override;

 private:
  ForwardOutcome forward(const char* event, nlohmann::json payload);

  EventSink& events_;
  DeskServiceState& state_;
  std::chrono::milliseconds wait_;
};

// The body of `desk_service_reply`: an unknown, stale or second reply is ignored.
void deliver_front_end_reply(DeskServiceState& state, std::uint64_t call_id, bool ok, std::string body);

}  // namespace kestro::host::desk
