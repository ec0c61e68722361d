/*
 * Feeds typed expense forms to expenseDraft and checks how gross amounts split into net and VAT,
 * which journal would be posted, and what warning or problem text comes back. The first test runs
 * a table of invoices, with journalText flattening each journal into one string to compare. The
 * second follows a line whose amount is worked out from quantity and price. No database is
 * involved; amounts go in as typed text and come out in cents.
 */
#include <gtest/gtest.h>

#include "app/stock/expense_draft.h"

namespace kestro::stock {
namespace {

ExpenseDraftLineInput grossLine(std::string amount, bool vat = true, std::string code = "6000") {
  ExpenseDraftLineInput l;
  l.accountCode = std::move(code);
  l.amount = std::move(amount);
  l.carriesVat = vat;
  return l;
}

// Writes the lines in journal order as account:debit:credit, parted by spaces, so order and
// grouping are compared along with the figures. A journal without lines gives an empty string.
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
    // The net column of a row with a problem is not compared. Its VAT is, and stays at the rate's
    // own figure, such as 1563 rather than the printed 0.00.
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
  // Has to lose to 2.5 x 3.33, because amountFromQtyPrice is set below.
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

  // With nothing but a blank line there is no amount to post, so the draft has no journal and
  // cannot be saved.
  in.lines = {empty};
  const ExpenseDraft none = expenseDraft(in);
  EXPECT_FALSE(none.canSave);
  EXPECT_TRUE(none.journal.lines.empty());
}

}  // namespace
}  // namespace kestro::stock
