/*
 * Carries the dispatch, return, write-off and photo calls between the page's JSON and the domain
 * functions of the notes. The two create actions first hold the given lines to a limit, then build
 * a plain input struct, then hand it to `writeInBusiness`, whose lambda gets the transaction's
 * handle and the scope. The write-off goes the same way without a line count, as it concerns a
 * single line. The two reads take a state snapshot, ask `plantScopeOf` for the scope and query
 * through the snapshot's own database. Answers are shaped by the helpers in the unnamed namespace
 * and by `toJson`.
 */
#include "app/plant/ui/notes_actions.h"

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/plant/ui/equipment_json.h"
#include "app/plant/ui/plant_scope.h"
#include "app/state/state.h"
#include "base/json_args.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

constexpr const char* NOTES_NO_BUSINESS = "No business is open.";
// More lines than any yard sends on one lorry; a longer list is not read at all.
constexpr std::size_t MAX_LINES = 500;
// The number is written into the text by hand, so it has to change together with `MAX_LINES`.
constexpr const char* TOO_MANY_LINES = "A note carries at most 500 lines.";

// Tests whether a value is there, not what it is: an empty text goes out as "" and a zero as 0,
// and only an unset optional becomes null. The key stays in the answer either way.
json nullable(const OptText& t) { return t ? json(*t) : json(nullptr); }
json nullable(const OptInt& t) { return t ? json(*t) : json(nullptr); }

// Gives a reference into `g`, or to the one static empty array, so nothing is copied and `g` must
// outlive the result. The object and key tests come first because `[]` on a const json may only be
// used with a key that exists.
const json& linesGiven(const json& g) {
  static const json none = json::array();
  return g.is_object() && g.contains("lines") && g["lines"].is_array() ? g["lines"] : none;
}

// Counts the raw elements before any is parsed: 500 pass, 501 do not. A missing `lines`, or one
// that is not an array, counts as 0 and passes here, so an empty note is left to the domain
// function.
bool tooManyLines(const json& g) { return linesGiven(g).size() > MAX_LINES; }

// A note's write with no business open.
template <typename Result>
Result noBusinessForNotes() {
  // Only the error is set. The callers choose their answer by `ok`, which keeps the default the
  // result type gives it, so that default has to mean failure.
  Result r;
  r.error = NOTES_NO_BUSINESS;
  return r;
}

// Shared by both create actions, so a dispatch's answer carries the `repairNumber` key too, null
// when none is set.
json noteAnswer(const NoteResult& r) {
  if (!r.ok) return {{"ok", false}, {"error", r.error}};
  return {{"ok", true}, {"id", r.id}, {"number", r.number}, {"repairNumber", nullable(r.repairNumber)}};
}

// Builds on the note's general `toJson` and adds keys to it; a key already there would be
// overwritten by the value set here.
json noteJson(const DispatchNote& n) {
  json out = toJson(n);
  out["transport_minor"] = n.transportMinor;
  out["job_bill"] = nullable(n.jobBill);
  out["from_phone"] = nullable(n.fromPhone);
  out["phone_ref"] = nullable(n.phoneRef);
  out["signed_by"] = nullable(n.signedBy);
  out["signed_at"] = nullable(n.signedAt);
  out["signature"] = nullable(n.signature);
  out["created_at"] = nullable(n.createdAt);
  return out;
}

// `to_repair` leaves as the number 1 or 0, while `returnInputFrom` accepts only a JSON boolean. A
// page that sends the 1 back unchanged has it read as false.
json returnJson(const ReturnView& r) {
  const ReturnNote& n = r.note;
  json lines = json::array();
  for (const ReturnLine& l : r.lines) {
    lines.push_back({{"id", l.id},
                     {"dispatch_line_id", l.dispatchLineId},
                     {"equipment_id", l.equipmentId},
                     {"qty", l.qty},
                     {"qty_damaged", l.qtyDamaged},
                     {"hours_in_tenths", nullable(l.hoursInTenths)},
                     {"fuel", nullable(l.fuel)},
                     {"condition", nullable(l.condition)},
                     {"to_repair", l.toRepair ? 1 : 0},
                     {"damage_minor", l.damageMinor},
                     {"fuel_minor", l.fuelMinor}});
  }
  return {{"note",
           {{"id", n.id},
            {"number", n.number},
            {"dispatch_id", n.dispatchId},
            {"back_at", n.backAt},
            {"collected_by", nullable(n.collectedBy)},
            {"checked_by", nullable(n.checkedBy)},
            {"notes", nullable(n.notes)},
            {"transport_minor", n.transportMinor},
            {"from_phone", nullable(n.fromPhone)},
            {"signed_by", nullable(n.signedBy)}}},
          {"lines", lines}};
}

}  // namespace

// A line whose equipment is not there still goes out, with null in its place, so the page must
// test for it. `back`, `lost` and `outstanding` are passed on as the view holds them, not worked
// again here.
json toJson(const DispatchView& v) {
  json lines = json::array();
  for (const DispatchLineView& l : v.lines) {
    lines.push_back({{"line", toJson(l.line)},
                     {"equipment", l.equipment ? toJson(*l.equipment) : json(nullptr)},
                     {"back", l.back},
                     {"lost", l.lost},
                     {"outstanding", l.outstanding}});
  }
  json returns = json::array();
  for (const ReturnView& r : v.returns) returns.push_back(returnJson(r));
  return {{"note", noteJson(v.note)},
          {"destination", v.destination},
          {"lines", lines},
          {"returns", returns},
          {"overdue", v.overdue}};
}

// Has no way to refuse: whatever the page sends ends up in the struct, and judging it is left to
// `createDispatch`. Fields read with `textOr` are plain strings, those read with `text` may be
// unset.
DispatchInput dispatchInputFrom(const json& g) {
  DispatchInput in;
  in.destKind = args::textOr(g, "destKind");
  in.customerId = args::text(g, "customerId");
  in.contractId = args::text(g, "contractId");
  in.repairer = args::text(g, "repairer");
  in.site = args::text(g, "site");
  in.outAt = args::textOr(g, "outAt");
  in.dueBackOn = args::text(g, "dueBackOn");
  in.driver = args::text(g, "driver");
  in.vehicle = args::text(g, "vehicle");
  in.receivedBy = args::text(g, "receivedBy");
  in.notes = args::text(g, "notes");
  in.bookingId = args::text(g, "bookingId");
  in.transportMinor = typedField(g, "transportMinor");
  in.jobBill = typedField(g, "jobBill").opt();
  // The limit is not applied here, so a caller has to ask `tooManyLines` before building.
  for (const json& l : linesGiven(g)) {
    DispatchLineInput li;
    li.equipmentId = args::textOr(l, "equipmentId");
    li.qty = typedField(l, "qty");
    li.hoursOutTenths = typedField(l, "hoursOutTenths");
    li.fuel = args::text(l, "fuel");
    li.condition = args::text(l, "condition");
    in.lines.push_back(std::move(li));
  }
  return in;
}

ReturnInput returnInputFrom(const json& g) {
  ReturnInput in;
  in.dispatchId = args::textOr(g, "dispatchId");
  in.backAt = args::textOr(g, "backAt");
  in.collectedBy = args::text(g, "collectedBy");
  in.checkedBy = args::text(g, "checkedBy");
  in.notes = args::text(g, "notes");
  in.repairer = args::text(g, "repairer");
  in.transportMinor = typedField(g, "transportMinor");
  for (const json& l : linesGiven(g)) {
    ReturnLineInput li;
    li.dispatchLineId = args::textOr(l, "dispatchLineId");
    li.qty = typedField(l, "qty");
    li.qtyDamaged = typedField(l, "qtyDamaged");
    li.hoursInTenths = typedField(l, "hoursInTenths");
    li.fuel = args::text(l, "fuel");
    li.condition = args::text(l, "condition");
    // Strict on purpose of type: 1, "true" and null all give false. The order matters, since
    // `contains` comes before `[]` and `get<bool>` throws on a value that is not a boolean.
    li.toRepair = l.is_object() && l.contains("toRepair") && l["toRepair"].is_boolean() && l["toRepair"].get<bool>();
    li.damageMinor = typedField(l, "damageMinor");
    li.fuelMinor = typedField(l, "fuelMinor");
    in.lines.push_back(std::move(li));
  }
  return in;
}

// Null means no business is open, and an empty array means there are no notes to show. `st` is
// held for the whole call because the database is reached through it.
json dispatchListAction(state::Store& store, const json&) {
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  if (!scope) return nullptr;
  json out = json::array();
  for (const DispatchView& v : dispatchList(st->ctx->db(), *scope)) out.push_back(toJson(v));
  return out;
}

// The count comes before the parse and before `writeInBusiness`, so an overlong list opens no
// write. It also wins over the other refusal: 501 lines with no business open are answered with
// the line limit.
json createDispatchAction(state::Store& store, const json& a) {
  const json& g = args::at(a, 0);
  if (tooManyLines(g)) return {{"ok", false}, {"error", TOO_MANY_LINES}};
  const DispatchInput in = dispatchInputFrom(g);
  return noteAnswer(writeInBusiness(store, noBusinessForNotes<NoteResult>(),
                                    [&](data::DbHandle& tx, const PlantScope& scope) {
                                      return createDispatch(tx, scope, in);
                                    }));
}

json createReturnAction(state::Store& store, const json& a) {
  const json& g = args::at(a, 0);
  if (tooManyLines(g)) return {{"ok", false}, {"error", TOO_MANY_LINES}};
  const ReturnInput in = returnInputFrom(g);
  return noteAnswer(writeInBusiness(store, noBusinessForNotes<NoteResult>(),
                                    [&](data::DbHandle& tx, const PlantScope& scope) {
                                      return createReturn(tx, scope, in);
                                    }));
}

json writeOffEquipmentAction(state::Store& store, const json& a) {
  const std::string lineId = args::textValue(args::at(a, 0)).value_or("");
  const json& g = args::at(a, 1);
  // Filled by position, so the order here must follow the order of the members in `WriteOffInput`.
  const WriteOffInput in{args::textOr(g, "date"), typedField(g, "qty"), args::text(g, "reason")};
  const WriteOffResult r = writeInBusiness(store, noBusinessForNotes<WriteOffResult>(),
                                           [&](data::DbHandle& tx, const PlantScope& scope) {
                                             return writeOffEquipment(tx, scope, lineId, in);
                                           });
  if (!r.ok) return {{"ok", false}, {"error", r.error}};
  // A write-off can succeed with no asset; the answer then holds null here and the caller reads
  // `notInRegister` beside it.
  json asset = nullptr;
  if (r.asset) {
    asset = {{"description", r.asset->description},
             {"whole", r.asset->whole},
             {"costMinor", r.asset->costMinor},
             {"lossMinor", r.asset->lossMinor}};
  }
  return {{"ok", true}, {"asset", asset}, {"notInRegister", r.notInRegister}};
}

// The array is made before the scope test, so a caller can loop over the answer without a null
// test, unlike that of `dispatchListAction`. A kind or id that is not text is looked up as "".
json notePhotosAction(state::Store& store, const json& a) {
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  json out = json::array();
  if (!scope) return out;
  const std::string kind = args::textValue(args::at(a, 0)).value_or("");
  const std::string id = args::textValue(args::at(a, 1)).value_or("");
  for (const NotePhoto& p : notePhotos(st->ctx->db(), scope->businessId, kind, id)) {
    out.push_back({{"id", p.id}, {"src", p.src}, {"at", p.at}, {"caption", nullable(p.caption)}});
  }
  return out;
}

}  // namespace kestro::plant
