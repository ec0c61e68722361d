// The kitchen-use and kitchen-reports slices: food written off at cost, the ingredients counted
// often, the food-cost walk, the menu classes, food cost by day, VAT and the menu, and today's
// kitchen figures (`kitchenToday`, read by name by the Glance and the owner's pulse). The handlers
// read the page's arguments, work on the store's database and answer a view or {ok, …}.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/state/module.h"
#include "app/state/store.h"

namespace kestro::restaurant {

// The food-cost target in basis points, 3500 when the business has set none.
inline constexpr std::int64_t DEFAULT_FOOD_COST_TARGET_BP = 3500;

// The business's food-cost target, DEFAULT_FOOD_COST_TARGET_BP when unset.
std::int64_t foodCostTargetOf(const state::StoreState& s);
// Today's kitchen figures, or null without an open business.
nlohmann::json kitchenTodayOf(const state::StoreState& s);
// What the actions of the same names answer, for the screens' views.
nlohmann::json foodCostOf(const state::StoreState& s, const std::string& from, const std::string& to);
nlohmann::json kitchenUsesOf(const state::StoreState& s, const std::string& from, const std::string& to);
nlohmann::json kitchenCountListOf(const state::StoreState& s);
nlohmann::json vatDayOf(const state::StoreState& s);
nlohmann::json tablesReportOf(const state::StoreState& s, const std::string& from, const std::string& to);
nlohmann::json menuReportOf(const state::StoreState& s, const std::string& from, const std::string& to);
nlohmann::json foodCostByDayOf(const state::StoreState& s, const std::string& from, const std::string& to);

// createKitchenUseSlice and createKitchenReportsSlice: adds their actions.
void contributeKitchenUse(state::ModuleBuilder& m);

}  // namespace kestro::restaurant
