/*
 * Runs the application store: it keeps the current state snapshot, routes calls by name to the
 * counter or to the code here, and loads what the state shows from the database. A change goes
 * through `setState`, which swaps in a new snapshot under a lock and then hands it to the
 * listeners outside that lock. A call goes through `run`, which checks login, finds the action,
 * settles where its body runs, applies the rule and wraps the whole in the audit record where one
 * is due. `init` comes first and decides between desk, counter, set-up and role choice; the
 * reloading functions do nothing until it has opened a database.
 */
#include "app/state/store.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "app/data/core_repository.h"
#include "app/data/rounding.h"
#include "app/state/audit.h"
#include "app/state/failure_sentence.h"
#include "app/state/persons_call.h"
#include "app/state/stock_read.h"

namespace kestro::state {

using nlohmann::json;

// An array is taken as the list itself, so a single argument that is an array has to come wrapped:
// `"a"` becomes `["a"]`, `[1,2]` stays two arguments, and `[[1,2]]` passes one.
json argumentList(const json& args) {
  if (args.is_null()) return json::array();
  if (args.is_array()) return args;
  return json::array({args});
}

// --- Single flight ---

json singleFlight(const void* key, const std::function<json()>& task) {
  // Without a key there is nothing to share the run under, so the task runs for this caller alone.
  if (key == nullptr) return task();
  static std::mutex mutex;
  static std::map<const void*, std::shared_future<json>> running;

  std::promise<json> promise;
  std::shared_future<json> future;
  bool mine = false;
  {
    // Lookup and insertion happen under one lock, so of two callers arriving together exactly one
    // becomes the runner. The lock is released before the task runs, which lets tasks under other
    // keys run at the same time. A task must not ask for its own key: it would find its own entry
    // and wait for itself.
    std::lock_guard lock(mutex);
    if (auto it = running.find(key); it != running.end()) {
      future = it->second;
    } else {
      future = promise.get_future().share();
      running.emplace(key, future);
      mine = true;
    }
  }
  if (mine) {
    // The entry goes before the outcome is given, so a call after the task settled starts anew.
    try {
      json result = task();
      {
        std::lock_guard lock(mutex);
        running.erase(key);
      }
      promise.set_value(std::move(result));
    } catch (...) {
      {
        std::lock_guard lock(mutex);
        running.erase(key);
      }
      promise.set_exception(std::current_exception());
    }
  }
  // Runner and joiners both take the outcome here: a copy of the result, or the task's exception
  // thrown again.
  return future.get();
}

// --- Timers ---

// The store's own timer thread: runs each task once its delay has passed; tasks not yet due
// when the store goes are dropped.
class Store::Timers {
 public:
  Timers() = default;
  ~Timers() { stop(); }

  // The thread is started by the first task, so a store that times nothing has none. After `stop`
  // a new task is dropped silently.
  void add(std::int64_t delayMs, std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    // Tasks due at the same instant are kept side by side and run in the order they were added.
    // The steady clock keeps delays right when the wall clock is changed.
    tasks_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), std::move(fn));
    cv_.notify_all();
  }

  // Waits for a task that is already running to finish, so it must not be called from a timed
  // task, which would be joining its own thread. A second call finds nothing left to join, as when
  // the destructor follows an explicit stop.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      cv_.notify_all();
    }
    // Joined outside the lock, because the loop needs the mutex to see `stopped_` and leave.
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
      if (tasks_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto due = tasks_.begin()->first;
      if (std::chrono::steady_clock::now() < due) {
        // A wake-up before the due time means a new task or a stop. The loop starts over in both
        // cases, so a task due earlier than the one waited for is picked up in time.
        cv_.wait_until(lock, due);
        continue;
      }
      // The task is taken out of the map before the lock is released, so it cannot run twice, and
      // it can add further tasks itself while it runs.
      auto fn = std::move(tasks_.begin()->second);
      tasks_.erase(tasks_.begin());
      lock.unlock();
      try {
        fn();
      } catch (const std::exception& e) {
        std::cerr << "A timed task failed: " << e.what() << '\n';
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks_;
  bool stopped_ = false;
  std::thread thread_;
};

// The start-up shared by a store and the stores made from it.
struct Store::Flight {
  std::mutex mutex;
  // Empty until the first `init`, and again after `resetStartUp`; otherwise it stays set, so a
  // later `init` returns without starting up again.
  std::optional<std::shared_future<void>> future;
};

// --- Store ---

Store::Store(StoreOptions options) : Store(std::move(options), std::make_shared<Flight>()) {}

namespace {
// The store and its database read one clock, so that what an action stamps and what the data
// layer stamps inside it agree.
StoreOptions withOneClock(StoreOptions options) {
  if (!options.clock) options.clock = &base::systemClock();
  // Replaces a clock already set in the database options: the store's own clock wins.
  options.databaseOptions.clock = options.clock;
  return options;
}
}  // namespace

Store::Store(StoreOptions options, std::shared_ptr<Flight> flight)
    : options_(withOneClock(std::move(options))),
      catalogue_(options_.catalogue ? options_.catalogue : Catalogue::storeOnly()),
      environment_(std::make_shared<const StoreEnvironment>(
          StoreEnvironment{catalogue_, options_.host, options_.clock})),
      flight_(std::move(flight)),
      state_([this] {
        auto initial = std::make_shared<StoreState>();
        initial->environment = environment_;
        return std::shared_ptr<const StoreState>(std::move(initial));
      }()),
      operations_(nullptr),
      timers_(std::make_unique<Timers>()) {
  // The choice between counter and desk is made at each operation, not here, so a store that
  // enters desk mode later needs no new `operations_`. The closures hold `this`, so the store has
  // to stay at its address.
  auto counterOperations = std::make_shared<Operations>(makeOperations(*this));
  operations_ = Operations([this, counterOperations](const std::string& name, const json& args) {
    std::shared_ptr<const DeskSend> send;
    {
      std::lock_guard lock(deskMutex_);
      // Copied under the lock and used outside it, so a slow request to the counter holds up
      // nobody who needs `deskMutex_`.
      send = deskSend_;
    }
    if (send) return makeDeskOperations(*send, [this] { return state(); }).call(name, args);
    return counterOperations->call(name, args);
  });
}

// The speed builder and the timers go while the other members still exist, because the builder's
// progress reports and the timed tasks call back into this store.
Store::~Store() {
  {
    std::lock_guard lock(speedBuilderMutex_);
    speedBuilder_.reset();
  }
  timers_->stop();
}

void Store::startSpeedBuild(data::DbHandle& db) {
  try {
    const auto progress = data::speedBuildProgress(db);
    if (!progress) return;
    // The percentage is shown before the builder exists, so the state already tells of the build
    // when the first progress report comes. A report without a value clears it.
    setState([&](StoreState& s) { s.speedBuildPercent = data::speedBuildPercent(*progress); });
    std::lock_guard lock(speedBuilderMutex_);
    // One builder a store: a further call refreshes the percentage and leaves the first builder at
    // work.
    if (speedBuilder_) return;
    data::SpeedBuilderOptions options;
    options.onProgress = [this](std::optional<int> percent) {
      setState([&](StoreState& s) { s.speedBuildPercent = percent; });
    };
    speedBuilder_ = std::make_unique<data::SpeedBuilder>(options_.databasePath, std::move(options), options_.clock);
  } catch (const std::exception& e) {
    // Its reads go to the rows themselves meanwhile, and the next start tries again.
    std::cerr << "The speed structures' build did not start: " << e.what() << '\n';
  }
}

const base::Clock& Store::clock() const { return *options_.clock; }

port::SecretWrapper& Store::secrets() {
  std::call_once(secretsOnce_, [this] {
    if (options_.secrets) {
      secrets_ = options_.secrets;
    } else if (options_.host) {
      secrets_ = std::make_shared<port::HostSecretWrapper>(*options_.host);
    } else {
      secrets_ = std::make_shared<port::NoSecretWrapper>();
    }
  });
  return *secrets_;
}

void Store::schedule(std::int64_t delayMs, std::function<void()> fn) {
  if (options_.schedule) {
    options_.schedule(delayMs, std::move(fn));
  } else {
    timers_->add(delayMs, std::move(fn));
  }
}

// The new store has its own state and listeners but shares this one's start-up flight. `init` on
// either therefore runs one start-up between them, and `startUp` fills the state of the store that
// ran it.
std::unique_ptr<Store> Store::createAppStore() const {
  StoreOptions copy = options_;
  copy.catalogue = catalogue_;
  return std::unique_ptr<Store>(new Store(std::move(copy), flight_));
}

// --- State and events ---

std::shared_ptr<const StoreState> Store::state() const {
  // The lock covers only the copy of the pointer; the snapshot itself stays valid for as long as
  // the caller holds it, also after it has been replaced.
  std::lock_guard lock(mutex_);
  return state_;
}

void Store::setState(const std::function<void(StoreState&)>& change) {
  {
    std::lock_guard lock(mutex_);
    // `change` works on a copy while `mutex_` is held, so it must be short and must not call
    // `state()` or `setState`, which would wait for the same lock. If it throws, the copy is
    // dropped and the current state stays as it was.
    auto next = std::make_shared<StoreState>(*state_);
    change(*next);
    // Put back after the change, so an edit that replaces the whole state cannot lose the
    // environment.
    next->environment = environment_;
    std::shared_ptr<const StoreState> nextConst = std::move(next);
    events_.push_back({nextConst, state_});
    state_ = std::move(nextConst);
    // When a drain is already under way, that drain delivers this change, and `setState` may
    // return before the listeners have seen it. With no listeners the queue is emptied, so that a
    // later subscriber does not receive changes made before it came.
    if (draining_ || listeners_.empty()) {
      if (listeners_.empty()) events_.clear();
      return;
    }
    draining_ = true;
  }
  drain();
}

// One thread at a time hands the queued changes to the listeners, in the order they were made;
// a change made meanwhile (by a listener, or on another thread) joins the queue.
void Store::drain() {
  for (;;) {
    Event event;
    std::vector<std::shared_ptr<const Listener>> listeners;
    {
      std::lock_guard lock(mutex_);
      // The flag falls under the same lock that finds the queue empty. A change made at that
      // moment is thus either seen here or finds `draining_` false and drains by itself; none is
      // left lying.
      if (events_.empty()) {
        draining_ = false;
        return;
      }
      event = std::move(events_.front());
      events_.pop_front();
      // The listeners are copied and then called without the lock, so they may change the state,
      // subscribe or unsubscribe from inside the call.
      for (const auto& [id, l] : listeners_) listeners.push_back(l);
    }
    for (const auto& l : listeners) {
      try {
        (*l)(*event.next, *event.previous);
      } catch (const std::exception& e) {
        std::cerr << "A store listener failed: " << e.what() << '\n';
      }
    }
  }
}

std::uint64_t Store::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = nextListener_++;
  listeners_.emplace(id, std::make_shared<const Listener>(std::move(listener)));
  return id;
}

// A round of delivery that has already copied its listeners may still call this one after the
// function has returned.
void Store::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

// --- Calls ---

namespace {

// How many calls are running on this thread: a call made while another runs is that action's
// own doing, not a person's.
thread_local int callsRunning = 0;

// The action a person asked for that is running on this thread; empty while none is.
thread_local std::string_view personsCall;

// Keeps the outer name and puts it back at the end, also when an exception passes. If a person's
// call to `a` calls `b`, `personsCall` is empty while `b` runs and is `a` again afterwards. The
// view does not own its text, so the name must outlive the object.
struct PersonsCall {
  explicit PersonsCall(std::string_view name) : before(personsCall) { personsCall = name; }
  ~PersonsCall() { personsCall = before; }
  PersonsCall(const PersonsCall&) = delete;
  PersonsCall& operator=(const PersonsCall&) = delete;
  std::string_view before;
};

// Counts down in the destructor, so an action that throws does not leave later calls on this
// thread looking nested.
struct CallRunning {
  CallRunning() { ++callsRunning; }
  ~CallRunning() { --callsRunning; }
  CallRunning(const CallRunning&) = delete;
  CallRunning& operator=(const CallRunning&) = delete;
};

}  // namespace

// Bytes that are not valid UTF-8 are written as the replacement character; by default `dump` would
// throw on them and the answer would be lost.
std::string answerText(const json& answer) { return answer.dump(-1, ' ', false, json::error_handler_t::replace); }

// The test for an empty name is needed because `personsCall` is itself empty while no person's
// call runs, and the two would compare equal.
bool askedByPerson(std::string_view action) { return !action.empty() && personsCall == action; }

json Store::call(const std::string& name, const json& rawArgs, Caller caller) {
  return run(name, rawArgs, caller, nullptr);
}

std::string Store::callText(const std::string& name, const json& rawArgs, Caller caller) {
  std::optional<std::string> text;
  json answer = run(name, rawArgs, caller, &text);
  // The text is filled only when the action writes its own and its body ran in this process;
  // otherwise the JSON answer is turned into text here.
  return text ? std::move(*text) : answerText(answer);
}

json Store::run(const std::string& name, const json& rawArgs, Caller caller, std::optional<std::string>* text) {
  // Worked out before `CallRunning` counts this call, which would otherwise make every call look
  // like one made inside another.
  const bool personAsks = caller == Caller::Person && callsRunning == 0;
  // Before anything runs or is recorded: with nobody logged in at the counter, a page reaches
  // no records at all.
  if (personAsks) {
    if (auto why = whyNotBeforeLogin(name, *state())) throw NotAllowedHere(name, *why);
  }
  const CallRunning running;
  const PersonsCall asked(personAsks ? std::string_view(name) : std::string_view());
  const json args = argumentList(rawArgs);
  // A name with a dot is an operation, not a catalogue action, so the rules and the audit further
  // down do not concern it.
  if (name.find('.') != std::string::npos) return operations_.call(name, args);

  const Catalogue::Action* action = catalogue_->action(name);
  if (action == nullptr) {
    if (state()->isDesk()) throw NotAllowedHere(name, noRuleText(name));
    throw std::runtime_error("There is no action called " + name + ".");
  }

  std::shared_ptr<const DeskSend> send;
  std::shared_ptr<const LocalActions> local;
  {
    // The three desk settings are read under one lock so that they belong together. On a desk, an
    // action missing from `runOnDesk_` gets `send` and goes to the counter; one listed there gets
    // `local` instead and runs here. At the counter both stay empty.
    std::lock_guard lock(deskMutex_);
    if (deskSend_ && runOnDesk_.find(name) == runOnDesk_.end()) send = deskSend_;
    if (deskSend_ && !send) local = deskLocal_;
  }
  const ActionHandler* localBody = nullptr;
  if (local) {
    // Points into the map that `local` keeps alive until this function returns, so entering desk
    // mode again meanwhile does not pull the body away.
    if (const auto it = local->find(name); it != local->end()) localBody = &it->second;
  }
  // The gate, then the body: the check reads the state at the moment of the call.
  auto gatedBody = [&]() -> json {
    auto now = state();
    if (auto why = whyNotAllowed(name, &action->entry.rule, *now)) throw NotAllowedHere(name, *why);
    // A forwarded action leaves before the permission check below, which is for the counter, and
    // before the direct text, so `callText` turns the counter's JSON into text.
    if (send) return (*send)(name, args);
    if (localBody) return (*localBody)(*this, args);
    // At the counter the person is held to the rule's permissions as a desk's gate holds them,
    // whatever the page or script that asks: what a body checks itself comes on top of this.
    if (!now->isDesk() && (personAsks || action->atCounter == AtCounter::SameAsManagement)) {
      if (auto why = whyNotPermitted(action->entry.rule, *now)) throw NotAllowedHere(name, *why);
    }
    if (text && action->text) {
      *text = action->text(*this, args);
      // The answer is already in `*text`; `callText` ignores this null.
      return nullptr;
    }
    return action->handler(*this, args);
  };

  const AuditSpec& audit = action->entry.audit;
  if (!audit.recorded()) return gatedBody();
  // For some recorded actions the person or the business is known only once the body has run. They
  // go to `runAudited` even with no database open yet; other actions without a `ctx`, as on a
  // desk, run their body unrecorded.
  const bool whoAfter = audit.kind == AuditKind::Record && (audit.whoAfter || audit.opensBusiness);
  if (!state()->ctx && !whoAfter) return gatedBody();
  return runAudited(AuditRun{name, audit, args, [this] { return state(); }, clock()}, gatedBody);
}

// None means that this store is not in desk mode. A null answered by the counter is a JSON null
// inside a filled optional, so the two can be told apart.
std::optional<json> Store::askCounter(const std::string& op, const json& args) {
  std::shared_ptr<const DeskSend> send;
  {
    std::lock_guard lock(deskMutex_);
    send = deskSend_;
  }
  if (!send) return std::nullopt;
  return (*send)(op, args);
}

void Store::enterDeskMode(DeskSend send, std::set<std::string, std::less<>> runHere) {
  enterDeskMode(std::move(send), std::move(runHere), {});
}

void Store::enterDeskMode(DeskSend send, std::set<std::string, std::less<>> runHere, LocalActions local) {
  {
    // The routing changes before the state does, so a listener that learns of the desk role and
    // makes a call already reaches the counter. The three settings change together because `run`
    // reads them as a set.
    std::lock_guard lock(deskMutex_);
    deskSend_ = std::make_shared<const DeskSend>(std::move(send));
    runOnDesk_ = std::move(runHere);
    deskLocal_ = std::make_shared<const LocalActions>(std::move(local));
  }
  setState([](StoreState& s) {
    s.installRole = "desk";
    // Lets go of this state's hold on the database; a reader with an older snapshot keeps its
    // `ctx` until it drops that snapshot.
    s.ctx.reset();
  });
}

// --- Start-up ---

void Store::init() {
  std::promise<void> promise;
  std::shared_future<void> future;
  bool mine = false;
  {
    std::lock_guard lock(flight_->mutex);
    if (flight_->future) {
      future = *flight_->future;
    } else {
      future = promise.get_future().share();
      flight_->future = future;
      mine = true;
    }
  }
  if (mine) {
    // `startUp` puts a failure into the state's `error` instead of passing it on, so the waiters
    // are released in the same way and have to read the state for the outcome.
    startUp();
    promise.set_value();
  }
  future.wait();
}

// The next `init` starts afresh. Callers already waiting hold their own copy of the old future and
// are not disturbed.
void Store::resetStartUp() {
  std::lock_guard lock(flight_->mutex);
  flight_->future.reset();
}

// A role of "desk" or "counter" is taken as given. Without one, `{"hasDatabase": true}` means
// "counter" and an empty answer "unchosen". No host, or a host command that throws, also gives
// "counter", so the role question is put only after the host has answered.
std::string Store::findRole() {
  if (!options_.host) return "counter";
  try {
    json answer = options_.host->command("install_state", json::object());
    if (answer.is_object() && answer.contains("role") && answer["role"].is_string()) {
      const std::string role = answer["role"].get<std::string>();
      if (role == "desk" || role == "counter") return role;
    }
    const bool hasDatabase = answer.is_object() && answer.value("hasDatabase", false);
    return hasDatabase ? "counter" : "unchosen";
  } catch (const std::exception&) {
    return "counter";
  }
}

// Each way out sets `ready`, a failure included, so a page waiting for the start always gets
// something to show.
void Store::startUp() {
  try {
    const std::string role = findRole();
    if (role == "unchosen") {
      setState([](StoreState& s) {
        s.needsRoleChoice = true;
        s.ready = true;
      });
      return;
    }
    if (role == "desk") {
      if (options_.enterDeskMode) {
        options_.enterDeskMode(*this);
      } else {
        setState([](StoreState& s) {
          s.installRole = "desk";
          s.ctx.reset();
        });
      }
      setState([](StoreState& s) { s.ready = true; });
      return;
    }

    if (options_.databasePath.empty()) throw std::runtime_error("The database file of this counter is not known.");
    auto opened = std::make_shared<OpenedDatabase>(
        openDatabase(options_.databasePath, *catalogue_, options_.databaseOptions, data::SpeedFill::Later));
    auto ctx = std::make_shared<StoreContext>();
    // Points at the database but shares ownership of the whole `opened` object, so everything
    // opened with the database lives as long as a `ctx` does.
    ctx->database = std::shared_ptr<data::DbHandle>(opened, opened->database.get());
    ctx->existing = opened->existing;

    if (!ctx->existing) {
      setState([&](StoreState& s) {
        s.ctx = ctx;
        s.installRole = "counter";
        s.needsSetup = true;
        s.ready = true;
      });
      startSpeedBuild(ctx->db());
      return;
    }

    // Read before `setState`, so the lock is not held during the database work, and put in with
    // `ctx` as one change: no snapshot shows the open business without its lists.
    auto loaded = std::make_shared<const LoadedContext>(loadContext(ctx->db(), *ctx->existing));
    setState([&](StoreState& s) {
      s.ctx = ctx;
      s.installRole = "counter";
      s.context = loaded;
      s.needsSetup = false;
      s.ready = true;
    });
    startSpeedBuild(ctx->db());
    // Run once the loaded state is in place, since the steps work on the store itself. One that
    // fails is reported and the next still runs.
    for (const StartStep& step : catalogue_->startSteps()) {
      try {
        step(*this);
      } catch (const std::exception& e) {
        std::cerr << "A start-up step did not run: " << e.what() << '\n';
      }
    }
    if (options_.resumeDeskService) {
      // Handed to `schedule`, so that with the store's own timers it runs on their thread and
      // start-up does not wait for it.
      schedule(0, [this] {
        try {
          options_.resumeDeskService(*this);
        } catch (const std::exception& e) {
          std::cerr << "Answering desks did not resume: " << e.what() << '\n';
        }
      });
    }
  } catch (const std::exception& e) {
    const std::string message = caughtFailure("init", e);
    setState([&](StoreState& s) {
      s.error = message;
      s.ready = true;
    });
  }
}

namespace {

// The branch's stock on hand and reorder levels by product. Every sale reads them again, so
// the rows are read as they come, in the maps' order, and each goes in at the end.
void readStock(data::DbHandle& db, const std::string& branchId, std::map<std::string, std::int64_t>& inventory,
               std::map<std::string, std::int64_t>& reorder) {
  // A row written before thousandths were kept has only the old REAL column.
  auto milliOf = [](const data::RowCursor& row, int milli, int units, const char* name) -> std::int64_t {
    // The thousandths win when present. Otherwise the units are converted: 2.5 becomes 2500, and a
    // row with neither counts as 0. A value that does not fit 64 bits is refused, not cut down.
    if (auto v = row.optInteger(milli)) return *v;
    if (row.isNull(units)) return 0;
    if (auto fromUnits = data::roundedInt64(row.real(units) * 1000.0)) return *fromUnits;
    throw std::invalid_argument(std::string("The column ") + name + " holds a number too large to work with.");
  };
  db.queryEach(
      "SELECT product_id, quantity_on_hand_milli, quantity_on_hand, reorder_level_milli, reorder_level "
      "FROM inventory WHERE branch_id = ?1 ORDER BY product_id",
      {branchId}, [&](const data::RowCursor& row) {
        std::string id(row.text(0));
        // The reorder map comes first because it copies the id, which the next line moves away.
        // The hint at the end makes each insertion cheap as long as the rows come in the maps'
        // order; out of order they would still land correctly, only slower.
        reorder.emplace_hint(reorder.end(), id, milliOf(row, 3, 4, "reorder_level"));
        inventory.emplace_hint(inventory.end(), std::move(id), milliOf(row, 1, 2, "quantity_on_hand"));
      });
}

// How many changed figures may stand behind one another: past that, their names start afresh,
// so that a long day of sales holds no growing chain.
constexpr std::size_t kStockChangesKept = 32;
// How many products' figures may differ for figures read again to be named after the ones
// before them: past that, moving on what was worked out would cost about what reading them does.
constexpr std::size_t kStockChangesNamed = 256;

}  // namespace

// A name is told apart by its address, so each call makes an object of its own even though the
// contents are alike.
std::shared_ptr<const StockRead> newStockRead() { return std::make_shared<const StockRead>(); }

void nameReadStock(LoadedContext& next, const LoadedContext* before) {
  // Set first, so that each early return below leaves the figures under a fresh name, the answer
  // that claims nothing about earlier ones.
  next.stockRead = newStockRead();
  if (!before || !before->stockRead) return;
  // The products whose figures differ, in one walk beside each other of the maps (both in id
  // order); a figure missing on one side differs from any on the other.
  std::set<std::string_view> changed;
  // From {A:5, B:3} to {B:4, C:1} it collects A, B and C. The walk stops at the 257th product,
  // since by then the figures will get a fresh name anyway. The set holds views into the maps'
  // keys, so neither context's maps may change until the ids are copied below.
  const auto differing = [&changed](const std::map<std::string, std::int64_t>& was,
                                    const std::map<std::string, std::int64_t>& now) {
    auto a = was.begin();
    auto b = now.begin();
    while ((a != was.end() || b != now.end()) && changed.size() <= kStockChangesNamed) {
      if (b == now.end() || (a != was.end() && a->first < b->first)) {
        changed.insert((a++)->first);
      } else if (a == was.end() || b->first < a->first) {
        changed.insert((b++)->first);
      } else {
        if (a->second != b->second) changed.insert(a->first);
        ++a, ++b;
      }
    }
  };
  differing(before->inventory, next.inventory);
  differing(before->reorder, next.reorder);
  if (changed.empty()) {
    next.stockRead = before->stockRead;
    return;
  }
  if (changed.size() > kStockChangesNamed || before->stockRead->depth >= kStockChangesKept) return;
  auto read = std::make_shared<StockRead>();
  read->from = before->stockRead;
  read->depth = before->stockRead->depth + 1;
  // `was` holds the quantity on hand even for a product that is listed only because its reorder
  // level changed.
  for (const std::string_view id : changed) {
    const auto held = before->inventory.find(std::string(id));
    read->was.emplace_back(std::string(id), held == before->inventory.end() ? 0 : held->second);
  }
  next.stockRead = std::move(read);
}

// Takes the caller's list as it is, without comparing the maps: a changed product missing from
// `changed` would leave figures worked out from the earlier ones wrong for it.
void nameChangedStock(LoadedContext& next, const LoadedContext& before, const std::vector<std::string>& changed) {
  auto read = std::make_shared<StockRead>();
  // Figures at depth 31 get a successor at depth 32; the one after that starts again at 0 with no
  // `from` and an empty `was`, as it does when the earlier name is not known.
  if (before.stockRead && before.stockRead->depth < kStockChangesKept) {
    read->from = before.stockRead;
    read->depth = before.stockRead->depth + 1;
    read->was.reserve(changed.size());
    for (const std::string& id : changed) {
      const auto held = before.inventory.find(id);
      read->was.emplace_back(id, held == before.inventory.end() ? 0 : held->second);
    }
  }
  next.stockRead = std::move(read);
}

LoadedContext Store::loadContext(data::DbHandle& db, const ExistingIds& existing, const ProductList* productsBefore) {
  LoadedContext c;
  data::CoreRepository repos(db);
  c.business = repos.getBusiness();
  // The stored business's id goes before the install's, and the lists below are read for it. An
  // empty branch or till id leaves that field without a value.
  const std::string businessId = c.business ? c.business->id : existing.businessId;
  if (!existing.branchId.empty()) c.branch = repos.getBranch(existing.branchId);
  if (!existing.tillId.empty()) {
    if (auto till = repos.getTill(existing.tillId)) c.till = data::ContextTill{*till};
  }
  c.staff = repos.listStaff(businessId);
  c.allStaff = repos.listAllStaff(businessId);
  // One read of the catalogue: the active products are the same rows in the same order.
  std::vector<data::Product> catalogue = repos.listAllProducts(businessId);
  std::vector<data::Product> active;
  active.reserve(catalogue.size());
  std::copy_if(catalogue.begin(), catalogue.end(), std::back_inserter(active),
               [](const data::Product& p) { return p.active; });
  c.products = std::move(active);
  // Comes after the active products have been copied out, because the catalogue is moved away
  // here.
  c.allProducts = productsBefore ? ProductList::following(*productsBefore, std::move(catalogue))
                                 : ProductList(std::move(catalogue));
  c.categories = repos.listCategories(businessId);
  readStock(db, existing.branchId, c.inventory, c.reorder);
  c.stockRead = newStockRead();
  c.fxRates = repos.listFxRates(businessId);
  c.customHsCodes = repos.listCustomHsCodes(businessId);
  c.paymentDetails = repos.paymentDetails(businessId);
  // The modules' steps come last, so they find the context filled and can add to it or change it.
  // One that throws ends the load, and the caller's state stays as it was.
  for (const LoadStep& step : catalogue_->loadSteps()) step(db, secrets(), c);
  return c;
}

void Store::reloadContext() {
  auto st = state();
  if (!st->ctx || !st->ctx->existing) return;
  LoadedContext read = loadContext(st->ctx->db(), *st->ctx->existing, st->context ? &st->context->allProducts : nullptr);
  // Replaces the fresh name given by `loadContext` with one tied to the figures held before, so
  // that unchanged stock keeps its old name.
  nameReadStock(read, st->context.get());
  auto loaded = std::make_shared<const LoadedContext>(std::move(read));
  setState([&](StoreState& s) { s.context = loaded; });
}

void Store::reopenAfterRestore() {
  const auto st = state();
  if (!st->ctx) return;
  // A copy is changed and not the current context, which older snapshots still share. It keeps the
  // same database handle; only the install's ids are found anew from the restored records.
  auto ctx = std::make_shared<StoreContext>(*st->ctx);
  data::DbHandle& db = ctx->db();
  ctx->existing.reset();
  if (auto business = data::CoreRepository(db).getBusiness()) {
    ctx->existing = existingIds(db, business->id);
    for (const OpenStep* step : catalogue_->openSteps(OpenStage::WithBusiness)) (*step)(db, &*ctx->existing);
  }
  for (const OpenStep* step : catalogue_->openSteps(OpenStage::Always)) {
    (*step)(db, ctx->existing ? &*ctx->existing : nullptr);
  }
  std::shared_ptr<const LoadedContext> loaded;
  if (ctx->existing) loaded = std::make_shared<const LoadedContext>(loadContext(db, *ctx->existing));
  const auto& atLogout = catalogue_->logoutSteps();
  // One change brings in the restored data and logs everybody out, so no snapshot pairs the new
  // records with a person or shift from the old ones. The logout edits run under the store's lock
  // and may touch only the state they are given.
  setState([&](StoreState& s) {
    s.ctx = ctx;
    s.context = loaded ? loaded : std::make_shared<const LoadedContext>();
    s.needsSetup = !ctx->existing;
    s.currentStaff.reset();
    s.shift.reset();
    s.shiftJustClosed.reset();
    for (const StateEdit& edit : atLogout) edit(s);
  });
}

void Store::refreshInventory() {
  auto st = state();
  if (!st->ctx || !st->ctx->existing) return;
  std::map<std::string, std::int64_t> inventory;
  std::map<std::string, std::int64_t> reorder;
  readStock(st->ctx->db(), st->ctx->existing->branchId, inventory, reorder);
  setState([&](StoreState& s) {
    // Copies the context that is current at this moment, not the one seen before the read, so
    // lists reloaded in between are kept.
    auto next = std::make_shared<LoadedContext>(*s.context);
    next->inventory = std::move(inventory);
    next->reorder = std::move(reorder);
    // Has to follow the two new maps and precede the swap: it compares them with the context still
    // in `s`.
    nameReadStock(*next, s.context.get());
    s.context = std::move(next);
  });
}

}  // namespace kestro::state
