// Year-to-date PAYE (FDS): who the tax authority counts as FDS, an employee's pay earlier in the
// year, and PAYE by averaging or forecasting over the whole tax year in place of the period
// table's figure. Pure functions, thread-safe; amounts in cents, rates in basis points, every
// rounding to the nearest cent with halves going up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/payroll/payroll_engine.h"

namespace kestro::payroll {

struct YearToDate {
  std::int64_t slips = 0;           // months counted
  std::int64_t regularMinor = 0;    // regular taxable pay
  std::int64_t irregularMinor = 0;  // overtime plus the taxable part of bonuses
  std::int64_t creditsMinor = 0;    // credits given, before the AIDS levy
  std::int64_t payeMinor = 0;       // PAYE deducted, AIDS levy included
  std::int64_t bonusMinor = 0;      // bonuses paid, so the year's exemption is given once

  bool operator==(const YearToDate&) const = default;
};

// Pay from the payroll used before this one, for one employee and tax year.
struct PayrollOpening {
  std::int64_t year = 0;
  std::int64_t throughMonth = 0;  // 1 (January) to 11 (November)
  std::int64_t grossMinor = 0;
  std::int64_t overtimeMinor = 0;
  std::int64_t bonusMinor = 0;
  std::int64_t nssaMinor = 0;
  std::int64_t pensionMinor = 0;
  std::int64_t creditsMinor = 0;
  std::int64_t payeMinor = 0;

  bool operator==(const PayrollOpening&) const = default;
};

struct FdsFacts {
  std::optional<std::string> fdsStatus;  // "fds", "non_fds" or none
  std::optional<std::string> engagedOn;
  std::optional<std::string> terminatedOn;
};

struct FdsInput {
  std::string method;  // "averaging" or "forecasting"
  std::int64_t monthsWorked = 1;
  std::int64_t monthsLeft = 12;
  std::int64_t regularToDateMinor = 0;
  std::int64_t regularThisMonthMinor = 0;
  std::int64_t irregularToDateMinor = 0;
  std::int64_t creditsToPreviousMinor = 0;
  std::int64_t creditsThisMonthMinor = 0;
  std::int64_t payeToPreviousMinor = 0;
  std::vector<PayeBand> annualBands;  // of the annual table in force at the period end
  std::int64_t aidsLevyBp = 300;
};

struct FdsPaye {
  std::int64_t payeMinor = 0;
  std::int64_t taxAfterCreditsMinor = 0;
  std::int64_t aidsLevyMinor = 0;

  bool operator==(const FdsPaye&) const = default;
};

bool isFdsEmployee(const FdsFacts& employee, std::int64_t year);
// The opening's figures as a year to date; `bonusExemptionMinor` is the year's exemption.
YearToDate openingYearToDate(const PayrollOpening& opening, std::int64_t bonusExemptionMinor);
YearToDate addYearToDate(const YearToDate& a, const std::optional<YearToDate>& b);
// Months of the year before the run's month that neither payslips nor the opening cover.
std::int64_t monthsMissingBefore(std::int64_t month, std::int64_t monthsCounted,
                                 const std::optional<PayrollOpening>& opening);
// The notice for an FDS employee with months missing; none when no month is missing.
std::optional<std::string> missingMonthsNotice(std::string_view name, std::int64_t missing, std::int64_t year,
                                               std::string_view method);
std::optional<std::string> checkOpeningYtd(const PayrollOpening& figures);

FdsPaye fdsPaye(const FdsInput& in);
// The payslip with the method's PAYE: net pay moves by the change; credits are kept unless given.
Payslip applyFdsPaye(Payslip slip, std::optional<std::int64_t> creditsMinor, std::int64_t taxAfterCreditsMinor,
                     std::int64_t aidsLevyMinor);

}  // namespace kestro::payroll
