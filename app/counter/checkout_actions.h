// The counter's checkout as the store runs it: the store action `checkout`, and the view
// queries of the Payment and Buyer dialogs.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/state/store.h"

namespace kestro::counter {

// checkout(tenders, options?) → the SaleView; admitted where selling is allowed, audited as
// "Sale". After the commit the store's last sale is this one, the cart, buyer, invoice
// currency, takeaway flag and table bill are cleared, and stock on hand (and the rates, when a
// payment used one) are read again.
void registerCheckoutActions(state::ActionRegistry& registry);

// A view query: what a dialog shows for the state and what the cashier has typed so far.
using ViewQuery = std::function<nlohmann::json(const state::StoreState& state, const nlohmann::json& args)>;
// "view.paymentDialog" {grandTotal, invoiceCurrency, legs?, busy?}; "view.buyerDialog"
// {customers, search}; "view.newBuyer" {form}.
std::vector<std::pair<std::string, ViewQuery>> checkoutViewQueries();

}  // namespace kestro::counter
