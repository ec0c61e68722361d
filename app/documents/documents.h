// What a receipt shows and prints: the stored sale as the printers read it (`PrintSale`), the
// receipt's view (`receiptView`), its on-screen element as HTML, its thermal texts
// (`receiptPrintData`), and the date and label helpers the documents share.
//
// Every text placed into HTML here is escaped; the printer texts go through the ESC/POS
// builder's own filter. Times are written in the machine's time zone, which the counter keeps
// as the branch's. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/documents/missing_product.h"
#include "app/documents/receipt_print.h"
#include "app/data/core_repository_records.h"
#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/receipt.h"

namespace kestro::documents {

struct PrintSaleLine {
  data::SaleLineRow line;
  std::string productName;  // the product's name, "(item no longer in catalogue)" when gone
  std::string shownName;    // "<name> (<note>)" when the line has a note
};

struct PrintTaxGroup {
  std::string vatCode;  // standard, zero-rated or exempt
  std::int64_t net = 0;
  std::int64_t vat = 0;
  std::int64_t gross = 0;
};

// A stored sale with what its documents need: lines with their products' names, payments, the
// VAT per code in order of first appearance, and the change (payments less the total).
struct PrintSale {
  data::SaleRow sale;
  std::vector<PrintSaleLine> lines;
  std::vector<data::PaymentRow> payments;
  std::vector<PrintTaxGroup> taxBreakdown;
  std::int64_t changeDue = 0;
};

using ProductLookup = std::function<std::optional<data::Product>(const std::string& productId)>;
PrintSale printSaleOf(const data::SaleDocument& stored, const ProductLookup& product);
// The sale as a page reads it: {sale, lines: [{line, product: {id, name, hs_code}}], payments,
// taxBreakdown, changeDue}, rows under their column names.
nlohmann::json printSaleJson(const PrintSale& sale);
// The same shape read back (a SaleView as checkout hands it to the till): rows under their
// column names; a line's quantity from `quantity_milli`, else the units of `quantity`; a
// missing product's name "(item no longer in catalogue)". Fields missing or of the wrong type
// read as empty or 0.
PrintSale printSaleFromJson(const nlohmann::json& saleView);

// Gross price of one unit: line total ÷ quantity, halves away from zero; the whole total for
// a quantity of 0.
std::int64_t grossUnitPrice(const data::SaleLineRow& line);
// Units without trailing zeros: 1500 gives "1.5".
std::string unitsText(std::int64_t quantityMilli);
// S, Z or E.
std::string vatLetter(std::string_view vatCode);
// "Standard 15.5%", "Zero-rated 0%", "Exempt", else the code.
std::string receiptTaxLabel(std::string_view vatCode);

// "15/12/2026, 18:12:05" for a local "2026-12-15T18:12:05" exactly; any other instant text as
// the en-GB date and time in the machine's zone; unreadable text as it is.
std::string fiscalDateText(std::string_view text);
// The en-GB date and time of an instant in the machine's zone.
std::string enGbDateTime(std::int64_t epochMs);
// The trading name when it differs from the name once blanks are collapsed and case ignored.
std::optional<std::string> distinctTradingName(const data::Business& business);
// cash "Cash", bank "Bank transfer", …; any other id as it is.
std::string paymentMethodLabel(std::string_view method);
// The method id as stored, with " (Paynow)" for the channel paynow_live.
std::string receiptPaymentLabel(const data::PaymentRow& payment);
// The type of the sale's document: its fiscal record's, else a credit note for a refund, else
// a fiscal invoice.
fiscal::FiscalReceiptType documentTypeOf(const data::SaleRow& sale, const fiscal::FiscalReceiptRecord* fiscal);

struct Buyer {
  std::string name;
  std::string tin;
  std::string vatNumber;
  std::optional<std::string> address;  // address line 1 and city joined with ", "
};
std::optional<Buyer> buyerOf(const std::optional<data::Customer>& customer);

struct ReceiptViewLine {
  std::string name, qty, unitPrice, lineTotal, vatCode;
};
struct ReceiptViewTax {
  std::string label, net, vat;
};
struct ReceiptViewPayment {
  std::string label, amount, reference;
};

struct ReceiptView {
  std::string businessName;
  std::optional<std::string> tradingName;
  std::optional<std::string> vatNumber;
  std::string branchName, branchAddress, tillLabel, staffName, timestamp;
  std::vector<ReceiptViewLine> lines;
  std::vector<ReceiptViewTax> taxLines;
  std::string subtotal, vatTotal, discountTotal, grandTotal;
  std::vector<ReceiptViewPayment> payments;
  std::string changeDue;
  std::optional<std::string> fiscalReceiptNo;
  bool interim = true;
  std::string documentLabel;
  bool showsVat = false;
  std::optional<std::string> tin;
  std::optional<Buyer> buyer;
  bool reprint = false;
  std::optional<std::string> reprintedAt;
};

// Everything a receipt is made from.
struct ReceiptInputs {
  const PrintSale& sale;
  const data::Business& business;
  const data::Branch& branch;
  std::string tillLabel;
  std::string staffName;
  std::optional<std::int64_t> reprintedAtMs;  // a copy: when it was made
  std::optional<data::Customer> customer;
  std::optional<fiscal::FiscalReceiptRecord> fiscal;
};

ReceiptView receiptView(const ReceiptInputs& in);
nlohmann::json receiptViewJson(const ReceiptView& view);
// The thermal receipt's texts: the view, the printed time (the fiscal record's receipt date,
// else the sale's), the copy's time, the footer, the fiscal number, the verification code and
// the verification link of a signed document.
ReceiptPrintData receiptPrintData(const ReceiptInputs& in);
// The on-screen receipt, the element "receipt-print", every value escaped.
std::string receiptElementHtml(const ReceiptInputs& in);
// A whole page of the receipt element for the print dialog, sized for the paper.
std::string receiptPrintHtml(std::string_view elementHtml, std::int64_t paperWidthMm = 80);
// "<!doctype html>", a head with the charset, title and style sheet, and the body.
std::string htmlPage(std::string_view title, std::string_view body, std::string_view css);

}  // namespace kestro::documents
