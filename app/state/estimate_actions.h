// What the estimates' store actions share with the till's checkout and the estimate screens:
// the live project an estimate was started as, and the audit entry of an estimate rung up.
#pragma once

#include <optional>
#include <string>

#include "app/contracting/projects_service.h"
#include "app/data/database.h"
#include "app/state/store.h"

namespace kestro::state {

// The project started from the estimate that is not cancelled, or none.
std::optional<contracting::Project> liveProjectOfEstimate(data::DbHandle& db, const std::string& businessId,
                                                          const std::string& estimateId);
// The audit entry "Estimate accepted and rung up as sale <sale id>", in the store's person's name.
void noteEstimateRungUp(Store& store, const std::string& estimateId, const std::string& saleId);

}  // namespace kestro::state
