#include "app/restaurant/ui/restaurant_module.h"

#include "app/restaurant/ui/kitchen_actions.h"
#include "app/restaurant/ui/kitchen_views.h"
#include "app/restaurant/ui/order_actions.h"
#include "app/restaurant/ui/station_actions.h"
#include "app/state/rules.h"

namespace kestro::restaurant {

namespace {

using namespace state::rules;

constexpr state::ActionEntry PLANNED[] = {
    {"recordKitchenUse", management(P("stock")), record("stock", "Food written off")},
    {"kitchenUses", management(P("financialReports", "stock")), read()},
    {"foodCost", management(P("financialReports", "stock")), read()},
    {"kitchenCountList", management(P("stock")), read()},
    {"setCountOften", management(P("stock")), record("stock", "Counted often")},
    {"menuReport", management(P("financialReports", "stock")), read()},
    {"foodCostByDay", management(P("financialReports", "stock")), read()},
    {"tablesReport", management(P("financialReports", "seeAllTakings")), read()},
    {"kitchenToday", anywhere(), read()},
    {"vatDay", management(P("financialReports", "products")), read()},
};

constexpr state::AdminScreen PLANNED_SCREENS[] = {
    {"tables", "Tables", "kitchen", "products", false, state::Feature::Restaurant, 130},
    {"stations", "Kitchen Printers", "kitchen", "products", false, state::Feature::Restaurant, 140},
    {"kitchenuse", "Waste & Staff Meals", "kitchen", "stock", false, state::Feature::Restaurant, 150},
    {"kitchencount", "Kitchen Stocktake", "kitchen", "stock", false, state::Feature::Restaurant, 160},
    {"foodcost", "Food Cost", "kitchen", "financialReports", false, state::Feature::Restaurant, 170},
    {"kitchenreports", "Kitchen Reports", "kitchen", "financialReports", false, state::Feature::Restaurant, 180},
    {"vatmenu", "VAT and the Menu", "kitchen", "products", false, state::Feature::Restaurant, 190},
};

void contribute(state::ModuleBuilder& m) {
  contributeKitchen(m);
  contributeOrders(m);
  contributeStations(m);
  m.screen({"recipes", "Recipes & Cost Cards", "kitchen", "products", false, state::Feature::Restaurant, 120},
           recipesScreenView);
  m.viewQuery("view.recipeEditor", recipeEditorView);
  m.viewQuery("view.costCard", costCardView);
  m.viewQuery("view.optionsPicker", optionsPickerView);
  m.viewQuery("view.buyingUnitsSection", buyingUnitsSectionView);
  m.viewQuery("view.boughtAs", boughtAsView);
  m.planned(PLANNED);
  m.plannedScreens(PLANNED_SCREENS);
}

}  // namespace

const state::Module& restaurantModule() {
  static const state::Module module{"restaurant", contribute};
  return module;
}

}  // namespace kestro::restaurant
