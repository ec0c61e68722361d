// Taking in an estimate written on the owner's phone: checked against the till's own VAT and
// totals, kept under the phone's id so a re-sent estimate replaces its earlier copy as a new
// revision (an unchanged copy writes nothing), and its customer matched or added. A phone never
// overwrites what the till holds of its own: an id held by another business's estimate or by
// one the till numbered itself is refused, and a customer is only ever inserted.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/data/core_repository_records.h"
#include "app/data/database.h"

namespace kestro::phones {

inline constexpr const char* IMPORT_NOT_READY = "The till is not ready.";
inline constexpr const char* IMPORT_UNREADABLE = "This file could not be read. Send it from the phone again.";
inline constexpr const char* IMPORT_IDENTITY_HELD = "The till already holds another estimate under this one's identity.";

// An estimate file or package larger than this is not read.
inline constexpr std::size_t PHONE_ESTIMATE_MAX_BYTES = 2 * 1024 * 1024;

struct PhoneEstimateImportInput {
  const data::Business& business;
  std::string branchId;  // the working branch, for an estimate the till does not hold yet
  std::optional<std::string> tillId;
  std::optional<std::string> staffId;  // who is logged in, none when nobody
  std::string nowIso;
};

struct PhoneEstimateImport {
  bool ok = false;
  std::string error;       // the sentence when not ok
  nlohmann::json estimate;  // the record as the till holds it now
  bool customerAdded = false;
  bool written = false;  // false for a copy the till already held unchanged
};

// Every refusal is answered, never thrown; a database failure throws and writes nothing.
PhoneEstimateImport importPhoneEstimate(data::DbHandle& db, const std::string& text, const PhoneEstimateImportInput& in);

// "EST-M", any digits, "-", six digits.
bool isPhoneEstimateNumber(const std::string& number);

}  // namespace kestro::phones
