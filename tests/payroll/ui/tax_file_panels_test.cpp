// The Returns screen's file panels as the view lays them out: who is held back from the TaRMS
// upload and what the button says, the earnings panel on a PAYE return with its two files, and
// the P4A on an NSSA return; and the PAYE return's note now that its file is built.
#include <gtest/gtest.h>

#include "app/payroll/ui/returns_screen.h"
#include "tests/payroll/ui/payroll_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Checks the file panels by saving employees and runs into a payroll store, then reading back the
// JSON that payroll::returnsView builds from the store's state. hire decides what each person
// lacks, post adds the pay runs, and view's arguments choose the open return or widen the upload.
// The panels depend on what is already saved, so employees and runs come before the view is read.
// The cumulative bonus test goes past the view and asks the store for the earnings cells directly.
class TaxFilePanelsTest : public PayrollTest {
 protected:
  void SetUp() override {
    PayrollTest::SetUp();
    // Fixed in mid-April 2026, so that March, the month opened below, is already over.
    clock.set("2026-04-16T08:00:00.000Z");
  }
  json view(const json& args = json::object()) { return payroll::returnsView(*store->state(), args); }

  // The TIN and the other details vary separately. With complete false, the TaRMS record is still
  // attached but national ID, birth date and position stay unset, which is what gets someone held
  // back. The returned id is what line() needs for a pay run.
  std::string hire(const std::string& name, std::optional<std::string> tin, bool complete = true) {
    payroll::Employee e;
    e.name = name;
    e.basicMinor = 100000;
    e.engagedOn = "2022-01-10";
    payroll::EmployeeTarms t;
    t.tin = std::move(tin);
    if (complete) {
      e.nationalId = "63 1234567 x 12";
      t.dateOfBirth = "1990-05-01";
      t.position = "Cashier";
    }
    e.tarms = t;
    return payroll().saveEmployee("biz", e, "owner");
  }
};

TEST_F(TaxFilePanelsTest, TheUploadPanel) {
  // One person for each outcome: Tendai can be registered, Anesu and Rudo already have TINs, and
  // Chipo lacks details.
  hire("Tendai Moyo", std::nullopt);
  hire("Anesu Dube", "1234567890");
  hire("Rudo Chikwanha", "2234567890");
  hire("Chipo", std::nullopt, false);
  const json u = view()["upload"];
  EXPECT_EQ(u["heading"], "Register employees on TaRMS");
  EXPECT_EQ(u["text"],
            "TaRMS takes PAYE only for employees it has registered. This makes TaRMS's own employee upload, filled in "
            "from Payroll: national ID, names, birth date, dates employed and position. 2 already have a TIN and are "
            "left off.");
  // A one-word name counts as having no last name. The engagement date is always set by hire, so
  // it is not among the things missing.
  EXPECT_EQ(u["held"], (json::array({{{"pill", "Held back"},
                                      {"text", "Chipo: no national ID, no last name, no date of birth, no position. "
                                               "Fill it in under Payroll."}}})));
  EXPECT_EQ(u["saveLabel"], "Save the upload for 1 employee");
  EXPECT_TRUE(u["saveEnabled"]);

  // Including the registered adds Anesu and Rudo to Tendai, 1 + 2 = 3. Chipo is still not counted,
  // since a TIN is not all that is missing.
  const json all = view({{"includeRegistered", true}})["upload"];
  EXPECT_EQ(all["saveLabel"], "Save the upload for 3 employees");
  EXPECT_EQ(all["text"].get<std::string>().find("left off"), std::string::npos);
}

TEST_F(TaxFilePanelsTest, NobodyToRegister) {
  hire("Anesu Dube", "1234567890");
  const json u = view()["upload"];
  EXPECT_EQ(u["saveLabel"], "Nobody to register");
  EXPECT_FALSE(u["saveEnabled"]);
  // One person needs the singular wording, "has" and "is", where the test above expects "have" and
  // "are".
  EXPECT_NE(u["text"].get<std::string>().find(" 1 already has a TIN and is left off."), std::string::npos);
}

TEST_F(TaxFilePanelsTest, EarningsOnThePayeReturnAndTheP4aOnNssas) {
  const std::string a = hire("Tendai Moyo", "1234567890");
  const std::string b = hire("Chipo", std::nullopt, false);
  ASSERT_TRUE(post("2026-03-01", "2026-03-31", json::array({line(a), line(b)})).value("ok", false));

  const json paye = view({{"open", {{"head", "paye"}, {"month", "2026-03"}}}})["open"];
  const json& e = paye["earnings"];
  EXPECT_EQ(e["heading"], "Earnings for TaRMS");
  // This panel names only the missing TIN and national ID, although Chipo also lacks a last name,
  // birth date and position.
  EXPECT_EQ(e["held"], (json::array({{{"pill", "Left off"},
                                      {"text", "Chipo: no TIN, no national ID. TaRMS needs them registered first."}}})));
  // The counts are of employees who go in each file. Tendai, engaged in 2022 and still employed,
  // is FDS; Chipo is left off, so the other file has 0 and cannot be saved.
  EXPECT_EQ(e["files"][0], (json{{"which", "fds"}, {"label", "FDS file (1)"}, {"enabled", true}}));
  EXPECT_EQ(e["files"][1], (json{{"which", "nonFds"}, {"label", "Non-FDS file (0)"}, {"enabled", false}}));
  EXPECT_EQ(paye["templateNote"],
            "The file to upload to TaRMS is laid out in the columns of ZIMRA's Employee Earnings Upload template.");
  EXPECT_FALSE(paye.contains("p4a"));

  const json nssa = view({{"open", {{"head", "nssa"}, {"month", "2026-03"}}}})["open"];
  const json& p = nssa["p4a"];
  EXPECT_EQ(p["heading"], "NSSA remittance advice (P4A)");
  EXPECT_EQ(p["text"],
            "NSSA's own form, filled in: pension contributions (POBS) and the WCIF premium (APWCS). SSR not set, "
            "industry code not set, WCIF rate not set.");
  // Chipo counts here: being left off the TaRMS earnings does not take anyone out of the NSSA
  // figures.
  EXPECT_EQ(p["rows"][0], (json::array({"Number of employees", "2", "2"})));
  EXPECT_EQ(p["rows"][1][2], "$0.00") << "no WCIF rate: nil";
  EXPECT_EQ(p["notes"].size(), 3u);
  EXPECT_EQ(p["saveLabel"], "Save the P4A");
  EXPECT_FALSE(nssa.contains("earnings"));
  EXPECT_NE(nssa["templateNote"].get<std::string>().find("until then, type these figures in from this page."),
            std::string::npos);
}

}  // namespace
}  // namespace kestro::testing

namespace kestro::testing {
namespace {

TEST_F(TaxFilePanelsTest, FebruarysCumulativeBonus) {
  const std::string a = hire("Tendai Moyo", "1234567890");
  ASSERT_TRUE(post("2026-01-01", "2026-01-31", json::array({line(a, {{"bonusMinor", 10000}})})).value("ok", false));
  // Pay from the payroll used before, through January, with its own bonus.
  payroll::PayrollOpening before;
  before.year = 2026;
  before.throughMonth = 1;
  before.grossMinor = 120000;
  before.bonusMinor = 5000;
  // The store's saveOpeningYtd refuses an opening over months that already have a payslip. Saving
  // through payroll() lets January have both a posted run and an opening, so the test can see both
  // bonuses counted.
  payroll().saveOpening("biz", a, 2026, before, std::string("owner"));
  ASSERT_TRUE(post("2026-02-01", "2026-02-28", json::array({line(a, {{"bonusMinor", 2500}})})).value("ok", false));

  const json feb = store->call("tarmsEarningsFor", json::array({"2026-02"}));
  ASSERT_EQ(feb["fds"].size(), 1u);
  EXPECT_EQ(feb["fds"][0]["cells"][10], 2500) << "this month's bonus";
  // 10000 posted plus 5000 from the opening is 15000. February's own 2500 stays out of this cell.
  EXPECT_EQ(feb["fds"][0]["cells"][50], 15000) << "January's bonus and the opening's";
  const json jan = store->call("tarmsEarningsFor", json::array({"2026-01"}));
  // The cell is null, not 0, and the opening is not counted either, because it covers January
  // itself.
  EXPECT_TRUE(jan["fds"][0]["cells"][50].is_null()) << "nothing before January";
}

}  // namespace
}  // namespace kestro::testing
