// The Customers and Suppliers screens' view: one screen for either kind, its list filtered as
// typed, and the editor's checks, warning and the record a save sends, worked out from what has
// been typed so far. The page lays these out and sends the record back through `saveCustomer`
// or `saveSupplier`; it decides nothing itself.
//
// Views read the open business's records through the state's database handle and never write.
#pragma once

#include <cstddef>

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"
#include "app/stock/parties.h"

namespace kestro::stock {

// Rows shown at most; a longer list says how many more to narrow down.
inline constexpr std::size_t PARTIES_SHOWN = 500;

// args: {query, showOff, editor: null | {id ("" for new), version (as opened), name, phone, tin,
// vat_number, email, address, city, credit_limit (texts as typed)}}.
// The "customers" screen with PartyKind::Customer, the "suppliers" screen with PartyKind::Supplier.
nlohmann::json partiesScreenView(const state::StoreState& st, const nlohmann::json& args, PartyKind kind);

}  // namespace kestro::stock
