// What the host knows of the person at the page: whether somebody is logged in, and which printer
// targets the shop's settings hold. Commands that act for a person (printing a receipt, testing a
// backup folder) act only within it, so a script in the page cannot print to an address of its
// own choosing or write into folders while nobody is logged in.
//
// The program tells it after every change of the application's state; until it is told, nobody
// is logged in and no printer is saved. Thread-safe: told from the store's threads, read from the
// command thread.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kestro::host {

struct PageSessionState {
  bool loggedIn = false;
  std::vector<std::string> savedPrinters;  // as the settings hold them, trimmed, none blank

  bool operator==(const PageSessionState&) const = default;
};

class PageSession {
 public:
  void set(PageSessionState state) {
    std::lock_guard hold(lock_);
    state_ = std::move(state);
  }
  PageSessionState get() const {
    std::lock_guard hold(lock_);
    return state_;
  }
  bool loggedIn() const {
    std::lock_guard hold(lock_);
    return state_.loggedIn;
  }

 private:
  mutable std::mutex lock_;
  PageSessionState state_;
};

// The refusal of a command that acts for a person when nobody is logged in.
inline constexpr const char* LOG_IN_FIRST = "Log in first.";

}  // namespace kestro::host
