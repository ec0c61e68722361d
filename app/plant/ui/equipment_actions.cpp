/*
 * Carries the page's JSON calls into the plant domain functions and turns their results back into
 * JSON. Reading actions hold one state, work out the scope from it and query its database handle
 * directly. Writing actions first unpack their arguments into typed inputs, then pass a lambda to
 * `writing`, which runs it through writeInBusiness and shapes the outcome with `answer`. The
 * service methods at the end are handed a database handle and a state instead, so each one limits
 * itself to the business id found in that state.
 */
#include "app/plant/ui/equipment_actions.h"

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/plant/equipment.h"
#include "app/plant/equipment_writes.h"
#include "app/plant/jobs_service.h"
#include "app/plant/ui/equipment_json.h"
#include "app/plant/ui/plant_scope.h"
#include "app/state/state.h"
#include "base/json_args.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

constexpr const char* NO_BUSINESS = "No business is open.";

// A refusal carries the error and no id. A success carries an id only when the write named one, so
// {ok: true} alone is a full answer and callers must not count on an id being there.
json answer(const WriteResult& r) {
  if (!r.ok) return {{"ok", false}, {"error", r.error}};
  json out = {{"ok", true}};
  if (!r.id.empty()) out["id"] = r.id;
  return out;
}

// Runs a write in one transaction on the store's database; a refusal leaves nothing behind.
json writing(state::Store& store, const std::function<WriteResult(data::DbHandle&, const PlantScope&)>& body) {
  // The refusal is handed over up front as the result for when no business is open, so `body` runs
  // only with a scope and needs no check of its own.
  return answer(writeInBusiness(store, WriteResult::refused(NO_BUSINESS), body));
}

// An argument without a text value becomes empty text, so a caller cannot tell the two apart.
// Where that difference matters, as with the retiring reason, the action calls textValue itself
// and keeps the none.
std::string textArg(const json& a, std::size_t i) { return args::textValue(args::at(a, i)).value_or(""); }

}  // namespace

json equipmentRegisterAction(state::Store& store, const json&) {
  // One state is held for the whole call, so the scope and the database handle come from the same
  // snapshot; st->ctx is dereferenced only once a scope has been found.
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  if (!scope) return nullptr;
  return toJson(equipmentRegister(st->ctx->db(), *scope));
}

json equipmentDetailAction(state::Store& store, const json& a) {
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  if (!scope) return nullptr;
  data::DbHandle& db = st->ctx->db();
  // The detail is worked out from the whole register view, so opening one item computes the
  // register first, under the same scope and handle.
  const EquipmentRegisterView view = equipmentRegister(db, *scope);
  const auto d = equipmentDetail(db, *scope, view, textArg(a, 0));
  return d ? toJson(*d) : json(nullptr);
}

json saveEquipmentAction(state::Store& store, const json& a) {
  const EquipmentInput in = equipmentInputFrom(args::at(a, 0));
  // The lambda borrows `in` by reference. That holds because `writing` returns the body's own
  // answer, so the body has finished before this function's locals go.
  return writing(store, [&](data::DbHandle& tx, const PlantScope& scope) { return saveEquipment(tx, scope, in); });
}

json recordEquipmentServiceAction(state::Store& store, const json& a) {
  const std::string id = textArg(a, 0);
  const json& given = args::at(a, 1);
  const std::string date = args::textOr(given, "date");
  // The meter goes on in its Typed form with no check here, so recordEquipmentService receives
  // what was given, in tenths of an hour.
  const Typed meter = typedField(given, "hoursTenths");
  const OptText notes = args::text(given, "notes");
  return writing(store, [&](data::DbHandle& tx, const PlantScope& scope) {
    return recordEquipmentService(tx, scope, id, date, meter, notes);
  });
}

json retireEquipmentAction(state::Store& store, const json& a) {
  const std::string id = textArg(a, 0);
  const std::string date = textArg(a, 1);
  const OptText reason = args::textValue(args::at(a, 2));
  return writing(store,
                 [&](data::DbHandle& tx, const PlantScope& scope) { return retireEquipment(tx, scope, id, date, reason); });
}

json equipmentBookingsAction(state::Store& store, const json&) {
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  if (!scope) return nullptr;
  EquipmentService svc(st->ctx->db());
  const Movements m = svc.movements(scope->businessId);
  json bookings = json::array();
  for (const Booking& b : svc.bookings(scope->businessId)) {
    // Only open bookings go to the page here; the "equipment.bookings" service method below gives
    // them all, open or not.
    if (b.open()) bookings.push_back(toJson(b));
  }
  json out = json::array();
  // What is still out is derived from the movements on each call, not read from a stored count.
  for (const OutstandingLine& o : outstandingLines(m)) out.push_back(toJson(o));
  return {{"bookings", bookings}, {"out", out}};
}

json saveBookingAction(state::Store& store, const json& a) {
  const json& g = args::at(a, 0);
  BookingInput in;
  // Fields read with args::text stay none when absent, while those read with args::textOr reach
  // saveBooking as plain text either way. Moving a field from one to the other changes what
  // saveBooking can tell about it.
  in.id = args::text(g, "id");
  in.equipmentId = args::textOr(g, "equipmentId");
  in.qty = typedField(g, "qty");
  in.from = args::textOr(g, "from");
  in.to = args::textOr(g, "to");
  in.destKind = args::textOr(g, "destKind");
  in.customerId = args::text(g, "customerId");
  in.contractId = args::text(g, "contractId");
  in.site = args::text(g, "site");
  in.notes = args::text(g, "notes");
  return writing(store, [&](data::DbHandle& tx, const PlantScope& scope) { return saveBooking(tx, scope, in); });
}

json cancelBookingAction(state::Store& store, const json& a) {
  const std::string id = textArg(a, 0);
  return writing(store, [&](data::DbHandle& tx, const PlantScope& scope) { return cancelBooking(tx, scope, id); });
}

json jobCostOptionsAction(state::Store& store, const json&) {
  const auto st = store.state();
  if (!st->ctx) return nullptr;
  // Null has two sources, no open context or no options from jobCostOptions. An empty list of jobs
  // is a different answer and comes out as [].
  const auto options = jobCostOptions(st->ctx->db(), state::workScope(*st));
  if (!options) return nullptr;
  json out = json::array();
  for (const JobCostOption& o : *options) {
    json bills = json::array();
    for (const JobBill& b : o.bills) bills.push_back({{"number", b.number}, {"title", b.title}});
    out.push_back({{"contractId", o.contractId}, {"label", o.label}, {"bills", bills}});
  }
  return out;
}

// Builds the table of method names and handlers. The handlers capture the two helpers by value,
// since they are used after this function has returned.
std::vector<std::pair<const char*, state::ServiceMethod>> equipmentServiceMethods() {
  auto businessIn = [](const state::StoreState& st) { return st.businessId().value_or(""); };
  // The lookup goes by id alone, so the business is compared afterwards; an id belonging to
  // another business reads as not found.
  auto own = [businessIn](data::DbHandle& db, const state::StoreState& st, const std::string& id) {
    auto e = EquipmentService(db).get(id);
    return e && e->businessId == businessIn(st) ? e : std::nullopt;
  };
  return {
      {"equipment.list",
       [businessIn](data::DbHandle& db, const json&, const state::StoreState& st) {
         json out = json::array();
         for (const Equipment& e : EquipmentService(db).list(businessIn(st))) out.push_back(toJson(e));
         return out;
       }},
      {"equipment.get",
       [own](data::DbHandle& db, const json& a, const state::StoreState& st) -> json {
         const auto e = own(db, st, textArg(a, 0));
         return e ? toJson(*e) : json(nullptr);
       }},
      {"equipment.byFleetNo",
       [businessIn](data::DbHandle& db, const json& a, const state::StoreState& st) -> json {
         // The fleet number may come first or second: ["EX-01"] and ["b1", "EX-01"] both look up
         // EX-01. In the longer form the first argument is ignored, and the business is still the
         // one in the state.
         const auto e = EquipmentService(db).byFleetNo(businessIn(st), textArg(a, 1).empty() ? textArg(a, 0) : textArg(a, 1));
         return e ? toJson(*e) : json(nullptr);
       }},
      {"equipment.services",
       [own](data::DbHandle& db, const json& a, const state::StoreState& st) -> json {
         json out = json::array();
         // services() takes only an equipment id, so `own` has to come first to hold it to the
         // open business. An unknown or foreign id gives an empty list, not null.
         if (const auto e = own(db, st, textArg(a, 0))) {
           for (const EquipmentServiceRow& s : EquipmentService(db).services(e->id)) out.push_back(toJson(s));
         }
         return out;
       }},
      {"equipment.movements",
       [businessIn](data::DbHandle& db, const json&, const state::StoreState& st) {
         return toJson(EquipmentService(db).movements(businessIn(st)));
       }},
      {"equipment.bookings",
       [businessIn](data::DbHandle& db, const json&, const state::StoreState& st) {
         json out = json::array();
         for (const Booking& b : EquipmentService(db).bookings(businessIn(st))) out.push_back(toJson(b));
         return out;
       }},
      {"equipment.booking",
       [businessIn](data::DbHandle& db, const json& a, const state::StoreState& st) -> json {
         const auto b = EquipmentService(db).booking(textArg(a, 0));
         // As with `own`, the booking is found by id alone and given only if its business is the
         // open one.
         return b && b->businessId == businessIn(st) ? toJson(*b) : json(nullptr);
       }},
  };
}

}  // namespace kestro::plant
