/*
 * Builds the JSON that the table, order and dialog screens and the back office screens for tables
 * and kitchen printers draw. Each view takes the loaded state and the arguments, which carry what
 * has been typed so far, reads rows through the services and answers with texts, amounts and
 * flags. Many answers also hold ready payloads under keys such as "send", "add" or "shares", and a
 * null there means there is nothing to send. The helpers in foh hold the shared gate, the reading
 * of typed input and the loading of an open order. Quantities are in thousandths throughout, so
 * 1000 is one.
 */
#include "app/restaurant/ui/front_views.h"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/data/money.h"
#include "app/data/number_text.h"
#include "app/data/product_kinds.h"
#include "app/data/quantity.h"
#include "app/data/rounding.h"
#include "app/restaurant/kitchen_slips.h"
#include "app/restaurant/kitchen_use.h"
#include "app/restaurant/orders.h"
#include "app/restaurant/recipe_book.h"
#include "app/restaurant/restaurant_service.h"
#include "app/restaurant/ui/kitchen_actions.h"
#include "app/restaurant/ui/station_actions.h"
#include "base/clock.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::restaurant {

using nlohmann::json;
using state::StoreState;

namespace foh {

// The upper end of the clamp in splitBillView: 80 typed shares become 50.
constexpr std::int64_t MAX_SPLIT_SHARES = 50;

// The front of house is drawn only for a person selling at an open business with restaurant
// features on; anywhere else every view answers that nothing is found.
bool frontOfHouse(const StoreState& s) { return s.ctx && s.businessId() && s.currentStaff && restaurantOn(s); }

// Uses the currency of the loaded business, or USD while none is loaded.
std::string money(const StoreState& s, std::int64_t cents) {
  return data::formatMoney(cents, s.loaded().business ? s.loaded().business->baseCurrency : std::string("USD"));
}

// Searches allStaff, while staffChoice offers only staff, so a waiter outside the offered list can
// still be named. An unknown id gives none and the caller leaves the name out.
std::optional<std::string> staffName(const StoreState& s, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  for (const auto& p : s.loaded().allStaff) {
    if (p.id == *id) return p.name;
  }
  return std::nullopt;
}

// The fallback word keeps a line readable when its product cannot be found.
std::string productName(const StoreState& s, const std::string& id) {
  const data::Product* p = s.loaded().allProducts.find(id);
  return p ? p->name : std::string("Item");
}

// The quantity is passed apart from the line because the order screen shows what was ordered and
// the split dialog only what is still owed.
std::string lineText(const StoreState& s, const OrderLine& l, std::int64_t qty) {
  return data::formatQty(qty) + " x " + orderLineName(productName(s, l.productId), l);
}

std::int64_t nowMs(const StoreState& s) { return s.ctx->db().clock().now(); }

// Goes by the order's table id and not by the loaded table, so an order whose table was not found
// reads "Table ?" and is not taken for a takeaway.
std::string whereOf(const TableOrder& o, const std::optional<DiningTable>& table) {
  if (o.tableId) return "Table " + (table ? table->name : std::string("?"));
  return "Takeaway, order " + std::to_string(o.number);
}

// The cut to 60 comes before the trim, so leading spaces count towards the limit.
std::string typed(const json& args, const char* key) { return base::trimmed(args::textOr(args, key).substr(0, 60)); }

// A typed number read as thousandths; none when unreadable.
std::optional<std::int64_t> typedQty(const json& args, const char* key) {
  // A missing key reads as JSON null and falls through to the text path below.
  const json& v = args.is_object() && args.contains(key) ? args[key] : json();
  if (v.is_number()) {
    // A whole JSON number is scaled here, so 3 becomes 3000. A number that args::whole does not
    // accept goes on to the text path.
    const auto w = args::whole(v);
    if (w) return *w * 1000;
  }
  return data::parseQtyInput(typed(args, key));
}

// A whole number, rounded to the nearest; none when unreadable.
std::optional<std::int64_t> typedWhole(const json& args, const char* key) {
  const auto q = typedQty(args, key);
  if (!q) return std::nullopt;
  // Halves go away from zero: 2500 gives 3, 2400 gives 2 and -2500 gives -3. The negative side is
  // turned positive first because integer division cuts towards zero.
  return *q >= 0 ? (*q + 500) / 1000 : -((-*q + 500) / 1000);
}

json staffChoice(const StoreState& s, const std::optional<std::string>& chosen) {
  json options = json::array();
  for (const auto& p : s.loaded().staff) options.push_back({{"id", p.id}, {"name", p.name}});
  return json{{"label", "Served by"}, {"options", options}, {"chosen", chosen ? json(*chosen) : json(nullptr)}};
}

// The form in which both whole and split payments name what is being paid: a line id with a
// quantity.
json sharesJson(const std::vector<BillShare>& shares) {
  json out = json::array();
  for (const auto& b : shares) out.push_back({{"lineId", b.lineId}, {"qtyMilli", b.qtyMilli}});
  return out;
}

// Each share is priced on its own and then added, so any rounding in lineAmount happens per share
// and not on the total. A share whose line is not in the list adds nothing.
std::int64_t sharesAmount(const std::vector<OrderLine>& lines, const std::vector<BillShare>& shares) {
  std::int64_t total = 0;
  for (const auto& b : shares) {
    for (const auto& l : lines) {
      if (l.id == b.lineId) total += data::lineAmount(b.qtyMilli, l.unitPrice);
    }
  }
  return total;
}

// The table is empty for a takeaway, and also when the order names a table that was not found.
struct LoadedOrder {
  TableOrder order;
  std::optional<DiningTable> table;
  std::vector<OrderLine> lines;
};

// The common gate of the order, split and move views. The order must exist, belong to this
// business and still be open; every failure gives the same empty answer, so a screen cannot tell
// the cases apart.
std::optional<LoadedOrder> orderOf(const StoreState& s, const json& args) {
  if (!frontOfHouse(s)) return std::nullopt;
  OrdersService orders(s.ctx->db());
  auto o = orders.order(args::textOr(args, "orderId").substr(0, 80));
  if (!o || o->businessId != *s.businessId() || o->status != "open") return std::nullopt;
  LoadedOrder out{*o, o->tableId ? orders.table(*o->tableId) : std::nullopt, orders.lines(o->id)};
  return out;
}

std::string notSentText(std::int64_t n) { return n > 0 ? ", " + std::to_string(n) + " not sent" : std::string(); }

}  // namespace foh

// --- Tables grid ---

json tablesGridView(const StoreState& s, const json&) {
  // The full shape is filled with empty lists first, so the early return below still gives the
  // screen every key it reads.
  json out{{"heading", "Tables"},
           {"takeawayButton", "+ Takeaway order"},
           {"backButton", "Back to the till"},
           {"redrawMs", 30000},
           {"empty", nullptr},
           {"groups", json::array()},
           {"takeawayHeading", nullptr},
           {"takeaways", json::array()}};
  if (!foh::frontOfHouse(s)) return out;
  OrdersService orders(s.ctx->db());
  const std::string businessId = *s.businessId();
  const std::vector<DiningTable> tables = orders.tables(businessId);
  // The lines of all open orders are fetched in one call and grouped here, which spares a lookup
  // for each tile.
  std::map<std::string, std::vector<OrderLine>> linesOf;
  for (auto& l : orders.linesOfOpenOrders(businessId)) linesOf[l.orderId].push_back(std::move(l));
  std::map<std::string, TableOrder> atTable;
  std::vector<TableOrder> takeaways;
  for (auto& o : orders.openOrders(businessId)) {
    if (o.tableId) {
      // If two open orders name the same table, emplace keeps the first one met and the tile shows
      // that one.
      atTable.emplace(*o.tableId, o);
    } else {
      takeaways.push_back(std::move(o));
    }
  }
  // Taken once, so the open minutes on all tiles are measured from the same moment.
  const std::int64_t now = foh::nowMs(s);
  if (tables.empty()) {
    out["empty"] = "No tables yet. Add them in the back office, under Kitchen, Tables. Takeaway orders work without any.";
  }
  std::vector<std::string> areas;  // in the order first met
  for (const auto& t : tables) {
    // A table without an area counts as area "", which forms a group of its own.
    const std::string area = t.area.value_or("");
    if (std::find(areas.begin(), areas.end(), area) == areas.end()) areas.push_back(area);
  }
  for (const auto& area : areas) {
    json tiles = json::array();
    for (const auto& t : tables) {
      if (t.area.value_or("") != area) continue;
      json tile{{"tableId", t.id}, {"title", "Table " + t.name}, {"orderId", nullptr}};
      auto it = atTable.find(t.id);
      if (it == atTable.end()) {
        tile["free"] = true;
        tile["lines"] = json::array({"Free", "Seats " + std::to_string(t.seats)});
      } else {
        const TableOrder& o = it->second;
        // operator[] makes an empty list for an order without lines, so an order just opened still
        // gets its amount and text.
        const auto& lines = linesOf[o.id];
        std::string about = std::to_string(o.covers) + " guests, " + formatMinutesOpen(orderMinutesOpen(o, now));
        if (auto w = foh::staffName(s, o.waiterId)) about += ", " + *w;
        about += foh::notSentText(static_cast<std::int64_t>(unsentLines(lines).size()));
        tile["free"] = false;
        tile["orderId"] = o.id;
        tile["lines"] = json::array({foh::money(s, orderAmountOwed(lines)), about});
      }
      tiles.push_back(tile);
    }
    // Headings appear only when there is more than one area. With tables in "Inside" and tables
    // without an area, the groups are headed "Inside" and "Tables"; with a single area the heading
    // is null.
    out["groups"].push_back(
        {{"heading", areas.size() > 1 ? json(area.empty() ? std::string("Tables") : area) : json(nullptr)},
         {"tiles", tiles}});
  }
  if (!takeaways.empty()) out["takeawayHeading"] = "Takeaway orders";
  for (const auto& o : takeaways) {
    const auto& lines = linesOf[o.id];
    std::string title = "Order " + std::to_string(o.number);
    if (o.label) title += ", " + *o.label;
    out["takeaways"].push_back(
        {{"orderId", o.id},
         {"title", title},
         {"lines", json::array({foh::money(s, orderAmountOwed(lines)),
                                formatMinutesOpen(orderMinutesOpen(o, now)) +
                                    foh::notSentText(static_cast<std::int64_t>(unsentLines(lines).size()))})}});
  }
  return out;
}

// Serves two dialogs: with a tableId it opens that table, without one it starts a takeaway. The
// payload in "send" is rebuilt from the arguments on each call, so it follows what is typed.
json openOrderDialogView(const StoreState& s, const json& args) {
  json out{{"found", false}};
  if (!foh::frontOfHouse(s)) return out;
  const std::string tableId = args::textOr(args, "tableId").substr(0, 80);
  std::optional<DiningTable> table;
  if (!tableId.empty()) {
    table = OrdersService(s.ctx->db()).table(tableId);
    // A table that is unknown, switched off or of another business leaves "found" false, and the
    // dialog is not drawn.
    if (!table || table->businessId != *s.businessId() || !table->active) return out;
  }
  const auto waiter = args::text(args, "waiterId");
  // With no waiterId given, the person at the till is chosen. An id given but empty stays as a
  // choice of nobody and goes into "send" as null.
  const std::optional<std::string> chosen = waiter ? waiter : std::optional<std::string>(s.currentStaff->id);
  json send{{"kind", table ? "table" : "takeaway"},
            {"tableId", table ? json(table->id) : json(nullptr)},
            {"waiterId", chosen && !chosen->empty() ? json(*chosen) : json(nullptr)},
            {"label", table ? json(nullptr) : json(foh::typed(args, "label"))}};
  out = json{{"found", true}, {"waiter", foh::staffChoice(s, chosen)}, {"cancel", "Cancel"}, {"open", "Open"}};
  if (table) {
    // The starting number of guests is two, or fewer where the table is smaller: six seats give 2,
    // one seat gives 1.
    const std::int64_t first = std::min<std::int64_t>(2, table->seats);
    const bool given = args.is_object() && args.contains("guests");
    // An untouched box and an unreadable one differ: without the key the starting number is sent,
    // while text that is no number is sent as 0. A typed -3 also becomes 0.
    const auto guests = given ? foh::typedWhole(args, "guests") : std::optional<std::int64_t>(first);
    send["covers"] = std::max<std::int64_t>(0, guests.value_or(0));
    out["title"] = "Open table " + table->name;
    out["guests"] = {{"label", "Guests"}, {"value", std::to_string(first)}};
    out["label"] = nullptr;
  } else {
    send["covers"] = 0;
    out["title"] = "New takeaway order";
    out["guests"] = nullptr;
    out["label"] = {{"label", "Name (optional)"}, {"placeholder", "Collecting at 1"}};
  }
  out["send"] = send;
  return out;
}

// --- Order screen ---

json orderScreenView(const StoreState& s, const json& args) {
  // An order that was closed or paid off elsewhere no longer passes orderOf, so the screen falls
  // back to the loading text.
  const auto loaded = foh::orderOf(s, args);
  if (!loaded) return json{{"found", false}, {"loading", "Loading the order..."}};
  const TableOrder& o = loaded->order;
  const std::vector<OrderLine>& lines = loaded->lines;
  // Decides which buttons work: while something is owed, the bill, split and pay buttons are
  // enabled and closing is not offered; once nothing is owed, it is the other way round.
  const bool owes = !nothingOwed(lines);
  const std::int64_t owed = orderAmountOwed(lines);
  json out{{"found", true}, {"loading", "Loading the order..."}, {"orderId", o.id}};
  out["heading"] = foh::whereOf(o, loaded->table);
  out["moveButton"] = o.tableId ? json("Move table") : json(nullptr);
  out["closeButton"] = owes ? json(nullptr) : json("Close the order");
  out["allTables"] = "All tables";
  if (o.tableId) {
    json guests{{"label", "Guests"}, {"value", std::to_string(o.covers)}, {"send", nullptr}};
    // A payload is made only when the box was typed in and holds a number; otherwise "send" stays
    // null and the stored count is left alone.
    if (args.is_object() && args.contains("guests")) {
      const auto n = foh::typedWhole(args, "guests");
      if (n) guests["send"] = {{"covers", std::max<std::int64_t>(0, *n)}};
    }
    out["guests"] = guests;
  } else {
    out["guests"] = nullptr;
  }
  out["waiter"] = foh::staffChoice(s, o.waiterId);
  out["openFor"] = "Open " + formatMinutesOpen(orderMinutesOpen(o, foh::nowMs(s)));

  // The menu: sellable active products, matching part of the name and the category chosen.
  const std::string search = data::asciiLower(foh::typed(args, "search"));
  const std::string category = args::textOr(args, "category").substr(0, 80);
  std::set<std::string> categories;
  // Loaded once for the whole business, so that the tiles below can tell whether a product has
  // choices without a query each.
  const RecipeBook book = RestaurantService(s.ctx->db()).recipeBook(*s.businessId());
  json tiles = json::array();
  for (const auto& p : s.loaded().products) {
    if (!p.active || !data::isSellable(p)) continue;
    // Must come before the two filters. If it came after them, choosing one category or typing a
    // search would make the other category chips disappear.
    if (p.category) categories.insert(*p.category);
    if (!category.empty() && p.category.value_or("") != category) continue;
    if (!search.empty() && data::asciiLower(p.name).find(search) == std::string::npos) continue;
    // Only products of kind "menu" are looked up in the recipe book; for the rest "hasChoices" is
    // false.
    const Recipe* recipe = p.kind == "menu" ? recipeForProduct(book, p.id) : nullptr;
    tiles.push_back({{"productId", p.id},
                     {"name", p.name},
                     {"price", foh::money(s, p.sellingPrice)},
                     {"hasChoices", recipe && !optionGroupsOf(book, recipe->id).empty()},
                     {"add", {{"productId", p.id}, {"qtyMilli", 1000}}}});
  }
  // The first chip has an empty id, which the category filter above reads as no filter.
  json chips = json::array({{{"id", ""}, {"label", "All"}, {"active", category.empty()}}});
  for (const auto& c : categories) chips.push_back({{"id", c}, {"label", c}, {"active", c == category}});
  out["menu"] = {{"placeholder", "Search the menu..."}, {"categories", chips}, {"tiles", tiles},
                 {"noTiles", tiles.empty() ? json("Nothing on the menu matches.") : json(nullptr)}};

  // The order's lines.
  json shown = json::array();
  bool sentOwing = false;
  for (const auto& l : lines) {
    // A line brought down to nothing, as the "less" value below can do, is left off the screen.
    if (l.qtyMilli <= 0) continue;
    const std::int64_t lineOwed = orderLineOwed(l);
    json pills = json::array();
    if (l.paidMilli > 0) pills.push_back({{"text", data::formatQty(l.paidMilli) + " paid"}, {"hint", nullptr}});
    if (l.voidMilli > 0) {
      pills.push_back({{"text", data::formatQty(l.voidMilli) + " taken off"},
                       {"hint", l.voidReason ? json(*l.voidReason) : json(nullptr)}});
    }
    // The state pill speaks of what is still owed, so a line fully paid or taken off shows only
    // those pills.
    if (lineOwed > 0) {
      std::string state = "New";
      if (l.sentAt) {
        const auto at = base::instantMillis(*l.sentAt);
        // A sent time that cannot be read still marks the line as sent, with dashes for the time.
        state = "Sent " + (at ? localClockText(*at) : std::string("--:--"));
      }
      pills.push_back({{"text", state}, {"hint", nullptr}});
    }
    // Splits the controls in two. Before sending, a line with something owed can be stepped up and
    // down and given a note; once sent, those are null and only "Take off" remains.
    const bool unsentOwing = !l.sentAt && lineOwed > 0;
    if (l.sentAt && lineOwed > 0) sentOwing = true;
    // The text shows the quantity ordered, but the amount covers only what is still owed. The
    // steps move by one and stop at zero: from 2500 they offer 1500 and 3500, and from 500 they
    // offer 0 and 1500.
    json line{{"id", l.id},
              {"text", foh::lineText(s, l, l.qtyMilli)},
              {"amount", foh::money(s, data::lineAmount(lineOwed, l.unitPrice))},
              {"pills", pills},
              {"less", unsentOwing ? json(std::max<std::int64_t>(0, l.qtyMilli - 1000)) : json(nullptr)},
              {"more", unsentOwing ? json(l.qtyMilli + 1000) : json(nullptr)},
              {"lessLabel", "One less"},
              {"moreLabel", "One more"},
              {"noteBox", unsentOwing ? json{{"label", "Note for the kitchen"}, {"value", l.kitchenNote.value_or("")}}
                                      : json(nullptr)},
              {"takeOff", l.sentAt && lineOwed > 0 ? json("Take off") : json(nullptr)},
              {"kitchenNote", l.sentAt && l.kitchenNote ? json(*l.kitchenNote) : json(nullptr)}};
    shown.push_back(line);
  }
  out["orderHeading"] = "The order";
  out["lines"] = shown;
  out["empty"] = shown.empty() ? json("Nothing ordered yet. Tap the menu to add.") : json(nullptr);
  // Offered only while at least one line that was sent is still owed.
  out["reprint"] = sentOwing ? json("Print the last kitchen slip again") : json(nullptr);
  out["owed"] = {{"label", "Still owed"}, {"amount", foh::money(s, owed)}};
  const std::size_t unsent = unsentLines(lines).size();
  out["send"] = {{"label", "Send to the kitchen (" + std::to_string(unsent) + ")"}, {"enabled", unsent > 0}};
  out["bill"] = {{"label", "Print the bill"}, {"enabled", owes}};
  out["split"] = {{"label", "Split the bill"}, {"enabled", owes}};
  // Paying everything uses the same list of shares as the split dialog, here covering the whole
  // remaining bill.
  out["pay"] = {{"label", "Pay " + foh::money(s, owed)}, {"enabled", owes}, {"shares", foh::sharesJson(wholeBillShare(lines))}};
  out["movedText"] = "Moved.";
  return out;
}

// Starts from a line and not from an order, so the order is found through the line in order to
// check the business it belongs to.
json takeOffDialogView(const StoreState& s, const json& args) {
  json out{{"found", false}};
  if (!foh::frontOfHouse(s)) return out;
  OrdersService orders(s.ctx->db());
  auto line = orders.line(args::textOr(args, "lineId").substr(0, 80));
  if (!line) return out;
  auto order = orders.order(line->orderId);
  if (!order || order->businessId != *s.businessId()) return out;
  const std::int64_t owed = orderLineOwed(*line);
  // Asked again with "wasteMinor" after the food is taken off, the view adds the closing sentence.
  // A cost of zero, or one that cannot be read, gives the short form without an amount.
  if (args.is_object() && args.contains("wasteMinor")) {
    const std::int64_t cost = args::wholeField(args, "wasteMinor").value_or(0);
    out["doneText"] = cost > 0 ? "Taken off. The food, " + foh::money(s, cost) + " at cost, is written off as waste."
                               : std::string("Taken off.");
  }
  out["found"] = true;
  out["title"] = "Take off " + orderLineName(foh::productName(s, line->productId), *line);
  out["text"] = "The kitchen already has this, so it needs a manager or the owner, and the food is written off as waste.";
  // Starts at one, or at what is owed when that is less: with 500 owed the box starts at a half.
  out["howMany"] = {{"label", "How many"}, {"value", data::formatQty(std::min<std::int64_t>(1000, owed))}};
  out["why"] = {{"label", "Why"},
                {"value", "Sent back"},
                {"suggestions", json::array({"Sent back", "Wrong order", "Dropped", "Burnt", "Customer left"})}};
  out["pin"] = {{"label", "Manager or owner PIN"}};
  out["cancel"] = "Cancel";
  out["confirm"] = "Take off";
  // When the box has not been touched, the payload uses the same starting amount that the box
  // shows.
  const auto qty = args.is_object() && args.contains("qty") ? foh::typedQty(args, "qty")
                                                              : std::optional<std::int64_t>(std::min<std::int64_t>(1000, owed));
  // An unreadable, zero or negative amount gives an error sentence and no payload, so there is
  // nothing to confirm.
  if (!qty || *qty <= 0) {
    out["send"] = nullptr;
    out["error"] = "Say how many to take off.";
  } else {
    out["send"] = {{"lineId", line->id}, {"qtyMilli", *qty}};
    out["error"] = nullptr;
  }
  return out;
}

// Works out both ways of splitting on every call, each with its own amount and payload. The dialog
// picks the one that matches the chosen mode.
json splitBillView(const StoreState& s, const json& args) {
  const auto loaded = foh::orderOf(s, args);
  if (!loaded) return json{{"found", false}};
  const std::vector<OrderLine>& lines = loaded->lines;
  json out{{"found", true}, {"title", "Split the bill"}, {"cancel", "Cancel"}};
  out["modes"] = json::array({{{"id", "equal"}, {"label", "Equal shares"}}, {{"id", "items"}, {"label", "By item"}}});

  std::int64_t n = 2;
  if (args.is_object() && args.contains("shares")) {
    const auto typedN = foh::typedWhole(args, "shares");
    // Left untouched, the count is 2. A typed value is held between 1 and 50, so 0 becomes 1, and
    // text that is no number also counts as 1, which is the whole remainder.
    n = typedN ? std::clamp<std::int64_t>(*typedN, 1, foh::MAX_SPLIT_SHARES) : 1;
  }
  // Computed from what the lines owe now, with no memory of earlier shares. A bill in three is
  // therefore paid as one of 3, then one of 2, then the last, as the text below tells the user.
  const std::vector<BillShare> equal = equalBillShare(lines, n, 0);
  out["equal"] = {{"label", "Shares still to pay"},
                  {"value", "2"},
                  {"taken", n},
                  {"text",
                   "Each share is its own receipt. Pay one share now, then come back with one fewer for the next. The "
                   "last share takes any odd cent."},
                  {"pay",
                   {{"label", "Pay one share, " + foh::money(s, foh::sharesAmount(lines, equal))},
                    {"enabled", !equal.empty()},
                    {"shares", foh::sharesJson(equal)}}}};

  // Expected to map line ids to typed amounts. Anything other than an object is replaced by null,
  // and then no line is chosen.
  const json& typedQtys = args.is_object() && args.contains("qty") && args["qty"].is_object() ? args["qty"] : json();
  json rows = json::array();
  std::vector<BillShare> chosen;
  for (const auto& l : lines) {
    const std::int64_t lineOwed = orderLineOwed(l);
    // Lines with nothing left to pay get no row and cannot be chosen.
    if (lineOwed <= 0) continue;
    const std::string name = orderLineName(foh::productName(s, l.productId), l);
    rows.push_back({{"lineId", l.id},
                    {"text", foh::lineText(s, l, lineOwed)},
                    {"label", "How many of " + name},
                    {"placeholder", "0"}});
    if (typedQtys.is_object() && typedQtys.contains(l.id)) {
      const auto q = foh::typedQty(typedQtys, l.id.c_str());
      // Capped at what the line still owes: 5 typed against 2 owed pays for 2. An empty,
      // unreadable or zero box just leaves the line out.
      if (q && *q > 0) chosen.push_back({l.id, std::min(*q, lineOwed)});
    }
  }
  out["items"] = {{"lines", rows},
                  {"pay",
                   {{"label", "Pay these, " + foh::money(s, foh::sharesAmount(lines, chosen))},
                    {"enabled", !chosen.empty()},
                    {"shares", foh::sharesJson(chosen)}}}};
  return out;
}

json moveTableView(const StoreState& s, const json& args) {
  const auto loaded = foh::orderOf(s, args);
  if (!loaded) return json{{"found", false}};
  OrdersService orders(s.ctx->db());
  // A table counts as taken when any open order names it. Takeaways have no table and so block
  // none.
  std::set<std::string> taken;
  for (const auto& o : orders.openOrders(*s.businessId())) {
    if (o.tableId) taken.insert(*o.tableId);
  }
  json choices = json::array();
  for (const auto& t : orders.tables(*s.businessId())) {
    // The order's own table is never a choice, whatever the list of taken tables says.
    if (loaded->order.tableId && t.id == *loaded->order.tableId) continue;
    if (taken.count(t.id)) continue;
    choices.push_back({{"tableId", t.id}, {"label", "Table " + t.name}});
  }
  return json{{"found", true},
              {"title", "Move to another table"},
              {"tables", choices},
              {"empty", choices.empty() ? json("Every other table has an open order.") : json(nullptr)},
              {"cancel", "Cancel"},
              {"doneText", "Moved."}};
}

// --- Back office: Tables ---

json tableSaveView(const StoreState&, const json& args) {
  // Without a name there is nothing to save, so the answer is a null payload and the other fields
  // are not read.
  const std::string name = foh::typed(args, "name");
  if (name.empty()) return json{{"send", nullptr}};
  json send{{"name", name}, {"area", foh::typed(args, "area")}};
  // Unreadable seats go as 0, which the action refuses with its own sentence.
  send["seats"] = foh::typedWhole(args, "seats").value_or(0);
  // The id is added only when there is one, so the payload for a new table goes without it.
  if (const auto id = args::text(args, "id"); id && !id->empty()) send["id"] = id->substr(0, 80);
  return json{{"send", send}};
}

json tablesScreenView(const StoreState& s, const json& args) {
  json out{{"heading", "Tables"},
           {"text",
            "The tables the till opens orders on. Group them by area if the cafe has more than one, such as Inside "
            "and Outside. Takeaway orders need no table."}};
  // Holds the contents of the add form. The button is enabled only if a name is left after
  // trimming, the same test that tableSaveView makes.
  const json& form = args.is_object() && args.contains("typed") ? args["typed"] : json::object();
  out["add"] = {{"name", {{"label", "Table"}, {"placeholder", "4, or Window"}}},
                {"area", {{"label", "Area (optional)"}, {"placeholder", "Inside"}}},
                {"seats", {{"label", "Seats"}, {"value", "4"}}},
                {"button", "Add table"},
                {"enabled", !foh::typed(form, "name").empty()}};
  out["columns"] = json::array({"Table", "Area", "Seats"});
  out["removeLabel"] = "Take off";
  json rows = json::array();
  std::vector<std::string> areas;
  // Needs only a database and a business, not a person selling. Without them the texts and the
  // form are still returned, with no rows.
  if (s.ctx && s.businessId()) {
    for (const auto& t : OrdersService(s.ctx->db()).tables(*s.businessId())) {
      rows.push_back({{"id", t.id}, {"name", t.name}, {"area", t.area.value_or("")}, {"seats", std::to_string(t.seats)}});
      // Collects each area once, and a table without one adds nothing. The list is sorted below,
      // while the rows keep the order the service gave.
      if (t.area && std::find(areas.begin(), areas.end(), *t.area) == areas.end()) areas.push_back(*t.area);
    }
  }
  std::sort(areas.begin(), areas.end());
  out["areas"] = areas;
  out["rows"] = rows;
  out["empty"] = rows.empty() ? json("No tables yet.") : json(nullptr);
  // Describes the action just finished. Only the kinds "added" and "removed" have a sentence;
  // otherwise the text is null.
  const json& done = args.is_object() && args.contains("done") ? args["done"] : json();
  const std::string name = foh::typed(done, "name");
  const std::string kind = args::textOr(done, "kind");
  out["doneText"] = kind == "added"     ? json("Table " + name + " added.")
                    : kind == "removed" ? json("Table " + name + " taken off.")
                                        : json(nullptr);
  return out;
}

// --- Back office: Kitchen Printers ---

namespace foh {

// The whole station as a save payload. The controls in kitchenPrintersView copy it and change one
// field, so a save from any of them carries the other settings along unchanged.
json stationSave(const KitchenStation& st) {
  return json{{"id", st.id},
              {"name", st.name},
              {"printer", st.printer.value_or("")},
              {"paperMm", st.paperMm},
              {"categories", st.categories},
              {"catchAll", st.catchAll}};
}

// Used for comparing only, so " Drinks" and "drinks" count as one category while the stored
// spelling stays as it is.
std::string lowerTrimmed(const std::string& t) { return data::asciiLower(base::trimmed(t)); }

}  // namespace foh

// Each control on a station carries the complete payload of the state it would lead to, so the
// screen sends it back without working anything out.
json kitchenPrintersView(const StoreState& s, const json& args) {
  json out{{"heading", "Kitchen Printers"},
           {"text",
            "Where each part of an order prints when it is sent. Give each station the menu categories it makes, "
            "such as Mains at the Kitchen and Drinks at the Bar. The station marked as taking the rest gets anything "
            "not given elsewhere. With no stations, slips print on the receipt printer."},
           {"addButton", "+ Add a station"}};
  std::vector<KitchenStation> stations;
  if (s.ctx && s.businessId()) stations = KitchenService(s.ctx->db()).stations(*s.businessId());
  out["empty"] = stations.empty() ? json("No stations yet: every kitchen slip prints on the receipt printer.") : json(nullptr);
  // Suggests a name by how many stations there are: "Kitchen" for the first, "Bar" for the second,
  // then "Station 3" and so on.
  const std::string next = stations.empty()       ? std::string("Kitchen")
                           : stations.size() == 1 ? std::string("Bar")
                                                  : "Station " + std::to_string(stations.size() + 1);
  out["addSend"] = {{"name", next}, {"printer", ""}, {"paperMm", 80}, {"categories", json::array()}, {"catchAll", false}};

  std::set<std::string> categories;
  for (const auto& p : s.loaded().products) {
    // Ingredients and blank categories are left out, since the toggles below offer only categories
    // that an ordered item can have.
    if (p.active && p.kind != "ingredient" && p.category && !base::trimmed(*p.category).empty()) {
      categories.insert(*p.category);
    }
  }
  json suggestions = json::array();
  const json& printers = args.is_object() && args.contains("printers") ? args["printers"] : json();
  if (printers.is_array()) {
    for (const auto& p : printers) {
      // The printer list comes from the caller, so its entries are checked one by one: those
      // without a text name and virtual printers are skipped, and at most 50 are suggested.
      if (suggestions.size() >= 50) break;
      if (!p.is_object() || !p.contains("name") || !p["name"].is_string() || p.value("is_virtual", false) == true) continue;
      suggestions.push_back(p["name"].get<std::string>().substr(0, 200));
    }
  }
  json list = json::array();
  for (const auto& st : stations) {
    const json save = foh::stationSave(st);
    std::string hint = "Prints on the receipt printer.";
    if (st.printer && isNetworkPrinter(*st.printer)) {
      hint = "A network printer on the shop's Wi-Fi, on port 9100 unless an address says otherwise.";
    } else if (st.printer) {
      hint = "A printer on this machine, or paired with the tablet by Bluetooth.";
    }
    json toggles = json::array();
    for (const auto& c : categories) {
      const std::string key = foh::lowerTrimmed(c);
      const bool here = std::any_of(st.categories.begin(), st.categories.end(),
                                    [&](const std::string& x) { return foh::lowerTrimmed(x) == key; });
      // A category given to another station is shown as disabled with that station's name, such as
      // "Drinks (Bar)", so it has to be switched off there before it can be given here.
      std::optional<std::string> elsewhere;
      for (const auto& other : stations) {
        if (other.id == st.id) continue;
        for (const auto& x : other.categories) {
          if (foh::lowerTrimmed(x) == key) elsewhere = other.name;
        }
      }
      json changed = save;
      std::vector<std::string> cats;
      for (const auto& x : st.categories) {
        // Builds the list as it would be after a tap. With Mains and Drinks set, tapping Drinks
        // sends only Mains, and tapping Desserts sends all three. Removal ignores case and outer
        // spaces, so an old spelling goes too.
        if (foh::lowerTrimmed(x) != key) cats.push_back(x);
      }
      if (!here) cats.push_back(c);
      changed["categories"] = cats;
      toggles.push_back({{"name", c},
                         {"label", elsewhere ? c + " (" + *elsewhere + ")" : c},
                         {"on", here},
                         {"disabled", elsewhere.has_value()},
                         {"hint", elsewhere ? json("Made at " + *elsewhere) : json(nullptr)},
                         {"send", changed}});
    }
    json catchAll = save;
    // Carries the opposite of the present setting, because the payload describes the station after
    // the tap.
    catchAll["catchAll"] = !st.catchAll;
    json paper = json::array();
    for (const std::int64_t mm : {80, 58}) {
      json changed = save;
      changed["paperMm"] = mm;
      paper.push_back({{"value", mm}, {"label", std::to_string(mm) + " mm"}, {"send", changed}});
    }
    list.push_back({{"id", st.id},
                    {"name", st.name},
                    {"nameLabel", "Name"},
                    {"save", save},
                    {"printer",
                     {{"label", "Printer"},
                      {"value", st.printer.value_or("")},
                      {"placeholder", "The receipt printer, or an address such as 192.168.1.50:9100"},
                      {"hint", hint},
                      {"suggestions", suggestions}}},
                    {"paper", {{"label", "Paper"}, {"value", st.paperMm}, {"options", paper}}},
                    {"categories", toggles},
                    {"noCategories",
                     categories.empty() ? json("Give the menu items categories in Products & Pricing first.") : json(nullptr)},
                    {"catchAll",
                     {{"label", "Takes everything not made at another station"}, {"value", st.catchAll}, {"send", catchAll}}},
                    {"testButton", "Print a test slip"},
                    {"removeButton", "Take off"}});
  }
  out["stations"] = list;
  return out;
}

// Makes a slip without any order: one invented item is passed to kitchenSlipJobs with only this
// station in the list. A station that is missing, switched off or of another business gives an
// empty job list.
json stationTestSlipView(const StoreState& s, const json& args) {
  if (!s.ctx || !s.businessId()) return json{{"jobs", json::array()}};
  auto station = KitchenService(s.ctx->db()).station(args::textOr(args, "stationId").substr(0, 80));
  if (!station || station->businessId != *s.businessId() || !station->active) return json{{"jobs", json::array()}};
  KitchenSlip slip;
  slip.kind = "order";
  slip.where = "Test";
  slip.orderNumber = 0;
  slip.round = 1;
  slip.time = localClockText(foh::nowMs(s));
  SlipItem item{1000, "Test slip", std::string("If you can read this, the slip printer works"), std::nullopt};
  // The item borrows the station's first category, so that it matches the station being tested.
  if (!station->categories.empty()) item.category = station->categories.front();
  std::optional<std::string> printer;
  std::int64_t width = 80;
  // The receipt printer and its paper width are handed over as well, for a station with no printer
  // of its own. A blank printer name counts as none, and a width of zero or less becomes 80.
  if (const auto& b = s.loaded().business) {
    if (b->receiptPrinter && !base::trimmed(*b->receiptPrinter).empty()) printer = base::trimmed(*b->receiptPrinter);
    width = b->receiptWidthMm > 0 ? b->receiptWidthMm : 80;
  }
  return json{{"jobs", slipJobsJson(kitchenSlipJobs({item}, {*station}, slip, printer, width))}};
}

}  // namespace kestro::restaurant
