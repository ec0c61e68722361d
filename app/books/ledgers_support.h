// What the ledger reads share between the open items and the histories: the reference a sale
// is known by and what counts as paid of it. Internal to app/books.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace kestro::books::detail
