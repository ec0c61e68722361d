// The JSON forms of the payroll's records, one for every place that writes them: the run's
// stored `config_json`, the store actions' answers and the service operations screens call.
// Pure functions, thread-safe; names are the records' own (camelCase).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/payroll/payroll_engine.h"

namespace kestro::payroll {

nlohmann::json ratesJson(const PayrollRates& rates);
nlohmann::json tableJson(const PayeTable& table);
nlohmann::json payslipJson(const Payslip& slip);

}  // namespace kestro::payroll
