// Food that leaves the kitchen without being sold, written off at what it cost: a plate by its
// recipe, ingredient by ingredient, anything kept on a shelf as itself. `writeOffFood` runs on a
// transaction's handle (the caller's): the stock drawn, the `waste_record` rows and the journal
// stand or fall together. Never a sale: no receipt, no VAT, nothing in the takings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data/core_repository_records.h"
#include "app/data/database.h"
#include "app/restaurant/recipe_book.h"

namespace kestro::restaurant {

struct WriteOffSource {
  std::string_view source;
  std::string_view accountKey;  // a SYSTEM_ACCOUNTS key; the credit is always INVENTORY
  std::string_view label;
};
// WRITE_OFF_ACCOUNTS and WRITE_OFF_LABELS together.
inline constexpr std::array<WriteOffSource, 4> WRITE_OFF_SOURCES = {{
    {"order_void", "FOOD_WASTE", "Taken off an order"},
    {"waste", "FOOD_WASTE", "Waste"},
    {"staff_meal", "STAFF_MEALS", "Staff meal"},
    {"complimentary", "COMPLIMENTARY_MEALS", "On the house"},
}};
const WriteOffSource* writeOffSource(std::string_view source);

struct WriteOffRequest {
  const data::Business* business = nullptr;
  std::string branchId;
  ProductLookup products;
  const RecipeBook* book = nullptr;
  data::Product product;
  std::vector<std::string> options;  // none given: the recipe's default choice
  bool takeaway = false;
  std::int64_t qtyMilli = 0;
  std::string reason;
  std::string source;  // a WRITE_OFF_SOURCES source
  std::optional<std::string> sourceId;
  std::optional<std::string> by;
  std::optional<std::string> approvedBy;
  std::string what;  // put in the journal's memo
};

// What leaves stock: (product id, thousandths).
std::vector<std::pair<std::string, std::int64_t>> writeOffItems(const WriteOffRequest& request);
// Draws, records and posts; answers the total cost in cents. Throws for an unknown source.
std::int64_t writeOffFood(data::DbHandle& tx, const WriteOffRequest& request);

// --- What an order still owes ---
struct OrderLineAmounts {
  std::int64_t qtyMilli = 0;
  std::int64_t paidMilli = 0;
  std::int64_t voidMilli = 0;
  std::int64_t unitPrice = 0;
};
// max(0, qty − paid − void).
std::int64_t orderLineOwed(const OrderLineAmounts& line);
// Σ lineAmount(owed, unit price).
std::int64_t orderAmountOwed(const std::vector<OrderLineAmounts>& lines);

}  // namespace kestro::restaurant
