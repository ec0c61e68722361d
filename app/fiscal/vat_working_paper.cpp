// The A4 VAT working paper for a practitioner. Every text that comes from the records (names,
// invoice numbers, statuses, codes) passes through escapeHtml before it reaches the page.
#include <algorithm>
#include <set>

#include "app/data/html.h"
#include "app/data/money.h"
#include "app/fiscal/vat_return.h"

namespace kestro::fiscal {

namespace {

using data::escapeHtml;

// Collects the page as one growing string. raw appends its argument as markup and text escapes it
// first, so a value from the records goes through text, or through para or cell, which escape it
// themselves. Both return the page so that calls can be chained.
struct Page {
  std::string html;
  Page& raw(std::string_view s) {
    html += s;
    return *this;
  }
  Page& text(std::string_view s) {
    html += escapeHtml(s);
    return *this;
  }
};

// Returns finished markup with s already escaped, so the result goes to Page::raw; giving it to
// Page::text would escape it a second time. The class name is not escaped and has to be a literal.
std::string para(std::string_view s, std::string_view cls = {}) {
  return std::string("<p") + (cls.empty() ? "" : " class=\"" + std::string(cls) + "\"") + ">" + escapeHtml(s) +
         "</p>";
}

// Escapes like para, so its result also belongs in Page::raw. With number set, the cell takes the
// class that aligns figures to the right under their headings.
std::string cell(std::string_view s, bool number = false) {
  return std::string(number ? "<td class=\"n\">" : "<td>") + escapeHtml(s) + "</td>";
}

// Keeps a finding readable when the document has no invoice number, since the sentence starts with
// this label.
std::string invoiceLabel(const std::string& invoiceNo) { return invoiceNo.empty() ? "Unnumbered document" : invoiceNo; }

// Takes the rate in hundredths of a per cent, which has the same two decimal places as an amount
// in cents, so the money formatter can place the point.
std::string vatWorkingPaperPercentText(int bp) {
  std::string s = data::formatMinor(bp);
  return s + "%";
}

// Lists each different rate once, in the order the receipt first gives it. A tax line without a
// rate reads as "Exempt", which keeps it apart from a rate of zero. A receipt with two lines at
// one rate and a third with no rate gives that rate once, then "Exempt". The comparison is on the
// formatted text.
std::string ratesDeclared(const Vat7Document& d) {
  std::vector<std::string> seen;
  for (const auto& t : d.taxes) {
    std::string r = t.percentBp ? vatWorkingPaperPercentText(*t.percentBp) : "Exempt";
    if (std::find(seen.begin(), seen.end(), r) == seen.end()) seen.push_back(r);
  }
  std::string out;
  for (const auto& r : seen) out += (out.empty() ? "" : ", ") + r;
  return out;
}

// Any receipt type other than the two notes falls through to "Invoice".
std::string typeText(const Vat7Document& d) {
  if (d.receiptType == "CreditNote") return "Credit note";
  if (d.receiptType == "DebitNote") return "Debit note";
  return "Invoice";
}

// Joins the numbers with commas, so 7 and 9 become "7, 9"; an empty list gives an empty string.
std::string numberList(const std::vector<std::int64_t>& numbers) {
  std::string out;
  for (auto n : numbers) out += (out.empty() ? "" : ", ") + std::to_string(n);
  return out;
}

}  // namespace

// Builds the whole page from top to bottom in one pass and returns it as a complete HTML document.
// The totals come ready made from in.report and in.input, while the schedule of documents is
// printed from in.documents, so the caller must supply all three for the same period and currency
// or the schedules will not support the totals.
std::string vatWorkingPaper(const WorkingPaperInput& in) {
  const OutputTaxReport& r = in.report;
  const DocumentRegister& reg = r.reconciliation;
  const std::string& cur = r.currency;
  auto money = [&](std::int64_t cents) { return data::formatMoney(cents, cur); };
  auto bracketed = [&](std::int64_t cents) { return "(" + data::formatMoney(cents, cur) + ")"; };
  // Chooses between the two forms of the paper. With input tax present it is a working paper with
  // a net position and a purchases schedule; without it, an output tax schedule that states no net
  // position. Title, warnings, basis lists and findings all follow this flag, and in.input is read
  // only where it is true.
  const bool withInput = in.input.has_value();
  const std::string device = in.deviceId ? "device " + std::to_string(*in.deviceId) : "this device";

  Page p;
  // The styles are written into the page, so it needs no other file to print. The watermark has a
  // fixed position, which browsers repeat on each printed page, and a negative z-index, which puts
  // it behind the figures.
  p.raw("<!doctype html><html><head><meta charset=\"utf-8\"><title>")
      .text(withInput ? "VAT working paper" : "Output tax")
      .raw("</title><style>"
           "@page{size:A4;margin:14mm 14mm 16mm}"
           "body{font:10pt sans-serif;color:#111;position:relative}"
           ".wm{position:fixed;top:45%;left:8%;font-size:72pt;color:rgba(0,0,0,.05);transform:rotate(-35deg);"
           "z-index:-1;pointer-events:none}"
           ".head{display:flex;justify-content:space-between}.stamp{border:2px solid #111;padding:2px 6px;"
           "font-weight:bold;display:inline-block}"
           "table{border-collapse:collapse;width:100%;margin:4px 0}td,th{border-bottom:1px solid #ccc;"
           "padding:2px 4px;text-align:left}.n{text-align:right}.total td{font-weight:bold;border-top:1px solid #111}"
           ".shade{background:#eee}.box{border:1px solid #999;padding:4px 8px;margin:6px 0}"
           ".heavy{border:2px solid #111}"
           "</style></head><body><div class=\"wm\">UNREVIEWED</div>");

  // Head.
  const auto& b = in.business;
  std::string name = b.name;
  // The trading name is added only when it differs, which avoids "X, trading as X".
  if (!b.tradingName.empty() && b.tradingName != b.name) name += ", trading as " + b.tradingName;
  p.raw("<div class=\"head\"><div><h2>").text(name).raw("</h2>");
  // A blank address, TIN or VAT number gets no line at all, so no label is left standing without a
  // value.
  if (!b.address.empty()) p.raw(para(b.address));
  if (!b.tin.empty()) p.raw(para("TIN " + b.tin));
  if (!b.vatNumber.empty()) p.raw(para("VAT number " + b.vatNumber));
  p.raw("</div><div><h2>")
      .text(withInput ? "VAT WORKING PAPER" : "OUTPUT TAX SCHEDULE")
      .raw("</h2>")
      .raw(para(r.periodStart + " to " + r.periodEnd + " \u00b7 " + cur))
      .raw("<div class=\"stamp\">UNREVIEWED</div></div></div>");
  p.raw(para("Prepared automatically by Kestro POS on " + in.producedAt +
             " from this business's own records. Not reviewed by a tax practitioner and not a return."));
  p.raw("<div class=\"box\"><strong>This is not a VAT7</strong>")
      .raw(para(withInput ? "Both sides of the period are shown and a net position is stated, but these figures are "
                            "unreviewed and no period-end adjustment has been made. They are a working paper for a "
                            "practitioner to check and adjust, and cannot be filed on their own."
                          : "Output tax only. Purchases and input tax are not included, so no net VAT position is "
                            "stated and these figures cannot be filed on their own."))
      .raw("</div>");

  // Output tax.
  p.raw("<h3>Output tax for the period</h3><table><tr><th></th><th class=\"n\">Excluding VAT</th><th class=\"n\">VAT</th></tr>");
  // Adds one line to a three-column table. The amounts arrive as formatted text rather than cents,
  // which lets a caller pass brackets or leave a cell blank.
  auto row = [&](std::string_view label, const std::string& ex, const std::string& vat, std::string_view cls = {}) {
    p.raw(cls.empty() ? "<tr>" : "<tr class=\"" + std::string(cls) + "\">")
        .raw(cell(label))
        .raw(cell(ex, true))
        .raw(cell(vat, true))
        .raw("</tr>");
  };
  row("Standard rated", money(r.standardRated.exclusiveCents), money(r.standardRated.vatCents));
  row("Zero rated", money(r.zeroRated.exclusiveCents), money(0));
  // The VAT cell is left blank for exempt supplies, while zero rated ones show a zero amount: the
  // first carry no rate, the second are taxed at zero.
  row("Exempt", money(r.exempt.exclusiveCents), "");
  // bracketed adds its brackets whatever the sign, so they stand in for the minus of a deduction
  // that is held as a positive amount.
  row("Less credit notes", bracketed(r.creditNotes.exclusiveCents), bracketed(r.creditNotes.vatCents));
  row("Add debit notes", money(r.debitNotes.exclusiveCents), money(r.debitNotes.vatCents));
  row("Output tax for the period", money(r.netSuppliesExclusiveCents), money(r.netOutputTaxCents), "total");
  p.raw("</table>");

  // Zero when there are no recovered bad debts. The amount is not part of the output tax table
  // above; it enters only the net position below.
  const std::int64_t recovered = in.badDebtsRecovered ? in.badDebtsRecovered->outputTaxCents : 0;
  if (withInput) {
    const InputTaxSummary& s = *in.input;
    p.raw("<h3>Input tax for the period</h3><table><tr><th></th><th class=\"n\">Excluding VAT</th><th class=\"n\">VAT</th></tr>");
    row("Claimable, supported by a tax invoice", money(s.claimable.netCents), money(s.claimable.vatCents));
    // Shown when either figure is non-zero, so an unsupported purchase still appears if only its
    // net amount is left.
    if (s.unsupported.netCents != 0 || s.unsupported.vatCents != 0) {
      row("Claimed but not supported, excluded", money(s.unsupported.netCents), money(s.unsupported.vatCents), "shade");
    }
    // The VAT column is a fixed zero because nothing is deducted for these purchases.
    row("Purchases carrying no claimable VAT", money(s.notClaimed.netCents), money(0));
    // Repeats the claimable figures, since the other rows of this table add nothing to the
    // deduction.
    row("Input tax deducted", money(s.claimable.netCents), money(s.claimable.vatCents), "total");
    p.raw("</table>");

    // Recovered bad debts are added to the output tax before netting. With 500.00 of output tax
    // for the period and 20.00 recovered, 520.00 goes into the calculation, which is why the 20.00
    // is printed below as "of which" and not as a further amount to add.
    const NetVatPosition pos = netVatPosition(r.netOutputTaxCents + recovered, &s);
    p.raw("<h3>Net VAT position</h3><table>");
    auto two = [&](std::string_view label, const std::string& v, std::string_view cls = {}) {
      p.raw(cls.empty() ? "<tr>" : "<tr class=\"" + std::string(cls) + "\">").raw(cell(label)).raw(cell(v, true)).raw("</tr>");
    };
    two("Output tax on supplies", money(pos.outputTaxCents));
    if (in.badDebtsRecovered) two("of which, on bad debts recovered (section 22(3))", money(recovered));
    two("Less input tax deducted", bracketed(pos.inputTaxCents));
    // The label carries the direction and the amount is printed without its sign, so a net of
    // -1250 cents shows as 12.50 beside the refund label.
    two(pos.payable ? "Payable to ZIMRA" : "Refundable by ZIMRA", money(pos.netCents < 0 ? -pos.netCents : pos.netCents),
        "total");
    p.raw("</table>");
  }

  // Reconciliation.
  p.raw("<h3>Reconciliation to ZIMRA</h3>").raw("<p><strong>").text(reg.clean ? "Ties to the fiscal record" : "Does not tie").raw("</strong></p>");
  {
    std::string line = std::to_string(reg.documentCount) + (reg.documentCount == 1 ? " fiscal document, " : " fiscal documents, ") +
                       std::to_string(reg.acceptedCount) + " accepted by ZIMRA";
    // The first and last receipt numbers are optional and are dereferenced here, so the register
    // must hold both whenever it counts at least one document. A period with none skips this part
    // and ends after the accepted count.
    if (reg.documentCount > 0) {
      // A single receipt is named once instead of as a range from a number to itself.
      if (reg.globalNoFrom == reg.globalNoTo) {
        line += ", receipt number " + std::to_string(*reg.globalNoFrom);
      } else {
        line += ", receipt numbers " + std::to_string(*reg.globalNoFrom) + " to " + std::to_string(*reg.globalNoTo) + " inclusive";
      }
      // Only an unbroken sequence is mentioned here; missing numbers are listed among the findings
      // further down.
      if (reg.gaps.empty()) line += ", with no gaps";
    }
    p.raw(para(line + "."));
  }

  // Basis of preparation.
  auto box = [&](std::string_view title, const std::vector<std::string>& items, bool heavy = false) {
    // Title and items are escaped here, so callers pass plain text, including text taken from the
    // records. The heavy form draws a thicker border.
    p.raw(heavy ? "<div class=\"box heavy\"><strong>" : "<div class=\"box\"><strong>").text(title).raw("</strong><ul>");
    for (const auto& item : items) p.raw("<li>").text(item).raw("</li>");
    p.raw("</ul></div>");
  };
  p.raw("<h3>Basis of preparation</h3>");
  std::vector<std::string> include{
      "Every fiscal document issued on " + device + " between " + r.periodStart + " and " + r.periodEnd +
          " inclusive, invoiced in " + cur + ".",
      "Fiscal invoices, credit notes and debit notes, each counted in its own category.",
      "Amounts taken from the receipts as submitted to ZIMRA, not recomputed from the sales behind them, so the "
      "figures agree with the documents the customers hold.",
      "Supplies classified by the tax rate the receipt itself declared: a rate above zero is standard rated, zero is "
      "zero rated, and no rate at all is exempt."};
  if (withInput) {
    // Added only when the paper has an input side, so the basis never describes purchases that are
    // not shown.
    include.push_back("Input tax on expenses and goods received recorded in Kestro POS between the same dates, taken "
                      "from the supplier invoices as they were entered.");
    include.push_back("Only input tax supported by a supplier VAT number is deducted. Anything claimed without one is "
                      "shown separately and left out of the net position.");
  }
  box("What these figures include", include);
  std::vector<std::string> exclude;
  if (withInput) {
    // The two forms have separate lists because they leave out different things: here only
    // unrecorded purchases are missing, while the output schedule has no purchases at all.
    exclude = {"Purchases not recorded in Kestro POS. Only expenses and goods receipts entered here are on the "
               "schedule, so a purchase paid for outside the system is absent from it.",
               "Anything not put through this till.", "Journals posted outside Kestro POS.",
               "Any adjustment a practitioner would normally make at period end, including any apportionment between "
               "taxable and exempt supplies.",
               "Capital goods and any input tax subject to a restriction, which are not separated out.",
               "Supplies and purchases in any currency other than " + cur + ", which form a separate return."};
  } else {
    exclude = {"Input tax. Purchases and expenses are not included at all, so this is the output side of a VAT7 and "
               "not a complete return. No net VAT position is stated.",
               "Anything not put through this till.", "Journals posted outside Kestro POS.",
               "Any adjustment a practitioner would normally make at period end.",
               "Supplies invoiced in any currency other than " + cur + ", which form a separate return."};
  }
  box("What they do not include", exclude);

  // Every check below adds a sentence here if it has something to report. Whether the list is
  // empty at the end decides between the all-clear and the heavy box.
  std::vector<std::string> findings;
  // Tests the VAT alone, because the sentence is about input tax kept out of the net position; an
  // unsupported net amount without VAT gives no finding.
  if (withInput && in.input->unsupported.vatCents != 0) {
    findings.push_back(money(in.input->unsupported.vatCents) +
                       " of input tax was claimed on purchases that are not supported by a valid tax invoice. It has "
                       "been excluded from the net VAT position, and the purchases are named in the schedule of purchases.");
  }
  if (withInput) {
    for (const auto& problem : in.input->problems) findings.push_back(problem);
  }
  // These documents stay in the totals, so the finding explains a doubt about them and does not
  // announce a deduction.
  for (const auto& u : reg.unaccepted) {
    findings.push_back(invoiceLabel(u.invoiceNo) + ", receipt number " + std::to_string(u.receiptGlobalNo) +
                       ", has not been accepted by ZIMRA (" + u.status +
                       "). It is a supply and is included in the figures above.");
  }
  for (const auto& u : reg.preRegistration) {
    findings.push_back(invoiceLabel(u.invoiceNo) + ", receipt number " + std::to_string(u.receiptGlobalNo) +
                       ", was issued before the device was registered. It is a supply and is included, but can never "
                       "be tied to a fiscal record.");
  }
  if (!reg.gaps.empty()) {
    // One missing number reads "Receipt number 7 is missing", several read "Receipt numbers 7, 9
    // are missing".
    findings.push_back((reg.gaps.size() == 1 ? "Receipt number " + numberList(reg.gaps) + " is"
                                             : "Receipt numbers " + numberList(reg.gaps) + " are") +
                       " missing from the sequence in this period. A gap means a document exists on one side and not "
                       "the other.");
  }
  // The tax is quoted because it is the amount by which the books and this paper disagree for that
  // document.
  for (const auto& v : reg.voidedInBooks) {
    findings.push_back(invoiceLabel(v.invoiceNo) + ", receipt number " + std::to_string(v.receiptGlobalNo) +
                       ", was voided after it was issued. The books no longer carry it, but a fiscal invoice cannot be "
                       "withdrawn, so it is still declared above. Until a credit note is raised against it, the books "
                       "and this return differ by its " + money(v.taxCents) + " of tax.");
  }
  for (const auto& d : reg.daysNotConfirmed) {
    std::string s = "Fiscal day " + std::to_string(d.fiscalDayNo) + " is not confirmed closed at ZIMRA";
    // The code is added only when present and not blank, which avoids an empty pair of brackets.
    if (d.closeErrorCode && !d.closeErrorCode->empty()) s += " (" + *d.closeErrorCode + ")";
    findings.push_back(s + ". A day that is not closed can still gain or lose receipts.");
  }
  for (const auto& u : reg.unreadable) {
    findings.push_back("Receipt number " + std::to_string(u.receiptGlobalNo) +
                       " could not be read, so its tax is not in these figures.");
  }
  if (in.gatewayIsTest) {
    findings.push_back("This till is configured against ZIMRA's test gateway. Nothing in this period is a real fiscal "
                       "document and none of it has been declared to ZIMRA.");
  }
  // The sentence below claims that all is in order, and it is true only if each check has already
  // had its turn. A new check has to be placed above this line.
  if (findings.empty()) {
    findings.push_back("Nothing. Every document in this period is accepted by ZIMRA, the sequence is unbroken, and "
                       "every fiscal day is confirmed closed.");
    box("What could not be verified", findings);
  } else {
    box("What could not be verified", findings, true);
  }

  // Schedule of fiscal documents.
  p.raw("<h3>Schedule of fiscal documents</h3>");
  if (in.documents.empty()) {
    p.raw(para("No fiscal documents were issued in this period."));
  } else {
    p.raw("<table><tr><th>Date</th><th>Invoice</th><th>Receipt no.</th><th>Type</th><th>Customer</th><th>Rates</th>"
          "<th class=\"n\">Excluding VAT</th><th class=\"n\">VAT</th></tr>");
    for (const auto& d : in.documents) {
      // The receipt's tax lines are added up into one row. The amount without VAT is found by
      // subtraction, not from the rate: a line of 115.00 including 15.00 of tax adds 100.00 and
      // 15.00.
      std::int64_t ex = 0, vat = 0;
      for (const auto& t : d.taxes) {
        vat += t.taxCents;
        ex += t.inclusiveCents - t.taxCents;
      }
      // Any status other than "accepted" shades the row, which ties it by eye to the findings.
      p.raw(d.status == "accepted" ? "<tr>" : "<tr class=\"shade\">")
          .raw(cell(d.receiptDate.substr(0, 10)))
          .raw(cell(d.invoiceNo))
          .raw(cell(std::to_string(d.receiptGlobalNo)))
          .raw(cell(typeText(d)));
      // A document without a customer, or with a nameless one, reads as a cash sale. A TIN is
      // still printed beneath it if one is held.
      p.raw("<td>").text(d.customer && !d.customer->name.empty() ? d.customer->name : "Cash sale");
      if (d.customer && !d.customer->tin.empty()) p.raw("<br><small>TIN ").text(d.customer->tin).raw("</small>");
      p.raw("</td>").raw(cell(ratesDeclared(d))).raw(cell(money(ex), true)).raw(cell(money(vat), true)).raw("</tr>");
    }
    p.raw("</table>");
  }

  if (withInput) {
    const InputTaxSummary& s = *in.input;
    p.raw("<h3>Schedule of purchases</h3>");
    if (s.invoices.empty()) {
      p.raw(para("No purchases were recorded in this period."));
    } else {
      p.raw("<table><tr><th>Date</th><th>Supplier</th><th>Supplier VAT number</th><th>Invoice</th>"
            "<th class=\"n\">Excluding VAT</th><th class=\"n\">VAT paid</th><th class=\"n\">VAT claimed</th></tr>");
      for (const auto& inv : s.invoices) {
        // VAT counts as claimed only when the invoice is claimable and has no problem. An invoice
        // with 15.00 of VAT and a problem shows 15.00 paid and 0.00 claimed, and its row is
        // shaded.
        const std::int64_t claimed = inv.claimable && !inv.problem ? inv.vatCents : 0;
        p.raw(inv.problem ? "<tr class=\"shade\">" : "<tr>")
            .raw(cell(inv.date))
            .raw(cell(inv.supplierName.empty() ? "Not recorded" : inv.supplierName))
            .raw(cell(inv.supplierVatNumber.empty() ? "None recorded" : inv.supplierVatNumber));
        p.raw("<td>").text(inv.invoiceNo.empty() ? "-" : inv.invoiceNo);
        // The line count is given only when the row stands for more than one line.
        if (inv.lines > 1) p.raw("<br><small>").text(std::to_string(inv.lines) + " lines").raw("</small>");
        p.raw("</td>").raw(cell(money(inv.netCents), true)).raw(cell(money(inv.vatCents), true)).raw(cell(money(claimed), true)).raw("</tr>");
      }
      p.raw("</table>");
    }
    p.raw(para("A shaded row is a purchase where input tax was claimed but the supplier's VAT number was not recorded. "
               "VAT paid is what the supplier charged; VAT claimed is what has been deducted above."));
  }

  std::string foot = "Produced by Kestro POS for " + b.name + ". Figures come from the fiscal receipts as submitted";
  // With no device number the sentence simply leaves the device out.
  if (in.deviceId) foot += " on device " + std::to_string(*in.deviceId);
  foot += ". The judgements a practitioner should make before this paper is relied on are listed under \"What could "
          "not be verified\" above.";
  p.raw("<footer>").raw(para(foot)).raw("</footer></body></html>");
  return p.html;
}

}  // namespace kestro::fiscal
