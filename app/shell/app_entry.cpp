#include "app/shell/app_entry.h"

#include <iostream>

#include "app/shell/backup_file.h"
#include "app/state/failure_sentence.h"
#include "app/shell/shell_error.h"
#include "app/shell/shell_view.h"

namespace kestro::shell {

using nlohmann::json;

// One thread running the calls posted to it in order; what is still waiting when it goes is
// dropped, what runs is finished.
class AppEntry::Lane {
 public:
  Lane() : thread_([this] { loop(); }) {}
  ~Lane() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      tasks_.clear();
    }
    cv_.notify_all();
    thread_.join();
  }
  // Posts the task unless one is already waiting: a timer that fires while the previous run is
  // still going does not pile up behind it.
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (stop_ || !tasks_.empty()) return;
      tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (stop_) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

AppEntry::AppEntry(AppEntryOptions options) : options_(std::move(options)) {
  // Plain copies of the shop that a killed backup or restore left behind go before anything
  // can start another.
  if (!options_.databasePath.empty()) removeLeftScratch(scratchHome(options_.databasePath));
  state::StoreOptions storeOptions;
  storeOptions.catalogue = options_.catalogue;
  storeOptions.host = options_.host;
  storeOptions.databasePath = options_.databasePath;
  storeOptions.clock = options_.clock;
  storeOptions.resumeDeskService = options_.resumeDeskService;
  storeOptions.enterDeskMode = options_.enterDeskMode;
  store_ = std::make_unique<state::Store>(std::move(storeOptions));
  // The timers' news carries the top bar itself, so the page need not ask for the till again.
  till_ = std::make_unique<sales::TillSession>(
      *store_,
      [this] {
        if (options_.emit) options_.emit(TILL_CHANGED_EVENT, till_->statusView());
      },
      [this] { return sequence_.load(); });

  timers_ = std::make_unique<HousekeepingTimers>(store_->clock(), [this](HousekeepingTask task) { fire(task); });
  backupLane_ = std::make_unique<Lane>();
  relayLane_ = std::make_unique<Lane>();
  listener_ = store_->subscribe([this](const state::StoreState& next, const state::StoreState&) { onChange(next); });
  timers_->observe(housekeepingConditions(*store_->state()));
  till_->observe(*store_->state(), chooseScreen(*store_->state()) == RootScreen::Till);
  if (options_.runTimers) {
    loop_ = std::make_unique<HousekeepingLoop>(*timers_);
    tillLoop_ = std::make_unique<sales::TillLoop>(*till_);
  }
}

AppEntry::~AppEntry() {
  tillLoop_.reset();
  loop_.reset();
  store_->unsubscribe(listener_);
  relayLane_.reset();
  backupLane_.reset();
}

void AppEntry::onChange(const state::StoreState& next) {
  const std::uint64_t seq = ++sequence_;
  if (timers_->observe(housekeepingConditions(next)) && loop_) loop_->wake();
  if (till_ && till_->observe(next, chooseScreen(next) == RootScreen::Till) && tillLoop_) tillLoop_->wake();
  if (options_.emit) {
    json payload = rootView(next);
    payload["seq"] = seq;
    options_.emit(STORE_CHANGED_EVENT, payload);
  }
}

void AppEntry::fire(HousekeepingTask task) {
  const std::string action(housekeepingAction(task));
  // Until the subsystem that owns the action registers it, the timer has nothing to call.
  if (!store_->catalogue().action(action)) return;
  Lane& lane = task == HousekeepingTask::ScheduledBackup ? *backupLane_ : *relayLane_;
  lane.post([this, action] {
    try {
      store_->call(action, json::array(), state::Caller::Program);
    } catch (const std::exception& e) {
      // Each action keeps its own record of how it went; nothing here shows it.
      std::cerr << "The housekeeping action " << action << " did not run: " << e.what() << '\n';
    }
  });
}

namespace {

// The names `respond` answers itself (views, the till, a manager's approval); every other one
// is the store's action.
bool shellAnswers(const std::string& name) {
  return name.starts_with("view.") || name.starts_with("till.") || name == "verifyManager";
}

template <class Answer>
Answer answering(const std::string& name, const std::function<Answer()>& respond) {
  try {
    return respond();
  } catch (const std::exception& e) {
    if (state::isUserSentence(e)) throw;
    // The page gets a sentence; what really happened is for whoever looks after the machine.
    std::cerr << "The call " << name << " failed: " << e.what() << '\n';
    throw ShellError(state::failureSentence(name, e));
  }
}

}  // namespace

json AppEntry::handle(const std::string& name, const json& args) {
  return answering<json>(name, [&] { return respond(name, args); });
}

std::string AppEntry::handleText(const std::string& name, const json& args) {
  return answering<std::string>(name, [&] {
    return shellAnswers(name) ? state::answerText(respond(name, args)) : store_->callText(name, args);
  });
}

json AppEntry::respond(const std::string& name, const json& args) {
  if (name.starts_with("view.") || name.starts_with("till.")) {
    if (auto why = state::whyNotBeforeLogin(name, *store_->state())) throw state::NotAllowedHere(name, *why);
  }
  if (name == "view.lockoutAlert") {
    // Read once when the back office opens, for a person with `settings` (the action refuses
    // anybody else); a failure counts as no notices.
    std::vector<LockoutNotice> notices;
    try {
      for (const json& n : store_->call("deskLockoutNotices")) {
        notices.push_back({n.value("staffName", ""), n.value("at", "")});
      }
    } catch (const std::exception&) {
      notices.clear();
    }
    auto alert = lockoutAlert(notices);
    return alert ? *alert : json(nullptr);
  }
  if (name == "view.setupWizard") keepSetupDraft(*store_, args);
  if (name.starts_with("till.")) {
    auto answer = till_->handle(std::string_view(name).substr(5), args);
    if (!answer) throw std::runtime_error("The till has no call named " + name.substr(5) + ".");
    return *answer;
  }
  if (name == "verifyManager") {
    // The till's line editor applies an override only with an approval a PIN just gave.
    json approver = store_->call(name, args);
    if (approver.is_object() && approver.contains("id") && approver["id"].is_string()) {
      till_->noteApproval(approver["id"].get<std::string>());
    }
    return approver;
  }
  if (name.starts_with("view.")) {
    // The sequence first: the state read after it is at least as new as the change it counts.
    const std::uint64_t seq = sequence_.load();
    const auto st = store_->state();
    // A desk holds no records: a screen's view, and every view query but the desk's own, is
    // read at the counter, as the person logged in here.
    if (st->isDesk() && !st->ctx && st->currentStaff && asksCounter(store_->catalogue(), name)) {
      try {
        if (auto answer = store_->askCounter(std::string(DESK_VIEW_PREFIX) + name, json::array({args}))) return *answer;
      } catch (const std::exception& e) {
        // A screen the counter cannot show here says why, in its place; other views fail as any.
        if (name != "view.screen") throw;
        return json{{"deskRefusal", deskScreenRefusal(state::isUserSentence(e) ? e.what() : "")}};
      }
    }
    if (const state::View* query = store_->catalogue().viewQuery(name)) return (*query)(*st, args);
    auto answer = viewQuery(*st, name, args, store_->clock().now());
    if (!answer) throw std::runtime_error("There is no view called " + name + ".");
    if (name == "view.root") (*answer)["seq"] = seq;
    return *answer;
  }
  return store_->call(name, args);
}

}  // namespace kestro::shell
