/*
 * Gathers the restaurant slices into the one module the app lists. The contribute function passes
 * a single builder to the four slice functions, which add their own actions and queries, and then
 * adds the eight screens and the view queries that draw them. restaurantModule registers nothing
 * itself: it hands out the module's name together with that function.
 */
#include "app/restaurant/ui/restaurant_module.h"

#include "app/restaurant/ui/front_views.h"
#include "app/restaurant/ui/kitchen_actions.h"
#include "app/restaurant/ui/kitchen_use_actions.h"
#include "app/restaurant/ui/kitchen_reports_views.h"
#include "app/restaurant/ui/kitchen_use_views.h"
#include "app/restaurant/ui/kitchen_views.h"
#include "app/restaurant/ui/order_actions.h"
#include "app/restaurant/ui/station_actions.h"
#include "app/state/rules.h"

namespace kestro::restaurant {

namespace {

using namespace state::rules;

// Everything is registered on the caller's builder, so nothing is kept here between calls.
// contributeStations adds three view queries of its own, so look there as well before choosing a
// new "view." name.
void contribute(state::ModuleBuilder& m) {
  contributeKitchen(m);
  contributeOrders(m);
  contributeStations(m);
  contributeKitchenUse(m);
  // Every screen here carries Feature::Restaurant; a new one needs it too, or it would not be tied
  // to the restaurant feature like its neighbours.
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
  m.screen({"tables", "Tables", "kitchen", "products", false, state::Feature::Restaurant, 130}, tablesScreenView);
  m.screen({"stations", "Kitchen Printers", "kitchen", "products", false, state::Feature::Restaurant, 140},
           kitchenPrintersView);
  m.viewQuery("view.tablesGrid", tablesGridView);
  m.viewQuery("view.openOrderDialog", openOrderDialogView);
  m.viewQuery("view.orderScreen", orderScreenView);
  m.viewQuery("view.takeOffDialog", takeOffDialogView);
  m.viewQuery("view.splitBill", splitBillView);
  m.viewQuery("view.moveTable", moveTableView);
  m.viewQuery("view.tableSave", tableSaveView);
  m.viewQuery("view.stationTestSlip", stationTestSlipView);
}

}  // namespace

// The static is built on the first call and only once, even when several threads arrive together,
// and the reference stays valid until the program ends.
const state::Module& restaurantModule() {
  static const state::Module module{"restaurant", contribute};
  return module;
}

}  // namespace kestro::restaurant
