/*
 * Records food that leaves the kitchen without being sold and answers the questions the kitchen's
 * reports ask about a period. Most reads follow one path: periodOf checks the two dates,
 * readPeriod fetches the recipe book, plates, write-offs and counts, and foodCostSummary turns
 * them into figures that are returned as JSON. The actions are thin wrappers over functions that
 * take a StoreState, which lets the report screens call the same code directly. Writes check
 * everything first and then run in one database transaction. contributeKitchenUse ties the actions
 * to their permissions and log texts.
 */
#include "app/restaurant/ui/kitchen_use_actions.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/local_days.h"
#include "app/data/product_kinds.h"
#include "app/data/quantity.h"
#include "app/data/rounding.h"
#include "app/data/typed_args.h"
#include "app/fiscal/receipt.h"
#include "app/fiscal/vat.h"
#include "app/restaurant/kitchen_reports.h"
#include "app/restaurant/kitchen_use.h"
#include "app/restaurant/restaurant_service.h"
#include "app/restaurant/ui/kitchen_actions.h"
#include "app/restaurant/write_offs.h"
#include "app/state/action_texts.h"
#include "app/state/rules.h"
#include "base/civil_time.h"
#include "base/clock.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::restaurant {

using nlohmann::json;
using state::AtCounter;
using state::Store;
using state::StoreState;

namespace {

constexpr const char* NO_BUSINESS = "No business is open.";
// Passed to calendarDays as the bound for the day-by-day report, enough for a whole leap year.
constexpr std::size_t MOST_DAYS = 366;
// The standard rate a business registering today would charge, for the HS-code readiness.
constexpr int STANDARD_RATE_BP = 1550;

// Returned only before a transaction is opened in this code, so a refusal means that nothing was
// written.
json refused(const std::string& text) { return json{{"ok", false}, {"error", text}}; }
// Keeps "not known" apart from zero in the JSON; readers test for a number before they format the
// value.
json nullable(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }
json nullable(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Old rows may name a product that is not among the loaded ones, so a plain "Item" stands in and
// the report still has a label.
std::string nameOf(const StoreState& s, const std::string& id) {
  const data::Product* p = s.loaded().allProducts.find(id);
  return p ? p->name : std::string("Item");
}

std::string baseCurrencyOf(const StoreState& s) {
  return s.loaded().business ? s.loaded().business->baseCurrency : std::string("USD");
}

// Reads the start date from position 0 and the end date from position 1. Anything that is not a
// real calendar date gives nullopt before dayRange sees it, and callers turn that into an empty
// list or null instead of an error.
std::optional<data::DayRange> periodOf(const json& arguments) {
  const auto from = args::textValue(args::at(arguments, 0));
  const auto to = args::textValue(args::at(arguments, 1));
  if (!from || !to || !data::isCalendarDate(*from) || !data::isCalendarDate(*to)) return std::nullopt;
  return data::dayRange(*from, *to);
}

// Everything a summary over plates reads of one period, read once.
struct KitchenPeriod {
  // The cost function made by cardCosts keeps a reference to this book, so the period must stay
  // alive until its summary is done. The three lists may be moved out, but the book must stay in
  // place.
  RecipeBook book;
  std::vector<PlateSold> plates;
  std::vector<WasteRow> uses;
  std::vector<IngredientCount> counts;
};

// Dereferences both the context and the business id without a check, so each caller tests them
// first. Plates are asked for in the base currency, which is why their sales can be added
// together.
KitchenPeriod readPeriod(const StoreState& s, const data::DayRange& range) {
  KitchenPeriod p;
  const std::string business = *s.businessId();
  p.book = bookOf(s);
  KitchenService kitchen(s.ctx->db());
  p.plates = kitchen.platesSold(business, range.start, range.end, baseCurrencyOf(s));
  p.uses = kitchen.waste(business, range.start, range.end);
  p.counts = kitchen.ingredientCounts(business, range.start, range.end);
  return p;
}

// A plate's cost by its recipe with the default choice, remembered for the read.
std::function<std::optional<std::int64_t>(const std::string&)> cardCosts(const StoreState& s, const RecipeBook& book) {
  // Held by shared pointer because std::function copies its captures: every copy then fills the
  // same memo. foodCostByDayIn relies on this when it hands one function to each day, so a plate
  // sold on thirty days is costed once.
  auto memo = std::make_shared<std::map<std::string, std::optional<std::int64_t>>>();
  auto context = std::make_shared<CostingContext>(costingOf(s, book));
  // The book is captured by reference and is not kept alive by this function, so the result must
  // not outlive the book passed in.
  return [memo, context, &book](const std::string& id) -> std::optional<std::int64_t> {
    if (auto it = memo->find(id); it != memo->end()) return it->second;
    std::optional<std::int64_t> cost;
    if (const Recipe* recipe = recipeForProduct(book, id)) {
      if (auto card = costPlate(*recipe, defaultChoice(book, recipe->id), *context)) cost = card->eachMinor;
    }
    // An absent cost is remembered as well, so a plate without a recipe is not looked up again on
    // each sale.
    memo->emplace(id, cost);
    return cost;
  };
}

// The lists are taken by value so callers can move them in. The name lookup refers to s, which is
// fine because the summary is finished before this returns.
FoodCostSummary summaryOf(const StoreState& s, const RecipeBook& book, std::vector<PlateSold> plates,
                          std::vector<WasteRow> uses, std::vector<IngredientCount> counts) {
  FoodCostInput in;
  in.plates = std::move(plates);
  in.uses = std::move(uses);
  in.counts = std::move(counts);
  in.cardCost = cardCosts(s, book);
  in.name = [&s](const std::string& id) { return nameOf(s, id); };
  return foodCostSummary(in);
}

// A plate's recipeMinor and the two shares in basis points can be null. The other amounts are
// always numbers, so readers can add them without a test.
json summaryJson(const FoodCostSummary& f) {
  json reasons = json::array(), plates = json::array(), ingredients = json::array();
  for (const auto& w : f.wasteByReason) reasons.push_back({{"reason", w.reason}, {"costMinor", w.costMinor}});
  for (const auto& p : f.plates) {
    plates.push_back({{"productId", p.productId}, {"name", p.name}, {"qtyMilli", p.qtyMilli}, {"netMinor", p.netMinor},
                      {"recipeMinor", nullable(p.recipeMinor)}, {"actualMinor", p.actualMinor}});
  }
  for (const auto& i : f.ingredients) {
    ingredients.push_back(
        {{"productId", i.productId}, {"name", i.name}, {"wasteMinor", i.wasteMinor}, {"shortMinor", i.shortMinor}});
  }
  return json{{"platesMilli", f.platesMilli},
              {"netSalesMinor", f.netSalesMinor},
              {"recipeMinor", f.recipeMinor},
              {"actualMinor", f.actualMinor},
              {"pricesMinor", f.pricesMinor},
              {"wasteByReason", reasons},
              {"wasteMinor", f.wasteMinor},
              {"staffMealsMinor", f.staffMealsMinor},
              {"complimentaryMinor", f.complimentaryMinor},
              {"countMinor", f.countMinor},
              {"realMinor", f.realMinor},
              {"recipeBp", nullable(f.recipeBp)},
              {"realBp", nullable(f.realBp)},
              {"plates", plates},
              {"ingredients", ingredients},
              {"uncosted", f.uncosted}};
}

// Asks for a loaded branch as well, which the reports do not, because a write-off is booked to a
// branch.
bool businessOpen(const StoreState& s) { return s.ctx && s.businessId() && s.loaded().branch; }

// --- Kitchen use ---

json recordKitchenUse(Store& store, const json& arguments) {
  // Kept in a local for the whole call, since s, product and the pointers placed in the request
  // all refer into this state.
  const auto st = store.state();
  const StoreState& s = *st;
  if (!businessOpen(s)) return refused(NO_BUSINESS);
  if (!restaurantOn(s)) {
    return refused("Restaurant features are switched off for this business. Switch them on in Business Settings.");
  }
  const json& given = args::at(arguments, 0);
  const std::string kind = args::textOr(given, "kind");
  // These three words are also stored as the write-off's source further down, so a new kind must
  // be known to writeOffSource too, or describeRecordKitchenUse cannot label it.
  if (kind != "waste" && kind != "staff_meal" && kind != "complimentary") {
    return refused("Say whether it is waste, a staff meal or on the house.");
  }
  // The quantity is in thousandths of a unit, so 1500 means one and a half. It must be a whole
  // number above zero: a negative one would turn a write-off into an addition.
  const auto qty = given.is_object() && given.contains("qtyMilli") ? args::whole(given["qtyMilli"]) : std::nullopt;
  if (!qty || *qty <= 0) return refused("Say how much.");
  const data::Product* product = s.loaded().allProducts.find(args::textOr(given, "productId"));
  // Finding the id is not enough, as the product must also belong to the open business.
  if (!product || product->businessId != *s.businessId()) return refused("That item could no longer be found.");
  const bool plate = data::productKind(*product) == "menu";
  // A plate on the menu passes even when it keeps no stock of its own, because what it uses is
  // worked out from its recipe. Anything else has to be a stocked item.
  if (!plate && !data::keepsStock(*product)) {
    return refused(product->name + " is not kept in stock, so there is nothing to write off.");
  }
  // Cut to length before trimming, so a reason made up of spaces ends up empty and is refused for
  // waste.
  const std::string reasonGiven = base::trimmed(args::textOr(given, "reason").substr(0, 500));
  std::optional<data::Staff> staff;
  if (kind == "waste" && reasonGiven.empty()) return refused("Say why it was thrown away, such as Spoiled or Dropped.");
  if (kind == "staff_meal") {
    const std::string staffId = args::textOr(given, "staffId");
    // Looks in the staff list, not in allStaff, and copies the person found because the name goes
    // into the reason below. Waste needs a reason and a staff meal needs a person, while food on
    // the house needs neither.
    for (const auto& p : s.loaded().staff) {
      if (p.id == staffId) staff = p;
    }
    if (!staff) return refused("Say who the meal was for.");
  }
  RestaurantService kitchen(s.ctx->db());
  // recipe points into this local book and the request holds its address, so the book has to live
  // until the write is done. An item that is not a plate gets the empty book and no recipe.
  const RecipeBook book = plate ? kitchen.recipeBookOf(product->id) : EMPTY_RECIPE_BOOK;
  const Recipe* recipe = plate ? recipeForProduct(book, product->id) : nullptr;
  if (plate && !recipe) {
    return refused(product->name +
                   " has no recipe yet, so the till cannot say what went into it. Write its recipe, or record the "
                   "ingredients instead.");
  }
  // Only the chosen ids are taken from the page; the note is the book's, never the page's.
  std::vector<std::string> options;
  if (given.is_object() && given.contains("options") && given["options"].is_array()) {
    if (given["options"].size() > 100) return refused("One of the choices is not on this plate.");
    for (const auto& o : given["options"]) {
      if (!o.is_string()) return refused("One of the choices is not on this plate.");
      options.push_back(o.get<std::string>());
    }
  }
  std::string note;
  if (recipe && !options.empty()) {
    // Choices are checked against the recipe before pickOf resolves them. Its options then replace
    // the ones sent, so the write uses the book's own list.
    if (auto problem = checkChoice(book, recipe->id, PlateChoice{options, false})) return refused(*problem);
    const ChoicePick pick = pickOf(book, recipe->id, options);
    options = pick.options;
    note = pick.note;
  } else if (!plate && !options.empty()) {
    return refused("One of the choices is not on this plate.");
  }

  WriteOffRequest r;
  r.business = &*s.loaded().business;
  r.branchId = s.loaded().branch->id;
  const state::ProductList& all = s.loaded().allProducts;
  // Returns pointers into the loaded products, so the request must not be kept beyond this call.
  r.products = [&all](const std::string& id) { return all.find(id); };
  r.book = &book;
  r.product = *product;
  r.options = options;
  r.qtyMilli = *qty;
  // A staff meal always begins with "For" and the person's name, and a reason such as "late shift"
  // is added after a comma. The other kinds store the reason as given, which may be empty for food
  // on the house.
  r.reason = kind == "staff_meal" ? "For " + staff->name + (reasonGiven.empty() ? "" : ", " + reasonGiven) : reasonGiven;
  r.source = kind;
  r.by = state::workScope(s).staffId;
  r.what = data::formatQty(*qty) + " x " + product->name + (note.empty() ? "" : " (" + note + ")");
  // Works out the stock lines without writing them. A recipe that uses nothing from stock is
  // refused here, before a transaction is opened.
  if (writeOffItems(r).empty()) {
    return refused(product->name + " takes nothing from stock, so there is nothing to write off.");
  }
  // The cost comes out of the same transaction that writes the rows. It goes back to the page, and
  // describeRecordKitchenUse reads it from the result.
  const std::int64_t cost = s.ctx->db().transaction([&](data::DbHandle& tx) { return writeOffFood(tx, r); });
  // Stock on hand is read from the loaded state, for example by kitchenCountListOf, so the state
  // is loaded again once the write is through. Doing this earlier would show the old quantities.
  store.call("reloadContext");
  return json{{"ok", true}, {"costMinor", cost}};
}

// Takes the period as an optional, so bad dates lead to an empty list just as a closed business
// does. Rows are returned in the reverse of the order waste() gives them.
json kitchenUsesIn(const StoreState& state, const std::optional<data::DayRange>& range) {
  const StoreState* st = &state;
  json out = json::array();
  if (!st->ctx || !st->businessId() || !range) return out;
  auto rows = KitchenService(st->ctx->db()).waste(*st->businessId(), range->start, range->end);
  std::reverse(rows.begin(), rows.end());
  for (const auto& w : rows) {
    std::optional<std::string> by;
    // Searches allStaff. When nobody matches, or no one was recorded, the name stays null while
    // the stored id is still passed on.
    for (const auto& p : st->loaded().allStaff) {
      if (w.recordedBy && p.id == *w.recordedBy) by = p.name;
    }
    out.push_back({{"id", w.id},
                   {"product_id", w.productId},
                   {"qty_milli", w.qtyMilli},
                   {"cost_minor", w.costMinor},
                   {"reason", w.reason},
                   {"source", w.source},
                   {"source_id", nullable(w.sourceId)},
                   {"recorded_at", w.recordedAt},
                   {"recorded_by", nullable(w.recordedBy)},
                   {"name", nameOf(*st, w.productId)},
                   {"recordedByName", nullable(by)}});
  }
  return out;
}

json kitchenUses(Store& store, const json& arguments) { return kitchenUsesIn(*store.state(), periodOf(arguments)); }

json foodCostIn(const StoreState& s, const std::optional<data::DayRange>& range) {
  if (!s.ctx || !s.businessId() || !range) return nullptr;
  KitchenPeriod p = readPeriod(s, *range);
  // Moving the three lists leaves p.book untouched, and the summary needs it to cost the plates.
  return summaryJson(summaryOf(s, p.book, std::move(p.plates), std::move(p.uses), std::move(p.counts)));
}

json foodCost(Store& store, const json& arguments) { return foodCostIn(*store.state(), periodOf(arguments)); }

json kitchenCountList(Store& store, const json&) { return kitchenCountListOf(*store.state()); }

}  // namespace

// Lists the active ingredients by name and joins to each the quantity held, the count-often mark
// and the time of its last count. Quantities come from the loaded state, while marks and counts
// are read from the database on each call.
json kitchenCountListOf(const StoreState& state) {
  const StoreState* st = &state;
  json out = json::array();
  if (!st->ctx || !st->businessId()) return out;
  KitchenService kitchen(st->ctx->db());
  const auto often = kitchen.countItems(*st->businessId());
  std::map<std::string, std::string> last;
  for (const auto& c : kitchen.lastCounts(*st->businessId())) last[c.productId] = c.at;
  std::vector<const data::Product*> ingredients;
  for (const auto& p : st->loaded().allProducts) {
    if (p.active && data::productKind(p) == "ingredient") ingredients.push_back(&p);
  }
  // Sorts pointers, so no product is copied, and ingredients with equal names keep their loaded
  // order.
  std::stable_sort(ingredients.begin(), ingredients.end(),
                   [](const data::Product* a, const data::Product* b) { return a->name < b->name; });
  for (const auto* p : ingredients) {
    const auto held = st->loaded().inventory.find(p->id);
    const auto counted = last.find(p->id);
    out.push_back({{"product",
                    {{"id", p->id}, {"name", p->name}, {"unit", p->unit}, {"cost_price", p->costPrice}}},
                   {"heldMilli", held == st->loaded().inventory.end() ? 0 : held->second},
                   {"often", std::find(often.begin(), often.end(), p->id) != often.end()},
                   {"lastCountedAt", counted == last.end() ? json(nullptr) : json(counted->second)}});
  }
  return out;
}

// Packs the dates as action arguments, so the screens go through the same date check in periodOf
// as the page does.
json foodCostOf(const StoreState& s, const std::string& from, const std::string& to) {
  return foodCostIn(s, periodOf(json::array({from, to})));
}

json kitchenUsesOf(const StoreState& s, const std::string& from, const std::string& to) {
  return kitchenUsesIn(s, periodOf(json::array({from, to})));
}

namespace {

// Switches one ingredient's mark on or off, with a missing flag meaning off. The state is not
// reloaded afterwards, because kitchenCountListOf reads the marks from the database.
json setCountOften(Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx || !st->businessId()) return refused(NO_BUSINESS);
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  const data::Product* p = st->loaded().allProducts.find(id);
  if (!p || p->businessId != *st->businessId()) return refused("That ingredient could no longer be found.");
  const bool on = args::flagValue(args::at(arguments, 1)).value_or(false);
  st->ctx->db().transaction(
      [&](data::DbHandle& tx) { KitchenService(tx).setCountItem(*st->businessId(), id, on); });
  return json{{"ok", true}};
}

// --- Reports ---

json menuReportIn(const StoreState& state, const json& arguments) {
  const StoreState* st = &state;
  const auto range = periodOf(arguments);
  if (!st->ctx || !st->businessId() || !range) return nullptr;
  KitchenPeriod p = readPeriod(*st, *range);
  const FoodCostSummary f = summaryOf(*st, p.book, std::move(p.plates), std::move(p.uses), std::move(p.counts));
  std::vector<MenuPlateIn> plates;
  // The fields are filled by position. The last one is the actual cost from the summary, not the
  // recipe cost, so plates are judged by what they really used.
  for (const auto& row : f.plates) plates.push_back({row.productId, row.name, row.qtyMilli, row.netMinor, row.actualMinor});
  const MenuEngineering m = menuEngineering(plates);
  json rows = json::array();
  for (const auto& r : m.rows) {
    rows.push_back({{"productId", r.productId},
                    {"name", r.name},
                    {"qtyMilli", r.qtyMilli},
                    {"netMinor", r.netMinor},
                    {"costMinor", r.costMinor},
                    {"grossProfitMinor", r.grossProfitMinor},
                    {"profitPerPlateMinor", r.profitPerPlateMinor},
                    {"shareBp", r.shareBp},
                    {"popular", r.popular},
                    {"profitable", r.profitable},
                    {"class", r.menuClass},
                    {"foodCostBp", nullable(r.foodCostBp)}});
  }
  return json{{"rows", rows}, {"averageProfitPerPlateMinor", m.averageProfitPerPlateMinor}, {"popularAtBp", m.popularAtBp}};
}

json menuReport(Store& store, const json& arguments) { return menuReportIn(*store.state(), arguments); }

// Gives one row for each calendar day in the range, including days on which nothing happened. It
// does not use periodOf: the dates go to calendarDays, and no days back means an empty list.
json foodCostByDayIn(const StoreState& state, const json& arguments) {
  const StoreState* st = &state;
  json out = json::array();
  const auto from = args::textValue(args::at(arguments, 0));
  const auto to = args::textValue(args::at(arguments, 1));
  if (!st->ctx || !st->businessId() || !from || !to) return out;
  const auto days = data::calendarDays(*from, *to, MOST_DAYS);
  if (days.empty()) return out;
  // The period is read once and its rows dealt out to their local days.
  KitchenPeriod p = readPeriod(*st, data::dayRange(days.front(), days.back()));
  struct Day {
    std::vector<PlateSold> plates;
    std::vector<WasteRow> uses;
    std::vector<IngredientCount> counts;
  };
  std::map<std::string, Day> byDay;
  data::LocalDays local;
  // The key is the local day of the row's time and must have the same text form as the entries in
  // days, or the lookup below would miss it. Rows are moved, as the period's lists are not used
  // again.
  for (auto& r : p.plates) byDay[local.of(r.at)].plates.push_back(std::move(r));
  for (auto& r : p.uses) byDay[local.of(r.recordedAt)].uses.push_back(std::move(r));
  for (auto& r : p.counts) byDay[local.of(r.at)].counts.push_back(std::move(r));
  // Made once outside the loop so that all days share one memo. It refers to p.book, which stays
  // alive until the function returns.
  const auto costs = cardCosts(*st, p.book);
  for (const auto& day : days) {
    // A day without rows keeps an empty input and comes out with zero amounts. Using find instead
    // of the index operator avoids adding empty entries to the map.
    auto it = byDay.find(day);
    FoodCostInput in;
    if (it != byDay.end()) {
      in.plates = std::move(it->second.plates);
      in.uses = std::move(it->second.uses);
      in.counts = std::move(it->second.counts);
    }
    in.cardCost = costs;
    in.name = [&st](const std::string& id) { return nameOf(*st, id); };
    const FoodCostSummary f = foodCostSummary(in);
    out.push_back({{"day", day},
                   {"platesMilli", f.platesMilli},
                   {"netSalesMinor", f.netSalesMinor},
                   {"recipeMinor", f.recipeMinor},
                   {"realMinor", f.realMinor},
                   {"recipeBp", nullable(f.recipeBp)},
                   {"realBp", nullable(f.realBp)},
                   {"wasteMinor", f.wasteMinor}});
  }
  return out;
}

json foodCostByDay(Store& store, const json& arguments) { return foodCostByDayIn(*store.state(), arguments); }

// Costs each active plate once and lets priceSuggestion compare the takings now with those after
// registration. Plates that cannot be costed go to a separate list, and null is returned when no
// business is loaded.
json vatDayIn(const StoreState& state) {
  const StoreState* st = &state;
  if (!st->ctx || !st->businessId() || !st->loaded().business) return nullptr;
  const data::Business& business = *st->loaded().business;
  const std::int64_t target = foodCostTargetOf(*st);
  const RecipeBook book = bookOf(*st);
  // The plate's cost as a business not registered, with prices including VAT, would see it.
  CostingContext context = costingOf(*st, book);
  // Changes only this local copy of the costing context. priceSuggestion below is still given the
  // business's own pricesIncludeVat setting, since that decides how the selling price is read.
  context.vatRegistered = false;
  context.pricesIncludeVat = true;
  std::vector<const data::Product*> menu;
  for (const auto& p : st->loaded().allProducts) {
    if (p.active && data::productKind(p) == "menu") menu.push_back(&p);
  }
  std::stable_sort(menu.begin(), menu.end(), [](const data::Product* a, const data::Product* b) { return a->name < b->name; });
  json rows = json::array(), uncosted = json::array(), missing = json::array();
  for (const auto* p : menu) {
    const Recipe* recipe = recipeForProduct(book, p->id);
    const auto card = recipe ? costPlate(*recipe, defaultChoice(book, recipe->id), context) : std::nullopt;
    // A plate lands here when it has no recipe, and also when it has one that costPlate cannot
    // turn into a cost.
    if (!card) {
      uncosted.push_back(p->name);
      continue;
    }
    const PriceSuggestion s =
        priceSuggestion(p->sellingPrice, card->eachMinor, p->vatCode, target, business.pricesIncludeVat);
    rows.push_back({{"productId", p->id},
                    {"name", p->name},
                    {"vatCode", p->vatCode},
                    {"priceMinor", s.priceMinor},
                    {"costMinor", s.costMinor},
                    {"nowNetMinor", s.nowNetMinor},
                    {"nowFoodCostBp", nullable(s.nowFoodCostBp)},
                    {"thenNetMinor", s.thenNetMinor},
                    {"thenVatMinor", s.thenVatMinor},
                    {"thenFoodCostBp", nullable(s.thenFoodCostBp)},
                    {"keepProfitPriceMinor", s.keepProfitPriceMinor},
                    {"targetPriceMinor", nullable(s.targetPriceMinor)}});
  }
  // Goes over all active products that can be sold, not just the plates, since any of them can be
  // a line on an invoice. The rate used is the 15.5% that vatAndMenuView also states in its text,
  // so the two must change together.
  for (const auto& p : st->loaded().allProducts) {
    if (!p.active || !data::isSellable(p)) continue;
    if (!fiscal::hsCodeReadiness({p.name, p.hsCode, p.vatCode}, true, STANDARD_RATE_BP).ok) missing.push_back(p.name);
  }
  return json{{"rows", rows},
              {"uncosted", uncosted},
              {"missingHsCodes", missing},
              {"targetBp", target},
              {"pricesIncludeVat", business.pricesIncludeVat}};
}

json vatDay(Store& store, const json&) { return vatDayIn(*store.state()); }

// Goes through the table orders once, adding them to the overall figures and to their waiter, then
// spreads the period's sales over the hours of the day. The hours take in sales of every kind, so
// they need not add up to the takings at tables.
json tablesReportIn(const StoreState& state, const json& arguments) {
  const StoreState* st = &state;
  const auto range = periodOf(arguments);
  if (!st->ctx || !st->businessId() || !range) return nullptr;
  KitchenService kitchen(st->ctx->db());
  const std::string base = baseCurrencyOf(*st);
  std::int64_t orders = 0, covers = 0, sales = 0, paidCovers = 0, paidSales = 0, minutes = 0, closed = 0;
  struct Waiter {
    std::int64_t orders = 0, covers = 0, sales = 0;
  };
  std::map<std::string, Waiter> waiters;  // "" for orders without a waiter
  std::vector<std::string> order;
  for (const auto& o : kitchen.ordersBetween(*st->businessId(), range->start, range->end, base)) {
    if (o.kind != "table") continue;
    ++orders;
    covers += o.covers;
    sales += o.paidMinor;
    // Spend a head leaves out tables that paid nothing. If four guests paid 8000 and two others
    // paid nothing, the result is 8000 / 4 = 2000, while covers still shows six.
    if (o.paidMinor != 0) {
      paidCovers += o.covers;
      paidSales += o.paidMinor;
    }
    if (o.closedAt) {
      const auto a = base::instantMillis(o.openedAt), b = base::instantMillis(*o.closedAt);
      // An order counts toward the average stay only when both times can be read. Open orders are
      // left out of it but remain in the other totals.
      if (a && b) {
        minutes += *b - *a;  // milliseconds, rounded to minutes once
        ++closed;
      }
    }
    const std::string key = o.waiterId.value_or("");
    auto [it, added] = waiters.try_emplace(key);
    // The map sorts by id, so this list keeps the order in which waiters first appear. The stable
    // sort by takings then leaves equal waiters in that order.
    if (added) order.push_back(key);
    ++it->second.orders;
    it->second.covers += o.covers;
    it->second.sales += o.paidMinor;
  }
  json byWaiter = json::array();
  for (const auto& key : order) {
    // These two fallbacks tell an order without a waiter from one whose waiter id is not in
    // allStaff.
    std::string name = key.empty() ? "Nobody named" : "Somebody since removed";
    for (const auto& p : st->loaded().allStaff) {
      if (!key.empty() && p.id == key) name = p.name;
    }
    const Waiter& w = waiters[key];
    byWaiter.push_back({{"waiterId", key.empty() ? json(nullptr) : json(key)},
                        {"name", name},
                        {"orders", w.orders},
                        {"covers", w.covers},
                        {"salesMinor", w.sales}});
  }
  std::stable_sort(byWaiter.begin(), byWaiter.end(), [](const json& a, const json& b) {
    return a["salesMinor"].get<std::int64_t>() > b["salesMinor"].get<std::int64_t>();
  });
  json hours = json::array();
  std::array<std::int64_t, 24> count{}, total{};
  for (const auto& s : kitchen.salesBetween(*st->businessId(), range->start, range->end, base)) {
    const auto ms = base::instantMillis(s.at);
    // A sale whose time cannot be read is skipped, so it is missing from the hours altogether.
    if (!ms) continue;
    const int h = base::civil::localFields(*ms).tm_hour;
    ++count[static_cast<std::size_t>(h)];
    total[static_cast<std::size_t>(h)] += s.totalMinor;
  }
  // Always gives 24 rows, from hour 0 to 23, with zeros where nothing sold. kitchenReportsView
  // leaves out the empty ones.
  for (std::size_t h = 0; h < 24; ++h) hours.push_back({{"hour", h}, {"sales", count[h]}, {"totalMinor", total[h]}});
  return json{{"orders", orders},
              {"covers", covers},
              {"salesMinor", sales},
              {"perCoverMinor", paidCovers == 0 ? json(nullptr) : json(data::mulDiv(paidSales, 1, paidCovers))},
              {"averageMinutes", closed == 0 ? json(nullptr) : json(data::mulDiv(minutes, 1, closed * 60000))},
              {"waiters", byWaiter},
              {"hours", hours}};
}

json tablesReport(Store& store, const json& arguments) { return tablesReportIn(*store.state(), arguments); }

json kitchenTodayAction(Store& store, const json&) { return kitchenTodayOf(*store.state()); }

}  // namespace

json vatDayOf(const StoreState& s) { return vatDayIn(s); }
// Wraps the dates as action arguments, so a screen and the action of the same name share one code
// path and one date check.
json tablesReportOf(const StoreState& s, const std::string& from, const std::string& to) {
  return tablesReportIn(s, json::array({from, to}));
}
json menuReportOf(const StoreState& s, const std::string& from, const std::string& to) {
  return menuReportIn(s, json::array({from, to}));
}
json foodCostByDayOf(const StoreState& s, const std::string& from, const std::string& to) {
  return foodCostByDayIn(s, json::array({from, to}));
}

// Tests whether a target is set, not its value, so the default applies only when there is no
// business or the business has chosen none.
std::int64_t foodCostTargetOf(const StoreState& s) {
  const auto& b = s.loaded().business;
  return b && b->foodCostTargetBp ? *b->foodCostTargetBp : DEFAULT_FOOD_COST_TARGET_BP;
}

// Runs the same summary as the food cost report over a single day, with today taken from the
// database's clock. The open tables and the amount owed come from openOrders, which is given no
// dates, so they are not tied to that day.
json kitchenTodayOf(const StoreState& s) {
  if (!s.ctx || !s.businessId()) return nullptr;
  const std::string today = data::todayLocal(s.ctx->db().clock());
  KitchenPeriod p = readPeriod(s, data::dayRange(today, today));
  const FoodCostSummary f = summaryOf(s, p.book, std::move(p.plates), std::move(p.uses), std::move(p.counts));
  const OpenOrders orders = KitchenService(s.ctx->db()).openOrders(*s.businessId());
  std::vector<FoodCostPlate> top = f.plates;
  // Sorts a copy by quantity, largest first, and plates with equal quantities keep the order of
  // the summary.
  std::stable_sort(top.begin(), top.end(),
                   [](const FoodCostPlate& a, const FoodCostPlate& b) { return a.qtyMilli > b.qtyMilli; });
  json topJson = json::array();
  // Takes at most three plates, and fewer or none when the day has not sold that many.
  for (std::size_t i = 0; i < top.size() && i < 3; ++i) topJson.push_back({{"name", top[i].name}, {"qtyMilli", top[i].qtyMilli}});
  return json{{"openTables", orders.openTables},
              {"owedMinor", orderAmountOwed(orders.lines)},
              {"platesMilli", f.platesMilli},
              {"realBp", nullable(f.realBp)},
              {"recipeBp", nullable(f.recipeBp)},
              {"wasteMinor", f.wasteMinor},
              {"top", topJson},
              {"targetBp", foodCostTargetOf(s)}};
}

namespace {

std::optional<std::string> describeRecordKitchenUse(const state::DescribeInput& in) {
  namespace texts = state::texts;
  const json& given = texts::arg(in.args, 0);
  const std::string kind = given.is_object() ? args::textOr(given, "kind") : std::string();
  const WriteOffSource* source = writeOffSource(kind);
  // The lines below dereference source and qty, so they depend on missing() not returning.
  if (!source) texts::missing("kind");
  const auto qty = given.contains("qtyMilli") ? args::whole(given["qtyMilli"]) : std::nullopt;
  if (!qty) texts::missing("quantity");
  std::string text = std::string(source->label) + ": " + data::formatQty(*qty) + " of " +
                     texts::productName(texts::requiredText(given, "productId"), in.state);
  const std::string reason = base::trimmed(args::textOr(given, "reason"));
  if (!reason.empty()) text += " (" + reason + ")";
  // The cost exists only in the answer of a call that went through, so the text leaves it out in
  // other cases.
  if (in.result.is_object() && in.result.value("ok", false)) {
    text += ", " + texts::amountText(texts::integerOf(in.result["costMinor"], "cost"), std::nullopt, in.state) + " at cost";
  }
  return text;
}

std::optional<std::string> describeSetCountOften(const state::DescribeInput& in) {
  namespace texts = state::texts;
  const json& id = texts::arg(in.args, 0);
  if (!id.is_string()) texts::missing("product");
  // Reads an absent flag as off, exactly as setCountOften does. The two have to agree, or the log
  // would describe the opposite of what was written.
  const bool on = args::flagValue(texts::arg(in.args, 1)).value_or(false);
  return std::string(on ? "Marked " : "Unmarked ") + texts::productName(id.get<std::string>(), in.state) +
         " to count often";
}

}  // namespace

// Registers reads with read() and the two writes with record(), which gives each a log title and a
// function to describe it. Actions take their arguments by position, so changing an order here
// means changing the handler and its describer together.
void contributeKitchenUse(state::ModuleBuilder& m) {
  using namespace state::rules;
  constexpr auto SAME = AtCounter::SameAsManagement;
  m.action({"recordKitchenUse", management(P("stock")),
            record("stock", "Food written off").describedBy(describeRecordKitchenUse)},
           recordKitchenUse, SAME);
  m.action({"kitchenUses", management(P("financialReports", "stock")), read()}, kitchenUses, SAME);
  m.action({"foodCost", management(P("financialReports", "stock")), read()}, foodCost, SAME);
  m.action({"kitchenCountList", management(P("stock")), read()}, kitchenCountList, SAME);
  m.action({"setCountOften", management(P("stock")), record("stock", "Counted often").describedBy(describeSetCountOften)},
           setCountOften, SAME);
  m.action({"menuReport", management(P("financialReports", "stock")), read()}, menuReport, SAME);
  m.action({"foodCostByDay", management(P("financialReports", "stock")), read()}, foodCostByDay, SAME);
  // The one action registered with anywhere() and without the SAME argument. The others here ask
  // for a management permission.
  m.action({"kitchenToday", anywhere(), read()}, kitchenTodayAction);
  m.action({"tablesReport", management(P("financialReports", "seeAllTakings")), read()}, tablesReport, SAME);
  m.action({"vatDay", management(P("financialReports", "products")), read()}, vatDay, SAME);
}

}  // namespace kestro::restaurant
