/*
 * Drives the point-of-sale shell from end to end through one AppEntry, naming actions and view
 * queries as a page would and checking the JSON answers, the in-memory store and the SQLite rows
 * behind them. The Counter fixture builds an entry over an empty temporary database with a clock
 * that the tests move by hand, extra test actions and a log of emitted events. Its tests send init
 * first, then usually runSetup, login and openShift, because what the shell answers depends on how
 * far that sequence has got. The tests after the fixture's own build an entry with other options,
 * or call view functions directly on a hand-made StoreState.
 */
#include "app/shell/app_entry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/sales/ui/sales_module.h"
#include "app/shell/backup_module.h"
#include "app/shell/login_screen.h"
#include "app/shell/shell_module.h"
#include "app/state/rules.h"
#include "app/shell/setup.h"
#include "app/shell/shell_view.h"
#include "tests/support/test_db.h"

namespace kestro::shell {
namespace {

using nlohmann::json;

// Answers that set-up accepts as they stand, so a test changes only the field it is about. The
// owner's PIN 4321 is the one the tests later log in with, and loadSamples decides whether five
// sample products exist afterwards.
json setupAnswers(const char* industry = "grocery", bool samples = true) {
  return {{"businessName", "Rudo's Grocer (Pvt) Ltd"},
          {"tradingName", "Rudo's Grocer"},
          {"address", "Stand 4, Chitungwiza"},
          {"phone", nullptr},
          {"email", nullptr},
          {"baseCurrency", "USD"},
          {"vatRegistered", false},
          {"vatNumber", nullptr},
          {"pricesIncludeVat", true},
          {"industry", industry},
          {"costingMethod", "fifo"},
          {"branchName", "Main Branch"},
          {"tillLabel", "Till 1"},
          {"ownerName", "Rudo Chikwanha"},
          {"ownerPin", "4321"},
          {"loadSamples", samples}};
}

// Counts the housekeeping actions as they reach the store (they run on threads of their own).
struct Calls {
  // Guards count, which is written from the action threads and read from the test thread.
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, int> count;
  // The inner block releases the mutex before the notification, so a woken waiter does not have to
  // block on it straight away.
  void add(const std::string& name) {
    {
      std::lock_guard lock(mutex);
      ++count[name];
    }
    cv.notify_all();
  }
  // Returns false if the count is still short after ten seconds, so a call that never comes fails
  // the test and does not hang it. The predicate is checked before sleeping, so a call made before
  // the wait began counts too.
  bool waitFor(const std::string& name, int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return count[name] >= n; });
  }
  // Reads the count at this moment without waiting. Looking up an unseen name inserts a zero,
  // which is why the method is not const.
  int of(const std::string& name) {
    std::lock_guard lock(mutex);
    return count[name];
  }
};

// One shell per test, over its own empty database. The options hold pointers and callbacks into
// the fixture, so the fixture has to outlive the entry.
class Counter : public ::testing::Test {
 protected:
  Counter() {
    AppEntryOptions o;
    o.databasePath = (folder.folder() / "counter.db").string();
    o.clock = &clock;
    // With no timers running by themselves, a test fires what is due by calling runDue, and the
    // test clock decides what that is.
    o.runTimers = false;
    // Keeps each event for the order check at the end of the first test. The name is copied into a
    // string because a string_view does not own its text.
    o.emit = [this](std::string_view event, const json& payload) {
      std::lock_guard lock(eventsMutex);
      events.emplace_back(std::string(event), payload);
    };
    // Actions for these tests alone: two housekeeping actions that only count their calls, and two
    // that can be made to fail in chosen ways.
    timed = state::Module{"timed", [this](state::ModuleBuilder& m) {
                            using namespace state::rules;
                            m.standIn("runScheduledBackup", [this](state::Store&, const json&) {
                              calls.add("runScheduledBackup");
                              return json(nullptr);
                            });
                            m.action({"relayTick", counter(), record("system", "Phones and pulse")},
                                     [this](state::Store&, const json&) {
                                       calls.add("relayTick");
                                       return json(nullptr);
                                     });
                            // Writes a row as big as asked into a table of the test's own.
                            m.action({"saveSampleNote", counter(), read()}, [](state::Store& store, const json& args) {
                              // zeroblob(n) is a blob of n zero bytes, so the argument sets how
                              // much room the insert needs: 10 fits easily, while 1'000'000 forces
                              // the file to grow.
                              store.state()->ctx->db().run("INSERT INTO sample_note(body) VALUES (zeroblob(?))",
                                                           {data::Value(args.at(0).get<std::int64_t>())});
                              return json(nullptr);
                            });
                            // Reads what it is given as JSON, or fails with a sentence of its own.
                            m.action({"loadSampleText", counter(), read()}, [](state::Store&, const json& args) {
                              // Two kinds of failure come from here. An empty text throws a
                              // sentence fit for the page, while a text such as "r" makes
                              // json::parse throw an error in the library's own words.
                              if (args.at(0) == "") throw std::runtime_error("Type the sample text first.");
                              return json::parse(args.at(0).get<std::string>());
                            });
                          }};
    // The list holds the address of timed, so timed has to be assigned before the catalogue is
    // gathered from it.
    const state::Module* list[] = {&shell::shellModule(), &shell::backupModule(), &sales::salesModule(), &timed};
    o.catalogue = state::Catalogue::gather(list);
    entry = std::make_unique<AppEntry>(std::move(o));
  }

  // Asks for the root view afresh on each call, so it reports the screen as the state stands now.
  std::string screen() { return entry->handle("view.root", json::object())["screen"]; }
  // Usable only after runSetup has stored the owner: at(0) throws when the staff list is empty.
  // The owner is the only person set-up creates in these tests.
  std::string ownerId() { return entry->store().state()->loaded().staff.at(0).id; }
  data::DbHandle& db() { return entry->store().state()->ctx->db(); }

  state::Module timed;
  testing::TempDatabase folder{testing::TempDatabase::Schema::Empty};
  // Counts in milliseconds: advancing by 1000 ends a wait of one second.
  base::TestClock clock{1'765'800'000'000};
  Calls calls;
  std::mutex eventsMutex;
  std::vector<std::pair<std::string, json>> events;
  // Declared last so that it is destroyed first, while the clock, the calls, the event log and the
  // database folder it uses still exist.
  std::unique_ptr<AppEntry> entry;
};

// Walks the whole path of screens: loading, setupWizard, login, openShift, till, then out and in
// again.
TEST_F(Counter, FromAFreshDatabaseToAnOpenShift) {
  EXPECT_EQ(screen(), "loading");
  EXPECT_EQ(entry->handle("view.root", json::object())["loading"]["text"], "Loading Kestro POS…");
  entry->handle("init", json::array());
  ASSERT_EQ(screen(), "setupWizard");
  // Housekeeping waits for a business to exist; init on an empty database does not start it.
  EXPECT_FALSE(entry->timers().running());

  const json ids = entry->handle("runSetup", json::array({setupAnswers()}));
  EXPECT_TRUE(ids["businessId"].is_string());
  ASSERT_EQ(screen(), "login");
  const json login = entry->handle("view.root", json::object())["login"];
  EXPECT_EQ(login["businessName"], "Rudo's Grocer");
  EXPECT_EQ(login["people"][0]["initials"], "RC");
  // The first person in the list gets the colour that badgeColour gives for index 0.
  EXPECT_EQ(login["people"][0]["colour"], "#0072bb");
  EXPECT_EQ(login["version"], "Version 2.3.0");
  EXPECT_EQ(entry->store().state()->loaded().products.size(), 5u);
  auto audit = db().queryOne("SELECT detail, outcome FROM audit_log WHERE action = 'runSetup'");
  ASSERT_TRUE(audit);
  EXPECT_EQ(audit->text("outcome"), "done");
  // The audit line uses the registered business name, while the login screen above shows the
  // trading name.
  EXPECT_EQ(audit->text("detail"), "Set up Rudo's Grocer (Pvt) Ltd on this machine");

  // A wrong PIN is an ordinary answer with ok false and a reason, not an exception, and the screen
  // stays where it was.
  EXPECT_EQ(entry->handle("login", json::array({ownerId(), "1111"})),
            (json{{"ok", false}, {"reason", "Incorrect PIN"}}));
  EXPECT_EQ(screen(), "login");
  EXPECT_EQ(entry->handle("login", json::array({ownerId(), "4321"}))["ok"], true);
  ASSERT_EQ(screen(), "openShift");
  // A comma before two digits is refused with advice, not read as 50.00 or as 5000.
  EXPECT_EQ(entry->handle("view.openShift", {{"float", "50,00"}})["error"], "Use a point for cents, for example 50.00.");
  // Here the comma groups thousands, so it is dropped: 1234.56 becomes 123456 cents.
  EXPECT_EQ(entry->handle("view.openShift", {{"float", "1,234.56"}})["floatCents"], 123456);
  // An empty field is no error; the drawer line then treats the float as zero.
  const json open = entry->handle("view.openShift", {{"float", ""}});
  EXPECT_EQ(open["who"], "Rudo Chikwanha · Rudo's Grocer");
  EXPECT_EQ(open["fieldLabel"], "Opening cash float (USD)");
  EXPECT_EQ(open["drawerLine"], "Drawer starts with $0.00.");

  // The action takes cents, so 5000 is the "Float 50.00" that the audit row shows.
  const json shift = entry->handle("openShift", json::array({5000}));
  EXPECT_EQ(shift["openingFloat"], 5000);
  EXPECT_EQ(screen(), "till");
  auto row = db().queryOne("SELECT till_id, staff_id, opening_float, closed_at FROM shift_report WHERE id = ?1",
                           {shift["id"].get<std::string>()});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->integer("opening_float"), 5000);
  EXPECT_EQ(row->text("staff_id"), ownerId());
  EXPECT_EQ(row->text("till_id"), ids["tillId"]);
  // A null closed_at is what marks a shift as open, and the count further down relies on it.
  EXPECT_TRUE(row->isNull("closed_at"));
  auto opened = db().queryOne("SELECT detail, entity, entity_id FROM audit_log WHERE action = 'shift_open'");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->text("detail"), "Float 50.00");
  EXPECT_EQ(opened->text("entity_id"), shift["id"]);

  // Logging out leaves the shift open; the next login takes the same shift up again.
  entry->handle("logout", json::array());
  EXPECT_EQ(screen(), "login");
  // Only the state forgets the shift at logout; its row stays open in the database for the next
  // login to find.
  EXPECT_FALSE(entry->store().state()->shift);
  entry->handle("login", json::array({ownerId(), "4321"}));
  EXPECT_EQ(screen(), "till");
  ASSERT_TRUE(entry->store().state()->shift);
  EXPECT_EQ(entry->store().state()->shift->id, shift["id"]);
  EXPECT_EQ(entry->store().state()->shift->openingFloat, 5000);
  // Still one open row, so the second login resumed the shift and did not start another.
  EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM shift_report WHERE closed_at IS NULL")->integer("n"), 1);

  // Every change reached the page in order, the last one showing the open-shift screen.
  std::lock_guard lock(eventsMutex);
  ASSERT_FALSE(events.empty());
  // Starting from zero means the first sequence number must be at least 1. Each later one must be
  // greater than the one before, though gaps are allowed.
  std::uint64_t last = 0;
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "store-changed");
    EXPECT_GT(payload["seq"].get<std::uint64_t>(), last);
    last = payload["seq"];
  }
  // The last change was the second login, which found the open shift and so went straight to the
  // till.
  EXPECT_EQ(events.back().second["screen"], "till");
  // The entry's own sequence number equals that of the last event, so no numbered change went by
  // without being emitted.
  EXPECT_EQ(last, entry->sequence());
}

// The draft lives in the store and not in the page: view.setupWizard saves it as it answers, and
// the root view hands it back.
TEST_F(Counter, TheWizardsAnswersOutliveAReloadUntilSetUpRuns) {
  entry->handle("init", json::array());
  ASSERT_EQ(screen(), "setupWizard");
  json draft = entry->handle("view.root", json::object())["setupWizard"]["draft"];
  draft["businessName"] = "Rudo's Grocer (Pvt) Ltd";
  draft["address"] = "Stand 4, Chitungwiza";
  draft["step"] = 2;
  // An answer that fails its check is still kept, so the reloaded page shows "abc" for the owner
  // to correct.
  draft["vatNumber"] = "abc";
  draft["ownerPin"] = "4321";
  const json answered = entry->handle("view.setupWizard", {{"draft", draft}, {"changed", "vatNumber"}});
  EXPECT_EQ(answered["stepProblem"], "VAT number must be digits only.");
  EXPECT_EQ(answered["nextEnabled"], false);

  // A page loaded afresh is drawn at the answers kept, without the PIN.
  const json reloaded = entry->handle("view.root", json::object())["setupWizard"];
  EXPECT_EQ(reloaded["draft"]["businessName"], "Rudo's Grocer (Pvt) Ltd");
  EXPECT_EQ(reloaded["draft"]["step"], 2);
  EXPECT_EQ(reloaded["draft"]["vatNumber"], "abc");
  // The PIN was sent as 4321 but comes back empty, so after a reload it has to be typed again.
  EXPECT_EQ(reloaded["draft"]["ownerPin"], "");

  entry->handle("runSetup", json::array({setupAnswers()}));
  // A successful set-up clears the draft, and the stale page's query below must not bring it back.
  EXPECT_TRUE(entry->store().state()->setupDraft.is_null());
  entry->handle("view.setupWizard", {{"draft", draft}});  // a stale page after set-up keeps nothing
  EXPECT_TRUE(entry->store().state()->setupDraft.is_null());
}

// Two separate refusals: NotAllowedHere when nobody is logged in, and ShellError when the float
// itself is unusable.
TEST_F(Counter, OpenShiftNeedsSomebodyAndANonNegativeFloat) {
  entry->handle("init", json::array());
  EXPECT_THROW(entry->handle("openShift", json::array({5000})), state::NotAllowedHere);  // no business, nobody
  entry->handle("runSetup", json::array({setupAnswers("other", false)}));
  EXPECT_THROW(entry->handle("openShift", json::array({5000})), state::NotAllowedHere);  // nobody logged in
  entry->handle("login", json::array({ownerId(), "4321"}));
  // The float must be a whole, non-negative number of cents. The four bad values are a negative, a
  // string, a fraction and a number far beyond the integer range.
  EXPECT_THROW(entry->handle("openShift", json::array({-1})), ShellError);
  EXPECT_THROW(entry->handle("openShift", json::array({"50,00"})), ShellError);
  EXPECT_THROW(entry->handle("openShift", json::array({50.5})), ShellError);
  EXPECT_THROW(entry->handle("openShift", json::array({1e300})), ShellError);
  // None of the refused calls left a row behind.
  EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM shift_report")->integer("n"), 0);
  EXPECT_EQ(screen(), "openShift");
}

// handleText runs the same actions with the same checks as handle but answers with serialised
// JSON. Its errors are still thrown, not turned into text.
TEST_F(Counter, APageGetsAsTextWhatItWouldGetAsValues) {
  entry->handle("init", json::array());
  EXPECT_THROW(entry->handleText("openShift", json::array({5000})), state::NotAllowedHere);
  entry->handle("runSetup", json::array({setupAnswers("other", false)}));
  entry->handle("login", json::array({ownerId(), "4321"}));
  // Compared as strings, so the text must match exactly and not merely parse to an equal value.
  EXPECT_EQ(entry->handleText("view.openShift", {{"float", "1,234.56"}}),
            state::answerText(entry->handle("view.openShift", {{"float", "1,234.56"}})));
  EXPECT_THROW(entry->handleText("openShift", json::array({"50,00"})), ShellError);
  const json shift = json::parse(entry->handleText("openShift", json::array({5000})));
  EXPECT_EQ(shift["openingFloat"], 5000);
  // One row: the refused float wrote nothing, and the text form ran the action once.
  EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM shift_report")->integer("n"), 1);
}

TEST_F(Counter, SetupRetriedAfterItRanCreatesNoSecondBusiness) {
  entry->handle("init", json::array());
  entry->handle("runSetup", json::array({setupAnswers()}));
  try {
    entry->handle("runSetup", json::array({setupAnswers()}));
    // FAIL records the failure and returns from the test. It does not throw, so the handler below
    // cannot swallow it.
    FAIL() << "set up twice";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "A business is already set up on this machine.");
  }
  EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM business")->integer("n"), 1);
  json badPin = setupAnswers();
  badPin["ownerPin"] = "12";
  EXPECT_THROW(entry->handle("runSetup", json::array({badPin})), SetupError);
}

// Loading samples depends on the products permission of whoever is logged in, and running it again
// must add nothing.
TEST_F(Counter, LoadSamplesNeedsAPersonWhoManagesProducts) {
  entry->handle("init", json::array());
  entry->handle("runSetup", json::array({setupAnswers("hardware", false)}));
  EXPECT_THROW(entry->handle("loadSamples", json::array()), state::NotAllowedHere);  // nobody logged in
  entry->handle("login", json::array({ownerId(), "4321"}));
  // Changes the person in the store's state only. Logging out and in again below takes the owner's
  // rights afresh.
  entry->store().setState([](state::StoreState& st) {
    st.currentStaff->role = "cashier";
    st.currentStaff->permissions = std::vector<std::string>{"manage", "stock"};
  });
  EXPECT_THROW(entry->handle("loadSamples", json::array()), state::NotAllowedHere);  // not `products`
  entry->handle("logout", json::array());
  entry->handle("login", json::array({ownerId(), "4321"}));
  EXPECT_EQ(entry->handle("loadSamples", json::array()), 5);
  EXPECT_EQ(entry->store().state()->loaded().products.size(), 5u);  // the context was reloaded
  // The second run finds the samples present and reports 0 added; the product table still holds 5.
  EXPECT_EQ(entry->handle("loadSamples", json::array()), 0);
  EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM product")->integer("n"), 5);
  // The test clock stands still here, so rowid settles the order of rows that share a time.
  const auto outcomes = db().query("SELECT outcome FROM audit_log WHERE action = 'loadSamples' ORDER BY at, rowid");
  // Four calls leave three rows. Both refusals came before the first success, so a single refused
  // row in front shows that one of the two was not written to the audit log.
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].text("outcome"), "refused");
  EXPECT_EQ(outcomes[1].text("outcome"), "done");
}

// Follows two timers by hand: the backup check is due as soon as set-up ends, and the relay only
// after its first delay.
TEST_F(Counter, FinishingTheWizardStartsTheHousekeepingTimers) {
  entry->handle("init", json::array());
  // Before set-up there is nothing to fire.
  EXPECT_EQ(entry->timers().runDue(), 0);
  entry->handle("runSetup", json::array({setupAnswers()}));
  ASSERT_TRUE(entry->timers().running());
  EXPECT_EQ(entry->timers().runDue(), 1);
  // runDue returns once the timer has fired, but the action runs on another thread, so the count
  // has to be waited for.
  ASSERT_TRUE(calls.waitFor("runScheduledBackup", 1));
  EXPECT_EQ(calls.of("relayTick"), 0);
  // Moving the clock by exactly the first delay is enough to make the relay due.
  clock.advance(RELAY_FIRST_DELAY_MS);
  EXPECT_EQ(entry->timers().runDue(), 1);
  ASSERT_TRUE(calls.waitFor("relayTick", 1));
  // A login is a change of state, not of the timers' conditions: no extra backup check.
  entry->handle("login", json::array({ownerId(), "4321"}));
  // Zero fired means the login neither restarted the timers nor made the backup check due again.
  EXPECT_EQ(entry->timers().runDue(), 0);
  EXPECT_EQ(calls.of("runScheduledBackup"), 1);
}

// What a backup or a restore killed half-way leaves beside the database goes at the next start;
// a link of a scratch folder's name goes without what it leads to, and nothing else is touched.
TEST(StartUp, ScratchLeftByAKilledBackupGoesAtTheNextStart) {
  namespace fs = std::filesystem;
  // Two folders: one holds the database and the leftovers, the other is only the target of a link.
  testing::TempDatabase home{testing::TempDatabase::Schema::Empty};
  testing::TempDatabase elsewhere{testing::TempDatabase::Schema::Empty};
  const fs::path left = home.folder() / "kestro-backup-Ab12Cd";
  fs::create_directories(left);
  // JSON cut off in the middle, as an interrupted write leaves it. The temporary stream closes at
  // the end of the statement, so the file is on disk before the entry starts.
  std::ofstream(left / "backup.json") << R"({"format": "kestro-pos-backup", "version": 97, "tables": {"staff": [)";
  std::ofstream(left / "snapshot.db") << "SQLite format 3";
  std::ofstream(elsewhere.folder() / "keep.txt") << "not the program's";
  // Following this link while deleting would empty the other folder, which is what keep.txt is
  // there to reveal.
  fs::create_directory_symlink(elsewhere.folder(), home.folder() / "kestro-backup-Zz99Yy");
  // Shares the prefix of the scratch folders but is a plain file, so matching on the prefix alone
  // would wrongly remove it.
  std::ofstream(home.folder() / "kestro-backup-notes.txt") << "the owner's";

  AppEntryOptions o;
  o.databasePath = (home.folder() / "counter.db").string();
  o.runTimers = false;
  // The clean-up happens during construction; init is not called in this test.
  AppEntry entry(std::move(o));
  // symlink_status looks at the entry itself and not at its target, so a link that was left behind
  // would still be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.folder() / "kestro-backup-Zz99Yy")));
  EXPECT_TRUE(fs::exists(elsewhere.folder() / "keep.txt"));
  EXPECT_TRUE(fs::exists(home.folder() / "kestro-backup-notes.txt"));
}

// Timers start after set-up even when the catalogue lacks the actions they would call, and firing
// one must then do no harm.
TEST(HousekeepingWithoutActions, TheTimersHaveNothingToCall) {
  testing::TempDatabase folder{testing::TempDatabase::Schema::Empty};
  base::TestClock clock{1'765'800'000'000};
  AppEntryOptions o;
  o.databasePath = (folder.folder() / "counter.db").string();
  o.clock = &clock;
  o.runTimers = false;
  // The shell without the backups, and no relay.
  const state::Module* list[] = {&shell::shellModule(), &sales::salesModule()};
  o.catalogue = state::Catalogue::gather(list);
  AppEntry entry(std::move(o));
  entry.handle("init", json::array());
  entry.handle("runSetup", json::array({setupAnswers("other", false)}));
  ASSERT_TRUE(entry.timers().running());
  EXPECT_EQ(entry.timers().runDue(), 1);  // fired, and nothing was called
  // Called by name the missing action is an error, whereas the timer passes over it quietly.
  EXPECT_THROW(entry.handle("runScheduledBackup", json::array()), std::runtime_error);
}

// View queries work out what the page draws from the input sent with each call. The pad returns
// the new digits, and the page sends them back with the next key.
TEST_F(Counter, ViewQueriesAnswerWhatThePageShows) {
  entry->handle("init", json::array());
  EXPECT_EQ(entry->handle("view.pinPad", {{"digits", "12345"}, {"key", "6"}})["digits"], "123456");
  // Six digits is the limit, so a seventh key leaves them unchanged.
  EXPECT_EQ(entry->handle("view.pinPad", {{"digits", "123456"}, {"key", "7"}})["digits"], "123456");
  const json pad = entry->handle("view.pinPad", {{"digits", "12"}, {"key", "3"}});
  // The row shows at least four dots: three digits fill three and leave one empty, and a fifth
  // digit adds a fifth dot.
  EXPECT_EQ(pad["dots"], json::array({true, true, true, false}));
  EXPECT_FALSE(pad["canSubmit"]);
  const json five = entry->handle("view.pinPad", {{"digits", "1234"}, {"key", "5"}});
  EXPECT_EQ(five["dots"].size(), 5u);
  EXPECT_TRUE(five["canSubmit"]);
  EXPECT_EQ(entry->handle("view.pinPad", {{"digits", "1234"}, {"key", "delete"}})["digits"], "123");
  const json wizard = entry->handle("view.setupWizard", {{"draft", {{"industry", "pharmacy"}}}, {"changed", "industry"}});
  // Choosing an industry also sets its costing method, here fefo for a pharmacy.
  EXPECT_EQ(wizard["draft"]["costingMethod"], "fefo");
  EXPECT_THROW(entry->handle("view.nothing", json::object()), std::runtime_error);
  // No screen's view reaches a person who may not open the screen.
  entry->handle("runSetup", json::array({setupAnswers("other", false)}));
  entry->handle("login", json::array({ownerId(), "4321"}));
  entry->store().setState([](state::StoreState& st) { st.currentStaff->role = "cashier"; });
  // A screen the person may not open answers null and does not throw.
  EXPECT_TRUE(entry->handle("view.screen", {{"id", "payroll"}}).is_null());
  EXPECT_TRUE(entry->handle("view.lockoutAlert", json::object()).is_null());
}

// What a page is told when an action fails on something that is not one of the program's
// sentences: the database's or the JSON reader's own text stays out of it.
TEST_F(Counter, AFailureThePageSeesIsASentence) {
  entry->handle("init", json::array());
  entry->handle("runSetup", json::array({setupAnswers("grocery", false)}));
  ASSERT_EQ(entry->handle("login", json::array({ownerId(), "4321"}))["ok"], true);
  // The table is the test's own, so it has to be created before saveSampleNote can write to it.
  db().exec("CREATE TABLE sample_note(body BLOB)");
  // Gives back the message an action failed with, or a fixed marker when it answered, so failure
  // and success compare in the same way.
  const auto failure = [&](const std::string& name, const json& args) {
    try {
      entry->handle(name, args);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("(answered)");
  };
  const auto notes = [&] { return db().queryOne("SELECT count(*) AS n FROM sample_note")->integer("n"); };

  EXPECT_EQ(failure("loadSampleText", json::array({""})), "Type the sample text first.");
  // The reader's parse error is replaced by a sentence worded after the action: loadSampleText
  // becomes "load the sample text".
  EXPECT_EQ(failure("loadSampleText", json::array({"r"})),
            "Kestro POS could not load the sample text. Nothing was changed.");
  EXPECT_EQ(failure("noSuchAction", json::array()), "There is no action called noSuchAction.");

  // A full disk, as SQLite meets it when the file may grow no further.
  const std::int64_t pages = db().queryOne("PRAGMA page_count")->integer("page_count");
  // Capping the file at its present number of pages makes the large insert fail as a full disk
  // would, without filling a disk.
  db().exec("PRAGMA max_page_count = " + std::to_string(pages));
  EXPECT_EQ(failure("saveSampleNote", json::array({1'000'000})),
            "The disk is full, so Kestro POS could not save this. Free some space on this computer's disk, then try "
            "again. Nothing was changed.");
  // Lifts the cap, so that the next failure comes from query_only alone.
  db().exec("PRAGMA max_page_count = 1073741823");
  db().exec("PRAGMA query_only = ON");
  EXPECT_EQ(failure("saveSampleNote", json::array({10})),
            "The shop's database is read-only on this computer, so Kestro POS could not save this. Check that Kestro "
            "POS may write to its data folder, then try again. Nothing was changed.");
  db().exec("PRAGMA query_only = OFF");
  // The messages promise that nothing was changed, and the table confirms it after both failures.
  EXPECT_EQ(notes(), 0);
  EXPECT_EQ(failure("saveSampleNote", json::array({10})), "(answered)");
  EXPECT_EQ(notes(), 1);
}

// With nobody logged in the page gets the login and the set-up, and nothing of the shop's
// records; the keypad says how long the wait after five wrong PINs still runs.
TEST_F(Counter, BeforeALoginThePageSeesOnlyTheWayIn) {
  // No login follows until the end of the test, so the checks up to there see what an anonymous
  // page gets.
  entry->handle("init", json::array());
  entry->handle("runSetup", json::array({setupAnswers("grocery", true)}));
  EXPECT_EQ(screen(), "login");
  // Names are tried with an empty object, and the refusal has to come as "Log in first." and not
  // as a complaint about arguments.
  for (const char* name : {"view.store", "view.backOffice", "view.screen", "view.screenSearch", "view.openShift",
                           "view.managerPin", "view.lockoutAlert"}) {
    SCOPED_TRACE(name);
    try {
      entry->handle(name, json::object());
      ADD_FAILURE() << "answered";
    } catch (const state::NotAllowedHere& e) {
      EXPECT_STREQ(e.what(), "Log in first.");
    }
  }
  EXPECT_THROW(entry->handle("repos.listAudit", json::array({50})), state::NotAllowedHere);

  // The fifth wrong PIN in a row starts the wait, which begins at one second.
  for (int i = 0; i < 5; ++i) entry->handle("login", json::array({ownerId(), "0000"}));
  // An empty key leaves the digits alone and only asks how the pad stands. Four digits would
  // otherwise be enough to submit, so it is the wait that turns canSubmit off.
  const json waiting = entry->handle("view.pinPad", {{"digits", "4321"}, {"key", ""}, {"staffId", ownerId()}});
  EXPECT_EQ(waiting["wait"], "Too many wrong PINs in a row. Try again in 1 second.");
  EXPECT_EQ(waiting["waitSeconds"], 1);
  EXPECT_FALSE(waiting["canSubmit"]);
  // Another person's keypad does not wait.
  EXPECT_TRUE(entry->handle("view.pinPad", {{"digits", "4321"}, {"key", ""}, {"staffId", "other"}})["wait"].is_null());
  // The wait is over at exactly 1000 milliseconds, not one later.
  clock.advance(1000);
  const json ready = entry->handle("view.pinPad", {{"digits", "4321"}, {"key", ""}, {"staffId", ownerId()}});
  EXPECT_TRUE(ready["wait"].is_null());
  EXPECT_TRUE(ready["canSubmit"]);
  EXPECT_EQ(entry->handle("login", json::array({ownerId(), "4321"}))["ok"], true);
  // Each wrong PIN left its own refused row.
  EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM audit_log WHERE action = 'login_failed' AND outcome = 'refused'")
                ->integer("n"),
            5);
}

// Calls rootView on a bare state, which needs no database: ready together with needsRoleChoice
// selects this screen.
TEST(RoleChoiceView, ChoosingADeskIsConfirmedInTheViewsWords) {
  state::StoreState s;
  s.ready = true;
  s.needsRoleChoice = true;
  const json v = rootView(s);
  ASSERT_EQ(v["screen"], "roleChoice");
  EXPECT_EQ(v["roleChoice"]["deskConfirm"]["title"], "Make this machine a desk?");
  EXPECT_EQ(v["roleChoice"]["deskConfirm"]["confirm"], "Yes, make it a desk");
}

// A desk takes its business name and people from the desk fields of the state, which this test
// fills directly.
TEST(LoginView, ADeskListsThePeopleTheCounterSent) {
  state::StoreState desk;
  desk.ready = true;
  desk.installRole = "desk";
  desk.deskBusinessName = "Zvomuya Hardware";
  json v = loginView(desk);
  EXPECT_EQ(v["placeTitle"], "A desk");
  EXPECT_EQ(v["placeLine"], "Working through the counter");
  // With nobody listed the view explains why; once people are present the note is null.
  EXPECT_EQ(v["emptyNote"], "Nobody is set up to log in at a desk yet. The owner can allow it under Users.");
  desk.deskPeople = json::array({{{"id", "s1"}, {"name", "Farai Ncube"}, {"role", "manager"}},
                                 {{"id", "s2"}, {"name", "Rudo"}, {"role", "cashier"}}});
  v = loginView(desk);
  EXPECT_TRUE(v["emptyNote"].is_null());
  EXPECT_EQ(v["businessName"], "Zvomuya Hardware");
  EXPECT_EQ(v["people"][1]["initials"], "R");
  EXPECT_EQ(v["people"][1]["colour"], "#0f6f80");
}

TEST(PinPad, Badges) {
  // Takes the first letter of the first two words in capitals. The double space does not count as
  // a word, and the third word is ignored.
  EXPECT_EQ(initialsOf("tendai  moyo chirwa"), "TM");
  EXPECT_EQ(initialsOf("  Rudo "), "R");
  // Letters are taken as whole UTF-8 characters and not as bytes. A lower-case ñ stays as it is,
  // while the plain t and m above are capitalised.
  EXPECT_EQ(initialsOf("Élise ñoño"), "Éñ");
  EXPECT_EQ(initialsOf(""), "");
  EXPECT_EQ(badgeColour(0), "#0072bb");
  // The same colour that the second person in the desk's list has, so colours repeat as the index
  // grows.
  EXPECT_EQ(badgeColour(7), "#0f6f80");
}

}  // namespace
}  // namespace kestro::shell
