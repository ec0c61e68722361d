// The statement checks over gathered figures: their sentences, their order, which appear
// when, and the summary printed on every statement.
#include <gtest/gtest.h>

#include "app/books/statement_checks.h"

namespace kestro::books {
namespace {

// Keeps the order the checks came in, so one comparison against a list pins both which checks
// appear and their sequence.
std::vector<std::string> checkIds(const std::vector<StatementCheck>& checks) {
  std::vector<std::string> ids;
  for (const auto& c : checks) ids.push_back(c.id);
  return ids;
}

// Points into the caller's vector, so the result holds only while that vector lives unchanged. The
// first match wins. An id that isn't there gives null, which tests compare against to show that a
// check was left out.
const StatementCheck* checkById(const std::vector<StatementCheck>& checks, std::string_view id) {
  for (const auto& c : checks) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

TEST(StatementChecks, AmountAndFlagChecksWriteTheirSentences) {
  // Amounts are whole cents, and the difference is the first less the second: 123456 - 123400 =
  // 56, printed as 0.56. The second label loses its capital because it falls inside the sentence.
  const StatementCheck differ = amountCheck("tb", "books", "The trial balance balances", "Debits", 123456, "Credits", 123400);
  EXPECT_EQ(differ.state, "check");
  EXPECT_EQ(differ.detail, "Debits 1,234.56, credits 1,234.00: a difference of 0.56.");
  EXPECT_EQ(differ.difference, 56);

  // Equal negative amounts pass like any others and keep their sign in the sentence.
  const StatementCheck equal = amountCheck("x", "books", "X", "Trade Receivables", -150000, "Every customer's balance", -150000);
  EXPECT_EQ(equal.state, "passed");
  EXPECT_EQ(equal.detail, "Trade Receivables -1,500.00 equals every customer's balance -1,500.00.");

  // The stored difference keeps its sign, 100 - 350 = -250, while the sentence gives its size
  // alone, 2.50.
  const StatementCheck reversed = amountCheck("x", "books", "X", "A", 100, "B", 350);
  EXPECT_EQ(reversed.detail, "A 1.00, b 3.50: a difference of 2.50.");
  EXPECT_EQ(reversed.difference, -250);

  // An abbreviation opening the second label keeps its capitals.
  const StatementCheck vat = amountCheck("x", "tax", "X", "Output tax on the VAT return", 1500, "VAT Output posted", 1500);
  EXPECT_EQ(vat.detail, "Output tax on the VAT return 15.00 equals VAT Output posted 15.00.");

  // The flag chooses both the state and which of the two sentences becomes the detail.
  EXPECT_EQ(flagCheck("f", "books", "F", true, "fine", "not fine").detail, "fine");
  EXPECT_EQ(flagCheck("f", "books", "F", false, "fine", "not fine").state, "check");
}

TEST(StatementChecks, SummaryCountsOnlyChecksThatNeedAttention) {
  // One passed and one "info" check: the summary must still say that all passed, so "info" doesn't
  // count as needing attention.
  std::vector<StatementCheck> checks = {
      flagCheck("a", "books", "First", true, "", ""),
      {"stock", "books", "Stock", "info", "Checked for today only", {}, {}, {}},
  };
  EXPECT_EQ(checksSummary(checks, "31 Mar 2026"), "Prepared from the books of account. All checks passed on 31 Mar 2026.");
  checks.push_back(flagCheck("b", "books", "Second", false, "", ""));
  EXPECT_EQ(checksSummary(checks, "31 Mar 2026"),
            "Prepared from the books of account. 1 check needs attention on 31 Mar 2026: Second.");
  // The second failure turns the wording plural. Titles follow list order, and the "tax" group is
  // counted together with "books".
  checks.push_back(flagCheck("c", "tax", "Third", false, "", ""));
  EXPECT_EQ(checksSummary(checks, "31 Mar 2026"),
            "Prepared from the books of account. 2 checks need attention on 31 Mar 2026: Second; Third.");
}

BalanceRow checkBalance(std::string code, std::string name, std::string type, std::optional<std::string> subtype,
                std::int64_t debit, std::int64_t credit) {
  return {std::move(code), std::move(name), std::move(type), std::move(subtype), debit, credit};
}

// A quiet month that ends before today: one cash sale banked, nothing else.
StatementCheckFacts quietMonth() {
  // The three balance lists have to agree: what stood before the period plus the period's movement
  // gives the cumulative rows, here 1000 of cash and 500 of bank against 1000 of capital and 500
  // of sales. A change to one list needs a matching change in the others, or checks that should be
  // quiet will fail.
  StatementCheckFacts f;
  f.from = "2026-03-01";
  f.to = "2026-03-31";
  f.today = "2026-04-10";
  f.beforeFrom = {checkBalance("1000", "Cash on Hand", "asset", "current_asset", 1000, 0),
                  checkBalance("3000", "Owner's Capital", "equity", std::nullopt, 0, 1000)};
  f.period = {checkBalance("1010", "Bank", "asset", "current_asset", 500, 0),
              checkBalance("4000", "Sales Revenue", "income", std::nullopt, 0, 500)};
  f.cumulative = {checkBalance("1000", "Cash on Hand", "asset", "current_asset", 1000, 0),
                  checkBalance("1010", "Bank", "asset", "current_asset", 500, 0),
                  checkBalance("3000", "Owner's Capital", "equity", std::nullopt, 0, 1000),
                  checkBalance("4000", "Sales Revenue", "income", std::nullopt, 0, 500)};
  f.banksMoved = {{"1010", "Bank", std::nullopt}};
  CashFlowStatement cf;
  // Both methods and the net share one figure, which is also closing less opening cash: 1500 -
  // 1000 = 500. That keeps cf-methods and cf-cash in agreement.
  cf.direct.operatingTotal = cf.indirect.operatingTotal = cf.net = 500;
  cf.openingCash = 1000;
  cf.closingCash = 1500;
  f.cashFlow = cf;
  // Zero and an empty list mean the figures were read and nothing was found. An empty optional
  // means they could not be read, which raises a check instead.
  f.payslipPaye = 0;
  f.payslipNssa = 0;
  f.incomeTaxPosted = 0;
  f.filedReturns = std::vector<FiledReturn>{};
  f.dataHealthFindings = std::vector<std::string>{};
  return f;
}

TEST(StatementChecks, AQuietMonthInThePast) {
  const auto checks = statementChecksFrom(quietMonth());
  // No paye, nssa, income-tax or returns checks here, as those figures are zero or empty, but vat
  // stays in the list as information.
  EXPECT_EQ(checkIds(checks), (std::vector<std::string>{"tb", "entries", "sofp", "re", "debtors", "creditors", "stock",
                                                     "bankrec", "cf-methods", "cf-cash", "suspense", "future", "health",
                                                     "vat"}));
  EXPECT_EQ(checkById(checks, "health")->detail, "Every Data Health check passes.");
  EXPECT_EQ(checkById(checks, "stock")->state, "info");
  // Both sides come to 1500 cents: 1000 of opening capital plus 500 of profit.
  EXPECT_EQ(checkById(checks, "re")->detail,
            "Opening equity, plus the period's profit and the owner's capital less drawings 15.00 equals closing "
            "equity 15.00.");
  EXPECT_EQ(checkById(checks, "bankrec")->detail, "1010 Bank: never reconciled.");
  EXPECT_EQ(checkById(checks, "vat")->detail, "Not registered for VAT, so there is no VAT return to tie.");
  EXPECT_EQ(checkById(checks, "vat")->state, "info");
}

TEST(StatementChecks, WhatAppearsWhen) {
  StatementCheckFacts f = quietMonth();
  f.today = "2026-03-31";
  f.stock = Register{7000, 7000};
  f.assets = Register{5000, 4000};
  // Only a bank reconciled to a date before the period's end is named, so 1010, reconciled to 31
  // March, is missing from the sentence and 1020 is in it.
  f.banksMoved = {{"1010", "Bank", std::string("2026-03-31")}, {"1020", "EcoCash", std::string("2026-02-28")}};
  // These two balances cancel out, 10 debit against 10 credit, yet both must be named: the
  // accounts are judged one by one, not by their net.
  f.cumulative.push_back(checkBalance("9990", "Suspense", "asset", "current_asset", 10, 0));
  f.cumulative.push_back(checkBalance("9991", "Unallocated receipts", "liability", "current_liability", 0, 10));
  f.fiscalWaiting = 2;
  // Registration replaces the single vat check with vat-out and vat-zimra.
  f.vatRegistered = true;
  f.vat = VatTies{1500, 1500, std::nullopt, 0, true};
  f.payslipPaye = 300;
  f.payeInBooks = 300;
  f.payslipNssa = std::nullopt;  // the payslips could not be read
  f.cumulative.push_back(checkBalance("6125", "Tax Penalties and Interest", "expense", std::nullopt, 50, 0));
  f.penaltiesNotDeductible = false;
  f.dataHealthFindings = std::vector<std::string>{"Sales owed by nobody", "Stock quantities out of step"};
  // The second field says whether a return still agrees to the books and the third is the amount
  // unpaid, in cents. The last decides whether that amount is reported: March's 12000 has it false
  // and is left out of returns-paid.
  f.filedReturns = std::vector<FiledReturn>{{"PAYE February 2026", true, 0, true},
                                            {"NSSA February 2026", false, 4500, true},
                                            {"PAYE March 2026", true, 12000, false}};
  const auto checks = statementChecksFrom(f);
  EXPECT_EQ(checkIds(checks),
            (std::vector<std::string>{"tb", "entries", "sofp", "re", "debtors", "creditors", "stock", "assets",
                                      "bankrec", "cf-methods", "cf-cash", "suspense", "future", "fiscal", "health", "vat-out",
                                      "vat-zimra", "paye", "returns-agree", "returns-paid", "penalties"}));
  EXPECT_EQ(checkById(checks, "returns-agree")->detail, "NSSA February 2026 no longer agree to the books. Open Returns.");
  EXPECT_EQ(checkById(checks, "returns-paid")->detail, "Still to pay: NSSA February 2026 (45.00).");
  EXPECT_EQ(checkById(checks, "stock")->state, "passed");
  EXPECT_EQ(checkById(checks, "assets")->detail,
            "Property, Plant and Equipment 50.00, the asset register at cost 40.00: a difference of 10.00.");
  EXPECT_EQ(checkById(checks, "bankrec")->detail, "1020 EcoCash: reconciled to 2026-02-28.");
  EXPECT_EQ(checkById(checks, "suspense")->detail, "9990 Suspense; 9991 Unallocated receipts still hold a balance.");
  EXPECT_EQ(checkById(checks, "fiscal")->detail, "2 receipts are still waiting to go to ZIMRA.");
  EXPECT_EQ(checkById(checks, "health")->state, "check");
  EXPECT_EQ(checkById(checks, "health")->detail, "Sales owed by nobody; Stock quantities out of step.");
  // A failed payslip read is a check that says so, never a silent pass.
  EXPECT_EQ(checkById(checks, "paye")->state, "check");
  EXPECT_EQ(checkById(checks, "paye")->detail, "The payslips could not be read, so PAYE and NSSA were not tied to the books.");
  EXPECT_EQ(checkById(checks, "penalties")->state, "check");

  // With NSSA read as zero, paye is judged on its own 300 against 300 and passes, and no nssa
  // check appears.
  f.payslipNssa = 0;
  f.incomeTaxPosted = std::nullopt;
  f.vatProblem = "The database is locked.";
  // Unreadable returns are reported once, by returns-agree, and returns-paid is dropped.
  f.filedReturns = std::nullopt;
  const auto again = statementChecksFrom(f);
  EXPECT_EQ(checkById(again, "paye")->state, "passed");
  EXPECT_EQ(checkById(again, "nssa"), nullptr);
  EXPECT_EQ(checkById(again, "income-tax")->state, "check");
  EXPECT_EQ(checkById(again, "vat-out")->state, "check");
  EXPECT_EQ(checkById(again, "returns-agree")->state, "check");
  EXPECT_EQ(checkById(again, "returns-paid"), nullptr);
}

TEST(StatementChecks, EntriesAndFutureCountTheirWords) {
  StatementCheckFacts f = quietMonth();
  f.unbalancedEntries = 1;
  f.futureEntries = 3;
  auto checks = statementChecksFrom(f);
  EXPECT_EQ(checkById(checks, "entries")->detail, "1 entry does not balance. Open Data Health.");
  EXPECT_EQ(checkById(checks, "future")->detail, "3 entries are dated after today.");
  // With no bank moved the check stays in the list and says so.
  f.banksMoved.clear();
  checks = statementChecksFrom(f);
  EXPECT_EQ(checkById(checks, "bankrec")->detail, "No bank account moved in the period.");
}

}  // namespace
}  // namespace kestro::books
