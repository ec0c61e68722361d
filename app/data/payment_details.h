// The business's payment details (bank accounts and the like) as printed on invoices,
// statements and estimates. Pure functions over `PaymentDetail` records (the core
// repository's; `parsePaymentAccounts` for `accounts_json` lives in core_repository.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/data/core_repository_records.h"

namespace kestro::data {

// The active details flagged for the kind of document ("invoice", "statement"; any other kind
// means an estimate) that have content, by sortOrder (the given order among equals).
std::vector<PaymentDetail> paymentDetailsFor(const std::vector<PaymentDetail>& details,
                                             std::string_view documentKind);

// Any of account name, bank name, branch, branch code, swift code or note is not blank, or any
// account has a number that is not blank.
bool hasPaymentDetailContent(const PaymentDetail& detail);

struct PaymentDetailRow {
  std::string label;  // empty for the second and later account numbers
  std::string value;
};
// The detail's rows, values trimmed, blank ones left out: "Account Name"; the accounts with a
// number ("Account Number" for one, "Account Numbers" on the first of several, then empty
// labels; a labelled account shows "<label>: <number>"); "Branch"; "Branch Code"; "Bank
// Name"; "Swift Code".
std::vector<PaymentDetailRow> paymentDetailRows(const PaymentDetail& detail);

// The banking block of A4 documents: empty for no details; otherwise
// <div class="paydetails"> holding one <div class="paydetail"> a detail with its heading
// ("Banking Details" when blank) as <h3>, a table of its rows ("<label>:" in <th>, the value in
// <td>) when it has rows, and its note in <div class="note"> when not blank. Every text is
// escaped.
std::string paymentDetailsHtml(const std::vector<PaymentDetail>& details);

// The styles that go with paymentDetailsHtml on A4 documents.
extern const std::string_view PAYDETAILS_CSS;

}  // namespace kestro::data
