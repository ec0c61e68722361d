// The Returns screen's view: the overview's rows and pills, and an opened PAYE return with its
// checks, employees, TaRMS's comparison, filing and payment sections and the liability.
#include <gtest/gtest.h>

#include "app/payroll/ui/returns_screen.h"
#include "tests/payroll/ui/payroll_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// The payroll fixture moved on to 16 April 2026, when March is the month before and its return is
// past due. The base SetUp runs first, so the clock is changed on a fixture already built. Each
// view is worked afresh from the store's state.
class ReturnsScreenTest : public PayrollTest {
 protected:
  void SetUp() override {
    PayrollTest::SetUp();
    clock.set("2026-04-16T08:00:00.000Z");
  }
  json view(const json& args = json::object()) { return payroll::returnsView(*store->state(), args); }
};

// The employee is added without a national ID or TIN, so March's PAYE return is held back. The
// same gap shows as the row's note, a blocking check, the missing TIN, a filing form that cannot
// be used and a line on the paper.
TEST_F(ReturnsScreenTest, TheOverviewAndAnOpenedPayeReturn) {
  const std::string a = addEmployee("Anesu", 150000);
  ASSERT_TRUE(post("2026-03-01", "2026-03-31", json::array({line(a)})).value("ok", false));
  const json v = view();
  ASSERT_EQ(v["rows"].size(), 8u);  // April and March, PAYE and NSSA, then the year's four QPDs
  EXPECT_EQ(v["rows"][4]["returnName"], "QPD (ITF 12B)");
  EXPECT_EQ(v["rows"][4]["period"], "QPD 1 (10%) 2026");
  EXPECT_EQ(v["rows"][4]["pill"], "Nothing to file");
  // A row with nothing to file has no button to open it.
  EXPECT_TRUE(v["rows"][4]["openLabel"].is_null());
  EXPECT_EQ(v["rows"][0]["pill"], "Nothing to file");
  EXPECT_TRUE(v["rows"][0]["openLabel"].is_null());
  EXPECT_EQ(v["rows"][2]["returnName"], "PAYE");
  EXPECT_EQ(v["rows"][2]["pill"], "Needs attention");
  EXPECT_EQ(v["rows"][2]["note"], "Anesu: No national ID. TaRMS cannot register an employee without one. "
                                  "Anesu: No TIN. Register them in TaRMS, then type the TIN it gives here.");
  EXPECT_EQ(v["rows"][2]["due"], "5 Apr 2026");
  EXPECT_EQ(v["rows"][2]["openLabel"], "Open");

  const std::int64_t paye = store->call("payeReturnFor", json::array({"2026-03"}))["amountMinor"];
  // Typed in 59.04 above what the payslips deducted, which gives the pill its amount and brings up
  // the choice to recover it from staff.
  ASSERT_TRUE(store->call("saveTarmsPaye", json::array({"2026-03", paye + 5904})).value("ok", false));
  // What was typed travels with the request, and 12.5 is read as 12.50, or 1250 cents.
  const json o = view({{"open", {{"head", "paye"}, {"month", "2026-03"}}}, {"typed", {{"payAmount", "12.5"}}}})["open"];
  EXPECT_EQ(o["heading"], "PAYE return for March 2026");
  EXPECT_EQ(o["dueText"], "Return to ZIMRA on TaRMS by 5 Apr 2026, paid by 10 Apr 2026.");
  EXPECT_EQ(o["checks"][0], (json{{"pill", "Passed"}, {"kind", "ok"}, {"text", "1 payslip from posted runs."}}));
  EXPECT_EQ(o["checks"][3]["pill"], "Stops filing");
  EXPECT_EQ(o["rows"][0][1], "none");
  EXPECT_EQ(o["tarms"]["pill"], "TaRMS differs by $59.04");
  EXPECT_EQ(o["tarms"]["buttons"][0]["label"], "Recover from staff");
  EXPECT_FALSE(o["filed"]["mayMark"]);
  EXPECT_EQ(o["filed"]["notReadyText"], "Clear what stops filing first.");
  EXPECT_EQ(o["paid"]["form"]["amount"]["minor"], 1250);
  EXPECT_EQ(o["liability"]["heading"], "PAYE Payable explained by its returns");
  EXPECT_EQ(o["liability"]["rows"][0]["label"], "March 2026, not yet paid");
  // The row that is already open offers to close instead.
  EXPECT_EQ(view({{"open", {{"head", "paye"}, {"month", "2026-03"}}}})["rows"][2]["openLabel"], "Close");

  // The paper printed for review.
  const std::string paper = o["print"]["html"];
  // Plain pieces of text are looked for, so the layout of the paper may change without breaking
  // this.
  for (const char* text : {"PAYE return for March 2026", "Anesu, no TIN", "PAYE and AIDS levy on TaRMS",
                           "TaRMS less deducted", "Stops filing: Anesu: No national ID.", "Not yet filed",
                           "A working paper prepared from the books of account"}) {
    EXPECT_NE(paper.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kestro::testing
