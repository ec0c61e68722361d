// Depreciation worked out from the register: what each asset has due at a month's end, the run
// that charges the difference from what was posted, and the register as the screen shows it.
// Pure functions over records read from the rows; amounts in cents of the asset's currency,
// rates in basis points.
//
// Depreciation runs from the month an asset was first used (never the day it was bought), on
// the full cost, and stops at the residual value. The register shows what was posted
// (`accumulatedMinor`), never a recomputation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::books {

struct DepreciableAsset {
  std::string id;
  std::string description;
  std::string assetClassId;  // "" when none
  std::int64_t costMinor = 0;
  std::int64_t residualMinor = 0;
  std::string currency;
  std::string acquiredOn;
  std::optional<std::string> broughtIntoUse;
  std::optional<std::string> disposedOn;
  std::int64_t accumulatedMinor = 0;
};

struct DepreciationClass {
  std::string id;
  std::string name;
  std::int64_t depreciationBp = 0;
  std::string method = "straight_line";  // or "reducing"
};

struct DepreciationRunLine {
  std::string assetId;
  std::string description;
  std::int64_t chargeMinor = 0;
  std::int64_t accumulatedMinor = 0;  // after the charge
  std::int64_t netBookValueMinor = 0;

  bool operator==(const DepreciationRunLine&) const = default;
};

struct SkippedAsset {
  std::string assetId;
  std::string description;
  std::string reason;

  bool operator==(const SkippedAsset&) const = default;
};

struct DepreciationRun {
  std::string periodStart;
  std::string periodEnd;
  std::string currency;
  std::vector<DepreciationRunLine> lines;
  std::int64_t totalChargeMinor = 0;
  std::vector<SkippedAsset> skipped;
};

// The accumulated depreciation due at `periodEnd` ("YYYY-MM-DD"): the stored figure where
// nothing more can be due.
std::int64_t accumulatedDue(const DepreciableAsset& asset, const DepreciationClass& cls, std::string_view periodEnd);

// `month`: any date text whose first seven characters are the month.
DepreciationRun depreciationRun(std::string_view month, std::string_view currency,
                                const std::vector<DepreciableAsset>& assets,
                                const std::vector<DepreciationClass>& classes);

struct AssetRegisterRow {
  std::string assetId;
  std::string description;
  std::string className;
  std::string acquiredOn;
  std::optional<std::string> broughtIntoUse;
  std::int64_t costMinor = 0;
  std::int64_t accumulatedMinor = 0;
  std::int64_t netBookValueMinor = 0;
  std::optional<std::string> disposedOn;
  std::optional<std::string> note;
};

struct AssetRegisterView {
  std::string currency;
  std::vector<AssetRegisterRow> rows;
  std::int64_t totalCostMinor = 0;
  std::int64_t totalAccumulatedMinor = 0;
  std::int64_t totalNetBookValueMinor = 0;
};

AssetRegisterView assetRegisterView(const std::vector<DepreciableAsset>& assets,
                                    const std::vector<DepreciationClass>& classes, std::string_view currency);

// The last day of the month of a "YYYY-MM…" text, "YYYY-MM-DD"; "" when it names no month.
std::string monthEnd(std::string_view month);
// Cents as whole currency units without trailing zeros: 150000 gives "1500", 123450 "1234.5".
std::string plainUnits(std::int64_t cents);

}  // namespace kestro::books
