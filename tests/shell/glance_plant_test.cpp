// The Glance's part of the yard over a real database: the equipment, hire and job-cost alerts in
// its list of what needs attention, and the Plant card, whose counts are the register's own and
// whose use and exceptions are this month's yard reports; when one cannot be read the card says
// so.
#include <algorithm>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/plant/ui/plant_module.h"
#include "app/shell/glance_cards.h"
#include "app/shell/glance_plant.h"
#include "app/shell/shell_module.h"
#include "app/state/rules.h"
#include "tests/contracting/priced_contract.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;
using namespace state::rules;

class GlancePlantTest : public SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, plant::plantModule());
    add(list, shell::shellModule());
    return list;
  }
  void SetUp() override {
    SubsystemActionsTest::SetUp();
    t.db().run("UPDATE business SET contracting = 1 WHERE id = 'biz'");
    t.db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Mambo Builders')");
    store->reloadContext();
    clock.set("2026-03-01T06:00:00.000Z");
  }
  json act(const std::string& action, json args) { return store->call(action, std::move(args)); }
  json glance() {
    const json g = act("glance", json::array({json::object()}));
    EXPECT_TRUE(g.is_object()) << g.dump();
    return g;
  }
  static json attentionOf(const json& g) {
    json out = json::object();
    for (const auto& a : g["attention"]) out[a["id"].get<std::string>()] = a;
    return out;
  }
  static json cardOf(const json& g, const std::string& id) {
    const json& cards = g["screen"]["cards"];
    return cards.contains(id) ? cards[id] : json(nullptr);
  }
  std::string addItem(json item) {
    const json r = act("saveEquipment", json::array({std::move(item)}));
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r.value("id", "");
  }
  // EX-01 hired to Mambo Builders from 1 March, due back on the 12th.
  json hireOut() {
    const std::string ex = addItem({{"fleet_no", "EX-01"}, {"name", "Excavator"}, {"day_rate_minor", 10000}});
    const json note = act("createDispatch", json::array({{{"destKind", "customer"},
                                                          {"customerId", "c1"},
                                                          {"outAt", "2026-03-01T08:00"},
                                                          {"dueBackOn", "2026-03-12"},
                                                          {"lines", json::array({{{"equipmentId", ex}}})}}}));
    EXPECT_TRUE(note.value("ok", false)) << note.dump();
    return note;
  }
  std::string lineOf(const json& note) {
    return t.db().queryOne("SELECT id FROM dispatch_line WHERE dispatch_id = ?1", {note["id"].get<std::string>()})->text("id");
  }
};

TEST_F(GlancePlantTest, AMachineOverdueBackIsUrgentAndSendsTheOwnerToDispatch) {
  const json note = hireOut();
  addItem({{"fleet_no", "CP-02"}, {"name", "Compactor"}});
  clock.set("2026-03-15T06:00:00.000Z");

  const json g = glance();
  const json items = attentionOf(g);
  const json& late = items["equipment-overdue-" + lineOf(note)];
  ASSERT_TRUE(late.is_object()) << g["attention"].dump();
  EXPECT_EQ(late["severity"], "urgent");
  EXPECT_EQ(late["tab"], "dispatch");
  EXPECT_EQ(late["detail"], "Record its return, or call them.");
  const json reg = act("equipmentRegister", json::array());
  bool same = false;
  for (const auto& a : reg["alerts"]) same = same || a["text"] == late["title"];
  EXPECT_TRUE(same) << late["title"];

  // The card's counts are the register's; the use and the exceptions are this month's reports'.
  const json& p = g["plant"];
  EXPECT_EQ(p["onHire"], reg["counts"]["hire"]);
  EXPECT_EQ(p["onSite"], reg["counts"]["site"]);
  EXPECT_EQ(p["inYard"], reg["counts"]["yard"]);
  EXPECT_EQ(p["inRepair"], reg["counts"]["repair"]);
  EXPECT_EQ(p["onHire"], 1);
  EXPECT_EQ(p["inYard"], 1);
  EXPECT_EQ(p, shell::plantFigures(reg, act("plantUtilisation", json::array({"2026-03-01", "2026-03-15"})),
                                   act("plantExceptions", json::array())));
  // EX-01 out 336 of its 344 hours, the compactor none of its own: 336 of 688.
  EXPECT_EQ(p["usedBp"], 4884);
  EXPECT_EQ(p["hireEarnedMinor"], 0);
  EXPECT_EQ(p["overdue"], json({"EX-01, 3 day(s)"}));
  EXPECT_EQ(p["serviceDue"], json::array());

  const json card = cardOf(g, "plant");
  ASSERT_TRUE(card.is_object()) << g["screen"]["cards"].dump();
  EXPECT_EQ(card["note"], "This month");
  EXPECT_EQ(card["rows"].back(), json({{"label", "Overdue back"}, {"value", "EX-01, 3 day(s)"}}));
}

TEST_F(GlancePlantTest, AHireBackUninvoicedAndThenADepositHeldPastTheFinalInvoiceEachNeedAttention) {
  const json note = hireOut();
  const std::string noteId = note["id"];
  ASSERT_TRUE(act("takeHireDeposit", json::array({noteId, {{"date", "2026-03-01"}, {"amountMinor", 200000},
                                                          {"paidFrom", "bank"}}}))
                  .value("ok", false));
  clock.set("2026-03-04T07:00:00.000Z");
  const json back = act("createReturn", json::array({{{"dispatchId", noteId},
                                                      {"backAt", "2026-03-04T08:00"},
                                                      {"lines", json::array({{{"dispatchLineId", lineOf(note)}, {"qty", 1}}})}}}));
  ASSERT_TRUE(back.value("ok", false)) << back.dump();
  const std::string number = t.db().queryOne("SELECT number FROM dispatch_note WHERE id = ?1", {noteId})->text("number");

  json items = attentionOf(glance());
  const json& uninvoiced = items["equipment-hire-back-" + noteId];
  EXPECT_EQ(uninvoiced["severity"], "urgent");
  EXPECT_EQ(uninvoiced["tab"], "hire");
  EXPECT_EQ(uninvoiced["title"], number + " is back with 300.00 not invoiced: Mambo Builders.");
  EXPECT_EQ(uninvoiced["detail"], "Open it under Hire.");
  EXPECT_FALSE(items.contains("equipment-hire-deposit-" + noteId));

  t.db().run("INSERT INTO hire_invoice (id, business_id, dispatch_id, number, kind, to_at, net_minor, vat_minor, "
             "created_at) VALUES ('hi1', 'biz', ?1, 1, 'final', '2026-03-04T08:00', 30000, 0, '2026-03-04T07:00')",
             {noteId});
  items = attentionOf(glance());
  const json& held = items["equipment-hire-deposit-" + noteId];
  EXPECT_EQ(held["severity"], "soon");
  EXPECT_EQ(held["tab"], "hire");
  EXPECT_EQ(held["title"], "2,000.00 deposit still held for Mambo Builders, and their hire is invoiced: pay it back.");
  EXPECT_FALSE(items.contains("equipment-hire-back-" + noteId));
}

TEST_F(GlancePlantTest, AContractForecastOverItsBudgetSendsTheOwnerToJobCosts) {
  contracting::testing::pricedContract(t.db(), "k1", contracting::testing::foundationsAndWalls(), 14950000);
  ASSERT_TRUE(act("saveJobEstimate", json::array({"k1", 2, "40,000.00"})).value("ok", false));

  const json alerts = act("jobCostAlerts", json::array());
  ASSERT_FALSE(alerts.empty()) << alerts.dump();
  const json items = attentionOf(glance());
  for (const auto& a : alerts) {
    const json& item = items["equipment-" + a["id"].get<std::string>()];
    EXPECT_EQ(item["title"], a["text"]);
    EXPECT_EQ(item["tab"], "jobcosts");
    EXPECT_EQ(item["detail"], "Open it under Job Costs.");
    EXPECT_EQ(item["severity"], a["tone"] == "bad" ? "urgent" : "soon");
  }
  EXPECT_TRUE(items.contains("equipment-over-k1-2")) << items.dump();

  // Without estimates or accounting the job costs are not read; with stock alone the yard still is.
  logInWith(*store, {"manage", "stock"});
  const json g = glance();
  EXPECT_FALSE(attentionOf(g).contains("equipment-over-k1-2"));
  EXPECT_TRUE(g["plant"].is_object());
}

TEST_F(GlancePlantTest, ACardWhoseReportsCannotBeReadSaysSoRatherThanShowAnEmptyYard) {
  const json note = hireOut();
  clock.set("2026-03-15T06:00:00.000Z");
  // This month's use (and the hire list) read the hire invoices' lines; the register does not.
  t.db().run("ALTER TABLE hire_invoice_line RENAME TO hire_invoice_line_gone");
  const json g = glance();
  EXPECT_EQ(g["plant"], json({{"failed", true}}));
  const auto named = [&](const char* input) {
    return std::find(g["unread"].begin(), g["unread"].end(), json(input)) != g["unread"].end();
  };
  EXPECT_TRUE(named("plant utilisation")) << g["unread"];
  EXPECT_TRUE(named("hire list")) << g["unread"];
  EXPECT_FALSE(named("plant exceptions")) << g["unread"];
  const json card = cardOf(g, "plant");
  ASSERT_TRUE(card.is_object()) << g["screen"]["cards"].dump();
  EXPECT_EQ(card["value"], "Could not be read");
  EXPECT_TRUE(card["rows"].empty());
  // The register's own alerts still come through.
  EXPECT_TRUE(attentionOf(g).contains("equipment-overdue-" + lineOf(note)));

  // Off the contracting switch there is no yard to read at all.
  t.db().run("ALTER TABLE hire_invoice_line_gone RENAME TO hire_invoice_line");
  t.db().run("UPDATE business SET contracting = 0 WHERE id = 'biz'");
  store->reloadContext();
  EXPECT_TRUE(glance()["plant"].is_null());
}

// Each screen an equipment, hire, job-cost or tender item can send the owner to words its own
// sentence; one the list does not know falls back to the register rather than to nothing.
TEST(GlancePlantFigures, EachItemsDetailIsWordedByTheScreenItSendsTo) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"hire", "Open it under Hire."},
      {"jobcosts", "Open it under Job Costs."},
      {"tenderpack", "Open it under Tender Pack."},
      {"ctreports", "Open it under Contracting, Reports."},
      {"dispatch", "Record its return, or call them."},
      {"equipment", "Open it in the equipment register."},
      {"", "Open it in the equipment register."},
      {"Hire", "Open it in the equipment register."},
  };
  for (const auto& [tab, detail] : cases) EXPECT_EQ(shell::plantAttentionDetail(tab), detail) << tab;

  // A register alert that is not an overdue return stays on the register, with its sentence.
  const auto items = shell::plantAttention(
      json{{"alerts", {{{"id", "service-e1"}, {"tone", "warn"}, {"text", "CP-02 is due a service."}}}}}, std::nullopt,
      json::array({{{"id", "job-c1"}, {"tone", "bad"}, {"text", "C-001 is over its budget."}}}));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].tab, "equipment");
  EXPECT_EQ(items[0].severity, "soon");
  EXPECT_EQ(items[0].detail, "Open it in the equipment register.");
  EXPECT_EQ(items[1].tab, "jobcosts");
  EXPECT_EQ(items[1].severity, "urgent");
  EXPECT_EQ(items[1].detail, "Open it under Job Costs.");
}

// Plant hired in whose owner invoiced more than its dates; less, the same or not yet matched is
// nothing to chase. A month with no machine available shows no use rather than none of it.
TEST(GlancePlantFigures, HiredInOverItsDatesAndAMonthWithNothingAvailable) {
  const json list = {{"hires", json::array()},
                     {"hiredIn",
                      {{{"equipment", {{"id", "e1"}, {"fleet_no", "PH-01"}}}, {"supplierName", "Pumps Ltd"}, {"differenceMinor", 1234567}},
                       {{"equipment", {{"id", "e2"}, {"fleet_no", "PH-02"}}}, {"supplierName", "Pumps Ltd"}, {"differenceMinor", 0}},
                       {{"equipment", {{"id", "e3"}, {"fleet_no", "PH-03"}}}, {"supplierName", "Pumps Ltd"}, {"differenceMinor", -500}},
                       {{"equipment", {{"id", "e4"}, {"fleet_no", "PH-04"}}}, {"supplierName", "Pumps Ltd"}, {"differenceMinor", nullptr}}}}};
  const auto items = shell::plantAttention(std::nullopt, list, std::nullopt);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "equipment-hiredin-e1");
  EXPECT_EQ(items[0].severity, "soon");
  EXPECT_EQ(items[0].tab, "hire");
  EXPECT_EQ(items[0].title, "Pumps Ltd's invoice for PH-01 is 12,345.67 more than its dates.");

  // A month's use as the card words it: 690 bp of the hours available, and the hire invoiced.
  const json used = shell::plantFigures(
      {{"counts", {{"yard", 1}, {"hire", 1}, {"site", 0}, {"repair", 0}, {"overdue", 1}}}},
      {{"rows", {{{"outHours", 69}, {"availableHours", 1000}, {"hireEarnedMinor", 30000}}}}},
      {{"overdue", {{{"fleetNo", "EX-01"}, {"daysLate", 3}}}}, {"maintenance", {{{"fleetNo", "CP-02"}}}}});
  EXPECT_EQ(used["usedBp"], 690);
  shell::GlanceScreenInput usedInput;
  const json usedCard =
      shell::cards::card("plant", shell::cards::CardContext{{{"plant", used}}, usedInput, "USD", "2026-03-10"});
  EXPECT_EQ(usedCard["value"], "7%");
  EXPECT_EQ(usedCard["caption"], "of the days available out on hire or on our sites, and $300.00 of hire invoiced");
  EXPECT_EQ(usedCard["rows"].back(), json({{"label", "Service due"}, {"value", "CP-02"}}));

  const json idle = shell::plantFigures({{"counts", {{"yard", 2}, {"hire", 0}, {"site", 0}, {"repair", 1}, {"overdue", 0}}}},
                                        {{"rows", json::array()}}, {{"overdue", json::array()}, {"maintenance", json::array()}});
  EXPECT_TRUE(idle["usedBp"].is_null());
  EXPECT_EQ(idle["inRepair"], 1);
  shell::GlanceScreenInput input;
  const json figures = {{"plant", idle}};
  const json card = shell::cards::card("plant", shell::cards::CardContext{figures, input, "USD", "2026-03-10"});
  EXPECT_EQ(card["value"], "None");
  EXPECT_EQ(card["rows"].size(), 4u);
  EXPECT_TRUE(card["open"].is_null());
}

}  // namespace
}  // namespace kestro::testing
