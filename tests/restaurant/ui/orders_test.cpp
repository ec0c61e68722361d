// The tables slice through the store over a real database: tables and their guards, orders opened,
// plates added, sent and taken off, and bills paid whole or in shares through the till's one
// checkout, each share its own sale and fiscal receipt; with races on one table and one plate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/data/rounding.h"
#include "app/restaurant/orders.h"
#include "base/clock.h"
#include "tests/restaurant/ui/kitchen_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;
using restaurant::BillShare;
using restaurant::OrderLine;

// Drives the tables slice through the store's actions on a real database and checks both the
// answers and the rows left behind. An order is opened, plates are added as lines and perhaps
// sent, then payOrder copies a share of them into the till's cart and the ordinary checkout turns
// that cart into a sale and marks the lines paid. Quantities are in thousandths, so 1000 is one
// plate, and money is in cents. The till holds one sale at a time, so a share must be paid or
// cleared before the next is put in.
class OrdersTest : public KitchenTest {
 protected:
  void SetUp() override {
    KitchenTest::SetUp();
    // Tea is a second dish at 1.50 beside the fixture's stew. The reload lets the store see it
    // before a test orders it.
    menu("tea", "Tea", 150);
    store->reloadContext();
  }

  // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot be used in a
  // helper that returns one. After a failure the id comes back empty and the test runs on.
  std::string table(const std::string& name, std::int64_t seats = 4) {
    const json saved = act("saveTable", json::array({{{"name", name}, {"seats", seats}}}));
    EXPECT_EQ(saved["ok"], true) << saved.dump();
    return saved.value("id", "");
  }
  std::string open(const std::string& tableId, std::int64_t covers = 2) {
    const json opened = act("openOrder", json::array({{{"kind", "table"}, {"tableId", tableId}, {"covers", covers}}}));
    EXPECT_EQ(opened["ok"], true) << opened.dump();
    return opened.value("id", "");
  }
  std::string add(const std::string& order, const std::string& product, std::int64_t qty = 1000, json more = {}) {
    json given = {{"productId", product}, {"qtyMilli", qty}};
    // The default for more is a JSON null, and update throws on anything but an object, hence the
    // check. Keys in more replace the product or quantity set above if they share a name.
    if (more.is_object()) given.update(more);
    const json added = act("addToOrder", json::array({order, given}));
    EXPECT_EQ(added["ok"], true) << added.dump();
    return added.value("lineId", "");
  }
  // Asks the store afresh on each call, so a test sees the order as it stands after its last
  // action.
  json lines(const std::string& order) { return act("orderDetail", json::array({order}))["lines"]; }
  // A line that is no longer on the order comes back as a JSON null, which is how the tests check
  // that a line was removed.
  json lineById(const std::string& order, const std::string& id) {
    for (const auto& l : lines(order)) {
      if (l["id"] == id) return l;
    }
    return nullptr;
  }
  // Returns "ok" when the answer carries no error, so one comparison covers both a refusal and its
  // exact wording.
  std::string error(const std::string& action, const json& args) { return act(action, args).value("error", "ok"); }
  // Reads the row itself, not a view of it. The order must exist, because the result is used
  // without a check.
  std::string status(const std::string& order) {
    return t.db().queryOne("SELECT status FROM table_order WHERE id = ?1", {order})->text("status");
  }
  // Puts the shares into the till and pays them in cash; the sale's id.
  std::string payShares(const std::string& order, const json& shares) {
    const json put = act("payOrder", json::array({order, shares}));
    EXPECT_EQ(put["ok"], true) << put.dump();
    std::int64_t total = 0;
    // Each cart line is rounded to whole cents before it is added, so the cash handed over matches
    // the bill to the cent. For example, 333 thousandths of a 5.00 plate is 166.5 cents and counts
    // as 167.
    for (const auto& c : cart()) total += data::lineAmount(c.quantityMilli, c.unitPrice);
    return pay({tender("cash", total)})["sale"].value("id", "");
  }
};

TEST_F(OrdersTest, TablesAreNamedOnceSeatFromOneTo99AndStayWhileAnOrderIsOpen) {
  const std::string four = table("4");
  struct Case {
    json in;
    std::string answer;
  };
  // Names are trimmed before they are checked, so blanks count as no name and " 4 " clashes with
  // 4. Seats must be a whole number, so 2.5 is refused with the same words as 0 and 100.
  const std::vector<Case> cases = {
      {{{"name", "  "}}, "Name the table, such as 4 or Window."},
      {{{"name", "5"}, {"seats", 0}}, "A table seats from 1 to 99."},
      {{{"name", "5"}, {"seats", 100}}, "A table seats from 1 to 99."},
      {{{"name", "5"}, {"seats", 2.5}}, "A table seats from 1 to 99."},
      {{{"name", " 4 "}}, "There is already a table called 4."},
      {{{"id", "nowhere"}, {"name", "6"}}, "That table could no longer be found."},
  };
  for (const auto& c : cases) EXPECT_EQ(error("saveTable", json::array({c.in})), c.answer) << c.in.dump();
  const std::string window = table("Window", 2);
  // Giving an id changes that table instead of adding one, and keeping its own name is not counted
  // as a clash.
  EXPECT_EQ(act("saveTable", json::array({{{"id", window}, {"name", "Window"}, {"area", " Outside "}, {"seats", 3}}}))["ok"],
            true);
  const json listed = act("listTables", json::array({false}));
  // Two tables in the list also shows that none of the refused cases above added one.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1]["area"], "Outside");
  EXPECT_EQ(listed[1]["seats"], 3);

  open(four);
  EXPECT_EQ(error("removeTable", json::array({four})), "Table 4 has an open order. Pay or move it first.");
  EXPECT_EQ(act("removeTable", json::array({window}))["ok"], true);
  // Removing a table switches it off and keeps its row: the list leaves it out when asked with
  // false and includes it with true.
  EXPECT_EQ(act("listTables", json::array({false})).size(), 1u);
  EXPECT_EQ(act("listTables", json::array({true})).size(), 2u);
  // A switched-off table's name is free again.
  table("Window");
  EXPECT_EQ(auditOf("saveTable").at(0).detail, "Added table 4");

  // The switch is checked when an action runs, so it stops new tables and takeaway orders even
  // with tables and an open order already there.
  setBusiness([](data::Business& b) { b.restaurant = false; });
  EXPECT_EQ(error("saveTable", json::array({{{"name", "9"}}})),
            "Restaurant features are switched off for this business. Switch them on in Business Settings.");
  EXPECT_EQ(error("openOrder", json::array({{{"kind", "takeaway"}}})),
            "Restaurant features are switched off for this business. Switch them on in Business Settings.");
}

TEST_F(OrdersTest, OneTableTakesOneOpenOrderEvenWhenTwoTillsOpenItAtOnce) {
  const std::string four = table("4");
  EXPECT_EQ(error("openOrder", json::array({{{"kind", "table"}}})), "Choose the table.");
  EXPECT_EQ(error("openOrder", json::array({{{"kind", "table"}, {"tableId", four}, {"covers", -1}}})),
            "Say how many people, as a whole number.");
  EXPECT_EQ(error("openOrder", json::array({{{"kind", "table"}, {"tableId", four}, {"covers", 1000}}})),
            "Say how many people, as a whole number.");

  std::atomic<int> opened{0};
  // Each thread writes to its own slot, so the strings need no lock; the count is shared and is
  // therefore atomic. Both are read after the joins.
  std::vector<std::string> errors(2);
  std::vector<std::thread> tills;
  for (int i = 0; i < 2; ++i) {
    tills.emplace_back([&, i] {
      const json r = act("openOrder", json::array({{{"kind", "table"}, {"tableId", four}, {"covers", 3}}}));
      if (r.value("ok", false)) ++opened;
      else errors[static_cast<std::size_t>(i)] = r.value("error", "");
    });
  }
  for (auto& th : tills) th.join();
  EXPECT_EQ(opened.load(), 1);
  // Either till may win. The winner's slot stays empty, so the two joined together must be exactly
  // one refusal.
  EXPECT_EQ(errors[0] + errors[1], "Table 4 already has an open order.");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM table_order"), 1);

  // Takeaways count on from the same numbers; moving one onto a busy table is refused.
  const json take = act("openOrder", json::array({{{"kind", "takeaway"}, {"label", " Collecting at 1 "}}}));
  // Number 2 follows the single order opened above, so the till that lost the race used up no
  // number.
  const auto order = restaurant::OrdersService(t.db()).order(take["id"]);
  EXPECT_EQ(order->number, 2);
  EXPECT_EQ(order->label, "Collecting at 1");
  EXPECT_EQ(order->waiterId, "owner");
  EXPECT_EQ(error("moveOrder", json::array({take["id"], four})),
            "Table 4 already has an open order. Move the plates across instead.");
  const std::string five = table("5");
  // Moving a takeaway onto a free table makes it a table order, as the kind read back below shows.
  EXPECT_EQ(act("moveOrder", json::array({take["id"], five}))["ok"], true);
  EXPECT_EQ(restaurant::OrdersService(t.db()).order(take["id"])->kind, "table");
  std::vector<std::string> details;
  for (const auto& a : auditOf("openOrder")) details.push_back(a.detail);
  // The takeaway is logged under the same action, so the entry is searched for and not taken by
  // position.
  EXPECT_NE(std::find(details.begin(), details.end(), "Opened a table for 3"), details.end());
}

TEST_F(OrdersTest, APlateMergesUntilItIsSentAndIsThenTheKitchensToChange) {
  const std::string order = open(table("4"));
  const std::string stew = add(order, "stew");
  // The same product without a note joins the line that is still unsent, giving back the same line
  // id and a quantity of 2000. A kitchen note makes it a line of its own.
  EXPECT_EQ(add(order, "stew"), stew);
  EXPECT_EQ(lineById(order, stew)["qty_milli"], 2000);
  const std::string noted = add(order, "stew", 1000, {{"kitchenNote", " no salt "}});
  EXPECT_NE(noted, stew);
  EXPECT_EQ(lineById(order, noted)["kitchen_note"], "no salt");
  EXPECT_EQ(error("addToOrder", json::array({order, {{"productId", "beef"}, {"qtyMilli", 1000}}})),
            "Beef is an ingredient, used in the kitchen, and is never ordered.");
  EXPECT_EQ(error("addToOrder", json::array({order, {{"productId", "gone"}, {"qtyMilli", 1000}}})), "That item is not on sale.");
  EXPECT_EQ(error("addToOrder", json::array({order, {{"productId", "tea"}, {"qtyMilli", 0}}})), "Say how many.");

  const json sent = act("sendOrder", json::array({order}));
  ASSERT_EQ(sent["ok"], true);
  // Counts lines, not plates: one line of two stews and one noted stew make 2, and the audit entry
  // further down says the same.
  EXPECT_EQ(sent["sent"].size(), 2u);
  EXPECT_EQ(error("sendOrder", json::array({order})), "Nothing new to send.");
  // Once a line is sent, another stew has to start a new line; joining the old one would add a
  // plate the kitchen was never told about.
  EXPECT_NE(add(order, "stew"), stew);
  EXPECT_EQ(error("setOrderLineQty", json::array({stew, 1000})),
            "The kitchen already has this. Take it off instead, with a manager.");
  EXPECT_EQ(error("setKitchenNote", json::array({stew, "hot"})),
            "The kitchen already has this. Tell them, or take it off and order it again.");
  const std::string tea = add(order, "tea");
  // The note is cut to 120 characters and accepted, not refused.
  EXPECT_EQ(act("setKitchenNote", json::array({tea, std::string(200, 'x')}))["ok"], true);
  EXPECT_EQ(lineById(order, tea)["kitchen_note"].get<std::string>().size(), 120u);
  // Setting an unsent line to nothing removes it altogether.
  EXPECT_EQ(act("setOrderLineQty", json::array({tea, 0}))["ok"], true);
  EXPECT_TRUE(lineById(order, tea).is_null());
  EXPECT_EQ(auditOf("sendOrder").at(0).detail, "Sent 2 item(s) to the kitchen");
}

TEST_F(OrdersTest, ChoicesTakeTheirNoteAndPriceFromTheBookNeverFromThePage) {
  // The options belong to the recipe, so it has to be saved before optionId can find Rice or
  // Sadza.
  ASSERT_EQ(act("saveRecipe", json::array({stewRecipe()}))["ok"], true);
  const std::string order = open(table("4"));
  const std::string line =
      add(order, "stew", 1000, {{"options", {optionId("Rice")}}, {"choiceNote", "Lobster"}, {"extraMinor", 100000}});
  const json l = lineById(order, line);
  EXPECT_EQ(l["choice_note"], "Rice");
  EXPECT_EQ(l["unit_price"], 450);
  // Two of a pick-one group: refused with the book's own sentence, and nothing added.
  const std::string both =
      error("addToOrder", json::array({order, {{"productId", "stew"}, {"qtyMilli", 1000},
                                               {"options", {optionId("Rice"), optionId("Sadza")}}}}));
  EXPECT_NE(both, "ok");
  EXPECT_EQ(lines(order).size(), 1u);
  EXPECT_EQ(error("addToOrder", json::array({order, {{"productId", "tea"}, {"qtyMilli", 1000}, {"options", {"x"}}}})),
            "One of the choices is not on this plate.");
}

TEST_F(OrdersTest, ThreeEqualSharesOfOnePlateAreThreeSalesThatCloseTheOrder) {
  const std::string order = open(table("4"), 3);
  const std::string stew = add(order, "stew");
  ASSERT_EQ(act("sendOrder", json::array({order}))["ok"], true);
  std::vector<std::int64_t> shares;
  // The lines are read again each time and the first share of those still left is taken. 1000 / 3
  // gives 333, the remaining 667 / 2 gives 333 again, and the last share takes the 334 left, so no
  // thousandth is lost.
  for (std::int64_t n = 3; n >= 1; --n) {
    const auto now = restaurant::OrdersService(t.db()).lines(order);
    const auto share = restaurant::equalBillShare(now, n, 0);
    ASSERT_EQ(share.size(), 1u);
    shares.push_back(share[0].qtyMilli);
    EXPECT_FALSE(payShares(order, json::array({{{"lineId", stew}, {"qtyMilli", share[0].qtyMilli}}})).empty());
    // The finished sale must let go of the order, or the till would still be tied to it when the
    // next share is put in.
    EXPECT_TRUE(sales::tillSale(*store->state()).payingOrder.is_null());
  }
  EXPECT_EQ(shares, (std::vector<std::int64_t>{333, 333, 334}));
  EXPECT_EQ(status(order), "closed");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM order_payment WHERE order_id = ?1", {order}), 3);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM fiscal_receipt"), 3);
  // 333 thousandths of 5.00 is 166.5 cents, rounded to 167, and 334 is exactly 167. Each sale is
  // rounded by itself, so the three come to 5.01 for a 5.00 plate.
  EXPECT_EQ(count("SELECT SUM(grand_total) AS n FROM sale"), 167 + 167 + 167);
  // Debits equal to credits across the whole journal shows the three sales were posted in balance.
  EXPECT_EQ(count("SELECT SUM(debit) - SUM(credit) AS n FROM journal_line"), 0);
  EXPECT_EQ(lineById(order, stew)["paid_milli"], 1000);
  EXPECT_EQ(error("cancelOrder", json::array({order})), "That order has already been closed.");
}

TEST_F(OrdersTest, OneLineGivenTwiceInAShareCannotPayMoreThanItOwes) {
  const std::string order = open(table("4"));
  const std::string stew = add(order, "stew", 2000);
  // Either entry alone fits within the 2000 owed; together they ask for 3000. The check therefore
  // has to add up entries for the same line before comparing.
  const json twice = json::array({{{"lineId", stew}, {"qtyMilli", 1500}}, {{"lineId", stew}, {"qtyMilli", 1500}}});
  EXPECT_EQ(error("payOrder", json::array({order, twice})), "More of a plate is being paid for than is still owed on it.");
  EXPECT_TRUE(cart().empty());
  struct Case {
    json shares;
    std::string answer;
  };
  // The edges are a share with nothing in it and one that is a single thousandth over what is
  // owed.
  const std::vector<Case> cases = {
      {json::array(), "Choose what is being paid for."},
      {json::array({{{"lineId", stew}, {"qtyMilli", 0}}}), "Choose what is being paid for."},
      {json::array({{{"lineId", "other"}, {"qtyMilli", 1000}}}), "Something on this bill is no longer on the order."},
      {json::array({{{"lineId", stew}, {"qtyMilli", 2001}}}), "More of a plate is being paid for than is still owed on it."},
  };
  for (const auto& c : cases) EXPECT_EQ(error("payOrder", json::array({order, c.shares})), c.answer) << c.shares.dump();

  // Given twice within what it owes, it is one cart line, and the hook adds them up again.
  ASSERT_EQ(act("payOrder", json::array({order, json::array({{{"lineId", stew}, {"qtyMilli", 500}},
                                                             {{"lineId", stew}, {"qtyMilli", 500}}})}))["ok"],
            true);
  ASSERT_EQ(cart().size(), 1u);
  EXPECT_EQ(cart()[0].quantityMilli, 1000);
  // The cart key carries the order line's id, which ties the cart line back to the plate it pays
  // for.
  EXPECT_EQ(cart()[0].key, "order:" + stew);
  EXPECT_EQ(error("payOrder", json::array({order, json::array({{{"lineId", stew}, {"qtyMilli", 1000}}})})),
            "There is already a sale in progress at the till. Finish or clear it first.");
  // A cart that names the line twice (as a page or a second till might) is refused whole at checkout.
  store->setState([&](state::StoreState& s) {
    sales::editTillSale(s, [&](sales::TillSale& sale) {
      sale.cart.push_back(sale.cart[0]);
      sale.cart.push_back(sale.cart[0]);
    });
  });
  const auto before = written();
  // Three cart lines of 1000 ask for 3000 against 2000 owed, though each would pass alone. The
  // cash covers all three at 5.00, so the refusal cannot be for too little money.
  EXPECT_EQ(failure({tender("cash", 1500)}), "More Stew is being paid for than the order still owes.");
  EXPECT_EQ(written(), before);
  EXPECT_EQ(lineById(order, stew)["paid_milli"], 0);
}

TEST_F(OrdersTest, TwoTillsPayingOnePlateAtOnceMakeOneSale) {
  const std::string order = open(table("4"));
  const std::string stew = add(order, "stew");
  ASSERT_EQ(act("payOrder", json::array({order, json::array({{{"lineId", stew}, {"qtyMilli", 1000}}})}))["ok"], true);
  // A copy of the till as it stands before payment, put back later to act as a second till still
  // holding the same bill.
  const sales::TillSale held = sales::tillSale(*store->state());
  // The first till's sale goes through; the second, holding the same bill, is undone whole.
  EXPECT_FALSE(pay({tender("cash", 500)})["sale"].value("id", "").empty());
  const auto after = written();
  store->setState([&](state::StoreState& s) { sales::editTillSale(s, [&](sales::TillSale& sale) { sale = held; }); });
  EXPECT_EQ(failure({tender("cash", 500)}),
            "The order being paid has already been closed. Clear the sale and open the order again.");
  // The refusal comes at checkout, so the counts are compared to show that nothing of the second
  // sale was kept.
  EXPECT_EQ(written(), after);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM order_payment"), 1);

  // The held bill was put back by hand, and payOrder refuses while a sale is in progress, so the
  // till is emptied first.
  act("clearCart", json::array());
  // Two checkouts at once on one store with one bill: exactly one sale.
  const std::string second = open(table("5"));
  const std::string tea = add(second, "tea");
  ASSERT_EQ(act("payOrder", json::array({second, json::array({{{"lineId", tea}, {"qtyMilli", 1000}}})}))["ok"], true);
  // Counted after the earlier sale, so the checks below measure what the two racing checkouts add.
  const auto base = written();
  std::atomic<int> paid{0};
  std::vector<std::thread> tills;
  for (int i = 0; i < 2; ++i) {
    tills.emplace_back([&] {
      // An exception that leaves a thread's function ends the whole program. The losing checkout
      // may throw, and that simply counts as not paid.
      try {
        if (!pay({tender("cash", 150)})["sale"].value("id", "").empty()) ++paid;
      } catch (const std::exception&) {
      }
    });
  }
  for (auto& th : tills) th.join();
  EXPECT_EQ(paid.load(), 1);
  EXPECT_EQ(written().sales, base.sales + 1);
  EXPECT_EQ(written().receipts, base.receipts + 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM order_payment WHERE order_id = ?1", {second}), 1);
}

TEST_F(OrdersTest, ASentPlateComesOffOnlyWithAManagersPinAndIsWrittenOffAtCost) {
  ASSERT_EQ(act("saveRecipe", json::array({stewRecipe()}))["ok"], true);
  const std::string order = open(table("4"));
  const std::string tea = add(order, "tea", 3000);
  // Nothing has gone to the kitchen yet, so no reason or PIN is needed, nothing is wasted, and the
  // line's quantity just drops from 3000 to 2000.
  EXPECT_EQ(act("voidOrderLine", json::array({tea, 1000, "", ""}))["wasteMinor"], 0);
  EXPECT_EQ(lineById(order, tea)["qty_milli"], 2000);
  EXPECT_EQ(error("voidOrderLine", json::array({tea, 2001, "", ""})), "That is more than is still owed on this item.");
  EXPECT_EQ(error("voidOrderLine", json::array({tea, 0, "", ""})), "Say how many to take off.");
  EXPECT_EQ(act("voidOrderLine", json::array({tea, 2000, "", ""}))["ok"], true);
  EXPECT_TRUE(lineById(order, tea).is_null());

  const std::string stew = add(order, "stew", 2000);
  ASSERT_EQ(act("sendOrder", json::array({order}))["ok"], true);
  const std::string pinRefused = "The kitchen already has this, so taking it off needs a manager's or owner's PIN.";
  EXPECT_EQ(error("voidOrderLine", json::array({stew, 1000, "Sent back", ""})), pinRefused);
  // A cashier's PIN gets the same answer as no PIN at all.
  EXPECT_EQ(error("voidOrderLine", json::array({stew, 1000, "Sent back", CASHIER_PIN})), pinRefused);
  EXPECT_EQ(error("voidOrderLine", json::array({stew, 1000, "  ", MANAGER_PIN})),
            "Say why it is being taken off, such as Sent back or Wrong order.");
  // None of the refused attempts may leave a waste record behind.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM waste_record"), 0);

  const json off = act("voidOrderLine", json::array({stew, 1000, " Sent back ", MANAGER_PIN}));
  ASSERT_EQ(off["ok"], true) << off.dump();
  EXPECT_GT(off["wasteMinor"].get<std::int64_t>(), 0);
  // The plate's beef (200 g at 80 %) is what is written off.
  const auto waste = t.db().queryOne(
      "SELECT source, source_id, qty_milli, approved_by, reason FROM waste_record WHERE product_id = 'beef'");
  ASSERT_TRUE(waste);
  EXPECT_EQ(waste->text("source"), "order_void");
  EXPECT_EQ(waste->text("source_id"), stew);
  // One plate needs 200 g at an 80% yield, so 200 / 0.8 = 250 g of beef is written off, stored as
  // 250 thousandths of a kg. The other stew stays on the order.
  EXPECT_EQ(waste->integer("qty_milli"), 250);
  EXPECT_EQ(waste->text("approved_by"), "manager");
  EXPECT_EQ(waste->text("reason"), "Sent back");
  // A sent line is kept and carries the quantity and reason taken off, unlike the unsent tea,
  // whose line disappeared.
  const json l = lineById(order, stew);
  EXPECT_EQ(l["void_milli"], 1000);
  EXPECT_EQ(l["void_reason"], "Sent back");
  EXPECT_EQ(count("SELECT SUM(debit) - SUM(credit) AS n FROM journal_line"), 0);
  const auto audit = auditOf("voidOrderLine");
  ASSERT_FALSE(audit.empty());
  // Searching backwards from position 0 matches at the very start or not at all, so this tests the
  // beginning of the text and leaves the amount open.
  EXPECT_EQ(audit.back().detail.rfind("Took 1 off an order (Sent back), $", 0), 0u) << audit.back().detail;
  // The PIN is passed in as an argument, so the whole audit log is searched to make sure it was
  // not written down.
  for (const auto& a : auditRows()) EXPECT_EQ(a.detail.find(MANAGER_PIN), std::string::npos) << a.detail;
}

TEST_F(OrdersTest, PaidPlatesStayOnTheirBillAndAnOrderEndsClosedOrCancelled) {
  const std::string order = open(table("4"));
  const std::string stew = add(order, "stew", 2000);
  const std::string tea = add(order, "tea");
  payShares(order, json::array({{{"lineId", stew}, {"qtyMilli", 1000}}}));
  const std::string other = open(table("5"));
  // One of the two stews is already paid. Moving the line would take it away from the bill that
  // payment belongs to.
  EXPECT_EQ(error("moveOrderLines", json::array({json::array({stew}), other})),
            "Part of that plate has been paid for on this bill, so it stays here.");
  EXPECT_EQ(error("moveOrderLines", json::array({json::array({tea}), "nowhere"})), "The order they are moving to is not open.");
  // The tea is unpaid, so it moves across and keeps its line id, which is used again below to take
  // it off.
  EXPECT_EQ(act("moveOrderLines", json::array({json::array({tea}), other}))["ok"], true);
  EXPECT_EQ(lines(other).size(), 1u);
  EXPECT_EQ(error("cancelOrder", json::array({order})),
            "There is still something owed on this order. Take it off or pay for it first.");
  // With the tea gone, the second stew is the last thing owed, and paying for it closes the order
  // without a separate step.
  payShares(order, json::array({{{"lineId", stew}, {"qtyMilli", 1000}}}));
  EXPECT_EQ(status(order), "closed");

  EXPECT_EQ(act("voidOrderLine", json::array({tea, 1000, "", ""}))["ok"], true);
  // An order can be cancelled once nothing is owed on it. It ends as cancelled, not closed,
  // because no payment was taken.
  EXPECT_EQ(act("cancelOrder", json::array({other}))["status"], "cancelled");
  EXPECT_EQ(status(other), "cancelled");
  EXPECT_EQ(act("openOrders", json::array()).size(), 0u);
}

TEST_F(OrdersTest, TheZSaysWhichOrdersStayOpenIntoTheNextShift) {
  // The shift is put in both the database and the store's state under the same id, because this
  // test bypasses the action that would open one.
  repo.openShift({"shift-1", "till", "owner", base::toIsoInstant(clock.now()), 0});
  store->setState([&](state::StoreState& s) { s.shift = state::ShiftInStore{"shift-1", "", 0}; });
  const state::View* reports = store->catalogue().viewQuery("view.reportsExport");
  ASSERT_NE(reports, nullptr);
  // The view does not fetch orders itself: the caller reads openOrders and hands the list in.
  // readsOpenOrders is how the view says it wants that list.
  auto z = [&](const json& open) { return (*reports)(*store->state(), {{"tab", "z"}, {"openOrders", open}}); };
  const json none = z(act("openOrders", json::array()));
  EXPECT_EQ(none["readsOpenOrders"], true);
  // With no orders open the sentence is null, so the report has no line to print.
  EXPECT_TRUE(none["z"]["stillOpen"].is_null());
  open(table("4"));
  act("openOrder", json::array({{{"kind", "takeaway"}}}));
  const json some = z(act("openOrders", json::array()));
  // Tables go by their name and takeaways by their order number, which is 2 here because both
  // kinds share one run of numbers.
  EXPECT_EQ(some["openOrders"], json::array({"table 4", "takeaway order 2"}));
  EXPECT_EQ(some["z"]["stillOpen"],
            "Still open: table 4, takeaway order 2. Their bills stay on the tables and carry into the next shift.");
}

// These are plain functions on values, so they need neither the fixture nor a database.
TEST(OrderHelpers, MinutesOpenAndSharesOutOfRange) {
  EXPECT_EQ(restaurant::formatMinutesOpen(45), "45 min");
  EXPECT_EQ(restaurant::formatMinutesOpen(65), "1 h 05");
  EXPECT_EQ(restaurant::formatMinutesOpen(75), "1 h 15");
  restaurant::TableOrder o;
  o.openedAt = "2026-03-05T08:00:00.000Z";
  // The part minute is dropped, so 75 minutes 30 seconds is 75. A clock set before the opening
  // time gives 0 below, not a negative number.
  EXPECT_EQ(restaurant::orderMinutesOpen(o, *base::instantMillis("2026-03-05T09:15:30.000Z")), 75);
  EXPECT_EQ(restaurant::orderMinutesOpen(o, *base::instantMillis("2026-03-05T07:00:00.000Z")), 0);
  OrderLine l;
  l.id = "a";
  l.qtyMilli = 1000;
  EXPECT_TRUE(restaurant::equalBillShare({l}, 0, 0).empty());
  // Shares are numbered from 0, so with two of them the index 2 is already past the end and gives
  // an empty share, as does splitting into none.
  EXPECT_TRUE(restaurant::equalBillShare({l}, 2, 2).empty());
  // The two quantities add up to zero, so the sign has to be checked on each entry; a check on the
  // sum alone would miss the negative one.
  EXPECT_EQ(restaurant::checkBillShare({l}, {BillShare{"a", -1}, BillShare{"a", 1}}), "A quantity cannot be below nothing.");
}

}  // namespace
}  // namespace kestro::testing
