// What the kitchen-use screens show, worked out in C++ from the state and what has been typed:
// Waste & Staff Meals, Kitchen Stocktake and Food Cost. Views read and never write.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::restaurant {

// screen "kitchenuse" {kind, productId, qty, staffId, reason, options, done {kind, costMinor}, rev}.
nlohmann::json wasteAndMealsView(const state::StoreState& s, const nlohmann::json& args);
// screen "kitchencount" {which, counts {product id: as typed}, starts {product id: {at, systemQtyMilli}}, rev}.
nlohmann::json kitchenStocktakeView(const state::StoreState& s, const nlohmann::json& args);
// screen "foodcost" {from, to}.
nlohmann::json foodCostView(const state::StoreState& s, const nlohmann::json& args);

}  // namespace kestro::restaurant
