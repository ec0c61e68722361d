// One thread that runs jobs one after the other, in the order posted. Used for the host's
// main-thread commands (so two of them never overlap, and none of them runs on the window's
// thread) and for the page's store actions. `post` may be called from any thread; the
// destructor runs the jobs already posted, then joins the thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kestro::host {

class SerialLane {
 public:
  explicit SerialLane(std::string name);
  ~SerialLane();
  SerialLane(const SerialLane&) = delete;
  SerialLane& operator=(const SerialLane&) = delete;

  void post(std::function<void()> job);
  // True on the lane's own thread, where a job may run a further job inline instead of
  // waiting for itself.
  bool runs_here() const;

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kestro::host
