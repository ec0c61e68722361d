/*
 * Checks the equipment register from the store up to its screens: tests save, service, retire and
 * book items through act, then read them back through other actions or through views built from
 * the store's state. A write answers with an object whose ok says whether it was done, and the id
 * from a save is carried into the calls that follow. Suppliers, contracts and dispatch notes are
 * inserted straight into the database where a test needs them. Stored hours are whole tenths and
 * stored money is whole minor units, while the views show and take text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "app/plant/ui/equipment_screen.h"
#include "tests/plant/ui/plant_store_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// The tests expect exact row counts and start adding from nothing, so they rely on the fixture
// giving them a store without equipment.
class EquipmentActionsTest : public PlantStoreTest {};

TEST_F(EquipmentActionsTest, AnItemAddedThroughTheStoreIsInTheRegisterAndTheAudit) {
  // The braces make an argument list holding one object. The fleet number has small letters and a
  // trailing space on purpose: it must come back as EX-01. The service interval is sent as text
  // and the rates as numbers, and the save takes both.
  const json added = act("saveEquipment", json::array({{{"fleet_no", "ex-01 "},
                                                        {"name", "Excavator, 20 t"},
                                                        {"kind", "serial"},
                                                        {"hours_tenths", 64120},
                                                        {"service_every_hours", "250"},
                                                        {"hour_rate_minor", 4500},
                                                        {"charge_by_hours", true}}}));
  ASSERT_TRUE(added.value("ok", false)) << added.dump();
  const std::string id = added.at("id");
  // The refusal is compared as a whole object, so an extra key would fail the test too. The
  // parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(act("saveEquipment", json::array({{{"fleet_no", "EX-02"}, {"name", "Excavator"}, {"year", 20.5}}})),
            (json{{"ok", false}, {"error", "The year it was made, such as 2018."}}));
  const json reg = act("equipmentRegister", json::array());
  // One row, because the refused EX-02 must leave nothing behind.
  ASSERT_EQ(reg.at("rows").size(), 1u);
  EXPECT_EQ(reg.at("rows")[0].at("item").at("fleet_no"), "EX-01");
  // No last service was given, so the count starts at the meter reading on the day of adding:
  // 64120 tenths, or 6,412 h. Nothing has been run since, which leaves the full 250 h to go.
  EXPECT_EQ(reg.at("rows")[0].at("item").at("last_service_tenths"), 64120);
  EXPECT_EQ(reg.at("rows")[0].at("where").at("state"), "yard");
  EXPECT_EQ(reg.at("rows")[0].at("service").at("text"), "250 h to go");
  EXPECT_EQ(reg.at("counts").at("yard"), 1);
  const auto audit = auditOf("saveEquipment");
  // Both calls are audited, the one that saved and the one that was refused. Comparing the two
  // outcomes with each other avoids depending on which entry comes first.
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[0].category, "contracting");
  EXPECT_NE(audit[0].outcome, audit[1].outcome) << "the refusal is recorded as one";

  const json detail = act("equipmentDetail", json::array({id}));
  EXPECT_EQ(detail.at("row").at("item").at("id"), id);
  EXPECT_TRUE(detail.at("history").empty());
  EXPECT_TRUE(act("equipmentDetail", json::array({"nope"})).is_null());
  // The lookup finds EX-01 from small letters as well, so a typed number need not match the stored
  // case.
  EXPECT_EQ(act("equipment.byFleetNo", json::array({"ex-01"})).at("id"), id);

  // 64000 tenths is 6,400 h, below the 6,412 h already on the meter, so the service is refused.
  // With a null reading, as in the next call, there is nothing to compare and the service is
  // recorded.
  EXPECT_EQ(act("recordEquipmentService", json::array({id, {{"date", "2026-03-05"}, {"hoursTenths", 64000}}})),
            (json{{"ok", false}, {"error", "The meter read 6,412 h already; a service reading cannot be below it."}}));
  EXPECT_TRUE(act("recordEquipmentService", json::array({id, {{"date", "2026-03-05"}, {"hoursTenths", nullptr}}}))
                  .value("ok", false));
  EXPECT_TRUE(act("retireEquipment", json::array({id, "2026-03-05", "Sold"})).value("ok", false));
  // Retiring keeps the item: this action still returns its row, with the state changed to retired.
  EXPECT_EQ(act("equipmentRegister", json::array()).at("rows")[0].at("where").at("state"), "retired");
}

TEST_F(EquipmentActionsTest, TwoClashingBookingsFromTwoCallsAtOnceLeaveOne) {
  const json added = act("saveEquipment", json::array({{{"fleet_no", "EX-01"}, {"name", "Excavator"}}}));
  const std::string id = added.at("id");
  // Makes the argument list for one booking of the same machine, so the two calls below differ in
  // their dates alone.
  auto booking = [&](const std::string& from, const std::string& to) {
    return json::array({{{"equipmentId", id}, {"qty", 1}, {"from", from}, {"to", to}, {"destKind", "other"},
                         {"site", "Km 14"}}});
  };
  json a, b;
  // Both bookings include 12 March, and the last day counts as taken, so they clash by that one
  // day. Whichever thread gets there first wins; the test must not assume which.
  std::thread one([&] { a = act("saveBooking", booking("2026-03-10", "2026-03-12")); });
  std::thread two([&] { b = act("saveBooking", booking("2026-03-12", "2026-03-14")); });
  // Each thread writes its own result, a or b, and those may be read only after both joins.
  one.join();
  two.join();
  // Unequal ok values mean that exactly one booking went in. Two successes would be a double
  // booking, and two failures would mean that the calls blocked each other.
  EXPECT_NE(a.value("ok", false), b.value("ok", false)) << a.dump() << b.dump();
  const json open = act("equipmentBookings", json::array());
  ASSERT_EQ(open.at("bookings").size(), 1u);
  const std::string bookingId = open.at("bookings")[0].at("id");
  EXPECT_TRUE(act("cancelBooking", json::array({bookingId})).value("ok", false));
  EXPECT_EQ(act("cancelBooking", json::array({bookingId})),
            (json{{"ok", false}, {"error", "That booking is no longer open."}}));
  EXPECT_TRUE(act("equipmentBookings", json::array()).at("bookings").empty());
  // Two entries for each action: one booking saved and one refused, one cancelled and one refused
  // as no longer open.
  EXPECT_EQ(auditOf("saveBooking").size(), 2u);
  EXPECT_EQ(auditOf("cancelBooking").size(), 2u);
}

TEST_F(EquipmentActionsTest, TheSendOutFormGetsTheContractsItCanChargeTo) {
  // The contract reaches its bills through the bill of quantities: contract k1 names q1, and bill
  // b1 belongs to q1. The option's label is the contract's number and title, and its bills come
  // from that link.
  t.db().run("INSERT INTO boq (id, business_id, number, title, created_at) VALUES ('q1', 'biz', 'BQ1', 'Clinic', "
             "'2026-01-01')");
  t.db().run("INSERT INTO boq_bill (id, boq_id, number, title, sort) VALUES ('b1', 'q1', 1, 'Foundations', 1)");
  t.db().run("INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor, status) "
             "VALUES ('k1', 'biz', 'C-001', 'Clinic block', 'q1', 'rev', 100000, 'on_site')");
  EXPECT_EQ(act("jobCostOptions", json::array()),
            json::parse(R"([{"contractId":"k1","label":"C-001 Clinic block","bills":[{"number":1,"title":"Foundations"}]}])"));
}

TEST_F(EquipmentActionsTest, TheScreenFindsAScannedLabelAndPrintsTheLabelsOfWhatItShows) {
  EXPECT_EQ(plant::equipmentScreenView(*store->state(), json::object()).at("emptyText"),
            "No equipment yet. Add each machine with its fleet number, and counted items such as scaffold tubes with "
            "how many there are.");
  t.db().run("INSERT INTO supplier (id, business_id, name) VALUES ('s1', 'biz', 'Plant Co')");
  ASSERT_TRUE(act("saveEquipment", json::array({{{"fleet_no", "SC-TUBE"}, {"name", "Scaffold tube"}, {"kind", "counted"},
                                                 {"qty_owned", 400}}}))
                  .value("ok", false));
  ASSERT_TRUE(act("saveEquipment", json::array({{{"fleet_no", "HR-01"}, {"name", "Roller"}, {"make", "Bomag"},
                                                 {"owned", false}, {"supplier_id", "s1"}, {"supplier_ref", "R9"},
                                                 {"on_hire_on", "2026-03-01"}, {"off_hire_due_on", "2026-03-20"}}}))
                  .value("ok", false));
  json v = plant::equipmentScreenView(*store->state(), json::object());
  // The roller was added last but is expected first, so the row checks below rely on HR-01 coming
  // before SC-TUBE.
  ASSERT_EQ(v.at("rows").size(), 2u);
  EXPECT_EQ(v.at("rows")[0].at("sub"), "Bomag, hired in from Plant Co, their R9");
  EXPECT_EQ(v.at("rows")[0].at("dueBack").at("text"), "off hire 20 Mar 2026");
  EXPECT_EQ(v.at("rows")[1].at("sub"), "Counted, 400 owned");
  EXPECT_EQ(v.at("rows")[1].at("where"), json::array({"400 in the yard"}));
  EXPECT_EQ(v.at("printLabels").at("ids").size(), 1u) << "hired-in kit carries its owner's labels";

  // A scanned label arrives as eq: and the fleet number, here in small letters with spaces around
  // it. It must narrow the list to that item and also set exactId, which names the one item that
  // was meant.
  v = plant::equipmentScreenView(*store->state(), {{"query", " eq:sc-tube "}});
  ASSERT_EQ(v.at("rows").size(), 1u);
  EXPECT_EQ(v.at("exactId"), v.at("rows")[0].at("id"));
  EXPECT_EQ(plant::equipmentScreenView(*store->state(), {{"query", "crane"}}).at("emptyText"), "Nothing matches.");

  // v is now the view narrowed by the scan, so its printLabels holds the tube's id alone. The job
  // still has the general name because a sheet is asked for.
  const json labels = plant::equipmentLabelsView(*store->state(), {{"ids", v.at("printLabels").at("ids")}, {"sheet", true}});
  EXPECT_EQ(labels.at("jobName"), "Equipment labels");
  EXPECT_NE(labels.at("html").get<std::string>().find("400 owned"), std::string::npos);
}

TEST_F(EquipmentActionsTest, AnOpenedItemShowsItsNotesServicesAndBookingsAhead) {
  const json added = act("saveEquipment", json::array({{{"fleet_no", "EX-01"}, {"name", "Excavator, 20 t"},
                                                        {"hours_tenths", 64120}}}));
  const std::string id = added.at("id");
  // One finished trip takes four rows: note d1, its line l1, return note r1 against d1, and a
  // return line against l1. Leaving out the return would keep the excavator out and change both
  // the state text and the history.
  t.db().run("INSERT INTO dispatch_note (id, business_id, number, dest_kind, site, out_at, due_back_on) "
             "VALUES ('d1', 'biz', 'DN-000001', 'other', 'Km 14', '2026-03-01T08:05', '2026-03-04')");
  t.db().run("INSERT INTO dispatch_line (id, dispatch_id, equipment_id, sort, qty, hours_out_tenths) "
             "VALUES ('l1', 'd1', ?1, 1, 1, 64120)",
             {id});
  t.db().run("INSERT INTO return_note (id, business_id, number, dispatch_id, back_at) "
             "VALUES ('r1', 'biz', 'RN-000001', 'd1', '2026-03-04T16:30')");
  t.db().run("INSERT INTO return_line (id, return_id, dispatch_line_id, equipment_id, qty, hours_in_tenths) "
             "VALUES ('rl1', 'r1', 'l1', ?1, 1, 64500)",
             {id});
  ASSERT_TRUE(act("recordEquipmentService", json::array({id, {{"date", "2026-03-05"}, {"notes", "Oil and filters"}}}))
                  .value("ok", false));
  ASSERT_TRUE(act("saveBooking", json::array({{{"equipmentId", id}, {"from", "2026-03-10"}, {"to", "2026-03-12"},
                                               {"destKind", "other"}, {"site", "Km 14"}}}))
                  .value("ok", false));
  // The item is copied out of the view. A reference would dangle, since the view is a temporary
  // that ends with this statement.
  const json item = plant::equipmentScreenView(*store->state(), {{"open", id}}).at("item");
  EXPECT_EQ(item.at("heading"), "EX-01, Excavator, 20 t");
  EXPECT_EQ(item.at("stateText"), "In the yard");
  ASSERT_EQ(item.at("history").size(), 2u);
  EXPECT_EQ(item.at("history")[0].at("out"), "1 Mar 2026 08:05");
  EXPECT_EQ(item.at("history")[0].at("back"), json::array({"RN-000001, 4 Mar 2026 16:30"}));
  EXPECT_EQ(item.at("history")[0].at("where"), "Elsewhere: Km 14");
  // 64120 and 64500 tenths are shown as 6,412 and 6,450 hours, without a decimal when it is zero.
  EXPECT_EQ(item.at("history")[0].at("hours"), "6,412 out, 6,450 in");
  // One went out and one came back, so nothing of this trip is still out.
  EXPECT_TRUE(item.at("history")[0].at("stillOut").is_null());
  EXPECT_EQ(item.at("history")[1].at("note"), "Service");
  EXPECT_EQ(item.at("history")[1].at("where"), "Oil and filters");
  EXPECT_EQ(item.at("booked"), "Booked ahead: 10 Mar 2026 to 12 Mar 2026.");
  EXPECT_TRUE(plant::equipmentScreenView(*store->state(), {{"open", "nope"}}).at("item").is_null());
}

TEST_F(EquipmentActionsTest, TheItemFormSendsWhatWasTypedAsTheSaveTakesIt) {
  auto form = [&](json a) { return plant::equipmentEditorView(*store->state(), a); };
  // Values are text, as a form's fields hold them, with thousands commas and a rate without
  // decimals.
  json typed = {{"fleet_no", "ex-01"}, {"name", "Excavator, 20 t"}, {"hours", "6,412.5"}, {"day_rate_minor", "620"},
                {"hour_rate_minor", "1,250.50"}, {"charge_by_hours", "1"}, {"min_hours_per_day", "4"}};
  EXPECT_EQ(form({{"typed", typed}}).at("heading"), "Add equipment");
  // With send set, the view answers with an error or with a request. A rate may have two decimals
  // at most, so 6.205 is refused instead of rounded.
  EXPECT_EQ(form({{"typed", {{"day_rate_minor", "6.205"}}}, {"send", true}}).at("error"),
            "Rates are amounts such as 620.00, or left empty.");
  EXPECT_EQ(form({{"typed", {{"year", "20.5"}}}, {"send", true}}).at("error"),
            "Year, quantity, service interval and minimum hire are whole numbers.");
  EXPECT_EQ(form({{"typed", {{"hours", "6,41.25"}}}, {"send", true}}).at("error"),
            "The hour meter reading, such as 6,412 or 6,412.5.");
  const json sent = form({{"typed", typed}, {"send", true}});
  ASSERT_TRUE(sent.contains("request")) << sent.dump();
  EXPECT_EQ(sent.at("doneText"), "EX-01 added to the register. Print its label from the register.");
  // The view does not save anything itself: it names the action and its arguments, and the test
  // passes them on to the store.
  const json saved = act(sent["request"]["action"], sent["request"]["args"]);
  ASSERT_TRUE(saved.value("ok", false)) << saved.dump();
  const json item = act("equipment.get", json::array({saved.at("id")}));
  // The typed text has become stored units: 6,412.5 h is 64125 tenths, 620 is 62000 minor units
  // and 1,250.50 is 125050.
  EXPECT_EQ(item.at("hours_tenths"), 64125);
  EXPECT_EQ(item.at("day_rate_minor"), 62000);
  EXPECT_EQ(item.at("hour_rate_minor"), 125050);
  EXPECT_EQ(item.at("charge_by_hours"), true);
  EXPECT_EQ(item.at("min_hours_per_day"), 4);

  const json opened = form({{"id", saved.at("id")}});
  EXPECT_EQ(opened.at("heading"), "EX-01, Excavator, 20 t");
  EXPECT_EQ(opened.at("saveLabel"), "Save");
  bool shown = false;
  // The field is found by its key, so the form may change its order. If no hours field exists,
  // shown stays false and the check after the loop fails.
  for (const json& f : opened.at("fields")) {
    if (f.at("key") == "hours") shown = f.at("value") == "6,412.5";
  }
  EXPECT_TRUE(shown);
  // Only the name is typed. The other fields are sent from the stored item as the form shows it,
  // so the day rate must survive the way to text and back as 62000.
  const json again = form({{"id", saved.at("id")}, {"typed", {{"name", "Excavator, 21 t"}}}, {"send", true}});
  EXPECT_EQ(again.at("doneText"), "Saved.");
  EXPECT_TRUE(act(again["request"]["action"], again["request"]["args"]).value("ok", false));
  EXPECT_EQ(act("equipment.get", json::array({saved.at("id")})).at("day_rate_minor"), 62000) << "kept as shown";
  EXPECT_EQ(form({{"hiredIn", true}}).at("heading"), "Hired in from a supplier");
}

}  // namespace
}  // namespace kestro::testing
