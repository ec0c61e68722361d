// The host's four shared state objects, one of each for the whole run, and the registry that
// hands them to commands by type. Each object guards its own contents with its own locks, so
// commands on any thread may reach them. Their contents fill in as the desk link and the relay
// land; at start every one is empty.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestro::host {

class EventSink;

// Defined by the desk link and the relay when they are built.
struct RunningDeskService;
struct DeskPairing;
struct PhoneLinkOffer;
namespace phone_link {
struct PhoneLinkSettings;
}
namespace relay {
struct Stored;
struct RelaySettings;
}

// A lock whose waiters get it in the order they asked for it: each takes a ticket and waits for
// its turn. Works with std::lock_guard and std::unique_lock.
class FairLock {
 public:
  FairLock() = default;
  FairLock(const FairLock&) = delete;
  FairLock& operator=(const FairLock&) = delete;

  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }
  // How many are waiting for the lock now (not counting the holder).
  std::uint64_t waiting() const {
    std::lock_guard guard(mutex_);
    return next_ - serving_ - (next_ > serving_ ? 1 : 0);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

// The front end's answer to one desk request.
struct DeskReply {
  bool ok = false;
  std::string body;
};

// The counter's desk service: pending front-end answers (call id → one-time reply slot) behind
// a lock, the counter call ids are drawn from, and the running service, absent until started.
struct DeskServiceState {
  std::mutex pending_lock;
  std::unordered_map<std::uint64_t, std::promise<DeskReply>> pending;
  std::atomic<std::uint64_t> next_call_id{0};
  std::mutex service_lock;
  std::shared_ptr<RunningDeskService> service;
  // Where forwarded requests and pairings go: the counter's desk bridge, set by the program
  // once its store exists; none until then (every forwarded call is then refused at once).
  std::mutex front_end_lock;
  std::shared_ptr<EventSink> front_end;
};

// A desk's pairing record from "desk-pairing.json", absent until a desk command first needs it.
// The generation grows with every pairing made or forgotten, so work that read the pairing
// before can tell whether it is still the one held.
struct DeskClientState {
  std::mutex lock;
  std::shared_ptr<DeskPairing> pairing;
  std::uint64_t generation = 0;
};

// The phone link's one-time offer, none at start.
struct PhoneLinkState {
  std::mutex lock;
  std::shared_ptr<PhoneLinkOffer> offer;
  // Where offers listen, when the program was started with other addresses than the till's own
  // (the test host build); none means the till's private addresses on the phone link's port.
  std::shared_ptr<const phone_link::PhoneLinkSettings> settings;
};

// The relay client's state: the record of "relay-state.json", absent until a relay command first
// loads it and never emptied after, and the access token of the last sign-in with the instant
// it is used until (memory only). Every member is read and changed only while `lock` is held,
// and relay commands take it in the order they came.
struct RelayState {
  FairLock lock;
  std::shared_ptr<relay::Stored> stored;
  std::optional<std::string> token;
  std::chrono::steady_clock::time_point token_until{};
  // The packages the last inbox opened, by id: their sender and number. Only these may raise a
  // sender's acknowledged number.
  std::map<std::string, std::pair<std::string, std::int64_t>> opened;
  // Where the relay is, when the program was started with other settings than it was built with
  // (the test host build); none means the built-in ones. Set before any command runs.
  std::shared_ptr<const relay::RelaySettings> settings;
};

// One object per type, registered once each at start-up (before any command runs) and then
// only read.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> object) {
    if (!objects_.emplace(std::type_index(typeid(T)), object).second) {
      throw std::logic_error(std::string("shared state registered twice: ") + typeid(T).name());
    }
    order_.emplace_back(typeid(T));
  }

  template <class T>
  T& get() const {
    const auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) throw std::logic_error(std::string("no shared state ") + typeid(T).name());
    return *static_cast<T*>(it->second.get());
  }

  const std::vector<std::type_index>& order() const { return order_; }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
  std::vector<std::type_index> order_;
};

// Registers the four objects, empty, in their fixed order.
void register_shared_states(StateRegistry& states);

}  // namespace kestro::host
