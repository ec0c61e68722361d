// Recipes in memory: what a plate uses and costs (exact, rounded once), choices, take-away
// lines, loops in prepared items, and the check of a recipe before it is saved.
#include <gtest/gtest.h>

#include <map>

#include "app/restaurant/kitchen_writes.h"
#include "app/restaurant/recipe_book.h"

namespace kestro::restaurant {
namespace {

// Checks the recipe arithmetic and rules on plain structs, with no database or store. The product
// helper makes catalogue rows, the fixture joins them to one stew recipe with two groups of
// choices, and the tests hand both to the costing, choice and checking functions. Quantities are
// in thousandths of a unit, money in cents, and yields and food cost in hundredths of a percent. A
// test may change the fixture's products or book first, because the costing context is built at
// the moment of the call.
data::Product product(const std::string& id, const std::string& kind, const std::string& unit, std::int64_t cost,
                      std::int64_t price = 0) {
  data::Product p;
  p.id = id;
  p.businessId = "biz";
  p.name = id == "beef" ? "Beef" : id;
  p.kind = kind;
  p.unit = unit;
  p.costPrice = cost;
  p.sellingPrice = price;
  return p;
}

class RecipeBookTest : public ::testing::Test {
 protected:
  // The order matters, since tests reach in by position: products[1] is rice and products[4] is
  // relish.
  std::vector<data::Product> products{
      product("beef", "ingredient", "kg", 1000),   product("rice", "ingredient", "kg", 300),
      product("box", "stock", "each", 25),         product("stew", "menu", "each", 0, 500),
      product("relish", "ingredient", "litre", 0), product("sauce", "ingredient", "litre", 0),
      product("salt", "ingredient", "kg", 0),      product("tins", "ingredient", "tin", 100)};
  RecipeBook book;

  // The recipe makes 1000, one plate, so its lines are amounts per plate: 200 g of beef at 80%
  // yield, a box for takeaways, and 150 g of rice that counts when o-rice is chosen. Sadza and Egg
  // have no lines, so choosing them uses no stock.
  void SetUp() override {
    book.recipes.push_back({"r-stew", "biz", "stew", 1000, std::nullopt, 1});
    book.groups.push_back({"g-starch", "r-stew", "Starch", "one", 0});
    book.groups.push_back({"g-extras", "r-stew", "Extras", "any", 1});
    book.options.push_back({"o-sadza", "g-starch", "Sadza", 0, 0});
    book.options.push_back({"o-rice", "g-starch", "Rice", -50, 1});
    book.options.push_back({"o-egg", "g-extras", "Egg", 100, 0});
    book.lines.push_back({"l1", "r-stew", std::nullopt, "beef", 200000, "g", 8000, false, 0});
    book.lines.push_back({"l2", "r-stew", std::nullopt, "box", 1000, "each", 10000, true, 1});
    book.lines.push_back({"l3", "r-stew", std::string("o-rice"), "rice", 150000, "g", 10000, false, 0});
  }

  // The context points at the fixture's own book, so it must not outlive the fixture, and lines a
  // test changes are seen by the next costing.
  CostingContext context() {
    CostingContext c;
    c.products = lookupOf(products);
    c.book = &book;
    return c;
  }
  // Dereferences without a check, so the stew recipe has to be in the book.
  const Recipe& stew() { return *recipeForProduct(book, "stew"); }
};

TEST_F(RecipeBookTest, BeefOnTheBoneUsesMoreThanIsServed) {
  const auto card = costPlate(stew(), PlateChoice{{"o-sadza"}, false}, context());
  ASSERT_TRUE(card);
  ASSERT_EQ(card->lines.size(), 1u);  // the box is for a takeaway only
  // 200 g at 80% yield takes 200 / 0.8 = 250 g, or 250 thousandths of a kg. At 1000 cents a kg
  // that costs 250 cents, so the two figures match by chance.
  EXPECT_EQ(card->lines[0].usedExact, Exact(250));
  EXPECT_EQ(card->lines[0].costExact, Exact(250));
  EXPECT_EQ(card->totalMinor, 250);
  EXPECT_EQ(card->priceMinor, 500);
  EXPECT_EQ(card->netPriceMinor, 500);  // not VAT-registered
  // 250 of cost over a net price of 500 is 50%, written as 5000.
  EXPECT_EQ(card->foodCostBp, 5000);
  EXPECT_EQ(card->grossProfitMinor, 250);
  EXPECT_TRUE(card->problems.empty());
}

TEST_F(RecipeBookTest, AChoiceAndATakeawayAddTheirLinesAndTheirPrice) {
  const auto card = costPlate(stew(), PlateChoice{{"o-rice", "o-egg"}, true}, context());
  ASSERT_TRUE(card);
  EXPECT_EQ(card->lines.size(), 3u);
  // Beef 250, one box at 25, and 150 g of rice at 300 cents a kg, which is 45.
  EXPECT_EQ(card->totalMinor, 250 + 25 + 45);
  EXPECT_EQ(card->priceMinor, 500 - 50 + 100);
  // 2000 asks for two plates, and the amounts come back in the unit each product is kept in: 150 g
  // of rice twice is 300 thousandths of a kg.
  EXPECT_EQ(ingredientsForPlates(book, stew(), PlateChoice{{"o-rice"}, true}, 2000, lookupOf(products)),
            (std::map<std::string, std::int64_t>{{"beef", 500}, {"box", 2000}, {"rice", 300}}));
  // Products the plate does not use are left out of the map, not listed at zero.
  EXPECT_EQ(ingredientsForPlates(book, stew(), PlateChoice{{"o-sadza"}, false}, 1000, lookupOf(products)),
            (std::map<std::string, std::int64_t>{{"beef", 250}}));
}

TEST_F(RecipeBookTest, ChoicesDefaultAndCheck) {
  // A "one" group defaults to its first option, while the "any" group adds nothing, so Egg is not
  // in the default.
  EXPECT_EQ(defaultChoice(book, "r-stew").options, std::vector<std::string>{"o-sadza"});
  EXPECT_EQ(checkChoice(book, "r-stew", {{}, false}), "Choose one starch.");
  EXPECT_EQ(checkChoice(book, "r-stew", {{"o-sadza", "o-rice"}, false}), "Choose one starch.");
  EXPECT_EQ(checkChoice(book, "r-stew", {{"o-sadza", "nope"}, false}), "One of the choices is not on this plate.");
  EXPECT_EQ(checkChoice(book, "r-stew", {{"o-rice", "o-egg"}, false}), std::nullopt);
  // A plate with a bad choice still gets a card; the fault is carried in its problems.
  const auto card = costPlate(stew(), PlateChoice{{}, false}, context());
  EXPECT_EQ(card->problems, std::vector<std::string>{"Choose one starch."});
  // The ids are given as egg, then rice, but the note follows the order of the groups. The price
  // change is -50 + 100 = 50.
  const ChoicePick pick = pickOf(book, "r-stew", {"o-egg", "o-rice"});
  EXPECT_EQ(pick.note, "Rice, Egg");
  EXPECT_EQ(pick.extraMinor, 50);
}

TEST_F(RecipeBookTest, ExactFractionsAreRoundedOnceForTheWholePlate) {
  // Three lines of a third of a cent each: rounded line by line they would make 0.
  book.lines.clear();
  for (int i = 0; i < 3; ++i) {
    book.lines.push_back({"x" + std::to_string(i), "r-stew", std::nullopt, "rice", 1, "kg", 9000, false, i});
  }
  products[1].costPrice = 3;  // 3 cents a kg: 1 g at 90 % yield is 1/300 of a cent
  const auto card = costPlate(stew(), PlateChoice{{"o-sadza"}, false}, context());
  // 3 x 1/300 is exactly 1/100 of a cent, which holds only while the fractions are kept unrounded.
  EXPECT_EQ(card->totalExact, Exact::ratio(1, 100));
  EXPECT_EQ(card->totalMinor, 0);
  book.lines[0].qtyMilli = 50000;  // 50 kg at 90 %: 166.67 cents
  // The two lines still at 1 g add 1/150 of a cent to the 166.67, so the plate rounds up to 167.
  EXPECT_EQ(costPlate(stew(), PlateChoice{{"o-sadza"}, false}, context())->totalMinor, 167);
}

TEST_F(RecipeBookTest, APreparedItemMadeFromItselfIsCostedAtNothingWithItsProblem) {
  // Relish takes sauce and sauce takes relish, so following either recipe down comes back to its
  // start.
  book.recipes.push_back({"r-relish", "biz", "relish", 2000, std::nullopt, 1});
  book.recipes.push_back({"r-sauce", "biz", "sauce", 1000, std::nullopt, 1});
  book.lines.push_back({"a", "r-relish", std::nullopt, "sauce", 1000, "litre", 10000, false, 0});
  book.lines.push_back({"b", "r-sauce", std::nullopt, "relish", 500, "litre", 10000, false, 0});
  const auto card = costPlate(*recipeForProduct(book, "relish"), {}, context());
  ASSERT_TRUE(card);
  EXPECT_EQ(card->totalMinor, 0);
  // The loop is reported once, under the name of the item being costed, although it runs through
  // two recipes.
  EXPECT_EQ(card->problems, std::vector<std::string>{"relish is made, somewhere in its recipe, from itself."});
  EXPECT_TRUE(isMadeFrom(book, "relish", "sauce"));
  EXPECT_TRUE(isPreparedItem(products[4], book));
}

TEST_F(RecipeBookTest, ARecipeIsCheckedBeforeItIsSaved) {
  // Yield defaults to 10000, which is 100%, so a case mentions it just when the yield is what it
  // tests.
  auto line = [](std::string id, std::int64_t q, std::string unit, std::int64_t yield = 10000) {
    return RecipeLineInput{std::move(id), q, std::move(unit), yield, false};
  };
  // A copy in which sauce is already made from relish. Saving relish with sauce in it would then
  // close a loop that the new recipe alone does not show.
  RecipeBook others = book;
  others.recipes.push_back({"r-sauce", "biz", "sauce", 1000, std::nullopt, 1});
  others.lines.push_back({"b", "r-sauce", std::nullopt, "relish", 500, "litre", 10000, false, 0});
  struct Case {
    RecipeInput in;
    std::optional<std::string> error;
  };
  // No error means the recipe may be saved. The "tins" case shows that a product kept in a unit of
  // the shop's own can't be converted from grams, and "Rice" with "rice " shows that option names
  // are compared without regard to case or outer spaces.
  const std::vector<Case> cases = {
      {{"stew", 1000, "", {line("beef", 200000, "g")}, {}, {}}, std::nullopt},
      {{"gone", 1000, "", {line("beef", 1, "g")}, {}, {}}, "That product could no longer be found."},
      {{"box", 1000, "", {line("beef", 1, "g")}, {}, {}},
       "box is sold as it was bought, so it has no recipe. Make it a menu item, or an ingredient the kitchen prepares, "
       "first."},
      {{"stew", 2000, "", {line("beef", 1, "g")}, {}, {}}, "A menu item's recipe is for one plate."},
      {{"relish", 0, "", {line("beef", 1, "g")}, {}, {}}, "Say how much one batch makes."},
      {{"stew", 1000, "", {}, {}, {}}, "Add at least one ingredient."},
      {{"stew", 1000, "", {line("tins", 100, "g")}, {}, {}}, "tins is kept in tin, so use tin for it here."},
      {{"stew", 1000, "", {line("beef", 100, "litre")}, {}, {}},
       "Beef: litre and kg cannot be turned into each other: one is volume, the other weight."},
      {{"stew", 1000, "", {line("beef", 100, "g", 0)}, {}, {}}, "The yield of Beef runs from 1% to 100%."},
      {{"stew", 1000, "", {line("stew", 100, "each")}, {}, {}}, "stew cannot be made from itself."},
      {{"relish", 20000, "", {line("sauce", 100, "litre")}, {}, {}},
       "sauce is itself made from relish, so it cannot go into it."},
      {{"relish", 20000, "", {line("beef", 100, "kg")}, {{"Starch", "one", {{"Rice", 0, {}}}}}, {}},
       "Only a menu item has choices. A prepared item is cooked one way."},
      {{"stew", 1000, "", {line("beef", 100, "kg")}, {{"Starch", "one", {{"Rice", 0, {}}, {"rice ", 0, {}}}}}, {}},
       "Starch has \"rice\" twice."},
      {{"stew", 1000, "", {line("beef", 100, "kg")}, {{"Starch", "one", {{"Rice", std::nullopt, {}}}}}, {}},
       "The price change for Rice is not an amount."},
      {{"stew", 1000, "", {line("beef", 100, "kg")}, {{"Starch", "some", {{"Rice", 0, {}}}}}, {}},
       "Say whether one or any of the starch may be chosen."},
      {{"stew", 1000, "", {line("beef", 100, "kg")}, {{"Starch", "one", {}}}, {}}, "Starch has no choices yet."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkRecipe(c.in, lookupOf(products), others), c.error) << c.in.productId;
  }
}

}  // namespace
}  // namespace kestro::restaurant
