// The store actions of income tax (actions_income_tax.cpp) and of the QPD returns
// (actions_qpd_return.cpp). Each is a body the payroll module gives with its rule; it takes the
// store it runs in and its positional arguments, and touches only the open business's rows.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kestro::state {
class Store;
}

namespace kestro::payroll {

// taxComputation(year, currency) → the year's computation or null.
nlohmann::json taxComputation(state::Store& store, const nlohmann::json& args);
// postIncomeTax({year, currency}) → {ok, totalMinor, date, datedToday} or {ok false, error}.
nlohmann::json postIncomeTax(state::Store& store, const nlohmann::json& args);
// reverseIncomeTax({year, currency, reason}) → {ok, date, datedToday} or {ok false, error}.
nlohmann::json reverseIncomeTax(state::Store& store, const nlohmann::json& args);
// recordTaxAssessment({year, currency, assessedMinor, assessedOn}) → {ok, differenceMinor} or
// {ok false, error}.
nlohmann::json recordTaxAssessment(state::Store& store, const nlohmann::json& args);
// saveTaxYear(year, currency, {lossBroughtForwardMinor, qpdsPaidMinor, estimatedTaxMinor, notes,
// tradingBegan}) → {ok} or {ok false, error}.
nlohmann::json saveTaxYear(state::Store& store, const nlohmann::json& args);
// addTaxAdjustment(year, currency, {description, effect, amountMinor}) → {ok, id} or {ok false, error}.
nlohmann::json addTaxAdjustment(state::Store& store, const nlohmann::json& args);
// removeTaxAdjustment(id) → {ok} or {ok false, error}.
nlohmann::json removeTaxAdjustment(state::Store& store, const nlohmann::json& args);
// addQpdPayment(year, currency, {paidOn, amountMinor, reference, paidFrom}) → {ok, id, entryId}
// or {ok false, error}.
nlohmann::json addQpdPayment(state::Store& store, const nlohmann::json& args);
// removeQpdPayment(id) → {ok} or {ok false, error}; a posted payment's journal is reversed today.
nlohmann::json removeQpdPayment(state::Store& store, const nlohmann::json& args);

// qpdReturnFor(year, quarter, currency = base) → {ret, filing} or null.
nlohmann::json qpdReturnFor(state::Store& store, const nlohmann::json& args);
// markQpdFiled({year, quarter, filedOn or null, reference}) → {ok} or {ok false, error}.
nlohmann::json markQpdFiled(state::Store& store, const nlohmann::json& args);
// itf12bFor(year, quarter) → the ITF 12B or null.
nlohmann::json itf12bFor(state::Store& store, const nlohmann::json& args);
// adoptQpdEstimate(year, amount) → {ok} or {ok false, error}.
nlohmann::json adoptQpdEstimate(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::payroll
