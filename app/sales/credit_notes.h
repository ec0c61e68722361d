// Credit-note requests: a credit note prepared in the back office or at a desk, or asked of the
// desks by a cashier, that waits to be issued at the counter. A request is no fiscal document:
// nothing is refunded, moved, posted or sent until the cashier issues it through the refund
// engine (corrections.h), which marks it issued in the refund's own transaction.
//
// An asking request lapses five minutes after it was raised without anything being written
// then: the lapse is read (`creditNoteEffectiveStatus`). The functions here are the checks and
// sentences the store actions and the screens share; they read the database handle given and
// write nothing. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/sales/corrections.h"
#include "app/data/core_repository_records.h"
#include "app/data/database.h"

namespace kestro::sales {

inline constexpr std::int64_t CREDIT_NOTE_REQUEST_LIFETIME_MS = 300'000;
// How often the shell's approval panel and the refund dialog read the requests again.
inline constexpr std::int64_t CREDIT_NOTE_APPROVALS_POLL_MS = 10'000;
inline constexpr std::int64_t CREDIT_NOTE_POLL_MS = 2'000;

struct CreditNoteStatusLabel {
  std::string_view status;
  std::string_view label;
};
inline constexpr std::array<CreditNoteStatusLabel, 6> CREDIT_NOTE_STATUS_LABELS = {{
    {"asking", "Waiting for a desk"},
    {"approved", "Waiting to be issued"},
    {"declined", "Declined"},
    {"withdrawn", "Withdrawn"},
    {"issued", "Issued"},
    {"lapsed", "Lapsed"},
}};
// The label of a status as read; any other status as it is.
std::string creditNoteStatusLabel(std::string_view status);

inline constexpr std::string_view CREDIT_NOTE_GONE = "That credit note is no longer there.";

// What a request credits, as checked: the sale's lines with a quantity above 0 (their product
// from the sale, quantities of one line added together) and what they come to now, in the
// sale's currency.
struct CheckedCreditNote {
  data::SaleRow sale;
  std::vector<data::CreditNoteLine> lines;
  std::int64_t total = 0;
};
// Throws `CorrectionRefused` with the first sentence that applies: the reason, the sale (on
// record in this business, an original sale, not voided, at most 12 months old), the refund
// method, each line (on the sale, no more than is left to return), and at least one line.
CheckedCreditNote checkCreditNoteLines(data::DbHandle& db, const std::string& businessId, const std::string& saleId,
                                       const std::vector<RefundLineRequest>& lines, const std::string& reason,
                                       const std::string& refundMethod, std::int64_t nowMs);

// Why a request in the state read cannot be answered, issued or withdrawn; none when it can.
std::optional<std::string> creditNoteAnswerBlocker(const data::CreditNoteRequest& request);
std::optional<std::string> creditNoteIssueBlocker(const data::CreditNoteRequest& request);
std::optional<std::string> creditNoteWithdrawBlocker(const data::CreditNoteRequest& request);

// "<name> at <desk>", "<name> at the counter" ("Somebody" for a name not known); "-" with
// nobody.
std::string whoWhere(const std::optional<std::string>& name, const std::optional<std::string>& desk);
// What happened to a closed request, for the back office's list.
std::string creditNoteOutcome(const data::CreditNoteRequest& request);

// A request as the actions answer it: every field of the request (null where unknown), its
// label, and the sale's currency with the amounts as money texts.
nlohmann::json creditNoteJson(const data::CreditNoteRequest& request, const std::string& currency);

}  // namespace kestro::sales
