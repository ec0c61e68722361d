// The till's estimate dialogs and the estimate print job as view queries: what "Save as
// estimate" and "Recall an estimate" show for the till's state and what was typed, and the A4
// page of an estimate (or of one of its kept revisions) with the buyer it is printed for.
// Read-only; thread-safe as the store's state is.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/contracting/estimate_document.h"
#include "app/state/state.h"

namespace kestro::contracting {

using EstimateViewQuery = std::function<nlohmann::json(const state::StoreState& state, const nlohmann::json& args)>;

// "view.saveAsEstimate" {number?}: the dialog's texts, the cart's summary and what it starts with;
// "view.recallEstimate" {search}: the estimates waiting for an answer that match;
// "view.estimatePrint" {estimateId, revision?, customerId?}: {html, jobName} or {error}.
std::vector<std::pair<std::string, EstimateViewQuery>> estimateDialogViewQueries();

// The document of the estimate as the store's business prints it today: the buyer is the
// customer given (or, without one, the estimate's own customer on file when `ownCustomer`).
EstimateDocument estimateDocumentFor(const state::StoreState& state, const Estimate& estimate,
                                     const std::optional<std::string>& customerId, bool ownCustomer);

}  // namespace kestro::contracting
