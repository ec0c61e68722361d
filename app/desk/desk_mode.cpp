/*
 * Runs the store as a desk that works on the counter's data. `deskModeEntry` gives the store a
 * sender for remote actions and handlers for local ones, then `enter` reads the pairing, makes a
 * client and fetches the people for the login screen. Login fetches the context, and an action not
 * listed as read-only fetches it again after it succeeds. Marks on the answers show whether the
 * counter has moved on since the last fetch. What the user should see, problems included, goes
 * into the store's state.
 */
#include "app/desk/desk_mode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/desk/desk_context.h"
#include "app/shell/shell_view.h"
#include "app/state/operation_rules.h"
#include "app/state/store.h"

namespace kestro::desk {

using nlohmann::json;

namespace {
namespace mode_detail {

// Actions named here skip the context reload after they succeed. An unlisted name costs one more
// call but leaves the desk current; listing an action that changes the context would leave old
// data on show. The array size is written out and has to change with the list, since a larger size
// would add empty names.
constexpr std::array<std::string_view, 59> READ_ONLY = {
    "glance", "glanceLayout", "vatSchedules", "vatGlance", "logAudit", "deskLockoutNotices", "listEstimates",
    "listProjects", "projectDetail", "customerAccount", "vat7", "taxCurrencies", "assetRegister",
    "previewDepreciation", "listManualJournals", "ageParties", "previewRevaluation", "buildAccountantPack",
    "listBoqs", "boqDetail", "listBoqResources", "boqRevision", "listContracts", "contractDetail",
    "certificateDetail", "equipmentRegister", "equipmentDetail", "equipmentBookings", "dispatchList", "hireList",
    "hirePreview", "jobCostOptions", "jobCostReport", "jobCostAlerts", "siteRegister", "labourMonth", "notePhotos",
    "phoneRoles", "contractsSchedule", "retentionReport", "plantUtilisation", "plantExceptions", "whtReport",
    "labourReport", "finalAccountFor", "hireAgreementFor", "siteRegisterWeek", "companyDocuments", "packFile",
    "tenderList", "tenderDetail", "tenderPack", "tenderAlerts", "assetReconciliation", "capitalAllowances",
    "taxComputation", "previewPayroll", "stockOnHand", "listCreditNotes"};

// Names the store is told to run on the desk instead of sending them. `init`, `runSetup` and
// `chooseInstallRole` get no handler from `deskModeEntry`; the other nine do.
constexpr std::array<const char*, 12> LOCAL = {"init",          "runSetup",        "login",        "logout",
                                               "reloadContext", "refreshInventory", "chooseInstallRole",
                                               "lookForCounters", "pairDesk",      "reconnectDesk",
                                               "forgetCounter", "checkDeskChanges"};

constexpr const char* ONLY_A_DESK = "Only a desk pairs with a counter.";
constexpr const char* NEEDS_INSTALLED = "Pairing needs Kestro POS installed on this desk.";

// A missing argument and one of another type both read as an empty string.
std::string textArg(const json& args, std::size_t i) {
  return args.is_array() && args.size() > i && args[i].is_string() ? args[i].get<std::string>() : std::string();
}

// The state behind one store's desk mode, shared by the functions handed to that store. It refers
// to the store without owning it, so the store must outlive it. The mutex covers only the client
// pointer, and the two marks are atomic because answers may arrive on several threads.
class DeskMode {
 public:
  DeskMode(state::Store& store, std::shared_ptr<DeskTransport> transport, DeskClientOptions options)
      : store_(store), transport_(std::move(transport)), options_(std::move(options)) {}

  void enter() {
    // The old client goes first, so an action started while the pairing is being read fails as
    // unpaired and does not use the old session.
    setClient(nullptr);
    // Applied inside the same `setState` as the outcome, so the cleared state and its reason
    // appear together.
    const auto base = [](state::StoreState& s) {
      s.installRole = "desk";
      s.ctx.reset();
      s.context = std::make_shared<const state::LoadedContext>();
      s.needsSetup = false;
      s.needsRoleChoice = false;
      s.currentStaff.reset();
      s.deskPeople = json::array();
      s.deskBusinessName.reset();
      s.deskChangedElsewhere = false;
    };
    // Stays null without a transport, which leads to the unpaired branch below.
    json pairing = nullptr;
    if (transport_ && transport_->pairing) {
      try {
        pairing = transport_->pairing();
      } catch (const std::exception& e) {
        // A pairing that is gone or cannot be read leaves the desk unpaired, with the reason.
        const std::string why = e.what();
        store_.setState([&](state::StoreState& s) {
          base(s);
          s.deskProblem = state::DeskProblem{"unpaired", why};
          s.ready = true;
        });
        return;
      }
    }
    if (!pairing.is_object()) {
      store_.setState([&](state::StoreState& s) {
        base(s);
        s.deskProblem = deskProblemOf("unpaired");
        s.ready = true;
      });
      return;
    }
    // Marks of an earlier pairing must not count. With 50 left over and a counter now at 12, its
    // changes would go unnoticed until its mark passed 50.
    highest_ = 0;
    atLoad_ = 0;
    DeskClientOptions options = options_;
    // Taken from `options_`, which is never overwritten, so entering again wraps the caller's
    // callback once and not several times over.
    const auto outer = options_.onMark;
    options.onMark = [this, outer](std::int64_t mark) {
      // Keeps the maximum without a lock. A failed exchange reloads `seen`, and the loop ends once
      // the mark is no longer higher: if 9 and 8 arrive together over 7, the result is 9 in either
      // order.
      std::int64_t seen = highest_.load();
      while (mark > seen && !highest_.compare_exchange_weak(seen, mark)) {
      }
      if (outer) outer(mark);
    };
    setClient(std::make_shared<DeskClient>(transport_, std::move(options)));
    store_.setState([&](state::StoreState& s) {
      base(s);
      s.deskProblem.reset();
    });
    // Puts its own failures into the state and does not throw them, so `ready` is set afterwards
    // even when the counter is silent.
    loadPeople();
    store_.setState([](state::StoreState& s) { s.ready = true; });
  }

  json remote(const std::string& op, const json& args, bool reload) {
    // The local copy keeps this client alive through the call even if `enter` or `forget` replaces
    // it meanwhile.
    const auto client = currentClient();
    if (!client) throw DeskProblemError(deskProblemOf("unpaired"));
    json result;
    try {
      result = client->call(op, args);
    } catch (const std::exception& e) {
      // The state learns of the problem, and the caller still gets the exception for its own
      // message.
      take(e);
      throw;
    }
    // Any successful answer proves that the counter can be reached again.
    clearUnreachable();
    if (reload) {
      try {
        loadContext(*client);
      } catch (const std::exception& e) {
        // The action reached the counter; a context that could not follow is only shown.
        take(e);
      }
    } else {
      noteChange();
    }
    return result;
  }

  // Answers {"ok":false,"reason":...} where other actions throw, so the login screen can show the
  // sentence.
  json login(const json& args) {
    const auto client = currentClient();
    if (!client) return {{"ok", false}, {"reason", UNPAIRED_MESSAGE}};
    try {
      const json value = client->call("login", json::array({textArg(args, 0), textArg(args, 1)}));
      if (value.is_object() && value.contains("staff") && value["staff"].is_object()) {
        const data::Staff person = staffFromView(value["staff"]);
        store_.setState([&](state::StoreState& s) { s.currentStaff = person; });
      }
      loadContext(*client);
      store_.setState([](state::StoreState& s) { s.deskProblem.reset(); });
      return {{"ok", true}};
    } catch (const std::exception& e) {
      take(e);
      return {{"ok", false}, {"reason", e.what()}};
    }
  }

  json logout() {
    // The person is cleared before the call, so the screen does not wait for the counter.
    store_.setState([](state::StoreState& s) { s.currentStaff.reset(); });
    const auto client = currentClient();
    if (!client) return nullptr;
    try {
      client->call("logout");
    } catch (const std::exception&) {
      // Logged out here whatever the counter says; its session runs out by itself.
    }
    // Needed when the call failed, because the client drops its session by itself only on an ok
    // answer. The people are then asked for without a session.
    client->endSession();
    loadPeople();
    return nullptr;
  }

  json reload() {
    const auto client = currentClient();
    if (!client || !client->loggedIn()) return nullptr;
    try {
      loadContext(*client);
    } catch (const std::exception& e) {
      take(e);
      throw;
    }
    return nullptr;
  }

  json lookForCounters() {
    if (!transport_ || !transport_->lookForCounters) return json::array();
    return transport_->lookForCounters();
  }

  json pair(const json& args) {
    if (!store_.state()->isDesk()) throw std::runtime_error(ONLY_A_DESK);
    if (!transport_ || !transport_->pair) throw std::runtime_error(NEEDS_INSTALLED);
    // If pairing throws, `enter` is not reached and the present state stays. After success,
    // `enter` reads the new pairing and builds a client for it.
    const json info = transport_->pair(textArg(args, 0), textArg(args, 1), textArg(args, 2));
    enter();
    return info;
  }

  // Tries the cheap way first: with a session and a person, one context fetch is enough. Otherwise
  // it starts over with `enter`.
  json reconnect() {
    const auto client = currentClient();
    if (client && client->loggedIn() && store_.state()->currentStaff) {
      try {
        loadContext(*client);
        store_.setState([](state::StoreState& s) { s.deskProblem.reset(); });
        return nullptr;
      } catch (const std::exception& e) {
        take(e);
        // `enter` would throw the session away, so it follows only when a login is needed anyway.
        // After another failure the client is kept and `take` has already stored any desk problem.
        if (dynamic_cast<const DeskLoginNeeded*>(&e) == nullptr) return nullptr;
      }
    }
    enter();
    return nullptr;
  }

  json forget() {
    if (!store_.state()->isDesk()) return nullptr;
    // The host forgets first; if that throws, the client and the state are left as they were.
    if (transport_ && transport_->forget) transport_->forget();
    setClient(nullptr);
    store_.setState([](state::StoreState& s) {
      s.deskProblem = deskProblemOf("unpaired");
      s.currentStaff.reset();
      s.deskPeople = json::array();
      s.deskBusinessName.reset();
    });
    return nullptr;
  }

  json checkChanges() {
    const auto client = currentClient();
    if (!client || !client->loggedIn()) return nullptr;
    try {
      // The returned value is not used: the mark reaches `highest_` through `onMark` during the
      // call, and `noteChange` then compares. Failures go into the state only, so a regular check
      // does not raise an error.
      client->call("mark");
      clearUnreachable();
      noteChange();
    } catch (const std::exception& e) {
      take(e);
    }
    return nullptr;
  }

 private:
  std::shared_ptr<DeskClient> currentClient() {
    std::lock_guard lock(mutex_);
    return client_;
  }
  void setClient(std::shared_ptr<DeskClient> client) {
    std::lock_guard lock(mutex_);
    client_ = std::move(client);
  }

  void clearUnreachable() {
    if (const auto& p = store_.state()->deskProblem; p && p->kind == "unreachable") {
      store_.setState([](state::StoreState& s) {
        // Tested again inside the update, because another thread may have stored a different
        // problem since the first look.
        if (s.deskProblem && s.deskProblem->kind == "unreachable") s.deskProblem.reset();
      });
    }
  }

  void loadContext(DeskClient& client) {
    const json answer = client.call("context");
    // The call has already passed its mark to `onMark`, so this copy includes it. With an answer
    // marked 23 both values are 23, and `noteChange` stays quiet until a 24 arrives.
    atLoad_ = highest_.load();
    auto loaded = std::make_shared<const state::LoadedContext>(contextFromAnswer(answer));
    std::optional<data::Staff> person;
    if (answer.is_object() && answer.contains("currentStaff") && answer["currentStaff"].is_object()) {
      person = staffFromView(answer["currentStaff"]);
    }
    store_.setState([&](state::StoreState& s) {
      s.context = loaded;
      // An answer without a person leaves the one already logged in.
      if (person) s.currentStaff = person;
      s.deskChangedElsewhere = false;
    });
  }

  void noteChange() {
    // The second test avoids a state update when the notice is already showing. Only `loadContext`
    // and `enter` clear it.
    if (highest_.load() > atLoad_.load() && !store_.state()->deskChangedElsewhere) {
      store_.setState([](state::StoreState& s) { s.deskChangedElsewhere = true; });
    }
  }

  void loadPeople() {
    const auto client = currentClient();
    if (!client) return;
    try {
      const json value = client->call("people");
      // Anything but an array counts as nobody, so the login screen gets a list in every case.
      json people = value.is_object() && value.contains("people") && value["people"].is_array() ? value["people"]
                                                                                                 : json::array();
      std::optional<std::string> name;
      if (value.is_object() && value.contains("business") && value["business"].is_object()) {
        const json& b = value["business"];
        // The trading name wins and the registered `name` is used only without one; if neither is
        // text, the name stays empty.
        if (b.value("trading_name", json()).is_string()) name = b["trading_name"].get<std::string>();
        if (!name && b.value("name", json()).is_string()) name = b["name"].get<std::string>();
      }
      store_.setState([&](state::StoreState& s) {
        s.deskPeople = people;
        s.deskBusinessName = name;
        s.deskProblem.reset();
      });
    } catch (const DeskProblemError& e) {
      const auto problem = e.problem();
      store_.setState([&](state::StoreState& s) { s.deskProblem = problem; });
    } catch (const std::exception& e) {
      const std::string why = e.what();
      // Errors that are not desk problems are stored as "unreachable" with their own sentence, so
      // the next successful remote action clears them.
      store_.setState([&](state::StoreState& s) { s.deskProblem = state::DeskProblem{"unreachable", why}; });
    }
  }

  // Takes a desk's error into the state: an unreachable counter keeps the person logged in,
  // any other problem logs them out, a needed login only logs them out.
  void take(const std::exception& e) {
    // Refusals and plain errors match neither branch: they change nothing in the state and concern
    // only the caller.
    if (const auto* problem = dynamic_cast<const DeskProblemError*>(&e)) {
      const auto p = problem->problem();
      store_.setState([&](state::StoreState& s) {
        s.deskProblem = p;
        if (p.kind != "unreachable") s.currentStaff.reset();
      });
    } else if (dynamic_cast<const DeskLoginNeeded*>(&e) != nullptr) {
      store_.setState([](state::StoreState& s) { s.currentStaff.reset(); });
    }
  }

  state::Store& store_;
  std::shared_ptr<DeskTransport> transport_;
  DeskClientOptions options_;
  std::mutex mutex_;
  std::shared_ptr<DeskClient> client_;
  // The highest mark seen on an answer since `enter`; `atLoad_` is the value it had when the
  // context was last fetched.
  std::atomic<std::int64_t> highest_{0};
  std::atomic<std::int64_t> atLoad_{0};
};

}  // namespace mode_detail
}  // namespace

using namespace mode_detail;

bool isReadOnlyAtDesk(std::string_view action) {
  return std::find(READ_ONLY.begin(), READ_ONLY.end(), action) != READ_ONLY.end();
}

std::function<void(state::Store&)> deskModeEntry(std::shared_ptr<DeskTransport> transport,
                                                 DeskClientOptions clientOptions) {
  return [transport, clientOptions](state::Store& store) {
    auto mode = std::make_shared<DeskMode>(store, transport, clientOptions);
    state::DeskSend send = [mode](const std::string& name, const json& args) {
      // The order matters: view names go unchanged, then names with a dot become operations, and
      // the rest are actions. So "a.b" travels as "operation:a.b" and "listBoqs" as
      // "action:listBoqs"; only plain actions can cause a reload.
      if (name.starts_with(shell::DESK_VIEW_PREFIX)) return mode->remote(name, args, false);
      if (name.find('.') != std::string::npos) return mode->remote("operation:" + name, args, false);
      return mode->remote("action:" + name, args, !isReadOnlyAtDesk(name));
    };
    std::set<std::string, std::less<>> runHere(LOCAL.begin(), LOCAL.end());
    state::Store::LocalActions local;
    // Each handler holds a reference to `mode`, which keeps it alive for as long as the store
    // keeps the handlers.
    local["login"] = [mode](state::Store&, const json& args) { return mode->login(args); };
    local["logout"] = [mode](state::Store&, const json&) { return mode->logout(); };
    local["reloadContext"] = [mode](state::Store&, const json&) { return mode->reload(); };
    local["refreshInventory"] = [mode](state::Store&, const json&) { return mode->reload(); };
    local["lookForCounters"] = [mode](state::Store&, const json&) { return mode->lookForCounters(); };
    local["pairDesk"] = [mode](state::Store&, const json& args) { return mode->pair(args); };
    local["reconnectDesk"] = [mode](state::Store&, const json&) { return mode->reconnect(); };
    local["forgetCounter"] = [mode](state::Store&, const json&) { return mode->forget(); };
    local["checkDeskChanges"] = [mode](state::Store&, const json&) { return mode->checkChanges(); };
    store.enterDeskMode(std::move(send), std::move(runHere), std::move(local));
    // Comes last, so the store already has its sender and handlers when `enter` sets `ready`.
    mode->enter();
  };
}

}  // namespace kestro::desk
