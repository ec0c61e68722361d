// The desk's client of the counter: each store action becomes one envelope (`DeskCall`: a new
// request id, the session, the operation, the wire-encoded arguments) sent through the desk's
// transport, and each answer (`DeskAnswer`) becomes a result or one of the desk's errors:
// `DeskProblemError` (the desk cannot work with the counter just now), `DeskLoginNeeded` (the
// person must log in again), `NotAllowedHere`, or a plain error with the sentence for the user.
//
// The transport is the desk side's five host commands, called from C++ only. The client keeps
// the session id; several calls may be in flight at once, from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "app/port/host_port.h"
#include "app/state/state.h"

namespace kestro::desk {

inline constexpr const char* UNPAIRED_MESSAGE = "This desk is not paired with a counter yet.";
inline constexpr const char* UNREACHABLE_MESSAGE =
    "The counter is not answering. Check that Kestro POS is open on the counter with answering desks turned on, "
    "and that this desk is on the shop's network.";
inline constexpr const char* REMOVED_MESSAGE = "This desk has been removed at the counter. The owner can pair it again.";

// The fixed problems: "unpaired", "unreachable", "removed".
state::DeskProblem deskProblemOf(const std::string& kind);

class DeskProblemError : public std::runtime_error {
 public:
  explicit DeskProblemError(state::DeskProblem problem)
      : std::runtime_error(problem.message), problem_(std::move(problem)) {}
  const state::DeskProblem& problem() const { return problem_; }

 private:
  state::DeskProblem problem_;
};

class DeskLoginNeeded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the client sends through. Each member throws the host's sentence on failure.
struct DeskTransport {
  std::function<nlohmann::json()> pairing;          // DeskPairingInfo or null
  std::function<nlohmann::json()> lookForCounters;  // [{address, fingerprint}]
  std::function<nlohmann::json(const std::string& address, const std::string& code, const std::string& name)> pair;
  std::function<void()> forget;
  std::function<nlohmann::json(const std::string& body)> send;  // {status, body}
};

// Over the host's desk_pairing, desk_look_for_counters, desk_pair, desk_forget_pairing and
// desk_send; none without a host (outside the installed application).
std::shared_ptr<DeskTransport> deskHostBridge(std::shared_ptr<port::HostPort> host);

struct DeskClientOptions {
  std::function<std::string()> newRequestId;        // none: a random version-4 UUID
  std::function<void(std::int64_t mark)> onMark;    // told the mark of every ok answer
};

class DeskClient {
 public:
  DeskClient(std::shared_ptr<DeskTransport> transport, DeskClientOptions options = {});
  DeskClient(const DeskClient&) = delete;
  DeskClient& operator=(const DeskClient&) = delete;

  bool loggedIn() const;
  void endSession();
  // The decoded value of an ok answer; throws as the header says.
  nlohmann::json call(const std::string& op, const nlohmann::json& args = nlohmann::json::array());

 private:
  std::shared_ptr<DeskTransport> transport_;
  DeskClientOptions options_;
  mutable std::mutex mutex_;
  std::optional<std::string> session_;
};

}  // namespace kestro::desk
