// The Void, Refund and Debit note dialogs as the till shows them: every figure, enabled state
// and sentence, and the arguments each button hands to its store action.
//
// The page keeps what the person typed (reason, method, PIN, quantities or amounts) and the
// last answer of the action, and asks for the view after every change. A view reads the sale
// and what was already returned on the handle given and writes nothing.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/data/core_repository_records.h"
#include "app/data/database.h"

namespace kestro::sales {

// What the dialog has been given so far. `answer` is the action's last answer (null before
// one): a refusal shows its sentence and clears the PIN, a success shows the done panel.
struct CorrectionDialogInput {
  std::string businessId;  // a sale of another business reads as missing
  std::string saleId;
  std::string reason;  // empty: the list's first
  std::string method;  // empty: cash
  std::string pin;
  bool busy = false;
  std::map<std::string, std::string> typed;  // per sale line id: the quantity or amount as typed
  std::optional<std::string> approval;       // "pin" (the default) or "desks" (refund only)
  std::string askedId;  // the credit-note request the desks were asked, read afresh each time
  const nlohmann::json* answer = nullptr;
};

// The sentence a dialog shows instead of its form when the sale cannot take that document, or
// none: missing, voided, refunded, or itself a refund or debit note.
std::optional<std::string> correctionBlocker(const std::optional<data::SaleRow>& sale);

nlohmann::json voidDialogView(data::DbHandle& db, const CorrectionDialogInput& in);
nlohmann::json refundDialogView(data::DbHandle& db, const CorrectionDialogInput& in);
nlohmann::json debitNoteDialogView(data::DbHandle& db, const CorrectionDialogInput& in);

// The input as the page sends it: {saleId, reason, method, pin, busy, typed: {lineId: text},
// approval, askedId, answer}; unreadable fields take the defaults, at most 500 typed lines. `answer`
// points into `args`, which must outlive the input.
CorrectionDialogInput correctionDialogInput(const nlohmann::json& args);

}  // namespace kestro::sales
