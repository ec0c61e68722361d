// The store actions that put a completed sale right, and those of the till's shifts.
#pragma once

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "app/sales/corrections.h"
#include "app/state/store.h"

namespace kestro::sales {

// voidSale(sale id, PIN, reason) → {ok, approvedBy}; refundSale(sale id, [{saleLineId, qty}],
// PIN, reason, method) → {ok, approvedBy, refundTotal}; issueDebitNote(sale id, [{saleLineId,
// amount}], PIN, reason, method) → {ok, approvedBy, total}. A refusal answers {ok: false,
// error} and changes nothing; after a commit the free-form audit record is written and stock on
// hand read again.
nlohmann::json voidSaleAction(state::Store& store, const nlohmann::json& args);
nlohmann::json refundSaleAction(state::Store& store, const nlohmann::json& args);
nlohmann::json issueDebitNoteAction(state::Store& store, const nlohmann::json& args);

// Where a correction or a credit note is issued: the till's business, branch, till, signing key,
// cashier and shift; none when the till is not ready.
std::optional<CorrectionPlace> correctionPlaceOf(state::Store& store);

// closeShift({countedMinor, counted?: {currency: minor}, approverPin?, shiftId?}) →
// {ok, figures, variance, approvedBy, fiscal, shiftId} or {ok: false, error, needsApproval?};
// a manager or owner may close another open shift of this till by its id. closedShifts() →
// this till's closed shifts (everybody's with seeAllTakings, else the caller's own);
// shiftReprint(shift id) → {figures, context, report} or null.
nlohmann::json closeShiftAction(state::Store& store, const nlohmann::json& args);
nlohmann::json closedShiftsAction(state::Store& store, const nlohmann::json& args);
nlohmann::json shiftReprintAction(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::sales
