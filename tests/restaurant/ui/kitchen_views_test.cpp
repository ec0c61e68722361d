// What the kitchen's screens show, worked out in C++: the printed cost card read as HTML, the
// recipe editor's live card and its reading of the form, the options picker's rule, and the
// Receive goods tab's "Bought as" line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/restaurant/ui/kitchen_views.h"
#include "tests/restaurant/ui/kitchen_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Checks the kitchen's screen models by calling the view functions on the store's state and
// comparing the JSON and HTML they return, with no page in between. Set-up saves the stew recipe
// through the store, so the tests start from a recipe at version 1. Several tests feed a view's
// answer back in: the form under initial is edited and costed again, save goes to saveRecipe, and
// a choice's next becomes the new chosen list.
class KitchenViewsTest : public KitchenTest {
 protected:
  void SetUp() override {
    KitchenTest::SetUp();
    ASSERT_EQ(act("saveRecipe", json::array({stewRecipe()}))["ok"], true);
  }
  // Taken by value so the product can be added to it. Pass an object, even an empty one, because a
  // JSON array cannot be indexed by a string key.
  json editor(json args) {
    args["productId"] = "stew";
    return restaurant::recipeEditorView(*store->state(), args);
  }
};

TEST_F(KitchenViewsTest, TheCostCardHoldsItsOwnTextsEscaped) {
  data::Product stew = *repo.productById("stew");
  stew.name = "<b>Stew</b>";
  stew.sellingPrice = 300;
  // This write and the insert below go straight to the database, so reloadContext has to follow
  // before the view reads the store's state.
  repo.updateProduct(stew);
  // A line whose ingredient is no longer in the product list.
  t.db().run(
      "INSERT INTO recipe_line (id, recipe_id, ingredient_id, qty_milli, unit, yield_bp, sort) "
      "SELECT 'gone-line', id, 'gone', 1000, 'each', 10000, 9 FROM recipe WHERE product_id = 'stew'");
  store->reloadContext();

  const json card = restaurant::costCardView(*store->state(), {{"productId", "stew"}, {"takeaway", true}});
  // Converting to a string throws if html is null, so this line also proves the owner gets a card.
  const std::string html = card["html"];
  EXPECT_EQ(card["jobName"], "<b>Stew</b> cost card");
  EXPECT_NE(html.find("<h1>&lt;b&gt;Stew&lt;/b&gt;</h1>"), std::string::npos);
  EXPECT_EQ(html.find("<b>Stew</b>"), std::string::npos);
  EXPECT_NE(html.find("Missing ingredient"), std::string::npos);
  EXPECT_NE(html.find("Product box (takeaway)"), std::string::npos);
  // 250 g of beef at 10.00 a kg and a box at 0.25: rounded once.
  EXPECT_NE(html.find("Plate cost, rounded once</td><td class=\"n\">$2.75</td>"), std::string::npos);
  // The plate costs 2.75 against a price of 3.00, about 92%, so the card has to say it is over
  // target.
  EXPECT_NE(html.find("Target food cost 35%. This plate is above it."), std::string::npos);
  EXPECT_NE(html.find("As a takeaway, with Sadza. Each ingredient at its latest cost, before VAT."), std::string::npos);
  EXPECT_NE(html.find("This ingredient is no longer in the product list."), std::string::npos);
  EXPECT_NE(html.find("size:A4 portrait;margin:14mm"), std::string::npos);

  // A cashier sees no costs.
  logIn(*store, "cashier");
  EXPECT_TRUE(restaurant::costCardView(*store->state(), {{"productId", "stew"}})["html"].is_null());
  EXPECT_EQ(editor(json::object())["found"], false);
}

TEST_F(KitchenViewsTest, TheEditorCostsTheFormAsTypedAndSaysWhatStopsASave) {
  const json stored = editor(json::object());
  EXPECT_EQ(stored["initial"]["makes"], "1");
  EXPECT_EQ(stored["initial"]["lines"][0]["amount"], "200");
  EXPECT_EQ(stored["initial"]["lines"][0]["yield"], "80");
  EXPECT_EQ(stored["initial"]["groups"][0]["options"][1]["price"], "-0.50");
  // 200 g needed at an 80% yield means 200 / 0.8 = 250 g bought, which at 10.00 a kg is 2.50.
  EXPECT_EQ(stored["lineCosts"][0], "$2.50");
  // 2.50 / 0.35 is just over 7.14. At the suggested 7.20 the cost is about 34.7%, so that price
  // does meet the target.
  EXPECT_EQ(stored["card"]["target"],
            "Target 35%. At this cost the price would need to be about $7.20 before VAT to meet it.");

  json form = stored["initial"];
  form["lines"][0]["yield"] = "120";
  EXPECT_EQ(editor({{"form", form}})["readError"], "The yield of Beef runs from 1 to 100.");
  EXPECT_TRUE(editor({{"form", form}})["save"].is_null());
  // With nothing lost, 50 g of beef costs 0.50 against a plate sold at 5.00, well inside 35%.
  form["lines"][0]["yield"] = "100";
  form["lines"][0]["amount"] = "50";
  form["makes"] = "2";  // a menu item always makes one plate
  const json cheap = editor({{"form", form}});
  EXPECT_TRUE(cheap["readError"].is_null());
  EXPECT_EQ(cheap["save"]["makesMilli"], 1000);
  EXPECT_EQ(cheap["save"]["version"], 1);
  EXPECT_EQ(cheap["card"]["target"], "Target 35%. Within it.");
  // Ticking Rice for the card costs its rice and its price.
  form["groups"][0]["options"][1]["inCard"] = true;
  EXPECT_EQ(editor({{"form", form}})["card"]["figures"][1]["value"], "$4.50");
  // Saving moves the recipe on from version 1, so a later save that still carries 1 is out of
  // date.
  EXPECT_EQ(act("saveRecipe", json::array({cheap["save"]}))["ok"], true);
  // Somebody saved since the editor was opened on version 1: its save is refused.
  EXPECT_EQ(editor({{"form", form}, {"openedVersion", 1}})["save"]["version"], 1);
  EXPECT_EQ(act("saveRecipe", json::array({editor({{"form", form}, {"openedVersion", 1}})["save"]}))["ok"], false);
}

TEST_F(KitchenViewsTest, ThePickerReplacesInOneGroupAndAddsOnlyWhenEveryOneGroupIsChosen) {
  const json start = restaurant::optionsPickerView(*store->state(), {{"productId", "stew"}});
  EXPECT_EQ(start["groups"][0]["name"], "Starch (choose one)");
  EXPECT_EQ(start["groups"][0]["choices"][1]["label"], "Rice -$0.50");
  EXPECT_EQ(start["chosen"].size(), 1u);  // Sadza, the default
  // next is the whole chosen list as it would stand after picking Rice, ready to be passed back as
  // chosen. Sadza is gone from it because the group allows one.
  const json rice = start["groups"][0]["choices"][1]["next"];
  const json after = restaurant::optionsPickerView(*store->state(), {{"productId", "stew"}, {"chosen", rice}});
  EXPECT_EQ(after["chosen"], json::array({optionId("Rice")}));
  EXPECT_EQ(after["price"], "$4.50");
  EXPECT_EQ(after["pick"]["note"], "Rice");
  // An empty list is not the same as leaving chosen out: left out, the default is taken; empty,
  // nothing is chosen and adding is blocked.
  const json none =
      restaurant::optionsPickerView(*store->state(), {{"productId", "stew"}, {"chosen", json::array()}});
  EXPECT_EQ(none["addEnabled"], false);
  EXPECT_EQ(none["hint"], "Choose one starch");
}

TEST_F(KitchenViewsTest, TheBoughtAsLineIsWorkedFromTheUnit) {
  const std::string bag = act("saveBuyingUnit", json::array({{{"productId", "flour"}, {"name", "Bag"},
                                                             {"contentsMilli", 10000}, {"contentsUnit", "kg"}}}))["id"];
  // Three bags of 10 kg make 30 kg; 9.00 a bag is 0.90 a kg, and three bags come to 27.00.
  const json v = restaurant::boughtAsView(
      *store->state(), {{"productId", "flour"}, {"buyingUnitId", bag}, {"count", "3"}, {"price", "9.00"}});
  EXPECT_EQ(v["choices"][1]["label"], "Bag of 10 kg");
  EXPECT_EQ(v["line"], "30 kg at $0.90 a kg, $27.00 in all");
  // A count finer than a thousandth gives a null line instead of a worked one.
  const json bad = restaurant::boughtAsView(
      *store->state(), {{"productId", "flour"}, {"buyingUnitId", bag}, {"count", "0.0001"}, {"price", "9"}});
  EXPECT_TRUE(bad["line"].is_null());
  // A size that is not a number puts an error on the add form, while the saved units are still
  // listed.
  const json section = restaurant::buyingUnitsSectionView(*store->state(), {{"productId", "flour"}, {"unit", "kg"},
                                                                             {"name", "Sack"}, {"holds", "ten"}});
  EXPECT_EQ(section["units"][0]["label"], "Bag of 10 kg");
  EXPECT_EQ(section["add"]["error"], "Say how much one holds, as a number such as 10 or 0.5.");
  EXPECT_EQ(restaurant::buyingUnitsSectionView(*store->state(), {{"productId", "flour"}, {"unit", "tin"}})["text"],
            "Save the change to how it is kept (tin) first, then set what it is bought in.");
}

}  // namespace
}  // namespace kestro::testing
