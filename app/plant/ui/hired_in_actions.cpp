/*
 * Turns hires to customers and plant hired in into the JSON the store actions answer with, and
 * passes an owner's typed invoice on to be matched. Each action reads one state, derives the plant
 * scope from it and stops when there is none; the list action then loads both kinds of entry and
 * runs them through the toJson overloads. Rows go out under snake_case column names, the entries
 * that wrap them under camelCase. A value that is not known goes out as null, which a page can
 * tell from zero.
 */
#include "app/plant/ui/hired_in_actions.h"

#include <nlohmann/json.hpp>

#include "app/plant/hire_list.h"
#include "app/plant/ui/equipment_json.h"
#include "app/plant/ui/hire_actions.h"
#include "app/plant/ui/plant_scope.h"
#include "app/state/state.h"
#include "base/json_args.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

json hiredInNullable(const OptText& t) { return t ? json(*t) : json(nullptr); }
json hiredInNullable(const OptInt& t) { return t ? json(*t) : json(nullptr); }

json toJson(const HireInInvoiceRow& r) {
  return {{"id", r.id},
          {"business_id", r.businessId},
          {"equipment_id", r.equipmentId},
          {"invoice_date", r.invoiceDate},
          {"reference", hiredInNullable(r.reference)},
          {"net_minor", r.netMinor},
          {"vat_minor", r.vatMinor},
          {"expected_minor", hiredInNullable(r.expectedMinor)},
          {"document_id", hiredInNullable(r.documentId)},
          {"created_at", hiredInNullable(r.createdAt)},
          {"created_by", hiredInNullable(r.createdBy)}};
}


// `still_held_minor` comes from the deposit's own method at the time of the call, where the other
// values are copied from its fields.
json toJson(const HireDeposit& d) {
  return {{"id", d.id},
          {"dispatch_id", d.dispatchId},
          {"customer_id", d.customerId},
          {"received_on", d.receivedOn},
          {"amount_minor", d.amountMinor},
          {"paid_from", d.paidFrom},
          {"applied_minor", d.appliedMinor},
          {"refunded_minor", d.refundedMinor},
          {"refunded_on", hiredInNullable(d.refundedOn)},
          {"status", d.status},
          {"still_held_minor", d.stillHeldMinor()}};
}

json toJson(const HireEntry& e) {
  json invoices = json::array();
  for (const HireInvoiceRow& i : e.invoices) {
    json lines = json::array();
    // An entry holds its invoice lines in one flat list, so each invoice picks its own by
    // `invoiceId`. With invoices A and B and lines A, B, A, invoice A gets two lines and B one, in
    // list order; an invoice with no lines still gets an empty array.
    for (const HireInvoiceLineRow& l : e.invoiceLines) {
      if (l.invoiceId == i.id) lines.push_back(toJson(l));
    }
    invoices.push_back({{"invoice", toJson(i)}, {"lines", lines}});
  }
  json deposits = json::array();
  for (const HireDeposit& d : e.deposits) deposits.push_back(toJson(d));
  return {{"note", toJson(e.note)},
          {"customerName", e.customerName},
          {"sundaysFree", e.sundaysFree},
          {"settled", e.settled},
          {"now", toJson(e.now)},
          {"invoices", invoices},
          {"invoicedNetMinor", e.invoicedNetMinor},
          {"deposits", deposits},
          {"depositHeldMinor", e.depositHeldMinor}};
}

}  // namespace

json toJson(const HiredInEntry& e) {
  json invoices = json::array();
  for (const HireInInvoiceRow& r : e.invoices) invoices.push_back(toJson(r));
  json where = json::array();
  for (const HiredInPlace& p : e.where) {
    where.push_back({{"name", p.name}, {"days", p.days}, {"costMinor", hiredInNullable(p.costMinor)}});
  }
  // Stays null when the entry has no expected amount, so the page can tell that from an amount of
  // zero.
  json expected = nullptr;
  if (e.expected) {
    expected = {{"amountMinor", e.expected->amountMinor},
                {"months", e.expected->months},
                {"weeks", e.expected->weeks},
                {"days", e.expected->days},
                {"text", e.expected->text}};
  }
  return {{"equipment", toJson(e.equipment)},
          {"supplierName", e.supplierName},
          {"from", e.from},
          {"to", e.to},
          {"stillOnHire", e.stillOnHire},
          {"days", e.days},
          {"expected", expected},
          {"invoices", invoices},
          {"invoicedNetMinor", e.invoicedNetMinor},
          {"differenceMinor", hiredInNullable(e.differenceMinor)},
          {"where", where}};
}

json hireListAction(state::Store& store, const json&) {
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  if (!scope) return nullptr;
  json hires = json::array();
  // Hires to customers are worked to the current local minute, plant hired in to the scope's day,
  // both by the store's clock.
  for (const HireEntry& e : hireEntries(st->ctx->db(), scope->businessId, localMinuteText(store.clock().now()))) {
    hires.push_back(toJson(e));
  }
  json hiredIn = json::array();
  for (const HiredInEntry& e : hiredInEntries(st->ctx->db(), scope->businessId, scope->today)) {
    hiredIn.push_back(toJson(e));
  }
  return {{"hires", hires}, {"hiredIn", hiredIn}};
}

// The arguments come by position: the equipment id, then the invoice as an object. A missing id is
// passed on as empty text and not refused here.
json matchHireInInvoiceAction(state::Store& store, const json& a) {
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  if (!scope) return {{"ok", false}, {"error", "No business is open."}};
  const std::string equipmentId = args::textValue(args::at(a, 0)).value_or("");
  const json& given = args::at(a, 1);
  HireInInvoiceInput in;
  in.date = args::textOr(given, "date");
  in.reference = args::textOr(given, "reference");
  in.netMinor = typedField(given, "netMinor");
  in.vatMinor = typedField(given, "vatMinor");
  in.supplierVatNumber = args::textOr(given, "supplierVatNumber");
  const HireInMatch m = matchHireInInvoice(st->ctx->db(), *scope, equipmentId, in);
  if (!m.ok) return {{"ok", false}, {"error", m.error}};
  // The form's done text reads `differenceMinor`: null leaves out the comparison with the dates,
  // and 0 says the invoice agrees with them.
  return {{"ok", true}, {"id", m.id}, {"differenceMinor", hiredInNullable(m.differenceMinor)}};
}

}  // namespace kestro::plant
