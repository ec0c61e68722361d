// The figures of a VAT 7 return for one period and one currency, taken from the fiscal
// documents exactly as they were submitted, the input tax of the purchases recorded here, the
// reconciliation of the period's documents against the fiscal record, and the A4 working paper
// for a practitioner.
//
// Everything here is pure: the inputs come from the `tax` service (tax_service.h) and nothing is
// read, filed or sent. Amounts are integer cents in the return's currency, dates "YYYY-MM-DD".
// Every output says it is unreviewed; none of it is a return.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::fiscal {

// ---- Output side ----

struct Vat7TaxGroup {
  std::int64_t taxId = 0;
  std::optional<int> percentBp;  // absent: exempt
  std::int64_t taxCents = 0;
  std::int64_t inclusiveCents = 0;  // the group's amount with its tax
};

struct Vat7Customer {
  std::string name;
  std::string tin;
  std::string vatNumber;
};

// One fiscal document of the till. A payload that could not be read leaves `readable` false
// and no tax groups: it is named in the reconciliation, never dropped silently.
struct Vat7Document {
  std::string receiptType;  // FiscalInvoice, CreditNote or DebitNote; anything else reads as an invoice
  std::int64_t receiptGlobalNo = 0;
  std::string invoiceNo;
  std::string receiptDate;
  std::string status;
  std::optional<std::string> fdmsReceiptId;
  // An invoice whose sale is voided in the books with no credit note issued against it. A void's
  // credit note, and the invoice it credits, are not: the credit note takes it off the return.
  bool voided = false;
  std::string saleId;                        // the document's own row of `sale`
  std::optional<std::string> originalSaleId;  // a credit or debit note: the sale it corrects
  std::optional<Vat7Customer> customer;
  std::vector<Vat7TaxGroup> taxes;
  bool readable = true;
};

struct Vat7Day {
  std::int64_t fiscalDayNo = 0;
  bool closeConfirmed = false;
  std::optional<std::string> closeErrorCode;
};

struct Vat7Input {
  std::string periodStart;
  std::string periodEnd;
  std::string currency;
  std::vector<Vat7Document> documents;  // in global-number order
  std::vector<Vat7Day> days;
  // The global numbers the till's documents in other currencies carry in the period: the
  // device numbers every document in one sequence, so these are not gaps.
  std::vector<std::int64_t> otherCurrencyNumbers;
};

struct VatBucket {
  std::int64_t exclusiveCents = 0;
  std::int64_t vatCents = 0;
  friend bool operator==(const VatBucket&, const VatBucket&) = default;
};

struct RegisterEntry {
  std::int64_t receiptGlobalNo = 0;
  std::string invoiceNo;
  std::string status;      // unaccepted entries only
  std::int64_t taxCents = 0;  // voided entries only
};

struct DocumentRegister {
  std::int64_t documentCount = 0;
  std::int64_t acceptedCount = 0;
  std::optional<std::int64_t> globalNoFrom;
  std::optional<std::int64_t> globalNoTo;
  std::vector<std::int64_t> gaps;
  std::vector<RegisterEntry> unaccepted;
  std::vector<RegisterEntry> preRegistration;
  std::vector<Vat7Day> daysNotConfirmed;
  std::vector<RegisterEntry> voidedInBooks;
  std::vector<RegisterEntry> unreadable;  // payload could not be read, so its tax is missing
  bool clean = true;
};

struct OutputTaxReport {
  std::string periodStart;
  std::string periodEnd;
  std::string currency;
  VatBucket standardRated;
  VatBucket zeroRated;
  VatBucket exempt;
  VatBucket creditNotes;  // positive amounts, taken off
  VatBucket debitNotes;
  std::int64_t netOutputTaxCents = 0;
  std::int64_t netSuppliesExclusiveCents = 0;
  DocumentRegister reconciliation;
};

OutputTaxReport outputTaxReport(const Vat7Input& input);
DocumentRegister documentRegister(const Vat7Input& input);
// One sentence on whether the period ties to the fiscal record, naming the device.
std::string registerSummary(const DocumentRegister& reg, std::optional<std::int64_t> deviceId);

// ---- Input side ----

struct InputTaxDocument {
  std::string source;  // expense, goods or bad_debt
  std::string sourceId;
  std::string date;
  std::string supplierName;
  std::string supplierVatNumber;
  std::string invoiceNo;
  std::string currency;
  std::int64_t netCents = 0;
  std::int64_t vatCents = 0;
  bool claimable = false;
  std::string description;
  std::optional<std::string> vatCode;  // goods: the product's VAT code
};

struct InputTaxInput {
  std::string periodStart;
  std::string periodEnd;
  std::string currency;
  std::vector<InputTaxDocument> documents;
};

struct NetAndVat {
  std::int64_t netCents = 0;
  std::int64_t vatCents = 0;
  friend bool operator==(const NetAndVat&, const NetAndVat&) = default;
};

struct InputTaxInvoice {
  std::string supplierName;
  std::string supplierVatNumber;
  std::string invoiceNo;
  std::string date;
  std::string currency;
  std::int64_t netCents = 0;
  std::int64_t vatCents = 0;
  bool claimable = false;
  int lines = 0;
  std::optional<std::string> problem;
};

struct InputTaxSummary {
  std::string periodStart;
  std::string periodEnd;
  std::string currency;
  NetAndVat claimable;
  NetAndVat unsupported;
  NetAndVat notClaimed;
  NetAndVat totalSpend;
  std::vector<InputTaxInvoice> invoices;
  std::vector<std::string> problems;
  bool clean = true;
};

struct NetVatPosition {
  std::int64_t outputTaxCents = 0;
  std::int64_t inputTaxCents = 0;
  std::int64_t netCents = 0;
  bool payable = true;
};

// Why a claim cannot be supported by a tax invoice; none when it can or needs none.
std::optional<std::string> inputTaxProblem(const InputTaxDocument& doc);
InputTaxSummary inputTaxSummary(const InputTaxInput& input);
NetVatPosition netVatPosition(std::int64_t outputTaxCents, const InputTaxSummary* summary);

// ---- The working paper ----

struct WorkingPaperBusiness {
  std::string name;
  std::string tradingName;
  std::string tin;
  std::string vatNumber;
  std::string address;
};

struct BadDebtsRecovered {
  std::int64_t outputTaxCents = 0;
  std::int64_t count = 0;
};

struct WorkingPaperInput {
  WorkingPaperBusiness business;
  std::optional<std::int64_t> deviceId;
  bool gatewayIsTest = false;
  OutputTaxReport report;
  std::optional<BadDebtsRecovered> badDebtsRecovered;
  std::vector<Vat7Document> documents;
  std::optional<InputTaxSummary> input;  // none: output tax only
  std::string producedAt;                // the date it was produced, "YYYY-MM-DD"
};

// The A4 page set, every text escaped for HTML.
std::string vatWorkingPaper(const WorkingPaperInput& in);

// Whether the till's gateway address (blank: the production one) is not the production one.
bool gatewayIsTest(const std::optional<std::string>& gatewayUrl, std::string_view productionUrl);

}  // namespace kestro::fiscal
