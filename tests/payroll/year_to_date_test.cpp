// Year-to-date PAYE by hand: averaging and forecasting over the tax year, who is FDS, the
// months an opening covers, and the checks of pay entered from an older payroll.
#include <gtest/gtest.h>

#include "app/payroll/year_to_date.h"

namespace kestro::payroll {
namespace {

// Checks the year-to-date PAYE functions against figures worked by hand, in cents, with no store
// or clock. march builds the input for a third month of level pay on the shipped annual bands,
// fdsPaye works out the month's tax and levy by either method, and applyFdsPaye puts a result on a
// payslip. The remaining tests cover what surrounds that sum: who is FDS, which earlier months are
// missing, and how pay from an older payroll is checked and counted.
const std::vector<PayeBand>& usdAnnual() {
  for (const PayeTable& t : shippedPayeTables()) {
    // The reference returned points into the shipped tables, so they must outlive this call.
    if (t.currency == "USD" && t.period == "annual") return t.bands;
  }
  throw std::runtime_error("no annual table");
}

// March is counted on both sides: it is the third month worked and the first of the ten left. The
// 300000 to date likewise includes this month's 100000. payeBefore is what January and February
// already deducted.
FdsInput march(std::string method, std::int64_t payeBefore) {
  FdsInput in;
  in.method = std::move(method);
  in.monthsWorked = 3;
  in.monthsLeft = 10;
  in.regularToDateMinor = 300000;
  in.regularThisMonthMinor = 100000;
  in.payeToPreviousMinor = payeBefore;
  in.annualBands = usdAnnual();
  return in;
}

TEST(YearToDate, AveragingInMarch) {
  // 1000.00 a month: a year of 12000.00 pays 2580.00, 215.00 a month, 645.00 for three months
  // with a levy of 19.35.
  EXPECT_EQ(fdsPaye(march("averaging", 0)).payeMinor, 66435);
  const FdsPaye less = fdsPaye(march("averaging", 2 * 22145));
  EXPECT_EQ(less.payeMinor, 66435 - 44290);
  // The tax and the levy must add up to the PAYE exactly, with no cent lost in the split: 21500 +
  // 645 = 22145.
  EXPECT_EQ(less.taxAfterCreditsMinor + less.aidsLevyMinor, less.payeMinor);
  EXPECT_EQ(less.taxAfterCreditsMinor, 21500);
}

TEST(YearToDate, AveragingCountsIrregularPayOnTopOfTheYear) {
  FdsInput in = march("averaging", 0);
  // Irregular pay is not multiplied up to a year as regular pay is. The extra 1000.00 adds its
  // full 300.00 of tax to the 645.00 due for three months.
  in.irregularToDateMinor = 100000;
  // 1000.00 more on 12000.00 is taxed at 30 %.
  const std::int64_t due = 64500 + 30000;
  // The levy is 300 basis points of 94500, which is 2835, making 97335 in all.
  EXPECT_EQ(fdsPaye(in).payeMinor, due + divRoundHalfUp(static_cast<Wide>(due) * 300, 10000));
}

TEST(YearToDate, ForecastingAMonthByHand) {
  // Forecast: 3000.00 to date and 9 more months of 1000.00 is 12000.00 for the year, 2580.00 of
  // tax, 2657.40 with the levy; less 442.90 already deducted leaves 2214.50 over ten months.
  EXPECT_EQ(fdsPaye(march("forecasting", 44290)).payeMinor, 22145);
  FdsInput credits = march("forecasting", 44290);
  credits.creditsThisMonthMinor = 1000;
  // A credit comes off the tax before the 3 % levy is added, so 10.00 of credit lowers PAYE by
  // 10.30. It counts in full this month, not spread over the ten left.
  EXPECT_EQ(fdsPaye(credits).payeMinor, 22145 - 1030);
}

TEST(YearToDate, PayeBelowNothingIsNothing) {
  for (const char* method : {"averaging", "forecasting"}) {
    SCOPED_TRACE(method);
    // 5000.00 already deducted is more than either method asks for. The result stops at zero in
    // all three figures instead of turning into a refund.
    const FdsPaye p = fdsPaye(march(method, 500000));
    EXPECT_EQ(p, (FdsPaye{0, 0, 0}));
  }
}

TEST(YearToDate, ApplyingTheMethodsPayeMovesNetPay) {
  Payslip s;
  s.payeMinor = 1000;
  s.creditsMinor = 300;
  s.netPayMinor = 50000;
  // 970 of tax and 29 of levy replace the old 1000 with 999, and the cent saved goes to net pay.
  // An empty credits argument keeps the slip's 300; a given value, even 0, replaces it.
  const Payslip fds = applyFdsPaye(s, std::nullopt, 970, 29);
  EXPECT_EQ(fds.payeMinor, 999);
  EXPECT_EQ(fds.netPayMinor, 50001);
  EXPECT_EQ(fds.creditsMinor, 300);
  EXPECT_EQ(applyFdsPaye(s, 0, 1000, 30).creditsMinor, 0);
}

// Each case gives an explicit choice, the engagement date and the leaving date, judged for 2026.
// An explicit choice overrides the dates. Without one, starting after 1 January or leaving before
// 31 December rules a person out, but a leaving date in an earlier year does not.
TEST(YearToDate, WhoIsFds) {
  struct Case {
    FdsFacts facts;
    bool fds;
  } cases[] = {
      {{std::nullopt, "2026-01-01", std::nullopt}, true},
      {{std::nullopt, "2026-01-02", std::nullopt}, false},
      {{"fds", "2026-01-02", std::nullopt}, true},
      {{"non_fds", "2020-01-01", std::nullopt}, false},
      {{std::nullopt, "2020-05-01", "2026-12-31"}, true},
      {{std::nullopt, "2020-05-01", "2026-06-30"}, false},
      {{std::nullopt, "2020-05-01", "2025-06-30"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.facts.engagedOn.value_or("") + " " + c.facts.terminatedOn.value_or(""));
    EXPECT_EQ(isFdsEmployee(c.facts, 2026), c.fds);
  }
}

TEST(YearToDate, MonthsMissingAndTheOpening) {
  PayrollOpening opening;
  opening.throughMonth = 8;
  // A September run has eight months before it, and an opening through month 8 covers them all. A
  // January run has none to miss.
  EXPECT_EQ(monthsMissingBefore(9, 0, opening), 0);
  EXPECT_EQ(monthsMissingBefore(9, 0, std::nullopt), 8);
  EXPECT_EQ(monthsMissingBefore(1, 0, std::nullopt), 0);
  EXPECT_EQ(missingMonthsNotice("Rudo", 8, 2026, "averaging"),
            "Rudo: 8 months of 2026 before this run are not in Kestro. Averaging counts the whole year, so enter "
            "their pay from the old payroll under Payroll, or less PAYE is deducted than TaRMS asks for.");
  EXPECT_EQ(missingMonthsNotice("Rudo", 1, 2026, "forecasting"),
            "Rudo: 1 month of 2026 before this run is not in Kestro. Forecasting counts the whole year, so enter "
            "their pay from the old payroll under Payroll, or less PAYE is deducted than TaRMS asks for.");
  EXPECT_EQ(missingMonthsNotice("Rudo", 0, 2026, "averaging"), std::nullopt);

  opening.grossMinor = 900000;
  opening.overtimeMinor = 50000;
  opening.bonusMinor = 100000;
  opening.nssaMinor = 25200;
  opening.pensionMinor = 10000;
  // The second argument is the exempt part of the bonus: 100000 less 70000 leaves 30000, which
  // joins the 50000 of overtime as irregular pay. NSSA and pension come off regular pay only,
  // leaving 714800. Each month the opening covers counts as one slip.
  const YearToDate y = openingYearToDate(opening, 70000);
  EXPECT_EQ(y.slips, 8);
  EXPECT_EQ(y.regularMinor, 900000 - 50000 - 100000 - 25200 - 10000);
  EXPECT_EQ(y.irregularMinor, 50000 + 30000);
}

TEST(YearToDate, OpeningFiguresAreChecked) {
  // Every figure sits exactly on its limit: overtime and bonus make 1000, NSSA and pension make
  // 1000, and gross is 1000. Equal is allowed.
  PayrollOpening ok;
  ok.throughMonth = 11;
  ok.grossMinor = 1000;
  ok.overtimeMinor = 400;
  ok.bonusMinor = 600;
  ok.nssaMinor = 500;
  ok.pensionMinor = 500;
  EXPECT_EQ(checkOpeningYtd(ok), std::nullopt);
  struct Case {
    PayrollOpening f;
    std::string problem;
  };
  // Each copy steps over one limit by the smallest amount, such as 400 + 601 = 1001 against 1000,
  // so only the rule under test can answer.
  PayrollOpening month = ok, negative = ok, overtime = ok, nssa = ok;
  month.throughMonth = 12;
  negative.payeMinor = -1;
  overtime.bonusMinor = 601;
  nssa.pensionMinor = 501;
  const Case cases[] = {
      {month, "Say which month the old payroll runs to, from January to November."},
      {negative, "Every figure is an amount of nil or more."},
      {overtime, "Overtime and bonus are part of gross pay, so together they cannot be more than it."},
      {nssa, "NSSA and pension deducted cannot be more than gross pay."},
  };
  for (const auto& c : cases) EXPECT_EQ(checkOpeningYtd(c.f), c.problem);
}

}  // namespace
}  // namespace kestro::payroll
