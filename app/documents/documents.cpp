/*
 * Turns a stored sale into the forms a receipt takes: JSON for a page, plain texts for the thermal
 * printer, and HTML for the screen and the print dialog. A sale enters through printSaleOf,
 * straight from its rows or by way of printSaleFromJson, and there gets its product names, VAT
 * groups and change. receiptView then formats the amounts and decides which details appear;
 * receiptPrintData and receiptElementHtml both start from it, so paper and screen agree.
 * receiptPrintHtml wraps the finished element in a page. Money stays in whole minor units and
 * quantities in thousandths until receiptView makes them text. Calls share no state but one
 * constant JSON null.
 */
#include "app/books/payment_methods.h"
#include "app/documents/documents.h"

#include <cstdio>
#include <ctime>
#include <map>

#include <nlohmann/json.hpp>

#include "app/data/sale_rows_json.h"
#include "base/civil_time.h"
#include "app/data/html.h"
#include "app/data/money.h"
#include "app/data/number_text.h"
#include "app/data/rounding.h"
#include "app/fiscal/receipt_crypto.h"
#include "app/documents/qr.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::documents {

using nlohmann::json;

namespace {

std::string documentsEsc(std::string_view s) { return data::escapeHtml(s); }

// Gives the form in which two names are compared: " ACME   Foods " becomes "acme foods". It is for
// comparing, not for printing.
std::string collapsedLower(std::string_view s) {
  std::string out;
  bool blank = false;
  for (const char c : base::trim(s)) {
    if (data::isAsciiBlank(c)) {
      blank = true;
      continue;
    }
    // A run of blanks is held back as a flag and written as one space when the next character
    // arrives, so its length makes no difference.
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += data::asciiLower(c);
  }
  return out;
}

// An empty string is not a number here, hence the last test; the loop alone would accept it.
bool digits(std::string_view s) {
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// An absent text becomes a JSON null rather than a missing key, so a reader finds the same keys on
// every line.
json documentsOptText(const data::OptText& t) { return t ? json(*t) : json(nullptr); }

// The QR image of a verification link; none when the link cannot be a QR code.
std::string qrImage(std::string_view link, int cell) {
  // A link that fails to encode costs the receipt its image, not the whole document: the exception
  // ends here and the rest is still built.
  try {
    return qrDataUrl(link, cell, 2);
  } catch (const std::exception&) {
    return "";
  }
}

// The signed document's own date wins over the sale's timestamp, so the printed time matches the
// fiscal record once there is one.
std::string printedTimeOf(const ReceiptInputs& in) {
  return fiscalDateText(in.fiscal ? in.fiscal->receiptDate : in.sale.sale.timestamp);
}

// An empty invoice number counts as none, which lets callers fall back to the sale's own receipt
// number.
std::optional<std::string> fiscalInvoiceNo(const ReceiptInputs& in) {
  if (in.fiscal && !in.fiscal->invoiceNo.empty()) return in.fiscal->invoiceNo;
  return std::nullopt;
}

// A document is fiscalised once the device has signed it: it then carries its verification code.
bool fiscalised(const ReceiptInputs& in) { return in.fiscal && in.fiscal->qrData && !in.fiscal->qrData->empty(); }

}  // namespace

// Quantities are in thousandths, so the total is scaled by 1000 before dividing: 450 for a
// quantity of 1500 gives 300 a unit. The test for 0 keeps the division from failing.
std::int64_t grossUnitPrice(const data::SaleLineRow& line) {
  if (line.quantityMilli == 0) return line.lineTotal;
  return data::mulDiv(line.lineTotal, 1000, line.quantityMilli);
}

std::string unitsText(std::int64_t quantityMilli) {
  const bool negative = quantityMilli < 0;
  // The sign is dropped in unsigned arithmetic because the lowest 64-bit value has no positive
  // counterpart in the signed type; negating it there would overflow.
  const std::uint64_t q = negative ? 0 - static_cast<std::uint64_t>(quantityMilli) : static_cast<std::uint64_t>(quantityMilli);
  std::string out = std::to_string(q / 1000);
  // Adding 1000 and cutting the first digit pads the remainder to three places. For 1050 the
  // remainder 50 becomes "1050", then "050", and without its last zero "05", giving "1.05";
  // without the padding it would read "1.5".
  std::string frac = std::to_string(1000 + q % 1000).substr(1);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) out += "." + frac;
  return negative ? "-" + out : out;
}

// An unknown or empty code falls to S along with "standard", so each line carries a letter.
std::string vatLetter(std::string_view vatCode) {
  if (vatCode == "zero-rated") return "Z";
  if (vatCode == "exempt") return "E";
  return "S";
}

// Unlike vatLetter, an unknown code is shown as it stands and not taken for the standard rate. The
// percentages are fixed text, not worked out from the line.
std::string receiptTaxLabel(std::string_view vatCode) {
  if (vatCode == "standard") return "Standard 15.5%";
  if (vatCode == "zero-rated") return "Zero-rated 0%";
  if (vatCode == "exempt") return "Exempt";
  return std::string(vatCode);
}

// Makes one pass over the lines, naming each and adding it to its VAT group, then sets the
// payments against the total. Both ways of loading a sale end here, so the groups and the change
// are computed by one rule.
PrintSale printSaleOf(const data::SaleDocument& stored, const ProductLookup& product) {
  PrintSale out;
  out.sale = stored.sale;
  out.payments = stored.payments;
  // Maps a VAT code to its index in taxBreakdown. The map sorts by code, while the vector keeps
  // the order in which codes first appear, which is the order printed.
  std::map<std::string, std::size_t> group;
  for (const auto& l : stored.lines) {
    PrintSaleLine line{l, std::string(MISSING_PRODUCT_NAME), {}};
    // The placeholder name stays when the lookup finds nothing, and also when the caller passed an
    // empty function, which would throw if called.
    if (const auto p = product ? product(l.productId) : std::nullopt) line.productName = p->name;
    line.shownName = l.note && !base::trim(*l.note).empty() ? line.productName + " (" + *l.note + ")"
                                                            : line.productName;
    out.lines.push_back(std::move(line));
    // The size taken before the push is the index the new group will have. For a code seen before,
    // try_emplace leaves the old index alone and nothing is pushed.
    auto [it, fresh] = group.try_emplace(l.vatCode, out.taxBreakdown.size());
    if (fresh) out.taxBreakdown.push_back({l.vatCode});
    PrintTaxGroup& g = out.taxBreakdown[it->second];
    // Line totals include VAT, so net is what remains: a line of 1155 with 155 VAT adds 1000 net,
    // 155 VAT and 1155 gross.
    g.net += l.lineTotal - l.vatAmount;
    g.vat += l.vatAmount;
    g.gross += l.lineTotal;
  }
  std::int64_t paid = 0;
  // A payment may be in another currency, so its base amount is used when recorded; the plain
  // amount stands in when it is not.
  for (const auto& p : stored.payments) paid += p.amountBase.value_or(p.amount);
  // Negative when the payments fall short: 1000 paid on 1550 gives -550. The sign is kept here and
  // in the JSON; receiptView shows 0 instead.
  out.changeDue = paid - stored.sale.grandTotal;
  return out;
}

// The product name written out is shownName, with the note already in it. printSaleFromJson relies
// on this and takes the note off again.
json printSaleJson(const PrintSale& s) {
  json lines = json::array();
  for (const auto& l : s.lines) {
    lines.push_back({{"line", data::lineRowJson(l.line)},
                     {"product", {{"id", l.line.productId}, {"name", l.shownName}, {"hs_code", documentsOptText(l.line.hsCode)}}}});
  }
  json payments = json::array();
  for (const auto& p : s.payments) payments.push_back(data::paymentRowJson(p));
  json taxes = json::array();
  for (const auto& t : s.taxBreakdown) {
    taxes.push_back({{"vat_code", t.vatCode}, {"net", t.net}, {"vat", t.vat}, {"gross", t.gross}});
  }
  return json{{"sale", data::saleRowJson(s.sale)},
              {"lines", lines},
              {"payments", payments},
              {"taxBreakdown", taxes},
              {"changeDue", s.changeDue}};
}

namespace {

// The contains test must come before the index: on a const json, operator[] with a missing key is
// undefined behaviour. A value of another type reads as empty rather than throwing.
std::string textField(const json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// Keeps an absent value apart from an empty string, which textField does not.
data::OptText optField(const json& j, const char* key) {
  if (j.is_object() && j.contains(key) && j[key].is_string()) return j[key].get<std::string>();
  return std::nullopt;
}

// Accepts amounts that arrive as floating-point numbers and rounds them to whole units. Numbers
// written as strings are not converted and give none.
std::optional<std::int64_t> wholeField(const json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) return std::nullopt;
  const json& v = j[key];
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) return data::roundHalfAway(v.get<double>());
  return std::nullopt;
}

// Returns a reference, to the member itself or to one static null, so lookups can be chained
// through missing parents without copying. The result is valid for as long as the document passed
// in.
const json& member(const json& j, const char* key) {
  static const json none;
  return j.is_object() && j.contains(key) ? j[key] : none;
}

}  // namespace

// Rebuilds the stored rows and hands them to printSaleOf. The taxBreakdown and changeDue in the
// JSON are not read but worked out afresh from the lines and payments.
PrintSale printSaleFromJson(const json& v) {
  PrintSale out;
  const json& s = member(v, "sale");
  out.sale.id = textField(s, "id");
  out.sale.businessId = textField(s, "business_id");
  out.sale.branchId = textField(s, "branch_id");
  out.sale.tillId = textField(s, "till_id");
  out.sale.staffId = textField(s, "staff_id");
  out.sale.timestamp = textField(s, "timestamp");
  out.sale.currency = textField(s, "currency");
  out.sale.subtotal = wholeField(s, "subtotal").value_or(0);
  out.sale.vatTotal = wholeField(s, "vat_total").value_or(0);
  out.sale.grandTotal = wholeField(s, "grand_total").value_or(0);
  out.sale.discountTotal = wholeField(s, "discount_total").value_or(0);
  out.sale.fiscalReceiptNo = optField(s, "fiscal_receipt_no");
  // Set only when present, so that the row's own default status survives a view without one; the
  // sync status below is treated alike.
  if (const auto status = optField(s, "status")) out.sale.status = *status;
  out.sale.originalSaleId = optField(s, "original_sale_id");
  out.sale.customerId = optField(s, "customer_id");
  if (const auto sync = optField(s, "sync_status")) out.sale.syncStatus = *sync;
  if (member(s, "exchange_rate").is_number()) out.sale.exchangeRate = member(s, "exchange_rate").get<double>();
  out.sale.shiftId = optField(s, "shift_id");
  out.sale.voidedBy = optField(s, "voided_by");
  out.sale.approvedBy = optField(s, "approved_by");
  out.sale.voidReason = optField(s, "void_reason");
  out.sale.voidedAt = optField(s, "voided_at");
  // Made after the sale's fields are filled, because the result is built from this document: a
  // field set on out.sale later would not reach it.
  data::SaleDocument doc{out.sale, {}, {}};
  std::map<std::string, std::string> names;
  const json& lines = member(v, "lines");
  if (lines.is_array()) {
    for (const json& entry : lines) {
      const json& l = member(entry, "line");
      data::SaleLineRow row;
      row.id = textField(l, "id");
      row.saleId = out.sale.id;
      row.productId = textField(l, "product_id");
      // The whole thousandths are preferred as exact. The fallback scales units, so 1.5 becomes
      // 1500, and rounding removes the floating-point remainder.
      if (const auto milli = wholeField(l, "quantity_milli")) {
        row.quantityMilli = *milli;
      } else if (member(l, "quantity").is_number()) {
        row.quantityMilli = data::roundHalfAway(member(l, "quantity").get<double>() * 1000);
      }
      row.unitPrice = wholeField(l, "unit_price").value_or(0);
      row.discount = wholeField(l, "discount").value_or(0);
      // A line without a code is counted as standard, so it joins that VAT group instead of
      // forming one with an empty name.
      row.vatCode = textField(l, "vat_code").empty() ? "standard" : textField(l, "vat_code");
      row.vatAmount = wholeField(l, "vat_amount").value_or(0);
      row.lineTotal = wholeField(l, "line_total").value_or(0);
      row.cogs = wholeField(l, "cogs").value_or(0);
      row.vatRateBasisPoints = wholeField(l, "vat_rate_basis_points");
      row.hsCode = optField(l, "hs_code");
      row.note = optField(l, "note");
      row.creditedLineId = optField(l, "credited_line_id");
      const std::string name = textField(member(entry, "product"), "name");
      // These names take the place of the catalogue in the lookup below. Lines without a name are
      // left out, so printSaleOf gives them its placeholder.
      if (!name.empty()) names[row.productId] = name;
      doc.lines.push_back(std::move(row));
    }
  }
  const json& payments = member(v, "payments");
  if (payments.is_array()) {
    for (const json& p : payments) {
      data::PaymentRow row;
      row.id = textField(p, "id");
      row.saleId = out.sale.id;
      row.method = textField(p, "method");
      if (const auto channel = optField(p, "channel")) row.channel = *channel;
      row.amount = wholeField(p, "amount").value_or(0);
      row.currency = textField(p, "currency");
      row.reference = optField(p, "reference");
      row.fxRateId = optField(p, "fx_rate_id");
      // Left empty when absent, not 0: printSaleOf would count a 0 as a payment worth nothing,
      // while an empty value makes it use the amount.
      row.amountBase = wholeField(p, "amount_base");
      doc.payments.push_back(std::move(row));
    }
  }
  // A product record that names the line already carries the note, as the sale view shows it.
  PrintSale built = printSaleOf(doc, [&names](const std::string& id) -> std::optional<data::Product> {
    const auto it = names.find(id);
    if (it == names.end()) return std::nullopt;
    data::Product p;
    p.id = id;
    p.name = it->second;
    return p;
  });
  // Undoes a note added twice. With the name "Coffee (no sugar)" and the note "no sugar",
  // printSaleOf makes "Coffee (no sugar) (no sugar)"; here shownName goes back to "Coffee (no
  // sugar)" and productName is cut to "Coffee".
  for (auto& line : built.lines) {
    if (!line.line.note) continue;
    const std::string suffix = " (" + *line.line.note + ")";
    // The name must be longer than the suffix, so cutting it cannot leave an empty product name.
    if (line.productName.size() > suffix.size() && line.productName.ends_with(suffix)) {
      line.shownName = line.productName;
      line.productName.resize(line.productName.size() - suffix.size());
    }
  }
  return built;
}

std::string enGbDateTime(std::int64_t epochMs) {
  // In std::tm the month counts from 0 and the year from 1900, hence the additions below.
  const std::tm t = base::civil::localFields(epochMs);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d, %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// The length is tested first, which makes the fixed positions valid to read. With a trailing "Z"
// the text has 20 characters, so it is taken as an instant and converted to local time instead.
// The digits are checked for shape, not for range.
std::string fiscalDateText(std::string_view text) {
  // The fiscal receipt date is local time without a zone: its own digits are the printed time.
  if (text.size() == 19 && text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' &&
      text[16] == ':' && digits(text.substr(0, 4)) && digits(text.substr(5, 2)) && digits(text.substr(8, 2)) &&
      digits(text.substr(11, 2)) && digits(text.substr(14, 2)) && digits(text.substr(17, 2))) {
    return std::string(text.substr(8, 2)) + "/" + std::string(text.substr(5, 2)) + "/" +
           std::string(text.substr(0, 4)) + ", " + std::string(text.substr(11, 8));
  }
  if (const auto ms = base::instantMillis(text)) return enGbDateTime(*ms);
  return std::string(text);
}

// The comparison uses the collapsed forms, but the name returned is the owner's spelling with just
// its ends trimmed. A trading name "ACME  foods" beside the name "Acme Foods" gives none, so the
// receipt does not print it twice.
std::optional<std::string> distinctTradingName(const data::Business& business) {
  if (!business.tradingName) return std::nullopt;
  const std::string trading(base::trim(*business.tradingName));
  if (trading.empty() || collapsedLower(trading) == collapsedLower(business.name)) return std::nullopt;
  return trading;
}

// Receipts do not use this label: receiptPaymentLabel prints the stored id.
std::string paymentMethodLabel(std::string_view method) { return books::paymentMethodLabel(method); }

std::string receiptPaymentLabel(const data::PaymentRow& payment) {
  return payment.channel == "paynow_live" ? payment.method + " (Paynow)" : payment.method;
}

// The fiscal pointer may be null. A record whose type cannot be parsed is passed over, and the
// sale's status decides as if there were no record.
fiscal::FiscalReceiptType documentTypeOf(const data::SaleRow& sale, const fiscal::FiscalReceiptRecord* fiscal) {
  if (fiscal) {
    if (const auto t = fiscal::parseReceiptType(fiscal->receiptType)) return *t;
  }
  if (sale.status == "refunded") return fiscal::FiscalReceiptType::CreditNote;
  return fiscal::FiscalReceiptType::FiscalInvoice;
}

// Absent tax numbers become empty strings, which the receipt tests before printing them, while an
// address with no usable part stays absent.
std::optional<Buyer> buyerOf(const std::optional<data::Customer>& c) {
  if (!c) return std::nullopt;
  Buyer b{c->name, c->tin.value_or(""), c->vatNumber.value_or(""), std::nullopt};
  std::string address;
  for (const auto& part : {c->addressLine1, c->city}) {
    if (!part || base::trim(*part).empty()) continue;
    // The separator goes in only after an earlier part, so a city alone does not start with a
    // comma.
    if (!address.empty()) address += ", ";
    address += base::trimmed(*part);
  }
  if (!address.empty()) b.address = address;
  return b;
}

// Formats each amount once for the JSON, the printer and the HTML. The values are still unescaped;
// whoever places them in markup must escape them.
ReceiptView receiptView(const ReceiptInputs& in) {
  const auto& s = in.sale.sale;
  const auto& biz = in.business;
  ReceiptView v;
  v.businessName = biz.name;
  v.tradingName = distinctTradingName(biz);
  // A number kept on record by a business that is not registered for VAT is withheld.
  if (biz.vatRegistered && biz.vatNumber && !biz.vatNumber->empty()) v.vatNumber = biz.vatNumber;
  v.branchName = in.branch.name;
  v.branchAddress = in.branch.address;
  v.tillLabel = in.tillLabel;
  v.staffName = in.staffName;
  v.timestamp = s.timestamp;
  for (const auto& l : in.sale.lines) {
    v.lines.push_back({l.shownName, unitsText(l.line.quantityMilli), data::formatMinor(grossUnitPrice(l.line)),
                       data::formatMinor(l.line.lineTotal), vatLetter(l.line.vatCode)});
  }
  for (const auto& t : in.sale.taxBreakdown) {
    v.taxLines.push_back({receiptTaxLabel(t.vatCode), data::formatMinor(t.net), data::formatMinor(t.vat)});
  }
  v.subtotal = data::formatMoney(s.subtotal, s.currency);
  v.vatTotal = data::formatMoney(s.vatTotal, s.currency);
  v.discountTotal = data::formatMoney(s.discountTotal, s.currency);
  v.grandTotal = data::formatMoney(s.grandTotal, s.currency);
  for (const auto& p : in.sale.payments) {
    // Shown in the currency it was paid in, not converted, so these amounts need not add up to the
    // total when currencies are mixed.
    v.payments.push_back({receiptPaymentLabel(p), data::formatMoney(p.amount, p.currency), p.reference.value_or("")});
  }
  // A shortfall is shown as no change rather than as a negative sum.
  v.changeDue = data::formatMoney(std::max<std::int64_t>(0, in.sale.changeDue), s.currency);
  v.fiscalReceiptNo = s.fiscalReceiptNo;
  // The mere presence of a fiscal record is not enough: the receipt stays interim until the record
  // carries its verification code.
  v.interim = !fiscalised(in);
  v.showsVat = biz.vatRegistered;
  v.documentLabel = fiscal::fiscalDocumentTitle(documentTypeOf(s, in.fiscal ? &*in.fiscal : nullptr), biz.vatRegistered);
  v.tin = biz.tin;
  v.buyer = buyerOf(in.customer);
  v.reprint = in.reprintedAtMs.has_value();
  if (in.reprintedAtMs) v.reprintedAt = base::toIsoInstant(*in.reprintedAtMs);
  return v;
}

json receiptViewJson(const ReceiptView& v) {
  const auto opt = [](const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); };
  json lines = json::array();
  for (const auto& l : v.lines) {
    lines.push_back({{"name", l.name}, {"qty", l.qty}, {"unitPrice", l.unitPrice}, {"lineTotal", l.lineTotal},
                     {"vatCode", l.vatCode}});
  }
  json taxes = json::array();
  for (const auto& t : v.taxLines) taxes.push_back({{"label", t.label}, {"net", t.net}, {"vat", t.vat}});
  json payments = json::array();
  for (const auto& p : v.payments) {
    payments.push_back({{"label", p.label}, {"amount", p.amount}, {"reference", p.reference}});
  }
  // Stays null without a customer, so a page can tell that from a buyer with empty fields.
  json buyer = nullptr;
  if (v.buyer) {
    buyer = {{"name", v.buyer->name}, {"tin", v.buyer->tin}, {"vatNumber", v.buyer->vatNumber},
             {"address", opt(v.buyer->address)}};
  }
  return json{{"businessName", v.businessName}, {"tradingName", opt(v.tradingName)},
              {"vatNumber", opt(v.vatNumber)},       {"branchName", v.branchName},
              {"branchAddress", v.branchAddress},    {"tillLabel", v.tillLabel},
              {"staffName", v.staffName},            {"timestamp", v.timestamp},
              {"lines", lines},                      {"taxLines", taxes},
              {"subtotal", v.subtotal},              {"vatTotal", v.vatTotal},
              {"discountTotal", v.discountTotal},    {"grandTotal", v.grandTotal},
              {"payments", payments},                {"changeDue", v.changeDue},
              {"fiscalReceiptNo", opt(v.fiscalReceiptNo)}, {"interim", v.interim},
              {"documentLabel", v.documentLabel},    {"showsVat", v.showsVat},
              {"tin", opt(v.tin)},                   {"buyer", buyer},
              {"reprint", v.reprint},                {"reprintedAt", opt(v.reprintedAt)}};
}

ReceiptPrintData receiptPrintData(const ReceiptInputs& in) {
  const ReceiptView v = receiptView(in);
  ReceiptPrintData d;
  d.businessName = v.businessName;
  d.tradingName = v.tradingName.value_or("");
  d.address = v.branchAddress;
  d.vatNumber = v.vatNumber.value_or("");
  d.showsVat = v.showsVat;
  d.tillLabel = v.tillLabel;
  d.staffName = v.staffName;
  // Takes the fiscal date when there is one, in printed form; the view's timestamp is the sale's
  // raw text.
  d.timestamp = printedTimeOf(in);
  for (const auto& l : v.lines) d.lines.push_back({l.name, l.qty, l.unitPrice, l.lineTotal, l.vatCode});
  for (const auto& t : v.taxLines) d.taxLines.push_back({t.label, t.vat});
  d.subtotal = v.subtotal;
  d.vatTotal = v.vatTotal;
  d.grandTotal = v.grandTotal;
  for (const auto& p : v.payments) d.payments.push_back({p.label, p.amount, p.reference});
  d.changeDue = v.changeDue;
  // Tries the fiscal record's invoice number, then the number on the sale, then leaves it empty.
  d.fiscalReceiptNo = fiscalInvoiceNo(in).value_or(in.sale.sale.fiscalReceiptNo.value_or(""));
  d.interim = !fiscalised(in);
  d.reprint = v.reprint;
  if (in.reprintedAtMs) d.reprintedAt = enGbDateTime(*in.reprintedAtMs);
  d.footer = base::trimmed(in.business.receiptFooter.value_or(""));
  // The same condition as fiscalised, so a code and link are set exactly when interim is false.
  if (in.fiscal && in.fiscal->qrData && !in.fiscal->qrData->empty()) {
    d.verificationCode = fiscal::groupVerificationCode(*in.fiscal->qrData);
    d.qrLink = in.fiscal->qrCode.value_or("");
  }
  return d;
}

// Builds the receipt from top to bottom, with optional parts left out whole so that no empty rows
// appear. The class names match the style rules in receiptPrintHtml, and the two must change
// together.
std::string receiptElementHtml(const ReceiptInputs& in) {
  const ReceiptView v = receiptView(in);
  // Both helpers escape their texts but not the class, so cls must remain a literal from this
  // code.
  const auto row = [](std::string_view left, std::string_view right, std::string_view cls = "") {
    return std::string("<div class=\"r-row") + (cls.empty() ? "" : " ") + std::string(cls) + "\"><span>" + documentsEsc(left) +
           "</span><span>" + documentsEsc(right) + "</span></div>";
  };
  const auto p = [](std::string_view text, std::string_view cls = "") {
    return std::string("<div") + (cls.empty() ? "" : " class=\"" + std::string(cls) + "\"") + ">" + documentsEsc(text) +
           "</div>";
  };
  const std::string rule = "<hr class=\"r-rule\">";
  std::string h = "<div id=\"receipt-print\" class=\"receipt\">";
  if (v.reprint) {
    h += p("*** COPY ***", "r-center r-strong");
    if (in.reprintedAtMs) h += p("Copy issued " + enGbDateTime(*in.reprintedAtMs), "r-center");
    h += rule;
  }
  if (in.business.logo && !in.business.logo->empty()) {
    // Escaped because it sits inside a quoted attribute, where a quotation mark in the value would
    // end it early.
    h += "<div class=\"r-center\"><img class=\"r-logo\" alt=\"\" src=\"" + documentsEsc(*in.business.logo) + "\"></div>";
  }
  h += p(v.businessName, "r-center r-strong");
  if (v.tradingName) h += p(*v.tradingName, "r-center");
  if (!v.branchAddress.empty()) h += p(v.branchAddress, "r-center");
  if (v.vatNumber) h += p("VAT No: " + *v.vatNumber, "r-center");
  if (v.tin && !v.tin->empty()) h += p("TIN: " + *v.tin, "r-center");
  h += rule + p(v.documentLabel, "r-center r-strong") + rule;
  if (v.buyer) {
    h += p("BUYER", "r-strong") + p(v.buyer->name);
    if (!v.buyer->tin.empty()) h += p("TIN: " + v.buyer->tin);
    if (!v.buyer->vatNumber.empty()) h += p("VAT: " + v.buyer->vatNumber);
    if (v.buyer->address) h += p(*v.buyer->address);
    h += rule;
  }
  h += row(v.tillLabel, v.staffName) + p(printedTimeOf(in)) + rule;
  for (const auto& l : v.lines) {
    h += row(l.name, l.lineTotal);
    // The two bytes are the multiplication sign in UTF-8. The space after them also ends the hex
    // escape, which would otherwise take in a following hex digit.
    h += p(l.qty + " \xC3\x97 " + l.unitPrice + " [" + l.vatCode + "]", "r-detail");
  }
  h += rule + row("Subtotal", v.subtotal);
  // A business not registered for VAT shows neither the rates nor the VAT total; the subtotal and
  // total are printed in both cases.
  if (v.showsVat) {
    for (const auto& t : v.taxLines) h += row(t.label + " VAT", t.vat);
    h += row("VAT total", v.vatTotal);
  }
  h += row("TOTAL", v.grandTotal, "r-strong") + rule;
  for (const auto& pay : v.payments) {
    h += row(pay.reference.empty() ? pay.label : pay.label + " (" + pay.reference + ")", pay.amount);
  }
  h += row("Change", v.changeDue) + rule;
  if (in.fiscal && in.fiscal->qrData && !in.fiscal->qrData->empty()) {
    if (in.fiscal->qrCode && !in.fiscal->qrCode->empty()) {
      h += "<div class=\"r-center\"><img class=\"r-qr\" alt=\"Verification QR code\" src=\"" +
           documentsEsc(qrImage(*in.fiscal->qrCode, 3)) + "\"></div>";
    }
    h += p("Verification code", "r-center") + p(fiscal::groupVerificationCode(*in.fiscal->qrData), "r-center r-code");
  }
  // The fiscal invoice number comes first. Without it, an interim receipt calls the sale's number
  // just "Receipt", and a signed one calls it "Fiscal Receipt" or says that it is pending.
  if (const auto inv = fiscalInvoiceNo(in)) {
    h += p("Invoice: " + *inv, "r-center");
  } else if (v.interim) {
    if (v.fiscalReceiptNo) h += p("Receipt: " + *v.fiscalReceiptNo, "r-center");
  } else {
    h += p(v.fiscalReceiptNo ? "Fiscal Receipt: " + *v.fiscalReceiptNo : std::string("Fiscal receipt pending"),
           "r-center");
  }
  if (v.interim) h += p(std::string(INTERIM_RECEIPT), "r-center r-strong");
  const std::string footer(base::trim(in.business.receiptFooter.value_or("")));
  if (!footer.empty()) h += p(footer, "r-center");
  h += p("Powered by Kestro POS", "r-center r-small") + "</div>";
  return h;
}

// Escapes the title but inserts body and css as they are, so callers must pass finished markup
// whose values are already escaped.
std::string htmlPage(std::string_view title, std::string_view body, std::string_view css) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + documentsEsc(title) + "</title><style>" +
         std::string(css) + "</style></head><body>" + std::string(body) + "</body></html>";
}

// The element goes in unchanged and must come from receiptElementHtml or be escaped likewise.
std::string receiptPrintHtml(std::string_view elementHtml, std::int64_t paperWidthMm) {
  // Paper up to 58 mm gets a 48 mm column in 10px type and wider paper 72 mm in 12px, so the
  // default of 80 takes the wide form. A width of 0 or less counts as narrow.
  const bool narrow = paperWidthMm <= 58;
  const std::string css =
      std::string("body { margin: 0; padding: 6px 8px; background: #fff; color: #000; font-family: \"Segoe UI\", "
                  "Roboto, Helvetica, Arial, sans-serif; font-size: ") +
      (narrow ? "10px" : "12px") + "; width: " + (narrow ? "48mm" : "72mm") +
      "; }\n.r-row { display: flex; justify-content: space-between; gap: 8px; }\n"
      ".r-rule { border: 0; border-top: 1px solid #000; margin: 6px 0; }\n"
      ".r-center { text-align: center; }\n.r-strong { font-weight: bold; }\n.r-small { font-size: 0.85em; }\n"
      ".r-detail { padding-left: 8px; }\n.r-code { font-family: monospace; }\nimg { max-width: 100%; }\n";
  return htmlPage("Receipt", elementHtml, css);
}

}  // namespace kestro::documents
