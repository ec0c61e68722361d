// Lines rung up on a customer's account through the counter's one checkout, for what the till
// invoices on behalf of other work (a contract's certificate, a hire): the store's cart is filled
// with the lines, the customer and the invoice currency, the checkout is called with no
// tender and the caller's step inside the sale's transaction, and the store's sale is left empty
// whether the sale stands or fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/data/core_repository_records.h"
#include "app/sales/checkout.h"
#include "app/state/store.h"

namespace kestro::sales {

inline constexpr const char* SALE_IN_PROGRESS = "A sale is being rung up at the till. Finish it or clear it first.";

struct AccountSaleLine {
  data::Product product;
  std::string name;  // as the invoice shows it
  std::int64_t unitPriceMinor = 0;
  std::string currency;  // the invoice's
};

// The sale made, one unit a line; every line is in the first line's currency. Throws
// std::runtime_error with the sentence: SALE_IN_PROGRESS (the cart is left as it was), or the
// checkout's or the step's own (the sale is rolled back, the cart cleared).
SaleView ringUpOnAccount(state::Store& store, const std::vector<AccountSaleLine>& lines, const data::Customer& customer,
                         std::function<void(data::DbHandle& tx, const SaleView&)> within);

// The unit price that charges `netMinor` before VAT: with prices including VAT, the net and its
// VAT, so that the VAT the checkout takes out of the price leaves the net exactly.
std::int64_t unitPriceForNet(std::int64_t netMinor, std::int64_t vatBp, bool vatRegistered, bool pricesIncludeVat);

}  // namespace kestro::sales
