// The Equipment screen's Bookings tab (view.bookingsCalendar): a week from Monday of what is out
// on notes and what is booked ahead, one lane each, and the booking form with what it sends.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "app/data/dates.h"
#include "app/data/permissions.h"
#include "app/plant/equipment.h"
#include "app/plant/equipment_writes.h"
#include "app/plant/ui/equipment_screen.h"
#include "app/plant/ui/plant_forms.h"
#include "base/civil_time.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

// Starts on Monday because the day columns are counted from the week's Monday.
constexpr const char* DAY_NAMES[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// Far past any week shown: a line with no day to come back stays out.
constexpr const char* FOR_EVER = "9999-12-31";

// Expects YYYY-MM-DD, as std::stoi throws on text without digits. As a day count, weeks can be
// stepped and lanes measured by plain arithmetic.
std::int64_t dayNumber(const std::string& date) {
  return base::civil::daysFromCivil({std::stoi(date.substr(0, 4)), std::stoi(date.substr(5, 2)),
                                     std::stoi(date.substr(8, 2))});
}

// The reverse of dayNumber. The zero padding matters, since these strings are compared as text to
// order days, and the remainders bound each part so that the result fits the buffer.
std::string dayText(std::int64_t n) {
  const base::civil::Date d = base::civil::civilFromDays(n);
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", d.year % 10000, d.month % 100, d.day % 100);
  return out;
}

// The Monday of the week a day falls in (1970-01-01 was a Thursday).
std::int64_t mondayOf(std::int64_t day) { return day - ((day % 7 + 7 + 3) % 7); }

// An absent id and an id with no name in the map both give the fallback words.
std::string lookUp(const std::unordered_map<std::string, std::string>& names, const OptText& id, const char* otherwise) {
  if (!id) return otherwise;
  const auto f = names.find(*id);
  return f == names.end() ? otherwise : f->second;
}

json choicesOf(const std::vector<NamedRow>& rows) {
  json out = json::array();
  for (const NamedRow& r : rows) out.push_back({{"value", r.id}, {"label", r.name}});
  return out;
}

}  // namespace

// Builds the view in stages and returns as soon as the rest does not apply: null without a
// business or the right to read, the week alone for someone who cannot book, the form for someone
// who can, and the save request only when the form is sent.
json bookingsCalendarView(const state::StoreState& st, const json& a) {
  if (!st.ctx || !st.businessId()) return nullptr;
  const bool reader = data::hasPermission(st.currentStaff, "stock") ||
                      data::hasPermission(st.currentStaff, "estimates") ||
                      data::hasPermission(st.currentStaff, "accounting");
  if (!reader) return nullptr;
  // Accounting alone may look at the week but gets neither the cancel buttons nor the form.
  const bool editor = data::hasPermission(st.currentStaff, "stock") || data::hasPermission(st.currentStaff, "estimates");
  const PlantScope scope{*st.businessId(), std::nullopt, std::nullopt, data::todayLocal(st.clock())};
  // Has to stay alive to the end of the function: reg refers into it, and so do the Equipment
  // pointers collected in active.
  const auto held = heldEquipmentRegister(st.ctx->database, scope);
  const EquipmentRegisterView& reg = *held;

  const std::int64_t today = dayNumber(scope.today);
  const std::string asked = args::textOr(a, "monday");
  // Any day of a week is accepted and brought back to its Monday. A missing or impossible date
  // falls back to the current week.
  const std::int64_t monday = mondayOf(data::isCalendarDate(asked) ? dayNumber(asked) : today);
  const std::string mondayText = dayText(monday);
  const std::string sundayText = dayText(monday + 6);

  json view{{"title", "Week of " + data::formatDate(mondayText)},
            {"monday", mondayText},
            {"weekButtons", json::array({{{"label", "Previous week"}, {"monday", dayText(monday - 7)}},
                                         {{"label", "This week"}, {"monday", dayText(mondayOf(today))}},
                                         {{"label", "Next week"}, {"monday", dayText(monday + 7)}}})},
            {"legend", "Blue: on hire. Green: our own site. Brown: repair. Dashed: booked, not yet gone out. A booking "
                       "that would clash is refused, and says why."},
            {"itemColumn", "Item"}};
  json days = json::array();
  for (int i = 0; i < 7; ++i) {
    const std::string d = dayText(monday + i);
    // Counting from Monday, 5 and 6 are Saturday and Sunday.
    days.push_back({{"date", d}, {"name", DAY_NAMES[i]}, {"dayOfMonth", std::stoi(d.substr(8, 2))}, {"weekend", i >= 5}});
  }
  view["days"] = days;

  std::unordered_map<std::string, std::string> customers, contracts, noteNames;
  for (const NamedRow& r : reg.customers) customers.emplace(r.id, r.name);
  for (const NamedRow& r : reg.contracts) contracts.emplace(r.id, r.name);
  // Only notes with something still out get an entry; the loop below then fills in where each
  // went. A note without a destination keeps an empty name.
  for (const OutstandingLine& o : reg.outstanding) noteNames.emplace(o.note->id, "");
  for (const auto& [id, name] : reg.destinations) {
    if (const auto f = noteNames.find(id); f != noteNames.end()) f->second = name;
  }
  std::vector<Booking> open;
  for (Booking& b : EquipmentService(st.ctx->db()).bookings(scope.businessId)) {
    if (b.open()) open.push_back(std::move(b));
  }

  // A lane over the days of this week it touches, or nothing when it misses the week.
  auto lane = [&](const std::string& from, const std::string& to, json fields) -> json {
    // The bounds are compared as text, which holds for YYYY-MM-DD, and FOR_EVER sorts after any
    // week shown.
    if (!data::isCalendarDate(from) || from > sundayText || to < mondayText) return nullptr;
    const std::string first = std::max(from, mondayText);
    const std::string last = std::min(to, sundayText);
    // Also drops a span whose end comes before its start, such as Thursday to Tuesday of the same
    // week.
    if (last < first) return nullptr;
    // Both days count, hence the 1 added below. A span from the Thursday before to this Wednesday
    // is cut to start on Monday: fromDay 0, days 2 - 0 + 1 = 3.
    fields["fromDay"] = dayNumber(first) - monday;
    fields["days"] = dayNumber(last) - dayNumber(first) + 1;
    return fields;
  };

  json rows = json::array();
  std::vector<const Equipment*> active;
  for (const EquipmentRow& r : reg.rows) {
    const Equipment& e = r.item;
    if (e.retired()) continue;
    active.push_back(&e);
    json lanes = json::array();
    for (const OutstandingLine& o : r.where.out) {
      const DispatchNote& n = *o.note;
      // Something due back today is not yet late.
      const bool overdue = n.dueBackOn && *n.dueBackOn < scope.today;
      // An overdue line runs on past its due day, because the item is still out; it would
      // otherwise vanish from the weeks after. An unreadable due date is treated like none.
      const bool openEnded = !n.dueBackOn || !data::isCalendarDate(*n.dueBackOn) || overdue;
      // Counted items show how many are still out, so 12 out reads "12: " before the destination.
      std::string text = e.counted() ? std::to_string(o.outstanding) + ": " : "";
      text += noteNames[n.id];
      if (overdue) text += ", overdue";
      // The first ten characters of outAt are its day. Text too short to be a date gives no lane
      // at all. Any destination other than a contract or repair is drawn as a customer's.
      json l = lane(n.outAt.substr(0, std::min<std::size_t>(10, n.outAt.size())), openEnded ? FOR_EVER : *n.dueBackOn,
                    {{"key", "line-" + o.line->id},
                     {"kind", n.destKind == "contract" || n.destKind == "repair" ? n.destKind : "customer"},
                     {"booked", false},
                     {"late", overdue},
                     {"text", text},
                     {"title", n.number},
                     {"cancel", nullptr}});
      // A lane that misses the week is null and must not reach the screen.
      if (!l.is_null()) lanes.push_back(std::move(l));
    }
    for (const Booking& b : open) {
      if (b.equipmentId != e.id) continue;
      std::string whom;
      // What is neither for a customer nor for a contract is named by its site, as it has no
      // register entry to look up.
      if (b.destKind == "customer") {
        whom = lookUp(customers, b.customerId, "a customer");
      } else if (b.destKind == "contract") {
        whom = lookUp(contracts, b.contractId, "our own site");
      } else {
        whom = b.site.value_or("elsewhere");
      }
      json cancel = nullptr;
      if (editor) {
        cancel = {{"label", "x"},
                  {"confirm", "Cancel this booking?"},
                  {"doneText", "Booking cancelled."},
                  {"request", {{"action", "cancelBooking"}, {"args", json::array({b.id})}}}};
      }
      // A booking for somewhere else also takes the customer kind. The quantity appears only above
      // one, as "Booked 3: ".
      json l = lane(b.fromOn, b.toOn,
                    {{"key", "booking-" + b.id},
                     {"kind", b.destKind == "contract" ? "contract" : "customer"},
                     {"booked", true},
                     {"late", false},
                     {"text", "Booked" + (b.qty > 1 ? " " + std::to_string(b.qty) : std::string()) + ": " + whom},
                     {"title", nullptr},
                     {"cancel", cancel}});
      if (!l.is_null()) lanes.push_back(std::move(l));
    }
    rows.push_back({{"id", e.id},
                    {"fleet", e.fleetNo},
                    {"sub", e.counted() ? std::to_string(e.qtyOwned) + " in all" : e.name},
                    {"lanes", lanes}});
  }
  view["rows"] = rows;
  view["emptyText"] = active.empty() ? json("No equipment to book yet.") : json(nullptr);
  view["bookLabel"] = editor && !active.empty() ? json("Book equipment") : json(nullptr);
  // Past this point active has at least one item, which active.front() below depends on.
  if (!editor || active.empty()) return view;

  // The booking form, with what is typed over its defaults.
  const json& typed = a.contains("typed") && a["typed"].is_object() ? a["typed"] : json::object();
  // Only a missing or non-text entry takes the default. An empty string counts as typed, so a box
  // the user cleared stays cleared when the form is redrawn.
  auto value = [&](const char* key, const std::string& otherwise) {
    return typed.contains(key) && typed[key].is_string() ? typed[key].get<std::string>() : otherwise;
  };
  json items = json::array();
  // Stays on the first item when the typed id is not among the active ones, for instance because
  // it has been retired.
  const Equipment* chosen = active.front();
  const std::string chosenId = value("equipmentId", chosen->id);
  for (const Equipment* e : active) {
    items.push_back({{"value", e->id}, {"label", e->fleetNo + ", " + e->name}});
    if (e->id == chosenId) chosen = e;
  }
  // An unknown destination becomes "contract", so the select and the branches below see one of the
  // three known values.
  const std::string destKind = [&] {
    const std::string k = value("destKind", "contract");
    return k == "customer" || k == "other" ? k : std::string("contract");
  }();
  json fields = json::array();
  json equipment = formField("equipmentId", "Equipment", chosen->id, "", "select");
  equipment["options"] = items;
  fields.push_back(equipment);
  // Depends on the item chosen, so choosing another item can add or remove this field.
  if (chosen->counted()) fields.push_back(formField("qty", "How many", value("qty", "1")));
  fields.push_back(formField("from", "From", value("from", scope.today), "", "date"));
  // Both ends count, so the default booking lasts three days.
  fields.push_back(formField("to", "To", value("to", dayText(today + 2)), "", "date"));
  json dest = formField("destKind", "For", destKind, "", "select");
  dest["options"] = json::array({{{"value", "contract"}, {"label", "Our own site"}},
                                 {{"value", "customer"}, {"label", "Hire to a customer"}},
                                 {{"value", "other"}, {"label", "Somewhere else"}}});
  fields.push_back(dest);
  if (destKind == "customer") {
    json f = formField("customerId", "Customer", value("customerId", reg.customers.empty() ? "" : reg.customers.front().id),
                       "", "select");
    f["options"] = choicesOf(reg.customers);
    fields.push_back(f);
  } else if (destKind == "contract") {
    json f = formField("contractId", "Contract", value("contractId", reg.contracts.empty() ? "" : reg.contracts.front().id),
                       "", "select");
    f["options"] = choicesOf(reg.contracts);
    fields.push_back(f);
  }
  fields.push_back(formField("site", "Site", value("site", ""), "Where it goes"));
  view["form"] = {{"fields", fields}, {"cancelLabel", "Cancel"}, {"submitLabel", "Book it"}};
  // Without the send flag the call only redraws the form with what has been typed so far.
  if (!args::flag(a, "send").value_or(false)) return view;

  json booking{{"equipmentId", chosen->id}, {"destKind", destKind}};
  // An item that is not counted is booked as one, whatever quantity was typed.
  std::int64_t qty = 1;
  if (chosen->counted()) {
    // What is not a whole number goes as none at all, which the booking refuses with its sentence.
    const std::string t = base::trimmed(value("qty", "1"));
    // At most nine digits get through, so std::stoll cannot overflow. "2.5", "-1" and an empty box
    // all go as 0.
    qty = !t.empty() && t.size() < 10 && t.find_first_not_of("0123456789") == std::string::npos ? std::stoll(t) : 0;
  }
  booking["qty"] = qty;
  // Reads back the fields just built, so what is sent is what the form shows, defaults included,
  // and only the fields this destination has. The three keys left out were set above from checked
  // values.
  for (const json& f : fields) {
    const std::string key = f["key"];
    if (key != "equipmentId" && key != "qty" && key != "destKind") booking[key] = base::trimmed(f["value"].get<std::string>());
  }
  view["request"] = {{"action", "saveBooking"}, {"args", json::array({booking})}};
  view["doneText"] = "Booked.";
  return view;
}

}  // namespace kestro::plant
