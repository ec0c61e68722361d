// What the till asks of the module that keeps the recipes about a plate's choices. The till
// sends only the ids the cashier chose; the module works out from its book what they make on
// the line (the note and the price change) or refuses them with a sentence, so a page can never
// name a price. Without a module offering it, a plate is added plainly.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/data/core_repository_records.h"
#include "app/sales/cart.h"
#include "app/state/module.h"
#include "app/state/state.h"

namespace kestro::sales {

struct PlatePickAnswer {
  std::optional<PlatePick> pick;  // none: refused, with `error`
  std::string error;
};

struct PlateChoices {
  // Whether the till opens the options picker for this product (a menu item whose recipe has
  // groups of choices, in a business with the restaurant switch on).
  std::function<bool(const state::StoreState&, const data::Product&)> hasChoices;
  // The pick the chosen ids make.
  std::function<PlatePickAnswer(const state::StoreState&, const data::Product&, const std::vector<std::string>& ids)>
      pickFor;
};
inline const state::Extension<PlateChoices> PLATE_CHOICES{"plate choices"};

}  // namespace kestro::sales
