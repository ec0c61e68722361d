// The Income tax view of Tax Reports as C++ writes it: the second QPD schedule's shortfalls,
// what the tax payable part says for each legal form, and the typed amounts read as money.
#include <gtest/gtest.h>

#include "app/fiscal/ui/actions_vat.h"
#include "tests/payroll/ui/income_tax_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Runs the real view function on the store's state and checks the JSON that the screen would draw.
// The fixture's helpers first put sales, payments and the legal form in the database, and panel()
// then builds the view from them, with its arguments standing for what the user has typed or
// clicked. A view is a snapshot, so the tests build it again after each change.
class IncomeTaxPanelTest : public IncomeTaxTest {
 protected:
  json panel(json args = json::object()) {
    args["view"] = "income";
    if (!args.contains("year")) args["year"] = 2025;
    return fiscal::taxReportsScreenView(*store->state(), args);
  }
};

// Sales of 10,000.00 give 2,400.00 of tax and 72.00 of levy. The four payments of 250.00 cover the
// 1,000.00 estimate on time but not that tax.
TEST_F(IncomeTaxPanelTest, InstalmentsCoveredOnTheEstimateButShortOnTheTax) {
  setBusiness("legal_form", "company");
  trade(2025, 1000000);  // tax for the year 2,472.00
  ASSERT_EQ(errorOf(act("saveTaxYear", json::array({2025, "USD", {{"estimatedTaxMinor", 100000}}}))), "");
  for (const char* day : {"2025-03-20", "2025-06-20", "2025-09-20", "2025-12-15"}) {
    ASSERT_EQ(errorOf(act("addQpdPayment", json::array({2025, "USD", {{"paidOn", day}, {"amountMinor", 25000}, {"paidFrom", "bank"}}}))), "");
  }
  const json v = panel();
  EXPECT_EQ(v["rates"], "Tax 24.00%, AIDS levy 3.00% of the tax. Change them in Business Settings.");
  const json& s = v["schedule"];
  EXPECT_EQ(s["tax"], "$2,472.00 for 2025. Interest is charged by reference to the tax assessed rather than to the "
                      "estimate, so the second schedule below is the one that decides whether the shop is exposed.");
  EXPECT_EQ(s["table"]["rows"][0]["due"], "QPD1 \u00b7 25 Mar 2025");
  // This table measures against the estimate, so it shows nothing short; the shortfalls part
  // measures the same payments against the computed tax.
  EXPECT_EQ(s["table"]["rows"][0]["short"], "$0.00");
  EXPECT_FALSE(s["table"]["rows"][1]["flagged"].get<bool>());
  ASSERT_FALSE(s["shortfalls"].is_null());
  EXPECT_EQ(s["shortfalls"]["heading"],
            "Measured against the $2,472.00 the computation arrives at, the instalments were short");
  // QPD1 was covered even on the tax; the three later dates were not.
  EXPECT_EQ(s["shortfalls"]["lines"][0], "QPD2, due 25 Jun 2025: $365.20 short of the $865.20 that should have been paid by then.");
  EXPECT_EQ(s["shortfalls"]["lines"].size(), 3u);
  EXPECT_EQ(v["payable"]["post"]["enabled"], true);
  EXPECT_EQ(v["allowances"]["heading"], "No capital allowances were claimed for 2025");
}

TEST_F(IncomeTaxPanelTest, WhatTheTaxPayablePartSaysForEachForm) {
  trade(2025, 1000000);
  json v = panel();
  EXPECT_EQ(v["payable"]["title"], "Say what the business is");
  // The post key is absent when the form does not allow posting, but present and null once the tax
  // has been posted, so the two need different checks.
  EXPECT_FALSE(v["payable"].contains("post"));

  setBusiness("legal_form", "sole_trader");
  v = panel();
  EXPECT_EQ(v["payable"]["title"], "Sole trader: nothing is posted");
  EXPECT_EQ(v["payable"]["text"][0], "Taxable income for 2025: $10,000.00.");
  EXPECT_FALSE(v["payable"].contains("post"));

  setBusiness("legal_form", "company");
  v = panel({{"assessed", "2,480.5"}});
  EXPECT_EQ(v["payable"]["title"], "Not posted yet");
  ASSERT_EQ(errorOf(act("postIncomeTax", json::array({{{"year", 2025}, {"currency", "USD"}}}))), "");
  v = panel({{"assessed", "2,480.5"}});
  EXPECT_EQ(v["payable"]["title"], "Posted on 31 Dec 2025");
  EXPECT_TRUE(v["payable"]["post"].is_null());
  // The typed text is read as money: the comma is dropped and 2,480.5 becomes 248050 cents.
  EXPECT_EQ(v["payable"]["assess"]["amount"]["minor"], 248050);
  EXPECT_EQ(v["agreement"]["text"], "The direct and the indirect method both arrive at $10,000.00.");
  // A third decimal is refused instead of rounded, and the problem also disables the button.
  v = panel({{"assessed", "12.345"}});
  EXPECT_FALSE(v["payable"]["assess"]["amount"]["problem"].is_null());
  EXPECT_FALSE(v["payable"]["assess"]["enabled"].get<bool>());
}

TEST_F(IncomeTaxPanelTest, PrintingIsForThoseWhoMayPrintOnA4) {
  trade(2025, 1000000);
  json v = panel({{"print", true}});
  EXPECT_TRUE(v["print"]["allowed"].get<bool>());
  ASSERT_TRUE(v.contains("printJob"));
  EXPECT_NE(v["printJob"]["a4Page"].get<std::string>().find("Income Tax Computation"), std::string::npos);
  // This login can still open the view, but asking for the print now brings a refusal and no page.
  logInWith(*store, {"financialReports"});
  v = panel({{"print", true}});
  EXPECT_EQ(v["print"]["refusal"], "Printing the computation needs a manager or owner.");
  EXPECT_FALSE(v.contains("printJob"));
}

}  // namespace
}  // namespace kestro::testing
