// The sale being rung up at the till, as the store's state holds it: the till's own slot of the
// state (`TILL_SALE`), read and written by the till's actions and views and by the work that
// fills a cart for the till (an estimate recalled, a project invoiced).
//
// A value; the store keeps it immutable once stored, so a reader holds a consistent sale for as
// long as it keeps the state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/sales/cart_line.h"
#include "app/state/slots.h"
#include "app/state/state.h"

namespace kestro::sales {

struct TillSale {
  std::vector<CartLine> cart;
  // Null: no buyer; else the customer's view as the page reads it ({id, name, tin, ...}).
  nlohmann::json customer;
  std::optional<std::string> invoiceCurrency;  // none: the base currency
  bool takeaway = false;
  nlohmann::json lastSale;     // the last sale's view; null before the first
  nlohmann::json payingOrder;  // the table's bill being paid; null for none
  // The estimate the cart was filled from at the till; the sale that completes it is linked to
  // it in the sale's own transaction. Cleared with the sale.
  std::optional<std::string> recalledEstimateId;
  // The EcoCash request the till is waiting on, for the Payment dialog: null, or {paymentId,
  // reference, state, message, answer, stopping}; `stopping` is the cashier's "Stop waiting".
  nlohmann::json ecocashWait;
};

inline const state::Slot<TillSale> TILL_SALE{"till sale"};

inline const TillSale& tillSale(const state::StoreState& state) { return state.slots.get(TILL_SALE); }

// Changes the sale of `state` (inside a store's setState).
template <class F>
void editTillSale(state::StoreState& state, F&& change) {
  state.slots.update(TILL_SALE, std::forward<F>(change));
}

}  // namespace kestro::sales
