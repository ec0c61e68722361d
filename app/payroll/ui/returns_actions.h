// The store actions of the PAYE and NSSA returns (actions_returns.cpp), and the returns due that
// the Glance shows. Each action is a body the payroll module gives with its rule; it takes the
// store it runs in and its positional arguments, and works on the store's business.
// returnsOverview's body is named returnsOverviewAction: the returns' own reading has the name.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace kestro::state {
class Store;
}

namespace kestro::payroll {

// payeReturnFor(month) and nssaReturnFor(month) → the return's position or null.
nlohmann::json payeReturnFor(state::Store& store, const nlohmann::json& args);
nlohmann::json nssaReturnFor(state::Store& store, const nlohmann::json& args);
// returnsOverview() → the rows of the Returns screen's overview.
nlohmann::json returnsOverviewAction(state::Store& store, const nlohmann::json& args);
// saveTarmsPaye(month, amount or null) → {ok} or {ok false, error}.
nlohmann::json saveTarmsPaye(state::Store& store, const nlohmann::json& args);
// markReturnFiled({head, month, filedOn or null, reference}) → {ok} or {ok false, error}.
nlohmann::json markReturnFiled(state::Store& store, const nlohmann::json& args);
// payReturn({head, month, date, amountMinor, method, reference}) → {ok, entryId} or {ok false, error}.
nlohmann::json payReturn(state::Store& store, const nlohmann::json& args);
// linkReturnPayment({head, month, entryId}) → {ok} or {ok false, error}.
nlohmann::json linkReturnPayment(state::Store& store, const nlohmann::json& args);
// postTarmsDifference({month, date, how}) → {ok, entryId} or {ok false, error}.
nlohmann::json postTarmsDifference(state::Store& store, const nlohmann::json& args);
// recordReturnPenalty({head, month, date, amountMinor, from, note}) → {ok, entryId} or {ok false, error}.
nlohmann::json recordReturnPenalty(state::Store& store, const nlohmann::json& args);

// Last month's PAYE and NSSA returns with their states, for the dashboard: [{head, label,
// fileBy, state}]; empty without a business.
nlohmann::json returnsDue(state::Store& store, const std::string& today);

}  // namespace kestro::payroll
