// Closing a shift on a drawer counted per currency, the Z kept as closed, and closing a shift
// somebody left open.
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/sales/ui/sales_module.h"
#include "app/sales/ui/corrections_actions.h"
#include "app/sales/mobile_money.h"
#include "app/sales/shifts.h"
#include "tests/sales/checkout_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Runs shifts through the store's actions over a real database and compares three views of the
// same figures: the action's answer, the closed shift's row with its Z, and shiftTotals worked out
// from the records. Each test starts with shift-1 open for the cashier on a float of 5000. Sales,
// refunds and voids then move the expected cash, and close hands in a count against it. Money is
// in minor units, so 5000 is 50.00, and a quantity of 1000 is one item.
class ShiftsTest : public CheckoutTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = CheckoutTest::modules();
    add(list, sales::salesModule());
    return list;
  }

  void SetUp() override {
    CheckoutTest::SetUp();
    open("shift-1", "cashier", 5000);
  }

  // Writes the shift to the database and makes it the store's current one. Both are needed: the
  // totals come from the database, while a close that names no shift takes the one in the store.
  // Opening a second shift replaces only the store's entry; the earlier row stays open.
  void open(const std::string& id, const std::string& staffId, std::int64_t openingFloat) {
    repo.openShift({id, "till", staffId, base::toIsoInstant(clock.now()), openingFloat});
    store->setState([&](state::StoreState& s) { s.shift = state::ShiftInStore{id, "", openingFloat}; });
  }

  // Options such as shiftId or a count per currency travel in extra, which is a copy, so the
  // caller's object is untouched. The PIN is sent only when one is given, which lets a test tell a
  // missing approval from a refused one.
  json close(std::int64_t counted, const std::string& pin = "", json extra = json::object()) {
    extra["countedMinor"] = counted;
    if (!pin.empty()) extra["approverPin"] = pin;
    return store->call("closeShift", json::array({extra}));
  }

  // Sells one item and returns the sale's id, which later refunds, voids and debit notes need.
  std::string sell(const data::Product& p, const std::vector<json>& tenders) {
    ring({{p, 1000}});
    return pay(tenders)["sale"]["id"];
  }
};

TEST_F(ShiftsTest, ABalancedDrawerClosesWithoutAPinAndAShortOneNeedsOne) {
  const auto p = stocked("a", 12000);
  sell(p, {tender("cash", 12000)});

  // The float of 5000 and the sale of 12000 make 17000 expected, so a count of 16500 is 500 short.
  const json shortBy = close(16500);
  EXPECT_EQ(shortBy["ok"], false);
  EXPECT_EQ(shortBy["needsApproval"], true);
  EXPECT_EQ(shortBy["variance"], -500);
  EXPECT_EQ(shortBy["error"],
            "The drawer does not balance. A manager or owner must approve the variance with their PIN before the "
            "shift can close.");
  EXPECT_EQ(close(16500, CASHIER_PIN)["error"], "Not a valid manager or owner PIN. The shift is still open.");
  // Neither refusal closed anything, so the count can be corrected and sent again without opening
  // a new shift.
  EXPECT_TRUE(store->state()->shift);

  const json balanced = close(17000);
  ASSERT_EQ(balanced["ok"], true) << balanced.dump();
  EXPECT_EQ(balanced["figures"]["expected"], 17000);
  EXPECT_EQ(balanced["drawer"], "Drawer balanced");
  EXPECT_FALSE(store->state()->shift);
  const auto shift = repo.closedShifts()[0];
  EXPECT_EQ(shift.expectedCash, 17000);
  EXPECT_EQ(shift.variance, 0);
  EXPECT_EQ(shift.z->salesCount, 1);
  EXPECT_EQ(shift.z->cashSales, 12000);
  // The audit entry writes amounts in major units: 5000 + 12000 = 17000 reads as 50.00, 120.00 and
  // 170.00.
  EXPECT_EQ(t.db().queryOne("SELECT detail FROM audit_log WHERE action = 'shift_close'")->text("detail"),
            "Drawer balanced. Float 50.00, cash kept 120.00, expected 170.00, counted 170.00. 1 sales, gross "
            "120.00, VAT 0.00.");
}

TEST_F(ShiftsTest, AShortDrawerClosesWithTheApproversNameKept) {
  const auto p = stocked("a", 12000);
  sell(p, {tender("cash", 12000)});
  const json closed = close(16500, MANAGER_PIN);
  ASSERT_EQ(closed["ok"], true) << closed.dump();
  EXPECT_EQ(closed["approvedBy"], "Farai");
  // The text gives the size of the gap and says short, while the stored variance keeps its sign:
  // 16500 - 17000 = -500.
  EXPECT_EQ(closed["drawer"], "Drawer short by $5.00");
  const auto shift = repo.closedShifts()[0];
  EXPECT_EQ(shift.approvedByName, "Farai");
  EXPECT_EQ(shift.variance, -500);
}

TEST_F(ShiftsTest, ChangeGivenComesOffTheCashTaken) {
  const auto p = stocked("a", 1500);
  // 2000 is handed over for a price of 1500, so 500 goes back as change. Cash sales are 1500 and
  // the drawer should hold 5000 + 1500 = 6500.
  sell(p, {tender("cash", 2000)});
  const auto f = sales::shiftTotals(t.db(), "shift-1", "USD", 5000);
  EXPECT_EQ(f.cashSales, 1500);
  EXPECT_EQ(f.drawer.front().expected, 6500);
  EXPECT_FALSE(f.counted);
}

TEST_F(ShiftsTest, EachCurrencyHasItsOwnExpectedCashAndACashRefundComesOff) {
  const auto p = stocked("a", 1000);
  rate("USD", "ZWG", 25, 1);
  sell(p, {tender("cash", 1000)});
  // At 25 ZWG to the dollar, 12500 ZWG covers 500 of the price and the 500 in USD covers the rest.
  const std::string zwgSale = sell(p, {tender("cash", 500), tender("cash", 12500, "ZWG")});
  // The sale paid partly in ZWG is refunded in cash: 10.00 goes back in USD.
  ASSERT_EQ(store
                ->call("refundSale", json::array({zwgSale, json::array({{{"saleLineId", repo.lineItemsForSale(zwgSale)[0].id},
                                                                         {"qty", 1000}}}),
                                                  MANAGER_PIN, "Faulty / damaged goods", "cash"}))["ok"],
            true);
  const auto f = sales::shiftTotals(t.db(), "shift-1", "USD", 5000, {{"USD", 5500}, {"ZWG", 12500}});
  ASSERT_EQ(f.drawer.size(), 2u);
  EXPECT_EQ(f.drawer[0].currency, "USD");
  // Float, first sale, USD part of the second, less the whole refund: 5500. The ZWG cash stays at
  // 12500 because the refund was paid out in USD alone.
  EXPECT_EQ(f.drawer[0].expected, 5000 + 1000 + 500 - 1000);
  EXPECT_EQ(f.drawer[0].variance, 0);
  EXPECT_EQ(f.drawer[1].currency, "ZWG");
  EXPECT_EQ(f.drawer[1].expected, 12500);
  EXPECT_TRUE(f.balanced());
  EXPECT_EQ(f.salesCount, 2);

  // A ZWG count left out counts as nothing in the drawer.
  const json closed = close(5500);
  // USD balances at 5500, but the missing ZWG count leaves that currency 12500 short, and one
  // currency out of balance is enough to ask for approval.
  EXPECT_EQ(closed["needsApproval"], true);
  const json both = close(5500, "", {{"counted", {{"USD", 5500}, {"ZWG", 12500}}}});
  ASSERT_EQ(both["ok"], true) << both.dump();
  const auto z = repo.closedShifts()[0].z;
  EXPECT_NE(z->detailJson.find("\"ZWG\""), std::string::npos);
}

TEST_F(ShiftsTest, AReprintAfterAVoidReadsTheZAsClosed) {
  const auto p = stocked("a", 12000);
  const std::string saleId = sell(p, {tender("cash", 12000)});
  ASSERT_EQ(close(17000)["ok"], true);
  // The void comes after the close, so the stored Z and the sales records now disagree about this
  // shift.
  ASSERT_EQ(store->call("voidSale", json::array({saleId, MANAGER_PIN, "Wrong item rung up"}))["ok"], true);

  const json reprint = store->call("shiftReprint", json::array({"shift-1"}));
  ASSERT_TRUE(reprint.is_object()) << reprint.dump();
  EXPECT_EQ(reprint["figures"]["salesCount"], 1);
  EXPECT_EQ(reprint["figures"]["grossTotal"], 12000);
  EXPECT_EQ(reprint["figures"]["expected"], 17000);
  EXPECT_EQ(reprint["report"]["title"], "Z-Report, shift close");
  EXPECT_EQ(reprint["report"]["notes"].back(), "Reprint of the Z report as it was closed.");
  EXPECT_EQ(sales::shiftTotals(t.db(), "shift-1", "USD", 5000).salesCount, 0);  // the sales now
}

TEST_F(ShiftsTest, AZBeforeCountingSaysSo) {
  // No counts are passed, so the figures have an expected amount but nothing to compare it with.
  const auto f = sales::shiftTotals(t.db(), "shift-1", "USD", 5000);
  sales::ShiftReportContext c{"Chipo's Hardware", "Main", "Rudo", "Till 1", "2026-03-05T06:00:00.000Z"};
  const auto report = sales::shiftReport(sales::ShiftReportKind::Z, f, c);
  EXPECT_EQ(report.notes, std::vector<std::string>{"Printed before the drawer was counted."});
  EXPECT_EQ(report.subtitle[0], "Rudo on Till 1");
}

TEST_F(ShiftsTest, EcoCashConfirmedInTheShiftIsOnItsReportsAndKeptWithTheZ) {
  // Inserts a confirmed payment that belongs to no sale. Amount, currency and time vary, since
  // those decide whether it enters the shift's totals.
  const auto confirmed = [&](const std::string& id, std::int64_t amount, const std::string& currency,
                             const std::string& at) {
    sales::MobilePayment p;
    p.id = id;
    p.ourReference = "KST" + id;
    p.msisdn = "263771234567";
    p.amount = amount;
    p.currency = currency;
    p.state = "confirmed";
    p.createdAt = at;
    sales::insertMobilePayment(t.db(), p);
  };
  // Taking the stored opening time puts the payments exactly on the shift's start, which must
  // count as inside it.
  const std::string opened = t.db().queryOne("SELECT opened_at FROM shift_report WHERE id = 'shift-1'")->text("opened_at");
  confirmed("before", 900, "USD", "2000-01-01T00:00:00.000Z");  // an earlier shift's
  confirmed("a", 1500, "USD", opened);
  confirmed("b", 250000, "ZWG", opened);
  confirmed("refund", -1500, "USD", opened);  // a refund is not money in
  // Marks payment a as reconciled, so it still counts as money received but no longer as one
  // without a sale.
  t.db().run("UPDATE mobile_payment SET sale_id = NULL, reconciled_at = ?1 WHERE id = 'a'", {opened});

  const auto f = sales::shiftTotals(t.db(), "shift-1", "USD", 5000);
  // USD is payment a alone: the earlier 900 is outside the shift and the -1500 is not netted off.
  EXPECT_EQ(f.ecocashByCurrency, (std::map<std::string, std::int64_t>{{"USD", 1500}, {"ZWG", 250000}}));
  EXPECT_EQ(f.ecocashOrphaned, 1);  // the ZWG one: no sale, not accounted for
  sales::ShiftReportContext c{"Chipo's Hardware", "Main", "Rudo", "Till 1", opened};
  const auto x = sales::shiftReport(sales::ShiftReportKind::X, f, c);
  std::vector<std::string> labels;
  for (const auto& line : x.lines) labels.push_back(line.label);
  const auto expected = std::find(labels.begin(), labels.end(), "Expected in drawer");
  // Stops here if the label is missing, because the next checks step past this position in the
  // list.
  ASSERT_NE(expected, labels.end());
  EXPECT_EQ(*(expected + 1), "EcoCash confirmed (USD)");
  EXPECT_EQ(*(expected + 2), "EcoCash confirmed (ZWG)");
  EXPECT_EQ(x.notes, std::vector<std::string>{"1 EcoCash payment(s) received with no sale. See Mobile Money."});

  // The Z keeps them as closed: a reprint reads the stored figures.
  ASSERT_EQ(close(5000)["ok"], true);
  // With the payments gone, only figures saved at the close can supply the reprint. The close
  // itself balanced at the bare float of 5000, as EcoCash never enters the drawer.
  t.db().run("DELETE FROM mobile_payment");
  const json reprint = store->call("shiftReprint", json::array({"shift-1"}));
  ASSERT_TRUE(reprint.is_object()) << reprint.dump();
  EXPECT_EQ(reprint["figures"]["ecocashByCurrency"], (json{{"USD", 1500}, {"ZWG", 250000}}));
  EXPECT_EQ(reprint["figures"]["ecocashOrphaned"], 1);
}

TEST_F(ShiftsTest, TheXCountsSalesApartFromDebitNotesVoidsAndRefunds) {
  const auto p = stocked("a", 1000);
  const std::string kept = sell(p, {tender("cash", 1000)});
  const std::string refunded = sell(p, {tender("cash", 1000)});
  const std::string voided = sell(p, {tender("cash", 1000)});
  ASSERT_EQ(store->call("voidSale", json::array({voided, MANAGER_PIN, "Wrong item rung up"}))["ok"], true);
  ASSERT_EQ(store->call("refundSale",
                        json::array({refunded, json::array({{{"saleLineId", repo.lineItemsForSale(refunded)[0].id},
                                                              {"qty", 1000}}}),
                                     MANAGER_PIN, "Faulty / damaged goods", "cash"}))["ok"],
            true);
  ASSERT_EQ(store->call("issueDebitNote",
                        json::array({kept, json::array({{{"saleLineId", repo.lineItemsForSale(kept)[0].id},
                                                         {"amount", 250}}}),
                                     MANAGER_PIN, "Undercharged at the till", "cash"}))["ok"],
            true);

  const auto f = sales::shiftTotals(t.db(), "shift-1", "USD", 5000);
  EXPECT_EQ(f.salesCount, 2);              // the kept and the refunded sale; the void and the debit note are not sales
  // The voided 1000 is left out, while the refunded sale stays in at its full 1000; refunds are
  // reported on their own line.
  EXPECT_EQ(f.grossTotal, 1000 + 1000 + 250);  // what the debit note charged was taken
  struct Case {
    const char* label;
    sales::CountAndTotal got;
    std::int64_t count, total;
  };
  for (const Case& c : {Case{"debit notes", f.debitNotes, 1, 250}, Case{"voids", f.voids, 1, 1000},
                        Case{"refunds", f.refunds, 1, 1000}}) {
    EXPECT_EQ(c.got.count, c.count) << c.label;
    EXPECT_EQ(c.got.total, c.total) << c.label;
  }
  sales::ShiftReportContext context{"Chipo's Hardware", "Main", "Rudo", "Till 1", "2026-03-05T06:00:00.000Z"};
  // Keyed by label so that each line can be checked wherever it stands; a line without a value is
  // kept as an empty text.
  std::map<std::string, std::string> lines;
  for (const auto& l : sales::shiftReport(sales::ShiftReportKind::X, f, context).lines) {
    lines[l.label] = l.value.value_or("");
  }
  EXPECT_EQ(lines["Sales"], "2");
  EXPECT_EQ(lines["Debit notes"], "1 · $2.50");
  EXPECT_EQ(lines["Voided sales"], "1 · $10.00");
  EXPECT_EQ(lines["Refunds"], "1 · $10.00");
  // Looks the label up with count, since reading it with brackets would add it to the map.
  EXPECT_FALSE(lines.count("Takings by person"));  // one person sold from this drawer

  // The Z keeps them: a reprint reads them back as closed.
  ASSERT_EQ(close(f.drawer.front().expected)["ok"], true);
  const json reprint = store->call("shiftReprint", json::array({"shift-1"}));
  ASSERT_TRUE(reprint.is_object()) << reprint.dump();
  EXPECT_EQ(reprint["figures"]["debitNotes"], (json{{"count", 1}, {"total", 250}}));
  EXPECT_EQ(reprint["figures"]["refunds"], (json{{"count", 1}, {"total", 1000}}));
}

TEST_F(ShiftsTest, AManagerClosesAShiftSomebodyLeftOpen) {
  // The cashier logged out with the shift open; the manager opens their own.
  logIn(*store, "manager");
  open("shift-2", "manager", 0);
  // An unknown id is refused and does not fall back to the manager's own open shift.
  EXPECT_EQ(close(5000, "", {{"shiftId", "nope"}})["error"], "There is no open shift to close.");
  // 5000 is the float of shift-1, which sold nothing, so it balances without a PIN. Measured
  // against shift-2, with a float of 0, the same count would be 5000 over.
  const json closed = close(5000, "", {{"shiftId", "shift-1"}});
  ASSERT_EQ(closed["ok"], true) << closed.dump();
  EXPECT_EQ(store->state()->shift->id, "shift-2");  // the manager's own stays open
  const auto shift = repo.closedShifts()[0];
  EXPECT_EQ(shift.id, "shift-1");
  EXPECT_EQ(shift.closedByName, "Farai");

  logIn(*store, "cashier");
  open("shift-3", "cashier", 0);
  // A count of 0 would balance shift-2, so the refusal comes from who is asking and not from a
  // variance.
  EXPECT_EQ(close(0, "", {{"shiftId", "shift-2"}})["error"], "Only a manager or owner can close somebody else's shift.");
  // The cashier sees only their own closed shift.
  const json list = store->call("closedShifts", json::array());
  ASSERT_EQ(list.size(), 1u);
  // shift-1 is listed for the cashier who worked it even though the manager closed it; shift-2 and
  // shift-3 are still open.
  EXPECT_EQ(list[0]["id"], "shift-1");
}

}  // namespace
}  // namespace kestro::testing
