// One line of the cart of the sale being rung up, and the key every cart operation names it by.
//
// The store keeps the cart as JSON (`StoreState::cart`); `cartLineFromJson` and `cartLineJson`
// read and write one line in that shape (the product as its catalogue row, the rest in
// camelCase). Pure values and functions, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/data/core_repository_records.h"

namespace kestro::sales {

struct CartLine {
  // A copy of the catalogue product; for a plate with chosen options its name is
  // "<name> (<note>)" and its selling price includes the options' extra price.
  data::Product product;
  std::int64_t quantityMilli = 1000;  // thousandths of the product's unit, above 0 while the line exists
  std::int64_t unitPrice = 0;         // minor units, in the base currency or in `pricedIn`
  std::int64_t discount = 0;          // minor units, on the whole line: 0 up to the line amount
  // Sorted option ids; present on lines added with a plate choice (empty when no option was chosen).
  std::optional<std::vector<std::string>> options;
  std::optional<std::string> note;  // the options' names joined with ", ", copied to the sale line
  // The identity when it is not the product id alone: "<product id>|<option ids joined with ,>"
  // or "order:<order line id>".
  std::optional<std::string> key;
  // Set on lines recalled from an estimate quoted in another currency: the line's prices are in
  // that currency and the sale must be invoiced in it.
  std::optional<std::string> pricedIn;
};

// The line's `key`, else its product id.
std::string cartLineKey(const CartLine& line);

nlohmann::json cartLineJson(const CartLine& line);
// Throws std::invalid_argument with a sentence when the JSON is not a cart line.
CartLine cartLineFromJson(const nlohmann::json& json);

}  // namespace kestro::sales
