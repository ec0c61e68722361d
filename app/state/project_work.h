// What the project actions and the project screens share: where an action works (the open
// business, branch and person, from the store's own state), the JSON forms of a project and its
// row, and the detail of one project. Reads only; every write is the actions' own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/contracting/projects_service.h"
#include "app/state/services.h"
#include "app/state/state.h"

namespace kestro::state {

struct ProjectScope {
  std::string businessId;
  std::optional<std::string> branchId;
  std::optional<std::string> staffId;
};
// None when no business is open.
std::optional<ProjectScope> projectScope(const StoreState& st);

// {"ok": false, "error": sentence}.
nlohmann::json projectRefusal(std::string sentence);

// The project's own fields, camelCase.
nlohmann::json projectJson(const contracting::Project& p);
// The business's projects as rows (the project with its customer, estimate, currency, totals,
// deposit due, invoice and standing), newest first.
nlohmann::json projectRowsJson(Services& s, const std::string& businessId);
// {project (row), estimate or null, payments, badDebts, recoveries}, or null when the project
// is not the business's.
nlohmann::json projectDetailJson(Services& s, const std::string& businessId, const std::string& projectId);

// "Waiting for the deposit", "In progress", "Completed", "Cancelled"; the status itself when
// unknown.
std::string projectStatusLabel(const std::string& status);

}  // namespace kestro::state
