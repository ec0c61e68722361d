/*
 * Checks how the job costs screen budgets a contract made from a priced bill and takes estimates
 * of what is still to come. The budget is worked out from the prices, an estimate is saved through
 * the store, and the screen is read again to see it. The report and the print then have to agree
 * with the same contract.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/plant/ui/job_costs_screen.h"
#include "tests/contracting/priced_contract.h"
#include "tests/plant/ui/plant_store_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

class JobCostsScreenTest : public PlantStoreTest {
 protected:
  json screen(json args) { return plant::jobCostsScreenView(*store->state(), args); }

  // A contract made from a bill of two bills priced 115,000.00 and 34,500.00.
  void contract() {
    // The last argument is the sum of the two bills in minor units: 11500000 + 3450000.
    contracting::testing::pricedContract(t.db(), "c1", contracting::testing::foundationsAndWalls(), 14950000);
  }
};

TEST_F(JobCostsScreenTest, WithoutContractsItSaysHowAJobIsCosted) {
  const json v = screen(json::object());
  ASSERT_TRUE(v.at("allowed").get<bool>());
  EXPECT_EQ(v.at("empty"), "No contracts yet. A job is costed once its contract is made from a priced bill.");
}

TEST_F(JobCostsScreenTest, TheBudgetAndEstimatesOfTheChosenContract) {
  contract();
  json v = screen(json::object());
  EXPECT_EQ(v.at("head").at("contractId"), "c1");
  // Taking off a 15% markup means dividing by 1.15: 149,500.00 becomes 130,000.00. The margin is
  // 19,500.00 of 149,500.00, or 13.0%.
  EXPECT_EQ(v.at("boxes").at(1).at("value"), "$130,000.00, 13.0% margin");
  EXPECT_EQ(v.at("basis"),
            "Budget at cost: built-up items before their markup (0.0% of the bill), the rest less 15.0% (the usual "
            "15%; set the contract's own markup on the contract).");
  EXPECT_EQ(v.at("rows").at(0).at("bill"), "1. Foundations");
  EXPECT_EQ(v.at("rows").at(0).at("spent"), "0.00");
  // The second bill's budget, 34,500.00 / 1.15, none of it spent.
  EXPECT_EQ(v.at("rows").at(1).at("estimate").at("hint"), "30,000.00");
  EXPECT_EQ(v.at("totalRow").at("bill"), "The whole job");
  EXPECT_EQ(v.at("sources").at("empty"), "No costs yet.");

  // Three decimals are refused, and the error names the bill.
  json r = act("saveJobEstimate", json::array({"c1", 2, "12.345"}));
  EXPECT_EQ(r.at("error"), "Bill 2: an amount such as 1,200.00, or empty for the budget not yet spent.");
  r = act("saveJobEstimate", json::array({"c1", 2, "1,200.50"}));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  v = screen({{"contractId", "c1"}});
  EXPECT_EQ(v.at("rows").at(1).at("stillToCome"), "1,200.50");
  EXPECT_EQ(v.at("rows").at(1).at("estimatedPill"), "estimated");
  // The field gets the amount without its thousands comma, unlike the text shown.
  EXPECT_EQ(v.at("rows").at(1).at("estimate").at("value"), "1200.50");
  // An empty amount takes the estimate away, so the unspent budget counts again.
  ASSERT_TRUE(act("saveJobEstimate", json::array({"c1", 2, ""})).value("ok", false));
  EXPECT_EQ(screen({{"contractId", "c1"}}).at("rows").at(1).at("stillToCome"), "30,000.00");

  const json report = act("jobCostReport", json::array({"c1", "2026-03-31"}));
  EXPECT_EQ(report.at("budget").at("totalMinor"), 13000000);
  // The same margin in hundredths of a percent: 13.04%.
  EXPECT_EQ(report.at("budgetMarginBp"), 1304);
  const json print = plant::jobCostPrintView(*store->state(), {{"contractId", "c1"}});
  EXPECT_EQ(print.at("jobName"), "C-001 job cost report");
  EXPECT_TRUE(act("jobCostAlerts", json::array()).is_array());
}

}  // namespace
}  // namespace kestro::testing
