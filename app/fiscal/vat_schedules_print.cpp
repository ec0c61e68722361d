// The printed VAT schedules and their spreadsheet. Every text from the records (names, numbers,
// descriptions) passes through escapeHtml before it reaches the page, and every spreadsheet
// cell through the one CSV writer, so a customer named "=1+1" stays text.
#include <ctime>

#include "app/data/csv.h"
#include "app/data/dates.h"
#include "app/data/html.h"
#include "app/data/money.h"
#include "app/fiscal/vat_schedules.h"
#include "app/fiscal/vat_schedules_text.h"
#include "base/clock.h"

namespace kestro::fiscal {

namespace {

using data::escapeHtml;

// Builds one table cell, escaping the text so that a record containing "<b>" prints as typed. The
// class name goes in unescaped, so it must be a fixed word from the stylesheet, such as "n", and
// not text from a record. An empty class leaves the attribute out.
std::string td(std::string_view s, std::string_view cls = {}) {
  return std::string("<td") + (cls.empty() ? "" : " class=\"" + std::string(cls) + "\"") + ">" + escapeHtml(s) + "</td>";
}
std::string th(std::string_view s, bool number = false) {
  return std::string(number ? "<th class=\"n\">" : "<th>") + escapeHtml(s) + "</th>";
}
std::string vatSchedulesPrintPara(std::string_view s, std::string_view cls = {}) {
  return std::string("<p") + (cls.empty() ? "" : " class=\"" + std::string(cls) + "\"") + ">" + escapeHtml(s) + "</p>";
}
std::string row2(std::string_view label, std::string_view value, bool total = false) {
  return std::string(total ? "<tr class=\"total\">" : "<tr>") + td(label) + td(value, "n") + "</tr>";
}

// Escapes the heading but inserts rows as they are, because they are markup already. Build rows
// with row2, which has escaped its text; raw record text must not be passed here.
std::string box(std::string_view heading, const std::string& rows) {
  return "<div class=\"box\"><h3>" + escapeHtml(heading) + "</h3><table>" + rows + "</table></div>";
}

// Gives the print time as a long date and a 24-hour local time, for example "7 March 2025, 14:05".
// A timestamp that instantMillis can't read is returned unchanged, so the heading shows the text
// it was given.
std::string preparedText(std::string_view printedAt) {
  const auto ms = base::instantMillis(printedAt);
  if (!ms) return std::string(printedAt);
  const std::time_t secs = static_cast<std::time_t>(*ms / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  char clock[8];
  std::strftime(clock, sizeof clock, "%H:%M", &local);
  return longDate(data::localDate(*ms)) + ", " + clock;
}

// The class names here are repeated as literals in the markup below, so rename them in both
// places. The .doc+.doc rule breaks the page only before a schedule that follows another, so the
// first one doesn't start with a blank page.
const char* CSS =
    "@page{size:A4;margin:13mm 12mm 14mm}"
    "body{font-family:sans-serif;font-size:9.5pt;color:#111;margin:0}"
    ".doc+.doc{page-break-before:always}"
    "h1{font-size:15pt;margin:0 0 2mm}h2{font-size:11pt;margin:5mm 0 2mm}h3{font-size:10pt;margin:0 0 1.5mm}"
    ".head p{margin:0.5mm 0}.muted{color:#555}"
    "table{border-collapse:collapse;width:100%}th,td{padding:1mm 1.5mm;text-align:left;vertical-align:top}"
    ".list th{border-bottom:1px solid #333}.list td{border-bottom:1px solid #ddd}"
    ".n{text-align:right;white-space:nowrap}.total td{border-top:1px solid #333;font-weight:bold}"
    ".tag{font-size:8pt;color:#555;display:block}"
    ".box{border:1px solid #999;padding:2mm 3mm;margin:3mm 0;page-break-inside:avoid}"
    ".warn{border:2px solid #b45309;padding:2mm 3mm;margin:3mm 0}"
    ".foot{margin-top:4mm;font-weight:bold}";

// Collects the body of the page in html. The printing methods append to it, so the order of the
// calls is the order on paper. It keeps only a reference to the schedules, which must outlive it.
struct Printer {
  const VatSchedules& s;
  std::string printedAt;
  std::string html;

  std::string registrationText() const {
    const auto& r = s.business.registration;
    if (!r.registered) return "Not registered for VAT";
    if (r.from) return "Registered for VAT from " + longDate(*r.from);
    return "Registered for VAT";
  }

  void head(std::string_view title) {
    html += "<div class=\"head\"><h1>" + escapeHtml(title) + "</h1>";
    html += vatSchedulesPrintPara(longDate(s.from) + " to " + longDate(s.to) + ", in US dollars");
    html += vatSchedulesPrintPara(s.business.name);
    if (!s.business.tin.empty()) html += vatSchedulesPrintPara("TIN " + s.business.tin);
    if (!s.business.vatNumber.empty()) html += vatSchedulesPrintPara("VAT number " + s.business.vatNumber);
    html += vatSchedulesPrintPara(registrationText());
    html += vatSchedulesPrintPara("Prepared " + preparedText(printedAt), "muted");
    html += "</div>";
  }

  bool split() const { return spansRegistration(s); }
  std::string regDate() const { return s.business.registration.from ? longDate(*s.business.registration.from) : ""; }

  void partHeading(bool registered) {
    if (!split()) return;
    html += "<h2>" +
            escapeHtml(registered ? "From registration on " + regDate() + ": as charged and claimed"
                                  : "Before registration on " + regDate() + ": what registering would have meant") +
            "</h2>";
  }

  // Sets twelve months' taxable sales against the registration threshold, and prints nothing when
  // the schedules carry no watch figures. The sales schedule and the summary both call it, so a
  // "both" printout shows it twice.
  void watchBox() {
    if (!s.watch) return;
    const VatWatch& w = *s.watch;
    std::string rows;
    rows += row2("Threshold, any twelve months (checked " + longDate(w.thresholdChecked) + ")", usd(w.threshold));
    rows += row2("Taxable sales, " + longDate(w.windowFrom) + " to " + longDate(w.today), usd(w.taxable));
    // Sales exactly equal to the threshold count as not over it and take the else branch, where
    // sharePercent gives 100 for a threshold above zero. With 30,000.00 against 25,000.00 the
    // first branch prints the excess of 5,000.00.
    if (w.taxable > w.threshold) {
      rows += row2("Over the threshold by", usd(w.taxable - w.threshold));
    } else {
      rows += row2("Below the threshold by (" + std::to_string(sharePercent(w)) + "% reached)", usd(w.toGo));
    }
    // A recorded passing date wins over any forecast. It is tested apart from the comparison
    // above, so a business can be below the threshold today and still show the date it went over.
    // Without one, the row gives the forecast month, or "stays under" when there is none.
    if (w.passedOn) {
      rows += row2("Over the threshold since", longDate(*w.passedOn));
      if (w.applyBy) rows += row2("Application expected by", longDate(*w.applyBy));
    } else if (w.crossesOn) {
      rows += row2("At the last " + std::to_string(w.paceDays) + " days' pace, passed in", monthYear(*w.crossesOn));
    } else {
      rows += row2("At the last " + std::to_string(w.paceDays) + " days' pace", "stays under");
    }
    html += box("Against the VAT registration threshold, twelve months to " + longDate(w.today), rows);
  }

  void notes(const std::vector<std::string>& list, std::string_view ending) {
    html += "<h2>Notes</h2>";
    for (const auto& n : list) html += vatSchedulesPrintPara(n);
    html += vatSchedulesPrintPara(ending, "foot");
  }

  std::string beforeVatNote() const {
    return "Before registration, \"VAT if registered\" is the VAT inside the price at the standard rate in force on "
           "each sale's date; \"VAT on top\" is what the VAT would have been had prices been raised by that rate.";
  }

  // ---- Sales ----

  void salesRows(bool registered) {
    const bool before = !registered;
    html += "<table class=\"list\"><tr>" + th("Date") + th("Invoice") + th("Customer") + th("Customer VAT no.") +
            th("Class") + th("Amount", true) + th(before ? "VAT if registered" : "VAT", true) + "</tr>";
    for (const auto& l : s.sales.lines) {
      // Lines from both sides of the registration date sit in one list, so each pass skips the
      // other side's. The totals below come ready-made from the matching struct and aren't added
      // up from the rows printed.
      if (l.registered != registered) continue;
      // This cell is put together by hand because it mixes text with markup; passing it to td
      // would escape the span tags. The number and the tags are therefore escaped one at a time.
      std::string invoice = escapeHtml(l.doc.invoiceNo.empty() ? "not numbered" : l.doc.invoiceNo);
      for (const auto& tag : salesTags(l)) invoice += "<span class=\"tag\">" + escapeHtml(tag) + "</span>";
      html += "<tr>" + td(tableDate(l.doc.date)) + "<td>" + invoice + "</td>" +
              td(l.doc.customerName.empty() ? "Cash sale" : l.doc.customerName) + td(l.doc.customerVatNumber) +
              td(classLabel(l.cls)) + td(usd(l.amount), "n") +
              td(l.cls == "exempt" ? "not taxable" : usd(l.vat), "n") + "</tr>";
    }
    const VatSalesTotals& t = registered ? s.sales.registered : s.sales.before;
    std::string label = "Total, " + std::to_string(t.documents) + " documents";
    // Voided sales stay in the document count but not in the amount, and the label says so. With
    // 12 documents of which 1 is voided it reads "Total, 12 documents (1 voided sale left out of
    // the amount)".
    if (t.voided > 0) {
      label += " (" + std::to_string(t.voided) + (t.voided == 1 ? " voided sale" : " voided sales") +
               " left out of the amount)";
    }
    // The label spans the five columns from Date to Class so that the two sums stand under Amount
    // and VAT. A column added before Amount means changing the colspan too.
    html += "<tr class=\"total\"><td colspan=\"5\">" + escapeHtml(label) + "</td>" + td(usd(t.amount), "n") +
            td(usd(t.vat), "n") + "</tr></table>";

    // Taxable sales are standard plus zero rated; exempt sales stand outside that total. With
    // 800.00 standard, 150.00 zero rated and 50.00 exempt, the total row shows 950.00.
    html += box("By VAT class, before VAT",
                row2("Standard rated", usd(t.standard)) + row2("Zero rated", usd(t.zero)) +
                    row2("Taxable sales", usd(t.standard + t.zero), true) + row2("Exempt, not taxable", usd(t.exempt)));
    if (before) {
      html += box("VAT, had the business been registered",
                  row2("Prices unchanged: VAT inside the price", usd(t.vat)) +
                      row2("Prices raised by the rate: VAT on top", usd(t.vatOnTop)));
    } else {
      std::string rows = row2("VAT on these documents", usd(t.vat));
      // This amount is already inside the row above, so the two must not be added together.
      if (t.withoutVat.documents > 0) rows += row2("Of which, inside sales made without VAT", usd(t.withoutVat.vat));
      std::string docs = std::to_string(t.invoices) + " invoices, " + std::to_string(t.creditNotes) + " credit notes";
      if (t.debitNotes > 0) docs += ", " + std::to_string(t.debitNotes) + " debit notes";
      rows += row2("Documents", docs);
      html += box("Output VAT", rows);
    }
  }

  void salesSchedule() {
    html += "<div class=\"doc\">";
    head("Sales schedule");
    if (split()) {
      partHeading(false);
      salesRows(false);
      partHeading(true);
      salesRows(true);
    } else {
      // With one part to print, this picks the side. Documents on the registered side decide it;
      // with documents only on the earlier side, the result is false. An empty period has neither,
      // so the registration status on its last day chooses the wording.
      salesRows(s.sales.registered.documents > 0 ||
                (s.sales.before.documents == 0 && registeredOn(s.business.registration, s.to)));
    }
    watchBox();
    std::vector<std::string> list{"Every invoice, credit note and debit note in the period, from Kestro POS records. "
                                  "A credit note is shown as a minus."};
    if (s.sales.before.documents > 0) list.push_back(beforeVatNote());
    if (auto n = unconvertedSalesNote(s)) list.push_back(*n);
    notes(list, "Unreviewed. A working paper, not a VAT return, and nothing on it has been sent to ZIMRA.");
    html += "</div>";
  }

  // ---- Purchases ----

  void purchaseRows(bool registered) {
    const bool before = !registered;
    html += "<table class=\"list\"><tr>" + th("Date") + th("Supplier") + th("Supplier VAT no.") + th("Their invoice") +
            th("What for") + th("Amount", true) + th(before ? "VAT in it" : "VAT", true) +
            th(before ? "Would be claimable" : "Claimable") + "</tr>";
    for (const auto& l : s.purchases.lines) {
      if (l.registered != registered) continue;
      // Both statuses count as claimable for display: with zero VAT such a line prints the zero
      // amount, while any other line with zero VAT prints "none". A line with VAT shows its amount
      // either way.
      const bool claimable = l.status == PurchaseStatus::Claimable || l.status == PurchaseStatus::WouldBeClaimable;
      std::string status = std::string(purchaseStatusLabel(l.status));
      if (!l.why.empty()) status += " (" + l.why + ")";
      html += "<tr>" + td(tableDate(l.doc.date)) +
              td(l.doc.supplierName.empty() ? "No name recorded" : l.doc.supplierName) +
              td(l.doc.supplierVatNumber.empty() ? "none" : l.doc.supplierVatNumber) + td(l.doc.invoiceNo) +
              td(l.doc.source == "goods" ? "Goods received" : l.doc.description) + td(usd(l.amount), "n") +
              td(l.vat == 0 && !claimable ? "none" : usd(l.vat), "n") + td(status) + "</tr>";
    }
    const VatPurchaseTotals& t = registered ? s.purchases.registered : s.purchases.before;
    // The VAT figure here is the claimable VAT and not the sum of the column, which also shows VAT
    // that can't be claimed. With 15.00 claimable and 6.00 unsupported, the rows list both and the
    // total says 15.00. The empty last cell stands under the status column.
    html += "<tr class=\"total\"><td colspan=\"5\">" + escapeHtml("Total, " + std::to_string(t.documents) + " lines") +
            "</td>" + td(usd(t.amount), "n") + td(usd(t.claimableVat), "n") + "<td></td></tr></table>";
    html += box("Purchases", row2("From suppliers with a VAT number", usd(t.fromRegistered)) +
                                 row2("From suppliers without one", usd(t.fromUnregistered)) +
                                 row2("Zero rated and exempt goods", usd(t.untaxedGoods)) +
                                 row2("All purchases", usd(t.amount), true));
    std::string rows = row2(before ? "Would have been claimable" : "Claimable and supported", usd(t.claimableVat));
    if (registered) rows += row2("Claimed but not supported, left out", usd(t.unsupportedVat));
    html += box("Input VAT", rows);
  }

  void purchasesSchedule() {
    html += "<div class=\"doc\">";
    // The title changes to "Input tax schedule" only when the business is registered and neither
    // purchases nor sales have a document on the earlier side. One sale before registration is
    // enough to keep the plainer title.
    const bool registeredThroughout = s.business.registration.registered && s.purchases.before.documents == 0 &&
                                      s.sales.before.documents == 0;
    head(registeredThroughout ? "Input tax schedule" : "Purchases schedule");
    if (split()) {
      partHeading(false);
      purchaseRows(false);
      partHeading(true);
      purchaseRows(true);
    } else {
      purchaseRows(s.purchases.registered.documents > 0 ||
                   (s.purchases.before.documents == 0 && registeredOn(s.business.registration, s.to)));
    }
    std::vector<std::string> list{"Every expense and every delivery of goods entered in the period, from Kestro POS "
                                  "records. A reversal is shown as a minus."};
    if (s.purchases.before.documents > 0) {
      list.push_back("Before registration, the VAT that would be claimable is the VAT inside what was paid to a "
                     "supplier with a VAT number, at the standard rate in force on the purchase's date.");
    }
    if (auto n = unconvertedPurchasesNote(s)) list.push_back(*n);
    if (auto n = suppliersNote(s.purchases.suppliersWithoutVatNumber)) list.push_back(*n);
    notes(list, "Unreviewed. A working paper, not a VAT return, and nothing on it has been sent to ZIMRA.");
    html += "</div>";
  }

  // ---- Summary ----

  void positionBox(std::string_view heading, std::string_view outputLabel, const VatPosition& p, bool whatIf) {
    std::string rows = row2(outputLabel, usd(p.output));
    rows += row2(whatIf ? "Less input VAT that could have been claimed" : "Less input VAT that can be claimed",
                 "(" + data::formatAmount(p.input) + ")");
    std::string total;
    if (whatIf) {
      total = p.net >= 0 ? "VAT that would have been paid" : "ZIMRA would have paid back";
    } else {
      total = p.net >= 0 ? "To pay ZIMRA" : "To get back from ZIMRA";
    }
    // The label carries the direction, so the amount is printed without its sign. Output of 500.00
    // and input of 800.00 give a net of -300.00, which prints as "To get back from ZIMRA" with
    // 300.00. A net of zero takes the "To pay ZIMRA" label.
    rows += row2(total, usd(p.net < 0 ? -p.net : p.net), true);
    html += box(heading, rows);
  }

  void summary() {
    html += "<div class=\"doc\">";
    head("VAT summary");
    const VatPositions& p = s.positions;
    if (p.registered) positionBox("As charged and claimed", "Output VAT on sales, less credit notes", *p.registered, false);
    if (p.whatIf) positionBox("If registered, prices unchanged", "VAT inside standard rated sales", *p.whatIf, true);
    if (p.whatIfPricesUp) {
      positionBox("If registered, prices raised by the rate", "VAT on top of standard rated sales", *p.whatIfPricesUp,
                  true);
    }
    const Figures f = figuresOf(s);
    html += box("Behind these figures",
                row2("Taxable sales", usd(f.taxable)) + row2("Exempt sales", usd(f.exempt)) +
                    row2("Purchases", usd(f.purchases)) + row2("Sales documents", std::to_string(f.salesDocuments)) +
                    row2("Purchase documents", std::to_string(f.purchaseDocuments)));
    if (const auto w = withoutVatWarning(s, true)) html += "<div class=\"warn\">" + vatSchedulesPrintPara(*w) + "</div>";
    // Either what-if position turning negative is enough, and each optional is checked before its
    // net is read. The as-charged position has no part in this, as the box is about registering.
    if ((p.whatIf && p.whatIf->net < 0) || (p.whatIfPricesUp && p.whatIfPricesUp->net < 0)) {
      html += "<div class=\"warn\"><h3>Registering would have brought money back.</h3>" +
              vatSchedulesPrintPara("The VAT that could have been claimed on purchases is more than the VAT on sales. ZIMRA sets a "
                   "minimum turnover for registering voluntarily; ask ZIMRA or a practitioner whether the business "
                   "qualifies.") +
              "</div>";
    }
    watchBox();
    std::vector<std::string> list{"Every invoice, credit note and debit note, every expense and every delivery of "
                                  "goods in the period, from Kestro POS records."};
    if (p.whatIf) list.push_back(beforeVatNote());
    if (auto n = unconvertedSalesNote(s)) list.push_back(*n);
    if (auto n = unconvertedPurchasesNote(s)) list.push_back(*n);
    if (auto n = suppliersNote(s.purchases.suppliersWithoutVatNumber)) list.push_back(*n);
    notes(list, "Unreviewed. A working paper to help decide, not a VAT return, and nothing on it has been sent to ZIMRA.");
    html += "</div>";
  }
};

}  // namespace

std::string vatSchedulesTitle(const VatSchedules& s, std::string_view which) {
  const std::string name = which == "sales" ? "Sales schedule" : which == "purchases" ? "Purchases schedule" : "VAT schedules";
  return name + " " + s.from + " to " + s.to;
}

// Builds the whole page in one string. The two schedules are chosen by exclusion: "sales" drops
// the purchases and "purchases" drops the sales. Only "both" adds the summary, which comes first;
// any other value prints the two schedules without it.
std::string vatSchedulesHtml(const VatSchedules& s, std::string_view which, std::string_view printedAt) {
  Printer p{s, std::string(printedAt), {}};
  if (which == "both") p.summary();
  if (which != "purchases") p.salesSchedule();
  if (which != "sales") p.purchasesSchedule();
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
         escapeHtml(vatSchedulesTitle(s, which)) + "</title><style>" + CSS + "</style></head><body>" + p.html +
         "</body></html>";
}

// Puts sales and then purchases in one sheet under a shared header. Each row needs the same
// thirteen fields in the header's order, since cells are matched by position alone; this is why
// sales fill Claimable with an empty text.
std::string vatSchedulesCsv(const VatSchedules& s) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"Schedule", "Date", "Registered on the date", "Number", "Kind", "Name", "VAT number",
                  "Class or what for", "Amount (USD)", "VAT (USD)", "VAT basis", "Claimable", "Note"});
  for (const auto& l : s.sales.lines) {
    // A sale made without VAT is tested first because it can also be on the registered side, where
    // the second test would call it "as charged".
    std::string basis = l.withoutVat ? "inside the price, sold without VAT"
                        : l.registered ? "as charged"
                                       : "if registered, prices unchanged";
    std::string note;
    if (l.doc.voided) note = "voided";
    // The amount columns are in US dollars, so the note keeps the invoice's own currency. A voided
    // sale in euros reads "voided; invoiced in EUR".
    if (l.doc.currency != "USD") note += (note.empty() ? "" : "; ") + std::string("invoiced in ") + l.doc.currency;
    rows.push_back({"Sales", l.doc.date, l.registered ? "yes" : "no", l.doc.invoiceNo, l.doc.kind,
                    l.doc.customerName.empty() ? "Cash sale" : l.doc.customerName, l.doc.customerVatNumber,
                    classLabel(l.cls), data::formatMinor(l.amount), data::formatMinor(l.vat), basis, "", note});
  }
  for (const auto& l : s.purchases.lines) {
    const std::string kind = l.doc.source == "goods" ? "goods received" : l.doc.source == "bad_debt" ? "bad debt relief" : "expense";
    rows.push_back({"Purchases", l.doc.date, l.registered ? "yes" : "no", l.doc.invoiceNo, kind, l.doc.supplierName,
                    l.doc.supplierVatNumber, l.doc.description, data::formatMinor(l.amount), data::formatMinor(l.vat),
                    l.registered ? "as entered" : "if registered", std::string(purchaseStatusLabel(l.status)), l.why});
  }
  return data::toCsv(rows);
}

}  // namespace kestro::fiscal
