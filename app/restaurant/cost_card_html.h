// The cost card as an A4 page: what goes into one plate or batch, line by line at today's cost,
// with the plate's price, food cost and gross profit against the business's target. Every text
// placed in the page is escaped. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "app/restaurant/recipe_book.h"

namespace kestro::restaurant {

struct CostCardPrint {
  std::string issuer;
  std::string currency = "USD";
  std::string on;           // "YYYY-MM-DD"
  std::string choiceLabel;  // "Eaten in, with Rice"; empty for a prepared item
  std::int64_t targetBp = 3500;
};

std::string costCardHtml(const CostCard& card, const CostCardPrint& print);
// "{product} cost card".
std::string costCardJobName(const CostCard& card);

// A rate in basis points as a percentage: "35" for 3500, "35.5" for 3550.
std::string percentText(std::int64_t bp);
// With one place always: "31.3" for 3125 (halves up).
std::string percentOnePlace(std::int64_t bp);

}  // namespace kestro::restaurant
