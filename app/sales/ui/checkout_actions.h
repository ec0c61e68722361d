// The counter's checkout as the store runs it: the store action `checkout`, and the view
// queries of the Payment and Buyer dialogs.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/sales/checkout.h"
#include "app/state/catalogue.h"
#include "app/state/store.h"

namespace kestro::sales {

// What other modules do inside a sale's transaction (a project invoiced, an estimate rung up,
// a table's bill): each module offers its hooks here, and the checkout takes each hook from the
// module that offers it.
inline const state::Extension<CheckoutHooks> CHECKOUT_HOOKS{"checkout hooks"};
// The hooks the linked modules offer, together. Throws std::logic_error when two offer one hook.
CheckoutHooks checkoutHooksOf(const state::Catalogue& catalogue);

// What a module does once a sale rung up at the till is stored, outside the sale's transaction
// (the estimate it was recalled from noted in the audit trail). A failure is logged and the sale
// stands.
using AfterTillSale = std::function<void(state::Store& store, const SaleView& sale,
                                         const std::optional<std::string>& recalledEstimateId)>;
inline const state::Extension<AfterTillSale> AFTER_TILL_SALE{"after a till sale"};

// checkout(tenders, options?) → the SaleView with its receipt document. After the commit the
// store's last sale is this one, the cart, buyer, invoice currency, takeaway flag and table bill
// are cleared, and stock on hand (and the rates, when a payment used one) are read again.
nlohmann::json checkoutAction(state::Store& store, const nlohmann::json& args);

// The same for a caller that hands the options itself (a `within` step of its own): the request
// is built from the store's state as the action builds it. Throws the checkout's sentence; the
// store's sale is cleared only after a sale stands.
struct StoreCheckout {
  SaleView view;
  nlohmann::json answer;
};
StoreCheckout checkoutFromStore(state::Store& store, const std::vector<Tender>& tenders, CheckoutOptions options);

// A view query: what a dialog shows for the state and what the cashier has typed so far.
using ViewQuery = std::function<nlohmann::json(const state::StoreState& state, const nlohmann::json& args)>;
// "view.paymentDialog" {grandTotal, invoiceCurrency, legs?, busy?}; "view.buyerDialog"
// {customers, search}; "view.newBuyer" {form}.
std::vector<std::pair<std::string, ViewQuery>> checkoutViewQueries();

}  // namespace kestro::sales
