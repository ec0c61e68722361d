// Where the contract business stands at a date, worked from the contracts, their certificates,
// subcontract payments and the books: the contracts schedule, the retention held on both sides
// and the withholding tax suffered and deducted, each ending in its ties to the ledger.
//
// Everything here only reads, through the handle given. Cost to date and forecast cost belong
// to the job costing, above this layer: the schedule asks for them through `JobCostReader`, and
// reads 0 for a contract it answers none for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/contracting/contract_reports.h"
#include "app/contracting/contracts.h"
#include "app/contracting/valuations.h"
#include "app/data/database.h"

namespace kestro::contracting {

// One bill of a job's cost report.
struct JobCostBill {
  std::optional<std::int64_t> billNo;
  std::string title;
  std::int64_t budgetMinor = 0;
  std::int64_t forecastMinor = 0;
  std::int64_t varianceMinor = 0;  // forecast over budget when positive
};

// What the schedule takes of a contract's job cost report at a date.
struct JobCostFigures {
  std::int64_t spentMinor = 0;     // the whole job's cost to date
  std::int64_t forecastMinor = 0;  // the whole job's forecast final cost
  OptInt marginToDateBp;
  std::int64_t forecastMarginMinor = 0;
  OptInt forecastMarginBp;
  std::vector<JobCostBill> bills;
};

// The job cost report of the contract to the day; none when there is none.
using JobCostReader = std::function<std::optional<JobCostFigures>(const Contract& contract, const std::string& day)>;

// Every live contract ("signed", "on_site", "practical", "final") at `asAt`, newest number first,
// with its ties to 1130, 1135 and 2150 at that date. An empty reader reads no costs.
ContractsSchedule contractsSchedule(data::DbHandle& db, const std::string& businessId, const std::string& asAt,
                                    const JobCostReader& jobCosts = {});

// The retention held from employers and from subcontractors at `asAt`, with its ties to 1130
// and 2160 at that date.
RetentionReport retentionReport(data::DbHandle& db, const std::string& businessId, const std::string& asAt);

// The withholding tax employers deducted from us and we from subcontractors, listed from `from`
// to `to`, with its ties to 1160 and 2420 at `to`.
WhtReport whtReport(data::DbHandle& db, const std::string& businessId, const std::string& from, const std::string& to);

// The account's balance among `balances`: debit − credit, or credit − debit for an account that
// holds credits; 0 when the account is not among them.
std::int64_t ledgerBalance(const std::vector<books::BalanceRow>& balances, std::string_view code, bool holdsCredits);

// The certificates of a contract as they stood at the end of `asAt`: only those certified by
// then count as certified; one certified later is left out.
std::vector<Valuation> certifiedBy(const std::vector<Valuation>& valuations, const std::string& asAt);

// The date so many days on, read at noon UTC; the text as given when it is not a date.
std::string datePlusDays(const std::string& date, std::int64_t days);

}  // namespace kestro::contracting
