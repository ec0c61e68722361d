/*
 * Feeds in-memory sales, lines and payments to buildSalesReport and checks the totals and
 * groupings it returns for each currency, then the CSV written from them. Each test fills a Day,
 * sets any filters on its input and builds the report once the records are in place. The cases
 * cover change and unpaid amounts, voids and credit notes, category filtering, and currency order.
 * No database is involved.
 */
#include "app/books/sales_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestro::books {
namespace {

// A small day of the till's documents, built as the data layer reads them.
struct Day {
  SalesReportInput in;

  // The padded " Drinks " and the product with no category are deliberate: the tests rely on
  // trimming and on the fallback label.
  Day() {
    in.from = "2026-03-01";
    in.to = "2026-03-31";
    in.products = {{"cola", {"Cola", " Drinks "}}, {"chips", {"Chips", "Snacks"}}, {"repair", {"Repair", std::nullopt}}};
    in.tills = {{"till", "Front"}};
    in.staff = {{"tendai", "Tendai"}};
    in.customers = {{"rudo", "Rudo"}};
  }

  // The reference points into the in.sales vector, so finish with it before calling sale again, as
  // a push_back may move the elements.
  data::PeriodSale& sale(const std::string& id, const std::string& at, std::int64_t total, std::int64_t vat,
                      const std::string& currency = "USD") {
    data::PeriodSale s;
    s.id = id;
    s.tillId = "till";
    s.staffId = "tendai";
    s.timestamp = at;
    s.currency = currency;
    s.grandTotal = total;
    s.vatTotal = vat;
    s.fiscalReceiptNo = "R-" + id;
    in.sales.push_back(s);
    return in.sales.back();
  }
  // Leaving cogs at 0 marks the line as having no known cost. The quantity is in thousandths, so
  // each line sells one unit.
  void line(const std::string& sale, const std::string& product, std::int64_t total, std::int64_t vat,
            std::int64_t cogs = 0) {
    data::PeriodSaleLine l;
    l.saleId = sale;
    l.productId = product;
    l.quantityMilli = 1000;
    l.lineTotal = total;
    l.vatAmount = vat;
    l.cogs = cogs;
    in.lines.push_back(l);
  }
  // The amount is what was handed over and may differ from the sale's total; the report works out
  // change or debt from the gap.
  void pay(const std::string& sale, const std::string& method, std::int64_t amount) {
    in.payments.push_back({sale, method, amount, {}});
  }
};

// Takes the first currency in the report; at() throws if there is none, so an empty report fails
// the test instead of reading out of bounds.
const SalesCurrencyPart& usd(const SalesReport& r) { return r.currencies.at(0); }

TEST(SalesReportTest, ChangeComesOffTheCashAndWhatIsLeftOnAccountComesLast) {
  Day d;
  d.sale("s1", "2026-03-05T08:00:00.000Z", 11500, 1500);
  d.line("s1", "cola", 11500, 1500, 6000);
  d.pay("s1", "cash", 12000);
  auto& onAccount = d.sale("s2", "2026-03-05T09:00:00.000Z", 11500, 1500);
  onAccount.customerId = "rudo";
  d.line("s2", "repair", 11500, 1500);
  d.pay("s2", "cash", 6000);

  const SalesReport r = buildSalesReport(d.in);
  ASSERT_EQ(r.currencies.size(), 1u);
  const auto& takings = *usd(r).takings;
  ASSERT_EQ(takings.size(), 2u);
  EXPECT_EQ(takings[0].label, "Cash");
  // s1 takes 12,000 for 11,500, so 500 of change comes off. s2 pays 6,000 of its 11,500, and the
  // other 5,500 becomes the on-account row.
  EXPECT_EQ(takings[0].amount, 11500 + 6000);
  EXPECT_EQ(takings[1].label, "On account, not yet paid");
  EXPECT_EQ(takings[1].amount, 5500);
  EXPECT_EQ(usd(r).documents[0].paidBy[0].amount, 11500);
  EXPECT_EQ(usd(r).receipts, 2);
  EXPECT_EQ(usd(r).net.gross, 23000);
  // Profit is reckoned before VAT: 23,000 less 3,000 VAT is 20,000, less the one known cost of
  // 6,000. The uncosted repair still counts in full here, though its own row shows no profit.
  EXPECT_EQ(usd(r).grossProfit, 20000 - 6000);

  // The product without a cost keeps its cost and profit empty; the costed one has both.
  ASSERT_EQ(usd(r).byProduct.size(), 2u);
  EXPECT_EQ(usd(r).byProduct[0].label, "Cola");  // equal gross: by label
  EXPECT_EQ(usd(r).byProduct[0].cost, 6000);
  EXPECT_EQ(usd(r).byProduct[1].label, "Repair");
  EXPECT_FALSE(usd(r).byProduct[1].cost);
  EXPECT_FALSE(usd(r).byProduct[1].profit);
  EXPECT_EQ(usd(r).byCustomer[0].label, "Cash sales, no customer named");
  EXPECT_EQ(usd(r).byCategory[0].label, "Drinks");  // trimmed
  EXPECT_EQ(usd(r).byCategory[1].label, "No category");
}

TEST(SalesReportTest, VoidsCountInNothingAndACreditNoteIsTakenOffTheSales) {
  Day d;
  d.sale("s1", "2026-03-05T08:00:00.000Z", 10000, 1304);
  d.line("s1", "cola", 10000, 1304);
  d.pay("s1", "cash", 10000);
  // The status must be set on the stored sale, which the returned reference allows. Its payment of
  // 4,000 must then stay out of the takings.
  d.sale("void", "2026-03-05T08:30:00.000Z", 4000, 0).status = "voided";
  d.pay("void", "cash", 4000);
  auto& note = d.sale("cn", "2026-03-06T08:00:00.000Z", -2300, -300);
  note.status = "refunded";
  note.originalSaleId = "s1";
  d.line("cn", "cola", -2300, -300);
  d.pay("cn", "cash", -2300);

  const SalesReport r = buildSalesReport(d.in);
  const auto& p = usd(r);
  EXPECT_EQ(p.documents.size(), 3u);
  EXPECT_TRUE(p.documents[1].voided);
  EXPECT_EQ(p.voidedCount, 1);
  EXPECT_EQ(p.voidedGross, 4000);
  EXPECT_EQ(p.receipts, 1);
  EXPECT_EQ(p.creditNotes, 1);
  // The note is stored as -2,300, but refunds are reported as a positive amount and subtracted to
  // give the net of 7,700.
  EXPECT_EQ(p.refunds.gross, 2300);
  EXPECT_EQ(p.net.gross, 10000 - 2300);
  EXPECT_EQ(p.documents[2].kind, "Credit note");
  // The original is found through originalSaleId and shown by its receipt number, not its id.
  EXPECT_EQ(p.documents[2].against, "R-s1");
  ASSERT_EQ(p.byProduct.size(), 1u);
  EXPECT_EQ(p.byProduct[0].refunded, 2300);
  EXPECT_EQ(p.byProduct[0].receipts, 1);  // the credit note counts no receipt
  ASSERT_EQ(p.byDay.size(), 2u);
  EXPECT_EQ(p.byDay[0].label, "2026-03-05");
  EXPECT_EQ(p.byDay[1].refunded, 2300);
  EXPECT_EQ((*p.takings)[0].amount, 10000 - 2300);
}

TEST(SalesReportTest, ACategoryCountsOnlyItsLinesAndHidesThePayments) {
  Day d;
  d.sale("s1", "2026-03-05T08:00:00.000Z", 3000, 390);
  d.line("s1", "cola", 2000, 260);
  d.line("s1", "chips", 1000, 130);
  d.pay("s1", "cash", 3000);
  d.sale("s2", "2026-03-05T09:00:00.000Z", 1000, 130);
  d.line("s2", "chips", 1000, 130);
  d.pay("s2", "cash", 1000);
  // Matches the category after trimming. s1 keeps its 2,000 cola line and loses the 1,000 of
  // chips, while s2 has no matching line and drops out.
  d.in.filters.category = "Drinks";

  const SalesReport r = buildSalesReport(d.in);
  const auto& p = usd(r);
  EXPECT_EQ(p.receipts, 1);
  EXPECT_EQ(p.sales.gross, 2000);
  EXPECT_EQ(p.sales.vat, 260);
  // A payment settles a whole sale and cannot be split between its lines, so takings are absent
  // here rather than zero.
  EXPECT_FALSE(p.takings);
  ASSERT_EQ(p.documents.size(), 1u);
  ASSERT_EQ(p.documents[0].lines.size(), 1u);
  EXPECT_EQ(p.documents[0].lines[0].name, "Cola");
}

TEST(SalesReportTest, CurrenciesComeInCodeOrderAndTheExportHasAColumnOnlyForSeveral) {
  Day d;
  d.sale("z", "2026-03-05T08:00:00.000Z", 50000, 0, "ZWG");
  d.sale("u", "2026-03-05T09:00:00.000Z", 1000, 0);
  d.pay("u", "cash", 1000);
  // If this sale were counted, the USD sales in the export below would read 19.99 instead of
  // 10.00.
  d.sale("before", "2026-02-28T08:00:00.000Z", 999, 0);  // outside the days

  const SalesReport both = buildSalesReport(d.in);
  ASSERT_EQ(both.currencies.size(), 2u);
  EXPECT_EQ(both.currencies[0].currency, "USD");
  EXPECT_EQ(both.currencies[1].currency, "ZWG");
  // Three bytes of byte order mark plus 16 characters of header. The literal is split because the
  // C of Currency is a hex digit and would otherwise be read as part of the \xBF escape.
  EXPECT_EQ(salesReportCsv(both, "", false).substr(0, 3 + 16), "\xEF\xBB\xBF" "Currency,Line,Am");

  // Removes z, the ZWG sale added first, which leaves one currency and so no Currency column.
  d.in.sales.erase(d.in.sales.begin());
  const SalesReport one = buildSalesReport(d.in);
  const std::string csv = salesReportCsv(one, "", false);
  EXPECT_EQ(csv, "\xEF\xBB\xBF" "Line,Amount\r\nSales,10.00\r\nCredit notes,0.00\r\nNet sales with VAT,10.00\r\n"
                 "VAT,0.00\r\nNet sales before VAT,10.00\r\nCost,0.00\r\nGross profit,10.00\r\nPaid by Cash,10.00\r\n");
  // The day's row leaves cost and profit blank because nothing sold has a known cost, while the
  // summary above prints 0.00 and 10.00.
  EXPECT_EQ(salesReportCsv(one, "day", false),
            "\xEF\xBB\xBF" "Day,Receipts,With VAT,VAT,Before VAT,Of which refunded,Cost,Profit\r\n"
            "2026-03-05,1,10.00,0.00,10.00,0.00,,\r\n");

  d.in.filters.tillId = "elsewhere";
  EXPECT_TRUE(buildSalesReport(d.in).empty);
}

}  // namespace
}  // namespace kestro::books
