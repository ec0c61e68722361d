// The action catalogue: one row for each of the store's 358 actions and each of the 51 service
// methods screens may call, holding both its operation rule (where it may run, who may run it)
// and its audit entry (what the trail records of it).
//
// The rows are constants in one table, so a name can never have a rule without an audit entry
// or the other way round. Handlers are registered separately by the subsystem that builds them;
// a handler can only be registered under a name of this table. Thread-safe (read-only).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "app/state/audit.h"
#include "app/state/operation_rules.h"

namespace kestro::state {

struct ActionEntry {
  std::string_view name;
  OperationRule rule;
  AuditSpec audit;
  int subsystem = 0;  // the subsystem whose work the action is
};

struct ServiceEntry {
  std::string_view name;  // "service.method"
  OperationRule rule;
  AuditSpec audit;
};

inline constexpr std::size_t ACTION_COUNT = 358;
inline constexpr std::size_t SERVICE_METHOD_COUNT = 51;

std::span<const ActionEntry> actionCatalogue();
std::span<const ServiceEntry> serviceCatalogue();
// By name; none for a name the catalogue lacks.
const ActionEntry* findAction(std::string_view name);
const ServiceEntry* findServiceMethod(std::string_view name);

}  // namespace kestro::state
