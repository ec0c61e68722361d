// The business profile a phone needs to write estimates: the business's details, the branch,
// the payment details shown on estimates and the active products by name in the root
// collator's order. Its stamp leaves out when it was made, so an unchanged price list is not
// sent again. Pure functions, thread-safe.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/data/core_repository_records.h"

namespace kestro::phones {

struct PhoneProfileInput {
  const data::Business& business;
  const data::Branch& branch;
  nlohmann::json paymentDetails;  // each detail as the till shows it, in order
  const std::vector<data::Product>& products;
  std::string nowIso;
};

// Compact JSON, members in their fixed order.
std::string buildPhoneProfile(const PhoneProfileInput& in);
// Lower-case hex SHA-256 of the profile's compact text without `exportedAt`.
std::string phoneProfileStamp(const std::string& profileText);

}  // namespace kestro::phones
