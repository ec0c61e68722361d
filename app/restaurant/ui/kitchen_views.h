// What the kitchen's screens and dialogs show, worked out in C++ from the state and what has
// been typed: the Recipes & Cost Cards screen, the recipe editor with its live cost card, the
// printed cost card, the options picker, the product editor's "Bought in" section and the
// Receive goods tab's "Bought as" choice. Views read and never write.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::restaurant {

// screen "recipes" {}.
nlohmann::json recipesScreenView(const state::StoreState& s, const nlohmann::json& args);
// "view.recipeEditor" {productId, form (as typed; none: the stored recipe), takeaway, batches}.
nlohmann::json recipeEditorView(const state::StoreState& s, const nlohmann::json& args);
// "view.costCard" {productId, form?, takeaway} → {jobName, html}.
nlohmann::json costCardView(const state::StoreState& s, const nlohmann::json& args);
// "view.optionsPicker" {productId, chosen (ids; none: the default choice)}.
nlohmann::json optionsPickerView(const state::StoreState& s, const nlohmann::json& args);
// "view.buyingUnitsSection" {productId, unit (as typed in the editor), name, holds, of}.
nlohmann::json buyingUnitsSectionView(const state::StoreState& s, const nlohmann::json& args);
// "view.boughtAs" {productId, buyingUnitId, count, price (both as typed)}.
nlohmann::json boughtAsView(const state::StoreState& s, const nlohmann::json& args);

}  // namespace kestro::restaurant
