/*
 * Drives whole stores through start-up, state changes, the view made for pages, exchange rates,
 * single flight and actions running at once. StartUpTest opens its own database file, answers for
 * the host and only collects timers, so a test decides when delayed work runs. StateTest begins
 * with the shared fixture's ready counter. Tests that need special actions gather a catalogue,
 * make a store from it, then give it the fixture's context, reload and log the owner in before
 * calling. Tests with threads join them before they read the results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/state/view.h"
#include "tests/state/store_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;

// Start-ups over a file of their own, with the host's answer and the timers in the test's hands.
class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.set("2026-03-05T08:00:00.000Z");
  }

  // JSON null, the default, leaves the store without a host. The string "fail" makes the host
  // throw, and another value is given back as the answer to install_state.
  std::unique_ptr<Store> makeStore(json installState = nullptr) {
    StoreOptions o;
    o.databasePath = t.path();
    o.clock = &clock;
    if (!installState.is_null()) {
      o.host = std::make_shared<port::CommandPort>([this, installState](const std::string& command, const json&) -> json {
        // Counted before either throw, so a failed question counts too.
        ++hostCalls;
        if (command != "install_state") throw std::runtime_error("Command " + command + " not found");
        if (installState == "fail") throw std::runtime_error("The host did not answer.");
        return installState;
      });
    }
    // Timers are only kept, in the order they were set; nothing runs until a test calls them.
    o.schedule = [this](std::int64_t delay, std::function<void()> fn) { timers.push_back({delay, std::move(fn)}); };
    o.resumeDeskService = [this](Store&) { ++resumed; };
    const Module* list[] = {&starting};
    o.catalogue = Catalogue::gather(list);
    return std::make_unique<Store>(std::move(o));
  }

  // A module whose work at a counter's start is to set a timer of its own.
  const Module starting{"starting", [this](ModuleBuilder& m) {
                          m.onCounterStart([this](Store& s) {
                            ++started;
                            // The delay of 20000 tells this timer from the one for desks, which is
                            // set with 0.
                            s.schedule(20000, [] {});
                          });
                        }};

  // Writes through the fixture's own connection, so it must be called before the store starts on
  // the same file. The branch goes in before the till that names it.
  void seedBusiness() {
    data::CoreRepository repo(t.db());
    data::Business b;
    b.id = "biz";
    b.name = "Chipo's Hardware";
    b.createdAt = "2026-01-01T00:00:00.000Z";
    repo.insertBusiness(b);
    repo.insertBranch({"branch", "biz", "Main", "", "Africa/Harare"});
    data::Till till;
    till.id = "till";
    till.branchId = "branch";
    till.deviceLabel = "Till 1";
    till.deviceFingerprint = "fp";
    repo.insertTill(till);
    data::Staff s;
    s.id = "owner";
    s.businessId = "biz";
    s.name = "Tendai";
    // A hash of few iterations, made from OWNER_PIN, so a test can log in with that PIN quickly.
    s.pinHash = testing::cheapHash(testing::OWNER_PIN);
    s.role = "owner";
    repo.insertStaff(s);
  }

  base::TestClock clock;
  testing::TempDatabase t{clock};
  // These counters are atomic because init may run on several threads.
  std::atomic<int> hostCalls{0};
  std::atomic<int> resumed{0};
  std::atomic<int> started{0};
  std::vector<std::pair<std::int64_t, std::function<void()>>> timers;
};

TEST_F(StartUpTest, ADatabaseWithoutABusinessNeedsSetUp) {
  // No host is given, so the start goes by the database alone.
  auto store = makeStore();
  store->init();
  auto st = store->state();
  EXPECT_TRUE(st->ready);
  EXPECT_TRUE(st->needsSetup);
  ASSERT_TRUE(st->ctx);
  EXPECT_FALSE(st->ctx->existing);
  EXPECT_TRUE(st->loaded().staff.empty());
  EXPECT_TRUE(timers.empty());  // neither desks nor the modules' start-up work
  EXPECT_EQ(started, 0);
  // Nobody can be logged in without a business, so the program itself is the caller. Both actions
  // must cope with a context that has nothing to load.
  EXPECT_NO_THROW(store->call("reloadContext", json::array(), Caller::Program));
  EXPECT_NO_THROW(store->call("refreshInventory", json::array(), Caller::Program));
}

TEST_F(StartUpTest, ACounterWithABusinessLoadsItsContextAndResumesDesksWithoutWaiting) {
  seedBusiness();
  auto store = makeStore(json{{"role", "counter"}, {"hasDatabase", true}});
  store->call("init");
  auto st = store->state();
  EXPECT_TRUE(st->ready);
  EXPECT_FALSE(st->needsSetup);
  EXPECT_FALSE(st->error);
  EXPECT_EQ(st->loaded().business->name, "Chipo's Hardware");
  EXPECT_EQ(st->loaded().till->till.id, "till");
  EXPECT_EQ(st->loaded().staff.size(), 1u);
  EXPECT_TRUE(st->loaded().inventory.empty());
  // Desks are answered from a timer, so init has returned before any of that work begins.
  EXPECT_EQ(resumed, 0);
  EXPECT_EQ(started, 1);
  // The modules' work first, then answering desks again, at once.
  ASSERT_EQ(timers.size(), 2u);
  EXPECT_EQ(timers[0].first, 20000);
  EXPECT_EQ(timers[1].first, 0);
  // Runs the collected work by hand: the module's timer does nothing, the other one counts in
  // resumed.
  for (auto& [delay, fn] : timers) fn();
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(store->call("login", json::array({"owner", testing::OWNER_PIN})), (json{{"ok", true}}));
}

TEST_F(StartUpTest, TheDatabaseAStoreOpensRunsOnTheStoresClock) {
  seedBusiness();
  auto store = makeStore(json{{"role", "counter"}, {"hasDatabase", true}});
  store->call("init");
  auto st = store->state();
  ASSERT_TRUE(st->ctx);
  // Compares addresses: store, state and database must share one clock object, not merely show the
  // same time.
  EXPECT_EQ(&st->ctx->db().clock(), &clock);
  EXPECT_EQ(&st->clock(), &clock);
  // Moved after the database was opened, so the next check shows that the handle asks the clock
  // each time.
  clock.set("2026-07-01T12:00:00.000Z");
  EXPECT_EQ(data::nowIso(st->ctx->db()), "2026-07-01T12:00:00.000Z");

  // A state made by hand, outside any store, reads the clock of the database it holds.
  StoreState byHand;
  byHand.ctx = st->ctx;
  EXPECT_EQ(&byHand.clock(), &clock);
  // Without a context there is no database to ask, so the system clock is used.
  EXPECT_EQ(&StoreState{}.clock(), &base::systemClock());
}

TEST(StoreClock, AStoreGivenNoClockAndItsDatabaseBothReadTheWallClock) {
  testing::TempDatabase t;
  StoreOptions o;
  o.databasePath = t.path();
  // Drops whatever the start would set a timer for.
  o.schedule = [](std::int64_t, std::function<void()>) {};
  base::TestClock ignored;
  o.databaseOptions.clock = &ignored;  // the store's clock is its database's
  Store store(std::move(o));
  store.call("init");
  auto st = store.state();
  ASSERT_TRUE(st->ctx);
  EXPECT_EQ(&store.clock(), &base::systemClock());
  EXPECT_EQ(&st->ctx->db().clock(), &base::systemClock());
}

TEST_F(StartUpTest, TheMachinesRoleDecidesTheStart) {
  struct Case {
    json installState;
    std::string role;
    bool needsRoleChoice;
    bool hasCtx;
  };
  // With no role chosen, hasDatabase decides: false asks for a role and opens nothing, true starts
  // as a counter. A desk opens no database. A host that fails gives a counter's start without an
  // error. The file at t.path() is there in every row, so it is the host's answer that counts, not
  // the disk.
  const std::vector<Case> cases = {
      {json{{"role", nullptr}, {"hasDatabase", false}}, "counter", true, false},
      {json{{"role", nullptr}, {"hasDatabase", true}}, "counter", false, true},
      {json{{"role", "desk"}, {"hasDatabase", false}}, "desk", false, false},
      {json("fail"), "counter", false, true},
  };
  for (const auto& c : cases) {
    // Each row needs a new store, because a store runs its start-up once.
    auto store = makeStore(c.installState);
    store->init();
    auto st = store->state();
    EXPECT_TRUE(st->ready) << c.installState;
    EXPECT_EQ(st->installRole, c.role) << c.installState;
    EXPECT_EQ(st->needsRoleChoice, c.needsRoleChoice) << c.installState;
    EXPECT_EQ(static_cast<bool>(st->ctx), c.hasCtx) << c.installState;
    EXPECT_FALSE(st->error) << c.installState;
  }
}

TEST_F(StartUpTest, InitRunsOnceHoweverOftenItIsCalled) {
  auto store = makeStore(json{{"role", "counter"}, {"hasDatabase", true}});
  std::vector<std::thread> callers;
  // Four threads race into init. Each must come back with the start finished, though only one of
  // them does the work.
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { store->init(); });
  for (auto& c : callers) c.join();
  // A start asks the host once, so this number counts the starts.
  EXPECT_EQ(hostCalls, 1);
  EXPECT_TRUE(store->state()->ready);
  store->init();
  EXPECT_EQ(hostCalls, 1);
  // A store made from it shares the start-up.
  store->createAppStore()->init();
  EXPECT_EQ(hostCalls, 1);
  // Forgets the finished start, so the next init asks the host again and the count goes from 1 to
  // 2.
  store->resetStartUp();
  store->init();
  EXPECT_EQ(hostCalls, 2);
}

TEST_F(StartUpTest, AFailingStartEndsInItsErrorAndNeverThrows) {
  StoreOptions o;
  // The parent folder does not exist, and SQLite creates a missing file but not a missing folder.
  o.databasePath = (t.folder() / "no-such-folder" / "kestro-pos.db").string();
  Store store(std::move(o));
  EXPECT_NO_THROW(store.init());
  auto st = store.state();
  // ready means that the start has ended, not that it succeeded; error tells the two apart.
  EXPECT_TRUE(st->ready);
  ASSERT_TRUE(st->error);
  // SQLite's "unable to open database file" is for the log; the screen reads a sentence.
  EXPECT_EQ(*st->error, "Kestro POS could not start. Nothing was changed.");
  EXPECT_FALSE(st->ctx);
}

class StateTest : public testing::StoreTest {};

TEST_F(StateTest, ChangesReachListenersOneAtATimeInTheOrderTheyWereMade) {
  std::mutex m;
  std::vector<std::pair<int, int>> seen;  // (previous, next) of the `takeaway`-free counter below
  std::atomic<int> inListener{0};
  bool overlapped = false;
  store->subscribe([&](const StoreState& next, const StoreState& previous) {
    // fetch_add gives the value from before the addition: 0 when this call is alone, more when
    // another listener call is still running.
    if (inListener.fetch_add(1) != 0) overlapped = true;
    {
      // Keeps the vector whole even if calls should overlap, so that the test can report it.
      std::lock_guard lock(m);
      seen.emplace_back(previous.deskPeople.size(), next.deskPeople.size());
    }
    inListener.fetch_sub(1);
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      // Each change adds one element, so the size of deskPeople numbers the changes: 4 writers
      // with 50 each make 200.
      for (int i = 0; i < 50; ++i) store->setState([](StoreState& s) { s.deskPeople.push_back(1); });
    });
  }
  for (auto& w : writers) w.join();
  ASSERT_EQ(seen.size(), 200u);
  // Entry i must be the step from i to i + 1. A lost change, a swapped pair or a stale previous
  // state would break the chain.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, static_cast<int>(i));
    EXPECT_EQ(seen[i].second, static_cast<int>(i + 1));
  }
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(store->state()->deskPeople.size(), 200u);
}

TEST_F(StateTest, AChangeThatThrowsChangesNothing) {
  EXPECT_THROW(store->setState([](StoreState& s) {
    // Set before the throw, so the change is half made when it fails; the store must not take over
    // that state.
    s.deskChangedElsewhere = true;
    throw std::runtime_error("half way");
  }),
               std::runtime_error);
  EXPECT_FALSE(store->state()->deskChangedElsewhere);
}

TEST_F(StateTest, ThePagesViewCarriesNoSecret) {
  logIn(*store, "owner");
  // Searched as one text, so a secret is found at any depth, as a value or as a key such as
  // pin_hash.
  const std::string view = storeView(*store->state()).dump();
  for (const std::string& secret : {testing::cheapHash(testing::OWNER_PIN), std::string("PRIVATE-KEY-TEXT"),
                                    std::string("CERTIFICATE-PEM-TEXT"), std::string("pin_hash"),
                                    std::string("device_private_key")}) {
    EXPECT_EQ(view.find(secret), std::string::npos) << secret;
  }
  json v = json::parse(view);
  EXPECT_EQ(v["currentStaff"]["name"], "Tendai");
  // The page learns that there is a certificate, not what it holds.
  EXPECT_EQ(v["till"]["has_device_certificate"], true);
  EXPECT_EQ(v["allStaff"].size(), 3u);
  EXPECT_EQ(v["business"]["name"], "Chipo's Hardware");

  // Changes carry only what changed; a reload of the context shows the lists again.
  auto before = store->state();
  store->call("logout");
  json changes = viewChanges(*before, *store->state());
  // A logout touches one field, and null is how the page learns that nobody is logged in.
  EXPECT_EQ(changes, (json{{"currentStaff", nullptr}}));
  // Written directly to the database, so the store's state does not show it until the context is
  // reloaded.
  addProduct("p1", "Sugar");
  before = store->state();
  store->call("reloadContext", json::array(), Caller::Program);
  changes = viewChanges(*before, *store->state());
  EXPECT_TRUE(changes.contains("products"));
  // No category was added, so the list stays out of the changes even though the context was
  // reloaded.
  EXPECT_TRUE(changes.contains("categories") == false);
}

// The till converts tenders with the rates the context holds: the business's own, newest first.
TEST_F(StateTest, TheContextLoadsTheBusinesssExchangeRatesNewestFirst) {
  const auto rate = [&](const std::string& id, const std::string& business, std::int64_t numerator,
                        const std::string& from, const std::string& createdAt) {
    // The denominator is fixed at 100, so a numerator of 2650 means 26.5 ZWG for one USD.
    // effective_to is not set, which leaves the rate open-ended.
    t.db().run(
        "INSERT INTO fx_rate (id, business_id, from_currency, to_currency, numerator, denominator, effective_from, "
        "created_at) VALUES (?1, ?2, 'USD', 'ZWG', ?3, 100, ?4, ?5)",
        {id, business, numerator, from, createdAt});
  };
  rate("older", "biz", 2650, "2026-03-01", "2026-03-01T07:00:00.000Z");
  // This rate and the next take effect on the same day, so only created_at can put the later one
  // first.
  rate("first-today", "biz", 2670, "2026-03-05", "2026-03-05T06:00:00.000Z");
  rate("later-today", "biz", 2680, "2026-03-05", "2026-03-05T07:30:00.000Z");
  // The latest created of the four but of another business; it would head the list if the load did
  // not filter.
  rate("elsewhere", "other-biz", 9999, "2026-03-05", "2026-03-05T07:45:00.000Z");
  store->reloadContext();

  const auto& rates = store->state()->loaded().fxRates;
  std::vector<std::string> ids;
  for (const auto& r : rates) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"later-today", "first-today", "older"}));
  EXPECT_EQ(rates[0].numerator, 2680);
  EXPECT_EQ(rates[0].denominator, 100);
  EXPECT_EQ(rates[0].from_currency, "USD");
  EXPECT_EQ(rates[0].to_currency, "ZWG");
  EXPECT_FALSE(rates[0].effective_to);

  const auto today = data::rateFor(rates, "USD", "ZWG", "2026-03-05");
  ASSERT_TRUE(today);
  EXPECT_EQ(today->rateId, "later-today");
  // On 2 March the two rates of 5 March are not yet in effect, which leaves the one from 1 March.
  EXPECT_EQ(data::rateFor(rates, "USD", "ZWG", "2026-03-02")->rateId, "older");
  EXPECT_EQ(storeView(*store->state())["fxRates"].size(), 3u);
}

TEST_F(StateTest, SingleFlightRunsOneTaskAKeyAtATime) {
  // The address is the key, not the value, so two calls belong together when they pass the same
  // pointer.
  const int key = 0;
  std::atomic<int> active{0};
  std::atomic<int> most{0};
  std::atomic<int> runs{0};
  auto task = [&] {
    // Counts this task too, so a value above 1 means that two ran at once.
    const int now = ++active;
    most = std::max(most.load(), now);
    ++runs;
    // Gives the other threads the chance to enter while this task is still active.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    --active;
    return json(runs.load());
  };
  std::vector<std::thread> callers;
  std::vector<json> results(8);
  // Each thread writes its own slot, so results needs no lock. How many runs the eight calls lead
  // to depends on timing, so the test checks only that no two overlap and that each caller gets a
  // number.
  for (int i = 0; i < 8; ++i) callers.emplace_back([&, i] { results[i] = singleFlight(&key, task); });
  for (auto& c : callers) c.join();
  EXPECT_EQ(most, 1);
  // A slot that was never filled would still be JSON null.
  for (const auto& r : results) EXPECT_TRUE(r.is_number());

  // After a task settled the next call starts afresh; a failure reaches the caller.
  const int before = runs;
  singleFlight(&key, task);
  EXPECT_EQ(runs, before + 1);
  EXPECT_THROW(singleFlight(&key, []() -> json { throw std::runtime_error("The gateway did not answer."); }),
               std::runtime_error);
  // Without a key the task simply runs.
  EXPECT_EQ(singleFlight(nullptr, [] { return json(7); }), 7);
}

TEST_F(StateTest, ActionsRunSideBySideWithoutWaitingForEachOther) {
  // One action waits (as for the network); another runs to its end meanwhile.
  std::promise<void> release;
  // The slow action waits on this future until the test fulfils the promise.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> waiting{false};
  const Module slow{"slow", [&](ModuleBuilder& m) {
                      using namespace rules;
                      // Declared with record instead of read, so the action leaves a row in the
                      // audit trail when it ends.
                      m.action({"fiscalDeviceStatus", counter(P("fiscal")), record("fiscal", "Device status from ZIMRA")},
                               [&](Store&, const json&) {
                                 // Set before the wait, so once the test sees it, the slow action
                                 // is known to have started.
                                 waiting = true;
                                 released.wait();
                                 return json{{"ok", true}};
                               });
                    }};
  const Module* list[] = {&slow};
  auto s = makeStore(Catalogue::gather(list));
  auto ctx = counterCtx;
  // The context is the fixture's own, so this store writes to the same database that auditRows
  // reads.
  s->setState([&](StoreState& st) { st.ctx = ctx; });
  s->reloadContext();
  logIn(*s, "owner");
  std::thread slowCall([&] { s->call("fiscalDeviceStatus"); });
  while (!waiting) std::this_thread::yield();
  // If actions waited for each other, this login would wait for the slow one, which waits for the
  // release below, and the test would hang.
  EXPECT_EQ(s->call("login", json::array({"cashier", testing::CASHIER_PIN})), (json{{"ok", true}}));
  // Released only after the login has returned, which settles the order of the two audit rows.
  release.set_value();
  slowCall.join();
  // Both left their row: the login first, the slow one when it ended, in the name of whoever
  // was logged in when it started.
  auto rows = auditRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].action, "login");
  EXPECT_EQ(rows[1].action, "fiscalDeviceStatus");
  // Rudo is the one logged in by the time this row is written, so the name must have been taken at
  // the start.
  EXPECT_EQ(rows[1].staffName, "Tendai");
}

TEST_F(StateTest, AnActionAnsweringItsTextGivesPagesThatTextAndCallersItsValues) {
  using namespace rules;
  // Written as a page would get the same values: quotes, a line break and non-ASCII escaped
  // as the values are.
  const std::string written = R"({"items":[1,-2],"note":"say \"hi\"\n","who":"Tendai Moyo – QS"})";
  const json values = json::parse(written);
  // Asserted first, because the comparisons of callText below mean something only if the written
  // text is exactly what the values would give.
  ASSERT_EQ(answerText(values), written);
  const Module texts{"texts", [&](ModuleBuilder& m) {
                       // The handlers refer to written and values, which are declared before the
                       // stores and so outlive them.
                       m.textAction({"readWritten", anywhere(), read()}, [&](Store&, const json&) { return written; });
                       m.action({"readValues", anywhere(), read()}, [&](Store&, const json&) { return values; });
                     }};
  const Module* list[] = {&texts};
  auto s = makeStore(Catalogue::gather(list));
  s->setState([&](StoreState& st) { st.ctx = counterCtx; });
  s->reloadContext();
  logIn(*s, "owner");
  // The handler answers text, yet call hands back parsed values; callText gives the text as the
  // handler wrote it.
  EXPECT_EQ(s->call("readWritten"), values);
  EXPECT_EQ(s->callText("readWritten"), written);
  EXPECT_EQ(s->callText("readValues"), written);

  // A stand-in answers values, so its text is written from them.
  const Module standing{"standing", [&](ModuleBuilder& m) {
                          // Takes the place of the action of the same name from texts, so the text
                          // written there must no longer appear.
                          m.standIn("readWritten", [](Store&, const json&) { return json{{"stood", "in"}}; });
                        }};
  const Module* both[] = {&texts, &standing};
  auto stoodIn = makeStore(Catalogue::gather(both));
  stoodIn->setState([&](StoreState& st) { st.ctx = counterCtx; });
  stoodIn->reloadContext();
  logIn(*stoodIn, "owner");
  EXPECT_EQ(stoodIn->callText("readWritten"), R"({"stood":"in"})");

  // The trail reads a recorded outcome from its values, so a recorded action cannot answer text.
  const Module recorded{"recorded", [](ModuleBuilder& m) {
                          m.textAction({"fiscalDeviceStatus", counter(P("fiscal")), record("fiscal", "Device status from ZIMRA")},
                                       [](Store&, const json&) { return std::string("null"); });
                        }};
  const Module* faulty[] = {&recorded};
  // The refusal comes while the catalogue is gathered, so a store with such an action is never
  // made.
  EXPECT_THROW(Catalogue::gather(faulty), std::logic_error);
}

}  // namespace
}  // namespace kestro::state
