#include "app/stock/ui/expenses_screen.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::stock {
namespace {

using nlohmann::json;

class ExpensesScreenTest : public kestro::testing::SubsystemActionsTest {
 protected:
  void SetUp() override {
    SubsystemActionsTest::SetUp();
    t.db().run("UPDATE business SET vat_registered = 1 WHERE id = 'biz'");
    store->reloadContext();
  }
  json screen(json args = json::object()) { return expensesScreenView(*store->state(), args); }
  json formWith(std::vector<std::string> amounts, std::string supplier = "Bolt Supplies", std::string stated = "") {
    json form = screen()["blankForm"];
    form["supplier"]["name"] = supplier;
    form["statedVat"] = stated;
    json lines = json::array();
    for (const std::string& a : amounts) {
      json l = form["lines"][0];
      l["amount"] = a;
      lines.push_back(l);
    }
    form["lines"] = lines;
    return form;
  }
};

TEST_F(ExpensesScreenTest, ATwoLineInvoiceIsPreviewedSavedAsOneEntryAndListed) {
  const json form = formWith({"115.50", "23.10"}, "Bolt Supplies", "18.61");
  const json v = screen({{"form", form}});
  EXPECT_EQ(v["form"]["saveLabel"], "Save invoice (2 lines)");
  EXPECT_EQ(v["form"]["readout"][2]["value"], "$18.61");
  EXPECT_EQ(v["form"]["readout"][3]["value"], "$138.60");
  EXPECT_EQ(v["form"]["balances"], "Balances: $138.60 each side");
  EXPECT_EQ(v["form"]["journal"][0]["side"], "DR");
  EXPECT_EQ(v["form"]["vatNote"],
            "Without the supplier's VAT number this input tax cannot be supported on a return, and it will be listed "
            "separately for your practitioner.");
  ASSERT_TRUE(v["form"]["canSave"]);
  const json id = store->call("addExpenseInvoice", json::array({v["invoice"]}));
  ASSERT_TRUE(id.is_string());
  EXPECT_EQ(balanceOf("1300"), 1861);
  EXPECT_EQ(balanceOf("6000"), 13860 - 1861);
  EXPECT_EQ(balanceOf("1000"), -13860);
  EXPECT_EQ(screen({{"done", {{"kind", "saved"}, {"lines", 2}}}})["message"],
            "Invoice recorded with 2 lines, posted as one entry");

  const json listed = screen();
  ASSERT_EQ(listed["rows"].size(), 2u);
  EXPECT_EQ(listed["foot"]["value"], "$138.60");
  int correctable = 0;
  for (const json& r : listed["rows"]) correctable += r["correctLabel"].is_string() ? 1 : 0;
  EXPECT_EQ(correctable, 1);  // the first row of the document only

  // Reversing offers today and refuses a day before the expense.
  const std::string rowId = listed["rows"][0]["id"];
  json rv = screen({{"reverse", {{"expenseId", rowId}, {"reason", "Entered twice"}}}})["reverse"];
  EXPECT_EQ(rv["date"], "2026-03-05");
  EXPECT_EQ(rv["heading"], "Reverse Bolt Supplies: the whole invoice, all 2 lines, because it was posted as one entry");
  EXPECT_TRUE(rv["mayReverse"]);
  rv = screen({{"reverse", {{"expenseId", rowId}, {"date", "2026-03-04"}, {"reason", "Entered twice"}}}})["reverse"];
  EXPECT_FALSE(rv["mayReverse"]);

  // The supplier's last invoice fills in the account of a new, untouched single line.
  const std::string supplierId = t.db().queryOne("SELECT id FROM supplier")->text("id");
  t.db().run("UPDATE expense SET account_id = (SELECT id FROM account WHERE business_id = 'biz' AND code = '6100')");
  json again = screen()["blankForm"];
  again["supplier"] = {{"name", "Bolt Supplies"}, {"supplierId", supplierId}};
  EXPECT_EQ(screen({{"form", again}})["form"]["lastAccount"]["code"], "6100");
  again["lines"][0]["amount"] = "5.00";
  EXPECT_TRUE(screen({{"form", again}})["form"]["lastAccount"].is_null());
}

TEST_F(ExpensesScreenTest, ACorrectionIsFilledFromTheDocumentAndNeedsAReason) {
  const json v = screen({{"form", formWith({"115.50"})}});
  const std::string id = store->call("addExpenseInvoice", json::array({v["invoice"]})).get<std::string>();
  const std::string rowId = t.db().queryOne("SELECT id FROM expense")->text("id");
  (void)id;
  json filled = screen({{"fillFrom", {{"expenseId", rowId}}}})["filled"];
  EXPECT_EQ(filled["lines"][0]["amount"], "115.50");
  EXPECT_TRUE(filled["lines"][0]["carriesVat"]);
  filled["lines"][0]["amount"] = "120.00";
  json corr = screen({{"form", filled}})["form"];
  EXPECT_EQ(corr["saveLabel"], "Correct it");
  EXPECT_FALSE(corr["canSave"]);
  EXPECT_EQ(corr["correcting"]["heading"], "Correcting Bolt Supplies");
  filled["correcting"]["reason"] = "Wrong amount";
  EXPECT_TRUE(screen({{"form", filled}})["form"]["canSave"]);
}

}  // namespace
}  // namespace kestro::stock
