/*
 * Builds the Equipment page's register tab, and the printable labels, as JSON that is ready to lay
 * out. Both views first work out the business from the state and test the reader's permissions.
 * The register view then takes the held register, filters its rows by the search text, words each
 * row, and adds the opened item's section when one is asked for. The labels view reads the items
 * from the database instead and hands them to the label writer. Nothing is written to the store.
 */
#include "app/plant/ui/equipment_screen.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "app/data/dates.h"
#include "app/data/permissions.h"
#include "app/plant/equipment.h"
#include "app/plant/equipment_labels.h"
#include "app/plant/equipment_writes.h"
#include "base/json_args.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

constexpr const char* INTRO =
    "Every machine and counted item, owned or hired in, and where it is: worked from the dispatch and return notes, "
    "so the register and the notes always agree. Hire equipment is kept apart from the shop's stock and is never "
    "sold from the till.";

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Any one of the three permissions opens the register. Accounting is missing from mayEdit, so
// someone with accounting alone sees the register but gets no add buttons and no item actions.
bool mayRead(const state::StoreState& st) {
  return data::hasPermission(st.currentStaff, "stock") || data::hasPermission(st.currentStaff, "estimates") ||
         data::hasPermission(st.currentStaff, "accounting");
}
bool mayEdit(const state::StoreState& st) {
  return data::hasPermission(st.currentStaff, "stock") || data::hasPermission(st.currentStaff, "estimates");
}

// Empty when there is no context or no business in the work scope. The views use st.ctx freely
// afterwards, so this test has to come first. Today's date is taken from the state's clock, which
// lets a set clock decide what counts as today.
std::optional<PlantScope> scopeOf(const state::StoreState& st) {
  if (!st.ctx) return std::nullopt;
  const data::WorkScope work = state::workScope(st);
  if (!work.hasBusiness()) return std::nullopt;
  return PlantScope{*work.businessId, std::nullopt, work.staffId, data::todayLocal(st.clock())};
}

json pill(std::string_view tone, std::string text) { return {{"tone", tone}, {"text", std::move(text)}}; }

// The fallback covers both an unset id and an id that is not in the list, so a supplier missing
// from the list still reads as "a supplier".
std::string nameIn(const std::vector<NamedRow>& rows, const OptText& id, const char* otherwise) {
  if (id) {
    for (const NamedRow& r : rows) {
      if (r.id == *id) return r.name;
    }
  }
  return otherwise;
}

// Empty parts are skipped along with their separator: "A", "" and "serial 12" joined by ", " give
// "A, serial 12".
std::string joined(const std::vector<std::string>& parts, const char* by) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += by;
    out += p;
  }
  return out;
}

// A counted item is described by its quantity, a single one by make, model and serial number. For
// 200 hired-in tubes with the supplier's reference R7 the text is "Counted, 200 hired in; hired in
// from a supplier, their R7" when the supplier is not found. The semicolon keeps the count apart
// from the supplier part, which has a comma of its own.
std::string itemText(const Equipment& e, const std::vector<NamedRow>& suppliers) {
  std::string text;
  if (e.counted()) {
    text = "Counted, " + std::to_string(e.qtyOwned) + (e.owned ? " owned" : " hired in");
  } else {
    text = joined({e.make.value_or(""), e.model.value_or(""), e.serialNo ? "serial " + *e.serialNo : ""}, ", ");
  }
  if (!e.owned) {
    std::string hired = "hired in from " + nameIn(suppliers, e.supplierId, "a supplier");
    if (e.supplierRef) hired += ", their " + *e.supplierRef;
    text = joined({text, hired}, e.counted() ? "; " : ", ");
  }
  return text;
}

// The search text must already be in lower case, as only the fields are lowered here. It may sit
// anywhere in a field, so "d1" finds both D1 and D12; an empty search matches everything.
bool matches(const Equipment& e, const std::string& q) {
  if (q.empty()) return true;
  for (const OptText& field : {OptText(e.fleetNo), OptText(e.name), e.make, e.model, e.serialNo}) {
    if (field && lower(*field).find(q) != std::string::npos) return true;
  }
  return false;
}


// Expects the date in the first ten characters and the hour and minute in the five after a
// one-character separator; anything beyond them is dropped. A shorter text, or one that does not
// start with a real date, is shown as it stands.
std::string whenText(const std::string& minute) {
  if (minute.size() < 16 || !data::isCalendarDate(minute.substr(0, 10))) return minute;
  return data::formatDate(minute.substr(0, 10)) + " " + minute.substr(11, 5);
}

// The item opened from the register: its heading, where it is, and its history of notes,
// services and bookings ahead.
json itemSection(const state::StoreState& st, const PlantScope& scope, const EquipmentRegisterView& reg,
                 const std::string& id, bool editor) {
  // An id with no detail gives null, so the page gets an item member that is null and not a
  // half-filled section.
  const auto d = equipmentDetail(st.ctx->db(), scope, reg, id);
  if (!d) return nullptr;
  const Equipment& e = d->row.item;
  // A copy of its own, because operator[] below adds an empty name for a note that has no
  // destination and the register is const.
  std::unordered_map<std::string, std::string> names(reg.destinations.begin(), reg.destinations.end());
  std::string state(equipmentStateLabel(d->row.where.state).text);
  // Names the first outstanding note only. A retired item shows its state alone, even if a line is
  // still recorded as out.
  if (!d->row.where.out.empty() && !e.retired()) {
    const DispatchNote& n = *d->row.where.out.front().note;
    state += ": " + names[n.id] + ", " + n.number;
  }
  if (e.counted()) state += "; " + std::to_string(d->row.where.inYard) + " in the yard";
  json rows = json::array();
  for (const HistoryEntry& h : d->history) {
    json back = json::array();
    // Several returns may carry a meter reading; the last one in the list wins, and a return
    // without a reading does not clear an earlier one.
    OptInt hoursIn;
    for (const auto& [line, note] : h.returns) {
      std::string text = (note ? note->number + ", " + whenText(note->backAt) : std::string("a return"));
      if (e.counted()) text += ": " + std::to_string(line->qty);
      back.push_back(text);
      if (line->hoursInTenths) hoursIn = line->hoursInTenths;
    }
    // Written-off units are listed among the returns, as they too account for units that are no
    // longer outstanding.
    if (h.lost > 0) back.push_back(std::to_string(h.lost) + " written off");
    json still = nullptr;
    if (h.outstanding > 0) still = pill("warn", e.counted() ? std::to_string(h.outstanding) + " still out" : "still out");
    std::string hours;
    // The reading on return is shown only beside a reading at dispatch; without hours out the cell
    // stays empty.
    if (h.line->hoursOutTenths) {
      hours = formatTenths(h.line->hoursOutTenths) + " out";
      if (hoursIn) hours += ", " + formatTenths(hoursIn) + " in";
    }
    rows.push_back({{"note", h.note->number},
                    {"out", whenText(h.note->outAt)},
                    {"back", back},
                    {"stillOut", still},
                    {"where", std::string(destinationLabel(h.note->destKind)) + ": " + h.destination},
                    {"qty", h.line->qty},
                    {"hours", hours}});
  }
  // Services share the notes' columns: the service date goes under Out and its notes under Where,
  // with no quantity. They follow all the dispatch notes and are not merged in by date.
  for (const EquipmentServiceRow& s : d->services) {
    rows.push_back({{"note", "Service"},
                    {"out", data::isCalendarDate(s.onDate) ? data::formatDate(s.onDate) : s.onDate},
                    {"back", json::array()},
                    {"stillOut", nullptr},
                    {"where", s.notes.value_or("")},
                    {"qty", nullptr},
                    {"hours", formatTenths(s.hoursTenths)}});
  }
  // The first booking brings the opening words and later ones a semicolon, so two bookings of a
  // counted item read "Booked ahead: A to B, 20; C to D, 5." with dates for the letters.
  std::string booked;
  for (const Booking& b : d->bookings) {
    booked += (booked.empty() ? "Booked ahead: " : "; ") + data::formatDate(b.fromOn) + " to " + data::formatDate(b.toOn);
    if (e.counted()) booked += ", " + std::to_string(b.qty);
  }
  if (!booked.empty()) booked += ".";
  json actions = json::array();
  // An item that has left offers no actions, whoever is looking.
  if (editor && !e.retired()) {
    actions.push_back({{"id", "service"}, {"label", "Record a service"}});
    // Taking an item out is for stock or accounting: an estimator who edits is not offered it.
    if (data::hasPermission(st.currentStaff, "stock") || data::hasPermission(st.currentStaff, "accounting")) {
      actions.push_back({{"id", "retire"}, {"label", e.owned ? "Sold or scrapped" : "Gone back to its owner"}});
    }
  }
  return {{"id", e.id},
          {"actions", actions},
          {"printLabel", {{"label", "Print its label"}, {"ids", json::array({e.id})}}},
          {"backLabel", "All equipment"},
          {"heading", e.fleetNo + ", " + e.name},
          {"stateText", state},
          {"historyTitle", "Its history"},
          {"historyColumns", json::array({"Note", "Out", "Back", "Where", "Qty", "Hours"})},
          {"history", rows},
          {"historyEmpty", d->history.empty() ? json("Not out on a note yet.") : json(nullptr)},
          {"booked", booked.empty() ? json(nullptr) : json(booked)}};
}

}  // namespace

json equipmentScreenView(const state::StoreState& st, const json& a) {
  // The refused view is just this title and allowed false. The permission test returns before the
  // register is fetched, so no counts or names reach someone who may not read it.
  json view{{"title", "Equipment"}, {"allowed", false}};
  const auto scope = scopeOf(st);
  if (!scope || !mayRead(st)) return view;
  view["allowed"] = true;
  const bool editor = mayEdit(st);
  view["editor"] = editor;
  view["intro"] = INTRO;
  view["tabs"] = json::array({{{"id", "register"}, {"label", "Register"}}, {{"id", "bookings"}, {"label", "Bookings"}}});
  view["searchHint"] = "Scan a label, or search by fleet number, make or serial";
  view["showRetiredLabel"] = "Show what has left";
  view["columns"] = json::array({"Fleet no.", "Item", "Where it is", "Due back", "Hours", "Service", ""});

  // The register belongs to held, and reg only refers to it, so held must stay in scope to the end
  // of the function.
  const auto held = heldEquipmentRegister(st.ctx->database, *scope);
  const EquipmentRegisterView& reg = *held;
  // Only what is out is named in the rows: five years of notes are not copied on each keystroke.
  std::unordered_map<std::string, std::string> names;
  // The first pass sets the keys from what is out, the second fills in names for those keys alone.
  // Two lines on one note share a key, and a note with no destination keeps an empty name.
  for (const OutstandingLine& o : reg.outstanding) names.emplace(o.note->id, "");
  for (const auto& [noteId, name] : reg.destinations) {
    if (const auto f = names.find(noteId); f != names.end()) f->second = name;
  }
  view["counts"] = json::array({
      {{"label", "In the yard"}, {"value", reg.counts.yard}},
      {{"label", "Out on hire"}, {"value", reg.counts.hire}},
      {{"label", "On our own sites"}, {"value", reg.counts.site}},
      {{"label", "In for repair"}, {"value", reg.counts.repair}},
      {{"label", "Overdue back"}, {"value", reg.counts.overdue}, {"tone", reg.counts.overdue > 0 ? "bad" : ""}},
  });
  json alerts = json::array();
  for (const PlantAlert& al : reg.alerts) alerts.push_back({{"id", al.id}, {"tone", al.tone}, {"text", al.text}});
  view["alerts"] = alerts;

  // The scan is unpacked from the text as it was sent and lowered afterwards, because matches and
  // the exact test both need lower case.
  const std::string query = lower(fleetNoFromScan(args::textOr(a, "query")));
  const bool showRetired = args::flag(a, "showRetired").value_or(false);
  json rows = json::array();
  json labelIds = json::array();
  OptText exact;
  for (const EquipmentRow& r : reg.rows) {
    const Equipment& e = r.item;
    if ((e.retired() && !showRetired) || !matches(e, query)) continue;
    // A whole fleet number, not a part: "d1" lists D12 as well but marks only D1. A retired item
    // hidden by the filter above cannot become the exact match.
    if (!query.empty() && lower(e.fleetNo) == query) exact = e.id;
    json where = json::array();
    json state = nullptr;
    // Counted units can be in several places at once, so they get a yard line and one line for
    // each outstanding note, with no state pill. A single machine, or anything retired, has one
    // state and takes the pill instead.
    if (e.counted() && !e.retired()) {
      where.push_back(std::to_string(r.where.inYard) + " in the yard");
      for (const OutstandingLine& o : r.where.out) {
        where.push_back(std::to_string(o.outstanding) + " " + lower(std::string(destinationLabel(o.note->destKind))) +
                        ", " + names[o.note->id] + ", " + o.note->number);
      }
    } else {
      const Tone t = equipmentStateLabel(r.where.state);
      state = pill(t.tone, std::string(t.text));
      if (!r.where.out.empty() && !e.retired()) {
        where.push_back(names[r.where.out.front().note->id] + ", " + r.where.out.front().note->number);
      }
    }
    json due = nullptr;
    // A due date from the dispatch side comes first. Failing that, a hired-in item still here
    // shows when its own hire ends, provided the stored text is a real date.
    if (r.dueBack) {
      due = pill(r.overdue ? "bad" : "info", data::formatDate(*r.dueBack) + (r.overdue ? ", late" : ""));
    } else if (!e.owned && !e.retired() && e.offHireDueOn && data::isCalendarDate(*e.offHireDueOn)) {
      due = pill("grey", "off hire " + data::formatDate(*e.offHireDueOn));
    }
    rows.push_back({{"id", e.id},
                    {"fleet", e.fleetNo},
                    {"name", e.name},
                    {"sub", itemText(e, reg.suppliers)},
                    {"state", state},
                    {"where", where},
                    {"dueBack", due},
                    {"hours", formatTenths(e.hoursTenths)},
                    {"service", r.service ? pill(r.service->tone, r.service->text) : json(nullptr)}});
    // Filled inside the filtered loop, so the print button covers the owned items currently
    // listed. Hired-in ones are left out here, though an opened item offers its own label either
    // way.
    if (e.owned) labelIds.push_back(e.id);
  }
  view["rows"] = rows;
  // The opened item is looked up by id and not among the filtered rows, so it stays open while the
  // search changes.
  if (const auto open = args::text(a, "open"); open && !open->empty()) view["item"] = itemSection(st, *scope, reg, *open, editor);
  view["openLabel"] = "Open";
  view["exactId"] = exact ? json(*exact) : json(nullptr);
  if (rows.empty()) {
    // The first text is for a register with no rows at all. If the only items are retired and
    // hidden, the answer is "Nothing matches."
    view["emptyText"] = reg.rows.empty() ? "No equipment yet. Add each machine with its fleet number, and counted items "
                                           "such as scaffold tubes with how many there are."
                                         : "Nothing matches.";
  }
  view["buttons"] = editor ? json::array({{{"id", "hiredIn"}, {"label", "Hired in from a supplier"}},
                                          {{"id", "add"}, {"label", "Add equipment"}}})
                           : json::array();
  view["printLabels"] = {{"label", "Print labels"}, {"enabled", !labelIds.empty()}, {"ids", labelIds}};
  return view;
}

json equipmentLabelsView(const state::StoreState& st, const json& a) {
  const auto scope = scopeOf(st);
  if (!scope || !mayRead(st)) return nullptr;
  const json& given = a;
  const bool sheet = args::flag(given, "sheet").value_or(false);
  std::vector<std::string> ids;
  if (given.is_object() && given.contains("ids") && given["ids"].is_array()) {
    // Entries that are not text are skipped, and one bad id does not spoil the rest.
    for (const json& id : given["ids"]) {
      if (id.is_string()) ids.push_back(id.get<std::string>());
    }
  }
  EquipmentService svc(st.ctx->db());
  std::vector<Equipment> items;
  // Starting from the business's own list means an id from another business finds nothing, an id
  // sent twice prints once, and the labels come in the list's order and not in the order asked
  // for.
  for (Equipment& e : svc.list(scope->businessId)) {
    if (std::find(ids.begin(), ids.end(), e.id) != ids.end()) items.push_back(std::move(e));
  }
  if (items.empty()) return nullptr;
  const auto& business = st.context->business;
  std::string name;
  // The trading name is preferred when it is set and not empty, then the business name; with no
  // business record the name stays empty.
  if (business) name = business->tradingName && !business->tradingName->empty() ? *business->tradingName : business->name;
  const LabelLayout layout = sheet ? LabelLayout::A4Sheet : LabelLayout::OnePerPage;
  return {{"html", equipmentLabelsHtml(items, name, layout)}, {"jobName", labelsJobName(items, layout)}};
}

}  // namespace kestro::plant
