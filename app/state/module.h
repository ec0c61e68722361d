// What a module of the application hands the store, and the one way it hands it.
//
// A module is a name and one function that makes its contributions to a `ModuleBuilder`: its
// actions (each given with the rule that says where it may run and the audit entry that says
// what the trail keeps of it, so no body exists without both), the service methods its screens
// may call, its screens in the back office with their views, its view queries, the fields it
// adds to the page's view of the state, the work it does when the database is opened, when the
// context is loaded and when the counter starts, and values it offers other modules under a
// typed key (`Extension`).
//
// Nothing registers itself. The composition root lists the modules a program links and
// `Catalogue::gather` (catalogue.h) collects them once; a module that is not listed contributes
// nothing, so no screen or menu entry exists for a subsystem that is not built. The builder is
// used only while its module's function runs, on one thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

#include "app/data/database.h"
#include "app/port/secrets.h"
#include "app/state/audit.h"
#include "app/state/operation_rules.h"

namespace kestro::data {
struct Business;
}

namespace kestro::state {

class Catalogue;
class Store;
struct ExistingIds;
struct LoadedContext;
struct StoreState;

// One store action's rule and audit entry, under its name.
struct ActionEntry {
  std::string_view name;
  OperationRule rule;
  AuditSpec audit;
};

// One service method a screen may call through `operations` ("service.method").
struct ServiceEntry {
  std::string_view name;
  OperationRule rule;
  AuditSpec audit;
};

// The body of one action: the store it runs in and its positional arguments (a JSON list).
using ActionHandler = std::function<nlohmann::json(Store& store, const nlohmann::json& args)>;
// The body of a read whose answer is large enough that building it as JSON values costs more
// than reading it: it answers the JSON text itself, written as `answerText` would write the
// values (the same bytes), so a page receives it as it is and a C++ caller reads it back.
using TextActionHandler = std::function<std::string(Store& store, const nlohmann::json& args)>;

// When the counter's own store makes the rule's person test (logged in, `manage`, one of its
// keys: `whyNotPermitted`) before a body runs. A person's own call (a page's) is always tested,
// so no page or script skips what the screens check before they offer the operation.
enum class AtCounter {
  Admit,            // a person's own calls only; an action calling it is not held to it
  SameAsManagement  // every call, also one another action makes while it runs
};

// The one view function: what a screen, dialog or panel shows for the state and the query's
// arguments (what the person has typed so far). Views write nothing.
using View = std::function<nlohmann::json(const StoreState& state, const nlohmann::json& args)>;

// A service method's JSON form: its positional arguments, run on the store's database handle
// for the person of `state`.
using ServiceMethod =
    std::function<nlohmann::json(data::DbHandle& db, const nlohmann::json& args, const StoreState& state)>;

// --- The back office's screens ---

struct AdminGroup {
  std::string_view id;
  std::string_view label;
  std::string_view icon;  // the name of the group's icon in the page's icon set
};
// The navigation groups a screen may belong to, in the order the back office shows them.
inline constexpr std::array<AdminGroup, 8> ADMIN_GROUPS = {{
    {"selling", "Selling", "selling"},
    {"contracting", "Contracting", "contracting"},
    {"kitchen", "Kitchen", "kitchen"},
    {"stock", "Products and stock", "stock"},
    {"money", "Money and accounts", "money"},
    {"reports", "Reports", "reports"},
    {"zimra", "ZIMRA and payments", "zimra"},
    {"settings", "Control Hub", "settings"},
}};
const AdminGroup* adminGroup(std::string_view id);

// Which of the business's switches a screen needs.
enum class Feature : std::uint8_t { Always, Contracting, Restaurant };

// One entry of the back office's screen registry.
struct AdminScreen {
  std::string_view id;
  std::string_view label;
  std::string_view group;            // an ADMIN_GROUPS id
  std::string_view needsPermission;  // one permission key
  bool counterOnly = false;          // only the counter may show it
  Feature feature = Feature::Always;
  // Where the entry stands among all entries: the registry is read in this order.
  int order = 0;
};

// --- Work at start-up ---

// When a step runs while the counter's database is opened: after the migrations and before the
// speed structures are made; once they are made, when a business exists; or last, always.
enum class OpenStage : std::uint8_t { BeforeSpeedStructures, WithBusiness, Always };
// `existing` is null when no business has been set up yet.
using OpenStep = std::function<void(data::DbHandle& db, const ExistingIds* existing)>;
// Adds the module's part of the context (after the store's own fields are read).
using LoadStep = std::function<void(data::DbHandle& db, port::SecretWrapper& secrets, LoadedContext& context)>;
// After a counter's start with a business, without waiting for anything.
using StartStep = std::function<void(Store& store)>;
// Adds the module's fields of the state to the page's view of it (`storeView`).
using StateFields = std::function<void(const StoreState& state, nlohmann::json& view)>;
// A change to the state made inside another (a logout's).
using StateEdit = std::function<void(StoreState& state)>;

// A value modules offer one another under a key of the module that reads them (the checkout's
// hooks, say): the key's owner declares it once, `inline const Extension<T> KEY{"name"}`, and
// every module that links it may contribute a value. Keys are told apart by their address.
template <class T>
class Extension {
 public:
  constexpr explicit Extension(std::string_view name) : name_(name) {}
  Extension(const Extension&) = delete;
  Extension& operator=(const Extension&) = delete;
  std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

class ModuleBuilder {
 public:
  ModuleBuilder(const ModuleBuilder&) = delete;
  ModuleBuilder& operator=(const ModuleBuilder&) = delete;

  // An action with its rule and audit entry.
  void action(const ActionEntry& entry, ActionHandler handler, AtCounter atCounter = AtCounter::Admit);
  // An action answering its JSON text. Only for reads the trail does not record: a recorded
  // outcome is read from the answer's values.
  void textAction(const ActionEntry& entry, TextActionHandler handler, AtCounter atCounter = AtCounter::Admit);
  // A new body for an action an earlier module gave, under that action's rule and audit entry:
  // for tests that stand in for work they do not test. Throws for a name no module gave.
  void standIn(std::string_view name, ActionHandler handler);
  // Rules and audit entries kept for actions the module will have: checked with the others,
  // contributing nothing until their bodies exist.
  void planned(std::span<const ActionEntry> entries);
  // A service method; without `method` the rule stands and a call is refused after its check.
  void serviceMethod(const ServiceEntry& entry, ServiceMethod method = {});
  // A screen of the back office; `view` draws it ("view.screen"), none when the page draws it
  // from its own calls.
  void screen(const AdminScreen& entry, View view = {});
  // Screens kept for what the module will have; checked, and never shown.
  void plannedScreens(std::span<const AdminScreen> entries);
  // A view query, "view.<name>". At a desk, whose records are the counter's, it is asked of the
  // counter; one the desk answers from its own state (`here`) is never sent.
  void viewQuery(std::string_view name, View view);
  void viewQueryHere(std::string_view name, View view);
  // An action or view the counter runs with nobody logged in (to start, be set up, show the
  // login, log somebody in); every other one answers "Log in first." there.
  void admitBeforeLogin(std::string_view name);
  void onDatabaseOpen(OpenStage stage, OpenStep step);
  void onContextLoad(LoadStep step);
  void onCounterStart(StartStep step);
  void stateFields(StateFields fields);
  // What a logout clears of the module's state, in the logout's own change.
  void atLogout(StateEdit edit);
  template <class T>
  void extend(const Extension<T>& key, T value) {
    addExtension(&key, std::make_shared<const T>(std::move(value)));
  }

 private:
  friend class Catalogue;
  ModuleBuilder(Catalogue& catalogue, std::string_view module) : catalogue_(catalogue), module_(module) {}
  void addExtension(const void* key, std::shared_ptr<const void> value);

  Catalogue& catalogue_;
  std::string_view module_;
};

struct Module {
  std::string_view name;
  std::function<void(ModuleBuilder& builder)> contribute;
};

}  // namespace kestro::state
