// The contract reports opened as HTML: each fixed line, the ties ("Agrees", or "Apart by" the
// difference without its sign, whichever side is larger), negatives in brackets, blanks where a
// 0 says nothing, each empty table's sentence, and every text from the records escaped.
#include "app/contracting/contract_report_print.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestro::testing {
namespace {

using namespace contracting;

// A script element makes the check for unescaped text simple: the reports print no script of their
// own in these tests, so finding the opening tag means a title went through raw. The ampersand and
// quotes cover the other escapes.
const std::string RP_HOSTILE = "Clinic <script>alert(1)</script> & \"annex\"";
const std::string RP_HOSTILE_ESCAPED = "Clinic &lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;annex&quot;";

bool rpHolds(const std::string& html, const std::string& text) { return html.find(text) != std::string::npos; }

// Uses EXPECT and prints the line it missed, so one run lists every absent line. An expected
// string that spans several cells also fixes their order and that nothing stands between them,
// which separate checks of each figure would not do.
void rpExpectAll(const std::string& html, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) EXPECT_TRUE(rpHolds(html, line)) << line;
}

// The difference is the report less the ledger and keeps its sign, so it is negative when the
// account holds more. Dropping the sign is left to the code that prints the result.
Tie rpTie(std::string account, std::string name, std::int64_t report, std::int64_t ledger) {
  return {std::move(account), std::move(name), report, ledger, report - ledger};
}

// The id must be copied before the number is moved into the row; the other way round it would be
// read from a moved-from string. Money fields are left alone, so a test sets only the figures it
// needs.
ScheduleRow rpScheduleRow(std::string number, std::string title) {
  ScheduleRow r;
  r.id = number;
  r.number = std::move(number);
  r.title = std::move(title);
  r.status = "on_site";
  r.basis = "certificate";
  return r;
}

// The first contract has nearly every figure filled and the second almost none, so one page shows
// both the notes and the blanks. The figures are set by hand and agree with each other, because
// the page only prints and totals them.
ContractsSchedule rpTwoContracts() {
  ContractsSchedule s;
  s.asAt = "2026-03-31";
  ScheduleRow a = rpScheduleRow("C-002", RP_HOSTILE);
  a.customer = "Moyo & Sons";
  a.adjustedMinor = 15000000;
  a.certifiedGrossMinor = 5000000;
  a.certifiedLabel = "IPC 2";
  a.invoicedMinor = 5750000;
  a.paidMinor = 4600000;
  // What is owed is the invoiced 57,500.00 less the 46,000.00 paid. Both include VAT, unlike the
  // certified 50,000.00 above.
  a.owedMinor = 1150000;
  a.owedDueOn = "2026-03-22";
  a.retentionHeldMinor = 1000000;
  a.costToDateMinor = 4000000;
  a.forecastCostMinor = 10000000;
  // Cost to date of 40,000.00 over a forecast of 100,000.00 is 4000 basis points, printed as 40.0%
  // done. Work in progress follows from it: 40% of 150,000.00 is 60,000.00, less 50,000.00
  // certified, leaves 10,000.00 under-claimed.
  a.stageBp = 4000;
  a.wipMinor = 1000000;
  a.forecastMarginBp = 1250;
  // This contract has no customer, certificate label, due date or forecast margin. Its notes must
  // shrink to the basis alone, and its margin cell must be blank instead of showing 0%.
  ScheduleRow b = rpScheduleRow("C-001", "Depot");
  b.basis = "completion";
  b.adjustedMinor = 10000000;
  b.certifiedGrossMinor = 123456;
  b.wipMinor = -123456;  // a forecast of 0: minus the certified gross
  s.rows = {a, b};
  // The three ties cover each outcome: equal sides, the account larger by 12.50, and the report
  // larger by 12.50. The last two must read the same.
  s.ties = {rpTie("1130", "Retention receivable", 1000000, 1000000), rpTie("1135", "Contract asset", 0, 1250),
            rpTie("2150", "Advances from clients", 1250, 0)};
  return s;
}

TEST(ContractReportPrint, TheScheduleIsLandscapeWithEachContractItsNotesTheTotalAndTheTies) {
  const std::string html = contractsScheduleHtml(rpTwoContracts(), "Chikomba & Sons");
  // The total row adds both contracts: 150,000.00 and 100,000.00 make 250,000.00, and 50,000.00
  // and 1,234.56 make 51,234.56. Work in progress is added with its sign, so 10,000.00 less
  // 1,234.56 gives 8,765.44. The margin has no total, since percentages of different contracts
  // cannot be added, and its cell stays blank.
  rpExpectAll(html,
            {"<title>Contracts schedule</title>", "size: A4 landscape", "<h1>CONTRACTS SCHEDULE</h1>",
             "<p class=\"sub\">Every live contract as at 31 Mar 2026. Before VAT except where it says so. Work in "
             "progress is the value of work done, by the share of the forecast cost spent, less what is certified: "
             "positive is under-claimed. It is shown, never posted.</p>",
             "<th>Contract</th><th class=\"fig\">Adjusted sum</th><th class=\"fig\">Certified to date</th>"
             "<th class=\"fig\">Invoiced, with VAT</th><th class=\"fig\">Paid</th><th class=\"fig\">Owed</th>"
             "<th class=\"fig\">Retention held</th><th class=\"fig\">Advance to recover</th>"
             "<th class=\"fig\">Valued, not certified</th><th class=\"fig\">Cost to date</th>"
             "<th class=\"fig\">Work in progress</th><th class=\"fig\">Forecast margin</th>",
             "<td><b>C-002</b> " + RP_HOSTILE_ESCAPED + "<br><small>Moyo &amp; Sons, on certificates</small></td>",
             "<td class=\"fig\">150,000.00</td><td class=\"fig\">50,000.00<br><small>IPC 2</small></td>",
             "<td class=\"fig\">57,500.00</td><td class=\"fig\">46,000.00</td>"
             "<td class=\"fig\">11,500.00<br><small>due 22 Mar 2026</small></td><td class=\"fig\">10,000.00</td>",
             "<td class=\"fig\">10,000.00<br><small>40.0% done</small></td><td class=\"fig\">12.5%</td>",
             // No employer, and retention, advance and valued-not-certified blank at 0.
             "<td><b>C-001</b> Depot<br><small>by completion</small></td>",
             "<td class=\"fig\">100,000.00</td><td class=\"fig\">1,234.56</td><td class=\"fig\">0.00</td>",
             "<td class=\"fig\"></td><td class=\"fig\"></td><td class=\"fig\"></td><td class=\"fig\">0.00</td>"
             "<td class=\"fig\">(1,234.56)<br><small>0.0% done</small></td><td class=\"fig\"></td></tr>",
             "<tr class=\"total\"><td>Total</td><td class=\"fig\">250,000.00</td><td class=\"fig\">51,234.56</td>",
             "<td class=\"fig\">8,765.44</td><td></td></tr></table>",
             "<th>Ties to the books</th><th class=\"fig\">This report</th><th class=\"fig\">The account</th>"
             "<th>Result</th>",
             "<tr class=\"tie\"><td>1130 Retention receivable</td><td class=\"fig\">10,000.00</td>"
             "<td class=\"fig\">10,000.00</td><td>Agrees</td></tr>",
             "<tr class=\"tie\"><td>1135 Contract asset</td><td class=\"fig\">0.00</td><td class=\"fig\">12.50</td>"
             "<td>Apart by 12.50</td></tr>",
             "<tr class=\"tie\"><td>2150 Advances from clients</td><td class=\"fig\">12.50</td>"
             "<td class=\"fig\">0.00</td><td>Apart by 12.50</td></tr>",
             "<div class=\"foot\"><span>Chikomba &amp; Sons</span><span>Contracts schedule</span></div>"});
  EXPECT_FALSE(rpHolds(html, "<script>"));
  // The contract asset tie has a difference of -1250. This catches the sign slipping into "Apart
  // by", which the expected line alone would report only as missing.
  EXPECT_FALSE(rpHolds(html, "-12.50"));
}

// With no rows the total row is still printed, at 0.00, while the ties table goes away with its
// heading.
TEST(ContractReportPrint, AnEmptyScheduleIsAnEmptyTableWithNoTies) {
  const std::string html = contractsScheduleHtml(ContractsSchedule{"2026-03-31", {}, {}}, "Moyo");
  EXPECT_TRUE(rpHolds(html, "<tr class=\"total\"><td>Total</td><td class=\"fig\">0.00</td>"));
  EXPECT_FALSE(rpHolds(html, "Ties to the books"));
}

TEST(ContractReportPrint, TieResultsAgreeOrGiveTheDifferenceWithoutItsSign) {
  EXPECT_EQ(tieResult(rpTie("1130", "Retention receivable", 5000, 5000)), "Agrees");
  // The account is larger here and the report is larger in the next line, by the same 1250, so
  // both must give 12.50. The last case has a negative report against an empty account, and shows
  // that the thousands comma is kept once the sign is gone.
  EXPECT_EQ(tieResult(rpTie("1130", "Retention receivable", 100000, 101250)), "Apart by 12.50");
  EXPECT_EQ(tieResult(rpTie("1130", "Retention receivable", 101250, 100000)), "Apart by 12.50");
  EXPECT_EQ(tieResult(rpTie("2160", "Retention payable", -123456, 0)), "Apart by 1,234.56");
}

TEST(ContractReportPrint, RetentionHasBothSidesEachSayingNoneWhenEmpty) {
  RetentionReport r;
  r.asAt = "2026-02-28";
  // The figures run held, released and still held: 20,000.00 less 10,000.00 leaves 10,000.00.
  // Nothing is set for the subcontractors, so the second section must print its heading and then
  // "None."
  r.clients = {
      {"C-002", RP_HOSTILE, "Moyo & Sons", 2000000, 1000000, 1000000, "the rest at the end of the defects period"}};
  // The first tie is 10,000.00 against 9,987.50, apart by 12.50. The second has 0 on both sides
  // and must still be printed as agreeing, since an empty account that ties is a result worth
  // showing.
  r.ties = {rpTie("1130", "Retention receivable", 1000000, 998750), rpTie("2160", "Retention payable", 0, 0)};
  const std::string html = retentionHtml(r, "Chikomba");
  rpExpectAll(html,
            {"<title>Retention</title>", "size: A4 portrait", "<h1>RETENTION</h1>",
             "<p class=\"sub\">As at 28 Feb 2026. Before VAT; VAT falls on a release when it is invoiced.</p>",
             "<h2>Held by our clients</h2><table><tr><th>Contract</th><th>Held by or from</th><th class=\"fig\">Held"
             "</th><th class=\"fig\">Released</th><th class=\"fig\">Still held</th><th>Next release</th></tr>",
             "<tr><td>C-002 " + RP_HOSTILE_ESCAPED + "</td><td>Moyo &amp; Sons</td><td class=\"fig\">20,000.00</td>"
             "<td class=\"fig\">10,000.00</td><td class=\"fig\">10,000.00</td>"
             "<td>the rest at the end of the defects period</td></tr>",
             "<h2>Held from our subcontractors</h2>", "<tr><td colspan=\"6\">None.</td></tr></table>",
             "<td>1130 Retention receivable</td><td class=\"fig\">10,000.00</td><td class=\"fig\">9,987.50</td>"
             "<td>Apart by 12.50</td>",
             "<td>2160 Retention payable</td><td class=\"fig\">0.00</td><td class=\"fig\">0.00</td><td>Agrees</td>",
             "<span>Chikomba</span><span>Retention</span>"});
  EXPECT_FALSE(rpHolds(html, "<script>"));

  const std::string none = retentionHtml(RetentionReport{"2026-02-28", {}, {}, {}}, "Chikomba");
  // Both sections use the same sentence, so finding it once would not prove that each has it. The
  // second search starts one character after the first match. The ASSERT stops the test before a
  // missing first match, npos, could wrap round to 0 when 1 is added.
  std::size_t at = none.find("<td colspan=\"6\">None.</td>");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(none.find("<td colspan=\"6\">None.</td>", at + 1), std::string::npos) << "one in each section";
  EXPECT_FALSE(rpHolds(none, "Ties to the books"));
}

TEST(ContractReportPrint, WithholdingTaxListsBothSidesWithTheirTotalsTiesAndClosingLine) {
  WhtReport w;
  w.from = "2026-03-01";
  w.to = "2026-03-31";
  // The second entry has neither client nor certificate. A missing client leaves its cell blank,
  // but a missing certificate reads "not yet given", because that paper is still to come. The two
  // amounts, 1,500.00 and 500.00, make the total of 2,000.00.
  w.suffered = {{"2026-03-05", "C-002", std::string("Moyo & Sons"), 150000, std::string("WHT/77")},
                {"2026-03-20", "C-001", std::nullopt, 50000, std::nullopt}};
  // The second tie has no deductions on the report and 12.50 in the account. The closing sentence
  // of the page explains such differences, so it is checked with them.
  w.ties = {rpTie("1160", "Withholding tax suffered", 200000, 200000), rpTie("2420", "Withholding tax payable", 0, 1250)};
  const std::string html = whtReportHtml(w, "Chikomba");
  rpExpectAll(html,
            {"<title>Withholding tax on contracts</title>", "size: A4 portrait",
             "<h1>WITHHOLDING TAX ON CONTRACTS</h1>",
             "<p class=\"sub\">1 Mar 2026 to 31 Mar 2026. Income Tax Act s80: 30% where the payee has no valid tax "
             "clearance (ITF263).</p>",
             "<h2>Withheld from us by our clients: tax paid in advance</h2><table><tr><th>Date</th><th>Contract</th>"
             "<th>Client</th><th>Their certificate</th><th class=\"fig\">Withheld</th></tr>",
             "<tr><td>5 Mar 2026</td><td>C-002</td><td>Moyo &amp; Sons</td><td>WHT/77</td>"
             "<td class=\"fig\">1,500.00</td></tr>",
             "<tr><td>20 Mar 2026</td><td>C-001</td><td></td><td>not yet given</td><td class=\"fig\">500.00</td></tr>",
             "<tr class=\"total\"><td colspan=\"4\">Total</td><td class=\"fig\">2,000.00</td></tr>",
             "<h2>Withheld by us from subcontractors: due to ZIMRA by the 10th of the next month</h2><table><tr>"
             "<th>Date</th><th>Contract</th><th>Subcontractor</th><th class=\"fig\">Paid, gross</th>"
             "<th class=\"fig\">Withheld</th></tr><tr><td colspan=\"5\">None in the period.</td></tr>"
             "<tr class=\"total\"><td colspan=\"4\">Total</td><td class=\"fig\">0.00</td></tr>",
             "<td>2420 Withholding tax payable</td><td class=\"fig\">0.00</td><td class=\"fig\">12.50</td>"
             "<td>Apart by 12.50</td>",
             "<p>The ties compare everything to 31 Mar 2026; what has been paid over to ZIMRA, or used against "
             "income tax, shows as the difference.</p>"});

  // The reverse of the report above: something withheld from a subcontractor, nothing withheld by
  // clients and no ties. Between them the two reports show each side both filled and empty.
  WhtReport paid;
  paid.from = "2026-03-01";
  paid.to = "2026-03-31";
  // 3,000.00 is 30% of the gross 10,000.00. The total label spans four columns, the gross among
  // them, so only the tax withheld is totalled.
  paid.deducted = {{"2026-03-12", "C-002", "Bricks <&> Co", 1000000, 300000}};
  const std::string out = whtReportHtml(paid, "Chikomba");
  rpExpectAll(out, {"<tr><td colspan=\"5\">None in the period.</td></tr>",
                  "<tr><td>12 Mar 2026</td><td>C-002</td><td>Bricks &lt;&amp;&gt; Co</td>"
                  "<td class=\"fig\">10,000.00</td><td class=\"fig\">3,000.00</td></tr>"
                  "<tr class=\"total\"><td colspan=\"4\">Total</td><td class=\"fig\">3,000.00</td></tr>"});
  EXPECT_FALSE(rpHolds(out, "Ties to the books"));
}

// A provisional item of 5,000.00 measured at 3,200.00 and a measured item of 1,000.00 left off
// the final measurement, with one approved variation valued and one not.
FinalAccountView rpClinicAccount() {
  FinalAccountView v;
  v.contract = {"C-007", RP_HOSTILE, std::string("Moyo & Sons")};
  v.valuationLabel = "IPC 5, valued to 30 Jun 2026";
  // A reference into the view, so the figures set through it are already in place when the view is
  // returned.
  FinalAccount& a = v.account;
  a.contractSumMinor = 10000000;
  a.provisionalOmittedMinor = 500000;
  a.provisionalSpentMinor = 320000;
  // Each entry gives the number, title, amount instructed, whether it was on the final
  // measurement, and the amount valued. The second was instructed at 2,000.00 but never measured,
  // so it counts as 0 and only the first makes up the 3,000.00 of variations.
  a.variations = {{"1", "Extra <door>", 300000, true, 300000}, {"2", "Ramp & rail", 200000, false, 0}};
  a.variationsMinor = 300000;
  a.remeasureMinor = -100000;
  // 100,000.00 less 5,000.00 provisional, plus 3,200.00 as measured, plus 3,000.00 of variations,
  // less 1,000.00 on remeasurement, gives 100,200.00. Taking off the 60,000.00 certified leaves
  // the balance of 40,200.00. Change one figure and the final sum, the balance and the lines below
  // must change with it.
  a.finalMinor = 10020000;
  a.certifiedGrossMinor = 6000000;
  a.balanceMinor = 4020000;
  a.notMeasured = {"2/A", "3/B"};
  // These are the rows the page prints above the final figure, in this order and with their signs.
  // The optional last value is a note that follows the label after a comma, as in "Add approved
  // variations, VO 1, 2".
  a.lines = {{"Contract sum", 10000000, std::nullopt},
             {"Less provisional sums omitted", -500000, std::nullopt},
             {"Add provisional sums as spent and measured", 320000, std::nullopt},
             {"Add approved variations", 300000, std::string("VO 1, 2")},
             {"Remeasurement of the measured work", -100000, std::nullopt}};
  v.retentionHeldMinor = 500000;
  v.defectsEnd = "2027-06-30";
  return v;
}

TEST(ContractReportPrint, TheFinalAccountHoldsItsLinesVariationsRetentionAndSignatures) {
  const FinalAccountView v = rpClinicAccount();
  EXPECT_EQ(finalAccountTitle(v), "C-007 final account");
  const std::string html = finalAccountHtml(v, "Chikomba Builders");
  // The heading is in capitals but its entities are still lower case, so the title has to be
  // upper-cased before it is escaped. The rows from the contract sum to the balance are one
  // string, which holds them to their order.
  rpExpectAll(html,
            {"<title>C-007 final account</title>", "size: A4 portrait",
             "<h1>FINAL ACCOUNT, C-007 CLINIC &lt;SCRIPT&gt;ALERT(1)&lt;/SCRIPT&gt; &amp; &quot;ANNEX&quot;</h1>",
             "<p class=\"sub\">Agreed between Moyo &amp; Sons and Chikomba Builders. Before VAT. Final measurement: "
             "IPC 5, valued to 30 Jun 2026.</p>",
             "<tr><td>Contract sum</td><td class=\"fig\">100,000.00</td></tr>"
             "<tr><td>Less provisional sums omitted</td><td class=\"fig\">(5,000.00)</td></tr>"
             "<tr><td>Add provisional sums as spent and measured</td><td class=\"fig\">3,200.00</td></tr>"
             "<tr><td>Add approved variations, VO 1, 2</td><td class=\"fig\">3,000.00</td></tr>"
             "<tr><td>Remeasurement of the measured work</td><td class=\"fig\">(1,000.00)</td></tr>"
             "<tr class=\"total\"><td>Final account, before VAT</td><td class=\"fig\">100,200.00</td></tr>"
             "<tr><td>Less certified to date, gross</td><td class=\"fig\">(60,000.00)</td></tr>"
             "<tr class=\"total\"><td>Balance, to be certified on the last interim certificate</td>"
             "<td class=\"fig\">40,200.00</td></tr>",
             "<h2>Approved variations</h2><table><tr><th>Variation</th><th class=\"fig\">Instructed</th>"
             "<th class=\"fig\">Valued</th></tr><tr><td>VO 1 Extra &lt;door&gt;</td><td class=\"fig\">3,000.00</td>"
             "<td class=\"fig\">3,000.00</td></tr><tr><td>VO 2 Ramp &amp; rail (not on the final measurement)</td>"
             "<td class=\"fig\">2,000.00</td><td class=\"fig\">0.00</td></tr>",
             "<p>Retention still held at agreement: 5,000.00, the rest released at the end of the defects liability "
             "period on 30 Jun 2027.</p>",
             "<p>Not on the final measurement, and so counted at nothing: 2/A, 3/B.</p>",
             "<div class=\"signs\"><div>For the employer: name, signature and date</div>"
             "<div>For the contractor: name, signature and date</div></div>",
             "<span>Chikomba Builders</span><span>C-007 final account</span>"});
  EXPECT_FALSE(rpHolds(html, "<script>"));
  EXPECT_FALSE(rpHolds(html, "Ties to the books"));

  // No employer, no measurement, no variations, nothing unmeasured and no end to the defects period.
  FinalAccountView bare = rpClinicAccount();
  // Each value removed must take its own words with it: no customer gives "the employer", no
  // valuation drops the final measurement sentence, and no defects date ends the retention
  // sentence after the amount. The money is left as it was.
  bare.contract.customer.reset();
  bare.valuationLabel.reset();
  bare.account.variations.clear();
  bare.account.notMeasured.clear();
  bare.defectsEnd.reset();
  const std::string plain = finalAccountHtml(bare, "Chikomba Builders");
  rpExpectAll(plain, {"<p class=\"sub\">Agreed between the employer and Chikomba Builders. Before VAT.</p>",
                    "<p>Retention still held at agreement: 5,000.00.</p>"});
  // Looks for the section heading with its closing tag, because the sums table still holds its own
  // row for approved variations.
  EXPECT_FALSE(rpHolds(plain, "Approved variations</h2>"));
  EXPECT_FALSE(rpHolds(plain, "Not on the final measurement"));
}

}  // namespace
}  // namespace kestro::testing
