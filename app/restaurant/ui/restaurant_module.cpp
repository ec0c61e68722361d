#include "app/restaurant/ui/restaurant_module.h"

#include "app/restaurant/ui/kitchen_actions.h"
#include "app/restaurant/ui/kitchen_use_actions.h"
#include "app/restaurant/ui/kitchen_reports_views.h"
#include "app/restaurant/ui/kitchen_use_views.h"
#include "app/restaurant/ui/kitchen_views.h"
#include "app/state/rules.h"

namespace kestro::restaurant {

namespace {

using namespace state::rules;

constexpr state::ActionEntry PLANNED[] = {
    {"listTables", management(P("products", "stock")), read()},
    {"saveTable", management(P("products")), record("products", "Table saved")},
    {"removeTable", management(P("products")), record("products", "Table taken off")},
    {"openOrders", selling(), read()},
    {"orderDetail", selling(), read()},
    {"openOrder", selling(), record("sales", "Order opened")},
    {"updateOrder", selling(), record("sales", "Order changed")},
    {"moveOrder", selling(), record("sales", "Order moved")},
    {"moveOrderLines", selling(), record("sales", "Plates moved")},
    {"cancelOrder", selling(), record("sales", "Order closed")},
    {"addToOrder", selling(), record("sales", "Added to an order")},
    {"setOrderLineQty", selling(), record("sales", "Order quantity changed")},
    {"setKitchenNote", selling(), record("sales", "Kitchen note")},
    {"sendOrder", selling(), record("sales", "Sent to the kitchen")},
    {"voidOrderLine", selling(), record("sales", "Taken off an order")},
    {"payOrder", selling(), record("sales", "Bill put through the till")},
    {"listStations", anywhere(), read()},
    {"saveStation", management(P("products")), record("products", "Kitchen station saved")},
    {"removeStation", management(P("products")), record("products", "Kitchen station taken off")},
};

constexpr state::AdminScreen PLANNED_SCREENS[] = {
    {"tables", "Tables", "kitchen", "products", false, state::Feature::Restaurant, 130},
    {"stations", "Kitchen Printers", "kitchen", "products", false, state::Feature::Restaurant, 140},
};

void contribute(state::ModuleBuilder& m) {
  contributeKitchen(m);
  contributeKitchenUse(m);
  m.screen({"kitchenuse", "Waste & Staff Meals", "kitchen", "stock", false, state::Feature::Restaurant, 150}, wasteAndMealsView);
  m.screen({"kitchencount", "Kitchen Stocktake", "kitchen", "stock", false, state::Feature::Restaurant, 160}, kitchenStocktakeView);
  m.screen({"foodcost", "Food Cost", "kitchen", "financialReports", false, state::Feature::Restaurant, 170}, foodCostView);
  m.screen({"kitchenreports", "Kitchen Reports", "kitchen", "financialReports", false, state::Feature::Restaurant, 180}, kitchenReportsView);
  m.screen({"vatmenu", "VAT and the Menu", "kitchen", "products", false, state::Feature::Restaurant, 190}, vatAndMenuView);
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
