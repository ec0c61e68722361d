// What the kitchen's store actions write: buying units saved and switched off, recipes saved
// whole and removed, batches cooked. Each checks first and answers a refusal with its sentence,
// having written nothing; what it writes is one transaction on the handle given, inside which the
// record's version is compared, so two people editing one record never lose a change. A database
// failure rolls the transaction back and reaches the caller.
//
// `products` are all of the business's products (switched off too); the caller reloads the
// store's context after a write that moves stock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/core_repository_records.h"
#include "app/data/database.h"
#include "app/data/work_scope.h"
#include "app/restaurant/recipe_book.h"

namespace kestro::restaurant {

inline constexpr const char* RESTAURANT_OFF =
    "Restaurant features are switched off for this business. Switch them on in Business Settings.";
inline constexpr const char* UNIT_GONE = "That buying unit could no longer be found.";
inline constexpr const char* UNIT_CHANGED =
    "Somebody changed this buying unit while you had it open. Close it and open it again to see their change.";
inline constexpr const char* RECIPE_CHANGED =
    "Somebody changed this recipe while you had it open. Close it and open it again to see their change.";

struct KitchenWrite {
  bool ok = false;
  std::string id;
  std::string error;
  std::int64_t madeMilli = 0;  // cookBatch
  std::int64_t costMinor = 0;  // cookBatch
};

struct KitchenScope {
  const data::Business* business = nullptr;  // none: no business open
  data::WorkScope scope;
  const std::vector<data::Product>* products = nullptr;
};

struct BuyingUnitSave {
  std::optional<std::string> id;
  std::string productId;
  std::string name;
  std::optional<std::int64_t> contentsMilli;
  std::string contentsUnit;
  std::optional<std::int64_t> version;
};
KitchenWrite saveBuyingUnit(data::DbHandle& db, const KitchenScope& k, const BuyingUnitSave& input);
KitchenWrite removeBuyingUnit(data::DbHandle& db, const KitchenScope& k, const std::string& id);

KitchenWrite saveRecipe(data::DbHandle& db, const KitchenScope& k, const RecipeInput& input);
KitchenWrite deleteRecipe(data::DbHandle& db, const KitchenScope& k, const std::string& productId);
KitchenWrite cookBatch(data::DbHandle& db, const KitchenScope& k, const std::string& productId,
                       std::optional<std::int64_t> batchesMilli, const std::optional<std::string>& note);

// A lookup over the list, valid while the list lives.
ProductLookup lookupOf(const std::vector<data::Product>& products);

}  // namespace kestro::restaurant
