// The "Customer & supplier accounts" screen's view: the debtors' or creditors' ageing at a
// date set against the control account, the statement box, the form recording money received
// or paid on account (the amount read as typed), and the newest receipts.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::stock {

// args: {which "debtors"|"creditors", asAt, statement {customerId, from}, form {partyId, date,
// amount, method, reference}, done {amountMinor}}.
nlohmann::json accountsScreenView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::stock
