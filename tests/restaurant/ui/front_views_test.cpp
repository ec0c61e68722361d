// The front of house as C++ draws it over a real database: the tables grid's tiles, the order
// screen's lines, pills and buttons, the split-bill, take-off and move dialogs, the back office's
// Tables and Kitchen Printers screens with the test slip, and the till's Tables button.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/sales/ui/till_view.h"
#include "tests/restaurant/ui/kitchen_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Checks the JSON that the front-of-house views give the page, over a real database. Tests change
// data through the store's actions, then call a view from the store's catalogue with its state and
// what the user has typed, and compare labels, flags and amounts. Many views also return a
// ready-made request under "send", which several tests hand back to the matching action to prove
// that the two agree. Time comes from the fixture's clock, so ages and printed times are exact.
class FrontViewsTest : public KitchenTest {
 protected:
  // The base set-up must run first, because the stew that gets a category here comes from it.
  void SetUp() override {
    KitchenTest::SetUp();
    clock.set("2026-03-05T10:00:00.000Z");
    menu("tea", "Tea", 150);
    data::Product tea = *repo.productById("tea");
    tea.category = "Drinks";
    repo.updateProduct(tea);
    data::Product stew = *repo.productById("stew");
    stew.category = "Mains";
    repo.updateProduct(stew);
    // The products were changed through the repository, not through an action, so the store has to
    // load them again before a view can show them.
    store->reloadContext();
  }
  // An unknown name is recorded as a failure and answered with null JSON, so the test goes on
  // instead of calling through a null pointer.
  json view(const std::string& name, const json& args) {
    const state::View* v = store->catalogue().viewQuery("view." + name);
    EXPECT_NE(v, nullptr) << name;
    return v ? (*v)(*store->state(), args) : json();
  }
  // Works as view does, but screens are looked up by their bare id, without the "view." prefix.
  json screen(const std::string& id, const json& args) {
    const state::View* v = store->catalogue().screenView(id);
    EXPECT_NE(v, nullptr) << id;
    return v ? (*v)(*store->state(), args) : json();
  }
  // Returns the new table's id. A reply without one throws when it is turned into a string, which
  // stops the test at that point.
  std::string table(const std::string& name, const std::string& area = "", std::int64_t seats = 4) {
    return act("saveTable", json::array({{{"name", name}, {"area", area}, {"seats", seats}}}))["id"];
  }
  std::string open(const json& given) { return act("openOrder", json::array({given}))["id"]; }
  // The default of 1000 is one plate. The line id returned is what notes, take-offs and shares of
  // the bill refer to.
  std::string add(const std::string& order, const std::string& product, std::int64_t qty = 1000) {
    return act("addToOrder", json::array({order, {{"productId", product}, {"qtyMilli", qty}}}))["lineId"];
  }
};

TEST_F(FrontViewsTest, TheGridShowsWhatEachTableOwesHowLongItHasSatAndWhatIsNotSent) {
  EXPECT_EQ(view("tablesGrid", json::object())["empty"],
            "No tables yet. Add them in the back office, under Kitchen, Tables. Takeaway orders work without any.");
  const std::string four = table("4", "Inside");
  table("9", "Outside", 6);
  const std::string order = open({{"kind", "table"}, {"tableId", four}, {"covers", 3}, {"waiterId", "cashier"}});
  add(order, "stew");
  add(order, "tea", 2000);
  act("sendOrder", json::array({order}));
  // Added after the order was sent, so this tea is the one counted as not sent.
  add(order, "tea");
  open({{"kind", "takeaway"}, {"label", " Chipo "}});
  // 75 minutes after the orders were opened, which the tiles show as "1 h 15".
  clock.set("2026-03-05T11:15:00.000Z");

  const json grid = view("tablesGrid", json::object());
  EXPECT_EQ(grid["empty"], nullptr);
  ASSERT_EQ(grid["groups"].size(), 2u) << grid.dump();
  EXPECT_EQ(grid["groups"][0]["heading"], "Inside");
  const json& taken = grid["groups"][0]["tiles"][0];
  EXPECT_EQ(taken["title"], "Table 4");
  EXPECT_EQ(taken["orderId"], order);
  // One stew at 5.00 and three teas at 1.50 make 9.50; the tea that has not been sent is owed as
  // well.
  EXPECT_EQ(taken["lines"], json::array({"$9.50", "3 guests, 1 h 15, Rudo, 1 not sent"}));
  EXPECT_EQ(grid["groups"][1]["tiles"][0]["lines"], json::array({"Free", "Seats 6"}));
  EXPECT_EQ(grid["takeawayHeading"], "Takeaway orders");
  // The label was typed as " Chipo " and is shown without its spaces.
  EXPECT_EQ(grid["takeaways"][0]["title"], "Order 2, Chipo");
  EXPECT_EQ(grid["takeaways"][0]["lines"], json::array({"$0.00", "1 h 15"}));

  // One area: no heading over the tiles.
  act("removeTable", json::array({act("listTables", json::array({false}))[1]["id"]}));
  EXPECT_EQ(view("tablesGrid", json::object())["groups"][0]["heading"], nullptr);
}

TEST_F(FrontViewsTest, TheOpenOrderDialogSendsTheGuestsRoundedAndTheWaiterChosen) {
  const std::string two = table("2", "", 1);
  json v = view("openOrderDialog", {{"tableId", two}});
  EXPECT_EQ(v["title"], "Open table 2");
  EXPECT_EQ(v["guests"]["value"], "1");
  EXPECT_EQ(v["waiter"]["chosen"], "owner");
  // The box holds the guests as text, while the request carries them as a number.
  EXPECT_EQ(v["send"]["covers"], 1);
  // Guests are rounded to a whole number, so 2.6 gives 3, and a negative count is held at 0.
  EXPECT_EQ(view("openOrderDialog", {{"tableId", two}, {"guests", "2.6"}})["send"]["covers"], 3);
  EXPECT_EQ(view("openOrderDialog", {{"tableId", two}, {"guests", "-4"}})["send"]["covers"], 0);
  // Leaving out tableId is what makes this a takeaway. It has a label in place of guests.
  v = view("openOrderDialog", {{"label", "Chipo"}, {"waiterId", "cashier"}});
  EXPECT_EQ(v["title"], "New takeaway order");
  EXPECT_EQ(v["guests"], nullptr);
  EXPECT_EQ(v["label"]["placeholder"], "Collecting at 1");
  // The table is sent as an explicit null and the covers as 0, so the request has the same keys
  // whatever was filled in.
  EXPECT_EQ(v["send"], json({{"kind", "takeaway"}, {"tableId", nullptr}, {"waiterId", "cashier"}, {"label", "Chipo"},
                             {"covers", 0}}));
}

TEST_F(FrontViewsTest, TheOrderScreenGivesEachLineItsPillsAndEachButtonItsState) {
  const std::string takeaway = open({{"kind", "takeaway"}});
  // An order with nothing on it can be closed, but not sent or paid.
  json v = view("orderScreen", {{"orderId", takeaway}});
  EXPECT_EQ(v["heading"], "Takeaway, order 1");
  EXPECT_EQ(v["moveButton"], nullptr);
  EXPECT_EQ(v["guests"], nullptr);
  EXPECT_EQ(v["empty"], "Nothing ordered yet. Tap the menu to add.");
  EXPECT_EQ(v["closeButton"], "Close the order");
  EXPECT_EQ(v["send"], json({{"label", "Send to the kitchen (0)"}, {"enabled", false}}));
  EXPECT_EQ(v["pay"]["enabled"], false);

  const std::string four = table("4");
  const std::string order = open({{"kind", "table"}, {"tableId", four}, {"covers", 2}});
  const std::string stew = add(order, "stew", 2000);
  act("sendOrder", json::array({order}));
  const std::string tea = add(order, "tea");
  act("setKitchenNote", json::array({tea, "hot"}));
  // The search ignores case and narrows the menu tiles; the order's own lines are untouched, so
  // two are still expected.
  v = view("orderScreen", {{"orderId", order}, {"search", "TEA"}});
  EXPECT_EQ(v["moveButton"], "Move table");
  EXPECT_EQ(v["closeButton"], nullptr);
  EXPECT_EQ(v["guests"]["value"], "2");
  ASSERT_EQ(v["menu"]["tiles"].size(), 1u);
  EXPECT_EQ(v["menu"]["tiles"][0]["name"], "Tea");
  EXPECT_EQ(v["menu"]["categories"][0]["label"], "All");
  ASSERT_EQ(v["lines"].size(), 2u);
  const json& sent = v["lines"][0];
  EXPECT_EQ(sent["text"], "2 x Stew");
  EXPECT_EQ(sent["pills"][0]["text"], "Sent 12:00");  // Harare time
  EXPECT_EQ(sent["takeOff"], "Take off");
  // A line that has been sent can't simply be lowered. It offers "Take off" in place of the less
  // button.
  EXPECT_EQ(sent["less"], nullptr);
  const json& fresh = v["lines"][1];
  EXPECT_EQ(fresh["pills"][0]["text"], "New");
  // less and more hold the quantity the line would change to, not the step: from 1000, one fewer
  // is 0 and one more is 2000.
  EXPECT_EQ(fresh["less"], 0);
  EXPECT_EQ(fresh["more"], 2000);
  EXPECT_EQ(fresh["noteBox"]["value"], "hot");
  EXPECT_EQ(v["reprint"], "Print the last kitchen slip again");
  // Two stews at 5.00 and a tea at 1.50.
  EXPECT_EQ(v["owed"]["amount"], "$11.50");
  EXPECT_EQ(v["send"]["label"], "Send to the kitchen (1)");
  EXPECT_EQ(v["pay"]["label"], "Pay $11.50");
  // Paying the whole order names each line with the full quantity owed on it, sent or not.
  EXPECT_EQ(v["pay"]["shares"], json::array({{{"lineId", stew}, {"qtyMilli", 2000}}, {{"lineId", tea}, {"qtyMilli", 1000}}}));
  EXPECT_EQ(view("orderScreen", {{"orderId", order}, {"guests", "5"}})["guests"]["send"], json({{"covers", 5}}));
  // An unknown order is answered with found set to false, so the view needs no exception for it.
  EXPECT_EQ(view("orderScreen", {{"orderId", "gone"}})["found"], false);

  // A plate taken off and one paid show as pills.
  ASSERT_EQ(act("voidOrderLine", json::array({stew, 1000, "Burnt", MANAGER_PIN}))["ok"], true);
  v = view("orderScreen", {{"orderId", order}});
  EXPECT_EQ(v["lines"][0]["pills"][0], json({{"text", "1 taken off"}, {"hint", "Burnt"}}));
  // The sentence about waste appears only when the food had a cost; at 0 the text stops after
  // "Taken off."
  EXPECT_EQ(view("takeOffDialog", {{"lineId", stew}, {"wasteMinor", 160}})["doneText"],
            "Taken off. The food, $1.60 at cost, is written off as waste.");
  EXPECT_EQ(view("takeOffDialog", {{"lineId", stew}, {"wasteMinor", 0}})["doneText"], "Taken off.");
  // An empty quantity gives a message, and a negative one leaves nothing to send.
  EXPECT_EQ(view("takeOffDialog", {{"lineId", stew}, {"qty", ""}})["error"], "Say how many to take off.");
  EXPECT_EQ(view("takeOffDialog", {{"lineId", stew}, {"qty", "-1"}})["send"], nullptr);
  const json off = view("takeOffDialog", {{"lineId", stew}});
  EXPECT_EQ(off["title"], "Take off Stew");
  EXPECT_EQ(off["howMany"]["value"], "1");
  EXPECT_EQ(off["send"], json({{"lineId", stew}, {"qtyMilli", 1000}}));
}

TEST_F(FrontViewsTest, TheSplitBillTakesAtMost50SharesAndNoMoreOfAPlateThanIsOwed) {
  const std::string four = table("4");
  const std::string order = open({{"kind", "table"}, {"tableId", four}, {"covers", 2}});
  const std::string stew = add(order, "stew", 3000);
  const std::string tea = add(order, "tea");
  struct Case {
    json shares;
    std::int64_t taken;
  };
  // Shares arrive as typed text. Above 50 they are cut to 50, and text that is no number, or 0,
  // becomes 1. The null case stands for a box not yet touched, which gives 2 on this order of two
  // guests.
  for (const Case& c : std::vector<Case>{{"60", 50}, {"abc", 1}, {"0", 1}, {"3", 3}, {json(), 2}}) {
    json args = {{"orderId", order}};
    // A null is left out of the arguments altogether, so that the view picks its own starting
    // number.
    if (!c.shares.is_null()) args["shares"] = c.shares;
    EXPECT_EQ(view("splitBill", args)["equal"]["taken"], c.taken) << c.shares.dump();
  }
  const json two = view("splitBill", {{"orderId", order}});
  // Three stews at 5.00 and a tea at 1.50 are 16.50, and half of that is 8.25.
  EXPECT_EQ(two["equal"]["pay"]["label"], "Pay one share, $8.25");
  EXPECT_EQ(two["items"]["pay"]["enabled"], false);
  EXPECT_EQ(two["items"]["lines"][0]["label"], "How many of Stew");
  // Nine stews are asked for but three are owed, so three are charged at 15.00. The blank tea
  // counts as none and is left out of the shares.
  const json items = view("splitBill", {{"orderId", order}, {"qty", {{stew, "9"}, {tea, ""}}}});
  EXPECT_EQ(items["items"]["pay"]["label"], "Pay these, $15.00");
  EXPECT_EQ(items["items"]["pay"]["shares"], json::array({{{"lineId", stew}, {"qtyMilli", 3000}}}));

  // The move dialog lists only the free tables other than this one.
  table("5");
  const std::string six = table("6");
  open({{"kind", "table"}, {"tableId", six}});
  const json move = view("moveTable", {{"orderId", order}});
  // Table 4 holds this order and table 6 another one, which leaves table 5.
  ASSERT_EQ(move["tables"].size(), 1u);
  EXPECT_EQ(move["tables"][0]["label"], "Table 5");
}

TEST_F(FrontViewsTest, TheTablesScreenSendsWhatIsTypedAndSaysWhatWasDone) {
  json v = screen("tables", json::object());
  EXPECT_EQ(v["empty"], "No tables yet.");
  EXPECT_EQ(v["add"]["enabled"], false);
  // A name with spaces round it is enough to enable the button, but one made of spaces gives
  // nothing to send.
  EXPECT_EQ(screen("tables", {{"typed", {{"name", " 4 "}}}})["add"]["enabled"], true);
  EXPECT_EQ(view("tableSave", {{"name", " "}})["send"], nullptr);
  // The name is trimmed and the seats turn from text into a number, ready for saveTable to take as
  // it stands.
  const json send = view("tableSave", {{"name", " Window "}, {"area", "Inside"}, {"seats", "6"}})["send"];
  EXPECT_EQ(send, json({{"name", "Window"}, {"area", "Inside"}, {"seats", 6}}));
  ASSERT_EQ(act("saveTable", json::array({send}))["ok"], true);
  // The view still builds a request from seats it cannot read; it is the action that holds the
  // range of 1 to 99.
  EXPECT_EQ(act("saveTable", json::array({view("tableSave", {{"name", "2"}, {"seats", "many"}})["send"]}))["error"],
            "A table seats from 1 to 99.");
  v = screen("tables", {{"done", {{"kind", "added"}, {"name", "Window"}}}});
  EXPECT_EQ(v["doneText"], "Table Window added.");
  EXPECT_EQ(v["rows"][0]["seats"], "6");
  EXPECT_EQ(v["areas"], json::array({"Inside"}));
  // The message is built from the arguments alone: no table has been removed here.
  EXPECT_EQ(screen("tables", {{"done", {{"kind", "removed"}, {"name", "Window"}}}})["doneText"], "Table Window taken off.");
}

TEST_F(FrontViewsTest, KitchenPrintersNameNewStationsInTurnAndKeepACategoryAtOneStation) {
  json v = screen("stations", json::object());
  EXPECT_EQ(v["empty"], "No stations yet: every kitchen slip prints on the receipt printer.");
  EXPECT_EQ(v["addSend"]["name"], "Kitchen");
  // The proposed station is saved exactly as the view offered it, and the next proposal then moves
  // on to "Bar".
  ASSERT_EQ(act("saveStation", json::array({v["addSend"]}))["ok"], true);
  EXPECT_EQ(screen("stations", json::object())["addSend"]["name"], "Bar");
  const json bar = act("saveStation", json::array({{{"name", "Bar"}, {"printer", "127.0.0.1:9101"}, {"categories", {"Drinks"}}}}));
  ASSERT_EQ(bar["ok"], true);
  // The page passes in the printers it found. The virtual one is not suggested.
  v = screen("stations", {{"printers", json::array({{{"name", "Thermal"}}, {{"name", "PDF"}, {"is_virtual", true}}})}});
  EXPECT_EQ(v["addSend"]["name"], "Station 3");
  // A reference into v, so v must not be assigned again while kitchen is in use.
  const json& kitchen = v["stations"][0];
  EXPECT_EQ(kitchen["printer"]["hint"], "Prints on the receipt printer.");
  EXPECT_EQ(kitchen["printer"]["suggestions"], json::array({"Thermal"}));
  EXPECT_EQ(kitchen["catchAll"]["value"], true);
  ASSERT_EQ(kitchen["categories"].size(), 2u);
  // Drinks belongs to Bar, so Kitchen shows it switched off and locked. Its own "send" is copied
  // into the expected value, which lets the rest be compared exactly without checking that
  // request.
  EXPECT_EQ(kitchen["categories"][0], json({{"name", "Drinks"}, {"label", "Drinks (Bar)"}, {"on", false}, {"disabled", true},
                                           {"hint", "Made at Bar"}, {"send", kitchen["categories"][0]["send"]}}));
  // The request holds the station's whole list as it would be after the tick. Kitchen had none, so
  // that is Mains alone.
  EXPECT_EQ(kitchen["categories"][1]["send"]["categories"], json::array({"Mains"}));
  EXPECT_EQ(v["stations"][1]["printer"]["hint"],
            "A network printer on the shop's Wi-Fi, on port 9100 unless an address says otherwise.");
  ASSERT_EQ(act("saveStation", json::array({kitchen["categories"][1]["send"]}))["ok"], true);
  EXPECT_EQ(screen("stations", json::object())["stations"][0]["categories"][1]["on"], true);

  // The test slip prints at that station alone, to its own printer.
  const json jobs = view("stationTestSlip", {{"stationId", bar["id"]}})["jobs"];
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["station"], "Bar");
  EXPECT_EQ(jobs[0]["target"], "127.0.0.1:9101");
  // The slip arrives as a JSON array of byte values; as a string it can be searched for the words
  // that should be printed.
  const auto bytes = jobs[0]["bytes"].get<std::vector<std::uint8_t>>();
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("Order 0"), std::string::npos) << text;
  EXPECT_NE(text.find("  ** If you can read this"), std::string::npos) << text;
  EXPECT_EQ(view("kitchenSlipOutcome", {{"results", {{{"station", "Bar"}, {"printed", true}}}}, {"as", "bare"}})["text"],
            "Printed at Bar.");
  EXPECT_EQ(view("kitchenSlipOutcome", {{"results", {{{"station", "Bar"}, {"printed", true}}}}, {"as", "again"}})["text"],
            "Again: Sent. Printed at Bar.");
}

TEST_F(FrontViewsTest, TheTillOffersTablesOnlyToARestaurant) {
  // Gives null JSON when the bar has no such button, which is what the second half of the test
  // expects.
  auto tablesButton = [&] {
    const json bar = sales::tillTopBar(*store->state(), sales::TillStatus{}, clock.now());
    for (const auto& b : bar["buttons"]) {
      if (b["id"] == "tables") return b;
    }
    return json();
  };
  EXPECT_EQ(tablesButton(), json({{"id", "tables"}, {"label", "Tables"}, {"screen", "tablesGrid"}}));
  setBusiness([](data::Business& b) { b.restaurant = false; });
  // The till bar is drawn from the store's state, so the changed business must be loaded before
  // the button can go.
  store->reloadContext();
  EXPECT_EQ(tablesButton(), nullptr);
  EXPECT_EQ(view("tablesGrid", json::object())["groups"], json::array());
}

}  // namespace
}  // namespace kestro::testing
