// The counter's answers to its desks: the login sessions, one store of its own for each (so a
// desk's work never touches the till's cart or the person logged in at the counter), the same
// operation rules a desk's own store applies, the first answer of every request kept so a
// retry gets it again, and the change mark that tells desks the counter's shared context
// (business, products, rates, staff …) has changed.
//
// `handle` may be called from any thread and calls run side by side; two deliveries of one
// request at once share one answer and run it once. The answer of anything that changes the
// books is written before it is given; the records of reads, and the time each desk was last
// seen, are written within half a second, many in one transaction, so that desks reading
// do not each wait for the disk. Until its record is written an answer is kept in memory
// (`DeskRecorder`), so a retry meanwhile, or while the database refuses writes, still gets the
// first answer. The counter's store must outlive the service; `close` (also the destructor)
// stops watching it. Sessions live only in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/desk/desk_recorder.h"

namespace kestro::state {
class Store;
struct StoreState;
struct LoadedContext;
}  // namespace kestro::state

namespace kestro::desk {

inline constexpr std::int64_t DESK_SESSION_IDLE_MS = 15 * 60 * 1000;
inline constexpr std::size_t DESK_ANSWER_KEEP_LIMIT = 64000;
inline constexpr std::int64_t DESK_REQUEST_KEEP_MS = 24LL * 60 * 60 * 1000;
inline constexpr std::int64_t DESK_PRUNE_EVERY_MS = 60LL * 60 * 1000;

inline constexpr std::string_view LOG_IN_AGAIN = "Log in again.";
inline constexpr std::string_view NOT_PAIRED_HERE = "This desk is not paired with this counter.";
inline constexpr std::string_view STILL_STARTING = "The counter is still starting up.";
inline constexpr std::string_view ONLY_THE_COUNTER = "Only the counter answers desks.";
inline constexpr std::string_view NEEDS_KEY_AND_NAME = "A request needs a key and a name.";
inline constexpr std::string_view NEEDS_PERSON_AND_PIN = "A login needs a person and a PIN.";
inline constexpr std::string_view RECORDS_BACKED_UP =
    "The counter cannot write down desks' work just now, so it takes no more until it can. Try again in a few minutes.";

struct DeskServiceRequest {
  std::string deskId;
  std::string requestId;
  std::optional<std::string> session;
  std::string op;
};

struct DeskServiceOptions {
  std::function<std::int64_t()> now;         // epoch milliseconds; none: the counter's clock
  std::function<std::string()> newSecret;    // 64 hex digits; none: 32 random bytes
  RecordLimits recordLimits;                 // what may wait in memory for the database
};

// "<op> is not something a desk can ask for."
std::string notForDesksText(std::string_view op);
// The JSON text of a context's values that the change mark watches.
std::string markText(const state::LoadedContext& context);

class DeskBridgeService {
 public:
  DeskBridgeService(state::Store& counter, DeskServiceOptions options = {});
  ~DeskBridgeService();
  DeskBridgeService(const DeskBridgeService&) = delete;
  DeskBridgeService& operator=(const DeskBridgeService&) = delete;

  // The `DeskAnswer` as JSON text, for the decoded arguments (a list). Never throws: a failure
  // is an answer with code "failed".
  std::string handle(const DeskServiceRequest& request, const nlohmann::json& args);
  // Drops every session of the desk.
  void forgetDesk(const std::string& deskId);
  void close();
  // Writes the records still waiting.
  void flush();

  std::int64_t mark() const { return mark_.load(); }
  std::size_t sessionCount() const;

 private:
  struct Session;
  std::string answer(const DeskServiceRequest& request, const nlohmann::json& args);
  std::string login(const DeskServiceRequest& request, const nlohmann::json& args, std::int64_t now);
  std::shared_ptr<Session> liveSession(const DeskServiceRequest& request, std::int64_t now);
  nlohmann::json run(Session& session, const std::string& op, const nlohmann::json& args, bool& markMoved);
  void counterChanged(const state::StoreState& next, const state::StoreState& previous);
  void reloadCounter();
  std::int64_t now() const;

  state::Store& counter_;
  DeskServiceOptions options_;

  mutable std::mutex sessionsMutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;

  std::mutex inFlightMutex_;
  std::map<std::string, std::shared_future<std::string>> inFlight_;

  std::atomic<std::int64_t> mark_{0};
  std::mutex markMutex_;
  std::string markSnapshot_;
  bool reloadDeferred_ = false;
  int deskReloads_ = 0;  // counter reloads asked for by desks whose changes are not to count

  std::unique_ptr<DeskRecorder> recorder_;

  std::uint64_t listener_ = 0;
  std::atomic<bool> closed_{false};
};

}  // namespace kestro::desk
