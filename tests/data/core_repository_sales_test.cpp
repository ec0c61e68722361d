/*
 * Checks how sales, refunds and debit notes are stored and how totals are drawn from them by line,
 * shift, person and day. Documents are built by the fixture's sale() and the refund() helper here,
 * saved through the repository, and read back through its queries or by raw SQL where a column
 * itself matters. Refunds are handed over as positive figures and stored negated in the same
 * tables as sales, so sums net them off, and each total has to decide which statuses count.
 * Amounts are whole minor units, quantities are thousandths, and currencies are kept apart
 * throughout.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/data/invalid_value.h"
#include "tests/data/core_repository_fixture.h"

namespace kestro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

class SalesTest : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    addProduct("p1", "Door hinge");
    addProduct("p2", "Padlock");
  }

  // A refund of `qtyMilli` of the line at 4.50 a unit, paid back in cash.
  data::RefundToSave refund(const std::string& id, const data::SaleRow& original, std::int64_t qtyMilli,
                            std::optional<std::string> creditedLine) {
    // All figures are positive here, as saveRefund does the negating. For 2000 thousandths the
    // line total is 2000 * 450 / 1000 = 900 and the cost 2000 * 100 / 1000 = 200.
    data::RefundToSave r;
    r.id = id;
    r.original = original;
    r.staffId = "cashier";
    r.approvedBy = "owner";
    r.reason = "Wrong size";
    data::SaleLineRow line;
    line.id = id + "-l1";
    line.productId = "p1";
    line.quantityMilli = qtyMilli;
    line.unitPrice = 450;
    line.lineTotal = qtyMilli * 450 / 1000;
    line.cogs = qtyMilli * 100 / 1000;
    line.vatCode = "exempt";
    // May be empty, in which case the repository has to choose the line from the product.
    line.creditedLineId = creditedLine;
    r.lines = {line};
    data::PaymentRow pay;
    pay.id = id + "-p1";
    pay.method = "cash";
    pay.currency = "USD";
    pay.amount = line.lineTotal;
    pay.amountBase = line.lineTotal;
    r.payments = {pay};
    r.subtotal = r.grandTotal = line.lineTotal;
    return r;
  }
};

TEST_F(SalesTest, RefundOfTwoOfThreeUnitsIsStoredNegated) {
  auto s = sale("s1", {{"p1", 3000, 450}}, {{"cash", 1350}});
  s.sale.customerId = std::nullopt;
  // The last argument gives the cost for each line id; 300 is three units at the fixture's cost of
  // 100.
  repo.saveSale(s, std::nullopt, {{"s1-l1", 300}});
  EXPECT_EQ(repo.lineItemsForSale("s1").at(0).cogs, 300);

  clock.set("2026-03-05T09:00:00.000Z");
  // The clock was moved on an hour first, because the refund is stamped with the time of saving
  // and not with that of its sale.
  repo.saveRefund(refund("r1", *repo.saleById("s1"), 2000, std::string("s1-l1")));

  auto row = *t->queryOne("SELECT * FROM sale WHERE id = 'r1'");
  EXPECT_EQ(row.integer("grand_total"), -900);
  EXPECT_EQ(row.integer("subtotal"), -900);
  EXPECT_EQ(row.integer("discount_total"), 0);
  EXPECT_EQ(row.text("status"), "refunded");
  EXPECT_EQ(row.text("original_sale_id"), "s1");
  EXPECT_EQ(row.text("void_reason"), "Wrong size");
  EXPECT_EQ(row.text("approved_by"), "owner");
  EXPECT_EQ(row.text("timestamp"), "2026-03-05T09:00:00.000Z");
  EXPECT_TRUE(row.isNull("fiscal_receipt_no"));

  auto line = *t->queryOne("SELECT * FROM sale_line_item WHERE sale_id = 'r1'");
  EXPECT_EQ(line.integer("quantity_milli"), -2000);
  EXPECT_DOUBLE_EQ(line.real("quantity"), -2.0);
  EXPECT_EQ(line.integer("line_total"), -900);
  // The unit price stays positive while quantity, total and cost turn negative, so quantity times
  // price still gives the total: -2 * 450 = -900.
  EXPECT_EQ(line.integer("unit_price"), 450);
  EXPECT_EQ(line.integer("cogs"), -200);
  EXPECT_EQ(line.text("credited_line_id"), "s1-l1");

  auto pay = repo.paymentsForSale("r1").at(0);
  EXPECT_EQ(pay.amount, -900);
  EXPECT_EQ(pay.amountBase, -900);
}

TEST_F(SalesTest, PartialRefundsAddUpAgainstTheirLines) {
  // Two lines of the same product: a refund that names no line counts against the first.
  repo.saveSale(sale("s1", {{"p1", 3000, 450}, {"p1", 1000, 450}, {"p2", 1000, 900}}, {{"cash", 2700}}),
                std::nullopt, {});
  auto original = *repo.saleById("s1");
  // r1 and r2 both land on s1-l1: 1000 + 1500 = 2500 of its 3000 units, worth 450 + 675. Had r2
  // gone to the second line instead, there would be two entries below.
  repo.saveRefund(refund("r1", original, 1000, std::string("s1-l1")));
  repo.saveRefund(refund("r2", original, 1500, std::nullopt));
  auto voided = refund("r3", original, 1000, std::string("s1-l2"));
  repo.saveRefund(voided);
  // Takes r3 out by its status alone, so s1-l2 has nothing refunded and gets no entry.
  t->run("UPDATE sale SET status = 'voided' WHERE id = 'r3'");  // not a refund any more

  auto byLine = repo.refundedForLines("s1");
  ASSERT_EQ(byLine.size(), 1u);
  EXPECT_EQ(byLine["s1-l1"].qtyMilli, 2500);
  EXPECT_EQ(byLine["s1-l1"].gross, 450 + 675);

  // The same refunds summed by product, first in thousandths and then in whole units.
  auto byProduct = repo.refundedTotalsByLine("s1");
  EXPECT_EQ(byProduct["p1"].qtyMilli, 2500);
  EXPECT_DOUBLE_EQ(repo.refundedQtyByLine("s1")["p1"], 2.5);
}

// Change is what was paid beyond the total, and it comes out of the cash. With 500 by card and
// 1000 in cash on a total of 1000, the change is 500 and 500 is kept. Paying too little gives no
// negative change, so 400 stays 400, and change above the cash stops at 0.
TEST_F(SalesTest, CashKeptIsCashPaidLessChange) {
  struct Case {
    const char* name;
    data::SaleCash sale;
    std::int64_t kept;
  };
  const std::vector<Case> cases = {
      {"10.00 paid with 20.00 cash", {"USD", 1000, 2000, 2000}, 1000},
      {"10.00 paid 5.00 card and 10.00 cash", {"USD", 1000, 1000, 1500}, 500},
      {"all by card", {"USD", 1000, 0, 1000}, 0},
      {"part cash, rest on account", {"USD", 1000, 400, 400}, 400},
      {"change larger than the cash", {"USD", 1000, 200, 1500}, 0},
  };
  for (const auto& c : cases) {
    auto kept = data::cashRetained(std::span(&c.sale, 1));
    // A currency with no cash kept still gets its entry, with an amount of 0.
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(kept[0].amount, c.kept) << c.name;
  }
}

TEST_F(SalesTest, ShiftFiguresAreKeptApartByCurrency) {
  repo.openShift({"sh1", "till", "cashier", "2026-03-05T06:00:00.000Z", 5000});
  // Paid with 2000 for a total of 1000, so 1000 stays in the drawer; s2 keeps 500 of its 1000.
  // Together they make the 1500 expected in USD, which leaves out the 5000 given to openShift.
  repo.saveSale(sale("s1", {{"p1", 1000, 1000}}, {{"cash", 2000}}), "sh1", {});
  repo.saveSale(sale("s2", {{"p1", 1000, 1000}}, {{"card", 500}, {"cash", 1000}}), "sh1", {});
  repo.saveSale(sale("s3", {{"p2", 1000, 30000}}, {{"cash", 30000}}, "2026-03-05T08:10:00.000Z", "ZWG"),
                "sh1", {});
  repo.saveSale(sale("s4", {{"p2", 1000, 999}}, {{"cash", 999}}), "sh1", {});
  repo.voidSale("s4", "cashier", std::string("owner"), "Rang twice");
  repo.saveRefund(refund("r1", *repo.saleById("s1"), 1000, std::string("s1-l1")));
  // Puts the refund into the shift by hand, so that it is left out of the figures for being a
  // refund and not for lacking a shift.
  t->run("UPDATE sale SET shift_id = 'sh1' WHERE id = 'r1'");

  auto cash = repo.shiftCashSales("sh1");
  ASSERT_EQ(cash.size(), 2u);
  EXPECT_EQ(cash[0].currency, "USD");
  EXPECT_EQ(cash[0].amount, 1000 + 500);
  EXPECT_EQ(cash[1].currency, "ZWG");
  EXPECT_EQ(cash[1].amount, 30000);

  auto summary = repo.shiftSummary("sh1");
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary[0].currency, "USD");
  EXPECT_EQ(summary[0].count, 2);  // refunds and voided sales are not counted
  EXPECT_EQ(summary[0].grandTotal, 2000);
  EXPECT_EQ(summary[1].count, 1);
  EXPECT_EQ(summary[1].grandTotal, 30000);
}

TEST_F(SalesTest, TakingsNetRefundsAndNeverMixCurrencies) {
  repo.saveSale(sale("s1", {{"p1", 1000, 1000}}, {{"cash", 1000}}), std::nullopt, {});
  data::RefundToSave full = refund("r1", *repo.saleById("s1"), 1000, std::string("s1-l1"));
  // The helper prices a unit at 450, but s1 sold it at 1000. Raising the line and the total makes
  // the refund cancel the sale exactly, leaving only the 700 of s3 in USD.
  full.lines[0].lineTotal = 1000;
  full.grandTotal = 1000;
  repo.saveRefund(full);
  repo.saveSale(sale("s2", {{"p2", 1000, 25000}}, {{"cash", 25000}}, "2026-03-05T10:00:00.000Z", "ZWG"),
                std::nullopt, {});
  // 23:30 on the 5th in Harare still belongs to the 5th; 00:30 on the 6th does not.
  repo.saveSale(sale("s3", {{"p2", 1000, 700}}, {{"cash", 700}}, "2026-03-05T21:30:00.000Z"), std::nullopt, {});
  repo.saveSale(sale("s4", {{"p2", 1000, 300}}, {{"cash", 300}}, "2026-03-05T22:30:00.000Z"), std::nullopt, {});

  auto takings = repo.takingsByStaff("biz", "2026-03-05");
  ASSERT_EQ(takings.size(), 2u);
  EXPECT_EQ(takings[0].currency, "ZWG");
  EXPECT_EQ(takings[0].grossTotal, 25000);
  EXPECT_EQ(takings[1].currency, "USD");
  EXPECT_EQ(takings[1].staffName, "Rudo");
  // Counts s1 and s3. The refund lowers the total but is not a sale, and it does not remove s1
  // from the count.
  EXPECT_EQ(takings[1].salesCount, 2);
  EXPECT_EQ(takings[1].grossTotal, 0 + 700);

  // Both end days are included, and there is one row for each day and currency: two for the 5th,
  // and one for the 6th from s4, which was made at 00:30 local time.
  auto days = repo.takingsByDay("biz", "2026-03-05", "2026-03-06");
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0].date, "2026-03-05");
  EXPECT_EQ(days[0].currency, "USD");
  EXPECT_EQ(days[0].grossMinor, 700);
  EXPECT_EQ(days[1].currency, "ZWG");
  EXPECT_EQ(days[2].date, "2026-03-06");
  EXPECT_EQ(days[2].grossMinor, 300);
}

TEST_F(SalesTest, SaveSaleLocksTheRateAndReadsCarryTheInvoiceNumber) {
  t->run(
      "INSERT INTO fx_rate (id, business_id, from_currency, to_currency, numerator, denominator, "
      "effective_from, created_at) VALUES ('fx', 'biz', 'ZWG', 'USD', 1, 25, '2026-03-01', '2026-03-01')");
  auto s = sale("s1", {{"p1", 1000, 1000}}, {{"cash", 1000}});
  s.payments[0].currency = "ZWG";
  // At the rate of 1/25 this is 1000 in USD, the base amount that sale() already set, so the
  // payment covers the total.
  s.payments[0].amount = 25000;
  s.payments[0].fxRateId = "fx";
  repo.saveSale(s, std::nullopt, {});
  // Saving a payment that refers to a rate locks that rate.
  EXPECT_EQ(t->queryOne("SELECT locked FROM fx_rate WHERE id = 'fx'")->integer("locked"), 1);

  t->run(
      "INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, receipt_counter, receipt_global_no, "
      "invoice_no, receipt_currency, receipt_total_cents, receipt_date, payload_json, created_at) "
      "VALUES ('fr', 's1', 'biz', 'till', 1, 1, 'INV-000001', 'USD', 1000, '2026-03-05T10:00:00', '{}', "
      "'2026-03-05T08:00:00.000Z')");
  auto recent = repo.recentSales("biz", "2026-03-05");
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].fiscalReceiptNo, "INV-000001");
  // The invoice number lives on the fiscal receipt, not on the sale. The list and reprint reads
  // bring it in, while saleById returns the sale without it.
  EXPECT_EQ(repo.lastSaleForReprint("till")->fiscalReceiptNo, "INV-000001");
  EXPECT_EQ(repo.saleForReprint("s1")->sale.fiscalReceiptNo, "INV-000001");
  EXPECT_EQ(repo.saleById("s1")->fiscalReceiptNo, std::nullopt);
}

TEST_F(SalesTest, InstantsAreStoredInTheOneFormThatDayRangesCompare) {
  // 10:00 in Harare without milliseconds would otherwise sort after 08:00:00.500Z.
  repo.saveSale(sale("s1", {{"p1", 1000, 100}}, {{"cash", 100}}, "2026-03-05T10:00:00+02:00"), std::nullopt, {});
  EXPECT_EQ(repo.saleById("s1")->timestamp, "2026-03-05T08:00:00.000Z");
  // A time that cannot be read is refused with an exception, and no sale is left behind.
  EXPECT_THROW(repo.saveSale(sale("s2", {{"p1", 1000, 100}}, {{"cash", 100}}, "yesterday"), std::nullopt, {}),
               data::InvalidValue);
  EXPECT_FALSE(repo.saleById("s2"));
}

TEST_F(SalesTest, DebitNoteIsACompletedSaleOfItsTotal) {
  repo.saveSale(sale("s1", {{"p1", 1000, 1000}}, {{"cash", 1000}}), std::nullopt, {});
  data::DebitNoteToSave n;
  n.id = "d1";
  n.original = *repo.saleById("s1");
  n.staffId = "owner";
  n.reason = "Undercharged";
  data::SaleLineRow line;
  line.id = "d1-l1";
  line.productId = "p1";
  line.quantityMilli = 1000;
  line.unitPrice = 200;
  line.lineTotal = 200;
  // Given a cost on purpose: the stored line must have 0, so a debit note adds no cost of goods.
  line.cogs = 77;
  line.vatCode = "exempt";
  n.lines = {line};
  // Carries no amount; the stored payment takes its 200 from the note itself.
  n.payment = {"d1-p1", "cash", "manual", "USD"};
  n.subtotal = n.grandTotal = 200;
  repo.saveDebitNote(n);

  auto d = *repo.saleById("d1");
  EXPECT_EQ(d.status, "completed");
  EXPECT_EQ(d.originalSaleId, "s1");
  EXPECT_EQ(d.grandTotal, 200);
  EXPECT_EQ(repo.lineItemsForSale("d1").at(0).cogs, 0);
  auto pay = repo.paymentsForSale("d1").at(0);
  EXPECT_EQ(pay.amount, 200);
  EXPECT_EQ(pay.amountBase, 200);
  EXPECT_EQ(pay.reference, std::nullopt);
  // A debit note is not one of the day's sales on the till's list.
  auto recent = repo.recentSales("biz", "2026-03-05");
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].id, "s1");
}

}  // namespace
}  // namespace kestro::testing
