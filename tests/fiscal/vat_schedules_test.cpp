// The VAT schedules from documents made here: what each sale and purchase counts for before
// and after registration, the positions, the printed paper and the spreadsheet's cells.
#include <gtest/gtest.h>

#include "app/data/csv.h"
#include "app/fiscal/vat_schedules.h"
#include "app/fiscal/vat_schedules_text.h"

namespace kestro::fiscal {
namespace {

// Makes a US dollar invoice with its converted figures already filled in, so no exchange rate is
// involved. The standard amount includes the VAT, while the zero-rated and exempt amounts stand
// beside it: 11550 with 1550 is 100.00 plus 15.50.
VatDoc sale(std::string id, std::string date, std::int64_t standard, std::int64_t vat, std::int64_t zero = 0,
            std::int64_t exempt = 0) {
  VatDoc d;
  // The id is copied, not moved, because the invoice number on the next line is made from it.
  d.id = id;
  d.invoiceNo = "INV-" + id;
  d.date = std::move(date);
  d.kind = "invoice";
  d.currency = "USD";
  d.usd = VatDocUsd{standard, vat, zero, exempt};
  return d;
}

// Makes a claimable purchase with its own supplier and invoice number, both taken from the id. The
// net amount here is without VAT, unlike the standard amount of a sale. The supplier VAT number
// has no default, since most of the outcomes turn on it.
VatPurchaseDoc purchase(std::string id, std::string date, std::int64_t net, std::int64_t vat, std::string vatNo,
                        std::string source = "expense", std::optional<std::string> vatCode = std::nullopt) {
  VatPurchaseDoc d;
  d.source = std::move(source);
  d.sourceId = id;
  d.date = std::move(date);
  d.supplierName = "Supplier " + id;
  d.supplierVatNumber = std::move(vatNo);
  d.invoiceNo = "P-" + id;
  d.currency = "USD";
  d.netCents = net;
  d.vatCents = vat;
  d.claimable = true;
  d.description = "Things";
  d.vatCode = std::move(vatCode);
  // The document is in US dollars, so the converted amounts equal its own.
  d.usdNet = net;
  d.usdVat = vat;
  return d;
}

// The first day belongs to the registered side: a sale dated 2026-03-01 counts as registered
// below.
const VatRegistration MARCH{true, "2026-03-01"};
const VatRegistration NEVER{false, std::nullopt};

TEST(VatSalesSchedule, EachSaleCountsAsChargedOnceRegisteredAndAsItWouldHaveBeenBefore) {
  // The expected line and its share of the totals. The VAT on top is a what-if figure, so it is 0
  // for a sale made once registered.
  struct Case {
    const char* what;
    VatDoc doc;
    VatRegistration reg;
    bool registered;
    std::int64_t vat;
    std::int64_t vatOnTop;
    bool withoutVat;
    const char* cls;
    std::int64_t taxable;
  };
  VatDoc voidedBefore = sale("v1", "2026-02-10", 11550, 0);
  voidedBefore.voided = true;
  VatDoc voidedAfter = sale("v2", "2026-03-10", 11550, 1550);
  voidedAfter.voided = true;
  // A credit note has negative amounts as well as its own kind, and the schedule keeps their sign.
  VatDoc credit = sale("c", "2026-03-11", -1155, -155);
  credit.kind = "credit note";
  // A registered sale without VAT is still counted as holding 1550, and the flag marks it. Exempt
  // amounts stay out of the taxable figure, so the mixed sale gives 1000 + 100 and leaves out its
  // 200.
  const Case cases[] = {
      // 11550 inside at 15.5 % holds 1550; on top of 11550 it would be 1790.25, rounded half away.
      {"before registration, prices unchanged and raised", sale("a", "2026-02-27", 11550, 0), MARCH, false, 1550, 1790, false, "standard", 10000},
      {"the rate of the sale's own date", sale("b", "2025-06-01", 11500, 0), NEVER, false, 1500, 1725, false, "standard", 10000},
      {"registered: the VAT it carried", sale("d", "2026-03-01", 11550, 1550), MARCH, true, 1550, 0, false, "standard", 10000},
      {"registered but sold without VAT", sale("e", "2026-03-02", 11550, 0), MARCH, true, 1550, 0, true, "standard", 10000},
      {"a voided sale before registration counts nothing", voidedBefore, MARCH, false, 0, 0, false, "standard", 0},
      {"a voided sale keeps its VAT once registered", voidedAfter, MARCH, true, 1550, 0, false, "standard", 0},
      {"a credit note counts negative", credit, MARCH, true, -155, 0, false, "standard", -1000},
      {"zero rated", sale("z", "2026-02-02", 0, 0, 500), MARCH, false, 0, 0, false, "zero", 500},
      {"exempt is not taxable", sale("x", "2026-02-02", 0, 0, 0, 700), MARCH, false, 0, 0, false, "exempt", 0},
      {"mixed", sale("m", "2026-03-05", 1155, 155, 100, 200), MARCH, true, 155, 0, false, "mixed", 1100},
  };
  for (const auto& c : cases) {
    // Each case gets a schedule of its own, so the totals checked below come from that one
    // document. The period is wide enough for every date in the table.
    const VatSalesSchedule s = salesSchedule({c.doc}, c.reg, "2025-01-01", "2026-12-31");
    ASSERT_EQ(s.lines.size(), 1u) << c.what;
    const VatSalesLine& l = s.lines[0];
    EXPECT_EQ(l.registered, c.registered) << c.what;
    EXPECT_EQ(l.vat, c.vat) << c.what;
    EXPECT_EQ(l.vatOnTop, c.vatOnTop) << c.what;
    EXPECT_EQ(l.withoutVat, c.withoutVat) << c.what;
    EXPECT_EQ(l.cls, c.cls) << c.what;
    // The totals are kept apart by side, and the line's date decides which one it falls in.
    const VatSalesTotals& t = c.registered ? s.registered : s.before;
    EXPECT_EQ(t.taxable, c.taxable) << c.what;
    EXPECT_EQ(t.vat, c.vat) << c.what;
    // A voided sale's line keeps its amount for the paper, but the total takes 0 for it and raises
    // the voided count instead.
    EXPECT_EQ(t.amount, c.doc.voided ? 0 : l.amount) << c.what;
    EXPECT_EQ(t.voided, c.doc.voided ? 1 : 0) << c.what;
  }
}

TEST(VatSalesSchedule, UnconvertedAndOutOfPeriodDocumentsCountNowhere) {
  VatDoc zwg = sale("z", "2026-03-05", 27000, 0);
  zwg.currency = "ZWG";
  // Without US dollar figures the sale cannot be added to the others, whatever its own amount is.
  zwg.usd.reset();
  const VatSalesSchedule s =
      salesSchedule({sale("late", "2026-04-01", 100, 0), zwg, sale("b", "2026-03-05", 1155, 0), sale("a", "2026-03-05", 1155, 0)},
                    NEVER, "2026-03-01", "2026-03-31");
  ASSERT_EQ(s.unconverted.size(), 1u);
  EXPECT_EQ(s.unconverted[0].id, "z");
  ASSERT_EQ(s.lines.size(), 2u);
  EXPECT_EQ(s.lines[0].doc.id, "a");  // by date, then invoice number
  EXPECT_EQ(s.before.documents, 2);
  // Two sales of 11.55; neither the ZWG sale's 27000 nor the late sale's 100 is in it.
  EXPECT_EQ(s.before.amount, 2310);
}

TEST(VatPurchasesSchedule, EachLineIsClaimedOrNotForItsReason) {
  struct Case {
    const char* what;
    VatPurchaseDoc doc;
    PurchaseStatus status;
    std::int64_t vat;
    const char* why;
  };
  VatPurchaseDoc notClaimable = purchase("n", "2026-03-04", 1000, 155, "123456789");
  // Enough on its own to take the line out of the claim, although its number, invoice and VAT are
  // all in order.
  notClaimable.claimable = false;
  VatPurchaseDoc noInvoice = purchase("i", "2026-03-04", 1000, 155, "123456789");
  noInvoice.invoiceNo.clear();
  // Has no supplier VAT number, like the unsupported case, so only its source can make it
  // claimable.
  VatPurchaseDoc relief = purchase("r", "2026-03-04", 1000, 155, "", "bad_debt");
  // Before registration the VAT is worked out from the total paid, not taken from the document:
  // 10000 + 1550 and 11550 + 0 both hold 1550. Goods marked zero-rated or exempt get that status
  // on either side of the date, and exempt goods keep it without a supplier VAT number.
  const Case cases[] = {
      {"registered, supported", purchase("a", "2026-03-04", 10000, 1550, "123456789"), PurchaseStatus::Claimable, 1550, ""},
      {"registered, no supplier VAT number", purchase("b", "2026-03-04", 10000, 1550, ""), PurchaseStatus::NotSupported, 1550,
       "no supplier VAT number recorded, so there is no valid tax invoice to support the claim"},
      {"registered, no invoice number", noInvoice, PurchaseStatus::NotSupported, 155, "no supplier invoice number recorded"},
      {"registered, not claimable", notClaimable, PurchaseStatus::NotClaimed, 155, ""},
      {"registered, no VAT and no number", purchase("c", "2026-03-04", 1000, 0, ""), PurchaseStatus::NotClaimed, 0,
       "supplier has no VAT number"},
      {"bad debt relief needs no tax invoice", relief, PurchaseStatus::Claimable, 155, ""},
      // 11550 paid inside February holds 1550 at 15.5 %.
      {"before registration with a VAT number", purchase("d", "2026-02-04", 10000, 1550, "123456789"),
       PurchaseStatus::WouldBeClaimable, 1550, ""},
      {"before registration, a supplier charging nothing still would have", purchase("e", "2026-02-04", 11550, 0, "123456789"),
       PurchaseStatus::WouldBeClaimable, 1550, ""},
      {"before registration without one", purchase("f", "2026-02-04", 10000, 0, ""), PurchaseStatus::SupplierNotRegistered, 0,
       "the supplier has no VAT number on record"},
      {"zero rated goods before", purchase("g", "2026-02-04", 500, 0, "123456789", "goods", "zero-rated"), PurchaseStatus::ZeroRated, 0, ""},
      {"zero rated goods after", purchase("h", "2026-03-04", 500, 0, "123456789", "goods", "zero-rated"), PurchaseStatus::ZeroRated, 0, ""},
      {"exempt goods", purchase("j", "2026-03-04", 500, 0, "", "goods", "exempt"), PurchaseStatus::Exempt, 0, ""},
  };
  for (const auto& c : cases) {
    const VatPurchasesSchedule s = purchasesSchedule({c.doc}, MARCH, "2026-01-01", "2026-12-31");
    ASSERT_EQ(s.lines.size(), 1u) << c.what;
    EXPECT_EQ(s.lines[0].status, c.status) << c.what;
    EXPECT_EQ(s.lines[0].vat, c.vat) << c.what;
    EXPECT_EQ(s.lines[0].why, c.why) << c.what;
  }
}

TEST(VatPurchasesSchedule, TotalsAndSuppliersWithoutANumber) {
  // Two things are special here: a supplier without a name, who must still show up in the list of
  // those without a number, and below it a ZWG purchase that cannot be converted.
  VatPurchaseDoc unnamed = purchase("u", "2026-03-06", 100, 0, "");
  unnamed.supplierName = "";
  VatPurchaseDoc zwg = purchase("w", "2026-03-06", 2700, 0, "");
  zwg.currency = "ZWG";
  zwg.usdNet.reset();
  zwg.usdVat.reset();
  const VatPurchasesSchedule s = purchasesSchedule(
      {purchase("a", "2026-03-04", 10000, 1550, "123456789"), purchase("b", "2026-03-05", 1000, 155, ""),
       purchase("c", "2026-03-05", 200, 0, ""), unnamed, purchase("g", "2026-03-05", 500, 0, "", "goods", "exempt"),
       purchase("r", "2026-03-05", 1000, 155, "", "bad_debt"), zwg},
      MARCH, "2026-03-01", "2026-03-31");
  EXPECT_EQ(s.unconverted.size(), 1u);
  // Seven purchases are given, and the one that could not be converted is left out of the count.
  EXPECT_EQ(s.registered.documents, 6);
  // The supported invoice's 1550 and the bad debt relief's 155. The relief counts here although it
  // has no supplier VAT number.
  EXPECT_EQ(s.registered.claimableVat, 1550 + 155);
  EXPECT_EQ(s.registered.unsupportedVat, 155);
  // Only the first purchase, VAT included: 10000 + 1550.
  EXPECT_EQ(s.registered.fromRegistered, 11550);
  // Totals with VAT from suppliers without a number. The exempt goods are counted on their own
  // below, and the bad debt relief is in neither figure.
  EXPECT_EQ(s.registered.fromUnregistered, 1155 + 200 + 100);
  EXPECT_EQ(s.registered.untaxedGoods, 500);
  // The exempt goods' supplier is listed because it has no number either, but the bad debt relief
  // is not, although its number is empty too.
  EXPECT_EQ(s.suppliersWithoutVatNumber,
            (std::vector<std::string>{"Supplier b", "Supplier c", "Supplier g", "A supplier with no name"}));
  // Four names are written out, then the rest are covered by "and more", while the count still
  // gives all five.
  EXPECT_EQ(suppliersNote({"A", "B", "C", "D", "E"}),
            "No VAT number on record for 5 suppliers (A, B, C, D, and more), so nothing bought from them counts as "
            "claimable.");
  EXPECT_EQ(suppliersNote({"A"}), "No VAT number on record for 1 supplier (A), so nothing bought from them counts as claimable.");
}

TEST(VatPositionsTest, RegisteredAndWhatIfPositionsExistOnlyForTheSidesThatHaveDocuments) {
  // One sale and one purchase on each side of 1 March, so that both positions exist and neither
  // may pick up the other's figures.
  const VatSalesSchedule sales =
      salesSchedule({sale("a", "2026-02-10", 11550, 0), sale("b", "2026-03-10", 23100, 3100)}, MARCH, "2026-02-01", "2026-03-31");
  const VatPurchasesSchedule purchases =
      purchasesSchedule({purchase("p", "2026-03-04", 10000, 1550, "123456789"), purchase("q", "2026-02-04", 20000, 3100, "123456789")},
                        MARCH, "2026-02-01", "2026-03-31");
  const VatPositions p = vatPositions(sales, purchases);
  ASSERT_TRUE(p.registered && p.whatIf && p.whatIfPricesUp);
  EXPECT_EQ(p.registered->output, 3100);
  EXPECT_EQ(p.registered->input, 1550);
  // 3100 charged less 1550 claimed leaves 1550 to pay.
  EXPECT_EQ(p.registered->net, 1550);
  EXPECT_EQ(p.whatIf->net, 1550 - 3100);  // registering would have brought money back
  // The same February sale with prices raised: 15.5 % on top of 11550 is 1790, where unchanged
  // prices hold 1550.
  EXPECT_EQ(p.whatIfPricesUp->output, 1790);

  // With no documents there is no position at all, which callers must tell apart from a position
  // of zero.
  const VatPositions none = vatPositions(salesSchedule({}, NEVER, "2026-03-01", "2026-03-31"),
                                         purchasesSchedule({}, NEVER, "2026-03-01", "2026-03-31"));
  EXPECT_FALSE(none.registered || none.whatIf || none.whatIfPricesUp);
}

// Puts the whole set together by hand for the paper and the spreadsheet. The sales and purchases
// come first, because the positions are worked out from both, and all three use the same
// registration and period.
VatSchedules schedulesOf(std::vector<VatDoc> sales, std::vector<VatPurchaseDoc> purchases, VatRegistration reg) {
  VatSchedules s;
  // February and March lie on either side of the MARCH registration, so that one splits the period
  // in two.
  s.from = "2026-02-01";
  s.to = "2026-03-31";
  s.preparedAt = "2026-04-02T08:30:00.000Z";
  // The angle brackets are there for the paper to escape.
  s.business.name = "Mbare <Hardware>";
  s.business.tin = "2000123456";
  s.business.registration = reg;
  s.sales = salesSchedule(sales, reg, s.from, s.to);
  s.purchases = purchasesSchedule(purchases, reg, s.from, s.to);
  s.positions = vatPositions(s.sales, s.purchases);
  return s;
}

TEST(VatSchedulesPaper, ASpanningPeriodSplitsInTwoPartsAndEscapesWhatWasTyped) {
  VatDoc named = sale("b", "2026-03-10", 11550, 1550);
  // A customer name typed as markup has to appear as text; the list below looks for its escaped
  // form and the check after the loop for the raw one.
  named.customerName = "<script>alert(1)</script>";
  const VatSchedules s = schedulesOf({sale("a", "2026-02-10", 11550, 0), named},
                                     {purchase("p", "2026-03-04", 10000, 1550, "123456789")}, MARCH);
  // Stops here if the period does not span the date, since the two headings looked for below
  // depend on that.
  ASSERT_TRUE(spansRegistration(s));
  const std::string html = vatSchedulesHtml(s, "both", s.preparedAt);
  // The dates appear in two forms: written out in the headings and the period, short in the table
  // rows.
  for (const char* text : {"Before registration on 1 March 2026: what registering would have meant",
                           "From registration on 1 March 2026: as charged and claimed", "VAT summary",
                           "Registered for VAT from 1 March 2026", "1 February 2026 to 31 March 2026, in US dollars",
                           "Mbare &lt;Hardware&gt;", "&lt;script&gt;", "10 Feb 2026", "If registered, prices raised by the rate",
                           "Unreviewed. A working paper to help decide, not a VAT return, and nothing on it has been sent to ZIMRA.",
                           "Every expense and every delivery of goods entered in the period, from Kestro POS records. "
                           "A reversal is shown as a minus.",
                           "size:A4;margin:13mm 12mm 14mm"}) {
    EXPECT_NE(html.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_EQ(vatSchedulesTitle(s, "purchases"), "Purchases schedule 2026-02-01 to 2026-03-31");
  // Registered with nothing before: one part, and the purchases are an input tax schedule.
  const VatSchedules after = schedulesOf({sale("b", "2026-03-10", 11550, 1550)}, {}, VatRegistration{true, std::nullopt});
  const std::string one = vatSchedulesHtml(after, "purchases", after.preparedAt);
  EXPECT_NE(one.find("Input tax schedule"), std::string::npos);
  EXPECT_EQ(one.find("Before registration on"), std::string::npos);
}

TEST(VatSchedulesSpreadsheet, CellsThatLookLikeFormulasStayTextAndAmountsArePlainNumbers) {
  VatDoc formula = sale("f", "2026-02-10", 11550, 0);
  formula.customerName = "=1+1";
  // The currency is ZWG but the US dollar figures from the helper stay, so this is a converted
  // sale that belongs among the lines.
  VatDoc zwg = sale("z", "2026-02-11", -1155, 0);
  zwg.kind = "credit note";
  zwg.currency = "ZWG";
  zwg.voided = true;
  // The comma and the quotes need CSV quoting, and the cell must read back exactly as typed.
  zwg.customerName = "Chipo, \"the\" buyer";
  VatPurchaseDoc link = purchase("p", "2026-03-04", 10000, 1550, "");
  link.supplierName = "=HYPERLINK(\"http://x\")";
  const std::string csv = vatSchedulesCsv(schedulesOf({formula, zwg}, {link}, MARCH));
  // Read back with the app's own CSV parser, so the checks see cells and do not depend on how they
  // were quoted.
  const auto rows = data::parseCsvCells(csv);
  // The headings, two sales and one purchase.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0], "Schedule");
  EXPECT_EQ(rows[0].size(), 13u);
  // The apostrophe in front makes a spreadsheet take the name as text. Amounts have neither a
  // currency sign nor thousands separators, so they can be read as numbers.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"Sales", "2026-02-10", "no", "INV-f", "invoice", "'=1+1", "", "Standard",
                                               "115.50", "15.50", "if registered, prices unchanged", "", ""}));
  EXPECT_EQ(rows[2][5], "Chipo, \"the\" buyer");
  EXPECT_EQ(rows[2][8], "-11.55");  // a plain negative number is not neutralised
  // Both remarks share the last cell, separated by a semicolon. The voided sale keeps its amount
  // in the row above this check even though the totals leave it out.
  EXPECT_EQ(rows[2][12], "voided; invoiced in ZWG");
  EXPECT_EQ(rows[3][5], "'=HYPERLINK(\"http://x\")");
  // The purchase is dated after registration and has no supplier VAT number, so its 15.50 cannot
  // be claimed.
  EXPECT_EQ(rows[3][11], "Not supported");
  EXPECT_EQ(vatSchedulesFileName("2026-02-01", "2026-03-31"), "vat-schedules-2026-02-01-to-2026-03-31.csv");
}

TEST(VatSchedulesText, DatesAmountsAndTheWatchSentence) {
  // The day has no leading zero in running text, but two digits in a table, where they keep the
  // column even.
  EXPECT_EQ(longDate("2026-03-03"), "3 March 2026");
  EXPECT_EQ(tableDate("2026-03-03"), "03 Mar 2026");
  // Negative amounts stand in brackets without a minus sign, here 1,234.56 from 123456 cents.
  EXPECT_EQ(usd(-123456), "(1,234.56)");
  // The watch is filled in by hand, so only the wording is tested and not how the amounts are
  // found. 2000000 of a 2500000 threshold leaves 500000 to go.
  VatWatch w;
  w.today = "2026-03-31";
  w.threshold = 2500000;
  w.taxable = 2000000;
  w.toGo = 500000;
  // The threshold is written without cents, while the sales and the distance still to go keep
  // theirs.
  EXPECT_EQ(watchSentence(w),
            "Against the registration threshold: $20,000.00 of taxable sales in the twelve months to 31 March 2026, "
            "$5,000.00 below $25,000.");
  // Once the threshold is passed, the sentence gives the date it happened in place of the distance
  // left.
  w.taxable = 2600000;
  w.toGo = 0;
  w.passedOn = "2026-03-03";
  EXPECT_EQ(watchSentence(w),
            "Against the registration threshold: $26,000.00 of taxable sales in the twelve months to 31 March 2026, "
            "over $25,000 since 3 March 2026.");
}

}  // namespace
}  // namespace kestro::fiscal
