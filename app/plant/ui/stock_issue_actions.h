// Stock issued from the shop's shelves to a contract, and brought back unused: the store actions
// and the panel under the chosen contract (`StockToJobPanel`). The panel's every text, figure and
// enabled state is worked out here; the page keeps what is typed and sends it back.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/store.h"

namespace kestro::plant {

// createStockIssue({contractId, billNo (or null), date, collectedBy, notes,
// lines [{productId, qtyMilli}]}) → {ok, id, number, costMinor} or {ok false, error}.
nlohmann::json createStockIssueAction(state::Store& store, const nlohmann::json& args);
// returnStockIssue(issue id, {date, lines [{issueLineId, qtyMilli}]}) → the same.
nlohmann::json returnStockIssueAction(state::Store& store, const nlohmann::json& args);

// "view.stockToJob" with {contractId, find (the text typed to add stock), typed {billNo, date,
// collectedBy, notes, lines [{productId, qty}]}, backFrom (an issue id), back {date, qty {line id:
// text}}, send ("issue" or "return"), result (the action's answer)} → the panel; with `send`
// {request} or {error}; with `result` {doneText}. Null without a business, for a contract that is
// not the business's, or for someone who may not read job costs.
nlohmann::json stockToJobView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::plant
