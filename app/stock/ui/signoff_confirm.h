// What the stock screens and actions share about money dated into a signed-off reconciliation:
// the books refuse it with a sentence ending books::SIGN_OFF_REFUSAL_ENDING, and a person who may
// do the accounting may send it again confirmed, which breaks the sign-off.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "app/books/signoffs.h"
#include "app/state/state.h"

namespace kestro::stock {

// While the answer lives, the postings of the action may reach into a sign-off: only when the
// page asked (`confirmSignedOff`) and the person holds `accounting`, whatever else was sent.
std::optional<books::SignOffOverride> signOffBreakConfirmed(const state::StoreState& st, const nlohmann::json& given);

// Puts signOffRefusalEnding and confirmSignedOffLabel on a view; the label is null for a person
// who may not confirm, so the page offers nothing.
void addSignOffConfirm(nlohmann::json& view, const state::StoreState& st);

}  // namespace kestro::stock
