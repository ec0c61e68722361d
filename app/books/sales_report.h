// The sales report: what the shop sold over any run of local days, straight from the till's
// own documents, so that a month adds up to its Z reports; and its export as a spreadsheet.
//
// Pure functions over values; nothing here reads the database or the clock. Amounts are cents
// in the sale's own currency, dates local "YYYY-MM-DD".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data/core_repository_records.h"
#include "app/data/text_keyed.h"

namespace kestro::books {

struct SalesFilters {
  std::optional<std::string> tillId;
  std::optional<std::string> staffId;
  std::optional<std::string> customerId;
  std::optional<std::string> method;  // a payment method, or "account" for what was left unpaid
  std::optional<std::string> category;

  bool any() const { return tillId || staffId || customerId || method || category; }
};

// Grouping key → label; no grouping is the summary alone.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> SALES_REPORT_GROUPINGS = {{
    {"day", "By day"},
    {"product", "By product"},
    {"category", "By category"},
    {"cashier", "By cashier"},
    {"customer", "By customer"},
    {"method", "By payment method"},
    {"receipts", "Every receipt"},
}};

struct SalesProduct {
  std::string name;
  std::optional<std::string> category;
};

struct SalesReportInput {
  std::string from;
  std::string to;
  std::vector<data::PeriodSale> sales;
  std::vector<data::PeriodSaleLine> lines;  // a sale's lines in their order, in any order between sales
  std::vector<data::PeriodPayment> payments;  // likewise
  data::TextKeyedMap<SalesProduct> products;   // by id
  data::TextKeyedMap<std::string> tills;       // id → label
  data::TextKeyedMap<std::string> staff;       // id → name
  data::TextKeyedMap<std::string> customers;   // id → name
  SalesFilters filters;
};

struct SalesFigures {
  std::int64_t gross = 0;
  std::int64_t vat = 0;
  std::int64_t net = 0;  // gross − VAT
};

struct SalesGroupRow {
  std::string key;
  std::string label;
  std::int64_t receipts = 0;
  std::int64_t gross = 0;
  std::int64_t vat = 0;
  std::int64_t net = 0;
  std::int64_t refunded = 0;
  std::optional<std::int64_t> cost;    // none when nothing in the row carries a cost
  std::optional<std::int64_t> profit;  // net − cost, none likewise
  std::optional<std::int64_t> qtyMilli;  // product rows only
};

struct SalesTaking {
  std::string method;
  std::int64_t amount = 0;
  std::string label;
};

struct SalesDocumentPayment {
  std::string method;
  std::int64_t amount = 0;
};

struct SalesDocumentLine {
  std::string name;
  std::int64_t qtyMilli = 0;
  std::int64_t gross = 0;
  std::int64_t vat = 0;
};

struct SalesDocument {
  std::string id;
  std::string timestamp;
  std::string number;  // the fiscal receipt number, or "not numbered"
  std::string kind;    // "Invoice", "Credit note" or "Debit note"
  bool voided = false;
  std::string till;
  std::string cashier;
  std::optional<std::string> customer;  // none for a cash sale
  std::int64_t gross = 0;
  std::int64_t vat = 0;
  std::vector<SalesDocumentPayment> paidBy;  // the change taken off the cash
  std::int64_t onAccount = 0;
  std::optional<std::string> against;  // what a correcting document corrects
  std::vector<SalesDocumentLine> lines;
};

struct SalesCurrencyPart {
  std::string currency;
  std::int64_t receipts = 0;
  std::int64_t creditNotes = 0;
  SalesFigures sales;
  SalesFigures refunds;  // positive
  SalesFigures net;      // sales − refunds
  std::int64_t discounts = 0;
  std::int64_t cost = 0;
  std::int64_t grossProfit = 0;  // net before VAT − cost
  std::int64_t voidedCount = 0;
  std::int64_t voidedGross = 0;
  std::optional<std::vector<SalesTaking>> takings;  // none with a category filter
  std::vector<SalesGroupRow> byDay, byProduct, byCategory, byCashier, byCustomer;
  std::vector<SalesDocument> documents;  // those kept (see SalesDocumentsKept)
  std::int64_t documentCount = 0;        // every document, kept or not
};

struct SalesReport {
  std::string from;
  std::string to;
  SalesFilters filters;
  std::vector<SalesCurrencyPart> currencies;  // by currency code
  bool empty = true;  // no currency has a document
};

SalesReport buildSalesReport(const SalesReportInput& input);

// Which documents a report keeps in each currency's part: those from the `first`th (from 0),
// at most `count`; every one by default. A year of receipts is counted, not held.
struct SalesDocumentsKept {
  std::size_t first = 0;
  std::size_t count = static_cast<std::size_t>(-1);
};

// One line of a sale as the builder takes it: the product's name (none when the product is
// gone) and its category as stored.
struct SalesLineIn {
  const data::PeriodSaleLine* line = nullptr;
  std::optional<std::string_view> productName;
  std::optional<std::string_view> category;
};

// What a sale shows beside its own fields, each none when what it names is gone: the till's
// label, the cashier's name, the customer's name, and the fiscal number of the sale it
// corrects (when that sale lies in the same days).
struct SalesSaleNames {
  std::optional<std::string_view> till;
  std::optional<std::string_view> cashier;
  std::optional<std::string_view> customer;
  std::optional<std::string_view> against;
};

// The report built one sale at a time, the sales given in time order (ties in the order they
// were written), so that a year is read in one pass and only its figures held. What
// `buildSalesReport` answers for the same sales is what `finish` answers.
class SalesReportBuilder {
 public:
  SalesReportBuilder(std::string from, std::string to, SalesFilters filters, SalesDocumentsKept kept = {});
  ~SalesReportBuilder();
  SalesReportBuilder(const SalesReportBuilder&) = delete;
  SalesReportBuilder& operator=(const SalesReportBuilder&) = delete;

  // Sees every document of the report as it is made, kept or not (an export writes it out).
  void onDocument(std::function<void(const std::string& currency, const SalesDocument&)> fn);
  void add(const data::PeriodSale& sale, std::span<const SalesLineIn> lines,
           std::span<const data::PeriodPayment> payments, const SalesSaleNames& names);
  SalesReport finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The group rows of one grouping: "day", "product", "category", "cashier", or any other
// (the customers).
const std::vector<SalesGroupRow>& rowsFor(const SalesCurrencyPart& part, std::string_view grouping);

// The export: amounts as cents ÷ 100 with two places; a "Currency" column first when there
// are several. `grouping` empty (or unknown) is the summary.
std::string salesReportCsv(const SalesReport& report, std::string_view grouping, bool withLines);

// The "Every receipt" export written as each document is made, so that a year's export holds
// its text and not its documents. `finish` answers what `salesReportCsv` answers for the
// report with those documents.
class SalesReceiptsCsv {
 public:
  explicit SalesReceiptsCsv(bool withLines);
  ~SalesReceiptsCsv();
  void add(const std::string& currency, const SalesDocument& document);
  std::string finish(const SalesReport& report);

 private:
  struct Text;
  static void row(Text& text, const std::vector<std::string>& cells);
  bool withLines_;
  std::map<std::string, std::unique_ptr<Text>> byCurrency_;
};

// What the printed report is headed and narrowed by.
struct SalesReportPrintOptions {
  std::string businessName;
  std::optional<std::string> tin;
  std::string branchName;
  std::string grouping;  // a SALES_REPORT_GROUPINGS key, or empty for the summary alone
  bool withLines = false;
  std::vector<std::string> narrowedTo;  // "Till: Front", "Cashier: Rudo" ...
  std::string producedAt;               // ISO instant
};
// The A4 document: head, the sales and takings boxes per currency, the chosen detail and the
// notes. Every text from the records is escaped for HTML.
std::string salesReportHtml(const SalesReport& report, const SalesReportPrintOptions& options);

// The name of a grouping's first column: "Day", "Product", "Category", "Cashier", else
// "Customer".
std::string salesGroupingName(std::string_view grouping);
// The label of a grouping ("By day"), or "Summary only" for none.
std::string salesGroupingLabel(std::string_view grouping);
// A document's payments as "<label> <amount>" joined by ", ", then "on account <amount>" when
// something is left on account; "" when neither.
std::string salesPaidByText(const SalesDocument& document);
// A document's tags: its kind when it is not an invoice ("Credit note on 00012"), and
// "Voided, not counted" when voided.
std::vector<std::string> salesDocumentTags(const SalesDocument& document);

// "cash" → "Cash", "account" → "On account, not yet paid", others by the payment labels.
std::string takingLabel(std::string_view method);

}  // namespace kestro::books
