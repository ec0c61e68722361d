// The plant reads through the store: their answers, null with contracting switched off, who may
// read them, and the dispatch note's hire agreement and a site's week as the pages print them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/plant/ui/dispatch_screen.h"
#include "app/plant/ui/plant_reports_actions.h"
#include "tests/plant/ui/plant_store_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Setup leaves one contract with one kept day and two dispatch notes, one to a customer and one to
// our own site. The tests read these through store actions with act(), and through the print views
// called straight on the store's state, so both routes are held to the same answers.
class PlantReportsActionsTest : public PlantStoreTest {
 protected:
  void SetUp() override {
    PlantStoreTest::SetUp();
    // The reads depend on this switch. The first test sets it back to 0 and expects null from
    // every read it then repeats.
    t.db().run("UPDATE business SET contracting = 1 WHERE id = 'biz'");
    // The angle brackets in the name, like the ampersand in the contract's title below, let the
    // print test tell escaped text from raw.
    t.db().run("INSERT INTO customer (id, business_id, name, address_line1, city) VALUES "
               "('c1', 'biz', 'Mambo <Builders>', '3 Main St', 'Gweru')");
    t.db().run("INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor) "
               "VALUES ('k1', 'biz', 'C-001', 'Clinic & store', 'q', 'r', 100000)");
    t.db().run("INSERT INTO site_day (id, business_id, contract_id, day, kept_by) VALUES "
               "('d1', 'biz', 'k1', '2026-03-03', 'Foreman')");
    // Hours are in tenths, so 80 is 8 hours, and 8 x 250 gives the cost of 2000. The line names no
    // grade, which the labour report shows as "No grade".
    t.db().run("INSERT INTO site_day_line (id, day_id, casual_name, casual_id_no, bill_no, hours_tenths, "
               "overtime_tenths, rate_minor, cost_minor) VALUES ('l1', 'd1', 'Sipho', '63-1', 2, 80, 0, 250, 2000)");
    const std::string ex = addItem({{"fleet_no", "EX-01"}, {"name", "Excavator"}, {"day_rate_minor", 150000}});
    const json out = act("createDispatch", json::array({{{"destKind", "customer"},
                                                         {"customerId", "c1"},
                                                         {"outAt", "2026-03-05T09:30"},
                                                         {"dueBackOn", "2026-03-12"},
                                                         {"lines", json::array({{{"equipmentId", ex}, {"qty", 1}}})}}}));
    // A refusal is reported with its full answer, and setup goes on with an empty note id.
    EXPECT_TRUE(out.value("ok", false)) << out.dump();
    note = out.value("id", "");
    const std::string mixer = addItem({{"fleet_no", "MX-01"}, {"name", "Mixer"}});
    // This note goes to a contract and names no customer, so it is the case that must offer no
    // hire agreement.
    const json site = act("createDispatch", json::array({{{"destKind", "contract"},
                                                          {"contractId", "k1"},
                                                          {"outAt", "2026-03-05T09:30"},
                                                          {"dueBackOn", "2026-03-12"},
                                                          {"lines", json::array({{{"equipmentId", mixer}, {"qty", 1}}})}}}));
    EXPECT_TRUE(site.value("ok", false)) << site.dump();
    siteNote = site.value("id", "");
  }
  // The view is called directly, so a user who may not read it gets null rather than a refusal
  // sentence.
  json agreementPrint(const std::string& id) { return plant::hireAgreementPrintView(*store->state(), {{"id", id}}); }
  json weekPrint() {
    // 2 March 2026 is a Monday, and the seeded day, 3 March, falls in its week.
    return plant::siteRegisterWeekPrintView(*store->state(), {{"contractId", "k1"}, {"weekStart", "2026-03-02"}});
  }
  std::string note, siteNote;
};

TEST_F(PlantReportsActionsTest, TheReadsAnswerTheirRecordsAndNullWithContractingOff) {
  const json labour = act("labourReport", json::array({"2026-03-01", "2026-03-31"}));
  ASSERT_EQ(labour.at("rows").size(), 1u);
  // The whole row is compared, so a missing, extra or renamed key fails here as well as a wrong
  // figure.
  EXPECT_EQ(labour.at("rows")[0],
            json({{"contract", "C-001"}, {"title", "Clinic & store"}, {"grade", "No grade"}, {"billNo", 2}, {"days", 1},
                  {"hoursTenths", 80}, {"overtimeTenths", 0}, {"costMinor", 2000}}));
  EXPECT_EQ(labour.at("totalMinor"), 2000);
  const json agreement = act("hireAgreementFor", json::array({note}));
  // The address is the first line and the city joined by a comma. A customer with no VAT number
  // gives null, not an empty string.
  EXPECT_EQ(agreement.at("customer"),
            json({{"name", "Mambo <Builders>"}, {"vatNumber", nullptr}, {"address", "3 Main St, Gweru"}}));
  EXPECT_EQ(agreement.at("depositMinor"), 0);
  EXPECT_EQ(agreement.at("lines")[0].at("equipment").at("fleet_no"), "EX-01");
  const json week = act("siteRegisterWeek", json::array({"k1", "2026-03-02"}));
  EXPECT_EQ(week.at("contract"), json({{"number", "C-001"}, {"title", "Clinic & store"}}));
  EXPECT_EQ(week.at("days")[0].at("lines")[0].at("who"), "Sipho, 63-1");
  // A week that is not a date and a note that does not exist both answer null, the same as a
  // switched-off module.
  EXPECT_EQ(act("siteRegisterWeek", json::array({"k1", "next week"})), nullptr);
  EXPECT_EQ(act("hireAgreementFor", json::array({"nothing"})), nullptr);

  // The row is changed behind the store and the test asks for no reload, so the reads have to pick
  // up the new value themselves.
  t.db().run("UPDATE business SET contracting = 0 WHERE id = 'biz'");
  EXPECT_EQ(act("labourReport", json::array({"2026-03-01", "2026-03-31"})), nullptr);
  EXPECT_EQ(act("hireAgreementFor", json::array({note})), nullptr);
  EXPECT_EQ(act("siteRegisterWeek", json::array({"k1", "2026-03-02"})), nullptr);
  EXPECT_EQ(agreementPrint(note), nullptr);
  EXPECT_EQ(weekPrint(), nullptr);
}

TEST_F(PlantReportsActionsTest, EachReadIsForThoseTheirRulesName) {
  // Both logins hold "manage", so the difference in what they may read comes from the second key.
  // An empty refusal means the action is allowed.
  logInWith(*store, {"manage", "payroll"});
  EXPECT_EQ(refusal(*store, "labourReport", json::array({"2026-03-01", "2026-03-31"})), "");
  EXPECT_EQ(refusal(*store, "siteRegisterWeek", json::array({"k1", "2026-03-02"})), "");
  EXPECT_NE(refusal(*store, "hireAgreementFor", json::array({note})), "");
  // The print view has to follow the same rule as its action, or a user refused the agreement
  // could still print it.
  EXPECT_EQ(agreementPrint(note), nullptr);
  EXPECT_NE(weekPrint(), nullptr);
  // The stock key turns every answer round: the agreement opens, while the labour report and the
  // week close.
  logInWith(*store, {"manage", "stock"});
  EXPECT_NE(refusal(*store, "labourReport", json::array({"2026-03-01", "2026-03-31"})), "");
  EXPECT_NE(refusal(*store, "siteRegisterWeek", json::array({"k1", "2026-03-02"})), "");
  EXPECT_EQ(refusal(*store, "hireAgreementFor", json::array({note})), "");
  EXPECT_NE(agreementPrint(note), nullptr);
  EXPECT_EQ(weekPrint(), nullptr);
}

TEST_F(PlantReportsActionsTest, ACustomerNoteOffersItsHireAgreementPrintedEscaped) {
  const json opened = plant::dispatchScreenView(*store->state(), {{"open", note}}).at("note");
  EXPECT_EQ(opened.at("agreementLabel"), "Print the hire agreement");
  EXPECT_EQ(plant::dispatchScreenView(*store->state(), {{"open", siteNote}}).at("note").at("agreementLabel"), nullptr);

  const json printed = agreementPrint(note);
  EXPECT_EQ(printed.at("jobName"), "DN-000001 hire agreement");
  const std::string html = printed.at("html");
  EXPECT_NE(html.find("<h1>HIRE AGREEMENT, DN-000001</h1>"), std::string::npos);
  // The name is escaped but the line break after it is real markup, so escaping must happen before
  // the parts are joined.
  EXPECT_NE(html.find("Mambo &lt;Builders&gt;<br>3 Main St, Gweru"), std::string::npos);
  // The excavator's 150000 minor units print as 1,500.00.
  EXPECT_NE(html.find("1,500.00 a day"), std::string::npos);
  // The raw name must appear nowhere on the page, not just be escaped in the address block.
  EXPECT_EQ(html.find("<Builders>"), std::string::npos);
  // A note to our own site has no hirer to sign.
  EXPECT_EQ(agreementPrint(siteNote), nullptr);

  const json week = weekPrint();
  EXPECT_EQ(week.at("jobName"), "C-001 site register");
  const std::string page = week.at("html");
  // The ampersand in the contract's title is escaped here too, so both print pages are covered.
  EXPECT_NE(page.find("C-001 Clinic &amp; store, the week from 2 Mar 2026."), std::string::npos);
  EXPECT_NE(page.find("<h2>3 Mar 2026, kept by Foreman</h2>"), std::string::npos);
}

}  // namespace
}  // namespace kestro::testing
