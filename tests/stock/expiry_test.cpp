// The expiry watch: which open layers are expired or expiring by the local date, their days and
// their values. Local dates are Harare's (the tests run in that zone).
#include "app/stock/expiry.h"

#include <gtest/gtest.h>

#include "tests/stock/expiry_fixture.h"

namespace kestro::stock {
namespace {

using kestro::testing::at;
using kestro::testing::layer;

TEST(ExpiryWatchTest, SortsLayersByTheLocalDateAtAnyHour) {
  data::Product milk;
  milk.id = "milk-1";
  milk.name = "Milk 1L";
  const std::vector<data::StockLayer> layers = {
      layer("today", "milk-1", 2000, 150, "2026-03-10", "B7"),
      layer("yesterday", "milk-1", 500, 333, "2026-03-09"),
      layer("last-month", "gone-product-id", 500, 333, "2026-02-05"),
      layer("in-40", "milk-1", 1000, 100, "2026-04-19"),
      layer("in-100", "milk-1", 1000, 100, "2026-06-18"),
      layer("oversold", "milk-1", -3000, 150, "2026-03-01"),
      layer("undated", "milk-1", 4000, 90, std::nullopt),
  };
  // 00:05 and 23:55 in Harare (UTC+2) are the same local day.
  for (const char* now : {"2026-03-09T22:05:00.000Z", "2026-03-10T21:55:00.000Z"}) {
    for (int window : {30, 60, 90, 180}) {
      const ExpiryWatch w = expiryWatch(layers, {milk}, at(now), window);
      ASSERT_EQ(w.expired.size(), 2u) << now << " " << window;
      EXPECT_EQ(w.expired[0].layer.id, "last-month");
      EXPECT_EQ(w.expired[0].productName, "gone-pro");
      EXPECT_EQ(w.expired[0].days, -33);
      EXPECT_EQ(w.expired[1].layer.id, "yesterday");
      EXPECT_EQ(w.expired[1].days, -1);
      EXPECT_TRUE(w.expired[1].flagged);
      ASSERT_FALSE(w.expiring.empty());
      EXPECT_EQ(w.expiring[0].layer.id, "today");
      EXPECT_EQ(w.expiring[0].days, 0);
      EXPECT_EQ(w.undated, 1);
      const std::size_t expiringCount = window >= 180 ? 3u : window >= 60 ? 2u : 1u;
      EXPECT_EQ(w.expiring.size(), expiringCount) << window;
    }
  }
  const ExpiryWatch w = expiryWatch(layers, {milk}, at("2026-03-10T08:00:00.000Z"), 60);
  // 2 × 0.5 × 3.33 = 3.33 rounded once (each row alone rounds to 1.67).
  EXPECT_EQ(w.valueExpiredMinor, 333);
  EXPECT_EQ(w.expired[0].costValueMinor + w.expired[1].costValueMinor, 334);
  EXPECT_EQ(w.expiring[1].days, 40);
  EXPECT_FALSE(w.expiring[1].flagged);
  EXPECT_EQ(w.valueExpiringMinor, 400);
  EXPECT_EQ(expiryWatch(layers, {milk}, at("2026-03-10T08:00:00.000Z"), 45).window, 90);
}

}  // namespace
}  // namespace kestro::stock
