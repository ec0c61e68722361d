// The JSON forms of the income tax computation and its parts, as the store actions answer them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/payroll/income_tax_work.h"

namespace kestro::payroll {

nlohmann::json toJson(const QpdSchedule& s);
nlohmann::json toJson(const TaxProvision& p);
nlohmann::json toJson(const books::TaxComputation& c);
nlohmann::json toJson(const TaxComputation& c);

}  // namespace kestro::payroll
