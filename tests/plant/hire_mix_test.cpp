#include <gtest/gtest.h>

#include <algorithm>

#include "app/plant/hire_mix.h"

namespace kestro::plant {
namespace {

using Rate = std::optional<std::int64_t>;

TEST(HireMix, TheCheapestMixOfTheRatesNeverBelowTheMinimumHire) {
  struct Case {
    std::int64_t days;
    Rate day, week, month, minDays;
    bool priced;
    std::int64_t amount;
    const char* text;
  };
  const Rate none;
  const Case cases[] = {
      // Day 100, week 500, month 1,600.
      {6, 100, 500, 1600, none, true, 500, "1 week"},
      {7, 100, 500, 1600, none, true, 500, "1 week"},
      {8, 100, 500, 1600, none, true, 600, "1 week, 1 day"},
      {27, 100, 500, 1600, none, true, 1600, "1 month"},
      {40, 100, 500, 1600, none, true, 2400, "1 month, 1 week, 3 days"},
      {1, 100, 500, 1600, none, true, 100, "1 day"},
      // Only a month rate: every part month costs a whole one.
      {45, none, none, 1600, none, true, 3200, "2 months"},
      // Only a week rate.
      {9, none, 500, none, none, true, 1000, "2 weeks"},
      // Equal costs keep the fewest months, then the fewest weeks.
      {7, 100, 700, none, none, true, 700, "7 days"},
      {30, 100, 700, 3000, none, true, 3000, "30 days"},
      // The minimum hire raises the days before they are priced.
      {1, 100, none, none, 3, true, 300, "3 days"},
      {5, 100, none, none, 3, true, 500, "5 days"},
      {1, 100, 500, 1600, 7, true, 500, "1 week"},
      // Nothing run costs nothing and the minimum is not applied, rates or none.
      {0, 100, 500, 1600, 3, true, 0, "0 days"},
      {-2, none, none, none, none, true, 0, "0 days"},
      // No rate at all: no price.
      {3, none, none, none, none, false, 0, ""},
      {3, none, none, none, 5, false, 0, ""},
  };
  for (const Case& c : cases) {
    const HireMix mix = cheapestMix(c.days, c.day, c.week, c.month, c.minDays);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mix.priced, c.priced) << c.days << " days";
    EXPECT_EQ(mix.amountMinor, c.amount) << c.days << " days";
    EXPECT_EQ(mix.text, c.text) << c.days << " days";
  }
}

// The mix is worked without trying every week of a long hire; it must still find what trying
// every combination finds, ties included.
TEST(HireMix, ALongHireFindsWhatTryingEveryCombinationFinds) {
  struct Rates {
    Rate day, week, month;
  };
  const Rates rateSets[] = {{90, 520, 2000}, {60, 520, 1500}, {100, 700, 3000}, {std::nullopt, 520, 2000}};
  for (const Rates& r : rateSets) {
    for (std::int64_t n = 1; n <= 400; ++n) {
      std::int64_t bestCost = -1, bm = 0, bw = 0, bp = 0;
      for (std::int64_t m = 0; m <= (n + 29) / 30; ++m) {
        const std::int64_t u = std::max<std::int64_t>(0, n - 30 * m);
        for (std::int64_t w = 0; w <= (u + 6) / 7; ++w) {
          const std::int64_t p = std::max<std::int64_t>(0, u - 7 * w);
          if (p > 0 && !r.day) continue;
          const std::int64_t cost = m * *r.month + w * *r.week + p * r.day.value_or(0);
          if (bestCost < 0 || cost < bestCost) bestCost = cost, bm = m, bw = w, bp = p;
        }
      }
      const HireMix mix = cheapestMix(n, r.day, r.week, r.month);
      ASSERT_EQ(mix.amountMinor, bestCost) << n << " days at week " << *r.week;
      ASSERT_EQ(mix.text, mixText(bm, bw, bp)) << n << " days at week " << *r.week;
    }
  }
  EXPECT_TRUE(cheapestMix(3'650'000, 90, 520, 2000).priced);
}

}  // namespace
}  // namespace kestro::plant
