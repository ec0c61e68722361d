// The kitchen's actions through the store over a real database: buying units and their guards,
// a delivery booked by the bag, recipes saved whole with their version, batches cooked, and a
// plate's choices and ingredients at the till and the checkout.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/restaurant/restaurant_service.h"
#include "app/restaurant/write_offs.h"
#include "app/restaurant/kitchen_writes.h"
#include "app/stock/ui/stock_screen.h"
#include "tests/restaurant/ui/kitchen_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Runs the kitchen's actions as the page would, then reads the database, the audit trail, the cart
// and the store's state to see what was really written. Recipes and buying units are saved first,
// and deliveries, batches, sales and write-offs then work from them. Refusals are tested as
// closely as successes: rows are counted to show that nothing was left half done. Quantities are
// in thousandths and money in cents, so 10000 of flour is 10 kg.
std::string bagOfFlour(KitchenTest& k) {
  const json saved = k.act("saveBuyingUnit", json::array({{{"productId", "flour"}, {"name", "Bag"},
                                                           {"contentsMilli", 10000}, {"contentsUnit", "kg"}}}));
  EXPECT_EQ(saved["ok"], true) << saved.dump();
  return saved.value("id", "");
}

TEST_F(KitchenTest, ABuyingUnitIsGuardedByItsProductItsNameAndItsVersion) {
  const std::string bag = bagOfFlour(*this);
  // Salt is a real product with no buying unit of its own. The reload lets the store see it.
  ingredient("salt", "Salt", "kg", 50, 0);
  store->reloadContext();
  // Turns the reply into one string, the error or "ok", so refusals and successes can be compared
  // in the same way.
  auto save = [&](json in) { return act("saveBuyingUnit", json::array({in})).value("error", std::string("ok")); };
  struct Case {
    json in;
    std::string answer;
  };
  // Names are compared without case or outer spaces, so " bag " clashes with "Bag". A change must
  // carry the version it was read at: leaving it out is refused just like a wrong one. Stew is a
  // menu item with no stock of its own, so it can't be bought in.
  const std::vector<Case> cases = {
      {{{"productId", "flour"}, {"name", " bag "}, {"contentsMilli", 5000}, {"contentsUnit", "kg"}},
       "This product already has a buying unit called \"bag\". Give this one another name, such as \"bag (large)\"."},
      // Another product's id beside this unit's: as if it were not there.
      {{{"id", bag}, {"productId", "salt"}, {"name", "Sack"}, {"contentsMilli", 5000}, {"version", 1}},
       "That buying unit could no longer be found."},
      {{{"id", bag}, {"productId", "flour"}, {"name", "Sack"}, {"contentsMilli", 5000}},
       "Somebody changed this buying unit while you had it open. Close it and open it again to see their change."},
      {{{"id", bag}, {"productId", "flour"}, {"name", "Sack"}, {"contentsMilli", 5000}, {"version", 7}},
       "Somebody changed this buying unit while you had it open. Close it and open it again to see their change."},
      {{{"productId", "stew"}, {"name", "Box"}, {"contentsMilli", 1000}},
       "Stew is not kept on a shelf, so it is never bought in. Buying units belong to ingredients and to goods sold as "
       "bought."},
      {{{"productId", "gone"}, {"name", "Box"}, {"contentsMilli", 1000}}, "That product could no longer be found."},
  };
  for (const auto& c : cases) EXPECT_EQ(save(c.in), c.answer) << c.in.dump();
  // After six refusals there is still one unit, under its first name.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM buying_unit"), 1);
  EXPECT_EQ(t.db().queryOne("SELECT name FROM buying_unit")->text("name"), "Bag");

  // Version 1 is the one in the database, so this save goes through and moves the unit on to
  // version 2.
  EXPECT_EQ(save({{"id", bag}, {"productId", "flour"}, {"name", "Sack"}, {"contentsMilli", 25000}, {"version", 1}}), "ok");
  const auto unit = restaurant::RestaurantService(t.db()).buyingUnit(bag);
  EXPECT_EQ(unit->name, "Sack");
  EXPECT_EQ(unit->version, 2);
  EXPECT_EQ(act("removeBuyingUnit", json::array({bag}))["ok"], true);
  EXPECT_EQ(act("listBuyingUnits", json::array()).size(), 0u);
  // A unit already taken off is answered as if it had never been there.
  EXPECT_EQ(act("removeBuyingUnit", json::array({bag}))["error"], "That buying unit could no longer be found.");

  setBusiness([](data::Business& b) { b.restaurant = false; });
  EXPECT_EQ(save({{"productId", "flour"}, {"name", "Tub"}, {"contentsMilli", 1000}}),
            "Restaurant features are switched off for this business. Switch them on in Business Settings.");
}

TEST_F(KitchenTest, TheReceiveGoodsTabOffersTheBagsAndSendsTheCountAndThePriceOfOne) {
  const std::string bag = bagOfFlour(*this);
  json view;
  // Draws the receive tab afresh with the given text typed for flour and returns its row. It also
  // replaces the outer view, so a check on view always speaks of the latest call.
  auto row = [&](json typed) {
    view = stock::stockScreenView(*store->state(),
                                  json{{"tab", "receive"}, {"query", "Flour"}, {"delivery", {{"paidFrom", "cash"}}},
                                       {"lines", {{"flour", typed}}}})["receive"];
    return view["rows"].at(0);
  };
  const json plain = row({{"qty", "30"}});
  EXPECT_EQ(view["columns"][3], "Bought as");
  // The empty value stands for the product's own unit and is the one chosen until a bag is picked.
  EXPECT_EQ(plain["extra"],
            json({{"choices", {{{"value", ""}, {"label", "kg"}}, {{"value", bag}, {"label", "Bag of 10 kg"}}}},
                  {"value", ""}}));
  EXPECT_EQ(plain["request"][1], 30000) << "in the product's own unit the typed quantity stands";

  EXPECT_FALSE(row({{"extra", bag}})["canReceive"]) << "no count yet";
  // A cost that can't be read as money blocks the line, even though the bag and the count are
  // good.
  EXPECT_EQ(row({{"extra", bag}, {"qty", "3"}, {"cost", "9.x"}})["canReceive"], false);
  const json bags = row({{"extra", bag}, {"qty", "3"}, {"cost", "9.00"}});
  // Three bags of 10 kg are 30 kg; 9.00 over 10 kg is 0.90 a kg, and 3 x 9.00 is 27.00.
  EXPECT_EQ(bags["note"], "30 kg at $0.90 a kg, $27.00 in all");
  ASSERT_TRUE(bags["canReceive"]) << bags.dump();
  const json& request = bags["request"];
  // With a bag chosen, the request carries the number of bags and the price of one, not kilograms.
  // Turning 3 bags into 30 kg is left to receiveGoods.
  EXPECT_EQ(request[1], 3000);
  EXPECT_EQ(request[2], 900);
  EXPECT_EQ(request[3]["buyingUnitId"], bag);
  // The wording and the net total are not sent, since the booking works them out from the unit
  // itself.
  EXPECT_FALSE(request[3].contains("boughtAs"));
  EXPECT_FALSE(request[3].contains("netMinor"));
  act("receiveGoods", request);
  const auto receipt = t.db().queryOne("SELECT bought_as, qty_milli FROM goods_receipt");
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->text("bought_as"), "3 x Bag of 10 kg at $9.00");
  EXPECT_EQ(receipt->integer("qty_milli"), 30000);

  // The bag taken off while the line still names it: nothing is sent in kg in its place.
  EXPECT_EQ(act("removeBuyingUnit", json::array({bag}))["ok"], true);
  // If the missing unit were ignored, 3 bags would be booked as 3 kg. The row shows the problem
  // and can't be received instead.
  const json gone = row({{"extra", bag}, {"qty", "3"}, {"cost", "9.00"}});
  EXPECT_EQ(gone["problem"], "That buying unit could no longer be found.");
  EXPECT_FALSE(gone["canReceive"]);
  // Without the old bag's id the row is an ordinary one again, with no choice of unit to show.
  EXPECT_TRUE(row({{"qty", "3"}})["extra"].is_null());
  EXPECT_TRUE(view["extraColumn"].is_null()) << "no unit left to offer";
}

TEST_F(KitchenTest, ThreeBagsAreBookedAsTheInvoiceReadsThemWhateverThePageSays) {
  const std::string bag = bagOfFlour(*this);
  const auto layersBefore = count("SELECT COUNT(*) AS n FROM stock_layer");
  // The wording and net amount sent here are false on purpose. The receipt must show what the unit
  // and the two figures give: 3 x 900 = 2700 for 30 kg.
  act("receiveGoods", json::array({"flour", 3000, 900,
                                   {{"buyingUnitId", bag}, {"boughtAs", "1 x Sack at $0.01"}, {"netMinor", 1},
                                    {"paidFrom", "cash"}}}));
  const auto receipt = t.db().queryOne("SELECT bought_as, qty_milli, net_amount FROM goods_receipt");
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->text("bought_as"), "3 x Bag of 10 kg at $9.00");
  EXPECT_EQ(receipt->integer("qty_milli"), 30000);
  EXPECT_EQ(receipt->integer("net_amount"), 2700);
  // 2700 cents over 30 kg is 90 a kg, the cost at which the stock is kept.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM stock_layer WHERE product_id = 'flour' AND qty_remaining_milli = 30000 "
                  "AND unit_cost = 90"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM stock_layer"), layersBefore + 1);
  EXPECT_EQ(auditOf("saveBuyingUnit").at(0).detail, "Added the buying unit \"Bag\", Flour, 10 kg");
  EXPECT_EQ(auditOf("receiveGoods").at(0).detail, "Received 30 of Flour (3 x Bag of 10 kg at $9.00), paid from cash");

  act("removeBuyingUnit", json::array({bag}));
  // Both counts are taken before the refused delivery, so the checks below can show that it wrote
  // neither a receipt nor a journal entry.
  const auto receipts = count("SELECT COUNT(*) AS n FROM goods_receipt");
  const auto entries = count("SELECT COUNT(*) AS n FROM journal_entry");
  // This refusal comes as an exception, not as an error in the reply, so a call that returns
  // normally is marked as a failure.
  try {
    act("receiveGoods", json::array({"flour", 3000, 900, {{"buyingUnitId", bag}, {"paidFrom", "cash"}}}));
    ADD_FAILURE() << "a switched-off unit was received";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "That buying unit could no longer be found.");
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM goods_receipt"), receipts);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry"), entries);
}

TEST_F(KitchenTest, ARecipeIsReplacedWholeAndOnlyFromItsLatestVersion) {
  const json first = act("saveRecipe", json::array({stewRecipe()}));
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM recipe_line"), 3);
  EXPECT_EQ(t.db().queryOne("SELECT notes FROM recipe")->text("notes"), "Serve hot");
  const std::string changed =
      "Somebody changed this recipe while you had it open. Close it and open it again to see their change.";
  // The recipe now exists, so the same request that created it is refused: it does not name the
  // version it would replace. Version 5 fails too, being neither the saved one nor the next.
  EXPECT_EQ(act("saveRecipe", json::array({stewRecipe()}))["error"], changed);
  EXPECT_EQ(act("saveRecipe", json::array({stewRecipe(5)}))["error"], changed);
  json smaller = stewRecipe(1);
  // Dropping the groups must also remove their options and the line that hung on one, so three
  // lines become two and no option remains.
  smaller["groups"] = json::array();
  EXPECT_EQ(act("saveRecipe", json::array({smaller}))["ok"], true);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM recipe_line"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM recipe_option"), 0);
  EXPECT_EQ(count("SELECT version AS n FROM recipe"), 2);
  // The last save moved the recipe to version 2, so version 1 is now out of date.
  EXPECT_EQ(act("saveRecipe", json::array({stewRecipe(1)}))["error"], changed);
}

TEST_F(KitchenTest, TwoBatchesOfRelishGoIntoStockAtWhatTheirIngredientsCost) {
  // One batch uses 2 kg of beef and makes 20 of relish.
  json relish = {{"productId", "relish"}, {"makesMilli", 20000}, {"lines", {line("beef", 2000, "kg")}}};
  ASSERT_EQ(act("saveRecipe", json::array({relish}))["ok"], true);
  json plate = stewRecipe();
  plate["lines"].push_back(line("relish", 1000, "each"));
  ASSERT_EQ(act("saveRecipe", json::array({plate}))["ok"], true);
  // While the stew's recipe needs relish, relish must keep its own recipe, and the message names
  // the plate that stands in the way.
  EXPECT_EQ(act("deleteRecipe", json::array({"relish"}))["error"], "Stew uses it. Take it out of that recipe first.");

  // 2000 is two batches, making 2 x 20 = 40. The note is stored without its outer spaces.
  const json cooked = act("cookBatch", json::array({"relish", 2000, " Monday "}));
  ASSERT_EQ(cooked["ok"], true) << cooked.dump();
  EXPECT_EQ(cooked["madeMilli"], 40000);
  EXPECT_EQ(cooked["costMinor"], 4000);  // 4 kg of beef at 10.00
  const auto batch = t.db().queryOne("SELECT batches_milli, made_milli, cost_minor, made_by, note FROM prep_batch");
  EXPECT_EQ(batch->integer("made_milli"), 40000);
  EXPECT_EQ(batch->text("note"), "Monday");
  EXPECT_EQ(batch->text("made_by"), "owner");
  // 4000 cents spread over 40 pieces is 100 each, and the new layer enters stock at that cost.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM stock_layer WHERE product_id = 'relish' AND source = 'production' AND "
                  "qty_remaining_milli = 40000 AND unit_cost = 100"),
            1);
  // The store's state is checked as well as the tables: the 4 kg of beef is gone from the stock it
  // holds, and relish has its new cost price.
  EXPECT_EQ(store->state()->loaded().inventory.at("beef"), 6000);
  EXPECT_EQ(store->state()->loaded().products.find("relish")->costPrice, 100);
  // Debits and credits must cancel out over the whole journal.
  EXPECT_EQ(count("SELECT COALESCE(SUM(debit) - SUM(credit), 0) AS n FROM journal_line"), 0);

  EXPECT_EQ(auditOf("cookBatch").at(0).detail, "Cooked 2 batches of Relish, making 40 at $40.00");
  // The three ingredients are the stew's two plain lines and the relish added above. The rice
  // belongs to a choice and is not counted among them.
  EXPECT_EQ(auditOf("saveRecipe").at(1).detail, "Saved the recipe of Stew: 3 ingredients, 1 group of choices");

  // A second plate using it: both are named.
  menu("pie", "Pie", 300);
  store->reloadContext();
  ASSERT_EQ(act("saveRecipe", json::array({{{"productId", "pie"}, {"makesMilli", 1000},
                                           {"lines", {line("relish", 500, "each")}}}}))["ok"], true);
  EXPECT_EQ(act("deleteRecipe", json::array({"relish"}))["error"], "Stew, Pie use it. Take it out of those recipes first.");

  // A batch so small it makes less than a thousandth.
  json tiny = relish;
  // A batch now makes 0.4 of a piece, so a thousandth of a batch would make 0.0004, below the
  // smallest quantity that can be stored. The version is 1 because relish has been saved once.
  tiny["makesMilli"] = 400;
  tiny["version"] = 1;
  ASSERT_EQ(act("saveRecipe", json::array({tiny}))["ok"], true);
  EXPECT_EQ(act("cookBatch", json::array({"relish", 1}))["error"], "That is less than the till can count of it.");
  EXPECT_EQ(act("cookBatch", json::array({"relish", 0}))["error"], "Say how many batches were cooked.");
  EXPECT_EQ(act("cookBatch", json::array({"stew", 1000}))["error"], "Only a prepared item with a recipe is cooked in batches.");
  // A quantity too small to be a thousandth is treated like zero.
  EXPECT_EQ(act("cookBatch", json::array({"relish", "0.00001"}))["error"], "Say how many batches were cooked.");
}

TEST_F(KitchenTest, ThePlatePickIsWorkedFromTheBookAndAForgedPriceChangesNothing) {
  ASSERT_EQ(act("saveRecipe", json::array({stewRecipe()}))["ok"], true);
  const std::string rice = optionId("Rice");
  // The note and the extra price in the request are invented. The cart must take both from the
  // recipe: 500 - 50 = 450, and "Rice".
  act("addToCart", json::array({"stew", {{"options", {rice}}, {"note", "Lobster"}, {"extraMinor", 100000}}}));
  ASSERT_EQ(cart().size(), 1u);
  EXPECT_EQ(cart()[0].unitPrice, 450);  // the selling price less 50 cents
  EXPECT_EQ(cart()[0].note, "Rice");
  EXPECT_EQ(cart()[0].product.name, "Stew (Rice)");
  // The key joins the product and its option, so stews with different choices stay apart in the
  // cart.
  EXPECT_EQ(cart()[0].key, "stew|" + rice);

  // Gives the message of the refusal, or an empty string if the pick was accepted.
  auto refusedWith = [&](json pick) {
    try {
      act("addToCart", json::array({"stew", pick}));
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(refusedWith({{"options", {rice, "not-a-choice"}}}), "One of the choices is not on this plate.");
  EXPECT_EQ(refusedWith({{"options", json::array()}}), "Choose one starch.");
  // The refused picks neither added a line nor raised the quantity of the one already there.
  EXPECT_EQ(cart().size(), 1u);
  EXPECT_EQ(cart()[0].quantityMilli, 1000);

  // A plate whose only group is "any" goes in with nothing chosen.
  menu("chips", "Chips", 200);
  store->reloadContext();
  json chips = {{"productId", "chips"},
                {"makesMilli", 1000},
                {"lines", {line("rice", 100, "kg")}},
                {"groups", {{{"name", "Extras"}, {"pick", "any"}, {"options", {{{"name", "Egg"}, {"priceMinor", 100}}}}}}}};
  ASSERT_EQ(act("saveRecipe", json::array({chips}))["ok"], true);
  // An empty pick is refused for a "one" group but accepted here, and the plate keeps its plain
  // price of 200.
  act("addToCart", json::array({"chips", {{"options", json::array()}}}));
  EXPECT_EQ(cart().back().unitPrice, 200);
}

TEST_F(KitchenTest, APlateSoldTakesItsIngredientsUnderItsSaleLine) {
  ASSERT_EQ(act("saveRecipe", json::array({stewRecipe()}))["ok"], true);
  const std::string rice = optionId("Rice");
  // The same pick twice becomes one line of two plates, which is why a single sale line is looked
  // up below. Two at 450 come to 900, within the 1000 tendered.
  act("addToCart", json::array({"stew", {{"options", {rice}}}}));
  act("addToCart", json::array({"stew", {{"options", {rice}}}}));
  const json sale = pay({tender("cash", 1000)});
  const std::string saleId = sale["sale"]["id"];
  const std::string lineId = t.db().queryOne("SELECT id FROM sale_line_item WHERE sale_id = ?1", {saleId})->text("id");
  std::map<std::string, std::int64_t> drawn;
  // A product may be drawn from more than one stock layer, so the amounts are added up per product
  // for this sale line.
  for (const auto& r : t.db().query(
           "SELECT l.product_id, SUM(c.qty_milli) AS q FROM stock_consumption c JOIN stock_layer l ON l.id = c.layer_id "
           "WHERE c.sale_line_id = ?1 GROUP BY l.product_id",
           {lineId})) {
    drawn[r.text("product_id")] = r.integer("q");
  }
  // Two plates: 250 g of beef each (200 g at 80 %) and 150 g of rice; no box eaten in.
  EXPECT_EQ(drawn, (std::map<std::string, std::int64_t>{{"beef", 500}, {"rice", 300}}));
  // 500 g of beef at 10.00 a kg is 500 cents, and 300 g of rice at 3.00 a kg is 90.
  EXPECT_EQ(t.db().queryOne("SELECT cogs FROM sale_line_item WHERE id = ?1", {lineId})->integer("cogs"), 500 + 90);
  EXPECT_EQ(count("SELECT SUM(debit) - SUM(credit) AS n FROM journal_line"), 0);

  // A takeaway takes the box too; a plate rung up plainly takes the default choice (Sadza).
  act("addToCart", json::array({"stew"}));
  // Takeaway is set after the plate is in the cart and still brings in the box, so the ingredients
  // are settled later than the adding.
  act("setTakeaway", json::array({true}));
  const std::string second = pay({tender("cash", 500)})["sale"]["id"];
  const std::string secondLine =
      t.db().queryOne("SELECT id FROM sale_line_item WHERE sale_id = ?1", {second})->text("id");
  EXPECT_EQ(stock::StockLayerService(t.db()).productsConsumedBy(secondLine), (std::vector<std::string>{"beef", "box"}));
}

TEST_F(KitchenTest, AJournalThatFailsLeavesNoIngredientTaken) {
  ASSERT_EQ(act("saveRecipe", json::array({stewRecipe()}))["ok"], true);
  act("addToCart", json::array({"stew"}));
  // Taken before the sale, in id order, so each layer can be matched with itself afterwards.
  const auto layers = t.db().query("SELECT id, qty_remaining_milli FROM stock_layer ORDER BY id");
  // Makes any insert into the journal fail, to show that the stock and the sale are undone along
  // with it.
  t.db().exec("CREATE TRIGGER fail_journal BEFORE INSERT ON journal_entry BEGIN SELECT RAISE(ABORT, 'injected'); END");
  EXPECT_NE(failure({tender("cash", 500)}), "");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM stock_consumption"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sale"), 0);
  const auto after = t.db().query("SELECT id, qty_remaining_milli FROM stock_layer ORDER BY id");
  // The sizes must match before the loop, which uses one index for both lists.
  ASSERT_EQ(after.size(), layers.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].integer("qty_remaining_milli"), layers[i].integer("qty_remaining_milli"));
  }
}

TEST_F(KitchenTest, TwoPlatesWrittenOffTakeTheirBeefAtCostToFoodWaste) {
  ASSERT_EQ(act("saveRecipe", json::array({stewRecipe()}))["ok"], true);
  const auto st = store->state();
  const restaurant::RecipeBook book = restaurant::RestaurantService(t.db()).recipeBook("biz");
  // The request holds pointers to the business in st and to the local book, so both must stay
  // alive until the write-off is done.
  restaurant::WriteOffRequest r;
  r.business = &*st->loaded().business;
  r.branchId = "branch";
  r.products = restaurant::lookupOf(st->loaded().allProducts.items());
  r.book = &book;
  r.product = *st->loaded().products.find("stew");
  r.qtyMilli = 2000;
  r.reason = "Dropped";
  r.source = "waste";
  r.by = "owner";
  r.what = "2 x Stew";
  // Two plates at 250 g of beef each. There is no box, as the plates were not for takeaway, and
  // the default choice uses no rice.
  EXPECT_EQ(restaurant::writeOffItems(r), (std::vector<std::pair<std::string, std::int64_t>>{{"beef", 500}}));
  // The write-off runs inside a transaction of the caller's, so its waste record and journal entry
  // are kept or dropped together. Half a kilo at 10.00 a kg costs 500.
  const std::int64_t cost = t.db().transaction([&](data::DbHandle& tx) { return restaurant::writeOffFood(tx, r); });
  EXPECT_EQ(cost, 500);
  const auto row = t.db().queryOne("SELECT product_id, qty_milli, cost_minor, source FROM waste_record");
  // The waste is recorded against the beef that was used, not against the stew.
  EXPECT_EQ(row->text("product_id"), "beef");
  EXPECT_EQ(row->integer("qty_milli"), 500);
  EXPECT_EQ(balanceOf("5110"), 500);
  // Other adjustments may be in the journal, so the newest is read.
  EXPECT_EQ(t.db().queryOne("SELECT memo FROM journal_entry WHERE source = 'adjustment' ORDER BY rowid DESC")->text("memo"),
            "Waste: 2 x Stew (Dropped)");
}

TEST(OrderOwed, WhatIsLeftOnAnOrderLine) {
  // What is owed is the first figure less the next two: 3000 - 1000 - 500 = 1500. In the next
  // check the same sum gives -500, which is held at 0.
  EXPECT_EQ(restaurant::orderLineOwed({3000, 1000, 500, 450}), 1500);
  EXPECT_EQ(restaurant::orderLineOwed({1000, 1000, 500, 450}), 0);
  // 1.5 at 450 is 675, and 1.5 at 333 is 499.5, which counts as 500. The last line is overdrawn
  // and adds nothing, instead of lowering the total.
  EXPECT_EQ(restaurant::orderAmountOwed({{3000, 1000, 500, 450}, {1500, 0, 0, 333}, {1000, 2000, 0, 100}}), 675 + 500);
}

}  // namespace
}  // namespace kestro::testing
