// The menu classes and what a plate keeps of its price before and after the business registers
// for VAT, with prices that include VAT and with prices before it; the calendar days a report
// walks.
#include <gtest/gtest.h>

#include "app/data/dates.h"
#include "app/restaurant/kitchen_reports.h"

namespace kestro::restaurant {
namespace {

TEST(MenuEngineering, APlateIsPopularFromSeventyPercentOfAnEvenShare) {
  // Four plates sold 40, 30, 20 and 10 times; the cheap one earns least a plate.
  const MenuEngineering m = menuEngineering({{"a", "A", 40000, 20000, 8000},
                                             {"b", "B", 30000, 12000, 9000},
                                             {"c", "C", 20000, 16000, 4000},
                                             {"d", "D", 10000, 3000, 2500},
                                             {"e", "E", 0, 0, 0}});
  EXPECT_EQ(m.popularAtBp, 1750);
  ASSERT_EQ(m.rows.size(), 4u);
  // G = 12000 + 3000 + 12000 + 500 = 27500 over 100 plates: 275 a plate.
  EXPECT_EQ(m.averageProfitPerPlateMinor, 275);
  struct Want {
    std::string id;
    std::int64_t shareBp;
    std::string_view menuClass;
  };
  const std::vector<Want> want = {{"a", 4000, "backbone"}, {"c", 2000, "backbone"}, {"b", 3000, "thin"},
                                  {"d", 1000, "neither"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(m.rows[i].productId, want[i].id);
    EXPECT_EQ(m.rows[i].shareBp, want[i].shareBp) << want[i].id;
    EXPECT_EQ(m.rows[i].menuClass, want[i].menuClass) << want[i].id;
  }
  EXPECT_EQ(m.rows[0].profitPerPlateMinor, 300);
  EXPECT_EQ(m.rows[0].foodCostBp, 4000);
  EXPECT_EQ(menuClass("slow").label, "Profitable but slow");

  const MenuEngineering none = menuEngineering({});
  EXPECT_EQ(none.popularAtBp, 0);
  EXPECT_EQ(none.averageProfitPerPlateMinor, 0);
  // A plate sold only as a refund (net 0): no food cost.
  EXPECT_FALSE(menuEngineering({{"x", "X", 1000, 0, 100}}).rows[0].foodCostBp.has_value());
}

TEST(PriceSuggestion, EachPlateBothWays) {
  struct Case {
    const char* what;
    std::int64_t price, cost;
    const char* vat;
    std::int64_t target;
    bool inclusive;
    std::int64_t thenNet, thenVat, keep;
    std::optional<std::int64_t> targetPrice;
  };
  const std::vector<Case> cases = {
      {"standard at 500 with VAT in the price", 500, 150, "standard", 3500, true, 433, 67, 580, 500},
      {"zero-rated at 503", 503, 0, "zero-rated", 3500, true, 503, 0, 510, std::nullopt},
      // 200 / 35 % = 572 to keep; 670 is the first multiple of 10 whose net reaches it.
      {"standard, target from a cost of 200", 1000, 200, "standard", 3500, true, 866, 134, 1160, 670},
      {"zero-rated, target from a cost of 200", 1000, 200, "zero-rated", 3500, true, 1000, 0, 1000, 580},
      {"no target", 1000, 200, "standard", 0, true, 866, 134, 1160, std::nullopt},
      // Prices before VAT: VAT goes on top, the price is what is kept.
      {"standard at 500 before VAT", 500, 150, "standard", 3500, false, 500, 78, 500, 430},
      {"a price of 0", 0, 100, "standard", 3500, true, 0, 0, 0, 330},
  };
  for (const auto& c : cases) {
    const PriceSuggestion s = priceSuggestion(c.price, c.cost, c.vat, c.target, c.inclusive);
    EXPECT_EQ(s.nowNetMinor, c.price) << c.what;
    EXPECT_EQ(s.thenNetMinor, c.thenNet) << c.what;
    EXPECT_EQ(s.thenVatMinor, c.thenVat) << c.what;
    EXPECT_EQ(s.keepProfitPriceMinor, c.keep) << c.what;
    EXPECT_EQ(s.targetPriceMinor, c.targetPrice) << c.what;
  }
  EXPECT_FALSE(priceSuggestion(0, 100, "standard", 3500).nowFoodCostBp.has_value());
  EXPECT_EQ(priceSuggestion(500, 150, "standard", 3500).thenFoodCostBp, 3464);
  EXPECT_EQ(roundUpToTenCents(500), 500);
  EXPECT_EQ(roundUpToTenCents(501), 510);
  EXPECT_EQ(roundUpToTenCents(-15), -10);
}

TEST(CalendarDays, AReportWalksAtMostItsLimitOfDays) {
  EXPECT_EQ(data::calendarDays("2026-02-27", "2026-03-01", 366),
            (std::vector<std::string>{"2026-02-27", "2026-02-28", "2026-03-01"}));
  EXPECT_EQ(data::calendarDays("2025-01-01", "2026-12-31", 366).size(), 366u);
  EXPECT_TRUE(data::calendarDays("2026-03-02", "2026-03-01", 366).empty());
  EXPECT_TRUE(data::calendarDays("2026-02-30", "2026-03-01", 366).empty());
  EXPECT_EQ(data::calendarDaysBetween("2024-02-28", "2024-03-01"), 2);
  EXPECT_EQ(data::calendarDaysBetween("2026-03-01", "2026-02-01"), -28);
  EXPECT_EQ(data::calendarDaysBetween("nonsense", "2026-02-01"), 0);
}

}  // namespace
}  // namespace kestro::restaurant
