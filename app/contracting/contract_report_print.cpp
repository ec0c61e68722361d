/*
 * Turns the report records into whole A4 pages by joining strings of HTML. The page builders
 * follow one path: a heading and a line of small type, then tables filled row by row, then a call
 * to reportPage with the title, the orientation flag, the finished body and the issuer. The
 * schedule, retention and withholding tax pages close their tables with tiesTable, which judges
 * the figures through tieResult. Nothing is kept between calls, so the builders can run in
 * whatever order is wanted. Helpers take plain text, and markup is added around text already
 * escaped.
 */
#include "app/contracting/contract_report_print.h"

#include <cctype>

#include "app/data/html.h"
#include "app/documents/report_page.h"

namespace kestro::contracting {

namespace {

using data::escapeHtml;
using documents::reportAmount;
using documents::reportAmountOrBlank;
using documents::reportCell;
using documents::reportDate;
using documents::reportFig;
using documents::reportHeadRow;
using documents::reportShare;

// Escapes the whole sentence, so callers must pass plain text: a tag in it would print as letters,
// and text already escaped would be escaped twice.
std::string subLine(const std::string& text) { return "<p class=\"sub\">" + escapeHtml(text) + "</p>"; }

// A figure with a line of small type under it, both escaped; no line when `under` is empty.
std::string figWithNote(const std::string& figure, const std::string& under) {
  std::string out = "<td class=\"fig\">" + escapeHtml(figure);
  // Callers with nothing to note pass an empty string, as the schedule does for a missing
  // certificate label or due date. Without the test the cell would still gain an empty second
  // line.
  if (!under.empty()) out += "<br><small>" + escapeHtml(under) + "</small>";
  return out + "</td>";
}

// One row across a whole table: the sentence a table shows when it has nothing in it.
std::string wholeRow(int columns, std::string_view text) {
  // The count must match the headings of the table it stands in, 6 for retention and 5 for the
  // withholding tax tables, or the sentence will not span the full width.
  return "<tr><td colspan=\"" + std::to_string(columns) + "\">" + escapeHtml(text) + "</td></tr>";
}

// The ties to the books, none when the report has none.
std::string tiesTable(const std::vector<Tie>& ties) {
  // Leaving here keeps a heading row with nothing under it off the page.
  if (ties.empty()) return "";
  std::string out = "<table>" + reportHeadRow({{"Ties to the books", false},
                                               {"This report", true},
                                               {"The account", true},
                                               {"Result", false}});
  for (const Tie& t : ties) {
    // The result column comes from tieResult and not from the stored differenceMinor, which this
    // page does not read.
    out += "<tr class=\"tie\">" + reportCell(t.account + " " + t.name) + reportFig(reportAmount(t.reportMinor)) +
           reportFig(reportAmount(t.ledgerMinor)) + reportCell(tieResult(t)) + "</tr>";
  }
  return out + "</table>";
}

// Capitals of the Latin letters; any other character stands as it is, so a name in another
// script is never broken.
std::string capitals(std::string text) {
  // Works byte by byte. In UTF-8 the bytes of a multi-byte character all lie outside a to z, so
  // they pass untouched and the length never changes: "Café" becomes "CAFé".
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// One layout serves both sides of the retention page, so a column changed here changes for clients
// and subcontractors alike. The still-held figure is printed as the row gives it, not worked out
// from held less released. An empty list keeps its headings and shows "None.".
std::string retentionSection(std::string_view head, const std::vector<RetentionRow>& rows) {
  std::string out = "<h2>" + escapeHtml(head) + "</h2><table>" +
                    reportHeadRow({{"Contract", false},
                                   {"Held by or from", false},
                                   {"Held", true},
                                   {"Released", true},
                                   {"Still held", true},
                                   {"Next release", false}});
  if (rows.empty()) out += wholeRow(6, "None.");
  for (const RetentionRow& r : rows) {
    out += "<tr>" + reportCell(r.contract + " " + r.title) + reportCell(r.party) +
           reportFig(reportAmount(r.heldMinor)) + reportFig(reportAmount(r.releasedMinor)) +
           reportFig(reportAmount(r.stillMinor)) + reportCell(r.next) + "</tr>";
  }
  return out + "</table>";
}

}  // namespace

// Plain text, not escaped here. The final account page uses it as its own title, so page and title
// stay in step.
std::string finalAccountTitle(const FinalAccountView& view) { return view.contract.number + " final account"; }

std::string tieResult(const Tie& tie) {
  // Worked from the two figures printed beside it, so the line can never contradict them.
  const std::int64_t apart = tie.reportMinor - tie.ledgerMinor;
  // With 120000 in the report and 125000 in the ledger, apart is -5000; the sign is turned below
  // and 5000 is printed. Which side is larger is read from the two columns.
  if (apart == 0) return "Agrees";
  return "Apart by " + reportAmount(apart < 0 ? -apart : apart);
}

// Prints one row per contract and adds up the totals in the same pass, so the total row covers
// exactly the rows shown. With no rows the page still has its headings and a total of zeros.
std::string contractsScheduleHtml(const ContractsSchedule& s, std::string_view issuer) {
  std::string b = "<h1>CONTRACTS SCHEDULE</h1>" +
                  subLine("Every live contract as at " + reportDate(s.asAt) +
                          ". Before VAT except where it says so. Work in progress is the value of work done, by the "
                          "share of the forecast cost spent, less what is certified: positive is under-claimed. It is "
                          "shown, never posted.");
  // Twelve columns. The contract rows and the total row below each write twelve cells in this same
  // order, so a column added or moved here has to be changed in all three places.
  b += "<table>" + reportHeadRow({{"Contract", false},
                                  {"Adjusted sum", true},
                                  {"Certified to date", true},
                                  {"Invoiced, with VAT", true},
                                  {"Paid", true},
                                  {"Owed", true},
                                  {"Retention held", true},
                                  {"Advance to recover", true},
                                  {"Valued, not certified", true},
                                  {"Cost to date", true},
                                  {"Work in progress", true},
                                  {"Forecast margin", true}});
  // A blank row serves as the accumulator: its amounts start at 0, and only the fields added in
  // the loop are ever read from it.
  ScheduleRow total;
  for (const ScheduleRow& r : s.rows) {
    // Any basis other than "completion" is described as "on certificates". A known customer goes
    // in front, giving "<customer>, by completion".
    std::string about = r.basis == "completion" ? "by completion" : "on certificates";
    if (r.customer) about = *r.customer + ", " + about;
    // This cell is written by hand because it mixes bold and small type; number, title and note
    // are therefore escaped one by one, with the tags left outside.
    b += "<tr><td><b>" + escapeHtml(r.number) + "</b> " + escapeHtml(r.title) + "<br><small>" + escapeHtml(about) +
         "</small></td>" + reportFig(reportAmount(r.adjustedMinor)) +
         figWithNote(reportAmount(r.certifiedGrossMinor), r.certifiedLabel.value_or("")) +
         reportFig(reportAmount(r.invoicedMinor)) + reportFig(reportAmount(r.paidMinor)) +
         figWithNote(reportAmount(r.owedMinor), r.owedDueOn ? "due " + reportDate(*r.owedDueOn) : "") +
         reportFig(reportAmountOrBlank(r.retentionHeldMinor)) + reportFig(reportAmountOrBlank(r.advanceLeftMinor)) +
         reportFig(reportAmountOrBlank(r.valuedNotCertifiedMinor)) + reportFig(reportAmount(r.costToDateMinor)) +
         figWithNote(reportAmount(r.wipMinor), reportShare(r.stageBp) + " done") +
         reportFig(reportShare(r.forecastMarginBp)) + "</tr>";
    // Only amounts are added up. The stage and margin are shares of different sums, so adding them
    // would mean nothing.
    total.adjustedMinor += r.adjustedMinor;
    total.certifiedGrossMinor += r.certifiedGrossMinor;
    total.invoicedMinor += r.invoicedMinor;
    total.paidMinor += r.paidMinor;
    total.owedMinor += r.owedMinor;
    total.retentionHeldMinor += r.retentionHeldMinor;
    total.advanceLeftMinor += r.advanceLeftMinor;
    total.valuedNotCertifiedMinor += r.valuedNotCertifiedMinor;
    total.costToDateMinor += r.costToDateMinor;
    total.wipMinor += r.wipMinor;
  }
  // The last cell is left empty to keep the twelfth column, since the forecast margin has no
  // total. The notes under the certified, owed and work in progress figures belong to single
  // contracts and are dropped here too.
  b += "<tr class=\"total\"><td>Total</td>" + reportFig(reportAmount(total.adjustedMinor)) +
       reportFig(reportAmount(total.certifiedGrossMinor)) + reportFig(reportAmount(total.invoicedMinor)) +
       reportFig(reportAmount(total.paidMinor)) + reportFig(reportAmount(total.owedMinor)) +
       reportFig(reportAmountOrBlank(total.retentionHeldMinor)) +
       reportFig(reportAmountOrBlank(total.advanceLeftMinor)) +
       reportFig(reportAmountOrBlank(total.valuedNotCertifiedMinor)) + reportFig(reportAmount(total.costToDateMinor)) +
       reportFig(reportAmount(total.wipMinor)) + "<td></td></tr></table>";
  b += tiesTable(s.ties);
  // The flag true asks for landscape, which gives the twelve columns room; the other three reports
  // pass false for portrait.
  return documents::reportPage(CONTRACTS_SCHEDULE_TITLE, true, b, issuer);
}

// The two sides get separate tables, and one table of ties follows for both.
std::string retentionHtml(const RetentionReport& r, std::string_view issuer) {
  std::string b = "<h1>RETENTION</h1>" +
                  subLine("As at " + reportDate(r.asAt) + ". Before VAT; VAT falls on a release when it is invoiced.");
  b += retentionSection("Held by our clients", r.clients);
  b += retentionSection("Held from our subcontractors", r.subcontractors);
  b += tiesTable(r.ties);
  return documents::reportPage(RETENTION_TITLE, false, b, issuer);
}

// Both tables are totalled here from their own rows, not from a figure in the report, so a total
// always matches the lines above it. A period without rows prints the sentence and a total of
// zero.
std::string whtReportHtml(const WhtReport& w, std::string_view issuer) {
  std::string b = "<h1>WITHHOLDING TAX ON CONTRACTS</h1>" +
                  subLine(reportDate(w.from) + " to " + reportDate(w.to) +
                          ". Income Tax Act s80: 30% where the payee has no valid tax clearance (ITF263).");

  b += "<h2>Withheld from us by our clients: tax paid in advance</h2><table>" +
       reportHeadRow({{"Date", false}, {"Contract", false}, {"Client", false}, {"Their certificate", false},
                      {"Withheld", true}});
  std::int64_t suffered = 0;
  if (w.suffered.empty()) b += wholeRow(5, "None in the period.");
  for (const WhtSufferedRow& r : w.suffered) {
    suffered += r.amountMinor;
    // A missing client leaves the cell blank, while a missing certificate number is spelled out as
    // "not yet given".
    b += "<tr>" + reportCell(reportDate(r.date)) + reportCell(r.contract) + reportCell(r.client.value_or("")) +
         reportCell(r.certificateNo.value_or("not yet given")) + reportFig(reportAmount(r.amountMinor)) + "</tr>";
  }
  // The label spans four columns so that the total falls under the fifth, the amount withheld.
  b += "<tr class=\"total\"><td colspan=\"4\">Total</td>" + reportFig(reportAmount(suffered)) + "</tr></table>";

  b += "<h2>Withheld by us from subcontractors: due to ZIMRA by the 10th of the next month</h2><table>" +
       reportHeadRow({{"Date", false}, {"Contract", false}, {"Subcontractor", false}, {"Paid, gross", true},
                      {"Withheld", true}});
  std::int64_t deducted = 0;
  if (w.deducted.empty()) b += wholeRow(5, "None in the period.");
  for (const WhtDeductedRow& r : w.deducted) {
    deducted += r.whtMinor;
    b += "<tr>" + reportCell(reportDate(r.date)) + reportCell(r.contract) + reportCell(r.subcontractor) +
         reportFig(reportAmount(r.grossMinor)) + reportFig(reportAmount(r.whtMinor)) + "</tr>";
  }
  // The label also covers the gross column, so only the tax withheld is totalled.
  b += "<tr class=\"total\"><td colspan=\"4\">Total</td>" + reportFig(reportAmount(deducted)) + "</tr></table>";

  b += tiesTable(w.ties);
  // The tables cover the period from first to last date, but the ties run up to the last date. A
  // tie's figure may therefore differ from the total printed above, and this sentence tells the
  // reader so.
  b += "<p>" +
       escapeHtml("The ties compare everything to " + reportDate(w.to) +
                  "; what has been paid over to ZIMRA, or used against income tax, shows as the difference.") +
       "</p>";
  return documents::reportPage(WHT_REPORT_TITLE, false, b, issuer);
}

std::string finalAccountHtml(const FinalAccountView& v, std::string_view issuer) {
  const FinalAccount& a = v.account;
  std::string sub = "Agreed between " + v.contract.customer.value_or("the employer") + " and " + std::string(issuer) +
                    ". Before VAT.";
  if (v.valuationLabel) sub += " Final measurement: " + *v.valuationLabel + ".";
  // Capitals are made before escaping; the other way round would also change the letters inside
  // the entities that escapeHtml writes.
  std::string b = "<h1>" + escapeHtml(capitals("FINAL ACCOUNT, " + v.contract.number + " " + v.contract.title)) +
                  "</h1>" + subLine(sub) + "<table>";
  for (const FinalAccountLine& l : a.lines) {
    // A detail follows its label after a comma in the same cell; without one the label stands
    // alone.
    b += "<tr>" + reportCell(l.label + (l.detail ? ", " + *l.detail : "")) + reportFig(reportAmount(l.amountMinor)) +
         "</tr>";
  }
  b += "<tr class=\"total\">" + reportCell("Final account, before VAT") + reportFig(reportAmount(a.finalMinor)) +
       "</tr>";
  // The sign is turned for print only, so 450000 certified shows as a deduction of 450000. The
  // balance below is taken from the account and not worked out here.
  b += "<tr>" + reportCell("Less certified to date, gross") + reportFig(reportAmount(-a.certifiedGrossMinor)) + "</tr>";
  b += "<tr class=\"total\">" + reportCell("Balance, to be certified on the last interim certificate") +
       reportFig(reportAmount(a.balanceMinor)) + "</tr></table>";

  // With no approved variations the heading and table are both left out, unlike the retention and
  // tax tables, which say "None".
  if (!a.variations.empty()) {
    b += "<h2>Approved variations</h2><table>" +
         reportHeadRow({{"Variation", false}, {"Instructed", true}, {"Valued", true}});
    for (const FinalAccountVariation& vo : a.variations) {
      // A variation that was not valued stays in the list with its instructed amount, and the
      // words after its title explain the valued figure.
      const std::string name =
          "VO " + vo.number + " " + vo.title + (vo.valued ? "" : " (not on the final measurement)");
      b += "<tr>" + reportCell(name) +
           reportFig(reportAmount(vo.wholeMinor)) + reportFig(reportAmount(vo.valuedMinor)) + "</tr>";
    }
    b += "</table>";
  }

  // The sentence is left open here because the release date may still be added; the full stop
  // comes when it is printed, so both forms end with just one.
  std::string held = "Retention still held at agreement: " + reportAmount(v.retentionHeldMinor);
  if (v.defectsEnd) {
    held += ", the rest released at the end of the defects liability period on " + reportDate(*v.defectsEnd);
  }
  b += "<p>" + escapeHtml(held + ".") + "</p>";
  if (!a.notMeasured.empty()) {
    std::string refs;
    // The comma goes before each reference after the first, so two of them read "4/1/1 B, 4/1/2 A"
    // with nothing trailing.
    for (const std::string& ref : a.notMeasured) refs += (refs.empty() ? "" : ", ") + ref;
    b += "<p>" + escapeHtml("Not on the final measurement, and so counted at nothing: " + refs + ".") + "</p>";
  }
  b += documents::reportSignatures("For the employer: name, signature and date",
                                   "For the contractor: name, signature and date");
  return documents::reportPage(finalAccountTitle(v), false, b, issuer);
}

}  // namespace kestro::contracting
