/*
 * Carries the hire side of plant between the pages and the domain calls: a preview of the next
 * hire invoice, four writes and four read-only lists. An action takes its arguments by position,
 * turns them into typed input, runs the domain call inside writeInBusiness and answers with ok and
 * either a result or an error text. The preview writes nothing; it joins the built invoice to a
 * meter prompt for each line. The lists are handed out as a table of named methods for the caller
 * to register.
 */
#include "app/plant/ui/hire_actions.h"

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/permissions.h"
#include "app/plant/ui/equipment_json.h"
#include "app/plant/ui/plant_scope.h"
#include "app/state/state.h"
#include "base/json_args.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

// Handed to every writeInBusiness call below as the refusal to give when there is no business to
// write in.
constexpr const char* HIRE_NO_BUSINESS = "No business is open.";

json hireNullable(const OptText& t) { return t ? json(*t) : json(nullptr); }
json hireNullable(const OptInt& t) { return t ? json(*t) : json(nullptr); }

// The common answer for writes: error is present only on a refusal, id only on success.
json hireAnswer(const WriteResult& r) {
  if (!r.ok) return {{"ok", false}, {"error", r.error}};
  return {{"ok", true}, {"id", r.id}};
}

json readingJson(const MeterReading& r) {
  return {{"id", r.id},
          {"equipmentId", r.equipmentId},
          {"dispatchLineId", r.dispatchLineId},
          {"readAt", r.readAt},
          {"hoursTenths", r.hoursTenths},
          {"notes", hireNullable(r.notes)},
          {"fromPhone", hireNullable(r.fromPhone)}};
}

// The meter as sent: tenths as a number, or the reading as typed ("6,474.5").
Typed tenthsField(const json& g) {
  // Text has to go to parseTenths, because typedField takes digits alone and would call "6,474.5"
  // bad for its comma and point. A number, or a missing field, goes to typedField, where a number
  // already counts as tenths.
  if (g.is_object() && g.contains("hoursTenths") && g["hoursTenths"].is_string()) {
    const OptInt t = parseTenths(g["hoursTenths"].get<std::string>());
    return t ? Typed::of(*t) : Typed::bad();
  }
  return typedField(g, "hoursTenths");
}

// The estimates permission is not enough here, although it is enough to edit the register.
bool mayReadMeters(const state::StoreState& st) {
  return data::hasPermission(st.currentStaff, "accounting") || data::hasPermission(st.currentStaff, "stock");
}

std::string dayAndMinute(const std::string& at) {
  // The length test keeps substr(11, 5) from throwing on a text that stops at the date; such a
  // reading is shown without a time.
  return data::formatDate(at.substr(0, 10)) + " " + (at.size() >= 16 ? at.substr(11, 5) : std::string());
}

}  // namespace

// The prompt for one line of the preview. It is null unless the machine is charged by its meter,
// is not a counted item and still has something out, since otherwise there are no running hours to
// read.
json meterReadingView(const HireBuildLine& l, bool editor, const std::string& nowMinute) {
  const Equipment& e = *l.equipment;
  if (!e.chargeByHours || e.counted() || l.stillOut <= 0) return nullptr;
  std::string text = e.fleetNo + " is hired by the hour meter: ";
  // The latest reading is quoted if there is one, otherwise the meter at dispatch, with an unset
  // dispatch reading shown as 0.
  text += l.lastReading ? "last read " + formatTenths(l.lastReading->hoursTenths) + " h on " +
                              dayAndMinute(l.lastReading->readAt)
                        : "out at " + formatTenths(l.line.hoursOutTenths.value_or(0)) + " h, not read since";
  text += ". Read it at the month end to invoice the hours run so far.";
  json out = {{"text", text}, {"form", nullptr}};
  // Without the permission the text still goes out, but form stays null and the page has nothing
  // to submit.
  if (editor) {
    out["form"] = {{"open", "Read the meter"},
                   {"readAt", nowMinute},
                   {"hoursLabel", "Hour meter, " + e.fleetNo},
                   {"hoursPlaceholder", "6,474"},
                   {"cancel", "Cancel"},
                   {"submit", "Record the reading"},
                   {"request", {{"action", "recordMeterReading"}, {"args", json::array({l.line.id})}}}};
  }
  return out;
}

json toJson(const HireInvoiceRow& i) {
  return {{"id", i.id},
          {"dispatch_id", i.dispatchId},
          {"number", i.number},
          {"kind", i.kind},
          {"to_at", i.toAt},
          {"sale_id", hireNullable(i.saleId)},
          {"net_minor", i.netMinor},
          {"vat_minor", i.vatMinor}};
}

json toJson(const HireInvoiceLineRow& l) {
  return {{"id", l.id},
          {"invoice_id", l.invoiceId},
          {"kind", l.kind},
          {"source_id", l.sourceId},
          {"description", l.description},
          {"amount_minor", l.amountMinor},
          {"hire_to_date_minor", hireNullable(l.hireToDateMinor)}};
}

// The lines go out in the order of b.lines, with none skipped. hirePreviewAction relies on this
// when it adds each meter by index, so a filter or a sort here would put prompts on the wrong
// machines.
json toJson(const HireInvoiceBuild& b) {
  json lines = json::array();
  for (const HireBuildLine& l : b.lines) {
    lines.push_back({{"line", toJson(l.line)},
                     {"equipment", toJson(*l.equipment)},
                     {"back", l.back},
                     {"lost", l.lost},
                     {"stillOut", l.stillOut},
                     {"hire",
                      {{"amountMinor", l.hire.amountMinor},
                       {"text", l.hire.text},
                       {"days", l.hire.days},
                       {"unpriced", hireNullable(l.hire.unpriced)}}},
                     {"invoicedMinor", l.invoicedMinor},
                     {"lastReading", l.lastReading ? readingJson(*l.lastReading) : json(nullptr)}});
  }
  json charges = json::array();
  for (const HireCharge& c : b.charges) {
    charges.push_back({{"kind", c.kind},
                       {"sourceId", c.sourceId},
                       {"description", c.description},
                       {"amountMinor", c.amountMinor},
                       {"hireToDateMinor", hireNullable(c.hireToDateMinor)}});
  }
  return {{"kind", b.kind},      {"toAt", hireNullable(b.toAt)},    {"lines", lines}, {"charges", charges},
          {"netMinor", b.netMinor}, {"unpriced", b.unpriced}, {"notes", b.notes}};
}

// Null when there is no scope or when no preview can be built for that note and day. A missing
// argument is passed on as an empty text and not refused here.
json hirePreviewAction(state::Store& store, const json& a) {
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  if (!scope) return nullptr;
  const std::string dispatchId = args::textValue(args::at(a, 0)).value_or("");
  const std::string day = args::textValue(args::at(a, 1)).value_or("");
  // Taken once, so the preview's reckoning and the time filled into the meter forms agree on the
  // same minute.
  const std::string now = localMinuteText(store.clock().now());
  const auto b = hirePreview(st->ctx->db(), *scope, dispatchId, day, now);
  if (!b) return nullptr;
  json out = toJson(*b);
  const bool editor = mayReadMeters(*st);
  // The meter is added to the JSON and not to the build itself, because it depends on who is
  // looking.
  for (std::size_t i = 0; i < b->lines.size(); ++i) out["lines"][i]["meter"] = meterReadingView(b->lines[i], editor, now);
  return out;
}

json saveHireTermsAction(state::Store& store, const json& a) {
  const std::string customerId = args::textValue(args::at(a, 0)).value_or("");
  // There is no default: a missing or unreadable flag is refused before anything is written, since
  // a guess would change what the customer is charged.
  const auto free = args::flagValue(args::at(a, 1));
  if (!free) return {{"ok", false}, {"error", "Say whether Sundays are free for them."}};
  const WriteResult r = writeInBusiness(store, WriteResult::refused(HIRE_NO_BUSINESS),
                                        [&](data::DbHandle& tx, const PlantScope& scope) {
                                          return saveHireTerms(tx, scope, customerId, *free);
                                        });
  if (!r.ok) return {{"ok", false}, {"error", r.error}};
  return {{"ok", true}};
}

json takeHireDepositAction(state::Store& store, const json& a) {
  const std::string dispatchId = args::textValue(args::at(a, 0)).value_or("");
  const json& g = args::at(a, 1);
  // Filled by position, so the order must follow the members of DepositInput. The amount stays a
  // Typed, which lets the domain call tell an empty amount from a malformed one.
  const DepositInput in{args::textOr(g, "date"), typedField(g, "amountMinor"), args::textOr(g, "paidFrom")};
  return hireAnswer(writeInBusiness(store, WriteResult::refused(HIRE_NO_BUSINESS),
                                    [&](data::DbHandle& tx, const PlantScope& scope) {
                                      return takeHireDeposit(tx, scope, dispatchId, in);
                                    }));
}

json refundHireDepositAction(state::Store& store, const json& a) {
  const std::string depositId = args::textValue(args::at(a, 0)).value_or("");
  const json& g = args::at(a, 1);
  const std::string date = args::textOr(g, "date");
  const std::string paidFrom = args::textOr(g, "paidFrom");
  // Declared outside the callback because writeInBusiness hands back only a WriteResult, which has
  // no place for the refunded amount. The callback fills it by reference, and it is read below
  // only once the write as a whole is ok.
  DepositRefund done;
  const WriteResult r = writeInBusiness(store, WriteResult::refused(HIRE_NO_BUSINESS),
                                        [&](data::DbHandle& tx, const PlantScope& scope) {
    done = refundHireDeposit(tx, scope, depositId, date, paidFrom);
    // Translates the refund's own result, so a refusal reaches writeInBusiness as a refused write
    // with the same error text.
    return done.ok ? WriteResult::done(depositId) : WriteResult::refused(done.error);
  });
  if (!r.ok) return {{"ok", false}, {"error", r.error}};
  return {{"ok", true}, {"refundedMinor", done.refundedMinor}};
}

// Argument 0 is the dispatch line and argument 1 the form. The current minute goes along with the
// typed time, so the domain call can compare the two.
json recordMeterReadingAction(state::Store& store, const json& a) {
  const std::string lineId = args::textValue(args::at(a, 0)).value_or("");
  const json& g = args::at(a, 1);
  MeterReadingInput in;
  in.readAt = args::textOr(g, "readAt");
  in.hoursTenths = tenthsField(g);
  in.notes = args::text(g, "notes");
  const std::string now = localMinuteText(store.clock().now());
  std::string fleet;
  const WriteResult r = writeInBusiness(store, WriteResult::refused(HIRE_NO_BUSINESS),
                                        [&](data::DbHandle& tx, const PlantScope& scope) {
    WriteResult w = recordMeterReading(tx, scope, lineId, in, now);
    // The fleet number for the closing message is looked up through the same handle as the write,
    // going from the new reading's id to its machine. If the machine is not found the reading
    // still stands and the name is left empty.
    if (w.ok) {
      const auto row = tx.queryOne("SELECT equipment_id FROM equipment_reading WHERE id = ?1", {w.id});
      if (const auto e = EquipmentService(tx).get(row->text("equipment_id"))) fleet = e->fleetNo;
    }
    return w;
  });
  json out = hireAnswer(r);
  // The typed value is used only after success; on a refusal it may be none or bad, and the answer
  // holds just the error.
  if (r.ok) out["done"] = fleet + " read at " + formatTenths(in.hoursTenths.value) + " h.";
  return out;
}

// Each method takes its business from the state it is called with and ignores the JSON arguments,
// so a caller cannot ask for another business's rows.
std::vector<std::pair<const char*, state::ServiceMethod>> hireServiceMethods() {
  auto businessIn = [](const state::StoreState& st) { return st.businessId().value_or(""); };
  return {
      {"hire.readings",
       [businessIn](data::DbHandle& db, const json&, const state::StoreState& st) {
         json out = json::array();
         for (const MeterReading& r : HireService(db).readings(businessIn(st))) out.push_back(readingJson(r));
         return out;
       }},
      {"hire.sundaysFree",
       [businessIn](data::DbHandle& db, const json&, const state::StoreState& st) {
         json out = json::array();
         for (const std::string& id : HireService(db).sundaysFree(businessIn(st))) out.push_back(id);
         return out;
       }},
      {"hire.invoices",
       [businessIn](data::DbHandle& db, const json&, const state::StoreState& st) {
         json out = json::array();
         for (const HireInvoiceRow& i : HireService(db).invoices(businessIn(st))) out.push_back(toJson(i));
         return out;
       }},
      {"hire.invoiceLines",
       [businessIn](data::DbHandle& db, const json&, const state::StoreState& st) {
         json out = json::array();
         for (const HireInvoiceLineRow& l : HireService(db).invoiceLines(businessIn(st))) out.push_back(toJson(l));
         return out;
       }},
  };
}

}  // namespace kestro::plant
