// Food written off, counted and costed through the store over a real database: plates written
// off by their recipe with the journal they post, the refusals, the choices taken from the book
// only, the food-cost walk from recipe to real that adds up, the kitchen's sales counted in the
// base currency, food cost by day and today's kitchen figures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/data/rounding.h"
#include "app/restaurant/ui/kitchen_reports_views.h"
#include "app/restaurant/ui/kitchen_use_actions.h"
#include "app/restaurant/ui/kitchen_use_views.h"
#include "tests/restaurant/ui/kitchen_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Starts each test with the stew's recipe in the book. The fixture holds 10 kg of beef at 1000
// cents the kg, so a plate takes 250 g and costs 250 cents, the figure that most of the sums below
// are built on.
class KitchenUseTest : public KitchenTest {
 protected:
  void SetUp() override {
    KitchenTest::SetUp();
    clock.set("2026-03-10T08:00:00.000Z");  // a Tuesday, 10:00 in Harare
    const json saved = act("saveRecipe", json::array({stewRecipe()}));
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    // The store must load the saved recipe before a test sells a plate or writes one off.
    store->reloadContext();
  }

  json use(json in) { return act("recordKitchenUse", json::array({in})); }

  // Debits less credits, so a cost account grows upwards and stock given out shows as a negative.
  // An account with no journal lines reads 0 instead of null.
  std::int64_t account(const std::string& code) {
    return t.db()
        .queryOne("SELECT COALESCE(SUM(l.debit - l.credit), 0) AS n FROM journal_line l JOIN account a ON "
                  "a.id = l.account_id WHERE a.code = ?1",
                  {code})
        ->integer("n");
  }

  // The quantity is in thousandths of a plate, so 3000 sells three. The owner is logged in again
  // after the sale, so that the actions that follow run under the owner.
  std::string sellStew(const std::string& at, std::int64_t plates, const std::string& currency = "USD") {
    const std::string id = sellAt(at, {{*repo.productById("stew"), plates}}, currency);
    logIn(*store, "owner");
    return id;
  }

  // Monday to Sunday round the Tuesday on the clock. Both end days are part of the range.
  json week() { return act("foodCost", json::array({"2026-03-09", "2026-03-15"})); }
};

TEST_F(KitchenUseTest, TwoPlatesAreWrittenOffByTheirRecipeAtTheLayerCost) {
  const json r = use({{"kind", "waste"}, {"productId", "stew"}, {"qtyMilli", 2000}, {"reason", " Spoiled "}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  // 200 g of beef at 80 % is 250 g a plate; the takeaway box stays on the shelf when eaten in.
  EXPECT_EQ(r["costMinor"], 500);
  const auto rows = t.db().query("SELECT product_id, qty_milli, cost_minor, reason, source FROM waste_record");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text("product_id"), "beef");
  // Two plates at 250 g make 500 thousandths of a kg, which at 1000 cents the kg cost 500. The
  // recipe is in grams, but the row is kept in the ingredient's own unit.
  EXPECT_EQ(rows[0].integer("qty_milli"), 500);
  EXPECT_EQ(rows[0].integer("cost_minor"), 500);
  EXPECT_EQ(rows[0].text("reason"), "Spoiled");
  EXPECT_EQ(rows[0].text("source"), "waste");
  EXPECT_EQ(account("5110"), 500);
  EXPECT_EQ(t.db().queryOne("SELECT memo FROM journal_entry WHERE source = 'adjustment'")->text("memo"),
            "Waste: 2 x Stew (Spoiled)");
  // Adds up each journal entry and keeps those whose debits and credits differ; a balanced journal
  // leaves none.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM (SELECT e.id FROM journal_entry e JOIN journal_line l ON "
                  "l.entry_id = e.id GROUP BY e.id HAVING SUM(l.debit) <> SUM(l.credit))"),
            0);
  // 10000 held less 500 written off. The store's loaded stock has moved by itself, with no reload
  // in the test.
  EXPECT_EQ(store->state()->loaded().inventory.at("beef"), 9500);

  const json uses = act("kitchenUses", json::array({"2026-03-09", "2026-03-15"}));
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(uses[0]["name"], "Beef");
  EXPECT_EQ(uses[0]["recordedByName"], "Tendai");
}

TEST_F(KitchenUseTest, AWriteOffIsRefusedWithItsSentenceAndWritesNothing) {
  // A plate put on the menu with no recipe, for the refusal that asks for one.
  menu("chips", "Chips", 300);
  data::Product service;
  service.id = "delivery";
  service.businessId = "biz";
  service.sku = "delivery";
  service.name = "Delivery";
  // The unit "service" is what marks this product as not kept in stock.
  service.unit = "service";
  repo.insertProduct(service);
  store->reloadContext();
  struct Case {
    json in;
    std::string error;
  };
  // A quantity must be a whole number of thousandths above zero, so both 0 and 1.5 are refused,
  // and a reason of spaces counts as none. The choice "anything" is refused because beef has no
  // options to choose from.
  const std::vector<Case> cases = {
      {{{"kind", "sold"}, {"productId", "beef"}, {"qtyMilli", 1000}}, "Say whether it is waste, a staff meal or on the house."},
      {{{"kind", "waste"}, {"productId", "beef"}, {"qtyMilli", 0}, {"reason", "x"}}, "Say how much."},
      {{{"kind", "waste"}, {"productId", "beef"}, {"qtyMilli", 1.5}, {"reason", "x"}}, "Say how much."},
      {{{"kind", "waste"}, {"productId", "gone"}, {"qtyMilli", 1000}, {"reason", "x"}}, "That item could no longer be found."},
      {{{"kind", "waste"}, {"productId", "delivery"}, {"qtyMilli", 1000}, {"reason", "x"}},
       "Delivery is not kept in stock, so there is nothing to write off."},
      {{{"kind", "waste"}, {"productId", "beef"}, {"qtyMilli", 1000}, {"reason", "  "}},
       "Say why it was thrown away, such as Spoiled or Dropped."},
      {{{"kind", "staff_meal"}, {"productId", "stew"}, {"qtyMilli", 1000}, {"staffId", "nobody"}}, "Say who the meal was for."},
      {{{"kind", "waste"}, {"productId", "chips"}, {"qtyMilli", 1000}, {"reason", "x"}},
       "Chips has no recipe yet, so the till cannot say what went into it. Write its recipe, or record the ingredients "
       "instead."},
      {{{"kind", "complimentary"}, {"productId", "beef"}, {"qtyMilli", 1000}, {"options", {"anything"}}},
       "One of the choices is not on this plate."},
  };
  for (const auto& c : cases) {
    const json r = use(c.in);
    EXPECT_EQ(r.value("error", std::string("ok")), c.error) << c.in.dump();
  }
  // Two choices from a pick-one group: refused as the book refuses it.
  const json two = use({{"kind", "waste"}, {"productId", "stew"}, {"qtyMilli", 1000}, {"reason", "x"},
                        {"options", {optionId("Sadza"), optionId("Rice")}}});
  EXPECT_EQ(two["ok"], false);
  EXPECT_FALSE(two.value("error", std::string()).empty());
  // None of the refusals may leave a trace, neither a waste row nor a journal entry.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM waste_record"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry"), 0);

  // The switch goes off last, since write-offs are refused from here on. The request is one that
  // would pass with the features on, so the refusal can come only from the switch.
  setBusiness([](data::Business& b) { b.restaurant = false; });
  EXPECT_EQ(use({{"kind", "waste"}, {"productId", "beef"}, {"qtyMilli", 1000}, {"reason", "x"}})["error"],
            "Restaurant features are switched off for this business. Switch them on in Business Settings.");
}

TEST_F(KitchenUseTest, AStaffMealAndAChosenPlateAreRecordedAsTheBookHasThem) {
  // The choice note sent by the page names a dish that is not in the recipe. The memo below must
  // say Rice, taken from the chosen option.
  const json meal = use({{"kind", "staff_meal"}, {"productId", "stew"}, {"qtyMilli", 1000}, {"staffId", "cashier"},
                         {"reason", "lunch"}, {"options", {optionId("Rice")}}, {"choiceNote", "Lobster, extra"}});
  ASSERT_EQ(meal["ok"], true) << meal.dump();
  // The beef and the rice each get a row. DISTINCT brings them down to one reason, made of the
  // name of the person fed and the note that was typed.
  EXPECT_EQ(t.db().queryOne("SELECT DISTINCT reason FROM waste_record")->text("reason"), "For Rudo, lunch");
  // The rice chosen is written off with the beef; the note is the book's, never the page's.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM waste_record WHERE product_id = 'rice' AND qty_milli = 150"), 1);
  EXPECT_EQ(t.db().queryOne("SELECT memo FROM journal_entry")->text("memo"),
            "Staff meal: 1 x Stew (Rice) (For Rudo, lunch)");
  // What the staff meals account is charged is exactly what stock gives up, so the two cancel out.
  EXPECT_EQ(account("6810") + account("1200"), 0);
  // 250 cents of beef and 45 of rice, which is 150 g at 300 cents the kg.
  EXPECT_EQ(account("1200"), -(250 + 45));

  // An ingredient with no cost: the row at 0, no journal.
  const auto entries = count("SELECT COUNT(*) AS n FROM journal_entry");
  // The fixture gives the relish no cost and no stock, and the write-off still goes through, with
  // no reason asked for a dish on the house.
  const json free = use({{"kind", "complimentary"}, {"productId", "relish"}, {"qtyMilli", 1000}});
  ASSERT_EQ(free["ok"], true) << free.dump();
  EXPECT_EQ(free["costMinor"], 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM waste_record WHERE product_id = 'relish' AND cost_minor = 0"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry"), entries);
}

TEST_F(KitchenUseTest, TheWalkFromRecipeToRealAddsUp) {
  sellStew("2026-03-10T09:00:00.000Z", 3000);
  ASSERT_EQ(use({{"kind", "waste"}, {"productId", "stew"}, {"qtyMilli", 1000}, {"reason", "Dropped"}})["ok"], true);
  // Waste without a reason is refused, so these 100 g must not show in the figures below.
  ASSERT_EQ(use({{"kind", "waste"}, {"productId", "beef"}, {"qtyMilli", 100}, {"reason", ""}})["ok"], false);
  ASSERT_EQ(use({{"kind", "staff_meal"}, {"productId", "stew"}, {"qtyMilli", 1000}, {"staffId", "cashier"}})["ok"], true);
  ASSERT_EQ(use({{"kind", "complimentary"}, {"productId", "rice"}, {"qtyMilli", 1000}})["ok"], true);
  // Rice counted one kg short, at 300 cents the kg; beef counted 100 g over.
  const json held = act("stockOnHand", json::array({"rice"}));
  // The count is sent with the time and quantity read just before it, so the difference is
  // measured from that reading: one kg of rice under what was held.
  act("adjustStock", json::array({"rice", held["qtyMilli"].get<std::int64_t>() - 1000,
                                  {{"at", held["at"]}, {"systemQtyMilli", held["qtyMilli"]}}}));
  const json beef = act("stockOnHand", json::array({"beef"}));
  // The beef held is 10000 less 750 sold, 250 wasted and 250 eaten by staff, so 8750; it is
  // counted at 8850.
  act("adjustStock", json::array({"beef", beef["qtyMilli"].get<std::int64_t>() + 100,
                                  {{"at", beef["at"]}, {"systemQtyMilli", beef["qtyMilli"]}}}));

  const json f = week();
  ASSERT_TRUE(f.is_object()) << f.dump();
  EXPECT_EQ(f["platesMilli"], 3000);
  EXPECT_EQ(f["recipeMinor"], 750);  // 3 plates at 250 cents of beef each
  EXPECT_EQ(f["wasteMinor"], 250);
  EXPECT_EQ(f["wasteByReason"], json::array({{{"reason", "Dropped"}, {"costMinor", 250}}}));
  EXPECT_EQ(f["staffMealsMinor"], 250);
  EXPECT_EQ(f["complimentaryMinor"], 300);
  // The missing rice adds 300 to the cost and the extra beef takes 100 off, which leaves 200.
  EXPECT_EQ(f["countMinor"], 300 - 100);
  const std::int64_t walk = f["recipeMinor"].get<std::int64_t>() + f["pricesMinor"].get<std::int64_t>() +
                            f["wasteMinor"].get<std::int64_t>() + f["staffMealsMinor"].get<std::int64_t>() +
                            f["complimentaryMinor"].get<std::int64_t>() + f["countMinor"].get<std::int64_t>();
  EXPECT_EQ(walk, f["realMinor"].get<std::int64_t>());
  // Actual is the cost booked for the plates sold. Real adds the waste, the staff meal, the rice
  // on the house and the count difference: 250 + 250 + 300 + 200.
  EXPECT_EQ(f["realMinor"], f["actualMinor"].get<std::int64_t>() + 250 + 250 + 300 + 200);
  // The books carry the same: every write-off and count difference beside the plates' cost of sales.
  EXPECT_EQ(account("5110") + account("6810") + account("6820"), 800);
  const json net = f["netSalesMinor"];
  // Worked out from the net sales the report gives, so the check holds whatever tax the sale
  // carried.
  EXPECT_EQ(f["realBp"], data::mulDiv(f["realMinor"].get<std::int64_t>(), 10000, net.get<std::int64_t>()));
  ASSERT_EQ(f["ingredients"].size(), 2u);
  EXPECT_EQ(f["ingredients"][0]["name"], "Rice");  // 300 short
  // Only the kilo missing at the count is short. The kilo given on the house is accounted for, so
  // it does not add to this figure.
  EXPECT_EQ(f["ingredients"][0]["shortMinor"], 300);
  EXPECT_EQ(f["ingredients"][1]["name"], "Beef");  // 250 wasted, 100 over
  EXPECT_EQ(f["ingredients"][1]["wasteMinor"], 250);
  EXPECT_EQ(f["ingredients"][1]["shortMinor"], -100);

  const json empty = act("foodCost", json::array({"2026-03-01", "2026-03-02"}));
  // With no sales there is nothing to divide by, so the shares are null rather than 0.
  EXPECT_TRUE(empty["recipeBp"].is_null());
  EXPECT_TRUE(empty["realBp"].is_null());
  // A date that cannot be read gives null for the whole report, not an empty one.
  EXPECT_TRUE(act("foodCost", json::array({"2026-03-01", "not a day"})).is_null());
}

TEST_F(KitchenUseTest, APlateSoldInZwgIsCountedAtTheRateItWasBookedAt) {
  // The rate has to be there before the sale in ZWG is made.
  rate("USD", "ZWG", 53, 2);
  sellStew("2026-03-10T09:00:00.000Z", 1000);
  const std::int64_t usd = week()["netSalesMinor"];
  // Guards the last check: if net sales were 0, twice that would match and prove nothing.
  ASSERT_GT(usd, 0);
  sellStew("2026-03-10T09:30:00.000Z", 1000, "ZWG");
  ASSERT_EQ(count("SELECT COUNT(*) AS n FROM sale WHERE currency = 'ZWG'"), 1);
  // The same plate sold in either currency must weigh the same, so the total doubles. Adding the
  // ZWG amount as it stands would miss that.
  EXPECT_EQ(week()["netSalesMinor"], 2 * usd);
}

TEST_F(KitchenUseTest, IngredientsAreMarkedToCountOftenAndListedWithTheirLastCount) {
  EXPECT_EQ(act("setCountOften", json::array({"gone", true}))["error"], "That ingredient could no longer be found.");
  EXPECT_EQ(act("setCountOften", json::array({"beef", true}))["ok"], true);
  // Marking the same ingredient again is accepted and adds no second row, as the count of 1
  // further down shows.
  EXPECT_EQ(act("setCountOften", json::array({"beef", true}))["ok"], true);
  const json held = act("stockOnHand", json::array({"beef"}));
  act("adjustStock", json::array({"beef", 9000, {{"at", held["at"]}, {"systemQtyMilli", held["qtyMilli"]}}}));
  const json list = act("kitchenCountList", json::array());
  std::vector<std::string> names;
  for (const auto& row : list) names.push_back(row["product"]["name"]);
  // Ingredients alone are listed; the take-away box and the stew are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Beef", "Flour", "Relish", "Rice"}));
  EXPECT_EQ(list[0]["often"], true);
  EXPECT_EQ(list[0]["heldMilli"], 9000);
  EXPECT_FALSE(list[0]["lastCountedAt"].is_null());
  EXPECT_EQ(list[1]["often"], false);
  EXPECT_TRUE(list[1]["lastCountedAt"].is_null());
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM kitchen_count_item"), 1);
  EXPECT_EQ(act("setCountOften", json::array({"beef", false}))["ok"], true);
  // Taking the mark off deletes the row.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM kitchen_count_item"), 0);
}

TEST_F(KitchenUseTest, FoodCostByDayGivesADayARowAndTodayFeedsTheKitchenCard) {
  // Read before a sale is made: the plates are 0, the share is null, and the best sellers are an
  // empty array that the page can loop over.
  const json quiet = act("kitchenToday", json::array());
  EXPECT_EQ(quiet["targetBp"], restaurant::DEFAULT_FOOD_COST_TARGET_BP);
  EXPECT_EQ(quiet["platesMilli"], 0);
  EXPECT_TRUE(quiet["realBp"].is_null());
  EXPECT_EQ(quiet["top"], json::array());

  sellStew("2026-03-09T20:30:00.000Z", 2000);  // 22:30 on Monday in Harare
  // 09:00 in Harare, an hour before the clock's time, so it belongs to today.
  sellStew("2026-03-10T07:00:00.000Z", 1000);
  ASSERT_EQ(use({{"kind", "waste"}, {"productId", "beef"}, {"qtyMilli", 100}, {"reason", "Burnt"}})["ok"], true);
  const json days = act("foodCostByDay", json::array({"2026-03-09", "2026-03-11"}));
  // Both end days are included, and a day without sales still gets its row, so 9 to 11 March gives
  // three.
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0]["day"], "2026-03-09");
  EXPECT_EQ(days[0]["platesMilli"], 2000);
  EXPECT_EQ(days[1]["platesMilli"], 1000);
  EXPECT_EQ(days[1]["wasteMinor"], 100);
  EXPECT_EQ(days[2]["platesMilli"], 0);
  EXPECT_TRUE(days[2]["realBp"].is_null());
  // The range asked for covers 730 days; the answer stops at 366 rows.
  EXPECT_EQ(act("foodCostByDay", json::array({"2025-01-01", "2026-12-31"})).size(), 366u);

  setBusiness([](data::Business& b) { b.foodCostTargetBp = 3000; });
  const json today = act("kitchenToday", json::array());
  EXPECT_EQ(today["targetBp"], 3000);
  // Monday's two plates are left out, though they were sold less than a day before.
  EXPECT_EQ(today["platesMilli"], 1000);
  EXPECT_EQ(today["wasteMinor"], 100);
  EXPECT_EQ(today["top"], json::array({{{"name", "Stew"}, {"qtyMilli", 1000}}}));
  EXPECT_EQ(today["openTables"], 0);

  const json menu = act("menuReport", json::array({"2026-03-09", "2026-03-10"}));
  // The three stews sold over the two days share one row.
  ASSERT_EQ(menu["rows"].size(), 1u);
  EXPECT_EQ(menu["rows"][0]["class"], "backbone");
  EXPECT_EQ(menu["popularAtBp"], 7000);
}

TEST_F(KitchenUseTest, TablesAreReportedByWaiterWithTheGuestsAndTheBusyHours) {
  const std::string paid = sellStew("2026-03-10T10:30:00.000Z", 2000);  // 12:30 in Harare
  // Writes the order straight into the table so that its times can be chosen. A null waiter or
  // closing time is stored as NULL, and the closing time also decides whether the status is open
  // or closed.
  const auto order = [&](const std::string& id, const char* kind, std::int64_t covers, json waiter, json closed) {
    t.db().run("INSERT INTO table_order (id, business_id, branch_id, number, kind, covers, waiter_id, status, opened_at, "
               "closed_at) VALUES (?1, 'biz', 'branch', 1, ?2, ?3, ?4, ?5, '2026-03-10T10:00:00.000Z', ?6)",
               {id, std::string(kind), covers, waiter.is_null() ? data::Value(std::monostate{}) : data::Value(waiter.get<std::string>()),
                std::string(closed.is_null() ? "open" : "closed"),
                closed.is_null() ? data::Value(std::monostate{}) : data::Value(closed.get<std::string>())});
  };
  // One paid table, one still open with no waiter, one whose waiter id matches nobody, and a
  // takeaway.
  order("o1", "table", 2, "cashier", "2026-03-10T10:45:00.000Z");
  order("o2", "table", 3, nullptr, nullptr);
  order("o3", "table", 1, "gone", "2026-03-10T10:20:00.000Z");
  order("o4", "takeaway", 0, "cashier", nullptr);
  t.db().run("INSERT INTO order_payment (id, order_id, sale_id, paid_at) VALUES ('p1', 'o1', ?1, '2026-03-10T10:30:00.000Z')",
             {paid});
  const std::int64_t total = t.db().queryOne("SELECT grand_total FROM sale WHERE id = ?1", {paid})->integer("grand_total");

  const json r = act("tablesReport", json::array({"2026-03-10", "2026-03-10"}));
  ASSERT_TRUE(r.is_object()) << r.dump();
  // The takeaway is not counted among the tables. The guests are 2 + 3 + 1.
  EXPECT_EQ(r["orders"], 3);
  EXPECT_EQ(r["covers"], 6);
  EXPECT_EQ(r["salesMinor"], total);
  // Sales are shared among the 2 guests of the table that paid, not all 6.
  EXPECT_EQ(r["perCoverMinor"], data::mulDiv(total, 1, 2));
  // The mean is 32.5, which rounds up to 33.
  EXPECT_EQ(r["averageMinutes"], 33);  // 45 and 20 minutes; the open table is left out
  ASSERT_EQ(r["waiters"].size(), 3u);
  EXPECT_EQ(r["waiters"][0]["name"], "Rudo");
  std::vector<std::string> names;
  for (const auto& w : r["waiters"]) names.push_back(w["name"]);
  // Orders with no waiter and orders of an unknown one keep rows of their own. The test does not
  // fix which of the two comes first.
  EXPECT_NE(std::find(names.begin(), names.end(), "Nobody named"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Somebody since removed"), names.end());
  ASSERT_EQ(r["hours"].size(), 24u);
  // The hours are indexed by local time: 10:30 UTC is 12:30 in Harare, so the sale lands in hour
  // 12.
  EXPECT_EQ(r["hours"][12]["sales"], 1);
  EXPECT_EQ(r["hours"][12]["totalMinor"], total);

  const json tab = restaurant::kitchenReportsView(*store->state(), {{"tab", "tables"}});
  EXPECT_EQ(tab["figures"][0]["note"], "6 guests");
  EXPECT_EQ(tab["figures"][2]["value"], "33 min");
  // The report has a row for each of the 24 hours; the screen shows just the one with a sale, and
  // its bar is full width.
  ASSERT_EQ(tab["hours"]["rows"].size(), 1u);
  EXPECT_EQ(tab["hours"]["rows"][0]["hour"], "12:00");
  EXPECT_EQ(tab["hours"]["rows"][0]["barPct"], 100);
}

TEST_F(KitchenUseTest, VatAndTheMenuSaysWhatRegisteringDoesUnderEitherKindOfPrice) {
  // The stew's plate cost is 250 cents of beef; its price 500.
  const json inclusive = restaurant::vatAndMenuView(*store->state(), json::object());
  // rfind from position 0 is a starts-with test, so the rest of the sentence may change freely.
  EXPECT_EQ(inclusive["text"].get<std::string>().rfind("Menu prices include VAT. On the day the business registers", 0), 0u);
  ASSERT_EQ(inclusive["rows"].size(), 1u);
  // The figures agree with VAT at 15.5 %: 500 / 1.155 leaves 433. To keep the full 500 the price
  // must be at least 5.78, and the screen offers 5.80.
  EXPECT_EQ(inclusive["rows"][0]["keptThen"], "$4.33");
  EXPECT_EQ(inclusive["rows"][0]["keepPrice"], "$5.80");
  EXPECT_EQ(inclusive["columns"].back(), "Price for a 35% food cost");

  setBusiness([](data::Business& b) { b.pricesIncludeVat = false; });
  const json before = restaurant::vatAndMenuView(*store->state(), json::object());
  EXPECT_EQ(before["text"],
            "Menu prices are before VAT. On the day the business registers, VAT is added on top at the till, so the cafe "
            "keeps what it keeps now and the guest pays more.");
  EXPECT_EQ(before["rows"][0]["keptThen"], "$5.00");
  // 15.5 % of 500 is 77.5, shown as 78 cents. It comes on top of the price, so the cafe keeps its
  // 5.00 and the price need not change.
  EXPECT_EQ(before["rows"][0]["vat"], "$0.78");
  EXPECT_EQ(before["rows"][0]["keepPrice"], "$5.00");
}

TEST_F(KitchenUseTest, TheScreensSayWhatWasRecordedCountedAndCost) {
  // The view checks the form as it is typed and gives the error itself, before an action is
  // called.
  const json form = restaurant::wasteAndMealsView(*store->state(), {{"kind", "waste"}, {"qty", "two"}, {"productId", "beef"}});
  EXPECT_EQ(form["recordError"], "Say how much, as a number.");
  EXPECT_EQ(restaurant::wasteAndMealsView(*store->state(), {{"qty", "1"}})["recordError"], "Choose what it was.");
  // The "done" part stands for an action that has just finished; nothing is recorded here. Its 295
  // is 250 of beef and 45 of rice.
  const json plate = restaurant::wasteAndMealsView(
      *store->state(), {{"kind", "complimentary"}, {"productId", "stew"}, {"qty", "1"}, {"reason", "Spoiled"},
                        {"options", {optionId("Rice")}}, {"done", {{"kind", "complimentary"}, {"costMinor", 295}}}});
  EXPECT_EQ(plate["qtyLabel"], "How much (plates)");
  EXPECT_EQ(plate["choiceNote"], "Rice");
  EXPECT_EQ(plate["record"]["reason"], "");  // "Spoiled" left over from Waste is no note
  EXPECT_EQ(plate["doneText"], "Recorded: $2.95 at cost, to Complimentary Meals.");
  EXPECT_TRUE(plate["itemGroups"][0]["items"][0]["hasChoices"].get<bool>());

  const json held = act("stockOnHand", json::array({"rice"}));
  // The count is typed in kg: 9 against the 10000 thousandths held is 1 kg short, at 300 cents.
  const json count = restaurant::kitchenStocktakeView(
      *store->state(), {{"counts", {{"rice", "9"}}}, {"starts", {{"rice", {{"at", held["at"]}, {"systemQtyMilli", 10000}}}}}});
  EXPECT_EQ(count["summary"], "$3.00 short on what is counted so far");
  EXPECT_EQ(count["doneText"], "1 counted. $3.00 short, posted to Stock Adjustments.");
  ASSERT_EQ(count["apply"].size(), 1u);
  const json& step = count["apply"][0];
  // The view only works out the step. Stock and account 5100 move when the step is handed to
  // adjustStock, in the shape the view gave it.
  act("adjustStock", json::array({step["productId"], step["countedMilli"], step["snapshot"]}));
  EXPECT_EQ(account("5100"), 300);
  EXPECT_EQ(restaurant::kitchenStocktakeView(*store->state(), {{"which", "often"}})["empty"],
            "Nothing is marked to count often yet.");

  const json cost = restaurant::foodCostView(*store->state(), json::object());
  // With no dates given, food cost runs from Monday to today.
  EXPECT_EQ(cost["from"], "2026-03-09");
  EXPECT_EQ(cost["to"], "2026-03-10");
  // The sixth step of the walk is the count difference, here the rice just posted as short.
  EXPECT_EQ(cost["walk"][5]["amount"], "+$3.00");
  EXPECT_EQ(cost["byPlate"]["empty"], "No plates sold in these days.");
  EXPECT_EQ(cost["figures"][1]["value"], "-");

  const json days = restaurant::kitchenReportsView(*store->state(), {{"tab", "days"}});
  // This tab starts at the first of the month instead. Of its ten days only Tuesday has anything
  // to show, so the quiet days get no row.
  EXPECT_EQ(days["from"], "2026-03-01");
  ASSERT_EQ(days["rows"].size(), 1u);
  EXPECT_EQ(days["rows"][0]["day"], "Tue 10 Mar");
  // No plates were sold, so the whole real cost is the missing rice.
  EXPECT_EQ(days["total"]["real"], "$3.00");
}

}  // namespace
}  // namespace kestro::testing
