/*
 * Lays out the equipment dispatch screen as JSON: the list of notes with one opened, the forms for
 * sending out, taking back and writing off, and the note prints. Each view first works out the
 * person's scope and checks a permission, then reads the register or the notes through held
 * copies. The three forms are stateless: the page sends back what was typed, and the same function
 * either redraws the form from it or, when asked to send, answers with a request naming an action
 * and its arguments. That action is not run here, and its result comes back to the screen as
 * "done", which is turned into the message shown.
 */
#include "app/plant/ui/dispatch_screen.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/permissions.h"
#include "app/plant/equipment.h"
#include "app/plant/jobs_service.h"
#include "app/plant/notes.h"
#include "app/plant/notes_print.h"
#include "app/plant/ui/plant_forms.h"
#include "app/plant/ui/plant_scope.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

constexpr const char* DISPATCH_INTRO =
    "Equipment goes out on a dispatch note and comes back on a return note, timed to the minute. The times are what "
    "hire is charged from, so a note is never changed once written: a mistake is put right by returning it and "
    "sending it out again.";
constexpr std::int64_t DAY_MS = 86'400'000;

bool allowedTo(const state::StoreState& st, const char* p) { return data::hasPermission(st.currentStaff, p); }
// Three rights built from three permissions: stock has all of them, estimates reads and writes
// notes but may not write equipment off, and accounting reads notes and writes off but may not
// write a note. The views and the labels they offer test the same helpers, so a changed rule has
// to be changed here to keep buttons and forms in step.
bool mayReadNotes(const state::StoreState& st) { return allowedTo(st, "stock") || allowedTo(st, "estimates") || allowedTo(st, "accounting"); }
bool mayWriteNotes(const state::StoreState& st) { return allowedTo(st, "stock") || allowedTo(st, "estimates"); }
bool mayWriteOff(const state::StoreState& st) { return allowedTo(st, "stock") || allowedTo(st, "accounting"); }

std::string lowerCase(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for a negative char other than EOF, which a byte
  // above 127 becomes where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Text that is not a calendar day is shown as it stands, so an odd stored value still appears
// instead of being put through the formatter.
std::string dayText(const std::string& day) { return data::isCalendarDate(day) ? data::formatDate(day) : day; }
std::string minuteText(const std::string& at) { return minuteDay(at) + " " + minuteTime(at); }

const json& member(const json& o, const char* key) {
  // The function returns a reference, so a missing key needs something that outlives the call: one
  // shared null. The key is tested first because operator[] on a const json object must not be
  // given a key that is absent. What comes back otherwise points into the caller's arguments,
  // which have to live as long as it is used.
  static const json none;
  return o.is_object() && o.contains(key) ? o[key] : none;
}

// The default stands in only when the key is missing or is not a string. A field the person
// cleared arrives as an empty string and stays empty, so a due-back day that was rubbed out is not
// filled in again with next week.
std::string typedText(const json& typed, const char* key, const std::string& otherwise = "") {
  if (!typed.is_object() || !typed.contains(key) || !typed[key].is_string()) return otherwise;
  return typed[key].get<std::string>();
}

std::string tradingNameOf(const state::StoreState& st) {
  const auto& b = st.context->business;
  if (!b) return "";
  // The trading name may be unset or set but empty; both fall back to the business name.
  return b->tradingName && !b->tradingName->empty() ? *b->tradingName : b->name;
}

std::string currencyOf(const state::StoreState& st) {
  const auto& b = st.context->business;
  return b ? b->baseCurrency : "USD";
}

// The pointer is into the caller's list, so it is good only while that list is held. Null means no
// note has the id, and callers turn that into an empty answer.
const DispatchView* findNote(const std::vector<DispatchView>& list, const std::string& id) {
  for (const DispatchView& v : list) {
    if (v.note.id == id) return &v;
  }
  return nullptr;
}

// A line can lack its equipment record. It is then shown as "?" here, and the return form leaves
// it out altogether.
std::string lineFleet(const DispatchLineView& l) { return l.equipment ? l.equipment->fleetNo : "?"; }

json phoneEvidence(const OptText& fromPhone, const OptText& signedBy, const OptText& signedAt, const OptText& signature,
              const char* kind, const std::string& id, std::int64_t photos) {
  // A stored signature counts only if it can be turned into a path; one that gives no path is
  // treated as not signed when deciding whether there is evidence.
  const std::optional<std::string> drawn = signature ? signaturePath(*signature) : std::nullopt;
  // Null tells the page there is nothing to show. The signing time is not tested, because it is
  // only ever written after a name and means nothing on its own. With just a drawing or
  // photographs the answer is given with an empty text.
  if (!fromPhone && !signedBy && !drawn && photos == 0) return nullptr;
  std::string text;
  if (fromPhone) text = "Made on " + *fromPhone;
  if (signedBy) {
    // The separator depends on what came before: with both parts the text reads "Made on Yard 2.
    // Signed for by the foreman", and with the name alone it starts at "Signed for by".
    text += (text.empty() ? "Signed for by " : ". Signed for by ") + *signedBy;
    if (signedAt) text += ", " + minuteText(*signedAt);
  }
  return {{"text", text},
          // The drawing the printed note carries, laid out by the page, 48 px high.
          {"signature", drawn ? json({{"viewBox", "0 0 1000 400"}, {"path", *drawn}, {"height", 48}}) : json(nullptr)},
          {"photos", photos > 0 ? json({{"kind", kind},
                                          {"id", id},
                                          {"count", photos},
                                          {"label", std::to_string(photos) + (photos == 1 ? " photograph" : " photographs")}})
                         : json(nullptr)}};
}

std::string whatLine(const DispatchLineView& l) {
  std::string t = lineFleet(l);
  if (l.line.qty > 1) t += " x " + std::to_string(l.line.qty);
  // The remainder is said only when a line is partly out. Ten sent with four outstanding reads
  // "F12 x 10, 4 still out"; with all ten out, or none, it is just "F12 x 10", and the row's stage
  // tells those two apart.
  if (l.outstanding > 0 && l.outstanding < l.line.qty) t += ", " + std::to_string(l.outstanding) + " still out";
  return t;
}

// This sum is the one test of whether a note is finished: at zero the screen leaves it out of the
// "Still out" list, marks it "All back" and stops offering to record a return.
std::int64_t outOnNote(const DispatchView& v) {
  std::int64_t n = 0;
  for (const DispatchLineView& l : v.lines) n += l.outstanding;
  return n;
}

json noteDetail(const state::StoreState& st, const DispatchView& v, const std::map<std::string, std::int64_t>& photos) {
  const DispatchNote& n = v.note;
  // Dispatch notes and return notes are looked up in the same map by their ids. A note with no
  // photographs has no entry, which counts as zero.
  auto photosOf = [&](const std::string& id) {
    const auto f = photos.find(id);
    return f == photos.end() ? std::int64_t{0} : f->second;
  };
  std::string outLine = "Out " + minuteText(n.outAt);
  if (n.dueBackOn) outLine += ", due back " + dayText(*n.dueBackOn);
  if (n.site) outLine += ", at " + *n.site;
  if (n.driver) outLine += ", delivered by " + *n.driver;
  if (n.vehicle) outLine += " on " + *n.vehicle;
  outLine += ".";
  if (n.notes) outLine += " " + *n.notes;

  const bool writeOff = mayWriteOff(st);
  json lines = json::array();
  for (const DispatchLineView& l : v.lines) {
    std::vector<std::string> cond;
    if (l.line.fuel) cond.push_back("fuel " + *l.line.fuel);
    if (l.line.condition) cond.push_back(*l.line.condition);
    std::string condition;
    // Joins only the parts that were filled in, so fuel "full" with condition "Good" reads "fuel
    // full, Good" and a line with neither gives an empty cell without a stray comma.
    for (const std::string& c : cond) condition += (condition.empty() ? "" : ", ") + c;
    lines.push_back({{"id", l.line.id},
                     {"item", lineFleet(l)},
                     {"out", l.line.qty},
                     {"back", l.back},
                     {"lost", l.lost},
                     {"stillOut", l.outstanding},
                     {"hours", formatTenths(l.line.hoursOutTenths)},
                     {"condition", condition},
                     {"writeOffLabel", writeOff && l.outstanding > 0 ? json("Never came back") : json(nullptr)}});
  }
  // A return line carries only the id of the dispatch line it answers, so the item's fleet number
  // is found through this index. It holds pointers into the note's own lines, which are not
  // changed while it is in use.
  std::unordered_map<std::string, const DispatchLineView*> byLine;
  for (const DispatchLineView& l : v.lines) byLine.emplace(l.line.id, &l);
  json returns = json::array();
  for (const ReturnView& r : v.returns) {
    json rl = json::array();
    for (const ReturnLine& l : r.lines) {
      const auto d = byLine.find(l.dispatchLineId);
      std::string t = d == byLine.end() ? "?" : lineFleet(*d->second);
      // Builds one sentence a line from what applies: three back with one damaged and sent to
      // repair, in condition "bent", reads "F12 x 3, 1 damaged, to repair: bent".
      if (l.qty > 1) t += " x " + std::to_string(l.qty);
      if (l.hoursInTenths) t += ", " + formatTenths(l.hoursInTenths) + " h";
      if (l.qtyDamaged > 0) t += ", " + std::to_string(l.qtyDamaged) + " damaged";
      if (l.toRepair) t += ", to repair";
      if (l.condition) t += ": " + *l.condition;
      rl.push_back(t);
    }
    returns.push_back({{"id", r.note.id},
                       {"number", r.note.number},
                       {"collected", r.note.collectedBy ? json("collected by " + *r.note.collectedBy) : json(nullptr)},
                       {"evidence", phoneEvidence(r.note.fromPhone, r.note.signedBy, std::nullopt, r.note.signature,
                                             "return", r.note.id, photosOf(r.note.id))},
                       {"back", minuteText(r.note.backAt)},
                       {"lines", rl},
                       {"printLabel", "Print"}});
  }
  return {{"id", n.id},
          {"number", n.number},
          {"heading", n.number + ": " + lowerCase(destinationLabel(n.destKind)) + ", " + v.destination},
          {"printLabel", "Print the dispatch note"},
          {"agreementLabel", n.destKind == "customer" ? json("Print the hire agreement") : json(nullptr)},
          {"evidence", phoneEvidence(n.fromPhone, n.signedBy, n.signedAt, n.signature, "dispatch", n.id, photosOf(n.id))},
          {"outLine", outLine},
          {"columns", json::array({"Item", "Out", "Back", "Written off", "Still out", "Hours out", "Condition out", ""})},
          {"lines", lines},
          {"returnsTitle", "Return notes"},
          {"returns", returns},
          {"recordLabel", mayWriteNotes(st) && outOnNote(v) > 0 ? json("Record what has come back") : json(nullptr)},
          {"backLabel", "All notes"}};
}

// Takes {kind, result} as the page hands it back after an action. A result that is missing, not an
// object or not ok gives an empty string, and so does an unknown kind; the screen then shows no
// message, so a failure has to be reported elsewhere.
std::string doneText(const state::StoreState& st, const json& done) {
  const std::string kind = args::textOr(done, "kind");
  // The conditional yields a json value, not a reference into the argument, and binding it to a
  // const reference keeps that temporary alive to the end of the function.
  const json& r = done.is_object() && done.contains("result") ? done["result"] : json(nullptr);
  if (!r.is_object() || !r.value("ok", false)) return "";
  if (kind == "dispatch") return args::textOr(r, "number") + " written. Print it to go with the equipment.";
  if (kind == "return") {
    std::string t = args::textOr(r, "number") + " written.";
    if (const auto repair = args::text(r, "repairNumber")) {
      t += " What came back damaged went straight to repair on " + *repair + ".";
    }
    return t;
  }
  if (kind == "writeOff") {
    const json& a = r.contains("asset") ? r["asset"] : json(nullptr);
    if (a.is_object()) {
      const std::string description = args::textOr(a, "description");
      // "whole" decides the wording: true means the entire fixed asset was disposed of, false or
      // absent that only a part was split off first. The cost and loss that follow are in minor
      // units, and a missing figure is shown as zero.
      std::string t = a.value("whole", false)
                          ? "Written off. Its fixed asset, " + description + ", is disposed of"
                          : "Written off. The part written off is split from its fixed asset, " + description +
                                ", and disposed of";
      const std::string currency = currencyOf(st);
      return t + ": cost " + data::formatMoney(a.value("costMinor", std::int64_t{0}), currency) +
             " out of the books, a loss of " + data::formatMoney(a.value("lossMinor", std::int64_t{0}), currency) +
             " after the depreciation charged.";
    }
    // Without an asset in the result, the books are mentioned only if the result says the item is
    // not in the register. Otherwise the message keeps to the count, claiming nothing about the
    // books.
    if (r.value("notInRegister", false)) {
      return "Written off. The count owned is lower. It is not linked to the fixed asset register, so nothing in the "
             "books has moved.";
    }
    return "Written off. The count owned is lower.";
  }
  return "";
}

// A whole number typed into a form, sent on as the domain reads it.
json wholeOrText(const std::string& typed) {
  // The text is only trimmed, not checked or converted: " 3 " goes on as the string "3" and a
  // blank as null. Judging whether it is a number is left to the action that receives it.
  const std::string t = base::trimmed(typed);
  if (t.empty()) return nullptr;
  return t;
}

// Keeps "nothing typed" apart from "typed but unreadable": blank is null, a reading is its number
// of tenths, and anything else is the string "bad", which cannot pass for a number. Both forms
// already stop with an error on an unreadable reading before they use this for a line they send.
json tenthsOrBad(const OptInt& tenths, const std::string& typed) {
  if (base::trim(typed).empty()) return nullptr;
  return tenths ? json(*tenths) : json("bad");
}

}  // namespace

// Reads a typed sum of money into cents with three outcomes: nothing given, bad, or an amount.
// "1,250.5" loses its comma, splits into 1250 and 5, and gives 125000 + 50 = 125050. Callers must
// look at bad before cents, and at given where blank differs from zero.
TypedAmount parseAmount(std::string_view typed) {
  std::string s;
  // Commas are dropped wherever they stand, so their grouping is not checked, and a lone comma
  // counts as nothing typed.
  for (char c : base::trim(typed)) {
    if (c != ',') s += c;
  }
  TypedAmount out;
  if (s.empty()) return out;
  out.given = true;
  const auto dot = s.find('.');
  const std::string whole = s.substr(0, dot);
  const std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  auto digits = [](const std::string& d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Thirteen whole digits at most keeps the later multiplication by 100 well inside 64 bits, and
  // the digit test must come before std::stoll, which throws on text it cannot read. A minus sign
  // is not a digit, so negative sums are bad, and so is a lone point. ".5" and "5." are accepted
  // as 50 and 500 cents.
  if ((whole.empty() && frac.empty()) || whole.size() > 13 || frac.size() > 2 || !digits(whole) || !digits(frac) ||
      (dot != std::string::npos && frac.empty() && whole.empty())) {
    out.bad = true;
    return out;
  }
  std::int64_t cents = whole.empty() ? 0 : std::stoll(whole) * 100;
  // A single decimal is tenths, not cents: "350.5" is 35050, where reading the 5 as cents would
  // give 35005.
  if (frac.size() == 1) cents += (frac[0] - '0') * 10;
  if (frac.size() == 2) cents += std::stoll(frac);
  out.cents = cents;
  return out;
}

json dispatchScreenView(const state::StoreState& st, const json& a) {
  json view{{"title", "Dispatch and return"}, {"allowed", false}};
  const auto scope = plantScopeOf(st, st.clock());
  // Someone without the right to read gets the title and allowed false and nothing else; no notes
  // or register are read for them.
  if (!scope || !mayReadNotes(st)) return view;
  view["allowed"] = true;
  const bool editor = mayWriteNotes(st);
  view["editor"] = editor;
  view["sendLabel"] = editor ? json("Send equipment out") : json(nullptr);
  view["intro"] = DISPATCH_INTRO;
  data::DbHandle& db = st.ctx->db();
  // The register and the notes as last read while nothing was written since: the screen is asked
  // again on every change of its filter and every note opened, and five years of a yard take a while.
  const auto held = heldEquipmentRegister(st.ctx->database, *scope);
  const EquipmentRegisterView& reg = *held;
  json alerts = json::array();
  for (const PlantAlert& al : reg.alerts) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The register's other alerts are left off this screen.
    if (al.id.rfind("overdue-", 0) == 0) alerts.push_back({{"id", al.id}, {"tone", al.tone}, {"text", al.text}});
  }
  view["alerts"] = alerts;
  const std::string message = doneText(st, member(a, "done"));
  view["message"] = message.empty() ? json(nullptr) : json(message);

  const auto heldList = heldDispatchList(st.ctx->database, *scope);
  const std::vector<DispatchView>& list = *heldList;
  // Anything other than "all", including no choice at all, is the "Still out" list.
  const bool all = args::textOr(a, "show") == "all";
  view["show"] = all ? "all" : "out";
  view["showChoices"] = json::array({{{"value", "out"}, {"label", "Still out"}}, {{"value", "all"}, {"label", "Every note"}}});
  view["columns"] = json::array({"Note", "Out", "To", "Due back", "What", "Stage", ""});
  json rows = json::array();
  for (const DispatchView& v : list) {
    const std::int64_t out = outOnNote(v);
    if (!all && out == 0) continue;
    const DispatchNote& n = v.note;
    json what = json::array();
    for (const DispatchLineView& l : v.lines) what.push_back(whatLine(l));
    json due = nullptr;
    if (n.dueBackOn) {
      due = {{"tone", v.overdue ? "bad" : "info"}, {"text", dayText(*n.dueBackOn) + (v.overdue ? ", late" : "")}};
    }
    rows.push_back({{"id", n.id},
                    {"number", n.number},
                    {"out", minuteText(n.outAt)},
                    {"to", v.destination},
                    {"toSub", std::string(destinationLabel(n.destKind)) + (n.site ? ", " + *n.site : "")},
                    {"dueBack", due},
                    {"what", what},
                    {"stage", out > 0 ? "Out" : "All back"}});
  }
  view["rows"] = rows;
  view["openLabel"] = "Open";
  // An empty table has two reasons and says which: no note was ever written, or there are notes
  // but the filter hid them because nothing on them is outstanding.
  view["emptyText"] = !rows.empty() ? json(nullptr)
                      : list.empty() ? json("No equipment has gone out yet.")
                                     : json("Nothing is out.");
  const std::string open = args::textOr(a, "open");
  // The opened note is looked for in the whole list, not in the filtered rows, so a note stays
  // open after its last item comes back and its row disappears. Photograph counts are read only
  // when a note is open.
  const DispatchView* opened = open.empty() ? nullptr : findNote(list, open);
  view["note"] = opened ? noteDetail(st, *opened, EquipmentService(db).photoCounts(scope->businessId)) : json(nullptr);
  return view;
}

// Takes {typed, lines, scan, send}. It answers null when the person may not write notes, the form
// when redrawing, and on send either {error} with the first problem found or {request} for
// createDispatch. The page has to send back all it holds each time, since nothing is remembered
// between calls.
json sendOutFormView(const state::StoreState& st, const json& a) {
  const auto scope = plantScopeOf(st, st.clock());
  if (!scope || !mayWriteNotes(st)) return nullptr;
  data::DbHandle& db = st.ctx->db();
  EquipmentService svc(db);
  const json& typed = member(a, "typed");
  const auto held = heldEquipmentRegister(st.ctx->database, *scope);
  const EquipmentRegisterView& reg = *held;
  // Index of the register by equipment id, used for bookings, the lines given and the scan. Its
  // pointers are into the held register, so none may outlive it.
  std::unordered_map<std::string, const EquipmentRow*> rows;
  for (const EquipmentRow& r : reg.rows) rows.emplace(r.item.id, &r);

  json view{{"heading", "Send equipment out"}, {"cancelLabel", "Cancel"}, {"sendLabel", "Write the dispatch note"},
            {"writingLabel", "Writing"}};
  // From a booking: choosing one fills the form from it.
  json bookingOptions = json::array({{{"value", ""}, {"label", "Not booked"}}});
  json fills = json::object();
  for (const Booking& b : svc.bookings(scope->businessId)) {
    if (!b.open()) continue;
    // A booking whose equipment is not in the register is not offered: there would be no fleet
    // number to name it by and no line to fill in.
    const auto r = rows.find(b.equipmentId);
    if (r == rows.end()) continue;
    const Equipment& e = r->second->item;
    std::string label = e.fleetNo + (b.qty > 1 ? " x " + std::to_string(b.qty) : "") + ", " + dayText(b.fromOn) +
                        " to " + dayText(b.toOn);
    bookingOptions.push_back({{"value", b.id}, {"label", label}});
    // Each fill has the same shape as the "typed" and "lines" arguments read by this function, so
    // the page can put it in place and ask again. A key renamed in one has to be renamed in the
    // other, or that field silently falls back to its default.
    fills[b.id] = {{"typed",
                    {{"destKind", b.destKind},
                     {"customerId", b.customerId.value_or("")},
                     {"contractId", b.contractId.value_or("")},
                     {"site", b.site.value_or("")},
                     {"dueBackOn", b.toOn}}},
                   {"lines", json::array({{{"equipmentId", e.id},
                                           {"qty", std::to_string(b.qty)},
                                           {"hours", formatTenths(e.hoursTenths)}}})}};
  }
  view["fromBooking"] = bookingOptions.size() > 1
                            ? json({{"label", "From a booking"}, {"key", "bookingId"}, {"options", bookingOptions}})
                            : json(nullptr);
  view["bookingFills"] = fills;

  const std::string kind = typedText(typed, "destKind", "customer");
  view["going"] = {{"label", "Going"},
                   {"key", "destKind"},
                   {"value", kind},
                   {"options", json::array({{{"value", "customer"}, {"label", "On hire to a customer"}},
                                            {{"value", "contract"}, {"label", "To our own site"}},
                                            {{"value", "repair"}, {"label", "For repair"}},
                                            {{"value", "other"}, {"label", "Somewhere else"}}})}};
  json fields = json::array();
  // Only the fields for the chosen destination are added, so changing "Going" means the form must
  // be asked for again. "Somewhere else", or a kind not known here, gets just the common fields.
  if (kind == "customer") {
    json options = json::array({{{"value", ""}, {"label", "Choose"}}});
    for (const NamedRow& c : reg.customers) options.push_back({{"value", c.id}, {"label", c.name}});
    json f = formField("customerId", "Customer", typedText(typed, "customerId"), "", "select");
    f["options"] = options;
    if (reg.customers.empty()) f["note"] = "Add the customer under Customers first.";
    fields.push_back(f);
    fields.push_back(formField("transport", "Delivery charged to them", typedText(typed, "transport"), "350.00, or nothing"));
  } else if (kind == "contract") {
    const std::string contractId = typedText(typed, "contractId");
    json options = json::array({{{"value", ""}, {"label", "Choose"}}});
    json bills = json::array({{{"value", ""}, {"label", "Not given a bill"}}});
    if (const auto jobs = jobCostOptions(db, state::workScope(st))) {
      for (const JobCostOption& o : *jobs) {
        options.push_back({{"value", o.contractId}, {"label", o.label}});
        // Bills are listed for the chosen contract only. Until one is chosen the second list holds
        // just "Not given a bill", and it fills when the form is asked for again with the contract
        // id.
        if (o.contractId != contractId) continue;
        for (const JobBill& b : o.bills) {
          bills.push_back({{"value", std::to_string(b.number)}, {"label", std::to_string(b.number) + ". " + b.title}});
        }
      }
    }
    json c = formField("contractId", "Contract", contractId, "", "select");
    c["options"] = options;
    fields.push_back(c);
    json b = formField("jobBill", "Working on the bill", typedText(typed, "jobBill"), "", "select");
    b["options"] = bills;
    b["note"] = "So the job is charged for it on the right line.";
    fields.push_back(b);
  } else if (kind == "repair") {
    fields.push_back(formField("repairer", "Repaired by", typedText(typed, "repairer"), "Our workshop, or the repairer"));
  }
  const std::string now = localMinuteText(st.clock().now());
  // The due-back day starts a week ahead: 7 times 86,400,000 ms added to now, then taken as a
  // local day. Both this and the present minute are used again on send, so a field the page left
  // out goes on with the default the form would show.
  const std::string weekOn = data::localDate(st.clock().now() + 7 * DAY_MS);
  fields.push_back(formField("site", "Site", typedText(typed, "site"), "Ntabazinduna road, km 14"));
  fields.push_back(formField("outAt", "Out at", typedText(typed, "outAt", now), "", "datetime"));
  fields.push_back(formField("dueBackOn", "Due back", typedText(typed, "dueBackOn", weekOn), "", "date"));
  fields.push_back(formField("driver", "Driver", typedText(typed, "driver")));
  fields.push_back(formField("vehicle", "Vehicle", typedText(typed, "vehicle"), "Low-bed ABC 1234"));
  fields.push_back(formField("receivedBy", "Received on site by", typedText(typed, "receivedBy")));
  fields.push_back(formField("notes", "Notes", typedText(typed, "notes")));
  view["fields"] = fields;

  // What goes: the lines as the page holds them, with the defaults filled.
  const json& given = member(a, "lines");
  std::vector<std::string> onNote;
  json lines = json::array();
  struct Line {
    const Equipment* e;
    std::string qty, hours, fuel, condition;
  };
  std::vector<Line> kept;
  if (given.is_array()) {
    for (const json& l : given) {
      const auto r = rows.find(args::textOr(l, "equipmentId"));
      // A line whose equipment is not in the register, or which repeats one already taken, is
      // dropped without an error; the first of a pair wins. This keeps each item on the note once,
      // which the yard list and the scan below also rely on.
      if (r == rows.end() || std::find(onNote.begin(), onNote.end(), r->first) != onNote.end()) continue;
      // A note takes at most 500 lines; what follows in the list is not read.
      if (onNote.size() >= 500) break;
      onNote.push_back(r->first);
      const Equipment& e = r->second->item;
      Line k{&e, typedText(l, "qty", "1"), typedText(l, "hours", formatTenths(e.hoursTenths)), typedText(l, "fuel"),
             typedText(l, "condition")};
      lines.push_back({{"equipmentId", e.id},
                       {"item", e.fleetNo + ", " + e.name},
                       {"counted", e.counted()},
                       {"qty", e.counted() ? k.qty : "1"},
                       {"hours", e.counted() ? "" : k.hours},
                       {"fuel", k.fuel},
                       {"fuelHint", e.counted() ? "" : "full"},
                       {"condition", k.condition},
                       {"conditionHint", "Good"}});
      // Moved last because the line above still reads it. The kept lines are what send checks, so
      // they hold what was typed, not the display text.
      kept.push_back(std::move(k));
    }
  }
  view["lines"] = lines;
  view["columns"] = json::array({"Item", "Qty", "Hours out", "Fuel", "Condition", ""});
  view["removeLabel"] = "Remove";
  view["linesEmpty"] = lines.empty() ? json("Scan each item, or choose it from the yard.") : json(nullptr);
  view["scanHint"] = "Scan a label or type a fleet number";
  view["addLabel"] = "Add";
  view["yardLabel"] = "Or choose from the yard";
  json yard = json::array({{{"value", ""}, {"label", "Choose"}}});
  for (const EquipmentRow& r : reg.rows) {
    // The yard list leaves out what could not go: retired items, items with none in the yard, and
    // those already on the note.
    if (r.item.retired() || r.where.inYard <= 0) continue;
    if (std::find(onNote.begin(), onNote.end(), r.item.id) != onNote.end()) continue;
    std::string label = r.item.fleetNo + ", " + r.item.name;
    if (r.item.counted()) label += ", " + std::to_string(r.where.inYard) + " in the yard";
    yard.push_back({{"value", r.item.id}, {"label", label}});
  }
  view["yardOptions"] = yard;

  if (const auto scan = args::text(a, "scan")) {
    const std::string fleet = fleetNoFromScan(*scan);
    const auto e = fleet.empty() ? std::nullopt : svc.byFleetNo(scope->businessId, fleet);
    // The item must be found by its fleet number and also be among the register's rows. The order
    // of the tests below matters: the row is read for its yard count only once both are known to
    // exist.
    const auto r = e ? rows.find(e->id) : rows.end();
    if (!e || r == rows.end()) {
      view["scanError"] = "No equipment has the fleet number " + fleet + ".";
    } else if (std::find(onNote.begin(), onNote.end(), e->id) != onNote.end()) {
      view["scanError"] = e->fleetNo + " is already on the note.";
    } else if (e->retired() || r->second->where.inYard <= 0) {
      view["scanError"] = e->fleetNo + " is not in the yard.";
    } else {
      // Only the id is answered. The lines in this same answer do not include the item, so the
      // page has to add it and send it back with the next request.
      view["scanned"] = e->id;
    }
  }

  // From here the form becomes a request. The checks stop at the first problem and answer with
  // that sentence alone, without the form, so the page must keep what was typed.
  if (args::flag(a, "send").value_or(false)) {
    json out = json::array();
    for (const Line& k : kept) {
      json line{{"equipmentId", k.e->id}, {"fuel", k.fuel}, {"condition", k.condition}};
      if (k.e->counted()) {
        const std::string q = base::trimmed(k.qty);
        // The order is needed: the digit test passes on an empty string, so emptiness is checked
        // first, and std::stoll runs only on one to nine digits, which it can always hold. "0" is
        // refused by the last test.
        if (q.empty() || q.size() > 9 || !std::all_of(q.begin(), q.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoll(q) < 1) {
          return {{"error", k.e->fleetNo + ": say how many go out."}};
        }
        line["qty"] = std::stoll(q);
      } else {
        line["qty"] = 1;
        const OptInt tenths = parseTenths(k.hours);
        // A blank reading is allowed and goes on as null; only text that cannot be read as hours
        // is an error.
        if (!base::trim(k.hours).empty() && !tenths) {
          return {{"error", k.e->fleetNo + ": the hour meter reading, such as 6,412."}};
        }
        line["hoursOutTenths"] = tenthsOrBad(tenths, k.hours);
      }
      out.push_back(line);
    }
    json input{{"destKind", kind},
               {"site", typedText(typed, "site")},
               {"outAt", typedText(typed, "outAt", now)},
               {"dueBackOn", typedText(typed, "dueBackOn", weekOn)},
               {"driver", typedText(typed, "driver")},
               {"vehicle", typedText(typed, "vehicle")},
               {"receivedBy", typedText(typed, "receivedBy")},
               {"notes", typedText(typed, "notes")},
               {"bookingId", typedText(typed, "bookingId")},
               {"lines", out}};
    // Only the fields of the chosen kind go into the request, so a customer picked before
    // switching to a contract is not sent along with it.
    if (kind == "customer") {
      const TypedAmount t = parseAmount(typedText(typed, "transport"));
      if (t.bad) return {{"error", "Delivery is an amount such as 350.00, or nothing."}};
      input["customerId"] = typedText(typed, "customerId");
      // A blank charge leaves the key out, while a typed "0" sends 0, so the two remain distinct.
      if (t.given) input["transportMinor"] = t.cents;
    }
    if (kind == "contract") {
      input["contractId"] = typedText(typed, "contractId");
      input["jobBill"] = wholeOrText(typedText(typed, "jobBill"));
    }
    if (kind == "repair") input["repairer"] = typedText(typed, "repairer");
    return {{"request", {{"action", "createDispatch"}, {"args", json::array({input})}}}};
  }
  return view;
}

// Takes {id, typed, lines, send} for one dispatch note and works like the sending form: one pass
// over the note's lines both lays them out and builds what would be sent. It answers null if the
// person may not write notes or the note is not found.
json returnFormView(const state::StoreState& st, const json& a) {
  const auto scope = plantScopeOf(st, st.clock());
  if (!scope || !mayWriteNotes(st)) return nullptr;
  const auto heldList = heldDispatchList(st.ctx->database, *scope);
  const std::vector<DispatchView>& list = *heldList;
  const DispatchView* v = findNote(list, args::textOr(a, "id"));
  if (!v) return nullptr;
  const bool customer = v->note.destKind == "customer";
  const json& typed = member(a, "typed");
  const json& given = member(a, "lines");
  const std::string now = localMinuteText(st.clock().now());
  json fields = json::array();
  fields.push_back(formField("backAt", "Back at", typedText(typed, "backAt", now), "", "datetime"));
  fields.push_back(formField("collectedBy", "Collected by", typedText(typed, "collectedBy")));
  fields.push_back(formField("checkedBy", "Checked in by", typedText(typed, "checkedBy")));
  fields.push_back(formField("notes", "Notes", typedText(typed, "notes")));
  if (customer) {
    fields.push_back(formField("transport", "Collection charged to them", typedText(typed, "transport"), "350.00, or nothing"));
  }
  json lines = json::array();
  json sent = json::array();
  bool anyRepair = false;
  std::string error;
  for (const DispatchLineView& l : v->lines) {
    // Only lines with something still out can be returned, and one without its equipment record
    // cannot be named or told counted from single, so it is passed over.
    if (l.outstanding <= 0 || !l.equipment) continue;
    const Equipment& e = *l.equipment;
    // Here the typed lines are an object keyed by dispatch line id, not an array as on the sending
    // form. A line with no entry gets null and so takes every default.
    const json& t = given.is_object() && given.contains(l.line.id) ? given[l.line.id] : json(nullptr);
    // Starts from everything having come back: the full remainder for counted stock, and "1", a
    // tick, for a single machine.
    const std::string back = typedText(t, "back", e.counted() ? std::to_string(l.outstanding) : "1");
    const std::string damaged = typedText(t, "damaged");
    const std::string hours = typedText(t, "hours", formatTenths(e.hoursTenths));
    const bool toRepair = typedText(t, "toRepair") == "1";
    // Gathered before any check can skip the line, because it decides whether the form asks who
    // does the repair.
    anyRepair = anyRepair || toRepair;
    json line{{"id", l.line.id},
              {"item", e.fleetNo + ", " + e.name},
              {"counted", e.counted()},
              {"stillOut", l.outstanding},
              {"back", back},
              {"damaged", e.counted() ? damaged : ""},
              {"hours", e.counted() ? "" : hours},
              {"fuel", typedText(t, "fuel")},
              {"condition", typedText(t, "condition")},
              {"conditionHint", "Good"},
              {"toRepair", toRepair}};
    if (customer) {
      line["damage"] = typedText(t, "damage");
      line["fuelCharge"] = typedText(t, "fuelCharge");
    }
    lines.push_back(line);
    // After the first error the remaining lines are still laid out but no longer checked, so the
    // form stays complete and the earliest error is the one reported. This has to stay below the
    // push above, or later lines would vanish from the form.
    if (!error.empty()) continue;
    auto whole = [](const std::string& s) {
      const std::string x = base::trimmed(s);
      // Blank passes, since the digit test is true of an empty string, and is read as zero below.
      // The nine-digit limit keeps std::stoll in range.
      return x.size() <= 9 && std::all_of(x.begin(), x.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::int64_t backQty = 0, damagedQty = 0;
    if (e.counted()) {
      if (!whole(back) || !whole(damaged)) {
        error = e.fleetNo + ": whole numbers back and damaged.";
        continue;
      }
      // With five out, "3" back and "1" damaged sends a quantity of 3 with 1 damaged, and the
      // other two stay out on the note.
      backQty = base::trim(back).empty() ? 0 : std::stoll(base::trimmed(back));
      damagedQty = base::trim(damaged).empty() ? 0 : std::stoll(base::trimmed(damaged));
    } else {
      // A single machine is back only if its tick is exactly "1", and counts as damaged when it is
      // marked for repair, there being no damaged box for it.
      backQty = back == "1" ? 1 : 0;
      damagedQty = toRepair ? 1 : 0;
    }
    const OptInt tenths = e.counted() ? std::nullopt : parseTenths(hours);
    // The meter reading is checked only for a machine that is coming back; for one left out it is
    // not sent, so it cannot hold up the note.
    if (!e.counted() && backQty > 0 && !base::trim(hours).empty() && !tenths) {
      error = e.fleetNo + ": the hour meter reading, such as 6,474.";
      continue;
    }
    const TypedAmount damage = parseAmount(typedText(t, "damage"));
    const TypedAmount fuelCharge = parseAmount(typedText(t, "fuelCharge"));
    if (customer && (damage.bad || fuelCharge.bad)) {
      error = e.fleetNo + ": damage and fuel charged are amounts such as 180.00, or nothing.";
      continue;
    }
    // A line with none back is left out of the request but still shown on the form. It comes after
    // the checks, so a mistyped charge on such a line is still reported.
    if (backQty == 0) continue;
    json s{{"dispatchLineId", l.line.id}, {"qty", backQty},          {"qtyDamaged", damagedQty},
           {"fuel", typedText(t, "fuel")}, {"condition", typedText(t, "condition")}, {"toRepair", toRepair}};
    if (!e.counted()) s["hoursInTenths"] = tenthsOrBad(tenths, hours);
    if (customer) {
      s["damageMinor"] = damage.cents;
      s["fuelMinor"] = fuelCharge.cents;
    }
    sent.push_back(s);
  }
  json view{{"heading", "Record what has come back"},
            {"fields", fields},
            {"lines", lines},
            {"columns", customer ? json::array({"Item", "Still out", "Back now", "Damaged", "Hours in", "Fuel", "Condition",
                                                "Damage charged", "Fuel charged", "Straight to repair"})
                                 : json::array({"Item", "Still out", "Back now", "Damaged", "Hours in", "Fuel", "Condition",
                                                "Straight to repair"})},
            {"backTick", "back"},
            {"repairer", anyRepair ? formField("repairer", "Repaired by", typedText(typed, "repairer"), "Our workshop")
                                   : json(nullptr)},
            {"text", "What is not back stays out on " + v->note.number + "."},
            {"cancelLabel", "Cancel"},
            {"sendLabel", "Write the return note"},
            {"writingLabel", "Writing"}};
  if (args::flag(a, "send").value_or(false)) {
    // The error gathered above is used only on send; while the form is being filled in, half-typed
    // figures are shown as they are without complaint.
    if (!error.empty()) return {{"error", error}};
    const TypedAmount collection = parseAmount(typedText(typed, "transport"));
    if (customer && collection.bad) return {{"error", "Collection is an amount such as 350.00, or nothing."}};
    json input{{"dispatchId", v->note.id},
               {"backAt", typedText(typed, "backAt", now)},
               {"collectedBy", typedText(typed, "collectedBy")},
               {"checkedBy", typedText(typed, "checkedBy")},
               {"notes", typedText(typed, "notes")},
               {"repairer", anyRepair ? typedText(typed, "repairer") : ""},
               {"lines", sent}};
    if (customer) input["transportMinor"] = collection.cents;
    return {{"request", {{"action", "createReturn"}, {"args", json::array({input})}}}};
  }
  return view;
}

// Takes {lineId, typed, send}. It has its own right, apart from writing notes, so someone in
// accounting can open it without being able to record a return.
json writeOffFormView(const state::StoreState& st, const json& a) {
  const auto scope = plantScopeOf(st, st.clock());
  if (!scope || !mayWriteOff(st)) return nullptr;
  const std::string lineId = args::textOr(a, "lineId");
  const auto heldList = heldDispatchList(st.ctx->database, *scope);
  const std::vector<DispatchView>& list = *heldList;
  const DispatchLineView* line = nullptr;
  for (const DispatchView& v : list) {
    for (const DispatchLineView& l : v.lines) {
      // The page gives only the line's id, so every note is searched. A line with nothing
      // outstanding is not matched, and the form then answers null.
      if (l.line.id == lineId && l.outstanding > 0) line = &l;
    }
  }
  if (!line) return nullptr;
  const json& typed = member(a, "typed");
  const std::string qty = typedText(typed, "qty", std::to_string(line->outstanding));
  const std::string on = typedText(typed, "on", scope->today);
  const std::string why = typedText(typed, "why");
  if (args::flag(a, "send").value_or(false)) {
    // The action takes the line id first and the details second. The quantity goes on as trimmed
    // text, unchecked here, and starts as the whole remainder when nothing was typed.
    return {{"request",
             {{"action", "writeOffEquipment"},
              {"args", json::array({lineId, {{"date", on}, {"qty", base::trimmed(qty)}, {"reason", why}}})}}}};
  }
  return {{"heading", "Never came back: " + lineFleet(*line)},
          {"fields", json::array({formField("qty", "How many to write off", qty), formField("on", "On", on, "", "date"),
                                  formField("why", "Why", why, "Not returned by the customer")})},
          {"text",
           "The count owned goes down, and an owned item linked to the fixed asset register goes out of the books with "
           "it: the part written off at its share of the cost, less the depreciation charged on it."},
          {"cancelLabel", "Cancel"},
          {"sendLabel", "Write them off"}};
}

// Takes {id, returnId}: with a return id it prints that return note, otherwise the dispatch note
// itself. Reading rights are enough. Null means not permitted or not found.
json notePrintView(const state::StoreState& st, const json& a) {
  const auto scope = plantScopeOf(st, st.clock());
  if (!scope || !mayReadNotes(st)) return nullptr;
  data::DbHandle& db = st.ctx->db();
  const auto heldList = heldDispatchList(st.ctx->database, *scope);
  const std::vector<DispatchView>& list = *heldList;
  const DispatchView* v = findNote(list, args::textOr(a, "id"));
  if (!v) return nullptr;
  const auto photos = EquipmentService(db).photoCounts(scope->businessId);
  auto count = [&](const std::string& id) {
    const auto f = photos.find(id);
    return f == photos.end() ? std::int64_t{0} : f->second;
  };
  if (const auto returnId = args::text(a, "returnId")) {
    const std::string html = returnNoteHtml(*v, *returnId, tradingNameOf(st), count(*returnId));
    // An empty print is answered as null so that no blank page goes to the printer. The return is
    // then looked for among this note's own returns to get its number for the job name, and a
    // return id that is not among them gives null too.
    if (html.empty()) return nullptr;
    for (const ReturnView& r : v->returns) {
      if (r.note.id == *returnId) return {{"html", html}, {"jobName", r.note.number + " return note"}};
    }
    return nullptr;
  }
  return {{"html", dispatchNoteHtml(*v, tradingNameOf(st), count(v->note.id))},
          {"jobName", v->note.number + " dispatch note"}};
}

}  // namespace kestro::plant
