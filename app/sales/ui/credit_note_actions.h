// The store actions of credit-note requests (credit_notes.h).
//
// listCreditNotes() → the business's requests (at most 200, newest first; [] without a
// database); creditNoteStatus(id) → a request or null; prepareCreditNote and askDesksToApprove
// ({saleId, lines: [{saleLineId, qty}], reason, refundMethod}) → {ok, id, error};
// approveCreditNote(id), declineCreditNote(id, note), withdrawCreditNote(id) → {ok, error};
// issueCreditNote(id) → {ok, error, approvedBy, refundTotal}.
//
// Every change of state is one conditional update read back, so of two people deciding one
// request at once exactly one is told it stuck; the other gets the sentence of the state found.
// A desk session's store records its desk as the device that raised or decided a request.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/store.h"

namespace kestro::sales {

nlohmann::json listCreditNotesAction(state::Store& store, const nlohmann::json& args);
nlohmann::json creditNoteStatusAction(state::Store& store, const nlohmann::json& args);
nlohmann::json prepareCreditNoteAction(state::Store& store, const nlohmann::json& args);
nlohmann::json askDesksToApproveAction(state::Store& store, const nlohmann::json& args);
nlohmann::json approveCreditNoteAction(state::Store& store, const nlohmann::json& args);
nlohmann::json declineCreditNoteAction(state::Store& store, const nlohmann::json& args);
nlohmann::json withdrawCreditNoteAction(state::Store& store, const nlohmann::json& args);
nlohmann::json issueCreditNoteAction(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::sales
