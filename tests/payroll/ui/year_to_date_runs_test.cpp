// Year-to-date PAYE in the run preview: averaging over the months posted before, forecasting,
// employees who are not FDS, the notice for months the system lacks, pay from an older payroll,
// and the year's bonus exemption given once.
#include <gtest/gtest.h>

#include "tests/payroll/ui/payroll_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

class YearToDateRunsTest : public PayrollTest {
 protected:
  void useMethod(const std::string& method) {
    ASSERT_EQ(store->call("savePayrollRates", json::array({{{"payeMethod", method}}, false})), (json{{"ok", true}}));
  }
  std::string monthEnd(int month) {
    static const char* ends[] = {"31", "28", "31", "30", "31", "30", "31", "31", "30", "31", "30", "31"};
    return "2026-" + std::string(month < 10 ? "0" : "") + std::to_string(month) + "-" + ends[month - 1];
  }
  std::string monthStart(int month) { return monthEnd(month).substr(0, 8) + "01"; }
  json slipOf(const json& lines, int month) { return preview(monthStart(month), monthEnd(month), lines)["slips"][0]["slip"]; }
};

TEST_F(YearToDateRunsTest, AveragingInMarchCountsJanuaryAndFebruary) {
  useMethod("averaging");
  const std::string a = addEmployee("Anesu", 100000, "monthly", true);
  const json lines = json::array({line(a)});
  EXPECT_EQ(slipOf(lines, 1)["payeMinor"], 22145);
  ASSERT_EQ(postRefusal(monthStart(1), monthEnd(1), lines), "");
  ASSERT_EQ(postRefusal(monthStart(2), monthEnd(2), lines), "");
  // 664.35 for three months less the 442.90 already deducted.
  const json march = slipOf(lines, 3);
  EXPECT_EQ(march["payeMinor"], 66435 - 44290);
  EXPECT_EQ(march["taxAfterCreditsMinor"].get<std::int64_t>() + march["aidsLevyMinor"].get<std::int64_t>(),
            march["payeMinor"].get<std::int64_t>());
  EXPECT_EQ(march["netPayMinor"], 100000 - 22145);
  EXPECT_TRUE(preview(monthStart(3), monthEnd(3), lines)["notices"].empty());
}

TEST_F(YearToDateRunsTest, ForecastingAMonth) {
  useMethod("forecasting");
  const std::string a = addEmployee("Anesu", 100000, "monthly", true);
  ASSERT_EQ(postRefusal(monthStart(1), monthEnd(1), json::array({line(a)})), "");
  // February: 1000.00 to date and 1000.00 now, ten more months forecast: 12000.00 a year,
  // 2657.40 with the levy, less 221.45 deducted, over eleven months.
  EXPECT_EQ(slipOf(json::array({line(a)}), 2)["payeMinor"], 22145);
  // A bonus this month is forecast once, not for every month left.
  const json bonus = slipOf(json::array({line(a, {{"bonusMinor", 170000}})}), 2);
  EXPECT_EQ(bonus["bonusTaxableMinor"], 100000);
  // 13000.00 a year pays 2880.00, 2966.40 with the levy; less 221.45 leaves 2744.95 over 11.
  EXPECT_EQ(bonus["payeMinor"], 24954);
}

TEST_F(YearToDateRunsTest, WhoIsNotFdsLosesTheCredits) {
  useMethod("averaging");
  const std::string first = addEmployee("Anesu", 100000, "monthly", true);
  payroll::Employee later;
  later.name = "Blessing";
  later.basicMinor = 100000;
  later.nssaExempt = true;
  later.engagedOn = "2026-01-02";
  const std::string second = payroll().saveEmployee("biz", later, "owner");
  const json p = preview(monthStart(3), monthEnd(3),
                         json::array({line(first), line(second, {{"medicalAidMinor", 10000}})}));
  // Started on 1 January: FDS, with two months missing. Started on 2 January: taxed on the
  // monthly table, no credits, and no notice.
  EXPECT_EQ(p["notices"], json::array({"Anesu: 2 months of 2026 before this run are not in Kestro. Averaging counts "
                                       "the whole year, so enter their pay from the old payroll under Payroll, or "
                                       "less PAYE is deducted than TaRMS asks for."}));
  const json& b = p["slips"][1]["slip"];
  EXPECT_EQ(b["creditsMinor"], 0);
  EXPECT_EQ(b["taxAfterCreditsMinor"], 21500);
  EXPECT_EQ(b["payeMinor"], 22145);
  EXPECT_EQ(b["netPayMinor"], 100000 - 22145 - 10000);
}

TEST_F(YearToDateRunsTest, PayFromTheOldPayroll) {
  useMethod("averaging");
  const std::string a = addEmployee("Anesu", 100000, "monthly", true);
  const json lines = json::array({line(a)});
  const json september = preview(monthStart(9), monthEnd(9), lines);
  ASSERT_EQ(september["notices"].size(), 1u);
  EXPECT_EQ(september["notices"][0].get<std::string>().substr(0, 40), "Anesu: 8 months of 2026 before this run ");

  const json opening = {{"throughMonth", 8}, {"grossMinor", 800000}, {"payeMinor", 8 * 22145}};
  ASSERT_EQ(store->call("saveOpeningYtd", json::array({a, 2026, opening})), (json{{"ok", true}}));
  EXPECT_EQ(store->call("openingYtdFor", json::array({a, 2026}))["throughMonth"], 8);
  const json withOpening = preview(monthStart(9), monthEnd(9), lines);
  EXPECT_TRUE(withOpening["notices"].empty());
  EXPECT_EQ(withOpening["slips"][0]["slip"]["payeMinor"], 22145);

  // The opening may not cover months the system already paid.
  const std::string b = addEmployee("Blessing", 100000, "monthly", true);
  ASSERT_EQ(postRefusal(monthStart(1), monthEnd(1), json::array({line(b)})), "");
  EXPECT_EQ(store->call("saveOpeningYtd", json::array({b, 2026, opening})),
            (json{{"ok", false},
                  {"error", "Kestro already has 1 payslip for Blessing in those months. Enter only the months the "
                            "old payroll covered."}}));
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {json::array({"nobody", 2026, opening}), "No such employee."},
      {json::array({a, 2026, {{"throughMonth", 12}}}), "Say which month the old payroll runs to, from January to November."},
      {json::array({a, 2026, {{"throughMonth", 3}, {"grossMinor", 10.5}}}), "Every figure is an amount of nil or more."},
      {json::array({a, 2026, {{"throughMonth", 3}, {"grossMinor", 100}, {"bonusMinor", 101}}}),
       "Overtime and bonus are part of gross pay, so together they cannot be more than it."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store->call("saveOpeningYtd", c.args), (json{{"ok", false}, {"error", c.error}}));
  }
  ASSERT_EQ(store->call("saveOpeningYtd", json::array({a, 2026, nullptr})), (json{{"ok", true}}));
  EXPECT_EQ(store->call("openingYtdFor", json::array({a, 2026})), nullptr);
}

TEST_F(YearToDateRunsTest, TheBonusExemptionIsTheYears) {
  const std::string a = addEmployee("Anesu", 100000, "monthly", true);
  const json bonus = json::array({line(a, {{"bonusMinor", 50000}})});
  EXPECT_EQ(slipOf(bonus, 1)["bonusTaxableMinor"], 0);
  ASSERT_EQ(postRefusal(monthStart(1), monthEnd(1), bonus), "");
  // January used 500.00 of the 700.00: February's 500.00 has 200.00 free.
  EXPECT_EQ(slipOf(bonus, 2)["bonusTaxableMinor"], 30000);
  // Another year starts afresh.
  EXPECT_EQ(preview("2027-01-01", "2027-01-31", bonus)["slips"][0]["slip"]["bonusTaxableMinor"], 0);
}

TEST_F(YearToDateRunsTest, PayeByTheMethodNeverGoesBelowNothing) {
  useMethod("averaging");
  const std::string a = addEmployee("Anesu", 300000, "monthly", true);
  ASSERT_EQ(postRefusal(monthStart(1), monthEnd(1), json::array({line(a)})), "");
  // A month of far less pay: the year's average falls and January's PAYE already covers it.
  t.db().run("UPDATE employee SET basic_minor = 10000 WHERE id = ?1", {a});
  const json feb = slipOf(json::array({line(a)}), 2);
  EXPECT_EQ(feb["payeMinor"], 0);
  EXPECT_EQ(feb["netPayMinor"], 10000);
}

TEST_F(YearToDateRunsTest, TheMethodNeedsAnAnnualTable) {
  useMethod("averaging");
  const std::string a = addEmployee("Anesu", 100000, "monthly", true);
  payroll().payeTables("biz");
  t.db().run("UPDATE paye_band SET effective_from = '2027-01-01' WHERE currency = 'USD' AND period = 'annual'");
  EXPECT_EQ(preview(monthStart(3), monthEnd(3), json::array({line(a)}))["problems"],
            json::array({"There is no annual PAYE table in USD, which the averaging method needs."}));
}

}  // namespace
}  // namespace kestro::testing
