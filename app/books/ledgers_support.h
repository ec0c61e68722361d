// What the ledger reads share between the open items and the histories: the reference a sale
// is known by and what counts as paid of it. Internal to app/books.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/books/opening_balances.h"
#include "app/data/database.h"

namespace kestro::books::detail {

inline std::string nonEmptyOr(const std::optional<std::string>& text, std::string fallback) {
  return text && !text->empty() ? *text : std::move(fallback);
}

// The reference a sale is known by: its fiscal invoice number, else its own fiscal number,
// else the start of its id. The row carries `invoice_no`, `fiscal_receipt_no` and `id`.
inline std::string saleReference(const data::Row& r) {
  if (auto n = r.optText("invoice_no"); n && !n->empty()) return *n;
  if (auto n = r.optText("fiscal_receipt_no"); n && !n->empty()) return *n;
  return r.text("id").substr(0, 8);
}

// Paid of a sale: for a total of 0 or more the smaller of the total and its payments.
inline std::int64_t paidOf(std::int64_t total, std::int64_t payments) {
  return total >= 0 ? std::min(total, payments) : payments;
}

// An opening balance brought in for one party (opening_balances.h): what its entry left on the
// control account, a charge above 0.
struct OpeningPartyItem {
  std::string entryId;
  std::string partyId;
  std::string date;
  std::int64_t amountMinor = 0;
};

// Kept in the base currency only, as the opening figures are typed.
inline std::vector<OpeningPartyItem> openingPartyItems(data::DbHandle& db, const std::string& businessId,
                                                       bool customers) {
  std::vector<OpeningPartyItem> out;
  const std::string prefix(customers ? OPENING_CUSTOMER_PREFIX : OPENING_SUPPLIER_PREFIX);
  // The ids under the prefix as a range, so the source index finds the few opening entries and
  // the ageing never reads every entry of the books for them.
  std::string following = prefix;
  ++following.back();
  for (const data::Row& r : db.query(
           "SELECT e.id, substr(e.source_id, ?3) AS party_id, e.date, SUM(l.debit - l.credit) AS debits "
           "FROM journal_entry e JOIN journal_line l ON l.entry_id = e.id JOIN account a ON a.id = l.account_id "
           "WHERE e.source = 'opening' AND e.source_id >= ?2 AND e.source_id < ?4 AND e.business_id = ?1 "
           "AND a.code = ?5 GROUP BY e.id ORDER BY e.date, e.id",
           {businessId, prefix, static_cast<std::int64_t>(prefix.size() + 1), following,
            std::string(customers ? "1100" : "2000")})) {
    const std::int64_t debits = r.integer("debits");
    out.push_back({r.text("id"), r.text("party_id"), r.text("date"), customers ? debits : -debits});
  }
  return out;
}

}  // namespace kestro::books::detail
