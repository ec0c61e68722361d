// The notes through the store and the Dispatch and Return screen: two calls at once, the forms'
// checks and requests, the sentences after each write, and the prints with a phone's texts escaped.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "app/data/database.h"
#include "app/plant/ui/dispatch_screen.h"
#include "tests/plant/ui/plant_store_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

class NotesActionsTest : public PlantStoreTest {
 protected:
  // The customer's name carries angle brackets, so the prints can be checked for escaping while
  // the screen's answers keep the name as it is.
  void SetUp() override {
    PlantStoreTest::SetUp();
    t.db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Mambo <Builders>')");
  }
  json screen(json a = json::object()) { return plant::dispatchScreenView(*store->state(), a); }
  json form(json a) { return plant::sendOutFormView(*store->state(), a); }
  // Passes on the request a form has made. A form that answered with an error fails the first
  // check, and its text is printed.
  json send(const json& viewAnswer) {
    EXPECT_TRUE(viewAnswer.contains("request")) << viewAnswer.dump();
    return act(viewAnswer["request"]["action"], viewAnswer["request"]["args"]);
  }
  // Gives the whole argument list of createDispatch, with the note as its first element, so a test
  // can add lines to element 0 before sending it.
  static json customerNote(const std::string& equipmentId) {
    return json::array({{{"destKind", "customer"},
                         {"customerId", "c1"},
                         {"outAt", "2026-03-05T09:30"},
                         {"dueBackOn", "2026-03-12"},
                         {"lines", json::array({{{"equipmentId", equipmentId}, {"qty", 1}}})}}});
  }
};

// One excavator can be on one note at a time, even when two calls arrive together. Either call may
// win, so the checks first find out which one did.
TEST_F(NotesActionsTest, TwoStoreCallsAtOnceForOneExcavatorLeaveOneNote) {
  const std::string ex = addItem({{"fleet_no", "EX-01"}, {"name", "Excavator, 20 t"}});
  json a, b;
  // Each thread writes to its own variable, and both are joined before either is read.
  std::thread one([&] { a = act("createDispatch", customerNote(ex)); });
  std::thread two([&] { b = act("createDispatch", customerNote(ex)); });
  one.join();
  two.join();
  // Exactly one call may succeed: two successes and two refusals both fail here.
  ASSERT_NE(a.value("ok", false), b.value("ok", false)) << a.dump() << b.dump();
  const json& won = a.value("ok", false) ? a : b;
  // The refused call has to name the winner's note, so the check for a free excavator must see
  // what the other call wrote.
  EXPECT_EQ((a.value("ok", false) ? b : a).at("error"),
            "EX-01 is not in the yard: it is out on " + won.at("number").get<std::string>() + ". Record its return first.");
  // The refused call leaves no line behind.
  EXPECT_EQ(t.db().queryOne("SELECT COUNT(*) AS n FROM dispatch_line")->integer("n"), 1);
  const json list = act("dispatchList", json::array());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("destination"), "Mambo <Builders>");
  EXPECT_EQ(list[0].at("lines")[0].at("outstanding"), 1);
  // Both calls are audited, the refused one too.
  EXPECT_EQ(auditOf("createDispatch").size(), 2u);
  EXPECT_EQ(auditOf("createDispatch")[0].category, "contracting");
}

// Writes made behind the store's back must show at the next read, whether they come from another
// connection or from this one. A register kept from an earlier read may not hide them.
TEST_F(NotesActionsTest, TheScreenKeepsTheRegisterItReadAndStillSeesEveryWrite) {
  const std::string ex = addItem({{"fleet_no", "EX-01"}, {"name", "Excavator, 20 t"}});
  // Asks for the form anew on every call, so it can be compared before and after a write.
  auto yard = [&] {
    const json f = form(json::object());
    std::vector<std::string> labels;
    for (const json& o : f.at("yardOptions")) labels.push_back(o.at("label"));
    return labels;
  };
  // The customers are the options of the form's first field, so moving that field breaks this
  // helper.
  auto customers = [&] {
    const json f = form(json::object());
    std::vector<std::string> names;
    for (const json& o : f.at("fields")[0].at("options")) names.push_back(o.at("label"));
    return names;
  };
  // These first reads matter to the test: they give the screen a register to keep before anything
  // changes.
  EXPECT_TRUE(screen().at("alerts").empty());
  EXPECT_EQ(screen().at("emptyText"), "No equipment has gone out yet.");
  EXPECT_EQ(yard(), (std::vector<std::string>{"Choose", "EX-01, Excavator, 20 t"}));
  // Another connection to the file sends the excavator out, due back yesterday, and adds a customer.
  {
    // A connection of its own to the same file, closed at the end of the block, so this store has
    // no part in the writes.
    auto other = data::QueuedDatabase::open(t.path());
    other->run("INSERT INTO dispatch_note (id, business_id, number, dest_kind, site, out_at, due_back_on) "
               "VALUES ('d1', 'biz', 'DN-000001', 'other', 'Km 14', '2026-03-02T09:00', '2026-03-04')");
    other->run("INSERT INTO dispatch_line (id, dispatch_id, equipment_id, sort, qty) VALUES ('l1', 'd1', ?1, 1, 1)",
               {ex});
    other->run("INSERT INTO customer (id, business_id, name) VALUES ('c2', 'biz', 'Tafara Hire')");
  }
  // Due back on 4 March with the clock on 5 March, the line is one day late. The alert's id is
  // built from the line, not from the note.
  const json late = screen().at("alerts");
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].at("id"), "overdue-l1");
  const json rows = screen({{"open", "d1"}}).at("rows");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("number"), "DN-000001");
  EXPECT_EQ(rows[0].at("stage"), "Out");
  // With its one excavator out, the yard offers nothing but the opening choice.
  EXPECT_EQ(yard(), (std::vector<std::string>{"Choose"}));
  EXPECT_EQ(customers(), (std::vector<std::string>{"Choose", "Mambo <Builders>", "Tafara Hire"}));
  // And this one brings it back.
  t.db().run("INSERT INTO return_note (id, business_id, number, dispatch_id, back_at) "
             "VALUES ('r1', 'biz', 'RN-000001', 'd1', '2026-03-05T08:00')");
  // The return line names both the dispatch line and the equipment. With its quantity of 1 the
  // whole line is back.
  t.db().run("INSERT INTO return_line (id, return_id, dispatch_line_id, equipment_id, qty) VALUES ('x1', 'r1', 'l1', ?1, 1)",
             {ex});
  EXPECT_TRUE(screen().at("alerts").empty());
  // Not the text from the start: there is a note now, but it is finished.
  EXPECT_EQ(screen().at("emptyText"), "Nothing is out.");
  EXPECT_EQ(screen({{"show", "all"}}).at("rows")[0].at("stage"), "All back");
  EXPECT_EQ(yard(), (std::vector<std::string>{"Choose", "EX-01, Excavator, 20 t"}));
}

// Starts from a booking, breaks one typed value at a time, and sends the note once they are all
// put right. Each refusal is for the one fault present, so correcting it leads on to the next
// check.
TEST_F(NotesActionsTest, TheSendOutFormChecksWhatIsTypedAndFillsFromABooking) {
  // The meter is kept in tenths of an hour, so 64120 is shown as 6,412.
  const std::string ex = addItem({{"fleet_no", "EX-01"}, {"name", "Excavator, 20 t"}, {"hours_tenths", 64120}});
  const std::string tubes = addItem({{"fleet_no", "SC-TUBE"}, {"name", "Scaffold tube"}, {"kind", "counted"}, {"qty_owned", 400}});
  ASSERT_TRUE(act("saveBooking", json::array({{{"equipmentId", ex}, {"from", "2026-03-06"}, {"to", "2026-03-09"},
                                               {"destKind", "customer"}, {"customerId", "c1"}, {"site", "Km 14"}}}))
                  .value("ok", false));
  json f = form(json::object());
  ASSERT_TRUE(f.at("fromBooking").is_object());
  const std::string bookingId = f["fromBooking"]["options"][1]["value"];
  EXPECT_EQ(f["fromBooking"]["options"][1]["label"], "EX-01, 6 Mar 2026 to 9 Mar 2026");
  // What the booking knows comes ready to type: the due date from its last day, and the meter from
  // the equipment.
  const json fill = f["bookingFills"][bookingId];
  EXPECT_EQ(fill["typed"]["dueBackOn"], "2026-03-09");
  EXPECT_EQ(fill["lines"][0]["hours"], "6,412");
  EXPECT_EQ(f.at("linesEmpty"), "Scan each item, or choose it from the yard.");

  // A scanned label may carry the eq: prefix and small letters, and still finds SC-TUBE.
  EXPECT_EQ(form({{"scan", "eq:sc-tube"}}).at("scanned"), tubes);
  EXPECT_EQ(form({{"scan", "CR-9"}}).at("scanError"), "No equipment has the fleet number CR-9.");
  // The form is told the lines so far, which lets it refuse an item scanned twice.
  EXPECT_EQ(form({{"scan", "SC-TUBE"}, {"lines", json::array({{{"equipmentId", tubes}}})}}).at("scanError"),
            "SC-TUBE is already on the note.");

  json typed = fill["typed"];
  // The booking's id is added by hand so that the note is tied to the booking and closes it.
  typed["bookingId"] = bookingId;
  typed["outAt"] = "2026-03-05T09:30";
  json lines = fill["lines"];
  // Quantities are texts here, as typed. Zero is refused for a counted item.
  lines.push_back({{"equipmentId", tubes}, {"qty", "0"}});
  EXPECT_EQ(form({{"typed", typed}, {"lines", lines}, {"send", true}}).at("error"), "SC-TUBE: say how many go out.");
  lines[1]["qty"] = "20";
  lines[0]["hours"] = "6,41x";
  EXPECT_EQ(form({{"typed", typed}, {"lines", lines}, {"send", true}}).at("error"),
            "EX-01: the hour meter reading, such as 6,412.");
  // Half hours are allowed: 6,415.5 is kept as 64155 tenths, checked below on the equipment.
  lines[0]["hours"] = "6,415.5";
  // A third decimal is refused rather than rounded.
  typed["transport"] = "35.005";
  EXPECT_EQ(form({{"typed", typed}, {"lines", lines}, {"send", true}}).at("error"),
            "Delivery is an amount such as 350.00, or nothing.");
  typed["transport"] = "1,350.00";
  const json written = send(form({{"typed", typed}, {"lines", lines}, {"send", true}}));
  ASSERT_TRUE(written.value("ok", false)) << written.dump();
  const auto note = t.db().queryOne("SELECT * FROM dispatch_note");
  // The thousands comma is read as such: 1,350.00 becomes 135000.
  EXPECT_EQ(note->integer("transport_minor"), 135000);
  EXPECT_EQ(note->text("site"), "Km 14");
  // The booking is used up by the note made from it.
  EXPECT_EQ(t.db().queryOne("SELECT status FROM equipment_booking")->text("status"), "dispatched");
  // Sending an item out with a reading also moves the meter on the equipment.
  EXPECT_EQ(t.db().queryOne("SELECT hours_tenths FROM equipment WHERE fleet_no = 'EX-01'")->integer("hours_tenths"), 64155);

  // The store's answer is handed back to the screen, which words the message from it.
  const json v = screen({{"done", {{"kind", "dispatch"}, {"result", written}}}, {"open", written.at("id")}});
  EXPECT_EQ(v.at("message"), "DN-000001 written. Print it to go with the equipment.");
  ASSERT_EQ(v.at("rows").size(), 1u);
  // A counted item shows its quantity, a single machine just its number.
  EXPECT_EQ(v["rows"][0]["what"], json::array({"EX-01", "SC-TUBE x 20"}));
  EXPECT_EQ(v["rows"][0]["toSub"], "On hire, Km 14");
  EXPECT_EQ(v["note"]["heading"], "DN-000001: on hire, Mambo <Builders>");
  EXPECT_EQ(v["note"]["outLine"], "Out 5 Mar 2026 09:30, due back 9 Mar 2026, at Km 14.");
  EXPECT_TRUE(v["note"]["evidence"].is_null());
}

// Follows one note to its end: the excavator comes back damaged and goes on to repair, 380 of 400
// tubes come back, and the missing 20 are written off. The note can close after that last step.
TEST_F(NotesActionsTest, BackDamagedToRepairThenTheRestWrittenOff) {
  // The cost of 800000 over 400 tubes makes 20.00 a tube, which the write-off below rests on.
  t.db().run("INSERT INTO fixed_asset (id, business_id, description, cost_minor, acquired_on, currency) "
             "VALUES ('fa1', 'biz', 'Scaffold tubes', 800000, '2025-01-01', 'USD')");
  const std::string ex = addItem({{"fleet_no", "EX-01"}, {"name", "Excavator, 20 t"}, {"hours_tenths", 100}});
  const std::string tubes = addItem({{"fleet_no", "SC-TUBE"}, {"name", "Scaffold tube"}, {"kind", "counted"},
                                     {"qty_owned", 400}, {"fixed_asset_id", "fa1"}});
  json note = customerNote(ex);
  note[0]["lines"].push_back({{"equipmentId", tubes}, {"qty", 400}});
  const json out = act("createDispatch", note);
  ASSERT_TRUE(out.value("ok", false)) << out.dump();
  const std::string id = out.at("id");
  // The lines are numbered in the order they were given, the excavator first.
  const std::string exLine = t.db().queryOne("SELECT id FROM dispatch_line WHERE sort = 1")->text("id");
  const std::string tubeLine = t.db().queryOne("SELECT id FROM dispatch_line WHERE sort = 2")->text("id");

  // Takes its argument by value and adds the note's id, so the same typed values can be tried
  // again after a change.
  auto back = [&](json a) {
    a["id"] = id;
    return plant::returnFormView(*store->state(), a);
  };
  // The return form keys its lines by dispatch line id, while the send-out form takes them as a
  // list.
  json lines = {{exLine, {{"back", "1"}, {"hours", "12"}, {"toRepair", "1"}, {"condition", "Boom <cracked>"}}},
                {tubeLine, {{"back", "380"}, {"damaged", "x"}}}};
  json typed = {{"backAt", "2026-03-10T16:00"}, {"collectedBy", "Tino"}};
  EXPECT_EQ(back({{"typed", typed}, {"lines", lines}, {"send", true}}).at("error"),
            "SC-TUBE: whole numbers back and damaged.");
  // An empty damaged count is accepted as none, which lets the next check, on the amounts, be
  // reached.
  lines[tubeLine]["damaged"] = "";
  lines[tubeLine]["damage"] = "18.0.0";
  EXPECT_EQ(back({{"typed", typed}, {"lines", lines}, {"send", true}}).at("error"),
            "SC-TUBE: damage and fuel charged are amounts such as 180.00, or nothing.");
  lines[tubeLine]["damage"] = "";
  // Without send the form is just shown. The repairer is asked for here, with one item marked for
  // repair.
  const json shown = back({{"typed", typed}, {"lines", lines}});
  EXPECT_EQ(shown.at("text"), "What is not back stays out on DN-000001.");
  EXPECT_TRUE(shown.at("repairer").is_object());
  const json returned = send(back({{"typed", typed}, {"lines", lines}, {"send", true}}));
  ASSERT_TRUE(returned.value("ok", false)) << returned.dump();
  // The damaged excavator gets a second dispatch note of its own, so one return writes two
  // documents.
  EXPECT_EQ(screen({{"done", {{"kind", "return"}, {"result", returned}}}}).at("message"),
            "RN-000001 written. What came back damaged went straight to repair on DN-000002.");

  json w = plant::writeOffFormView(*store->state(), {{"lineId", tubeLine}});
  // The form offers what is still out: 400 sent less 380 back.
  EXPECT_EQ(w["fields"][0]["value"], "20");
  const json written = send(plant::writeOffFormView(
      *store->state(), {{"lineId", tubeLine}, {"typed", {{"why", "Not returned by the customer"}}}, {"send", true}}));
  ASSERT_TRUE(written.value("ok", false)) << written.dump();
  // Twenty tubes at 20.00 make the cost of 400.00 taken out. No depreciation was charged, so the
  // loss is the same amount.
  EXPECT_EQ(screen({{"done", {{"kind", "writeOff"}, {"result", written}}}}).at("message"),
            "Written off. The part written off is split from its fixed asset, Scaffold tubes, and disposed of: cost "
            "$400.00 out of the books, a loss of $400.00 after the depreciation charged.");
  // The excavator is back and the tubes are either back or written off, so nothing on the note is
  // outstanding.
  EXPECT_EQ(t.db().queryOne("SELECT status FROM dispatch_note WHERE id = ?1", {id})->text("status"), "closed");
  EXPECT_EQ(auditOf("writeOffEquipment").size(), 1u);

  const json v = screen({{"show", "all"}, {"open", id}});
  // The screen's answer carries the condition unescaped, while the print further down has to
  // escape it.
  EXPECT_EQ(v["note"]["returns"][0]["lines"],
            json::array({"EX-01, 12 h, 1 damaged, to repair: Boom <cracked>", "SC-TUBE x 380"}));
  EXPECT_EQ(v["rows"].size(), 2u);
  EXPECT_EQ(screen().at("rows").size(), 1u) << "the repair note is still out";

  // With a return id the same view prints the return note instead of the dispatch note.
  const std::string html =
      plant::notePrintView(*store->state(), {{"id", id}, {"returnId", returned.at("id")}}).at("html");
  EXPECT_NE(html.find("RETURN NOTE RN-000001"), std::string::npos);
  EXPECT_NE(html.find("Boom &lt;cracked&gt;; 1 damaged; sent to repair"), std::string::npos);
  // The print is made after the write-off and still states the 20 that were out.
  EXPECT_NE(html.find("20 still out on DN-000001"), std::string::npos);
  EXPECT_EQ(html.find("<cracked>"), std::string::npos);
}

// The texts a phone sends are put straight into the tables with tags in them. The print must
// escape each one, while the screen hands them on as plain text.
TEST_F(NotesActionsTest, ThePrintedDispatchNoteCarriesItsLinesSignatureAndPhoneEscaped) {
  const std::string ex = addItem({{"fleet_no", "EX-01"}, {"name", "Excavator, 20 t"}, {"serial_no", "CAT<1>"}});
  const json out = act("createDispatch", customerNote(ex));
  ASSERT_TRUE(out.value("ok", false));
  const std::string id = out.at("id");
  // A phone signed for it afterwards; its texts came from outside.
  t.db().run("UPDATE dispatch_note SET from_phone = '<b>Site phone</b>', signed_by = 'Tino <script>', "
             "signed_at = '2026-03-05T09:40', signature = '[[[10,20],[30,\"<script>\"],[40,50]]]', "
             "received_by = 'Tino <script>' WHERE id = ?1",
             {id});
  // The photograph is tied to the note by owner kind and id, the same pair by which it is asked
  // for below.
  t.db().run("INSERT INTO note_photo (id, business_id, owner_kind, owner_id, taken_at, data_b64, created_at) "
             "VALUES ('p1', 'biz', 'dispatch', ?1, '2026-03-05T09:41', 'aGk=', '2026-03-05T07:41:00Z')",
             {id});
  const json printed = plant::notePrintView(*store->state(), {{"id", id}});
  EXPECT_EQ(printed.at("jobName"), "DN-000001 dispatch note");
  const std::string html = printed.at("html");
  // The middle point of the stored signature has a text in place of a number. It is left out, and
  // the line runs from 10,20 straight to 40,50.
  for (const char* part : {"DISPATCH NOTE DN-000001", "Mambo &lt;Builders&gt;, on hire", "Serial CAT&lt;1&gt;",
                           "Made on &lt;b&gt;Site phone&lt;/b&gt;. 1 photograph on file with this note.",
                           "Issued by", "Received on site by: Tino &lt;script&gt;", "Date and time: 5 Mar 2026, 09:40",
                           "d=\"M10 20 L40 50\""}) {
    EXPECT_NE(html.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  // This also binds the page's own layout: a bold tag in the template would fail the check.
  EXPECT_EQ(html.find("<b>"), std::string::npos);

  const json ev = screen({{"open", id}}).at("note").at("evidence");
  // Given as raw text, so whatever shows it has to treat it as text and not as markup.
  EXPECT_EQ(ev.at("text"), "Made on <b>Site phone</b>. Signed for by Tino <script>, 5 Mar 2026 09:40");
  EXPECT_EQ(ev.at("photos").at("count"), 1);
  // The screen lays the drawing out itself, from the same checked points the print draws.
  EXPECT_EQ(ev.at("signature"), (json{{"viewBox", "0 0 1000 400"}, {"path", "M10 20 L40 50"}, {"height", 48}}));
  const json photos = act("notePhotos", json::array({"dispatch", id}));
  ASSERT_EQ(photos.size(), 1u);
  // The stored data goes into the address unchanged, ready for an image to show.
  EXPECT_EQ(photos[0].at("src"), "data:image/jpeg;base64,aGk=");
}

}  // namespace
}  // namespace kestro::testing
