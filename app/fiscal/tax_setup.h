// What the Tax Setup screen shows of VAT: the registration as Business Settings holds it, the
// standard rates in law, and the VAT registration threshold with the save it offers.
//
// Pure functions, thread-safe. The screen writes only through `saveBusiness`, with the changes
// the view hands it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/data/core_repository_records.h"

namespace kestro::fiscal {

// The authority's page that says where the threshold stands (a setting).
inline constexpr std::string_view VAT_REGISTRATION_PAGE_NAME = "ZIMRA's VAT registration page";
inline constexpr std::string_view VAT_REGISTRATION_PAGE_URL = "https://www.zimra.co.zw/domestic-taxes/vat";
inline constexpr std::int64_t DEFAULT_VAT_THRESHOLD_MINOR = 2500000;

// A typed threshold in cents: digits with at most two after the point (thousands separators
// "," allowed); none for anything else.
std::optional<std::int64_t> typedThreshold(std::string_view text);

// "5 March 2026"; none for a text that is no calendar date.
std::optional<std::string> longEnglishDate(std::string_view date);

// The VAT and threshold sections. `typed` is the threshold field as typed (none: as stored);
// `today` the local date the save records.
nlohmann::json taxSetupVatView(const data::Business& business, const std::optional<std::string>& typed,
                               std::string_view today);

}  // namespace kestro::fiscal
