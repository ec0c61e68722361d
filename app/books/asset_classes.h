// The classes of fixed assets every business starts with, and their seeding.
//
// Rates live in the data, not in code: these are only the rows a business is given; the
// register reads the `asset_class` table. Seeding is safe to repeat and to run from two callers
// at once: a class whose business and name already exist is skipped, never changed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/data/database.h"

namespace kestro::books {

struct AssetClassSeed {
  std::string_view name;
  std::int64_t depreciationBp;    // accounting depreciation a year
  std::int64_t initialAllowanceBp;  // tax: initial allowance
  std::int64_t annualAllowanceBp;   // tax: annual allowance
  std::optional<std::int64_t> costCapMinor;
};

// All straight line.
inline constexpr std::array<AssetClassSeed, 7> DEFAULT_ASSET_CLASSES = {{
    {"Land", 0, 0, 0, std::nullopt},
    {"Commercial buildings", 250, 0, 250, std::nullopt},
    {"Plant and machinery", 1000, 2500, 2500, std::nullopt},
    {"Motor vehicles (commercial)", 2000, 2500, 2500, std::nullopt},
    {"Motor vehicles (passenger)", 2000, 2500, 2500, 1000000},
    {"Furniture and fittings", 1000, 2500, 2500, std::nullopt},
    {"Computers and office equipment", 3333, 2500, 2500, std::nullopt},
}};

// Inserts the classes of DEFAULT_ASSET_CLASSES the business lacks (by name), in one
// transaction (a savepoint inside the caller's); answers how many were added.
int ensureAssetClasses(data::DbHandle& db, const std::string& businessId);

}  // namespace kestro::books
