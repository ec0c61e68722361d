// The recipe slice's store actions and what this module offers the till, the checkout and
// receiving: the handlers read the page's arguments, run the kitchen's writes (kitchen_writes.h)
// on the store's database and answer {ok, …} or {ok: false, error}.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/restaurant/kitchen_units.h"
#include "app/restaurant/kitchen_writes.h"
#include "app/restaurant/recipe_book.h"
#include "app/state/module.h"
#include "app/state/store.h"

namespace kestro::restaurant {

// The store's business, scope and every product.
KitchenScope kitchenScopeOf(const state::StoreState& s);
// The business's book, empty without an open business.
RecipeBook bookOf(const state::StoreState& s);
CostingContext costingOf(const state::StoreState& s, const RecipeBook& book);
bool restaurantOn(const state::StoreState& s);

nlohmann::json bookJson(const RecipeBook& book);
nlohmann::json buyingUnitJson(const BuyingUnit& unit);
RecipeInput recipeInputFrom(const nlohmann::json& given);

// Adds the actions, the hooks and the extensions.
void contributeKitchen(state::ModuleBuilder& m);

}  // namespace kestro::restaurant
