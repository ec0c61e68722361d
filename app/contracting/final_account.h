// A contract's final account: the contract sum moved by what the last measurement found of the
// provisional sums, the prime cost sums with their profit and attendance, the approved
// variations and the measured work, set against the gross certified so far.
//
// It only reads, through the handle given, the same records the certificates are worked from:
// the bill at the prices the contract was made at, the contract's variations and its
// certificates, so the account and the certificates never disagree on a figure.
#pragma once

#include <optional>
#include <string>

#include "app/contracting/contract_reports.h"
#include "app/data/database.h"

namespace kestro::contracting {

// None when the contract, or the bill of quantities it was made from, is not the business's.
std::optional<FinalAccountView> finalAccountFor(data::DbHandle& db, const std::string& businessId,
                                                const std::string& contractId);

}  // namespace kestro::contracting
