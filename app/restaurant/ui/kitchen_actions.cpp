/*
 * Turns the JSON arguments of the kitchen's actions into typed inputs, runs them against the open
 * database, and turns the outcome back into JSON. A write takes the current state, refuses when it
 * has no context, parses its arguments, calls the kitchen write with a scope built from that
 * state, and answers from the result. Buying units and recipes are read from the database at each
 * use, while products mostly come from the loaded state. The same book also serves the till, the
 * checkout and receiving through hooks, and the describe functions parse the actions' arguments
 * again to word the audit trail. contributeKitchen registers it all.
 */
#include "app/restaurant/ui/kitchen_actions.h"

#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/data/core_repository.h"
#include "app/data/invalid_value.h"
#include "app/data/rounding.h"
#include "app/data/typed_args.h"
#include "app/restaurant/restaurant_service.h"
#include "app/sales/checkout.h"
#include "app/sales/ui/checkout_actions.h"
#include "app/sales/ui/plate_choices.h"
#include "app/state/action_texts.h"
#include "app/state/rules.h"
#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/stock/stock_error.h"
#include "app/stock/ui/buying_unit_receipts.h"
#include "base/json_args.h"

namespace kestro::restaurant {

using nlohmann::json;
using state::AtCounter;
using state::Store;
using state::StoreState;

namespace {

using namespace state::rules;

// Carries the write's own error text on failure and just the id on success. Actions with nothing
// to say about an id, or with more to report, build their own success answer and use this for
// failures.
json answer(const KitchenWrite& w) {
  if (!w.ok) return json{{"ok", false}, {"error", w.error}};
  return json{{"ok", true}, {"id", w.id}};
}

json refusal(const char* text) { return json{{"ok", false}, {"error", text}}; }

// An empty text counts as absent. A form that sends id "" therefore saves a new buying unit, and
// the audit trail words it as "Added" by the same rule.
std::optional<std::string> optionalText(const json& o, const char* key) {
  auto t = args::text(o, key);
  if (t && t->empty()) return std::nullopt;
  return t;
}

// A whole number given as a number; none for anything else (a fraction, a text, nothing).
std::optional<std::int64_t> wholeOf(const json& o, const char* key) {
  // The key must be checked first: operator[] on a const json object has undefined behaviour when
  // the key is missing.
  if (!o.is_object() || !o.contains(key)) return std::nullopt;
  return args::whole(o[key]);
}

// Returns a reference into o, or to the shared empty array when the key is missing or holds no
// list, so o must outlive the result. A list over the limit throws instead of being cut: 200 of
// 200 lines pass, 201 do not. The actions here do not catch that, so it leaves them as an
// exception and not as an {ok: false} answer.
const json& listAt(const json& o, const char* key, std::size_t limit, const char* tooMany) {
  static const json empty = json::array();
  if (!o.is_object() || !o.contains(key) || !o[key].is_array()) return empty;
  if (o[key].size() > limit) throw std::invalid_argument(tooMany);
  return o[key];
}

// Serves both the plate's own lines and the lines under a choice, so each list has its own limit
// of 200. A quantity or yield that is not a whole number stays none instead of becoming 0, which
// keeps "not given" apart from a typed zero.
std::vector<RecipeLineInput> linesFrom(const json& given) {
  std::vector<RecipeLineInput> out;
  for (const auto& l : listAt(given, "lines", 200, "A recipe cannot have that many ingredients.")) {
    RecipeLineInput in;
    in.ingredientId = args::textOr(l, "ingredientId");
    in.qtyMilli = wholeOf(l, "qtyMilli");
    in.unit = args::textOr(l, "unit").substr(0, 40);
    in.yieldBp = wholeOf(l, "yieldBp");
    in.takeawayOnly = args::flag(l, "takeawayOnly").value_or(false);
    out.push_back(std::move(in));
  }
  return out;
}

}  // namespace

// A business whose restaurant flag was never set counts as off, as does having no business loaded.
bool restaurantOn(const StoreState& s) {
  return s.loaded().business && s.loaded().business->restaurant.value_or(false);
}

// The scope holds pointers into s and owns nothing, so it must not outlive the state. The actions
// keep st for the whole call for that reason. Its business stays unset when there is no context.
KitchenScope kitchenScopeOf(const StoreState& s) {
  KitchenScope k;
  if (s.ctx && s.loaded().business) k.business = &*s.loaded().business;
  k.scope = state::workScope(s);
  k.products = &s.loaded().allProducts.items();
  return k;
}

// Queries the database on every call and returns the book by value, so keep the result in a
// variable when it is needed more than once.
RecipeBook bookOf(const StoreState& s) {
  const auto id = s.businessId();
  if (!s.ctx || !id) return EMPTY_RECIPE_BOOK;
  return RestaurantService(s.ctx->db()).recipeBook(*id);
}

// The result refers to the product list of s and to the book, and copies neither. Both must
// outlive it: passing bookOf(s) straight in as the argument would leave c.book dangling once the
// statement ends.
CostingContext costingOf(const StoreState& s, const RecipeBook& book) {
  CostingContext c;
  const state::ProductList& all = s.loaded().allProducts;
  c.products = [&all](const std::string& id) { return all.find(id); };
  c.book = &book;
  if (const auto& b = s.loaded().business) {
    c.vatRegistered = b->vatRegistered;
    c.pricesIncludeVat = b->pricesIncludeVat;
  }
  return c;
}

json buyingUnitJson(const BuyingUnit& u) {
  return json{{"id", u.id},     {"business_id", u.businessId}, {"product_id", u.productId}, {"name", u.name},
              {"contents_milli", u.contentsMilli}, {"active", u.active}, {"version", u.version}};
}

// Writes the book as four flat lists joined by ids, with a null option_id on a line tied to no
// choice. recipeInputFrom reads another shape, nested and with camelCase keys, so this output
// cannot be sent back to saveRecipe unchanged.
json bookJson(const RecipeBook& book) {
  json recipes = json::array(), groups = json::array(), options = json::array(), lines = json::array();
  for (const auto& r : book.recipes) {
    recipes.push_back({{"id", r.id}, {"business_id", r.businessId}, {"product_id", r.productId},
                       {"makes_milli", r.makesMilli}, {"notes", r.notes ? json(*r.notes) : json(nullptr)},
                       {"version", r.version}});
  }
  for (const auto& g : book.groups) {
    groups.push_back({{"id", g.id}, {"recipe_id", g.recipeId}, {"name", g.name}, {"pick", g.pick}, {"sort", g.sort}});
  }
  for (const auto& o : book.options) {
    options.push_back(
        {{"id", o.id}, {"group_id", o.groupId}, {"name", o.name}, {"price_minor", o.priceMinor}, {"sort", o.sort}});
  }
  for (const auto& l : book.lines) {
    lines.push_back({{"id", l.id},
                     {"recipe_id", l.recipeId},
                     {"option_id", l.optionId ? json(*l.optionId) : json(nullptr)},
                     {"ingredient_id", l.ingredientId},
                     {"qty_milli", l.qtyMilli},
                     {"unit", l.unit},
                     {"yield_bp", l.yieldBp},
                     {"takeaway_only", l.takeawayOnly},
                     {"sort", l.sort}});
  }
  return json{{"recipes", recipes}, {"groups", groups}, {"options", options}, {"lines", lines}};
}

// Used by the save and by its audit text, so both see the same recipe. Long texts are cut to
// length while lists that are too long throw, because a recipe with ingredients silently dropped
// would be a different recipe.
RecipeInput recipeInputFrom(const json& given) {
  RecipeInput in;
  in.productId = args::textOr(given, "productId");
  in.makesMilli = wholeOf(given, "makesMilli");
  in.notes = args::textOr(given, "notes").substr(0, 4000);
  in.lines = linesFrom(given);
  for (const auto& g : listAt(given, "groups", 50, "A plate cannot have that many groups of choices.")) {
    RecipeGroupInput group;
    group.name = args::textOr(g, "name").substr(0, 200);
    group.pick = args::textOr(g, "pick");
    for (const auto& o : listAt(g, "options", 100, "A group cannot have that many choices.")) {
      RecipeOptionInput option;
      option.name = args::textOr(o, "name").substr(0, 200);
      option.priceMinor = wholeOf(o, "priceMinor");
      option.lines = linesFrom(o);
      group.options.push_back(std::move(option));
    }
    in.groups.push_back(std::move(group));
  }
  in.version = wholeOf(given, "version");
  return in;
}

namespace {

json listBuyingUnits(Store& store, const json&) {
  const auto st = store.state();
  const auto id = st->businessId();
  json out = json::array();
  // The reads answer with an empty list when no business is open, where the writes refuse with an
  // error.
  if (!st->ctx || !id) return out;
  for (const auto& u : RestaurantService(st->ctx->db()).buyingUnits(*id)) out.push_back(buyingUnitJson(u));
  return out;
}

json saveBuyingUnitAction(Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx) return refusal("No business is open.");
  const json& given = args::at(arguments, 0);
  BuyingUnitSave in;
  in.id = optionalText(given, "id");
  in.productId = args::textOr(given, "productId");
  in.name = args::textOr(given, "name").substr(0, 200);
  // Contents that cannot be read as a quantity are passed on as none, the same as a missing field,
  // so saveBuyingUnit is what answers for them.
  try {
    if (given.is_object() && given.contains("contentsMilli")) in.contentsMilli = args::quantity(given["contentsMilli"]);
  } catch (const data::InvalidValue&) {
    in.contentsMilli.reset();
  }
  in.contentsUnit = args::textOr(given, "contentsUnit").substr(0, 40);
  in.version = wholeOf(given, "version");
  return answer(saveBuyingUnit(st->ctx->db(), kitchenScopeOf(*st), in));
}

json removeBuyingUnitAction(Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx) return refusal("No business is open.");
  const KitchenWrite w =
      removeBuyingUnit(st->ctx->db(), kitchenScopeOf(*st), args::textValue(args::at(arguments, 0)).value_or(""));
  // Success drops the id, as the unit it names has just been taken off.
  return w.ok ? json{{"ok", true}} : answer(w);
}

json recipeBookAction(Store& store, const json&) { return bookJson(bookOf(*store.state())); }

json saveRecipeAction(Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx) return refusal("No business is open.");
  return answer(saveRecipe(st->ctx->db(), kitchenScopeOf(*st), recipeInputFrom(args::at(arguments, 0))));
}

json deleteRecipeAction(Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx) return refusal("No business is open.");
  const KitchenWrite w =
      deleteRecipe(st->ctx->db(), kitchenScopeOf(*st), args::textValue(args::at(arguments, 0)).value_or(""));
  return w.ok ? json{{"ok", true}} : answer(w);
}

json cookBatchAction(Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx) return refusal("No business is open.");
  // Batches count in thousandths, so 1000 is one batch and 500 is half of one. An unreadable
  // amount goes to cookBatch as none.
  std::optional<std::int64_t> batches;
  try {
    batches = args::quantity(args::at(arguments, 1));
  } catch (const data::InvalidValue&) {
    batches.reset();
  }
  std::optional<std::string> note = args::textValue(args::at(arguments, 2));
  if (note) *note = note->substr(0, 500);
  const KitchenWrite w = cookBatch(st->ctx->db(), kitchenScopeOf(*st),
                                   args::textValue(args::at(arguments, 0)).value_or(""), batches, note);
  if (!w.ok) return answer(w);
  // Cooking is the one write here that reloads: the loaded products would otherwise still be those
  // from before the batch, whereas buying units and recipes are read afresh at each use. A refused
  // batch has already returned above.
  store.call("reloadContext");
  return json{{"ok", true}, {"madeMilli", w.madeMilli}, {"costMinor", w.costMinor}};
}

json recentBatchesAction(Store& store, const json& arguments) {
  const auto st = store.state();
  json out = json::array();
  const auto business = st->businessId();
  if (!st->ctx || !business) return out;
  for (const auto& b : RestaurantService(st->ctx->db()).batches(args::textValue(args::at(arguments, 0)).value_or(""))) {
    // The batches are asked for by product id alone, so those of another business are dropped
    // here.
    if (b.businessId != *business) continue;
    out.push_back({{"id", b.id},
                   {"product_id", b.productId},
                   {"batches_milli", b.batchesMilli},
                   {"made_milli", b.madeMilli},
                   {"cost_minor", b.costMinor},
                   {"made_at", b.madeAt},
                   {"made_by", b.madeBy ? json(*b.madeBy) : json(nullptr)},
                   {"note", b.note ? json(*b.note) : json(nullptr)}});
  }
  return out;
}

// --- What the till, the checkout and receiving ask of the book ---

// A plate's ingredients at checkout, read on the sale's own handle.
std::optional<std::vector<sales::PlateIngredient>> plateIngredients(data::DbHandle& tx, const sales::CartLine& line,
                                                                    bool takeaway) {
  // Recipe and products both come through tx and not from the loaded state, which may be older
  // than the database the sale is writing to.
  RestaurantService service(tx);
  const RecipeBook book = service.recipeBookOf(line.product.id);
  const Recipe* recipe = recipeForProduct(book, line.product.id);
  // None means the product has no recipe; an empty list means it has one that uses nothing for
  // this choice.
  if (!recipe) return std::nullopt;
  std::map<std::string, data::Product> ingredients;
  data::CoreRepository repo(tx);
  for (const auto& l : book.lines) {
    // The same ingredient can stand on several lines, on the plate and under its choices, and is
    // read once. One that is not found stays out of the map, and the lookup then gives null for
    // it.
    if (ingredients.count(l.ingredientId)) continue;
    if (auto p = repo.productById(l.ingredientId)) ingredients.emplace(p->id, std::move(*p));
  }
  const ProductLookup lookup = [&ingredients](const std::string& id) -> const data::Product* {
    auto it = ingredients.find(id);
    return it == ingredients.end() ? nullptr : &it->second;
  };
  // A cart line with no options, or with an empty list of them, is treated as the default choice.
  // Takeaway is set afterwards so that it applies to either branch.
  PlateChoice choice = line.options && !line.options->empty() ? PlateChoice{*line.options, false}
                                                              : defaultChoice(book, recipe->id);
  choice.takeaway = takeaway;
  std::vector<sales::PlateIngredient> out;
  for (const auto& [id, qty] : ingredientsForPlates(book, *recipe, choice, line.quantityMilli, lookup)) {
    // Ingredients whose quantity comes to nothing are left out; the others carry the cost price
    // just read through tx.
    if (qty > 0) out.push_back({id, qty, lookup(id)->costPrice});
  }
  return out;
}

bool hasChoices(const StoreState& s, const data::Product& product) {
  // The cheap tests come first, so the till queries the database only for menu products while the
  // restaurant is on.
  if (!s.ctx || !restaurantOn(s) || product.kind != "menu") return false;
  const RecipeBook book = RestaurantService(s.ctx->db()).recipeBookOf(product.id);
  const Recipe* recipe = recipeForProduct(book, product.id);
  return recipe && !optionGroupsOf(book, recipe->id).empty();
}

// Fills either error or pick. A product without a recipe gets an empty pick, unless ids were sent,
// which cannot belong to it. With a recipe, checkChoice must pass before pickOf builds the
// options, the note and the extra price.
sales::PlatePickAnswer pickFor(const StoreState& s, const data::Product& product, const std::vector<std::string>& ids) {
  sales::PlatePickAnswer out;
  const RecipeBook book = s.ctx ? RestaurantService(s.ctx->db()).recipeBookOf(product.id) : EMPTY_RECIPE_BOOK;
  const Recipe* recipe = recipeForProduct(book, product.id);
  if (!recipe) {
    if (!ids.empty()) {
      out.error = "One of the choices is not on this plate.";
      return out;
    }
    out.pick = sales::PlatePick{};
    return out;
  }
  if (auto problem = checkChoice(book, recipe->id, PlateChoice{ids, false})) {
    out.error = *problem;
    return out;
  }
  const ChoicePick pick = pickOf(book, recipe->id, ids);
  out.pick = sales::PlatePick{pick.options, pick.note, pick.extraMinor};
  return out;
}

stock::ReceivedInUnits receiveInUnits(const StoreState& s, const std::string& productId, const std::string& unitId,
                                      std::int64_t countMilli, std::optional<std::int64_t> priceMinor) {
  const auto business = s.businessId();
  const data::Product* product = s.loaded().allProducts.find(productId);
  std::optional<BuyingUnit> unit;
  if (s.ctx && business) unit = RestaurantService(s.ctx->db()).buyingUnit(unitId);
  // The order matters: unit is only ever filled when business is set, so testing unit first makes
  // *business valid. An inactive unit, one of another business or one of another product all get
  // the same message as one that does not exist.
  if (!product || !unit || !unit->active || unit->businessId != *business || unit->productId != productId) {
    throw stock::StockError(UNIT_GONE);
  }
  // Without a given price, one buying unit is priced from its contents at the product's cost
  // price, whatever the count. The test is for presence, so a given price of 0 stays 0 and is not
  // replaced.
  const std::int64_t price = priceMinor ? *priceMinor : data::lineAmount(unit->contentsMilli, product->costPrice);
  const std::string currency = s.loaded().business ? s.loaded().business->baseCurrency : std::string("USD");
  const ReceivedByUnit r = receiveByBuyingUnit(countMilli, *unit, price, product->unit, currency);
  // Failures leave as StockError, the same kind as above, so receiving has one error type to
  // handle.
  if (!r.ok) throw stock::StockError(r.error);
  return {r.stockQtyMilli, r.netMinor, r.unitCostMinor, r.boughtAs};
}

// --- What the audit trail says of each ---

std::optional<std::string> describeSaveBuyingUnit(const state::DescribeInput& in) {
  namespace texts = state::texts;
  const json& given = texts::arg(in.args, 0);
  const std::string name = squeezeSpaces(texts::requiredText(given, "name"));
  std::string contents;
  // Contents that cannot be read leave a gap in the sentence instead of losing the audit entry.
  // The catch is wider than in the action because value() throws json's own error when given is
  // not an object.
  try {
    if (auto q = args::quantity(given.value("contentsMilli", json()))) contents = data::formatQty(*q);
  } catch (const std::exception&) {
    contents.clear();
  }
  const bool existing = optionalText(given, "id").has_value();
  return std::string(existing ? "Changed" : "Added") + " the buying unit " + texts::quoted(name) + ", " +
         texts::productName(texts::requiredText(given, "productId"), in.state) + ", " + contents + " " +
         args::textOr(given, "contentsUnit");
}

std::optional<std::string> describeRemoveBuyingUnit(const state::DescribeInput&) {
  // The argument is just the unit's id and nothing is looked up for it, so the wording is fixed.
  return std::string("Took a buying unit off a product");
}

std::optional<std::string> describeSaveRecipe(const state::DescribeInput& in) {
  namespace texts = state::texts;
  const RecipeInput r = recipeInputFrom(texts::arg(in.args, 0));
  // Counts the plate's own lines only. A plate with 3 lines and one group whose choices hold 2
  // more is described with 3 ingredients and 1 group of choices.
  std::string text = "Saved the recipe of " + texts::productName(r.productId, in.state) + ": " +
                     texts::plural(static_cast<std::int64_t>(r.lines.size()), "ingredient");
  if (!r.groups.empty()) {
    text += ", " + std::to_string(r.groups.size()) + (r.groups.size() == 1 ? " group of choices" : " groups of choices");
  }
  return text;
}

std::optional<std::string> describeDeleteRecipe(const state::DescribeInput& in) {
  namespace texts = state::texts;
  const json& id = texts::arg(in.args, 0);
  // The code below relies on missing not returning, since it goes on to read id as a string.
  if (!id.is_string()) texts::missing("product");
  return "Removed the recipe of " + texts::productName(id.get<std::string>(), in.state);
}

std::optional<std::string> describeCookBatch(const state::DescribeInput& in) {
  namespace texts = state::texts;
  const json& id = texts::arg(in.args, 0);
  if (!id.is_string()) texts::missing("product");
  std::optional<std::int64_t> batches;
  try {
    batches = args::quantity(texts::arg(in.args, 1));
  } catch (const std::exception&) {
    batches.reset();
  }
  if (!batches) texts::missing("batches");
  const data::Product* product = in.state.loaded().allProducts.find(id.get<std::string>());
  // Only exactly 1000 thousandths is worded as "batch"; 500 and 1500 both read "batches".
  std::string text = "Cooked " + data::formatQty(*batches) + (*batches == 1000 ? " batch" : " batches") + " of " +
                     texts::productName(id.get<std::string>(), in.state);
  // The quantity made and the cost exist only in a successful result, so otherwise the text ends
  // at the product's name. The keys must match those cookBatchAction answers with.
  if (in.result.is_object() && in.result.value("ok", false)) {
    text += ", making " + formatKitchenQty(texts::integerOf(in.result["madeMilli"], "quantity made"),
                                           product ? product->unit : std::string()) +
            " at " + texts::amountText(texts::integerOf(in.result["costMinor"], "cost"), std::nullopt, in.state);
  }
  return text;
}

}  // namespace

// Each write is registered with its describe function, which takes the same argument positions as
// the action; change the two together.
void contributeKitchen(state::ModuleBuilder& m) {
  using namespace state::rules;
  constexpr auto SAME = AtCounter::SameAsManagement;
  m.action({"listBuyingUnits", management(P("products", "stock")), read()}, listBuyingUnits, SAME);
  m.action({"saveBuyingUnit", management(P("products")),
            record("products", "Buying unit saved").describedBy(describeSaveBuyingUnit)},
           saveBuyingUnitAction, SAME);
  m.action({"removeBuyingUnit", management(P("products")),
            record("products", "Buying unit taken off").describedBy(describeRemoveBuyingUnit)},
           removeBuyingUnitAction, SAME);
  m.action({"recipeBook", management(P("products", "stock")), read()}, recipeBookAction, SAME);
  m.action({"saveRecipe", management(P("products")), record("products", "Recipe saved").describedBy(describeSaveRecipe)},
           saveRecipeAction, SAME);
  m.action({"deleteRecipe", management(P("products")),
            record("products", "Recipe removed").describedBy(describeDeleteRecipe)},
           deleteRecipeAction, SAME);
  // Cooking is held under "stock" for both permission and audit trail, while the other writes here
  // are under "products".
  m.action({"cookBatch", management(P("stock")), record("stock", "Batch cooked").describedBy(describeCookBatch)},
           cookBatchAction, SAME);
  m.action({"recentBatches", management(P("products", "stock")), read()}, recentBatchesAction, SAME);

  // These hooks are registered whether or not the restaurant is on. hasChoices checks that itself,
  // while plateIngredients and pickFor go by whether the product has a recipe.
  sales::CheckoutHooks hooks;
  hooks.plateIngredients = plateIngredients;
  m.extend(sales::CHECKOUT_HOOKS, std::move(hooks));
  m.extend(sales::PLATE_CHOICES, sales::PlateChoices{hasChoices, pickFor});
  m.extend(stock::RECEIVE_BY_BUYING_UNIT, stock::ReceiveByBuyingUnit(receiveInUnits));
}

}  // namespace kestro::restaurant
