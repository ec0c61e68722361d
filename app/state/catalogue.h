// The modules of one program, gathered: every action with its rule, audit entry and body, the
// service methods, the back office's screens and their views, the view queries, and the work
// the modules do at start-up, looked up by name.
//
// `gather` runs each module's function once, the store's own module first, and checks what
// they gave before anything runs: every name is given once (actions and planned actions, service
// methods, screens, view queries), every recorded entry files under a category of the trail and
// pictures a table the trail knows, and every screen names a group and a permission that exist.
// A fault there is the program's, so it is thrown as std::logic_error naming it. The catalogue
// is read-only afterwards and safe to read from any thread; stores share it.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/module.h"

namespace kestro::state {

class Catalogue {
 public:
  struct Action {
    ActionEntry entry;
    ActionHandler handler;  // for a text action, its text read back
    TextActionHandler text;  // a text action's own body; none for the others
    AtCounter atCounter = AtCounter::Admit;
    std::string_view module;
  };
  struct Service {
    ServiceEntry entry;
    ServiceMethod method;  // empty: the rule stands, and a call is refused after its check
  };

  // Throws std::logic_error for the first fault found.
  static std::shared_ptr<const Catalogue> gather(std::span<const Module* const> modules);
  // The store's own module alone.
  static std::shared_ptr<const Catalogue> storeOnly();

  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // By name; none for a name no linked module gave.
  const Action* action(std::string_view name) const;
  const Service* serviceMethod(std::string_view name) const;
  std::vector<std::string> actionNames() const;
  std::vector<std::string> serviceMethodNames() const;
  std::size_t actionCount() const { return actions_.size(); }
  std::size_t serviceMethodCount() const { return services_.size(); }
  // The rules kept for actions to come, checked with the others (for tests and reviews).
  const std::vector<ActionEntry>& plannedActions() const { return planned_; }

  // The label to show for an audit row's action: an action's or service method's that is
  // recorded, else the free-form action's (LEGACY_AUDIT_ACTIONS), else the action text itself.
  std::string auditLabel(std::string_view action) const;

  // The registry for this business, in order: an entry needing the contracting or restaurant
  // switch only with it on. No business: neither.
  std::vector<AdminScreen> screens(const data::Business* business) const;
  const View* screenView(std::string_view id) const;
  const View* viewQuery(std::string_view name) const;
  // A view query a desk answers itself rather than asking the counter.
  bool viewRunsHere(std::string_view name) const { return viewsHere_.contains(name); }
  bool admittedBeforeLogin(std::string_view name) const { return beforeLogin_.contains(name); }

  std::vector<const OpenStep*> openSteps(OpenStage stage) const;
  const std::vector<LoadStep>& loadSteps() const { return loadSteps_; }
  const std::vector<StartStep>& startSteps() const { return startSteps_; }
  const std::vector<StateFields>& stateFields() const { return stateFields_; }
  const std::vector<StateEdit>& logoutSteps() const { return logoutSteps_; }

  // What the linked modules offer under `key`, in module order.
  template <class T>
  std::vector<const T*> extensions(const Extension<T>& key) const {
    std::vector<const T*> out;
    auto range = extensions_.equal_range(&key);
    for (auto it = range.first; it != range.second; ++it) out.push_back(static_cast<const T*>(it->second.get()));
    return out;
  }

 private:
  friend class ModuleBuilder;
  Catalogue() = default;
  void checkName(std::string_view name, std::string_view kind);
  void checkAudit(std::string_view name, const AuditSpec& audit) const;
  void checkScreen(const AdminScreen& screen) const;

  std::vector<std::string_view> modules_;
  std::map<std::string, Action, std::less<>> actions_;
  std::map<std::string, Service, std::less<>> services_;
  std::vector<ActionEntry> planned_;
  std::vector<AdminScreen> screens_;
  std::vector<AdminScreen> plannedScreens_;
  std::map<std::string, View, std::less<>> screenViews_;
  std::map<std::string, View, std::less<>> viewQueries_;
  std::set<std::string, std::less<>> beforeLogin_;
  std::set<std::string, std::less<>> viewsHere_;
  std::vector<std::pair<OpenStage, OpenStep>> openSteps_;
  std::vector<LoadStep> loadSteps_;
  std::vector<StartStep> startSteps_;
  std::vector<StateFields> stateFields_;
  std::vector<StateEdit> logoutSteps_;
  std::multimap<const void*, std::shared_ptr<const void>> extensions_;
  std::map<std::string, std::string_view, std::less<>> names_;  // every name given → its kind
};

// The store's own module: init, reloadContext, refreshInventory, login, logout, verifyManager,
// deskLockoutNotices, dismissDeskLockoutNotices, logAudit and saveStaff.
const Module& storeModule();

}  // namespace kestro::state
