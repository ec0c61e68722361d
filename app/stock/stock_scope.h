// What a stock action works under: the business and branch the store has open and the staff
// member logged in. Callers fill it from their own context, never from a record they were handed.
#pragma once

#include <optional>
#include <string>

namespace kestro::stock {

struct StockScope {
  std::optional<std::string> businessId;
  std::optional<std::string> branchId;
  std::optional<std::string> staffId;
  std::optional<std::string> device;  // the desk a session works from, for the audit trail; none at the counter

  bool hasBusiness() const { return businessId && !businessId->empty(); }
  bool hasBranch() const { return branchId && !branchId->empty(); }
};

}  // namespace kestro::stock
