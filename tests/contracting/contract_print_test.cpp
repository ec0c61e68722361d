// The contract documents opened as HTML: their fixed lines and figures, every text from the
// records escaped (a title holding <b> prints as text), and the cover table only when there is
// cover.
#include "app/contracting/contract_print.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestro::testing {
namespace {

using namespace contracting;

// Holds angle brackets, an ampersand and double quotes, so a page that escapes only some of them
// fails. It is used as the contract's title, a variation's title and a line's description, and the
// second constant is the exact text each must become.
const std::string HOSTILE = "<b>Wall</b> & \"gate\"";
const std::string HOSTILE_ESCAPED = "&lt;b&gt;Wall&lt;/b&gt; &amp; &quot;gate&quot;";

// Sums are in minor units, so 10000000 prints as 100,000.00. The retention shares and the defects
// period are left at their defaults, and the summary test relies on those coming out as 10%, 5%,
// 50% and 6 months.
Contract printContract() {
  Contract c;
  c.id = "con";
  c.number = "CON-000001";
  c.title = HOSTILE;
  c.contractSumMinor = 10000000;
  c.completionDueOn = "2026-08-31";
  c.ldPerDayMinor = 15000;
  return c;
}

ContractParties printParties() { return {"Moyo <Builders>", std::string("Chikomba & Sons"), "2026-03-05"}; }

bool printHolds(const std::string& html, const std::string& text) { return html.find(text) != std::string::npos; }

// Giving a boqLine makes a bill line, leaving it out makes a daywork. Only the id "l1" gets the
// hostile description. The quantity is in thousandths, so 1000 at a rate of 100000 is 1.000 at
// 1,000.00.
VariationLine printLine(const std::string& id, const std::string& variation, std::int64_t qty, std::int64_t rate,
                        OptText boqLine = std::nullopt) {
  VariationLine l;
  l.id = id;
  l.variationId = variation;
  l.kind = boqLine ? "bill" : "daywork";
  l.boqLineId = boqLine;
  l.description = id == "l1" ? HOSTILE : "General hand";
  l.unit = "m3";
  l.qtyMilli = qty;
  l.rateMinor = rate;
  return l;
}

TEST(ContractPrintTest, TheSummaryHoldsTheTermsAndEscapesEveryText) {
  Variation approved;
  approved.id = "v1";
  approved.status = "approved";
  const std::vector<Variation> variations = {approved};
  // One approved line worth 1,000.00 takes the sum from 100,000.00 to 101,000.00. The retention
  // limit below must still read 5,000.00, 5% of the original sum, and not 5,050.00.
  const std::vector<VariationLine> lines = {printLine("l2", "v1", 1000, 100000)};
  const std::string html = contractSummaryHtml(printContract(), {}, variations, lines, printParties());
  EXPECT_TRUE(printHolds(html, "<!DOCTYPE html>"));
  EXPECT_TRUE(printHolds(html, "<title>CON-000001 contract summary</title>"));
  EXPECT_TRUE(printHolds(html, "CONTRACT SUMMARY"));
  EXPECT_TRUE(printHolds(html, "CON-000001, " + HOSTILE_ESCAPED));
  EXPECT_FALSE(printHolds(html, "<b>Wall"));
  EXPECT_TRUE(printHolds(html, "Moyo &lt;Builders&gt;"));
  EXPECT_TRUE(printHolds(html, "Chikomba &amp; Sons"));
  EXPECT_TRUE(printHolds(html, "USD 100,000.00 before VAT"));
  EXPECT_TRUE(printHolds(html, "USD 1,000.00 (1)"));
  EXPECT_TRUE(printHolds(html, "USD 101,000.00"));
  // Six months from 31 August has no matching day in February, so the end falls back to the
  // month's last day, the 28th in 2027.
  EXPECT_TRUE(printHolds(html, "6 months, to 28 Feb 2027"));
  EXPECT_TRUE(
      printHolds(html, "10% of each certificate, limited to 5% (USD 5,000.00); 50% released at practical completion"));
  EXPECT_TRUE(printHolds(html, "<td class=\"key\">Advance payment</td><td>none</td>"));
  EXPECT_TRUE(printHolds(html, "USD 150.00 a day"));
  EXPECT_TRUE(printHolds(html, "<td class=\"key\">Practical completion certified</td><td>not yet</td>"));
  EXPECT_TRUE(printHolds(html, "<td class=\"key\">Conditions of contract</td><td>as signed</td>"));
  EXPECT_FALSE(printHolds(html, "Guarantees and insurance"));

  // The last value, the expiry date, is left unset, so the cover table has an empty value to print
  // as "not set".
  const ContractCover bond{"k", "con", "performance_guarantee", "Bond <A>", "CBZ", std::nullopt, 1000000, std::nullopt};
  const std::string covered = contractSummaryHtml(printContract(), {bond}, variations, lines, printParties());
  EXPECT_TRUE(printHolds(covered, "Guarantees and insurance"));
  EXPECT_TRUE(printHolds(covered, "Bond &lt;A&gt;"));
  EXPECT_TRUE(printHolds(covered, "<td>not set</td>"));
}

TEST(ContractPrintTest, TheVariationOrderPricesItsLinesAndTheSumAfterIt) {
  Variation earlier;
  earlier.id = "v1";
  earlier.number = 1;
  earlier.status = "approved";
  Variation v;
  v.id = "v2";
  v.number = 2;
  v.title = HOSTILE;
  v.instruction = "AI <3>";
  v.instructedOn = "2026-03-01";
  v.status = "approved";
  v.decidedBy = "T. Moyo";
  v.decidedOn = "2026-03-04";
  const std::vector<Variation> variations = {earlier, v};
  // The first line belongs to the earlier variation and must stay out of this order's total. The
  // other two are 10.000 at 48.50, or 485.00, and -2.500 at 48.50, or -121.25, which leaves
  // 363.75.
  const std::vector<VariationLine> lines = {printLine("l0", "v1", 1000, 50000),
                                            printLine("l1", "v2", 10000, 4850, "item-1"),
                                            printLine("l2", "v2", -2500, 4850)};
  // Turns a bill line's id into its printed reference. The reference holds markup too, since it
  // also comes from the records and must be escaped.
  const auto refOf = [](const std::string& id) -> OptText {
    return id == "item-1" ? OptText("4/1/1 <B>") : std::nullopt;
  };
  // Counts approved variations up to and including this one: 100,000.00, then 500.00 for the first
  // and 363.75 for the second, gives the 100,863.75 looked for in the page.
  const std::int64_t after = adjustedAfter(printContract(), variations, lines, v);
  EXPECT_EQ(after, 10000000 + 50000 + 36375);
  const std::string html = variationOrderHtml(printContract(), v, lines, after, printParties(), refOf);
  EXPECT_TRUE(printHolds(html, "<title>CON-000001 VO 2</title>"));
  EXPECT_TRUE(printHolds(html, "VARIATION ORDER No. 2"));
  EXPECT_TRUE(printHolds(html, "AI &lt;3&gt;, 1 Mar 2026"));
  EXPECT_TRUE(printHolds(html, "<td>4/1/1 &lt;B&gt;</td><td>" + HOSTILE_ESCAPED + "</td>"));
  EXPECT_TRUE(printHolds(html, "<td>Dayworks</td>"));
  // An omission keeps its minus sign on a variation order; the contract reports put negatives in
  // brackets instead.
  EXPECT_TRUE(printHolds(html, "-121.25"));
  EXPECT_TRUE(printHolds(html, "Total of this variation, before VAT</td><td class=\"fig\">363.75"));
  EXPECT_TRUE(printHolds(html, "USD 100,863.75"));
  EXPECT_TRUE(printHolds(html, "Approved by T. Moyo, 4 Mar 2026"));
  EXPECT_TRUE(printHolds(html, "For the contractor"));
  EXPECT_TRUE(printHolds(html, "<span>VO 2</span>"));
  EXPECT_FALSE(printHolds(html, "<b>Wall"));
}

TEST(ContractPrintTest, TheWithholdingTaxCertificateShowsWhatWasHeldBack) {
  Subcontract s;
  s.number = 1;
  s.title = "Plumbing <and> drainage";
  SubcontractPayment p;
  p.number = 2;
  p.paidOn = "2026-03-05";
  p.reference = "EFT \"9\"";
  // The tax is 30% of the gross, not of what is left after retention: 600.00 on 2,000.00. The net
  // is 2,000.00 less 100.00 and 600.00, which is 1,300.00. The rate is passed separately below as
  // 3000 basis points.
  p.grossMinor = 200000;
  p.retentionMinor = 10000;
  p.whtMinor = 60000;
  p.netMinor = 130000;
  const std::string html = whtCertificateHtml(printContract(), s, p, "Mudzi & Co", 3000, printParties());
  EXPECT_TRUE(printHolds(html, "<title>Withholding tax certificate, SC 1 payment 2</title>"));
  EXPECT_TRUE(printHolds(html, "WITHHOLDING TAX CERTIFICATE"));
  EXPECT_TRUE(printHolds(html, "Mudzi &amp; Co"));
  EXPECT_TRUE(printHolds(html, "SC 1, Plumbing &lt;and&gt; drainage, on CON-000001 " + HOSTILE_ESCAPED));
  EXPECT_TRUE(printHolds(html, "5 Mar 2026, EFT &quot;9&quot;"));
  EXPECT_TRUE(printHolds(html, "2,000.00"));
  EXPECT_TRUE(printHolds(html, "(100.00)"));
  EXPECT_TRUE(printHolds(html, "Tax withheld at 30%, to be paid to ZIMRA</td><td class=\"fig\">600.00"));
  EXPECT_TRUE(printHolds(html, "1,300.00"));
  EXPECT_TRUE(printHolds(html, "no valid tax clearance (ITF263) covering the date of payment"));
  EXPECT_TRUE(printHolds(html, "Received by"));
  EXPECT_TRUE(printHolds(html, "<span>SC 1, payment 2</span>"));
  // A deduction is bracketed only when there is one, so a retention of 0 must print as a plain
  // 0.00.
  p.retentionMinor = 0;
  EXPECT_TRUE(printHolds(whtCertificateHtml(printContract(), s, p, "Mudzi", 3000, printParties()),
                         "Retention held</td><td class=\"fig\">0.00"));
  // Basis points print as a percentage without trailing zeros: 250 gives 2.5%, and 1000 gives 10%
  // with no decimal point.
  EXPECT_EQ(shareText(250), "2.5%");
  EXPECT_EQ(shareText(1000), "10%");
}

}  // namespace
}  // namespace kestro::testing
