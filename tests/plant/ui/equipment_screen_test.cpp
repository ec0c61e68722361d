/*
 * Checks the item screen, its service and retire forms, the editor, the week calendar and the
 * booking form against one store. A view is built from the store's state and arguments that hold
 * what was typed; with send set it returns a request, which sendRequest passes to the store, or an
 * error. Tests then build the view again to see the effect. Results also depend on who is logged
 * in, so tests that change the login do it last. Dates are fixed around the store's clock, and
 * moving it would shift defaults, overdue marks and lanes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/data/database.h"
#include "app/plant/equipment_writes.h"
#include "app/plant/ui/equipment_screen.h"
#include "tests/plant/ui/plant_store_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// The store's clock stands on Thursday 5 March 2026, so the calendar's week is Monday 2 March.
class EquipmentScreenTest : public PlantStoreTest {
 protected:
  // Sends what a view asks the store to do.
  json sendRequest(const json& v) { return act(v.at("request").at("action"), v.at("request").at("args")); }
  // Builds the view afresh from the current state on each call, so a write or a new login shows in
  // the next call.
  json screen(json args) { return plant::equipmentScreenView(*store->state(), args); }
  json calendar(json args) { return plant::bookingsCalendarView(*store->state(), args); }
  void note(const std::string& id, const std::string& destKind, const std::string& where, const std::string& outAt,
            const char* dueBack, const std::string& item, int qty) {
    // The place is bound to both site and repairer through ?4, so the caller gives one text for
    // either kind of destination. A null dueBack stands for a note without a day to come back, and
    // the number is made from the id: note 1 is DN-1.
    t.db().run("INSERT INTO dispatch_note (id, business_id, number, dest_kind, site, repairer, out_at, due_back_on) "
               "VALUES (?1, 'biz', ?2, ?3, ?4, ?4, ?5, ?6)",
               {id, "DN-" + id, destKind, where, outAt, dueBack ? data::Value(std::string(dueBack)) : data::Value()});
    // Each note gets one line, which shares the note's id. That works because notes and lines are
    // separate tables.
    t.db().run("INSERT INTO dispatch_line (id, dispatch_id, equipment_id, sort, qty) VALUES (?1, ?1, ?2, 1, ?3)",
               {id, item, std::int64_t{qty}});
  }
  void booking(const std::string& id, const std::string& item, int qty, const std::string& from, const std::string& to,
               const std::string& site) {
    // Written straight to the table and not through saveBooking, so a test can choose the
    // booking's id and place it in the past without going through that action.
    t.db().run("INSERT INTO equipment_booking (id, business_id, equipment_id, qty, from_on, to_on, dest_kind, site, "
               "status, created_at) VALUES (?1, 'biz', ?2, ?3, ?4, ?5, 'other', ?6, 'booked', '2026-03-01')",
               {id, item, std::int64_t{qty}, from, to, site});
  }
};

TEST_F(EquipmentScreenTest, AnOpenedItemRecordsItsServiceAndIsTakenOutOfTheRegister) {
  const std::string ex = addItem({{"fleet_no", "EX-01"}, {"name", "Excavator"}, {"hours_tenths", 64120},
                              {"service_every_hours", 250}});
  t.db().run("INSERT INTO supplier (id, business_id, name) VALUES ('s1', 'biz', 'Plant Co')");
  const std::string hired = addItem({{"fleet_no", "HR-01"}, {"name", "Roller"}, {"owned", false}, {"supplier_id", "s1"},
                                 {"on_hire_on", "2026-03-01"}});
  const json item = screen({{"open", ex}}).at("item");
  EXPECT_EQ(item.at("actions"), json::parse(R"([{"id":"service","label":"Record a service"},
                                                 {"id":"retire","label":"Sold or scrapped"}])"));
  EXPECT_EQ(item.at("printLabel"), (json{{"label", "Print its label"}, {"ids", json::array({ex})}}));
  // The second action's wording follows ownership: an owned machine is sold or scrapped, a hired
  // one goes back.
  EXPECT_EQ(screen({{"open", hired}}).at("item").at("actions")[1].at("label"), "Gone back to its owner");
  const json labels = plant::equipmentLabelsView(*store->state(), {{"ids", json::array({ex})}});
  EXPECT_EQ(labels.at("jobName"), "EX-01 label");

  // Without send the form is only shown. With it, the typed values are checked and turned into a
  // request or an error.
  auto form = [&](const std::string& id, const char* which, json typed, bool send = false) {
    return plant::equipmentItemFormView(*store->state(), {{"id", id}, {"form", which}, {"typed", typed}, {"send", send}});
  };
  const json service = form(ex, "service", json::object());
  // An untouched form starts with the store's today and the current meter, 64120 tenths shown as
  // 6,412.
  EXPECT_EQ(service.at("fields")[0].at("value"), "2026-03-05");
  EXPECT_EQ(service.at("fields")[1].at("value"), "6,412") << "the current meter";
  EXPECT_EQ(service.at("submitLabel"), "Record it");
  // This reading cannot be read as a number of hours, so the form itself answers with the error
  // and nothing goes to the store.
  EXPECT_EQ(form(ex, "service", {{"hours", "6,60.05"}}, true).at("error"), "The hour meter at the service, such as 6,600.");
  const json sent = form(ex, "service", {{"hours", "6,600"}, {"notes", " 250 h service "}}, true);
  EXPECT_EQ(sent.at("doneText"), "Service recorded: the count to the next one starts again.");
  ASSERT_TRUE(sendRequest(sent).value("ok", false));
  // 6,600 h is stored as 66000 tenths and becomes the start of the next interval.
  EXPECT_EQ(act("equipment.get", json::array({ex})).at("last_service_tenths"), 66000);
  EXPECT_EQ(screen({{"open", ex}}).at("item").at("history")[0].at("where"), "250 h service");
  // 6,500 is well formed, so the form lets it through. The store refuses it because the last
  // service moved the meter up to 6,600.
  EXPECT_EQ(sendRequest(form(ex, "service", {{"hours", "6,500"}}, true)).at("error"),
            "The meter read 6,600 h already; a service reading cannot be below it.");

  EXPECT_EQ(form(hired, "retire", json::object()).at("fields")[1].at("hint"), "Off hired, their collection note 551");
  // Only the reason is typed, so the date is the form's default. Both end up in the item's notes
  // as the date, a colon and the reason.
  const json retire = form(ex, "retire", {{"reason", "Sold to Example Buyer"}}, true);
  EXPECT_EQ(retire.at("submitLabel"), "Take it out of the register");
  EXPECT_EQ(retire.at("doneText"),
            "EX-01 taken out of the register. Dispose of it in the fixed asset register too, so the books agree.");
  EXPECT_TRUE(retire.at("backToRegister"));
  ASSERT_TRUE(sendRequest(retire).value("ok", false));
  EXPECT_EQ(act("equipment.get", json::array({ex})).at("notes"), "2026-03-05: Sold to Example Buyer");
  EXPECT_TRUE(form(ex, "service", json::object()).is_null()) << "a retired item takes no form";
  EXPECT_TRUE(screen({{"open", ex}, {"showRetired", true}}).at("item").at("actions").empty());
  // The request is built but not sent, so the roller stays in the register. The login checks below
  // need it there: a retired item has no actions for anyone.
  EXPECT_EQ(form(hired, "retire", json::object(), true).at("doneText"), "HR-01 recorded as back with its owner.");

  // With this login one action is left, and the retire form is null even when asked for directly,
  // so the limit does not rest on the missing button alone.
  logInWith(*store, {"estimates"});
  EXPECT_EQ(screen({{"open", hired}}).at("item").at("actions").size(), 1u) << "an estimator does not take items out";
  EXPECT_TRUE(form(hired, "retire", json::object()).is_null());
  logInWith(*store, {"accounting"});
  EXPECT_TRUE(screen({{"open", hired}}).at("item").at("actions").empty()) << "a reader only reads";
  EXPECT_TRUE(form(hired, "retire", json::object()).is_null());
}

TEST_F(EquipmentScreenTest, TheItemFormSavesOverTheVersionItWasOpenedAt) {
  const std::string ex = addItem({{"fleet_no", "EX-01"}, {"name", "Excavator"}});
  auto editor = [&](json a) { return plant::equipmentEditorView(*store->state(), a); };
  // The version read here stands for a form left open while the next save goes through.
  const std::int64_t opened = editor({{"id", ex}}).at("version");
  // Someone else saves it meanwhile; the form opened before is then refused, not saved over theirs.
  ASSERT_TRUE(sendRequest(editor({{"id", ex}, {"typed", {{"name", "Excavator, 20 t"}}}, {"send", true}})).value("ok", false));
  // The view is built from the newest state but carries the old version along. The store compares
  // it with the item's current one and refuses, so the other person's name stays.
  const json stale =
      editor({{"id", ex}, {"typed", {{"name", "Digger"}}}, {"send", true}, {"openedVersion", opened}});
  EXPECT_EQ(sendRequest(stale).at("error"), "Someone else changed it since it was opened. Open it again.");
  EXPECT_EQ(act("equipment.get", json::array({ex})).at("name"), "Excavator, 20 t");
  // The first save raised the version by one. The refused save must not have raised it, or opened
  // + 1 would be out of date as well.
  EXPECT_TRUE(sendRequest(editor({{"id", ex}, {"typed", {{"name", "Digger"}}}, {"send", true},
                                  {"openedVersion", opened + 1}}))
                  .value("ok", false));
}

TEST_F(EquipmentScreenTest, TheSearchFiltersWhatWasReadAndStillSeesEveryWrite) {
  const std::string ex = addItem({{"fleet_no", "EX-01"}, {"name", "Excavator"}});
  addItem({{"fleet_no", "SC-TUBE"}, {"name", "Scaffold tube"}, {"kind", "counted"}, {"qty_owned", 400}});
  const plant::PlantScope scope{"biz", std::nullopt, std::nullopt, "2026-03-05"};
  // The held register depends on the date in the scope as well as on the data: the same scope
  // gives an equal result, while the next day gives a different one.
  const auto first = plant::heldEquipmentRegister(store->state()->ctx->database, scope);
  EXPECT_EQ(plant::heldEquipmentRegister(store->state()->ctx->database, scope), first) << "nothing written, nothing read again";
  EXPECT_NE(plant::heldEquipmentRegister(store->state()->ctx->database, {"biz", std::nullopt, std::nullopt, "2026-03-06"}), first);

  // Searching before the write matters: the register has been read by now, so the next search
  // shows whether a held result is renewed.
  ASSERT_EQ(screen({{"query", "ex"}}).at("rows").size(), 1u);
  // Another connection to the file sends the excavator out.
  {
    // This write goes past the store and its connection. A check that watched only the store's own
    // writes would miss it and still show the excavator in the yard.
    auto other = data::QueuedDatabase::open(t.path());
    other->run("INSERT INTO dispatch_note (id, business_id, number, dest_kind, site, out_at, due_back_on) "
               "VALUES ('d1', 'biz', 'DN-000001', 'other', 'Km 14', '2026-03-05T09:00', '2026-03-09')");
    other->run("INSERT INTO dispatch_line (id, dispatch_id, equipment_id, sort, qty) VALUES ('l1', 'd1', ?1, 1, 1)",
               {ex});
  }
  const json rows = screen({{"query", "ex"}}).at("rows");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("where"), json::array({"Km 14, DN-000001"}));
  // And this one brings it back.
  t.db().run("INSERT INTO return_note (id, business_id, number, dispatch_id, back_at) "
             "VALUES ('r1', 'biz', 'RN-000001', 'd1', '2026-03-05T15:00')");
  t.db().run("INSERT INTO return_line (id, return_id, dispatch_line_id, equipment_id, qty) VALUES ('x1', 'r1', 'l1', ?1, 1)",
             {ex});
  // One was sent and one returned, so the item is back in the yard. The same search must notice
  // this second write too.
  EXPECT_EQ(screen({{"query", "ex"}}).at("rows")[0].at("state").at("text"), "In the yard");
}

TEST_F(EquipmentScreenTest, TheWeekDrawsEachLaneOverTheDaysItTouches) {
  EXPECT_EQ(calendar(json::object()).at("emptyText"), "No equipment to book yet.");
  // With nothing to book there is no booking button either.
  EXPECT_TRUE(calendar(json::object()).at("bookLabel").is_null());
  const std::string ex = addItem({{"fleet_no", "EX-01"}, {"name", "Excavator"}});
  const std::string rep = addItem({{"fleet_no", "EX-03"}, {"name", "Dozer"}});
  const std::string gone = addItem({{"fleet_no", "EX-02"}, {"name", "Old loader"}});
  const std::string props = addItem({{"fleet_no", "PR-100"}, {"name", "Props"}, {"kind", "counted"}, {"qty_owned", 100}});
  // Retired before the week is drawn, so that EX-02 drops out and the rows are EX-01, EX-03 and
  // PR-100. The indexes below rely on that.
  ASSERT_TRUE(act("retireEquipment", json::array({gone, "2026-03-01", "Scrapped"})).value("ok", false));
  note("1", "other", "Moyo Builders", "2026-02-25T08:00", "2026-03-04", ex, 1);  // overdue
  note("2", "other", "Km 14", "2026-03-03T07:30", "2026-03-15", props, 60);
  note("3", "repair", "Tracks Ltd", "2026-03-06T09:00", nullptr, rep, 1);  // no day to come back
  booking("b1", props, 30, "2026-03-07", "2026-03-20", "Km 20");
  booking("b2", props, 1, "2026-02-20", "2026-02-27", "Km 2");  // wholly before the week

  const json week = calendar(json::object());
  EXPECT_EQ(week.at("title"), "Week of 2 Mar 2026");
  EXPECT_EQ(week.at("weekButtons"), json::parse(R"([{"label":"Previous week","monday":"2026-02-23"},
      {"label":"This week","monday":"2026-03-02"},{"label":"Next week","monday":"2026-03-09"}])"));
  EXPECT_EQ(week.at("days")[0], json::parse(R"({"date":"2026-03-02","name":"Mon","dayOfMonth":2,"weekend":false})"));
  // Day 0 is Monday, so day 5 is Saturday 7 March.
  EXPECT_EQ(week.at("days")[5].at("weekend"), true);
  const json rows = week.at("rows");
  ASSERT_EQ(rows.size(), 3u) << "the retired loader is not booked";
  EXPECT_EQ(rows[0].at("fleet"), "EX-01");
  EXPECT_EQ(rows[2].at("sub"), "100 in all");
  // Puts a lane's values into one array, so a single comparison covers them. Later checks use
  // position 3 for the first day and position 4 for the number of days.
  auto lane = [](const json& l) {
    return json{l.at("kind"), l.at("booked"), l.at("late"), l.at("fromDay"), l.at("days"), l.at("text"), l.at("title")};
  };
  EXPECT_EQ(rows[0].at("lanes").size(), 1u);
  // It went out on 25 February, so the lane is cut to start on Monday. It was due on 4 March,
  // before today, and is still out, so it runs through the whole week and not just to the due day.
  EXPECT_EQ(lane(rows[0].at("lanes")[0]), json::parse(R"(["customer",false,true,0,7,"Moyo Builders, overdue","DN-1"])"));
  // Friday is day 4, and without a day to come back the lane runs to Sunday: 3 days.
  EXPECT_EQ(lane(rows[1].at("lanes")[0]), json::parse(R"(["repair",false,false,4,3,"Tracks Ltd","DN-3"])"));
  ASSERT_EQ(rows[2].at("lanes").size(), 2u);
  // Out on Tuesday the 3rd and due after this week, so it covers days 1 to 6. The text begins with
  // the number sent because props are counted.
  EXPECT_EQ(lane(rows[2].at("lanes")[0]), json::parse(R"(["customer",false,false,1,6,"60: Km 14","DN-2"])"));
  // A booking from Saturday the 7th covers the last 2 days. It has no note number, so its title is
  // null. The February booking draws no lane.
  EXPECT_EQ(lane(rows[2].at("lanes")[1]), json::parse(R"(["customer",true,false,5,2,"Booked 30: Km 20",null])"));
  EXPECT_EQ(rows[2].at("lanes")[1].at("cancel").at("request"),
            (json{{"action", "cancelBooking"}, {"args", json::array({"b1"})}}));

  // Any day of a week opens its Monday; what ended before it is gone, what has no end runs on.
  const json later = calendar({{"monday", "2026-03-18"}});
  EXPECT_EQ(later.at("monday"), "2026-03-16");
  EXPECT_EQ(lane(later.at("rows")[1].at("lanes")[0]).at(3), 0);
  EXPECT_EQ(lane(later.at("rows")[1].at("lanes")[0]).at(4), 7);
  // The note for 60 props was due on Sunday the 15th and is not overdue today, so it ends before
  // this week. The booking remains, from Monday the 16th to Friday the 20th with both days
  // counted.
  ASSERT_EQ(later.at("rows")[2].at("lanes").size(), 1u);
  EXPECT_EQ(lane(later.at("rows")[2].at("lanes")[0]).at(4), 5) << "the booking ends on Friday the 20th";

  // A reader still sees the lanes, but gets no booking button, no form and no way to cancel.
  logInWith(*store, {"accounting"});
  const json read = calendar(json::object());
  EXPECT_TRUE(read.at("bookLabel").is_null());
  EXPECT_FALSE(read.contains("form"));
  EXPECT_TRUE(read.at("rows")[2].at("lanes")[1].at("cancel").is_null());
}

TEST_F(EquipmentScreenTest, TheBookingFormSendsWhatTheBookingTakes) {
  t.db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Moyo Builders')");
  const std::string ex = addItem({{"fleet_no", "EX-01"}, {"name", "Excavator"}});
  const std::string props = addItem({{"fleet_no", "PR-100"}, {"name", "Props"}, {"kind", "counted"}, {"qty_owned", 100}});
  const json form = calendar(json::object()).at("form");
  EXPECT_EQ(form.at("submitLabel"), "Book it");
  std::map<std::string, json> fields;
  // Keyed by name, so the checks do not depend on the order of the fields, and a field that is not
  // offered can be tested with count.
  for (const json& f : form.at("fields")) fields[f.at("key")] = f;
  EXPECT_EQ(fields.at("equipmentId").at("value"), ex);
  EXPECT_EQ(fields.at("equipmentId").at("options")[1].at("label"), "PR-100, Props");
  EXPECT_FALSE(fields.count("qty")) << "a machine is booked one at a time";
  EXPECT_EQ(fields.at("from").at("value"), "2026-03-05");
  // The default booking runs from today to two days later.
  EXPECT_EQ(fields.at("to").at("value"), "2026-03-07");
  EXPECT_EQ(fields.at("destKind").at("value"), "contract");
  EXPECT_TRUE(fields.count("contractId"));

  // The form does not refuse 2.5 itself: it sends a quantity of 0, and the store's check against
  // the 100 owned gives the message.
  const json half = calendar({{"typed", {{"equipmentId", props}, {"qty", "2.5"}, {"destKind", "other"}, {"site", "Km 9"}}}, {"send", true}});
  EXPECT_EQ(half.at("request").at("args")[0].at("qty"), 0);
  EXPECT_EQ(sendRequest(half).at("error"), "There are 100 PR-100 in all.");

  // No item is typed, so the form falls back to the first one, EX-01, just as it falls back to the
  // first customer.
  const json hire = calendar({{"typed", {{"destKind", "customer"}, {"from", "2026-03-10"}, {"to", "2026-03-12"}}},
                              {"send", true}});
  EXPECT_EQ(hire.at("request").at("args")[0].at("customerId"), "c1") << "the first customer by default";
  EXPECT_EQ(hire.at("doneText"), "Booked.");
  ASSERT_TRUE(sendRequest(hire).value("ok", false));
  const json lanes = calendar({{"monday", "2026-03-09"}}).at("rows")[0].at("lanes");
  ASSERT_EQ(lanes.size(), 1u);
  EXPECT_EQ(lanes[0].at("text"), "Booked: Moyo Builders");
  // EX-01 is again the default item. The booking above includes 12 March, so one starting that day
  // clashes, and the message gives the dates already taken.
  EXPECT_EQ(sendRequest(calendar({{"typed", {{"destKind", "other"}, {"site", "Km 9"}, {"from", "2026-03-12"},
                                             {"to", "2026-03-14"}}},
                                  {"send", true}}))
                .at("error"),
            "EX-01 is already booked from 10 Mar 2026 to 12 Mar 2026.");
}

}  // namespace
}  // namespace kestro::testing
