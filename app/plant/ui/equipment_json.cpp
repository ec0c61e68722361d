/*
 * Turns the plant register's records into the JSON the pages read, and turns the item form's JSON
 * back into an EquipmentInput. The toJson overloads build on one another: a detail holds a row, a
 * row holds its item and the lines still out, and listOf picks the overload for whatever a vector
 * holds. An unset optional is written as null, so its key is still present. In the other direction
 * equipmentInputFrom reads the form field by field, and typedField keeps an empty number apart
 * from a malformed one. Nothing here touches the database or keeps state between calls.
 */
#include "app/plant/ui/equipment_json.h"

#include "base/json_args.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

// Both branches are wrapped in json because the two sides of a conditional need one common type. A
// set value of 0 or an empty text is written as itself; an unset optional alone becomes null.
template <class T>
json orNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Works for a row type that has a toJson overload, chosen when the template is instantiated. Order
// is kept, and starting from json::array() makes an empty vector come out as [] and not null.
template <class T>
json listOf(const std::vector<T>& rows) {
  json out = json::array();
  for (const T& r : rows) out.push_back(toJson(r));
  return out;
}

// NamedRow has no toJson overload in the header, so its lists are written here, for the suppliers,
// yards, customers and contracts of the register view.
json named(const std::vector<NamedRow>& rows) {
  json out = json::array();
  for (const NamedRow& r : rows) out.push_back({{"id", r.id}, {"name", r.name}});
  return out;
}

OptText textField(const json& o, const char* key) { return args::text(o, key); }

}  // namespace

// Keys follow the column names, and equipmentInputFrom reads the editable ones back under the same
// spelling, so a key renamed here must be renamed there too. Amounts go out as the stored whole
// numbers, minor units and tenths alike, with no formatting.
json toJson(const Equipment& e) {
  return {{"id", e.id},
          {"business_id", e.businessId},
          {"fleet_no", e.fleetNo},
          {"name", e.name},
          {"kind", e.kind},
          {"make", orNull(e.make)},
          {"model", orNull(e.model)},
          {"year", orNull(e.year)},
          {"serial_no", orNull(e.serialNo)},
          {"owned", e.owned},
          {"fixed_asset_id", orNull(e.fixedAssetId)},
          {"home_branch_id", orNull(e.homeBranchId)},
          {"qty_owned", e.qtyOwned},
          {"hours_tenths", orNull(e.hoursTenths)},
          {"service_every_hours", orNull(e.serviceEveryHours)},
          {"last_service_tenths", orNull(e.lastServiceTenths)},
          {"last_service_on", orNull(e.lastServiceOn)},
          {"hour_rate_minor", orNull(e.hourRateMinor)},
          {"day_rate_minor", orNull(e.dayRateMinor)},
          {"week_rate_minor", orNull(e.weekRateMinor)},
          {"month_rate_minor", orNull(e.monthRateMinor)},
          {"min_hire_days", orNull(e.minHireDays)},
          {"deposit_minor", orNull(e.depositMinor)},
          {"internal_day_rate_minor", orNull(e.internalDayRateMinor)},
          {"replacement_minor", orNull(e.replacementMinor)},
          {"charge_by_hours", e.chargeByHours},
          {"min_hours_per_day", orNull(e.minHoursPerDay)},
          {"their_day_rate_minor", orNull(e.theirDayRateMinor)},
          {"their_week_rate_minor", orNull(e.theirWeekRateMinor)},
          {"their_month_rate_minor", orNull(e.theirMonthRateMinor)},
          {"supplier_id", orNull(e.supplierId)},
          {"supplier_ref", orNull(e.supplierRef)},
          {"on_hire_on", orNull(e.onHireOn)},
          {"off_hire_due_on", orNull(e.offHireDueOn)},
          {"off_hired_on", orNull(e.offHiredOn)},
          {"status", e.status},
          {"notes", orNull(e.notes)},
          {"created_at", orNull(e.createdAt)},
          {"created_by", orNull(e.createdBy)},
          {"version", e.version}};
}

json toJson(const Booking& b) {
  return {{"id", b.id},         {"business_id", b.businessId},    {"equipment_id", b.equipmentId},
          {"qty", b.qty},       {"from_on", b.fromOn},            {"to_on", b.toOn},
          {"dest_kind", b.destKind}, {"customer_id", orNull(b.customerId)}, {"contract_id", orNull(b.contractId)},
          {"site", orNull(b.site)},  {"notes", orNull(b.notes)},           {"status", b.status},
          {"dispatch_id", orNull(b.dispatchId)}, {"created_at", orNull(b.createdAt)},
          {"created_by", orNull(b.createdBy)}};
}

json toJson(const DispatchNote& n) {
  return {{"id", n.id},
          {"business_id", n.businessId},
          {"branch_id", orNull(n.branchId)},
          {"number", n.number},
          {"dest_kind", n.destKind},
          {"customer_id", orNull(n.customerId)},
          {"contract_id", orNull(n.contractId)},
          {"repairer", orNull(n.repairer)},
          {"site", orNull(n.site)},
          {"out_at", n.outAt},
          {"due_back_on", orNull(n.dueBackOn)},
          {"driver", orNull(n.driver)},
          {"vehicle", orNull(n.vehicle)},
          {"received_by", orNull(n.receivedBy)},
          {"notes", orNull(n.notes)},
          {"status", n.status}};
}

json toJson(const DispatchLine& l) {
  return {{"id", l.id},   {"dispatch_id", l.dispatchId}, {"equipment_id", l.equipmentId},
          {"sort", l.sort}, {"qty", l.qty},              {"hours_out_tenths", orNull(l.hoursOutTenths)},
          {"fuel", orNull(l.fuel)}, {"condition", orNull(l.condition)}};
}

// The line and note are pointers into records held elsewhere. Both are followed without a test, so
// they must be set and their owners must still be alive when this runs.
json toJson(const OutstandingLine& o) {
  return {{"line", toJson(*o.line)}, {"note", toJson(*o.note)}, {"outstanding", o.outstanding}};
}

json toJson(const EquipmentServiceRow& s) {
  return {{"id", s.id},
          {"equipment_id", s.equipmentId},
          {"on_date", s.onDate},
          {"hours_tenths", orNull(s.hoursTenths)},
          {"notes", orNull(s.notes)},
          {"created_at", orNull(s.createdAt)}};
}

// The item inside keeps its column names while the keys around it are camelCase. The service
// member stays null when the row has no service state, so a reader has to test it before asking
// for tone, text or tenthsLeft.
json toJson(const EquipmentRow& r) {
  json service = nullptr;
  if (r.service) service = {{"tone", r.service->tone}, {"text", r.service->text}, {"tenthsLeft", r.service->tenthsLeft}};
  return {{"item", toJson(r.item)},
          {"where", {{"out", listOf(r.where.out)}, {"inYard", r.where.inYard}, {"state", r.where.state}}},
          {"service", service},
          {"dueBack", orNull(r.dueBack)},
          {"overdue", r.overdue}};
}

// The view's own list of outstanding lines is not written as a member; the lines appear under the
// where.out of the rows. An asset's linkedTo is null when it is unset.
json toJson(const EquipmentRegisterView& v) {
  json alerts = json::array();
  for (const PlantAlert& a : v.alerts) alerts.push_back({{"id", a.id}, {"tone", a.tone}, {"text", a.text}});
  json assets = json::array();
  for (const AssetOption& a : v.assets) assets.push_back({{"id", a.id}, {"name", a.name}, {"linkedTo", orNull(a.linkedTo)}});
  // Keyed by note id, with the destination's name as the value. Starting from json::object() makes
  // a register with no destinations send {} and not null.
  json destinations = json::object();
  for (const auto& [note, name] : v.destinations) destinations[note] = name;
  return {{"rows", listOf(v.rows)},
          {"counts",
           {{"yard", v.counts.yard},
            {"hire", v.counts.hire},
            {"site", v.counts.site},
            {"repair", v.counts.repair},
            {"overdue", v.counts.overdue}}},
          {"alerts", alerts},
          {"assets", assets},
          {"suppliers", named(v.suppliers)},
          {"yards", named(v.yards)},
          {"customers", named(v.customers)},
          {"contracts", named(v.contracts)},
          {"destinations", destinations}};
}

// One history entry stands for one line on one dispatch note, together with the returns, losses
// and quantity still out that belong to it.
json toJson(const EquipmentDetail& d) {
  json history = json::array();
  for (const HistoryEntry& h : d.history) {
    json returns = json::array();
    // A return line may come without its note, which is written as null; the line itself must be
    // set. This is a shorter form than the one in Movements: it leaves out return_id,
    // dispatch_line_id and equipment_id, since the entry around it already gives the dispatch line
    // and the item.
    for (const auto& [line, note] : h.returns) {
      returns.push_back({{"line",
                          {{"id", line->id},
                           {"qty", line->qty},
                           {"qty_damaged", line->qtyDamaged},
                           {"hours_in_tenths", orNull(line->hoursInTenths)},
                           {"to_repair", line->toRepair}}},
                         {"note", note ? json{{"id", note->id}, {"number", note->number}, {"back_at", note->backAt}}
                                       : json(nullptr)}});
    }
    history.push_back({{"note", toJson(*h.note)},
                       {"line", toJson(*h.line)},
                       {"destination", h.destination},
                       {"returns", returns},
                       {"lost", h.lost},
                       {"outstanding", h.outstanding}});
  }
  return {{"row", toJson(d.row)}, {"history", history}, {"services", listOf(d.services)}, {"bookings", listOf(d.bookings)}};
}

// Notes and lines go through their toJson overloads, while returns, losses and return notes are
// written out here. The lists are flat, so a reader joins them by id: a return or a loss to its
// line by dispatch_line_id, a return to its note by return_id.
json toJson(const Movements& m) {
  json returns = json::array();
  for (const ReturnLine& r : m.returns) {
    returns.push_back({{"id", r.id},
                       {"return_id", r.returnId},
                       {"dispatch_line_id", r.dispatchLineId},
                       {"equipment_id", r.equipmentId},
                       {"qty", r.qty},
                       {"qty_damaged", r.qtyDamaged},
                       {"hours_in_tenths", orNull(r.hoursInTenths)},
                       {"to_repair", r.toRepair}});
  }
  json losses = json::array();
  for (const EquipmentLoss& l : m.losses) {
    losses.push_back({{"id", l.id}, {"equipment_id", l.equipmentId}, {"dispatch_line_id", l.dispatchLineId},
                      {"qty", l.qty}, {"on_date", l.onDate}});
  }
  json returnNotes = json::array();
  for (const ReturnNote& r : m.returnNotes) {
    returnNotes.push_back({{"id", r.id}, {"number", r.number}, {"dispatch_id", r.dispatchId}, {"back_at", r.backAt}});
  }
  return {{"notes", listOf(m.notes)}, {"lines", listOf(m.lines)}, {"returns", returns}, {"losses", losses},
          {"returnNotes", returnNotes}};
}

// Three outcomes must stay apart: none for a field left out or empty, bad for something that is
// not a whole number, and a value. Folding bad into none would turn a typing mistake into a
// silently cleared field.
Typed typedField(const json& o, const char* key) {
  if (!o.is_object() || !args::given(o, key)) return Typed::none();
  const json& v = o.at(key);
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s.empty()) return Typed::none();
    // Fifteen digits at most, so the largest text is 999999999999999, which std::stoll can hold
    // without throwing. The digit test also turns away signs, spaces, points and commas: "0450"
    // gives 450, while "-5", "1.5" and "1,200" are bad.
    if (s.size() > 15 || s.find_first_not_of("0123456789") != std::string::npos) return Typed::bad();
    return Typed::of(std::stoll(s));
  }
  // A JSON value that is not text has to pass as a whole number; one that args::whole does not
  // accept is bad and is not rounded here.
  if (const auto n = args::whole(v)) return Typed::of(*n);
  return Typed::bad();
}

// Only reads and sorts the fields; a bad number travels inside its Typed for the caller to deal
// with. The status, the off-hired date, the last service and the creation stamps are written by
// toJson but not taken from the form, so sending them changes nothing in this input.
EquipmentInput equipmentInputFrom(const json& g) {
  EquipmentInput in;
  in.id = textField(g, "id");
  // A missing version becomes 0, so the form has to send back the version it was given for an edit
  // to carry the right one.
  in.version = args::wholeField(g, "version").value_or(0);
  in.fleetNo = args::textOr(g, "fleet_no");
  in.name = args::textOr(g, "name");
  // A form that leaves these out describes a single owned machine: kind falls back to "serial",
  // owned to true, and charge_by_hours further down to false.
  in.kind = args::textOr(g, "kind", "serial");
  in.make = textField(g, "make");
  in.model = textField(g, "model");
  in.year = typedField(g, "year");
  in.serialNo = textField(g, "serial_no");
  in.owned = args::flag(g, "owned").value_or(true);
  in.fixedAssetId = textField(g, "fixed_asset_id");
  in.homeBranchId = textField(g, "home_branch_id");
  in.qtyOwned = typedField(g, "qty_owned");
  in.hoursTenths = typedField(g, "hours_tenths");
  in.serviceEveryHours = typedField(g, "service_every_hours");
  in.hourRateMinor = typedField(g, "hour_rate_minor");
  in.dayRateMinor = typedField(g, "day_rate_minor");
  in.weekRateMinor = typedField(g, "week_rate_minor");
  in.monthRateMinor = typedField(g, "month_rate_minor");
  in.minHireDays = typedField(g, "min_hire_days");
  in.depositMinor = typedField(g, "deposit_minor");
  in.internalDayRateMinor = typedField(g, "internal_day_rate_minor");
  in.supplierId = textField(g, "supplier_id");
  in.supplierRef = textField(g, "supplier_ref");
  in.onHireOn = textField(g, "on_hire_on");
  in.offHireDueOn = textField(g, "off_hire_due_on");
  in.notes = textField(g, "notes");
  in.replacementMinor = typedField(g, "replacement_minor");
  in.chargeByHours = args::flag(g, "charge_by_hours").value_or(false);
  in.minHoursPerDay = typedField(g, "min_hours_per_day");
  in.theirDayRateMinor = typedField(g, "their_day_rate_minor");
  in.theirWeekRateMinor = typedField(g, "their_week_rate_minor");
  in.theirMonthRateMinor = typedField(g, "their_month_rate_minor");
  return in;
}

}  // namespace kestro::plant
