/*
 * Turns the kitchen's report data into display-ready JSON for two screens: amounts become money
 * strings, shares become percentages, and each table gets its columns, rows and a sentence for
 * when it is empty. The figures come from the functions in kitchen_use_actions, called with the
 * same store state, so what is worked out here is mostly text, bar widths and column totals. Those
 * functions answer null or an empty array when no business is open, and both screens then still
 * return their heading. Shares that could not be worked out arrive as null and are shown as a
 * dash.
 */
#include "app/restaurant/ui/kitchen_reports_views.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/restaurant/cost_card_html.h"
#include "app/restaurant/kitchen_reports.h"
#include "app/restaurant/ui/kitchen_use_actions.h"
#include "base/clock.h"
#include "base/json_args.h"

namespace kestro::restaurant {

using nlohmann::json;
using state::StoreState;

namespace {

// Limits the names listed in the HS code sentence, while the count in that sentence stays
// complete: with 12 items missing a code it says 12, names eight and ends with "and more".
constexpr std::size_t HS_NAMES_SHOWN = 8;
// Starts at Thursday because 1 January 1970, the day dayLabel counts from, was a Thursday.
// Reordering this array would shift every label.
constexpr const char* SHORT_WEEKDAYS[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The amount is in minor units of the business's base currency, with USD standing in when no
// business is loaded.
std::string reportCash(const StoreState& s, std::int64_t cents) {
  return data::formatMoney(cents, s.loaded().business ? s.loaded().business->baseCurrency : std::string("USD"));
}
// Basis points are hundredths of a percent, so 3250 stands for 32.5%. A null means there was no
// share to work out, and it must not read as 0%.
std::string bpText(const json& bp) { return bp.is_number() ? percentOnePlace(bp.get<std::int64_t>()) + "%" : "-"; }
// Strictly greater, so a plate exactly on the target is not marked, and neither is one whose share
// is null.
bool above(const json& bp, std::int64_t target) { return bp.is_number() && bp.get<std::int64_t>() > target; }

// "Tue 10 Mar".
std::string dayLabel(const std::string& date) {
  // For 2026-03-10 the distance is 20522 days, which leaves 5 when divided by 7, so the label is
  // "Tue". Adding 7 before the second remainder keeps the index from going negative for dates
  // before 1970. The date must be in YYYY-MM-DD form, since day and month are cut out by position.
  const auto days = data::calendarDaysBetween("1970-01-01", date);
  return std::string(SHORT_WEEKDAYS[((days % 7) + 7) % 7]) + " " + std::to_string(std::stoi(date.substr(8, 2))) + " " +
         MONTHS[std::stoi(date.substr(5, 2)) - 1];
}

}  // namespace

// Takes the whole comparison from vatDayOf, picks the opening sentence by whether the business is
// registered and how its prices are quoted, then adds the plates, the plates left out and the
// steps for registration day.
json vatAndMenuView(const StoreState& s, const json&) {
  const json v = vatDayOf(s);
  json out = {{"heading", "VAT and the Menu"}};
  // vatDayOf answers null when no business is loaded, so this return has to come before the
  // business is dereferenced below.
  if (v.is_null()) return out;
  const data::Business& b = *s.loaded().business;
  const std::int64_t target = v["targetBp"];
  if (b.vatRegistered) {
    out["text"] = std::string("This business is registered for VAT") +
                  (b.vatRegisteredFrom ? " from " + data::formatDate(*b.vatRegisteredFrom) : std::string()) +
                  ". Below is what each plate leaves after VAT, against what it left before.";
  } else if (b.pricesIncludeVat) {
    out["text"] =
        "Menu prices include VAT. On the day the business registers, VAT comes out of the same price, so the cafe keeps "
        "less of every plate. Here is each plate both ways, and the prices that would keep it earning what it does now.";
  } else {
    out["text"] =
        "Menu prices are before VAT. On the day the business registers, VAT is added on top at the till, so the cafe "
        "keeps what it keeps now and the guest pays more.";
  }
  out["columns"] = {"Plate", "Price", "Plate cost", "Kept now", "Food cost now", "VAT in it", "Kept once registered",
                    "Food cost then", "Price to keep what it makes", "Price for a " + percentText(target) + "% food cost"};
  json rows = json::array();
  for (const auto& r : v["rows"]) {
    // The two food cost shares and targetPriceMinor may be null, and converting a null json value
    // to an integer throws. They are therefore tested with is_number before formatting, while the
    // other amounts are plain integers.
    rows.push_back({{"id", r["productId"]},
                    {"name", r["name"]},
                    {"price", reportCash(s, r["priceMinor"])},
                    {"cost", reportCash(s, r["costMinor"])},
                    {"keptNow", reportCash(s, r["nowNetMinor"])},
                    {"foodCostNow", bpText(r["nowFoodCostBp"])},
                    {"vat", reportCash(s, r["thenVatMinor"])},
                    {"keptThen", reportCash(s, r["thenNetMinor"])},
                    {"foodCostThen", bpText(r["thenFoodCostBp"])},
                    {"markedThen", above(r["thenFoodCostBp"], target)},
                    {"keepPrice", reportCash(s, r["keepProfitPriceMinor"])},
                    {"targetPrice", r["targetPriceMinor"].is_number() ? reportCash(s, r["targetPriceMinor"]) : "-"}});
  }
  out["rows"] = rows;
  if (rows.empty()) out["empty"] = "No plates with a recipe yet.";
  // Plates without a cost card have no row in the table, so they are named here and do not simply
  // vanish from the screen.
  if (!v["uncosted"].empty()) {
    std::string names;
    for (const auto& n : v["uncosted"]) names += (names.empty() ? "" : ", ") + n.get<std::string>();
    out["uncostedText"] = "No recipe yet, so not shown: " + names + ".";
  }
  const auto& missing = v["missingHsCodes"];
  std::string hs;
  if (missing.empty()) {
    hs = "Everything on the till has an HS code, which every line of a fiscal tax invoice needs.";
  } else {
    const bool one = missing.size() == 1;
    std::string names;
    // Stops at the end of the list or at the limit, whichever comes first. The tail "and more" is
    // added only past the limit, so exactly eight items are listed in full.
    for (std::size_t i = 0; i < missing.size() && i < HS_NAMES_SHOWN; ++i) {
      names += (i ? ", " : "") + missing[i].get<std::string>();
    }
    if (missing.size() > HS_NAMES_SHOWN) names += ", and more";
    hs = std::to_string(missing.size()) + (one ? " item has" : " items have") +
         " no valid HS code, which every line of a fiscal tax invoice needs: " + names + ". Add " +
         (one ? "it" : "them") + " in Products & Pricing.";
  }
  out["dayHeading"] = "On the day of registration";
  out["dayList"] = {
      "Switch the business to VAT registered in Business Settings, with the date registration takes effect. Sales before "
      "that date stay exactly as they were.",
      "Every plate is treated as standard rated at 15.5% unless set otherwise on its product. Check any that are not "
      "with your practitioner.",
      hs,
      "The fiscal device is registered with ZIMRA, as for every fiscalising till.",
      "VAT on stock already on the shelf at registration: ask your practitioner or ZIMRA whether it can be claimed. "
      "Kestro does not claim it by itself."};
  return out;
}

json kitchenReportsView(const StoreState& s, const json& a) {
  std::string from = a.is_object() ? args::textOr(a, "from") : std::string();
  std::string to = a.is_object() ? args::textOr(a, "to") : std::string();
  // The end date is settled first because the default start is built from it. Without a store
  // context the system clock gives today.
  if (!data::isCalendarDate(to)) to = data::todayLocal(s.ctx ? s.ctx->db().clock() : base::systemClock());
  // The first eight characters of 2026-03-10 are "2026-03-", so adding "01" gives the first of the
  // month in which the period ends.
  if (!data::isCalendarDate(from)) from = to.substr(0, 8) + "01";
  const std::string asked = a.is_object() ? args::textOr(a, "tab") : std::string();
  // An unknown or missing tab falls back to the menu, so the branches below deal with three values
  // only.
  const std::string tab = asked == "days" || asked == "tables" ? asked : "menu";
  const std::int64_t target = foodCostTargetOf(s);
  json out = {{"heading", "Kitchen Reports"},
              {"from", from},
              {"to", to},
              {"tab", tab},
              {"tabs", json::array({{{"id", "menu"}, {"label", "The menu"}}, {{"id", "days"}, {"label", "Food cost by day"}},
                                    {{"id", "tables"}, {"label", "Tables and waiters"}}})}};
  if (tab == "tables") {
    const json t = tablesReportOf(s, from, to);
    if (t.is_null()) return out;
    out["figures"] = json::array(
        {{{"id", "tables"}, {"label", "Tables served"}, {"value", t["orders"]}, {"note", std::to_string(t["covers"].get<std::int64_t>()) + " guests"}},
         {{"id", "head"}, {"label", "Spent a head"},
          {"value", t["perCoverMinor"].is_number() ? reportCash(s, t["perCoverMinor"]) : std::string("-")},
          {"note", "On average, at the tables"}},
         {{"id", "stay"}, {"label", "A table stays"},
          {"value", t["averageMinutes"].is_number() ? std::to_string(t["averageMinutes"].get<std::int64_t>()) + " min" : std::string("-")},
          {"note", "From opening to the last payment"}},
         {{"id", "taken"}, {"label", "Taken at tables"}, {"value", reportCash(s, t["salesMinor"])}, {"note", "With VAT, as paid"}}});
    json waiters = json::array();
    for (const auto& w : t["waiters"]) {
      waiters.push_back({{"id", w["waiterId"].is_string() ? w["waiterId"] : json("")}, {"name", w["name"]},
                         {"tables", w["orders"]}, {"guests", w["covers"]}, {"taken", reportCash(s, w["salesMinor"])}});
    }
    out["waiters"] = {{"heading", "By waiter"}, {"columns", {"Waiter", "Tables", "Guests", "Taken"}}, {"rows", waiters},
                      {"empty", waiters.empty() ? json("No tables in these days.") : json(nullptr)}};
    // Bars are scaled to the hour with the highest takings, so that maximum has to be known before
    // any row is built.
    std::int64_t best = 0;
    for (const auto& h : t["hours"]) best = std::max(best, h["totalMinor"].get<std::int64_t>());
    json hours = json::array();
    for (const auto& h : t["hours"]) {
      // The report holds all 24 hours. Those without a sale are dropped here, which is also how
      // the table can end up empty.
      if (h["sales"] == 0) continue;
      const std::int64_t hour = h["hour"];
      // With a best hour of 20000, an hour of 5000 gets 25, while one of 400 works out at 2 and is
      // raised to 4 so its bar can still be seen. When no hour took more than zero, each bar is 4,
      // which also avoids dividing by zero.
      const std::int64_t pct = best <= 0 ? 4 : std::max<std::int64_t>(4, h["totalMinor"].get<std::int64_t>() * 100 / best);
      hours.push_back({{"id", hour}, {"hour", (hour < 10 ? "0" : "") + std::to_string(hour) + ":00"},
                       {"sales", h["sales"]}, {"taken", reportCash(s, h["totalMinor"])}, {"barPct", pct}});
    }
    out["hours"] = {{"heading", "Busy hours, every sale"}, {"columns", {"Hour", "Sales", "Taken", ""}}, {"rows", hours},
                    {"empty", hours.empty() ? json("No sales in these days.") : json(nullptr)}};
    return out;
  }
  if (tab == "menu") {
    const json m = menuReportOf(s, from, to);
    if (m.is_null()) return out;
    out["text"] = "Each plate by two plain questions: does it sell, and does it make money. It sells when it has at least " +
                  percentOnePlace(m["popularAtBp"]) + "% of the plates sold (70% of an even share); it makes money when it earns at least the menu's average of " +
                  reportCash(s, m["averageProfitPerPlateMinor"]) +
                  " a plate before VAT, after what its ingredients really cost.";
    json figures = json::array();
    // Counts the rows of each class, so a class without plates still gets its figure, showing 0.
    for (const auto& c : MENU_CLASSES) {
      std::int64_t n = 0;
      for (const auto& r : m["rows"]) n += r["class"] == c.id ? 1 : 0;
      figures.push_back({{"id", c.id}, {"label", c.label}, {"value", n}, {"note", c.advice}});
    }
    out["figures"] = figures;
    out["columns"] = {"Plate", "Sold", "Share", "Sales", "Food cost", "Makes a plate", "Made in all", ""};
    json rows = json::array();
    for (const auto& r : m["rows"]) {
      rows.push_back({{"id", r["productId"]},
                      {"name", r["name"]},
                      {"sold", data::formatQty(r["qtyMilli"])},
                      {"share", percentOnePlace(r["shareBp"]) + "%"},
                      {"sales", reportCash(s, r["netMinor"])},
                      {"foodCost", bpText(r["foodCostBp"])},
                      {"marked", above(r["foodCostBp"], target)},
                      {"perPlate", reportCash(s, r["profitPerPlateMinor"])},
                      {"made", reportCash(s, r["grossProfitMinor"])},
                      {"class", menuClass(r["class"].get<std::string>()).label}});
    }
    out["rows"] = rows;
    if (rows.empty()) out["empty"] = "No plates sold in these days.";
    return out;
  }
  out["columns"] = {"Day", "Plates", "Sales", "By the recipes", "Real", "Real food cost", "Written off"};
  json rows = json::array();
  std::int64_t plates = 0, sales = 0, recipe = 0, real = 0, waste = 0;
  for (const auto& d : foodCostByDayOf(s, from, to)) {
    // foodCostByDayOf returns a row for quiet days too. A day with no plates and no real cost is
    // skipped before the sums, so the totals below match the rows on screen.
    if (d["platesMilli"] == 0 && d["realMinor"] == 0) continue;
    plates += d["platesMilli"].get<std::int64_t>();
    sales += d["netSalesMinor"].get<std::int64_t>();
    recipe += d["recipeMinor"].get<std::int64_t>();
    real += d["realMinor"].get<std::int64_t>();
    waste += d["wasteMinor"].get<std::int64_t>();
    rows.push_back({{"id", d["day"]},
                    {"day", dayLabel(d["day"])},
                    {"plates", data::formatQty(d["platesMilli"])},
                    {"sales", reportCash(s, d["netSalesMinor"])},
                    {"recipe", reportCash(s, d["recipeMinor"])},
                    {"recipeBp", bpText(d["recipeBp"])},
                    {"real", reportCash(s, d["realMinor"])},
                    {"realBp", bpText(d["realBp"])},
                    {"marked", above(d["realBp"], target)},
                    {"waste", reportCash(s, d["wasteMinor"])}});
  }
  out["rows"] = rows;
  if (rows.empty()) {
    out["empty"] = "Nothing in these days.";
  } else {
    // Only amounts are totalled. Daily percentages cannot be added up, so the total row carries
    // none.
    out["total"] = {{"day", "In all"}, {"plates", data::formatQty(plates)}, {"sales", reportCash(s, sales)},
                    {"recipe", reportCash(s, recipe)}, {"real", reportCash(s, real)}, {"waste", reportCash(s, waste)}};
  }
  return out;
}

}  // namespace kestro::restaurant
