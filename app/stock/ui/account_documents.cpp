/*
 * Works out the figures of a customer's statement and builds the statement and the payment receipt
 * as complete A4 HTML pages. Account items go through statementRows, which gives the opening
 * balance, the running lines and the ageing; statementHtml then prints those figures and adds up
 * only the ageing total itself. The receipt does no arithmetic and prints amounts that arrive
 * already formatted. Both pages take their head from a DocumentIssuer, are wrapped by adPage and
 * go last through documents::applyDocStyle. Values are escaped at the point where they join the
 * markup, so callers hand over plain text.
 */
#include "app/books/payment_methods.h"
#include "app/stock/ui/account_documents.h"

#include <algorithm>
#include <array>

#include "app/documents/documents.h"
#include "app/data/dates.h"
#include "app/data/html.h"
#include "app/data/money.h"
#include "app/data/payment_details.h"

namespace kestro::stock {

namespace {

std::string adEsc(std::string_view s) { return data::escapeHtml(s); }

// Text that is not a calendar date is printed as it stands, so an odd stored date stays visible on
// the page.
std::string adDate(std::string_view d) { return data::isCalendarDate(d) ? data::formatDate(d) : std::string(d); }

// Only spaces and tabs count as blank here, so a value holding nothing but a line break is still
// present.
bool adPresent(const std::optional<std::string>& v) {
  return v && v->find_first_not_of(" \t") != std::string::npos;
}

// The head of either document: the logo, the business's name, its detail lines and tax numbers.
std::string adIssuerHead(const DocumentIssuer& s, bool vatLabelled) {
  std::string out = "<div class=\"issuer\">";
  if (auto logo = safeLogo(s.logo)) {
    out += "<img class=\"logo\" alt=\"\" src=\"" + adEsc(*logo) + "\" />";
  }
  out += "<div class=\"issuer-name\">" + adEsc(s.name) + "</div>";
  if (adPresent(s.tradingName)) out += "<div>trading as " + adEsc(*s.tradingName) + "</div>";
  // Pointers to the optionals avoid copying them; the first star reaches the optional and the
  // second its text.
  for (const auto* line : {&s.address, &s.phone, &s.email}) {
    if (adPresent(*line)) out += "<div>" + adEsc(**line) + "</div>";
  }
  if (adPresent(s.tin)) out += "<div>TIN " + adEsc(*s.tin) + "</div>";
  if (adPresent(s.vatNumber)) out += std::string("<div>") + (vatLabelled ? "VAT no " : "VAT no ") + adEsc(*s.vatNumber) + "</div>";
  out += "</div>";
  return out;
}

// Asks safeLogo just as adIssuerHead does, so the logo's rules are written exactly when its image
// is.
std::string adLogoCss(const DocumentIssuer& s) {
  const auto logo = safeLogo(s.logo);
  return logo ? documents::logoCss(static_cast<double>(s.logoWidthMm), s.logoPosition, *logo) : std::string();
}

// The table-header-group rule makes a browser repeat the column heads on each printed page of a
// long statement.
constexpr std::string_view AD_CSS =
    "body{font-family:sans-serif;font-size:11pt;color:#111;margin:0}"
    ".head{display:flex;justify-content:space-between;align-items:flex-start;margin-bottom:8mm}"
    ".issuer-name{font-size:15pt;font-weight:bold}.doc-title{font-size:15pt;font-weight:bold;text-align:right}"
    ".boxes{display:flex;gap:6mm;margin-bottom:6mm}.box{flex:1;border:1px solid #999;padding:3mm}"
    "table{border-collapse:collapse;width:100%;margin-bottom:5mm}th,td{padding:1.5mm;border-bottom:1px solid #ddd;"
    "text-align:left}td.num,th.num{text-align:right}thead{display:table-header-group}"
    ".bordered{border:1px solid #333;padding:3mm;margin:4mm 0;font-weight:bold}.foot{text-align:center;"
    "font-size:8pt;color:#555;margin-top:8mm}.brought{font-style:italic}.closing{font-weight:bold}";

// The title is escaped here but `body` goes in as it is, so it must be finished markup. `extraCss`
// comes last so that its rules win over AD_CSS where both are equally specific.
std::string adPage(std::string_view title, std::string_view margins, std::string_view extraCss, const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\" /><title>" + adEsc(title) +
         "</title><style>@page{size:A4;margin:" + std::string(margins) + "}" + std::string(AD_CSS) +
         std::string(data::PAYDETAILS_CSS) + std::string(extraCss) + "</style></head><body>" + body + "</body></html>";
}

// Escapes both cells, so pass plain text: markup such as a bold tag would be printed as letters.
std::string adRow(std::string_view label, std::string_view value) {
  return "<tr><th>" + adEsc(label) + "</th><td>" + adEsc(value) + "</td></tr>";
}

}  // namespace

StatementFigures statementRows(std::vector<books::AccountItem> items, std::string_view from, std::string_view to) {
  // Dates are compared as text, which orders them rightly only when written year first. The id
  // settles items of one day, so the running balances do not depend on the order the caller gave.
  std::stable_sort(items.begin(), items.end(), [](const books::AccountItem& a, const books::AccountItem& b) {
    return a.date != b.date ? a.date < b.date : a.id < b.id;
  });
  StatementFigures f;
  f.from = std::string(from);
  f.to = std::string(to);
  // Everything before the period is folded into one figure, by the net amount; a part paid at
  // issue is not shown separately for those items.
  for (const books::AccountItem& i : items) {
    if (i.date < from) f.opening += i.amountMinor;
  }
  std::int64_t balance = f.opening;
  for (const books::AccountItem& i : items) {
    if (i.date < from || i.date > to) continue;
    const std::int64_t paid = i.paidAtIssue.value_or(0);
    // `amountMinor` is what was left owing after the payment at issue. With 600 owing and 400
    // paid, the first line charges 1000 and the second takes off 400, so a balance of 0 goes to
    // 1000 and then to 600, the same as adding 600 at once.
    if (i.amountMinor > 0 && paid > 0) {
      balance += i.amountMinor + paid;
      f.lines.push_back({i.date, i.reference, "Invoice", i.amountMinor + paid, std::nullopt, balance});
      balance -= paid;
      f.lines.push_back({i.date, i.reference, "Paid when invoiced", std::nullopt, paid, balance});
      continue;
    }
    balance += i.amountMinor;
    // The sign picks the column: -250 becomes a credit of 250, and zero leaves both columns empty
    // while the line still shows.
    StatementLine line{i.date, i.reference, i.description, std::nullopt, std::nullopt, balance};
    if (i.amountMinor > 0) line.debit = i.amountMinor;
    if (i.amountMinor < 0) line.credit = -i.amountMinor;
    f.lines.push_back(std::move(line));
  }
  // Equals the opening balance plus the items dated within the period; items after `to` were
  // skipped above and do not count in it.
  f.closing = balance;
  // The ageing gets the whole list, not only the period's lines, because an old invoice still open
  // belongs in it even when it sits inside the opening balance.
  const books::AgedItems aged = books::ageOpenItems(items, to);
  // Labels and amounts are paired by position, so both arrays must keep the same order and length.
  for (std::size_t b = 0; b < books::AGEING_BUCKETS.size(); ++b) {
    f.ageing.push_back({std::string(books::AGEING_BUCKETS[b]), aged.bucketsMinor[b]});
  }
  f.unapplied = aged.unappliedCreditMinor;
  return f;
}

std::string receiptMethodLabel(std::string_view method) { return books::paymentMethodLabel(method); }

std::optional<std::string> safeLogo(const std::optional<std::string>& logo) {
  if (!logo) return std::nullopt;
  std::string_view v = *logo;
  std::string_view rest;
  // `rest` stays empty both when neither prefix matches and when nothing follows the prefix, so
  // one test below refuses both. The match is case-sensitive.
  for (std::string_view prefix : {"data:image/png;base64,", "data:image/jpeg;base64,"}) {
    if (v.starts_with(prefix)) rest = v.substr(prefix.size());
  }
  if (rest.empty()) return std::nullopt;
  // Checks the characters only, not that the text decodes to an image. None of those allowed can
  // end the quoted `src` attribute the logo is written into.
  const bool base64 = std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
  });
  return base64 ? logo : std::nullopt;
}

DocumentIssuer documentIssuer(const data::Business& b, const std::optional<std::string>& branchAddress) {
  DocumentIssuer s;
  s.name = b.name;
  s.tradingName = documents::distinctTradingName(b);
  // An empty branch address is turned into none. The business's own record is not used as a
  // fallback.
  s.address = branchAddress && !branchAddress->empty() ? branchAddress : std::nullopt;
  s.phone = b.phone;
  s.email = b.email;
  s.tin = b.tin;
  // A number still on record for a business that is not registered stays off its documents.
  s.vatNumber = b.vatRegistered ? b.vatNumber : std::nullopt;
  s.logo = b.logo;
  s.logoPosition = b.logoPosition && !b.logoPosition->empty() ? *b.logoPosition : std::string("left");
  s.logoWidthMm = b.logoWidthMm;
  s.style = documents::docStyleOf(b);
  return s;
}

std::string statementHtml(const CustomerStatement& st) {
  const StatementFigures& f = st.figures;
  auto money = [&](std::int64_t v) { return adEsc(data::formatMoney(v, st.currency)); };
  std::string body = "<div class=\"head\">" + adIssuerHead(st.supplier, true) +
                     "<div class=\"doc-title\">STATEMENT OF ACCOUNT</div></div>";
  body += "<div class=\"boxes\"><div class=\"box\"><h3>Statement for</h3><p><b>" + adEsc(st.customer.name) +
          "</b></p><table>";
  if (adPresent(st.customer.address)) body += adRow("Address", *st.customer.address);
  if (adPresent(st.customer.tin)) body += adRow("TIN", *st.customer.tin);
  if (adPresent(st.customer.vatNumber)) body += adRow("VAT no", *st.customer.vatNumber);
  if (adPresent(st.customer.phone)) body += adRow("Phone", *st.customer.phone);
  body += "</table></div><div class=\"box\"><h3>Statement details</h3><table>" +
          adRow("Statement date", adDate(st.statementDate)) +
          adRow("Period", adDate(f.from) + " to " + adDate(f.to)) + adRow("Currency", st.currency) + "</table></div></div>";
  body += "<table class=\"lines\"><thead><tr><th>Date</th><th>Reference</th><th>Description</th>"
          "<th class=\"num\">Invoiced</th><th class=\"num\">Paid</th><th class=\"num\">Balance</th></tr></thead><tbody>";
  body += "<tr class=\"brought\"><td>" + adEsc(adDate(f.from)) + "</td><td></td><td>Balance brought forward</td><td></td>"
          "<td></td><td class=\"num\">" + money(f.opening) + "</td></tr>";
  if (f.lines.empty()) {
    body += "<tr><td colspan=\"6\">No invoices or payments in this period.</td></tr>";
  }
  for (const StatementLine& l : f.lines) {
    body += "<tr><td>" + adEsc(adDate(l.date)) + "</td><td>" + adEsc(l.reference) + "</td><td>" + adEsc(l.description) +
            "</td><td class=\"num\">" + (l.debit ? money(*l.debit) : std::string()) + "</td><td class=\"num\">" +
            (l.credit ? money(*l.credit) : std::string()) + "</td><td class=\"num\">" + money(l.balance) + "</td></tr>";
  }
  body += "<tr class=\"closing\"><td>" + adEsc(adDate(f.to)) + "</td><td></td><td>Balance at the statement date</td>"
          "<td></td><td></td><td class=\"num\">" + money(f.closing) + "</td></tr></tbody></table>";
  body += "<table class=\"ageing\"><thead><tr>";
  std::int64_t agedTotal = 0;
  for (const AgeingAmount& a : f.ageing) body += "<th class=\"num\">" + adEsc(a.label) + "</th>";
  body += "<th class=\"num\">Total</th></tr></thead><tbody><tr>";
  for (const AgeingAmount& a : f.ageing) {
    // The total is the sum of the buckets printed in this row and is not taken from the closing
    // balance.
    agedTotal += a.amount;
    body += "<td class=\"num\">" + money(a.amount) + "</td>";
  }
  body += "<td class=\"num\"><b>" + money(agedTotal) + "</b></td></tr></tbody></table>";
  // The minus sign is dropped because the words carry it: a closing balance of -2500 prints as
  // 2500 in credit. Exactly zero takes the other branch and prints as an amount due of zero.
  if (f.closing < 0) {
    body += "<div class=\"bordered\">In credit " + money(-f.closing) +
            "</div><p>This account is in credit. Nothing is owed, and the credit will be set against the next invoice "
            "unless you ask for it back.</p>";
  } else {
    body += "<div class=\"bordered\">Amount due " + money(f.closing) + "</div>";
  }
  body += data::paymentDetailsHtml(st.banking);
  body += "<div class=\"foot\">Issued by Kestro POS</div>";
  return documents::applyDocStyle(adPage("Statement " + st.customer.name, "14mm 14mm 16mm 14mm", adLogoCss(st.supplier), body),
                                st.supplier.style, "");
}

// Dates and amounts in the model are display text already, so they are escaped but not formatted
// again. Whether `invoiceNo` is present decides between a receipt against an invoice and one on
// account, here for the facts and again below for the standing and the closing wording.
std::string paymentReceiptHtml(const PaymentReceiptModel& r) {
  std::string body = "<div class=\"head\">" + adIssuerHead(r.supplier, false) + "<div class=\"doc-title\">RECEIPT<br />" +
                     adEsc(r.receiptNo) + "</div></div>";
  if (adPresent(r.replaces)) body += "<p><b>Replaces receipt " + adEsc(*r.replaces) + "</b></p>";
  body += "<p>" + adEsc(r.date) + "</p><table class=\"facts\">";
  if (!r.customerName.empty()) body += adRow("Received from", r.customerName);
  if (adPresent(r.invoiceNo)) {
    body += adRow("Against invoice", *r.invoiceNo + ", issued " + r.invoiceDate.value_or(""));
  } else {
    body += adRow("Received", "On account");
  }
  if (adPresent(r.projectLabel)) body += adRow("For", *r.projectLabel);
  if (!r.method.empty()) body += adRow("Paid by", receiptMethodLabel(r.method));
  if (adPresent(r.reference)) body += adRow("Reference", *r.reference);
  body += "</table><div class=\"bordered\">Amount received " + adEsc(r.amount) + "</div>";
  if (adPresent(r.invoiceNo)) {
    body += "<table class=\"standing\">";
    if (r.invoiceTotal) body += adRow("Invoice total", *r.invoiceTotal);
    if (r.paidToDate) body += adRow("Paid to date, including this", *r.paidToDate);
    if (r.balance) {
      // Written by hand because adRow would escape the bold tags. The label depends on `settled`,
      // not on the balance, which is only text here.
      body += "<tr><th><b>" + std::string(r.settled ? "Balance" : "Balance still to pay") + "</b></th><td><b>" +
              adEsc(*r.balance) + "</b></td></tr>";
    }
    body += "</table>";
    if (r.settled) body += "<p><b>The invoice is paid in full. Thank you.</b></p>";
    body += "<p>This is a receipt for money received against invoice " + adEsc(*r.invoiceNo) +
            ". It is not a fiscal tax invoice: the fiscal tax invoice for the whole of this supply is " +
            adEsc(*r.invoiceNo) + ", issued on " + adEsc(r.invoiceDate.value_or("")) +
            (adPresent(r.projectLabel) ? " when the deposit was paid" : "") + ".</p>";
  } else {
    body += "<p>This is a receipt for money received on account. It is applied to the oldest invoices on the account "
            "first. It is not a fiscal tax invoice: each invoice it pays was issued as a fiscal tax invoice when the "
            "goods or services were supplied.</p>";
  }
  body += "<div class=\"foot\">" +
          (adPresent(r.receivedBy) ? "Received by " + adEsc(*r.receivedBy) + ". Issued by Kestro POS"
                                   : std::string("Issued by Kestro POS")) +
          "</div>";
  return documents::applyDocStyle(adPage("Receipt " + r.receiptNo, "14mm", adLogoCss(r.supplier), body), r.supplier.style, "");
}

}  // namespace kestro::stock
