/*
 * Carries out the kitchen's writes: buying units, recipes with their lines and option groups, and
 * batches that turn ingredients into stock of a prepared item. Each action first tests the scope,
 * then opens a transaction, reads the stored state through the service built on that transaction's
 * handle, and returns a refusal before its first write. Recipes are judged against the whole
 * recipe book read in that same transaction. Cooking a batch runs in a fixed order: ingredients
 * leave the stock layers, their summed cost becomes the unit cost of what is received, and any gap
 * left by rounding is posted to the books before the batch row is written.
 */
#include "app/restaurant/kitchen_writes.h"

#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "app/books/accounting_service.h"
#include "app/books/chart_of_accounts.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/product_kinds.h"
#include "app/data/quantity.h"
#include "app/data/rounding.h"
#include "app/restaurant/kitchen_units.h"
#include "app/restaurant/restaurant_service.h"
#include "app/stock/stock_layers.h"
#include "base/clock.h"

namespace kestro::restaurant {

namespace {

// Leaves `ok` false and `id` empty, so a caller can tell a refusal by `ok` alone.
KitchenWrite refused(std::string error) {
  KitchenWrite w;
  w.error = std::move(error);
  return w;
}

// The batch figures stay zero here; cookBatch fills them in on the result afterwards.
KitchenWrite done(std::string id = {}) {
  KitchenWrite w;
  w.ok = true;
  w.id = std::move(id);
  return w;
}

// "No business is open." or the switched-off text, else none.
std::optional<std::string> closedKitchen(const KitchenScope& k, bool needsBranch = false) {
  // The pointer tests come first because the next step reads through `business`, and the actions
  // that call this later dereference `products` and the scope's ids without testing again.
  if (!k.business || !k.scope.hasBusiness() || !k.products || (needsBranch && !k.scope.hasBranch())) {
    return std::string("No business is open.");
  }
  // A business whose restaurant setting was never stored counts as switched off.
  if (!k.business->restaurant.value_or(false)) return std::string(RESTAURANT_OFF);
  return std::nullopt;
}

// Strips spaces, tabs and line breaks from both ends and leaves inner ones alone. Text made only
// of these becomes empty, which the callers storing notes treat as no note.
std::string trimmedText(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// A unit that kitchenUnitOf recognises is stored under the name it returns, not as typed; an
// unknown one is kept as typed, only trimmed.
std::string storedUnit(const std::string& typed) {
  if (const KitchenUnit* u = kitchenUnitOf(typed)) return std::string(u->name);
  return trimmedText(typed);
}

}  // namespace

// Builds a hash index once so that each lookup avoids a walk through the list. The index is shared
// by every copy of the returned function, but it holds pointers into `products`, so adding to or
// reordering that vector breaks it too. If an id occurs twice the first product wins; an unknown
// id gives null.
ProductLookup lookupOf(const std::vector<data::Product>& products) {
  auto index = std::make_shared<std::unordered_map<std::string, const data::Product*>>();
  index->reserve(products.size());
  for (const auto& p : products) index->emplace(p.id, &p);
  return [index](const std::string& id) -> const data::Product* {
    auto it = index->find(id);
    return it == index->end() ? nullptr : it->second;
  };
}

// --- Buying units ---

KitchenWrite saveBuyingUnit(data::DbHandle& db, const KitchenScope& k, const BuyingUnitSave& input) {
  if (auto closed = closedKitchen(k)) return refused(*closed);
  // The lookup is a temporary, but the pointer it returns leads into `k.products`, so it stays
  // good after this statement.
  const data::Product* product = lookupOf(*k.products)(input.productId);
  // A product of another business gets the same answer as a missing one.
  if (!product || product->businessId != *k.scope.businessId) return refused("That product could no longer be found.");
  if (!data::keepsStock(*product)) {
    return refused(product->name +
                   " is not kept on a shelf, so it is never bought in. Buying units belong to ingredients and to goods "
                   "sold as bought.");
  }
  return db.transaction([&](data::DbHandle& tx) -> KitchenWrite {
    RestaurantService service(tx);
    // Names already used for this product, leaving out the unit being edited so that it can be
    // saved again under its own name.
    std::vector<std::string> others;
    for (const auto& u : service.buyingUnits(*k.scope.businessId)) {
      if (u.productId == product->id && (!input.id || u.id != *input.id)) others.push_back(u.name);
    }
    // Missing contents are handed over as 0, leaving it to the check to judge them together with
    // the name and the unit.
    const CheckedBuyingUnit checked =
        checkBuyingUnit({input.name, input.contentsMilli.value_or(0), input.contentsUnit}, product->unit, others);
    if (!checked.ok) return refused(checked.error);
    if (input.id) {
      auto stored = service.buyingUnit(*input.id);
      // The stored unit must also still belong to the product named in the input, so an edit
      // cannot carry a unit over to another product.
      if (!stored || stored->businessId != *k.scope.businessId || !stored->active || stored->productId != product->id) {
        return refused(UNIT_GONE);
      }
      // The version is read here, in the transaction that writes: no save lands between.
      if (!input.version || *input.version != stored->version) return refused(UNIT_CHANGED);
      // Only the name and contents are replaced; everything else on the row keeps the value just
      // read.
      stored->name = checked.name;
      stored->contentsMilli = checked.contentsMilli;
      service.updateBuyingUnit(*stored, k.scope.staffId);
      return done(stored->id);
    }
    BuyingUnit unit;
    unit.id = data::newId();
    unit.businessId = *k.scope.businessId;
    unit.productId = product->id;
    unit.name = checked.name;
    unit.contentsMilli = checked.contentsMilli;
    service.insertBuyingUnit(unit, k.scope.staffId);
    return done(unit.id);
  });
}

// Switches the unit off and keeps its row. This does not go through closedKitchen, so a unit can
// be removed while restaurant features are off. Removing it a second time is refused, because an
// inactive unit counts as gone.
KitchenWrite removeBuyingUnit(data::DbHandle& db, const KitchenScope& k, const std::string& id) {
  if (!k.business || !k.scope.hasBusiness()) return refused("No business is open.");
  return db.transaction([&](data::DbHandle& tx) -> KitchenWrite {
    RestaurantService service(tx);
    auto stored = service.buyingUnit(id);
    if (!stored || stored->businessId != *k.scope.businessId || !stored->active) return refused(UNIT_GONE);
    stored->active = false;
    service.updateBuyingUnit(*stored, k.scope.staffId);
    return done(stored->id);
  });
}

// --- Recipes ---

namespace {

// Copies the book less one recipe and all that hangs from it. Options know only their group, not
// their recipe, so the groups pass must run before the options pass to collect the ids of the
// dropped groups. Lines carry the recipe id themselves, those under an option included.
RecipeBook without(const RecipeBook& book, const std::string& recipeId) {
  RecipeBook out;
  std::set<std::string> groups;
  for (const auto& r : book.recipes) {
    if (r.id != recipeId) out.recipes.push_back(r);
  }
  for (const auto& g : book.groups) {
    if (g.recipeId != recipeId) {
      out.groups.push_back(g);
    } else {
      groups.insert(g.id);
    }
  }
  for (const auto& o : book.options) {
    if (!groups.count(o.groupId)) out.options.push_back(o);
  }
  for (const auto& l : book.lines) {
    if (l.recipeId != recipeId) out.lines.push_back(l);
  }
  return out;
}

// Builds a line under a fresh id. With no `optionId` the line belongs to the recipe itself,
// otherwise to that option. A missing yield is stored as 10000 basis points, the full amount.
RecipeLine lineRow(const RecipeLineInput& in, const std::string& recipeId, const std::optional<std::string>& optionId,
                   std::int64_t sort) {
  RecipeLine l;
  l.id = data::newId();
  l.recipeId = recipeId;
  l.optionId = optionId;
  l.ingredientId = in.ingredientId;
  l.qtyMilli = in.qtyMilli.value_or(0);
  l.unit = storedUnit(in.unit);
  l.yieldBp = in.yieldBp.value_or(10000);
  l.takeawayOnly = in.takeawayOnly;
  l.sort = sort;
  return l;
}

}  // namespace

// Replaces a recipe as a whole: the recipe row keeps its id across edits, while lines, groups and
// options are written afresh with new ids.
KitchenWrite saveRecipe(data::DbHandle& db, const KitchenScope& k, const RecipeInput& input) {
  if (auto closed = closedKitchen(k)) return refused(*closed);
  const ProductLookup products = lookupOf(*k.products);
  return db.transaction([&](data::DbHandle& tx) -> KitchenWrite {
    RestaurantService service(tx);
    const RecipeBook book = service.recipeBook(*k.scope.businessId);
    const Recipe* existing = recipeForProduct(book, input.productId);
    // The check gets the book without this product's stored recipe, so the content about to be
    // replaced is not held against the new content.
    const RecipeBook others = existing ? without(book, existing->id) : book;
    const data::Product* product = products(input.productId);
    if (!product || product->businessId != *k.scope.businessId) return refused("That product could no longer be found.");
    if (auto problem = checkRecipe(input, products, others)) return refused(*problem);
    // Compared in the transaction that writes, so a save from an older copy never lands.
    if (existing && (!input.version || *input.version != existing->version)) return refused(RECIPE_CHANGED);

    Recipe recipe;
    recipe.id = existing ? existing->id : data::newId();
    recipe.businessId = *k.scope.businessId;
    recipe.productId = product->id;
    // Dereferenced without a test, so it depends on checkRecipe refusing an input that has no
    // `makesMilli`.
    recipe.makesMilli = *input.makesMilli;
    if (std::string notes = trimmedText(input.notes); !notes.empty()) recipe.notes = notes;
    if (existing) {
      service.updateRecipe(recipe, k.scope.staffId);
      // Has to come before the inserts below, which write the new content under the same recipe
      // id.
      service.clearRecipe(recipe.id);
    } else {
      service.insertRecipe(recipe, k.scope.staffId);
    }
    // Positions count from 0 in the order given, so three lines are stored as 0, 1 and 2. Options
    // restart at 0 in each group, and lines restart at 0 in each option.
    std::int64_t sort = 0;
    for (const auto& l : input.lines) service.insertLine(lineRow(l, recipe.id, std::nullopt, sort++));
    std::int64_t groupSort = 0;
    for (const auto& g : input.groups) {
      // The group is written before its options, and each option before its lines, because every
      // child row needs the id made for its parent.
      OptionGroup group{data::newId(), recipe.id, squeezeSpaces(g.name), g.pick, groupSort++};
      service.insertGroup(group);
      std::int64_t optionSort = 0;
      for (const auto& o : g.options) {
        RecipeOption option{data::newId(), group.id, squeezeSpaces(o.name), o.priceMinor.value_or(0), optionSort++};
        service.insertOption(option);
        std::int64_t lineSort = 0;
        for (const auto& l : o.lines) service.insertLine(lineRow(l, recipe.id, option.id, lineSort++));
      }
    }
    return done(recipe.id);
  });
}

// Refuses while another recipe still uses this product as an ingredient, since that recipe would
// be left leaning on one that is gone. Like removing a buying unit, it works with restaurant
// features switched off.
KitchenWrite deleteRecipe(data::DbHandle& db, const KitchenScope& k, const std::string& productId) {
  if (!k.business || !k.scope.hasBusiness() || !k.products) return refused("No business is open.");
  const ProductLookup products = lookupOf(*k.products);
  return db.transaction([&](data::DbHandle& tx) -> KitchenWrite {
    RestaurantService service(tx);
    const RecipeBook book = service.recipeBook(*k.scope.businessId);
    const Recipe* recipe = recipeForProduct(book, productId);
    if (!recipe) return refused("That recipe could no longer be found.");
    std::vector<std::string> users;
    for (const auto& r : book.recipes) {
      if (r.id == recipe->id) continue;
      for (const auto& l : book.lines) {
        if (l.recipeId == r.id && l.ingredientId == productId) {
          const data::Product* p = products(r.productId);
          users.push_back(p ? p->name : std::string("Item"));
          // One matching line is enough; going on would name a recipe twice if it lists the
          // ingredient twice.
          break;
        }
      }
    }
    if (!users.empty()) {
      std::string names;
      // Two users give "Soup, Stew use it. Take it out of those recipes first."; one gives "Stew
      // uses it. Take it out of that recipe first."
      for (const auto& n : users) names += (names.empty() ? "" : ", ") + n;
      const bool one = users.size() == 1;
      return refused(names + (one ? " uses" : " use") + " it. Take it out of " + (one ? "that recipe" : "those recipes") +
                     " first.");
    }
    service.deleteRecipe(recipe->id);
    return done(recipe->id);
  });
}

KitchenWrite cookBatch(data::DbHandle& db, const KitchenScope& k, const std::string& productId,
                       std::optional<std::int64_t> batchesMilli, const std::optional<std::string>& note) {
  // A branch is required here, unlike in the other actions, because stock is taken out and
  // received per branch.
  if (auto closed = closedKitchen(k, true)) return refused(*closed);
  if (!batchesMilli || *batchesMilli <= 0) return refused("Say how many batches were cooked.");
  const ProductLookup products = lookupOf(*k.products);
  const data::Business& business = *k.business;
  return db.transaction([&](data::DbHandle& tx) -> KitchenWrite {
    RestaurantService service(tx);
    const RecipeBook book = service.recipeBook(*k.scope.businessId);
    const data::Product* product = products(productId);
    if (!product || product->businessId != *k.scope.businessId || !isPreparedItem(*product, book)) {
      return refused("Only a prepared item with a recipe is cooked in batches.");
    }
    const Recipe& recipe = *recipeForProduct(book, productId);
    // Both figures are in thousandths, so one factor of 1000 is divided out: 1500 (one and a half
    // batches) of a recipe making 4000 gives 6000.
    const std::int64_t made = data::mulDiv(*batchesMilli, recipe.makesMilli, 1000);
    // `made` must be above zero for another reason as well: it is the divisor of the unit cost
    // below.
    if (made <= 0) return refused("That is less than the till can count of it.");
    // A batch has no customer choosing options, so the recipe's default choice decides what is
    // used.
    std::map<std::string, std::int64_t> ingredients =
        ingredientsForPlates(book, recipe, defaultChoice(book, recipe.id), made, products);
    std::erase_if(ingredients, [](const auto& kv) { return kv.second <= 0; });
    if (ingredients.empty()) {
      return refused(product->name + "'s recipe uses nothing the till can take out of stock. Check its ingredients.");
    }

    // The id is made before the batch row exists because the stock taken out is recorded under a
    // key built from it.
    const std::string batchId = data::newId();
    const std::string key = std::string(stock::BATCH_KEY_PREFIX) + batchId;
    const std::string branch = *k.scope.branchId;
    const std::string_view method = stock::costingMethod(business.costingMethod);
    stock::StockLayerService layers(tx);
    std::int64_t cost = 0;
    for (const auto& [id, qty] : ingredients) {
      const data::Product* ing = products(id);
      cost += layers.consumeForSaleLine(key, id, branch, qty, method, ing ? ing->costPrice : 0);
      layers.syncQuantity(id, branch);
    }
    // Read after the ingredients have left and before the batch arrives, so the later comparison
    // measures only what receiving the batch added.
    const std::int64_t before = layers.productStockValue(product->id, branch);
    // The cost of 1000 thousandths, that is of one whole unit, in whole minor units. A cost of
    // 1000 over 3000 made is 333.33 exactly; stored as 333, three units carry 999 and 1 is left
    // over.
    const std::int64_t unitCost = data::mulDiv(cost, 1000, made);
    stock::ReceiveOptions options;
    options.source = "production";
    layers.receiveLayer(product->id, branch, made, unitCost, method, options);
    layers.syncQuantity(product->id, branch);
    data::CoreRepository(tx).updateProductCost(product->id, unitCost);
    // What the shelf value gained less what the ingredients cost. In the example above this is 999
    // - 1000 = -1.
    const std::int64_t difference = layers.productStockValue(product->id, branch) - before - cost;
    if (difference != 0) {
      books::JournalDraft draft;
      draft.date = data::todayLocal(tx.clock());
      draft.memo = "Stock cost settled to what the shelves hold: " + product->name + " cooked";
      draft.source = "adjustment";
      draft.branch_id = branch;
      const std::string inventory(books::SYSTEM_ACCOUNTS.INVENTORY);
      const std::string adjustment(books::SYSTEM_ACCOUNTS.STOCK_ADJUSTMENT);
      // Amounts are posted without a sign; the sign of the difference decides which account takes
      // the first line. Both lines carry the same size in opposite columns, so the entry balances.
      const std::int64_t size = difference > 0 ? difference : -difference;
      draft.lines.push_back({difference > 0 ? inventory : adjustment, size, 0, std::nullopt, std::nullopt, std::nullopt});
      draft.lines.push_back({difference > 0 ? adjustment : inventory, 0, size, std::nullopt, std::nullopt, std::nullopt});
      books::AccountingService(tx).post(draft, *k.scope.businessId, k.scope.staffId);
    }
    PrepBatch batch;
    batch.id = batchId;
    batch.businessId = *k.scope.businessId;
    batch.branchId = branch;
    batch.productId = product->id;
    batch.batchesMilli = *batchesMilli;
    batch.madeMilli = made;
    batch.costMinor = cost;
    batch.madeAt = base::nowIso(tx.clock());
    batch.madeBy = k.scope.staffId;
    if (note) {
      if (std::string n = trimmedText(*note); !n.empty()) batch.note = n;
    }
    service.insertBatch(batch);
    KitchenWrite w = done(batchId);
    w.madeMilli = made;
    w.costMinor = cost;
    return w;
  });
}

}  // namespace kestro::restaurant
