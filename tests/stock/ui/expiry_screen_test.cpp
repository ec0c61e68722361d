// The Expiry Alerts screen's texts for an expiry watch: what is expired, what is expiring in the
// window and what has no date. Local dates are Harare's (the tests run in that zone).
#include "app/stock/ui/expiry_screen.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/stock/expiry.h"
#include "tests/stock/expiry_fixture.h"

namespace kestro::stock {
namespace {

using kestro::testing::at;
using kestro::testing::layer;

TEST(ExpiryWatchTest, TheScreenSaysWhatIsExpiredAndWhatHasNoDate) {
  data::Product milk;
  milk.id = "milk-1";
  milk.name = "Milk 1L";
  // The first layer's date is the day before the watch's moment, so it is expired by 1 day. The
  // second has no date and must appear in neither list, only in the undated notice.
  const ExpiryWatch w =
      expiryWatch({layer("y", "milk-1", 1000, 150, "2026-03-09", "B7"), layer("u", "milk-1", 1000, 90, std::nullopt)},
                  {milk}, at("2026-03-10T08:00:00.000Z"), 90);
  // The last argument says whether the business is on FEFO costing. With false the notice adds
  // that undated stock is normal, and with true that sentence is null.
  const nlohmann::json v = expiryView(w, "USD", false);
  EXPECT_EQ(v["figures"][0]["label"], "Expired batches");
  EXPECT_EQ(v["figures"][0]["value"], "1");
  // The window passed to the watch, 90 days, returns in the label and in the heading below.
  EXPECT_EQ(v["figures"][2]["label"], "Value expiring in 90 days");
  EXPECT_EQ(v["expired"]["rows"][0]["batch"], "B7");
  EXPECT_EQ(v["expired"]["rows"][0]["days"], 1);
  EXPECT_EQ(v["expiring"]["heading"], "Expiring within 90 days");
  EXPECT_EQ(v["expiring"]["empty"], "Nothing expiring in this window.");
  EXPECT_TRUE(v["expiredNote"].is_string());
  EXPECT_EQ(v["undated"]["before"], "1 stock batch has no expiry date and are not shown here. Turn on");
  EXPECT_EQ(v["undated"]["notFefo"], "This business is not on FEFO costing, so undated stock is normal.");

  // With only undated layers nothing can be expired or expiring, so both lists are empty and the
  // note about expired stock is null.
  const ExpiryWatch none =
      expiryWatch({layer("a", "milk-1", 1000, 90, std::nullopt), layer("b", "milk-1", 2000, 90, std::nullopt)}, {milk},
                  at("2026-03-10T08:00:00.000Z"), 30);
  const nlohmann::json n = expiryView(none, "USD", true);
  EXPECT_TRUE(n["expired"]["rows"].empty());
  EXPECT_TRUE(n["expiring"]["rows"].empty());
  EXPECT_TRUE(n["expiredNote"].is_null());
  // Two undated layers switch the sentence to its plural form.
  EXPECT_EQ(n["undated"]["before"], "2 stock batches have no expiry date and are not shown here. Turn on");
  EXPECT_TRUE(n["undated"]["notFefo"].is_null());
}

}  // namespace
}  // namespace kestro::stock
