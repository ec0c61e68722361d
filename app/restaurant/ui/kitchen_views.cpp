/*
 * Builds the JSON for the recipe editor, the printed cost card, the recipes list, the choices
 * picker at the sale, and the buying units on the product and delivery screens. The editor and the
 * printed card share one path: the typed form, or the stored recipe turned into a form, goes
 * through readForm into a draft recipe book, which costPlate then prices, so unsaved changes are
 * costed without being written. The views answer with formatted text plus ready-made arguments for
 * the action a button sends. Those showing costs or buying units check the staff member's
 * permission first and otherwise answer as if there were nothing to show.
 */
#include "app/restaurant/ui/kitchen_views.h"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/invalid_value.h"
#include "app/data/money.h"
#include "app/data/permissions.h"
#include "app/data/product_kinds.h"
#include "app/data/quantity.h"
#include "app/data/rounding.h"
#include "app/documents/documents.h"
#include "app/restaurant/cost_card_html.h"
#include "app/restaurant/kitchen_units.h"
#include "app/restaurant/restaurant_service.h"
#include "app/restaurant/ui/kitchen_actions.h"
#include "base/json_args.h"

namespace kestro::restaurant {

using nlohmann::json;
using state::StoreState;

namespace {

std::string currencyOf(const StoreState& s) {
  return s.loaded().business ? s.loaded().business->baseCurrency : std::string("USD");
}
// In basis points: the default of 3500 is 35%. It applies both when no business is loaded and when
// the business has set no target.
std::int64_t targetOf(const StoreState& s) {
  return s.loaded().business ? s.loaded().business->foodCostTargetBp.value_or(3500) : 3500;
}
std::string money(const StoreState& s, std::int64_t cents) { return data::formatMoney(cents, currencyOf(s)); }

// Returns a reference into `o`, or to a shared null when the key is absent, so callers can test
// the type without checking for the key. `o` must outlive the result: do not pass a temporary.
const json& field(const json& o, const char* key) {
  static const json none;
  return o.is_object() && o.contains(key) ? o[key] : none;
}
// Cuts typed text at 200 bytes, so a huge argument is not carried through the draft and into the
// save. The recipe's notes have a longer limit of their own.
std::string textField(const json& o, const char* key) { return args::textOr(o, key).substr(0, 200); }

// Null for a missing or unknown id; the views test for it before anything else about the product.
const data::Product* productOf(const StoreState& s, const json& args) {
  return s.loaded().allProducts.find(args::textOr(args, "productId"));
}

bool isMenu(const data::Product& p) { return data::productKind(p.kind) == "menu"; }

// Costs are the kitchen's figures: only those who may see the products or the stock get them.
bool mayRead(const StoreState& s, const char* permission) { return data::hasPermission(s.currentStaff, permission); }

// --- The recipe editor's form ---

json lineForm(const RecipeLine& l) {
  return {{"ingredientId", l.ingredientId},
          {"amount", data::formatQty(l.qtyMilli)},
          {"unit", l.unit},
          {"yield", percentText(l.yieldBp)},
          {"takeaway", l.takeawayOnly}};
}

// Gives the stored recipe in the same shape the editor sends back, so opening the screen and
// typing in it run through the same code.
json storedForm(const RecipeBook& book, const data::Product& product) {
  const Recipe* r = recipeForProduct(book, product.id);
  if (!r) {
    // Starting values where no recipe exists: a plate is one portion, a batch is offered as 10 of
    // the product's unit.
    return {{"makes", isMenu(product) ? "1" : "10"}, {"notes", ""}, {"lines", json::array()}, {"groups", json::array()}};
  }
  json lines = json::array(), groups = json::array();
  // nullopt asks for the lines used whatever is chosen; the lines belonging to a choice are
  // fetched below with that choice's id.
  for (const RecipeLine* l : recipeLinesFor(book, r->id, std::nullopt)) lines.push_back(lineForm(*l));
  for (const OptionGroup* g : optionGroupsOf(book, r->id)) {
    json options = json::array();
    for (const RecipeOption* o : choicesOf(book, g->id)) {
      json optionLines = json::array();
      for (const RecipeLine* l : recipeLinesFor(book, r->id, o->id)) optionLines.push_back(lineForm(*l));
      // Which choices go in the cost card is not part of the stored recipe, so none is ticked
      // here, and readForm falls back to the first choice of a "one" group.
      options.push_back({{"name", o->name}, {"price", data::formatMinor(o->priceMinor)}, {"inCard", false},
                         {"lines", optionLines}});
    }
    groups.push_back({{"name", g->name}, {"pick", g->pick}, {"options", options}});
  }
  return {{"makes", data::formatQty(r->makesMilli)}, {"notes", r->notes.value_or("")}, {"lines", lines},
          {"groups", groups}};
}

// The form read twice over: `input` is what would be saved, while `book`, `recipe` and
// `cardChoice` are what costPlate needs to price the draft. The id lists link the costs found back
// to their places on the form.
struct ReadForm {
  RecipeInput input;
  // The first mistake met in form order, in words for the user. While it is set, recipeEditorView
  // offers nothing to save.
  std::optional<std::string> readError;
  RecipeBook book;  // the others and this draft
  Recipe recipe;
  // The choices the cost card is worked with, by draft option id.
  PlateChoice cardChoice;
  std::vector<std::string> lineIds;                    // draft ids of the lines always used, in form order
  std::vector<std::vector<std::vector<std::string>>> optionLineIds;  // [group][choice][line]
};

// Used in messages about a line, which may not have an ingredient chosen yet.
std::string nameOr(const StoreState& s, const std::string& id) {
  const data::Product* p = s.loaded().allProducts.find(id);
  return p ? p->name : std::string("this ingredient");
}

// Reads the typed form into a draft without stopping at mistakes: a bad value is noted and
// replaced by something that can be costed, so the card stays live while the user types. Nothing
// is written to the database, and `stored` is left as it was.
ReadForm readForm(const StoreState& s, const data::Product& product, const RecipeBook& stored, const json& form,
                  bool takeaway) {
  ReadForm r;
  const Recipe* existing = recipeForProduct(stored, product.id);
  // A recipe already stored keeps its id and version. A new one gets the placeholder id "draft"
  // and a size of 1000, which is one in thousandths.
  r.recipe = existing ? *existing : Recipe{"draft", product.businessId, product.id, 1000, std::nullopt, 1};
  // The others' recipes, then this draft in place of the stored one.
  for (const auto& rec : stored.recipes) {
    // The other recipes have to stay in the book because an ingredient on this plate may itself be
    // cooked here, with its cost coming from its own recipe.
    if (rec.id != r.recipe.id) r.book.recipes.push_back(rec);
  }
  // Options carry only their group's id, not the recipe's. The groups must therefore be gone
  // through first, to know which options belong to the recipe being replaced.
  std::set<std::string> ownGroups;
  for (const auto& g : stored.groups) {
    if (g.recipeId == r.recipe.id) {
      ownGroups.insert(g.id);
    } else {
      r.book.groups.push_back(g);
    }
  }
  for (const auto& o : stored.options) {
    if (!ownGroups.count(o.groupId)) r.book.options.push_back(o);
  }
  for (const auto& l : stored.lines) {
    if (l.recipeId != r.recipe.id) r.book.lines.push_back(l);
  }

  auto note = [&](std::string error) {
    // Keeps the first message only, so the user is sent to the topmost problem on the form.
    if (!r.readError) r.readError = std::move(error);
  };
  // One counter runs across the plain lines and those of all choices, so no two draft lines share
  // an id and each cost can be traced back to its own line.
  int next = 0;
  auto readLine = [&](const json& l, const std::optional<std::string>& optionId, std::int64_t sort) {
    RecipeLineInput in;
    in.ingredientId = textField(l, "ingredientId");
    in.unit = textField(l, "unit");
    // Takeaway lines make sense only on a plate; on a batch the tick is ignored.
    in.takeawayOnly = isMenu(product) && args::flag(l, "takeaway").value_or(false);
    const std::string name = nameOr(s, in.ingredientId);
    const auto qty = data::parseQtyInput(textField(l, "amount"));
    if (!qty || *qty <= 0) note("Say how much " + name + " goes in, as a number.");
    in.qtyMilli = qty && *qty > 0 ? qty : std::nullopt;
    const auto yield = data::parseQtyInput(textField(l, "yield"));
    // The text is read in thousandths, so 1000 to 100000 stands for 1 to 100 percent. Zero has to
    // be kept out because a yield is a share of what is bought.
    if (!yield || *yield < 1000 || *yield > 100000) {
      note("The yield of " + name + " runs from 1 to 100.");
    } else {
      // Thousandths of a percent to basis points, rounded to the nearest: "80" is read as 80000
      // and gives 8000, and "66.666" is read as 66666 and gives 66671 / 10 = 6667.
      in.yieldBp = (*yield + 5) / 10;
    }
    RecipeLine row{"draft-" + std::to_string(next++), r.recipe.id, optionId, in.ingredientId, in.qtyMilli.value_or(0),
                   in.unit, in.yieldBp.value_or(10000), in.takeawayOnly, sort};
    // A line without a usable amount stays out of the costing, yet its id is still returned. Its
    // cost then comes out as null, and the costs stay lined up with the lines on the form.
    if (in.qtyMilli) r.book.lines.push_back(row);
    return std::make_pair(in, row.id);
  };

  if (isMenu(product)) {
    // A plate's recipe is for exactly one plate, whatever the form says about `makes`.
    r.input.makesMilli = 1000;
  } else {
    const auto makes = data::parseQtyInput(textField(form, "makes"));
    if (!makes || *makes <= 0) note("Say how much one batch makes.");
    r.input.makesMilli = makes && *makes > 0 ? makes : std::nullopt;
  }
  // An unreadable batch size is costed as if it were one, which keeps the divisor above zero. The
  // noted error still holds back the save.
  r.recipe.makesMilli = r.input.makesMilli.value_or(1000);
  r.input.productId = product.id;
  r.input.notes = args::textOr(form, "notes").substr(0, 4000);
  std::int64_t sort = 0;
  // A missing or malformed list reads as empty, here and for the groups, options and option lines
  // below.
  for (const auto& l : field(form, "lines").is_array() ? field(form, "lines") : json::array()) {
    auto [in, id] = readLine(l, std::nullopt, sort++);
    r.input.lines.push_back(in);
    r.lineIds.push_back(id);
  }
  std::int64_t groupSort = 0;
  for (const auto& g : field(form, "groups").is_array() ? field(form, "groups") : json::array()) {
    RecipeGroupInput group{textField(g, "name"), textField(g, "pick"), {}};
    // Draft ids come from positions: the second option of the first group is "draft-group-0-1".
    // They hold only for this one reading of the form, so nothing should keep them between calls.
    const std::string groupId = "draft-group-" + std::to_string(groupSort);
    // The draft book knows only "any" and "one", so other text is costed as "one". `input` keeps
    // the text as it was sent.
    r.book.groups.push_back({groupId, r.recipe.id, group.name, group.pick == "any" ? "any" : "one", groupSort});
    std::vector<std::vector<std::string>> groupLineIds;
    std::optional<std::string> ticked, first;
    std::int64_t optionSort = 0;
    for (const auto& o : field(g, "options").is_array() ? field(g, "options") : json::array()) {
      RecipeOptionInput option;
      option.name = textField(o, "name");
      const std::string price = textField(o, "price");
      try {
        // A blank price means the choice adds nothing. An unreadable one is left unset: the draft
        // counts it as 0, no readError is noted, and saveJson sends a text in place of the number.
        option.priceMinor = squeezeSpaces(price).empty() ? 0 : data::parseMoney(price);
      } catch (const data::InvalidValue&) {
        option.priceMinor.reset();
      }
      const std::string optionId = groupId + "-" + std::to_string(optionSort);
      r.book.options.push_back({optionId, groupId, option.name, option.priceMinor.value_or(0), optionSort});
      std::vector<std::string> ids;
      std::int64_t lineSort = 0;
      for (const auto& l : field(o, "lines").is_array() ? field(o, "lines") : json::array()) {
        auto [in, id] = readLine(l, optionId, lineSort++);
        option.lines.push_back(in);
        ids.push_back(id);
      }
      groupLineIds.push_back(std::move(ids));
      const bool inCard = args::flag(o, "inCard").value_or(false);
      if (!first) first = optionId;
      if (inCard) {
        // An "any" group takes every ticked choice. In a "one" group the first tick wins and later
        // ones are ignored, so the card is never costed with two of them.
        if (group.pick == "any") {
          r.cardChoice.options.push_back(optionId);
        } else if (!ticked) {
          ticked = optionId;
        }
      }
      group.options.push_back(std::move(option));
      ++optionSort;
    }
    // A plate cannot be served without its "one" choice, so the card uses the first when none is
    // ticked: with Sadza and Rice both unticked it costs Sadza. A group with no choices adds
    // nothing.
    if (group.pick != "any" && (ticked || first)) r.cardChoice.options.push_back(ticked ? *ticked : *first);
    r.input.groups.push_back(std::move(group));
    r.optionLineIds.push_back(std::move(groupLineIds));
    ++groupSort;
  }
  // Added only now because push_back copies it, and the copy has to carry the batch size set
  // above.
  r.book.recipes.push_back(r.recipe);
  r.cardChoice.takeaway = isMenu(product) && takeaway;
  // The version stored at this moment, or none for a new recipe. recipeEditorView replaces it with
  // the version the editor was opened on.
  r.input.version = existing ? std::optional<std::int64_t>(existing->version) : std::nullopt;
  return r;
}

// The arguments for the save action. recipeEditorView calls it only without a readError, and then
// the amounts, yields and batch size are all set; the fallbacks for them merely keep the JSON
// whole. A choice's price is the one value that can still be missing.
json saveJson(const RecipeInput& in) {
  auto lines = [](const std::vector<RecipeLineInput>& ls) {
    json out = json::array();
    for (const auto& l : ls) {
      out.push_back({{"ingredientId", l.ingredientId},
                     {"qtyMilli", l.qtyMilli.value_or(0)},
                     {"unit", l.unit},
                     {"yieldBp", l.yieldBp.value_or(10000)},
                     {"takeawayOnly", l.takeawayOnly}});
    }
    return out;
  };
  json groups = json::array();
  for (const auto& g : in.groups) {
    json options = json::array();
    for (const auto& o : g.options) {
      options.push_back({{"name", o.name},
                         {"priceMinor", o.priceMinor ? json(*o.priceMinor) : json("not an amount")},
                         {"lines", lines(o.lines)}});
    }
    groups.push_back({{"name", g.name}, {"pick", g.pick}, {"options", options}});
  }
  return {{"productId", in.productId},
          {"makesMilli", in.makesMilli.value_or(0)},
          {"notes", in.notes},
          {"lines", lines(in.lines)},
          {"groups", groups},
          {"version", in.version ? json(*in.version) : json(nullptr)}};
}

// The label of the costed choice: "Eaten in" or "As a takeaway", with the choices' names.
std::string choiceLabelOf(const CostCard& card, const RecipeBook& book) {
  // A batch is neither eaten in nor taken away, so it has no label.
  if (!isMenu(card.product)) return {};
  std::string label = card.choice.takeaway ? "As a takeaway" : "Eaten in";
  std::string names;
  // Names follow the order of the choice, not that of the book; an id the book does not hold is
  // left out.
  for (const auto& id : card.choice.options) {
    for (const auto& o : book.options) {
      if (o.id == id) names += (names.empty() ? "" : ", ") + o.name;
    }
  }
  if (!names.empty()) label += ", with " + names;
  return label;
}

// The price before VAT that would meet the target: rounded up to a multiple of 10 cents.
std::int64_t priceToMeet(std::int64_t plateCost, std::int64_t targetBp) {
  // No target or no cost means there is no price to work out; it also keeps the divisor below
  // above zero.
  if (targetBp <= 0 || plateCost <= 0) return 0;
  // cost * 10000 is worked in 128 bits so that a very large cost cannot overflow.
  __extension__ typedef __int128 i128;
  const i128 n = static_cast<i128>(plateCost) * 10000;
  const i128 d = static_cast<i128>(targetBp) * 10;
  // Rounds up, since rounding down would miss the target. A cost of 250 at 3500 gives n = 2500000
  // and d = 35000, 71.4 raised to 72, so 720; 250 of 720 is 34.7%, while 710 would be 35.2%.
  return static_cast<std::int64_t>((n + d - 1) / d * 10);
}

json cardJson(const StoreState& s, const CostCard& card) {
  const bool menu = isMenu(card.product);
  const std::int64_t target = targetOf(s);
  json figures = json::array();
  if (menu) {
    // A plate without a food cost, having nothing to divide by, is shown with a dash and not
    // marked.
    const bool above = card.foodCostBp && *card.foodCostBp > target;
    figures.push_back({{"label", "Plate cost"}, {"value", money(s, card.eachMinor)}, {"marked", false}});
    figures.push_back({{"label", "Price before VAT"}, {"value", money(s, card.netPriceMinor)}, {"marked", false}});
    figures.push_back({{"label", "Food cost"},
                       {"value", card.foodCostBp ? percentOnePlace(*card.foodCostBp) + "%" : std::string("-")},
                       {"marked", above}});
    figures.push_back({{"label", "Gross profit"}, {"value", money(s, card.grossProfitMinor)}, {"marked", false}});
  } else {
    figures.push_back({{"label", "Whole batch"}, {"value", money(s, card.totalMinor)}, {"marked", false}});
    figures.push_back({{"label", "Each " + card.product.unit}, {"value", money(s, card.eachMinor)}, {"marked", false}});
  }
  // Made for plates and batches alike but sent only for plates, as a batch has no selling price to
  // compare with.
  std::string hint = "Target " + percentText(target) + "%. ";
  // Exactly on the target counts as within it, which matches the strict comparison behind
  // `marked`.
  if (card.foodCostBp && *card.foodCostBp <= target) {
    hint += "Within it.";
  } else {
    hint += "At this cost the price would need to be about " + money(s, priceToMeet(card.eachMinor, target)) +
            " before VAT to meet it.";
  }
  return {{"figures", figures},
          {"target", menu ? json(hint) : json(nullptr)},
          {"note", std::string("Every ingredient at its latest cost, before VAT. Rounded to the cent once, for the whole ") +
                       (menu ? "plate." : "batch.")},
          {"problems", card.problems},
          {"print", "Print the cost card"}};
}

json ingredientGroups(const StoreState& s, const data::Product& product) {
  json ingredients = json::array(), goods = json::array();
  std::vector<const data::Product*> offered;
  for (const auto& p : s.loaded().products) {
    // Only things kept in stock can be taken out of it by a recipe. The product itself is left out
    // so that a recipe cannot list itself directly.
    if (p.id != product.id && data::keepsStock(p)) offered.push_back(&p);
  }
  // Sorts pointers into the loaded products, not copies, so they hold only as long as that list is
  // unchanged. Names compare byte by byte, which puts capitals before small letters.
  std::stable_sort(offered.begin(), offered.end(), [](auto* a, auto* b) { return a->name < b->name; });
  for (const data::Product* p : offered) {
    const KitchenUnit* u = kitchenUnitOf(p->unit);
    // A line starts in the smaller unit, since recipes are mostly written in grams and millilitres
    // even when the stock is kept in kg or litres. A unit the kitchen table does not know is
    // offered as it stands.
    const std::string firstUnit =
        u && u->name == "kg" ? "g" : u && u->name == "litre" ? "ml" : u ? std::string(u->name) : p->unit;
    json units = json::array();
    for (const auto& unit : recipeUnitsFor(*p)) units.push_back(unit);
    json item = {{"id", p->id}, {"name", p->name}, {"unit", p->unit}, {"firstUnit", firstUnit}, {"units", units}};
    (data::productKind(p->kind) == "ingredient" ? ingredients : goods).push_back(item);
  }
  return json::array({{{"label", "Ingredients"}, {"items", ingredients}}, {{"label", "Sold as bought"}, {"items", goods}}});
}

// Takes the last three characters off the text. One of three or fewer stays whole, as the
// subtraction is unsigned and would otherwise wrap round to a huge length.
std::string batchTime(const std::string& iso) {
  std::string t = documents::fiscalDateText(iso);
  return t.size() > 3 ? t.substr(0, t.size() - 3) : t;
}

}  // namespace

json recipeEditorView(const StoreState& s, const json& args) {
  const data::Product* product = productOf(s, args);
  // An unknown product, no open database and a missing permission all give the same answer, so
  // somebody without access learns nothing about the product.
  if (!product || !s.ctx || !mayRead(s, "products")) return {{"found", false}};
  const bool menu = isMenu(*product);
  const RecipeBook stored = bookOf(s);
  const Recipe* existing = recipeForProduct(stored, product->id);
  const json& given = field(args, "form");
  // On the first call there is no form yet, so the stored recipe is put through the same reading
  // as typed text.
  const json form = given.is_object() ? given : storedForm(stored, *product);
  const bool takeaway = args::flag(args, "takeaway").value_or(false);
  ReadForm read = readForm(s, *product, stored, form, takeaway);

  json out = {{"found", true},
              {"title", product->name},
              {"menu", menu},
              {"initial", storedForm(stored, *product)},
              {"intro", menu ? "One plate as it is served. Write each ingredient as it goes on the plate, and its "
                               "yield: the share of what is bought that reaches the plate, such as 80% for beef on the "
                               "bone."
                             : "Cooked here in batches. Write one batch, and how much it makes. Plates then use it like "
                               "any other ingredient."},
              {"makesLabel", menu ? json(nullptr) : json("One batch makes (" + product->unit + ")")},
              {"linesHeading", menu ? "On the plate" : "In one batch"},
              {"ingredientGroups", ingredientGroups(s, *product)},
              {"currency", currencyOf(s)},
              {"choicesHeading", "Choices"},
              {"choicesText", "Such as Starch: Sadza, Rice or Chips (choose one), or Extras: Egg (choose any). A choice "
                              "can change the price."},
              {"priceLabel", "Adds to the price (" + currencyOf(s) + ")"},
              {"labels",
               {{"ingredient", "Ingredient"},     {"choose", "Choose an ingredient"},
                {"amount", "Amount"},             {"unit", "Unit"},
                {"yield", "Yield %"},             {"takeaway", "Takeaway"},
                {"remove", "Remove"},             {"addLine", "+ Add an ingredient"},
                {"group", "Group"},               {"one", "Choose one"},
                {"any", "Choose any"},            {"removeGroup", "Remove group"},
                {"choice", "Choice"},             {"inCard", "In the cost card"},
                {"addChoice", "+ Add a choice"},  {"addGroup", "+ Add a group of choices"},
                {"notes", "Notes for the kitchen"}, {"eatenIn", "Eaten in"},
                {"save", "Save recipe"},          {"removeRecipe", "Remove the recipe"},
                {"cancel", "Cancel"}}},
              {"newLine", {{"ingredientId", ""}, {"amount", ""}, {"unit", "g"}, {"yield", "100"}, {"takeaway", false}}},
              {"removable", existing != nullptr},
              {"version", existing ? json(existing->version) : json(nullptr)}};

  // The card, live; each line's cost beside it.
  std::map<std::string, std::string> costs;
  // Must use the draft's book, not the stored one, or the card would show costs from before the
  // edits.
  const CostingContext ctx = costingOf(s, read.book);
  if (const auto card = costPlate(read.recipe, read.cardChoice, ctx)) {
    for (const auto& l : card->lines) {
      // A line is rounded for display on its own while the card's total is rounded once, so the
      // shown lines can differ from the total by a cent or so. Card lines that do not come from a
      // recipe line are passed over.
      if (l.line) costs[l.line->id] = money(s, l.costExact.roundHalfUp());
    }
    out["card"] = cardJson(s, *card);
  } else {
    out["card"] = nullptr;
  }
  // Null for a line the card does not include, such as one with no usable amount, so the screen
  // can tell it from a cost of zero. Looking before reading also keeps operator[] from adding
  // empty entries.
  auto costAt = [&](const std::string& id) { return costs.count(id) ? json(costs[id]) : json(nullptr); };
  json lineCosts = json::array();
  for (const auto& id : read.lineIds) lineCosts.push_back(costAt(id));
  json groupCosts = json::array();
  // Keeps the shape of the form, group by group, choice by choice and line by line, because the
  // screen matches costs to boxes by position alone.
  for (const auto& g : read.optionLineIds) {
    json options = json::array();
    for (const auto& o : g) {
      json ls = json::array();
      for (const auto& id : o) ls.push_back(costAt(id));
      options.push_back(ls);
    }
    groupCosts.push_back(options);
  }
  out["lineCosts"] = lineCosts;
  out["groupCosts"] = groupCosts;
  out["readError"] = read.readError ? json(*read.readError) : json(nullptr);
  // The version the editor was opened on, not the one stored now: a change saved by somebody
  // else in between is refused rather than overwritten.
  if (const json& opened = field(args, "openedVersion"); opened.is_number_integer()) {
    // Without a whole number in `openedVersion`, the version read from the store just now stays in
    // place.
    read.input.version = opened.get<std::int64_t>();
  }
  out["save"] = read.readError ? json(nullptr) : saveJson(read.input);

  // Cooking works from a saved recipe, so the panel is missing until one exists, and plates never
  // have it.
  if (!menu && existing) {
    json cook = {{"heading", "Cook a batch"},
                 {"text", "Takes the ingredients out of stock at what they cost, and puts what was made into stock at "
                          "that cost."},
                 {"batchesLabel", "Batches"},
                 {"button", "Cook"}};
    // Defaults to one batch only when the argument is absent. Zero, negative or unreadable text
    // gives a null `batchesMilli` together with an error.
    const auto batches = data::parseQtyInput(args::textOr(args, "batches", "1"));
    cook["batchesMilli"] = batches && *batches > 0 ? json(*batches) : json(nullptr);
    cook["error"] = batches && *batches > 0 ? json(nullptr) : json("Say how many batches were cooked, such as 1 or 2.");
    const json& cooked = field(args, "cooked");
    // `cooked` is the answer of the last cook, passed back in by the screen; anything but a
    // successful one adds no message.
    if (cooked.is_object() && cooked.value("ok", false)) {
      cook["done"] = "Cooked: " + formatKitchenQty(cooked.value("madeMilli", std::int64_t{0}), product->unit) + " of " +
                     product->name + " into stock at " + money(s, cooked.value("costMinor", std::int64_t{0})) +
                     ", what its ingredients cost.";
    }
    json recent = json::array();
    for (const auto& b : RestaurantService(s.ctx->db()).batches(product->id)) {
      recent.push_back({{"when", batchTime(b.madeAt)},
                        {"made", formatKitchenQty(b.madeMilli, product->unit)},
                        {"cost", money(s, b.costMinor)}});
    }
    cook["recent"] = recent;
    out["cook"] = cook;
  } else {
    out["cook"] = nullptr;
  }
  return out;
}

json costCardView(const StoreState& s, const json& args) {
  const data::Product* product = productOf(s, args);
  if (!product || !s.ctx || !mayRead(s, "products")) return {{"jobName", nullptr}, {"html", nullptr}};
  const RecipeBook stored = bookOf(s);
  const json& given = field(args, "form");
  // Follows the editor's own steps, so what is printed matches the card on the screen, unsaved
  // changes included.
  const json form = given.is_object() ? given : storedForm(stored, *product);
  ReadForm read = readForm(s, *product, stored, form, args::flag(args, "takeaway").value_or(false));
  const CostingContext ctx = costingOf(s, read.book);
  const auto card = costPlate(read.recipe, read.cardChoice, ctx);
  // A recipe that cannot be costed gives nulls, the same as no access, so there is nothing to
  // print.
  if (!card) return {{"jobName", nullptr}, {"html", nullptr}};
  CostCardPrint print;
  const auto& business = s.loaded().business;
  // The trading name is what customers know, so it goes on the card when there is one, ahead of
  // the registered name.
  print.issuer = business ? business->tradingName.value_or(business->name) : std::string();
  print.currency = currencyOf(s);
  print.on = data::todayLocal(s.clock());
  print.choiceLabel = choiceLabelOf(*card, read.book);
  print.targetBp = targetOf(s);
  return {{"jobName", costCardJobName(*card)}, {"html", costCardHtml(*card, print)}};
}

json recipesScreenView(const StoreState& s, const json&) {
  const RecipeBook book = bookOf(s);
  const CostingContext ctx = costingOf(s, book);
  const std::int64_t target = targetOf(s);
  std::vector<const data::Product*> menus, prepared, uncooked;
  for (const auto& p : s.loaded().products) {
    // Menu items are listed with or without a recipe. Ingredients are split: those with one are
    // prepared here and get a row, the rest only fill the chooser where a recipe can be started.
    const std::string_view kind = data::productKind(p.kind);
    if (kind == "menu") menus.push_back(&p);
    if (kind == "ingredient") (recipeForProduct(book, p.id) ? prepared : uncooked).push_back(&p);
  }
  int withRecipe = 0, above = 0;
  json rows = json::array();
  // Besides building a row it adds to `withRecipe` and `above`, so it must run exactly once for
  // each product, and the order of the calls below matters.
  auto row = [&](const data::Product& p) {
    const bool menu = isMenu(p);
    const Recipe* r = recipeForProduct(book, p.id);
    json out = {{"id", p.id},
                {"name", p.name},
                {"kind", menu ? "Menu item" : "Prepared, a batch makes " + formatKitchenQty(r ? r->makesMilli : 0, p.unit)},
                {"price", menu ? json(money(s, p.sellingPrice)) : json(nullptr)},
                {"button", r ? "Open" : "Write the recipe"}};
    if (!r) {
      out["cost"] = "-";
      out["foodCost"] = "No recipe yet";
      out["marked"] = false;
      out["gross"] = menu ? json("-") : json(nullptr);
      return out;
    }
    // Counted before the costing, so an item whose recipe cannot be worked still counts as having
    // one.
    ++withRecipe;
    // The list shows a plate with its default choice, so a dearer choice can cost more than the
    // figure here.
    const auto card = costPlate(*r, defaultChoice(book, r->id), ctx);
    if (!card) {
      out["cost"] = "-";
      out["foodCost"] = "Check it";
      out["hint"] = p.name + "'s recipe could not be worked.";
      out["marked"] = false;
      return out;
    }
    out["cost"] = menu ? money(s, card->eachMinor) : money(s, card->eachMinor) + " a " + p.unit;
    out["gross"] = menu ? json(money(s, card->grossProfitMinor)) : json(nullptr);
    const bool isAbove = menu && card->foodCostBp && *card->foodCostBp > target;
    // A card with problems is neither counted nor marked as above the target, because its figure
    // is not one to act on. The row says "Check it" and gives the first problem as a hint.
    if (isAbove && card->problems.empty()) ++above;
    if (!card->problems.empty()) {
      out["foodCost"] = "Check it";
      out["hint"] = card->problems.front();
      out["marked"] = false;
    } else {
      out["foodCost"] = card->foodCostBp ? percentOnePlace(*card->foodCostBp) + "%" : std::string("-");
      out["marked"] = isAbove;
    }
    return out;
  };
  for (const auto* p : menus) rows.push_back(row(*p));
  // Has to be read between the two loops, because prepared items raise the same counter. With 12
  // plates, 9 of them with a recipe, and 4 prepared items it goes from 9 to 13; `missing` needs
  // the 9 and becomes 3.
  const int menusWithRecipe = withRecipe;
  for (const auto* p : prepared) rows.push_back(row(*p));
  const int missing = static_cast<int>(menus.size()) - menusWithRecipe;
  // Stays null when no ingredient is without a recipe, so the screen leaves the chooser out.
  json chooser = nullptr;
  if (!uncooked.empty()) {
    json items = json::array();
    for (const auto* p : uncooked) items.push_back({{"id", p->id}, {"name", p->name}});
    chooser = {{"placeholder", "An ingredient you cook here..."}, {"button", "Write its recipe"}, {"items", items}};
  }
  return {{"heading", "Recipes & Cost Cards"},
          {"chooser", chooser},
          {"text", "What goes into each plate, and what it costs today with every ingredient at its latest price. When "
                   "an ingredient goes up, every plate that uses it moves. A pot cooked ahead, such as relish, is an "
                   "ingredient with its own recipe."},
          {"figures",
           json::array({{{"label", "Menu items"},
                         {"value", std::to_string(menus.size())},
                         {"note", std::to_string(menusWithRecipe) + " with a recipe"},
                         {"marked", false}},
                        {{"label", "No recipe yet"},
                         {"value", std::to_string(missing)},
                         {"note", missing > 0 ? "Their cost is not known" : "Every plate is costed"},
                         {"marked", missing > 0}},
                        {{"label", "Above target"},
                         {"value", std::to_string(above)},
                         {"note", "Target food cost " + percentText(target) + "%"},
                         {"marked", above > 0}},
                        {{"label", "Prepared items"},
                         {"value", std::to_string(prepared.size())},
                         {"note", "Cooked here in batches"},
                         {"marked", false}}})},
          {"columns", json::array({"Item", "Cost", "Price", "Food cost", "Gross profit", ""})},
          {"rows", rows},
          {"empty", menus.empty() ? json("No menu items yet. Add them in Products & Pricing as \"Menu item\".")
                                  : json(nullptr)}};
}

json optionsPickerView(const StoreState& s, const json& args) {
  const data::Product* product = productOf(s, args);
  // Asks for no permission, unlike the cost views: it serves the sale and answers only selling
  // prices.
  if (!product || !s.ctx) return {{"found", false}};
  // Reads this one product's recipes from the database instead of the whole book.
  const RecipeBook book = RestaurantService(s.ctx->db()).recipeBookOf(product->id);
  const Recipe* recipe = recipeForProduct(book, product->id);
  if (!recipe) return {{"found", false}};
  std::vector<std::string> chosen;
  const json& given = field(args, "chosen");
  // An empty list is a real answer, meaning everything was taken off, and is kept. Only when no
  // list is sent do the defaults apply.
  if (given.is_array()) {
    for (const auto& id : given) {
      if (id.is_string() && chosen.size() < 100) chosen.push_back(id.get<std::string>());
    }
  } else {
    chosen = defaultChoice(book, recipe->id).options;
  }
  auto has = [&](const std::string& id) { return std::find(chosen.begin(), chosen.end(), id) != chosen.end(); };
  json groups = json::array();
  std::optional<std::string> missing;
  for (const OptionGroup* g : optionGroupsOf(book, recipe->id)) {
    const bool any = g->pick == "any";
    const auto choices = choicesOf(book, g->id);
    json buttons = json::array();
    bool picked = false;
    for (const RecipeOption* o : choices) {
      // `next` is the whole selection after pressing this button, so the screen only has to send
      // it back. From Sadza and Egg, pressing Rice in the "one" group Starch gives Egg and Rice,
      // and pressing Egg in an "any" group gives Sadza alone.
      std::vector<std::string> next;
      // In a "one" group a choice replaces the group's earlier one; in an "any" group it toggles.
      for (const auto& id : chosen) {
        const bool inGroup = std::any_of(choices.begin(), choices.end(), [&](auto* c) { return c->id == id; });
        if (id == o->id) continue;
        if (!any && inGroup) continue;
        next.push_back(id);
      }
      // Pressing the chosen option of a "one" group puts it back, so such a group cannot be
      // emptied by a press; in an "any" group it stays off.
      if (!(any && has(o->id))) next.push_back(o->id);
      std::string label = o->name;
      // A plus is written for a dearer choice, a cheaper one is left to the money format, and a
      // choice that changes nothing shows no amount.
      if (o->priceMinor > 0) label += " +" + money(s, o->priceMinor);
      if (o->priceMinor < 0) label += " " + money(s, o->priceMinor);
      picked = picked || has(o->id);
      buttons.push_back({{"id", o->id}, {"label", label}, {"chosen", has(o->id)}, {"next", next}});
    }
    // Only "one" groups must be answered, and the hint names the first that is not. An "any" group
    // may be left empty.
    if (!any && !picked && !missing) missing = "Choose one " + lowerAscii(g->name);
    groups.push_back({{"name", g->name + (any ? " (choose any)" : " (choose one)")}, {"choices", buttons}});
  }
  const ChoicePick pick = pickOf(book, recipe->id, chosen);
  // The button needs both no missing group and no objection from checkChoice. An objection while
  // nothing is missing switches it off without a hint.
  const bool known = !checkChoice(book, recipe->id, PlateChoice{chosen, false}) || missing;
  return {{"found", true},
          {"title", product->name},
          {"groups", groups},
          {"chosen", chosen},
          {"price", money(s, std::max<std::int64_t>(0, product->sellingPrice + pick.extraMinor))},
          {"addLabel", "Add to the sale"},
          {"cancelLabel", "Cancel"},
          {"addEnabled", !missing && known},
          {"hint", missing ? json(*missing) : json(nullptr)},
          {"pick", {{"options", pick.options}, {"note", pick.note}, {"extraMinor", pick.extraMinor}}}};
}

json buyingUnitsSectionView(const StoreState& s, const json& args) {
  const data::Product* product = productOf(s, args);
  if (!restaurantOn(s) || !s.ctx || !mayRead(s, "products")) return {{"shown", false}};
  json out = {{"shown", true}, {"heading", "Bought in"}};
  // The units are stored against a product, so one not yet saved gets only the advice to save it.
  if (!product) {
    out["text"] = "Save the product first, then add the bags, bottles or trays it comes in.";
    return out;
  }
  if (!data::keepsStock(*product)) return {{"shown", false}};
  const std::string typed = args::textOr(args, "unit", product->unit);
  // What a bag holds is measured against the unit the product is kept in. While a changed unit is
  // unsaved, the sizes would refer to the wrong one, so the section waits. Differences in spacing
  // alone are not a change.
  if (squeezeSpaces(typed) != squeezeSpaces(product->unit)) {
    out["text"] = "Save the change to how it is kept (" + squeezeSpaces(typed) + ") first, then set what it is bought in.";
    return out;
  }
  // Stops here for units the kitchen cannot convert. It also means the lookup of the same unit
  // further down cannot give null.
  if (!kitchenUnitOf(product->unit)) {
    out["text"] = "Keep it in kg, g, litre, ml or each to book deliveries by the bag, bottle or tray.";
    return out;
  }
  out["hint"] = "So a delivery can be booked the way the invoice reads it: 3 bags at $9.00, rather than 30 kg at $0.90.";
  json units = json::array();
  for (const auto& u : RestaurantService(s.ctx->db()).buyingUnits(product->businessId)) {
    // The service lists the units of the whole business, so those of other products are skipped.
    if (u.productId != product->id) continue;
    units.push_back({{"id", u.id}, {"label", buyingUnitLabel(u, product->unit)}, {"takeOff", "Take off"}});
  }
  out["units"] = units;
  const std::string name = textField(args, "name"), holds = textField(args, "holds");
  std::string of = textField(args, "of");
  const auto like = kitchenUnitsLike(product->unit);
  // Only units of the same sort can be converted into the stock unit. Anything else, including
  // nothing chosen yet, falls back to the stock unit's own name.
  if (std::find(like.begin(), like.end(), of) == like.end()) of = std::string(kitchenUnitOf(product->unit)->name);
  json ofOptions = json::array();
  for (auto u : like) ofOptions.push_back(u);
  const auto contents = data::parseQtyInput(holds);
  json save = nullptr, error = nullptr;
  // Three cases: a blank box gives neither an error nor a save, unreadable text gives the error,
  // and a number gives the arguments to send.
  if (!squeezeSpaces(holds).empty() && !contents) {
    error = "Say how much one holds, as a number such as 10 or 0.5.";
  } else if (contents) {
    save = {{"productId", product->id}, {"name", name}, {"contentsMilli", *contents}, {"contentsUnit", of}};
  }
  out["add"] = {{"nameLabel", "Name"},     {"namePlaceholder", "Bag, Bottle, Tray"},
                {"holdsLabel", "Holds"},   {"holdsPlaceholder", "10"},
                {"ofLabel", "Of"},         {"ofOptions", ofOptions},
                {"of", of},                {"button", "Add"},
                {"enabled", !squeezeSpaces(name).empty() && !squeezeSpaces(holds).empty()},
                {"error", error},          {"save", save}};
  return out;
}

json boughtAsView(const StoreState& s, const json& args) {
  const data::Product* product = productOf(s, args);
  // Booking deliveries is stock work, so it takes the "stock" permission rather than "products".
  if (!restaurantOn(s) || !s.ctx || !product || !mayRead(s, "stock")) return {{"shown", false}};
  std::vector<BuyingUnit> units;
  for (const auto& u : RestaurantService(s.ctx->db()).buyingUnits(product->businessId)) {
    if (u.productId == product->id) units.push_back(u);
  }
  if (units.empty()) return {{"shown", false}};
  // The first choice has a null id and stands for the product's own unit, for deliveries booked
  // without a bag or bottle.
  json choices = json::array({{{"id", nullptr}, {"label", product->unit}}});
  const std::string chosenId = textField(args, "buyingUnitId");
  const BuyingUnit* chosen = nullptr;
  for (const auto& u : units) {
    choices.push_back({{"id", u.id}, {"label", buyingUnitLabel(u, product->unit)}});
    // Points into `units`, which must not grow or move after this.
    if (u.id == chosenId) chosen = &u;
  }
  json out = {{"shown", true}, {"label", "Bought as"}, {"choices", choices},
              {"chosen", chosen ? json(chosen->id) : json(nullptr)}, {"line", nullptr}, {"error", nullptr}};
  const auto count = data::parseQtyInput(textField(args, "count"));
  // Until a unit is chosen and a count typed there is nothing to convert, so the choices go back
  // with an empty line and no error.
  if (!chosen || !count || *count == 0) return out;
  // The price for one bag at the product's present cost, used until another is typed: a bag
  // holding 10 kg at 0.90 a kg comes to 9.00.
  std::int64_t price = data::lineAmount(chosen->contentsMilli, product->costPrice);
  if (const std::string typed = textField(args, "price"); !squeezeSpaces(typed).empty()) {
    try {
      price = data::parseMoney(typed);
    } catch (const data::InvalidValue& e) {
      // The message from the parser is shown as it is, and no `receive` is given, so a delivery
      // with an unreadable price has nothing to send.
      out["error"] = e.what();
      return out;
    }
  }
  const ReceivedByUnit r = receiveByBuyingUnit(*count, *chosen, price, product->unit, currencyOf(s));
  if (!r.ok) {
    out["error"] = r.error;
    return out;
  }
  out["line"] = formatKitchenQty(r.stockQtyMilli, product->unit) + " at " + money(s, r.unitCostMinor) + " a " +
                product->unit + ", " + money(s, r.netMinor) + " in all";
  // Carries what was typed, the count, unit and price, together with the stock quantity it came
  // to. It is present only when the conversion succeeded.
  out["receive"] = {{"count", *count}, {"price", price}, {"buyingUnitId", chosen->id}, {"boughtAs", r.boughtAs},
                    {"stockQtyMilli", r.stockQtyMilli}};
  return out;
}

}  // namespace kestro::restaurant
