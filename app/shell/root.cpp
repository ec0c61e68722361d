/*
 * Picks the top-level screen from a small set of facts taken from the store, and runs the
 * background housekeeping tasks on timers. Changed conditions rebuild the timers through
 * `observe`; a loop thread then fires what is due, sleeps until the next due time and starts over.
 * The timers and the loop each have their own mutex, and neither is held while a task runs.
 */
#include "app/shell/root.h"

#include <algorithm>
#include <chrono>

namespace kestro::shell {

std::string_view rootScreenName(RootScreen screen) {
  switch (screen) {
    case RootScreen::Loading: return "loading";
    case RootScreen::StartError: return "startError";
    case RootScreen::RoleChoice: return "roleChoice";
    case RootScreen::DeskProblem: return "deskProblem";
    case RootScreen::BackOffice: return "backOffice";
    case RootScreen::Login: return "login";
    case RootScreen::SetupWizard: return "setupWizard";
    case RootScreen::Till: return "till";
    case RootScreen::OpenShift: return "openShift";
  }
  // Reached only by a value outside the enumerators.
  return "loading";
}

RootFacts rootFacts(const state::StoreState& s) {
  RootFacts f;
  f.ready = s.ready;
  f.failed = s.error.has_value();
  f.needsRoleChoice = s.needsRoleChoice;
  f.needsSetup = s.needsSetup;
  f.installRole = s.installRole;
  if (s.deskProblem) f.deskProblemKind = s.deskProblem->kind;
  f.loggedIn = s.currentStaff.has_value();
  // A shift just closed still counts as open here, which keeps the till screen up instead of
  // jumping to the open-shift screen.
  f.shiftOpen = s.shift.has_value() || s.shiftJustClosed.has_value();
  return f;
}

// The first match wins, so the order is the rule: an error shows only once the store is ready, and
// the desk cases come before set-up and shifts, which a desk never reaches.
RootScreen chooseScreen(const RootFacts& f) {
  const bool desk = f.installRole == "desk";
  if (!f.ready) return RootScreen::Loading;
  if (f.failed) return RootScreen::StartError;
  if (f.needsRoleChoice) return RootScreen::RoleChoice;
  // An "unreachable" desk problem does not push out somebody already logged in; any other kind
  // does.
  if (desk && f.deskProblemKind && (*f.deskProblemKind != "unreachable" || !f.loggedIn)) {
    return RootScreen::DeskProblem;
  }
  if (desk && f.loggedIn) return RootScreen::BackOffice;
  if (desk) return RootScreen::Login;
  if (f.needsSetup) return RootScreen::SetupWizard;
  if (f.loggedIn && f.shiftOpen) return RootScreen::Till;
  if (f.loggedIn) return RootScreen::OpenShift;
  return RootScreen::Login;
}

std::string_view housekeepingAction(HousekeepingTask task) {
  return task == HousekeepingTask::ScheduledBackup ? "runScheduledBackup" : "relayTick";
}

HousekeepingConditions housekeepingConditions(const state::StoreState& s) {
  return {.ready = s.ready, .needsSetup = s.needsSetup, .installRole = s.installRole};
}

bool housekeepingShouldRun(const HousekeepingConditions& c) {
  return c.ready && !c.needsSetup && c.installRole != "desk";
}

HousekeepingTimers::HousekeepingTimers(const base::Clock& clock, Fire fire) : clock_(clock), fire_(std::move(fire)) {}

// Unchanged conditions leave the running timers alone, so repeated calls do not restart their
// periods. A change drops them all and counts afresh from now. A sleeping loop notices only after
// `wake`.
bool HousekeepingTimers::observe(const HousekeepingConditions& conditions) {
  std::lock_guard lock(mutex_);
  if (last_ && *last_ == conditions) return false;
  last_ = conditions;
  timers_.clear();
  if (housekeepingShouldRun(conditions)) {
    const std::int64_t start = clock_.now();
    // The backup is due at once. The relay gets a single early run, marked by interval 0, and a
    // separate repeating timer.
    timers_.push_back({HousekeepingTask::ScheduledBackup, start, BACKUP_INTERVAL_MS});
    timers_.push_back({HousekeepingTask::RelayTick, start + RELAY_FIRST_DELAY_MS, 0});
    timers_.push_back({HousekeepingTask::RelayTick, start + RELAY_INTERVAL_MS, RELAY_INTERVAL_MS});
  }
  return true;
}

// Collects due tasks under the lock and fires them after releasing it, so a task may call back
// into these timers. The count includes due tasks even when no `fire_` is set.
int HousekeepingTimers::runDue() {
  std::vector<std::pair<std::int64_t, HousekeepingTask>> due;
  {
    std::lock_guard lock(mutex_);
    const std::int64_t now = clock_.now();
    for (Timer& t : timers_) {
      if (t.due > now) continue;
      due.emplace_back(t.due, t.task);
      if (t.interval > 0) {
        // Periods missed while the machine slept are not made up; the rhythm stays the start's.
        const std::int64_t behind = (now - t.due) / t.interval;
        // Due at 0 with interval 100 and now 250: `behind` is 2, so the next due time is 300, and
        // the task fires once.
        t.due += (behind + 1) * t.interval;
      } else {
        // Marks a single run as spent, for the erase below.
        t.due = -1;
      }
    }
    std::erase_if(timers_, [](const Timer& t) { return t.due < 0; });
  }
  // Earliest due goes first; equal times keep the timers' order.
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& d : due) {
    if (fire_) fire_(d.second);
  }
  return static_cast<int>(due.size());
}

std::optional<std::int64_t> HousekeepingTimers::nextDue() const {
  std::lock_guard lock(mutex_);
  std::optional<std::int64_t> next;
  for (const Timer& t : timers_) {
    if (!next || t.due < *next) next = t.due;
  }
  return next;
}

bool HousekeepingTimers::running() const {
  std::lock_guard lock(mutex_);
  return !timers_.empty();
}

// The thread starts during construction, so the members that `loop` uses must be initialised
// before `thread_`. The timers are held by reference and must outlive the loop.
HousekeepingLoop::HousekeepingLoop(HousekeepingTimers& timers) : timers_(timers), thread_([this] { loop(); }) {}

// The flag is set under the lock so that the loop cannot miss it between its check and its wait.
// The join waits for a running task to finish.
HousekeepingLoop::~HousekeepingLoop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void HousekeepingLoop::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  cv_.notify_all();
}

void HousekeepingLoop::loop() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    // Released while tasks run, so `wake` and the destructor are not held up on the lock.
    lock.unlock();
    timers_.runDue();
    const auto next = timers_.nextDue();
    lock.lock();
    if (stop_) break;
    // A wake that came during the tasks may mean new timers, so the loop looks again instead of
    // sleeping on an old due time.
    if (woken_) {
      woken_ = false;
      continue;
    }
    const auto pred = [this] { return stop_ || woken_; };
    if (!next) {
      cv_.wait(lock, pred);
    } else {
      // A due time already past gives a wait of 0 rather than a negative one.
      const std::int64_t wait = std::max<std::int64_t>(0, *next - timers_.clock().now());
      cv_.wait_for(lock, std::chrono::milliseconds(wait), pred);
    }
    woken_ = false;
  }
}

}  // namespace kestro::shell
