/*
 * Builds a report from hand-made records, renders it as a printable HTML page and searches the
 * text of that page. Markup is planted in the names and receipt numbers, so any value written
 * without escaping shows up as a raw match. Further renderings cover an empty period and a single
 * currency.
 */
#include <gtest/gtest.h>

#include "app/books/sales_report.h"

namespace kestro::books {
namespace {

// The receipt number carries tags on purpose, so each printed sale also tests escaping.
data::PeriodSale printedSale(std::string id, std::string currency, std::int64_t total,
                             std::string status = "completed") {
  data::PeriodSale s;
  s.id = std::move(id);
  s.tillId = "till";
  s.staffId = "owner";
  s.timestamp = "2026-03-05T08:00:00.000Z";
  s.currency = std::move(currency);
  s.grandTotal = total;
  s.status = std::move(status);
  s.fiscalReceiptNo = "<b>0001</b>";
  return s;
}

TEST(SalesReportPrint, EveryTextFromTheRecordsIsEscapedAndTheBoxesFollowTheFigures) {
  SalesReportInput in;
  in.from = "2026-03-01";
  in.to = "2026-03-31";
  in.sales = {printedSale("s1", "USD", 11500), printedSale("s2", "USD", 500, "voided"), printedSale("s3", "ZWG", 2000)};
  in.lines = {{"s1", "p1", 1000, 0, 1500, 11500, 6000, {}}};
  // 120.00 is handed over for a sale of 115.00, so the cash figure must appear less the change.
  in.payments = {{"s1", "cash", 12000, {}}};
  in.products["p1"] = {"<script>alert(1)</script>", std::string("Drinks & more")};
  in.staff["owner"] = "Tendai \"T\" Moyo";
  const SalesReport report = buildSalesReport(in);
  SalesReportPrintOptions o;
  o.businessName = "Musa & Sons <Hardware>";
  o.tin = "2000123456";
  o.branchName = "Main";
  o.grouping = "receipts";
  o.withLines = true;
  o.narrowedTo = {"Cashier: Tendai \"T\" Moyo"};
  o.producedAt = "2026-03-05T08:00:00.000Z";
  const std::string page = salesReportHtml(report, o);
  // These raw forms must be absent; the list after this one looks for their escaped forms, so
  // dropping the text altogether would fail too.
  for (const char* raw : {"<script>", "<b>0001", "Musa & Sons", "\"T\""}) {
    EXPECT_EQ(page.find(raw), std::string::npos) << raw;
  }
  // The preparation time is printed in local time: 08:00 UTC reads 10:00. The receipt count is 1
  // in USD because the voided s2 is reported apart.
  for (const char* shown : {"&lt;script&gt;alert(1)&lt;/script&gt;", "&lt;b&gt;0001&lt;/b&gt;", "Musa &amp; Sons &lt;Hardware&gt;",
                            "TIN 2000123456", "1 March 2026 to 31 March 2026", "Prepared 5 Mar 2026, 10:00",
                            "<h2>In USD</h2>", "<h2>In ZWG</h2>", "Sales, 1 receipt", "Voided, counted in nothing: 1",
                            "Cash", "115.00", "Net sales, 1 voided left out", "Voided, not counted",
                            "Every amount is in the currency the sale was made in. Credit notes"}) {
    EXPECT_NE(page.find(shown), std::string::npos) << shown;
  }
  EXPECT_LT(page.find("In USD"), page.find("In ZWG"));

  // One currency names itself in the note; nothing sold says so.
  SalesReportInput none;
  // With both ends on the same day the heading gives one date instead of a range.
  none.from = none.to = "2026-03-05";
  o.grouping.clear();
  const std::string empty = salesReportHtml(buildSalesReport(none), o);
  EXPECT_NE(empty.find("No sales in this period for what was chosen."), std::string::npos);
  EXPECT_NE(empty.find("<div>5 March 2026</div>"), std::string::npos);
  // Removes s3, the last sale and the only one in ZWG. With USD alone the page drops the currency
  // headings and names the currency in its note.
  in.sales.pop_back();
  o.narrowedTo.clear();
  const std::string usd = salesReportHtml(buildSalesReport(in), o);
  EXPECT_NE(usd.find("made in, USD. Credit notes"), std::string::npos);
  EXPECT_EQ(usd.find("<h2>In USD"), std::string::npos);
}

}  // namespace
}  // namespace kestro::books
