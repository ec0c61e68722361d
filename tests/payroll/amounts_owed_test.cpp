// Amounts owed from the balances, and paying them: payroll liabilities, VAT to pay with input
// VAT set against output, a VAT refund received, and the payments refused.
#include <gtest/gtest.h>

#include "app/payroll/amounts_owed.h"
#include "tests/payroll/ui/payroll_fixture.h"

namespace kestro::payroll {
namespace {

using books::BalanceRow;
using books::JournalDraftLine;

// Builds one account's balance from its total debits and total credits in cents, leaving the other
// fields at their defaults. The tests below tell accounts apart by code alone, so the code must be
// the one amountsOwedFrom and payOwedLines look for.
BalanceRow row(std::string code, std::int64_t debit, std::int64_t credit) {
  BalanceRow b;
  b.code = std::move(code);
  b.debit = debit;
  b.credit = credit;
  return b;
}

// Output VAT in 2100 stands in credit by 30000 and input VAT in 1300 in debit by 12000, so 30000 -
// 12000 = 18000 is owed.
TEST(AmountsOwed, VatToPaySetsInputAgainstOutput) {
  const std::vector<BalanceRow> balances = {row("2100", 0, 30000), row("1300", 12000, 0)};
  EXPECT_EQ(amountsOwedFrom(balances, true).back(), (OwedAmount{"vat", "VAT, output less input", "ZIMRA", 18000}));
  // A part payment uses up the whole input VAT first: 12000 set off plus 10000 from the bank
  // settles 22000 of output. That leaves 8000 in credit on 2100 and nothing on 1300, which is the
  // same 8000 still owed.
  const OwedLines paid = payOwedLines("vat", 10000, "bank", balances);
  ASSERT_FALSE(paid.error);
  EXPECT_EQ(paid.lines, (std::vector<JournalDraftLine>{books::debitLine("2100", 22000, "Output VAT settled"),
                                                       books::creditLine("1300", 12000, "Input VAT set against output"),
                                                       books::creditLine("1010", 10000, "VAT paid to ZIMRA")}));
  // One cent above the 18000 owed is refused, with the limit given in whole currency units.
  EXPECT_EQ(payOwedLines("vat", 18001, "bank", balances).error, "Only 180.00 of VAT is owed.");
}

// The other direction: input of 50000 against output of 20000 leaves 30000 to come back. The owed
// amount carries that as a negative number, while the amount passed to payOwedLines stays
// positive.
TEST(AmountsOwed, AVatRefundReceived) {
  const std::vector<BalanceRow> balances = {row("2100", 0, 20000), row("1300", 50000, 0)};
  EXPECT_EQ(amountsOwedFrom(balances, true).back(), (OwedAmount{"vat", "VAT refund due from ZIMRA", "ZIMRA", -30000}));
  const OwedLines received = payOwedLines("vat", 30000, "bank", balances);
  // Both accounts are cleared by a full refund, and the entry balances: 30000 into the bank plus
  // 20000 of output equals the 50000 of input credited.
  EXPECT_EQ(received.lines, (std::vector<JournalDraftLine>{books::debitLine("1010", 30000, "VAT refund from ZIMRA"),
                                                           books::debitLine("2100", 20000, "Output VAT set against input"),
                                                           books::creditLine("1300", 50000, "Input VAT refunded")}));
  EXPECT_EQ(payOwedLines("vat", 30001, "bank", balances).error, "Only 300.00 of VAT is refundable.");
  // With 500 on each side the net is zero, so neither a payment nor a refund can be recorded,
  // whatever the amount.
  EXPECT_EQ(payOwedLines("vat", 100, "bank", {row("2100", 0, 500), row("1300", 500, 0)}).error,
            "No VAT is owed either way.");
}

TEST(AmountsOwed, WhatIsOwedAndWhatIsRefused) {
  // Paid twice: the liability is in debit and nothing is owed.
  const std::vector<BalanceRow> balances = {row("2300", 40000, 37595), row("2330", 0, 120000)};
  // Account 2300 has 40000 debited against 37595 credited, an overpayment of 2405. It must show as
  // 0 owed, not as a negative amount; a negative stands for a refund only in the VAT row.
  const std::vector<OwedAmount> owed = amountsOwedFrom(balances, false);
  ASSERT_EQ(owed.size(), 5u);  // no VAT row for a business outside VAT with nothing on it
  EXPECT_EQ(owed[0], (OwedAmount{"net_pay", "Net pay owed to staff", "Staff", 120000}));
  EXPECT_EQ(owed[1].owedMinor, 0);
  // A balance on a VAT account brings the sixth row back even when the flag says the business is
  // outside VAT, so an amount left there is not hidden.
  EXPECT_EQ(amountsOwedFrom({row("2100", 0, 100)}, false).size(), 6u);

  struct Case {
    std::string kind;
    std::int64_t amount;
    std::string method;
    std::string error;
  };
  // Each case breaks one rule against the balances above: an amount of zero, one cent over the
  // 120000 owed, a liability already overpaid, an unknown method and an unknown kind.
  const Case cases[] = {
      {"net_pay", 0, "bank", "Enter an amount above zero."},
      {"net_pay", 120001, "bank", "Only 1200.00 is owed for net pay owed to staff."},
      {"paye", 100, "bank", "Only 0.00 is owed for paye and aids levy."},
      {"net_pay", 100, "cheque", "Say whether it was paid by cash, bank or mobile money."},
      {"wages", 100, "bank", "Choose what is being paid."},
  };
  for (const auto& c : cases) EXPECT_EQ(payOwedLines(c.kind, c.amount, c.method, balances).error, c.error);
  // Paying exactly what is owed is allowed. The method picks the account credited: mobile money
  // goes to 1020, where the bank payments above use 1010.
  EXPECT_EQ(payOwedLines("net_pay", 120000, "mobile", balances).lines,
            (std::vector<JournalDraftLine>{books::debitLine("2330", 120000, "Net pay owed to staff paid to Staff"),
                                           books::creditLine("1020", 120000, "Net pay owed to staff paid")}));
}

}  // namespace
}  // namespace kestro::payroll

namespace kestro::testing {
namespace {

using nlohmann::json;

class PayOwedTest : public PayrollTest {};

// Takes the same rules through the store and a real database: a posted run creates the
// liabilities, refused payments leave the journal untouched, and an accepted one clears its
// liability.
TEST_F(PayOwedTest, PayingWhatARunLeftOwed) {
  const std::string a = addEmployee("Anesu", 150000, "monthly", true);
  ASSERT_EQ(postRefusal("2026-02-01", "2026-02-28", json::array({line(a)})), "");
  const json owed = store->call("amountsOwed");
  EXPECT_EQ(owed[1], (json{{"kind", "paye"}, {"label", "PAYE and AIDS levy"}, {"payTo", "ZIMRA"}, {"owedMinor", 37595}}));

  // The store takes its arguments as a JSON array, so the single payment object is wrapped in one.
  auto pay = [&](json payment) { return store->call("payOwed", json::array({std::move(payment)})); };
  EXPECT_EQ(pay({{"kind", "paye"}, {"date", "2026-03-05"}, {"amountMinor", 40000}, {"method", "bank"}}),
            (json{{"ok", false}, {"error", "Only 375.95 is owed for paye and aids levy."}}));
  // The amount here is well within the 37595 owed, so only the date can be the reason for the
  // refusal.
  EXPECT_EQ(pay({{"kind", "paye"}, {"date", "2026-03-06"}, {"amountMinor", 100}, {"method", "bank"}}),
            (json{{"ok", false}, {"error", "A payment cannot be dated in the future."}}));
  EXPECT_EQ(pay({{"kind", "paye"}, {"date", "5 March"}, {"amountMinor", 100}, {"method", "bank"}}),
            (json{{"ok", false}, {"error", "Say when it was paid."}}));
  // Checked before the first good payment, so a refusal that had still posted an entry would be
  // counted here.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry WHERE source = 'payment'"), 0);

  // The whole net pay: 150000 less the 37595 of PAYE and levy is 112405. The spaces round the
  // reference are there to show that it is trimmed before it joins the memo.
  ASSERT_EQ(pay({{"kind", "net_pay"}, {"date", "2026-03-01"}, {"amountMinor", 112405}, {"method", "bank"},
                 {"reference", " TRF 881 "}}),
            (json{{"ok", true}}));
  EXPECT_EQ(balanceOf("2330"), 0);
  EXPECT_EQ(balanceOf("1010"), -112405);
  const auto entry = t.db().queryOne("SELECT memo, date FROM journal_entry WHERE source = 'payment'");
  EXPECT_EQ(entry->text("memo"), "Net pay owed to staff paid to Staff, TRF 881");
  EXPECT_EQ(store->call("amountsOwed")[0]["owedMinor"], 0);
  // With the liability now at zero even one cent is refused, so the same pay cannot be recorded as
  // paid twice.
  EXPECT_EQ(pay({{"kind", "net_pay"}, {"date", "2026-03-01"}, {"amountMinor", 1}, {"method", "bank"}}),
            (json{{"ok", false}, {"error", "Only 0.00 is owed for net pay owed to staff."}}));
}

}  // namespace
}  // namespace kestro::testing
