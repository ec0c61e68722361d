// The Glance's kitchen card from today's kitchen figures: the real food cost against the recipes
// and the target, "None yet" before the first plate, and a failed read shown as one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/shell/glance_cards.h"

namespace kestro::shell {
namespace {

using nlohmann::json;

json kitchenCard(const json& kitchen, bool mayOpenFoodCost = false) {
  const json figures = {{"kitchen", kitchen}};
  GlanceScreenInput input;
  if (mayOpenFoodCost) input.openable.emplace("foodcost", "Food Cost");
  return cards::card("kitchen", cards::CardContext{figures, input, "USD", "2026-03-10"});
}

TEST(GlanceKitchenCard, SaysTodaysFoodCostAgainstTheRecipesAndTheTarget) {
  const json busy = kitchenCard({{"openTables", 2}, {"owedMinor", 4550}, {"platesMilli", 31000}, {"realBp", 3412},
                                 {"recipeBp", 3050}, {"wasteMinor", 820}, {"targetBp", 3500},
                                 {"top", {{{"name", "Stew"}, {"qtyMilli", 12000}}}}});
  EXPECT_EQ(busy["note"], "Today");
  EXPECT_EQ(busy["value"], "34.1%");
  EXPECT_EQ(busy["caption"], "food cost today, against 30.5% by the recipes and a 35% target");
  ASSERT_EQ(busy["rows"].size(), 4u);
  EXPECT_EQ(busy["rows"][0], (json{{"label", "Plates sold"}, {"value", "31"}}));
  EXPECT_EQ(busy["rows"][1]["label"], "Tables open");
  EXPECT_EQ(busy["rows"][2]["label"], "Still owed on them");
  EXPECT_EQ(busy["rows"][3]["label"], "Written off");
  EXPECT_EQ(busy["list"][0]["label"], "Stew");

  const json quiet = kitchenCard({{"openTables", 0}, {"owedMinor", 0}, {"platesMilli", 0}, {"realBp", nullptr},
                                  {"recipeBp", nullptr}, {"wasteMinor", 0}, {"targetBp", 3500}, {"top", json::array()}});
  EXPECT_EQ(quiet["value"], "None yet");
  EXPECT_EQ(quiet["caption"], "food cost today, against - by the recipes and a 35% target");

  const json failed = kitchenCard({{"failed", true}});
  EXPECT_TRUE(failed["value"].is_null());
  EXPECT_EQ(failed["empty"], "Today's kitchen figures could not be read. Open Food Cost to try again.");
  EXPECT_TRUE(kitchenCard(nullptr).is_null());
}

// The card opens Food Cost for a person who may open it, a failed read too (its sentence sends
// them there); a cook who holds stock but not the reports sees the card without the link.
TEST(GlanceKitchenCard, OpensFoodCostOnlyForThoseWhoMay) {
  const json today = {{"openTables", 0}, {"owedMinor", 0},  {"platesMilli", 0}, {"realBp", nullptr},
                      {"recipeBp", nullptr}, {"wasteMinor", 0}, {"targetBp", 3500}, {"top", json::array()}};
  EXPECT_EQ(kitchenCard(today, true)["open"], (json{{"tab", "foodcost"}, {"label", "Open Food Cost"}}));
  EXPECT_EQ(kitchenCard({{"failed", true}}, true)["open"], (json{{"tab", "foodcost"}, {"label", "Open Food Cost"}}));
  EXPECT_TRUE(kitchenCard(today, false)["open"].is_null());
}

}  // namespace
}  // namespace kestro::shell
