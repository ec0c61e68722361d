// Job costing: a contract's priced bill taken back to cost as its budget, the costs that arrive
// by themselves from where they already happen (stock issued from the shelves, supplier invoice
// lines tagged to the job, the site register, our own plant on site, plant hired in and the
// subcontractors paid), and the report worked from all of it each time it is read: spent by head,
// committed, still to come, forecast and variance per bill and for the whole job, the margins
// against what has been certified, and the alerts. Nothing here is stored but the estimates to
// complete.
//
// The pure functions are the arithmetic; `jobCostReport`, `jobCostAlerts` and `saveJobEstimate`
// read (and the last writes) through the handle given.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/contracting/boq_pricing.h"
#include "app/contracting/contracts.h"
#include "app/data/database.h"
#include "app/plant/equipment_writes.h"
#include "app/plant/jobs_service.h"

namespace kestro::plant {

using OptBill = std::optional<std::int64_t>;

inline constexpr std::int64_t DEFAULT_MARKUP_BP = 1500;
inline constexpr std::array<std::string_view, 3> LIVE_CONTRACT_STATUSES = {"signed", "on_site", "practical"};

inline constexpr std::string_view SOURCE_STOCK = "Materials issued from the shop's stock, at cost";
inline constexpr std::string_view SOURCE_INVOICES = "Supplier invoices charged to the job";
inline constexpr std::string_view SOURCE_REGISTER = "Site register";
inline constexpr std::string_view SOURCE_OWN_PLANT = "Our own plant on site, at its internal rate";
inline constexpr std::string_view SOURCE_HIRED_IN = "Plant hired in, its share of the owner's invoice";
inline constexpr std::string_view SOURCE_SUBCONTRACT = "Subcontractors paid";

struct JobBudgetBill {
  OptBill billNo;  // none for "Variations, new work"
  std::string title;
  std::int64_t budgetMinor = 0;
  std::int64_t sellMinor = 0;
};

struct JobBudget {
  std::vector<JobBudgetBill> bills;
  std::int64_t totalMinor = 0;
  std::int64_t markupBp = DEFAULT_MARKUP_BP;
  std::string markupFrom = "default";  // contract, build-ups or default
  std::int64_t builtUpShareBp = 0;
};

struct JobCostLine {
  OptBill billNo;
  std::string kind;  // a cost head
  std::int64_t amountMinor = 0;
  std::string date;
  std::string source;
};

struct CommittedCost {
  OptBill billNo;
  std::int64_t amountMinor = 0;
};

struct JobCostRow {
  OptBill billNo;
  std::string title;
  std::int64_t budgetMinor = 0;
  std::array<std::int64_t, 5> byKind{};  // in the order of COST_HEADS
  std::int64_t spentMinor = 0;
  std::int64_t committedMinor = 0;
  std::int64_t stillToComeMinor = 0;
  bool estimated = false;
  std::int64_t forecastMinor = 0;
  std::int64_t varianceMinor = 0;
};

struct SourceAmount {
  std::string source;
  std::int64_t amountMinor = 0;
};

struct JobCostRows {
  std::vector<JobCostRow> rows;
  JobCostRow total;  // "The whole job"
  std::vector<SourceAmount> bySource;
};

struct ContractAlert {
  std::string id;
  std::string tone;  // bad or warn
  std::string text;
};

struct JobIssueLine {
  StockIssueLine line;
  std::string productName;
  std::int64_t returnedMilli = 0;
};

struct JobIssue {
  StockIssue issue;
  std::vector<JobIssueLine> lines;
};

struct JobCostReport {
  contracting::Contract contract;
  JobBudget budget;
  JobCostRows report;
  std::int64_t adjustedMinor = 0;
  std::int64_t certifiedGrossMinor = 0;
  OptText certifiedTo;
  std::int64_t marginToDateMinor = 0;
  OptInt marginToDateBp;
  OptInt budgetMarginBp;
  std::int64_t forecastMarginMinor = 0;
  OptInt forecastMarginBp;
  std::vector<ContractAlert> alerts;
  std::vector<JobIssue> issues;
};

// The budget at cost of a worked bill, with its build-ups (by line id), the contract's own markup
// and its variations (only approved ones count).
JobBudget jobBudget(const contracting::WorkedBoq& bill,
                    const std::unordered_map<std::string, contracting::BuildUp>& buildUps, const OptInt& contractMarkupBp,
                    const std::vector<contracting::Variation>& variations,
                    const std::vector<contracting::VariationLine>& variationLines);

// An amount spread over bills: none → the row without a bill; one → all of it; several → by
// their budgets (negative as 0, equal when they add up to 0), the last taking what is left.
std::vector<std::pair<OptBill, std::int64_t>> splitByBills(std::int64_t amountMinor,
                                                           const std::vector<std::int64_t>& bills,
                                                           const JobBudget& budget);

// The rows of the report to `day`: only costs dated on or before it count; committed costs all do.
JobCostRows jobCostRows(const JobBudget& budget, const std::vector<JobCostLine>& costs,
                        const std::vector<CommittedCost>& committed, const std::map<std::int64_t, std::int64_t>& estimates,
                        const std::string& day);

// Our own item on site: quantity × days (both ends counted) × its internal day rate, over the
// spans of a line's quantity given as {quantity, the span's end}.
struct PlantSpan {
  std::int64_t qty = 0;
  std::string end;  // the return's day, or the report day for what is still out
};
std::int64_t ownPlantCost(const std::string& outDay, const std::vector<PlantSpan>& spans, std::int64_t dayRateMinor,
                          const std::string& day);

// The working days (Monday to Friday) from the later of 14 days before `day` and the first
// register, to the day before `day`, that have no register.
std::vector<std::string> missingRegisterDays(const std::vector<std::string>& registerDays, const std::string& day);

// "12.5%": basis points ÷ 100 with one place.
std::string percentOnePlace(std::int64_t bp);

// The report of a contract of `businessId` to `day` (a day that is not a calendar date is
// `today`); none when the contract is not the business's or its bill of quantities is gone.
std::optional<JobCostReport> jobCostReport(data::DbHandle& db, const std::string& businessId,
                                           const std::string& contractId, const std::string& day,
                                           const std::string& today);

// The alerts of every live contract of the business, to today.
std::vector<ContractAlert> jobCostAlerts(data::DbHandle& db, const std::string& businessId, const std::string& today);

// What a bill still needs, or none to clear it, for a contract of the open business.
struct JobEstimateInput {
  std::string contractId;
  OptBill billNo;
  std::optional<std::int64_t> amountMinor;
  bool amountBad = false;  // typed but not a whole number of cents
};
WriteResult saveJobEstimate(data::DbHandle& tx, const PlantScope& scope, const JobEstimateInput& in);

}  // namespace kestro::plant
