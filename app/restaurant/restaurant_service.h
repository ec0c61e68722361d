// The data service `restaurant`: the SQL of buying units, recipes with their groups, choices and
// lines, and batches cooked. Built over one database handle (the database's or a transaction's,
// which must outlive it); building it does no work. Each method is one statement or a few; the
// caller runs a multi-step write inside its own transaction. Database failures reach the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/database.h"
#include "app/restaurant/kitchen_units.h"
#include "app/restaurant/recipe_book.h"

namespace kestro::restaurant {

struct PrepBatch {
  std::string id;
  std::string businessId;
  std::string branchId;
  std::string productId;
  std::int64_t batchesMilli = 0;
  std::int64_t madeMilli = 0;
  std::int64_t costMinor = 0;
  std::string madeAt;
  std::optional<std::string> madeBy;
  std::optional<std::string> note;
};

class RestaurantService {
 public:
  explicit RestaurantService(data::DbHandle& db) : db_(db) {}
  RestaurantService(const RestaurantService&) = delete;
  RestaurantService& operator=(const RestaurantService&) = delete;

  // --- Buying units ---
  // The active ones, by product id, contents and name.
  std::vector<BuyingUnit> buyingUnits(const std::string& businessId);
  std::optional<BuyingUnit> buyingUnit(const std::string& id);
  void insertBuyingUnit(const BuyingUnit& unit, const std::optional<std::string>& staffId);
  // Name, contents and active; version + 1, `updated_at` now.
  void updateBuyingUnit(const BuyingUnit& unit, const std::optional<std::string>& staffId);

  // --- Recipes ---
  RecipeBook recipeBook(const std::string& businessId);
  // The one recipe with its groups, choices and lines: what a plate sold needs of the book.
  RecipeBook recipeBookOf(const std::string& productId);
  std::optional<Recipe> recipeOf(const std::string& productId);
  void clearRecipe(const std::string& recipeId);
  void insertRecipe(const Recipe& recipe, const std::optional<std::string>& staffId);
  void updateRecipe(const Recipe& recipe, const std::optional<std::string>& staffId);
  void deleteRecipe(const std::string& recipeId);
  void insertGroup(const OptionGroup& group);
  void insertOption(const RecipeOption& option);
  void insertLine(const RecipeLine& line);

  // --- Batches ---
  void insertBatch(const PrepBatch& batch);
  std::vector<PrepBatch> batches(const std::string& productId, int limit = 20);

 private:
  RecipeBook readBook(const std::string& recipeWhere, const std::string& key);
  data::DbHandle& db_;
};

}  // namespace kestro::restaurant
