/*
 * Keeps subscribers by id and passes each event, as text, to those present when `emit` starts.
 */
#include "host/core/events.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace kestro::host {

int EventHub::subscribe(Subscriber subscriber) {
  std::lock_guard lock(mutex_);
  const int id = next_id_++;
  subscribers_.emplace(id, std::move(subscriber));
  return id;
}

void EventHub::unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(id);
}

void EventHub::emit(std::string_view event, const nlohmann::json& payload) {
  const std::string name(event);
  // Invalid UTF-8 becomes the replacement character here instead of making `dump` throw.
  const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::vector<Subscriber> targets;
  {
    // Copying lets a subscriber call the hub again without deadlock.
    std::lock_guard lock(mutex_);
    for (const auto& [_, s] : subscribers_) targets.push_back(s);
  }
  for (const auto& s : targets) s(name, text);
}

}  // namespace kestro::host
