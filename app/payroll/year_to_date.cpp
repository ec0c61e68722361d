/*
 * Works out PAYE over the whole tax year from running totals. An opening from an earlier payroll
 * becomes a year to date that can be added to another one; such totals are what the PAYE input
 * asks for, and the resulting tax and levy can then be written into a payslip. The functions keep
 * no state and leave that sequence to the caller. Beside them stand the FDS test, the check of an
 * opening's figures and the notice about uncovered months.
 */
#include "app/payroll/year_to_date.h"

#include <algorithm>

namespace kestro::payroll {

namespace {

constexpr std::int64_t YTD_BP = 10000;

// Widened before multiplying so that a large amount cannot overflow. 10,000 cents at 300 basis
// points gives 300 cents.
std::int64_t levyOn(std::int64_t amount, std::int64_t levyBp) {
  return divRoundHalfUp(static_cast<Wide>(amount) * levyBp, YTD_BP);
}

}  // namespace

// A stated status wins over the dates. Without one, joining or leaving partway through the year
// rules the employee out; dates in other years do not. They are compared as text, which needs the
// YYYY-MM-DD form. For 2025, joining on 2025-01-01 still counts as a full year and 2025-01-02 does
// not.
bool isFdsEmployee(const FdsFacts& e, std::int64_t year) {
  if (e.fdsStatus == "fds") return true;
  if (e.fdsStatus == "non_fds") return false;
  const std::string y = std::to_string(year);
  const std::string jan1 = y + "-01-01";
  const std::string dec31 = y + "-12-31";
  if (e.engagedOn && !e.engagedOn->empty()) {
    const std::string d = e.engagedOn->substr(0, 10);
    if (d > jan1 && d <= dec31) return false;
  }
  if (e.terminatedOn && !e.terminatedOn->empty()) {
    const std::string d = e.terminatedOn->substr(0, 10);
    if (d >= jan1 && d < dec31) return false;
  }
  return true;
}

// Gross 100,000 with overtime 5,000, bonus 20,000, NSSA 4,000 and pension 1,000 leaves 70,000
// regular. With an exemption of 15,000, irregular pay is 5,000 + 5,000 = 10,000. The bonus is also
// carried in full.
YearToDate openingYearToDate(const PayrollOpening& o, std::int64_t bonusExemptionMinor) {
  YearToDate y;
  y.slips = o.throughMonth;
  y.regularMinor = o.grossMinor - o.overtimeMinor - o.bonusMinor - o.nssaMinor - o.pensionMinor;
  // Floored at zero so that an unused part of the exemption doesn't reduce the overtime.
  y.irregularMinor = o.overtimeMinor + std::max<std::int64_t>(0, o.bonusMinor - bonusExemptionMinor);
  y.creditsMinor = o.creditsMinor;
  y.payeMinor = o.payeMinor;
  y.bonusMinor = o.bonusMinor;
  return y;
}

YearToDate addYearToDate(const YearToDate& a, const std::optional<YearToDate>& b) {
  if (!b) return a;
  // Filled by position, so the order here must follow the fields of YearToDate.
  return {a.slips + b->slips,           a.regularMinor + b->regularMinor, a.irregularMinor + b->irregularMinor,
          a.creditsMinor + b->creditsMinor, a.payeMinor + b->payeMinor,   a.bonusMinor + b->bonusMinor};
}

std::int64_t monthsMissingBefore(std::int64_t month, std::int64_t monthsCounted,
                                 const std::optional<PayrollOpening>& opening) {
  // For June with two months counted and an opening to March, 6 - 1 - 2 - 3 = 0. The floor covers
  // an opening that overlaps the counted months.
  return std::max<std::int64_t>(0, month - 1 - monthsCounted - (opening ? opening->throughMonth : 0));
}

std::optional<std::string> missingMonthsNotice(std::string_view name, std::int64_t missing, std::int64_t year,
                                               std::string_view method) {
  if (missing <= 0) return std::nullopt;
  const bool one = missing == 1;
  const std::string working = method == "forecasting" ? "Forecasting" : "Averaging";
  return std::string(name) + ": " + std::to_string(missing) + (one ? " month of " : " months of ") +
         std::to_string(year) + " before this run " + (one ? "is" : "are") + " not in Kestro. " + working +
         " counts the whole year, so enter their pay from the old payroll under Payroll, or less PAYE is "
         "deducted than TaRMS asks for.";
}

std::optional<std::string> checkOpeningYtd(const PayrollOpening& f) {
  if (f.throughMonth < 1 || f.throughMonth > 11) {
    return "Say which month the old payroll runs to, from January to November.";
  }
  // Checked before the sums below, where a negative figure could hide an excess in another.
  for (std::int64_t v : {f.grossMinor, f.overtimeMinor, f.bonusMinor, f.nssaMinor, f.pensionMinor, f.creditsMinor,
                         f.payeMinor}) {
    if (v < 0) return "Every figure is an amount of nil or more.";
  }
  if (f.overtimeMinor + f.bonusMinor > f.grossMinor) {
    return "Overtime and bonus are part of gross pay, so together they cannot be more than it.";
  }
  if (f.nssaMinor + f.pensionMinor > f.grossMinor) return "NSSA and pension deducted cannot be more than gross pay.";
  return std::nullopt;
}

FdsPaye fdsPaye(const FdsInput& in) {
  // Both counts are divisors in one of the methods, so each is at least one.
  const std::int64_t worked = std::max<std::int64_t>(1, in.monthsWorked);
  const std::int64_t left = std::max<std::int64_t>(1, in.monthsLeft);
  const auto withLevy = [&](std::int64_t x) { return x + levyOn(x, in.aidsLevyBp); };
  std::int64_t paye = 0;
  if (in.method == "forecasting") {
    // Pay to date already includes this month, hence left - 1. In March, 300,000 to date plus
    // 100,000 for nine more months forecasts 1,200,000. Irregular pay is added once and not
    // projected.
    const std::int64_t forecast = in.regularToDateMinor + in.irregularToDateMinor + in.regularThisMonthMinor * (left - 1);
    const std::int64_t annual = withLevy(taxByBands(forecast, in.annualBands));
    // What the year still owes is spread evenly over the months left, this one included; this
    // month's own credits come off afterwards.
    const std::int64_t rest = annual - withLevy(in.creditsToPreviousMinor) - in.payeToPreviousMinor;
    paye = divRoundHalfUp(rest, left) - withLevy(in.creditsThisMonthMinor);
  } else {
    // Averaging scales regular pay to a year: 300,000 over three months becomes 1,200,000.
    const std::int64_t year = divRoundHalfUp(in.regularToDateMinor, worked) * 12;
    const std::int64_t annualTax = taxByBands(year, in.annualBands);
    const std::int64_t monthTax = divRoundHalfUp(annualTax, 12);
    // Irregular pay is taxed on top of the year's regular pay, and its whole extra tax falls due
    // at once.
    const std::int64_t irregularTax =
        in.irregularToDateMinor > 0 ? taxByBands(year + in.irregularToDateMinor, in.annualBands) - annualTax : 0;
    const std::int64_t due = monthTax * worked + irregularTax - in.creditsToPreviousMinor - in.creditsThisMonthMinor;
    paye = due + levyOn(due, in.aidsLevyBp) - in.payeToPreviousMinor;
  }
  // An overpayment is settled at the year end, never paid back through a payslip.
  paye = std::max<std::int64_t>(0, paye);
  FdsPaye out;
  out.payeMinor = paye;
  // Splits PAYE back into tax and levy: 10,300 at 300 basis points gives 10,000 and 300. Taking
  // the levy as the remainder keeps the two adding up to PAYE exactly.
  out.taxAfterCreditsMinor = divRoundHalfUp(static_cast<Wide>(paye) * YTD_BP, YTD_BP + in.aidsLevyBp);
  out.aidsLevyMinor = paye - out.taxAfterCreditsMinor;
  return out;
}

Payslip applyFdsPaye(Payslip slip, std::optional<std::int64_t> creditsMinor, std::int64_t taxAfterCreditsMinor,
                     std::int64_t aidsLevyMinor) {
  // Kept before it is overwritten, since net pay needs the difference: net 50,000 with PAYE going
  // from 8,000 to 10,000 becomes 48,000.
  const std::int64_t oldPaye = slip.payeMinor;
  if (creditsMinor) slip.creditsMinor = *creditsMinor;
  slip.taxAfterCreditsMinor = taxAfterCreditsMinor;
  slip.aidsLevyMinor = aidsLevyMinor;
  slip.payeMinor = taxAfterCreditsMinor + aidsLevyMinor;
  slip.netPayMinor = slip.netPayMinor + oldPaye - slip.payeMinor;
  return slip;
}

}  // namespace kestro::payroll
