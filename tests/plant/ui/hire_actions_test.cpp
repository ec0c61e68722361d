// The hire charges through the store: the preview of a note's next invoice, a meter read as typed
// at the counter, and a customer's hire terms, each with its audit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/plant/ui/plant_store_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Drives the plant store through its actions and checks both the JSON answer and what the database
// and audit hold afterwards. The meter test goes from equipment to dispatch note to dispatch line,
// then previews the hire before and after a reading, since the reading is what turns an unpriced
// line into a charge. The terms test saves one customer's setting twice and reads the row back
// each time. Both rely on customer c1, put in by SetUp.
class HireActionsTest : public PlantStoreTest {
 protected:
  void SetUp() override {
    PlantStoreTest::SetUp();
    t.db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Mambo Builders')");
  }
};

TEST_F(HireActionsTest, AMeterReadAtTheCounterPricesTheHoursRunSoFar) {
  const json item = act("saveEquipment", json::array({{{"fleet_no", "EX-01"},
                                                        {"name", "Excavator, 20 t"},
                                                        {"hours_tenths", 64000},
                                                        {"charge_by_hours", 1},
                                                        {"hour_rate_minor", 4500}}}));
  ASSERT_TRUE(item.value("ok", false)) << item.dump();
  const json note = act("createDispatch", json::array({{{"destKind", "customer"},
                                                         {"customerId", "c1"},
                                                         {"outAt", "2026-03-01T08:00"},
                                                         {"dueBackOn", "2026-03-12"},
                                                         {"lines", json::array({{{"equipmentId", item["id"]}}})}}}));
  ASSERT_TRUE(note.value("ok", false)) << note.dump();
  const std::string lineId =
      t.db().queryOne("SELECT id FROM dispatch_line WHERE dispatch_id = ?1", {note["id"].get<std::string>()})->text("id");

  // The machine is charged by hours and nothing has been read since it went out, so the line comes
  // back under unpriced with no charge, rather than as a charge of zero.
  json preview = act("hirePreview", json::array({note["id"], "2026-03-04"}));
  ASSERT_EQ(preview["unpriced"].size(), 1u);
  EXPECT_TRUE(preview["charges"].empty());
  EXPECT_EQ(preview["lines"][0]["meter"]["text"],
            "EX-01 is hired by the hour meter: out at 6,400 h, not read since. Read it at the month end to invoice "
            "the hours run so far.");
  EXPECT_EQ(preview["lines"][0]["meter"]["form"]["hoursLabel"], "Hour meter, EX-01");
  EXPECT_EQ(preview["lines"][0]["meter"]["form"]["readAt"], "2026-03-05T10:00");

  // The reading arrives as typed text, and text that is not a number is refused with an example of
  // the right form. The refusal is audited too, which is why two entries are expected below.
  EXPECT_EQ(act("recordMeterReading", json::array({lineId, {{"readAt", "2026-03-04T17:00"}, {"hoursTenths", "6,4x"}}}))
                .at("error"),
            "The hour meter reading, such as 6,474.");
  // The comma and the decimal are taken in: 6,430.5 hours is stored as 64305 tenths. A blank note
  // does not stop the reading.
  const json r = act("recordMeterReading",
                     json::array({lineId, {{"readAt", "2026-03-04T17:00"}, {"hoursTenths", "6,430.5"}, {"notes", " "}}}));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r["done"], "EX-01 read at 6,430.5 h.");
  ASSERT_EQ(auditOf("recordMeterReading").size(), 2u);
  EXPECT_EQ(auditOf("recordMeterReading")[1].category, "contracting");

  preview = act("hirePreview", json::array({note["id"], "2026-03-04"}));
  ASSERT_EQ(preview["charges"].size(), 1u) << preview.dump();
  EXPECT_EQ(preview["kind"], "interim");
  // The day asked for counts to its end, so 4 March runs to midnight at the start of the 5th.
  EXPECT_EQ(preview["toAt"], "2026-03-05T00:00");
  EXPECT_EQ(preview["charges"][0]["description"], "Hire of EX-01, Excavator, 20 t: 30.5 h on the meter");
  // 64305 less 64000 is 305 tenths of an hour. The rate is for a whole hour, hence the division by
  // 10: 137250.
  EXPECT_EQ(preview["netMinor"], 305 * 4500 / 10);
  EXPECT_EQ(preview["lines"][0]["lastReading"]["hoursTenths"], 64305);
  EXPECT_EQ(preview["lines"][0]["meter"]["text"],
            "EX-01 is hired by the hour meter: last read 6,430.5 h on 4 Mar 2026 17:00. Read it at the month end to "
            "invoice the hours run so far.");
  // An unknown note gives null, not an object with an error.
  EXPECT_TRUE(act("hirePreview", json::array({"gone", "2026-03-04"})).is_null());
  EXPECT_EQ(act("hirePreview", json::array({note["id"], "2026-03-05"}))["unpriced"][0], "That day has not ended yet.");
}

TEST_F(HireActionsTest, ACustomersSundaysFreeTermIsKept) {
  EXPECT_TRUE(act("saveHireTerms", json::array({"c1", true})).value("ok", false));
  EXPECT_EQ(t.db().queryOne("SELECT sundays_free FROM hire_terms WHERE customer_id = 'c1'")->integer("sundays_free"), 1);
  EXPECT_TRUE(act("saveHireTerms", json::array({"c1", false})).value("ok", false));
  EXPECT_EQ(t.db().queryOne("SELECT sundays_free FROM hire_terms WHERE customer_id = 'c1'")->integer("sundays_free"), 0);
  // Refused calls are audited like the accepted ones: two saved and two refused make the four
  // entries.
  EXPECT_EQ(act("saveHireTerms", json::array({"nobody", true})).at("error"), "That customer could no longer be found.");
  EXPECT_EQ(act("saveHireTerms", json::array({"c1", "perhaps"})).at("error"), "Say whether Sundays are free for them.");
  EXPECT_EQ(auditOf("saveHireTerms").size(), 4u);
}

}  // namespace
}  // namespace kestro::testing
