/*
 * Runs the salesReport action through the store, from its JSON arguments to its JSON answer, over
 * sales saved in the fixture's repository. It checks that a backwards period is refused, that a
 * filter narrows the figures but not the choices offered, and that the export comes with a file
 * name.
 */
#include <gtest/gtest.h>

#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;

class SalesReportActionTest : public testing::SubsystemActionsTest {
 protected:
  // Extends the base fixture's registry, so the store can resolve salesReport by name.
  std::shared_ptr<ActionRegistry> registry() override {
    auto r = SubsystemActionsTest::registry();
    registerSalesReportActions(*r);
    return r;
  }

  // Saves a sale with one payment for its full total and no line items, so the report's gross here
  // comes from the sale itself.
  void sell(const std::string& id, std::int64_t total, const std::string& method) {
    data::SaleDocument doc;
    doc.sale.id = id;
    doc.sale.businessId = "biz";
    doc.sale.branchId = "branch";
    doc.sale.tillId = "till";
    doc.sale.staffId = "owner";
    doc.sale.timestamp = "2026-03-05T08:00:00.000Z";
    doc.sale.currency = "USD";
    doc.sale.grandTotal = total;
    doc.sale.fiscalReceiptNo = "R-" + id;
    doc.payments.push_back({id + "-p", id, method, "manual", total, "USD", {}, {}, {}});
    repo.saveSale(doc, std::nullopt, {});
  }
};

TEST_F(SalesReportActionTest, TheReportComesWithItsChoicesAndItsExportWhenAsked) {
  sell("s1", 1000, "cash");
  sell("s2", 2500, "ecocash");
  try {
    store->call("salesReport", json::array({{{"from", "2026-03-31"}, {"to", "2026-03-01"}}}));
    ADD_FAILURE() << "a period backwards was read";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Choose a period whose first day is not after its last.");
  }

  const json answer = store->call(
      "salesReport", json::array({{{"from", "2026-03-01"}, {"to", "2026-03-31"}, {"filters", {{"method", "cash"}}},
                                   {"grouping", "day"}, {"export", true}}}));
  EXPECT_EQ(answer["report"]["currencies"][0]["receipts"], 1);
  EXPECT_EQ(answer["report"]["currencies"][0]["net"]["gross"], 1000);
  // The choices are not narrowed by the cash filter, and "account" is offered though neither sale
  // was left unpaid.
  EXPECT_EQ(answer["choices"]["methods"], json::array({"cash", "ecocash", "account"}));
  EXPECT_EQ(answer["choices"]["staff"][0]["name"], "Tendai");
  EXPECT_EQ(answer["fileName"], "sales-day-2026-03-01-to-2026-03-31.csv");
  EXPECT_NE(answer["csv"].get<std::string>().find("2026-03-05,1,10.00"), std::string::npos);
}

}  // namespace
}  // namespace kestro::state
