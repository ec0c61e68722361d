// The cart's operations as pure functions over its lines: adding a product or a plate, and
// setting a line's quantity, discount and price, each naming the line by its key. The store
// actions (actions_till.cpp) read the cart from the state, apply one of these and write it
// back whole. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/sales/cart_line.h"

namespace kestro::sales {

// A plate's chosen options: their ids, their names joined with ", ", and their extra price.
struct PlatePick {
  std::vector<std::string> options;
  std::string note;
  std::int64_t extraMinor = 0;
};

// The largest quantity and price a line takes: far beyond any shop's sale, well inside the
// exact range of the amounts.
inline constexpr std::int64_t MAX_LINE_QUANTITY_MILLI = 1'000'000'000;  // a million units
inline constexpr std::int64_t MAX_LINE_PRICE_MINOR = 100'000'000'000;   // a thousand million

// quantity × unit price rounded half away from zero.
std::int64_t cartLineAmount(const CartLine& line);

// The key a product added with this pick gets: "<id>|<sorted option ids joined with ,>" when
// the pick has an option, else the product id.
std::string keyFor(const data::Product& product, const std::optional<PlatePick>& pick);

// Adds one unit: to the line of the same key when there is one, else as a new line at the
// catalogue price (plus a pick's extra price). An ingredient is never added. Answers whether
// the cart changed.
bool addToCart(std::vector<CartLine>& cart, const data::Product& product, const std::optional<PlatePick>& pick);
// Below 0 counts as 0; a line at 0 is removed. A quantity or price that makes the line smaller
// than its discount cuts the discount to the new amount. Answers whether a line of the key was
// found.
bool setQty(std::vector<CartLine>& cart, std::string_view key, std::int64_t quantityMilli);
// Clamped to 0 … the line amount.
bool setDiscount(std::vector<CartLine>& cart, std::string_view key, std::int64_t discount);
// Below 0 counts as 0.
bool setPrice(std::vector<CartLine>& cart, std::string_view key, std::int64_t unitPrice);
bool removeFromCart(std::vector<CartLine>& cart, std::string_view key);

// Whether the sale may be invoiced in `currency` (none: the base one): no line is priced in
// another.
bool mayInvoiceIn(const std::vector<CartLine>& cart, std::string_view currency);
// The currency a line forces on the invoice, if any (the first priced-in line's).
std::optional<std::string> forcedInvoiceCurrency(const std::vector<CartLine>& cart);

// The store's JSON cart; a line that does not read is refused with its sentence.
std::vector<CartLine> cartFromJson(const nlohmann::json& cart);
nlohmann::json cartJson(const std::vector<CartLine>& cart);

}  // namespace kestro::sales
