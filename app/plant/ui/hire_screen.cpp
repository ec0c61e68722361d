/*
 * Builds the JSON that the hires screen shows: the alerts, the list of hires with the opened one
 * in detail, and the answers to its forms. The list and alerts are worked out from entries the
 * caller has already loaded, while hireFormView looks up a single note itself. Forms go in two
 * steps: typed values come back as a request naming a store action, and that action's result,
 * passed in again, comes back as the sentence to show. The code here runs none of those actions
 * itself. A part that is null is one the person can't use or that doesn't apply.
 */
#include "app/plant/ui/hire_screen.h"

#include <map>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/permissions.h"
#include "app/plant/ui/dispatch_screen.h"
#include "app/plant/ui/hire_actions.h"
#include "app/plant/ui/plant_forms.h"
#include "app/plant/ui/plant_scope.h"
#include "app/state/catalogue.h"
#include "app/state/operation_rules.h"
#include "base/json_args.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

constexpr const char* NOT_DONE = "That was not done.";
constexpr const char* BAD_DEPOSIT = "Give the deposit, such as 2,000.00.";

// Either permission is enough. This opens the hire forms as a whole; the finer limits come from
// mayRun.
bool hireEditor(const state::StoreState& st) {
  return data::hasPermission(st.currentStaff, "accounting") || data::hasPermission(st.currentStaff, "stock");
}

// Whether the store would run the action here for the person logged in: its place (invoicing
// only at the till, never on a desk) and the permissions its rule asks for. A control is shown
// only where its action would run, so nobody is offered a button that can only be refused.
bool mayRun(const state::StoreState& st, std::string_view action) {
  const state::Catalogue::Action* a = st.catalogue().action(action);
  // An action missing from the catalogue counts as one that can't run, so a misspelt name hides
  // its control.
  if (a == nullptr) return false;
  const state::OperationRule& rule = a->entry.rule;
  // Both checks answer with a reason when they object, so an empty answer from each is what lets
  // the action through.
  return !state::whyNotAllowed(action, &rule, st) && !state::whyNotPermitted(rule, st);
}

// What the person logged in may do here on a hire: each control is offered only to those its
// action lets through (a stock-only editor may take a deposit but neither pay one back nor set
// the Sundays-free term), and invoicing only at the till.
struct HireControls {
  bool editor = false;
  bool meter = false;
  bool sundays = false;
  bool takeDeposit = false;
  bool refund = false;
  bool invoice = false;
};

HireControls hireControls(const state::StoreState& st) {
  HireControls c;
  c.editor = hireEditor(st);
  // Someone who is no editor gets every control off, even where an action's own rule would let
  // them through.
  if (!c.editor) return c;
  // The meter form follows the editor check alone, unlike the four below, which ask the rule of
  // their action.
  c.meter = true;
  c.sundays = mayRun(st, "saveHireTerms");
  c.takeDeposit = mayRun(st, "takeHireDeposit");
  c.refund = mayRun(st, "refundHireDeposit");
  c.invoice = mayRun(st, "invoiceHire");
  return c;
}

std::string hireCurrency(const state::StoreState& st) {
  const auto& b = st.context->business;
  // With no business loaded, amounts are still given a currency so the view can be built.
  return b ? b->baseCurrency : "USD";
}

// Text that is not a calendar date is shown as it stands, so an empty day stays empty.
std::string hireDay(const std::string& day) { return data::isCalendarDate(day) ? data::formatDate(day) : day; }

// "1 Mar 2026 08:00" of a "YYYY-MM-DDTHH:MM".
std::string hireMinute(const std::string& at) {
  // Under 16 characters there is no full time to cut out, so the value is treated as a day.
  // Otherwise the first 10 are the date, the T is passed over and the next 5 are the time.
  if (at.size() < 16) return hireDay(at);
  return hireDay(at.substr(0, 10)) + " " + at.substr(11, 5);
}

// One final invoice closes the hire: it ends charging and new deposits, and leaves only a held
// deposit to deal with.
bool hasFinal(const HireEntry& e) {
  for (const HireInvoiceRow& i : e.invoices) {
    if (i.kind == "final") return true;
  }
  return false;
}

// Adds up the hire of the lines alone, with nothing taken off for what is already invoiced. The
// figure still to invoice is the build's netMinor, which the charges table totals, so the two can
// differ.
std::int64_t hireToDate(const HireInvoiceBuild& b) {
  std::int64_t sum = 0;
  for (const HireBuildLine& l : b.lines) sum += l.hire.amountMinor;
  return sum;
}

// An unknown kind gives an empty cell, so a new kind of charge needs its label added here.
const char* chargeKindLabel(const std::string& kind) {
  if (kind == "hire") return "Hire";
  if (kind == "transport") return "Transport";
  if (kind == "damage") return "Damage";
  if (kind == "fuel") return "Fuel";
  if (kind == "loss") return "Not returned";
  return "";
}

// `HireChargesTable`: the charges of a build, its total before VAT, what could not be priced as
// warnings and its notes as lines.
json chargesTable(const HireInvoiceBuild& b) {
  json rows = json::array();
  for (const HireCharge& c : b.charges) {
    rows.push_back(
        {{"kind", chargeKindLabel(c.kind)}, {"for", c.description}, {"amount", data::formatAmount(c.amountMinor)}});
  }
  // The empty text is null as soon as there is a charge. Warnings can stand beside charges: one
  // item may be priced while another is not, and then mayInvoice holds the whole invoice back.
  return {{"columns", json::array({"Charge", "For", "Amount"})},
          {"rows", rows},
          {"emptyText", b.charges.empty() ? json("Nothing to invoice.") : json(nullptr)},
          {"totalLabel", "To invoice, before VAT"},
          {"total", data::formatAmount(b.netMinor)},
          {"warnings", b.unpriced},
          {"notes", b.notes}};
}

// These are the first two tests issueHireInvoice makes, so a button is not offered for a build it
// would turn down at once. Keep the two in step.
bool mayInvoice(const HireInvoiceBuild& b) { return !b.charges.empty() && b.unpriced.empty(); }

std::string confirmText(std::int64_t netMinor, const std::string& customer, const std::string& currency) {
  return "Issue a fiscal tax invoice for " + data::formatMoney(netMinor, currency) + " before VAT on " + customer +
         "'s account?";
}

// "EX-01, TB-02 x 20" of a note's items.
std::string itemsText(const HireEntry& e) {
  std::string out;
  for (const HireBuildLine& l : e.now.lines) {
    if (!out.empty()) out += ", ";
    out += l.equipment->fleetNo;
    // A single item shows its fleet number alone; the count appears from 2 up.
    if (l.line.qty > 1) out += " x " + std::to_string(l.line.qty);
  }
  return out;
}

// Anything other than cash or mobile reads as the bank, which is also the choice preselected in
// paidChoice.
const char* paidFromText(const std::string& how) {
  if (how == "cash") return "cash";
  if (how == "mobile") return "mobile money";
  return "into the bank";
}

// The option values are the ones paidFromText reads back. Only the bank's label changes, since
// money goes into the bank for a deposit and comes from it for a refund.
json paidChoice(const char* label, const char* bankLabel) {
  return {{"label", label},
          {"value", "bank"},
          {"options", json::array({{{"value", "bank"}, {"label", bankLabel}},
                                   {{"value", "cash"}, {"label", "Cash"}},
                                   {{"value", "mobile"}, {"label", "Mobile money"}}})}};
}

json depositPart(const HireEntry& e, const PlantScope& scope, const HireControls& may, const std::string& currency) {
  json rows = json::array();
  for (const HireDeposit& d : e.deposits) {
    // One deposit can be partly used and partly paid back, so both facts may stand in its state.
    // With 1,500.00 applied and 500.00 refunded it reads as the sum set against the invoice, a
    // semicolon, then the sum paid back and its day.
    std::string state;
    if (d.appliedMinor > 0) state = data::formatMoney(d.appliedMinor, currency) + " set against the invoice";
    if (d.refundedMinor > 0) {
      if (!state.empty()) state += "; ";
      state += data::formatMoney(d.refundedMinor, currency) + " paid back " + hireDay(d.refundedOn.value_or(""));
    }
    if (state.empty()) state = "Held for them";
    json refund = nullptr;
    // The form is offered only while the deposit has status held and an amount left, so one used
    // up or already paid back shows its history alone.
    if (may.refund && d.status == "held" && d.stillHeldMinor() > 0) {
      refund = {{"open", "Pay back what is held"},
                {"dateLabel", "Paid back on"},
                {"date", scope.today},
                {"paidFrom", paidChoice("Paid back from", "From the bank")},
                {"cancel", "Cancel"},
                {"submit", "Pay it back"}};
    }
    rows.push_back({{"id", d.id},
                    {"when", hireDay(d.receivedOn) + ", " + paidFromText(d.paidFrom)},
                    {"amount", data::formatAmount(d.amountMinor)},
                    {"state", state},
                    {"refund", refund}});
  }
  json take = nullptr;
  // A deposit waits to be set against the final invoice, so none is taken once that invoice
  // exists.
  if (may.takeDeposit && !hasFinal(e)) {
    take = {{"open", "Take a deposit"},
            {"fields", json::array({formField("date", "Received on", scope.today, "", "date"),
                                    formField("amount", "Deposit", "", "2,000.00")})},
            {"paidFrom", paidChoice("Paid", "Into the bank")},
            {"note",
             "Held as owed to them, with no VAT and no fiscal invoice, until it is set against the final invoice or "
             "paid back."},
            {"cancel", "Cancel"},
            {"submit", "Take it"}};
  }
  return {{"heading", "Deposit"},
          {"rows", rows},
          {"emptyText", e.deposits.empty() ? json("No deposit taken.") : json(nullptr)},
          {"take", take}};
}

json invoicedPart(const HireEntry& e) {
  // The lines are grouped once by invoice id. The map holds pointers into e.invoiceLines, which
  // must stay unchanged until the rows are built.
  std::map<std::string, std::vector<const HireInvoiceLineRow*>> linesOf;
  for (const HireInvoiceLineRow& l : e.invoiceLines) linesOf[l.invoiceId].push_back(&l);
  json rows = json::array();
  for (const HireInvoiceRow& i : e.invoices) {
    json charged = json::array();
    // An invoice without lines gets an empty group here and so still has its row, with nothing
    // under Charged.
    for (const HireInvoiceLineRow* l : linesOf[i.id]) {
      charged.push_back(l->description + ": " + data::formatAmount(l->amountMinor));
    }
    rows.push_back({{"id", i.id},
                    {"invoice", std::to_string(i.number) + (i.kind == "final" ? ", final" : ", month end")},
                    {"to", hireMinute(i.toAt)},
                    {"charged", charged},
                    {"net", data::formatAmount(i.netMinor)},
                    {"vat", data::formatAmount(i.vatMinor)}});
  }
  return {{"heading", "Invoiced"}, {"columns", json::array({"Invoice", "To", "Charged", "Before VAT", "VAT"})},
          {"rows", rows}};
}

json hireDetail(const HireEntry& e, const PlantScope& scope, const HireControls& may, const std::string& currency,
                const std::string& nowMinute) {
  const DispatchNote& n = e.note;
  json d;
  d["id"] = n.id;
  d["heading"] = n.number + " on hire to " + e.customerName;
  d["printLabel"] = "Print the hire statement";
  d["print"] = {{"view", "hireStatementPrint"}, {"args", {{"id", n.id}}}};
  d["sundays"] = nullptr;
  // The term belongs to the customer, not to this note, so it is sent with the customer's id and a
  // note without one shows no tick box.
  if (may.sundays && n.customerId) {
    d["sundays"] = {{"label", "Sundays free for this customer"},
                    {"checked", e.sundaysFree},
                    {"customerId", *n.customerId},
                    {"doneOn", e.customerName + " now has Sundays free on hire."},
                    {"doneOff", e.customerName + " is charged every day, Sundays included."}};
  }
  // The sentence grows by the parts that are known, such as "Out 1 Mar 2026 08:00, due back 31 Mar
  // 2026, at North Yard." The full stop is added last, so a missing part leaves no gap.
  std::string out = "Out " + hireMinute(n.outAt);
  if (n.dueBackOn) out += ", due back " + hireDay(*n.dueBackOn);
  if (n.site && !n.site->empty()) out += ", at " + *n.site;
  d["outLine"] = out + ".";
  d["itemColumns"] =
      json::array({"Item", "Out", "Back", "Written off", "Still out", "Days", "Priced as", "Hire to date", "Invoiced"});
  json items = json::array();
  for (const HireBuildLine& l : e.now.lines) {
    // An unpriced line says so and leaves its amount blank, because a figure there would read as a
    // real charge.
    const bool priced = !l.hire.unpriced;
    items.push_back({{"id", l.line.id},
                     {"fleet", l.equipment->fleetNo},
                     {"name", l.equipment->name},
                     {"out", l.line.qty},
                     {"back", l.back},
                     {"lost", l.lost},
                     {"stillOut", l.stillOut},
                     {"days", l.hire.days},
                     {"pricedAs", priced ? l.hire.text : "not priced"},
                     {"hireToDate", priced ? data::formatAmount(l.hire.amountMinor) : ""},
                     {"invoiced", data::formatAmount(l.invoicedMinor)},
                     {"meter", meterReadingView(l, may.meter, nowMinute)}});
  }
  d["items"] = items;

  const bool final = hasFinal(e);
  d["charges"] = nullptr;
  d["invoiceFinal"] = nullptr;
  d["invoiceInterim"] = nullptr;
  // Once the final invoice is out, the charges and both invoice controls stay null, and the detail
  // shows the items, deposits and past invoices.
  if (!final) {
    d["charges"] = {{"heading", e.settled ? "Everything is back: the final invoice" : "Run so far, in whole days"},
                    {"table", chargesTable(e.now)}};
    // The final invoice needs everything back and every charge priced. Its request sends null for
    // the day, which invoiceHireAction takes to mean the final invoice.
    if (may.invoice && e.settled && mayInvoice(e.now)) {
      d["invoiceFinal"] = {
          {"depositNote", e.depositHeldMinor > 0 ? json("The " + data::formatMoney(e.depositHeldMinor, currency) +
                                                        " deposit held is set against it.")
                                                 : json(nullptr)},
          {"label", "Invoice the hire"},
          {"confirm", confirmText(e.now.netMinor, e.customerName, currency)},
          {"request", {{"action", "invoiceHire"}, {"args", json::array({n.id, nullptr})}}}};
    }
    // Asks only for an editor, not for the right to invoice: working out the charges to a day is
    // open to both, and the preview form adds the invoice button just where invoiceHire may run.
    if (may.editor && !e.settled) {
      d["invoiceInterim"] = {{"text", "Still out: it is invoiced to a month end, whole days only."},
                             {"dayLabel", "Invoice to the end of"},
                             {"day", lastDayOfMonthBefore(scope.today)},
                             {"workOut", "Work it out"}};
    }
  }
  d["deposit"] = depositPart(e, scope, may, currency);
  d["invoiced"] = invoicedPart(e);
  d["notDone"] = NOT_DONE;
  return d;
}

// The fallback covers a key that is missing or not text. A field that was emptied by hand comes
// back empty, so a cleared date is not quietly replaced by today.
std::string hireTyped(const json& typed, const char* key, const std::string& otherwise = "") {
  if (!typed.is_object() || !typed.contains(key) || !typed[key].is_string()) return otherwise;
  return typed[key].get<std::string>();
}

// Gives the action's own sentence when it has one, so a result that is null, of another shape or
// without an error still produces something to show.
json failure(const json& r) {
  const std::string why = r.is_object() && r.contains("error") && r["error"].is_string() ? r["error"].get<std::string>()
                                                                                          : "";
  return {{"error", why.empty() ? NOT_DONE : why}};
}

// A result that is no object, or has no `ok`, counts as failed.
bool succeeded(const json& r) { return r.is_object() && r.value("ok", false); }

// Only a whole number is accepted: an amount missing or sent as a decimal or text reads as 0.
std::int64_t minorOf(const json& r, const char* key) {
  return r.is_object() && r.contains(key) && r[key].is_number_integer() ? r[key].get<std::int64_t>() : 0;
}

std::string textOf(const json& r, const char* key) {
  return r.is_object() && r.contains(key) && r[key].is_string() ? r[key].get<std::string>() : "";
}

// "Invoiced 2: DN-0001 US$1,155.00, DN-0002 US$500.00." then each skipped note.
std::string monthEndReport(const json& r, const std::string& currency) {
  std::string text;
  // Gives the two references below an empty array to refer to when a list is missing or is no
  // array, so it must outlive them.
  const json none = json::array();
  const json& done = r.contains("done") && r["done"].is_array() ? r["done"] : none;
  const json& skipped = r.contains("skipped") && r["skipped"].is_array() ? r["skipped"] : none;
  if (done.empty()) {
    text = "Nothing new to invoice to that day.";
  } else {
    text = "Invoiced " + std::to_string(done.size()) + ": ";
    for (std::size_t i = 0; i < done.size(); ++i) {
      if (i > 0) text += ", ";
      text += textOf(done[i], "number") + " " + data::formatMoney(minorOf(done[i], "totalMinor"), currency);
    }
    text += ".";
  }
  // Skipped notes follow even when nothing was invoiced, each with its reason, as in "DN-0003 not
  // invoiced: There is nothing to invoice on it."
  for (const json& s : skipped) text += " " + textOf(s, "number") + " not invoiced: " + textOf(s, "why");
  return text;
}

struct NoteCustomer {
  std::string dn;
  std::string name;
};

// Finds the note only within this business and only when it went to a customer, so an id from
// elsewhere gives nothing. The left join keeps a note whose customer row is gone, and an empty
// name then reads as "a customer" in the sentences built from it.
std::optional<NoteCustomer> noteCustomer(data::DbHandle& db, const std::string& businessId, const std::string& id) {
  const auto row = db.queryOne(
      "SELECT d.number, c.name FROM dispatch_note d LEFT JOIN customer c ON c.id = d.customer_id "
      "WHERE d.id = ?1 AND d.business_id = ?2 AND d.dest_kind = 'customer'",
      {id, businessId});
  if (!row) return std::nullopt;
  const std::string name = row->text("name");
  return NoteCustomer{row->text("number"), name.empty() ? "a customer" : name};
}

}  // namespace

// The default day for month-end invoicing. 2026-03-15 gives month 2 and so 2026-02-28; 2026-01-10
// gives month 0, which becomes December of the year before, 2025-12-31. Text that is no calendar
// date gives an empty string, which also keeps the number parsing and the table index below within
// bounds.
std::string lastDayOfMonthBefore(const std::string& day) {
  if (!data::isCalendarDate(day)) return "";
  int y = std::stoi(day.substr(0, 4));
  int m = std::stoi(day.substr(5, 2)) - 1;
  if (m == 0) {
    m = 12;
    --y;
  }
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int last = DAYS[m - 1];
  // The full leap-year rule: 2024 and 2000 have 29 days in February, 1900 has 28.
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) last = 29;
  const auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  return std::to_string(y) + "-" + two(m) + "-" + two(last);
}

// A hire raises at most one alert, since the first needs the final invoice to be missing and the
// second needs it to exist. A hire that is back with nothing left to invoice raises none. The
// prefix and note id make an alert's id the same each time the list is built.
json hireAlerts(const std::vector<HireEntry>& entries) {
  json alerts = json::array();
  for (const HireEntry& e : entries) {
    const bool final = hasFinal(e);
    if (e.settled && !final && e.now.netMinor > 0) {
      alerts.push_back({{"id", "hire-back-" + e.note.id},
                        {"tone", "bad"},
                        {"text", e.note.number + " is back with " + data::formatAmount(e.now.netMinor) +
                                     " not invoiced: " + e.customerName + "."}});
    }
    if (final && e.depositHeldMinor > 0) {
      alerts.push_back({{"id", "hire-deposit-" + e.note.id},
                        {"tone", "warn"},
                        {"text", data::formatAmount(e.depositHeldMinor) + " deposit still held for " + e.customerName +
                                     " on " + e.note.number + ", and their hire is invoiced: pay it back."}});
    }
  }
  return alerts;
}

json hiresPartView(const state::StoreState& st, const PlantScope& scope, const std::vector<HireEntry>& entries,
                   const json& a) {
  const HireControls may = hireControls(st);
  const std::string currency = hireCurrency(st);
  // Any other value, or none, falls back to the unfinished list.
  const std::string show = args::textOr(a, "show") == "all" ? "all" : "unfinished";
  const std::string open = args::textOr(a, "openHire");
  const std::string nowMinute = localMinuteText(st.clock().now());

  json part;
  part["monthEnd"] = nullptr;
  // Needs the right to both actions: the one for a single hire, already in `may`, and the one for
  // the month end.
  if (may.invoice && mayRun(st, "invoiceMonthEndHires")) {
    std::int64_t out = 0;
    // Counts the hires not yet settled across all entries, whatever the list below is set to show.
    for (const HireEntry& e : entries) out += e.settled ? 0 : 1;
    part["monthEnd"] = {{"stillOut", std::to_string(out) + (out == 1 ? " hire" : " hires") + " still out."},
                        {"dayLabel", "Invoice to the end of"},
                        {"day", lastDayOfMonthBefore(scope.today)},
                        {"label", "Invoice month-end hires"},
                        {"busyLabel", "Invoicing"}};
  }
  part["show"] = show;
  part["choices"] = json::array({{{"value", "unfinished"}, {"label", "Still to finish"}},
                                 {{"value", "all"}, {"label", "Every hire"}}});
  part["columns"] = json::array(
      {"Hire", "Customer", "Out", "Stage", "Hire to date", "Invoiced", "To invoice", "Deposit held", ""});
  json rows = json::array();
  const HireEntry* chosen = nullptr;
  for (const HireEntry& e : entries) {
    const bool final = hasFinal(e);
    // Picked before the filter, so an opened hire keeps its detail even when its own row is
    // hidden. The pointer refers into `entries` and is used only within this call.
    if (e.note.id == open) chosen = &e;
    // A hire is finished when its final invoice is out and no deposit is held. One that still
    // holds a deposit stays in the list, because the money has yet to be paid back.
    if (show != "all" && final && e.depositHeldMinor <= 0) continue;
    std::string toInvoice;
    // One unpriced item makes the whole figure "not priced", since a part sum would look complete.
    // After the final invoice the cell is blank.
    if (!final) toInvoice = e.now.unpriced.empty() ? data::formatAmount(e.now.netMinor) : "not priced";
    // The stage puts the final invoice first, then whether everything is back. The invoiced cell
    // is blank until there is an invoice, which sets it apart from an invoice of 0.00.
    rows.push_back({{"id", e.note.id},
                    {"dn", e.note.number},
                    {"items", itemsText(e)},
                    {"customer", e.customerName},
                    {"sundaysFree", e.sundaysFree ? "Sundays free" : ""},
                    {"out", hireMinute(e.note.outAt)},
                    {"stage", final ? "Invoiced" : e.settled ? "Back, to invoice" : "Out"},
                    {"hireToDate", data::formatAmount(hireToDate(e.now))},
                    {"invoiced", e.invoices.empty() ? "" : data::formatAmount(e.invoicedNetMinor)},
                    {"toInvoice", toInvoice},
                    {"depositHeld", e.depositHeldMinor > 0 ? data::formatAmount(e.depositHeldMinor) : ""},
                    {"openLabel", e.note.id == open ? "Close" : "Open"}});
  }
  part["rows"] = rows;
  part["emptyText"] = nullptr;
  // No entries means no hire has gone out at all; entries without rows means the filter hid them,
  // which happens only in the unfinished view.
  if (entries.empty()) {
    part["emptyText"] = "Nothing has gone out on hire to a customer yet. Send it out under Dispatch and Return.";
  } else if (rows.empty()) {
    part["emptyText"] = "Every hire is finished.";
  }
  part["detail"] = chosen ? hireDetail(*chosen, scope, may, currency, nowMinute) : json(nullptr);
  return part;
}

// Answers one form, chosen by `kind`, and gives null when no business is open, the person is no
// editor, the note is not found or the kind is unknown. In the month-end, deposit and refund forms
// a result is looked at before typed values, so a finished action is reported instead of being
// asked for again.
json hireFormView(const state::StoreState& st, const json& a) {
  const auto scope = plantScopeOf(st, st.clock());
  if (!scope || !hireEditor(st)) return nullptr;
  const std::string kind = args::textOr(a, "kind");
  const std::string currency = hireCurrency(st);
  // One arm of the choice is a fresh object, so the reference holds a temporary that lives to the
  // end of the function. The same goes for `result` below.
  const json& typed = a.is_object() && a.contains("typed") ? a["typed"] : json::object();
  const bool send = args::flag(a, "send").value_or(false);
  const bool hasResult = a.is_object() && a.contains("result") && a["result"].is_object();
  const json& result = hasResult ? a["result"] : json::object();

  // Comes before the note is looked up, because a month end covers many notes and carries no id.
  if (kind == "monthEnd") {
    if (hasResult) {
      if (!succeeded(result)) return failure(result);
      return {{"doneText", monthEndReport(result, currency)}};
    }
    const std::string day = hireTyped(typed, "day", lastDayOfMonthBefore(scope->today));
    // The day is checked before the question is put, so the confirmation names a real date.
    if (!data::isCalendarDate(day)) return {{"error", "Give the month end to invoice to."}};
    return {{"confirm", "Invoice every hire to the end of " + hireDay(day) +
                            "? Each is its own fiscal tax invoice on the customer's account."},
            {"request", {{"action", "invoiceMonthEndHires"}, {"args", json::array({day})}}}};
  }

  const std::string id = args::textOr(a, "id");
  const auto who = noteCustomer(st.ctx->db(), scope->businessId, id);
  if (!who) return nullptr;

  if (kind == "preview") {
    const std::string day = args::textOr(a, "day");
    const std::string now = localMinuteText(st.clock().now());
    // The same `day` goes into the preview and into the request. The request carries no amounts:
    // invoiceHireAction works the charges out again when it runs.
    const auto b = hirePreview(st.ctx->db(), *scope, id, day, now);
    if (!b) return nullptr;
    json invoice = nullptr;
    if (mayInvoice(*b) && mayRun(st, "invoiceHire")) {
      invoice = {{"label", "Invoice to " + hireDay(day)},
                 {"confirm", confirmText(b->netMinor, who->name, currency)},
                 {"request", {{"action", "invoiceHire"}, {"args", json::array({id, day})}}}};
    }
    return {{"table", chargesTable(*b)}, {"invoice", invoice}};
  }
  // This kind has only the reporting step, as its request came from the hire's detail or the
  // preview. Called without a result, it answers with the general failure sentence.
  if (kind == "invoice") {
    if (!succeeded(result)) return failure(result);
    std::string text = "Invoiced: " + data::formatMoney(minorOf(result, "totalMinor"), currency) + " on " + who->name +
                       "'s account, in the fiscal queue.";
    if (const std::int64_t applied = minorOf(result, "depositAppliedMinor"); applied > 0) {
      text += " " + data::formatMoney(applied, currency) + " of their deposit set against it.";
    }
    return {{"doneText", text}};
  }
  if (kind == "deposit") {
    if (hasResult) {
      if (!succeeded(result)) return failure(result);
      // The action answers with the new deposit's id alone, so the amount is read back from what
      // was stored.
      const auto held = HireService(st.ctx->db()).deposit(textOf(result, "id"));
      return {{"doneText", "Deposit of " + data::formatMoney(held ? held->amountMinor : 0, currency) + " held for " +
                               who->name + "."}};
    }
    // Until the form is sent there is nothing to check or ask for.
    if (!send) return nullptr;
    const TypedAmount amount = parseAmount(hireTyped(typed, "amount"));
    // An amount left out, unreadable, zero or negative is turned away here, before a request is
    // made.
    if (!amount.given || amount.bad || amount.cents <= 0) return {{"error", BAD_DEPOSIT}};
    return {{"request",
             {{"action", "takeHireDeposit"},
              {"args", json::array({id,
                                    {{"date", hireTyped(typed, "date", scope->today)},
                                     {"amountMinor", amount.cents},
                                     {"paidFrom", hireTyped(typed, "paidFrom", "bank")}}})}}}};
  }
  if (kind == "refund") {
    if (hasResult) {
      if (!succeeded(result)) return failure(result);
      return {{"doneText", "Paid back " + data::formatMoney(minorOf(result, "refundedMinor"), currency) + "."}};
    }
    // No amount is asked for: the action reports what it paid back, and that figure goes into the
    // sentence above. The note's id serves only to find the note, while the deposit is named by
    // its own id.
    if (!send) return nullptr;
    return {{"request",
             {{"action", "refundHireDeposit"},
              {"args", json::array({args::textOr(a, "depositId"),
                                    {{"date", hireTyped(typed, "date", scope->today)},
                                     {"paidFrom", hireTyped(typed, "paidFrom", "bank")}}})}}}};
  }
  return nullptr;
}

}  // namespace kestro::plant
