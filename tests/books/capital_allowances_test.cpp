// Capital allowances and the income-tax computation from the accounts, with the year's tax
// records kept in a real database.
#include <gtest/gtest.h>

#include "app/books/capital_allowances.h"
#include "app/books/tax_storage.h"
#include "tests/books/books_fixture.h"
#include "tests/books/mixed_journals.h"

namespace kestro::books {
namespace {

// An asset in US dollars, not disposed of and used wholly for business, which is 10000 basis
// points. The id is copied, not moved, because the label is built from it as well.
AllowanceAsset item(std::string id, std::string cls, std::int64_t cost, std::optional<std::string> firstUse) {
  return {id, "Asset " + id, std::move(cls), cost, "USD", std::move(firstUse), std::nullopt, std::nullopt, 10000};
}

// The two rates are the first year's and the later years', in basis points of cost, then an
// optional ceiling on the cost that qualifies. 2500 is 25%, 250 is 2.5%, and the car's ceiling is
// 10,000.00.
const std::vector<AllowanceClass> CLASSES = {{"plant", "Plant and machinery", 2500, 2500, std::nullopt},
                                             {"car", "Motor vehicles (passenger)", 2500, 2500, 1000000},
                                             {"bld", "Commercial buildings", 0, 250, std::nullopt},
                                             {"land", "Land", 0, 0, std::nullopt}};

// The schedule is worked out afresh for the year asked about, from the asset's cost and dates.
// Nothing is carried from one call to the next, so years can be asked for in any order.
TEST(CapitalAllowances, YearsOfAnAssetAndItsDisposal) {
  // First used eleven days before the year ends, to show that the first year's allowance is not
  // reduced for part of a year.
  const AllowanceAsset plant = item("p", "plant", 100000, "2023-12-20");
  struct Case {
    int year;
    std::string basis;
    std::int64_t opening, allowance;
  };
  // Each year takes 25% of the cost, not of what is left: 100000, 75000, 50000, 25000, then
  // nothing. 2025 is left out, and 2026 still opens at 25000.
  for (const Case& c : std::vector<Case>{{2023, "initial", 100000, 25000}, {2024, "wear_and_tear", 75000, 25000},
                                         {2026, "wear_and_tear", 25000, 25000}}) {
    const auto s = capitalAllowanceSchedule(c.year, "USD", {plant}, CLASSES);
    ASSERT_EQ(s.lines.size(), 1u) << c.year;
    EXPECT_EQ(s.lines[0].basis, c.basis);
    EXPECT_EQ(s.lines[0].openingItvMinor, c.opening);
    EXPECT_EQ(s.lines[0].allowanceMinor, c.allowance);
  }
  // After four years the tax value is zero, so the asset moves from the lines to the skipped list
  // with its reason.
  EXPECT_EQ(capitalAllowanceSchedule(2027, "USD", {plant}, CLASSES).skipped[0].reason, "fully written off for tax");

  // Costs 15,000.00 against a ceiling of 10,000.00. The allowance is 25% of the ceiling, 250000,
  // and 60% business use leaves 150000 deductible. The tax value still falls by the full 250000.
  AllowanceAsset car = item("c", "car", 1500000, "2024-03-01");
  car.businessUseBp = 6000;
  auto s = capitalAllowanceSchedule(2024, "USD", {car}, CLASSES);
  EXPECT_EQ(s.lines[0].qualifyingCostMinor, 1000000);
  EXPECT_EQ(s.lines[0].allowanceMinor, 250000);
  EXPECT_EQ(s.lines[0].deductibleMinor, 150000);  // used privately in part
  EXPECT_EQ(s.lines[0].closingItvMinor, 750000);
  // Two years of 250000 bring the tax value to 500000. The proceeds are scaled down by the same
  // share as the cost: 900000 x 1000000 / 1500000 = 600000.
  car.disposedOn = "2026-05-01";
  car.disposalProceedsMinor = 900000;
  s = capitalAllowanceSchedule(2026, "USD", {car}, CLASSES);
  EXPECT_EQ(s.lines[0].basis, "disposal");
  // Deemed proceeds 600000 against a tax value of 500000.
  EXPECT_EQ(s.lines[0].recoupmentMinor, 100000);
  EXPECT_EQ(s.totalRecoupmentMinor, 100000);

  // One year's allowance leaves a tax value of 75000. The proceeds exceed it by 55000, but only
  // the 25000 already allowed can be taken back; the 30000 above cost is a capital gain.
  AllowanceAsset sold = item("s", "plant", 100000, "2024-01-01");
  sold.disposedOn = "2025-06-01";
  sold.disposalProceedsMinor = 130000;
  s = capitalAllowanceSchedule(2025, "USD", {sold}, CLASSES);
  EXPECT_EQ(s.lines[0].recoupmentMinor, 25000);  // limited to the cost less the tax value
  EXPECT_EQ(s.lines[0].capitalGainMinor, 30000);

  // With no first-year rate the first year falls to the yearly rate: 2.5% of 100000 is 2500.
  const auto building = capitalAllowanceSchedule(2024, "USD", {item("b", "bld", 100000, "2024-01-01")}, CLASSES);
  EXPECT_EQ(building.lines[0].allowanceMinor, 2500);
  EXPECT_EQ(building.lines[0].basis, "wear_and_tear");
  const auto land = capitalAllowanceSchedule(2024, "USD", {item("l", "land", 100000, "2024-01-01")}, CLASSES);
  EXPECT_EQ(land.skipped[0].reason, "its class \"Land\" carries no allowance rate for this year");
}

TEST(TaxComputation, TheExamples) {
  // 1000000 of profit, 200000 added back and 300000 taken off give 900000. Tax at 24% is 216000,
  // the levy is 3% of that tax and not of the income, 6480, and the 100000 already paid leaves
  // 122480.
  TaxComputationInput in{2025, "USD", 1000000, 200000, 300000, 0, {}, 0, 2400, 300, 100000};
  TaxComputation c = taxComputationLines(in);
  EXPECT_EQ(c.taxableIncomeMinor, 900000);
  EXPECT_EQ(c.taxChargeableMinor, 216000);
  EXPECT_EQ(c.aidsLevyMinor, 6480);
  EXPECT_EQ(c.totalTaxMinor, 222480);
  EXPECT_EQ(c.balancePayableMinor, 122480);
  // Found by position, so a line added higher up in the computation shifts these two.
  EXPECT_EQ(c.lines[5].label, "Income tax at 24.00%");
  EXPECT_EQ(c.lines[6].label, "AIDS levy at 3.00% of the tax");
  EXPECT_EQ(c.lines.back(), (TaxComputationLine{"Balance payable to ZIMRA", 122480, std::nullopt, true}));

  // A loss year uses none of the loss brought forward; it adds to it: 50000 + 20000 = 70000.
  // Taxable income stops at zero and never goes negative.
  c = taxComputationLines({2025, "USD", -50000, 0, 0, 0, {}, 20000, 2400, 300, 0});
  EXPECT_EQ(c.lossUsedMinor, 0);
  EXPECT_EQ(c.taxableIncomeMinor, 0);
  EXPECT_EQ(c.lossCarriedForwardMinor, 70000);
  EXPECT_EQ(c.lines[1].label, "Loss for the year");
  EXPECT_EQ(c.lines[2].note, "200.00 of the loss is not relieved this year and carries forward.");
  EXPECT_EQ(c.lines.back().label, "Assessed loss carried forward");

  // An adjustment's effect decides its direction and its sign is dropped, so -500 added back
  // raises 30000 to 30500. The loss is used only as far as that income goes, leaving 50000 - 30500
  // = 19500.
  c = taxComputationLines({2025, "USD", 30000, 0, 0, 0, {{"Fines", "add_back", -500}}, 50000, 2400, 300, 0});
  EXPECT_EQ(c.lossUsedMinor, 30500);
  EXPECT_EQ(c.parts.addBacksMinor, 500);
  EXPECT_EQ(c.lossCarriedForwardMinor, 19500);
}

class TaxRecordsTest : public testing::BooksTest {};

TEST_F(TaxRecordsTest, YearsAdjustmentsAndPayments) {
  TaxRecordsService tax(temp.db());
  tax.saveTaxYear({business, 2025, "USD", -5000, 100, std::nullopt, std::nullopt, "First", "2024-07-01"});
  // Saving the same business, year and currency again replaces the record instead of adding a
  // second.
  tax.saveTaxYear({business, 2025, "USD", 7000, 200, 900, std::nullopt, "Second", std::nullopt});
  const auto y = tax.getTaxYear(business, 2025, "USD");
  ASSERT_TRUE(y);
  EXPECT_EQ(y->lossBroughtForwardMinor, 7000);
  EXPECT_EQ(y->notes, "Second");
  EXPECT_EQ(y->tradingBegan, "2024-07-01");  // a save without it leaves it
  // A figure that was not given reads back as zero, not as missing.
  EXPECT_EQ(y->turnoverMinor, 0);
  // Entered deduction first with a negative amount. The list puts the add-back first, and the
  // amount is kept without its sign because the effect already says which way it goes.
  tax.addTaxAdjustment({business, 2025, "USD", "Fines", "deduct", -300});
  tax.addTaxAdjustment({business, 2025, "USD", "Entertainment", "add_back", 200});
  const auto adjustments = tax.listTaxAdjustments(business, 2025, "USD");
  ASSERT_EQ(adjustments.size(), 2u);
  EXPECT_EQ(adjustments[0].effect, "add_back");
  EXPECT_EQ(adjustments[1].amountMinor, 300);
  tax.removeTaxAdjustment(adjustments[0].id);
  EXPECT_EQ(tax.listTaxAdjustments(business, 2025, "USD").size(), 1u);
  const std::string q = tax.addQpdPayment({business, 2025, "USD", "2025-03-25", 1000, "Q1", "bank", std::nullopt});
  EXPECT_FALSE(tax.qpdPayment(q)->paidFrom);  // not posted: how it was paid is not kept
  // Dated before the first payment but entered after it, so finding it at position 0 shows the
  // list runs by date. It names a journal entry, which is why its "bank" is kept.
  tax.addQpdPayment({business, 2025, "USD", "2025-01-25", 500, std::nullopt, "bank", "je-1"});
  const auto payments = tax.listQpdPayments(business, 2025, "USD");
  EXPECT_EQ(payments[0].paidFrom, "bank");
  tax.removeQpdPayment(q);
  EXPECT_EQ(tax.listQpdPayments(business, 2025, "USD").size(), 1u);
  // No journal has been posted here, so the year's charge is zero.
  EXPECT_EQ(tax.depreciationChargedIn(business, 2025), 0);
}

// The year's depreciation charge against the plain statement over every line, in two businesses
// that share the chart's codes, with charges and a reversal on the edges of the calendar year
// among other accounts' lines.
TEST_F(TaxRecordsTest, DepreciationChargedInAYearAgreesWithThePlainStatement) {
  testing::addBusiness(db(), "biz-2", "Other Shop");
  books.ensureChartOfAccounts("biz-2");
  // Fills both businesses with unrelated entries, so a total that forgot to filter by account
  // would show.
  testing::postMixedJournals(books, clock, {business, "biz-2"});
  struct Charge {
    std::string business;
    const char* date;
    std::int64_t debit, credit;
  };
  // The amounts double, so a wrong total shows which charge was wrongly counted or left out. The
  // first and last days of 2025 belong to it, the days on either side do not, and the credit of
  // 500 is a reversal that lowers the charge.
  const std::vector<Charge> charges = {{business, "2024-12-31", 1000, 0}, {business, "2025-01-01", 2000, 0},
                                       {business, "2025-06-30", 4000, 0}, {business, "2025-07-01", 0, 500},
                                       {business, "2025-12-31", 8000, 0}, {business, "2026-01-01", 16000, 0},
                                       {"biz-2", "2025-03-31", 32000, 0}};
  for (const Charge& c : charges) {
    JournalDraft d;
    d.date = c.date;
    d.memo = "Depreciation";
    d.source = "depreciation";
    // The second line swaps the two figures, so the entry balances for charges and for the
    // reversal alike.
    d.lines = {{"6200", c.debit, c.credit, {}, {}, {}}, {"1510", c.credit, c.debit, {}, {}, {}}};
    books.post(d, c.business, std::nullopt);
  }
  // The sum with no grouping returns one row even when nothing matches, and COALESCE turns its
  // null into 0. That is what lets an unknown business be compared. Dates are text in
  // year-month-day form, so comparing them as strings follows the calendar.
  const auto plain = [&](const std::string& biz, int year) {
    const std::string y = std::to_string(year);
    return db().queryOne("SELECT COALESCE(SUM(l.debit), 0) - COALESCE(SUM(l.credit), 0) AS net FROM journal_line l "
                         "JOIN journal_entry e ON e.id = l.entry_id JOIN account a ON a.id = l.account_id "
                         "WHERE e.business_id = ?1 AND a.code = '6200' AND e.date >= ?2 AND e.date <= ?3",
                         {biz, y + "-01-01", y + "-12-31"})
        ->integer("net");
  };
  TaxRecordsService tax(temp.db());
  // The last business does not exist and must give zero, not an error.
  for (const std::string& biz : {business, std::string("biz-2"), std::string("biz-none")}) {
    for (int year = 2024; year <= 2027; ++year) {
      EXPECT_EQ(tax.depreciationChargedIn(biz, year), plain(biz, year)) << biz << " " << year;
    }
  }
  // Written out as figures too, because two queries could agree with each other and both be wrong.
  EXPECT_EQ(tax.depreciationChargedIn(business, 2025), 2000 + 4000 - 500 + 8000);
  EXPECT_EQ(tax.depreciationChargedIn("biz-2", 2025), 32000);
}

}  // namespace
}  // namespace kestro::books
