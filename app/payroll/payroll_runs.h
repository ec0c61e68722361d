// A payroll run: every payslip of a period worked out from the stored employees, rates and
// PAYE tables (with the year-to-date methods where the business uses them), and its posting to
// the books with the run and its payslips in one transaction.
//
// Both work on the handle given (the database); posting opens its own transaction on it and
// builds the services it needs on the transaction's handle. Neither keeps any state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/database.h"
#include "app/payroll/payroll_service.h"

namespace kestro::payroll {

// One employee's line of a run: the amounts over the employee's basic pay, and the days of a
// daily employee. `badAmount` marks a line on which an amount or the days were given but were
// not a whole number of at least 0.
struct PayrollRunLine {
  std::string employeeId;
  std::int64_t overtimeMinor = 0;
  std::int64_t allowancesMinor = 0;
  std::int64_t bonusMinor = 0;
  std::int64_t benefitsMinor = 0;
  std::int64_t pensionMinor = 0;
  std::int64_t medicalAidMinor = 0;
  std::int64_t otherDeductionsMinor = 0;
  std::int64_t elderlyCreditMinor = 0;
  std::int64_t disabledCreditMinor = 0;
  std::optional<std::int64_t> daysWorked;
  bool badAmount = false;
};

struct PreviewSlip {
  std::string employeeId;
  Payslip slip;
  std::optional<std::int64_t> daysWorked;
};

struct PayrollPreview {
  std::vector<PreviewSlip> slips;
  PayrollTotals totals;
  std::vector<PayrollDue> due;
  PayrollRates config;
  std::optional<PayeTable> table;
  bool alreadyRun = false;
  std::vector<std::string> problems;  // stop posting
  std::vector<std::string> notices;   // shown before posting; do not stop it
};

struct RunRequest {
  std::string businessId;
  std::string currency;  // the business's base currency
  std::string periodStart;
  std::string periodEnd;
  std::vector<PayrollRunLine> lines;
  std::string frequency = "monthly";
  // The day the wages are paid, which the run's journal is dated: within the period; none is
  // today, or the period's end once that has passed.
  std::optional<std::string> payDate;
};

// The date a run is posted on, or the sentence refusing the pay date given.
struct PayDay {
  std::string date;
  std::optional<std::string> error;
};
PayDay payDayOf(const RunRequest& request, const std::string& today);

PayrollPreview previewPayroll(PayrollService& payroll, const RunRequest& request);

struct PostedRun {
  std::optional<std::string> error;  // none: posted
  std::string runId;
  std::string entryId;
};

// Previews again, refuses what may not be posted (no table, a period already run or overlapping
// a run of the frequency, any problem, no payslip), then posts the journal and saves the run in
// one transaction, asking again inside it whether the period was run meanwhile.
PostedRun postPayrollRun(data::DbHandle& db, const RunRequest& request, const std::optional<std::string>& branchId,
                         const std::optional<std::string>& staffId);

}  // namespace kestro::payroll
