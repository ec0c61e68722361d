// The fiscal document: its wire form (`FdmsReceipt`), the pieces it is built from, and the pure
// rules that number, date, chain, sign and check it.
//
// Inside the program every amount is integer cents, every quantity thousandths and every rate
// basis points; only the wire form turns them into decimal numbers of units, through the exact
// decimal writer. Everything here is pure and thread-safe; the database side is FiscalService.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fiscal/receipt_crypto.h"
#include "app/fiscal/receipt_json.h"
#include "app/fiscal/receipt_time.h"

namespace kestro::fiscal {

// ---- Vocabulary -------------------------------------------------------------------------------

enum class FiscalReceiptType { FiscalInvoice, CreditNote, DebitNote };
std::string_view receiptTypeName(FiscalReceiptType t);  // "FiscalInvoice", …
std::optional<FiscalReceiptType> parseReceiptType(std::string_view name);

// In their fixed order, which is also the order of the balance counters.
enum class MoneyType { Cash, Card, MobileWallet, Coupon, Credit, BankTransfer, Other };
inline constexpr std::array<MoneyType, 7> MONEY_TYPES = {
    MoneyType::Cash,   MoneyType::Card,         MoneyType::MobileWallet, MoneyType::Coupon,
    MoneyType::Credit, MoneyType::BankTransfer, MoneyType::Other};
std::string_view moneyTypeName(MoneyType m);
std::optional<MoneyType> parseMoneyType(std::string_view name);
// A till payment method: "cash" Cash, "card" Card, "ecocash"/"innbucks" MobileWallet, else Other.
MoneyType moneyTypeFor(std::string_view method);

// `FiscalReceiptStatus` values as stored.
namespace receipt_status {
inline constexpr std::string_view pending = "pending";
inline constexpr std::string_view queued = "queued";
inline constexpr std::string_view rejected = "rejected";
inline constexpr std::string_view accepted = "accepted";
inline constexpr std::string_view submitted = "submitted";  // older word for accepted; read only
inline constexpr std::string_view notApplicable = "not_applicable";
inline constexpr std::string_view stranded = "stranded";
}  // namespace receipt_status

// VAT codes of products and sale lines.
inline constexpr std::string_view VAT_STANDARD = "standard";
inline constexpr std::string_view VAT_ZERO_RATED = "zero-rated";
inline constexpr std::string_view VAT_EXEMPT = "exempt";

// ---- The document ----------------------------------------------------------------------------

struct ReceiptLine {
  std::string receiptLineType = "Sale";
  std::int64_t receiptLineNo = 1;
  std::optional<std::string> receiptLineHSCode;
  std::string receiptLineName;
  std::optional<std::int64_t> receiptLinePriceCents;  // absent unless exact (exactUnitPrice)
  std::int64_t receiptLineQuantityMilli = 0;
  std::int64_t receiptLineTotalCents = 0;
  std::optional<int> taxPercentBp;  // absent for exempt
  std::int64_t taxID = 0;
};

// A tax group in minor units; `taxPercentBp` absent means exempt.
struct ReceiptTax {
  std::int64_t taxId = 0;
  std::optional<std::string> taxCode;
  std::optional<int> taxPercentBp;
  std::int64_t taxAmountCents = 0;
  std::int64_t salesAmountWithTaxCents = 0;
  friend bool operator==(const ReceiptTax&, const ReceiptTax&) = default;
};

struct ReceiptPayment {
  MoneyType moneyTypeCode = MoneyType::Cash;
  std::int64_t paymentAmountCents = 0;
  friend bool operator==(const ReceiptPayment&, const ReceiptPayment&) = default;
};

struct BuyerContacts {
  std::optional<std::string> phoneNo;
  std::optional<std::string> email;
};
struct BuyerAddress {
  std::optional<std::string> street;
  std::optional<std::string> city;
};
struct BuyerData {
  std::string buyerRegisterName;
  std::string buyerTIN;
  std::optional<std::string> VATNumber;
  std::optional<BuyerContacts> buyerContacts;
  std::optional<BuyerAddress> buyerAddress;
};

// The document a credit or debit note adjusts (`creditDebitNote`).
struct CreditDebitNote {
  std::int64_t deviceID = 0;
  std::int64_t receiptGlobalNo = 0;
  std::int64_t fiscalDayNo = 0;
  friend bool operator==(const CreditDebitNote&, const CreditDebitNote&) = default;
};

struct FdmsReceipt {
  std::int64_t deviceID = 0;
  FiscalReceiptType receiptType = FiscalReceiptType::FiscalInvoice;
  std::string receiptCurrency;
  std::int64_t receiptCounter = 0;
  std::int64_t receiptGlobalNo = 0;
  std::string invoiceNo;
  std::string receiptDate;
  bool receiptLinesTaxInclusive = true;
  std::vector<ReceiptLine> receiptLines;
  std::vector<ReceiptTax> receiptTaxes;
  std::vector<ReceiptPayment> receiptPayments;
  std::int64_t receiptTotalCents = 0;
  std::optional<BuyerData> buyerData;
  std::int64_t fiscalDayNo = 0;
  std::optional<std::string> receiptNotes;  // written on credit and debit notes only
  std::optional<CreditDebitNote> creditDebitNote;  // likewise

  // The frozen JSON: keys in their fixed order, absent values left out, amounts in units.
  JsonValue toJsonValue() const;
  std::string toJson() const { return toJsonValue().write(); }
};

// What a stored payload yields to the counters, chains and repairs.
struct PayloadFacts {
  std::int64_t deviceId = 0;  // 0 when missing
  std::vector<ReceiptTax> taxes;
  std::vector<ReceiptPayment> payments;  // money type Cash when missing
};
std::optional<PayloadFacts> readPayloadFacts(std::string_view payloadJson);
// The same facts of a payload already parsed; none when it is not an object.
std::optional<PayloadFacts> readPayloadFacts(const JsonValue& payload);

// ---- Tax groups and ids ----------------------------------------------------------------------

// One tax the gateway accepts, as far as tax ids go (from the till's `applicable_taxes_json`).
struct TaxTableEntry {
  std::int64_t taxId = 0;
  std::optional<int> percentBp;  // absent: exempt
};
// Reads the stored table (a JSON list of taxes with `taxID`/`taxId`/`id` and
// `taxPercent`/`percent`); entries without an id are dropped; unreadable text gives none.
std::vector<TaxTableEntry> taxTableFromJson(std::string_view applicableTaxesJson);

// From a rate key ("exempt", or the percent × 100 as digits: "1550") to the tax id used.
using OriginalTaxIds = std::map<std::string, std::int64_t>;
std::string taxRateKey(std::optional<int> percentBp);

// `basisPointsToPercent`: 1550 is "15.5"; absent stays absent.
std::optional<std::string> basisPointsToPercent(std::optional<int> bp);

// An empty table means no table is known.
std::int64_t taxIdFor(std::optional<int> percentBp, std::string_view vatCode,
                      const std::vector<TaxTableEntry>& applicableTaxes);
std::int64_t taxIdForRate(std::optional<int> percentBp, std::string_view vatCode,
                          const std::vector<TaxTableEntry>& applicableTaxes,
                          const OriginalTaxIds& originalTaxIds);

struct TaxGroupLine {
  std::optional<int> rateBp;  // absent: exempt
  std::string vatCode;
  std::int64_t vatCents = 0;
  std::int64_t totalCents = 0;  // tax-inclusive
};
std::vector<ReceiptTax> receiptTaxGroups(const std::vector<TaxGroupLine>& lines,
                                         const std::vector<TaxTableEntry>& applicableTaxes,
                                         const OriginalTaxIds& originalTaxIds = {});

// ---- Payments, buyer, lines ------------------------------------------------------------------

struct TenderPayment {
  std::string method;
  std::int64_t amountCents = 0;
};
// Change comes off cash first (last cash payment backwards), then off the others; a shortfall
// is sold on account as Credit.
std::vector<ReceiptPayment> receiptPaymentsFor(const std::vector<TenderPayment>& payments,
                                               std::int64_t totalCents);

// The customer fields the buyer block reads.
struct FiscalCustomer {
  std::string name;
  std::optional<std::string> tin;
  std::optional<std::string> vatNumber;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> addressLine1;
  std::optional<std::string> city;
};
std::optional<BuyerData> buyerDataFor(const std::optional<FiscalCustomer>& customer);
std::optional<std::string> noTinNotice(const std::optional<FiscalCustomer>& customer);

// The unit price in cents when the line total divides exactly by the quantity.
std::optional<std::int64_t> exactUnitPrice(std::int64_t lineTotalCents, std::int64_t quantityMilli);

// ---- Checks ----------------------------------------------------------------------------------

struct FieldCheck {
  bool ok = true;
  std::string error;
};
struct HsCodeCheck {
  bool ok = true;
  std::string error;
  bool required = false;
};
struct Readiness {
  bool ok = true;
  std::string reason;
};
struct HsProduct {
  std::string name;
  std::optional<std::string> hsCode;
  std::string vatCode;
};

HsCodeCheck checkHsCode(std::string_view code, bool vatRegistered,
                        std::optional<int> declaredPercentBp);
std::optional<int> declaredTaxPercent(std::string_view vatCode, bool vatRegistered,
                                      int standardPercentBp);
Readiness hsCodeReadiness(const HsProduct& product, bool vatRegistered, int standardPercentBp);
FieldCheck checkTin(std::string_view text);
FieldCheck checkVatNumber(std::string_view text);

inline constexpr int creditNoteMonths = 12;
// A document dated (local date or date-time) at or after now minus 12 calendar months.
bool withinCreditNoteMonths(std::string_view documentDate, TimePoint now);

std::string fiscalDocumentTitle(FiscalReceiptType type, bool vatRegistered);

// ---- Recording steps -------------------------------------------------------------------------

// "000123", or "INV-000123" with a non-blank prefix; counters above 999999 keep every digit.
std::string invoiceNumberOf(std::int64_t counter, std::optional<std::string_view> prefix);

// `nextReceiptDate`: the moment's local date-time, unless it is not later than the latest
// receipt date of the till or the day's opening (ISO instant); then the later of those plus one
// second. Values that do not read as dates are passed over.
std::string nextReceiptDate(TimePoint moment, std::optional<std::string_view> latestReceiptDate,
                            std::optional<std::string_view> dayOpenedAt);

std::string receiptSignatureSource(std::int64_t deviceId, FiscalReceiptType type,
                                   std::string_view currency, std::int64_t receiptGlobalNo,
                                   std::string_view receiptDate, std::int64_t totalCents,
                                   std::vector<ReceiptTax> taxes,
                                   std::optional<std::string_view> previousHash);

// `verificationUrl`: <qrUrl without trailing "/">/<device id, 10 digits><ddMMyyyy>
// <global no, 10 digits><code upper-cased>.
std::string verificationUrl(std::string_view qrUrl, std::int64_t deviceId, LocalDateTime date,
                            std::int64_t receiptGlobalNo, std::string_view verificationCode);

// What `submissionBody` adds to a queued document's frozen payload.
struct SubmissionParts {
  std::string payloadJson;
  std::optional<std::string> previousReceiptHash;
  std::optional<std::string> receiptHash;
  std::optional<std::string> deviceSignature;
  std::optional<std::string> creditedReceiptId;  // the gateway's id of the adjusted document
};
// The payload text with `previousReceiptHash`, `creditDebitNote.receiptID` and
// `receiptDeviceSignature` added; every byte of the payload itself is kept. Throws FiscalError
// when the stored payload does not read as a JSON object.
std::string submissionBody(const SubmissionParts& parts);

// Small text helpers shared by the fiscal files.
bool isBlank(const std::optional<std::string>& text);

}  // namespace kestro::fiscal
