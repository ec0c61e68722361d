// What the project actions and the project screens share: where an action works (the open
// business, branch and person, from the store's own state), the JSON forms of a project and its
// row, and the detail of one project. Reads only; every write is the actions' own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/contracting/projects_service.h"
#include "app/data/database.h"
#include "app/sales/checkout.h"
#include "app/state/state.h"

namespace kestro::contracting {

struct ProjectScope {
  std::string businessId;
  std::optional<std::string> branchId;
  std::optional<std::string> staffId;
};
// None when no business is open.
std::optional<ProjectScope> projectScope(const state::StoreState& st);

// {"ok": false, "error": sentence}.
nlohmann::json projectRefusal(std::string sentence);

// The project's own fields, camelCase.
nlohmann::json projectJson(const Project& p);
// The business's projects as rows (the project with its customer, estimate, currency, totals,
// deposit due, invoice and standing), newest first.
nlohmann::json projectRowsJson(data::DbHandle& db, const std::string& businessId);
// {project (row), estimate or null, payments, badDebts, recoveries}, or null when the project
// is not the business's.
nlohmann::json projectDetailJson(data::DbHandle& db, const std::string& businessId, const std::string& projectId);

// Inside the sale's own transaction: the project is read again, so two tills cannot invoice
// one job, and its estimate is linked to this sale unless another sale took it first.
void invoiceProjectWithinSale(data::DbHandle& tx, const sales::CheckoutProject& given, const sales::SaleView& view,
                              const std::string& staffId);

// "Waiting for the deposit", "In progress", "Completed", "Cancelled"; the status itself when
// unknown.
std::string projectStatusLabel(const std::string& status);

}  // namespace kestro::contracting
