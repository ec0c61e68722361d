// The payroll engine against worked figures: PAYE by the bands, NSSA up to its ceiling, daily
// pay averaged per day, bonuses, benefits and credits, the run's dues, the checks of rates and
// tables, and the shipped tables.
#include <gtest/gtest.h>

#include "app/payroll/payroll_engine.h"

namespace kestro::payroll {
namespace {

// Returns a reference into the list that shippedPayeTables gives, so that list has to outlive the
// call. A currency and period without a table throws, which fails the test at once instead of
// letting it run on wrong bands.
const PayeTable& shipped(std::string_view currency, std::string_view period) {
  for (const PayeTable& t : shippedPayeTables()) {
    if (t.currency == currency && t.period == period) return t;
  }
  throw std::runtime_error("no shipped table");
}

// A plain March 2025 payslip input with only the basic pay set. Each test then changes just the
// fields it is about; NSSA applies unless nssaExempt is set, and the daily test reuses this with
// its own periodUnits.
PayInputs monthly(std::int64_t basic) {
  PayInputs in;
  in.employeeName = "Tatenda Moyo";
  in.periodStart = "2025-03-01";
  in.periodEnd = "2025-03-31";
  in.basicMinor = basic;
  return in;
}

// Tax is summed over the bands and rounded once. At 20% above 10000, 10001 owes 0.2 of a cent and
// gives 0, while 10003 owes 0.6 and gives 1. Zero or negative taxable pay gives no tax, never a
// negative one.
TEST(PayrollEngine, TaxByBandsRoundsOnceAtTheEnd) {
  const auto& bands = shipped("USD", "monthly").bands;
  struct Case {
    std::int64_t taxable, tax;
  } cases[] = {{10000, 0}, {10001, 0}, {10003, 1}, {150000, 36500}, {0, 0}, {-500, 0}, {400000, 126500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taxable);
    EXPECT_EQ(taxByBands(c.taxable, bands), c.tax);
  }
  // Fractions of several bands add up before the one rounding: 0.4 + 0.25 of a cent is 0.65,
  // which rounds to 1 cent where rounding each band would give 0.
  const std::vector<PayeBand> split = {{1, 4000}, {std::nullopt, 2500}};
  EXPECT_EQ(taxByBands(2, split), 1);
  // A half goes up towards positive infinity, not away from zero: 0.5 becomes 1 but -0.5 becomes
  // 0, and -0.6 becomes -1. Plain integer division, which truncates towards zero, would give 0 for
  // all three.
  EXPECT_EQ(divRoundHalfUp(5, 10), 1);
  EXPECT_EQ(divRoundHalfUp(-5, 10), 0);
  EXPECT_EQ(divRoundHalfUp(-6, 10), -1);
}

// The AIDS levy is 3% of the tax, not of the pay: 36500 gives 1095, and together they make the
// PAYE of 37595. ZIMDEF is 1% of the gross, 1500, and is the employer's cost, so it raises
// employerCostMinor without lowering net pay. NSSA is switched off to keep the figures apart.
TEST(PayrollEngine, MonthlyPayslipOf1500) {
  PayInputs in = monthly(150000);
  in.nssaExempt = true;
  const Payslip s = computePayslip(in, shipped("USD", "monthly"), defaultPayrollRates);
  EXPECT_EQ(s.taxBeforeCreditsMinor, 36500);
  EXPECT_EQ(s.aidsLevyMinor, 1095);
  EXPECT_EQ(s.payeMinor, 37595);
  EXPECT_EQ(s.netPayMinor, 150000 - 37595);
  EXPECT_EQ(s.zimdefMinor, 1500);
  EXPECT_EQ(s.employerCostMinor, 151500);
}

// Each share is 4.5% of basic pay up to 70000, so 50000 gives 2250, while 70000 and 100000 both
// give 3150. The employee's share comes off before tax; the employer's equal share does not touch
// taxable pay.
TEST(PayrollEngine, NssaIsCappedAtTheCeiling) {
  struct Case {
    std::int64_t basic, share;
  } cases[] = {{100000, 3150}, {50000, 2250}, {70000, 3150}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.basic);
    const Payslip s = computePayslip(monthly(c.basic), shipped("USD", "monthly"), defaultPayrollRates);
    EXPECT_EQ(s.nssaEmployeeMinor, c.share);
    EXPECT_EQ(s.nssaEmployerMinor, c.share);
    EXPECT_EQ(s.taxableMinor, c.basic - c.share);
  }
}

// Five days at 2000 are taxed as five average days, not as one day of 10000, which would climb
// into higher bands. NSSA of 450 leaves 9550, or 1910 a day; the tax of 362 a day times 5 is 1810.
TEST(PayrollEngine, DailyPayIsTaxedPerDay) {
  PayInputs in = monthly(5 * 2000);
  in.periodUnits = 5;
  const Payslip s = computePayslip(in, shipped("USD", "daily"), defaultPayrollRates);
  // The daily ceiling is multiplied by the days worked. The 10000 earned is below 11505, so NSSA
  // is the full 4.5%, 450.
  EXPECT_EQ(nssaCeilingFor(defaultPayrollRates, "daily") * 5, 11505);
  EXPECT_EQ(s.nssaEmployeeMinor, 450);
  EXPECT_EQ(s.taxableMinor, 9550);
  EXPECT_EQ(s.taxBeforeCreditsMinor, 1810);  // 19.10 a day pays 3.62
  // 3% of 1810 is 54.3, rounded to 54.
  EXPECT_EQ(s.aidsLevyMinor, 54);
}

TEST(PayrollEngine, BonusBenefitsCreditsAndExemptions) {
  const PayeTable& table = shipped("USD", "monthly");
  {
    PayInputs in = monthly(50000);
    in.bonusMinor = 70000;
    const Payslip s = computePayslip(in, table, defaultPayrollRates);
    // The bonus of 70000 just meets the exemption, so none of it is taxed, yet it still counts in
    // full in both gross figures.
    EXPECT_EQ(s.bonusTaxableMinor, 0);
    EXPECT_EQ(s.taxableMinor, 50000 - 2250);
    EXPECT_EQ(s.grossMinor, 120000);
    EXPECT_EQ(s.cashGrossMinor, 120000);
    EXPECT_EQ(s.nssaEmployeeMinor, 2250);  // the bonus is not insurable
  }
  {
    PayInputs in = monthly(50000);
    in.bonusMinor = 90000;
    const Payslip s = computePayslip(in, table, defaultPayrollRates);
    // Only the part above the exemption is taxed: 90000 - 70000 = 20000, added to the basic pay
    // less NSSA.
    EXPECT_EQ(s.bonusTaxableMinor, 20000);
    EXPECT_EQ(s.taxableMinor, 50000 - 2250 + 20000);
  }
  {
    PayInputs in = monthly(50000);
    in.benefitsMinor = 10000;
    // Benefits are taxed but are not cash. They raise gross and taxable pay by 10000, while cash
    // gross, NSSA and ZIMDEF (1% of 50000) stay on the basic pay, and net pay starts from the
    // cash.
    const Payslip s = computePayslip(in, table, defaultPayrollRates);
    EXPECT_EQ(s.grossMinor, 60000);
    EXPECT_EQ(s.cashGrossMinor, 50000);
    EXPECT_EQ(s.taxableMinor, 60000 - 2250);
    EXPECT_EQ(s.zimdefMinor, 500);
    EXPECT_EQ(s.netPayMinor, 50000 - 2250 - s.payeMinor);
  }
  {
    PayInputs in = monthly(50000);
    in.medicalAidMinor = 40000;  // a credit of 200.00, above the tax
    in.elderlyCreditMinor = 100;
    const Payslip s = computePayslip(in, table, defaultPayrollRates);
    // Half of the 40000 medical aid, 20000, plus the elderly credit of 100. Credits above the tax
    // stop at zero and are not paid out, so the levy worked out on the remaining tax is zero too.
    EXPECT_EQ(s.creditsMinor, 20100);
    EXPECT_EQ(s.taxAfterCreditsMinor, 0);
    EXPECT_EQ(s.aidsLevyMinor, 0);
    EXPECT_EQ(s.payeMinor, 0);
    // The credit only lowers tax; the whole medical aid contribution of 40000 still comes off net
    // pay.
    EXPECT_EQ(s.netPayMinor, 50000 - 2250 - 40000);
  }
  {
    PayInputs in = monthly(50000);
    in.nssaExempt = true;
    const Payslip s = computePayslip(in, table, defaultPayrollRates);
    // The exemption removes both shares, so the whole basic pay becomes taxable.
    EXPECT_EQ(s.nssaEmployeeMinor, 0);
    EXPECT_EQ(s.nssaEmployerMinor, 0);
    EXPECT_EQ(s.taxableMinor, 50000);
  }
  {
    PayInputs in = monthly(10000);
    in.otherDeductionsMinor = 20000;
    // Net pay is not clamped at zero, so a caller can see that the deductions exceed the pay.
    EXPECT_LT(computePayslip(in, table, defaultPayrollRates).netPayMinor, 0);  // reported by the run
  }
}

// Without ceilings of their own the shorter periods follow the monthly 70000 taken over a year of
// 840000: divided by 365 it is 2301, by 52 it is 16154 and by 26 it is 32308, each rounded to the
// nearest cent. The annual frequency keeps the monthly figure.
TEST(PayrollEngine, NssaCeilingOfEachFrequency) {
  PayrollRates r;
  EXPECT_EQ(nssaCeilingFor(r, "monthly"), 70000);
  EXPECT_EQ(nssaCeilingFor(r, "annual"), 70000);
  EXPECT_EQ(nssaCeilingFor(r, "daily"), 2301);
  EXPECT_EQ(nssaCeilingFor(r, "weekly"), 16154);
  EXPECT_EQ(nssaCeilingFor(r, "fortnightly"), 32308);
  // A ceiling entered as zero must win over the derived 16154, so the choice rests on whether a
  // value is present, not on whether it is nonzero.
  r.nssaCeilingWeeklyMinor = 0;  // set to nothing is set
  EXPECT_EQ(nssaCeilingFor(r, "weekly"), 0);
}

// PAYE and NSSA fall due on the 10th of the next month, rolling into January after a December run.
// ZIMDEF falls due 30 days after the month's end, so 2025-12-31 gives 2026-01-30.
TEST(PayrollEngine, DuesOfARun) {
  PayrollTotals t;
  t.payeMinor = 37595;
  t.nssaEmployeeMinor = 3150;
  t.nssaEmployerMinor = 3150;
  t.zimdefMinor = 1000;
  const std::vector<PayrollDue> december = {
      {"PAYE, including the AIDS levy", 37595, "2026-01-10", "ZIMRA"},
      {"NSSA, both shares", 6300, "2026-01-10", "NSSA"},
      {"ZIMDEF manpower development levy", 1000, "2026-01-30", "ZIMDEF"}};
  EXPECT_EQ(payrollDues(t, "2025-12-31"), december);
  EXPECT_EQ(payrollDues(t, "2025-03-31").back().dueOn, "2025-04-30");
  // Counted from the end of the month and not from the run's last day: 30 days after 29 February
  // 2024 is 30 March, whereas 15 February would have given 16 March.
  EXPECT_EQ(payrollDues(t, "2024-02-15").back().dueOn, "2024-03-30");
  t.payeMinor = 0;
  t.zimdefMinor = 0;
  // Only NSSA is left, since its 6300 was not cleared.
  ASSERT_EQ(payrollDues(t, "2025-03-31").size(), 1u);  // nothing owed is no due
}

TEST(PayrollEngine, RatesAndTablesAreChecked) {
  struct Case {
    PayrollRates rates;
    std::optional<std::string> problem;
  };
  // Each set differs from the defaults in one field, so the sentence returned can come from that
  // field alone. Rates are in basis points: 10001 is just over 100%, and 10000 is still accepted.
  PayrollRates levy, ceiling, exemption, weekly, ok;
  levy.aidsLevyBp = 10001;
  ceiling.nssaCeilingMinor = -1;
  exemption.bonusExemptionMinor = -1;
  weekly.nssaCeilingWeeklyMinor = -5;
  ok.zimdefBp = 10000;
  const Case cases[] = {{levy, "Every rate is a percentage from 0 to 100."},
                        {ceiling, "The NSSA ceiling and the bonus exemption cannot be negative."},
                        {exemption, "The NSSA ceiling and the bonus exemption cannot be negative."},
                        {weekly, "An NSSA ceiling cannot be negative."},
                        {ok, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(checkPayrollRates(c.rates), c.problem);

  using B = std::vector<PayeBand>;
  struct TableCase {
    std::string from;
    B bands;
    std::optional<std::string> problem;
  };
  // The refused dates are one without a padded month and one that is not in the calendar. Bands
  // must have strictly rising limits, so a second band ending at 10000 after a first ending at
  // 10000 is refused; band 1 is measured against zero, and only the last band may lack a limit.
  const TableCase tables[] = {
      {"2026-3-01", B{{std::nullopt, 0}}, "Say from which date the table applies."},
      {"2026-02-30", B{{std::nullopt, 0}}, "Say from which date the table applies."},
      {"2026-03-01", B{}, "A table needs at least one band."},
      {"2026-03-01", B{{10000, 10001}, {std::nullopt, 0}}, "Band 1: the rate is a percentage from 0 to 100."},
      {"2026-03-01", B{{10000, 0}, {20000, 2000}},
       "The last band has no upper limit: it taxes everything above the one before it."},
      {"2026-03-01", B{{10000, 0}, {std::nullopt, 2000}, {std::nullopt, 3000}},
       "Band 2 needs an upper limit. Only the last band is open."},
      {"2026-03-01", B{{10000, 0}, {10000, 2000}, {std::nullopt, 3000}}, "Band 2 must end above where band 1 ends."},
      {"2026-03-01", B{{0, 0}, {std::nullopt, 3000}}, "Band 1 must end above where band 0 ends."},
      {"2026-03-01", B{{10000, 0}, {std::nullopt, 3000}}, std::nullopt},
  };
  for (const auto& c : tables) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(checkPayeTable({"USD", "monthly", c.from, c.bands}), c.problem);
  }
}

TEST(PayrollEngine, RatesWarningAfterNinetyDays) {
  PayrollRates r;
  EXPECT_EQ(ratesWarning(r, "2026-03-05"),
            "Nobody has confirmed these rates against the law. They are the figures Kestro shipped with, and they "
            "are a starting point, not authority. Check them before you pay anybody on them.");
  // From 5 December to 5 March is 26 + 31 + 28 + 5 = 90 days, which is still quiet; the warning
  // starts on day 91.
  r.ratesConfirmedOn = "2025-12-05";
  EXPECT_EQ(ratesWarning(r, "2026-03-05"), std::nullopt);  // 90 days
  EXPECT_EQ(ratesWarning(r, "2026-03-06"),
            "These rates were last checked on 2025-12-05, 91 days ago. The NSSA ceiling is gazetted quarterly, so "
            "it is likely to have moved since.");
}

// Among tables of the same currency and period, the one with the latest start on or before the
// date applies, and the start day itself counts. A date before the earliest table, or a currency
// without one, gives no table rather than the nearest.
TEST(PayrollEngine, TheTableInForceOnADate) {
  // These are copies, so adding and changing tables here leaves the shipped list as the other
  // tests expect it.
  std::vector<PayeTable> tables = shippedPayeTables();
  PayeTable later = shipped("USD", "monthly");
  later.effectiveFrom = "2026-03-01";
  later.bands[0].upToMinor = 12000;
  tables.push_back(later);
  EXPECT_EQ(payeTableFor(tables, "USD", "monthly", "2026-02-28")->effectiveFrom, "2025-01-01");
  EXPECT_EQ(payeTableFor(tables, "USD", "monthly", "2026-03-01")->effectiveFrom, "2026-03-01");
  EXPECT_EQ(payeTableFor(tables, "USD", "monthly", "2024-12-31"), std::nullopt);
  EXPECT_EQ(payeTableFor(tables, "EUR", "monthly", "2026-03-01"), std::nullopt);
}

TEST(PayrollEngine, ShippedTablesInCents) {
  ASSERT_EQ(shippedPayeTables().size(), 10u);
  for (const PayeTable& t : shippedPayeTables()) {
    SCOPED_TRACE(t.currency + " " + t.period);
    EXPECT_EQ(t.effectiveFrom, "2025-01-01");
    // Stops the test if the count is wrong, because the loop below indexes six bands.
    ASSERT_EQ(t.bands.size(), 6u);
    EXPECT_EQ(t.bands.back().upToMinor, std::nullopt);
    EXPECT_EQ(checkPayeTable(t), std::nullopt);
    const std::int64_t rates[] = {0, 2000, 2500, 3000, 3500, 4000};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t.bands[i].rateBp, rates[i]);
  }
  // Limits are whole cents, so 329 is 3.29 a day and 100800000 is 1,008,000.00 a year. These
  // samples cover both currencies and several periods.
  EXPECT_EQ(shipped("USD", "daily").bands[0].upToMinor, 329);
  EXPECT_EQ(shipped("ZWG", "annual").bands[4].upToMinor, 100800000);
  EXPECT_EQ(shipped("ZWG", "daily").bands[3].upToMinor, 184110);
  EXPECT_EQ(shipped("USD", "fortnightly").bands[4].upToMinor, 138462);
  // Only the first 44 characters are compared, so the rest of the note can be reworded without
  // touching this test.
  EXPECT_EQ(payeTablesNote.substr(0, 44), "The PAYE bands are ZIMRA's own published tab");
}

}  // namespace
}  // namespace kestro::payroll
