/*
 * Builds the whole Hire screen and the form that enters an owner's invoice for plant hired in. The
 * screen loads the hired-in entries and the customers' hires once, merges both sets of alerts into
 * one list, lays out the hired-in table with the opened item's detail, and hands the hires part to
 * its own view. The form holds nothing between calls: from what the page sends back it draws the
 * fields, turns typed text into a request for the `matchHireInInvoice` action, or words that
 * action's answer. Amounts stay in minor units until they are formatted for show.
 */
#include "app/plant/ui/hired_in_screen.h"

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/permissions.h"
#include "app/plant/hired_in.h"
#include "app/plant/ui/dispatch_screen.h"
#include "app/plant/ui/hire_screen.h"
#include "app/plant/ui/plant_forms.h"
#include "app/plant/ui/plant_scope.h"
#include "base/json_args.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

constexpr const char* HIRE_INTRO =
    "What each hire costs, worked from its dispatch and return notes: every 24 hours from the minute it went out, "
    "with an hour's grace, priced the cheapest way at the item's day, week and month rates. A hire still out is "
    "invoiced at each month end, to date less what was invoiced before; the last invoice comes when everything is "
    "back. Each is a fiscal tax invoice, issued at the counter.";

bool hiredInMay(const state::StoreState& st, const char* p) { return data::hasPermission(st.currentStaff, p); }
// One of the three rights is enough to open the screen. Entering an invoice asks for accounting or
// expenses instead, so staff with only stock or estimates see the rows and no entry button.
bool mayReadHire(const state::StoreState& st) {
  return hiredInMay(st, "stock") || hiredInMay(st, "estimates") || hiredInMay(st, "accounting");
}
bool mayEnterTheirInvoice(const state::StoreState& st) {
  return hiredInMay(st, "accounting") || hiredInMay(st, "expenses");
}

// Text that is not a calendar date is shown as it stands instead of being formatted.
std::string hiredInDay(const std::string& day) { return data::isCalendarDate(day) ? data::formatDate(day) : day; }

std::string hiredInSpan(const HiredInEntry& e) { return hiredInDay(e.from) + " to " + hiredInDay(e.to); }

// " It is 300.00 more than its dates say: …", " It agrees with its dates.", or nothing.
std::string differenceSentence(const OptInt& difference) {
  if (!difference) return "";
  if (*difference == 0) return " It agrees with its dates.";
  // The sign goes into the word and the amount is shown without it: -5000 gives "50.00 less". The
  // leading space is there because the sentence is joined to the end of the done text.
  return " It is " + data::formatAmount(*difference > 0 ? *difference : -*difference) +
         (*difference > 0 ? " more" : " less") + " than its dates say: accept it, or query it before paying.";
}

json hiredInDetail(const HiredInEntry& e, bool editor) {
  json d;
  d["id"] = e.equipment.id;
  d["heading"] = e.equipment.fleetNo + ", hired in from " + e.supplierName;
  std::string line = hiredInSpan(e);
  if (e.stillOnHire) line += ", still on hire";
  line += ": " + std::to_string(e.days) + " days";
  if (e.expected) {
    line += ", by their rates " + e.expected->text + ", " + data::formatAmount(e.expected->amountMinor);
  } else {
    line += ". Set their rates on the equipment to check their invoice.";
  }
  d["summary"] = line;
  d["whereColumns"] = json::array({"Where it worked", "Days", "Cost"});
  json where = json::array();
  for (const HiredInPlace& p : e.where) {
    where.push_back({{"name", p.name}, {"days", p.days}, {"cost", p.costMinor ? data::formatAmount(*p.costMinor) : ""}});
  }
  d["where"] = where;
  d["whereNote"] =
      "The cost is their invoices, or until one comes the dates by their rates, shared by the days. Job costing "
      "charges it to the job.";
  d["invoiceColumns"] = json::array({"Their invoice", "Dated", "Before VAT", "VAT"});
  json invoices = json::array();
  for (const HireInInvoiceRow& r : e.invoices) {
    invoices.push_back({{"id", r.id},
                        {"reference", r.reference.value_or("")},
                        {"dated", hiredInDay(r.invoiceDate)},
                        {"net", data::formatAmount(r.netMinor)},
                        {"vat", data::formatAmount(r.vatMinor)}});
  }
  d["invoices"] = invoices;
  d["enterLabel"] = editor ? json("Enter their invoice") : json(nullptr);
  return d;
}

// The pointer is into the caller's vector, so that vector must outlive it and stay unchanged; both
// callers keep it as a const local. Null means no entry has the id.
const HiredInEntry* hiredInFind(const std::vector<HiredInEntry>& entries, const std::string& id) {
  for (const HiredInEntry& e : entries) {
    if (e.equipment.id == id) return &e;
  }
  return nullptr;
}

std::string typedOf(const json& typed, const char* key, const std::string& otherwise = "") {
  // On a const json, `operator[]` must not be given a missing key, so `contains` comes first. A
  // value that is not text, such as a number, also falls back to `otherwise`. Empty text is
  // returned as it is, so a date box the user cleared stays cleared and does not turn back into
  // today.
  if (!typed.is_object() || !typed.contains(key) || !typed[key].is_string()) return otherwise;
  return typed[key].get<std::string>();
}

}  // namespace

json hireScreenView(const state::StoreState& st, const json& a) {
  // Starts as refused; a return before `allowed` is set leaves the page only the title and that
  // answer.
  json view{{"title", "Hire"}, {"allowed", false}};
  const auto scope = plantScopeOf(st, st.clock());
  if (!scope || !mayReadHire(st)) return view;
  view["allowed"] = true;
  view["intro"] = HIRE_INTRO;
  const bool editor = mayEnterTheirInvoice(st);
  const std::vector<HiredInEntry> entries = hiredInEntries(st.ctx->db(), scope->businessId, scope->today);
  const std::string open = args::textOr(a, "open");

  const std::vector<HireEntry> hires =
      hireEntries(st.ctx->db(), scope->businessId, localMinuteText(st.clock().now()));
  // The hires to customers come first: what is back and not invoiced is money waiting.
  json alerts = hireAlerts(hires);
  json rows = json::array();
  for (const HiredInEntry& e : entries) {
    const std::string& fleet = e.equipment.fleetNo;
    // Only an excess raises an alert. With a difference of 30000 the item gets both the alert and
    // a "300.00 more" pill in the warn tone; with -30000 it gets just an info pill, "300.00 less";
    // 0 or no difference gives neither.
    if (e.differenceMinor && *e.differenceMinor > 0) {
      alerts.push_back({{"id", "hiredin-" + e.equipment.id},
                        {"tone", "warn"},
                        {"text", e.supplierName + "'s invoices for " + fleet + " are " +
                                     data::formatAmount(*e.differenceMinor) + " more than its dates say."}});
    }
    json pill = nullptr;
    if (e.differenceMinor && *e.differenceMinor != 0) {
      const bool more = *e.differenceMinor > 0;
      pill = {{"tone", more ? "warn" : "info"},
              {"text", data::formatAmount(more ? *e.differenceMinor : -*e.differenceMinor) + (more ? " more" : " less")}};
    }
    const bool opened = e.equipment.id == open;
    // An item with no invoices shows a blank under theirs, not 0.00, so a hire not yet invoiced
    // does not read as one invoiced at nothing.
    rows.push_back({{"id", e.equipment.id},
                    {"fleet", fleet},
                    {"name", e.equipment.name},
                    {"theirRef", e.equipment.supplierRef ? "their " + *e.equipment.supplierRef : ""},
                    {"from", e.supplierName},
                    {"onHire", hiredInSpan(e)},
                    {"stillOnHire", e.stillOnHire ? "still on hire" : ""},
                    {"days", e.days},
                    {"byTheirRates", e.expected ? e.expected->text : "their rates not set"},
                    {"expected", e.expected ? data::formatAmount(e.expected->amountMinor) : ""},
                    {"invoiced", e.invoices.empty() ? "" : data::formatAmount(e.invoicedNetMinor)},
                    {"pill", pill},
                    {"openLabel", opened ? "Close" : "Open"}});
  }
  view["alerts"] = alerts;
  json hiredIn;
  hiredIn["heading"] = "Plant hired in";
  hiredIn["columns"] =
      json::array({"Item", "From", "On hire", "Days", "By their rates", "Expected", "Their invoices", ""});
  hiredIn["rows"] = rows;
  hiredIn["emptyText"] =
      entries.empty() ? json("No plant hired in. Add it under Equipment, Hired in from a supplier.") : json(nullptr);
  const HiredInEntry* chosen = hiredInFind(entries, open);
  hiredIn["detail"] = chosen ? hiredInDetail(*chosen, editor) : json(nullptr);
  view["hiredIn"] = hiredIn;
  view["hires"] = hiresPartView(st, *scope, hires, a);
  return view;
}

json hiredInFormView(const state::StoreState& st, const json& a) {
  const auto scope = plantScopeOf(st, st.clock());
  if (!scope || !mayEnterTheirInvoice(st)) return nullptr;
  const std::vector<HiredInEntry> entries = hiredInEntries(st.ctx->db(), scope->businessId, scope->today);
  const std::string id = args::textOr(a, "id");
  const HiredInEntry* e = hiredInFind(entries, id);
  if (!e) return nullptr;
  // The conditional makes a temporary copy, and binding it to a const reference keeps it alive for
  // the rest of the function.
  const json& typed = a.is_object() && a.contains("typed") ? a["typed"] : json::object();

  if (a.is_object() && a.contains("result") && a["result"].is_object()) {
    const json& r = a["result"];
    // The action answers null when there is no difference to give; a value that is not an integer
    // becomes none, and differenceSentence then adds nothing.
    const OptInt difference =
        r.contains("differenceMinor") && r["differenceMinor"].is_number_integer()
            ? OptInt(r["differenceMinor"].get<std::int64_t>())
            : std::nullopt;
    return {{"doneText", "Their invoice is entered against " + e->supplierName + ", to Plant hire costs." +
                             differenceSentence(difference)}};
  }
  // Sending only checks that the amounts can be read and returns the request for the page to run;
  // nothing is written here. An amount before VAT that was not given goes on as null, so the
  // action can tell it from zero, while VAT not given is taken as 0.
  if (args::flag(a, "send").value_or(false)) {
    const TypedAmount net = parseAmount(typedOf(typed, "net"));
    const TypedAmount vat = parseAmount(typedOf(typed, "vat"));
    if (net.bad || vat.bad) {
      return {{"error", "Give their invoice before VAT, and its VAT, as amounts such as 7,100.00."}};
    }
    json invoice = {{"date", typedOf(typed, "date", scope->today)},
                    {"reference", typedOf(typed, "reference")},
                    {"netMinor", net.given ? json(net.cents) : json(nullptr)},
                    {"vatMinor", vat.given ? vat.cents : 0},
                    {"supplierVatNumber", typedOf(typed, "vatNumber")}};
    return {{"request", {{"action", "matchHireInInvoice"}, {"args", json::array({e->equipment.id, invoice})}}}};
  }
  // Each field starts from what was typed, so nothing the user entered is lost when the form is
  // drawn again.
  return {{"heading", "Enter their invoice"},
          {"fields", json::array({formField("date", "Dated", typedOf(typed, "date", scope->today), "", "date"),
                                  formField("reference", "Their invoice number", typedOf(typed, "reference"), "EPH 4471"),
                                  formField("net", "Before VAT", typedOf(typed, "net")),
                                  formField("vat", "VAT on it", typedOf(typed, "vat"), "0.00"),
                                  formField("vatNumber", "Their VAT number", typedOf(typed, "vatNumber"),
                                            "As printed, to claim the VAT")})},
          {"note", "Owed to " + e->supplierName + " like any invoice, to Plant hire costs."},
          {"cancelLabel", "Cancel"},
          {"submitLabel", "Enter it"}};
}

}  // namespace kestro::plant
