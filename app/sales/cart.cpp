/*
 * Edits a cart held in memory as a list of lines, each found by its key. The functions change the
 * caller's vector in place and save nothing; those that look for a line by key answer false when
 * it is not there. A change of quantity, price or discount ends by fitting the discount to the
 * line's new amount, so that step must stay last. Two helpers read which currency the lines allow,
 * and two convert the cart to and from JSON.
 */
#include "app/sales/cart.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/data/rounding.h"

namespace kestro::sales {

namespace {

// Gives the first line with the key. The iterator is good only until the cart is next added to or
// erased from.
std::vector<CartLine>::iterator findLine(std::vector<CartLine>& cart, std::string_view key) {
  return std::find_if(cart.begin(), cart.end(), [&](const CartLine& l) { return cartLineKey(l) == key; });
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

}  // namespace

std::int64_t cartLineAmount(const CartLine& line) { return data::lineAmount(line.quantityMilli, line.unitPrice); }

// The options are sorted so the order of picking does not matter: product "p1" with "b" then "a"
// gives "p1|a,b". Without options the key is the bare product id.
std::string keyFor(const data::Product& product, const std::optional<PlatePick>& pick) {
  if (!pick || pick->options.empty()) return product.id;
  std::vector<std::string> ids = pick->options;
  std::sort(ids.begin(), ids.end());
  return product.id + "|" + joined(ids, ",");
}

// Refuses only ingredients. Quantities are in thousandths, so adding one means 1000.
bool addToCart(std::vector<CartLine>& cart, const data::Product& product, const std::optional<PlatePick>& pick) {
  if (product.kind == "ingredient") return false;
  const std::string key = keyFor(product, pick);
  // The same product with the same options grows its line and keeps that line's price, discount
  // and note. At the largest quantity it stays put and still answers true.
  if (auto it = findLine(cart, key); it != cart.end()) {
    it->quantityMilli = std::min(MAX_LINE_QUANTITY_MILLI, it->quantityMilli + 1000);
    return true;
  }
  CartLine line;
  line.product = product;
  line.quantityMilli = 1000;
  line.unitPrice = product.sellingPrice;
  line.discount = 0;
  if (pick && !pick->options.empty()) {
    std::vector<std::string> ids = pick->options;
    std::sort(ids.begin(), ids.end());
    // The name and price are changed on the line's own product, not on the one passed in, so the
    // next plate starts from the plain price again.
    line.product.name = product.name + " (" + pick->note + ")";
    // A choice may lower the price (a smaller side), never below nothing.
    line.product.sellingPrice = std::clamp<std::int64_t>(product.sellingPrice + pick->extraMinor, 0, MAX_LINE_PRICE_MINOR);
    // Taken after the clamp, so both prices agree: 500 with an extra of 150 sells at 650, and 500
    // with an extra of -700 at 0.
    line.unitPrice = line.product.sellingPrice;
    line.options = std::move(ids);
    line.note = pick->note;
    line.key = key;
  } else if (pick) {
    // A pick with no options is kept as an empty list, which differs from no pick at all, though
    // both share the same key.
    line.options = std::vector<std::string>{};
  }
  cart.push_back(std::move(line));
  return true;
}

namespace {

// A discount never outgrows its line: a line made smaller keeps at most its whole amount off,
// so no line is ever sold below nothing.
void keepDiscountWithin(CartLine& line) {
  // The inner max keeps the upper bound from falling below 0, since clamp is undefined when its
  // bounds cross. An 800 discount on a line worth 500 becomes 500.
  line.discount = std::clamp<std::int64_t>(line.discount, 0, std::max<std::int64_t>(0, cartLineAmount(line)));
}

}  // namespace

bool setQty(std::vector<CartLine>& cart, std::string_view key, std::int64_t quantityMilli) {
  auto it = findLine(cart, key);
  if (it == cart.end()) return false;
  // A negative quantity becomes 0 and so removes the line, just as 0 does; one that is too large
  // is cut to the limit.
  const std::int64_t q = std::clamp<std::int64_t>(quantityMilli, 0, MAX_LINE_QUANTITY_MILLI);
  if (q == 0) {
    cart.erase(it);
    return true;
  }
  it->quantityMilli = q;
  keepDiscountWithin(*it);
  return true;
}

bool setDiscount(std::vector<CartLine>& cart, std::string_view key, std::int64_t discount) {
  auto it = findLine(cart, key);
  if (it == cart.end()) return false;
  it->discount = discount;
  keepDiscountWithin(*it);
  return true;
}

bool setPrice(std::vector<CartLine>& cart, std::string_view key, std::int64_t unitPrice) {
  auto it = findLine(cart, key);
  if (it == cart.end()) return false;
  // The price is set before the discount is checked against it: with 1000 on the line and 400 off,
  // a price of 300 brings the discount down to 300. Raising the price later does not bring the 400
  // back.
  it->unitPrice = std::clamp<std::int64_t>(unitPrice, 0, MAX_LINE_PRICE_MINOR);
  keepDiscountWithin(*it);
  return true;
}

bool removeFromCart(std::vector<CartLine>& cart, std::string_view key) {
  auto it = findLine(cart, key);
  if (it == cart.end()) return false;
  cart.erase(it);
  return true;
}

// A line with no currency of its own fits any invoice, so an empty cart passes for every currency.
bool mayInvoiceIn(const std::vector<CartLine>& cart, std::string_view currency) {
  return std::all_of(cart.begin(), cart.end(),
                     [&](const CartLine& l) { return !l.pricedIn || *l.pricedIn == currency; });
}

// Answers the first currency a line is fixed to. If the lines are fixed to different ones,
// mayInvoiceIn still refuses this answer, so the two belong together.
std::optional<std::string> forcedInvoiceCurrency(const std::vector<CartLine>& cart) {
  for (const auto& l : cart) {
    if (l.pricedIn) return l.pricedIn;
  }
  return std::nullopt;
}

// Anything but an array reads as an empty cart. Lines keep their order, and those with equal keys
// are not merged.
std::vector<CartLine> cartFromJson(const nlohmann::json& cart) {
  std::vector<CartLine> out;
  if (!cart.is_array()) return out;
  for (const auto& line : cart) out.push_back(cartLineFromJson(line));
  return out;
}

nlohmann::json cartJson(const std::vector<CartLine>& cart) {
  // Starts as an array so that an empty cart is written as [] and not as null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& line : cart) out.push_back(cartLineJson(line));
  return out;
}

}  // namespace kestro::sales
