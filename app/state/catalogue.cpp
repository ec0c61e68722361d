#include "app/state/catalogue.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/data/core_repository_records.h"
#include "app/data/permissions.h"

namespace kestro::state {

// The loop takes references, so the answer points into ADMIN_GROUPS itself and not at a copy. Null
// means an unknown id, which `checkScreen` turns into a fault.
const AdminGroup* adminGroup(std::string_view id) {
  for (const AdminGroup& g : ADMIN_GROUPS) {
    if (g.id == id) return &g;
  }
  return nullptr;
}

// --- Builder ---

void ModuleBuilder::action(const ActionEntry& entry, ActionHandler handler, AtCounter atCounter) {
  catalogue_.checkName(entry.name, "action");
  catalogue_.checkAudit(entry.name, entry.audit);
  if (!handler) throw std::logic_error(std::string(entry.name) + " was given without a body.");
  // `emplace` would silently keep an older entry of the same name; `checkName` has refused
  // duplicates by now, so this one goes in.
  catalogue_.actions_.emplace(std::string(entry.name),
                              Catalogue::Action{entry, std::move(handler), {}, atCounter, module_});
}

// Files the action twice over: `handler` parses the text for callers that want values, and `text`
// keeps the body that gives the text directly. A recorded action is refused because the audit
// pipeline works on a JSON result.
void ModuleBuilder::textAction(const ActionEntry& entry, TextActionHandler handler, AtCounter atCounter) {
  if (entry.audit.recorded()) throw std::logic_error(std::string(entry.name) + " is recorded, so it answers values.");
  if (!handler) throw std::logic_error(std::string(entry.name) + " was given without a body.");
  // The lambda takes its own copy, since the original is moved into `text` below.
  ActionHandler values = [handler](Store& store, const nlohmann::json& args) {
    return nlohmann::json::parse(handler(store, args));
  };
  action(entry, std::move(values), atCounter);
  // `action` has returned without throwing, so the entry is there to be found.
  catalogue_.actions_.find(entry.name)->second.text = std::move(handler);
}

// Replaces only the body: the entry with its rule and audit, and `atCounter`, stay as first given.
// The action must come from this module or one gathered earlier, and a planned action does not
// count, as it is not in `actions_`.
void ModuleBuilder::standIn(std::string_view name, ActionHandler handler) {
  auto it = catalogue_.actions_.find(name);
  if (it == catalogue_.actions_.end()) throw std::logic_error(std::string(name) + " is no action to stand in for.");
  if (!handler) throw std::logic_error(std::string(name) + " was given without a body.");
  it->second.handler = std::move(handler);
  // Without this, a replaced text action would keep its old text body beside the new handler.
  it->second.text = nullptr;
  it->second.module = module_;
}

void ModuleBuilder::planned(std::span<const ActionEntry> entries) {
  for (const ActionEntry& entry : entries) {
    // Planned actions share the kind "action" with real ones, so once an action is given for real
    // its planned entry has to go, or `gather` throws.
    catalogue_.checkName(entry.name, "action");
    catalogue_.checkAudit(entry.name, entry.audit);
    catalogue_.planned_.push_back(entry);
  }
}

void ModuleBuilder::serviceMethod(const ServiceEntry& entry, ServiceMethod method) {
  if (entry.name.find('.') == std::string_view::npos) {
    throw std::logic_error(std::string(entry.name) + " is not named service.method.");
  }
  catalogue_.checkName(entry.name, "service method");
  catalogue_.checkAudit(entry.name, entry.audit);
  catalogue_.services_.emplace(std::string(entry.name), Catalogue::Service{entry, std::move(method)});
}

void ModuleBuilder::screen(const AdminScreen& entry, View view) {
  catalogue_.checkName(entry.id, "screen");
  catalogue_.checkScreen(entry);
  catalogue_.screens_.push_back(entry);
  // The view is optional here, unlike in `viewQuery`; a screen without one is still listed, and
  // `screenView` answers null for it.
  if (view) catalogue_.screenViews_.emplace(std::string(entry.id), std::move(view));
}

void ModuleBuilder::plannedScreens(std::span<const AdminScreen> entries) {
  for (const AdminScreen& entry : entries) {
    // Planned screens share the names of the real ones but stay in a list of their own, which
    // `screens` does not read.
    catalogue_.checkName(entry.id, "screen");
    catalogue_.checkScreen(entry);
    catalogue_.plannedScreens_.push_back(entry);
  }
}

void ModuleBuilder::viewQuery(std::string_view name, View view) {
  if (!name.starts_with("view.")) throw std::logic_error(std::string(name) + " is not named view.<name>.");
  catalogue_.checkName(name, "view query");
  if (!view) throw std::logic_error(std::string(name) + " was given without a view.");
  catalogue_.viewQueries_.emplace(std::string(name), std::move(view));
}

void ModuleBuilder::viewQueryHere(std::string_view name, View view) {
  // Runs first so that a refused name never reaches `viewsHere_`. Only the view is moved, so
  // `name` can still be used below.
  viewQuery(name, std::move(view));
  catalogue_.viewsHere_.emplace(name);
}

void ModuleBuilder::admitBeforeLogin(std::string_view name) { catalogue_.beforeLogin_.emplace(name); }

void ModuleBuilder::onDatabaseOpen(OpenStage stage, OpenStep step) {
  // Steps of all stages share one list; `openSteps` filters it, so within a stage they keep the
  // order they were given in.
  catalogue_.openSteps_.emplace_back(stage, std::move(step));
}

void ModuleBuilder::onContextLoad(LoadStep step) { catalogue_.loadSteps_.push_back(std::move(step)); }

void ModuleBuilder::onCounterStart(StartStep step) { catalogue_.startSteps_.push_back(std::move(step)); }

void ModuleBuilder::stateFields(StateFields fields) { catalogue_.stateFields_.push_back(std::move(fields)); }

void ModuleBuilder::atLogout(StateEdit edit) { catalogue_.logoutSteps_.push_back(std::move(edit)); }

void ModuleBuilder::addExtension(const void* key, std::shared_ptr<const void> value) {
  // The key is the address of an Extension object, which `extensions` looks up again and whose
  // type it casts the value back to; the value must therefore really be of that type. A multimap
  // puts equal keys in insertion order, which gives the module order.
  catalogue_.extensions_.emplace(key, std::move(value));
}

// --- Gathering and its checks ---

void Catalogue::checkName(std::string_view name, std::string_view kind) {
  if (name.empty()) throw std::logic_error("A " + std::string(kind) + " was given without a name.");
  // The kind is part of the key, so an action and a screen may share a name: "action stock" and
  // "screen stock" are two entries, while a second "action stock" is refused.
  std::string key = std::string(kind) + ' ' + std::string(name);
  if (!names_.emplace(std::move(key), kind).second) {
    throw std::logic_error("The " + std::string(kind) + " " + std::string(name) + " is given twice.");
  }
}

void Catalogue::checkAudit(std::string_view name, const AuditSpec& audit) const {
  // Read and Cart operations leave no row, so their category, label and entity are not looked at.
  if (!audit.recorded()) return;
  const bool knownCategory = std::any_of(AUDIT_CATEGORIES.begin(), AUDIT_CATEGORIES.end(),
                                         [&](const AuditCategory& c) { return c.key == audit.category; });
  if (!knownCategory) {
    throw std::logic_error(std::string(name) + " is filed under " + std::string(audit.category) +
                           ", which is no category of the audit trail.");
  }
  // `auditLabel` answers a recorded entry's label as it stands, so an empty one would show as
  // blank instead of falling back to the name.
  if (audit.label.empty()) throw std::logic_error(std::string(name) + " is recorded without a label.");
  if (audit.entity.present()) {
    const bool knownTable = std::any_of(data::AUDITED_TABLES.begin(), data::AUDITED_TABLES.end(),
                                        [&](std::string_view t) { return t == audit.entity.table; });
    if (!knownTable) {
      throw std::logic_error(std::string(name) + " pictures the table " + std::string(audit.entity.table) +
                             ", which the audit trail does not picture.");
    }
  }
}

void Catalogue::checkScreen(const AdminScreen& screen) const {
  if (adminGroup(screen.group) == nullptr) {
    throw std::logic_error("The screen " + std::string(screen.id) + " is in the group " + std::string(screen.group) +
                           ", which the back office does not have.");
  }
  // A permission without a bit is one the permissions table does not know.
  if (data::permissionBit(screen.needsPermission) == 0) {
    throw std::logic_error("The screen " + std::string(screen.id) + " needs " + std::string(screen.needsPermission) +
                           ", which is no permission.");
  }
}

std::shared_ptr<const Catalogue> Catalogue::gather(std::span<const Module* const> modules) {
  // The constructor is private, so `std::make_shared` cannot be used here.
  std::shared_ptr<Catalogue> catalogue(new Catalogue());
  auto add = [&](const Module& module) {
    if (std::find(catalogue->modules_.begin(), catalogue->modules_.end(), module.name) != catalogue->modules_.end()) {
      throw std::logic_error("The module " + std::string(module.name) + " is listed twice.");
    }
    catalogue->modules_.push_back(module.name);
    ModuleBuilder builder(*catalogue, module.name);
    module.contribute(builder);
  };
  // The store's module goes first so that the others can stand in for its actions. Listing it in
  // `modules` as well is refused as a duplicate.
  add(storeModule());
  for (const Module* module : modules) add(*module);
  // Stable, so screens of equal order stay in module order: orders 10, 20, 10 come out as the
  // first 10, the last 10, then 20. Views are kept by screen id and are not affected.
  std::stable_sort(catalogue->screens_.begin(), catalogue->screens_.end(),
                   [](const AdminScreen& a, const AdminScreen& b) { return a.order < b.order; });
  return catalogue;
}

std::shared_ptr<const Catalogue> Catalogue::storeOnly() {
  // Gathered on the first call and kept until the program ends; C++ makes this initialisation
  // thread-safe.
  static const std::shared_ptr<const Catalogue> only = gather({});
  return only;
}

// --- Lookups ---

const Catalogue& StoreState::catalogue() const {
  // The fallback may be dereferenced from a temporary pointer because the static in `storeOnly`
  // keeps that catalogue alive.
  return environment && environment->catalogue ? *environment->catalogue : *Catalogue::storeOnly();
}

const Catalogue::Action* Catalogue::action(std::string_view name) const {
  auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : &it->second;
}

const Catalogue::Service* Catalogue::serviceMethod(std::string_view name) const {
  auto it = services_.find(name);
  return it == services_.end() ? nullptr : &it->second;
}

std::vector<std::string> Catalogue::actionNames() const {
  std::vector<std::string> out;
  out.reserve(actions_.size());
  // The map is ordered by key, so the names come out sorted and not in module order.
  for (const auto& [name, action] : actions_) out.push_back(name);
  return out;
}

std::vector<std::string> Catalogue::serviceMethodNames() const {
  std::vector<std::string> out;
  out.reserve(services_.size());
  for (const auto& [name, service] : services_) out.push_back(name);
  return out;
}

std::string Catalogue::auditLabel(std::string_view name) const {
  // An action that is not recorded does not end the search, so its name can still find a label
  // further down.
  if (const Action* a = action(name); a && a->entry.audit.recorded()) return std::string(a->entry.audit.label);
  if (const Service* s = serviceMethod(name); s && s->entry.audit.recorded()) return std::string(s->entry.audit.label);
  for (const ActionEntry& p : planned_) {
    if (p.name == name && p.audit.recorded()) return std::string(p.audit.label);
  }
  for (const auto& legacy : LEGACY_AUDIT_ACTIONS) {
    if (legacy.action == name) return std::string(legacy.label);
  }
  // A row whose action is no longer known still shows something: the stored text itself.
  return std::string(name);
}

std::vector<AdminScreen> Catalogue::screens(const data::Business* business) const {
  // No business and an unset switch both count as off.
  const bool contracting = business && business->contracting.value_or(false);
  const bool restaurant = business && business->restaurant.value_or(false);
  std::vector<AdminScreen> out;
  for (const AdminScreen& s : screens_) {
    if (s.feature == Feature::Contracting && !contracting) continue;
    if (s.feature == Feature::Restaurant && !restaurant) continue;
    out.push_back(s);
  }
  return out;
}

const View* Catalogue::screenView(std::string_view id) const {
  auto it = screenViews_.find(id);
  return it == screenViews_.end() ? nullptr : &it->second;
}

const View* Catalogue::viewQuery(std::string_view name) const {
  auto it = viewQueries_.find(name);
  return it == viewQueries_.end() ? nullptr : &it->second;
}

std::vector<const OpenStep*> Catalogue::openSteps(OpenStage stage) const {
  std::vector<const OpenStep*> out;
  for (const auto& [s, step] : openSteps_) {
    // The pointers lead into `openSteps_`, so they are good only while the caller keeps the
    // catalogue alive.
    if (s == stage) out.push_back(&step);
  }
  return out;
}

}  // namespace kestro::state
