// What the fixed-asset actions and the Fixed Assets screen share: the register of one currency
// as read, its reconciliation with the ledger, the depreciation preview, the checks of an asset
// before it is saved, and base amounts of a register kept in another currency.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/books/capital_allowances.h"
#include "app/books/fixed_assets.h"
#include "app/data/database.h"
#include "app/state/state.h"

namespace kestro::books {

std::string baseCurrencyOf(const state::StoreState& state);

// The amount in the base currency at the rate of `date`; the amount itself for the base
// currency. Throws AccountingError "There is no ZWG rate on <date>. Enter one first." when the
// books hold no rate for that day.
std::int64_t toBase(data::DbHandle& db, const std::string& businessId, const std::string& currency,
                    const std::string& base, const std::string& date, std::int64_t cents);

struct AssetRegisterWork {
  std::vector<books::AssetClassRow> classes;
  std::vector<books::FixedAssetRow> assets;
  books::AssetRegisterView view;
};
AssetRegisterWork loadAssetRegister(books::FixedAssetService& assets, const std::string& businessId,
                                    const std::string& currency);
nlohmann::json registerJson(const books::AssetRegisterView& view);
nlohmann::json classesJson(const std::vector<books::AssetClassRow>& classes);

struct AssetReconciliation {
  std::int64_t registerCostMinor = 0;
  std::int64_t ledgerPpeMinor = 0;
  std::int64_t differenceMinor = 0;
};
// The register's cost of assets not disposed of against account 1500: for the base currency the
// lines posted without a currency mark, for another currency the own amounts of that currency's
// lines.
AssetReconciliation reconcileAssets(data::DbHandle& db, const std::string& businessId, const std::string& currency,
                                    const std::string& base);

books::DepreciationRun previewRun(books::FixedAssetService& assets, const std::string& businessId,
                                  const std::string& date, const std::string& currency);

// The capital allowance schedule of a year in one currency, from the register and the classes.
books::AllowanceSchedule allowanceScheduleFor(books::FixedAssetService& assets, const std::string& businessId, int year,
                                              const std::string& currency);
nlohmann::json scheduleJson(const books::AllowanceSchedule& schedule);

// "2026-11" as "November 2026".
std::string monthName(const std::string& month);
// What charging a month and disposing of an asset say once done.
std::string chargedText(std::int64_t chargedMinor, const std::string& month, const std::string& currency);
std::string disposalDoneText(std::int64_t gainOrLossMinor, const std::string& currency);

// The first check an asset to be saved fails, as its sentence; none when it may be saved.
std::optional<std::string> assetProblem(const books::FixedAssetRow& asset);

}  // namespace kestro::books
