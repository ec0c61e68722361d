// Kitchen stations and their slips: where each plate prints, the slip's bytes written out by hand,
// the sentence that reports the printing, the stations' guards through the store, and the slips an
// order's send and take-off answer for the page to print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/restaurant/bill_slip.h"
#include "app/restaurant/kitchen_slips.h"
#include "tests/restaurant/ui/kitchen_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;
using restaurant::KitchenSlip;
using restaurant::KitchenStation;
using restaurant::SlipItem;
using restaurant::SlipResult;

// The bytes of an order slip as a printer receives them, written out step by step.
std::string handWrittenSlip(int n) {
  const std::string ESC = "\x1b", GS = "\x1d", LF = "\n";
  // The codes that end in a zero byte are built with std::string(1, '\0'), because a zero written
  // inside a string literal would end the text early when appended and leave the expected slip a
  // byte short.
  const std::string big = GS + "!" + std::string(1, '\x11'), small = GS + "!" + std::string(1, '\0');
  const std::string boldOn = ESC + "E" + std::string(1, '\x01'), boldOff = ESC + "E" + std::string(1, '\0');
  const std::string centre = ESC + "a" + std::string(1, '\x01'), left = ESC + "a" + std::string(1, '\0');
  const std::string rule = std::string(static_cast<std::size_t>(n), '-') + LF;
  const std::string head = "KITCHEN ORDER";
  const std::string orderRow = "Order 12, round 2";
  // Bold stays on from the heading through NOT A RECEIPT while the size drops back between them.
  // The test compares bytes, so codes sent in another order fail it even if the paper would look
  // the same.
  std::string b = ESC + "@" + centre + boldOn + big + head + LF + small + "NOT A RECEIPT" + LF + boldOff + left + rule;
  b += boldOn + big + "Table 4" + LF + small + boldOff;
  // The order row is 17 characters and the time is 5, so the gap is 10 spaces at 32 columns and 20
  // at 42. The subtraction is unsigned: a width under 22 would wrap round to a huge count.
  b += orderRow + std::string(static_cast<std::size_t>(n) - orderRow.size() - 5, ' ') + "12:30" + LF;
  b += "Served by Rudo" + LF + rule;
  b += boldOn + big + "2 x Stew" + LF + small + "  ** no salt" + LF + boldOff + ESC + "d" + std::string(1, '\x01');
  b += rule + centre + head + ", NOT A RECEIPT" + LF + ESC + "d" + std::string(1, '\x03') + GS + "V" + std::string(1, '\0');
  return b;
}

// The kind is left at its default, which prints as an order; the take-off check below changes it
// on a copy. The quantity is in thousandths, so 2000 prints as "2 x". The category "Mains" has no
// place in the expected bytes.
KitchenSlip roundTwo() {
  KitchenSlip s;
  s.stationName = "Kitchen";
  s.where = "Table 4";
  s.orderNumber = 12;
  s.round = 2;
  s.time = "12:30";
  s.waiter = "Rudo";
  s.items = {SlipItem{2000, "Stew", "no salt", "Mains"}};
  return s;
}

TEST(KitchenSlips, AnOrderSlipAtRoundTwoIsByteForByteAsLaidOutAt58And80Mm) {
  for (int columns : {32, 42}) {
    const auto bytes = restaurant::kitchenSlipBytes(roundTwo(), columns);
    // The string is built from iterators, so the zero bytes inside the codes are kept and compared
    // too.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), handWrittenSlip(columns)) << columns;
  }
  // The same slip turned into a take-off. The searches end in a newline to prove that each phrase
  // closes its row.
  KitchenSlip off = roundTwo();
  off.kind = "takeoff";
  off.reason = "Sent back";
  const auto bytes = restaurant::kitchenSlipBytes(off, 42);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("TAKE OFF\n"), std::string::npos);
  EXPECT_NE(text.find("Why: Sent back\n"), std::string::npos);
  EXPECT_NE(text.find("STOP MAKING THE ABOVE\n"), std::string::npos);
  const std::string html = restaurant::kitchenSlipHtml(off);
  EXPECT_NE(html.find("<title>TAKE OFF</title>"), std::string::npos);
}

TEST(KitchenSlips, ALongWordIsCutToTheWidthWhereTheReceiptKeepsItWhole) {
  // "2 x" stays alone because the next word would pass 10 columns. The 24-character word is then
  // cut into pieces of 10, 10 and 4, so no row is wider than the paper.
  EXPECT_EQ(restaurant::wrapWords("2 x Chicken-and-mushroom-pie", 10),
            (std::vector<std::string>{"2 x", "Chicken-an", "d-mushroom", "-pie"}));
  // Runs of spaces collapse to one. "Rice and" is 8 characters, and adding " beans" would make 14,
  // past the 9 allowed.
  EXPECT_EQ(restaurant::wrapWords("  Rice   and beans ", 9), (std::vector<std::string>{"Rice and", "beans"}));
  // Blank text gives no rows at all, not one empty row.
  EXPECT_TRUE(restaurant::wrapWords("   ", 9).empty());
}

TEST(KitchenSlips, EachPlateFindsItsStation) {
  const KitchenStation kitchen{"k", "biz", "Kitchen", std::nullopt, 80, {"Mains"}, true, 0, true};
  // The category is saved as " drinks " but has to match a plate's "Drinks", so spaces and letter
  // case must not count.
  const KitchenStation bar{"b", "biz", "Bar", std::string("127.0.0.1:9100"), 58, {" drinks "}, false, 1, true};
  // The Bar is listed first though its sort is higher, so a choice or grouping that went by list
  // position would show up here.
  const std::vector<KitchenStation> both = {bar, kitchen};
  struct Case {
    std::optional<std::string> category;
    std::vector<KitchenStation> stations;
    std::optional<std::string> station;
  };
  KitchenStation noCatchAll = kitchen;
  noCatchAll.catchAll = false;
  // With no catch-all, the lowest sort takes the unclaimed plates: the Bar at -1 comes before the
  // Kitchen at 0, although it is second in its list.
  KitchenStation barFirst = bar;
  barFirst.sort = -1;
  const std::vector<Case> cases = {
      {"Drinks", both, "Bar"},
      {std::nullopt, both, "Kitchen"},
      {"Desserts", both, "Kitchen"},
      {"Desserts", {noCatchAll, barFirst}, "Bar"},
      {"Mains", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = restaurant::chooseStation(c.category, c.stations);
    EXPECT_EQ(s ? std::optional<std::string>(s->name) : std::nullopt, c.station) << c.category.value_or("none");
  }
  // Tea is the first item and the Bar the first station, yet the Kitchen's group leads: groups
  // follow the stations' sort, 0 before 1.
  const auto groups = restaurant::groupSlipItems(
      {SlipItem{1000, "Tea", std::nullopt, "Drinks"}, SlipItem{1000, "Stew", std::nullopt, "Mains"}}, both);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].station->name, "Kitchen");
  EXPECT_EQ(groups[1].station->name, "Bar");

  // With no stations every plate prints on one slip at the receipt printer, as the Kitchen's.
  const auto jobs = restaurant::kitchenSlipJobs({SlipItem{1000, "Tea", std::nullopt, "Drinks"}}, {}, roundTwo(),
                                                std::string("Receipt"), 58);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].target, "Receipt");
  EXPECT_EQ(jobs[0].jobName, "Kitchen order");
}

TEST(KitchenSlips, TheOutcomeNamesEveryStationAndNeverCallsAFailureSent) {
  struct Case {
    std::vector<SlipResult> results;
    std::string text;
  };
  // After the name come whether the slip printed and whether the print dialog failed as well.
  // False and false means the dialog took the slip; false and true means it reached no paper,
  // which needs the reprint advice. The raw error "refused" is kept out of the sentence.
  const std::vector<Case> cases = {
      {{{"Kitchen", true, false, ""}, {"Bar", true, false, ""}}, "Sent. Printed at Kitchen and Bar."},
      {{{"Kitchen", true, false, ""}, {"Bar", false, false, "refused"}},
       "Sent. Printed at Kitchen. Bar: its printer could not be reached, so its slip went to the print dialog. Check "
       "the printer is on and in reach."},
      {{{"Kitchen", false, false, ""}, {"Bar", false, false, ""}},
       "Sent. Kitchen and Bar: their printers could not be reached, so their slips went to the print dialog. Check the "
       "printers are on and in reach."},
      {{{"Kitchen", true, false, ""}, {"Bar", false, true, ""}},
       "Sent. Printed at Kitchen. Bar: its slip could not be printed at all. Use Print the last kitchen slip again "
       "once its printer is back."},
  };
  for (const auto& c : cases) EXPECT_EQ(restaurant::kitchenSlipOutcome(c.results), c.text);
}

TEST(KitchenSlips, APrinterIsANameAnAddressOrADevice) {
  EXPECT_TRUE(restaurant::isNetworkPrinter(" tcp://192.168.1.50:9100 "));
  EXPECT_TRUE(restaurant::isNetworkPrinter("10.0.0.7"));
  EXPECT_FALSE(restaurant::isNetworkPrinter("192.168.1.300"));
  EXPECT_FALSE(restaurant::isNetworkPrinter("EPSON TM-T20"));
  struct Case {
    std::string given;
    std::optional<std::string> saved;
  };
  // An empty result means the printer is refused. Ports 0 and 65536 sit just outside the valid
  // range of 1 to 65535, the path with ".." leads out of /dev, and a malformed address is not let
  // through as a printer's name.
  const std::vector<Case> cases = {
      {"192.168.1.50:9100", "192.168.1.50:9100"}, {"192.168.1.50", "192.168.1.50"},
      {"192.168.1.50:0", std::nullopt},          {"192.168.1.50:65536", std::nullopt},
      {"/dev/usb/lp0", "/dev/usb/lp0"},          {"/dev/../etc/passwd", std::nullopt},
      {"EPSON TM-T20 (bar)", "EPSON TM-T20 (bar)"}, {"printer; rm -rf /", std::nullopt},
      {"192.168.1.300", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(restaurant::reachablePrinter(c.given), c.saved) << c.given;
}

// Two stews were ordered and one is paid, so one is still owed, with one unpaid pie. Both cost
// 500, which makes the bill 500 + 500 = 1000, printed as $10.00.
restaurant::BillData billOf(bool vat) {
  restaurant::BillData b;
  b.businessName = "Mbare Cafe";
  b.order.number = 7;
  b.order.covers = 3;
  b.where = "Table 4";
  b.waiter = "Rudo";
  restaurant::OrderLine stew;
  stew.id = "s";
  stew.productId = "stew";
  stew.unitPrice = 500;
  stew.qtyMilli = 2000;
  stew.paidMilli = 1000;
  // The pie starts as a copy of the stew and keeps its price, so the paid quantity has to be set
  // back to 0 or the pie would drop out of what is owed.
  restaurant::OrderLine pie = stew;
  pie.id = "p";
  pie.productId = "pie";
  pie.qtyMilli = 1000;
  pie.paidMilli = 0;
  pie.choiceNote = "Extra gravy, large";
  b.lines = {stew, pie};
  b.productName = [](const std::string& id) {
    return id == "pie" ? std::string("Chicken and mushroom pie with chips") : std::string("Stew");
  };
  b.currency = "USD";
  b.printedAt = "5 Mar 2026 10:00";
  b.vatRegistered = vat;
  return b;
}

TEST(BillSlip, ALongLineTakesTheAmountOnTheNextRowAndTheBillIsNeverAReceipt) {
  const auto bytes = restaurant::billSlipBytes(billOf(false), 32);
  const std::string text(bytes.begin(), bytes.end());
  // The name takes 8 columns and the amount 5, leaving 19 spaces. The quantity is 1 because the
  // bill shows what is left to pay, not what was ordered.
  EXPECT_NE(text.find("1 x Stew" + std::string(32 - 8 - 5, ' ') + "$5.00\n"), std::string::npos) << text;
  const std::string pie = "1 x Chicken and mushroom pie with chips (Extra gravy, large)";
  // The full text is 60 characters. Its first 32 fill the row and the amount follows straight
  // after on the next, so the rest of the text is dropped rather than wrapped.
  EXPECT_NE(text.find(pie.substr(0, 32) + "\n" + std::string(32 - 5, ' ') + "$5.00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Served by Rudo" + std::string(32 - 14 - 8, ' ') + "3 guests\n"), std::string::npos);
  // The total is laid out over 16 columns, half of the 32: 6 for the words, 4 spaces and 6 for the
  // amount.
  EXPECT_NE(text.find("TO PAY" + std::string(16 - 6 - 6, ' ') + "$10.00\n"), std::string::npos);
  EXPECT_NE(text.find("Your receipt is issued when you pay.\n"), std::string::npos);
  const auto vat = restaurant::billSlipBytes(billOf(true), 42);
  EXPECT_NE(std::string(vat.begin(), vat.end()).find("Your fiscal receipt is issued when you pay."), std::string::npos);
  restaurant::BillData named = billOf(true);
  // A business name holding markup must reach the page as text, so the tag must not appear in the
  // HTML as it was given.
  named.businessName = "<b>Cafe</b>";
  const std::string html = restaurant::billSlipHtml(named);
  EXPECT_EQ(html.find("<b>Cafe</b>"), std::string::npos);
  EXPECT_NE(html.find("Table 4, order 7, 3 guests"), std::string::npos);
}

class StationsTest : public KitchenTest {};

TEST_F(StationsTest, ACategoryIsMadeAtOneStationAndTheFirstTakesTheRest) {
  // The store takes an action's arguments as an array, so the one station object is wrapped in
  // another array.
  auto save = [&](json in) { return act("saveStation", json::array({in})); };
  const json kitchen = save({{"name", "Kitchen"}, {"categories", {"Mains"}}});
  ASSERT_EQ(kitchen["ok"], true) << kitchen.dump();
  const json bar = save({{"name", "Bar"}, {"paperMm", 58}, {"printer", "127.0.0.1:9100"}, {"categories", {"Drinks"}}});
  ASSERT_EQ(bar["ok"], true);
  struct Case {
    json in;
    std::string error;
  };
  // These saves are all refused, so the two stations stay as they were for the checks that follow.
  // Names and categories clash whatever their letter case: "bar" meets Bar, and "drinks" meets the
  // Bar's Drinks. The Kitchen's own id is sent with its own name, and the refusal it gets is about
  // the category, not the name.
  const std::vector<Case> cases = {
      {{{"name", " "}}, "Name it, such as Kitchen or Bar."},
      {{{"name", "Grill"}, {"paperMm", 70}}, "Slips are 58 mm or 80 mm wide."},
      {{{"name", "bar"}}, "There is already a station called bar."},
      {{{"id", kitchen["id"]}, {"name", "Kitchen"}, {"categories", {"drinks"}}},
       "drinks is already made at Bar. Take it off there first."},
      {{{"name", "Grill"}, {"printer", "http://evil"}},
       "That is not a printer this till can reach: give a printer's name, a network address such as "
       "192.168.1.50:9100, or a device path."},
      {{{"id", "gone"}, {"name", "Grill"}}, "That station could no longer be found."},
  };
  // A save that went through has no error and reads as "ok", so it fails the comparison and the
  // input is printed.
  for (const auto& c : cases) EXPECT_EQ(save(c.in).value("error", "ok"), c.error) << c.in.dump();
  const json listed = act("listStations", json::array());
  ASSERT_EQ(listed.size(), 2u);
  // The Kitchen never asked to be the catch-all; it became one by being the first station saved.
  EXPECT_EQ(listed[0]["catch_all"], true);
  EXPECT_EQ(listed[1]["catch_all"], false);
  // Asked to take the rest, the Bar takes it from the Kitchen: there is one catch-all at most.
  ASSERT_EQ(save({{"id", bar["id"]}, {"name", "Bar"}, {"paperMm", 58}, {"categories", {"Drinks"}}, {"catchAll", true}})["ok"],
            true);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM kitchen_station WHERE catch_all = 1"), 1);
  EXPECT_EQ(act("removeStation", json::array({bar["id"]}))["ok"], true);
  EXPECT_EQ(act("listStations", json::array()).size(), 1u);
  EXPECT_EQ(auditOf("saveStation").at(0).detail, "Added the station Kitchen");
}

TEST_F(StationsTest, ASendAnswersOneSlipAStationAndTheSecondSaysRoundTwo) {
  ASSERT_EQ(act("saveStation", json::array({{{"name", "Kitchen"}}}))["ok"], true);
  ASSERT_EQ(act("saveStation", json::array({{{"name", "Bar"}, {"printer", "127.0.0.1:9101"}, {"categories", {"Drinks"}}}}))["ok"],
            true);
  // The menu helper sets no category, so the stew falls to the Kitchen as catch-all, while the tea
  // is given Drinks and then reloaded into the store to reach the Bar.
  menu("tea", "Tea", 150);
  data::Product tea = *repo.productById("tea");
  tea.category = "Drinks";
  repo.updateProduct(tea);
  store->reloadContext();
  const json table = act("saveTable", json::array({{{"name", "4"}}}));
  const std::string order = act("openOrder", json::array({{{"kind", "table"}, {"tableId", table["id"]}, {"covers", 3}}}))["id"];
  act("addToOrder", json::array({order, {{"productId", "stew"}, {"qtyMilli", 1000}, {"kitchenNote", "no salt"}}}));
  act("addToOrder", json::array({order, {{"productId", "tea"}, {"qtyMilli", 2000}}}));
  const json first = act("sendOrder", json::array({order}));
  ASSERT_EQ(first["slips"].size(), 2u) << first.dump();
  EXPECT_EQ(first["slips"][0]["station"], "Kitchen");
  EXPECT_EQ(first["slips"][1]["station"], "Bar");
  EXPECT_EQ(first["slips"][1]["target"], "127.0.0.1:9101");
  EXPECT_EQ(first["slips"][0]["jobName"], "Kitchen order");
  const auto bytes = first["slips"][0]["bytes"].get<std::vector<std::uint8_t>>();
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("Table 4\n"), std::string::npos);
  EXPECT_NE(text.find("  ** no salt\n"), std::string::npos);
  // The first round goes unnumbered on the slip; the round is named from the second on.
  EXPECT_EQ(text.find("round"), std::string::npos);

  clock.set("2026-03-05T08:05:00.000Z");
  act("addToOrder", json::array({order, {{"productId", "stew"}, {"qtyMilli", 1000}}}));
  // Only the new stew is still unsent, so one slip comes back, for the Kitchen, and the tea is not
  // sent to the Bar again.
  const json second = act("sendOrder", json::array({order}));
  ASSERT_EQ(second["slips"].size(), 1u);
  const auto again = second["slips"][0]["bytes"].get<std::vector<std::uint8_t>>();
  EXPECT_NE(std::string(again.begin(), again.end()).find(", round 2"), std::string::npos);
  // The reprint is the last round alone.
  const state::View* view = store->catalogue().viewQuery("view.reprintKitchenSlip");
  ASSERT_NE(view, nullptr);
  const json reprint = (*view)(*store->state(), {{"orderId", order}});
  ASSERT_EQ(reprint["jobs"].size(), 1u);
  const auto re = reprint["jobs"][0]["bytes"].get<std::vector<std::uint8_t>>();
  // The reprint must equal the second slip byte for byte, its time and round included.
  EXPECT_EQ(std::string(re.begin(), re.end()), std::string(again.begin(), again.end()));

  // The bill: one job for the receipt printer, and a failure that printed nowhere is said so.
  const state::View* bill = store->catalogue().viewQuery("view.orderBill");
  ASSERT_NE(bill, nullptr);
  const json job = (*bill)(*store->state(), {{"orderId", order}})["job"];
  EXPECT_EQ(job["jobName"], "Bill");
  const auto billBytes = job["bytes"].get<std::vector<std::uint8_t>>();
  EXPECT_NE(std::string(billBytes.begin(), billBytes.end()).find("Order 1"), std::string::npos);
  // The page hands the outcome of the printing back to the same view, which answers with the
  // sentence to show.
  EXPECT_EQ((*bill)(*store->state(), {{"result", {{"printed", false}, {"dialogFailed", true}, {"error", "No printer."}}}})["text"],
            "The bill could not be printed. No printer.");
  EXPECT_EQ((*bill)(*store->state(), {{"result", {{"printed", true}}}})["text"],
            "Bill printed. It is not a receipt: the receipt comes when it is paid.");
}

}  // namespace
}  // namespace kestro::testing
