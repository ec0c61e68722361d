// What the Tax Setup screen shows and sends of the payroll: the payroll rates with their
// warning and two saves, and the PAYE table being edited (bands, the date it applies from, the
// earlier tables kept). The page hands back what is typed, as text; these read it exactly
// (a percentage "4.5" is 450 basis points, never through a float) and say what each save sends.
// Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/payroll/payroll_engine.h"

namespace kestro::payroll {

// A typed percentage as basis points, the number times 100 rounded half up: "4.5" → 450,
// "0.125" → 13. None for a blank, a sign, letters, more than one point, or above 100.
std::optional<std::int64_t> typedPercentBp(std::string_view text);
// Basis points as the screen shows a percentage: 450 → "4.5", 300 → "3", 13 → "0.13".
std::string percentField(std::int64_t bp);

// The "Payroll rates" section. `typed` holds the fields as typed, by key (a missing key shows
// the stored value).
nlohmann::json payrollRatesSection(const PayrollRates& stored, const nlohmann::json& typed,
                                   std::string_view baseCurrency, std::string_view today);

// The "PAYE tables" section. `typed` is {currency, period, effectiveFrom, bands: [{upTo, rate}]}
// as the page holds it (missing parts start from the newest stored table).
nlohmann::json payeTablesSection(const std::vector<PayeTable>& tables, const nlohmann::json& typed,
                                 std::string_view baseCurrency, std::string_view today);

}  // namespace kestro::payroll
