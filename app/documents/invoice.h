// The A4 fiscal invoice (and credit and debit note) of a sale: the document's contents
// (`buildInvoiceDocument`), its page (`invoiceLayout`), the page in the business's own style
// (`invoiceHtml`), and the sample the Document Design screen previews. Every value placed into
// the page is escaped. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/documents/doc_style.h"
#include "app/documents/documents.h"

namespace kestro::documents {

struct InvoiceSupplier {
  std::string name;
  std::optional<std::string> tradingName;
  std::string address;
  std::string tin;
  std::string vatNumber;  // empty unless VAT-registered
  std::string phone;
  std::string email;
  std::string logo;  // a data address, or empty
  std::string logoPosition = "left";
  double logoWidthMm = 0;
  DocStyle style;
};

struct InvoiceFiscal {
  std::string deviceId;  // empty when the till has none
  std::string deviceSerial;
  std::string fiscalDay;
  std::string receiptNo;  // the receipt's global number
  std::string verificationCode;  // grouped
  std::string qrImage;           // a data address, or empty
};

struct InvoiceLine {
  std::string description, hsCode, qty, unitPrice, tax, amount;
};
struct InvoiceTax {
  std::string label, taxable, tax;
};
struct InvoiceAmountRow {
  std::string label, amount;
};

struct InvoiceDocument {
  std::string documentLabel;
  bool isCopy = false;
  std::string copiedAt;
  InvoiceSupplier supplier;
  std::optional<Buyer> buyer;
  std::string invoiceNo;
  std::string issuedAt;
  std::string currency;
  std::optional<InvoiceFiscal> fiscal;
  std::vector<InvoiceLine> lines;
  std::vector<InvoiceTax> taxes;
  bool showsVat = false;
  std::string subtotal, vatTotal, total;
  std::vector<InvoiceAmountRow> payments;
  std::string notice;
  bool interim = false;  // no verification code: says INTERIM_RECEIPT under the title
  std::vector<data::PaymentDetail> banking;
  std::string terms;
};

struct InvoiceInputs {
  const PrintSale& sale;
  const data::Business& business;
  const data::Branch& branch;
  const data::Till* till = nullptr;
  std::optional<fiscal::FiscalReceiptRecord> fiscal;
  std::optional<std::int64_t> fiscalDayNo;  // the number of the fiscal record's day
  std::optional<data::Customer> customer;
  std::optional<std::int64_t> copiedAtMs;
  std::vector<data::PaymentDetail> paymentDetails;
};

inline constexpr std::string_view UNREGISTERED_NOTICE =
    "This device is not yet registered with ZIMRA, so this document carries no fiscal verification code. It is a "
    "record of the sale and is not a fiscal tax invoice.";
inline constexpr std::string_view UNSENT_NOTICE =
    "This invoice has been issued and signed but has not yet been transmitted to ZIMRA. It will be sent "
    "automatically when the device is next online.";
inline constexpr std::string_view SAMPLE_NOTICE =
    "This is a sample used to preview the layout of your letterhead. It is not a record of any sale and has not "
    "been sent to ZIMRA.";

InvoiceDocument buildInvoiceDocument(const InvoiceInputs& in);
// "15.5%" standard, "0%" zero-rated, "Exempt" exempt when VAT-registered; "0%" otherwise.
std::string taxRateText(std::string_view vatCode, bool vatRegistered);
// "VAT 15.5%", "Zero-rated", "Exempt", else the code.
std::string invoiceTaxLabel(std::string_view vatCode);
// The page of the document, without the business's style.
std::string invoiceLayout(const InvoiceDocument& doc);
// invoiceLayout with the supplier's style and the document's terms.
std::string invoiceHtml(const InvoiceDocument& doc);
// The print job's name: "<documentLabel> <invoiceNo>".
std::string invoiceJobName(const InvoiceDocument& doc);
// A sample invoice of the business with its own letterhead; `seed` picks the sample numbers.
InvoiceDocument sampleDocument(const data::Business& business, const data::Branch* branch, std::uint64_t seed);

}  // namespace kestro::documents
