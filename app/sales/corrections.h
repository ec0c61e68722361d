// Putting a completed sale right: a void, a refund (credit note) or a debit note. A sale is never
// edited: a void marks it voided and reverses its journal; refunds and debit notes are sale rows
// of their own that point at it and carry fiscal documents of their own.
//
// Each function writes its document in ONE transaction on the handle given, through services
// built on that transaction's handle: stock, rows, the fiscal document and the journal are all
// stored or none is. A refusal the caller expects throws `CorrectionRefused` with the sentence
// before anything is written; any other failure inside the transaction rolls it back and
// reaches the caller unchanged. Who approved is decided by the caller (a PIN checked in the
// store action, or a credit note approved beforehand); these functions take it as given.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/core_repository_records.h"
#include "app/data/database.h"
#include "app/fiscal/receipt_crypto.h"

namespace kestro::sales {

inline constexpr std::array<std::string_view, 6> VOID_REASONS = {
    "Customer changed their mind", "Wrong item rung up",    "Wrong price / quantity",
    "Payment failed",              "Duplicate transaction", "Other"};
inline constexpr std::array<std::string_view, 6> RETURN_REASONS = {
    "Faulty / damaged goods", "Wrong item supplied", "Customer changed their mind",
    "Expired stock",          "Overcharged",         "Other"};
inline constexpr std::array<std::string_view, 5> DEBIT_REASONS = {
    "Undercharged at the till", "Wrong price applied", "Price increase agreed after invoicing",
    "Additional item supplied", "Other"};
inline constexpr std::array<std::string_view, 5> REFUND_METHODS = {"cash", "ecocash", "innbucks", "card", "other"};

inline constexpr std::string_view TILL_NOT_READY = "Till is not ready";
inline constexpr std::string_view NOT_AN_APPROVER = "Not a valid manager or owner PIN";
inline constexpr std::string_view TOO_OLD_FOR_A_NOTE =
    "That invoice is more than 12 months old. ZIMRA does not accept a credit or debit note against a receipt older "
    "than that.";

// A refusal: nothing was written; the sentence is for the person at the till.
class CorrectionRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where and by whom a correction is made.
struct CorrectionPlace {
  data::Business business;
  std::string branchId;
  data::Till till;
  std::shared_ptr<const fiscal::SigningKey> signingKey;  // null: documents recorded unsigned
  data::Staff cashier;
  std::optional<std::string> shiftId;
  std::int64_t nowMs = 0;
};

struct VoidOutcome {
  std::int64_t total = 0;  // the sale's grand total, in its currency
  std::string currency;
  std::optional<std::string> creditNoteId;  // the credit note issued for a sale with a fiscal receipt
  std::vector<std::string> stockTouched;    // products whose stock on hand moved
};
VoidOutcome voidSale(data::DbHandle& db, const CorrectionPlace& place, const std::string& saleId,
                     const data::Staff& approver, const std::string& reason);

struct RefundLineRequest {
  std::string saleLineId;
  std::int64_t qtyMilli = 0;
};
struct RefundOutcome {
  std::string refundId;
  std::int64_t total = 0;  // the gross refunded, in the original's currency
  std::string currency;
  std::vector<std::string> stockTouched;
};
// The engine behind refunds and credit notes prepared beforehand (`creditNoteRequestId`: the
// request is marked issued in the same transaction).
RefundOutcome issueRefund(data::DbHandle& db, const CorrectionPlace& place, const std::string& saleId,
                          const std::vector<RefundLineRequest>& lines, const data::Staff& approver,
                          const std::string& reason, const std::string& method,
                          const std::optional<std::string>& creditNoteRequestId = std::nullopt);

struct DebitLineRequest {
  std::string saleLineId;
  std::int64_t amount = 0;  // minor units of the original's currency, VAT as the business prices
};
struct DebitOutcome {
  std::string noteId;
  std::int64_t total = 0;
  std::int64_t vatTotal = 0;
  std::string currency;
};
DebitOutcome issueDebitNote(data::DbHandle& db, const CorrectionPlace& place, const std::string& saleId,
                            const std::vector<DebitLineRequest>& lines, const data::Staff& approver,
                            const std::string& reason, const std::string& method);

// What is still returnable of each line of a sale: sold less what refunds took back, never
// below 0, in the lines' stored order.
struct ReturnableLine {
  data::SaleLineRow line;
  std::int64_t soldMilli = 0;
  std::int64_t returnableMilli = 0;
};
std::vector<ReturnableLine> returnableLines(data::DbHandle& db, const std::string& saleId);

// The way a refund of the sale goes back unless the person chooses another: the way most of it
// was paid (a card sale back to the card), cash when the sale is unknown or paid some other way.
std::string refundMethodFor(data::DbHandle& db, const std::string& saleId);

}  // namespace kestro::sales
