/*
 * Selects the payment details to print on a document and turns them into an HTML block.
 * paymentDetailsFor narrows and orders the records; paymentDetailsHtml then renders each one from
 * its heading, the rows of paymentDetailRows and its note. The rendering step does no filtering,
 * so an inactive or blank record handed to it still prints as a box with a heading.
 */
#include "app/data/payment_details.h"

#include <algorithm>

#include "app/data/html.h"
#include "base/text.h"

namespace kestro::data {

namespace {

std::string trimmed(const OptText& v) { return v ? base::trimmed(*v) : std::string(); }

// The comparison is exact, so a kind such as "Invoice" with a capital falls through to the
// estimate flag.
bool flaggedFor(const PaymentDetail& d, std::string_view kind) {
  if (kind == "invoice") return d.showOnInvoice;
  if (kind == "statement") return d.showOnStatement;
  return d.showOnEstimate;
}

}  // namespace

std::vector<PaymentDetail> paymentDetailsFor(const std::vector<PaymentDetail>& details,
                                             std::string_view documentKind) {
  std::vector<PaymentDetail> out;
  for (const PaymentDetail& d : details) {
    // A record that has only a heading and account labels counts as having no content and drops
    // out here.
    if (d.active && flaggedFor(d, documentKind) && hasPaymentDetailContent(d)) out.push_back(d);
  }
  std::stable_sort(out.begin(), out.end(), [](const PaymentDetail& a, const PaymentDetail& b) {
    return a.sortOrder < b.sortOrder;
  });
  return out;
}

bool hasPaymentDetailContent(const PaymentDetail& d) {
  // Pointers keep the list from copying the texts. The heading is not among them, so a heading
  // alone is not content.
  for (const OptText* f : {&d.accountName, &d.bankName, &d.branch, &d.branchCode, &d.swiftCode, &d.note}) {
    if (!trimmed(*f).empty()) return true;
  }
  return std::any_of(d.accounts.begin(), d.accounts.end(),
                     [](const PaymentAccount& a) { return !base::trim(a.number).empty(); });
}

std::vector<PaymentDetailRow> paymentDetailRows(const PaymentDetail& d) {
  std::vector<PaymentDetailRow> rows;
  // Rows come out in the order of the calls below, and a blank value drops its label with it.
  auto add = [&](std::string label, std::string value) {
    if (!value.empty()) rows.push_back({std::move(label), std::move(value)});
  };
  add("Account Name", trimmed(d.accountName));
  // Accounts without a number are dropped first, so that the index and the count below cover only
  // the ones that print. With numbers "", "123" and "456", the row of "123" is headed "Account
  // Numbers" and the row of "456" has no heading. The pointers refer into d.accounts.
  std::vector<const PaymentAccount*> numbered;
  for (const PaymentAccount& a : d.accounts) {
    if (!base::trim(a.number).empty()) numbered.push_back(&a);
  }
  for (std::size_t i = 0; i < numbered.size(); ++i) {
    const std::string label = base::trimmed(numbered[i]->label);
    const std::string number = base::trimmed(numbered[i]->number);
    std::string heading = i > 0 ? "" : (numbered.size() > 1 ? "Account Numbers" : "Account Number");
    add(std::move(heading), label.empty() ? number : label + ": " + number);
  }
  add("Branch", trimmed(d.branch));
  add("Branch Code", trimmed(d.branchCode));
  add("Bank Name", trimmed(d.bankName));
  add("Swift Code", trimmed(d.swiftCode));
  return rows;
}

std::string paymentDetailsHtml(const std::vector<PaymentDetail>& details) {
  if (details.empty()) return std::string();
  std::string html = "<div class=\"paydetails\">";
  for (const PaymentDetail& d : details) {
    std::string heading = base::trimmed(d.heading);
    if (heading.empty()) heading = "Banking Details";
    html += "<div class=\"paydetail\"><h3>" + escapeHtml(heading) + "</h3>";
    const std::vector<PaymentDetailRow> rows = paymentDetailRows(d);
    if (!rows.empty()) {
      html += "<table>";
      for (const PaymentDetailRow& r : rows) {
        // An empty label gets no colon but keeps its cell, so that further account numbers line up
        // under the first.
        html += "<tr><th>" + (r.label.empty() ? std::string() : escapeHtml(r.label) + ":") +
                "</th><td>" + escapeHtml(r.value) + "</td></tr>";
      }
      html += "</table>";
    }
    // The note is not one of the rows, so a record with nothing but a note prints it without a
    // table.
    const std::string note = trimmed(d.note);
    if (!note.empty()) html += "<div class=\"note\">" + escapeHtml(note) + "</div>";
    html += "</div>";
  }
  html += "</div>";
  return html;
}

// The extern declaration in the header gives this constant external linkage; without it a const at
// namespace scope would be private to this file.
const std::string_view PAYDETAILS_CSS =
    ".paydetails{display:flex;flex-wrap:wrap;gap:14px;margin-top:14px;"
    "break-inside:avoid;page-break-inside:avoid}"
    ".paydetail{border:1px solid #000;padding:7px 10px;min-width:70mm;"
    "break-inside:avoid;page-break-inside:avoid}"
    ".paydetail h3{font-size:10pt;margin:0 0 4px}"
    ".paydetail table{border-collapse:collapse}"
    ".paydetail th,.paydetail td{font-size:9.5pt;border:none;padding:1px 8px 1px 0;"
    "vertical-align:top}"
    ".paydetail th{text-align:left;font-weight:600;white-space:nowrap}"
    ".paydetail td{font-variant-numeric:tabular-nums}"
    ".paydetail .note{font-size:9pt;margin-top:4px}";

}  // namespace kestro::data
