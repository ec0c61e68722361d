// What the kitchen used beyond what it sold, and what food really cost: the write-offs read
// back, the ingredients counted often, the plates sold read for costing, and the food-cost
// summary that walks from what the recipes say to what the books carry.
//
// `KitchenService` is the SQL, built over one database handle that must outlive it; building it
// does no work and each method is one statement. `foodCostSummary` and `writableKitchenItems`
// are pure: they read what is handed in and write nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/data/core_repository_records.h"
#include "app/data/database.h"
#include "app/restaurant/kitchen_slips.h"
#include "app/restaurant/write_offs.h"

namespace kestro::restaurant {

// One `waste_record` row.
struct WasteRow {
  std::string id;
  std::string businessId;
  std::string branchId;
  std::string productId;
  std::int64_t qtyMilli = 0;
  std::int64_t costMinor = 0;
  std::string reason;
  std::string source;
  std::optional<std::string> sourceId;
  std::string recordedAt;
  std::optional<std::string> recordedBy;
  std::optional<std::string> approvedBy;
};

// A line of a menu product on a completed or refunded sale; amounts in the base currency.
struct PlateSold {
  std::string productId;
  std::int64_t qtyMilli = 0;
  std::int64_t netMinor = 0;   // line total less VAT
  std::int64_t costMinor = 0;  // cost of sales
  std::string at;              // the sale's time
};

// A count applied to an ingredient: what its difference was worth (negative when short).
struct IngredientCount {
  std::string productId;
  std::int64_t valueDeltaMinor = 0;
  std::string at;
};

// The open orders of a business: how many are at tables, and every line of them all.
struct OpenOrders {
  std::int64_t openTables = 0;
  std::vector<OrderLineAmounts> lines;
};

// An order not cancelled, with what the completed sales that paid it came to (base currency).
struct OrderReportRow {
  std::string id;
  std::string kind;
  std::int64_t covers = 0;
  std::optional<std::string> waiterId;
  std::string openedAt;
  std::optional<std::string> closedAt;
  std::int64_t paidMinor = 0;
};
// A completed sale's time and grand total (base currency).
struct SaleAt {
  std::string at;
  std::int64_t totalMinor = 0;
};

class KitchenService {
 public:
  explicit KitchenService(data::DbHandle& db) : db_(db) {}
  KitchenService(const KitchenService&) = delete;
  KitchenService& operator=(const KitchenService&) = delete;

  std::vector<KitchenStation> stations(const std::string& businessId);  // active, by sort then name
  std::optional<KitchenStation> station(const std::string& id);
  void insertStation(const KitchenStation& station);  // active
  void updateStation(const KitchenStation& station);
  // Takes catch-all off every other station of the business.
  void clearCatchAll(const std::string& businessId, const std::string& stationId);

  void insertWaste(const WasteRow& row);
  // Recorded in [from, to), oldest first; the bounds are ISO instants.
  std::vector<WasteRow> waste(const std::string& businessId, const std::string& from, const std::string& to);

  std::vector<std::string> countItems(const std::string& businessId);
  void setCountItem(const std::string& businessId, const std::string& productId, bool on);

  // A sale in another currency than `baseCurrency` is counted at the rate its journal booked it
  // at, so a plate sold in ZWG is never set against a cost kept in USD.
  std::vector<PlateSold> platesSold(const std::string& businessId, const std::string& from, const std::string& to,
                                    const std::string& baseCurrency);
  std::vector<IngredientCount> ingredientCounts(const std::string& businessId, const std::string& from,
                                                const std::string& to);
  // Product id → its latest applied count.
  std::vector<IngredientCount> lastCounts(const std::string& businessId);

  OpenOrders openOrders(const std::string& businessId);

  // Opened in [from, to), oldest first.
  std::vector<OrderReportRow> ordersBetween(const std::string& businessId, const std::string& from,
                                            const std::string& to, const std::string& baseCurrency);
  std::vector<SaleAt> salesBetween(const std::string& businessId, const std::string& from, const std::string& to,
                                   const std::string& baseCurrency);

 private:
  data::DbHandle& db_;
};

// The products the Waste & Staff Meals screen offers: plates with a recipe, ingredients, and goods
// kept in stock; the active ones.
std::vector<const data::Product*> writableKitchenItems(const std::vector<data::Product>& products,
                                                       const std::function<bool(const std::string&)>& hasRecipe);

struct FoodCostInput {
  std::vector<PlateSold> plates;
  std::vector<WasteRow> uses;
  std::vector<IngredientCount> counts;
  // The cost of one plate by its recipe with the default choice; none without a recipe.
  std::function<std::optional<std::int64_t>(const std::string& productId)> cardCost;
  std::function<std::string(const std::string& productId)> name;
};

struct WasteReason {
  std::string reason;
  std::int64_t costMinor = 0;
};
struct FoodCostPlate {
  std::string productId;
  std::string name;
  std::int64_t qtyMilli = 0;
  std::int64_t netMinor = 0;
  std::optional<std::int64_t> recipeMinor;
  std::int64_t actualMinor = 0;
};
struct FoodCostIngredient {
  std::string productId;
  std::string name;
  std::int64_t wasteMinor = 0;
  std::int64_t shortMinor = 0;
};
struct FoodCostSummary {
  std::int64_t platesMilli = 0;
  std::int64_t netSalesMinor = 0;
  std::int64_t recipeMinor = 0;
  std::int64_t actualMinor = 0;
  std::int64_t pricesMinor = 0;  // actual less recipe: ingredient prices and chosen extras
  std::vector<WasteReason> wasteByReason;
  std::int64_t wasteMinor = 0;
  std::int64_t staffMealsMinor = 0;
  std::int64_t complimentaryMinor = 0;
  std::int64_t countMinor = 0;  // ingredients found short add to the food cost
  std::int64_t realMinor = 0;
  std::optional<std::int64_t> recipeBp;
  std::optional<std::int64_t> realBp;
  std::vector<FoodCostPlate> plates;
  std::vector<FoodCostIngredient> ingredients;
  std::vector<std::string> uncosted;
};

FoodCostSummary foodCostSummary(const FoodCostInput& input);

}  // namespace kestro::restaurant
