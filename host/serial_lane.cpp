#include "host/serial_lane.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

namespace kestro::host {

SerialLane::SerialLane(std::string name) : thread_([this] { loop(); }) {
  // Names show in debuggers and `top -H`; the kernel keeps at most 15 characters.
  pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
}

SerialLane::~SerialLane() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SerialLane::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool SerialLane::runs_here() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialLane::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      // Jobs answer their own failures; one that escapes must not end the lane.
      std::fprintf(stderr, "kestro-pos: a queued job failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "kestro-pos: a queued job failed\n");
    }
  }
}

}  // namespace kestro::host
