// The application store: the one object through which pages, desks and actions read the shop's
// working state and start every user-level operation.
//
// An action is called by name with its positional arguments as a JSON list (a single value is
// taken as the only argument) and answers JSON, or throws an exception whose what() is the
// sentence for the user (`NotAllowedHere` for a refusal of the gate). Every call, from a page, a
// desk or another action, runs the audit pipeline, then the desk gate, then the action's body.
// A name "service.method" calls a service method through `operations` instead.
//
// Thread safety: every member may be called from any thread, and actions may run side by side;
// the store holds no lock while an action runs, so a wait for the network in one action never
// blocks another. Each state change is one atomic replacement of the state, and listeners see
// the changes one at a time in the order they were made (never two at once). Actions that must
// not overlap use `singleFlight`. Several stores may live in one process (the counter's own and
// one per desk session), each with its own state and device; the store must outlive every call
// into it and every timer it started (its destructor stops them).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/data/speed_build.h"
#include "app/port/secrets.h"
#include "app/state/catalogue.h"
#include "app/state/operation_rules.h"
#include "app/state/state.h"
#include "base/clock.h"

namespace kestro::state {

class Store;

// Runs fn after delayMs milliseconds on some thread. The store's own timer thread serves when
// none is given; a scheduler given must not run a task after the store is destroyed.
using Scheduler = std::function<void(std::int64_t delayMs, std::function<void()> fn)>;

struct StoreOptions {
  // The modules' actions, screens and start-up work; none: the store's own module alone.
  std::shared_ptr<const Catalogue> catalogue;
  // The host (install_state, printing, saving, requests, data protection). None: outside the
  // installed application (the browser preview, tests): the machine is a counter and nothing is
  // wrapped.
  std::shared_ptr<port::HostPort> host;
  std::string databasePath;  // the counter's database file
  // The database's clock is always the store's own (below); the options' clock is not read.
  data::QueuedDatabaseOptions databaseOptions;
  std::shared_ptr<port::SecretWrapper> secrets;  // none: over `host`, else none available
  const base::Clock* clock = nullptr;              // none: base::systemClock(); must outlive the store
  Scheduler schedule;
  // After a counter start with a business, without waiting (the desk bridge's resume).
  std::function<void(Store&)> resumeDeskService;
  // Hands the store over to desk mode on a machine whose role is "desk" (the desk link).
  // None: the store only takes the role and is ready.
  std::function<void(Store&)> enterDeskMode;
};

// Who starts a call from outside the store. A person's call (a page's, a desk's) at the counter
// with nobody logged in runs only when `whyNotBeforeLogin` admits it, and then only when the
// person logged in holds what the rule asks (`whyNotPermitted`), before anything is recorded or
// run; the program's own timed work runs whoever is logged in. Calls an action makes while it
// runs are the action's own and are not refused for that (unless the action asks it,
// `AtCounter::SameAsManagement`).
enum class Caller { Person, Program };

class Store {
 public:
  explicit Store(StoreOptions options = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Runs an action (or a "service.method") and answers its result.
  nlohmann::json call(const std::string& action, const nlohmann::json& args = nlohmann::json::array(),
                      Caller caller = Caller::Person);
  // The same call, answered as the JSON text a page receives (`answerText` of the answer): a
  // text action's own text as it wrote it, its values never built.
  std::string callText(const std::string& action, const nlohmann::json& args = nlohmann::json::array(),
                       Caller caller = Caller::Person);

  // --- State ---

  std::shared_ptr<const StoreState> state() const;
  // One atomic change: `change` edits a copy that then replaces the state. It runs under the
  // store's lock, so it must not call into the store; when it throws nothing changes.
  void setState(const std::function<void(StoreState&)>& change);

  using Listener = std::function<void(const StoreState& next, const StoreState& previous)>;
  // Listeners are called after each change, in order, outside the store's lock; a listener may
  // read the state and call actions. Answers an id for `unsubscribe`.
  std::uint64_t subscribe(Listener listener);
  void unsubscribe(std::uint64_t id);

  // --- Start-up ---

  // The start-up: never throws (a failure ends in `error`). Runs once per store (and per store
  // made from it by createAppStore): later calls, and calls while it runs, wait for the same
  // outcome and do nothing new.
  void init();
  // Forgets the start-up, so the next init starts afresh (a new role was chosen).
  void resetStartUp();
  // The context load: the business, branch, till, staff, products, categories, inventory,
  // exchange rates, HS codes and payment details, then each module's part of it.
  // `productsBefore`: the catalogue as loaded last, which the new one is told apart from.
  LoadedContext loadContext(data::DbHandle& db, const ExistingIds& existing,
                            const ProductList* productsBefore = nullptr);
  // Load the context again / the inventory alone; nothing while there is no business.
  void reloadContext();
  // After the database's business data was replaced (a restore): the business, branch and till
  // found again in what the file now holds, the open steps of a business run on it, the context
  // loaded from it, and the person logged out with the shift, so that nothing of the data that
  // was replaced (who is logged in, the till, the quantities) stays in the store.
  void reopenAfterRestore();
  void refreshInventory();

  // --- Desk mode ---

  // From now on the store is a desk's: no database, and every action but `runHere` is checked
  // by the gate and then sent to the counter with `send`.
  void enterDeskMode(DeskSend send, std::set<std::string, std::less<>> runHere);
  // The same, with the desk's own bodies of some of `runHere` (its login, logout, reloads and
  // pairing), which then run in place of the registered ones.
  using LocalActions = std::map<std::string, ActionHandler, std::less<>>;
  void enterDeskMode(DeskSend send, std::set<std::string, std::less<>> runHere, LocalActions local);

  // At a desk: asks the counter `op` (what only its records answer, such as a screen's view) and
  // answers what it said; none when this store is not a desk's. The counter's refusals throw.
  std::optional<nlohmann::json> askCounter(const std::string& op, const nlohmann::json& args);

  // A new store with the same actions and options, sharing this one's start-up, its state
  // initial. The desk bridge makes one per desk session and fills its state.
  std::unique_ptr<Store> createAppStore() const;

  const Operations& operations() const { return operations_; }
  const Catalogue& catalogue() const { return *catalogue_; }
  const base::Clock& clock() const;
  port::SecretWrapper& secrets();
  const StoreOptions& options() const { return options_; }
  // The host port; none outside the installed application.
  port::HostPort* host() const { return options_.host.get(); }
  void schedule(std::int64_t delayMs, std::function<void()> fn);
  // Held while a PIN is checked at the counter, so the checks of this store run one at a time.
  std::mutex& pinChecks() { return pinChecks_; }

 private:
  struct Flight;
  class Timers;

  Store(StoreOptions options, std::shared_ptr<Flight> flight);
  // A call's checks, gate and body. With `text`, a text action's body writes its text there and
  // the values answered are null.
  nlohmann::json run(const std::string& action, const nlohmann::json& args, Caller caller,
                     std::optional<std::string>* text);
  void startUp();
  // After the window shows: the speed structures left to build, built on their own thread.
  void startSpeedBuild(data::DbHandle& db);
  std::string findRole();
  void drain();

  StoreOptions options_;
  std::shared_ptr<const Catalogue> catalogue_;
  std::shared_ptr<const StoreEnvironment> environment_;
  std::shared_ptr<Flight> flight_;

  mutable std::mutex mutex_;  // guards the state, the listeners and the event queue
  std::shared_ptr<const StoreState> state_;
  struct Event {
    std::shared_ptr<const StoreState> next;
    std::shared_ptr<const StoreState> previous;
  };
  std::deque<Event> events_;
  bool draining_ = false;
  std::map<std::uint64_t, std::shared_ptr<const Listener>> listeners_;
  std::uint64_t nextListener_ = 1;

  std::mutex pinChecks_;
  std::mutex deskMutex_;
  std::shared_ptr<const DeskSend> deskSend_;
  std::set<std::string, std::less<>> runOnDesk_;
  std::shared_ptr<const LocalActions> deskLocal_;

  Operations operations_;
  std::once_flag secretsOnce_;
  std::shared_ptr<port::SecretWrapper> secrets_;
  std::unique_ptr<Timers> timers_;
  std::mutex speedBuilderMutex_;
  std::unique_ptr<data::SpeedBuilder> speedBuilder_;  // last: it reports into the state, so it stops first
};

// Runs `task` at most once at a time per key, across every store of the process: a caller that
// finds a task of its key running waits for it and gets its outcome (result or error) instead
// of starting another. Without a key the task simply runs.
nlohmann::json singleFlight(const void* key, const std::function<nlohmann::json()>& task);

// An answer as the JSON text a page receives: compact, with any text that is not UTF-8 written
// with replacement characters rather than refused.
std::string answerText(const nlohmann::json& answer);

// The positional arguments of a call as a list: none gives [], a single value [value].
nlohmann::json argumentList(const nlohmann::json& args);

}  // namespace kestro::state
