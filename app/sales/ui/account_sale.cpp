/*
 * Sells a list of priced lines to a customer by loading them into the store's till sale and
 * running the counter's checkout with an empty tender list. ringUpOnAccount refuses a cart that
 * already holds lines, because it overwrites the till's sale and empties it on failure.
 * unitPriceForNet stands apart and works out the price a line needs to charge a given net.
 */
#include "app/sales/ui/account_sale.h"

#include <stdexcept>

#include "app/data/rounding.h"
#include "app/sales/ui/checkout_actions.h"
#include "app/sales/ui/till_sale.h"
#include "app/state/view.h"

namespace kestro::sales {

namespace {

void clearSale(state::Store& store) {
  store.setState([](state::StoreState& s) {
    editTillSale(s, [](TillSale& next) {
      next.cart.clear();
      next.customer = nullptr;
      next.invoiceCurrency.reset();
      next.recalledEstimateId.reset();
    });
  });
}

}  // namespace

SaleView ringUpOnAccount(state::Store& store, const std::vector<AccountSaleLine>& lines, const data::Customer& customer,
                         std::function<void(data::DbHandle& tx, const SaleView&)> within) {
  const auto st = store.state();
  if (!tillSale(*st).cart.empty()) throw std::runtime_error(SALE_IN_PROGRESS);
  if (lines.empty()) throw std::runtime_error("There is nothing to invoice.");
  const auto& business = st->loaded().business;
  const std::string currency = lines.front().currency;
  const bool foreign = business && currency != business->baseCurrency;
  std::vector<CartLine> cart;
  for (const AccountSaleLine& line : lines) {
    CartLine cartLine;
    cartLine.product = line.product;
    cartLine.product.name = line.name;
    cartLine.quantityMilli = 1000;
    cartLine.unitPrice = line.unitPriceMinor;
    cartLine.discount = 0;
    if (foreign) cartLine.pricedIn = currency;
    cart.push_back(std::move(cartLine));
  }
  store.setState([&](state::StoreState& s) {
    editTillSale(s, [&](TillSale& next) {
      next.cart = cart;
      next.customer = state::customerView(customer);
      // Set for the base currency too; checkoutFromStore drops it when it equals the base.
      next.invoiceCurrency = currency;
      next.recalledEstimateId.reset();
    });
  });
  CheckoutOptions options;
  options.within = std::move(within);
  try {
    return checkoutFromStore(store, {}, std::move(options)).view;
  } catch (...) {
    // On success checkoutFromStore has emptied the sale itself. Lines left behind by a throw would
    // make the next call refuse with SALE_IN_PROGRESS.
    clearSale(store);
    throw;
  }
}

std::int64_t unitPriceForNet(std::int64_t netMinor, std::int64_t vatBp, bool vatRegistered, bool pricesIncludeVat) {
  if (!vatRegistered || !pricesIncludeVat) return netMinor;
  // Net 1000 at 1500 basis points gives 1000 + 150 = 1150; net 333 adds 49.95, rounded to 50,
  // giving 383.
  return netMinor + data::mulDivHalfUp(netMinor, vatBp, 10000);
}

}  // namespace kestro::sales
