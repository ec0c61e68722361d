/*
 * Answers the account history screens with JSON and changes settlements already recorded. The
 * reading functions gather a customer's account, a party's history over a period or one document's
 * detail, and answer null when no business is open or the party is not this business's. The two
 * editing actions answer `ok` with a sentence on refusal: one changes only the reference and note,
 * the other reverses a settlement and enters it again. Each does its writing in one transaction,
 * fills in the audit entry there and writes that entry only after the transaction has returned.
 * Settlements are reached through ahSettlement, which ties them to the open business.
 */
#include "app/stock/ui/account_history.h"

#include <iostream>
#include <set>

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/books/ageing.h"
#include "app/books/corrections.h"
#include "app/books/ledgers.h"
#include "app/books/posting_rules.h"
#include "app/books/signoffs.h"
#include "app/contracting/projects_service.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/data/typed_args.h"
#include "app/state/audit.h"
#include "app/state/failure_sentence.h"
#include "app/stock/parties.h"
#include "app/stock/ui/corrections.h"
#include "app/stock/ui/stock_actions.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::stock {

using nlohmann::json;
using state::LegacyAuditEntry;
using state::Store;
using state::StoreState;

namespace {

json ahRefused(std::string sentence) { return json{{"ok", false}, {"error", std::move(sentence)}}; }

// None when nobody is signed in; the journals, settlements and audit entries are then given no
// staff id.
std::optional<std::string> ahStaff(const StoreState& st) {
  return st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt;
}
// The loaded branch comes first, then the one named by the existing context. An empty id counts as
// no branch, so it is never passed on as one.
std::optional<std::string> ahBranch(const StoreState& st) {
  if (st.loaded().branch) return st.loaded().branch->id;
  if (st.ctx && st.ctx->existing && !st.ctx->existing->branchId.empty()) return st.ctx->existing->branchId;
  return std::nullopt;
}

json ahOpt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Gives most figures twice, as minor units to reckon with and as formatted text to show, so the
// page need not format money or quantities itself.
json ahDetailJson(const books::DocumentDetail& d) {
  json facts = json::array();
  for (const books::DocumentFact& f : d.facts) {
    // A fact with an amount shows the amount, even when it also has a value; without one it shows
    // the value, or nothing.
    facts.push_back({{"label", f.label},
                     {"value", ahOpt(f.value)},
                     {"minor", f.minor ? json(*f.minor) : json(nullptr)},
                     {"text", f.minor ? data::formatAmount(*f.minor) : f.value.value_or("")}});
  }
  json lines = json::array();
  for (const books::DocumentLine& l : d.lines) {
    lines.push_back({{"name", l.name},
                     {"qtyMilli", l.qtyMilli ? json(*l.qtyMilli) : json(nullptr)},
                     {"netMinor", l.netMinor},
                     {"vatMinor", l.vatMinor},
                     {"grossMinor", l.grossMinor},
                     {"qty", l.qtyMilli ? data::formatQty(*l.qtyMilli) : std::string()},
                     {"net", data::formatAmount(l.netMinor)},
                     {"vat", data::formatAmount(l.vatMinor)},
                     {"gross", data::formatAmount(l.grossMinor)}});
  }
  json journal = json::array();
  for (const books::JournalView& j : d.journal) {
    json jl = json::array();
    for (const books::JournalViewLine& l : j.lines) {
      // Zero becomes empty text, so a journal line shows only the side it is on, while the numeric
      // fields still carry the 0.
      jl.push_back({{"code", l.code},
                    {"name", l.name},
                    {"debitMinor", l.debitMinor},
                    {"creditMinor", l.creditMinor},
                    {"debit", l.debitMinor ? data::formatAmount(l.debitMinor) : std::string()},
                    {"credit", l.creditMinor ? data::formatAmount(l.creditMinor) : std::string()}});
    }
    journal.push_back({{"id", j.id},
                       {"date", j.date},
                       {"dateText", data::isCalendarDate(j.date) ? data::formatDate(j.date) : j.date},
                       {"memo", j.memo},
                       {"lines", std::move(jl)}});
  }
  json c = nullptr;
  if (d.correctable) {
    const books::Correctable& x = *d.correctable;
    c = {{"kind", x.kind}, {"id", x.id}, {"date", x.date}};
    // The two kinds share only kind, id and date. A settlement adds its party, amount and method;
    // any other kind adds net, VAT and supplier fields, so a reader must look at `kind` first.
    if (x.kind == "settlement") {
      c.update({{"which", x.which}, {"partyId", x.partyId}, {"amountMinor", x.amountMinor}, {"method", x.method},
                {"reference", ahOpt(x.reference)}, {"memo", ahOpt(x.memo)}});
    } else {
      c.update({{"netMinor", x.netMinor}, {"vatMinor", x.vatMinor}, {"vatClaimable", x.vatClaimable},
                {"paidFrom", ahOpt(x.paidFrom)}, {"supplierName", ahOpt(x.supplierName)},
                {"supplierVatNumber", ahOpt(x.supplierVatNumber)}, {"invoiceNo", ahOpt(x.invoiceNo)}});
    }
  }
  return {{"title", d.title},     {"facts", std::move(facts)},     {"lines", std::move(lines)},
          {"journal", std::move(journal)}, {"correctable", std::move(c)}, {"correctionNote", ahOpt(d.correctionNote)}};
}

json ahStandingJson(const books::InvoiceStanding& s) {
  return {{"totalMinor", s.totalMinor},       {"paidAtIssueMinor", s.paidAtIssueMinor},
          {"paidSinceMinor", s.paidSinceMinor}, {"writtenOffMinor", s.writtenOffMinor},
          {"recoveredMinor", s.recoveredMinor}, {"balanceMinor", s.balanceMinor},
          {"state", s.state}};
}

// The one place that turns the side into a table name. The lookup, the updates and the audit
// entity all use it, so they cannot name different tables.
std::string_view ahTable(bool debtors) { return debtors ? "customer_receipt" : "supplier_payment"; }

// The settlement of this business, or none.
std::optional<data::Row> ahSettlement(books::LedgersService& ledgers, const std::string& businessId, bool debtors,
                                      const std::string& id) {
  if (id.empty()) return std::nullopt;
  auto row = ledgers.settlement(ahTable(debtors), id);
  // The lookup is by id alone, so the business is compared here. Another business's row is
  // answered just like a missing one.
  if (!row || row->optText("business_id").value_or("") != businessId) return std::nullopt;
  return row;
}

// Blank text and no text come out the same, which lets an emptied field clear what was stored.
std::optional<std::string> ahTrimmedOrNone(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = base::trimmed(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

// Nothing given is 0, while an amount that cannot be read is none; correctSettlement refuses both.
// A whole number is taken as minor units as it stands, and only text that is not accepted as one
// goes to the money reader.
std::optional<std::int64_t> ahAmount(const json& given) {
  if (!args::given(given, "amountMinor")) return 0;
  if (auto whole = args::whole(given["amountMinor"])) return whole;
  if (given["amountMinor"].is_string()) {
    try {
      return args::money(given["amountMinor"]).value_or(0);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// A refusal thrown inside the correction's transaction, so that nothing of it stays.
struct CorrectionRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

// The customer is checked against the open business before anything is gathered. The invoices are
// built before the payments because the payments take their invoice numbers from them.
json customerAccountOf(const state::StoreState& st, const std::string& customerId) {
  const auto businessId = st.businessId();
  if (!st.ctx || !businessId) return nullptr;
  data::DbHandle& db = st.ctx->db();
  books::LedgersService ledgers(db);
  const auto customer = data::CoreRepository(db).customerById(customerId);
  if (!customer || customer->businessId != *businessId) return nullptr;
  contracting::ProjectsService projects(db);
  std::vector<books::ProjectRef> refs;
  std::map<std::string, contracting::Project> bySale;
  std::map<std::string, contracting::Project> byId;
  for (const contracting::Project& p : projects.list(*businessId)) {
    // Filled before the customer is compared, so it covers the projects of the whole business: an
    // invoice of this customer finds its project even when that project names another customer.
    // `refs` and `byId` hold this customer's projects only.
    if (p.saleId) bySale[*p.saleId] = p;
    if (p.customerId != customerId) continue;
    refs.push_back({p.id, p.customerId, p.estimateId, p.saleId, p.depositBp});
    byId[p.id] = p;
  }
  json projectsJson = json::array();
  for (const books::ProjectRow& r : books::projectRows(db, ledgers, *businessId, refs)) {
    // The number, name and status come from the project, the currency and money from the
    // worked-out row; the id joins them.
    const contracting::Project& p = byId[r.projectId];
    projectsJson.push_back({{"id", r.projectId},
                            {"number", p.number},
                            {"name", p.name},
                            {"status", p.status},
                            {"currency", r.currency},
                            {"totalMinor", r.totalMinor},
                            {"standing", r.standing ? ahStandingJson(*r.standing) : json(nullptr)}});
  }
  std::map<std::string, std::map<std::string, std::int64_t>> outstanding;  // per currency, worked out once
  json invoices = json::array();
  std::map<std::string, std::string> invoiceNoBySale;
  for (const data::Row& sale : db.query(
           "SELECT id, currency FROM sale WHERE business_id = ?1 AND customer_id = ?2 AND status != 'voided' "
           "ORDER BY timestamp DESC, id DESC",
           {*businessId, customerId})) {
    const std::string currency = sale.optText("currency").value_or(ledgers.baseCurrency(*businessId));
    // Five invoices in two currencies cost two calls here, not five.
    if (!outstanding.count(currency)) outstanding[currency] = books::outstandingBySale(ledgers, *businessId, currency);
    const auto standing = books::invoiceStandingFor(db, ledgers, *businessId, sale.text("id"), outstanding[currency]);
    // A sale without a standing is left out of the list, and its number is then unknown to the
    // payments below as well.
    if (!standing) continue;
    invoiceNoBySale[standing->saleId] = standing->invoiceNo;
    const auto project = bySale.find(standing->saleId);
    // The kind follows the sign of the total: below zero is a credit note, and zero counts as an
    // invoice.
    invoices.push_back({{"saleId", standing->saleId},
                        {"invoiceNo", standing->invoiceNo},
                        {"date", standing->invoicedOn},
                        {"currency", standing->currency},
                        {"kind", standing->standing.totalMinor < 0 ? "credit note" : "invoice"},
                        {"projectNumber", project == bySale.end() ? json(nullptr) : json(project->second.number)},
                        {"standing", ahStandingJson(standing->standing)}});
  }
  json payments = json::array();
  // Nothing is filtered by sign or by correction, so a receipt that was corrected stays in the
  // list and lines with a negative amount are listed too.
  for (const data::Row& r : db.query(
           "SELECT id, date, amount_minor, currency, method, reference, receipt_no, sale_id FROM customer_receipt "
           "WHERE business_id = ?1 AND customer_id = ?2 ORDER BY date DESC, receipt_no DESC",
           {*businessId, customerId})) {
    const auto no = r.optInteger("receipt_no");
    const auto sale = r.optText("sale_id");
    // A payment on account has no sale. One whose sale is voided or was left out above is not in
    // the map, so it too shows no invoice number although it names a sale.
    const auto inv = sale ? invoiceNoBySale.find(*sale) : invoiceNoBySale.end();
    payments.push_back({{"id", r.text("id")},
                        {"date", r.optText("date").value_or("")},
                        {"amountMinor", r.optInteger("amount_minor").value_or(0)},
                        {"currency", r.optText("currency").value_or("")},
                        {"method", r.optText("method").value_or("")},
                        {"reference", ahOpt(r.optText("reference"))},
                        {"receiptNo", no ? json(books::receiptNumber(*no)) : json(nullptr)},
                        {"invoiceNo", inv == invoiceNoBySale.end() ? json(nullptr) : json(inv->second)}});
  }
  return {{"customer", {{"id", customer->id}, {"name", customer->name}}},
          {"projects", std::move(projectsJson)},
          {"invoices", std::move(invoices)},
          {"payments", std::move(payments)}};
}

// Checks the period and the party, settles on one currency, then lays the period's rows and the
// items still open side by side. A bad period throws, with a sentence as its message, while an
// unknown party gives null.
json partyHistoryOf(const state::StoreState& st, const json& given) {
  const auto businessId = st.businessId();
  if (!st.ctx || !businessId) return nullptr;
  const std::string from = args::textOr(given, "from");
  const std::string to = args::textOr(given, "to");
  // The days are compared as text once both are known to be calendar dates. A period of one day is
  // allowed.
  if (!data::isCalendarDate(from) || !data::isCalendarDate(to) || from > to) {
    throw std::invalid_argument("Choose a period whose first day is not after its last.");
  }
  // Anything but "supplier" is read as a customer, including a missing side.
  const bool customer = args::textOr(given, "side") != "supplier";
  const std::string partyId = args::textOr(given, "partyId");
  data::DbHandle& db = st.ctx->db();
  books::LedgersService ledgers(db);
  json party;
  if (customer) {
    const auto c = data::CoreRepository(db).customerById(partyId);
    if (!c || c->businessId != *businessId) return nullptr;
    std::string address = c->addressLine1.value_or("");
    // The comma goes in only between two parts, so a city without a street line stands alone.
    if (c->city && !c->city->empty()) address += (address.empty() ? "" : ", ") + *c->city;
    party = {{"id", c->id}, {"name", c->name}, {"tin", ahOpt(c->tin)}, {"vatNumber", ahOpt(c->vatNumber)},
             {"address", address.empty() ? json(nullptr) : json(address)}, {"phone", ahOpt(c->phone)}};
  } else {
    std::optional<stock::Supplier> found;
    // Searching this business's own list means a supplier of another business is simply not found.
    for (const stock::Supplier& x : stock::SupplierService(db).listAllSuppliers(*businessId)) {
      if (x.id == partyId) found = x;
    }
    if (!found) return nullptr;
    party = {{"id", found->id}, {"name", found->name}, {"tin", ahOpt(found->tin)}, {"vatNumber", ahOpt(found->vatNumber)},
             {"address", ahOpt(found->address)}, {"phone", ahOpt(found->phone)}};
  }
  const std::string side = customer ? "customer" : "supplier";
  const std::vector<std::string> currencies = ledgers.partyCurrencies(*businessId, side, partyId);
  std::string currency = args::textOr(given, "currency");
  // A currency the party has no dealings in, or none at all, falls back to the first in the list.
  // This needs partyCurrencies to return at least one, since front() of an empty vector is
  // undefined.
  if (std::find(currencies.begin(), currencies.end(), currency) == currencies.end()) currency = currencies.front();

  const std::vector<books::PartyHistoryRow> rows = ledgers.partyHistory(*businessId, side, partyId, currency);
  std::vector<books::StatementRow> statementRows;
  std::map<std::string, const books::PartyHistoryRow*> byId;
  // The period is worked out on slim rows, and `byId` leads back to the full ones. It points into
  // `rows`, so that vector must not change while the map is in use.
  for (const books::PartyHistoryRow& r : rows) {
    statementRows.push_back({r.id, r.date, r.kind, r.amountMinor, r.effectMinor, 0});
    byId[r.id] = &r;
  }
  const books::StatementPeriod period = books::statementPeriod(statementRows, from, to);
  std::vector<books::AccountItem> items;
  // Debtors or creditors come for the whole business, and only this party's items are kept. A
  // party not among them leaves the list empty, and so nothing open.
  for (books::PartyItems& p : customer ? ledgers.debtors(*businessId, currency) : ledgers.creditors(*businessId, currency)) {
    if (p.id == partyId) items = std::move(p.items);
  }
  json open = json::array();
  // Open means open at the period's last day, not today. Anything other than zero counts, so an
  // item with a negative remainder is listed as well.
  for (const books::OpenItem& o : books::ageOpenItems(items, to).openItems) {
    if (o.outstandingMinor != 0) open.push_back(o.item.id);
  }
  json historyRows = json::array();
  for (const books::StatementRow& r : period.rows) {
    // The running balance is taken from the period's row and everything else from the full one.
    // The pointer is followed unchecked, which relies on the period's rows carrying only ids that
    // were put in above.
    const books::PartyHistoryRow& h = *byId[r.id];
    historyRows.push_back({{"id", h.id},
                           {"date", h.date},
                           {"kind", h.kind},
                           {"label", books::documentKindLabel(h.kind)},
                           {"description", h.description},
                           {"reference", h.reference},
                           {"amountMinor", h.amountMinor},
                           {"effectMinor", h.effectMinor},
                           {"paidAtTimeMinor", h.paidAtTimeMinor},
                           {"balanceMinor", r.balanceMinor},
                           {"ref", {{"type", h.ref.type}, {"id", h.ref.id}}}});
  }
  return {{"party", std::move(party)},
          {"currencies", currencies},
          {"currency", currency},
          {"history", {{"from", period.from}, {"to", period.to}, {"opening", period.opening}, {"rows", std::move(historyRows)},
                       {"closing", period.closing}, {"charged", period.charged}, {"settled", period.settled},
                       {"dealt", period.dealt}}},
          {"open", std::move(open)}};
}

namespace actions {

// partyHistory({side, partyId, from, to, currency?}) → partyHistoryOf.
json partyHistory(Store& store, const json& arguments) { return partyHistoryOf(*store.state(), args::at(arguments, 0)); }

// historyDetail({type, id}) → the document's detail or null.
json historyDetail(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  const json& ref = args::at(arguments, 0);
  // The business goes along with the reference, because the type and id come from the caller.
  const auto detail =
      books::LedgersService(st->ctx->db()).documentDetail(*businessId, {args::textOr(ref, "type"), args::textOr(ref, "id")});
  return detail ? ahDetailJson(*detail) : json(nullptr);
}

// customerAccount(customer id) → {customer, projects, invoices, payments} or null.
json customerAccount(Store& store, const json& arguments) {
  return customerAccountOf(*store.state(), args::textValue(args::at(arguments, 0)).value_or(""));
}

// editSettlementDetails({which, id, reference, memo, reason}) → {ok, changes} or not ok.
json editSettlementDetails(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return ahRefused("No business is open.");
  const json& given = args::at(arguments, 0);
  // Anything but "creditors" means a customer's receipt; correctSettlement reads `which` the same
  // way.
  const bool debtors = args::textOr(given, "which") != "creditors";
  const std::string id = args::textOr(given, "id");
  const auto reference = ahTrimmedOrNone(args::text(given, "reference"));
  const auto memo = ahTrimmedOrNone(args::text(given, "memo"));
  const std::string reason = ahTrimmedOrNone(args::text(given, "reason")).value_or("");
  // The audit record is written once the change has committed, outside its transaction.
  std::optional<LegacyAuditEntry> audit;
  json answer = st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
    books::LedgersService ledgers(tx);
    const auto row = ahSettlement(ledgers, *businessId, debtors, id);
    // Returning is enough here because nothing has been written yet; correctSettlement throws
    // instead, so that its refusals undo the transaction.
    if (!row) return ahRefused("That payment is no longer on record.");
    // Absent values are compared as empty text on both sides, so a stored null against a typed
    // blank is no change.
    const std::vector<state::AuditChange> changes = fieldChanges(
        {{"reference", "Reference"}, {"memo", "Note"}},
        json{{"reference", row->optText("reference").value_or("")}, {"memo", row->optText("memo").value_or("")}},
        json{{"reference", reference.value_or("")}, {"memo", memo.value_or("")}});
    // Leaves before the update and before `audit` is set, so saving without a change writes
    // neither the row nor an audit record.
    if (changes.empty()) return json{{"ok", true}, {"changes", 0}};
    ledgers.updateSettlementDetails(ahTable(debtors), id, reference, memo);
    LegacyAuditEntry entry;
    entry.action = "editSettlementDetails";
    entry.entity = std::string(ahTable(debtors));
    entry.entityId = id;
    // The reason is optional here and is quoted only when given, unlike in a correction, where it
    // is checked first.
    entry.detail = std::string("Changed the details of a ") + (debtors ? "receipt" : "payment") + " of " +
                   data::formatMinor(row->optInteger("amount_minor").value_or(0)) +
                   (reason.empty() ? std::string() : ": \"" + reason + "\"");
    entry.changes = changes;
    audit = entry;
    return json{{"ok", true}, {"changes", changes.size()}};
  });
  if (audit) state::writeLegacyAudit(st->ctx, businessId, ahStaff(*st), *audit, store.clock());
  return answer;
}

// correctSettlement({which, id, reason, partyId, date, amountMinor, method, reference, memo}) →
// {ok, correctedId, date, datedToday} or not ok.
json correctSettlement(Store& store, const json& arguments) {
  // The original's journal and amount are not rewritten. Its journal is posted in reverse, the
  // settlement is reversed beside it, the right figures are entered as a new settlement, and the
  // old one is linked to the new. What can be checked from the arguments alone is refused before
  // the transaction opens.
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return ahRefused("No business is open.");
  const json& given = args::at(arguments, 0);
  const bool debtors = args::textOr(given, "which") != "creditors";
  const std::string reason = ahTrimmedOrNone(args::text(given, "reason")).value_or("");
  if (auto problem = books::correctionReasonError(reason)) return ahRefused(*problem);
  const auto amount = ahAmount(given);
  if (!amount || *amount <= 0) return ahRefused("Enter the amount it should have been, above zero.");
  const std::string partyId = args::textOr(given, "partyId");
  if (partyId.empty()) return ahRefused(debtors ? "Choose the customer." : "Choose the supplier.");
  // An empty date is allowed and means the original's date; only a date that is given and
  // unreadable is refused.
  const std::string askedDate = args::textOr(given, "date");
  if (!askedDate.empty() && !data::isCalendarDate(askedDate)) return ahRefused("Give the payment a date.");
  const std::string method = args::textOr(given, "method");
  const auto reference = ahTrimmedOrNone(args::text(given, "reference"));
  const auto memo = ahTrimmedOrNone(args::text(given, "memo"));
  const std::string today = data::todayLocal(store.clock());
  const std::string id = args::textOr(given, "id");
  const std::string_view table = ahTable(debtors);
  // Reversing or entering it again into a signed-off reconciliation needs the same confirm as
  // recording it did.
  const auto confirmed = books::signOffBreakConfirmed(st->currentStaff, given);
  std::optional<LegacyAuditEntry> audit;
  try {
    json answer = st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
      data::CoreRepository repos(tx);
      books::AccountingService accounting(tx);
      books::LedgersService ledgers(tx);
      // Read once inside the transaction and used for both dates below, so the reversal and the
      // new entry are judged by the same facts.
      const books::SettledForCorrection settled = books::settledForCorrection(tx, *businessId);
      const auto original = ahSettlement(ledgers, *businessId, debtors, id);
      if (!original) throw CorrectionRefused("That payment is no longer on record.");
      // A settlement is corrected at most once. Correcting it again would reverse the same money
      // twice, so a further correction has to start from its replacement.
      if (original->optText("corrected_by_id")) {
        throw CorrectionRefused("This was corrected already. Correct the version that replaced it.");
      }
      // Lines below zero are the reversing halves of earlier corrections; reversing one would
      // bring back the mistake it took out.
      if (original->optInteger("amount_minor").value_or(0) < 0) {
        throw CorrectionRefused("This line reverses another; it is not corrected itself.");
      }
      const std::string originalMethod = original->optText("method").value_or("");
      // The original's method decides, not the one now asked for: only money paid by cash, bank or
      // mobile can be entered again from here.
      if (originalMethod != "cash" && originalMethod != "bank" && originalMethod != "mobile") {
        throw CorrectionRefused("This was settled by tax withheld or a deposit applied. Put it right where it was recorded.");
      }
      const auto entryId = original->optText("entry_id");
      const auto draft = entryId ? accounting.journalAsDraft(*entryId) : std::nullopt;
      // The reversal is made from the journal as it was posted, so without one there is nothing to
      // mirror and the whole correction stops.
      if (!draft) throw CorrectionRefused("Its journal entry could not be found, so nothing was changed.");
      const std::string partyColumn = debtors ? "customer_id" : "supplier_id";
      const std::string oldParty = original->text(partyColumn);
      // The new party must be this business's too.
      std::string newPartyName;
      std::string oldPartyName;
      if (debtors) {
        const auto c = repos.customerById(partyId);
        if (!c || c->businessId != *businessId) throw CorrectionRefused("That customer could not be found.");
        newPartyName = c->name;
        const auto o = repos.customerById(oldParty);
        // The old party's name is used only in the audit record, so a missing party leaves it
        // blank and does not stop the correction.
        oldPartyName = o ? o->name : std::string();
      } else {
        stock::SupplierService suppliers(tx);
        const auto sup = suppliers.supplierById(partyId);
        if (!sup || sup->businessId != *businessId) throw CorrectionRefused("That supplier could not be found.");
        newPartyName = sup->name;
        const auto o = suppliers.supplierById(oldParty);
        oldPartyName = o ? o->name : std::string();
      }
      const std::string originalDate = original->optText("date").value_or(today);
      // Each half gets its own date: the reversal starts from the original's, the new entry from
      // the one asked for. `why` is filled when a date had to be moved, so one half may move while
      // the other keeps its day.
      const books::CorrectionDate reversalOn = books::correctionDate(originalDate, today, settled);
      const books::CorrectionDate enteredOn =
          books::correctionDate(askedDate.empty() ? originalDate : askedDate, today, settled);

      const std::string originalMemo = original->optText("memo").value_or("");
      // A memo of "March account" corrected for "wrong amount" reads "Corrected: March account
      // (wrong amount)" in the journal. The source and its id are carried over from the original's
      // draft.
      const books::JournalDraft reversal = books::reversalJournal(
          *draft, {reversalOn.date, draft->source, "Corrected: " + originalMemo + " (" + reason + ")", draft->source_id});
      // Posted first because the reversing settlement stores this entry's id.
      const std::string reversalEntry = accounting.postReversal(reversal, *businessId, ahStaff(*st), *entryId);
      ledgers.reverseSettlement(table, *original, {reversalOn.date, reason, reversalEntry, ahStaff(*st)});

      // The currency is the original's; a correction cannot change it.
      const std::string currency = original->optText("currency").value_or(ledgers.baseCurrency(*businessId));
      std::string newId;
      if (debtors) {
        // The new entry is built from the corrected figures, not copied from the old journal. The
        // receipt needs its id, so the journal is posted before the receipt is recorded.
        const std::string entry = accounting.post(
            books::customerReceiptJournal({enteredOn.date, ahBranch(*st), memo.value_or(""), method, *amount}),
            *businessId, ahStaff(*st));
        // The invoice it named stays named only while the customer is the same.
        const std::optional<std::string> sale =
            partyId == oldParty ? original->optText("sale_id") : std::optional<std::string>();
        newId = ledgers
                    .recordCustomerReceipt({*businessId, ahBranch(*st), partyId, enteredOn.date, currency, *amount, method,
                                            reference, memo, entry, ahStaff(*st), sale})
                    .id;
      } else {
        // The same two steps for a supplier, with the payment journal; no sale is named on this
        // side.
        const std::string entry = accounting.post(
            books::supplierPaymentJournal({enteredOn.date, ahBranch(*st), memo.value_or(""), method, *amount}),
            *businessId, ahStaff(*st));
        newId = ledgers.recordSupplierPayment({*businessId, ahBranch(*st), partyId, enteredOn.date, currency, *amount,
                                                  method, reference, memo, entry, ahStaff(*st)});
      }
      // Needs the new id, so it comes last of the writes. Without the link the original would not
      // lead to the version that replaced it.
      ledgers.linkSettlementCorrection(table, id, newId);

      const bool movedToday = reversalOn.why.has_value() || enteredOn.why.has_value();
      LegacyAuditEntry entry;
      entry.action = "correctSettlement";
      entry.entity = std::string(table);
      entry.entityId = newId;
      entry.detail = std::string("Corrected a ") + (debtors ? "receipt" : "payment") + ": \"" + reason +
                     "\". Reversed and entered again" + (movedToday ? ", dated today" : "") + ".";
      // The parties are compared by name and the amounts as formatted text, so the record reads as
      // a person saw them, not as ids and minor units.
      entry.changes = fieldChanges(
          {{"party", debtors ? "Customer" : "Supplier"}, {"date", "Date"}, {"amount", "Amount"}, {"method", "How"},
           {"reference", "Reference"}, {"memo", "Note"}},
          json{{"party", oldPartyName},
               {"date", originalDate},
               {"amount", data::formatMinor(original->optInteger("amount_minor").value_or(0))},
               {"method", originalMethod},
               {"reference", original->optText("reference").value_or("")},
               {"memo", originalMemo}},
          json{{"party", newPartyName},
               {"date", enteredOn.date},
               {"amount", data::formatMinor(*amount)},
               {"method", method},
               {"reference", reference.value_or("")},
               {"memo", memo.value_or("")}});
      audit = entry;
      // The reversal's reason is given first when both dates moved. If only the reversal moved,
      // `date` is still the new entry's own day while `datedToday` carries the reversal's reason.
      const std::optional<std::string> why = reversalOn.why ? reversalOn.why : enteredOn.why;
      return json{{"ok", true}, {"correctedId", newId}, {"date", enteredOn.date}, {"datedToday", ahOpt(why)}};
    });
    if (audit) state::writeLegacyAudit(st->ctx, businessId, ahStaff(*st), *audit, store.clock());
    return answer;
  } catch (const CorrectionRefused& e) {
    // These sentences are written for the user and are passed on unchanged; any other exception
    // goes through caughtFailure, which is given the action's name.
    return ahRefused(e.what());
  } catch (const std::exception& e) {
    return ahRefused(state::caughtFailure("correctSettlement", e));
  }
}

}  // namespace actions

}  // namespace kestro::stock
