// The JSON forms of the payroll's service methods, which the Payroll screen calls through
// `operations` ("payroll.listEmployees", ...). Each takes the screen's positional arguments,
// (business, ...) as the screens pass them, and runs on the handle given for the person of
// `state`; the business read or written is always the store's, whatever id a screen passed.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/data/database.h"
#include "app/state/state.h"

namespace kestro::payroll {

// payroll.listEmployees(business, all = false) → the employees, those who left with `all`.
nlohmann::json listEmployeesMethod(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& state);
// payroll.listRuns(business, limit) → the business's runs, at most `limit` (1 to 240; 24 if none).
nlohmann::json listRunsMethod(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& state);
// payroll.payslipsFor(run id) → the run's payslips; none for a run of another business.
nlohmann::json payslipsForMethod(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& state);
// payroll.saveEmployee(business, employee) → the employee's id, saved in the name of whoever is
// logged in. Throws PayrollError with the sentence that refuses the employee.
nlohmann::json saveEmployeeMethod(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& state);

}  // namespace kestro::payroll
