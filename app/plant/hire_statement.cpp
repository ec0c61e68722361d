/*
 * Builds the customer's hire statement as one HTML page with its style inside, from a HireEntry
 * whose figures are already worked out. hireStatementHtml writes the heading and terms, then joins
 * on the sections for hire to date, invoices, charges still to come and deposit, each of which a
 * helper returns as finished markup. Data text is escaped in the small cell and row helpers, or
 * where a paragraph is put together, so it must reach them plain. Amounts stay whole minor units
 * until statementMoney turns them into text.
 */
#include "app/plant/hire_statement.h"

#include "app/data/dates.h"
#include "app/data/html.h"
#include "app/data/money.h"
#include "app/plant/notes_print.h"

namespace kestro::plant {

namespace {

using data::escapeHtml;

// The class names num, rows and foot are written by hand in the builders below, so renaming one
// here means renaming it there.
constexpr const char* STATEMENT_CSS =
    "@page{size:A4;margin:16mm 14mm}"
    "body{font-family:'Times New Roman',Times,serif;font-size:10.5pt;color:#000;margin:0}"
    "h1{font-size:16pt;margin:0 0 3mm}"
    "h2{font-size:12pt;margin:5mm 0 1mm}"
    "table{border-collapse:collapse;width:100%;margin:2mm 0}"
    "th,td{border:1px solid #000;padding:1.2mm 1.8mm;text-align:left;vertical-align:top}"
    "th{background:#ddd}"
    ".num{text-align:right}"
    ".rows th{width:38mm}"
    "tfoot td{font-weight:bold}"
    ".foot{margin-top:8mm;font-size:8.5pt;display:flex;justify-content:space-between}";

std::string statementMoney(std::int64_t cents) { return data::formatAmount(cents); }

// Takes plain text only. Markup passed in would be escaped and show up as tags on the page, which
// is why the Charged cell of the invoices table is written without this helper.
std::string statementCell(const std::string& text) { return "<td>" + escapeHtml(text) + "</td>"; }
std::string statementNumCell(const std::string& text) { return "<td class=\"num\">" + escapeHtml(text) + "</td>"; }

// Column titles go in unescaped, so pass only fixed text. The flag right-aligns a title and should
// match the columns that the rows fill with statementNumCell.
std::string statementHead(std::initializer_list<std::pair<const char*, bool>> columns) {
  std::string out = "<thead><tr>";
  for (const auto& [text, num] : columns) out += std::string(num ? "<th class=\"num\">" : "<th>") + text + "</th>";
  return out + "</tr></thead>";
}

// A total across the table: its text over the first columns, the amount in the last.
std::string statementTotalRow(std::string_view text, std::int64_t columns, std::int64_t cents) {
  // With 9 columns the text spans 8 and the amount stands in the ninth, so the count passed must
  // equal the number of titles in the table's head.
  return "<tfoot><tr><td colspan=\"" + std::to_string(columns - 1) + "\">" + escapeHtml(text) +
         "</td><td class=\"num\">" + escapeHtml(statementMoney(cents)) + "</td></tr></tfoot>";
}

std::string statementPrintRow(std::string_view label, const std::string& text) {
  return "<tr><th>" + escapeHtml(label) + "</th><td>" + escapeHtml(text) + "</td></tr>";
}

// Text that is not a calendar date is printed as it stands.
std::string statementDayText(const std::string& day) { return data::isCalendarDate(day) ? data::formatDate(day) : day; }
std::string statementAtText(const std::string& at) {
  // The comma is added only when there is a time to follow it.
  const std::string time = minuteTime(at);
  return minuteDay(at) + (time.empty() ? "" : ", " + time);
}

std::string statementChargeKindLabel(std::string_view kind) {
  if (kind == "hire") return "Hire";
  if (kind == "transport") return "Transport";
  if (kind == "damage") return "Damage";
  if (kind == "fuel") return "Fuel";
  if (kind == "loss") return "Not returned";
  // A kind with no label here still prints, under its stored name.
  return std::string(kind);
}

// One final invoice is enough, wherever it stands in the list. The answer sets the Stage line and
// decides whether the section still to invoice appears.
bool statementHasFinalInvoice(const HireEntry& e) {
  for (const HireInvoiceRow& i : e.invoices) {
    if (i.kind == "final") return true;
  }
  return false;
}

// Each line must carry its equipment, as the pointer is used without a check.
std::string statementHireTable(const HireEntry& e) {
  std::string b = "<h2>The hire to date</h2><table>";
  b += statementHead({{"Item", false},
             {"Description", false},
             {"Out", true},
             {"Back", true},
             {"Written off", true},
             {"Still out", true},
             {"Days", true},
             {"Priced as", false},
             {"Hire", true}});
  b += "<tbody>";
  std::int64_t total = 0;
  for (const HireBuildLine& l : e.now.lines) {
    // A line without a price still gets its row, with the amount left blank, and is kept out of
    // the total: one line at 45000 and one unpriced give 45000. Showing 0 would read as free hire.
    const bool priced = !l.hire.unpriced;
    if (priced) total += l.hire.amountMinor;
    b += "<tr>" + statementCell(l.equipment->fleetNo) + statementCell(l.equipment->name) + statementNumCell(std::to_string(l.line.qty)) +
         statementNumCell(std::to_string(l.back)) + statementNumCell(std::to_string(l.lost)) + statementNumCell(std::to_string(l.stillOut)) +
         statementNumCell(std::to_string(l.hire.days)) + statementCell(priced ? l.hire.text : "not yet priced") +
         statementNumCell(priced ? statementMoney(l.hire.amountMinor) : "") + "</tr>";
  }
  b += "</tbody>" + statementTotalRow("Hire to date, before VAT", 9, total) + "</table>";
  return b;
}

// Unlike the other totals on the page, this one includes VAT: 10000 before VAT with 1500 VAT adds
// 11500. It cannot be set directly against the hire to date.
std::string statementInvoicedTable(const HireEntry& e) {
  std::string b = "<h2>Invoiced</h2>";
  if (e.invoices.empty()) return b + "<p>Nothing invoiced yet.</p>";
  b += "<table>";
  b += statementHead({{"Invoice", false}, {"To", false}, {"Charged", false}, {"Before VAT", true}, {"VAT", true},
             {"Total", true}});
  b += "<tbody>";
  std::int64_t total = 0;
  for (const HireInvoiceRow& i : e.invoices) {
    // One invoice's charges share a single cell, a block for each. They are found by invoice id,
    // so the order of the two lists does not matter.
    std::string charged;
    for (const HireInvoiceLineRow& l : e.invoiceLines) {
      if (l.invoiceId != i.id) continue;
      charged += "<div>" + escapeHtml(l.description + ": " + statementMoney(l.amountMinor)) + "</div>";
    }
    total += i.netMinor + i.vatMinor;
    // A kind other than "final" prints as a month end invoice.
    b += "<tr>" + statementCell(std::to_string(i.number) + (i.kind == "final" ? ", final" : ", month end")) +
         statementCell(statementAtText(i.toAt)) + "<td>" + charged + "</td>" + statementNumCell(statementMoney(i.netMinor)) + statementNumCell(statementMoney(i.vatMinor)) +
         statementNumCell(statementMoney(i.netMinor + i.vatMinor)) + "</tr>";
  }
  b += "</tbody>" + statementTotalRow("Invoiced so far", 6, total) + "</table>";
  return b;
}

std::string statementStillToInvoice(const HireEntry& e) {
  std::string b = "<h2>Still to invoice</h2>";
  if (e.now.charges.empty()) {
    b += "<p>Nothing more to invoice so far.</p>";
  } else {
    b += "<table>" + statementHead({{"Charge", false}, {"For", false}, {"Before VAT", true}}) + "<tbody>";
    for (const HireCharge& c : e.now.charges) {
      b += "<tr>" + statementCell(statementChargeKindLabel(c.kind)) + statementCell(c.description) + statementNumCell(statementMoney(c.amountMinor)) + "</tr>";
    }
    // The total is the one the entry already holds, not a sum of the rows above.
    b += "</tbody>" + statementTotalRow("Still to invoice, before VAT", 3, e.now.netMinor) + "</table>";
  }
  // Stands outside the branch, so what could not be priced is mentioned even when there is no
  // charge to list.
  for (const std::string& u : e.now.unpriced) b += "<p>" + escapeHtml(u) + "</p>";
  return b;
}

std::string statementDepositTable(const HireEntry& e) {
  // Without a deposit the whole section drops out, heading included.
  if (e.deposits.empty()) return "";
  std::string b = "<h2>Deposit</h2><table>";
  b += statementHead({{"Received", false}, {"Amount", true}, {"Set against invoices", true}, {"Paid back", true},
             {"Still held", true}});
  b += "<tbody>";
  for (const HireDeposit& d : e.deposits) {
    b += "<tr>" + statementCell(statementDayText(d.receivedOn)) + statementNumCell(statementMoney(d.amountMinor)) + statementNumCell(statementMoney(d.appliedMinor)) +
         statementNumCell(statementMoney(d.refundedMinor)) + statementNumCell(statementMoney(d.stillHeldMinor())) + "</tr>";
  }
  b += "</tbody></table><p>A deposit is held as security and is not a payment for the hire until it is set against "
       "an invoice.</p>";
  return b;
}

}  // namespace

std::string hireStatementHtml(const HireEntry& e, std::string_view businessName, std::string_view currency,
                              const std::string& today) {
  const DispatchNote& n = e.note;
  // Worked out once, so that the Stage line and the section still to invoice cannot disagree.
  const bool invoicedFinal = statementHasFinalInvoice(e);
  std::string b = "<h1>HIRE STATEMENT</h1><p>" +
                  escapeHtml(n.number + ", as at " + statementDayText(today) + ". Amounts in " + std::string(currency) +
                             ". Not a tax invoice: each invoice below is its own fiscal tax invoice.") +
                  "</p><table class=\"rows\">";
  b += statementPrintRow("Customer", e.customerName);
  b += statementPrintRow("Site", n.site.value_or(""));
  b += statementPrintRow("Out", statementAtText(n.outAt) + (n.dueBackOn ? ", due back " + statementDayText(*n.dueBackOn) : ""));
  // The final invoice is tested first, because a hire that has one may be settled as well and
  // would otherwise show its invoice as still to come.
  b += statementPrintRow("Stage", invoicedFinal ? "Back and invoiced" : e.settled ? "Back, final invoice to come" : "Still out");
  std::string how =
      "Every 24 hours from the time out, with an hour's grace, at the cheapest of the day, week and month rates";
  if (e.sundaysFree) how += ", Sundays free";
  how += ".";
  // Warns the customer that the figure for a hire still running counts whole days only.
  if (!e.settled) how += " While it is out, whole days only.";
  b += statementPrintRow("How hire is charged", how);
  b += "</table>";
  b += statementHireTable(e);
  b += statementInvoicedTable(e);
  // After the final invoice the section is skipped altogether, along with its sentences about
  // unpriced items.
  if (!invoicedFinal) b += statementStillToInvoice(e);
  b += statementDepositTable(e);
  b += "<div class=\"foot\"><span>" + escapeHtml(businessName) + "</span><span>" +
       escapeHtml(n.number + " hire statement") + "</span></div>";
  // The sections in b are already escaped, so only the title is escaped here; escaping b again
  // would print its tags.
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + escapeHtml(n.number + " hire statement") +
         "</title><style>" + STATEMENT_CSS + "</style></head><body>" + b + "</body></html>";
}

}  // namespace kestro::plant
