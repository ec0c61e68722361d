// Data Health's store actions: the checks with what the screen needs beside them, and the
// corrections. Each correction is one transaction that finds its items again on the
// transaction's handle and changes a record only while it is still as it was found, so running
// one twice changes nothing the second time; every record it changes gets a row in the
// corrections log. The bodies run in the store that calls them, on its thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/data/database.h"
#include "app/state/store.h"

namespace kestro::shell {

// dataHealth() → what `dataHealthFor` answers for today.
nlohmann::json dataHealthAction(state::Store& store, const nlohmann::json& args);
// applyDataFix({check} or {check, saleId, customerId}) → {ok, fixed, skipped, message} or
// {ok false, error}.
nlohmann::json applyDataFixAction(state::Store& store, const nlohmann::json& args);

// What dataHealth answers: {checks, customers, debtors, creditors}, null without a business.
nlohmann::json dataHealthFor(const state::StoreState& state, const std::string& today);
// One row of the corrections log (a new id, `appliedAt`, the person), on the handle given.
void recordCorrection(data::DbHandle& db, const std::string& businessId, const std::string& checkId,
                      const std::string& targetTable, const std::string& targetId, const std::string& beforeJson,
                      const std::string& afterJson, const std::string& note, const std::optional<std::string>& staffId,
                      const std::string& appliedAt);

}  // namespace kestro::shell
