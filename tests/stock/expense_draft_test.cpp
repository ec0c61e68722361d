#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/stock/expense_draft.h"
#include "app/stock/screens/expenses_screen.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::stock {
namespace {

using nlohmann::json;

ExpenseDraftLineInput grossLine(std::string amount, bool vat = true, std::string code = "6000") {
  ExpenseDraftLineInput l;
  l.accountCode = std::move(code);
  l.amount = std::move(amount);
  l.carriesVat = vat;
  return l;
}

std::string journalText(const books::JournalDraft& j) {
  std::string out;
  for (const auto& l : j.lines) {
    out += (out.empty() ? "" : " ") + l.account_code + ":" + std::to_string(l.debit) + ":" + std::to_string(l.credit);
  }
  return out;
}

TEST(ExpenseDraft, EachLineTakesTheVatOfItsDateAndThePrintedVatLandsOnTheLastVatLine) {
  struct Case {
    std::string name;
    std::string date;
    bool registered;
    std::vector<ExpenseDraftLineInput> lines;
    std::string stated;
    std::int64_t vat;
    std::int64_t net;
    std::string journal;
    std::string warning;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"registered, 2026", "2026-03-05", true, {grossLine("115.50")}, "", 1550, 10000, "6000:10000:0 1300:1550:0 1000:0:11550", "", ""},
      {"not registered", "2026-03-05", false, {grossLine("115.50")}, "", 0, 11550, "6000:11550:0 1000:0:11550", "", ""},
      {"2025 at 15%", "2025-06-30", true, {grossLine("115.00")}, "", 1500, 10000, "6000:10000:0 1300:1500:0 1000:0:11500", "", ""},
      {"printed 0.02 more", "2026-03-05", true, {grossLine("115.50"), grossLine("11.55", true, "6100"), grossLine("5.00", false)},
       "17.07", 1707, 11498, "6000:10500:0 6100:998:0 1300:1707:0 1000:0:13205",
       "0.02 more than the rate works out to. The invoice is what is claimed, so the difference goes on the last line that carries VAT.", ""},
      {"printed less", "2026-03-05", true, {grossLine("115.50")}, "15.00", 1500, 10050, "6000:10050:0 1300:1500:0 1000:0:11550",
       "0.50 less than the rate works out to. The invoice is what is claimed, so the difference goes on the last line that carries VAT.", ""},
      {"printed below nothing", "2026-03-05", true, {grossLine("115.50"), grossLine("1.00")}, "0.00", 1563, 0, "", "",
       "The VAT printed on the invoice would leave line 2 with VAT below nothing. Check the figure against the invoice."},
      {"printed above the amount", "2026-03-05", true, {grossLine("10.00")}, "12.00", 134, 0, "", "",
       "The VAT printed on the invoice would give line 1 more VAT than its whole amount. Check the figure against the invoice."},
      {"no line carries VAT", "2026-03-05", true, {grossLine("10.00", false)}, "1.00", 0, 1000, "", "",
       "No line carries VAT, so the VAT printed on the invoice has nowhere to go. Tick VAT on the lines that carry it."},
      {"an amount that is not one", "2026-03-05", true, {grossLine("12,5")}, "", 0, 0, "", "",
       "Line 1: Use a point for cents, for example 50.00."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpenseDraftInput in;
    in.date = c.date;
    in.vatRegistered = c.registered;
    in.lines = c.lines;
    in.statedVat = c.stated;
    const ExpenseDraft d = expenseDraft(in);
    EXPECT_EQ(d.vatMinor, c.vat);
    if (c.problem.empty()) {
      EXPECT_EQ(d.netMinor, c.net);
      EXPECT_TRUE(d.canSave);
    } else {
      EXPECT_FALSE(d.canSave);
    }
    EXPECT_EQ(journalText(d.journal), c.journal);
    EXPECT_EQ(d.warning.value_or(""), c.warning);
    EXPECT_EQ(d.problem.value_or(""), c.problem);
  }
}

TEST(ExpenseDraft, QuantityTimesPriceFillsTheAmountAndOnlyLinesWithAnAmountCount) {
  ExpenseDraftInput in;
  in.date = "2026-03-05";
  in.vatRegistered = true;
  ExpenseDraftLineInput a;
  a.accountCode = "6000";
  a.qty = "2.5";
  a.price = "3.33";
  a.amount = "1.00";
  a.amountFromQtyPrice = true;
  a.carriesVat = true;
  ExpenseDraftLineInput empty;
  empty.accountCode = "6000";
  in.lines = {a, empty};
  const ExpenseDraft d = expenseDraft(in);
  EXPECT_EQ(d.lines[0].amountShown, "8.33");  // 8.325 rounded half away
  EXPECT_EQ(d.lines[0].grossMinor, 833);
  EXPECT_EQ(d.lines[0].qtyMilli, 2500);
  EXPECT_EQ(d.lines[0].unitPrice, 333);
  EXPECT_FALSE(d.lines[1].qtyMilli);
  EXPECT_EQ(d.linesWithAmount, 1);
  EXPECT_TRUE(d.canSave);

  in.lines = {empty};
  const ExpenseDraft none = expenseDraft(in);
  EXPECT_FALSE(none.canSave);
  EXPECT_TRUE(none.journal.lines.empty());
}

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
