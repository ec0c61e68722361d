// The statement of cash flows from journal lines: each case is a handful of entries, and what
// both methods make of them.
#include <gtest/gtest.h>

#include "app/books/cash_flows.h"

namespace kestro::books {
namespace {

// Enough of an account to build a journal line. The subtype is null for accounts that are neither
// assets nor liabilities.
struct Acc {
  const char* code;
  const char* name;
  const char* type;
  const char* subtype;
};

// The codes matter as well as the types: a code of 10 and two digits marks an asset as cash, so
// CASH and BANK are cash while RECEIVABLES is not.
const Acc CASH{"1000", "Cash on Hand", "asset", "current_asset"};
const Acc BANK{"1010", "Bank", "asset", "current_asset"};
const Acc RECEIVABLES{"1100", "Trade Receivables", "asset", "current_asset"};
const Acc INVENTORY{"1200", "Inventory", "asset", "current_asset"};
const Acc PPE{"1500", "Property, Plant and Equipment", "asset", "non_current_asset"};
const Acc ACCUMULATED{"1510", "Accumulated Depreciation", "asset", "non_current_asset"};
const Acc PAYABLES{"2000", "Trade Payables", "liability", "current_liability"};
const Acc VAT_OUT{"2100", "VAT Output", "liability", "current_liability"};
const Acc VAT_IN{"1300", "VAT Input (Receivable)", "asset", "current_asset"};
const Acc PAYE{"2300", "PAYE Payable", "liability", "current_liability"};
const Acc LOAN{"2500", "Bank Loan", "liability", "non_current_liability"};
const Acc CAPITAL{"3000", "Owner's Capital", "equity", nullptr};
const Acc DRAWINGS{"3200", "Owner's Drawings", "equity", nullptr};
const Acc SALES{"4000", "Sales Revenue", "income", nullptr};
const Acc GAIN{"4200", "Gain on Disposal", "income", nullptr};
const Acc COGS{"5000", "Cost of Sales", "cost_of_sales", nullptr};
const Acc SALARIES{"6010", "Salaries and Wages", "expense", nullptr};
const Acc DEPRECIATION{"6200", "Depreciation", "expense", nullptr};

// A debit line. Lines with the same entry id form one journal entry, and the source says what
// raised it. A null subtype has to become nullopt, since a string cannot be built from a null
// pointer.
PeriodLine dr(const char* entry, const char* source, const Acc& a, std::int64_t amount) {
  return {entry, source, a.code, a.name, a.type, a.subtype ? std::optional<std::string>(a.subtype) : std::nullopt,
          amount, 0};
}
// Reuses the debit builder with a zero amount, so the account details are filled in one place.
PeriodLine cr(const char* entry, const char* source, const Acc& a, std::int64_t amount) {
  PeriodLine l = dr(entry, source, a, 0);
  l.credit = amount;
  return l;
}

// Lists left empty are expectations too: that section of the statement must have no lines.
struct Case {
  const char* name;
  std::vector<PeriodLine> lines;
  // The change in the cash accounts over the entries, which also fixes the closing cash passed in.
  std::int64_t cashMovement;
  std::vector<CashFlowLine> direct;
  std::vector<CashFlowLine> adjustments;
  std::vector<CashFlowLine> workingCapital;
  std::vector<CashFlowLine> investing;
  std::vector<CashFlowLine> financing;
  // Value that changed hands without cash, such as an asset bought on credit. It is disclosed and
  // is no part of the cash movement.
  std::int64_t nonCash;
};

TEST(CashFlows, EachKindOfEntryAndWhatBothMethodsMakeOfIt) {
  // The direct method lists cash received and paid; the indirect one starts from profit and must
  // reach the same figure. In the credit sale, profit is 1000 - 600 = 400, and 600 of stock and
  // 150 of VAT bring it to the 1150 received. In the disposal the gain of 300 is taken out of
  // profit, leaving operating at zero and the whole 900 under investing. With wages, -1000 plus
  // the 200 of PAYE still owed gives the -800 paid. In the last case 5000 + 10000 - 1000 - 4000
  // makes 10000.
  const Case cases[] = {
      {"a cash sale",
       {dr("e1", "sale", CASH, 100), cr("e1", "sale", SALES, 100)},
       100, {{"Received from customers", 100}}, {}, {}, {}, {}, 0},
      {"an asset bought on credit",
       {dr("e1", "purchase", PPE, 5000), cr("e1", "purchase", PAYABLES, 5000)},
       0, {}, {{"Bought or financed with no cash yet (disclosed)", -5000}},
       {{"Change in what is owed to suppliers", 5000}}, {}, {}, 5000},
      {"a month's depreciation",
       {dr("e1", "depreciation", DEPRECIATION, 300), cr("e1", "depreciation", ACCUMULATED, 300)},
       0, {}, {{"Depreciation, which moved no cash", 300}}, {}, {}, {}, 0},
      {"a transfer between two cash accounts",
       {dr("e1", "manual", BANK, 700), cr("e1", "manual", CASH, 700)}, 0, {}, {}, {}, {}, {}, 0},
      {"a sale on credit, then its receipt and VAT",
       {dr("e1", "sale", RECEIVABLES, 1150), cr("e1", "sale", SALES, 1000), cr("e1", "sale", VAT_OUT, 150),
        dr("e1", "sale", COGS, 600), cr("e1", "sale", INVENTORY, 600),
        dr("e2", "receipt", BANK, 1150), cr("e2", "receipt", RECEIVABLES, 1150)},
       1150, {{"Received from customers", 1150}}, {},
       {{"Change in stock", 600}, {"Change in tax owed or claimable", 150}}, {}, {}, 0},
      {"an expense bought on credit with VAT claimed: VAT Input is owed by the tax office, not by customers",
       {dr("e1", "expense", SALARIES, 1814), dr("e1", "expense", VAT_IN, 281), cr("e1", "expense", PAYABLES, 2095)},
       0, {}, {},
       {{"Change in tax owed or claimable", -281}, {"Change in what is owed to suppliers", 2095}}, {}, {}, 0},
      {"a disposal with proceeds and a gain",
       {dr("e1", "disposal", BANK, 900), dr("e1", "disposal", ACCUMULATED, 400), cr("e1", "disposal", PPE, 1000),
        cr("e1", "disposal", GAIN, 300)},
       900, {}, {{"Gain on assets sold, shown under investing", -300}}, {}, {{"Received for assets sold", 900}}, {}, 0},
      {"wages with PAYE withheld, then paid",
       {dr("e1", "payroll", SALARIES, 1000), cr("e1", "payroll", BANK, 800), cr("e1", "payroll", PAYE, 200)},
       -800, {{"Paid to and for employees", -800}}, {}, {{"Change in payroll owed", 200}}, {}, {}, 0},
      {"capital in, a loan, drawings and an asset paid for",
       {dr("e1", "manual", BANK, 10000), cr("e1", "manual", CAPITAL, 10000),
        dr("e2", "manual", BANK, 5000), cr("e2", "manual", LOAN, 5000),
        dr("e3", "manual", DRAWINGS, 1000), cr("e3", "manual", CASH, 1000),
        dr("e4", "purchase", PPE, 4000), cr("e4", "purchase", BANK, 4000)},
       10000, {}, {}, {}, {{"Paid for assets", -4000}},
       {{"Borrowed", 5000}, {"Capital introduced", 10000}, {"Drawings and dividends paid", -1000}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opens at 5000 and closes at 5000 plus the movement, so the tie to cash holds only if the
    // lines yield exactly that movement.
    const CashFlowStatement s = cashFlows({"2026-03-01", "2026-03-31", c.lines, 5000, 5000 + c.cashMovement});
    EXPECT_EQ(s.direct.operating, c.direct);
    EXPECT_EQ(s.indirect.adjustments, c.adjustments);
    EXPECT_EQ(s.indirect.workingCapital, c.workingCapital);
    EXPECT_EQ(s.investing, c.investing);
    EXPECT_EQ(s.financing, c.financing);
    EXPECT_EQ(s.nonCash, c.nonCash);
    // The totals are printed on failure because the lists above can match while a total is out.
    EXPECT_TRUE(s.checks.methodsAgree) << s.direct.operatingTotal << " vs " << s.indirect.operatingTotal;
    EXPECT_TRUE(s.checks.tiesToCash);
    // Operating, investing and financing together must equal the change in cash.
    EXPECT_EQ(s.net, c.cashMovement);
  }
}

TEST(CashFlows, DisagreementsAreReportedNotHidden) {
  // The entries bring in 100 but the balances given rise by 90. The two methods still agree with
  // each other, so the checks are independent and the statement comes back with the difference
  // flagged.
  const CashFlowStatement s =
      cashFlows({"2026-03-01", "2026-03-31", {dr("e1", "sale", CASH, 100), cr("e1", "sale", SALES, 100)}, 0, 90});
  EXPECT_TRUE(s.checks.methodsAgree);
  EXPECT_FALSE(s.checks.tiesToCash);
}

TEST(CashFlows, CashAccountsAreAssetsCodedTenAndTwoDigits) {
  // Type, length and digits all count: an asset outside 10xx, a liability inside it, a five-digit
  // code and one with a letter are each refused.
  EXPECT_TRUE(isCashAccount("asset", "1040"));
  EXPECT_FALSE(isCashAccount("asset", "1100"));
  EXPECT_FALSE(isCashAccount("liability", "1010"));
  EXPECT_FALSE(isCashAccount("asset", "10100"));
  EXPECT_FALSE(isCashAccount("asset", "10A0"));
}

}  // namespace
}  // namespace kestro::books
