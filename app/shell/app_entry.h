// The application as the host starts it: the store with every action registered, the
// housekeeping timers, and the one handler of the page's "store:<name>" calls.
//
// The host builds one `AppEntry` after its command dispatcher exists and hands `handle` to the
// page bridge; `handle` answers a view query ("view.<name>": the shell's, shell_view.h, or a
// module's) from the current state, and runs anything else as a store action. After every change of the store's state the
// entry sends the page the event "store-changed" with the root's view and a sequence number
// that grows with each change, so a page that also asked for the view keeps the newest.
// A call "till.<name>" goes to the till's session (app/sales/ui/till_session.h); when its timers
// learnt something new the entry sends "till-changed" with the top bar they leave
// (`TillSession::statusView`).
//
// Building it first removes the scratch copies a killed backup or restore left beside the
// database (backup_file.h).
//
// Thread-safe. The host's command function and the event sink must stay usable until the entry
// is destroyed; the destructor stops the timers and waits for the actions they started.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "app/port/host_port.h"
#include "app/sales/ui/till_session.h"
#include "app/shell/back_office.h"
#include "app/shell/root.h"
#include "app/state/store.h"

namespace kestro::shell {

inline constexpr std::string_view STORE_CHANGED_EVENT = "store-changed";
inline constexpr std::string_view TILL_CHANGED_EVENT = "till-changed";

struct AppEntryOptions {
  // The host, called and waited for (install_state, choose_install_role, printing, saving,
  // requests, data protection). None: no host (tests); the machine is then a counter.
  std::shared_ptr<port::HostPort> host;
  std::string databasePath;  // the counter's database file
  // Sends an event to the page; may be called from any thread.
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
  const base::Clock* clock = nullptr;  // none: base::systemClock(), for the store and its database
  // False: nothing fires the timers by itself (a test calls `timers().runDue()`).
  bool runTimers = true;
  // The modules' actions, screens and view queries (the composition root's); none: the store's
  // own alone.
  std::shared_ptr<const state::Catalogue> catalogue;
  // After a counter start with a business: answering desks again when it was left on.
  std::function<void(state::Store&)> resumeDeskService;
  // On a machine whose role is "desk": hands the store over to desk mode.
  std::function<void(state::Store&)> enterDeskMode;
};

class AppEntry {
 public:
  explicit AppEntry(AppEntryOptions options);
  ~AppEntry();
  AppEntry(const AppEntry&) = delete;
  AppEntry& operator=(const AppEntry&) = delete;

  // A page's call without its "store:" prefix: a view query's answer ("view.lockoutAlert" reads
  // the lockout notices through their action), or the action's result.
  // Throws with the sentence for the user: the program's own as it was thrown; in place of any
  // other error (the database's, the JSON reader's, a fault) the one of failure_sentence.h, the
  // error itself logged to stderr.
  nlohmann::json handle(const std::string& name, const nlohmann::json& args);
  // The same answer as the JSON text the page receives (state::answerText of `handle`'s): an
  // action answering its own text passes it through unbuilt.
  std::string handleText(const std::string& name, const nlohmann::json& args);

  state::Store& store() { return *store_; }
  HousekeepingTimers& timers() { return *timers_; }
  sales::TillSession& till() { return *till_; }
  // The number of state changes seen so far.
  std::uint64_t sequence() const { return sequence_.load(); }

 private:
  class Lane;

  nlohmann::json respond(const std::string& name, const nlohmann::json& args);
  void onChange(const state::StoreState& next);
  void fire(HousekeepingTask task);

  AppEntryOptions options_;
  std::unique_ptr<state::Store> store_;
  std::atomic<std::uint64_t> sequence_{0};
  std::uint64_t listener_ = 0;
  std::unique_ptr<HousekeepingTimers> timers_;
  std::unique_ptr<Lane> backupLane_;
  std::unique_ptr<Lane> relayLane_;
  std::unique_ptr<sales::TillSession> till_;
  std::unique_ptr<HousekeepingLoop> loop_;
  std::unique_ptr<sales::TillLoop> tillLoop_;  // last: stopped first
};

}  // namespace kestro::shell
