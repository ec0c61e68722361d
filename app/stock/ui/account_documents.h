// A customer's statement and the receipt for money received: their figures and their A4 pages.
// `statementRows` works out a period's lines, balances and ageing from a party's open items;
// the two HTML builders escape every value they are given, take a logo only as a PNG or JPEG
// data address, and finish the page with the business's document style.
//
// Pure functions over values; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/ageing.h"
#include "app/documents/doc_style.h"
#include "app/data/core_repository_records.h"

namespace kestro::stock {

struct StatementLine {
  std::string date;
  std::string reference;
  std::string description;
  std::optional<std::int64_t> debit;
  std::optional<std::int64_t> credit;
  std::int64_t balance = 0;
};

struct AgeingAmount {
  std::string label;
  std::int64_t amount = 0;
};

struct StatementFigures {
  std::string from;
  std::string to;
  std::int64_t opening = 0;
  std::vector<StatementLine> lines;
  std::int64_t closing = 0;
  std::vector<AgeingAmount> ageing;  // in bucket order
  std::int64_t unapplied = 0;
};

// Items ordered by date, then id; those before `from` make the opening balance; a charge partly
// paid at the till shows as "Invoice" for the whole and "Paid when invoiced" for the part paid.
// The ageing is of every item at `to`, with no term days.
StatementFigures statementRows(std::vector<books::AccountItem> items, std::string_view from, std::string_view to);

// The business as its A4 documents head it.
struct DocumentIssuer {
  std::string name;
  std::optional<std::string> tradingName;  // only when it differs from the name
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> tin;
  std::optional<std::string> vatNumber;  // only when registered
  std::optional<std::string> logo;
  std::string logoPosition = "left";
  std::int64_t logoWidthMm = 0;
  documents::DocStyle style;
};

struct StatementCustomer {
  std::string name;
  std::optional<std::string> address;
  std::optional<std::string> tin;
  std::optional<std::string> vatNumber;
  std::optional<std::string> phone;
};

struct CustomerStatement {
  DocumentIssuer supplier;
  StatementCustomer customer;
  std::string currency;
  std::string statementDate;
  StatementFigures figures;
  std::vector<data::PaymentDetail> banking;
};

struct PaymentReceiptModel {
  DocumentIssuer supplier;
  std::string receiptNo;
  std::optional<std::string> replaces;
  std::string date;  // display date
  std::string customerName;
  std::optional<std::string> invoiceNo;
  std::optional<std::string> invoiceDate;  // display date
  std::optional<std::string> projectLabel;
  std::string amount;  // formatted
  std::string method;
  std::optional<std::string> reference;
  std::optional<std::string> invoiceTotal;
  std::optional<std::string> paidToDate;
  std::optional<std::string> balance;  // none on account
  bool settled = false;
  std::optional<std::string> receivedBy;
};

// cash "Cash", bank "Bank transfer" …; the method itself when not listed.
std::string receiptMethodLabel(std::string_view method);

// The logo when it is a PNG or JPEG data address of base64 text; else none.
std::optional<std::string> safeLogo(const std::optional<std::string>& logo);

// The issuer block from the business and its branch's address.
DocumentIssuer documentIssuer(const data::Business& business, const std::optional<std::string>& branchAddress);

std::string statementHtml(const CustomerStatement& statement);
std::string paymentReceiptHtml(const PaymentReceiptModel& receipt);

}  // namespace kestro::stock
