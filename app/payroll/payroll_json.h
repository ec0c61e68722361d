// The JSON forms of the payroll's records, one for every place that writes them: the run's
// stored `config_json`, the store actions' answers and the service operations screens call.
// Pure functions, thread-safe; names are the records' own (camelCase).
#pragma once

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "app/payroll/payroll_engine.h"

namespace kestro::payroll {

nlohmann::json ratesJson(const PayrollRates& rates);
nlohmann::json tableJson(const PayeTable& table);
nlohmann::json payslipJson(const Payslip& slip);
// The rates of `ratesJson` read back (a field missing keeps its default); none when `given`
// is not an object or a figure in it is not a whole number.
std::optional<PayrollRates> ratesFromJson(const nlohmann::json& given);

}  // namespace kestro::payroll
