// Recipes as the kitchen writes them, held in memory: the whole recipe data of a business
// (`RecipeBook`), the rules for a plate's choices, the costing of a plate or a batch (`CostCard`),
// the ingredients a number of plates take, and the check of a recipe before it is saved.
//
// Everything here is pure and thread-safe: it reads the book and the products handed in and
// writes nothing. Uses and costs are exact fractions (exact.h), rounded once, at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/data/core_repository_records.h"
#include "app/restaurant/exact.h"

namespace kestro::restaurant {

struct Recipe {
  std::string id;
  std::string businessId;
  std::string productId;
  std::int64_t makesMilli = 1000;
  std::optional<std::string> notes;
  std::int64_t version = 1;
};
struct OptionGroup {
  std::string id;
  std::string recipeId;
  std::string name;
  std::string pick = "one";  // "one" or "any"
  std::int64_t sort = 0;
};
struct RecipeOption {
  std::string id;
  std::string groupId;
  std::string name;
  std::int64_t priceMinor = 0;  // may be negative
  std::int64_t sort = 0;
};
struct RecipeLine {
  std::string id;
  std::string recipeId;
  std::optional<std::string> optionId;  // none: always used
  std::string ingredientId;
  std::int64_t qtyMilli = 0;
  std::string unit;
  std::int64_t yieldBp = 10000;
  bool takeawayOnly = false;
  std::int64_t sort = 0;
};

struct RecipeBook {
  std::vector<Recipe> recipes;
  std::vector<OptionGroup> groups;
  std::vector<RecipeOption> options;
  std::vector<RecipeLine> lines;
};
inline const RecipeBook EMPTY_RECIPE_BOOK{};

struct PlateChoice {
  std::vector<std::string> options;
  bool takeaway = false;
};

// The products a costing or a check reads: by id, none when not found.
using ProductLookup = std::function<const data::Product*(const std::string& id)>;

struct CostingContext {
  ProductLookup products;
  const RecipeBook* book = nullptr;
  bool vatRegistered = false;
  bool pricesIncludeVat = true;
};

// --- Book lookups ---
const Recipe* recipeForProduct(const RecipeBook& book, const std::string& productId);
std::vector<const OptionGroup*> optionGroupsOf(const RecipeBook& book, const std::string& recipeId);
std::vector<const RecipeOption*> choicesOf(const RecipeBook& book, const std::string& groupId);
// The lines of that choice (none: the lines always used), by `sort`.
std::vector<const RecipeLine*> recipeLinesFor(const RecipeBook& book, const std::string& recipeId,
                                              const std::optional<std::string>& optionId);
// An ingredient that has a recipe.
bool isPreparedItem(const data::Product& product, const RecipeBook& book);

// --- Choices ---
PlateChoice defaultChoice(const RecipeBook& book, const std::string& recipeId);
std::optional<std::string> checkChoice(const RecipeBook& book, const std::string& recipeId, const PlateChoice& choice);
std::vector<const RecipeLine*> linesForChoice(const RecipeBook& book, const std::string& recipeId,
                                              const PlateChoice& choice);
// What a plate's chosen ids make on the sale line: the names in group order joined by ", " and
// the sum of their price changes. The ids are taken as checked.
struct ChoicePick {
  std::vector<std::string> options;  // in group order
  std::string note;
  std::int64_t extraMinor = 0;
};
ChoicePick pickOf(const RecipeBook& book, const std::string& recipeId, const std::vector<std::string>& chosen);

// --- Costing ---
struct LineUse {
  Exact used;  // thousandths of the ingredient's own unit
  std::optional<std::string> problem;
};
LineUse lineUse(const RecipeLine& line, const data::Product& ingredient);

struct UnitCost {
  Exact cost;  // cents a unit of the ingredient
  std::optional<std::string> problem;
};
UnitCost ingredientUnitCost(const std::string& ingredientId, const CostingContext& context,
                            const std::vector<std::string>& path);

struct CostCardLine {
  const RecipeLine* line = nullptr;
  std::optional<data::Product> ingredient;
  std::string served;
  Exact usedExact;
  Exact unitCostExact;
  Exact costExact;
  std::optional<std::string> option;
  std::optional<std::string> problem;
};
struct CostCard {
  Recipe recipe;
  data::Product product;
  PlateChoice choice;
  std::vector<CostCardLine> lines;
  Exact totalExact;
  std::int64_t totalMinor = 0;
  std::int64_t eachMinor = 0;
  std::int64_t priceMinor = 0;
  std::int64_t netPriceMinor = 0;
  std::optional<std::int64_t> foodCostBp;
  std::int64_t grossProfitMinor = 0;
  std::vector<std::string> problems;
};
std::optional<CostCard> costPlate(const Recipe& recipe, const PlateChoice& choice, const CostingContext& context,
                                  const std::vector<std::string>& path = {});

// Ingredient id → thousandths the plates take (rounded once each, halves up), lines with a
// problem left out.
std::map<std::string, std::int64_t> ingredientsForPlates(const RecipeBook& book, const Recipe& recipe,
                                                        const PlateChoice& choice, std::int64_t platesMilli,
                                                        const ProductLookup& products);

bool isMadeFrom(const RecipeBook& book, const std::string& a, const std::string& b);
// The units offered for a line of this ingredient.
std::vector<std::string> recipeUnitsFor(const data::Product& ingredient);

// --- What is saved ---
struct RecipeLineInput {
  std::string ingredientId;
  std::optional<std::int64_t> qtyMilli;  // none: not a whole number
  std::string unit;
  std::optional<std::int64_t> yieldBp;
  bool takeawayOnly = false;
};
struct RecipeOptionInput {
  std::string name;
  std::optional<std::int64_t> priceMinor;  // none: not an amount
  std::vector<RecipeLineInput> lines;
};
struct RecipeGroupInput {
  std::string name;
  std::string pick;
  std::vector<RecipeOptionInput> options;
};
struct RecipeInput {
  std::string productId;
  std::optional<std::int64_t> makesMilli;
  std::string notes;
  std::vector<RecipeLineInput> lines;
  std::vector<RecipeGroupInput> groups;
  std::optional<std::int64_t> version;
};
// `book` without the recipe being saved.
std::optional<std::string> checkRecipe(const RecipeInput& input, const ProductLookup& products, const RecipeBook& book);

}  // namespace kestro::restaurant
