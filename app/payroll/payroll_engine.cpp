/*
 * Works out payslips in integer cents and basis points, along with the shipped tables, band tax
 * and date arithmetic they rest on. payeTableFor supplies the table for computePayslip,
 * payrollTotals sums the resulting slips, and payrollDues turns those totals into dated payments.
 * Rate products are widened to 128 bits and brought back through divRoundHalfUp, so one function
 * decides the rounding and reports a result that does not fit. computePayslip does not call the
 * check functions and takes its rates and bands as they come.
 */
#include "app/payroll/payroll_engine.h"

#include <algorithm>
#include <stdexcept>

#include "base/civil_time.h"

namespace kestro::payroll {

namespace {

constexpr std::int64_t BP = 10000;

// Widening comes before the multiplication, so the product cannot overflow 64 bits. 333 cents at
// 450 makes 149850, which is 14.985 cents and gives 15.
std::int64_t bp(std::int64_t amount, std::int64_t rateBp) {
  return divRoundHalfUp(static_cast<Wide>(amount) * rateBp, BP);
}

bool wholeRate(std::int64_t rateBp) { return rateBp >= 0 && rateBp <= BP; }

// Band limits of ZIMRA's 2025 tables in cents, bands 1 to 5; the sixth band is open.
struct ShippedRow {
  const char* currency;
  const char* period;
  std::array<std::int64_t, 5> limits;
};
// Each limit is a cumulative top, not a width, so a row must rise from left to right: the second
// USD monthly band runs from 10000 to 30000.
constexpr std::array<ShippedRow, 10> SHIPPED = {{
    {"USD", "daily", {329, 986, 3288, 6575, 9863}},
    {"USD", "weekly", {2308, 6923, 23077, 46154, 69231}},
    {"USD", "fortnightly", {4615, 13846, 46154, 92308, 138462}},
    {"USD", "monthly", {10000, 30000, 100000, 200000, 300000}},
    {"USD", "annual", {120000, 360000, 1200000, 2400000, 3600000}},
    {"ZWG", "daily", {9205, 27616, 92055, 184110, 276164}},
    {"ZWG", "weekly", {64615, 193846, 646154, 1292308, 1938462}},
    {"ZWG", "fortnightly", {129231, 387692, 1292308, 2584615, 3876923}},
    {"ZWG", "monthly", {280000, 840000, 2800000, 5600000, 8400000}},
    {"ZWG", "annual", {3360000, 10080000, 33600000, 67200000, 100800000}},
}};
// One entry more than a row has limits: the sixth rate belongs to the open band. All rows share
// these rates.
constexpr std::array<std::int64_t, 6> SHIPPED_RATES = {0, 2000, 2500, 3000, 3500, 4000};

std::string twoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

// Describes SHIPPED and the conversion in nssaCeilingFor, so it has to change when they do.
const std::string_view payeTablesNote =
    "The PAYE bands are ZIMRA's own published tables for 1 January to 31 December 2025, in USD and "
    "in ZWG, for each pay period: daily, weekly, fortnightly, monthly and annual. They were read "
    "from ZIMRA's web site on 27 September 2026, when ZIMRA had published no 2026 table and the "
    "2025 ones were the latest. The NSSA ceiling is gazetted quarterly and moves more often than "
    "the bands; for pay other than monthly it is converted the way ZIMRA converts its thresholds, "
    "unless one is set. Check both before a payroll is run, and when ZIMRA publishes a new table.";

// "annual" is not in the list and gives none, which nssaCeilingFor turns into the monthly ceiling.
std::optional<int> periodsPerYear(std::string_view frequency) {
  for (const auto& p : PERIODS_PER_YEAR) {
    if (p.frequency == frequency) return p.periods;
  }
  return std::nullopt;
}

bool isPayFrequency(std::string_view text) { return periodsPerYear(text).has_value(); }

std::int64_t divRoundHalfUp(Wide n, Wide d) {
  if (d == 0) throw std::invalid_argument("Division by zero in a payroll figure.");
  // Moves the sign to the numerator, so den is positive and the sign of num alone drives the
  // correction below.
  if (d < 0) {
    n = -n;
    d = -d;
  }
  // floor((2n + d) / 2d), with floor division for negative numerators.
  const Wide num = 2 * n + d;
  const Wide den = 2 * d;
  Wide q = num / den;
  // C++ division truncates toward zero, which leaves an inexact negative quotient one too high.
  // For -7 over 4, num is -10 and den 8: q is first -1, then -2, the nearest to -1.75. A half
  // still goes up: -5 over 2 gives -2.
  if (num % den != 0 && num < 0) --q;
  // Tested while still 128 bits wide, because the cast would silently drop the high bits.
  if (q > INT64_MAX || q < INT64_MIN) throw std::overflow_error("A payroll figure is too large.");
  return static_cast<std::int64_t>(q);
}

const std::vector<PayeTable>& shippedPayeTables() {
  // Built once on the first call, even when several threads arrive together, so later calls share
  // the same vector.
  static const std::vector<PayeTable> tables = [] {
    std::vector<PayeTable> out;
    for (const ShippedRow& row : SHIPPED) {
      PayeTable t{row.currency, row.period, "2025-01-01", {}};
      for (std::size_t i = 0; i < row.limits.size(); ++i) t.bands.push_back({row.limits[i], SHIPPED_RATES[i]});
      // The open band goes last because taxByBands stops at the first band without a top.
      t.bands.push_back({std::nullopt, SHIPPED_RATES[5]});
      out.push_back(std::move(t));
    }
    return out;
  }();
  return tables;
}

std::optional<PayeTable> payeTableFor(const std::vector<PayeTable>& tables, std::string_view currency,
                                      std::string_view period, std::string_view date) {
  const PayeTable* best = nullptr;
  for (const PayeTable& t : tables) {
    // Dates are compared as text, which matches calendar order only while both are zero-padded
    // "YYYY-MM-DD".
    if (t.currency != currency || t.period != period || t.effectiveFrom > date) continue;
    // Strictly later, so of two tables with the same date the first in the list wins.
    if (!best || t.effectiveFrom > best->effectiveFrom) best = &t;
  }
  if (!best) return std::nullopt;
  return *best;
}

// Each band taxes only its own slice. On the USD monthly table 50000 cents splits into 10000 at 0,
// 20000 at 2000 and 20000 at 2500, a sum of 90000000, which is 9000 cents of tax.
std::int64_t taxByBands(std::int64_t amountMinor, const std::vector<PayeBand>& bands) {
  if (amountMinor <= 0) return 0;
  Wide tax = 0;  // in ten-thousandths of a cent, so the bands' fractions add up exactly
  std::int64_t lower = 0;
  for (const PayeBand& band : bands) {
    if (amountMinor <= lower) break;
    const std::int64_t top = band.upToMinor ? std::min(amountMinor, *band.upToMinor) : amountMinor;
    const std::int64_t slice = top - lower;
    if (slice > 0) tax += static_cast<Wide>(slice) * band.rateBp;
    // checkPayeTable insists on an open last band; without one, whatever lies above the last top
    // would go untaxed.
    if (!band.upToMinor) break;
    lower = *band.upToMinor;
  }
  return divRoundHalfUp(tax, BP);
}

// A ceiling set for the frequency wins, even when it is 0. Otherwise the monthly one is spread
// over the year: 70000 × 12 ÷ 52 gives 16154 a week, and ÷ 365 gives 2301 a day.
std::int64_t nssaCeilingFor(const PayrollRates& rates, std::string_view frequency) {
  if (frequency == "daily" && rates.nssaCeilingDailyMinor) return *rates.nssaCeilingDailyMinor;
  if (frequency == "weekly" && rates.nssaCeilingWeeklyMinor) return *rates.nssaCeilingWeeklyMinor;
  if (frequency == "fortnightly" && rates.nssaCeilingFortnightlyMinor) return *rates.nssaCeilingFortnightlyMinor;
  const auto periods = periodsPerYear(frequency);
  if (!periods || *periods == 12) return rates.nssaCeilingMinor;
  return divRoundHalfUp(static_cast<Wide>(rates.nssaCeilingMinor) * 12, *periods);
}

// Negative earnings are raised to 0 before the cap applies. 90000 cents under a cap of 70000 at
// 450 gives 3150.
std::int64_t nssaShare(std::int64_t insurableMinor, std::int64_t rateBp, std::int64_t capMinor) {
  const std::int64_t base = std::min(std::max<std::int64_t>(0, insurableMinor), capMinor);
  return bp(base, rateBp);
}

// The order matters: NSSA comes off before tax, credits before the AIDS levy. With default rates
// and the USD monthly table, a basic of 100000 pays NSSA of 3150, leaving 96850 taxable; the tax
// is 20713, the levy 621, PAYE 21334 and net pay 75516.
Payslip computePayslip(const PayInputs& in, const PayeTable& table, const PayrollRates& rates) {
  Payslip s;
  s.employeeName = in.employeeName;
  s.periodStart = in.periodStart;
  s.periodEnd = in.periodEnd;
  s.basicMinor = in.basicMinor;
  s.overtimeMinor = in.overtimeMinor;
  s.allowancesMinor = in.allowancesMinor;
  s.bonusMinor = in.bonusMinor;
  s.benefitsMinor = in.benefitsMinor;
  s.pensionMinor = in.pensionMinor;
  s.medicalAidMinor = in.medicalAidMinor;
  s.otherDeductionsMinor = in.otherDeductionsMinor;

  // Zero or negative units count as one, which also keeps the division by units below from
  // failing.
  const std::int64_t units = std::max<std::int64_t>(1, in.periodUnits);
  const std::string_view ceilingFrequency = table.period == ANNUAL ? std::string_view("monthly") : table.period;

  s.bonusTaxableMinor = std::max<std::int64_t>(0, in.bonusMinor - rates.bonusExemptionMinor);
  s.grossMinor = in.basicMinor + in.overtimeMinor + in.allowancesMinor + in.bonusMinor + in.benefitsMinor;
  const std::int64_t insurable = in.basicMinor + in.overtimeMinor + in.allowancesMinor;
  // The cap grows with the units: ten days at the default daily ceiling of 2301 are capped at
  // 23010.
  const std::int64_t cap = nssaCeilingFor(rates, ceilingFrequency) * units;
  // An exempt employee keeps both shares at 0, so taxable pay and employer cost need no test of
  // their own.
  if (!in.nssaExempt) {
    s.nssaEmployeeMinor = nssaShare(insurable, rates.nssaEmployeeBp, cap);
    s.nssaEmployerMinor = nssaShare(insurable, rates.nssaEmployerBp, cap);
  }
  s.taxableMinor = std::max<std::int64_t>(0, in.basicMinor + in.overtimeMinor + in.allowancesMinor +
                                                 in.benefitsMinor + s.bonusTaxableMinor -
                                                 s.nssaEmployeeMinor - in.pensionMinor);
  // Several units are taxed as one average unit and multiplied back. On the USD daily table, 10000
  // taxable over ten days is 1000 a day, taxed at 135, so 1350 in all.
  s.taxBeforeCreditsMinor = units == 1 ? taxByBands(s.taxableMinor, table.bands)
                                       : taxByBands(divRoundHalfUp(s.taxableMinor, units), table.bands) * units;
  s.creditsMinor = bp(in.medicalAidMinor, rates.medicalAidCreditBp) + in.elderlyCreditMinor + in.disabledCreditMinor;
  // Credits beyond the tax are lost, not refunded, though creditsMinor still shows them in full.
  s.taxAfterCreditsMinor = std::max<std::int64_t>(0, s.taxBeforeCreditsMinor - s.creditsMinor);
  s.aidsLevyMinor = bp(s.taxAfterCreditsMinor, rates.aidsLevyBp);
  s.payeMinor = s.taxAfterCreditsMinor + s.aidsLevyMinor;
  // Benefits are taxed above but not paid in cash, so they leave the figure before net pay, ZIMDEF
  // and employer cost use it.
  s.cashGrossMinor = s.grossMinor - in.benefitsMinor;
  s.netPayMinor = s.cashGrossMinor - s.nssaEmployeeMinor - in.pensionMinor - s.payeMinor - in.medicalAidMinor -
                  in.otherDeductionsMinor;
  s.zimdefMinor = bp(s.cashGrossMinor, rates.zimdefBp);
  s.employerCostMinor = s.cashGrossMinor + s.nssaEmployerMinor + s.zimdefMinor;
  return s;
}

// Adds the slips' rounded figures instead of working them out again, so the totals agree with the
// slips to the cent. An empty list gives zeros.
PayrollTotals payrollTotals(const std::vector<Payslip>& slips) {
  PayrollTotals t;
  for (const Payslip& s : slips) {
    ++t.employees;
    t.grossMinor += s.grossMinor;
    t.cashGrossMinor += s.cashGrossMinor;
    t.payeMinor += s.payeMinor;
    t.nssaEmployeeMinor += s.nssaEmployeeMinor;
    t.nssaEmployerMinor += s.nssaEmployerMinor;
    t.zimdefMinor += s.zimdefMinor;
    t.netPayMinor += s.netPayMinor;
    t.employerCostMinor += s.employerCostMinor;
  }
  return t;
}

std::optional<std::int64_t> dayNumber(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (date[i] < '0' || date[i] > '9') return std::nullopt;
  }
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (date[i] - '0');
    return v;
  };
  const base::civil::Date d{num(0, 4), num(5, 2), num(8, 2)};
  // The month is tested first, so daysInMonth is asked only about a real month. "2025-02-29" is
  // refused here.
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > base::civil::daysInMonth(d.year, d.month)) {
    return std::nullopt;
  }
  return base::civil::daysFromCivil(d);
}

std::string dateOfDay(std::int64_t day) {
  const base::civil::Date d = base::civil::civilFromDays(day);
  // Short years are padded below to keep the fixed width that text comparison of dates needs.
  std::string year = std::to_string(d.year);
  while (year.size() < 4) year.insert(year.begin(), '0');
  return year + "-" + twoDigits(d.month) + "-" + twoDigits(d.day);
}

// An unreadable end date gives an empty list, the same answer as a run that owes nothing. For a
// period ending 2025-12-25, PAYE and NSSA fall due on 2026-01-10 and ZIMDEF on 2026-01-30.
std::vector<PayrollDue> payrollDues(const PayrollTotals& totals, std::string_view periodEnd) {
  const auto end = dayNumber(periodEnd);
  if (!end) return {};
  const base::civil::Date d = base::civil::civilFromDays(*end);
  const int nextYear = d.month == 12 ? d.year + 1 : d.year;
  const int nextMonth = d.month == 12 ? 1 : d.month + 1;
  const std::string tenthNext = dateOfDay(base::civil::daysFromCivil({nextYear, nextMonth, 10}));
  // The 30 days for ZIMDEF run from the last day of the month, even when the period ends earlier.
  const std::int64_t monthEnd = base::civil::daysFromCivil({d.year, d.month, base::civil::daysInMonth(d.year, d.month)});
  std::vector<PayrollDue> out;
  if (totals.payeMinor > 0) out.push_back({"PAYE, including the AIDS levy", totals.payeMinor, tenthNext, "ZIMRA"});
  const std::int64_t nssa = totals.nssaEmployeeMinor + totals.nssaEmployerMinor;
  if (nssa > 0) out.push_back({"NSSA, both shares", nssa, tenthNext, "NSSA"});
  if (totals.zimdefMinor > 0) {
    out.push_back({"ZIMDEF manpower development levy", totals.zimdefMinor, dateOfDay(monthEnd + 30), "ZIMDEF"});
  }
  return out;
}

std::optional<std::string> checkPayrollRates(const PayrollRates& r) {
  for (std::int64_t rate : {r.aidsLevyBp, r.nssaEmployeeBp, r.nssaEmployerBp, r.zimdefBp, r.medicalAidCreditBp}) {
    if (!wholeRate(rate)) return "Every rate is a percentage from 0 to 100.";
  }
  if (r.nssaCeilingMinor < 0 || r.bonusExemptionMinor < 0) {
    return "The NSSA ceiling and the bonus exemption cannot be negative.";
  }
  // An unset ceiling passes, since nssaCeilingFor then derives it from the monthly one.
  for (const auto& c : {r.nssaCeilingDailyMinor, r.nssaCeilingWeeklyMinor, r.nssaCeilingFortnightlyMinor}) {
    if (c && *c < 0) return "An NSSA ceiling cannot be negative.";
  }
  return std::nullopt;
}

// Enforces the shape taxByBands relies on: tops that rise from zero and exactly one open band, at
// the end. The first problem found is the one returned.
std::optional<std::string> checkPayeTable(const PayeTable& table) {
  // A table dated on no real day could never be chosen for a period, so it is refused as undated.
  if (!dayNumber(table.effectiveFrom)) return "Say from which date the table applies.";
  if (table.bands.empty()) return "A table needs at least one band.";
  std::int64_t previousTop = 0;
  for (std::size_t i = 0; i < table.bands.size(); ++i) {
    const PayeBand& band = table.bands[i];
    const std::string n = std::to_string(i + 1);
    const bool last = i + 1 == table.bands.size();
    if (!wholeRate(band.rateBp)) return "Band " + n + ": the rate is a percentage from 0 to 100.";
    if (last && band.upToMinor) {
      return "The last band has no upper limit: it taxes everything above the one before it.";
    }
    if (last) break;
    if (!band.upToMinor) return "Band " + n + " needs an upper limit. Only the last band is open.";
    if (*band.upToMinor <= previousTop) {
      return "Band " + n + " must end above where band " + std::to_string(i) + " ends.";
    }
    previousTop = *band.upToMinor;
  }
  return std::nullopt;
}

std::optional<std::string> ratesWarning(const PayrollRates& rates, std::string_view today) {
  if (!rates.ratesConfirmedOn) {
    return "Nobody has confirmed these rates against the law. They are the figures Kestro shipped with, "
           "and they are a starting point, not authority. Check them before you pay anybody on them.";
  }
  // Only the first ten characters are read, so a time after the date does no harm.
  const auto confirmed = dayNumber(std::string_view(*rates.ratesConfirmedOn).substr(0, 10));
  const auto now = dayNumber(today.substr(0, 10));
  if (!confirmed || !now) return std::nullopt;
  const std::int64_t age = *now - *confirmed;
  // Day 90 is still silent and day 91 warns. A confirmation dated after today has a negative age
  // and is silent too.
  if (age <= 90) return std::nullopt;
  return "These rates were last checked on " + *rates.ratesConfirmedOn + ", " + std::to_string(age) +
         " days ago. The NSSA ceiling is gazetted quarterly, so it is likely to have moved since.";
}

}  // namespace kestro::payroll
