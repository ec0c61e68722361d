// The root of the pages: which screen fills the window for a given store state, and the two
// housekeeping timers of a counter that is set up.
//
// `chooseScreen` is a pure function of the store's state; the page has no router and shows
// what it answers. `HousekeepingTimers` keeps the timers' deadlines on the clock it is given
// and fires nothing by itself: `runDue` fires what is due (a test calls it after moving its
// clock; `HousekeepingLoop` calls it from a thread of its own at the real deadlines). Both are
// thread-safe; the fire callback runs without any lock of theirs held and must only start the
// work, never wait for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/state/state.h"
#include "base/clock.h"

namespace kestro::shell {

enum class RootScreen : std::uint8_t {
  Loading,      // start-up has not finished
  StartError,   // start-up failed; the user restarts the program
  RoleChoice,   // this machine has no role yet
  DeskProblem,  // a desk that cannot work through its counter
  BackOffice,   // a desk with somebody logged in (its bottom action is "Log out")
  Login,
  SetupWizard,  // a counter without a business
  Till,
  OpenShift,
};
// "loading", "startError", "roleChoice", "deskProblem", "backOffice", "login", "setupWizard",
// "till", "openShift": the names the page knows the screens by.
std::string_view rootScreenName(RootScreen screen);

// What the choice reads of the store.
struct RootFacts {
  bool ready = false;
  bool failed = false;  // `error` is set
  bool needsRoleChoice = false;
  bool needsSetup = false;
  std::string installRole = "counter";
  std::optional<std::string> deskProblemKind;  // none: no desk problem
  bool loggedIn = false;
  bool shiftOpen = false;
};
RootFacts rootFacts(const state::StoreState& state);

// The first row of the table that holds decides. A desk whose counter is merely unreachable
// keeps the back office for the person logged in; any other desk problem, or nobody logged in,
// shows the problem. A desk never shows the wizard, the open-shift screen or the till.
RootScreen chooseScreen(const RootFacts& facts);
inline RootScreen chooseScreen(const state::StoreState& state) { return chooseScreen(rootFacts(state)); }

inline constexpr std::string_view LOADING_TEXT = "Loading Kestro POS…";
inline constexpr std::string_view START_FAILED_TITLE = "Kestro POS failed to start";

// --- Housekeeping timers ---

inline constexpr std::int64_t BACKUP_INTERVAL_MS = 3'600'000;  // and once at the start
inline constexpr std::int64_t RELAY_FIRST_DELAY_MS = 20'000;
inline constexpr std::int64_t RELAY_INTERVAL_MS = 900'000;     // counted from the start

enum class HousekeepingTask : std::uint8_t { ScheduledBackup, RelayTick };
// The store action each task calls: "runScheduledBackup", "relayTick".
std::string_view housekeepingAction(HousekeepingTask task);

// The three values the timers depend on.
struct HousekeepingConditions {
  bool ready = false;
  bool needsSetup = false;
  std::string installRole = "counter";
  friend bool operator==(const HousekeepingConditions&, const HousekeepingConditions&) = default;
};
HousekeepingConditions housekeepingConditions(const state::StoreState& state);
// Ready, set up, and not a desk.
bool housekeepingShouldRun(const HousekeepingConditions& conditions);

class HousekeepingTimers {
 public:
  using Fire = std::function<void(HousekeepingTask)>;

  HousekeepingTimers(const base::Clock& clock, Fire fire);
  HousekeepingTimers(const HousekeepingTimers&) = delete;
  HousekeepingTimers& operator=(const HousekeepingTimers&) = delete;

  // Given the store's conditions after a change. The first call, and every call whose
  // conditions differ from the previous call's, cancels the timers and starts them afresh at
  // the clock's time when they should run: the backup at once and every hour, the relay after
  // 20 seconds and, independently, every 15 minutes from the start. Answers whether the timers
  // were cancelled or started.
  bool observe(const HousekeepingConditions& conditions);
  // Fires each timer whose deadline has come, in deadline order, once each: a timer that fell
  // behind by several periods fires once and keeps its rhythm from the start. Answers how many
  // fired.
  int runDue();
  // The earliest deadline, none while the timers do not run.
  std::optional<std::int64_t> nextDue() const;
  bool running() const;
  const base::Clock& clock() const { return clock_; }

 private:
  struct Timer {
    HousekeepingTask task;
    std::int64_t due = 0;
    std::int64_t interval = 0;  // 0: once
  };

  const base::Clock& clock_;
  Fire fire_;
  mutable std::mutex mutex_;
  std::optional<HousekeepingConditions> last_;
  std::vector<Timer> timers_;
};

// Runs `runDue` of the timers at their deadlines, on a thread of its own, until destroyed.
// `wake` is to be called after each `observe` so that a restarted timer is waited for afresh.
class HousekeepingLoop {
 public:
  explicit HousekeepingLoop(HousekeepingTimers& timers);
  ~HousekeepingLoop();
  HousekeepingLoop(const HousekeepingLoop&) = delete;
  HousekeepingLoop& operator=(const HousekeepingLoop&) = delete;

  void wake();

 private:
  void loop();

  HousekeepingTimers& timers_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool woken_ = false;
  std::thread thread_;
};

}  // namespace kestro::shell
