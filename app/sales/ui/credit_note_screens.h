// The views of credit-note requests: the back office's Credit Notes screen ("creditnotes"), the
// shell's approval panel and the till's credit notes to issue. Each answers every text, figure
// and request the page lays out or sends back; the pages compute nothing.
//
// The screen and the till's dialog read the counter's database through the state's context
// (nothing without one). The approval panel is drawn from the list the page read with
// `listCreditNotes`, so that a desk, which has no database, draws it the same way. Pure
// functions of what they read; thread-safe.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::sales {

// args {date?, saleId?, qty?: {saleLineId: typed text}, reason?, refundMethod?}: the requests
// waiting at the counter, a day's sales to choose from, the chosen sale's lines with the
// credit note's total as typed and the request "Prepare credit note" sends, and the closed ones.
nlohmann::json creditNotesScreenView(const state::StoreState& state, const nlohmann::json& args);

// args {requests: the listCreditNotes answer}: on a desk, for a person who may approve
// refunds, `shown` and an alert for each request still asking; elsewhere nothing is shown.
nlohmann::json creditNoteApprovalsView(const state::StoreState& state, const nlohmann::json& args);

// args {done?: issueCreditNote's answer, id?: the request issued}: the approved requests to
// issue at the till, and the texts of one just issued.
nlohmann::json creditNotesToIssueView(const state::StoreState& state, const nlohmann::json& args);

using CreditNoteViewQuery = std::function<nlohmann::json(const state::StoreState& state, const nlohmann::json& args)>;
// "view.creditNoteApprovals" and "view.creditNotesToIssue".
std::vector<std::pair<std::string, CreditNoteViewQuery>> creditNoteViewQueries();

}  // namespace kestro::sales
