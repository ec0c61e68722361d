// The Payroll screen's view: who may see it, the run's choices and default periods, the rows of
// the people paid, the sentences with nobody to pay, and the past runs with their payslips.
#include <gtest/gtest.h>

#include "app/payroll/payslip_paper.h"
#include "app/payroll/ui/payroll_screen.h"
#include "tests/payroll/ui/payroll_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Weekly and daily staff share one Monday-to-Sunday week. A fortnight ends on that same Sunday but
// starts a week earlier: from 16 December 2026 the week is the 14th to the 20th and the fortnight
// the 7th to the 20th. A month is the calendar month of today, so 10 February 2026 gives the 1st
// to the 28th.
TEST(DefaultPayPeriod, ByFrequencyFromToday) {
  struct Case {
    std::string frequency, today, start, end;
  };
  // The rows sit on the edges: a Sunday still belongs to the week it closes, a week may run over
  // the new year, a leap February ends on the 29th, and the last day of December stays in
  // December.
  const Case cases[] = {
      {"weekly", "2026-12-16", "2026-12-14", "2026-12-20"},  // a Wednesday: to the coming Sunday
      {"weekly", "2026-12-20", "2026-12-14", "2026-12-20"},  // a Sunday: that day
      {"daily", "2026-12-31", "2026-12-28", "2027-01-03"},
      {"fortnightly", "2026-12-16", "2026-12-07", "2026-12-20"},
      {"monthly", "2026-02-10", "2026-02-01", "2026-02-28"},
      {"monthly", "2028-02-29", "2028-02-01", "2028-02-29"},
      {"monthly", "2026-12-31", "2026-12-01", "2026-12-31"},
  };
  for (const Case& c : cases) {
    const payroll::PayPeriod p = payroll::defaultPayPeriod(c.frequency, c.today);
    // Both dates are joined into one string, so a failure prints the whole period, and the
    // frequency and today after it tell which row of the table broke.
    EXPECT_EQ(p.start + " " + p.end, c.start + " " + c.end) << c.frequency << " " << c.today;
  }
}

class PayrollScreenTest : public PayrollTest {
 protected:
  // The view is worked out afresh from the store's state at each call, so it shows whatever a test
  // has saved or posted just before. An empty object stands for the screen with nothing chosen
  // yet.
  json view(const json& args = json::object()) { return payroll::payrollView(*store->state(), args); }
};

TEST_F(PayrollScreenTest, ACashierSeesOnlyWhyNot) {
  logInWith(*store, {"sell"});
  const json v = view();
  // Comparing the whole object, not single keys, is what shows that no names, pay or past runs
  // come along with the refusal. A key added to the denied view fails here.
  EXPECT_EQ(v, (json{{"title", "Payroll"},
                     {"allowed", false},
                     {"deniedTitle", "This screen is for the owner or a manager"},
                     {"deniedText", "Payroll shows what every member of staff is paid. It is not a cashier's screen."}}));
}

TEST_F(PayrollScreenTest, WhoIsPaidOnTheChosenRun) {
  EXPECT_EQ(view()["empty"], "Nobody is on the payroll yet.");
  EXPECT_FALSE(view()["calculateEnabled"]);
  const std::string a = addEmployee("Anesu", 150000);
  addEmployee("Chipo", 2000, "daily", /*nssaExempt=*/true);
  // No frequency is passed, so this also pins the run chosen by default when there are both
  // monthly and daily staff.
  const json monthly = view();
  EXPECT_EQ(monthly["frequency"], "monthly");
  EXPECT_EQ(monthly["frequencies"][0]["label"], "Monthly paid staff");
  EXPECT_EQ(monthly["frequencies"][1]["label"], "Fortnightly paid staff (nobody yet)");
  EXPECT_EQ(monthly["period"], (json{{"start", "2026-03-01"}, {"end", "2026-03-31"}}));  // the fixture's 5 March
  // The array is compared whole, so Chipo, who is paid daily, must be absent from the monthly run.
  // The stored 150000 is in cents and shows as $1,500.00.
  EXPECT_EQ(monthly["employees"], json::array({{{"id", a}, {"name", "Anesu"}, {"note", "No NSSA number recorded"},
                                               {"basic", "$1,500.00"}}}));
  EXPECT_TRUE(monthly["calculateEnabled"]);
  EXPECT_EQ(monthly["frequencyNote"], "The monthly table is applied to each person's pay for the month as it stands.");

  // Changing the frequency swaps the people, the label of the rate and the default period
  // together. Row 0 is now Chipo, and 5 March gives the week of 2 to 8 March.
  const json daily = view({{"frequency", "daily"}});
  EXPECT_EQ(daily["basicLabel"], "Day rate");
  EXPECT_TRUE(daily["asksDays"]);
  EXPECT_EQ(daily["employees"][0]["note"], "Not liable to NSSA");
  EXPECT_EQ(daily["period"], (json{{"start", "2026-03-02"}, {"end", "2026-03-08"}}));  // a Thursday
  // There are staff on other runs, so the sentence names the chosen run instead of saying that the
  // payroll has nobody at all.
  EXPECT_EQ(view({{"frequency", "weekly"}})["empty"],
            "Nobody is paid weekly. Choose another run above, or change how somebody is paid.");
  EXPECT_EQ(view({{"frequency", "daily"}})["empty"], nullptr);

  // An employee given a leaving date is saved inactive and leaves the list.
  auto e = *payroll().employee("biz", a);
  // The record is read back from the service before it is changed, so the save starts from what is
  // stored and alters the leaving date alone.
  e.terminatedOn = "2026-02-28";
  payroll().saveEmployee("biz", e, "owner");
  // Chipo is still on the daily run, hence the sentence about this run and not the one for an
  // empty payroll.
  EXPECT_EQ(view()["empty"], "Nobody is paid monthly. Choose another run above, or change how somebody is paid.");
}

TEST_F(PayrollScreenTest, PastRunsAndTheirPayslips) {
  const std::string a = addEmployee("Anesu", 150000);
  // February is posted while the clock stands at 5 March, which keeps the period and the posting
  // date apart in the checks below.
  ASSERT_TRUE(post("2026-02-01", "2026-02-28", json::array({line(a)})).value("ok", false));
  const json v = view();
  // An assertion that stops the test, because the lines after it index the first run.
  ASSERT_EQ(v["runs"].size(), 1u);
  EXPECT_EQ(v["runs"][0]["period"], "2026-02-01 to 2026-02-28");
  EXPECT_EQ(v["runs"][0]["paid"], "Monthly");
  EXPECT_EQ(v["runs"][0]["status"], "Posted");
  EXPECT_EQ(v["runs"][0]["posted"], "5 Mar 2026");
  EXPECT_TRUE(v["payslips"].is_null());
  // The id is taken from the row of the list itself, so the test follows the path from a past run
  // to its payslips. Without a runId the payslips stay null.
  const json opened = view({{"runId", v["runs"][0]["id"]}});
  EXPECT_EQ(opened["payslips"]["heading"], "Payslips for 2026-02-01 to 2026-02-28");
  EXPECT_EQ(opened["payslips"]["rows"][0]["employee"], "Anesu");
  EXPECT_EQ(opened["payslips"]["rows"][0]["gross"], "$1,500.00");
}

}  // namespace
}  // namespace kestro::testing

namespace kestro::testing {
namespace {

TEST_F(PayrollScreenTest, ACalculatedRunInThePagesWords) {
  const std::string a = addEmployee("Anesu", 150000);
  const std::string b = addEmployee("Blessing", 50000);
  // Entries are keyed by employee id and hold text as typed. Despite its name, bonusMinor is in
  // dollars here: "100.00" becomes 10000 cents, and 150000 + 10000 gives the gross of $1,600.00.
  const json entries = {{a, {{"ticked", true}, {"bonusMinor", "100.00"}}}, {b, {{"ticked", false}}}};
  const json v = view({{"start", "2026-02-01"}, {"end", "2026-02-28"}, {"entries", entries}, {"calculate", true}});
  const json& r = v["result"];
  ASSERT_EQ(r["rows"].size(), 1u);
  EXPECT_EQ(r["rows"][0]["employee"], "Anesu");
  EXPECT_EQ(r["rows"][0]["gross"], "$1,600.00");
  EXPECT_EQ(r["total"]["employee"], "Total for 1 staff");
  // The lines have the shape that posting takes: the ticked people alone, the amounts already in
  // cents and the tick itself dropped.
  EXPECT_EQ(r["lines"], json::array({{{"employeeId", a}, {"extra", {{"bonusMinor", 10000}}}}}));
  EXPECT_TRUE(r["mayPost"]);
  EXPECT_EQ(r["dues"][0]["due"], "10 Mar 2026");

  // The lines the view gives are the ones posted; the same period again is refused, with no button.
  ASSERT_TRUE(post("2026-02-01", "2026-02-28", r["lines"]).value("ok", false));
  // The arguments are the same as before. The answer differs because the state now holds the
  // posted February run.
  const json again = view({{"start", "2026-02-01"}, {"end", "2026-02-28"}, {"entries", entries}, {"calculate", true}});
  EXPECT_EQ(again["result"]["alreadyRun"]["text"],
            "A monthly payroll exists for the period ending 28 Feb 2026. Running it again would pay everybody a second "
            "time, so it is refused.");
  EXPECT_FALSE(again["result"]["mayPost"]);

  // March is used from here on because February is already posted, and that refusal would hide the
  // one being tested.
  const json typo = {{a, {{"ticked", true}, {"bonusMinor", "ten"}}}};
  const json bad = view({{"start", "2026-03-01"}, {"end", "2026-03-31"}, {"entries", typo}, {"calculate", true}});
  EXPECT_EQ(bad["result"]["problems"], json::array({"Anesu: every amount is nil or more, in whole cents."}));
  EXPECT_FALSE(bad["result"]["mayPost"]);
  // Somebody not sent yet is ticked; unticking everybody leaves nobody.
  const json all = view({{"start", "2026-03-01"}, {"end", "2026-03-31"}, {"entries", json::object()}, {"calculate", true}});
  EXPECT_EQ(all["result"]["rows"].size(), 2u);
  // Both ticks must be sent as false, since a person left out of the entries counts as ticked.
  const json unticked = {{a, {{"ticked", false}}}, {b, {{"ticked", false}}}};
  const json none = view({{"start", "2026-03-01"}, {"end", "2026-03-31"}, {"entries", unticked}, {"calculate", true}});
  EXPECT_EQ(none["result"]["nobody"]["text"], "Tick at least one person.");
}

}  // namespace
}  // namespace kestro::testing

namespace kestro::testing {
namespace {

TEST_F(PayrollScreenTest, AddingSomebodyReadsThePayAsMoney) {
  EXPECT_TRUE(view()["add"]["employee"].is_null());  // no name yet
  // The name is trimmed and the thousands comma dropped, so "1,250.50" becomes 125050 cents.
  // Fields not typed are filled in: the engagement date is the clock's day, and a missing NSSA
  // number is null.
  const json weekly = view({{"add", {{"name", " Rudo "}, {"payFrequency", "weekly"}, {"basic", "1,250.50"}}}})["add"];
  EXPECT_EQ(weekly["basicLabel"], "Basic pay for a week (USD)");
  EXPECT_EQ(weekly["employee"], (json{{"name", "Rudo"}, {"payFrequency", "weekly"}, {"basicMinor", 125050},
                                      {"nssaNumber", nullptr}, {"engagedOn", "2026-03-05"}, {"currency", "USD"},
                                      {"nssaExempt", false}, {"active", true}}));
  EXPECT_EQ(weekly["savedText"], "Saved Rudo.");
  EXPECT_EQ(view({{"add", {{"payFrequency", "daily"}}}})["add"]["basicLabel"], "Pay for one day (USD)");
  // The name is good, so the null employee comes from the pay alone. The view gives a problem to
  // show and no half-read record to save.
  const json bad = view({{"add", {{"name", "Rudo"}, {"basic", "12.3.4"}}}})["add"];
  EXPECT_TRUE(bad["problem"].is_string());
  EXPECT_TRUE(bad["employee"].is_null());
}

}  // namespace
}  // namespace kestro::testing

namespace kestro::testing {
namespace {

TEST_F(PayrollScreenTest, TheEditorSavesWhatIsTypedWithTheVersionOpened) {
  const std::string a = addEmployee("Anesu", 150000);
  // The TIN has nine digits once its blanks are gone. That earns a note but does not stop the
  // save: the employee below still carries it.
  const json typed = {{"payFrequency", "weekly"}, {"basic", "350.00"}, {"tin", "1234 567 89"},
                      {"terminatedOn", "2026-03-01"}, {"maritalStatus", "married"}};
  const json ed = view({{"edit", {{"id", a}, {"typed", typed}}}})["editor"];
  EXPECT_EQ(ed["heading"], "Editing Anesu");
  // The values are what is stored, written plainly without a sign or comma. What was typed goes
  // into the employee instead, where "350.00" becomes 35000.
  EXPECT_EQ(ed["values"]["basic"], "1500.00");
  EXPECT_EQ(ed["frequencyNote"], "The rate below is now for one week. Change it to match.");
  EXPECT_EQ(ed["tinNote"], "A TIN is ten digits.");
  const json& e = ed["employee"];
  EXPECT_EQ(e["basicMinor"], 35000);
  EXPECT_EQ(e["tarms"]["tin"], "123456789");  // blanks removed
  EXPECT_EQ(e["active"], false);              // a leaving date saves them inactive
  // The version is the one the editor was opened with. After the first save below, e still says 1,
  // and that is how the second save is known to be out of date.
  EXPECT_EQ(e["version"], 1);

  // Saved through the service operation the page calls; an older copy is then refused.
  EXPECT_EQ(store->call("payroll.saveEmployee", json::array({nullptr, e})), a);
  const auto saved = payroll().employee("biz", a);
  EXPECT_EQ(saved->payFrequency, "weekly");
  EXPECT_FALSE(saved->active);
  // Marital status was typed as a flat field and is stored under tarms, beside the TIN.
  EXPECT_EQ(saved->tarms->maritalStatus, "married");
  EXPECT_THROW(store->call("payroll.saveEmployee", json::array({nullptr, e})), std::exception);
}

}  // namespace
}  // namespace kestro::testing

namespace kestro::testing {
namespace {

TEST_F(PayrollScreenTest, PayBeforeKestroIsReadAsTypedAndSaved) {
  const std::string a = addEmployee("Anesu", 150000);
  const json typed = {{"throughMonth", "2"}, {"grossMinor", "3,000.00"}, {"payeMinor", "700.50"}};
  const json panel = view({{"edit", {{"id", a}, {"opening", typed}}}})["editor"]["opening"];
  EXPECT_EQ(panel["heading"], "Pay earlier in 2026, before Kestro");
  // The index matches the month number: entry 2 covers the first two months, as throughMonth "2"
  // does.
  EXPECT_EQ(panel["months"][2]["label"], "January to February");
  EXPECT_EQ(panel["fields"][0]["label"], "Gross pay to date (USD)");
  // Nothing is stored for the year yet, so there is nothing to remove. The label appears once the
  // figures are saved.
  EXPECT_TRUE(panel["removeLabel"].is_null());
  // The typed amounts are read into cents, "3,000.00" as 300000, and an amount left out, such as
  // the bonus, counts as 0.
  const json& f = panel["figures"];
  EXPECT_EQ(f["grossMinor"], 300000);
  EXPECT_EQ(f["payeMinor"], 70050);
  EXPECT_EQ(f["bonusMinor"], 0);
  ASSERT_TRUE(store->call("saveOpeningYtd", json::array({a, panel["year"], f})).value("ok", false));
  const json again = view({{"edit", {{"id", a}}}})["editor"]["opening"];
  EXPECT_EQ(again["values"]["grossMinor"], "3000.00");
  EXPECT_EQ(again["removeLabel"], "Remove");
  // One unreadable amount withholds all the figures, even though the month is valid.
  EXPECT_TRUE(view({{"edit", {{"id", a}, {"opening", {{"throughMonth", "2"}, {"nssaMinor", "x"}}}}}})["editor"]["opening"]
                  ["figures"].is_null());
}

}  // namespace
}  // namespace kestro::testing
