/*
 * Turns a recorded sale into an A4 invoice page in two stages. buildInvoiceDocument gathers the
 * sale, business, till, customer and fiscal record into an InvoiceDocument whose amounts and dates
 * are already text, and decides the title, the notices and which parts appear. invoiceLayout then
 * writes that document as HTML, leaving out empty parts, and invoiceHtml adds the business's style
 * and terms. sampleDocument fills the same structure with invented figures, so a preview goes
 * through the same layout as a real invoice. The functions share no mutable state.
 */
#include "app/documents/invoice.h"

#include <cstdio>
#include <map>

#include "app/documents/qr.h"
#include "app/data/html.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/data/payment_details.h"
#include "app/fiscal/receipt_crypto.h"
#include "base/text.h"

namespace kestro::documents {

namespace {

// Text values pass through here on their way into the page, inside attributes as well as between
// tags.
std::string esc(std::string_view s) { return data::escapeHtml(s); }

std::string paidByLabel(const data::PaymentRow& p) {
  std::string how = p.method == "other"      ? "transfer or other"
                    : p.method == "ecocash"  ? "EcoCash"
                    : p.method == "innbucks" ? "InnBucks"
                                             : p.method;
  std::string label = "Paid by " + how;
  // A reference of nothing but blanks counts as none, and a cash payment shows no reference at
  // all. An "ecocash" payment with reference A17 reads "Paid by EcoCash (A17)".
  if (p.reference && !base::trim(*p.reference).empty() && p.method != "cash") label += " (" + *p.reference + ")";
  return label;
}

// What a fiscal invoice settles beyond its payments: change given or a remainder on account.
std::vector<InvoiceAmountRow> settlementRows(const PrintSale& sale, fiscal::FiscalReceiptType type) {
  const auto& s = sale.sale;
  // Credit and debit notes, totals of zero or less, and sales without payments get no settlement
  // row.
  if (type != fiscal::FiscalReceiptType::FiscalInvoice || s.grandTotal <= 0 || sale.payments.empty()) return {};
  std::int64_t paid = 0;
  for (const auto& p : sale.payments) {
    // amountBase is preferred and is added up as an amount comparable with grandTotal; a payment
    // without it counts only if it was made in the sale's own currency.
    if (p.amountBase) {
      paid += *p.amountBase;
    } else if (p.currency == s.currency) {
      paid += p.amount;
    } else {
      // One payment that cannot be compared leaves the sum unknown, so no row is shown rather than
      // a wrong amount of change.
      return {};
    }
  }
  // For a total of 1000, payments of 1200 give a "Change given" row of 200 and payments of 700 a
  // "Left on account" row of 300. An exact payment gives neither.
  if (paid > s.grandTotal) return {{"Change given", data::formatMoney(paid - s.grandTotal, s.currency)}};
  if (paid < s.grandTotal) return {{"Left on account", data::formatMoney(s.grandTotal - paid, s.currency)}};
  return {};
}

// An empty value yields no row, so callers can join rows without testing each field first.
std::string detailRow(std::string_view label, std::string_view value) {
  if (value.empty()) return "";
  return "<tr><th>" + esc(label) + "</th><td>" + esc(value) + "</td></tr>";
}

// The class names here must match those invoiceLayout writes. The logo's own size is not set here
// but inline, through logoCss.
const char* const INVOICE_CSS = R"(@page { size: A4; margin: 14mm 14mm 16mm; }
* { box-sizing: border-box; }
body { margin: 0; color: #000; background: #fff; font-family: "Segoe UI", Roboto, Helvetica, Arial, sans-serif; font-size: 11pt; }
.doc-head { display: flex; justify-content: space-between; align-items: flex-start; gap: 8mm; border-bottom: 2px solid #000; padding-bottom: 4mm; margin-bottom: 5mm; }
.logo-band { text-align: center; margin-bottom: 4mm; }
.supplier { display: flex; gap: 4mm; align-items: flex-start; }
.supplier-name { font-size: 15pt; font-weight: bold; }
.detail { margin-top: 1mm; }
.supplier table th, .box th { text-align: left; font-weight: normal; padding-right: 3mm; color: #333; }
.title-block { text-align: right; }
.doc-title { font-size: 14pt; font-weight: bold; }
.interim-mark { font-weight: bold; margin-top: 2mm; }
.copy-mark { display: inline-block; border: 1px solid #000; padding: 1mm 3mm; margin-top: 2mm; text-transform: uppercase; }
.boxes { display: flex; gap: 5mm; margin-bottom: 5mm; }
.box { flex: 1; border: 1px solid #999; padding: 3mm; }
.box h2 { font-size: 10pt; margin: 0 0 2mm; text-transform: uppercase; }
table.items { width: 100%; border-collapse: collapse; margin-bottom: 4mm; }
table.items th { background: #eee; text-align: left; padding: 1.5mm 2mm; }
table.items td { border-bottom: 1px solid #ddd; padding: 1.5mm 2mm; }
table.items .num { text-align: right; }
.totals { margin-left: auto; border-collapse: collapse; min-width: 80mm; }
.totals td { padding: 1mm 2mm; }
.totals td.num { text-align: right; }
.totals tr.grand td { font-weight: bold; border-top: 2px solid #000; }
.verify { display: flex; justify-content: space-between; gap: 5mm; border: 1px solid #000; padding: 3mm; margin: 5mm 0; page-break-inside: avoid; }
.verify .code { font-family: "Courier New", monospace; font-size: 13pt; letter-spacing: 1px; }
.verify img { width: 34mm; height: 34mm; }
.notice { border: 1px solid #000; padding: 3mm; margin: 4mm 0; }
.issued-by { text-align: center; margin-top: 6mm; font-size: 9pt; color: #444; }
)";

}  // namespace

std::string taxRateText(std::string_view vatCode, bool vatRegistered) {
  // Tested first, so a business that is not registered shows "0%" whatever code the line carries.
  // A code not named below gets the standard rate, while invoiceTaxLabel shows an unknown code as
  // it stands. The rate is also written out in invoiceTaxLabel and sampleDocument, so a change
  // must reach all three.
  if (!vatRegistered) return "0%";
  if (vatCode == "zero-rated") return "0%";
  if (vatCode == "exempt") return "Exempt";
  return "15.5%";
}

std::string invoiceTaxLabel(std::string_view vatCode) {
  if (vatCode == "standard") return "VAT 15.5%";
  if (vatCode == "zero-rated") return "Zero-rated";
  if (vatCode == "exempt") return "Exempt";
  return std::string(vatCode);
}

// Works in an order that matters: the title is set from the document type first, and may be
// replaced near the end once it is known whether the record carries a signature. The inputs hold
// references, so the sale, business and branch must outlive the call; the result is built from
// text of its own.
InvoiceDocument buildInvoiceDocument(const InvoiceInputs& in) {
  const auto& s = in.sale.sale;
  const auto& biz = in.business;
  // Points into the inputs, and is null when the sale has no fiscal record; the branches below use
  // that to tell the two cases apart.
  const fiscal::FiscalReceiptRecord* record = in.fiscal ? &*in.fiscal : nullptr;
  const fiscal::FiscalReceiptType type = documentTypeOf(s, record);
  InvoiceDocument d;
  d.documentLabel = fiscal::fiscalDocumentTitle(type, biz.vatRegistered);
  d.isCopy = in.copiedAtMs.has_value();
  if (in.copiedAtMs) d.copiedAt = enGbDateTime(*in.copiedAtMs);

  d.supplier.name = biz.name;
  d.supplier.tradingName = distinctTradingName(biz);
  d.supplier.address = in.branch.address;
  d.supplier.tin = biz.tin.value_or("");
  // Left empty for a business that is not registered, even if a number is still stored, so the
  // letterhead does not claim a registration.
  if (biz.vatRegistered) d.supplier.vatNumber = biz.vatNumber.value_or("");
  d.supplier.phone = biz.phone.value_or("");
  d.supplier.email = biz.email.value_or("");
  d.supplier.logo = biz.logo.value_or("");
  d.supplier.logoPosition = biz.logoPosition.value_or("left");
  d.supplier.logoWidthMm = static_cast<double>(biz.logoWidthMm);
  d.supplier.style = docStyleOf(biz);
  d.buyer = buyerOf(in.customer);

  // The number comes from the fiscal record, then from the sale, and last from a short form of the
  // sale's id, so a document without a fiscal number can still be referred to.
  if (record && !record->invoiceNo.empty()) {
    d.invoiceNo = record->invoiceNo;
  } else if (s.fiscalReceiptNo && !s.fiscalReceiptNo->empty()) {
    d.invoiceNo = *s.fiscalReceiptNo;
  } else {
    d.invoiceNo = data::shortReference(s.id);
  }
  d.issuedAt = fiscalDateText(record ? record->receiptDate : s.timestamp);
  d.currency = s.currency;

  // Filled whenever a record exists, signed or not. An unsigned record therefore still shows its
  // device and receipt numbers, while its empty verification code and image keep the verification
  // panel off the page.
  if (record) {
    InvoiceFiscal f;
    if (in.till && in.till->fiscalDeviceId) f.deviceId = std::to_string(*in.till->fiscalDeviceId);
    if (in.till) f.deviceSerial = in.till->fiscalDeviceSerial.value_or("");
    if (in.fiscalDayNo) f.fiscalDay = std::to_string(*in.fiscalDayNo);
    f.receiptNo = std::to_string(record->receiptGlobalNo);
    if (record->qrData && !record->qrData->empty()) f.verificationCode = fiscal::groupVerificationCode(*record->qrData);
    if (record->qrCode && !record->qrCode->empty()) {
      // A failure to draw the code must not stop the invoice: the panel still prints with the
      // verification code if there is one.
      try {
        f.qrImage = qrDataUrl(*record->qrCode, 4, 2);
      } catch (const std::exception&) {
        f.qrImage.clear();  // a link too long for a QR code leaves the code on its own
      }
    }
    d.fiscal = f;
  }

  for (const auto& l : in.sale.lines) {
    // formatMinor is given no currency, so the items table relies on the Currency row in the
    // details box. The fields are filled by position and must follow the order in InvoiceLine.
    d.lines.push_back({l.productName, l.line.hsCode.value_or(""), unitsText(l.line.quantityMilli),
                       data::formatMinor(grossUnitPrice(l.line)), taxRateText(l.line.vatCode, biz.vatRegistered),
                       data::formatMinor(l.line.lineTotal)});
  }
  d.showsVat = biz.vatRegistered;
  if (biz.vatRegistered) {
    for (const auto& t : in.sale.taxBreakdown) {
      d.taxes.push_back({invoiceTaxLabel(t.vatCode), data::formatMoney(t.net, s.currency),
                         data::formatMoney(t.vat, s.currency)});
    }
  }
  // Subtotal and VAT are filled in for an unregistered business too, but the layout prints them
  // only when showsVat is set.
  d.subtotal = data::formatMoney(s.subtotal, s.currency);
  d.vatTotal = data::formatMoney(s.vatTotal, s.currency);
  d.total = data::formatMoney(s.grandTotal, s.currency);
  // Each payment is shown in the currency it was made in, which may differ from the sale's; the
  // settlement row follows in the sale's currency.
  for (const auto& p : in.sale.payments) d.payments.push_back({paidByLabel(p), data::formatMoney(p.amount, p.currency)});
  for (auto& r : settlementRows(in.sale, type)) d.payments.push_back(std::move(r));

  // Having a record is not enough: without qrData the document is marked interim and carries the
  // unregistered notice. This test comes before the status test, so an unsigned record does not
  // get UNSENT_NOTICE, which says the invoice was signed.
  if (!record || !record->qrData || record->qrData->empty()) {
    d.notice = UNREGISTERED_NOTICE;
    // Without the device's signature it is no fiscal document, so its title does not claim one.
    if (type == fiscal::FiscalReceiptType::FiscalInvoice) d.documentLabel = biz.vatRegistered ? "TAX INVOICE" : "INVOICE";
    // Applies to credit and debit notes too, although they keep their titles.
    d.interim = true;
  } else if (record->status != "accepted" && record->status != "submitted") {
    d.notice = UNSENT_NOTICE;
  }
  // A credit note asks for no payment, so it carries no banking details. Terms are narrower still:
  // a debit note has banking details but no terms.
  if (type != fiscal::FiscalReceiptType::CreditNote) d.banking = data::paymentDetailsFor(in.paymentDetails, "invoice");
  if (type == fiscal::FiscalReceiptType::FiscalInvoice) d.terms = biz.invoiceTerms.value_or("");
  return d;
}

// Writes the page from top to bottom into one string, so the order of the appends is the order on
// paper. It does not print d.terms; those are added by invoiceHtml, and a caller using this page
// directly goes without them.
std::string invoiceLayout(const InvoiceDocument& d) {
  const auto& sup = d.supplier;
  // Built once and placed in one of four spots according to logoPosition: a band above the
  // letterhead, left of the supplier, beside the name, or over the title. Without a logo the
  // string is empty and each spot is skipped.
  const std::string logo =
      sup.logo.empty() ? ""
                       : "<img class=\"logo\" alt=\"\" src=\"" + esc(sup.logo) + "\" style=\"" +
                             esc(logoCss(sup.logoWidthMm, sup.logoPosition, sup.logo)) + "\">";
  const std::string& pos = sup.logoPosition;

  std::string h = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" +
                  esc(d.documentLabel + " " + d.invoiceNo) + "</title><style>" + INVOICE_CSS +
                  std::string(data::PAYDETAILS_CSS) + "</style></head><body>";
  if (pos == "centre" && !logo.empty()) h += "<div class=\"logo-band\">" + logo + "</div>";

  // Letterhead: the supplier at the left, the title at the right.
  h += "<header class=\"doc-head\"><div class=\"supplier\">";
  // An unrecognised position is treated as left, so a logo with an odd setting still appears.
  if ((pos == "left" || (pos != "centre" && pos != "right" && pos != "beside")) && !logo.empty()) h += logo;
  h += "<div>";
  h += "<div class=\"supplier-name\">";
  if (pos == "beside" && !logo.empty()) h += logo + " ";
  h += esc(sup.name) + "</div>";
  if (sup.tradingName) h += "<div class=\"detail\">trading as " + esc(*sup.tradingName) + "</div>";
  for (const std::string* line : {&sup.address, &sup.phone, &sup.email}) {
    if (!line->empty()) h += "<div class=\"detail\">" + esc(*line) + "</div>";
  }
  // Both rows may be missing, and then the table around them is left out as well.
  const std::string ids = detailRow("TIN", sup.tin) + detailRow("VAT no", sup.vatNumber);
  if (!ids.empty()) h += "<table>" + ids + "</table>";
  h += "</div></div><div class=\"title-block\">";
  if (pos == "right" && !logo.empty()) h += "<div>" + logo + "</div>";
  h += "<div class=\"doc-title\">" + esc(d.documentLabel) + "</div>";
  if (d.isCopy) h += "<div class=\"copy-mark\">copy</div>";
  if (d.interim) h += "<div class=\"interim-mark\">" + esc(std::string(INTERIM_RECEIPT)) + "</div>";
  h += "</div></header>";

  // Who it was invoiced to, and the invoice's own particulars.
  h += "<section class=\"boxes\"><div class=\"box\"><h2>Invoiced to</h2>";
  // A sale without a named customer still fills the box, so the two boxes keep their places.
  if (d.buyer) {
    h += "<div><strong>" + esc(d.buyer->name) + "</strong></div><table>" + detailRow("TIN", d.buyer->tin) +
         detailRow("VAT no", d.buyer->vatNumber) + detailRow("Address", d.buyer->address.value_or("")) + "</table>";
  } else {
    h += "<div>Cash sale</div>";
  }
  h += "</div><div class=\"box\"><h2>Invoice details</h2><table>" + detailRow("Invoice no", d.invoiceNo) +
       detailRow("Date issued", d.issuedAt) + detailRow("Currency", d.currency);
  if (d.isCopy) h += detailRow("Copy printed", d.copiedAt);
  if (d.fiscal) {
    h += detailRow("Device ID", d.fiscal->deviceId) + detailRow("Device serial", d.fiscal->deviceSerial) +
         detailRow("Fiscal day", d.fiscal->fiscalDay) + detailRow("Receipt no", d.fiscal->receiptNo);
  }
  h += "</table></div></section>";

  // The HS code column appears as soon as one line has a code. Heading and rows must follow the
  // same flag: with a code on one line of three, the other two get empty cells, and the amounts
  // stay under their headings.
  bool anyHs = false;
  for (const auto& l : d.lines) anyHs = anyHs || !l.hsCode.empty();
  h += "<table class=\"items\"><thead><tr><th>Description</th>";
  if (anyHs) h += "<th>HS code</th>";
  h += "<th class=\"num\">Qty</th><th class=\"num\">Unit price</th><th class=\"num\">Tax</th><th "
       "class=\"num\">Amount</th></tr></thead><tbody>";
  for (const auto& l : d.lines) {
    h += "<tr><td>" + esc(l.description) + "</td>";
    if (anyHs) h += "<td>" + esc(l.hsCode) + "</td>";
    h += "<td class=\"num\">" + esc(l.qty) + "</td><td class=\"num\">" + esc(l.unitPrice) + "</td><td class=\"num\">" +
         esc(l.tax) + "</td><td class=\"num\">" + esc(l.amount) + "</td></tr>";
  }
  h += "</tbody></table>";

  // Escapes the label and the amount but puts cls into the tag as given, so it is meant for fixed
  // class names such as "grand".
  const auto amountRow = [](std::string_view label, std::string_view amount, std::string_view cls = "") {
    return std::string("<tr") + (cls.empty() ? "" : " class=\"" + std::string(cls) + "\"") + "><td>" + esc(label) +
           "</td><td class=\"num\">" + esc(amount) + "</td></tr>";
  };
  h += "<table class=\"totals\">";
  if (d.showsVat) {
    // The taxable amount becomes part of the label, as in "VAT 15.5% on" followed by the net,
    // which leaves the amount column for the tax itself.
    for (const auto& t : d.taxes) h += amountRow(t.label + " on " + t.taxable, t.tax);
    h += amountRow("Total excluding VAT", d.subtotal) + amountRow("Total VAT", d.vatTotal);
  }
  h += amountRow("Total", d.total, "grand");
  for (const auto& p : d.payments) h += amountRow(p.label, p.amount);
  h += "</table>";

  // Either part is enough to show the panel: a code whose image could not be drawn is still
  // useful, as it can be typed in by hand.
  if (d.fiscal && (!d.fiscal->verificationCode.empty() || !d.fiscal->qrImage.empty())) {
    h += "<section class=\"verify\"><div><h2>ZIMRA verification</h2><div class=\"code\">" +
         esc(d.fiscal->verificationCode) +
         "</div><p>Scan the code or enter the number above at the ZIMRA invoice verification portal to confirm this "
         "document was declared.</p></div>";
    if (!d.fiscal->qrImage.empty()) {
      h += "<img alt=\"Verification QR code\" src=\"" + esc(d.fiscal->qrImage) + "\">";
    }
    h += "</section>";
  }
  // This returns ready markup, so it is not escaped again; escaping it would print the tags as
  // text.
  h += data::paymentDetailsHtml(d.banking);
  if (!d.notice.empty()) h += "<div class=\"notice\">" + esc(d.notice) + "</div>";
  h += "<div class=\"issued-by\">Issued by Kestro POS</div></body></html>";
  return h;
}

std::string invoiceHtml(const InvoiceDocument& doc) {
  // The style is applied to the finished page, and the terms are handed over in the same step.
  return applyDocStyle(invoiceLayout(doc), doc.supplier.style, doc.terms);
}

std::string invoiceJobName(const InvoiceDocument& doc) { return doc.documentLabel + " " + doc.invoiceNo; }

// Makes a document from the business's real letterhead and invented sale figures. The seed is
// taken by value, so the same seed and business give the same sample each time. The numbers are
// drawn in a fixed sequence (invoice number, device ID, then the code groups), and a draw added in
// between would change the ones after it.
InvoiceDocument sampleDocument(const data::Business& business, const data::Branch* branch, std::uint64_t seed) {
  // A small generator keeps the sample's numbers steady for one seed.
  const auto next = [&seed](std::uint64_t range) {
    // Unsigned arithmetic wraps on overflow, which the generator relies on. The result is taken
    // from the high bits, because the low bits of such a generator repeat in short cycles. The
    // range must not be 0.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % range;
  };
  const bool registered = business.vatRegistered;
  const std::string currency = business.baseCurrency.empty() ? "USD" : business.baseCurrency;
  InvoiceDocument d;
  d.documentLabel = registered ? "FISCAL TAX INVOICE" : "FISCAL INVOICE";
  // A blank name would leave the letterhead without a heading, so a placeholder stands in; a real
  // name is kept as typed.
  d.supplier.name = base::trim(business.name).empty() ? "Your business name" : business.name;
  d.supplier.tradingName = distinctTradingName(business);
  // The branch may be null, and the address line is then left out by the layout.
  d.supplier.address = branch ? branch->address : "";
  d.supplier.tin = business.tin.value_or("");
  if (registered) d.supplier.vatNumber = business.vatNumber.value_or("");
  d.supplier.phone = business.phone.value_or("");
  d.supplier.email = business.email.value_or("");
  d.supplier.logo = business.logo.value_or("");
  d.supplier.logoPosition = business.logoPosition.value_or("left");
  d.supplier.logoWidthMm = static_cast<double>(business.logoWidthMm);
  d.supplier.style = docStyleOf(business);
  d.buyer = Buyer{"Sample Customer (Pvt) Ltd", "1234567890", registered ? "220999888" : "", "Harare"};
  char number[16];
  // At most 999999, padded to six digits, so the text has 10 characters and fits the buffer with
  // its terminator.
  std::snprintf(number, sizeof number, "INV-%06u", static_cast<unsigned>(next(1000000)));
  d.invoiceNo = number;
  d.issuedAt = "Sample document";
  d.currency = currency;
  InvoiceFiscal f;
  // Gives 1000 to 9999, so the sample ID has four digits.
  f.deviceId = std::to_string(1000 + next(9000));
  f.deviceSerial = "SAMPLE";
  f.fiscalDay = "1";
  f.receiptNo = "0";
  // Four groups of four digits joined by hyphens, such as 0042-9310-0007-5561. No QR image is set,
  // so the panel shows the code alone.
  for (int g = 0; g < 4; ++g) {
    char group[8];
    std::snprintf(group, sizeof group, "%04u", static_cast<unsigned>(next(10000)));
    if (g) f.verificationCode += '-';
    f.verificationCode += group;
  }
  d.fiscal = f;
  const std::string rate = registered ? "15.5%" : "0%";
  d.lines = {{"Sample item", "", "2", "25.00", rate, "50.00"}, {"Sample item, second line", "", "1", "15.00", rate, "15.00"}};
  d.showsVat = registered;
  if (registered) {
    // The sample figures must agree with each other: the lines come to 50.00 + 15.00 = 65.00, or
    // 6500, with VAT included. 6500 / 1.155 rounds to 5628 net, which leaves 872 of VAT. A change
    // to a line or to the rate means working these out again.
    d.taxes = {{"VAT 15.5%", data::formatMoney(5628, currency), data::formatMoney(872, currency)}};
    d.subtotal = data::formatMoney(5628, currency);
    d.vatTotal = data::formatMoney(872, currency);
  } else {
    d.subtotal = data::formatMoney(6500, currency);
    d.vatTotal = data::formatMoney(0, currency);
  }
  d.total = data::formatMoney(6500, currency);
  d.payments = {{"Paid by cash", data::formatMoney(6500, currency)}};
  // Set whatever the business's state, so a printed preview says on its face that it records no
  // sale.
  d.notice = SAMPLE_NOTICE;
  d.terms = business.invoiceTerms.value_or("");
  return d;
}

}  // namespace kestro::documents
