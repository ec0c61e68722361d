// The Projects screen's view: the list with its filters and the sum still owed per currency,
// the start form, and one project's page with its steps (the estimate, the deposit and the
// invoice, the payments, what to do if it will not be paid), the status buttons and the details
// form. Every text, figure, enabled state and the request each button sends is worked out here
// from the store's state and what the page has typed; the page only lays it out.
#include "app/contracting/ui/project_screens.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "app/books/ageing.h"
#include "app/books/ledgers.h"
#include "app/books/signoffs.h"
#include "app/contracting/estimates.h"
#include "app/contracting/projects_service.h"
#include "app/contracting/ui/project_work.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/permissions.h"
#include "app/data/typed_input.h"
#include "app/data/versions.h"
#include "base/text.h"

namespace kestro::contracting {

using nlohmann::json;

namespace {

// Gives back a reference into args, or to one shared empty object when the key is missing or holds
// something else. Callers can therefore read straight through the result without testing it, and
// args must outlive whatever they keep.
const json& psObject(const json& args, const char* key) {
  static const json empty = json::object();
  return args.is_object() && args.contains(key) && args[key].is_object() ? args[key] : empty;
}
// A missing key, a null and a wrong type all read as the empty string. Where a box the user has
// cleared must differ from one not yet touched, the callers test contains and is_string
// themselves, as the amount and percent fields do.
std::string psText(const json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : std::string();
}
// Counts nothing but a JSON true. A 1 or the text "true" reads as false, so a confirmation box
// cannot be taken as ticked by a value of another type.
bool psFlag(const json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_boolean() && obj[key].get<bool>();
}
std::string psStr(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }
// Answers 0 for a missing key, a null, a fraction or a value that is not an object. That lets
// figuresOf and paymentsStep ask a null standing for its amounts and get zero.
std::int64_t psInt(const json& v, const char* key) {
  return v.is_object() && v.contains(key) && v[key].is_number_integer() ? v[key].get<std::int64_t>() : 0;
}
// A date formatDate throws on is shown as it was stored, so one bad value does not take down the
// whole view.
std::string psDate(const std::string& d) {
  try {
    return data::formatDate(d);
  } catch (const std::exception&) {
    return d;
  }
}

// A typed percentage as basis points: above 0 and at most 100, to two places; none otherwise.
std::optional<std::int64_t> percentBp(const std::string& typed) {
  // The money reader gives hundredths, and a hundredth of a percent is one basis point, so no
  // conversion is needed: "12.5" reads as 1250 and "100" as 10000, the highest accepted.
  const data::TypedReading r = data::readMoneyText(typed);
  if (!r || *r.value <= 0 || *r.value > 10000) return std::nullopt;
  return *r.value;
}
// The reverse of percentBp, without needless zeros: 5000 becomes "50.00" and then "50", 1250
// becomes "12.5", and 1225 stays "12.25". The edit form fills its box with this text and reads it
// back through percentBp, so the two must agree.
std::string depositPercentText(std::int64_t bp) {
  std::string t = data::formatMinor(bp);
  if (t.ends_with(".00")) t.resize(t.size() - 3);
  else if (t.ends_with("0")) t.pop_back();
  return t;
}

// Exactly one half is filled: cents above zero with an empty problem, or no cents and a sentence
// to show beside the box.
struct Amount {
  std::optional<std::int64_t> cents;
  std::string problem;
};
// Blank input is caught before the reader sees it, so an empty box asks for an amount instead of
// showing a parse error. Zero and negative figures parse but get that same sentence; anything
// unreadable gets the reader's own.
Amount typedAmount(const std::string& typed) {
  if (base::trim(typed).empty()) return {std::nullopt, "Enter an amount above zero."};
  const data::TypedReading r = data::readMoneyText(typed);
  if (!r) return {std::nullopt, r.error};
  if (*r.value <= 0) return {std::nullopt, "Enter an amount above zero."};
  return {r.value, ""};
}

// The choices of a payment, labelled as every screen labels them.
json options(std::initializer_list<std::string_view> ids) {
  // Starts as an array on purpose: nlohmann's push_back on an array adds each braced group as one
  // object, here a value with its label.
  json out = json::array();
  for (const std::string_view id : ids) out.push_back({{"value", id}, {"label", books::paymentMethodLabel(id)}});
  return out;
}

// Does two jobs: it is the list of choices the deposit form shows and the list depositStep checks
// the chosen method against. A method added here is at once offered and accepted.
const json DEPOSIT_METHODS = options({"cash", "bank", "card", "ecocash", "innbucks"});
const json LATER_METHODS = options({"bank", "cash", "mobile"});

std::string laterMethodLabel(const std::string& m) { return books::paymentMethodLabel(m); }

// The standing is an object once the project has an invoice and null before, so an uninvoiced job
// owes 0 here whatever its total. The key itself must be present in each row, because operator[]
// on a const json does not handle a missing key.
std::int64_t owedOf(const json& row) {
  return row["standing"].is_object() ? psInt(row["standing"], "balanceMinor") : 0;
}
// Adds the deposit taken with the invoice to the payments since. Money recovered after a write off
// is not added here; figuresOf shows it as a figure of its own.
std::int64_t paidOf(const json& row) {
  if (!row["standing"].is_object()) return 0;
  return psInt(row["standing"], "paidAtIssueMinor") + psInt(row["standing"], "paidSinceMinor");
}

// "current" goes by money as well as status: a completed job with 12000 cents outstanding stays in
// it, and drops out to "all" once the balance reaches 0. An unpaid deposit does not count as owed,
// because owedOf is 0 until there is an invoice.
bool inFilter(const json& row, const std::string& filter) {
  if (filter == "all") return true;
  if (filter == "owed") return owedOf(row) > 0;
  const std::string status = psStr(row["status"]);
  return status == "open" || status == "invoiced" || owedOf(row) > 0;
}

// "Owed on projects: $1,200.00" with one sum for each currency anything is owed in.
std::optional<std::string> owedOnProjects(const json& rows) {
  // A list of pairs, not a map, so the currencies read in the order the rows first bring them up.
  // Amounts in different currencies are never added together.
  std::vector<std::pair<std::string, std::int64_t>> sums;
  for (const json& r : rows) {
    const std::int64_t owed = owedOf(r);
    // Balances at or below zero are skipped, so a job in credit does not hide what another one
    // owes. Jobs owing 80000 and 40000 cents in one currency make a single entry of 120000.
    if (owed <= 0) continue;
    const std::string currency = psStr(r["currency"]);
    auto it = std::find_if(sums.begin(), sums.end(), [&](const auto& s) { return s.first == currency; });
    if (it == sums.end()) sums.emplace_back(currency, owed);
    else it->second += owed;
  }
  // With nothing owed there is no sentence at all, and the list view passes that on as null
  // instead of showing a zero sum.
  if (sums.empty()) return std::nullopt;
  std::string text = "Owed on projects: ";
  for (std::size_t i = 0; i < sums.size(); ++i) {
    if (i) text += ", ";
    text += data::formatMoney(sums[i].second, sums[i].first);
  }
  return text;
}

// Builds the list from rows already read. The sum owed covers the whole of rows, whichever filter
// is chosen, while the table holds just those that pass inFilter.
json projectListView(const state::StoreState& st, const json& args, const json& rows) {
  const bool canStart = data::hasPermission(st.currentStaff, "estimates");
  std::string filter = psText(args, "filter");
  // A missing or unknown filter becomes "current", so exactly one chip is active.
  if (filter != "owed" && filter != "all") filter = "current";
  json out{{"title", "Projects"},
           {"startLabel", canStart ? json("Start a project") : json(nullptr)},
           {"intro",
            "A job from the estimate the customer accepted to the last payment. The deposit issues one fiscal tax "
            "invoice for the whole job, with what is not yet paid on the customer's account; later payments are "
            "taken against that invoice, each with a receipt."},
           {"filter", filter}};
  out["chips"] = json::array({{{"value", "current"}, {"label", "Current"}, {"active", filter == "current"}},
                              {{"value", "owed"}, {"label", "Money owed"}, {"active", filter == "owed"}},
                              {{"value", "all"}, {"label", "All"}, {"active", filter == "all"}}});
  const auto owed = owedOnProjects(rows);
  out["owedText"] = owed ? json(*owed) : json(nullptr);
  out["columns"] = json::array({"Project", "Customer", "Stage", "Job total", "Paid", "Still owed", ""});
  json list = json::array();
  for (const json& r : rows) {
    if (!inFilter(r, filter)) continue;
    const std::string currency = psStr(r["currency"]);
    const std::string status = psStr(r["status"]);
    auto money = [&](std::int64_t v) { return data::formatMoney(v, currency); };
    const bool invoiced = r["standing"].is_object();
    std::string due;
    // The due date matters while work remains, so a completed or cancelled job does not show one.
    if (status != "completed" && status != "cancelled" && r["dueOn"].is_string()) due = "due " + psDate(psStr(r["dueOn"]));
    // The last money column changes meaning at the invoice. Before it, "paid" is blank and "owed"
    // reads as the deposit to ask for; after it, both come from the standing. A cancelled job
    // stays in the list but is marked to be dimmed.
    list.push_back({{"id", r["id"]},
                    {"number", r["number"]},
                    {"name", r["name"]},
                    {"customer", r["customerName"].is_string() ? r["customerName"] : json("none yet")},
                    {"stage", projectStatusLabel(status)},
                    {"writtenOff", invoiced && psStr(r["standing"]["state"]) == "written off" ? json("Written off") : json(nullptr)},
                    {"due", due.empty() ? json(nullptr) : json(due)},
                    {"total", money(psInt(r, "totalMinor"))},
                    {"paid", invoiced ? json(money(paidOf(r))) : json("")},
                    {"owed", invoiced ? money(owedOf(r)) : "deposit " + money(psInt(r, "depositDueMinor"))},
                    {"dimmed", status == "cancelled"},
                    {"openLabel", "Open"}});
  }
  out["rows"] = list;
  // Two kinds of emptiness get different words: a business with no projects is told how to start
  // one, while a filter that matches nothing says just that. When there are rows to show the text
  // is null.
  out["emptyText"] = rows.empty() ? json("No projects yet. Start one from an estimate the customer has accepted.")
                     : list.empty() ? json("Nothing here.")
                                    : json(nullptr);
  return out;
}

// Fills the start form from the estimates still free to become projects and from what has been
// typed so far. It writes nothing: the request it builds is what the page sends when the user
// submits.
json startForm(data::DbHandle& db, const std::string& businessId, const json& given) {
  json form{{"title", "Start a project"}, {"closeLabel", "Close"}, {"cancelLabel", "Cancel"}};
  json choices = json::array();
  std::vector<Estimate> waiting;
  ProjectsService projects(db);
  for (auto& e : EstimatesService(db).list(businessId)) {
    // Leaves out an estimate that was declined, already turned into a sale, or already has a
    // project, so the form does not offer a second project for the same estimate.
    if (e.status == "declined" || e.convertedSaleId || projects.forEstimate(e.id)) continue;
    const std::string who = base::trimmed(e.customerName.value_or(""));
    choices.push_back({{"value", e.id},
                       {"label", e.number + ", " + (who.empty() ? std::string("enquiry") : who) + ", " +
                                     data::formatMoney(e.totalMinor, e.currency)}});
    // The move must come after the choice above is built, because that reads the estimate's id,
    // number, customer and total. Nothing may use e after this line.
    waiting.push_back(std::move(e));
  }
  // Returns early with just the headings and a sentence. The code below takes the first waiting
  // estimate as its fallback, which needs the list not to be empty.
  if (waiting.empty()) {
    form["emptyText"] =
        "There is no estimate waiting to become a project. Write the estimate under Estimates first, so the invoice "
        "is exactly what the customer accepted.";
    return form;
  }
  std::string chosen = psText(given, "estimateId");
  auto it = std::find_if(waiting.begin(), waiting.end(), [&](const auto& e) { return e.id == chosen; });
  // An estimate that is not chosen yet, or is no longer waiting because a project was started from
  // it meanwhile, falls back to the first in the list. The form then describes that one, and its
  // request carries that one's id.
  if (it == waiting.end()) it = waiting.begin();
  const Estimate& e = *it;
  const std::string who = base::trimmed(e.customerName.value_or(""));
  // 50 is offered until the page sends a percentage of its own. An emptied box is sent as an empty
  // string and stays empty, so the user can clear it and type another figure.
  std::string percent = given.contains("percent") && given["percent"].is_string() ? psStr(given["percent"]) : "50";
  const auto bp = percentBp(percent);
  form["estimates"] = choices;
  form["estimateLabel"] = "From the estimate";
  form["estimateId"] = e.id;
  form["nameLabel"] = "Name of the job";
  form["namePlaceholder"] = (who.empty() ? std::string("Job") : who) + " (" + e.number + ")";
  form["depositLabel"] = "Deposit asked for (%)";
  form["chips"] = json::array({{{"value", "30"}, {"label", "30%"}}, {{"value", "50"}, {"label", "50%"}}});
  form["percent"] = percent;
  // Works out the deposit in money as the percentage is typed. An unreadable percentage gives null
  // here and also turns the submit button off below.
  form["depositDue"] = bp ? json(data::formatMoney(books::depositDue(e.totalMinor, *bp), e.currency) + " of " +
                                 data::formatMoney(e.totalMinor, e.currency))
                          : json(nullptr);
  form["dueLabel"] = "Due to be finished by";
  form["leadTimeText"] = e.leadTime && !base::trim(*e.leadTime).empty()
                             ? json("Quoted lead time: " + base::trimmed(*e.leadTime))
                             : json(nullptr);
  form["notesLabel"] = "Notes";
  form["submitLabel"] = "Start the project";
  form["submitEnabled"] = bp.has_value();
  form["failedText"] = "The project was not started.";
  // The 0 stands in while the percentage cannot be read; submitEnabled is false in exactly that
  // case. Name, due date and notes are added below only when something other than spaces was
  // typed, so a blank box is left out of the request and not sent as empty text.
  json request{{"estimateId", e.id}, {"depositBp", bp.value_or(0)}};
  if (auto name = base::trimmed(psText(given, "name")); !name.empty()) request["name"] = name;
  if (auto due = base::trimmed(psText(given, "dueOn")); !due.empty()) request["dueOn"] = due;
  if (auto notes = base::trimmed(psText(given, "notes")); !notes.empty()) request["notes"] = notes;
  form["request"] = request;
  return form;
}

// Before the invoice there is no standing, so Paid is 0 and Still owed is the whole job total. The
// list differs for such a job, showing the deposit instead. The written off and recovered figures
// appear when they are above zero.
json figuresOf(const json& p, const std::function<std::string(std::int64_t)>& money) {
  json figures = json::array();
  const bool invoiced = p["standing"].is_object();
  const json& s = p["standing"];
  figures.push_back({{"label", "Job total"}, {"value", money(psInt(p, "totalMinor"))}});
  figures.push_back({{"label", "Deposit asked (" + depositPercentText(psInt(p, "depositBp")) + "%)"},
                     {"value", money(psInt(p, "depositDueMinor"))}});
  figures.push_back({{"label", "Paid"}, {"value", money(paidOf(p))}});
  if (invoiced && psInt(s, "writtenOffMinor") > 0) {
    figures.push_back({{"label", "Written off"}, {"value", money(psInt(s, "writtenOffMinor"))}});
  }
  if (invoiced && psInt(s, "recoveredMinor") > 0) {
    figures.push_back({{"label", "Recovered after write off"}, {"value", money(psInt(s, "recoveredMinor"))}});
  }
  // After the invoice this follows the balance in the standing, not total less paid, so the view
  // does not work out a balance of its own.
  const std::int64_t still = invoiced ? psInt(s, "balanceMinor") : psInt(p, "totalMinor");
  figures.push_back({{"label", "Still owed"}, {"value", money(still)}, {"marked", still > 0}});
  return figures;
}

// Picks one of four kinds, and the order decides which wins. An issued invoice comes first, so it
// is shown with its print button even on a desk; then a cancelled job; then the desk's notice; and
// the form is left for an uninvoiced, live job at a counter.
json depositStep(const state::StoreState& st, const json& p, const json& estimate, const json& given,
                 const std::function<std::string(std::int64_t)>& money) {
  json step{{"title", "The deposit and the invoice"}};
  const std::string status = psStr(p["status"]);
  if (p["standing"].is_object()) {
    step["kind"] = "invoiced";
    step["text"] = "Invoice " + psStr(p["invoiceNo"]) + " issued " + psDate(psStr(p["invoicedOn"])) +
                   " for the whole job, with " + money(psInt(p["standing"], "paidAtIssueMinor")) +
                   " paid as the deposit and the rest declared to ZIMRA as Credit, on the customer's account.";
    step["printLabel"] = "Print the invoice (A4)";
    step["saleId"] = p["saleId"];
    return step;
  }
  if (status == "cancelled") {
    step["kind"] = "cancelled";
    const std::string reason = base::trimmed(psStr(p["cancelledReason"]));
    step["text"] = "Cancelled" + (reason.empty() ? std::string() : ": " + reason) + ".";
    return step;
  }
  // Either test is enough to withhold the form: the state says it is a desk, or the context
  // carries a device. The context may be null, hence the check before it is read.
  if (st.isDesk() || (st.ctx && st.ctx->device)) {
    step["kind"] = "desk";
    step["text"] = "The deposit is taken at the counter, where the invoice is signed for ZIMRA.";
    return step;
  }
  step["kind"] = "form";
  const std::string customer = psStr(p["customerName"]);
  step["text"] = "Taking the deposit issues one fiscal tax invoice for the whole job, " + money(psInt(p, "totalMinor")) +
                 ". The deposit is declared as paid and the rest as Credit, which goes on " +
                 (customer.empty() ? std::string("the customer") : customer) + "'s account.";
  // With no customer id, the note tells the user what taking the deposit will do about the
  // account. The name comes from the estimate, which may be null; if it gives no name, the user is
  // sent to choose a customer first.
  if (!p["customerId"].is_string()) {
    const std::string quoted = estimate.is_object() ? base::trimmed(psStr(estimate["customerName"])) : std::string();
    step["accountNote"] = quoted.empty()
                              ? "Nobody is named on this job. Choose the customer under Edit details first."
                              : quoted +
                                    " has no customer account yet. Taking the deposit opens one in that name, or puts "
                                    "it on the existing customer of that name. To use a different customer, choose "
                                    "them under Edit details first.";
  }
  std::string method = psText(given, "method");
  // A method that is not among the offered choices, the empty one included, becomes cash. The form
  // and the tender below are therefore bound to agree on a listed method.
  if (std::none_of(DEPOSIT_METHODS.begin(), DEPOSIT_METHODS.end(), [&](const json& m) { return m["value"] == method; })) {
    method = "cash";
  }
  const std::string currency = psStr(p["currency"]);
  // The deposit due is a starting figure. Once the page sends any text, that text is kept as
  // typed, even when empty or unreadable, and the problem sentence explains what is wrong with it.
  const std::string amount = given.contains("amount") && given["amount"].is_string()
                                 ? psStr(given["amount"])
                                 : data::formatMinor(psInt(p, "depositDueMinor"));
  const Amount read = typedAmount(amount);
  step["methodLabel"] = "Paid by";
  step["methods"] = DEPOSIT_METHODS;
  step["method"] = method;
  step["amountLabel"] = "Deposit received (" + currency + ")";
  step["amount"] = amount;
  step["referenceLabel"] = method == "cash" ? json(nullptr) : json("Reference");
  step["referencePlaceholder"] = "Transfer or slip number";
  step["submitLabel"] = "Take the deposit and issue the invoice";
  step["problem"] = read.cents ? json(nullptr) : json(read.problem);
  // Amount 0 means the typed figure could not be used, and problem is then set. A usable amount is
  // above zero, so the two cases cannot be confused.
  json tender{{"method", method}, {"channel", "manual"}, {"amount", read.cents.value_or(0)}, {"currency", currency}};
  const std::string reference = base::trimmed(psText(given, "reference"));
  // Cash carries no reference. If the user typed a slip number for a bank transfer and then
  // switched to cash, the page may still hold it, and it is dropped here.
  tender["reference"] = method != "cash" && !reference.empty() ? json(reference) : json(nullptr);
  step["tenders"] = json::array({tender});
  return step;
}

// Lists the payments taken after the deposit for anyone who can see the page. The form to take
// another is added when there is a balance left and the person has the accounting permission.
json paymentsStep(const state::StoreState& st, const json& detail, const json& given, const std::string& today,
                  const std::function<std::string(std::int64_t)>& money) {
  const json& p = detail["project"];
  json step{{"title", "Payments against the invoice"}};
  step["columns"] = json::array({"Receipt", "Date", "Paid by", "Reference", "Amount", ""});
  json rows = json::array();
  for (const json& r : detail["payments"]) {
    // The receipt number is kept as an integer and turned into its printed form here; a payment
    // without one shows blank.
    rows.push_back({{"id", r["id"]},
                    {"receiptNo", r["receiptNo"].is_number_integer() ? books::receiptNumber(r["receiptNo"]) : ""},
                    {"date", psDate(psStr(r["date"]))},
                    {"method", laterMethodLabel(psStr(r["method"]))},
                    {"reference", r["reference"].is_string() ? r["reference"] : json("")},
                    {"amount", money(psInt(r, "amountMinor"))},
                    {"printLabel", "Print receipt"}});
  }
  step["rows"] = rows;
  step["emptyText"] = rows.empty() ? json("Nothing paid since the deposit.") : json(nullptr);
  const std::int64_t balance = psInt(p["standing"], "balanceMinor");
  // Leaves the step without a "form" key, which is how the page can tell that no payment can be
  // taken: the invoice is settled or the person may not do the accounting.
  if (balance <= 0 || !data::hasPermission(st.currentStaff, "accounting")) return step;
  const std::string invoicedOn = psStr(p["invoicedOn"]);
  std::string date = psText(given, "date");
  // A half-typed or impossible date becomes today, so the request carries a real calendar date.
  // The limits, from the invoice date to today, are sent for the date box; this line does not
  // apply them.
  if (!data::isCalendarDate(date)) date = today;
  // Offers the full balance until something is typed, so settling the invoice takes no typing. As
  // with the deposit, an emptied box stays empty.
  const std::string amount = given.contains("amount") && given["amount"].is_string() ? psStr(given["amount"])
                                                                                     : data::formatMinor(balance);
  std::string method = psText(given, "method");
  if (method.empty()) method = "bank";
  const Amount read = typedAmount(amount);
  json form{{"dateLabel", "Date received"}, {"date", date},          {"minDate", invoicedOn},
            {"maxDate", today},            {"amountLabel", "Amount (" + psStr(p["currency"]) + ")"},
            {"amount", amount},            {"methodLabel", "Paid by"}, {"methods", LATER_METHODS},
            {"method", method},            {"referenceLabel", "Reference"},
            {"submitLabel", "Take the payment"}, {"printLabel", "Print its receipt"}};
  form["problem"] = read.cents ? json(nullptr) : json(read.problem);
  json request{{"saleId", p["saleId"]}, {"date", date}, {"amountMinor", read.cents.value_or(0)}, {"method", method}};
  if (auto ref = base::trimmed(psText(given, "reference")); !ref.empty()) request["reference"] = ref;
  form["request"] = request;
  // A payment dated into a signed-off reconciliation is refused with a sentence ending so; the
  // person here may do the accounting, so may then confirm it.
  books::addSignOffConfirm(form, st.currentStaff);
  step["form"] = form;
  return step;
}

// Has two parts: the write offs already made, each with the actions still open on it, and the form
// for writing off what is left. Anyone who sees the step can read the first part, but the actions
// and the form need the accounting permission.
json unpaidStep(const state::StoreState& st, const json& detail, const json& args, const std::string& today,
                bool registered, const std::function<std::string(std::int64_t)>& money) {
  const json& p = detail["project"];
  const bool accounting = data::hasPermission(st.currentStaff, "accounting");
  const std::int64_t balance = psInt(p["standing"], "balanceMinor");
  json step{{"title", "If it will not be paid"}};
  json debts = json::array();
  const std::string invoiceNo = psStr(p["invoiceNo"]);
  const std::string invoicedOn = psStr(p["invoicedOn"]);
  // The relief, recovery and undo inputs each name one bad debt by badDebtId. Typed values and
  // ticks are applied to the entry with that id; other entries show their defaults, so text typed
  // for one debt cannot end up in the request of another.
  const json& reliefGiven = psObject(args, "relief");
  const json& recoveryGiven = psObject(args, "recovery");
  const json& undoGiven = psObject(args, "undo");
  for (const json& b : detail["badDebts"]) {
    const std::string id = psStr(b["id"]);
    const std::string approver = b["approvedByName"].is_string() ? psStr(b["approvedByName"]) : "a manager";
    std::string text = money(psInt(b, "amountMinor")) + " written off on " + psDate(psStr(b["writtenOffOn"])) +
                       ", approved by " + approver + ": " + psStr(b["reason"]) + ".";
    if (psInt(b, "vatReliefMinor") > 0) {
      text += " Bad debt relief of " + money(psInt(b, "vatReliefMinor")) + " claimed on " +
              psDate(psStr(b["reliefClaimedOn"])) + " (section 22(1)).";
    }
    // An undone write off stays in the list with its reason, as a record, and is offered no
    // further actions.
    const bool undone = b["undoneOn"].is_string();
    if (undone) {
      text += " Undone on " + psDate(psStr(b["undoneOn"])) + ", written off in error: " + psStr(b["undoReason"]) + ".";
    }
    json recoveries = json::array();
    std::int64_t recovered = 0;
    for (const json& v : detail["recoveries"]) {
      // The detail holds the recoveries of the project's bad debts in one list, so those of other
      // debts are passed over before anything is summed.
      if (v["badDebtId"] != b["id"]) continue;
      recovered += psInt(v, "amountMinor");
      std::string line = money(psInt(v, "amountMinor")) + " recovered on " + psDate(psStr(v["receivedOn"])) + " by " +
                         laterMethodLabel(psStr(v["method"]));
      if (v["reference"].is_string() && !psStr(v["reference"]).empty()) line += " (" + psStr(v["reference"]) + ")";
      if (psInt(v, "outputTaxMinor") > 0) {
        line += ", of which " + money(psInt(v, "outputTaxMinor")) + " is output tax under section 22(3)";
      }
      recoveries.push_back(line);
    }
    json entry{{"id", id}, {"text", text}, {"recoveries", recoveries}};
    // What can still come in on this write off. With 40000 cents written off and 15000 recovered
    // it is 25000, which is also the amount the recovery form suggests. At zero neither relief nor
    // recovery is offered.
    const std::int64_t unrecovered = psInt(b, "amountMinor") - recovered;
    if (!undone && accounting) {
      // Relief is offered to a VAT-registered business, once per write off, while part of the debt
      // is still unrecovered. A write off made before the return was in can thus have its relief
      // claimed later.
      if (registered && psInt(b, "vatReliefMinor") == 0 && unrecovered > 0) {
        // The tick has to belong to this debt. It both enables the button and goes into the
        // request as returnFurnished, so the two cannot disagree.
        const bool ticked = psText(reliefGiven, "badDebtId") == id && psFlag(reliefGiven, "furnished");
        entry["relief"] = {{"openLabel", "Claim bad debt relief"},
                           {"checkLabel", "The VAT return for the period of invoice " + invoiceNo + " (" +
                                              psDate(invoicedOn) + ") has been furnished, with its output tax in it"},
                           {"note",
                            "Section 22(1)(b) of the VAT Act: relief only once that return is in. It is claimed in "
                            "this period, dated today."},
                           {"submitLabel", "Claim the relief"},
                           {"submitEnabled", ticked},
                           {"request", {{"badDebtId", id}, {"date", today}, {"returnFurnished", ticked}}}};
      }
      if (unrecovered > 0) {
        const bool mine = psText(recoveryGiven, "badDebtId") == id;
        // Text typed for this debt is kept, even if empty; otherwise the unrecovered amount is
        // suggested. The date is not typed here: the request is dated today.
        const std::string amount = mine && recoveryGiven.contains("amount") && recoveryGiven["amount"].is_string()
                                       ? psStr(recoveryGiven["amount"])
                                       : data::formatMinor(unrecovered);
        std::string method = mine ? psText(recoveryGiven, "method") : "";
        if (method.empty()) method = "bank";
        const Amount read = typedAmount(amount);
        json request{{"badDebtId", id}, {"date", today}, {"amountMinor", read.cents.value_or(0)}, {"method", method}};
        if (auto ref = base::trimmed(mine ? psText(recoveryGiven, "reference") : ""); !ref.empty())
          request["reference"] = ref;
        entry["recovery"] = {{"openLabel", "Money received after the write off"},
                             {"note",
                              "The write off stands. The money is taken back off Bad Debts, and if relief was "
                              "claimed, its share of the money is output tax in this period (section 22(3) of the VAT "
                              "Act)."},
                             {"amountLabel", "Amount (" + psStr(p["currency"]) + ")"},
                             {"amount", amount},
                             {"methodLabel", "Paid by"},
                             {"methods", LATER_METHODS},
                             {"method", method},
                             {"referenceLabel", "Reference"},
                             {"submitLabel", "Record the money"},
                             {"problem", read.cents ? json(nullptr) : json(read.problem)},
                             {"request", request}};
        // Banked today into a reconciliation signed off to today, it is refused with a sentence
        // ending so, and may then be confirmed.
        books::addSignOffConfirm(entry["recovery"], st.currentStaff);
      }
      // Once any money has been recovered, the write off can no longer be undone from here. The
      // empty check also covers a recovery recorded with an amount of 0, which the sum alone would
      // miss.
      if (recovered == 0 && recoveries.empty()) {
        // The reason counts after trimming, so spaces alone leave the button off.
        const std::string reason =
            psText(undoGiven, "badDebtId") == id ? base::trimmed(psText(undoGiven, "reason")) : "";
        entry["undo"] = {{"openLabel", "Written off in error: put the debt back"},
                         {"reasonLabel", "What the error was"},
                         {"reasonPlaceholder", "Written off against the wrong invoice"},
                         {"submitLabel", "Put the debt back"},
                         {"submitEnabled", !reason.empty()},
                         {"request", {{"badDebtId", id}, {"date", today}, {"reason", reason}}}};
      }
    }
    debts.push_back(entry);
  }
  step["badDebts"] = debts;
  if (balance > 0 && accounting) {
    const json& w = psObject(args, "writeOff");
    std::string date = psText(w, "date");
    if (!data::isCalendarDate(date)) date = today;
    const std::string reason = base::trimmed(psText(w, "reason"));
    // Compares the year and month as text, which sorts correctly because the stored form is
    // zero-padded with the year first. For an invoice dated 31 March, a write off dated 1 April
    // may carry relief, and one dated 31 March may not.
    const bool reliefPossible = registered && date.substr(0, 7) > invoicedOn.substr(0, 7);
    // Relief starts out ticked: as long as the page has sent no "relief" value, its absence counts
    // as yes. When relief is not possible it is forced off, so a tick left from a later date does
    // not survive a change back to the invoice's month.
    const bool reliefTicked = reliefPossible && (!w.contains("relief") || psFlag(w, "relief"));
    // The furnished tick counts only together with relief, so unticking relief also clears it from
    // the request.
    const bool furnished = reliefTicked && psFlag(w, "furnished");
    json form{{"openLabel", "Write off what is owed"},
              {"text", "Writes off the " + money(balance) +
                           " still owed. It is not a credit note: the invoice stands, nothing was returned, and the "
                           "customer still owes it in law. It needs a manager's or owner's PIN."},
              {"dateLabel", "Date"},
              {"date", date},
              {"minDate", invoicedOn},
              {"maxDate", today},
              {"reasonLabel", "Why it will not be paid"},
              {"reasonPlaceholder", "The customer has closed down"},
              {"pinLabel", "Manager or owner PIN"},
              {"submitLabel", "Write it off"}};
    if (registered && !reliefPossible) {
      form["reliefNote"] = "Bad debt relief cannot be claimed yet: the return for " + psDate(invoicedOn) +
                           " cannot have been furnished before that month ends (section 22(1)(b)). Claim it from here "
                           "once it is in.";
    }
    if (reliefPossible) {
      // Without an attached estimate there is no VAT figure to share out, and 0 is used.
      const std::int64_t estimateVat = detail["estimate"].is_object() ? psInt(detail["estimate"], "vatMinor") : 0;
      // An estimate of the relief, hence "about": the part of the job's VAT that matches the part
      // still owed. With 46000 cents owed on a 115000 job holding 15000 of VAT, that part is 6000.
      form["reliefLabel"] = "Claim bad debt relief on the VAT in it, about " +
                            money(books::proportionalShare(balance, psInt(p, "totalMinor"), estimateVat)) +
                            ", in this period's return";
      form["relief"] = reliefTicked;
      if (reliefTicked) {
        form["furnishedLabel"] = "The VAT return for the period of invoice " + invoiceNo +
                                 " has been furnished, with its output tax in it (section 22(1)(b))";
        form["furnished"] = furnished;
      }
    }
    // The reason needs at least 10 characters' worth of bytes after trimming, so "closed" is too
    // short while "closed down" passes. Just the fact that a PIN was typed is read here, and the
    // PIN is not put in the request below. If relief is ticked, the furnished box must be ticked
    // too; with relief unticked the write off can go ahead without it.
    form["submitEnabled"] = reason.size() >= 10 && psFlag(w, "pinTyped") && (!reliefTicked || furnished);
    form["request"] = {{"saleId", p["saleId"]},
                       {"date", date},
                       {"reason", reason},
                       {"claimVatRelief", reliefTicked && furnished},
                       {"returnFurnished", furnished}};
    step["writeOff"] = form;
  }
  return step;
}

// Assembles one project's page from its detail. The estimate and deposit steps are there for each
// project, payments only after the invoice, and the history and details form only when the page
// has opened them. Permissions decide what is left out, so a missing key means the page has
// nothing to draw there.
json projectPage(data::DbHandle& db, const state::StoreState& st, const std::string& businessId, const json& detail,
                 const json& args) {
  const json& p = detail["project"];
  const std::string currency = psStr(p["currency"]);
  auto money = [&](std::int64_t v) { return data::formatMoney(v, currency); };
  // Read once from the state's clock and handed to the steps, so default dates, date limits and
  // requests on one page agree even around midnight.
  const std::string today = data::todayLocal(st.clock());
  const bool estimates = data::hasPermission(st.currentStaff, "estimates");
  const std::string status = psStr(p["status"]);
  const bool invoiced = p["standing"].is_object();
  const bool editing = estimates && psFlag(psObject(args, "details"), "open");
  std::string lower = projectStatusLabel(status);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char can hold for bytes outside ASCII.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string sub = (p["customerName"].is_string() ? psStr(p["customerName"]) : std::string("No customer yet")) + ", " + lower;
  if (p["dueOn"].is_string()) sub += ", due " + psDate(psStr(p["dueOn"]));
  json page{{"id", p["id"]},
            {"backLabel", "All projects"},
            {"head", psStr(p["number"]) + ": " + psStr(p["name"])},
            {"sub", sub},
            {"editLabel", estimates ? json(editing ? "Close" : "Edit details") : json(nullptr)},
            {"historyLabel", "History"},
            {"figures", figuresOf(p, money)},
            {"invoiceGoneText", "The invoice could not be found."},
            {"receiptGoneText", "That receipt could not be found."},
            {"project", p}};
  // The estimate.
  json est{{"title", "The estimate"}};
  if (detail["estimate"].is_object()) {
    const json& e = detail["estimate"];
    std::string text = psStr(e["number"]) + ", " + data::formatMoney(psInt(e, "totalMinor"), psStr(e["currency"]));
    if (e["leadTime"].is_string() && !base::trim(psStr(e["leadTime"])).empty())
      text += ", lead time " + base::trimmed(psStr(e["leadTime"]));
    est["text"] = text + ".";
    est["printLabel"] = "Print it";
    est["goneText"] = "That estimate could no longer be found.";
    est["estimateId"] = e["id"];
  } else {
    est["text"] = "No estimate is attached.";
  }
  page["estimate"] = est;
  page["deposit"] = depositStep(st, p, detail["estimate"], psObject(args, "deposit"), money);
  if (invoiced) {
    page["payments"] = paymentsStep(st, detail, psObject(args, "payment"), today, money);
    const bool accounting = data::hasPermission(st.currentStaff, "accounting");
    // Past write offs keep this step visible to everyone on the page, even after the balance is
    // gone. Without any, it appears only when there is money owed and the person may do the
    // accounting.
    if (!detail["badDebts"].empty() || (psInt(p["standing"], "balanceMinor") > 0 && accounting)) {
      // Asked only when the step is drawn. A missing business row or an empty column counts as not
      // registered, which hides the relief choices.
      const auto b = db.queryOne("SELECT vat_registered FROM business WHERE id = ?1", {businessId});
      page["unpaid"] = unpaidStep(st, detail, args, today, b && b->optInteger("vat_registered").value_or(0) != 0, money);
    }
  }
  // Status buttons.
  json buttons = json::array();
  if (estimates) {
    // The sale id is what shows the job is invoiced, not the status. Reopen below asks for "open",
    // so an open project may already have its invoice; such a job can be completed again, while
    // the cancel button further down is withheld from it.
    if ((status == "open" || status == "invoiced") && p["saleId"].is_string()) {
      buttons.push_back({{"label", "Mark the work completed"}, {"status", "completed"}});
    }
    if (status == "completed") buttons.push_back({{"label", "Reopen"}, {"status", "open"}});
    // Cancelling is offered only before there is an invoice. The typed reason goes back with the
    // button, and an empty one keeps the confirmation off.
    if (status == "open" && !p["saleId"].is_string()) {
      const std::string reason = base::trimmed(psText(psObject(args, "cancel"), "reason"));
      buttons.push_back({{"label", "Cancel the project"},
                         {"status", "cancelled"},
                         {"askLabel", "Why it is cancelled"},
                         {"confirmLabel", "Cancel the project"},
                         {"keepLabel", "Keep it"},
                         {"confirmEnabled", !reason.empty()},
                         {"reason", reason}});
    }
  }
  page["statusButtons"] = buttons;
  // The project's own audit trail, oldest first, under the page's head.
  if (psFlag(args, "history")) {
    json rows = json::array();
    for (const auto& a : data::CoreRepository(db).auditHistory(businessId, "project", psStr(p["id"]))) {
      // Falls back where an entry is incomplete: the stored time if it cannot be put in British
      // form, a blank for an unnamed person, and the action's own name when there is no detail.
      rows.push_back({{"id", a.id},
                      {"when", data::britishDateTime(a.at).value_or(a.at)},
                      {"who", a.staffName.value_or("")},
                      {"what", a.detail.value_or(a.action)}});
    }
    page["history"] = {{"title", page["head"]},
                       {"rows", rows},
                       {"emptyText", "Nothing is recorded on this project yet."},
                       {"closeLabel", "Close"}};
  }
  if (editing) {
    const json& d = psObject(args, "details");
    json customers = json::array();
    const std::string quoted =
        detail["estimate"].is_object() ? base::trimmed(psStr(detail["estimate"]["customerName"])) : "";
    // The blank choice comes first and stands for no customer. Where the estimate names someone
    // who has no account yet, its label shows that name, so the job does not look as if nobody had
    // asked for it.
    customers.push_back({{"value", ""}, {"label", quoted.empty() || p["customerId"].is_string() ? std::string("Not chosen yet") : quoted + ", no account yet"}});
    bool listed = false;
    for (const auto& c : data::CoreRepository(db).listCustomers(businessId)) {
      if (p["customerId"].is_string() && psStr(p["customerId"]) == c.id) listed = true;
      customers.push_back({{"value", c.id}, {"label", c.name}});
    }
    // The project's customer may be absent from listCustomers. It is then added just after the
    // blank choice, so the selected id still has an entry and saving does not quietly change the
    // customer.
    if (p["customerId"].is_string() && !listed) {
      customers.insert(customers.begin() + 1,
                       json{{"value", p["customerId"]},
                            {"label", p["customerName"].is_string() ? psStr(p["customerName"]) : "The customer on the invoice"}});
    }
    // Typed text wins over the stored value, even when it is empty, so a field can be cleared.
    // Null stored values are turned into empty text by the callers before they come here.
    auto field = [&](const char* key, const json& fallback) {
      return d.contains(key) && d[key].is_string() ? d[key] : fallback;
    };
    const std::string percent = psStr(field("percent", depositPercentText(psInt(p, "depositBp"))));
    const auto bp = percentBp(percent);
    json form{{"nameLabel", "Name of the job"},       {"name", field("name", p["name"])},
              {"customerLabel", "Customer"},          {"customers", customers},
              {"customerId", field("customerId", p["customerId"].is_string() ? p["customerId"] : json(""))},
              {"fixed", invoiced},                    {"fixedNote", invoiced ? json("Fixed once the invoice is issued.") : json(nullptr)},
              {"dueLabel", "Due to be finished by"},  {"dueOn", field("dueOn", p["dueOn"].is_string() ? p["dueOn"] : json(""))},
              {"leadTimeLabel", "Lead time"},         {"leadTime", field("leadTime", p["leadTime"].is_string() ? p["leadTime"] : json(""))},
              {"percentLabel", "Deposit asked for (%)"}, {"percent", percent},
              {"notesLabel", "Notes"},                {"notes", field("notes", p["notes"].is_string() ? p["notes"] : json(""))},
              {"saveLabel", "Save"},                  {"cancelLabel", "Cancel"},
              {"savedText", "Saved."}};
    // Starts from the whole project, so fields the form does not show, the version among them, go
    // back as they were read. saveProject expects the project as opened, and sending just the
    // edited fields would lose them.
    json request = p;
    for (const char* key : {"name", "dueOn", "leadTime", "notes", "customerId"}) {
      // Reads the form after typed and stored values have been merged, so untouched fields send
      // what they held. Blank text becomes null, which is how an empty due date or customer is
      // sent.
      const std::string v = base::trimmed(psStr(form[key]));
      request[key] = v.empty() ? json(nullptr) : json(v);
    }
    request["depositBp"] = bp.value_or(0);
    form["request"] = request;
    page["details"] = form;
  }
  return page;
}

// What the page says after an action went through, from what the action answered (`done`)
// and the project as it now stands.
std::optional<std::string> doneText(const json& done, const json& page) {
  const std::string kind = psText(done, "kind");
  // The two arms differ in kind, so the result is a temporary copy that lives as long as p does.
  // With no page p is null, and amounts are then shown in USD.
  const json& p = page.is_object() ? page["project"] : json();
  const std::string currency = p.is_object() ? psStr(p["currency"]) : "USD";
  auto money = [&](std::int64_t v) { return data::formatMoney(v, currency); };
  // The deposit sentence is drawn from the project as it stands after the action. Without a
  // standing there is no invoice to speak of, so no sentence is given.
  if (kind == "deposit" && p.is_object() && p["standing"].is_object()) {
    // With a total of 120000 cents and 60000 paid at issue, 60000 is on account. The floor of zero
    // stops a deposit above the total from reading as a negative debt.
    const std::int64_t onAccount =
        std::max<std::int64_t>(0, psInt(p["standing"], "totalMinor") - psInt(p["standing"], "paidAtIssueMinor"));
    std::string text = "Invoice issued. " + money(onAccount) + " is on the customer's account.";
    if (auto name = psText(done, "openedAccountFor"); !name.empty()) {
      text += " A customer account was opened for " + name + "; add their phone and TIN under Customers.";
    }
    return text;
  }
  // Unlike the deposit, this reads the figures from the action's own answer, so the sentence
  // describes the receipt just made even if the project has moved on since.
  if (kind == "payment") {
    const std::int64_t balance = psInt(done, "balanceMinor");
    std::string text = "Receipt " + psText(done, "receiptNo") + " for " + money(psInt(done, "amountMinor")) + ". ";
    return text + (balance > 0 ? money(balance) + " is still owed." : std::string("The invoice is now paid in full."));
  }
  if (kind == "writeOff") {
    std::string text = money(psInt(done, "amountMinor")) + " written off";
    if (psInt(done, "vatReliefMinor") > 0) text += ", with " + money(psInt(done, "vatReliefMinor")) + " VAT relief";
    return text + ".";
  }
  if (kind == "relief") return "Relief of " + money(psInt(done, "vatReliefMinor")) + " claimed in this period.";
  if (kind == "recovery") {
    std::string text = money(psInt(done, "amountMinor")) + " recovered";
    if (psInt(done, "outputTaxMinor") > 0) text += ", " + money(psInt(done, "outputTaxMinor")) + " of it output tax this period";
    return text + ".";
  }
  if (kind == "undo") return "The debt is back on the customer's account, and any relief claimed on it is given back this period.";
  if (kind == "saved") return "Saved.";
  if (kind == "started") return "Project " + psText(done, "number") + " started.";
  // An unknown or missing kind gives no sentence, which is the normal case when the page is drawn
  // without an action before it.
  return std::nullopt;
}

}  // namespace

// Entry point of the screen. It checks access, then draws either one project, when "open" names
// it, or the list with the start form if that is open. The two are exclusive: an open project
// returns before the list is read.
json projectsScreenView(const state::StoreState& st, const json& args) {
  // Starts as not allowed, so each early return gives a view the page can draw without any project
  // data in it.
  json view{{"title", "Projects"}, {"allowed", false}, {"readingText", "Reading the project..."}};
  const auto scope = projectScope(st);
  // The context is tested first, since the database handle below comes from it. Either permission
  // opens the screen; the parts inside then test the one they need.
  if (!st.ctx || !scope ||
      !(data::hasPermission(st.currentStaff, "estimates") || data::hasPermission(st.currentStaff, "accounting"))) {
    return view;
  }
  view["allowed"] = true;
  data::DbHandle& db = st.ctx->db();
  const std::string open = psText(args, "open");
  if (!open.empty()) {
    const json detail = projectDetailJson(db, scope->businessId, open);
    if (detail.is_null()) {
      // A project that is not found leaves the view allowed but without a "page" key, with a
      // sentence in its place.
      view["goneText"] = "That project could no longer be found.";
    } else {
      view["page"] = projectPage(db, st, scope->businessId, detail, args);
      // Must follow the line that builds the page, because doneText takes the currency and the
      // invoice's standing from the project inside it.
      if (auto text = doneText(psObject(args, "done"), view["page"])) view["page"]["doneText"] = *text;
    }
    return view;
  }
  const json rows = projectRowsJson(db, scope->businessId);
  view["list"] = projectListView(st, args, rows);
  // Checks the permission again beside the page's own flag, since someone with accounting alone
  // may see the list but is not to be given the start form, even if the page asks for it.
  if (data::hasPermission(st.currentStaff, "estimates") && psFlag(psObject(args, "start"), "open")) {
    view["start"] = startForm(db, scope->businessId, psObject(args, "start"));
  }
  return view;
}

}  // namespace kestro::contracting
