// Where an operation works: the business and branch the store has open and the person logged in,
// and the desk a session works from. Callers fill it from their own context, never from a record
// they were handed. A plain value.
#pragma once

#include <optional>
#include <string>

namespace kestro::data {

struct WorkScope {
  std::optional<std::string> businessId;
  std::optional<std::string> branchId;
  std::optional<std::string> staffId;
  std::optional<std::string> device;  // the desk a session works from, for the audit trail; none at the counter

  bool hasBusiness() const { return businessId && !businessId->empty(); }
  bool hasBranch() const { return branchId && !branchId->empty(); }
};

}  // namespace kestro::data
