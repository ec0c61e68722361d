/*
 * Keeps a business's kitchen stations and prepares what the kitchen and the bill print. The two
 * writing actions answer with ok true or false, and contributeStations wraps them so that a
 * success reloads the context, which refills the list of saved printers. The view queries only
 * read: they build jobs holding both printer bytes and HTML, and the page prints them and comes
 * back for the sentence to show. orderSlipJobs is the shared path from order lines to jobs, and
 * the reprint query uses it too.
 */
#include "app/restaurant/ui/station_actions.h"

#include <ctime>
#include <set>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/restaurant/bill_slip.h"
#include "app/data/quantity.h"
#include "app/restaurant/ui/kitchen_actions.h"
#include "app/state/action_texts.h"
#include "app/state/rules.h"
#include "app/state/saved_printers.h"
#include "base/clock.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::restaurant {

using nlohmann::json;
using state::Store;
using state::StoreState;

namespace kitchen_stations {

constexpr const char* FEATURES_OFF =
    "Restaurant features are switched off for this business. Switch them on in Business Settings.";
constexpr const char* STATION_GONE = "That station could no longer be found.";
constexpr const char* NOT_A_PRINTER =
    "That is not a printer this till can reach: give a printer's name, a network address such as "
    "192.168.1.50:9100, or a device path.";

json refusedStation(const std::string& text) { return json{{"ok", false}, {"error", text}}; }

// Folds A to Z only and leaves other bytes alone, so "BAR" matches "bar" while accented capitals
// stay as they are. It is used for comparing; the spelling that was typed is what gets stored.
std::string lowered(std::string t) {
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return t;
}

// localtime_r fills the caller's own tm, so threads do not share a buffer. Both parts are padded
// to two digits: five past nine gives "09:05".
std::string localHhmm(std::int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char out[8];
  std::snprintf(out, sizeof out, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return out;
}

// A station without a printer still has the key, set to null, so the page need not tell a missing
// key from an empty one.
json stationJson(const KitchenStation& s) {
  return json{{"id", s.id},
              {"business_id", s.businessId},
              {"name", s.name},
              {"printer", s.printer ? json(*s.printer) : json(nullptr)},
              {"paper_mm", s.paperMm},
              {"categories", s.categories},
              {"catch_all", s.catchAll},
              {"sort", s.sort},
              {"active", s.active}};
}

// A null target means no printer is known for the job. The HTML travels beside the bytes so the
// page can still use the print dialog.
json jobsJson(const std::vector<SlipJob>& jobs) {
  json out = json::array();
  for (const auto& j : jobs) {
    out.push_back({{"station", j.station},
                   {"target", j.target ? json(*j.target) : json(nullptr)},
                   {"bytes", j.bytes},
                   {"html", j.html},
                   {"jobName", j.jobName}});
  }
  return out;
}

// With no business open this answers an empty list, not an error, so a caller can always loop over
// the result.
json listStationsAction(Store& store, const json&) {
  const auto st = store.state();
  json out = json::array();
  const auto id = st->businessId();
  if (!st->ctx || !id) return out;
  for (const auto& s : KitchenService(st->ctx->db()).stations(*id)) out.push_back(stationJson(s));
  return out;
}

// Adds a station when the id is missing or empty, and changes one otherwise. The input's own shape
// is checked first; clashes with other stations are checked inside the transaction, before its
// first write, so a refusal there has nothing to undo.
json saveStationAction(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return refusedStation("No business is open.");
  if (!restaurantOn(*st)) return refusedStation(FEATURES_OFF);
  const json& given = args::at(arguments, 0);
  const std::string name = base::trimmed(args::textOr(given, "name")).substr(0, 60);
  if (name.empty()) return refusedStation("Name it, such as Kitchen or Bar.");
  // Leaving the width out means 80. A width that is given must be exactly 58 or 80, so 70 is
  // refused and not rounded to the nearer one.
  const auto paper = args::given(given, "paperMm") ? args::wholeField(given, "paperMm") : std::optional<std::int64_t>(80);
  if (!paper || (*paper != 58 && *paper != 80)) return refusedStation("Slips are 58 mm or 80 mm wide.");
  const auto id = args::text(given, "id");
  std::vector<std::string> categories;
  // Holds the lowered form of each category kept so far. "Grill" followed by " grill " therefore
  // stores one entry, in the first spelling.
  std::set<std::string> seen;
  if (given.is_object() && given.contains("categories") && given["categories"].is_array()) {
    // Counts the entries as sent, before blanks and repeats are dropped, so 201 entries are
    // refused even if many are the same.
    if (given["categories"].size() > 200) return refusedStation("A station cannot make that many categories.");
    for (const auto& c : given["categories"]) {
      const std::string t = base::trimmed(args::textValue(c).value_or("")).substr(0, 100);
      if (!t.empty() && seen.insert(lowered(t)).second) categories.push_back(t);
    }
  }
  // No printer is a valid choice and is stored as none. When one is typed, what reachablePrinter
  // answers is stored, not the typed text.
  std::optional<std::string> printer;
  if (const std::string p = base::trimmed(args::textOr(given, "printer")); !p.empty()) {
    printer = reachablePrinter(p);
    if (!printer) return refusedStation(NOT_A_PRINTER);
  }
  const bool askedCatchAll = args::flag(given, "catchAll").value_or(false);
  // The stations are read on the same handle that writes, so the clash checks and the write belong
  // to one transaction.
  return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
    KitchenService kitchen(tx);
    const std::vector<KitchenStation> active = kitchen.stations(*businessId);
    // Points into the list above, which therefore has to stay unchanged and in scope until the
    // copy is made below.
    const KitchenStation* existing = nullptr;
    for (const auto& s : active) {
      if (id && !id->empty() && s.id == *id) existing = &s;
    }
    // The id is looked for only among the stations listed for the open business; any other id is
    // refused and does not become a new station.
    if (id && !id->empty() && !existing) return refusedStation(STATION_GONE);
    for (const auto& s : active) {
      // A station must not clash with itself, or saving it again under its own name would be
      // refused.
      if (existing && s.id == existing->id) continue;
      if (lowered(s.name) == lowered(name)) return refusedStation("There is already a station called " + name + ".");
      // A category is made at one station at most. If Bar makes "Drinks", saving Kitchen with
      // "drinks" is refused and the sentence names Bar.
      for (const auto& c : categories) {
        for (const auto& made : s.categories) {
          if (lowered(base::trimmed(made)) == lowered(c)) {
            return refusedStation(c + " is already made at " + s.name + ". Take it off there first.");
          }
        }
      }
    }
    // A change starts from the stored station, so what the form does not send, such as its sort,
    // is kept.
    KitchenStation s = existing ? *existing : KitchenStation{};
    if (!existing) {
      s.id = data::newId();
      s.businessId = *businessId;
      s.sort = static_cast<std::int64_t>(active.size());
    }
    s.name = name;
    s.printer = printer;
    s.paperMm = *paper;
    s.categories = categories;
    // When the list is empty the new station becomes the catch-all even if nobody asked for it.
    s.catchAll = askedCatchAll || active.empty();
    s.active = true;
    if (existing) kitchen.updateStation(s);
    else kitchen.insertStation(s);
    // Runs only when this station takes the flag, after its own row is written and in the same
    // transaction, so both changes stand or neither does.
    if (s.catchAll) kitchen.clearCatchAll(*businessId, s.id);
    return json{{"ok", true}, {"id", s.id}};
  });
}

// The row is kept and marked inactive, not deleted. An id belonging to another business gets the
// same answer as one that does not exist.
json removeStationAction(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return refusedStation("No business is open.");
  KitchenService kitchen(st->ctx->db());
  auto s = kitchen.station(args::textValue(args::at(arguments, 0)).value_or(""));
  if (!s || s->businessId != *businessId) return refusedStation(STATION_GONE);
  s->active = false;
  // The flag goes too, so a station out of use does not go on holding the catch-all.
  s->catchAll = false;
  kitchen.updateStation(*s);
  return json{{"ok", true}};
}

// What the page reports of each job: {results: [{station, printed, dialogFailed, error}]}.
json slipOutcomeView(const StoreState&, const json& given) {
  std::vector<SlipResult> results;
  // One arm of the choice is a temporary, so this is a copy that the reference keeps alive.
  // Anything but an array skips the loop and leaves the results empty.
  const json& list = given.is_object() && given.contains("results") ? given["results"] : json();
  if (list.is_array()) {
    for (const auto& r : list) {
      // The list comes from the page, so only its first 50 entries are read and each station name
      // is cut to 60 bytes. The last field is left empty, so the page's error text does not reach
      // the sentence.
      if (results.size() >= 50) break;
      results.push_back({args::textOr(r, "station").substr(0, 60), args::flag(r, "printed").value_or(false),
                         args::flag(r, "dialogFailed").value_or(false), ""});
    }
  }
  std::string text = kitchenSlipOutcome(results);
  // A reprint leads with "Again: "; a take-off and a test slip say what printed without "Sent. ".
  const std::string as = args::textOr(given, "as");
  if (as == "again") text = "Again: " + text;
  // The first test takes off "Sent. " and keeps what follows. A text that is just "Sent." has no
  // space after it, fails that test and is emptied by the next one.
  if (as == "bare" && text.rfind("Sent. ", 0) == 0) text = text.substr(6);
  if (as == "bare" && text.rfind("Sent.", 0) == 0) text = base::trimmed(text.substr(5));
  return json{{"text", text}};
}

// The last round's plates still owed, printed again at the current round count.
json reprintView(const StoreState& s, const json& given) {
  const auto businessId = s.businessId();
  if (!s.ctx || !businessId) return json{{"jobs", json::array()}};
  OrdersService orders(s.ctx->db());
  auto order = orders.order(args::textOr(given, "orderId"));
  if (!order || order->businessId != *businessId) return json{{"jobs", json::array()}};
  const std::vector<OrderLine> lines = orders.lines(order->id);
  // Finds the latest sent time among lines that still owe something, comparing the times as text.
  // If the 12:30 round is all paid and the 12:00 round is not, the 12:00 plates are the ones
  // printed again.
  std::optional<std::string> last;
  for (const auto& l : lines) {
    if (l.sentAt && orderLineOwed(l) > 0 && (!last || *l.sentAt > *last)) last = l.sentAt;
  }
  std::vector<OrderLine> again;
  // Lines of one round share exactly the same sent time, so equality picks the round. With nothing
  // sent and owed, no line matches and no jobs are answered.
  for (const auto& l : lines) {
    if (last && l.sentAt == last && orderLineOwed(l) > 0) again.push_back(l);
  }
  if (again.empty()) return json{{"jobs", json::array()}};
  // The rounds are counted over all the order's lines; counting only the chosen ones would always
  // give 1.
  return json{{"jobs", orderSlipJobs(s, s.ctx->db(), *order, again, orderRounds(lines))}};
}

// The bill of an order for the page to print ({job}), and once the page has tried, the sentence
// for what happened ({result: {printed, dialogFailed, error}}).
json billView(const StoreState& s, const json& given) {
  // Serves both halves of printing a bill. Without a result it builds the job and leaves the text
  // null; with one it only words the outcome and never reads the order.
  const auto& loaded = s.loaded();
  const auto businessId = s.businessId();
  if (!s.ctx || !businessId || !loaded.business) return json{{"job", nullptr}, {"text", nullptr}};
  const json& result = given.is_object() && given.contains("result") ? given["result"] : json();
  if (result.is_object()) {
    // Failure is reported only when the page says both that nothing printed and that the dialog
    // failed. A result with neither flag counts as printed.
    if (args::flag(result, "printed").value_or(false) || !args::flag(result, "dialogFailed").value_or(false)) {
      return json{{"job", nullptr}, {"text", "Bill printed. It is not a receipt: the receipt comes when it is paid."}};
    }
    std::string error = base::trimmed(args::textOr(result, "error")).substr(0, 300);
    return json{{"job", nullptr},
                {"text", "The bill could not be printed." + (error.empty() ? std::string() : " " + error)}};
  }
  OrdersService orders(s.ctx->db());
  auto order = orders.order(args::textOr(given, "orderId"));
  if (!order || order->businessId != *businessId) return json{{"job", nullptr}, {"text", nullptr}};
  BillData bill;
  const data::Business& business = *loaded.business;
  bill.businessName = business.tradingName && !business.tradingName->empty() ? *business.tradingName : business.name;
  bill.order = *order;
  if (order->tableId) {
    auto table = orders.table(*order->tableId);
    // A table that can no longer be found prints as "Table ?", so the bill can still be made.
    bill.where = "Table " + (table ? table->name : std::string("?"));
  } else {
    bill.where = "Takeaway, order " + std::to_string(order->number);
  }
  if (order->waiterId) {
    // A waiter who is not in the loaded staff list leaves the bill's waiter unset.
    for (const auto& p : loaded.allStaff) {
      if (p.id == *order->waiterId) bill.waiter = p.name;
    }
  }
  bill.lines = orders.lines(order->id);
  const state::ProductList& all = loaded.allProducts;
  // Captures the loaded product list by reference, which holds because the bill is turned into
  // bytes and HTML before this function returns. A product not in the list prints as "Item".
  bill.productName = [&all](const std::string& id) {
    const data::Product* p = all.find(id);
    return p ? p->name : std::string("Item");
  };
  bill.currency = business.baseCurrency;
  // The clock is read once for both parts; two readings around midnight could join one day's date
  // to the next day's time.
  const std::int64_t now = s.ctx->db().clock().now();
  bill.printedAt = data::formatDate(data::localDate(now)) + " " + localHhmm(now);
  bill.vatRegistered = business.vatRegistered;
  // A width of zero or less counts as not set and becomes 80.
  const std::int64_t width = business.receiptWidthMm > 0 ? business.receiptWidthMm : 80;
  std::optional<std::string> printer;
  // A printer name of only spaces counts as none, which gives the job a null target.
  if (auto p = business.receiptPrinter; p && !base::trimmed(*p).empty()) printer = base::trimmed(*p);
  const documents::Bytes bytes = billSlipBytes(bill, documents::receiptColumns(width));
  return json{{"job",
               {{"target", printer ? json(*printer) : json(nullptr)},
                {"bytes", bytes},
                {"html", billSlipHtml(bill)},
                {"jobName", "Bill"}}},
              {"text", nullptr}};
}

// Uses the same test as the save, a non-empty id, so the record says "Changed" or "Added" to match
// what was done.
std::optional<std::string> describeSaveStation(const state::DescribeInput& in) {
  const json& given = state::texts::arg(in.args, 0);
  const auto id = args::text(given, "id");
  return std::string(id && !id->empty() ? "Changed" : "Added") + " the station " +
         base::trimmed(args::textOr(given, "name"));
}
// Names no station, because the action is given only an id.
std::optional<std::string> describeRemoveStation(const state::DescribeInput&) {
  return std::string("Took a kitchen station off");
}

}  // namespace kitchen_stations

using namespace kitchen_stations;

json slipJobsJson(const std::vector<SlipJob>& jobs) { return jobsJson(jobs); }
std::string localClockText(std::int64_t epochMs) { return localHhmm(epochMs); }

// Lines sent together share one time and count once: 12:00, 12:00 and 12:30 make 2 rounds. Unsent
// lines are left out, so an order not yet sent has 0.
std::int64_t orderRounds(const std::vector<OrderLine>& lines) {
  std::set<std::string> times;
  for (const auto& l : lines) {
    if (l.sentAt) times.insert(*l.sentAt);
  }
  return static_cast<std::int64_t>(times.size());
}

// Tables and stations are read through the handle passed in, so a caller inside a transaction sees
// its own writes. Staff, products and the business come from the loaded state.
json orderSlipJobs(const StoreState& s, data::DbHandle& db, const TableOrder& order, const std::vector<OrderLine>& lines,
                   std::int64_t round, const std::optional<std::string>& reason) {
  const auto& loaded = s.loaded();
  KitchenSlip slip;
  // The presence of a reason alone decides the kind of slip, here and for the quantities below.
  slip.kind = reason ? "takeoff" : "order";
  slip.reason = reason;
  if (order.tableId) {
    auto table = OrdersService(db).table(*order.tableId);
    slip.where = "Table " + (table ? table->name : std::string("?"));
  } else {
    slip.where = "Takeaway, order " + std::to_string(order.number);
  }
  if (order.label) slip.where += ", " + *order.label;
  slip.orderNumber = order.number;
  slip.round = round;
  slip.time = localHhmm(db.clock().now());
  if (order.waiterId) {
    for (const auto& p : loaded.allStaff) {
      if (p.id == *order.waiterId) slip.waiter = p.name;
    }
  }
  std::vector<SlipItem> items;
  for (const auto& l : lines) {
    const data::Product* p = loaded.allProducts.find(l.productId);
    SlipItem item;
    // A take-off slip prints the quantity exactly as passed in, so the caller sets it to what was
    // taken off. An order slip prints what is owed: 3000 ordered with 1000 paid prints 2000.
    item.qtyMilli = reason ? l.qtyMilli : orderLineOwed(l);
    item.name = orderLineName(p ? p->name : std::string("Item"), l);
    item.note = l.kitchenNote;
    if (p && p->category) item.category = *p->category;
    items.push_back(std::move(item));
  }
  // The receipt printer and its width are handed to kitchenSlipJobs beside the stations' own; a
  // blank name is passed as none.
  std::optional<std::string> printer;
  std::int64_t width = 80;
  if (loaded.business) {
    if (auto p = loaded.business->receiptPrinter; p && !base::trimmed(*p).empty()) printer = base::trimmed(*p);
    width = loaded.business->receiptWidthMm > 0 ? loaded.business->receiptWidthMm : 80;
  }
  const auto businessId = s.businessId();
  const std::vector<KitchenStation> stations =
      businessId ? KitchenService(db).stations(*businessId) : std::vector<KitchenStation>{};
  return jobsJson(kitchenSlipJobs(items, stations, slip, printer, width));
}

void contributeStations(state::ModuleBuilder& m) {
  using namespace state::rules;
  // The stations' printers are the settings' own, which the host sends to without asking.
  m.onContextLoad([](data::DbHandle& db, port::SecretWrapper&, state::LoadedContext& c) {
    // Without a business there are no stations to read, and the slot is not set.
    if (!c.business) return;
    std::vector<std::string> printers;
    for (const auto& st : KitchenService(db).stations(c.business->id)) {
      // Stations without a printer add nothing to the list.
      if (st.printer) printers.push_back(*st.printer);
    }
    c.slots.set(state::SAVED_PRINTERS, std::move(printers));
  });
  // Wraps an action so the context is reloaded after it succeeds. Without this the saved printers
  // would still be those of the last load, and a new station's printer would be missing from them.
  // A refusal skips the reload, as nothing changed.
  const auto reloadingAfter = [](json (*action)(Store&, const json&)) {
    // The action is captured by value because this inner function outlives the call that made it.
    return [action](Store& store, const json& arguments) {
      json answer = action(store, arguments);
      if (answer.value("ok", false)) store.call("reloadContext");
      return answer;
    };
  };
  // Listing only reads, so it is registered unwrapped; the two that write need the products
  // permission and leave a record.
  m.action({"listStations", anywhere(), read()}, listStationsAction);
  m.action({"saveStation", management(P("products")),
            record("products", "Kitchen station saved").describedBy(describeSaveStation)},
           reloadingAfter(saveStationAction));
  m.action({"removeStation", management(P("products")),
            record("products", "Kitchen station taken off").describedBy(describeRemoveStation)},
           reloadingAfter(removeStationAction));
  m.viewQuery("view.kitchenSlipOutcome", slipOutcomeView);
  m.viewQuery("view.reprintKitchenSlip", reprintView);
  m.viewQuery("view.orderBill", billView);
}

}  // namespace kestro::restaurant
