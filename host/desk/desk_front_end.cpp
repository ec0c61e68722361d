/*
 * Runs event listeners on a fixed pool of threads fed by one queue. An emitted event becomes one
 * queued task per matching listener, and the workers take tasks from the front in order. One mutex
 * guards the queue, the listeners and the stop flag, which is never cleared once set.
 */
#include "host/desk/desk_front_end.h"

#include <iostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace kestro::host::desk {

DeskFrontEnd::DeskFrontEnd(unsigned workers) {
  for (unsigned i = 0; i < std::max(1u, workers); ++i) workers_.emplace_back([this] { work(); });
}

DeskFrontEnd::~DeskFrontEnd() { stop(); }

int DeskFrontEnd::listen(std::string event, Handler handler) {
  std::lock_guard lock(mutex_);
  const int id = nextId_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(handler)));
  return id;
}

void DeskFrontEnd::unlisten(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void DeskFrontEnd::emit(std::string_view event, const nlohmann::json& payload) {
  std::size_t queued = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) throw std::runtime_error("the counter is closing");
    for (const auto& [id, listener] : listeners_) {
      if (listener.first != event) continue;
      // The task owns copies of the handler and payload, because it may run after emit has
      // returned.
      queue_.push_back([handler = listener.second, payload] { handler(payload); });
      ++queued;
    }
    if (queued == 0) throw std::runtime_error("answering desks is not running on the counter");
  }
  // Woken after the lock is let go, so the worker does not wake only to wait for it.
  for (std::size_t i = 0; i < queued; ++i) cv_.notify_one();
}

void DeskFrontEnd::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ && workers_.empty()) return;
    stopped_ = true;
    queue_.clear();
    listeners_.clear();
  }
  cv_.notify_all();
  // Joined without the lock, since a worker finishing its task must take it again to see stopped_.
  // A listener must not call stop, as its thread would join itself.
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

void DeskFrontEnd::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
    if (stopped_) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked while the task runs, so a slow listener does not block the other workers or emit.
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      std::cerr << "A desk's request was not answered: " << e.what() << '\n';
    }
    lock.lock();
  }
}

}  // namespace kestro::host::desk
