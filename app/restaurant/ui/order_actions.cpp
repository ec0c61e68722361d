/*
 * Runs the life of a restaurant order as store actions: tables are set up, an order is opened on a
 * table or as a takeaway, plates are added, sent to the kitchen, moved or taken off, and the bill
 * is put into the till's cart. Most writing actions go through guarded, which gives them one
 * transaction and turns a thrown Refused into an answer. Paying takes two steps: payOrderAction
 * fills the cart with lines keyed by order line, and settleOrderPayment, called through the
 * checkout hook, reads those keys back, records what was paid and closes the order once nothing is
 * owed.
 */
#include "app/restaurant/ui/order_actions.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/data/core_repository.h"
#include "app/data/ids.h"
#include "app/data/product_kinds.h"
#include "app/restaurant/restaurant_service.h"
#include "app/restaurant/ui/kitchen_actions.h"
#include "app/restaurant/ui/station_actions.h"
#include "app/restaurant/write_offs.h"
#include "app/sales/checkout.h"
#include "app/sales/ui/checkout_actions.h"
#include "app/sales/ui/till_sale.h"
#include "app/state/action_texts.h"
#include "app/state/login.h"
#include "app/state/rules.h"
#include "base/json_args.h"
#include "base/text.h"
#include "base/utf8.h"

namespace kestro::restaurant {

using nlohmann::json;
using state::Store;
using state::StoreState;

namespace front_of_house {

// These sentences reach the caller as the error of a refused action, so they are worded for the
// person at the till. Sharing them keeps the same wording wherever the same check is made.
constexpr const char* NO_BUSINESS = "No business is open.";
constexpr const char* ORDER_GONE = "That order could no longer be found.";
constexpr const char* ORDER_CLOSED = "That order has already been closed.";
constexpr const char* LINE_GONE = "That item could no longer be found on the order.";
constexpr const char* TABLE_GONE = "That table could no longer be found.";
constexpr const char* FEATURES_OFF =
    "Restaurant features are switched off for this business. Switch them on in Business Settings.";
constexpr const char* COVERS = "Say how many people, as a whole number.";
// Caps two lists that come from the caller: the lines moved by moveOrderLinesAction and the shares
// paid by payOrderAction. 500 entries are accepted and 501 are refused before any entry is looked
// at.
constexpr std::size_t MAX_SHARES = 500;

// A refusal raised inside an action's transaction: it rolls the writes back and becomes the
// action's {ok: false, error}.
class Refused : public std::runtime_error {
 public:
  explicit Refused(const std::string& sentence) : std::runtime_error(sentence) {}
};

json refused(const std::string& text) { return json{{"ok", false}, {"error", text}}; }

// An absent value becomes an explicit null, so the key stays in the object and a reader can tell
// "none" from a missing field.
json optJson(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Text that is blank after trimming counts as no value, so "   " is stored as none and not as an
// empty string. The line matching in addToOrderAction relies on this: two lines without a kitchen
// note compare equal however the blank was typed.
std::optional<std::string> trimmedOrNone(const std::string& text) {
  std::string t = base::trimmed(text);
  if (t.empty()) return std::nullopt;
  return t;
}

// Folds the ASCII letters A to Z and leaves all other bytes alone, which keeps UTF-8 sequences
// whole. "WINDOW" and "Window" become equal, while an accented capital stays different from its
// small letter.
std::string lowerOf(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The first `limit` characters (code points) of valid UTF-8 text.
std::string firstChars(const std::string& text, std::size_t limit) {
  // i counts bytes and n counts characters. For "Café" with a limit of 4, the first three letters
  // take one byte each and the last takes two, so i ends at 5 and the cut falls after the whole
  // letter.
  std::size_t i = 0, n = 0;
  while (i < text.size() && n < limit) {
    std::uint32_t cp = 0;
    const std::size_t len = base::utf8Sequence(text, i, cp);
    // A length of 0 still moves on by one byte; without that the loop would stay on the same byte
    // until the limit was used up.
    i += len == 0 ? 1 : len;
    ++n;
  }
  return text.substr(0, i);
}

// What every action needs of the store: its database, the business and branch, who is logged in.
struct Scope {
  // Holding the snapshot keeps alive everything that points into it, such as the products returned
  // by product(). Those pointers must not outlive the Scope.
  std::shared_ptr<const StoreState> state;
  data::DbHandle* db = nullptr;
  std::string businessId;
  std::string branchId;
  // Empty when nobody is logged in; the actions then record no staff member and carry on.
  std::optional<std::string> staffId;

  // Looks in allProducts, while payOrderAction looks in products, so the two lookups can give
  // different answers for the same id.
  const data::Product* product(const std::string& id) const { return state->loaded().allProducts.find(id); }
  std::string productName(const std::string& id) const {
    const data::Product* p = product(id);
    return p ? p->name : std::string("an item no longer in the product list");
  }
};

// Gives nothing unless the context, the business and the branch are all there, so code holding a
// Scope can use its ids and database without checking again. Reading actions turn an empty result
// into an empty list or null, writing actions into a refusal.
std::optional<Scope> scopeOf(Store& store) {
  Scope s;
  s.state = store.state();
  const StoreState& st = *s.state;
  if (!st.ctx || !st.loaded().business || !st.loaded().branch) return std::nullopt;
  s.db = &st.ctx->db();
  s.businessId = st.loaded().business->id;
  s.branchId = st.loaded().branch->id;
  if (st.currentStaff) s.staffId = st.currentStaff->id;
  return s;
}

// The order when it is the business's, else the refusal.
TableOrder orderOf(OrdersService& orders, const Scope& s, const std::string& id) {
  // An empty id is refused without a query. An order of another business gets the same sentence as
  // a missing one, so the answer does not reveal that it exists.
  auto order = id.empty() ? std::nullopt : orders.order(id);
  if (!order || order->businessId != s.businessId) throw Refused(ORDER_GONE);
  return *order;
}

// The starting point for actions that change an order as a whole. Called inside guarded, it reads
// the status in the same transaction as the write that follows, so the order cannot be closed by
// another till in between.
TableOrder openOrderOf(OrdersService& orders, const Scope& s, const std::string& id) {
  TableOrder order = orderOf(orders, s, id);
  if (order.status != "open") throw Refused(ORDER_CLOSED);
  return order;
}

// The line with its order when the order is the business's, else the refusal.
std::pair<OrderLine, TableOrder> lineOf(OrdersService& orders, const Scope& s, const std::string& id) {
  // Goes from the line to its order because ownership is checked on the order's businessId. The
  // order's status is not checked here: callers that change the line must test it themselves, as
  // they all do.
  auto line = id.empty() ? std::nullopt : orders.line(id);
  if (!line) throw Refused(LINE_GONE);
  auto order = orders.order(line->orderId);
  if (!order || order->businessId != s.businessId) throw Refused(LINE_GONE);
  return {*line, *order};
}

// Besides ownership, the table must still be active, so an order cannot be opened on or moved to a
// table that removeTableAction took off.
DiningTable activeTableOf(OrdersService& orders, const Scope& s, const std::string& id) {
  auto table = id.empty() ? std::nullopt : orders.table(id);
  if (!table || table->businessId != s.businessId || !table->active) throw Refused(TABLE_GONE);
  return *table;
}

// Runs `body` in one transaction on the store's database; a refusal undoes it and is answered.
template <class F>
json guarded(Store& store, F&& body) {
  const auto s = scopeOf(store);
  if (!s) return refused(NO_BUSINESS);
  // The catch stands outside the transaction call on purpose: the exception has to leave the
  // transaction for the writes to be undone, and only then becomes an answer. Returning refused()
  // from inside the body would end the transaction normally and keep earlier writes. Exceptions
  // other than Refused pass through to the caller.
  try {
    return s->db->transaction([&](data::DbHandle& tx) {
      // Built on the transaction's handle and handed to the body, so its checks and its writes see
      // the same data.
      OrdersService orders(tx);
      return body(*s, orders, tx);
    });
  } catch (const Refused& r) {
    return refused(r.what());
  }
}

// The order, its table and its lines in one object. The table is null for an order without one,
// such as a takeaway, and also when the table can no longer be read.
json detailOf(OrdersService& orders, const TableOrder& order) {
  std::optional<DiningTable> table;
  if (order.tableId) table = orders.table(*order.tableId);
  json lines = json::array();
  for (const auto& l : orders.lines(order.id)) lines.push_back(orderLineJson(l));
  return json{{"order", orderJson(order)}, {"table", table ? tableJson(*table) : json(nullptr)}, {"lines", lines}};
}

// --- Tables ---

json listTablesAction(Store& store, const json& arguments) {
  const auto s = scopeOf(store);
  json out = json::array();
  if (!s) return out;
  // Without the argument, or with one that is not a flag, the list is asked for with all set to
  // false.
  const bool all = args::flagValue(args::at(arguments, 0)).value_or(false);
  for (const auto& t : OrdersService(*s->db).tables(s->businessId, all)) out.push_back(tableJson(t));
  return out;
}

json saveTableAction(Store& store, const json& arguments) {
  // Checked before the transaction starts. The switch can be off simply because no business is
  // open, so the context decides which of the two sentences is given.
  if (!restaurantOn(*store.state())) return store.state()->ctx ? refused(FEATURES_OFF) : refused(NO_BUSINESS);
  const json& given = args::at(arguments, 0);
  return guarded(store, [&](const Scope& s, OrdersService& orders, data::DbHandle&) {
    // Trimmed before the cut, so leading spaces do not use up any of the 60 characters.
    const std::string name = firstChars(base::trimmed(args::textOr(given, "name")), 60);
    if (name.empty()) throw Refused("Name the table, such as 4 or Window.");
    // Seats left out means 4. Seats given but not a whole number leaves the optional empty, which
    // the next check refuses together with anything outside 1 to 99.
    const std::optional<std::int64_t> seats =
        args::given(given, "seats") ? args::wholeField(given, "seats") : std::optional<std::int64_t>(4);
    if (!seats || *seats < 1 || *seats > 99) throw Refused("A table seats from 1 to 99.");
    const auto id = trimmedOrNone(args::textOr(given, "id"));
    // Asks for removed tables too: they are skipped in the name check below, but count towards the
    // sort position of a new table.
    const std::vector<DiningTable> all = orders.tables(s.businessId, true);
    const std::string lower = lowerOf(name);
    for (const auto& t : all) {
      // Names must be unique among active tables, ignoring ASCII case. The table being edited is
      // left out, or saving it under its own name would be refused. A removed table does not block
      // its name from being used again.
      if (t.active && (!id || t.id != *id) && lowerOf(t.name) == lower) {
        throw Refused("There is already a table called " + name + ".");
      }
    }
    const auto area = trimmedOrNone(firstChars(args::textOr(given, "area"), 60));
    const std::optional<std::int64_t> sort = args::wholeField(given, "sort");
    if (id) {
      // Searching the business's own tables doubles as the ownership check, since an id from
      // another business is not in this list.
      auto it = std::find_if(all.begin(), all.end(), [&](const DiningTable& t) { return t.id == *id; });
      if (it == all.end()) throw Refused(TABLE_GONE);
      DiningTable t = *it;
      t.name = name;
      t.area = area;
      t.seats = *seats;
      // An edit that gives no sort keeps the old position.
      t.sort = sort.value_or(t.sort);
      orders.updateTable(t);
      return json{{"ok", true}, {"id", t.id}};
    }
    DiningTable t;
    t.id = data::newId();
    t.businessId = s.businessId;
    t.name = name;
    t.area = area;
    t.seats = *seats;
    // A new table without a sort goes to the end: with three active tables and one removed,
    // all.size() is 4 and so is the sort.
    t.sort = sort.value_or(static_cast<std::int64_t>(all.size()));
    orders.insertTable(t);
    return json{{"ok", true}, {"id", t.id}};
  });
}

json removeTableAction(Store& store, const json& arguments) {
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  return guarded(store, [&](const Scope& s, OrdersService& orders, data::DbHandle&) {
    auto table = id.empty() ? std::nullopt : orders.table(id);
    if (!table || table->businessId != s.businessId) throw Refused(TABLE_GONE);
    // An open order would otherwise be left on a table that moves and new orders can no longer
    // reach.
    if (orders.openOrderAt(id)) throw Refused("Table " + table->name + " has an open order. Pay or move it first.");
    // Marked inactive and not deleted, so detailOf can still look up the table for orders that
    // name it.
    table->active = false;
    orders.updateTable(*table);
    return json{{"ok", true}};
  });
}

// --- Orders ---

json openOrdersAction(Store& store, const json&) {
  const auto s = scopeOf(store);
  json out = json::array();
  // With no business open the answer is an empty list, not a refusal, because the caller expects
  // an array.
  if (!s) return out;
  OrdersService orders(*s->db);
  for (const auto& o : orders.openOrders(s->businessId)) out.push_back(detailOf(orders, o));
  return out;
}

json orderDetailAction(Store& store, const json& arguments) {
  const auto s = scopeOf(store);
  if (!s) return nullptr;
  OrdersService orders(*s->db);
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  auto order = id.empty() ? std::nullopt : orders.order(id);
  // Null covers an empty id, an unknown order and an order of another business alike.
  if (!order || order->businessId != s->businessId) return nullptr;
  return detailOf(orders, *order);
}

// Two different "nothing" cases: covers left out gives 0, while covers given but not a whole
// number from 0 to 999 gives an empty optional, which callers turn into the COVERS refusal.
std::optional<std::int64_t> coversOf(const json& given) {
  if (!args::given(given, "covers")) return 0;
  auto c = args::wholeField(given, "covers");
  if (!c || *c < 0 || *c > 999) return std::nullopt;
  return c;
}

json openOrderAction(Store& store, const json& arguments) {
  // Opening a new order needs the restaurant features on. The actions on an existing order do not
  // look at the switch, so it does not stop them from finishing one that is already open.
  if (!restaurantOn(*store.state())) return store.state()->ctx ? refused(FEATURES_OFF) : refused(NO_BUSINESS);
  const json& given = args::at(arguments, 0);
  return guarded(store, [&](const Scope& s, OrdersService& orders, data::DbHandle& tx) {
    const auto covers = coversOf(given);
    if (!covers) throw Refused(COVERS);
    // Any kind other than "takeaway" is treated as a table order and so needs a table.
    const bool takeaway = args::textOr(given, "kind") == "takeaway";
    TableOrder o;
    if (!takeaway) {
      const std::string tableId = args::textOr(given, "tableId");
      if (tableId.empty()) throw Refused("Choose the table.");
      const DiningTable table = activeTableOf(orders, s, tableId);
      // Checked and written in one transaction, so two tills cannot both open this table.
      if (orders.openOrderAt(table.id)) throw Refused("Table " + table.name + " already has an open order.");
      o.tableId = table.id;
    }
    o.id = data::newId();
    o.businessId = s.businessId;
    o.branchId = s.branchId;
    // Taken in the transaction that inserts the order, so a refused or failed opening does not
    // leave a half-made order behind its number.
    o.number = orders.nextNumber(s.businessId);
    o.kind = takeaway ? "takeaway" : "table";
    o.label = trimmedOrNone(firstChars(args::textOr(given, "label"), 120));
    o.covers = *covers;
    o.waiterId = trimmedOrNone(args::textOr(given, "waiterId"));
    // Without a chosen waiter the order goes to whoever is logged in. openedBy is kept apart from
    // this, because the waiter can be changed later and the opener is not.
    if (!o.waiterId) o.waiterId = s.staffId;
    o.openedAt = data::nowIso(tx);
    o.openedBy = s.staffId;
    orders.insertOrder(o);
    return json{{"ok", true}, {"id", o.id}};
  });
}

json updateOrderAction(Store& store, const json& arguments) {
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  const json& given = args::at(arguments, 1);
  return guarded(store, [&](const Scope& s, OrdersService& orders, data::DbHandle&) {
    TableOrder o = openOrderOf(orders, s, id);
    // Each field is changed only when it was given, so a caller can send just the covers without
    // wiping the label or the waiter.
    if (args::given(given, "covers")) {
      const auto covers = coversOf(given);
      if (!covers) throw Refused(COVERS);
      o.covers = *covers;
    }
    // A blank waiter that was given clears the field; unlike when opening, it does not fall back
    // to the logged-in staff member.
    if (args::given(given, "waiterId")) o.waiterId = trimmedOrNone(args::textOr(given, "waiterId"));
    if (args::given(given, "label")) o.label = trimmedOrNone(firstChars(args::textOr(given, "label"), 120));
    orders.updateOrder(o);
    return json{{"ok", true}};
  });
}

json moveOrderAction(Store& store, const json& arguments) {
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  const std::string tableId = args::textValue(args::at(arguments, 1)).value_or("");
  return guarded(store, [&](const Scope& s, OrdersService& orders, data::DbHandle&) {
    TableOrder o = openOrderOf(orders, s, id);
    const DiningTable table = activeTableOf(orders, s, tableId);
    // Finding this same order at the table is no conflict, so moving an order to the table it
    // already has succeeds.
    if (auto there = orders.openOrderAt(table.id); there && there->id != o.id) {
      throw Refused("Table " + table.name + " already has an open order. Move the plates across instead.");
    }
    o.tableId = table.id;
    // A takeaway that is moved to a table becomes a table order. This matters later, because
    // payOrderAction and the food write-off read takeaway from the kind.
    o.kind = "table";
    orders.updateOrder(o);
    return json{{"ok", true}};
  });
}

json moveOrderLinesAction(Store& store, const json& arguments) {
  const json& ids = args::at(arguments, 0);
  const std::string target = args::textValue(args::at(arguments, 1)).value_or("");
  return guarded(store, [&](const Scope& s, OrdersService& orders, data::DbHandle&) {
    auto to = target.empty() ? std::nullopt : orders.order(target);
    if (!to || to->businessId != s.businessId || to->status != "open") {
      throw Refused("The order they are moving to is not open.");
    }
    // An empty array passes and moves nothing. The cap is checked before the loop, so an oversized
    // list costs no queries.
    if (!ids.is_array() || ids.size() > MAX_SHARES) throw Refused(LINE_GONE);
    // All or nothing: if the third line is refused, the moves of the first two are rolled back
    // with it.
    for (const auto& v : ids) {
      const auto [line, order] = lineOf(orders, s, args::textValue(v).value_or(""));
      if (order.status != "open") throw Refused(ORDER_CLOSED);
      // A payment is recorded against the order it was made on, so a line with a paid part has to
      // stay with that order.
      if (line.paidMilli > 0) throw Refused("Part of that plate has been paid for on this bill, so it stays here.");
      orders.moveLine(line.id, to->id);
    }
    return json{{"ok", true}};
  });
}

// Ends an order with nothing left to pay, which covers more than cancelling: the status it gets
// depends on whether money was taken.
json cancelOrderAction(Store& store, const json& arguments) {
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  return guarded(store, [&](const Scope& s, OrdersService& orders, data::DbHandle& tx) {
    TableOrder o = openOrderOf(orders, s, id);
    const std::vector<OrderLine> lines = orders.lines(o.id);
    if (!nothingOwed(lines)) {
      throw Refused("There is still something owed on this order. Take it off or pay for it first.");
    }
    // One line with a paid part is enough to end the order as "closed"; with none it ends as
    // "cancelled". The status is also returned, so the caller can tell which it was.
    bool paid = false;
    for (const auto& l : lines) paid = paid || l.paidMilli > 0;
    o.status = paid ? "closed" : "cancelled";
    o.closedAt = data::nowIso(tx);
    orders.updateOrder(o);
    return json{{"ok", true}, {"status", o.status}};
  });
}

// --- Plates ---

std::vector<std::string> idsOf(const json& given, const char* key) {
  std::vector<std::string> out;
  if (!given.is_object() || !given.contains(key) || !given[key].is_array()) return out;
  if (given[key].size() > 100) throw Refused("One of the choices is not on this plate.");
  for (const auto& v : given[key]) {
    if (auto t = args::textValue(v)) out.push_back(*t);
  }
  return out;
}

json addToOrderAction(Store& store, const json& arguments) {
  const std::string orderId = args::textValue(args::at(arguments, 0)).value_or("");
  const json& given = args::at(arguments, 1);
  return guarded(store, [&](const Scope& s, OrdersService& orders, data::DbHandle& tx) {
    const TableOrder o = openOrderOf(orders, s, orderId);
    // The pointer leads into the state snapshot held by the Scope and stays valid for the whole
    // body.
    const data::Product* product = s.product(args::textOr(given, "productId"));
    if (!product || product->businessId != s.businessId || !product->active) throw Refused("That item is not on sale.");
    if (!data::isSellable(*product)) {
      throw Refused(product->name + " is an ingredient, used in the kitchen, and is never ordered.");
    }
    const auto qty = args::wholeField(given, "qtyMilli");
    if (!qty || *qty <= 0) throw Refused("Say how many.");
    std::vector<std::string> chosen = idsOf(given, "options");
    // The note and the price change come from the book, never from the page.
    std::optional<std::string> note;
    std::int64_t extra = 0;
    if (!chosen.empty()) {
      // A product without chosen options skips the recipe book altogether. When options are given
      // there must be a recipe, and checkChoice must accept them before pickOf works out the note
      // and the extra price.
      const RecipeBook book = RestaurantService(tx).recipeBookOf(product->id);
      const Recipe* recipe = recipeForProduct(book, product->id);
      if (!recipe) throw Refused("One of the choices is not on this plate.");
      if (auto problem = checkChoice(book, recipe->id, PlateChoice{chosen, false})) throw Refused(*problem);
      const ChoicePick pick = pickOf(book, recipe->id, chosen);
      note = trimmedOrNone(pick.note);
      extra = pick.extraMinor;
    }
    // The options are compared as a whole list below, so they are put in one order first: choosing
    // b then a gives the same list as a then b. The sorted list is also what gets stored, which
    // lets later additions match it.
    std::sort(chosen.begin(), chosen.end());
    const auto kitchenNote = trimmedOrNone(firstChars(args::textOr(given, "kitchenNote"), 120));
    const std::vector<OrderLine> lines = orders.lines(o.id);
    for (const auto& l : lines) {
      // Adds to an existing line only if the kitchen has not been told of it and no part is paid
      // or taken off, and product, options and note are the same. A sent plate ordered again
      // therefore becomes a new line, which sendOrderAction can pick up as new.
      if (!l.sentAt && l.paidMilli == 0 && l.voidMilli == 0 && l.productId == product->id && l.options == chosen &&
          l.kitchenNote == kitchenNote) {
        // Only the quantity changes here: a line of 1000 with 2000 added becomes 3000, and it
        // keeps the unit price it was first added at.
        orders.setLineQty(l.id, l.qtyMilli + *qty);
        return json{{"ok", true}, {"lineId", l.id}};
      }
    }
    OrderLine l;
    l.id = data::newId();
    l.orderId = o.id;
    l.productId = product->id;
    l.options = chosen;
    l.choiceNote = note;
    // The price is fixed on the line when it is added: a selling price of 1200 with an extra of
    // 150 gives 1350. payOrderAction charges this figure, so a later price change does not alter
    // the bill.
    l.unitPrice = product->sellingPrice + extra;
    l.qtyMilli = *qty;
    l.kitchenNote = kitchenNote;
    l.addedAt = data::nowIso(tx);
    l.addedBy = s.staffId;
    // Counting the lines already on the order puts the new one after them.
    l.sort = static_cast<std::int64_t>(lines.size());
    orders.insertLine(l);
    return json{{"ok", true}, {"lineId", l.id}};
  });
}

json setOrderLineQtyAction(Store& store, const json& arguments) {
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  const auto qty = args::whole(args::at(arguments, 1));
  return guarded(store, [&](const Scope& s, OrdersService& orders, data::DbHandle&) {
    const auto [line, order] = lineOf(orders, s, id);
    if (order.status != "open") throw Refused(ORDER_CLOSED);
    // Once sent, a line can only be reduced through voidOrderLineAction, which asks for a reason
    // and a manager and records the food as waste.
    if (line.sentAt) throw Refused("The kitchen already has this. Take it off instead, with a manager.");
    if (!qty || *qty < 0) throw Refused("Say how many.");
    // Zero removes the line, so no empty line stays on the order. An absent or negative quantity
    // was refused above.
    if (*qty == 0) {
      orders.deleteLine(line.id);
    } else {
      orders.setLineQty(line.id, *qty);
    }
    return json{{"ok", true}};
  });
}

json setKitchenNoteAction(Store& store, const json& arguments) {
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  const std::string note = args::textValue(args::at(arguments, 1)).value_or("");
  return guarded(store, [&](const Scope& s, OrdersService& orders, data::DbHandle&) {
    const auto [line, order] = lineOf(orders, s, id);
    if (order.status != "open") throw Refused(ORDER_CLOSED);
    if (line.sentAt) throw Refused("The kitchen already has this. Tell them, or take it off and order it again.");
    // Trimmed before the cut so that spaces do not count towards the 120, and again afterwards
    // because the cut can end on a space. A blank note clears the stored one.
    orders.setKitchenNote(line.id, trimmedOrNone(firstChars(base::trimmed(note), 120)));
    return json{{"ok", true}};
  });
}

json sendOrderAction(Store& store, const json& arguments) {
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  return guarded(store, [&](const Scope& s, OrdersService& orders, data::DbHandle& tx) {
    const TableOrder o = openOrderOf(orders, s, id);
    // Only the lines not yet sent are picked, so pressing send again after adding a plate sends
    // just that plate, and pressing it with nothing new is refused.
    const std::vector<OrderLine> toSend = unsentLines(orders.lines(o.id));
    if (toSend.empty()) throw Refused("Nothing new to send.");
    std::vector<std::string> ids;
    for (const auto& l : toSend) ids.push_back(l.id);
    orders.markSent(ids, data::nowIso(tx), s.staffId);
    json sent = json::array();
    std::vector<OrderLine> sentLines;
    for (const auto& lineId : ids) {
      // Read again after markSent, so both the answer and the slips carry the sent time and the
      // sender; the copies in toSend were taken before that.
      sentLines.push_back(*orders.line(lineId));
      sent.push_back(orderLineJson(sentLines.back()));
    }
    // Marked sent before anything prints: a slip that fails is printed again, never sent twice.
    const json slips = orderSlipJobs(*s.state, tx, o, sentLines, orderRounds(orders.lines(o.id)));
    return json{{"ok", true}, {"sent", sent}, {"slips", slips}};
  });
}

// Names what was taken off and from which order, as the description stored with the write-off.
std::string takeOffText(const Scope& s, const OrderLine& line, const TableOrder& order, std::int64_t qty) {
  return state::texts::unitsText(qty) + " x " + orderLineName(s.productName(line.productId), line) + ", order " +
         std::to_string(order.number);
}

// Takes a quantity off a line. An unsent line is simply reduced or deleted, while a sent one needs
// a reason and a manager's PIN, is written off as food waste and gives a slip for the kitchen. It
// runs in two stages, a read-only check and then the write, because the PIN is verified between
// them.
json voidOrderLineAction(Store& store, const json& arguments) {
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  const auto qty = args::whole(args::at(arguments, 1));
  const std::string reason = base::trimmed(args::textValue(args::at(arguments, 2)).value_or(""));
  const std::string pin = args::textValue(args::at(arguments, 3)).value_or("");
  const auto s0 = scopeOf(store);
  if (!s0) return refused(NO_BUSINESS);
  // Read first, so the PIN is asked of the store only for a take-off that can go ahead.
  OrderLine line;
  TableOrder order;
  try {
    OrdersService orders(*s0->db);
    std::tie(line, order) = lineOf(orders, *s0, id);
    if (order.status != "open") throw Refused(ORDER_CLOSED);
    if (!qty || *qty <= 0) throw Refused("Say how many to take off.");
    if (*qty > orderLineOwed(line)) throw Refused("That is more than is still owed on this item.");
  } catch (const Refused& r) {
    return refused(r.what());
  }
  std::optional<data::Staff> approver;
  // The kitchen may already have used the food for a sent line, hence the reason and the approval.
  // An unsent line skips both.
  if (line.sentAt) {
    if (reason.empty()) return refused("Say why it is being taken off, such as Sent back or Wrong order.");
    // An empty PIN is refused without calling verifyManager.
    if (!pin.empty()) approver = state::verifyManager(store, pin);
    if (!approver) return refused("The kitchen already has this, so taking it off needs a manager's or owner's PIN.");
  }
  const json answer = guarded(store, [&](const Scope& s, OrdersService& orders, data::DbHandle& tx) {
    // Read again inside the write: another till may have paid or taken it off meanwhile.
    const auto [now, ofOrder] = lineOf(orders, s, id);
    if (ofOrder.status != "open") throw Refused(ORDER_CLOSED);
    if (*qty > orderLineOwed(now)) throw Refused("That is more than is still owed on this item.");
    if (!now.sentAt) {
      // Taking 1000 off a line of 3000 leaves 2000. Taking all 3000 leaves 0, and with nothing
      // paid the line is deleted; a line with a paid part is kept, so that its payment still has a
      // line to belong to.
      const std::int64_t left = now.qtyMilli - *qty;
      if (left <= 0 && now.paidMilli == 0) {
        orders.deleteLine(now.id);
      } else {
        orders.setLineQty(now.id, left);
      }
      // The food was never made, so nothing is wasted and no slip is returned.
      return json{{"ok", true}, {"wasteMinor", 0}};
    }
    // Stays 0 when the product is no longer in the list; the line is still taken off, just without
    // a write-off.
    std::int64_t cost = 0;
    if (const data::Product* product = s.product(now.productId)) {
      const RecipeBook book = RestaurantService(tx).recipeBook(s.businessId);
      WriteOffRequest r;
      // The request holds pointers to the business in the snapshot and to the local book, so both
      // must live until writeOffFood returns. They do, as the call is in the same block.
      r.business = &*s.state->loaded().business;
      r.branchId = s.branchId;
      r.products = lookupOf(s.state->loaded().allProducts.items());
      r.book = &book;
      r.product = *product;
      r.options = now.options;
      r.takeaway = ofOrder.kind == "takeaway";
      r.qtyMilli = *qty;
      r.reason = reason;
      // Source and line id tie the write-off to the order line it came from.
      r.source = "order_void";
      r.sourceId = now.id;
      r.by = s.staffId;
      r.approvedBy = approver->id;
      r.what = takeOffText(s, now, ofOrder, *qty);
      // Uses the same transaction as addVoid below, so the waste and the reduced bill are stored
      // together or not at all.
      cost = writeOffFood(tx, r);
    }
    orders.addVoid(now.id, *qty, reason, s.staffId, approver->id);
    // A copy of the line carrying just the quantity taken off, so the slip tells the kitchen how
    // much to drop and not the size of the whole line. The stored line is not changed by this.
    OrderLine off = now;
    off.qtyMilli = *qty;
    const json slips = orderSlipJobs(*s.state, tx, ofOrder, {off}, orderRounds(orders.lines(ofOrder.id)), reason);
    return json{{"ok", true}, {"wasteMinor", cost}, {"slips", slips}};
  });
  // Runs after guarded has returned, so the reload comes once the transaction is over, and is
  // skipped when the answer is a refusal.
  if (answer.value("ok", false) && line.sentAt) store.call("reloadContext");
  return answer;
}

// Turns the caller's list into shares and throws Refused on an oversized list or a quantity that
// is not whole, so it must run inside a try that catches it. Anything but an array gives no
// shares; the line ids are not checked here.
std::vector<BillShare> sharesOf(const json& given) {
  std::vector<BillShare> out;
  if (!given.is_array()) return out;
  if (given.size() > MAX_SHARES) throw Refused("Choose what is being paid for.");
  for (const auto& g : given) {
    const auto qty = args::wholeField(g, "qtyMilli");
    if (!qty) throw Refused("A quantity cannot be below nothing.");
    out.push_back({args::textOr(g, "lineId"), *qty});
  }
  return out;
}

// Puts all or part of a bill into the till's cart. It writes nothing to the database: the order
// stays open and unpaid until checkout calls settleOrderPayment, so clearing the sale leaves the
// bill as it was.
json payOrderAction(Store& store, const json& arguments) {
  const auto s = scopeOf(store);
  if (!s) return refused(NO_BUSINESS);
  if (!sales::tillSale(*s->state).cart.empty()) {
    return refused("There is already a sale in progress at the till. Finish or clear it first.");
  }
  std::vector<sales::CartLine> cart;
  TableOrder order;
  try {
    OrdersService orders(*s->db);
    order = openOrderOf(orders, *s, args::textValue(args::at(arguments, 0)).value_or(""));
    std::vector<BillShare> shares;
    for (const auto& share : sharesOf(args::at(arguments, 1))) {
      // Shares of 0 are dropped first, so a line left at nothing does not become an empty cart
      // line.
      if (share.qtyMilli > 0) shares.push_back(share);
    }
    const std::vector<OrderLine> lines = orders.lines(order.id);
    if (auto problem = checkBillShare(lines, shares)) throw Refused(*problem);
    // One cart line per order line, so a line named twice is paid as one.
    std::map<std::string, std::int64_t> byLine;
    // The map adds up the quantities but sorts by id, so this list keeps the order in which the
    // lines were asked for. Shares of A 500, B 1000 and A 500 give two cart lines: A with 1000,
    // then B with 1000.
    std::vector<std::string> order_of_lines;
    for (const auto& share : shares) {
      if (!byLine.count(share.lineId)) order_of_lines.push_back(share.lineId);
      byLine[share.lineId] += share.qtyMilli;
    }
    for (const auto& lineId : order_of_lines) {
      // Dereferenced without a check, so it depends on checkBillShare having refused any share
      // whose line is not on this order.
      const OrderLine& l = *std::find_if(lines.begin(), lines.end(), [&](const OrderLine& x) { return x.id == lineId; });
      const data::Product* product = s->state->loaded().products.find(l.productId);
      if (!product) throw Refused("Something on this bill is no longer in the product list.");
      sales::CartLine c;
      // A copy of the product, whose name and price are then replaced by those of the order line.
      // The till thus shows the chosen options and charges the agreed price, while the product
      // list stays untouched.
      c.product = *product;
      c.product.name = orderLineName(product->name, l);
      c.product.sellingPrice = l.unitPrice;
      c.quantityMilli = byLine[lineId];
      c.unitPrice = l.unitPrice;
      c.discount = 0;
      c.options = l.options;
      c.note = l.choiceNote;
      // The link back to the order line. settleOrderPayment looks for this exact prefix, so the
      // two must change together; a line without it would be sold without being marked as paid on
      // the order.
      c.key = "order:" + l.id;
      cart.push_back(std::move(c));
    }
  } catch (const Refused& r) {
    return refused(r.what());
  }
  // Set inside the state change and read after it, because that is where it becomes known whether
  // the cart was still empty.
  bool filled = false;
  store.setState([&](StoreState& next) {
    sales::editTillSale(next, [&](sales::TillSale& sale) {
      // Another call may have filled the cart since it was looked at.
      if (!sale.cart.empty()) return;
      sale.cart = cart;
      // Marks the sale as paying this order; the checkout hook passes this id on to
      // settleOrderPayment.
      sale.payingOrder = order.id;
      sale.takeaway = order.kind == "takeaway";
      // Clears what an earlier sale may have left behind, so this bill does not start with its
      // customer or currency.
      sale.customer = nullptr;
      sale.invoiceCurrency.reset();
      filled = true;
    });
  });
  if (!filled) return refused("There is already a sale in progress at the till. Finish or clear it first.");
  return json{{"ok", true}, {"lines", cart.size()}};
}

// --- What the audit trail says ---
namespace texts = state::texts;

std::string argText(const json& args, std::size_t i) { return args::textValue(texts::arg(args, i)).value_or(""); }

// The object check comes first because json::value throws on anything that is not an object.
bool succeeded(const state::DescribeInput& in) { return in.result.is_object() && in.result.value("ok", false); }

// Tells a change from an addition the same way saveTableAction does, by whether a non-blank id was
// given.
std::optional<std::string> describeSaveTable(const state::DescribeInput& in) {
  const json& given = texts::arg(in.args, 0);
  const bool existing = trimmedOrNone(args::textOr(given, "id")).has_value();
  return std::string(existing ? "Changed" : "Added") + " table " + base::trimmed(args::textOr(given, "name"));
}
std::optional<std::string> describeRemoveTable(const state::DescribeInput&) { return std::string("Took a table off"); }
std::optional<std::string> describeOpenOrder(const state::DescribeInput& in) {
  const json& given = texts::arg(in.args, 0);
  if (args::textOr(given, "kind") == "takeaway") return std::string("Opened a takeaway order");
  return "Opened a table for " + std::to_string(args::wholeField(given, "covers").value_or(0));
}
std::optional<std::string> describeUpdateOrder(const state::DescribeInput&) {
  return std::string("Changed an order's guests or waiter");
}
std::optional<std::string> describeMoveOrder(const state::DescribeInput&) {
  return std::string("Moved an order to another table");
}
std::optional<std::string> describeMoveOrderLines(const state::DescribeInput& in) {
  const json& ids = texts::arg(in.args, 0);
  // Counts the ids that were asked for, read from the arguments and not from the result.
  return "Moved " + std::to_string(ids.is_array() ? ids.size() : 0) + " item(s) to another order";
}
std::optional<std::string> describeCancelOrder(const state::DescribeInput&) {
  return std::string("Closed an order with nothing owed on it");
}
std::optional<std::string> describeAddToOrder(const state::DescribeInput& in) {
  const json& given = texts::arg(in.args, 1);
  return "Added " + texts::unitsText(args::wholeField(given, "qtyMilli").value_or(0)) + " of " +
         texts::productName(args::textOr(given, "productId"), in.state);
}
std::optional<std::string> describeSetOrderLineQty(const state::DescribeInput& in) {
  return "Set an item not yet sent to " + texts::unitsText(args::whole(texts::arg(in.args, 1)).value_or(0));
}
std::optional<std::string> describeSetKitchenNote(const state::DescribeInput& in) {
  const std::string note = base::trimmed(argText(in.args, 1));
  return "Kitchen note: " + (note.empty() ? std::string("none") : firstChars(note, 120));
}
std::optional<std::string> describeSendOrder(const state::DescribeInput& in) {
  // "sent" is looked up only after success, because a refusal does not carry that key; the count
  // is then 0.
  const std::size_t n = succeeded(in) && in.result["sent"].is_array() ? in.result["sent"].size() : 0;
  return "Sent " + std::to_string(n) + " item(s) to the kitchen";
}
// The approver's PIN (the fourth argument) is never read here.
std::optional<std::string> describeVoidOrderLine(const state::DescribeInput& in) {
  const std::string reason = base::trimmed(argText(in.args, 2));
  std::string text = "Took " + texts::unitsText(args::whole(texts::arg(in.args, 1)).value_or(0)) + " off an order (" +
                     (reason.empty() ? std::string("not yet sent") : reason) + ")";
  if (succeeded(in)) {
    const std::int64_t cost = in.result.value("wasteMinor", std::int64_t{0});
    // The waste is mentioned only when it cost something, which leaves it out for unsent lines,
    // whose wasteMinor is 0.
    if (cost > 0) text += ", " + texts::amountText(cost, std::nullopt, in.state) + " written off as food waste";
  }
  return text;
}
std::optional<std::string> describePayOrder(const state::DescribeInput& in) {
  // The number of cart lines, not the quantity: two portions on one order line count as one item.
  const std::int64_t n = succeeded(in) ? in.result.value("lines", std::int64_t{0}) : 0;
  return "Put " + std::to_string(n) + " item(s) of an order into the sale";
}

}  // namespace front_of_house

using namespace front_of_house;

// The three converters below use snake_case keys and write absent optionals as null, so each
// object has the same keys whatever its content.
json tableJson(const DiningTable& t) {
  return json{{"id", t.id},     {"business_id", t.businessId}, {"name", t.name},     {"area", optJson(t.area)},
              {"seats", t.seats}, {"sort", t.sort},              {"active", t.active}};
}

json orderJson(const TableOrder& o) {
  return json{{"id", o.id},
              {"business_id", o.businessId},
              {"branch_id", o.branchId},
              {"number", o.number},
              {"table_id", optJson(o.tableId)},
              {"kind", o.kind},
              {"label", optJson(o.label)},
              {"covers", o.covers},
              {"waiter_id", optJson(o.waiterId)},
              {"status", o.status},
              {"opened_at", o.openedAt},
              {"opened_by", optJson(o.openedBy)},
              {"closed_at", optJson(o.closedAt)},
              {"version", o.version}};
}

json orderLineJson(const OrderLine& l) {
  return json{{"id", l.id},
              {"order_id", l.orderId},
              {"product_id", l.productId},
              {"options", l.options},
              {"choice_note", optJson(l.choiceNote)},
              {"unit_price", l.unitPrice},
              {"qty_milli", l.qtyMilli},
              {"paid_milli", l.paidMilli},
              {"void_milli", l.voidMilli},
              {"kitchen_note", optJson(l.kitchenNote)},
              {"sent_at", optJson(l.sentAt)},
              {"sent_by", optJson(l.sentBy)},
              {"void_reason", optJson(l.voidReason)},
              {"added_at", l.addedAt},
              {"added_by", optJson(l.addedBy)},
              {"sort", l.sort}};
}

// Records a sale against its order, on the caller's transaction. Everything is checked before the
// first write, and a problem is thrown as a plain runtime_error, not Refused, so it is up to the
// caller to stop the sale and roll back.
void settleOrderPayment(data::DbHandle& tx, const std::string& orderId, const std::vector<sales::CartLine>& cart,
                        const std::string& saleId, const std::string& paidAt) {
  OrdersService orders(tx);
  auto order = orders.order(orderId);
  // Checked again at payment, since the order may have been closed at another till after its lines
  // were put into the cart.
  if (!order || order->status != "open") {
    throw std::runtime_error("The order being paid has already been closed. Clear the sale and open the order again.");
  }
  const std::vector<OrderLine> lines = orders.lines(order->id);
  // A line named twice in the cart is added up first, so together they cannot pay more than it owes.
  std::map<std::string, std::int64_t> paying;
  constexpr std::string_view PREFIX = "order:";
  for (const auto& c : cart) {
    // A starts-with test that looks at position 0 only. Cart lines without a key or with another
    // kind of key are ordinary sales and are passed over.
    if (!c.key || c.key->rfind(PREFIX, 0) != 0) continue;
    const std::string lineId = c.key->substr(PREFIX.size());
    auto it = std::find_if(lines.begin(), lines.end(), [&](const OrderLine& l) { return l.id == lineId; });
    if (it == lines.end()) {
      throw std::runtime_error("A plate in this sale is no longer on its order. Clear the sale and open the order again.");
    }
    // The running total starts at 0 for a new line id. With 2000 owed and two cart lines of 1500,
    // the first passes at 1500 and the second brings it to 3000, which is refused, though each
    // alone would have fitted.
    std::int64_t& total = paying[lineId];
    total += c.quantityMilli;
    if (total > orderLineOwed(*it)) {
      // The name is read from the database for the message; if the product is gone, the name held
      // in the cart is used.
      auto product = data::CoreRepository(tx).productById(it->productId);
      throw std::runtime_error("More " + (product ? product->name : c.product.name) +
                               " is being paid for than the order still owes.");
    }
  }
  for (const auto& [lineId, qty] : paying) orders.addPaid(lineId, qty);
  // Links the order to the sale once per payment, so a bill paid in parts gets one link for each
  // part.
  orders.insertPayment(order->id, saleId, paidAt, data::newId());
  // The lines are read again because the copy above was taken before the payments were added. A
  // part payment leaves the order open for the rest.
  if (nothingOwed(orders.lines(order->id))) {
    order->status = "closed";
    order->closedAt = paidAt;
    orders.updateOrder(*order);
  }
}

// Registers the actions with who may run them and what is logged. Setting up tables falls under
// management rules and work on orders under selling rules; the three listing actions are marked as
// reads, and the rest carry a title and a describe function for the audit trail.
void contributeOrders(state::ModuleBuilder& m) {
  using namespace state::rules;
  m.action({"listTables", management(P("products", "stock")), read()}, listTablesAction);
  m.action({"saveTable", management(P("products")), record("products", "Table saved").describedBy(describeSaveTable)},
           saveTableAction);
  m.action({"removeTable", management(P("products")),
            record("products", "Table taken off").describedBy(describeRemoveTable)},
           removeTableAction);
  m.action({"openOrders", selling(), read()}, openOrdersAction);
  m.action({"orderDetail", selling(), read()}, orderDetailAction);
  m.action({"openOrder", selling(), record("sales", "Order opened").describedBy(describeOpenOrder)}, openOrderAction);
  m.action({"updateOrder", selling(), record("sales", "Order changed").describedBy(describeUpdateOrder)},
           updateOrderAction);
  m.action({"moveOrder", selling(), record("sales", "Order moved").describedBy(describeMoveOrder)}, moveOrderAction);
  m.action({"moveOrderLines", selling(), record("sales", "Plates moved").describedBy(describeMoveOrderLines)},
           moveOrderLinesAction);
  m.action({"cancelOrder", selling(), record("sales", "Order closed").describedBy(describeCancelOrder)},
           cancelOrderAction);
  m.action({"addToOrder", selling(), record("sales", "Added to an order").describedBy(describeAddToOrder)},
           addToOrderAction);
  m.action({"setOrderLineQty", selling(),
            record("sales", "Order quantity changed").describedBy(describeSetOrderLineQty)},
           setOrderLineQtyAction);
  m.action({"setKitchenNote", selling(), record("sales", "Kitchen note").describedBy(describeSetKitchenNote)},
           setKitchenNoteAction);
  m.action({"sendOrder", selling(), record("sales", "Sent to the kitchen").describedBy(describeSendOrder)},
           sendOrderAction);
  m.action({"voidOrderLine", selling(), record("sales", "Taken off an order").describedBy(describeVoidOrderLine)},
           voidOrderLineAction);
  m.action({"payOrder", selling(), record("sales", "Bill put through the till").describedBy(describePayOrder)},
           payOrderAction);

  // Checkout reaches orders through this hook. It checks that the paying order is a string before
  // converting it, and passes the sale's own timestamp, so an order closed by this payment has the
  // same time as its sale.
  sales::CheckoutHooks hooks;
  hooks.settleOrderPayment = [](data::DbHandle& tx, const json& payingOrder, const std::vector<sales::CartLine>& cart,
                                const sales::SaleView& view) {
    if (!payingOrder.is_string()) throw std::runtime_error("The order being paid has already been closed. Clear the sale and open the order again.");
    settleOrderPayment(tx, payingOrder.get<std::string>(), cart, view.sale.id, view.sale.timestamp);
  };
  m.extend(sales::CHECKOUT_HOOKS, std::move(hooks));
}

}  // namespace kestro::restaurant
