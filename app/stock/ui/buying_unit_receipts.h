// Receiving by the bag: what `receiveGoods` asks of the module that keeps the buying units when
// a delivery is booked by one. The page sends the unit's id, the count and the price of one; the
// module works out the stock quantity, the net, the unit cost and the bought-as text, so nothing
// of them is taken from the page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/state/module.h"
#include "app/state/state.h"

namespace kestro::stock {

struct ReceivedInUnits {
  std::int64_t stockQtyMilli = 0;
  std::int64_t netMinor = 0;
  std::int64_t unitCostMinor = 0;
  std::string boughtAs;  // "3 x Bag of 10 kg at $9.00"
};
// (state, product id, buying unit id, count in thousandths of the unit, price of one in cents or
// none for the unit's contents at the product's cost) → the figures; a refusal is thrown as a
// StockError sentence.
using ReceiveByBuyingUnit = std::function<ReceivedInUnits(const state::StoreState&, const std::string& productId,
                                                          const std::string& buyingUnitId, std::int64_t countMilli,
                                                          std::optional<std::int64_t> priceMinor)>;
inline const state::Extension<ReceiveByBuyingUnit> RECEIVE_BY_BUYING_UNIT{"receive by buying unit"};

}  // namespace kestro::stock
