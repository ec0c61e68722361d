// The payroll's store actions (actions_payroll.cpp): the rates and PAYE tables, a run's preview
// and its posting, the pay an employee brought from the payroll used before, and what the books
// say is owed with its payment. Each is a body the payroll module gives with its rule; a body
// takes the store it runs in and its positional arguments, and works on the store's business.
// A body is named after its action, with "Action" after it where a function of the payroll
// already has the name (the run's own previewPayroll and postPayrollRun).
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kestro::state {
class Store;
}

namespace kestro::payroll {

// payrollRates() → {config, tables, currency} or null without a business.
nlohmann::json payrollRates(state::Store& store, const nlohmann::json& args);
// savePayrollRates(rates, confirm) → {ok} or {ok false, error}.
nlohmann::json savePayrollRates(state::Store& store, const nlohmann::json& args);
// savePayeTable(table {currency, period, effectiveFrom, bands [{upToMinor, rateBp}]}).
nlohmann::json savePayeTable(state::Store& store, const nlohmann::json& args);
// previewPayroll(period start, period end, lines, frequency = "monthly") → the preview or null.
nlohmann::json previewPayrollAction(state::Store& store, const nlohmann::json& args);
// postPayrollRun(period start, period end, lines, frequency = "monthly") → {ok} or {ok false, error}.
nlohmann::json postPayrollRunAction(state::Store& store, const nlohmann::json& args);
// openingYtdFor(employee id, year) → the employee's pay before Kestro that year, or null.
nlohmann::json openingYtdFor(state::Store& store, const nlohmann::json& args);
// saveOpeningYtd(employee id, year, figures or null) → {ok} or {ok false, error}.
nlohmann::json saveOpeningYtd(state::Store& store, const nlohmann::json& args);
// amountsOwed() → what the books say is owed today on the payroll's and VAT's accounts.
nlohmann::json amountsOwed(state::Store& store, const nlohmann::json& args);
// payOwed({kind, date, amountMinor, method, reference}) → {ok} or {ok false, error}.
nlohmann::json payOwed(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::payroll
