// The payroll engine: one employee's payslip for one pay period under Zimbabwe's rules (PAYE by
// bands, tax credits, the AIDS levy, both NSSA shares up to the insurable ceiling, ZIMDEF), a
// run's totals and the statutory payments it creates, the shipped PAYE tables and default
// rates, and the checks of rates and tables a person edits.
//
// Pure functions, thread-safe; nothing here reads or writes the database. Every amount is
// integer cents of the run's currency, every rate integer basis points (10000 is 100 %), and
// every rounding is `divRoundHalfUp` to the nearest cent, a half cent going up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::payroll {

// How an employee is paid and how often a run is made, in the order pickers offer them. A PAYE
// table exists for "annual" too, which is never a pay frequency.
inline constexpr std::array<std::string_view, 4> payFrequencies = {"monthly", "fortnightly", "weekly",
                                                                  "daily"};
inline constexpr std::string_view ANNUAL = "annual";
// The five periods a PAYE table is kept for.
inline constexpr std::array<std::string_view, 5> payePeriods = {"daily", "weekly", "fortnightly", "monthly",
                                                               "annual"};
// The currencies payroll is kept in.
inline constexpr std::array<std::string_view, 2> payrollCurrencies = {"USD", "ZWG"};
// The three ways PAYE is worked out.
inline constexpr std::array<std::string_view, 3> payeMethods = {"period", "averaging", "forecasting"};

struct PeriodsPerYear {
  std::string_view frequency;
  int periods;
};
inline constexpr std::array<PeriodsPerYear, 4> PERIODS_PER_YEAR = {
    {{"daily", 365}, {"weekly", 52}, {"fortnightly", 26}, {"monthly", 12}}};
// The periods a year of a pay frequency; none for a text that is not one.
std::optional<int> periodsPerYear(std::string_view frequency);
bool isPayFrequency(std::string_view text);

// n ÷ d to the nearest integer, halves upward, exactly (128-bit intermediate). d must not be 0;
// throws std::overflow_error when the answer does not fit in 64 bits.
__extension__ typedef __int128 Wide;
std::int64_t divRoundHalfUp(Wide n, Wide d);

struct PayeBand {
  std::optional<std::int64_t> upToMinor;  // cumulative top from zero; none on the open last band
  std::int64_t rateBp = 0;

  bool operator==(const PayeBand&) const = default;
};

struct PayeTable {
  std::string currency;
  std::string period;  // a pay frequency or "annual"
  std::string effectiveFrom;
  std::vector<PayeBand> bands;  // lowest first

  bool operator==(const PayeTable&) const = default;
};

struct PayrollRates {
  std::int64_t aidsLevyBp = 300;
  std::int64_t nssaEmployeeBp = 450;
  std::int64_t nssaEmployerBp = 450;
  std::int64_t nssaCeilingMinor = 70000;  // one month
  std::optional<std::int64_t> nssaCeilingDailyMinor;
  std::optional<std::int64_t> nssaCeilingWeeklyMinor;
  std::optional<std::int64_t> nssaCeilingFortnightlyMinor;
  std::int64_t zimdefBp = 100;
  std::int64_t medicalAidCreditBp = 5000;
  std::int64_t bonusExemptionMinor = 70000;
  std::optional<std::string> ratesConfirmedOn;
  std::string payeMethod = "period";
  std::optional<std::int64_t> payeMethodYear;
  std::optional<std::string> nssaSsrNumber;
  std::optional<std::string> nssaIndustryCode;
  std::optional<std::int64_t> wcifRateBp;

  bool operator==(const PayrollRates&) const = default;
};
inline const PayrollRates defaultPayrollRates{};

struct PayInputs {
  std::string employeeName;
  std::string periodStart;
  std::string periodEnd;
  std::int64_t basicMinor = 0;
  std::int64_t overtimeMinor = 0;
  std::int64_t allowancesMinor = 0;
  std::int64_t bonusMinor = 0;
  std::int64_t benefitsMinor = 0;
  std::int64_t pensionMinor = 0;
  std::int64_t medicalAidMinor = 0;
  std::int64_t otherDeductionsMinor = 0;
  std::int64_t elderlyCreditMinor = 0;
  std::int64_t disabledCreditMinor = 0;
  bool nssaExempt = false;
  std::int64_t periodUnits = 1;  // days of a daily employee on the daily table
};

struct Payslip {
  std::string employeeName;
  std::string periodStart;
  std::string periodEnd;
  std::int64_t basicMinor = 0;
  std::int64_t overtimeMinor = 0;
  std::int64_t allowancesMinor = 0;
  std::int64_t bonusMinor = 0;
  std::int64_t bonusTaxableMinor = 0;
  std::int64_t benefitsMinor = 0;
  std::int64_t grossMinor = 0;
  std::int64_t cashGrossMinor = 0;
  std::int64_t nssaEmployeeMinor = 0;
  std::int64_t pensionMinor = 0;
  std::int64_t taxableMinor = 0;
  std::int64_t taxBeforeCreditsMinor = 0;
  std::int64_t creditsMinor = 0;
  std::int64_t taxAfterCreditsMinor = 0;
  std::int64_t aidsLevyMinor = 0;
  std::int64_t payeMinor = 0;
  std::int64_t medicalAidMinor = 0;
  std::int64_t otherDeductionsMinor = 0;
  std::int64_t netPayMinor = 0;
  std::int64_t nssaEmployerMinor = 0;
  std::int64_t zimdefMinor = 0;
  std::int64_t employerCostMinor = 0;

  bool operator==(const Payslip&) const = default;
};

struct PayrollTotals {
  std::int64_t employees = 0;
  std::int64_t grossMinor = 0;
  std::int64_t cashGrossMinor = 0;
  std::int64_t payeMinor = 0;
  std::int64_t nssaEmployeeMinor = 0;
  std::int64_t nssaEmployerMinor = 0;
  std::int64_t zimdefMinor = 0;
  std::int64_t netPayMinor = 0;
  std::int64_t employerCostMinor = 0;

  bool operator==(const PayrollTotals&) const = default;
};

struct PayrollDue {
  std::string name;
  std::int64_t amountMinor = 0;
  std::string dueOn;
  std::string payTo;  // "ZIMRA", "NSSA" or "ZIMDEF"

  bool operator==(const PayrollDue&) const = default;
};

// ZIMRA's 2025 tables, USD and ZWG, for each of the five periods, all from 2025-01-01.
const std::vector<PayeTable>& shippedPayeTables();
extern const std::string_view payeTablesNote;

// The table of that currency and period with the latest `effectiveFrom` not after `date`.
std::optional<PayeTable> payeTableFor(const std::vector<PayeTable>& tables, std::string_view currency,
                                      std::string_view period, std::string_view date);
// The tax on an amount by the bands, the fractions of every band kept and rounded once.
std::int64_t taxByBands(std::int64_t amountMinor, const std::vector<PayeBand>& bands);
// The NSSA ceiling of one period of the frequency ("annual" is taken as monthly).
std::int64_t nssaCeilingFor(const PayrollRates& rates, std::string_view frequency);
// One NSSA contribution: insurable earnings (at least 0) up to the cap, at the rate.
std::int64_t nssaShare(std::int64_t insurableMinor, std::int64_t rateBp, std::int64_t capMinor);
Payslip computePayslip(const PayInputs& in, const PayeTable& table, const PayrollRates& rates);
PayrollTotals payrollTotals(const std::vector<Payslip>& slips);
// The statutory payments a run creates, dated from the month its period ends in.
std::vector<PayrollDue> payrollDues(const PayrollTotals& totals, std::string_view periodEnd);

// None when valid, else the sentence to show.
std::optional<std::string> checkPayrollRates(const PayrollRates& rates);
std::optional<std::string> checkPayeTable(const PayeTable& table);
// A warning about rates nobody has confirmed, or confirmed more than 90 days before `today`.
std::optional<std::string> ratesWarning(const PayrollRates& rates, std::string_view today);

// --- Calendar days of the payroll ---------------------------------------------------------

// Days since 1970-01-01 of a real calendar day "YYYY-MM-DD"; none for any other text.
std::optional<std::int64_t> dayNumber(std::string_view date);
// "YYYY-MM-DD" of a day number.
std::string dateOfDay(std::int64_t day);

}  // namespace kestro::payroll
