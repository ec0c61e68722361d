/*
 * Drives the site register screen the way its page does, with the arguments the page would send
 * and checks on the view that comes back. The view saves nothing itself: when "send" is set it
 * answers with an error or with a request, which the test passes to the store and whose result it
 * hands back to the view for the closing sentences. Days kept in one step are read by later ones
 * through the same database, so the order of steps within a test matters. The tests cover costing
 * and copying a day, a day sent from a phone, and a month locked once its labour has been moved.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/plant/ui/site_register_screen.h"
#include "tests/plant/ui/plant_store_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// The store's clock stands on 5 March 2026.
class SiteRegisterScreenTest : public PlantStoreTest {
 protected:
  void SetUp() override {
    PlantStoreTest::SetUp();
    auto& db = t.db();
    db.run("INSERT INTO boq (id, business_id, number, title, created_at) VALUES ('q1', 'biz', 'BQ1', 'Clinic', '2026-01-01')");
    db.run("INSERT INTO boq_bill (id, boq_id, number, title, sort) VALUES ('b1', 'q1', 1, 'Foundations', 1)");
    db.run("INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor, status) "
           "VALUES ('k1', 'biz', 'C-002', 'Clinic block', 'q1', 'rev', 100000, 'on_site')");
    db.run("INSERT INTO employee (id, business_id, name, created_at) VALUES ('e1', 'biz', 'Tafadzwa Ncube', '2026-01-01')");
    // The grade is saved through its action, which makes the id the lines refer to. Its minimum of
    // 260 is the 2.60 an hour used below.
    const json g = act("saveSiteGrade", json::array({{{"name", "Bricklayer, class 1"}, {"minRateMinor", 260}}}));
    // Stops here on a refusal, since reading the missing id on the next line would throw.
    ASSERT_TRUE(g.value("ok", false)) << g.dump();
    grade = g.at("id");
  }
  json screen(json args) { return plant::siteRegisterScreenView(*store->state(), args); }
  // Builds a line as the form holds it, with every value as text. The worker is an employee's id
  // or the word "casual", and a casual's name and ID number are filled in afterwards. The keys
  // must match the screen's own, because a whole line is compared with one the screen made.
  static json line(const std::string& worker, const std::string& hours, const std::string& rate,
                   const std::string& gradeId = "") {
    return {{"worker", worker}, {"name", ""}, {"idNo", ""}, {"grade", gradeId}, {"bill", "1"},
            {"hours", hours},   {"overtime", ""}, {"rate", rate}};
  }
  std::string grade;
};

TEST_F(SiteRegisterScreenTest, TheDaysLinesAreCostedAsTypedAndSavedThroughTheAction) {
  json v = screen({{"site", "k1"}, {"day", "2026-03-04"}});
  ASSERT_TRUE(v.at("allowed").get<bool>()) << v.dump();
  // This refers into v, so v must stay alive and unchanged while it is read. The later registers
  // are copied because their views are temporaries.
  const json& r0 = v.at("register");
  EXPECT_EQ(r0.at("heading"), "4 Mar 2026, not kept yet");
  EXPECT_EQ(r0.at("emptyText"), "Nobody on the register for this day. Add each worker.");
  // No earlier day is kept for this site, so there is nothing to copy.
  EXPECT_EQ(r0.at("copyLabel"), nullptr);
  EXPECT_EQ(v.at("grades").at("rows").at(0).at("minimum"), "2.60");
  // The week printed is the one from the Monday of the chosen Wednesday.
  EXPECT_EQ(v.at("head").at("printLabel"), "Print the week");
  EXPECT_EQ(v.at("head").at("printWeek"), json({{"contractId", "k1"}, {"weekStart", "2026-03-02"}}));

  // Adding a worker gives the first employee, the first bill and 8 hours with no rate.
  const json added = screen({{"site", "k1"}, {"day", "2026-03-04"}, {"op", "add"}}).at("register").at("typed");
  EXPECT_EQ(added.at("lines").at(0), line("e1", "8", ""));

  // The two lines take the two paths for a rate: the employee's is left blank for the grade to
  // fill, and the casual's is typed below the grade's minimum.
  json typed = {{"keptBy", "The site foreman"},
                {"notes", ""},
                {"lines", json::array({line("e1", "8", "", grade), line("casual", "7.5", "2.55", grade)})}};
  typed["lines"][1]["name"] = "Farai Moyo";
  typed["lines"][1]["idNo"] = "63-111K";
  const json r = screen({{"site", "k1"}, {"day", "2026-03-04"}, {"typed", typed}}).at("register");
  ASSERT_EQ(r.at("lines").size(), 2u);
  EXPECT_EQ(r.at("lines").at(0).at("rate"), "2.60");  // the grade's minimum filled in
  // 8 hours at 2.60.
  EXPECT_EQ(r.at("lines").at(0).at("cost"), "20.80");
  EXPECT_EQ(r.at("lines").at(0).at("pill"), nullptr);
  // 7.5 hours at 2.55 is 19.125, and the half cent rounds up. The total is then 20.80 + 19.13 =
  // 39.93.
  EXPECT_EQ(r.at("lines").at(1).at("cost"), "19.13");
  // A rate under the minimum only warns. The same line is accepted when the form is sent below.
  EXPECT_EQ(r.at("lines").at(1).at("pill"), (json{{"tone", "warn"}, {"text", "below 2.60"}}));
  EXPECT_EQ(r.at("total"), "39.93");

  json bad = typed;
  bad["lines"][1]["hours"] = "7.25";
  EXPECT_EQ(screen({{"site", "k1"}, {"day", "2026-03-04"}, {"typed", bad}, {"send", true}}).at("error"),
            "Line 2: hours such as 8 or 7.5.");
  // Starts again from the good form, so that the rate is the only thing wrong.
  bad = typed;
  bad["lines"][0]["rate"] = "2.605";
  EXPECT_EQ(screen({{"site", "k1"}, {"day", "2026-03-04"}, {"typed", bad}, {"send", true}}).at("error"),
            "Line 1: the rate an hour, such as 2.60.");

  const json sent = screen({{"site", "k1"}, {"day", "2026-03-04"}, {"typed", typed}, {"send", true}});
  ASSERT_TRUE(sent.contains("request")) << sent.dump();
  // The action and its arguments are used just as the view gave them, which checks that the two
  // agree on their shape.
  const json saved = act(sent.at("request").at("action"), sent.at("request").at("args"));
  ASSERT_TRUE(saved.value("ok", false)) << saved.dump();
  // The action works out the cost in minor units and must reach the 39.93 the screen showed before
  // saving.
  EXPECT_EQ(saved.at("costMinor"), 3993);
  const json said = screen({{"site", "k1"}, {"day", "2026-03-04"}, {"typed", typed}, {"result", saved}});
  EXPECT_EQ(said.at("doneText"), "The register for 4 Mar 2026 is saved: 2 on site, 39.93 to the job.");
  EXPECT_EQ(said.at("warnings"),
            json::array({"Farai Moyo is paid 2.55 an hour, below the Bricklayer, class 1 minimum of 2.60."}));
  // One entry, although the form was sent three times: the two bad forms gave an error and never
  // reached the action.
  EXPECT_EQ(auditOf("saveSiteDay").size(), 1u);

  // The next day offers to copy this one, and copying brings its lines as they were kept.
  const json next = screen({{"site", "k1"}, {"day", "2026-03-05"}}).at("register");
  EXPECT_EQ(next.at("copyLabel"), "Copy 4 Mar 2026");
  EXPECT_EQ(next.at("emptyText"), "Nobody on the register for this day. Add each worker, or copy the last day kept.");
  const json copied = screen({{"site", "k1"}, {"day", "2026-03-05"}, {"op", "copy"}}).at("register");
  EXPECT_EQ(copied.at("lines").at(1).at("name"), "Farai Moyo");
  // The kept rate is copied, not the grade's minimum. At 2.60 the casual's line would cost 19.50
  // and the total would be 40.30.
  EXPECT_EQ(copied.at("lines").at(1).at("rate"), "2.55");
  EXPECT_EQ(copied.at("total"), "39.93");
}

TEST_F(SiteRegisterScreenTest, ADaySentFromASitePhoneIsMarkedUntilTheTillSavesIt) {
  // The phone's name is saved with the day, and that is what the screen's mark is read from.
  const json d = act("saveSiteDay", json::array({{{"contractId", "k1"},
                                                 {"day", "2026-03-04"},
                                                 {"keptBy", "Farai"},
                                                 {"fromPhone", "Yard phone"},
                                                 {"lines", json::array({{{"employeeId", "e1"},
                                                                         {"hoursTenths", 80},
                                                                         {"rateMinor", 300}}})}}}));
  ASSERT_TRUE(d.value("ok", false)) << d.dump();
  const json r = screen({{"site", "k1"}, {"day", "2026-03-04"}}).at("register");
  EXPECT_EQ(r.at("heading"), "4 Mar 2026");
  EXPECT_EQ(r.at("fromPhone"), "Made on Yard phone.");
  // The mark belongs to the one day and does not carry over to the next.
  EXPECT_EQ(screen({{"site", "k1"}, {"day", "2026-03-05"}}).at("register").at("fromPhone"), nullptr);

  // Nothing is typed here, so the request is built from the lines already kept.
  const json sent = screen({{"site", "k1"}, {"day", "2026-03-04"}, {"send", true}});
  ASSERT_TRUE(sent.contains("request")) << sent.dump();
  const json saved = act(sent.at("request").at("action"), sent.at("request").at("args"));
  ASSERT_TRUE(saved.value("ok", false)) << saved.dump();
  // Saving from the screen replaces the day without a phone name, which clears the mark.
  EXPECT_EQ(screen({{"site", "k1"}, {"day", "2026-03-04"}}).at("register").at("fromPhone"), nullptr);
}

TEST_F(SiteRegisterScreenTest, AMovedMonthIsReadOnlyAndTheMonthEndPanelSaysSo) {
  // The day is in February while the clock stands in March. 8 hours at 300 is 2400, the 24.00 seen
  // in every sum below.
  const json d = act("saveSiteDay", json::array({{{"contractId", "k1"},
                                                 {"day", "2026-02-27"},
                                                 {"lines", json::array({{{"employeeId", "e1"},
                                                                         {"hoursTenths", 80},
                                                                         {"rateMinor", 300}}})}}}));
  ASSERT_TRUE(d.value("ok", false)) << d.dump();
  // The panel follows the month of the chosen day, not the month of the clock.
  json m = screen({{"site", "k1"}, {"day", "2026-02-27"}}).at("monthEnd");
  EXPECT_EQ(m.at("month"), "2026-02");
  EXPECT_EQ(m.at("sums").at(0), (json{{"label", "Site registers, all jobs"}, {"amount", "24.00"}}));
  // Nobody has been paid for this day, so the unpaid sum equals the whole of the registers.
  EXPECT_EQ(m.at("sums").at(3), (json{{"label", "On the registers and not yet paid"}, {"amount", "24.00"}}));
  EXPECT_EQ(m.at("moveLabel"), "Move it to Contract labour");
  // Asking changes nothing. The view only words the question and prepares the request, and the
  // month is locked once that request is carried out.
  const json ask = plant::labourMoveView(*store->state(), {{"month", "2026-02"}});
  EXPECT_EQ(ask.at("confirmText"),
            "Move 24.00 of 2026-02's site labour from Salaries and wages to Contract labour? That month's registers "
            "are then kept as they are.");
  const json moved = act(ask.at("request").at("action"), ask.at("request").at("args"));
  ASSERT_TRUE(moved.value("ok", false)) << moved.dump();
  EXPECT_EQ(plant::labourMoveView(*store->state(), {{"month", "2026-02"}, {"result", moved}}).at("doneText"),
            "24.00 moved to Contract labour, job by job.");

  const json v = screen({{"site", "k1"}, {"day", "2026-02-27"}});
  EXPECT_EQ(v.at("lockedText"),
            "2026-02's site labour has been moved to Contract labour, so this day is kept as it was.");
  // The lock shows in three places: the sentence, the editable flag and the missing save button.
  EXPECT_FALSE(v.at("register").at("editable").get<bool>());
  EXPECT_EQ(v.at("register").at("saveLabel"), nullptr);
  // The date is the day of the move by the store's clock, not a day in the month moved.
  EXPECT_EQ(v.at("monthEnd").at("movedText"), "Moved to Contract labour on 5 Mar 2026: 24.00.");
  EXPECT_EQ(v.at("monthEnd").at("moveLabel"), nullptr);
  EXPECT_EQ(auditOf("postLabourReclass").size(), 1u);
}

}  // namespace
}  // namespace kestro::testing
