/*
 * Checks which screen the root of the app shows and when its background jobs run. chooseScreen
 * gets hand-built facts from a table, then a whole store state, so the choice is checked from both
 * inputs. The timer tests share a fixture whose clock moves when a test advances it: a test passes
 * conditions to observe, moves the clock, calls runDue, and reads back what the callback recorded
 * with its time.
 */
#include "app/shell/root.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestro::shell {
namespace {

// Facts past loading, with the other fields left at their defaults, so an edit shows just what its
// row is about.
RootFacts ready() {
  RootFacts f;
  f.ready = true;
  return f;
}

TEST(ChooseScreen, FirstMatchingRowDecides) {
  struct Case {
    const char* what;
    RootFacts facts;
    RootScreen expected;
  };
  // Edits a fresh copy each time, so no row inherits a fact from the row before.
  auto with = [](auto edit) {
    RootFacts f = ready();
    edit(f);
    return f;
  };
  // The role is set before the row's own edit runs on the same facts.
  auto desk = [&](auto edit) {
    return with([&](RootFacts& f) {
      f.installRole = "desk";
      edit(f);
    });
  };
  // Rows set competing facts where the order matters: loading beats an error, an error beats the
  // role choice, and the role choice beats the wizard. On a desk, an "unreachable" problem gives
  // way to a logged-in person, while "removed" and "version" do not.
  const std::vector<Case> cases = {
      {"not ready, even with an error", with([](RootFacts& f) { f.ready = false; f.failed = true; }),
       RootScreen::Loading},
      {"start-up error before the role choice", with([](RootFacts& f) { f.failed = true; f.needsRoleChoice = true; }),
       RootScreen::StartError},
      {"role not chosen", with([](RootFacts& f) { f.needsRoleChoice = true; f.needsSetup = true; }),
       RootScreen::RoleChoice},
      {"unreachable desk, nobody logged in", desk([](RootFacts& f) { f.deskProblemKind = "unreachable"; }),
       RootScreen::DeskProblem},
      {"unreachable desk keeps the back office for the person logged in",
       desk([](RootFacts& f) { f.deskProblemKind = "unreachable"; f.loggedIn = true; }), RootScreen::BackOffice},
      {"removed desk shows the problem even when logged in",
       desk([](RootFacts& f) { f.deskProblemKind = "removed"; f.loggedIn = true; }), RootScreen::DeskProblem},
      {"version problem shows the problem even when logged in",
       desk([](RootFacts& f) { f.deskProblemKind = "version"; f.loggedIn = true; }), RootScreen::DeskProblem},
      {"unpaired desk", desk([](RootFacts& f) { f.deskProblemKind = "unpaired"; }), RootScreen::DeskProblem},
      {"desk never shows the till", desk([](RootFacts& f) { f.loggedIn = true; f.shiftOpen = true; }),
       RootScreen::BackOffice},
      {"desk never shows the wizard", desk([](RootFacts& f) { f.needsSetup = true; }), RootScreen::Login},
      {"counter without a business", with([](RootFacts& f) { f.needsSetup = true; f.loggedIn = true; }),
       RootScreen::SetupWizard},
      {"logged in with a shift", with([](RootFacts& f) { f.loggedIn = true; f.shiftOpen = true; }), RootScreen::Till},
      {"logged in without a shift", with([](RootFacts& f) { f.loggedIn = true; }), RootScreen::OpenShift},
      {"a shift left open by somebody logged out", with([](RootFacts& f) { f.shiftOpen = true; }), RootScreen::Login},
      {"nobody logged in", ready(), RootScreen::Login},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseScreen(c.facts), c.expected) << c.what;
}

TEST(ChooseScreen, ReadsTheStoreState) {
  state::StoreState s;
  s.ready = true;
  s.installRole = "desk";
  s.deskProblem = state::DeskProblem{"unreachable", "The counter is not answering."};
  EXPECT_EQ(chooseScreen(s), RootScreen::DeskProblem);
  // A staff member here plays the part of loggedIn in the table, so the same unreachable desk
  // moves from the problem to the back office, and back again after the reset.
  s.currentStaff = data::Staff{.id = "p1", .name = "Rudo"};
  EXPECT_EQ(chooseScreen(s), RootScreen::BackOffice);
  s.currentStaff.reset();  // "Log out"
  EXPECT_EQ(chooseScreen(s), RootScreen::DeskProblem);
  EXPECT_EQ(rootScreenName(chooseScreen(s)), "deskProblem");
}

struct Fired {
  // The clock reading comes first, then the task, in the order they fired.
  std::vector<std::pair<std::int64_t, HousekeepingTask>> calls;
};

class Timers : public ::testing::Test {
 protected:
  // Starts away from zero, so tests measure from a saved start. It is declared before the timers
  // because they are built from it.
  base::TestClock clock{1'000'000};
  Fired fired;
  HousekeepingTimers timers{clock, [this](HousekeepingTask t) { fired.calls.emplace_back(clock.now(), t); }};

  static HousekeepingConditions counterSetUp() { return {.ready = true, .needsSetup = false, .installRole = "counter"}; }

  // Moves the clock in steps of `step` until `until` ms have passed, running what is due.
  void runFor(std::int64_t until, std::int64_t step = 1000) {
    // A firing is recorded at the end of the step in which it was run, so exact times need due
    // times that fall on a step. An uneven length overshoots: 2500 ms in steps of 1000 moves the
    // clock 3000.
    for (std::int64_t t = 0; t < until; t += step) {
      clock.advance(step);
      timers.runDue();
    }
  }
  std::vector<std::int64_t> timesOf(HousekeepingTask task, std::int64_t start) const {
    std::vector<std::int64_t> out;
    for (const auto& [at, t] : fired.calls) {
      if (t == task) out.push_back(at - start);
    }
    return out;
  }
};

TEST_F(Timers, BackupAtOnceAndHourlyRelayAfterTwentySecondsAndEveryQuarterHour) {
  const std::int64_t start = clock.now();
  ASSERT_TRUE(timers.observe(counterSetUp()));
  EXPECT_EQ(timers.runDue(), 1);  // the backup check at once
  runFor(2 * BACKUP_INTERVAL_MS);
  EXPECT_EQ(timesOf(HousekeepingTask::ScheduledBackup, start),
            (std::vector<std::int64_t>{0, BACKUP_INTERVAL_MS, 2 * BACKUP_INTERVAL_MS}));
  std::vector<std::int64_t> relay = {RELAY_FIRST_DELAY_MS};
  // Quarter hours count from the start, not from the first relay: two hours hold 8 of them, after
  // the extra tick at twenty seconds.
  for (int i = 1; i <= 8; ++i) relay.push_back(i * RELAY_INTERVAL_MS);
  EXPECT_EQ(timesOf(HousekeepingTask::RelayTick, start), relay);
}

TEST_F(Timers, NothingRunsBeforeSetUpOrOnADesk) {
  // Each set breaks one condition: not ready, set-up still needed, installed as a desk.
  for (const HousekeepingConditions& c : {HousekeepingConditions{false, false, "counter"},
                                          HousekeepingConditions{true, true, "counter"},
                                          HousekeepingConditions{true, false, "desk"}}) {
    timers.observe(c);
    EXPECT_FALSE(timers.running());
    EXPECT_FALSE(timers.nextDue());
  }
  // The desk conditions were observed last, so they are the ones in force while the clock runs.
  runFor(RELAY_INTERVAL_MS, 10'000);
  EXPECT_TRUE(fired.calls.empty());
}

TEST_F(Timers, FinishingTheWizardStartsThemAndOnlyAChangeRestartsThem) {
  timers.observe({true, true, "counter"});  // the wizard is showing
  runFor(60'000);
  EXPECT_TRUE(fired.calls.empty());

  const std::int64_t setUpAt = clock.now();
  ASSERT_TRUE(timers.observe(counterSetUp()));
  timers.runDue();
  runFor(RELAY_FIRST_DELAY_MS);
  EXPECT_EQ(timesOf(HousekeepingTask::ScheduledBackup, setUpAt), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(timesOf(HousekeepingTask::RelayTick, setUpAt), (std::vector<std::int64_t>{RELAY_FIRST_DELAY_MS}));

  // A change of something else (a login, a sale) keeps the rhythm.
  EXPECT_FALSE(timers.observe(counterSetUp()));
  // The first relay is already behind, and the next quarter hour comes before the next hourly
  // backup.
  EXPECT_EQ(timers.nextDue(), setUpAt + RELAY_INTERVAL_MS);

  // A new start-up (ready false, then true again) cancels and starts afresh.
  timers.observe({false, false, "counter"});
  EXPECT_FALSE(timers.running());
  // Drops the earlier firings, so the lists below hold just those of the new start.
  fired.calls.clear();
  clock.advance(5000);
  const std::int64_t again = clock.now();
  timers.observe(counterSetUp());
  timers.runDue();
  runFor(RELAY_FIRST_DELAY_MS);
  EXPECT_EQ(timesOf(HousekeepingTask::ScheduledBackup, again), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(timesOf(HousekeepingTask::RelayTick, again), (std::vector<std::int64_t>{RELAY_FIRST_DELAY_MS}));
}

TEST_F(Timers, AClockThatJumpsFiresEachTimerOnceAndKeepsTheRhythm) {
  const std::int64_t start = clock.now();
  timers.observe(counterSetUp());
  // Three hours pass without a runDue in between, and the extra 10 ms put the clock just past the
  // twelfth quarter hour. Missed turns are not made up, so each timer fires once, and the next due
  // time is the thirteenth quarter hour, counted from the original start.
  clock.advance(3 * BACKUP_INTERVAL_MS + 10);
  EXPECT_EQ(timers.runDue(), 3);  // the backup, the first relay, the quarter-hourly relay
  EXPECT_EQ(timers.nextDue(), start + 13 * RELAY_INTERVAL_MS);
}

}  // namespace
}  // namespace kestro::shell
