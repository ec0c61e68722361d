/*
 * Turns an event and its later reply into one blocking call. Each call parks a promise under a
 * fresh id in the shared pending table, emits the event carrying that id, and sleeps on the
 * matching future. How the call ends depends on who takes the slot out: deliver_front_end_reply
 * fulfils it, service_stopped destroys it unfulfilled, and the caller removes it after a failed
 * emit or a timeout.
 */
#include "host/desk/desk_forwarder.h"

#include <nlohmann/json.hpp>

#include <future>

#include "host/core/events.h"
#include "host/core/shared_state.h"

namespace kestro::host::desk {

EventForwarder::EventForwarder(EventSink& events, DeskServiceState& state, std::chrono::milliseconds wait)
    : events_(events), state_(state), wait_(wait) {}

ForwardOutcome EventForwarder::forward(const char* event, nlohmann::json payload) {
  const std::uint64_t id = state_.next_call_id.fetch_add(1);
  std::promise<DeskReply> slot;
  std::future<DeskReply> reply = slot.get_future();
  {
    // The slot goes in before the event is emitted: a reply may come from another thread before
    // emit returns, and it would be ignored if its id were not in the table yet.
    std::lock_guard lock(state_.pending_lock);
    state_.pending.emplace(id, std::move(slot));
  }
  payload["callId"] = id;
  const auto forget = [&] {
    std::lock_guard lock(state_.pending_lock);
    state_.pending.erase(id);
  };
  try {
    events_.emit(event, payload);
  } catch (const std::exception& e) {
    forget();
    return {ForwardOutcome::Kind::Failure, std::string("The counter could not pass the request on: ") + e.what()};
  }
  if (reply.wait_for(wait_) != std::future_status::ready) {
    forget();
    return {ForwardOutcome::Kind::Failure, "The counter took too long to answer."};
  }
  // A promise destroyed without a value makes get() throw std::future_error, which is how
  // service_stopped ends this wait.
  try {
    DeskReply got = reply.get();
    return {got.ok ? ForwardOutcome::Kind::Answer : ForwardOutcome::Kind::Failure, std::move(got.body)};
  } catch (const std::future_error&) {
    return {ForwardOutcome::Kind::Failure, "The counter stopped before it answered."};
  }
}

ForwardOutcome EventForwarder::forward_desk_request(const std::string& desk_id, const std::string& body) {
  return forward("desk-request", nlohmann::json{{"body", body}, {"deskId", desk_id}});
}

ForwardOutcome EventForwarder::forward_desk_pairing(const std::string& desk_id, const std::string& name,
                                                    const std::string& token_hash_hex) {
  return forward("desk-paired", nlohmann::json{{"id", desk_id}, {"name", name}, {"tokenHash", token_hash_hex}});
}

void EventForwarder::service_stopped() {
  std::unordered_map<std::uint64_t, std::promise<DeskReply>> dropped;
  {
    std::lock_guard lock(state_.pending_lock);
    dropped.swap(state_.pending);
  }
  // Dropping the slots outside the lock wakes every waiter with "stopped".
}

void deliver_front_end_reply(DeskServiceState& state, std::uint64_t call_id, bool ok, std::string body) {
  std::promise<DeskReply> slot;
  {
    std::lock_guard lock(state.pending_lock);
    const auto found = state.pending.find(call_id);
    if (found == state.pending.end()) return;
    // Taking the slot out under the same lock as the lookup gives it one owner, so set_value
    // cannot run twice for an id.
    slot = std::move(found->second);
    state.pending.erase(found);
  }
  slot.set_value(DeskReply{ok, std::move(body)});
}

}  // namespace kestro::host::desk
