// The estimate as a project reads it: what was quoted, to whom, and whether it was turned into
// a sale, with the one status change a project makes to it.
//
// Interim: these calls stand in for the estimates service (`estimates.get`,
// `estimates.list` and `estimates.setStatus`) and are to be replaced by it once that service is in the registry.
// They work over the handle given (the database or a transaction's).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/database.h"

namespace kestro::contracting {

struct QuotedEstimate {
  std::string id;
  std::string businessId;
  std::string number;
  std::optional<std::string> customerId;
  std::optional<std::string> customerName;  // the name quoted to
  std::string currency;
  std::int64_t subtotalMinor = 0;
  std::int64_t vatMinor = 0;
  std::int64_t totalMinor = 0;
  std::optional<std::string> leadTime;
  std::string status = "open";  // as stored: "open", "accepted" or "declined"
  std::optional<std::string> convertedSaleId;
};

std::optional<QuotedEstimate> quotedEstimate(data::DbHandle& db, const std::string& id);

// The business's estimates that could still become a project: not declined, never rung up,
// newest first. (Whether one already has a live project is the projects' to say.)
std::vector<QuotedEstimate> estimatesWaiting(data::DbHandle& db, const std::string& businessId);

// Sets the stored status; links the sale only when one is given and never clears a link.
void setEstimateStatus(data::DbHandle& db, const std::string& id, const std::string& status,
                       const std::optional<std::string>& convertedSaleId = std::nullopt);

// Stores the customer an estimate was quoted to by name, once an account is opened for them.
void setEstimateCustomer(data::DbHandle& db, const std::string& id, const std::string& customerId);

}  // namespace kestro::contracting
