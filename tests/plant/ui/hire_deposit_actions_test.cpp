// Deposits on a hire through the store: taken, refused and paid back, each with its audit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/plant/ui/plant_store_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Follows a deposit on a customer's dispatch note through the store's actions, from the taking of
// it to its refund or its place in the hire list. The id returned by createDispatch is what a
// deposit is taken against, and the id returned by takeHireDeposit is what a refund names, so the
// calls must run in that order. The second test also brings the machine back and asks for the list
// again, to see the hire turn from interim to final.
class HireDepositActionsTest : public PlantStoreTest {
 protected:
  void SetUp() override {
    PlantStoreTest::SetUp();
    t.db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Mambo Builders')");
  }
};

TEST_F(HireDepositActionsTest, ADepositIsTakenAndWhatIsHeldPaidBack) {
  // No rate is given: a deposit can be taken on a hire that has no price yet.
  const json item = act("saveEquipment", json::array({{{"fleet_no", "EX-01"}, {"name", "Excavator"}}}));
  ASSERT_TRUE(item.value("ok", false)) << item.dump();
  const json note = act("createDispatch", json::array({{{"destKind", "customer"},
                                                         {"customerId", "c1"},
                                                         {"outAt", "2026-03-01T08:00"},
                                                         {"dueBackOn", "2026-03-12"},
                                                         {"lines", json::array({{{"equipmentId", item["id"]}}})}}}));
  ASSERT_TRUE(note.value("ok", false)) << note.dump();

  // Unlike a meter reading, the amount must come as a number of minor units. The text 2,000.00 is
  // refused, while 200000 is accepted for the same sum.
  EXPECT_EQ(act("takeHireDeposit", json::array({note["id"], {{"date", "2026-03-02"}, {"amountMinor", "2,000.00"},
                                                             {"paidFrom", "bank"}}}))
                .at("error"),
            "Give the deposit, such as 2,000.00.");
  const json taken = act("takeHireDeposit", json::array({note["id"], {{"date", "2026-03-02"}, {"amountMinor", 200000},
                                                                      {"paidFrom", "bank"}}}));
  ASSERT_TRUE(taken.value("ok", false)) << taken.dump();
  EXPECT_EQ(t.db().queryOne("SELECT status FROM hire_deposit WHERE id = ?1", {taken["id"].get<std::string>()})
                ->text("status"),
            "held");

  // The deposit was received on 2 March, so a refund dated 1 March is refused and the deposit
  // stays whole for the next call.
  EXPECT_EQ(act("refundHireDeposit", json::array({taken["id"], {{"date", "2026-03-01"}, {"paidFrom", "cash"}}}))
                .at("error"),
            "Give the date it was paid back, on or after it was received.");
  const json back =
      act("refundHireDeposit", json::array({taken["id"], {{"date", "2026-03-04"}, {"paidFrom", "cash"}}}));
  ASSERT_TRUE(back.value("ok", false)) << back.dump();
  // Nothing was set against an invoice, so the refund is the full 200000. The caller sends no
  // amount; the action works out what is still held.
  EXPECT_EQ(back["refundedMinor"], 200000);
  // The same call again finds nothing left to pay, so a repeated refund cannot pay out twice.
  EXPECT_EQ(act("refundHireDeposit", json::array({taken["id"], {{"date", "2026-03-04"}, {"paidFrom", "cash"}}}))
                .at("error"),
            "Nothing of that deposit is still held.");
  ASSERT_FALSE(auditOf("takeHireDeposit").empty());
  EXPECT_EQ(auditOf("takeHireDeposit").back().category, "contracting");
  EXPECT_FALSE(auditOf("refundHireDeposit").empty());
}

TEST_F(HireDepositActionsTest, TheHireListCarriesEachCustomersNoteWithWhatItWouldBeInvoicedAndItsDepositHeld) {
  const json item = act("saveEquipment",
                        json::array({{{"fleet_no", "EX-01"}, {"name", "Excavator"}, {"day_rate_minor", 10000}}}));
  ASSERT_TRUE(item.value("ok", false)) << item.dump();
  const json note = act("createDispatch", json::array({{{"destKind", "customer"},
                                                         {"customerId", "c1"},
                                                         {"outAt", "2026-03-01T08:00"},
                                                         {"dueBackOn", "2026-03-12"},
                                                         {"lines", json::array({{{"equipmentId", item["id"]}}})}}}));
  ASSERT_TRUE(note.value("ok", false)) << note.dump();
  ASSERT_TRUE(act("takeHireDeposit", json::array({note["id"], {{"date", "2026-03-02"}, {"amountMinor", 200000},
                                                              {"paidFrom", "bank"}}}))
                  .value("ok", false));

  json list = act("hireList", json::array());
  ASSERT_EQ(list["hires"].size(), 1u) << list.dump();
  json h = list["hires"][0];
  EXPECT_EQ(h["note"]["id"], note["id"]);
  EXPECT_EQ(h["customerName"], "Mambo Builders");
  // While the machine is out the hire is unsettled, and what it would be invoiced now is an
  // interim charge.
  EXPECT_FALSE(h["settled"].get<bool>());
  EXPECT_EQ(h["now"]["kind"], "interim");
  EXPECT_EQ(h["invoices"], json::array());
  // A deposit is not income: it shows as held and leaves the invoiced net at zero.
  EXPECT_EQ(h["invoicedNetMinor"], 0);
  EXPECT_EQ(h["depositHeldMinor"], 200000);
  ASSERT_EQ(h["deposits"].size(), 1u);

  // A return names the dispatch line, not the machine, and the line's id is read from the table.
  const std::string lineId =
      t.db().queryOne("SELECT id FROM dispatch_line WHERE dispatch_id = ?1", {note["id"].get<std::string>()})->text("id");
  const json back = act("createReturn", json::array({{{"dispatchId", note["id"]},
                                                      {"backAt", "2026-03-04T08:00"},
                                                      {"lines", json::array({{{"dispatchLineId", lineId}, {"qty", 1}}})}}}));
  ASSERT_TRUE(back.value("ok", false)) << back.dump();
  // The earlier list and h are copies, so the list has to be fetched again to show the return.
  list = act("hireList", json::array());
  h = list["hires"][0];
  EXPECT_TRUE(h["settled"].get<bool>());
  EXPECT_EQ(h["now"]["kind"], "final");
  // Once everything is back the charge stops at the time of return, not at the present time.
  EXPECT_EQ(h["now"]["toAt"], "2026-03-04T08:00");
  // From 1 March 08:00 to 4 March 08:00 is three whole days at 10000, so 30000.
  EXPECT_EQ(h["now"]["netMinor"], 30000) << h["now"].dump();
}

}  // namespace
}  // namespace kestro::testing
