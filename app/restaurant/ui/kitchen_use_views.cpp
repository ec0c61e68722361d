/*
 * Turns the kitchen's figures and what has been typed on a screen into the JSON for Food Cost,
 * Waste & Staff Meals and Kitchen Stocktake. The views take their numbers from the `...Of`
 * functions of the kitchen actions, format them as text, and write nothing. Where a screen can
 * record something, the view also builds the arguments to send (`record`, `apply`), so the screen
 * has no sums of its own to do. Arguments may be missing or malformed: they are checked and
 * replaced by defaults, and a null report gives empty or zero figures.
 */
#include "app/restaurant/ui/kitchen_use_views.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/invalid_value.h"
#include "app/data/money.h"
#include "app/data/product_kinds.h"
#include "app/data/quantity.h"
#include "app/data/rounding.h"
#include "app/restaurant/cost_card_html.h"
#include "app/restaurant/kitchen_units.h"
#include "app/restaurant/kitchen_use.h"
#include "app/restaurant/restaurant_service.h"
#include "app/restaurant/ui/kitchen_actions.h"
#include "app/restaurant/ui/kitchen_use_actions.h"
#include "base/civil_time.h"
#include "base/clock.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::restaurant {

using nlohmann::json;
using state::StoreState;

namespace {

// Starts on Thursday because 1970-01-01 was one: the days since that date, modulo 7, are the
// index. Reordering it to begin on Monday would shift the names whenText gives.
constexpr const char* WEEKDAY_NAMES[] = {"Thursday", "Friday", "Saturday", "Sunday", "Monday", "Tuesday", "Wednesday"};

// Amounts are in minor units of the business's base currency. With no business loaded it falls
// back to USD, so a view can still be drawn.
std::string cash(const StoreState& s, std::int64_t cents) {
  return data::formatMoney(cents, s.loaded().business ? s.loaded().business->baseCurrency : std::string("USD"));
}
// The sign is put on here and the amount formatted without one, so it comes before the whole money
// text. Zero counts as positive and gets a "+".
std::string signedCash(const StoreState& s, std::int64_t cents) {
  return (cents < 0 ? "-" : "+") + cash(s, cents < 0 ? -cents : cents);
}
// A ratio is null where there is nothing to divide by, so anything that is not a number shows as a
// dash rather than as 0%.
std::string percentOrDash(const json& bp) { return bp.is_number() ? percentOnePlace(bp.get<std::int64_t>()) + "%" : "-"; }

// Takes the database's clock when there is one, so the views agree with the store on which day it
// is; the system clock serves only without a context.
std::string todayOf(const StoreState& s) {
  return data::todayLocal(s.ctx ? s.ctx->db().clock() : base::systemClock());
}
// Monday of the week `date` falls in.
std::string mondayOf(const std::string& date) {
  // For 1970-01-01 itself days is 0 and weekday is 3, so the result is day -3, Monday 1969-12-29.
  // The second `+ 7) % 7` keeps the weekday in 0 to 6 for dates before 1970, where C++ gives a
  // negative remainder.
  const auto days = data::calendarDaysBetween("1970-01-01", date);
  const std::int64_t weekday = ((days + 3) % 7 + 7) % 7;  // 1970-01-01 was a Thursday: 0 is Monday
  const base::civil::Date d = base::civil::civilFromDays(days - weekday);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}
// Checks for an object first, so a view called with null arguments reads every field as empty.
std::string textArg(const json& o, const char* key) { return o.is_object() ? args::textOr(o, key) : std::string(); }

// "Tuesday 10:05", local.
std::string whenText(const std::string& instant) {
  // Text that does not parse as an instant is shown as it stands instead of failing the whole
  // view.
  const auto ms = base::instantMillis(instant);
  if (!ms) return instant;
  const std::tm t = base::civil::localFields(*ms);
  // The weekday comes from the local date, like the hour below it. Taken from the UTC date, it
  // could name the wrong day near midnight.
  const auto days = data::calendarDaysBetween("1970-01-01", data::localDate(*ms));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", t.tm_hour, t.tm_min);
  return std::string(WEEKDAY_NAMES[((days % 7) + 7) % 7]) + " " + buf;
}

// Blank and unreadable text both give nullopt, so a caller that must tell them apart looks at the
// trimmed text as well, as kitchenStocktakeView does for its "?" mark. Negative numbers and zero
// are left for the caller to judge.
std::optional<std::int64_t> typedQuantity(const std::string& typed) {
  if (base::trimmed(typed).empty()) return std::nullopt;
  try {
    return data::parseQty(base::trimmed(typed));
  } catch (const data::InvalidValue&) {
    return std::nullopt;
  }
}

}  // namespace

json foodCostView(const StoreState& s, const json& a) {
  std::string from = textArg(a, "from"), to = textArg(a, "to");
  // `to` has to be settled before `from`, whose default is the Monday of the week `to` falls in:
  // with `to` at 2024-05-15, a Wednesday, `from` becomes 2024-05-13.
  if (!data::isCalendarDate(to)) to = todayOf(s);
  if (!data::isCalendarDate(from)) from = mondayOf(to);
  const json f = foodCostOf(s, from, to);
  json out = {{"heading", "Food Cost"},
              {"from", from},
              {"to", to},
              {"text",
               "What the recipes say the plates sold should have cost, then each thing that made the real food cost "
               "different. The last line is what the books carry for food over these days."}};
  // Without a report the answer stops here, with the heading, the dates and no figures; `walk`,
  // `byPlate` and `byIngredient` are then absent, not empty.
  if (f.is_null()) {
    out["figures"] = json::array();
    return out;
  }
  const std::int64_t target = foodCostTargetOf(s);
  const std::int64_t recipe = f["recipeMinor"], real = f["realMinor"];
  // Strictly above the target: a food cost exactly on it is not marked, and neither is one that
  // could not be worked out.
  const bool over = f["realBp"].is_number() && f["realBp"].get<std::int64_t>() > target;
  out["figures"] = json::array(
      {{{"label", "Plates sold"},
        {"value", data::formatQty(f["platesMilli"])},
        {"note", cash(s, f["netSalesMinor"]) + " before VAT"}},
       {{"label", "Food cost by the recipes"}, {"value", percentOrDash(f["recipeBp"])}, {"note", cash(s, recipe)}},
       {{"label", "Real food cost"},
        {"value", percentOrDash(f["realBp"])},
        {"note", cash(s, real) + ", target " + percentText(target) + "%"},
        {"marked", over}},
       {{"label", "The difference"}, {"value", signedCash(s, real - recipe)}, {"note", "Explained below"},
        {"marked", real > recipe}}});
  // Becomes the note of the Waste line, the reasons and their costs joined by commas.
  std::string reasons;
  for (const auto& w : f["wasteByReason"]) {
    reasons += (reasons.empty() ? "" : ", ") + w["reason"].get<std::string>() + " " + cash(s, w["costMinor"]);
  }
  // Goes from the recipes' cost to the real one. The two ends are plain amounts and the steps
  // between carry a sign. All come ready from foodCostOf and are not added up here, so a new kind
  // of cost there needs its own line here for the walk to explain the difference.
  out["walk"] = json::array(
      {{{"label", "Food cost by the recipes"}, {"note", "Each plate sold at its cost card's cost today"},
        {"amount", cash(s, recipe)}},
       {{"label", "Ingredient prices and choices"},
        {"note", "What the plates really took from stock, against the cost cards: deliveries dearer or cheaper, extras chosen"},
        {"amount", signedCash(s, f["pricesMinor"])}},
       {{"label", "Waste"}, {"note", reasons.empty() ? std::string("None recorded") : reasons},
        {"amount", signedCash(s, f["wasteMinor"])}},
       {{"label", "Staff meals"}, {"note", ""}, {"amount", signedCash(s, f["staffMealsMinor"])}},
       {{"label", "On the house"}, {"note", ""}, {"amount", signedCash(s, f["complimentaryMinor"])}},
       {{"label", "Stock count differences"},
        {"note", "Ingredients found short, or over, when counted: over-portioning, loss, or use never written down"},
        {"amount", signedCash(s, f["countMinor"])}},
       {{"label", "Real food cost"}, {"note", ""}, {"amount", cash(s, real)}, {"total", true}}});
  // Products sold without a recipe are named apart, because their cost cannot be part of the
  // figures above. The wording follows the count: "Soup has", "Soup, Stew have".
  const auto& uncosted = f["uncosted"];
  if (!uncosted.empty()) {
    std::string names;
    for (const auto& n : uncosted) names += (names.empty() ? "" : ", ") + n.get<std::string>();
    const bool one = uncosted.size() == 1;
    out["uncostedText"] = names + (one ? " has" : " have") + " no recipe, so what " + (one ? "it" : "they") +
                          " cost is not in these figures. Write the recipe under Recipes & Cost Cards.";
  }
  json plates = json::array();
  for (const auto& p : f["plates"]) {
    const std::int64_t net = p["netMinor"];
    plates.push_back({{"id", p["productId"]},
                      {"name", p["name"]},
                      {"sold", data::formatQty(p["qtyMilli"])},
                      {"recipe", p["recipeMinor"].is_number() ? cash(s, p["recipeMinor"]) : std::string("No recipe")},
                      {"took", cash(s, p["actualMinor"])},
                      {"foodCost", net == 0 ? std::string("-")
                                            : percentOnePlace(data::mulDiv(p["actualMinor"], 10000, net)) + "%"}});
  }
  out["byPlate"] = {{"columns", {"Plate", "Sold", "By the recipe", "Really took", "Food cost"}},
                    {"rows", plates},
                    {"empty", plates.empty() ? json("No plates sold in these days.") : json(nullptr)}};
  json ingredients = json::array();
  for (const auto& i : f["ingredients"]) {
    ingredients.push_back({{"id", i["productId"]}, {"name", i["name"]}, {"wasted", cash(s, i["wasteMinor"])},
                           {"short", signedCash(s, i["shortMinor"])}});
  }
  out["byIngredient"] = {{"columns", {"Ingredient", "Wasted", "Short at count"}},
                         {"rows", ingredients},
                         {"empty", ingredients.empty() ? json("No waste and no count differences.") : json(nullptr)}};
  return out;
}

json wasteAndMealsView(const StoreState& s, const json& a) {
  // The period is fixed, Monday to today, and is used both for the figures and for the list at the
  // bottom, so the two cover the same days.
  const std::string to = todayOf(s), from = mondayOf(to);
  json out = {{"heading", "Waste & Staff Meals"},
              {"text",
               "Food that left the kitchen without being sold, at what it cost. A plate is written off by its recipe, "
               "ingredient by ingredient. None of it is ever a sale: no receipt, no VAT, nothing in the takings."}};
  const json week = foodCostOf(s, from, to);
  // Shows a zero amount when foodCostOf gives no report, so the three figures are present either
  // way.
  const auto amount = [&](const char* key) { return week.is_object() ? cash(s, week[key]) : cash(s, 0); };
  out["figures"] = json::array({{{"label", "Waste this week"}, {"value", amount("wasteMinor")},
                                 {"note", "Includes plates taken off orders"}},
                                {{"label", "Staff meals"}, {"value", amount("staffMealsMinor")}, {"note", "This week, at cost"}},
                                {{"label", "On the house"}, {"value", amount("complimentaryMinor")},
                                 {"note", "This week, at cost"}}});
  std::string kind = textArg(a, "kind");
  // Anything not recognised, including nothing at all, is treated as waste, so `kind` is one of
  // the three ids listed below.
  if (kind != "staff_meal" && kind != "complimentary") kind = "waste";
  out["kind"] = kind;
  // `reason` is the text a kind starts with; only waste has one.
  out["kinds"] = json::array({{{"id", "waste"}, {"label", "Waste"}, {"reason", "Spoiled"}},
                              {{"id", "staff_meal"}, {"label", "Staff meal"}, {"reason", ""}},
                              {{"id", "complimentary"}, {"label", "On the house"}, {"reason", ""}}});

  const RecipeBook book = bookOf(s);
  // The second argument tells whether a product has a recipe, answered from the book loaded once
  // above rather than by a lookup in the database for each product.
  const auto items = writableKitchenItems(s.loaded().allProducts.items(),
                                          [&](const std::string& id) { return recipeForProduct(book, id) != nullptr; });
  json plates = json::array(), ingredients = json::array(), goods = json::array();
  for (const auto* p : items) {
    const std::string_view k = data::productKind(*p);
    // A recipe is looked up only for menu items, so `hasChoices` is false for ingredients and
    // goods, even an ingredient cooked here by a recipe of its own.
    const Recipe* recipe = k == "menu" ? recipeForProduct(book, p->id) : nullptr;
    json item = {{"id", p->id}, {"name", p->name},
                 {"hasChoices", recipe && !optionGroupsOf(book, recipe->id).empty()}};
    (k == "menu" ? plates : k == "ingredient" ? ingredients : goods).push_back(std::move(item));
  }
  out["itemGroups"] = json::array({{{"label", "Plates"}, {"items", plates}},
                                   {{"label", "Ingredients"}, {"items", ingredients}},
                                   {{"label", "Sold as bought"}, {"items", goods}}});
  const std::string productId = textArg(a, "productId");
  const data::Product* product = productId.empty() ? nullptr : s.loaded().allProducts.find(productId);
  const bool plate = product && data::productKind(*product) == "menu";
  // A plate is counted in plates, another product in its own unit, and "each" stands in until
  // something is chosen.
  out["qtyLabel"] = "How much (" + (plate ? std::string("plates") : product ? product->unit : std::string("each")) + ")";
  std::vector<std::string> options;
  if (a.is_object() && a.contains("options") && a["options"].is_array()) {
    for (const auto& o : a["options"]) {
      // Entries that are not text are skipped and the list stops growing at 100, which bounds the
      // work a malformed argument can cause.
      if (o.is_string() && options.size() < 100) options.push_back(o.get<std::string>());
    }
  }
  if (const Recipe* recipe = plate ? recipeForProduct(book, product->id) : nullptr; recipe && !options.empty()) {
    // The note describing the choice appears only when checkChoice has no objection, so a
    // half-made choice shows none.
    if (!checkChoice(book, recipe->id, PlateChoice{options, false})) {
      out["choiceNote"] = pickOf(book, recipe->id, options).note;
    }
  }
  json staff = json::array();
  for (const auto& p : s.loaded().staff) staff.push_back({{"id", p.id}, {"name", p.name}});
  out["staff"] = staff;
  out["forLabel"] = "For";
  out["reasonLabel"] = kind == "waste" ? "Why" : "Note (optional)";
  out["suggestions"] =
      kind == "waste" ? json::array({"Spoiled", "Expired", "Dropped", "Burnt", "Left in the pot", "Sent back"}) : json::array();

  // What Record sends, or why it cannot.
  const std::string qtyTyped = a.is_object() && a.contains("qty") ? args::textOr(a, "qty") : std::string("1");
  const auto qty = typedQuantity(qtyTyped);
  // Either `recordError` or `record` is set, not both, so the presence of `record` tells the
  // screen it may send. The product is asked for before the amount.
  if (!product) {
    out["recordError"] = "Choose what it was.";
  } else if (!qty || *qty <= 0) {
    out["recordError"] = "Say how much, as a number.";
  } else {
    std::string reason = textArg(a, "reason");
    // "Spoiled" is the text waste starts with. Left in the box after switching to another kind, it
    // would be recorded as the reason for a staff meal or a gift, so it is dropped.
    if (kind != "waste" && base::trimmed(reason) == "Spoiled") reason.clear();
    out["record"] = {{"kind", kind}, {"productId", product->id}, {"qtyMilli", *qty}, {"reason", reason},
                     {"staffId", textArg(a, "staffId")}, {"options", options}};
  }
  // `done` is handed back by the screen after a write-off has gone through. Without a whole-number
  // cost no confirmation is shown.
  if (a.is_object() && a.contains("done") && a["done"].is_object()) {
    const std::string doneKind = textArg(a["done"], "kind");
    const auto cost = args::wholeField(a["done"], "costMinor");
    const char* account = doneKind == "staff_meal" ? "Staff Meals" : doneKind == "complimentary" ? "Complimentary Meals" : "Food Waste";
    if (cost) out["doneText"] = "Recorded: " + cash(s, *cost) + " at cost, to " + account + ".";
  }

  json rows = json::array();
  for (const auto& u : kitchenUsesOf(s, from, to)) {
    const data::Product* p = s.loaded().allProducts.find(u["product_id"].get<std::string>());
    // A source that has no entry in the write-off table is shown by its raw name, and a product no
    // longer found is measured in "each", so old records still list.
    const WriteOffSource* source = writeOffSource(u["source"].get<std::string>());
    rows.push_back({{"id", u["id"]},
                    {"when", whenText(u["recorded_at"])},
                    {"what", source ? std::string(source->label) : u["source"].get<std::string>()},
                    {"ingredient", u["name"]},
                    {"amount", formatKitchenQty(u["qty_milli"], p ? p->unit : std::string("each"))},
                    {"why", u["reason"]},
                    {"by", u["recordedByName"].is_string() ? u["recordedByName"] : json("")},
                    {"cost", cash(s, u["cost_minor"])}});
  }
  out["week"] = {{"heading", "This week"},
                 {"columns", {"When", "What", "Ingredient", "Amount", "Why", "By", "Cost"}},
                 {"rows", rows},
                 {"empty", rows.empty() ? json("Nothing recorded this week.") : json(nullptr)}};
  return out;
}

json kitchenStocktakeView(const StoreState& s, const json& a) {
  // Only the exact word "often" narrows the list; any other value shows every ingredient.
  const bool oftenOnly = textArg(a, "which") == "often";
  json out = {{"heading", "Kitchen Stocktake"},
              {"text",
               "What the books hold, after every plate sold, delivery, batch cooked and write-off, against what is on "
               "the shelf. A gap is over-portioning, loss, or something used and never written down. Mark the costly "
               "few to count them often."},
              {"which", oftenOnly ? "often" : "all"},
              {"choices", json::array({{{"id", "all"}, {"label", "Every ingredient"}},
                                       {{"id", "often"}, {"label", "Counted often"}}})}};
  // Both maps are keyed by product id: `counts` holds the text as typed, `starts` the book
  // quantity noted when counting of that item began. A missing or malformed map becomes an empty
  // one.
  const json counts = a.is_object() && a.contains("counts") && a["counts"].is_object() ? a["counts"] : json::object();
  const json starts = a.is_object() && a.contains("starts") && a["starts"].is_object() ? a["starts"] : json::object();
  json rows = json::array(), apply = json::array();
  std::int64_t worth = 0, counted = 0;
  bool anyTyped = false;
  for (const auto& item : kitchenCountListOf(s)) {
    if (oftenOnly && !item["often"].get<bool>()) continue;
    const json& p = item["product"];
    const std::string id = p["id"];
    const std::string unit = p["unit"];
    std::int64_t held = item["heldMilli"];
    // The quantity noted at the start replaces the present one, so a plate sold while someone is
    // counting does not show up as a gap. Without a usable note, the present quantity is used.
    if (starts.contains(id) && starts[id].is_object()) held = args::wholeField(starts[id], "systemQtyMilli").value_or(held);
    const std::string typed = counts.contains(id) && counts[id].is_string() ? counts[id].get<std::string>() : "";
    const auto qty = typedQuantity(typed);
    json row = {{"id", id},
                {"often", item["often"]},
                {"toggle", item["often"].get<bool>() ? "Often" : "Mark"},
                {"toggleHint", item["often"].get<bool>() ? "Counted often" : "Mark to count often"},
                {"name", p["name"].get<std::string>() + " / " + unit},
                {"held", formatKitchenQty(held, unit)},
                {"typed", typed},
                {"gap", "-"},
                {"worth", ""},
                {"last", item["lastCountedAt"].is_string() ? data::formatDate(item["lastCountedAt"].get<std::string>())
                                                           : std::string("Never")}};
    if (!base::trimmed(typed).empty()) anyTyped = true;
    // Zero is a real count, meaning an empty shelf; negative numbers are not accepted.
    if (qty && *qty >= 0) {
      // Counted less held, so a shortage is negative: 4200 counted against 5000 held is a gap of
      // -800. The sign carries on into the value at cost and into the running total.
      const std::int64_t gap = *qty - held;
      const std::int64_t value = data::lineAmount(gap, p["cost_price"].get<std::int64_t>());
      row["gap"] = (gap > 0 ? "+" : gap < 0 ? "-" : "") + formatKitchenQty(gap < 0 ? -gap : gap, unit);
      row["worth"] = signedCash(s, value);
      worth += value;
      ++counted;
      json step = {{"productId", id}, {"countedMilli", *qty}};
      // The note from the start travels with the count, so applying it can measure from the same
      // moment as the gap shown here.
      if (starts.contains(id)) step["snapshot"] = starts[id];
      apply.push_back(std::move(step));
    } else if (!base::trimmed(typed).empty()) {
      // Something was typed that is not a usable count. The row is marked, and stays out of the
      // totals and of `apply`.
      row["gap"] = "?";
    }
    rows.push_back(std::move(row));
  }
  out["columns"] = {"", "Ingredient", "The books hold", "Counted", "Gap", "Worth", "Last counted"};
  out["rows"] = rows;
  if (rows.empty()) out["empty"] = oftenOnly ? "Nothing is marked to count often yet." : "No ingredients yet.";
  // Overs and shortages are netted in this one amount, whose sign is given as a word; at a net of
  // zero there is no summary.
  out["summary"] = worth == 0 ? std::string()
                              : cash(s, worth < 0 ? -worth : worth) + (worth < 0 ? " short" : " over") +
                                    " on what is counted so far";
  out["applyLabel"] = "Apply the counts";
  // One usable count is enough. Rows left blank or marked "?" do not hold back the others.
  out["applyEnabled"] = anyTyped && counted > 0;
  out["apply"] = apply;
  // What the screen says once every count in `apply` has gone through.
  out["doneText"] = counted == 0 ? std::string("Nothing counted.")
                    : worth == 0 ? std::to_string(counted) + " counted. Everything agreed with the books."
                                 : std::to_string(counted) + " counted. " + cash(s, worth < 0 ? -worth : worth) +
                                       (worth > 0 ? " over" : " short") + ", posted to Stock Adjustments.";
  return out;
}

}  // namespace kestro::restaurant
