// Events from the host to the page ("desk-request", "desk-paired", …). `EventHub::emit` may be
// called from any thread; each subscriber (the window, the preview server) gets the event name
// and its payload as JSON text and is responsible for reaching its own thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kestro::host {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

class EventHub : public EventSink {
 public:
  using Subscriber = std::function<void(const std::string& event, const std::string& payload_json)>;

  int subscribe(Subscriber subscriber);
  void unsubscribe(int id);
  void emit(std::string_view event, const nlohmann::json& payload) override;

 private:
  std::mutex mutex_;
  int next_id_ = 1;
  std::map<int, Subscriber> subscribers_;
};

}  // namespace kestro::host
