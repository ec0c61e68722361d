// The printed sales report. Every text that comes from the records (names, numbers, labels)
// passes through escapeHtml on its way into the page.
#include <cstdio>
#include <ctime>

#include "app/books/ledgers.h"
#include "app/books/sales_report.h"
#include "base/civil_time.h"
#include "app/data/dates.h"
#include "app/data/html.h"
#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/data/versions.h"
#include "base/clock.h"

namespace kestro::books {

namespace {

using data::escapeHtml;

// The page's whole styling, set inside the document by salesReportHtml. The class names are the
// ones the helpers below write: "n" on number cells, "total" and "item" on rows, "tag" on a
// receipt's marks. A class renamed here must be renamed there too.
constexpr std::string_view SALES_PRINT_CSS = R"(@page { size: A4 portrait; margin: 10mm; }
body { margin: 0; color: #000; background: #fff; font-family: "Segoe UI", Roboto, Helvetica, Arial, sans-serif; font-size: 9pt; }
.head { display: flex; justify-content: space-between; align-items: flex-start; }
.head h1 { font-size: 14pt; margin: 0 0 1mm; }
.head .right { text-align: right; }
.prepared { color: #444; margin: 2mm 0 4mm; }
h2 { font-size: 11pt; margin: 5mm 0 2mm; }
h3 { font-size: 10pt; margin: 4mm 0 1mm; }
.boxes { display: flex; gap: 6mm; }
.box { flex: 1; border: 1px solid #999; padding: 2mm 3mm; }
table { width: 100%; border-collapse: collapse; }
td, th { padding: 0.6mm 1.5mm; text-align: left; vertical-align: top; }
th { border-bottom: 1px solid #000; }
.n { text-align: right; white-space: nowrap; }
tr.total td { border-top: 1px solid #000; font-weight: bold; }
tr.item td { color: #444; font-size: 8pt; }
.tag { font-size: 7.5pt; border: 1px solid #666; padding: 0 1mm; margin-left: 1mm; }
.notes { margin-top: 5mm; color: #333; }
)";

// Thousands separated, two places, negatives in brackets.
std::string printAmount(std::int64_t cents) {
  // The sign is turned before formatting, so the brackets alone mark a negative: -12345 prints as
  // (123.45).
  if (cents < 0) return "(" + data::formatAmount(-cents) + ")";
  return data::formatAmount(cents);
}

constexpr std::array<std::string_view, 12> PRINT_MONTH_NAMES = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};

// "2026-03-05" as "5 March 2026"; any other text as it is.
std::string longDate(const std::string& date) {
  // The check has to come first: the fixed positions and std::stoi below need the YYYY-MM-DD
  // shape, and the month indexes a table of twelve.
  if (!data::isCalendarDate(date)) return date;
  const int month = std::stoi(date.substr(5, 2));
  // Going through a number drops the leading zero, so "05" gives "5". The table counts from 0, so
  // March, 3, is read at index 2.
  return std::to_string(std::stoi(date.substr(8, 2))) + " " + std::string(PRINT_MONTH_NAMES[month - 1]) + " " +
         date.substr(0, 4);
}

// An instant as local "dd/mm HH:MM".
std::string dayMonthTime(const std::string& instant) {
  const auto ms = base::instantMillis(instant);
  // A text that can't be read as an instant is printed as it stands.
  if (!ms) return instant;
  const std::tm local = base::civil::localFields(*ms);
  char text[32];
  // tm_mon counts from 0, hence the + 1: March is held as 2 and prints as 03.
  std::snprintf(text, sizeof text, "%02d/%02d %02d:%02d", local.tm_mday, local.tm_mon + 1, local.tm_hour, local.tm_min);
  return text;
}

// Takes plain text and escapes it, so markup passed in would show as literal tags. A cell that
// needs markup inside is put together by hand, as the receipt number is in receiptsTable.
std::string cell(std::string_view text, bool number = false) {
  return std::string(number ? "<td class=\"n\">" : "<td>") + escapeHtml(text) + "</td>";
}
std::string headCell(std::string_view text, bool number = false) {
  return std::string(number ? "<th class=\"n\">" : "<th>") + escapeHtml(text) + "</th>";
}
std::string figureRow(std::string_view label, std::int64_t cents, bool total = false) {
  return std::string(total ? "<tr class=\"total\">" : "<tr>") + cell(label) + cell(printAmount(cents), true) + "</tr>";
}

std::string salesBox(const SalesCurrencyPart& p) {
  std::string rows;
  rows += figureRow("Sales, " + std::to_string(p.receipts) + (p.receipts == 1 ? " receipt" : " receipts"), p.sales.gross);
  // Refunds are held as positive amounts, so the sign is turned to print them as a deduction: 500
  // shows as (5.00).
  rows += figureRow("Less credit notes, " + std::to_string(p.creditNotes), -p.refunds.gross);
  rows += figureRow("Net sales, with VAT", p.net.gross, true);
  rows += figureRow("VAT in it", p.net.vat);
  rows += figureRow("Net sales, before VAT", p.net.net, true);
  // Without a cost the profit would only repeat net sales before VAT, so both rows go together.
  if (p.cost != 0) {
    rows += figureRow("Cost of what was sold", -p.cost);
    rows += figureRow("Gross profit", p.grossProfit, true);
  }
  if (p.discounts != 0) rows += figureRow("Discounts given", p.discounts);
  // Tested on the count and not the amount, so a voided sale of zero is still reported.
  if (p.voidedCount > 0) rows += figureRow("Voided, counted in nothing: " + std::to_string(p.voidedCount), p.voidedGross);
  return "<div class=\"box\"><h3>Sales</h3><table>" + rows + "</table></div>";
}

constexpr std::string_view ONE_CATEGORY_SENTENCE =
    "Not shown for one category: a receipt is paid as a whole, not by category.";

std::string takingsTable(const SalesCurrencyPart& p) {
  // No takings is not the same as an empty list: an empty list still prints the table with its net
  // sales row.
  if (!p.takings) return "<p>" + escapeHtml(ONE_CATEGORY_SENTENCE) + "</p>";
  std::string rows;
  for (const SalesTaking& t : *p.takings) rows += figureRow(t.label, t.amount);
  // The part's own net figure, not a sum of the rows above.
  rows += figureRow("Net sales, with VAT", p.net.gross, true);
  return "<table>" + rows + "</table>";
}

std::string groupTable(const SalesCurrencyPart& p, std::string_view grouping) {
  const std::vector<SalesGroupRow>& rows = rowsFor(p, grouping);
  if (rows.empty()) return "<p>Nothing in the period.</p>";
  const bool product = grouping == "product";
  bool costed = false;
  // Settled over all the rows before the heading is written, so that heading, rows and total have
  // the same number of cells. One row with a cost is enough to bring in both columns.
  for (const SalesGroupRow& r : rows) costed = costed || r.cost.has_value();
  std::string out = "<table><tr>" + headCell(salesGroupingName(grouping)) +
                    headCell(product ? "Quantity" : "Receipts", true) + headCell("With VAT", true) +
                    headCell("VAT", true) + headCell("Before VAT", true) + headCell("Of which refunded", true);
  if (costed) out += headCell("Cost", true) + headCell("Profit", true);
  out += "</tr>";
  std::int64_t receipts = 0, gross = 0, vat = 0, net = 0, refunded = 0, cost = 0, profit = 0;
  for (const SalesGroupRow& r : rows) {
    out += "<tr>" + cell(r.label) +
           cell(product ? data::formatQty(r.qtyMilli.value_or(0)) : std::to_string(r.receipts), true) +
           cell(printAmount(r.gross), true) + cell(printAmount(r.vat), true) + cell(printAmount(r.net), true) +
           cell(r.refunded != 0 ? printAmount(r.refunded) : "", true);
    // A row without a cost gets a dash and not 0.00, which would read as goods that cost nothing.
    if (costed) {
      out += cell(r.cost ? printAmount(*r.cost) : "-", true) + cell(r.profit ? printAmount(*r.profit) : "-", true);
    }
    out += "</tr>";
    receipts += r.receipts;
    gross += r.gross;
    vat += r.vat;
    net += r.net;
    refunded += r.refunded;
    // A row without a cost adds nothing to the cost or to the profit, so the total profit need not
    // be total net less total cost. With one row of net 1000 and cost 600, and another of net 500
    // and no cost, the totals are net 15.00, cost 6.00 and profit 4.00.
    cost += r.cost.value_or(0);
    profit += r.profit.value_or(0);
  }
  // Quantities of different products are not added together, so the product table leaves that
  // total blank.
  out += "<tr class=\"total\">" + cell("Total") + cell(product ? "" : std::to_string(receipts), true) +
         cell(printAmount(gross), true) + cell(printAmount(vat), true) + cell(printAmount(net), true) +
         cell(refunded != 0 ? printAmount(refunded) : "", true);
  if (costed) out += cell(printAmount(cost), true) + cell(printAmount(profit), true);
  out += "</tr></table>";
  if (costed) {
    out += "<p class=\"notes\">Profit is before VAT, less what the goods cost as they left stock. A dash is a line the "
           "till keeps no cost for, such as a service.</p>";
  }
  return out;
}

// The table has seven columns, and each row has to fill them: an item row is one blank, four
// spanned and two amounts, the total row five spanned and two amounts. A column added to the
// heading changes both spans.
std::string receiptsTable(const SalesCurrencyPart& p, bool withLines) {
  if (p.documents.empty()) return "<p>Nothing in the period.</p>";
  std::string out = "<table><tr>" + headCell("When") + headCell("Receipt") + headCell("Cashier") +
                    headCell("Customer") + headCell("Paid by") + headCell("VAT", true) + headCell("With VAT", true) +
                    "</tr>";
  for (const SalesDocument& d : p.documents) {
    // This cell holds tag markup, so the number and each tag are escaped separately before they
    // are joined. Passing the result through cell would escape the spans as well.
    std::string number = escapeHtml(d.number);
    for (const std::string& tag : salesDocumentTags(d)) number += "<span class=\"tag\">" + escapeHtml(tag) + "</span>";
    const std::string paid = salesPaidByText(d);
    out += "<tr>" + cell(dayMonthTime(d.timestamp)) + "<td>" + number + "</td>" + cell(d.cashier) +
           cell(d.customer.value_or("Cash sale")) + cell(paid.empty() ? "-" : paid) + cell(printAmount(d.vat), true) +
           cell(printAmount(d.gross), true) + "</tr>";
    if (!withLines) continue;
    for (const SalesDocumentLine& l : d.lines) {
      out += "<tr class=\"item\">" + cell("") + "<td colspan=\"4\">" +
             escapeHtml(data::formatQty(l.qtyMilli) + " x " + l.name) + "</td>" + cell(printAmount(l.vat), true) +
             cell(printAmount(l.gross), true) + "</tr>";
    }
  }
  // The foot takes the part's net figures and does not add up the rows. Voided documents are
  // listed with their amounts but not counted, and the part may hold only some of its documents,
  // so a sum of the rows could differ.
  std::string foot = "Net sales";
  if (p.voidedCount > 0) foot += ", " + std::to_string(p.voidedCount) + " voided left out";
  out += "<tr class=\"total\"><td colspan=\"5\">" + escapeHtml(foot) + "</td>" + cell(printAmount(p.net.vat), true) +
         cell(printAmount(p.net.gross), true) + "</tr></table>";
  return out;
}

}  // namespace

std::string salesGroupingName(std::string_view grouping) {
  if (grouping == "day") return "Day";
  if (grouping == "product") return "Product";
  if (grouping == "category") return "Category";
  if (grouping == "cashier") return "Cashier";
  // This fallback has to agree with rowsFor, which also answers the customers for any other key;
  // otherwise groupTable would head those rows with the wrong name.
  return "Customer";
}

std::string salesGroupingLabel(std::string_view grouping) {
  // Labels come from the shared list, so a grouping added there is named here without a change. An
  // empty or unknown key matches nothing and falls through to the summary.
  for (const auto& [key, label] : SALES_REPORT_GROUPINGS) {
    if (key == grouping) return std::string(label);
  }
  return "Summary only";
}

// Payments come first in their stored order, then the part on account. A payment of 1000 with 500
// left over reads "<label> 10.00, on account 5.00".
std::string salesPaidByText(const SalesDocument& d) {
  std::string out;
  for (const SalesDocumentPayment& p : d.paidBy) {
    if (!out.empty()) out += ", ";
    out += paymentMethodLabel(p.method) + " " + data::formatAmount(p.amount);
  }
  if (d.onAccount != 0) {
    if (!out.empty()) out += ", ";
    // A negative takes a minus sign here, not printAmount's brackets: -500 gives "on account
    // -5.00".
    out += "on account " + (d.onAccount < 0 ? "-" + data::formatAmount(-d.onAccount) : data::formatAmount(d.onAccount));
  }
  return out;
}

std::vector<std::string> salesDocumentTags(const SalesDocument& d) {
  std::vector<std::string> tags;
  // The number corrected is added only when it is known; otherwise the tag is the kind alone. A
  // voided credit note gets both tags, this one first.
  if (d.kind != "Invoice") tags.push_back(d.kind + (d.against ? " on " + *d.against : std::string()));
  if (d.voided) tags.emplace_back("Voided, not counted");
  return tags;
}

std::string salesReportHtml(const SalesReport& report, const SalesReportPrintOptions& o) {
  // A report of one day shows that date once, not as a range from itself to itself.
  const std::string period = report.from == report.to ? longDate(report.from)
                                                      : longDate(report.from) + " to " + longDate(report.to);
  std::string body = "<div class=\"head\"><div><h1>Sales report</h1><div>" + escapeHtml(period) +
                     "</div></div><div class=\"right\"><b>" + escapeHtml(o.businessName) + "</b><div>" +
                     escapeHtml(o.branchName) + "</div>";
  if (o.tin && !o.tin->empty()) body += "<div>TIN " + escapeHtml(*o.tin) + "</div>";
  body += "</div></div>";
  // The parts are joined as plain text and escaped once below; escaping a part here would double
  // it. An instant that can't be turned into a British date is shown as given.
  std::string prepared = "Prepared " + data::britishDateTime(o.producedAt).value_or(o.producedAt);
  for (const std::string& n : o.narrowedTo) prepared += " \u00b7 " + n;
  body += "<p class=\"prepared\">" + escapeHtml(prepared) + "</p>";

  // Either sign is enough, so the sentence for an empty report mentions the choice even when
  // filters are set but no label was passed for them.
  const bool narrowed = !o.narrowedTo.empty() || report.filters.any();
  if (report.empty) {
    body += "<p>" + escapeHtml(std::string("No sales in this period") + (narrowed ? " for what was chosen" : "") + ".") +
            "</p>";
  }
  const bool several = report.currencies.size() > 1;
  for (const SalesCurrencyPart& p : report.currencies) {
    // An empty report may still list currencies; stopping here keeps boxes of zeros from following
    // the sentence above.
    if (report.empty) break;
    if (several) body += "<h2>In " + escapeHtml(p.currency) + "</h2>";
    body += "<div class=\"boxes\">" + salesBox(p) + "<div class=\"box\"><h3>How it was paid</h3>" + takingsTable(p) +
            "</div></div>";
    if (o.grouping.empty()) continue;
    body += "<h3>" + escapeHtml(salesGroupingLabel(o.grouping)) + "</h3>";
    // Payment methods have no group rows, and rowsFor would answer the customers for this key, so
    // it must be caught before groupTable. The takings serve as the detail.
    if (o.grouping == "method") {
      body += takingsTable(p);
    } else if (o.grouping == "receipts") {
      body += receiptsTable(p, o.withLines);
    } else {
      body += groupTable(p, o.grouping);
    }
  }
  std::string currencyNote = "Every amount is in the currency the sale was made in";
  // With several currencies each part has its own heading, so the note names one only when it is
  // the only one.
  if (report.currencies.size() == 1) currencyNote += ", " + report.currencies.front().currency;
  currencyNote += ". Credit notes are taken off the sales they reverse; a voided sale is counted in nothing.";
  body += "<div class=\"notes\"><p>" + escapeHtml(currencyNote) +
          "</p><p>The figures are the till's own, as each sale was rung up, so the days add up to their Z reports.</p>"
          "</div>";
  // The body goes in as it is because its texts were escaped while it was built; the title is
  // escaped here.
  return "<!doctype html><html lang=\"en-GB\"><head><meta charset=\"utf-8\"><title>" +
         escapeHtml("Sales report " + report.from + " to " + report.to) + "</title><style>" +
         std::string(SALES_PRINT_CSS) + "</style></head><body>" + body + "</body></html>";
}

}  // namespace kestro::books
