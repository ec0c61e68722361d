// The yard's month-end reports through the store: null with contracting switched off, counted
// to the shop's clock, open to those who may read them and no one else, and never audited.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/plant/ui/yard_report_actions.h"
#include "tests/plant/ui/plant_store_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Seeds one machine and one open dispatch note in the database, then reads the reports two ways:
// as store actions through act, and as print views built straight from the store's state. Both
// ways depend on the business row's contracting flag and on who is logged in, so the tests change
// one of these at a time and look for null or a refusal. The fixture's store and database are
// shared by every step of a test, so rows written early decide the later figures.
class PlantReportActionsTest : public PlantStoreTest {
 protected:
  void SetUp() override {
    PlantStoreTest::SetUp();
    // Runs after the base set-up because an UPDATE changes nothing unless the 'biz' row is already
    // there.
    t.db().run("UPDATE business SET contracting = 1 WHERE id = 'biz'");
  }
};

TEST_F(PlantReportActionsTest, TheReportsAnswerTheirFiguresAndNothingWithContractingOff) {
  const std::string id = addItem({{"fleet_no", "EX-01"}, {"name", "Excavator"}, {"kind", "serial"},
                                  {"hours_tenths", 2400}, {"service_every_hours", "250"}});
  // The meter reads 2400 tenths, or 240 hours. With the last service at 0 and one due every 250
  // hours, 10 hours are left, which puts the machine under maintenance with the tone "warn".
  t.db().run("UPDATE equipment SET last_service_tenths = 0 WHERE id = ?1", {id});
  t.db().run(
      "INSERT INTO dispatch_note (id, business_id, number, dest_kind, site, out_at, due_back_on, status) "
      "VALUES ('d1', 'biz', 'DN-000001', 'other', 'Km 14', '2026-03-01T00:00', '2026-03-03', 'open')");
  t.db().run("INSERT INTO dispatch_line (id, dispatch_id, equipment_id, sort, qty) VALUES ('d1-1', 'd1', ?1, 1, 1)",
             {id});

  // Ten in the morning in Harare: 106 hours out since midnight on the 1st.
  const json u = act("plantUtilisation", json::array({"2026-03-01", "2026-03-31"}));
  ASSERT_EQ(u.at("rows").size(), 1u) << u.dump();
  EXPECT_EQ(u.at("rows")[0].at("equipment").at("fleet_no"), "EX-01");
  EXPECT_EQ(u.at("rows")[0].at("outHours"), 106.0);
  // Four whole days of 24 hours plus 10 make 106. The period runs to the 31st, but hours still to
  // come are not counted as available, so 106 of 106 gives 10000, the full share.
  EXPECT_EQ(u.at("rows")[0].at("availableHours"), 106.0);
  EXPECT_EQ(u.at("rows")[0].at("usedBp"), 10000);
  EXPECT_EQ(u.at("rows")[0].at("hireEarnedMinor"), 0);
  EXPECT_TRUE(act("plantUtilisation", json::array({"March", "2026-03-31"})).is_null());

  const json x = act("plantExceptions", json::array());
  ASSERT_EQ(x.at("overdue").size(), 1u) << x.dump();
  // The whole object is compared, so an added or dropped field fails too. Due back on the 3rd and
  // read on the 5th gives 2 days late.
  EXPECT_EQ(x.at("overdue")[0], (json{{"fleetNo", "EX-01"},
                                      {"name", "Excavator"},
                                      {"number", "DN-000001"},
                                      {"destination", "Km 14"},
                                      {"dueBackOn", "2026-03-03"},
                                      {"daysLate", 2},
                                      {"qty", 1}}));
  EXPECT_TRUE(x.at("lost").empty());
  ASSERT_EQ(x.at("maintenance").size(), 1u);
  EXPECT_EQ(x.at("maintenance")[0].at("tone"), "warn");
  EXPECT_TRUE(auditOf("plantUtilisation").empty());
  EXPECT_TRUE(auditOf("plantExceptions").empty());

  // The print views take their dates by name, where the action takes them by position.
  const json printed =
      plant::plantUtilisationPrintView(*store->state(), {{"from", "2026-03-01"}, {"to", "2026-03-31"}});
  EXPECT_EQ(printed.at("jobName"), "Plant utilisation");
  EXPECT_NE(printed.at("html").get<std::string>().find("<b>EX-01</b> Excavator"), std::string::npos);
  const json late = plant::plantExceptionsPrintView(*store->state(), json::object());
  EXPECT_EQ(late.at("jobName"), "Plant overdue, lost and due a service");
  EXPECT_NE(late.at("html").get<std::string>().find("As at 5 Mar 2026."), std::string::npos);

  // Switched off on the same store that has just answered, so the flag must be read afresh for
  // each report.
  t.db().run("UPDATE business SET contracting = 0 WHERE id = 'biz'");
  EXPECT_TRUE(plant::plantExceptionsPrintView(*store->state(), json::object()).is_null());
  EXPECT_TRUE(act("plantUtilisation", json::array({"2026-03-01", "2026-03-31"})).is_null());
  EXPECT_TRUE(act("plantExceptions", json::array()).is_null());
}

TEST_F(PlantReportActionsTest, EachReportIsOpenToItsPermissionsOnly) {
  // An empty refusal means the action was allowed. "manage" is in each login, so the differing
  // second permission decides the outcome.
  logInWith(*store, {"manage", "financialReports"});
  EXPECT_EQ(refusal(*store, "plantUtilisation", json::array({"2026-03-01", "2026-03-31"})), "");
  EXPECT_NE(refusal(*store, "plantExceptions", json::array()), "");
  logInWith(*store, {"manage", "stock"});
  EXPECT_EQ(refusal(*store, "plantExceptions", json::array()), "");
  logInWith(*store, {"manage", "payroll"});
  EXPECT_NE(refusal(*store, "plantUtilisation", json::array({"2026-03-01", "2026-03-31"})), "");
  // Contracting is still on here, so this null comes from the login alone.
  EXPECT_TRUE(plant::plantExceptionsPrintView(*store->state(), json::object()).is_null());
}

}  // namespace
}  // namespace kestro::testing
