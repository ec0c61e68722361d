#include "app/books/posting_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/books/books_fixture.h"

namespace kestro::books {
namespace {

using testing::BooksTest;
using Lines = std::vector<JournalDraftLine>;

JournalDraftLine dr(std::string code, std::int64_t amount, std::optional<std::string> memo,
                    std::optional<std::string> currency = {}, std::optional<std::int64_t> fc = {}) {
  return {std::move(code), amount, 0, std::move(memo), std::move(currency), fc};
}
JournalDraftLine cr(std::string code, std::int64_t amount, std::optional<std::string> memo,
                    std::optional<std::string> currency = {}, std::optional<std::int64_t> fc = {}) {
  return {std::move(code), 0, amount, std::move(memo), std::move(currency), fc};
}

std::string postingRulesProblemOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const AccountingError& e) {
    return e.what();
  }
  return "(no problem)";
}

// Each rule's figures → the draft it builds; every draft is then posted to a real database and
// read back unchanged.
struct RuleCase {
  const char* name;
  std::function<JournalDraft()> build;
  std::string source;
  std::optional<std::string> sourceId;
  std::string memo;
  Lines lines;
};

std::vector<RuleCase> ruleCases() {
  const std::string day = "2026-03-05";
  const std::optional<std::string> branch = "branch-1";
  return {
      {"cash sale with change",
       [=] {
         return saleJournal({"sale-1", day, branch, 10000, 1500, 11500, {{"cash", 12000, {}, {}}}, 500,
                             {}, {}, 0, {}});
       },
       "sale", "sale-1", "Sale",
       {dr("1000", 12000, "Tendered: cash"), cr("1000", 500, "Change given"),
        cr("4000", 10000, "Sales (net of VAT)"), cr("2100", 1500, "Output VAT")}},
      {"partial mobile-money sale on account, with its cost",
       [=] {
         return saleJournal({"sale-2", day, branch, 10000, 1500, 11500, {{"ecocash", 5000, {}, {}}}, 0,
                             {}, {}, 4200, "Sale to Moyo"});
       },
       "sale", "sale-2", "Sale to Moyo",
       {dr("1020", 5000, "Tendered: ecocash"), dr("1100", 6500, "Balance owing"),
        cr("4000", 10000, "Sales (net of VAT)"), cr("2100", 1500, "Output VAT"),
        dr("5000", 4200, "Cost of goods sold"), cr("1200", 4200, "Stock released")}},
      {"ZWG tender carries the foreign amounts",
       [=] {
         return saleJournal({"sale-3", day, branch, 10000, 1500, 11500,
                             {{"cash", 12000, "ZWG", 324000}, {"card", 0, "ZWG", 0}}, 500, "ZWG",
                             13500, 0, {}});
       },
       "sale", "sale-3", "Sale",
       {dr("1000", 12000, "Tendered: cash", "ZWG", 324000),
        cr("1000", 500, "Change given", "ZWG", -13500), cr("4000", 10000, "Sales (net of VAT)"),
        cr("2100", 1500, "Output VAT")}},
      {"a currency without a foreign amount stays a base line",
       [=] {
         return saleJournal({"sale-4", day, branch, 11500, 0, 11500, {{"innbucks", 11500, "ZWG", 0}},
                             0, "ZWG", 0, 0, {}});
       },
       "sale", "sale-4", "Sale",
       {dr("1020", 11500, "Tendered: innbucks"), cr("4000", 11500, "Sales (net of VAT)")}},
      {"zero cost of sales has no stock lines",
       [=] {
         return saleJournal({"sale-5", day, branch, 10000, 1500, 11500, {{"card", 11500, {}, {}}}, 0, {},
                             {}, 0, {}});
       },
       "sale", "sale-5", "Sale",
       {dr("1030", 11500, "Tendered: card"), cr("4000", 10000, "Sales (net of VAT)"),
        cr("2100", 1500, "Output VAT")}},
      {"refund",
       [=] { return refundJournal({"refund-1", day, branch, 2000, 300, {{"cash", 2300}, {"card", 0}}, 1200, {}}); },
       "refund", "refund-1", "Refund",
       {dr("4100", 2000, "Sales return (net)"), dr("2100", 300, "Output VAT reversed"),
        cr("1000", 2300, "Refunded: cash"), dr("1200", 1200, "Stock returned"),
        cr("5000", 1200, "Cost of sale reversed")}},
      {"expense lines on one account are grouped",
       [=] {
         return expenseInvoiceJournal({"doc-1", day, branch, "ZESA and water", "bank",
                                       {{"6020", 10000, 1500, true, "ZESA prepaid"},
                                        {"6050", 4000, 0, false, "Door lock"},
                                        {"6020", 2000, 300, false, "Water"}}});
       },
       "expense", "doc-1", "ZESA and water",
       {dr("6020", 12300, "ZESA prepaid"), dr("6050", 4000, "Door lock"), dr("1300", 1500, "Input VAT"),
        cr("1010", 17800, "Paid from bank")}},
      {"goods received on account",
       [=] { return stockPurchaseJournal({"gr-1", day, branch, "Cement from Halsteds", 20000, 3000, true, "payable"}); },
       "purchase", "gr-1", "Cement from Halsteds",
       {dr("1200", 20000, "Cement from Halsteds"), dr("1300", 3000, "Input VAT"),
        cr("2000", 23000, "Paid from payable")}},
      {"goods received with VAT not claimable",
       [=] { return stockPurchaseJournal({"gr-2", day, branch, "Bread", 1000, 150, false, "cash"}); },
       "purchase", "gr-2", "Bread", {dr("1200", 1150, "Bread"), cr("1000", 1150, "Paid from cash")}},
      {"stock shortage",
       [=] { return stockAdjustmentJournal({"adj-1", day, branch, "March count", -1500}); },
       "adjustment", "adj-1", "March count",
       {dr("5100", 1500, "Stock shortage"), cr("1200", 1500, "March count")}},
      {"stock count with no difference",
       [=] { return stockAdjustmentJournal({"adj-2", day, branch, "April count", 0}); },
       "adjustment", "adj-2", "April count",
       {dr("1200", 0, "April count"), cr("5100", 0, "Stock surplus")}},
      {"manual journal keeps counted lines, trimmed",
       [=] {
         return manualJournal({day, "  Bank fee for March ", {}, branch,
                               {{"6040", 250, 0, " Monthly fee "}, {"", 100, 0, {}}, {"6000", 0, 0, {}},
                                {"1010", 0, 250, "  "}}});
       },
       "manual", std::nullopt, "Bank fee for March",
       {dr("6040", 250, "Monthly fee"), cr("1010", 250, std::nullopt)}},
      {"customer receipt",
       [=] { return customerReceiptJournal({day, branch, " Invoice 12 ", "bank", 5000}); },
       "receipt", std::nullopt, "Invoice 12",
       {dr("1010", 5000, "Received"), cr("1100", 5000, "Settling account")}},
      {"bad debt written off with VAT relief",
       [=] { return badDebtWriteOffJournal({day, branch, "Moyo gone", "cust-1", 11500, 1500}); },
       "bad_debt", "cust-1", "Moyo gone",
       {dr("6150", 10000, "Written off"), dr("1300", 1500, "Bad debt relief"),
        cr("1100", 11500, "Debt written off")}},
      {"bad debt relief claimed later",
       [=] { return badDebtReliefJournal({day, branch, "Relief", "cust-1", 1500}); },
       "bad_debt", "cust-1", "Relief",
       {dr("1300", 1500, "Bad debt relief"), cr("6150", 1500, "Relief claimed")}},
      {"bad debt recovered",
       [=] { return badDebtRecoveryJournal({day, branch, "Moyo paid", "cust-1", "cash", 11500, 1500}); },
       "bad_debt", "cust-1", "Moyo paid",
       {dr("1000", 11500, "Recovered"), cr("2100", 1500, "Output tax on a bad debt recovered"),
        cr("6150", 10000, "Bad debt recovered")}},
      {"supplier paid",
       [=] { return supplierPaymentJournal({day, branch, "Halsteds", "mobile", 8000}); },
       "payment", std::nullopt, "Halsteds",
       {dr("2000", 8000, "Settling account"), cr("1020", 8000, "Paid")}},
      {"payroll run",
       [=] { return payrollJournal({day, branch, "March payroll", 100000, 4500, 1000, 12000, 4500, 2000, 81500}); },
       "payroll", std::nullopt, "March payroll",
       {dr("6010", 100000, "Gross pay"), dr("6015", 5500, "Employer NSSA and ZIMDEF"),
        cr("2300", 12000, "PAYE and AIDS levy"), cr("2310", 9000, "NSSA, both shares"),
        cr("2320", 1000, "ZIMDEF levy"), cr("2200", 2000, "Withheld from pay"),
        cr("2330", 81500, "Net pay owed to staff")}},
      {"asset bought",
       [=] { return assetPurchaseJournal({"asset-1", day, branch, "Delivery truck", 250000, "bank"}); },
       "purchase", "asset-1", "Delivery truck",
       {dr("1500", 250000, "Delivery truck"), cr("1010", 250000, "Paid from bank")}},
      {"asset sold at a gain",
       [=] { return assetDisposalJournal({"asset-2", day, branch, "Old truck sold", 100000, 40000, 70000, "bank"}); },
       "disposal", "asset-2", "Old truck sold",
       {dr("1010", 70000, "Old truck sold"), dr("1510", 40000, "Written off to date"),
        cr("1500", 100000, "Cost removed from the register"), cr("4200", 10000, "Gain on disposal")}},
      {"asset scrapped at a loss",
       [=] { return assetDisposalJournal({"asset-3", day, branch, "Till scrapped", 30000, 20000, 0, "cash"}); },
       "disposal", "asset-3", "Till scrapped",
       {dr("1510", 20000, "Written off to date"), dr("6300", 10000, "Loss on disposal"),
        cr("1500", 30000, "Cost removed from the register")}},
      {"a month's depreciation",
       [=] {
         return depreciationJournal({"2026-03-31", branch, "Depreciation March 2026",
                                     {{2000, "Delivery truck"}, {0, "Land"}, {500, "Till"}}});
       },
       "depreciation", "2026-03", "Depreciation March 2026",
       {dr("6200", 2000, "Delivery truck"), dr("6200", 500, "Till"),
        cr("1510", 2500, "Depreciation for the period")}},
      {"opening balances short of credits take capital",
       [=] {
         return openingBalancesJournal({day, branch, {}, {{"1010", 50000}, {"1200", 30000}, {"1100", 0}},
                                        {{"2000", 77500}}});
       },
       "opening", std::nullopt, "Opening balances",
       {dr("1010", 50000, "Opening balance"), dr("1200", 30000, "Opening balance"),
        cr("2000", 77500, "Opening balance"), cr("3000", 2500, "Capital introduced")}},
      {"opening balances short of debits withdraw capital",
       [=] { return openingBalancesJournal({day, branch, "Brought in", {{"1000", 1000}}, {{"2500", 4000}}}); },
       "opening", std::nullopt, "Brought in",
       {dr("1000", 1000, "Opening balance"), cr("2500", 4000, "Opening balance"),
        dr("3000", 3000, "Capital withdrawn")}},
  };
}

TEST_F(BooksTest, EveryPostingRuleBuildsItsLinesAndPostsThemUnchanged) {
  for (const RuleCase& c : ruleCases()) {
    SCOPED_TRACE(c.name);
    const JournalDraft draft = c.build();
    EXPECT_EQ(draft.lines, c.lines);
    EXPECT_EQ(draft.source, c.source);
    EXPECT_EQ(draft.source_id, c.sourceId);
    EXPECT_EQ(draft.memo, c.memo);
    EXPECT_EQ(draft.branch_id, "branch-1");

    const std::string entryId = books.post(draft, business, "staff-1");
    EXPECT_EQ(books.draftForEntry(entryId), draft);
  }
  // All of it together still balances.
  std::int64_t debits = 0;
  std::int64_t credits = 0;
  for (const BalanceRow& b : books.balances(business)) {
    debits += b.debit;
    credits += b.credit;
  }
  EXPECT_EQ(debits, credits);
}

TEST(PostingRules, AccountsForTendersAndSourcesOfPayment) {
  EXPECT_EQ(tenderAccount("cash"), "1000");
  EXPECT_EQ(tenderAccount("ecocash"), "1020");
  EXPECT_EQ(tenderAccount("innbucks"), "1020");
  EXPECT_EQ(tenderAccount("card"), "1030");
  EXPECT_EQ(tenderAccount("other"), "1040");
  EXPECT_EQ(tenderAccount("Cash"), "1040");
  // Money that arrived elsewhere than the till lands where it is.
  EXPECT_EQ(tenderAccount("bank"), "1010");
  EXPECT_EQ(tenderAccount("mobile"), "1020");
  EXPECT_EQ(tenderAccount("withholding"), "1160");
  EXPECT_EQ(tenderAccount("deposit", "2170"), "2170");
  EXPECT_EQ(tenderAccount("deposit", "2150"), "2150");
  EXPECT_THROW(tenderAccount("deposit"), std::invalid_argument);
  EXPECT_THROW(tenderAccount("deposit", "1040"), std::invalid_argument);
  SaleInput sale;
  sale.saleId = "s1";
  sale.date = "2026-03-05";
  sale.subtotal = 1000;
  sale.grandTotal = 1000;
  sale.payments = {{"deposit", 600, std::nullopt, std::nullopt, "2170"}, {"bank", 400}};
  const JournalDraft d = saleJournal(sale);
  ASSERT_GE(d.lines.size(), 2u);
  EXPECT_EQ(d.lines[0].account_code, "2170");
  EXPECT_EQ(d.lines[0].debit, 600);
  EXPECT_EQ(d.lines[1].account_code, "1010");
  EXPECT_EQ(paidFromAccount("cash"), "1000");
  EXPECT_EQ(paidFromAccount("bank"), "1010");
  EXPECT_EQ(paidFromAccount("mobile"), "1020");
  EXPECT_EQ(paidFromAccount("payable"), "2000");
  EXPECT_EQ(paidFromAccount("wallet"), std::nullopt);
}

TEST(PostingRules, RefusalsAreSentencesAndUnbalancedDraftsAreRefused) {
  struct Case {
    const char* name;
    std::function<void()> build;
    std::string problem;
  };
  const std::string day = "2026-03-05";
  const std::vector<Case> cases = {
      {"overpaid without change",
       [&] { saleJournal({"s", day, {}, 10000, 1500, 11500, {{"cash", 12000, {}, {}}}, 0, {}, {}, 0, {}}); },
       "Unbalanced journal (sale): debits 12000 != credits 11500"},
      {"expense without lines", [&] { expenseInvoiceJournal({"d", day, {}, "x", "cash", {}}); },
       "An expense invoice needs at least one line"},
      {"receipt of nothing", [&] { customerReceiptJournal({day, {}, "x", "cash", 0}); },
       "A receipt must be for more than nothing."},
      {"receipt into payables", [&] { customerReceiptJournal({day, {}, "x", "payable", 100}); },
       "A customer receipt has to arrive somewhere real: cash, bank or mobile money."},
      {"nothing to write off", [&] { badDebtWriteOffJournal({day, {}, "x", "c", -5, 0}); },
       "There is nothing owed to write off."},
      {"relief as large as the debt", [&] { badDebtWriteOffJournal({day, {}, "x", "c", 1500, 1500}); },
       "The VAT relief has to be part of what is written off."},
      {"negative relief", [&] { badDebtWriteOffJournal({day, {}, "x", "c", 1500, -1}); },
       "The VAT relief has to be part of what is written off."},
      {"no relief", [&] { badDebtReliefJournal({day, {}, "x", "c", 0}); }, "There is no relief to claim."},
      {"recovery of nothing", [&] { badDebtRecoveryJournal({day, {}, "x", "c", "cash", 0, 0}); },
       "A recovery must be for more than nothing."},
      {"recovery into payables", [&] { badDebtRecoveryJournal({day, {}, "x", "c", "payable", 100, 0}); },
       "Money recovered has to arrive somewhere real: cash, bank or mobile money."},
      {"output tax above the recovery", [&] { badDebtRecoveryJournal({day, {}, "x", "c", "bank", 100, 101}); },
       "The output tax has to be part of what was recovered."},
      {"negative output tax", [&] { badDebtRecoveryJournal({day, {}, "x", "c", "bank", 100, -1}); },
       "The output tax has to be part of what was recovered."},
      {"payment of nothing", [&] { supplierPaymentJournal({day, {}, "x", "bank", 0}); },
       "A payment must be for more than nothing."},
      {"payment from payables", [&] { supplierPaymentJournal({day, {}, "x", "payable", 100}); },
       "A supplier payment has to come from somewhere real: cash, bank or mobile money."},
      {"payroll that does not add up",
       [&] { payrollJournal({day, {}, "x", 100000, 0, 0, 12000, 0, 0, 80000}); },
       "Unbalanced journal (payroll): debits 100000 != credits 92000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(postingRulesProblemOf(c.build), c.problem) << c.name;
  }
  // A whole recovery may be output tax, and then no 6150 line is made.
  EXPECT_EQ(badDebtRecoveryJournal({day, {}, "x", "c", "bank", 100, 100}).lines,
            (Lines{dr("1010", 100, "Recovered"), cr("2100", 100, "Output tax on a bad debt recovered")}));
}

TEST(PostingRules, ManualJournalProblemsInTheirOrder) {
  using L = ManualJournalLine;
  auto input = [](std::vector<L> lines, std::string memo = "Year-end accrual", std::string date = "2026-03-31") {
    return ManualJournalInput{std::move(date), std::move(memo), {}, {}, std::move(lines)};
  };
  const std::vector<L> fine = {{"6000", 100, 0, {}}, {"2200", 0, 100, {}}};
  struct Case {
    ManualJournalInput in;
    std::optional<std::string> problem;
  };
  const std::vector<Case> cases = {
      {input(fine), {}},
      {input(fine, "x", ""), "Give the entry a date."},
      {input(fine, "  "), "Say what the entry is for. In six months the memo is the only explanation there is."},
      {input({{"6000", 100, 100, {}}, {"2200", 0, 100, {}}}),
       "A line is either a debit or a credit, never both. Split it into two lines."},
      {input({{"6000", -100, 0, {}}, {"2200", 0, -100, {}}}),
       "Amounts are never negative. To reverse a line, put it on the other side."},
      {input({{"6000", 100, 0, {}}, {"", 0, 100, {}}, {"2200", 0, 0, {}}}),
       "A journal needs at least two lines: something debited and something credited."},
      {input({{"6000", 100, 0, {}}, {"6000", 0, 100, {}}}),
       "Account 6000 is both debited and credited in the same entry, which nets to nothing. Post the "
       "difference on one side, or use two entries."},
      {input({{"6000", 100, 0, {}}, {"2200", 0, 99, {}}}),
       "The entry is out of balance by 0.01. Debits 1.00, credits 0.99."},
      {input({{"6000", 123456, 0, {}}, {"2200", 0, 100000, {}}, {"2210", 0, 5, {}}}),
       "The entry is out of balance by 234.51. Debits 1234.56, credits 1000.05."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manualJournalProblem(c.in), c.problem);
    if (c.problem) {
      EXPECT_EQ(postingRulesProblemOf([&] { manualJournal(c.in); }), *c.problem);
    }
  }
  ManualJournalInput bankrec = input(fine);
  bankrec.source = "bankrec";
  EXPECT_EQ(manualJournal(bankrec).source, "bankrec");
}

TEST(PostingRules, ReversalSwapsSidesAndTakesForeignAmountsBackToo) {
  JournalDraft sale = saleJournal({"sale-3", "2026-03-05", "branch-1", 10000, 1500, 11500,
                                   {{"cash", 12000, "ZWG", 324000}}, 500, "ZWG", 13500, 0, {}});
  JournalDraft reversal = reversalJournal(sale, {"2026-03-06", "void", "Void: wrong item", "sale-3"});
  EXPECT_EQ(reversal.date, "2026-03-06");
  EXPECT_EQ(reversal.source, "void");
  EXPECT_EQ(reversal.memo, "Void: wrong item");
  EXPECT_EQ(reversal.source_id, "sale-3");
  EXPECT_EQ(reversal.branch_id, "branch-1");
  EXPECT_EQ(reversal.lines,
            (Lines{cr("1000", 12000, "Tendered: cash", "ZWG", -324000),
                   dr("1000", 500, "Change given", "ZWG", 13500), dr("4000", 10000, "Sales (net of VAT)"),
                   dr("2100", 1500, "Output VAT")}));
}

TEST(PostingRules, BalanceCheckIsExact) {
  JournalDraft d{"2026-03-05", "x", "manual", {}, {}, {debitLine("1000", 100), creditLine("4000", 99)}};
  EXPECT_EQ(postingRulesProblemOf([&] { assertBalanced(d); }), "Unbalanced journal (manual): debits 100 != credits 99");
  d.lines.push_back(creditLine("4000", 1));
  EXPECT_NO_THROW(assertBalanced(d));
}

}  // namespace
}  // namespace kestro::books
