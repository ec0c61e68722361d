// The statements and their checks as the pages and desks receive them: camelCase members,
// amounts in cents.
#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/books/cash_flows.h"
#include "app/books/statement_checks.h"
#include "app/books/statements.h"

namespace kestro::books {

// Refuses dates that are not real days ("Choose a period with real dates.") and a period that
// runs backwards ("Choose a period whose first day is not after its last.").
void checkStatementPeriod(const books::Period& period);

nlohmann::json toJson(const books::CashFlowStatement& statement);
nlohmann::json toJson(const books::StatementCheck& check);
nlohmann::json toJson(const std::vector<books::StatementCheck>& checks);

}  // namespace kestro::books
