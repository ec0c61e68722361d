// The estimates' store actions, and what they share with the till's checkout and the estimate
// screens: the live project an estimate was started as, and the audit entry of an estimate rung
// up. Each action is a function of the store and its positional arguments; the contracting module
// gives each with its rule and audit entry.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/contracting/projects_service.h"
#include "app/data/database.h"
#include "app/state/store.h"

namespace kestro::contracting {

// listEstimates() → the business's estimates, newest first (at most 200).
nlohmann::json listEstimates(state::Store& store, const nlohmann::json& arguments);
// saveEstimate({id?, revision?, customerId?, customerName?, currency?, items?, notes?, validUntil?,
// leadTime?}) → the estimate as saved; a refusal throws its sentence and writes nothing.
nlohmann::json saveEstimate(state::Store& store, const nlohmann::json& arguments);
// estimateRevisions(estimate id) → its kept copies in revision order.
nlohmann::json estimateRevisions(state::Store& store, const nlohmann::json& arguments);
// setEstimateStatus(estimate id, "open" | "accepted" | "declined").
nlohmann::json setEstimateStatus(state::Store& store, const nlohmann::json& arguments);
// deleteEstimate(estimate id); refused while a live project was started from it.
nlohmann::json deleteEstimate(state::Store& store, const nlohmann::json& arguments);
// loadEstimateIntoCart(estimate id) → {ok, estimateId} or {ok false, error}.
nlohmann::json loadEstimateIntoCart(state::Store& store, const nlohmann::json& arguments);
// markEstimateConverted(estimate id, sale id).
nlohmann::json markEstimateConverted(state::Store& store, const nlohmann::json& arguments);

// The project started from the estimate that is not cancelled, or none.
std::optional<Project> liveProjectOfEstimate(data::DbHandle& db, const std::string& businessId,
                                             const std::string& estimateId);
// The audit entry "Estimate accepted and rung up as sale <sale id>", in the store's person's name.
void noteEstimateRungUp(state::Store& store, const std::string& estimateId, const std::string& saleId);

}  // namespace kestro::contracting
