// The cart's store actions, as the sales module gives them with their rows. Each changes the
// sale being rung up inside one state change and answers null; products and buyers are taken
// from the catalogue and the customer list, never from what the page sends.
//
// addToCart(product id or {id}, {options: the chosen option ids}?); setQty, setDiscount, setPrice(line key, a whole
// number; anything else leaves the line as it was); removeFromCart(line key); clearCart();
// setSaleCustomer(customer id or {id}, or null); setTakeaway(flag); setInvoiceCurrency(the base
// or the other currency, or null). A product or line no longer there is refused with a sentence.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/store.h"

namespace kestro::sales {

nlohmann::json addToCartAction(state::Store& store, const nlohmann::json& args);
nlohmann::json setQtyAction(state::Store& store, const nlohmann::json& args);
nlohmann::json setDiscountAction(state::Store& store, const nlohmann::json& args);
nlohmann::json setPriceAction(state::Store& store, const nlohmann::json& args);
nlohmann::json removeFromCartAction(state::Store& store, const nlohmann::json& args);
nlohmann::json clearCartAction(state::Store& store, const nlohmann::json& args);
nlohmann::json setSaleCustomerAction(state::Store& store, const nlohmann::json& args);
nlohmann::json setTakeawayAction(state::Store& store, const nlohmann::json& args);
nlohmann::json setInvoiceCurrencyAction(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::sales
