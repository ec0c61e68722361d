// A contract's final account as the store and the service-method table answer
// it: the same JSON both ways, null without a business, with contracting
// switched off, or for a contract that is not the business's. The contracting
// module gives each its rule.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "app/data/database.h"
#include "app/state/store.h"

namespace kestro::contracting {

nlohmann::json finalAccountJson(data::DbHandle& db, const std::string& businessId, const std::string& contractId);

// The store action finalAccountFor(contract id) → FinalAccountView or null.
nlohmann::json finalAccountAction(state::Store& store, const nlohmann::json& args);

// {id} of a contract → {html, jobName "<number> final account"} of its final
// account, or null (a person without estimates or accounting, contracting off,
// a contract not the business's).
nlohmann::json finalAccountPrintView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::contracting
