/*
 * Works out which ingredient lines a plate takes, what they cost, and whether a recipe may be
 * saved. The lookups filter the book's flat vectors by id and return pointers into them, so a
 * result lasts only while those vectors stay unchanged. costPlate gets its lines from
 * linesForChoice, the quantities from lineUse and the prices from ingredientUnitCost, which calls
 * costPlate again for an ingredient with its own recipe. The path of product ids handed between
 * those two stops a loop. Costing notes problems on the card and carries on, while checkRecipe
 * returns at the first one.
 */
#include "app/restaurant/recipe_book.h"

#include <algorithm>
#include <set>

#include "app/data/product_kinds.h"
#include "app/data/rounding.h"
#include "app/fiscal/vat.h"
#include "app/restaurant/kitchen_units.h"

namespace kestro::restaurant {

namespace {

constexpr const char* INGREDIENT_GONE = "This ingredient is no longer in the product list.";

// The sort is stable, so rows with an equal `sort` keep the order they have in the book.
// defaultChoice takes the first choice, so that order matters.
template <class T>
std::vector<const T*> sortedBySort(std::vector<const T*> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const T* a, const T* b) { return a->sort < b->sort; });
  return rows;
}

// A pick other than "any" is treated as "one", so a group with an unknown value still needs
// exactly one choice.
bool anyPick(const OptionGroup& g) { return g.pick == "any"; }

const RecipeOption* optionById(const RecipeBook& book, const std::string& id) {
  for (const auto& o : book.options) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

// Folds case and spacing, so that units spelled a little differently match. lineUse and
// checkRecipe both compare by this key, so a unit accepted as the same when saved is also the same
// when costed.
std::string unitKey(std::string_view unit) { return lowerAscii(squeezeSpaces(unit)); }

}  // namespace

const Recipe* recipeForProduct(const RecipeBook& book, const std::string& productId) {
  for (const auto& r : book.recipes) {
    if (r.productId == productId) return &r;
  }
  return nullptr;
}

std::vector<const OptionGroup*> optionGroupsOf(const RecipeBook& book, const std::string& recipeId) {
  std::vector<const OptionGroup*> out;
  for (const auto& g : book.groups) {
    if (g.recipeId == recipeId) out.push_back(&g);
  }
  return sortedBySort(std::move(out));
}

std::vector<const RecipeOption*> choicesOf(const RecipeBook& book, const std::string& groupId) {
  std::vector<const RecipeOption*> out;
  for (const auto& o : book.options) {
    if (o.groupId == groupId) out.push_back(&o);
  }
  return sortedBySort(std::move(out));
}

// A line whose optionId is an empty string counts as always used, just like one with none. Asking
// for the empty id therefore finds nothing; pass nullopt for the lines always used.
std::vector<const RecipeLine*> recipeLinesFor(const RecipeBook& book, const std::string& recipeId,
                                              const std::optional<std::string>& optionId) {
  std::vector<const RecipeLine*> out;
  for (const auto& l : book.lines) {
    if (l.recipeId != recipeId) continue;
    const bool always = !l.optionId || l.optionId->empty();
    if (optionId ? (!always && *l.optionId == *optionId) : always) out.push_back(&l);
  }
  return sortedBySort(std::move(out));
}

// A menu item with a recipe does not count, so ingredientUnitCost would price it at its own cost
// price and not by its recipe.
bool isPreparedItem(const data::Product& product, const RecipeBook& book) {
  return data::productKind(product.kind) == "ingredient" && recipeForProduct(book, product.id) != nullptr;
}

// Takes the first choice of each pick-one group and nothing from "any" groups, for a plate eaten
// in. A pick-one group without choices adds nothing, and checkChoice then reports it.
PlateChoice defaultChoice(const RecipeBook& book, const std::string& recipeId) {
  PlateChoice c;
  for (const OptionGroup* g : optionGroupsOf(book, recipeId)) {
    if (anyPick(*g)) continue;
    const auto choices = choicesOf(book, g->id);
    if (!choices.empty()) c.options.push_back(choices.front()->id);
  }
  return c;
}

std::optional<std::string> checkChoice(const RecipeBook& book, const std::string& recipeId, const PlateChoice& choice) {
  std::set<std::string> known;
  for (const OptionGroup* g : optionGroupsOf(book, recipeId)) {
    int chosen = 0;
    for (const RecipeOption* o : choicesOf(book, g->id)) {
      known.insert(o->id);
      // Counts repeats, so the same id given twice in a pick-one group makes 2 and is refused.
      chosen += static_cast<int>(std::count(choice.options.begin(), choice.options.end(), o->id));
    }
    if (!anyPick(*g) && chosen != 1) return "Choose one " + lowerAscii(g->name) + ".";
  }
  // `known` was filled from every group of this recipe, so an id left over belongs to another
  // recipe or no longer exists.
  for (const auto& id : choice.options) {
    if (!known.count(id)) return std::string("One of the choices is not on this plate.");
  }
  return std::nullopt;
}

std::vector<const RecipeLine*> linesForChoice(const RecipeBook& book, const std::string& recipeId,
                                              const PlateChoice& choice) {
  std::vector<const RecipeLine*> out = recipeLinesFor(book, recipeId, std::nullopt);
  for (const auto& id : choice.options) {
    for (const RecipeLine* l : recipeLinesFor(book, recipeId, id)) out.push_back(l);
  }
  // Done after both kinds of line are gathered, so it drops takeaway-only lines of the chosen
  // options as well as those always used.
  std::erase_if(out, [&](const RecipeLine* l) { return l->takeawayOnly && !choice.takeaway; });
  return out;
}

// Walks the book and not `chosen`, which gives group order, counts a repeated id once and leaves
// out an id that is not on this recipe.
ChoicePick pickOf(const RecipeBook& book, const std::string& recipeId, const std::vector<std::string>& chosen) {
  ChoicePick pick;
  for (const OptionGroup* g : optionGroupsOf(book, recipeId)) {
    for (const RecipeOption* o : choicesOf(book, g->id)) {
      if (std::find(chosen.begin(), chosen.end(), o->id) == chosen.end()) continue;
      pick.options.push_back(o->id);
      if (!pick.note.empty()) pick.note += ", ";
      pick.note += o->name;
      pick.extraMinor += o->priceMinor;
    }
  }
  return pick;
}

// Turns the quantity served into the quantity drawn before trimming loss: 200 at a yield of 8000
// uses 200 × 10000 / 8000 = 250. The clamp keeps the divisor above zero and stops a yield over
// 100% from shrinking the use. Widening to 128 bits comes before the multiplication, so the
// product cannot overflow 64 bits.
LineUse lineUse(const RecipeLine& line, const data::Product& ingredient) {
  const std::int64_t yield = std::clamp<std::int64_t>(line.yieldBp, 1, 10000);
  const Converted c = convertKitchenQty(line.qtyMilli, line.unit, ingredient.unit);
  if (c.ok) return {Exact::ratio(static_cast<Exact::i128>(c.milli) * 10000, yield), std::nullopt};
  // Units that do not convert, such as a shop's own pack name, still work when both sides name the
  // same one; the quantity is then taken as it stands.
  if (unitKey(line.unit) == unitKey(ingredient.unit)) {
    return {Exact::ratio(static_cast<Exact::i128>(line.qtyMilli) * 10000, yield), std::nullopt};
  }
  return {Exact(), c.error};
}

// An ingredient without a recipe costs its cost price, and a price of zero or less is returned
// along with a problem. A prepared one costs its batch total shared over what the batch makes: 600
// cents for 3000 thousandths is 600 × 1000 / 3000 = 200 cents a unit.
UnitCost ingredientUnitCost(const std::string& ingredientId, const CostingContext& context,
                            const std::vector<std::string>& path) {
  const data::Product* p = context.products(ingredientId);
  if (!p) return {Exact(), std::string(INGREDIENT_GONE)};
  const RecipeBook& book = context.book ? *context.book : EMPTY_RECIPE_BOOK;
  if (!isPreparedItem(*p, book)) {
    if (p->costPrice <= 0) {
      return {Exact(p->costPrice), p->name + " has no cost yet. Receive a delivery of it, or give it a cost in Products & Pricing."};
    }
    return {Exact(p->costPrice), std::nullopt};
  }
  // `path` holds the products being costed above this one. Meeting one of them again means the
  // recipe loops, and without this check the two functions would call each other without end.
  if (std::find(path.begin(), path.end(), p->id) != path.end()) {
    return {Exact(), p->name + " is made, somewhere in its recipe, from itself."};
  }
  // isPreparedItem has just found a recipe for this product, so the pointer is not null.
  const Recipe* recipe = recipeForProduct(book, p->id);
  std::vector<std::string> deeper = path;
  deeper.push_back(p->id);
  const auto card = costPlate(*recipe, defaultChoice(book, recipe->id), context, deeper);
  if (!card || recipe->makesMilli <= 0) return {Exact(), p->name + "'s recipe could not be worked."};
  std::optional<std::string> problem;
  // Only the first problem of the inner card is passed up, as a line has room for one.
  if (!card->problems.empty()) problem = card->problems.front();
  return {(card->totalExact * Exact(1000)).over(recipe->makesMilli), problem};
}

// Gives none only when the recipe's own product is not found. A missing ingredient leaves its line
// at zero cost with a problem, so a card with problems may show too low a total.
std::optional<CostCard> costPlate(const Recipe& recipe, const PlateChoice& choice, const CostingContext& context,
                                  const std::vector<std::string>& path) {
  const data::Product* product = context.products(recipe.productId);
  if (!product) return std::nullopt;
  const RecipeBook& book = context.book ? *context.book : EMPTY_RECIPE_BOOK;
  CostCard card;
  card.recipe = recipe;
  card.product = *product;
  card.choice = choice;
  std::vector<std::string> deeper = path;
  deeper.push_back(recipe.productId);
  for (const RecipeLine* l : linesForChoice(book, recipe.id, choice)) {
    CostCardLine line;
    // Points into the book, so the card's lines must not outlive it; the recipe and products are
    // copied.
    line.line = l;
    line.served = formatKitchenQty(l->qtyMilli, l->unit);
    if (l->optionId && !l->optionId->empty()) {
      if (const RecipeOption* o = optionById(book, *l->optionId)) line.option = o->name;
    }
    const data::Product* ingredient = context.products(l->ingredientId);
    if (!ingredient) {
      line.problem = INGREDIENT_GONE;
    } else {
      line.ingredient = *ingredient;
      const LineUse use = lineUse(*l, *ingredient);
      const UnitCost unit = ingredientUnitCost(l->ingredientId, context, deeper);
      line.usedExact = use.used;
      line.unitCostExact = unit.cost;
      // The use is in thousandths and the cost is per whole unit, hence the division: 250 × 480 /
      // 1000 = 120 cents.
      line.costExact = (use.used * unit.cost).over(1000);
      line.problem = use.problem ? use.problem : unit.problem;
    }
    card.totalExact += line.costExact;
    // The same sentence is listed once on the card, however many lines raise it.
    if (line.problem && std::find(card.problems.begin(), card.problems.end(), *line.problem) == card.problems.end()) {
      card.problems.push_back(*line.problem);
    }
    card.lines.push_back(std::move(line));
  }
  if (auto problem = checkChoice(book, recipe.id, choice)) card.problems.push_back(*problem);
  card.totalMinor = card.totalExact.roundHalfUp();
  // Divides the exact total, not the rounded one. With 9.6 cents for 4000 thousandths, each is 2.4
  // and rounds to 2, while the rounded total of 10 would give 2.5 and so 3.
  card.eachMinor = recipe.makesMilli > 0 ? (card.totalExact * Exact(1000)).over(recipe.makesMilli).roundHalfUp() : 0;
  // Only a menu item has a selling price here. For other kinds the price and net stay 0, and no
  // food cost is set.
  if (data::productKind(product->kind) == "menu") {
    card.priceMinor = product->sellingPrice;
    for (const auto& id : choice.options) {
      if (const RecipeOption* o = optionById(book, id)) card.priceMinor += o->priceMinor;
    }
  }
  card.netPriceMinor = card.priceMinor > 0
                           ? fiscal::splitVat(card.priceMinor, product->vatCode, context.pricesIncludeVat,
                                              context.vatRegistered)
                                 .net
                           : 0;
  // Skipped at a net of zero, which cannot be divided by. A cost of 300 on a net of 1000 gives
  // 3000, or 30%.
  if (card.netPriceMinor > 0) card.foodCostBp = data::mulDiv(card.eachMinor, 10000, card.netPriceMinor);
  card.grossProfitMinor = card.netPriceMinor - card.eachMinor;
  return card;
}

// A prepared ingredient is listed as itself and not broken down into its own recipe. With 250 used
// per batch of 1000, 3000 plates-thousandths take 250 × 3000 / 1000 = 750.
std::map<std::string, std::int64_t> ingredientsForPlates(const RecipeBook& book, const Recipe& recipe,
                                                        const PlateChoice& choice, std::int64_t platesMilli,
                                                        const ProductLookup& products) {
  std::map<std::string, Exact> exact;
  if (recipe.makesMilli <= 0) return {};
  for (const RecipeLine* l : linesForChoice(book, recipe.id, choice)) {
    const data::Product* ingredient = products(l->ingredientId);
    if (!ingredient) continue;
    const LineUse use = lineUse(*l, *ingredient);
    if (use.problem) continue;
    // Lines of the same ingredient are added before rounding: two of 100.4 make 200.8 and round to
    // 201, where rounding each first would give 200.
    exact[l->ingredientId] += (use.used * Exact(platesMilli)).over(recipe.makesMilli);
  }
  std::map<std::string, std::int64_t> out;
  for (const auto& [id, q] : exact) out[id] = q.roundHalfUp();
  return out;
}

// Searches depth first from `a` down through the recipes, counting the lines of every option
// whether or not it would be chosen. It is also true when `a` and `b` are the same id.
bool isMadeFrom(const RecipeBook& book, const std::string& a, const std::string& b) {
  std::set<std::string> visited;
  std::function<bool(const std::string&)> walk = [&](const std::string& id) {
    if (id == b) return true;
    // An id already visited is not walked again, which ends the search even if the book holds a
    // loop.
    if (!visited.insert(id).second) return false;
    const Recipe* r = recipeForProduct(book, id);
    if (!r) return false;
    for (const auto& l : book.lines) {
      if (l.recipeId == r->id && walk(l.ingredientId)) return true;
    }
    return false;
  };
  return walk(a);
}

std::vector<std::string> recipeUnitsFor(const data::Product& ingredient) {
  std::vector<std::string> out;
  for (auto u : kitchenUnitsLike(ingredient.unit)) out.emplace_back(u);
  // An ingredient kept in a unit the kitchen table does not know is offered that unit alone, which
  // checkRecipe accepts because the two match.
  if (out.empty()) out.push_back(ingredient.unit);
  return out;
}

std::optional<std::string> checkRecipe(const RecipeInput& input, const ProductLookup& products, const RecipeBook& book) {
  const data::Product* product = products(input.productId);
  if (!product) return std::string("That product could no longer be found.");
  const std::string_view kind = data::productKind(product->kind);
  if (kind == "stock") {
    return product->name +
           " is sold as it was bought, so it has no recipe. Make it a menu item, or an ingredient the kitchen prepares, "
           "first.";
  }
  if (!input.makesMilli || *input.makesMilli <= 0) return std::string("Say how much one batch makes.");
  if (kind == "menu" && *input.makesMilli != 1000) return std::string("A menu item's recipe is for one plate.");
  if (kind == "ingredient" && !input.groups.empty()) {
    return std::string("Only a menu item has choices. A prepared item is cooked one way.");
  }
  // Lines under choices go through the same checks as the common ones, and a recipe whose only
  // ingredients sit under choices is not empty.
  std::vector<const RecipeLineInput*> lines;
  for (const auto& l : input.lines) lines.push_back(&l);
  for (const auto& g : input.groups) {
    for (const auto& o : g.options) {
      for (const auto& l : o.lines) lines.push_back(&l);
    }
  }
  if (lines.empty()) return std::string("Add at least one ingredient.");
  for (const RecipeLineInput* l : lines) {
    const data::Product* ing = products(l->ingredientId);
    if (!ing) return std::string("One of the ingredients is no longer in the product list.");
    if (ing->id == product->id) return product->name + " cannot be made from itself.";
    if (!data::keepsStock(*ing)) {
      return ing->name +
             " is not kept in stock, so a recipe cannot use it. Only ingredients and goods on a shelf can go into a "
             "plate.";
    }
    if (!ing->active) {
      return ing->name + " is switched off. Switch it on in Products & Pricing, or take it out of the recipe.";
    }
    if (!l->qtyMilli || *l->qtyMilli <= 0) return "Say how much " + ing->name + " goes in.";
    if (!l->yieldBp || *l->yieldBp < 1 || *l->yieldBp > 10000) return "The yield of " + ing->name + " runs from 1% to 100%.";
    // Matching units need no conversion. Otherwise both must be known kitchen units, and the
    // conversion itself must succeed.
    if (unitKey(l->unit) != unitKey(ing->unit)) {
      if (!kitchenUnitOf(l->unit) || !kitchenUnitOf(ing->unit)) {
        return ing->name + " is kept in " + ing->unit + ", so use " + ing->unit + " for it here.";
      }
      const Converted c = convertKitchenQty(*l->qtyMilli, l->unit, ing->unit);
      if (!c.ok) return ing->name + ": " + c.error;
    }
    // Refuses a loop through other recipes: if a stock is made with a sauce, the sauce cannot take
    // that stock. This keeps costing from meeting a product inside itself.
    if (isMadeFrom(book, ing->id, product->id)) {
      return ing->name + " is itself made from " + product->name + ", so it cannot go into it.";
    }
  }
  for (const auto& g : input.groups) {
    const std::string name = squeezeSpaces(g.name);
    if (name.empty()) return std::string("Give every group of choices a name, such as Starch or Extras.");
    if (g.pick != "one" && g.pick != "any") return "Say whether one or any of the " + lowerAscii(name) + " may be chosen.";
    if (g.options.empty()) return name + " has no choices yet.";
    std::set<std::string> seen;
    for (const auto& o : g.options) {
      const std::string choice = squeezeSpaces(o.name);
      if (choice.empty()) return "Name every choice under " + name + ".";
      // Compared without case or extra spaces, so "Chips" and " chips" clash. The set is new for
      // each group, so two groups may share a choice name.
      if (!seen.insert(lowerAscii(choice)).second) return name + " has \"" + choice + "\" twice.";
      // Only a missing amount is refused; zero and negative price changes pass.
      if (!o.priceMinor) return "The price change for " + choice + " is not an amount.";
    }
  }
  return std::nullopt;
}

}  // namespace kestro::restaurant
