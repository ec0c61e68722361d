// Capital allowances and the income-tax computation from the accounts: the working papers for
// the return. Depreciation is not deductible; the revenue authority gives allowances on rates of
// its own, so the computation adds the depreciation back and takes the allowances off. Pure
// functions; nothing here is posted. Amounts in cents of one currency, rates in basis points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/fixed_assets.h"

namespace kestro::books {

struct AllowanceAsset {
  std::string id;
  std::string description;
  std::string assetClassId;  // "" when none
  std::int64_t costMinor = 0;
  std::string currency;
  std::optional<std::string> broughtIntoUse;
  std::optional<std::string> disposedOn;
  std::optional<std::int64_t> disposalProceedsMinor;
  std::int64_t businessUseBp = 10000;
};
AllowanceAsset allowanceAssetOf(const FixedAssetRow& row);

struct AllowanceClass {
  std::string id;
  std::string name;
  std::int64_t initialAllowanceBp = 0;
  std::int64_t annualAllowanceBp = 0;
  std::optional<std::int64_t> costCapMinor;
};
AllowanceClass allowanceClassOf(const AssetClassRow& row);

struct AllowanceLine {
  std::string assetId;
  std::string description;
  std::string className;
  std::string basis;  // "initial", "wear_and_tear" or "disposal"
  std::int64_t costMinor = 0;
  std::int64_t qualifyingCostMinor = 0;
  std::int64_t openingItvMinor = 0;
  std::int64_t allowanceMinor = 0;
  std::int64_t deductibleMinor = 0;
  std::int64_t closingItvMinor = 0;
  std::int64_t recoupmentMinor = 0;
  std::int64_t scrappingMinor = 0;
  std::int64_t capitalGainMinor = 0;

  bool operator==(const AllowanceLine&) const = default;
};

struct AllowanceSchedule {
  int year = 0;
  std::string currency;
  std::vector<AllowanceLine> lines;
  std::int64_t totalDeductibleMinor = 0;
  std::int64_t totalRecoupmentMinor = 0;
  std::vector<SkippedAsset> skipped;
};

AllowanceSchedule capitalAllowanceSchedule(int year, std::string_view currency,
                                           const std::vector<AllowanceAsset>& assets,
                                           const std::vector<AllowanceClass>& classes);

struct TaxAdjustment {
  std::string description;
  std::string effect;  // "add_back" or "deduct"
  std::int64_t amountMinor = 0;
};

struct TaxComputationInput {
  int year = 0;
  std::string currency;
  std::int64_t profitBeforeTaxMinor = 0;
  std::int64_t depreciationMinor = 0;
  std::int64_t capitalAllowancesMinor = 0;
  std::int64_t recoupmentMinor = 0;
  std::vector<TaxAdjustment> adjustments;
  std::int64_t lossBroughtForwardMinor = 0;
  std::int64_t incomeTaxBp = 2400;
  std::int64_t aidsLevyBp = 300;
  std::int64_t qpdsPaidMinor = 0;
};

struct TaxComputationLine {
  std::string label;
  std::int64_t amountMinor = 0;  // negative for a deduction
  std::optional<std::string> note;
  bool subtotal = false;

  bool operator==(const TaxComputationLine&) const = default;
};

struct TaxComputationParts {
  std::int64_t depreciationMinor = 0;
  std::int64_t addBacksMinor = 0;
  std::int64_t capitalAllowancesMinor = 0;
  std::int64_t recoupmentMinor = 0;
  std::int64_t deductionsMinor = 0;
  std::int64_t lossBroughtForwardMinor = 0;
};

struct TaxComputation {
  int year = 0;
  std::string currency;
  std::vector<TaxComputationLine> lines;
  std::int64_t incomeBeforeLossReliefMinor = 0;
  std::int64_t lossUsedMinor = 0;
  std::int64_t taxableIncomeMinor = 0;
  std::int64_t lossCarriedForwardMinor = 0;
  std::int64_t taxChargeableMinor = 0;
  std::int64_t aidsLevyMinor = 0;
  std::int64_t totalTaxMinor = 0;
  std::int64_t balancePayableMinor = 0;  // negative when overpaid
  TaxComputationParts parts;
};

TaxComputation taxComputationLines(const TaxComputationInput& input);

}  // namespace kestro::books
