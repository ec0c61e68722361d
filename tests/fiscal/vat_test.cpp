/*
 * Pins the VAT rules to worked figures: the rate on a date, the split of an amount into net, VAT
 * and gross, the filing periods with their due dates, and the rolling twelve-month watch on
 * turnover against a threshold. Amounts are whole cents, rates are basis points (1550 is 15.5 %)
 * and dates are ISO strings. The watch tests build their documents with sale() and pass a fixed
 * today, so the expected dates do not depend on the clock.
 */
#include "app/fiscal/vat.h"

#include <gtest/gtest.h>

#include "app/fiscal/receipt_error.h"

namespace kestro::fiscal {
namespace {

TEST(VatRates, StandardRateByDateAndTheTillRate) {
  // A rate takes effect on its first day: 31 December 2022 still gives 14.5 %, and 1 January 2023
  // gives 15 %.
  EXPECT_EQ(standardVatBpOn("2022-12-31"), 1450);
  EXPECT_EQ(standardVatBpOn("2023-01-01"), 1500);
  EXPECT_EQ(standardVatBpOn("2019-06-30"), 1450);
  EXPECT_EQ(standardVatBpOn("2025-12-31"), 1500);
  EXPECT_EQ(standardVatBpOn("2026-01-01"), 1550);
  // The constant has to equal the last row of the table, so a new rate goes at the end and the
  // constant changes with it.
  EXPECT_EQ(CURRENT_STANDARD_VAT_BP, VAT_STANDARD_RATES.back().bp);
  EXPECT_EQ(vatRateFor("standard"), 1550);
  EXPECT_EQ(vatRateFor("standard", false), 0);
  EXPECT_EQ(vatRateFor("zero-rated"), 0);
  EXPECT_EQ(vatRateFor("exempt"), 0);
}

TEST(VatSplit, InclusiveAndExclusiveRoundHalfAway) {
  EXPECT_EQ(splitVat(11550, "standard", true), (VatSplit{10000, 1550, 11550}));
  EXPECT_EQ(splitVat(10000, "standard", false), (VatSplit{10000, 1550, 11550}));
  // The VAT inside 100 is 100 × 1550 / 11550 = 13.42, rounded to 13. Net is 87, so net and VAT
  // still add up to the gross.
  EXPECT_EQ(splitVat(100, "standard", true), (VatSplit{87, 13, 100}));
  // A refund mirrors the sale. Rounding down instead of to the nearest would turn -13.42 into -14,
  // and the two would no longer cancel out.
  EXPECT_EQ(splitVat(-100, "standard", true), (VatSplit{-87, -13, -100}));
  EXPECT_EQ(splitVat(100, "standard", true, false), (VatSplit{100, 0, 100}));
  EXPECT_EQ(splitVat(100, "zero-rated", true), (VatSplit{100, 0, 100}));
  // No rate at all behaves like a rate of zero: the amount passes through with no VAT.
  EXPECT_EQ(splitVatAtBp(1000, std::nullopt, false), (VatSplit{1000, 0, 1000}));
  EXPECT_EQ(splitVatAtBp(1000, 1500, false), (VatSplit{1000, 150, 1150}));
}

TEST(VatPeriods, CategoryAAcrossTheYearEndAndCategoryCDueInTheNextYear) {
  const auto a = vatPeriods(VatCategory::A, 2026);
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a[0].periodLabel, "December/January 2026");
  // A two-month period belongs to the year in which it ends, so the first one of 2026 starts in
  // December 2025.
  EXPECT_EQ(a[0].periodStart, "2025-12-01");
  EXPECT_EQ(a[0].periodEnd, "2026-01-31");
  EXPECT_EQ(a[0].returnDue, "2026-02-10");
  EXPECT_EQ(a[0].paymentDue, "2026-02-15");
  EXPECT_EQ(a[1].periodLabel, "February/March 2026");
  EXPECT_EQ(a[5].periodLabel, "October/November 2026");
  EXPECT_EQ(a[0].taxHead, "vat7");

  const auto c = vatPeriods(VatCategory::C, 2026);
  ASSERT_EQ(c.size(), 12u);
  EXPECT_EQ(c[11].periodLabel, "December 2026");
  EXPECT_EQ(c[11].returnDue, "2027-01-10");
  EXPECT_EQ(c[11].paymentDue, "2027-01-15");
  EXPECT_EQ(c[1].periodEnd, "2026-02-28");
  EXPECT_EQ(vatPeriods(VatCategory::C, 2028)[1].periodEnd, "2028-02-29");
  // Category D has no periods in the list, so callers must cope with an empty result.
  EXPECT_TRUE(vatPeriods(VatCategory::D, 2026).empty());
  EXPECT_EQ(vatPeriods(VatCategory::B, 2026)[5].periodStart, "2026-11-01");
}

TEST(VatPeriods, DueDatesOnNonBusinessDaysMoveBackNeverForward) {
  // July 2026: return due Monday 10 August stands; payment due Saturday 15 August → Friday 14th.
  const auto july = vatPeriods(VatCategory::C, 2026)[6];
  // The statutory date stays as it is; the working date is held in a separate field.
  EXPECT_EQ(july.paymentDue, "2026-08-15");
  EXPECT_EQ(july.effectivePaymentDue, "2026-08-14");
  EXPECT_EQ(july.effectiveReturnDue, "2026-08-10");
  EXPECT_EQ(july.movedBecause,
            "The statutory date is not a business day. Deadlines are stated as on or before and are "
            "not rolled forward, so the working date is the business day before it.");
  // A holiday on the Friday pushes it back to Thursday; a period with business-day dates has no note.
  VatPeriodOptions withHoliday;
  withHoliday.holidays = {"2026-08-14"};
  EXPECT_EQ(vatPeriods(VatCategory::C, 2026, withHoliday)[6].effectivePaymentDue, "2026-08-13");
  const auto april = vatPeriods(VatCategory::C, 2026)[3];  // return due Sunday 10 May 2026
  EXPECT_EQ(april.returnDue, "2026-05-10");
  // Sunday 10 May goes back two days, over the Saturday, to Friday 8 May.
  EXPECT_EQ(april.effectiveReturnDue, "2026-05-08");
  const auto may = vatPeriods(VatCategory::C, 2026)[4];  // 10 and 15 June 2026: Wednesday, Monday
  EXPECT_FALSE(may.movedBecause);
}

TEST(VatPeriods, CurrentPeriodHoldsTodayOrFallsBackToTheMonth) {
  // The 2026 list for category A ends with October/November, so December has to be found among the
  // periods of 2027.
  const auto dec = currentVatPeriod(VatCategory::A, "2026-12-20");  // belongs to the period ending Jan 2027
  EXPECT_EQ(dec.label, "December/January 2027");
  EXPECT_EQ(dec.from, "2026-12-01");
  EXPECT_EQ(dec.to, "2027-01-31");
  EXPECT_EQ(dec.dueOn, "2027-02-15");
  // Without a period to look up, the answer is the calendar month of the given day, with no due
  // date.
  const auto d = currentVatPeriod(VatCategory::D, "2026-03-05");
  EXPECT_EQ(d.label, "March 2026");
  EXPECT_EQ(d.from, "2026-03-01");
  EXPECT_EQ(d.to, "2026-03-31");
  EXPECT_FALSE(d.dueOn);
  EXPECT_FALSE(currentVatPeriod(std::nullopt, "2026-03-05").dueOn);
  EXPECT_THROW(currentVatPeriod(VatCategory::C, "2026-02-30"), FiscalError);
}

TEST(VatDates, TrailingYearStartAndRegistration) {
  // The window includes both ends, so it starts the day after the same date one year earlier.
  EXPECT_EQ(trailingYearStart("2026-03-31"), "2025-04-01");
  // 2023 has no 29 February, so the window opens on 1 March.
  EXPECT_EQ(trailingYearStart("2024-02-29"), "2023-03-01");
  EXPECT_EQ(trailingYearStart("2026-01-01"), "2025-01-02");
  EXPECT_TRUE(registeredOn({true, std::nullopt}, "2020-01-01"));
  // Registration counts from its start date itself; with no start date it holds for any day asked
  // about here.
  EXPECT_TRUE(registeredOn({true, "2026-03-01"}, "2026-03-01"));
  EXPECT_FALSE(registeredOn({true, "2026-03-01"}, "2026-02-28"));
  EXPECT_FALSE(registeredOn({false, std::nullopt}, "2026-03-01"));
  // Passing the threshold makes VAT apply even when the first argument is false; being near it
  // does not.
  EXPECT_TRUE(vatApplies(false, VatWatchLevel::Passed));
  EXPECT_FALSE(vatApplies(false, VatWatchLevel::Near));
}

// The standard amount includes its VAT, which is passed again in vat. The id is copied from the
// date before the date is moved away, so sales on the same day share an id.
VatDoc sale(std::string date, std::int64_t standard, std::int64_t vat = 0, std::int64_t zero = 0,
            std::int64_t exempt = 0) {
  VatDoc d;
  d.id = date;
  d.date = std::move(date);
  d.kind = "invoice";
  d.currency = "USD";
  d.usd = VatDocUsd{standard, vat, zero, exempt};
  return d;
}

TEST(VatWatch, PassedThresholdGivesPassedOnAndApplyBy) {
  VatWatchInput in;
  in.today = "2026-06-10";
  in.threshold = 2500000;
  in.docs = {sale("2025-09-01", 1500000), sale("2026-05-03", 1100000), sale("2026-06-01", 50000)};
  const auto w = buildVatWatch(in);
  EXPECT_EQ(w.taxable, 2650000);
  EXPECT_EQ(w.windowFrom, "2025-06-11");
  // 1,500,000 + 1,100,000 = 2,600,000 first exceeds 2,500,000 with the sale of 3 May. Thirty days
  // later is 2 June.
  EXPECT_EQ(w.passedOn, "2026-05-03");
  EXPECT_EQ(w.applyBy, "2026-06-02");
  EXPECT_EQ(w.level, VatWatchLevel::Passed);
  EXPECT_EQ(w.toGo, 0);
  EXPECT_FALSE(w.crossesOn);
  // Twelve month ends from June 2025 to May 2026, then today.
  ASSERT_EQ(w.points.size(), 13u);
  EXPECT_EQ(w.points.front().date, "2025-06-30");
  EXPECT_EQ(w.points[11].date, "2026-05-31");
  EXPECT_EQ(w.points[11].rolling, 2600000);
  EXPECT_EQ(w.points.back().date, "2026-06-10");
}

TEST(VatWatch, NearWithoutPaceHasNoCrossing) {
  VatWatchInput in;
  in.today = "2026-06-10";
  in.docs = {sale("2025-10-01", 2125000)};  // 85 %, nothing in the last 90 days
  const auto w = buildVatWatch(in);
  EXPECT_EQ(w.level, VatWatchLevel::Near);
  EXPECT_FALSE(w.crossesOn);
  EXPECT_FALSE(w.applyBy);
  EXPECT_DOUBLE_EQ(w.share, 0.85);
  EXPECT_EQ(w.toGo, 375000);
  EXPECT_EQ(w.paceDays, 90);
  EXPECT_EQ(w.pacePerMonth, 0);
}

TEST(VatWatch, PaceProjectsTheCrossingAndVoidedUnconvertedAndExemptDoNotCount) {
  VatWatchInput in;
  in.today = "2026-06-30";
  // Trading began 30 days ago, counting today, so the pace is taken over 30 days instead of 90.
  in.tradingBegan = "2026-06-01";
  in.docs.push_back(sale("2026-06-01", 30000 + 4650, 4650));  // US$300 net of VAT a day …
  for (int d = 2; d <= 30; ++d) {
    char date[16];
    std::snprintf(date, sizeof date, "2026-06-%02d", d);
    in.docs.push_back(sale(date, 0, 0, 30000));
  }
  VatDoc voided = sale("2026-06-15", 9000000);
  voided.voided = true;
  VatDoc unconverted = sale("2026-06-16", 0);
  unconverted.usd.reset();
  unconverted.currency = "ZWG";
  in.docs.push_back(voided);
  in.docs.push_back(unconverted);
  in.docs.push_back(sale("2026-06-17", 0, 0, 0, 7000000));  // exempt
  const auto w = buildVatWatch(in);
  EXPECT_EQ(w.taxable, 900000);
  EXPECT_EQ(w.paceDays, 30);
  EXPECT_EQ(w.pacePerMonth, 912500);  // 30000 × 365 / 12
  EXPECT_TRUE(w.expectedToExceed);
  EXPECT_FALSE(w.passedOn);
  // 900,000 + 30,000 × k > 2,500,000 first at k = 54.
  EXPECT_EQ(w.crossesOn, "2026-08-23");
  EXPECT_EQ(w.applyBy, "2026-09-22");
  // Only 36 % of the threshold is used, yet the level is Near because the projected pace exceeds
  // it.
  EXPECT_EQ(w.level, VatWatchLevel::Near);
  EXPECT_EQ(w.standard, 30000);
  EXPECT_EQ(w.zero, 870000);
  EXPECT_EQ(w.exempt, 7000000);
  ASSERT_EQ(w.unconverted.size(), 1u);
  // Forecast points: July and August month ends, stopping at the first on or after the crossing.
  ASSERT_EQ(w.points.size(), 15u);
  EXPECT_EQ(w.points[13].date, "2026-07-31");
  EXPECT_TRUE(w.points[13].forecast);
  EXPECT_EQ(w.points[13].rolling, 900000 + 31 * 30000);
  EXPECT_EQ(w.points[14].date, "2026-08-31");
}

}  // namespace
}  // namespace kestro::fiscal
