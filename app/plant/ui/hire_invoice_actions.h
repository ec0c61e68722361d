// Invoicing a hire to a customer at the till: its charges go into the till's cart as one-unit lines
// of the two hidden hire products, on the customer's account, and the counter's one checkout
// issues the fiscal tax invoice; the invoice, its lines, the hire journal and any deposit set
// against a final invoice are written inside the sale's own transaction.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/plant/charges.h"
#include "app/state/store.h"

namespace kestro::plant {

// Issues the invoice `build` worked out from `d`: {ok, saleId, totalMinor, depositAppliedMinor} or
// {ok false, error}. A failure clears the cart and leaves nothing of the sale or the invoice.
nlohmann::json issueHireInvoice(state::Store& store, const PlantScope& scope, const HireNoteData& d,
                                const HireInvoiceBuild& build);

// invoiceHire(dispatch id, day or null) → {ok, saleId, totalMinor, depositAppliedMinor} or
// {ok false, error}; without a day, the final invoice to when everything came back.
nlohmann::json invoiceHireAction(state::Store& store, const nlohmann::json& args);
// invoiceMonthEndHires(month-end day) → {ok, done [{number, totalMinor}], skipped [{number, why}]}
// or {ok false, error}.
nlohmann::json invoiceMonthEndHiresAction(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::plant
