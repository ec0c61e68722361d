// What the statements, their checks and the accountant pack read from the books of the open
// business: the gathering half of the pure functions in app/books/statements.h,
// cash_flows.h, statement_checks.h and accountant_pack.h.
//
// Each function reads through the services it builds on the handle it is given (the store's,
// from a state) and changes nothing. Dates are local "YYYY-MM-DD"; the caller has checked them.
// Amounts are cents of the base currency.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/books/accountant_pack.h"
#include "app/books/cash_flows.h"
#include "app/books/statement_checks.h"
#include "app/books/statements.h"
#include "app/data/database.h"
#include "app/state/state.h"
#include "app/stock/stock_scope.h"

namespace kestro::books {

// The period's statement of cash flows, with cash at the start (to the day before `from`) and
// at the end (to `to`).
books::CashFlowStatement cashFlowStatementFor(data::DbHandle& db, const std::string& businessId,
                                              const std::string& from, const std::string& to);

// Where the figures are read: the open business, its till (none on a machine without one) and
// the stock scope of the branch.
struct StatementsScope {
  data::Business business;
  std::optional<data::Till> till;
  stock::StockScope stock;
};
StatementsScope statementsScope(const state::StoreState& state);

// The checks of the period, in their order. `today` is the local date.
std::vector<books::StatementCheck> statementChecksFor(data::DbHandle& db, const StatementsScope& scope,
                                                      const std::string& from, const std::string& to,
                                                      const std::string& today);
std::vector<books::StatementCheck> statementChecksFor(const state::StoreState& state, const std::string& from,
                                                      const std::string& to, const std::string& today);

// The accountant pack's files for the period. `preparedAt` is the UTC "YYYY-MM-DD HH:MM".
std::vector<books::PackFile> accountantPackFor(data::DbHandle& db, const StatementsScope& scope,
                                               const std::string& from, const std::string& to,
                                               const std::string& preparedAt);
std::vector<books::PackFile> accountantPackFor(const state::StoreState& state, const std::string& from,
                                               const std::string& to, const std::string& preparedAt);

}  // namespace kestro::books
