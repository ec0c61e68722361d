// The store actions of the Business Settings screen's branch and banking details. A banking
// block or a branch is always the open business's: an id of another business's record is
// refused, never taken over. Each saves, writes its trail entry and reloads the context; the
// bodies run in the store that calls them, on its thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/store.h"

namespace kestro::shell {

// saveBranch({id, name, address, timezone}) → {ok}; nothing without a database.
nlohmann::json saveBranchAction(state::Store& store, const nlohmann::json& args);
// savePaymentDetail(block) → {ok, id, message}; a block without an id is added at the end.
nlohmann::json savePaymentDetailAction(state::Store& store, const nlohmann::json& args);
// retirePaymentDetail(id or {id}) → {ok, message}: off every document, kept on record.
nlohmann::json retirePaymentDetailAction(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::shell
