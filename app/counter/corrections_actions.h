// The store actions that put a completed sale right, and those of the till's shifts.
#pragma once

#include <optional>

#include "app/counter/corrections.h"
#include "app/state/store.h"

namespace kestro::counter {

// voidSale(sale id, PIN, reason) → {ok, approvedBy}; refundSale(sale id, [{saleLineId, qty}],
// PIN, reason, method) → {ok, approvedBy, refundTotal}; issueDebitNote(sale id, [{saleLineId,
// amount}], PIN, reason, method) → {ok, approvedBy, total}. A refusal answers {ok: false,
// error} and changes nothing; after a commit the free-form audit record is written and stock on
// hand read again.
void registerCorrectionActions(state::ActionRegistry& registry);

// Where a correction or a credit note is issued: the till's business, branch, till, signing key,
// cashier and shift; none when the till is not ready.
std::optional<CorrectionPlace> correctionPlaceOf(state::Store& store);

// closeShift({countedMinor, counted?: {currency: minor}, approverPin?, shiftId?}) →
// {ok, figures, variance, approvedBy, fiscal, shiftId} or {ok: false, error, needsApproval?};
// a manager or owner may close another open shift of this till by its id. closedShifts() →
// this till's closed shifts (everybody's with seeAllTakings, else the caller's own);
// shiftReprint(shift id) → {figures, context, report} or null.
void registerShiftActions(state::ActionRegistry& registry);

}  // namespace kestro::counter
