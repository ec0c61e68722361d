// An estimate written on the owner's phone, as the till checks it before it is taken in, and the
// receipt that tells the phone whether it was. The till checks the VAT and the totals against
// its own rules, not the pricing: a phone may quote what it likes. Pure functions, thread-safe.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/data/core_repository_records.h"

namespace kestro::phones {

struct PhoneEstimateCheck {
  bool ok = false;
  std::string error;  // the sentence for the phone's user when not ok
  // The estimate as the till keeps it: the members read, trimmed, totals worked out.
  nlohmann::json estimate;
  // The phone's customer, kept when it has an id and a name; texts trimmed, blanks null.
  std::optional<nlohmann::json> customer;
};

// `nowIso` stands for a creation or change time the phone did not give.
PhoneEstimateCheck checkPhoneEstimate(const nlohmann::json& message, const data::Business& business,
                                      const std::string& nowIso);

// {kind, version, estimateId, number, status, reason, at}, compact.
std::string buildEstimateReceipt(const std::optional<std::string>& estimateId, const std::optional<std::string>& number,
                                 bool ok, const std::optional<std::string>& reason, const std::string& atIso);

}  // namespace kestro::phones
