// What the kitchen's report screens show, worked out in C++: VAT and the Menu, and Kitchen
// Reports' menu classes and food cost by day. Views read and never write.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::restaurant {

// screen "vatmenu" {}.
nlohmann::json vatAndMenuView(const state::StoreState& s, const nlohmann::json& args);
// screen "kitchenreports" {from, to, tab: "menu" | "days"}.
nlohmann::json kitchenReportsView(const state::StoreState& s, const nlohmann::json& args);

}  // namespace kestro::restaurant
