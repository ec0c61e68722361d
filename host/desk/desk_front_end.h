// Where the counter's desk service hands its events ("desk-request", "desk-paired"): to the
// desk bridge in C++, never to the page or the preview's event stream, since desks' login
// requests carry PINs. `emit` only queues the event; a few threads of its own run the
// listeners, so the route that forwarded it is already waiting, under its time limit, when the
// answer is worked out. An event nobody listens to, or one after `stop`, is refused at once.
// Thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/core/events.h"

namespace kestro::host::desk {

class DeskFrontEnd final : public EventSink {
 public:
  using Handler = std::function<void(const nlohmann::json& payload)>;

  explicit DeskFrontEnd(unsigned workers = 8);
  ~DeskFrontEnd() override;
  DeskFrontEnd(const DeskFrontEnd&) = delete;
  DeskFrontEnd& operator=(const DeskFrontEnd&) = delete;

  int listen(std::string event, Handler handler);
  // The listener gets no further events; one it is running finishes.
  void unlisten(int id);
  // Throws std::runtime_error when nobody listens to `event` or the hub has stopped.
  void emit(std::string_view event, const nlohmann::json& payload) override;
  // Drops the events still queued and waits for the running ones; later events are refused.
  void stop();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<int, std::pair<std::string, Handler>> listeners_;
  int nextId_ = 1;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace kestro::host::desk
