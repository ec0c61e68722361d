// The contract screens' views. Forms are described as fields with the value the page typed (or
// the stored one), and each button carries the request it sends, worked out from those typed
// values, or the sentence that stops it.
#include "app/contracting/ui/contract_screens.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

#include "app/books/signoffs.h"
#include "app/contracting/boq_pricing.h"
#include "app/contracting/boq_service.h"
#include "app/contracting/contract_print.h"
#include "app/contracting/contracts.h"
#include "app/contracting/ui/certificates_panel.h"
#include "app/contracting/ui/contract_actions.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/permissions.h"
#include "app/data/quantity.h"
#include "app/data/typed_input.h"
#include "base/text.h"

namespace kestro::contracting {

using nlohmann::json;

namespace {

// --- What the page typed ---

struct Typed {
  // Held by reference, so a Typed must not outlive the arguments it was made from.
  // contractsScreenView builds it on its own stack and passes it down to the panels.
  const json& args;
  const json& form(const std::string& id) const {
    // One shared empty object stands in for a form that is missing or is not an object. That lets
    // this return a reference in every case, and callers can ask it for keys without checking
    // first.
    static const json empty = json::object();
    const json& forms = args.is_object() && args.contains("forms") ? args["forms"] : empty;
    return forms.is_object() && forms.contains(id) && forms[id].is_object() ? forms[id] : empty;
  }
  // The typed text of a field, else the value given.
  std::string text(const std::string& id, const char* key, const std::string& otherwise = "") const {
    // Text typed as empty still counts as typed and wins over the stored value, so a field the
    // person cleared stays cleared. Only a missing key or a value that is not text falls back.
    const json& f = form(id);
    return f.contains(key) && f[key].is_string() ? f[key].get<std::string>() : otherwise;
  }
  bool shown(const std::string& id) const {
    const json& s = args.is_object() && args.contains("shown") ? args["shown"] : json();
    // Only a JSON true opens a form; a text such as "true" or a number does not.
    return s.is_object() && s.contains(id) && s[id] == true;
  }
  std::string open() const {
    // Empty means no contract is open, which makes contractsScreenView answer the list.
    return args.is_object() && args.contains("open") && args["open"].is_string() ? args["open"].get<std::string>() : "";
  }
};

// Null, numbers and other values that are not text all read as empty, so optional columns can be
// read without a null check.
std::string csStr(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }
std::string csTrim(const std::string& s) { return base::trimmed(s); }
json orNull(const std::string& s) {
  // A field left blank or holding only spaces is sent as null, so the action sees nothing given
  // instead of an empty name or date.
  const std::string t = csTrim(s);
  return t.empty() ? json(nullptr) : json(t);
}
std::string csDate(const json& v) {
  // Text that is not a calendar date is shown as it stands and never passed to the formatter.
  const std::string d = csStr(v);
  return data::isCalendarDate(d) ? data::formatDate(d) : d;
}

json ctField(const std::string& key, const std::string& label, const std::string& value, const char* type = "text",
             json options = nullptr, const std::string& hint = "") {
  // The value is text for every type, select, date and amount included, because the page sends the
  // same text back under the same key. Options and hint are left out when there are none.
  json f{{"key", key}, {"label", label}, {"value", value}, {"type", type}};
  if (!options.is_null()) f["options"] = std::move(options);
  if (!hint.empty()) f["hint"] = hint;
  return f;
}
json ctOption(const std::string& value, const std::string& label) { return {{"value", value}, {"label", label}}; }
json ctRequest(const std::string& action, json args) { return {{"action", action}, {"args", std::move(args)}}; }
json ctButton(const std::string& label, json req, const std::string& doneText = "") {
  json b{{"label", label}, {"doneText", doneText}};
  // The JSON type of req decides the button: a text is the sentence that stops it, anything else
  // is the request to send. A caller therefore chooses between the two with one expression and
  // must not pass a bare text as a request.
  if (req.is_string()) {
    b["problem"] = req;
  } else {
    b["request"] = std::move(req);
  }
  return b;
}

// A share as typed back into its field: 1250 gives "12.5".
std::string bpText(std::int64_t bp) {
  // shareText ends in a sign that a typed field does not need, so its last character is dropped.
  // Callers that show the share as plain text add the "%" again themselves.
  std::string text = shareText(bp);
  text.pop_back();
  return text;
}
std::string amountTyped(std::int64_t cents) { return data::formatMinor(cents); }

// A typed amount as cents; none when it is not digits with at most two places.
std::optional<std::int64_t> ctAmount(const std::string& typed) {
  // Blank text is not judged here. Callers for which blank has its own meaning, such as no damages
  // or no amount, test for it before or beside this call.
  const data::TypedReading r = data::readMoneyText(typed);
  if (!r) return std::nullopt;
  return r.value;
}
// A typed quantity as thousandths, a minus for an omission; none otherwise.
std::optional<std::int64_t> typedQuantity(const std::string& typed) {
  std::string t = csTrim(typed);
  // The sign is taken off first and put back on the result, so the reader sees only the figure:
  // "-10" is read as "10", 10000 thousandths, and returned as -10000. Nothing typed, or a lone
  // minus, gives none.
  const bool negative = !t.empty() && t[0] == '-';
  if (negative) t.erase(0, 1);
  const data::TypedReading r = data::readQuantityText(t);
  if (!r || t.empty()) return std::nullopt;
  return negative ? -*r.value : *r.value;
}

json stagePill(const std::string& status) {
  static const std::map<std::string, std::string> tones = {
      {"signed", "grey"}, {"on_site", "info"}, {"practical", "warn"}, {"final", "ok"}, {"cancelled", "grey"}};
  // A status missing from the table still gets a pill: grey, with its label when CONTRACT_STAGES
  // has one and otherwise its raw code.
  const auto it = tones.find(status);
  return {{"label", labelOf(CONTRACT_STAGES, status).value_or(status)},
          {"tone", it == tones.end() ? "grey" : it->second}};
}
json variationPill(const std::string& status) {
  // Rejected and withdrawn both fall to grey; only a proposal still waiting and an approval get a
  // tone of their own.
  return {{"label", labelOf(VARIATION_STATUSES, status).value_or(status)},
          {"tone", status == "proposed"   ? "warn"
                   : status == "approved" ? "ok"
                                          : "grey"}};
}

// The clearance pill of a subcontractor on a day.
json clearancePill(const json& clearances, const std::string& supplierId, const std::string& today) {
  // The first entry for the supplier decides. "Holds none" is tested before the dates so that it
  // wins over any date left on the record, and an empty end date is tested before the comparison,
  // since empty text would sort before today and read as expired.
  for (const auto& c : clearances) {
    if (csStr(c["supplierId"]) != supplierId) continue;
    if (c["never"] == true) return {{"label", "holds none"}, {"tone", "bad"}};
    const std::string to = csStr(c["to"]);
    if (to.empty()) return {{"label", "not established"}, {"tone", "warn"}};
    // Dates are compared as text, which relies on the stored form sorting by day. The last day
    // itself still counts: a clearance to today is valid today and expired tomorrow.
    if (to < today) return {{"label", "expired " + csDate(c["to"])}, {"tone", "bad"}};
    return {{"label", "valid to " + csDate(c["to"])}, {"tone", "ok"}};
  }
  // A supplier with no entry at all gets a warning tone here, not a bad one.
  return {{"label", "not on file"}, {"tone", "warn"}};
}
std::string supplierName(const json& clearances, const std::string& supplierId) {
  for (const auto& c : clearances) {
    if (csStr(c["supplierId"]) == supplierId) return csStr(c["name"]);
  }
  // Empty when the supplier is not in the list; callers put their own words in its place.
  return "";
}

json customerOptions(data::DbHandle& db, const std::string& businessId, const char* none) {
  // The first option has an empty value, which orNull later turns into null, so choosing it sends
  // no customer.
  json out = json::array({ctOption("", none)});
  for (const auto& c : data::CoreRepository(db).listCustomers(businessId)) out.push_back(ctOption(c.id, c.name));
  return out;
}

// --- The list and the new contract ---

json ctListView(const json& summaries, bool canEdit) {
  // Each row comes from one contract summary. The button for a new contract and its label are
  // given only to a person who may edit.
  json l{{"title", "Contracts"},
         {"columns",
          json::array({"Contract", "Employer", "Stage", "Contract sum", "Adjusted sum", "Needs attention", ""})}};
  if (canEdit) l["newLabel"] = "New contract from a priced bill";
  std::string intro =
      "A won tender becomes a contract: the sum from the priced bill, the dates, the money held back, the guarantees "
      "and insurance that must not lapse, and every variation priced and approved before it changes what the client "
      "owes.";
  std::int64_t running = 0, defects = 0;
  json rows = json::array();
  for (const auto& s : summaries) {
    const json& c = s["contract"];
    const std::string status = csStr(c["status"]);
    // A comparison adds 1 or 0. Signed and on site count as running and practical completion as
    // the defects period; contracts at final account or cancelled are listed but counted in
    // neither.
    running += status == "signed" || status == "on_site";
    defects += status == "practical";
    json attention = json::array();
    // At most two points are shown in a row; the contract's own page shows them all.
    for (std::size_t i = 0; i < s["attention"].size() && i < 2; ++i) attention.push_back(s["attention"][i]);
    rows.push_back({{"id", c["id"]},
                    {"number", c["number"]},
                    {"sub", csStr(c["title"]) + ", from " + csStr(s["boqNumber"])},
                    {"employer", s["customerName"].is_string() ? csStr(s["customerName"]) : "not named"},
                    {"stage", stagePill(status)},
                    {"sum", data::formatAmount(s["sums"]["contractMinor"].get<std::int64_t>())},
                    {"adjusted", data::formatAmount(s["sums"]["adjustedMinor"].get<std::int64_t>())},
                    {"attention", attention},
                    {"openLabel", "Open"}});
  }
  // The counts are added to the introduction only when there are rows, so an empty list shows its
  // own text and not "0 on contract".
  if (!rows.empty()) {
    intro += " " + std::to_string(running) + " on contract, " + std::to_string(defects) + " in the defects period.";
  } else {
    l["emptyText"] = "No contracts yet. Price a bill of quantities, then make the contract from it.";
  }
  l["intro"] = intro;
  l["rows"] = rows;
  return l;
}

// Builds the form that makes a contract from a bill. Every bill still at draft or tender is priced
// in full to show its total, then the chosen one fills the title, the explanation and the request.
json createForm(data::DbHandle& db, const std::string& businessId, const Typed& typed) {
  BoqService boqs(db);
  // Read once and handed to the loading of each bill, so the price list is not read again for
  // every bill in the loop.
  const auto prices = boqs.resources(businessId);
  json bills = json::array();
  // Keeps beside each header its worked total and its number of unpriced items, so the chosen bill
  // need not be priced a second time for the text below.
  std::vector<std::pair<BoqHeader, std::pair<std::int64_t, std::int64_t>>> ready;
  for (const auto& h : boqs.list(businessId)) {
    // Bills at any other stage are left out, including those already kept and locked as a
    // contract's bill.
    if (h.status != "draft" && h.status != "tender") continue;
    const WorkedBoq w = workBoq(loadBoqData(db, h, prices));
    std::string label = h.number + ", " + h.title + ", " + data::formatMoney(w.totalMinor, h.currency);
    // A bill with unpriced items can still be chosen; its label says how many there are, because
    // they are missing from the total that becomes the contract sum.
    if (w.unpriced > 0) label += ", " + std::to_string(w.unpriced) + " not priced";
    bills.push_back(ctOption(h.id, label));
    ready.push_back({h, {w.totalMinor, w.unpriced}});
  }
  json form{{"id", "create"}};
  if (ready.empty()) {
    form["title"] = "New contract";
    form["emptyText"] =
        "There is no bill of quantities ready to become a contract. A contract is made from a priced bill at its "
        "draft or tender stage.";
    form["closeLabel"] = "Close";
    return form;
  }
  // Nothing chosen yet means the first ready bill. After this point ready is known to hold at
  // least one, so front() is valid.
  const std::string boqId = typed.text("create", "boqId", ready.front().first.id);
  auto chosen = std::find_if(ready.begin(), ready.end(), [&](const auto& r) { return r.first.id == boqId; });
  // A bill chosen earlier may have left the list since, for example by becoming a contract. The
  // form then falls back to the first bill instead of naming one it cannot use.
  if (chosen == ready.end()) chosen = ready.begin();
  const BoqHeader& h = chosen->first;
  // Choosing another bill puts its title in the field: the page sends the title typed for the
  // bill it was typed against.
  const std::string title = typed.text("create", "titleFor") == h.id ? typed.text("create", "title", h.title) : h.title;
  form["title"] = "New contract from a priced bill";
  form["fields"] = json::array(
      {ctField("boqId", "The priced bill", h.id, "select", bills), ctField("title", "Title", title),
       ctField("customerId", "Employer", typed.text("create", "customerId"), "select",
               customerOptions(db, businessId, "Choose the client")),
       ctField("qs_name", "Quantity surveyor", typed.text("create", "qs_name")),
       ctField("architect_name", "Architect", typed.text("create", "architect_name")),
       ctField("conditions", "Conditions of contract", typed.text("create", "conditions"), "text", nullptr,
               "As the signed contract names them"),
       ctField("possession_on", "Possession of site", typed.text("create", "possession_on"), "date"),
       ctField("commencement_on", "Commencement", typed.text("create", "commencement_on"), "date"),
       ctField("completion_due_on", "Practical completion due", typed.text("create", "completion_due_on"), "date")});
  // Tells the page which bill this title belongs to. The page sends it back with the typed title:
  // typed for bill A, the text is kept while A is chosen and dropped for B's own title once B is.
  form["titleFor"] = h.id;
  form["text"] = "The contract sum is the bill's total, " + data::formatMoney(chosen->second.first, h.currency) +
                 ". The bill is kept as its Contract revision and locked: from then on its work changes only through "
                 "variations. Retention starts at 10%, limited to 5% of the contract sum, half released at practical "
                 "completion; change any term on the contract.";
  // The title is trimmed but goes as text even when blank, while the other blanks go as null.
  // Nothing is checked here, so judging a missing title or a bad date is left to createContract.
  json args{{"boqId", h.id},
            {"title", csTrim(title)},
            {"customerId", orNull(typed.text("create", "customerId"))},
            {"qs_name", orNull(typed.text("create", "qs_name"))},
            {"architect_name", orNull(typed.text("create", "architect_name"))},
            {"conditions", orNull(typed.text("create", "conditions"))},
            {"possession_on", orNull(typed.text("create", "possession_on"))},
            {"commencement_on", orNull(typed.text("create", "commencement_on"))},
            {"completion_due_on", orNull(typed.text("create", "completion_due_on"))}};
  // The doneText carries the placeholder {number}, because the contract has no number until
  // createContract answers with one.
  json make = ctButton("Make the contract", ctRequest("createContract", json::array({args})),
                       "{number} made. Its bill is now locked: change the work through variations.");
  make["opensResult"] = true;
  make["busyLabel"] = "Making";
  form["buttons"] = json::array({make});
  form["cancelLabel"] = "Cancel";
  return form;
}

// --- One contract ---

struct ShareTerm {
  // Names the column of the contract record and the form field alike, so one key serves for
  // reading the stored share, the typed text and the value sent.
  const char* key;
  const char* label;
  // Opens the sentence shown when the share cannot be read, where the longer field label would not
  // fit.
  const char* name;
};
// termsForm walks this table twice, once to draw the fields and once to read them back, so a share
// added here gets its field, its check and its place in the record together. The values are stored
// in basis points: 10% is 1000.
constexpr ShareTerm SHARE_TERMS[] = {
    {"retention_bp", "Retention, % of each certificate", "Retention"},
    {"retention_limit_bp", "Limited to, % of the contract sum", "Retention limit"},
    {"release_at_practical_bp", "Released at practical completion, %", "Release at practical completion"},
    {"advance_bp", "Advance payment, %", "Advance"},
    {"advance_recovery_bp", "Recovered at, % of each certificate", "Advance recovery"},
};

// Draws the terms and works out the save request in one pass. Each field shows the typed text or
// the stored value; the same texts are then read into a copy of the stored record. The button
// carries that record, or the first problem found.
json termsForm(data::DbHandle& db, const std::string& businessId, const json& c, const Typed& typed, bool canEdit) {
  // Fields and checks read through this one lookup with the same stored fallback, so a field the
  // person has not touched is checked as its stored value.
  const auto t = [&](const char* key, const std::string& stored) { return typed.text("terms", key, stored); };
  const auto storedDate = [&](const char* key) { return csStr(c[key]); };
  json stages = json::array();
  for (const auto& [code, label] : CONTRACT_STAGES) stages.push_back(ctOption(std::string(code), std::string(label)));
  json fields = json::array(
      {ctField("title", "Title", t("title", csStr(c["title"]))),
       ctField("status", "Stage", t("status", csStr(c["status"])), "select", stages),
       ctField("customer_id", "Employer", t("customer_id", csStr(c["customer_id"])), "select",
               customerOptions(db, businessId, "Not named")),
       ctField("qs_name", "Quantity surveyor", t("qs_name", csStr(c["qs_name"]))),
       ctField("architect_name", "Architect", t("architect_name", csStr(c["architect_name"]))),
       ctField("conditions", "Conditions of contract", t("conditions", csStr(c["conditions"]))),
       ctField("possession_on", "Possession of site", t("possession_on", storedDate("possession_on")), "date"),
       ctField("commencement_on", "Commencement", t("commencement_on", storedDate("commencement_on")), "date"),
       ctField("completion_due_on", "Practical completion due", t("completion_due_on", storedDate("completion_due_on")),
               "date"),
       ctField("practical_on", "Practical completion certified", t("practical_on", storedDate("practical_on")), "date"),
       ctField("defects_months", "Defects period, months",
               t("defects_months", std::to_string(c["defects_months"].get<std::int64_t>())))});
  // Stored shares are shown through bpText and read back through typedShareBp, so an untouched
  // 1250 is shown as "12.5" and read as 1250 again.
  for (const auto& s : SHARE_TERMS) {
    fields.push_back(ctField(s.key, s.label, t(s.key, bpText(c[s.key].get<std::int64_t>()))));
  }
  fields.push_back(ctField("ld_per_day_minor", "Liquidated damages a day",
                           t("ld_per_day_minor", amountTyped(c["ld_per_day_minor"].get<std::int64_t>()))));
  // An empty choice follows the business policy. It goes through orNull below and is sent as null,
  // not as a third kind of basis.
  fields.push_back(ctField(
      "revenue_basis", "Revenue recognised", t("revenue_basis", csStr(c["revenue_basis"])), "select",
      json::array({ctOption("", "As the business policy says"), ctOption("certificate", "When a certificate is issued"),
                   ctOption("completion", "By stage of completion")})));
  fields.push_back(ctField("payment_days", "A certificate is paid within, days",
                           t("payment_days", std::to_string(c["payment_days"].get<std::int64_t>()))));
  fields.push_back(ctField("markup_bp", "Markup on work without a build-up, %",
                           t("markup_bp", c["markup_bp"].is_number() ? bpText(c["markup_bp"].get<std::int64_t>()) : ""),
                           "text", nullptr, "The build-ups' own, or 15"));

  // The record as it was read, with the typed changes: the version stays the one read.
  json record = c;
  // Stays null while everything can be read. Each check sets it only when it is still null, so the
  // person sees the first fault found and not the last.
  json problem;
  for (const char* key : {"title", "status", "customer_id", "qs_name", "architect_name", "conditions", "possession_on",
                          "commencement_on", "completion_due_on", "practical_on", "revenue_basis"}) {
    const std::string v = t(key, csStr(c[key]));
    // Title and stage go as text even when blank; the other fields here go as null when blank,
    // which is how a date or a name is taken off the contract.
    record[key] = key == std::string("title") || key == std::string("status") ? json(v) : orNull(v);
  }
  for (const auto& s : SHARE_TERMS) {
    const auto bp = typedShareBp(t(s.key, bpText(c[s.key].get<std::int64_t>())));
    if (!bp && problem.is_null()) problem = std::string(s.name) + " is a percentage from 0 to 100.";
    // An unreadable share leaves the stored value in the record. That record is not sent, because
    // problem has been set and the button carries the sentence instead.
    if (bp) record[s.key] = *bp;
  }
  const std::string damages = csTrim(t("ld_per_day_minor", amountTyped(c["ld_per_day_minor"].get<std::int64_t>())));
  // Blank means no damages and is sent as 0. Only text that is there and cannot be read as an
  // amount is refused.
  const auto ld = damages.empty() ? std::optional<std::int64_t>(0) : ctAmount(damages);
  if (!ld && problem.is_null()) problem = "Liquidated damages a day is an amount, such as 150.00.";
  if (ld) record["ld_per_day_minor"] = *ld;
  const std::string days = csTrim(t("payment_days", std::to_string(c["payment_days"].get<std::int64_t>())));
  // The order of the tests matters. At most three characters, all of them digits, makes sure
  // std::stoi neither throws nor overflows, and only then is the value compared with 1. So "21"
  // passes, while "0", "2.5" and "1000" are refused.
  const bool daysOk = !days.empty() && days.size() <= 3 &&
                      std::all_of(days.begin(), days.end(), [](unsigned char ch) { return std::isdigit(ch) != 0; }) &&
                      std::stoi(days) >= 1;
  if (!daysOk && problem.is_null()) problem = "Paid within so many days of certifying, such as 21.";
  if (daysOk) record["payment_days"] = std::stoi(days);
  const std::string markup = csTrim(t("markup_bp", ""));
  if (markup.empty()) {
    record["markup_bp"] = nullptr;
  } else if (auto bp = typedShareBp(markup, 50000)) {
    // A markup may go far above the shares: the limit is 50000 basis points, so "500" is accepted
    // and "501" is refused.
    record["markup_bp"] = *bp;
  } else if (problem.is_null()) {
    problem = "The markup is a percentage, such as 15, or left empty.";
  }
  // A period that cannot be read is refused, never saved as 0.
  const std::string months = csTrim(t("defects_months", std::to_string(c["defects_months"].get<std::int64_t>())));
  const bool monthsOk =
      !months.empty() && months.size() <= 2 &&
      std::all_of(months.begin(), months.end(), [](unsigned char ch) { return std::isdigit(ch) != 0; });
  if (!monthsOk && problem.is_null()) problem = "The defects liability period is a number of months, up to 60.";
  // Unreadable text stays in the record as typed. It cannot be sent by the button, since the same
  // failure has already made sure that problem is set.
  record["defects_months"] = monthsOk ? json(std::stoi(months)) : json(months);

  // A person who may not edit sees the same fields disabled and gets no buttons at all.
  json form{{"id", "terms"}, {"title", "The contract"}, {"fields", fields}, {"disabled", !canEdit}};
  if (canEdit) {
    form["buttons"] = json::array(
        {ctButton("Save the contract", problem.is_null() ? ctRequest("saveContract", json::array({record})) : problem,
                  "Contract saved.")});
  }
  return form;
}

// Places the contract's dates on a line as whole percentages of the time between the earliest and
// the latest. Fewer than two dates make no line, so a hint is answered instead.
json datesLine(const Contract& c, const std::string& today) {
  std::vector<std::pair<std::string, std::string>> points;
  if (c.possessionOn) points.push_back({"Possession", *c.possessionOn});
  if (c.completionDueOn) points.push_back({"Practical completion due", *c.completionDueOn});
  if (c.practicalOn) points.push_back({"Practical completion", *c.practicalOn});
  if (points.size() >= 1) {
    // The end of the defects period is worked out, not stored, and defectsEnd may have none to
    // give, in which case the point is left out.
    if (auto end = defectsEnd(c)) points.push_back({"End of defects period", *end});
  }
  json line{{"title", "Dates"}};
  if (points.size() < 2) {
    line["hint"] = "Give the possession and completion dates to see the contract on a line.";
    return line;
  }
  // The points are collected in the order of their meaning, not of their days: completion may be
  // certified before it was due. The ends of the line are therefore searched for, comparing the
  // dates as text.
  std::string first = points.front().second, last = points.front().second;
  for (const auto& [label, date] : points) {
    first = std::min(first, date);
    last = std::max(last, date);
  }
  // At least one day, so that points all on the same date do not divide by zero in shareOfSpan.
  const std::int64_t span = std::max<std::int64_t>(1, daysBetween(first, last));
  const auto shareOfSpan = [&](const std::string& date) {
    // Whole-number division drops the rest: on a line of 300 days, a date 100 days in gives 10000
    // / 300, which is 33. The clamp keeps the mark on the line.
    return std::clamp<std::int64_t>(daysBetween(first, date) * 100 / span, 0, 100);
  };
  json out = json::array();
  for (const auto& [label, date] : points) {
    out.push_back({{"label", label}, {"date", data::formatDate(date)}, {"share", shareOfSpan(date)}});
  }
  line["points"] = out;
  // Today is marked only when it falls on the line; before the first date or after the last, the
  // key is left out.
  if (today >= first && today <= last) line["today"] = {{"label", "Today"}, {"share", shareOfSpan(today)}};
  return line;
}

// Lists the guarantees and insurance with how soon each runs out, and describes the form for one
// of them while the page has it open. Without the right to edit, it stops after the rows.
json coverPanel(const json& d, const Typed& typed, bool canEdit, const std::string& today) {
  const std::string contractId = csStr(d["contract"]["id"]);
  json panel{{"title", "Guarantees and insurance"},
             {"columns", json::array({"What", "From", "Amount", "Expires", ""})}};
  json rows = json::array();
  for (const auto& k : d["cover"]) {
    json expires = nullptr;
    if (k["expires_on"].is_string()) {
      // Negative once the expiry date has passed. On the day itself it is 0, which shows "0 days"
      // in the bad tone; 31 to 120 days give a warning and more than that is ok. Cover without a
      // date gets no pill.
      const std::int64_t days = daysBetween(today, csStr(k["expires_on"]));
      expires = {{"date", csDate(k["expires_on"])},
                 {"pill", days < 0 ? std::string("lapsed") : std::to_string(days) + " days"},
                 {"tone", days <= 30    ? "bad"
                          : days <= 120 ? "warn"
                                        : "ok"}};
    }
    std::string below = labelOf(COVER_KINDS, csStr(k["kind"])).value_or("");
    if (k["reference"].is_string()) below += ", " + csStr(k["reference"]);
    json row{{"id", k["id"]},
             {"what", k["description"]},
             {"below", below},
             {"from", csStr(k["provider"])},
             {"amount", k["amount_minor"].is_number() ? data::formatAmount(k["amount_minor"].get<std::int64_t>()) : ""},
             {"expires", expires}};
    if (canEdit) {
      // These are the starting values for the cover form, all as the person would type them. The
      // page sends them back as forms.cover, which is the only place the form below reads from.
      row["change"] = {
          {"label", "Change"},
          {"form",
           {{"id", k["id"]},
            {"kind", k["kind"]},
            {"description", k["description"]},
            {"provider", csStr(k["provider"])},
            {"reference", csStr(k["reference"])},
            {"amount", k["amount_minor"].is_number() ? amountTyped(k["amount_minor"].get<std::int64_t>()) : ""},
            {"expires_on", csStr(k["expires_on"])}}}};
      row["remove"] =
          ctButton("Take off", ctRequest("deleteContractCover", json::array({k["id"]})), "Cover taken off.");
    }
    rows.push_back(row);
  }
  panel["rows"] = rows;
  if (rows.empty()) panel["emptyText"] = "No guarantees or insurance on file yet.";
  // Everything after this line changes something, so a reader's panel ends here.
  if (!canEdit) return panel;
  panel["addLabel"] = "Add";
  // Starting values for new cover. There is no id among them, so the save request carries null,
  // which saveContractCover takes as a new entry.
  panel["addForm"] = {{"kind", "insurance"}, {"description", "Contractor's all risks insurance"}};
  if (typed.shown("cover")) {
    json kinds = json::array();
    for (const auto& [code, label] : COVER_KINDS) kinds.push_back(ctOption(std::string(code), std::string(label)));
    // There is no stored fallback here: whether cover is being added or changed, the values come
    // from what the page sent.
    const auto t = [&](const char* key) { return typed.text("cover", key); };
    json form{{"id", "cover"},
              {"fields",
               json::array({ctField("kind", "Kind", t("kind"), "select", kinds),
                            ctField("description", "Description", t("description")),
                            ctField("provider", "From", t("provider"), "text", nullptr, "The bank or insurer"),
                            ctField("reference", "Reference", t("reference")), ctField("amount", "Amount", t("amount")),
                            ctField("expires_on", "Expires", t("expires_on"), "date")})},
              {"cancelLabel", "Cancel"}};
    const std::string amountText = csTrim(t("amount"));
    // Blank and unreadable both leave this empty, so the request below looks at amountText as
    // well. Blank is saved as no amount; text that is not a figure stops the button.
    const auto amount = amountText.empty() ? std::optional<std::int64_t>() : ctAmount(amountText);
    json req =
        !amountText.empty() && !amount
            ? json("The amount is a figure, such as 18,645.00.")
            : ctRequest("saveContractCover", json::array({contractId,
                                                          {{"id", orNull(t("id"))},
                                                           {"kind", t("kind")},
                                                           {"description", t("description")},
                                                           {"provider", orNull(t("provider"))},
                                                           {"reference", orNull(t("reference"))},
                                                           {"amount_minor", amount ? json(*amount) : json(nullptr)},
                                                           {"expires_on", orNull(t("expires_on"))}}}));
    form["buttons"] = json::array({ctButton("Save", req, "Cover saved.")});
    panel["form"] = form;
  }
  return panel;
}

// Answers the list of variations, the form that proposes one, and the editor of the one the page
// has open. The editor prices the typed lines afresh at each call, so its amounts and total follow
// the typing before anything is saved.
json variationsPanel(data::DbHandle& db, const json& d, const Typed& typed, bool canEdit, const std::string& today) {
  const json& c = d["contract"];
  const std::string contractId = csStr(c["id"]);
  // Holds the total of each variation by its id. A variation without lines is not in the map, and
  // looking it up below gives 0.
  std::map<std::string, std::int64_t> amounts;
  std::vector<VariationLine> all;
  for (const auto& l : d["variationLines"]) {
    // Only quantity and rate are filled in, as those two are what the amount is worked from here.
    VariationLine line;
    line.qtyMilli = l["qty_milli"].get<std::int64_t>();
    line.rateMinor = l["rate_minor"].get<std::int64_t>();
    amounts[csStr(l["variation_id"])] += contractLineAmount(line);
  }
  json panel{{"title", "Variations"},
             {"columns", json::array({"VO", "Instruction", "Amount", "Status", ""})},
             {"note",
              "Only an approved variation changes the adjusted contract sum. Omitting work is a line with a "
              "negative quantity."}};
  // Compared with 0 and not "greater than 0", because proposals that omit work can bring the sum
  // below zero.
  if (d["sums"]["proposedMinor"].get<std::int64_t>() != 0) {
    panel["note2"] = "Proposed variations wait for approval before they count.";
  }
  json rows = json::array();
  for (const auto& v : d["variations"]) {
    std::string below = csStr(v["instruction"]);
    if (v["instructed_on"].is_string()) below += (below.empty() ? "" : ", ") + csDate(v["instructed_on"]);
    std::string decided;
    if (v["decided_by"].is_string()) decided = csStr(v["decided_by"]);
    // The comma is added only when a name comes before the date, so either of the two can stand
    // alone.
    if (v["decided_on"].is_string()) decided += (decided.empty() ? "" : ", ") + csDate(v["decided_on"]);
    rows.push_back({{"id", v["id"]},
                    {"vo", "VO " + std::to_string(v["number"].get<std::int64_t>())},
                    {"title", v["title"]},
                    {"below", below},
                    {"amount", data::formatAmount(amounts[csStr(v["id"])])},
                    {"status", variationPill(csStr(v["status"]))},
                    {"decided", decided},
                    {"openLabel", "Open"}});
  }
  panel["rows"] = rows;
  if (rows.empty()) panel["emptyText"] = "No variations yet.";
  const std::string status = csStr(c["status"]);
  // A contract at its final account or cancelled takes no further proposals, though its existing
  // variations are still listed and can be opened.
  if (canEdit && status != "final" && status != "cancelled") {
    panel["proposeLabel"] = "Propose a variation";
    if (typed.shown("propose")) {
      const auto t = [&](const char* key, const std::string& otherwise = "") {
        return typed.text("propose", key, otherwise);
      };
      json form{{"id", "propose"},
                {"fields", json::array({ctField("title", "What the variation is", t("title"), "text", nullptr,
                                                "Raise the boundary wall by 2 courses"),
                                        ctField("instruction", "The instruction", t("instruction"), "text", nullptr,
                                                "Architect's instruction AI 3"),
                                        ctField("instructed_on", "Given on", t("instructed_on", today), "date")})},
                {"cancelLabel", "Cancel"}};
      // Only the title, the instruction and its date are asked for. Pricing comes afterwards in
      // the editor, which takes a proposed variation.
      form["buttons"] = json::array(
          {ctButton("Propose it",
                    ctRequest("addVariation", json::array({contractId,
                                                           {{"title", t("title")},
                                                            {"instruction", orNull(t("instruction"))},
                                                            {"instructed_on", orNull(t("instructed_on", today))}}})),
                    "Variation proposed. Price it below.")});
      panel["form"] = form;
    }
  }
  // The open variation's editor.
  const std::string openId = typed.text("vo", "id");
  // Points into d, which is not changed while this function runs, so the pointer stays good to the
  // end.
  const json* open = nullptr;
  for (const auto& v : d["variations"]) {
    if (csStr(v["id"]) == openId) open = &v;
  }
  // An id that is empty, or that belongs to no variation of this contract, gives the list without
  // an editor.
  if (!open) return panel;
  const json& v = *open;
  const std::string number = std::to_string(v["number"].get<std::int64_t>());
  // Only a proposed variation can be changed. Once approved, rejected or withdrawn, its lines are
  // shown as they are until it is reopened.
  const bool editable = canEdit && csStr(v["status"]) == "proposed";
  // The bill's items to price from, by reference, without the profit-and-attendance items.
  json items = json::array({ctOption("", "Choose the bill item")});
  // For each bill item the description, the unit and the rate in cents that a line takes over when
  // the item is chosen. An item without a rate gives 0.
  std::map<std::string, std::tuple<std::string, std::string, std::int64_t>> itemFacts;
  if (const auto boq = BoqService(db).get(csStr(c["boq_id"]))) {
    const WorkedBoq w = workBoq(loadBoqData(db, *boq));
    for (const auto& it : w.itemList) {
      if (it.line.pcOf) continue;
      const std::string text = it.line.text;
      // The choice shows the first 60 characters at most to keep the list narrow; the description
      // taken into the line may be up to 120 long.
      std::string shortText = text.substr(0, std::min<std::size_t>(text.size(), 60));
      items.push_back(ctOption(it.line.id, it.ref + ": " + shortText));
      itemFacts[it.line.id] = {text.substr(0, std::min<std::size_t>(text.size(), 120)), it.line.unit.value_or(""),
                               it.rateMinor.value_or(0)};
    }
  }
  // The lines as typed, else as stored.
  const json& typedForm = typed.form("vo");
  json lines = json::array();
  // An empty typed list counts too: it means the person removed every line, and the stored ones
  // must not come back.
  if (typedForm.contains("lines") && typedForm["lines"].is_array()) {
    lines = typedForm["lines"];
  } else {
    for (const auto& l : d["variationLines"]) {
      // The detail holds the lines of all the contract's variations together, so those of the
      // others are passed over.
      if (csStr(l["variation_id"]) != openId) continue;
      // Stored lines are put into the same text form the page types, so the loop below treats both
      // alike.
      lines.push_back({{"kind", l["kind"]},
                       {"boq_line_id", csStr(l["boq_line_id"])},
                       {"description", l["description"]},
                       {"unit", csStr(l["unit"])},
                       {"qty", data::formatQty(l["qty_milli"].get<std::int64_t>())},
                       {"rate", amountTyped(l["rate_minor"].get<std::int64_t>())}});
    }
  }
  // Two lists are built side by side: shown goes back to the page with texts, labels and amounts,
  // and sent holds the whole numbers the action takes.
  json shown = json::array();
  json sent = json::array();
  json problem;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A copy, because the filling and the labels below must not change what the page sent.
    json l = lines[i];
    const std::string kind = csStr(l["kind"]);
    // Choosing a bill item fills its description, unit and rate, unless they were typed since.
    if (kind == "bill" && l.value("filledFor", "") != csStr(l["boq_line_id"])) {
      const auto f = itemFacts.find(csStr(l["boq_line_id"]));
      if (f != itemFacts.end()) {
        l["description"] = std::get<0>(f->second);
        l["unit"] = std::get<1>(f->second);
        l["rate"] = amountTyped(std::get<2>(f->second));
        // Remembers which item the texts came from. With the rate filled for item A and then typed
        // over, the typed rate stays while A is chosen; choosing B no longer matches, so B's texts
        // are filled in.
        l["filledFor"] = csStr(l["boq_line_id"]);
      }
    }
    // Lines are counted from 1 in the sentences, as the person sees them.
    const std::string n = std::to_string(i + 1);
    const auto qty = typedQuantity(csStr(l["qty"]));
    const auto rate = ctAmount(csStr(l["rate"]));
    // A quantity of 0 is refused like a missing one, since such a line would change nothing. A
    // negative one is allowed and omits work.
    if ((!qty || *qty == 0) && problem.is_null()) problem = "Line " + n + ": give a quantity, negative to omit work.";
    // Blank is tested on its own, so that an empty rate is refused whatever the amount reader
    // makes of empty text. A rate of 0.00 that was really typed is accepted.
    if ((!rate || csTrim(csStr(l["rate"])).empty()) && problem.is_null()) {
      problem = "Line " + n + ": give a rate, such as 48.50.";
    }
    std::int64_t amount = 0;
    // Thousandths times cents per unit: -10 at 48.50 is -10000 and 4850, which makes -48500 cents,
    // or 485.00 off the variation. A line that cannot be read yet counts as 0, so the total can
    // still be shown.
    if (qty && rate) amount = data::lineAmount(*qty, *rate);
    total += amount;
    l["amount"] = data::formatAmount(amount);
    l["kindLabel"] = labelOf(VARIATION_LINE_KINDS, kind).value_or(kind);
    shown.push_back(l);
    // Quantity and rate are null only when they could not be read, and then problem is set and
    // this list is not sent.
    sent.push_back({{"kind", kind},
                    {"boq_line_id", orNull(csStr(l["boq_line_id"]))},
                    {"description", csStr(l["description"])},
                    {"unit", orNull(csStr(l["unit"]))},
                    {"qty_milli", qty ? json(*qty) : json(nullptr)},
                    {"rate_minor", rate ? json(*rate) : json(nullptr)}});
  }
  const std::string title = typed.text("vo", "title", csStr(v["title"]));
  const std::string instruction = typed.text("vo", "instruction", csStr(v["instruction"]));
  json editor{
      {"id", "vo"},
      {"variationId", openId},
      {"heading", "VO " + number},
      {"editable", editable},
      {"fields",
       json::array({ctField("title", "VO " + number, title), ctField("instruction", "The instruction", instruction)})},
      {"columns", json::array({"Priced by", "Bill item, or description", "Unit", "Qty", "Rate", "Amount", ""})},
      {"kinds",
       json::array({ctOption("bill", "Bill rate"), ctOption("new", "New rate"), ctOption("daywork", "Dayworks")})},
      {"items", items},
      {"lines", shown},
      {"addLabels", json::array({ctOption("bill", "Add from the bill"), ctOption("new", "Add at a new rate"),
                                 ctOption("daywork", "Add dayworks")})},
      {"qtyHint", "-10"},
      {"dayworkHint", "General hand, 3 days"},
      {"totalLabel", "Total of the variation"},
      {"total", data::formatAmount(total)},
      {"closeLabel", "Close"}};
  json buttons = json::array();
  // Offered at every stage, and to a person who may only read. The request carries just the id, so
  // lines typed but not yet saved are not part of it.
  json print = ctButton("Print the variation order", ctRequest("printVariationOrder", json::array({openId})));
  print["prints"] = true;
  buttons.push_back(print);
  if (editable) {
    // The instruction's date and the notes have no field in this editor. They are sent back as
    // they were read, so that saving the title and lines does not go without them.
    buttons.push_back(ctButton("Save",
                               problem.is_null()
                                   ? ctRequest("saveVariation", json::array({{{"id", openId},
                                                                              {"title", title},
                                                                              {"instruction", orNull(instruction)},
                                                                              {"instructed_on", v["instructed_on"]},
                                                                              {"notes", v["notes"]}},
                                                                             sent}))
                                   : problem,
                               "VO " + number + " saved."));
    // The name is used by the two decisions below. Approving sends it as typed, even when blank;
    // rejecting sends null for a blank one.
    const std::string by = typed.text("vo", "by");
    editor["byField"] = ctField("by", "Approved by", by, "text", nullptr, "Approved by: the QS, the architect");
    // A decision carries the id, the outcome, the name and today's date, but not the lines being
    // edited, which travel only with Save.
    buttons.push_back(ctButton("Approve", ctRequest("decideVariation", json::array({openId, "approved", by, today})),
                               "VO " + number + " approved: it is in the adjusted contract sum."));
    buttons.push_back(ctButton("Rejected",
                               ctRequest("decideVariation", json::array({openId, "rejected", orNull(by), today})),
                               "VO " + number + " rejected."));
    // Withdrawing asks for no name, so null is sent in its place.
    buttons.push_back(ctButton("Withdraw",
                               ctRequest("decideVariation", json::array({openId, "withdrawn", nullptr, today})),
                               "VO " + number + " withdrawn."));
  } else if (canEdit) {
    // Reached for a variation already decided, by a person who may edit. Reopening sends neither a
    // name nor a date, as a proposal has not been decided by anyone.
    editor["reopenText"] = "Recorded in error? Reopen it as proposed.";
    json reopen = ctButton("Reopen", ctRequest("decideVariation", json::array({openId, "proposed", nullptr, nullptr})),
                           "VO " + number + " reopened.");
    reopen["confirm"] = "Reopen VO " + number +
                        " as proposed? It comes out of the adjusted contract sum until it is "
                        "approved again.";
    buttons.push_back(reopen);
  }
  editor["buttons"] = buttons;
  panel["editor"] = editor;
  return panel;
}

// Lists the work let on this contract with each subcontractor's tax clearance, and describes two
// separate forms: one for the subcontract and one for the clearance. Both may be open at once,
// under their own keys.
json subcontractsPanel(data::DbHandle& db, const std::string& businessId, const json& d, const Typed& typed,
                       bool canEdit, const std::string& today) {
  const json& c = d["contract"];
  const std::string contractId = csStr(c["id"]);
  const json& clearances = d["clearances"];
  std::map<std::int64_t, std::string> billTitles;
  // Titles by bill number. The ordered map also gives the form its choices from the lowest number
  // up.
  for (const auto& b : BoqService(db).bills(csStr(c["boq_id"]))) billTitles[b.number] = b.title;
  json panel{{"title", "Subcontracts"},
             {"columns",
              json::array({"SC", "Subcontractor", "From the bill", "Sum", "Retention", "Tax clearance (ITF263)", ""})}};
  json rows = json::array();
  std::vector<std::string> uncovered;
  for (const auto& s : d["subcontracts"]) {
    const std::string supplierId = csStr(s["supplier_id"]);
    const std::string name = supplierName(clearances, supplierId);
    std::string bills;
    for (const auto& n : s["bill_numbers"]) {
      const std::int64_t number = n.get<std::int64_t>();
      if (!bills.empty()) bills += "; ";
      bills += "Bill " + std::to_string(number);
      // Asked with count first, because the brackets alone would add an empty title for a bill
      // that no longer exists, and that bill would then turn up among the form's choices.
      if (billTitles.count(number)) bills += ", " + billTitles[number];
    }
    const json pill = clearancePill(clearances, supplierId, today);
    const std::string status = csStr(s["status"]);
    // Only work still let is warned about, as complete and cancelled subcontracts expect no
    // warning here. Any tone but ok counts, so "not on file" and "not established" are named along
    // with "expired".
    if (status == "let" && pill["tone"] != "ok") uncovered.push_back(name.empty() ? "A subcontractor" : name);
    json row{{"id", s["id"]},
             {"sc", "SC " + std::to_string(s["number"].get<std::int64_t>())},
             {"stage", status == "let" ? "" : labelOf(SUBCONTRACT_STATUSES, status).value_or(status)},
             {"supplier", name.empty() ? "a supplier no longer on file" : name},
             {"work", s["title"]},
             {"bills", bills},
             {"sum", data::formatAmount(s["sum_minor"].get<std::int64_t>())},
             {"retention", bpText(s["retention_bp"].get<std::int64_t>()) + "%"},
             {"clearance", pill}};
    // Record carries just the supplier, for the clearance form, because a clearance belongs to the
    // supplier and not to this one subcontract. Change carries the starting values of the
    // subcontract form.
    if (canEdit) {
      row["record"] = {{"label", "Record"}, {"supplierId", supplierId}};
      // Turned into text because the choices in the form have text values, and the page matches
      // the two.
      json billsChosen = json::array();
      for (const auto& n : s["bill_numbers"]) billsChosen.push_back(std::to_string(n.get<std::int64_t>()));
      row["change"] = {{"label", "Change"},
                       {"form",
                        {{"id", s["id"]},
                         {"supplierId", supplierId},
                         {"title", s["title"]},
                         {"sum", amountTyped(s["sum_minor"].get<std::int64_t>())},
                         {"retention", bpText(s["retention_bp"].get<std::int64_t>())},
                         {"status", status},
                         {"bills", billsChosen}}}};
    }
    rows.push_back(row);
  }
  panel["rows"] = rows;
  if (rows.empty()) panel["emptyText"] = "No work let to subcontractors on this contract.";
  if (!uncovered.empty()) {
    std::string names;
    for (std::size_t i = 0; i < uncovered.size(); ++i) names += (i ? ", " : "") + uncovered[i];
    panel["warning"] = names +
                       ": no valid tax clearance on file. Until one is, payments to them are made with withholding "
                       "tax deducted, at the rate set in Business Settings.";
  }
  if (!canEdit) return panel;
  panel["letLabel"] = "Let work to a subcontractor";
  // A new subcontract starts with the first supplier in the list, 5% retention and the stage
  // "let". With no suppliers the field is empty and the form explains what to do.
  panel["letForm"] = {{"supplierId", clearances.empty() ? "" : csStr(clearances[0]["supplierId"])},
                      {"retention", "5"},
                      {"status", "let"}};
  if (typed.shown("sub")) {
    json form{{"id", "sub"}, {"cancelLabel", "Cancel"}};
    // The clearances double as the list of suppliers to choose from, so an empty list means there
    // is nobody to let work to.
    if (clearances.empty()) {
      form["emptyText"] = "Add the subcontractor under Suppliers first.";
    } else {
      json suppliers = json::array();
      for (const auto& k : clearances) suppliers.push_back(ctOption(csStr(k["supplierId"]), csStr(k["name"])));
      json bills = json::array();
      for (const auto& [n, title] : billTitles)
        bills.push_back(ctOption(std::to_string(n), std::to_string(n) + ". " + title));
      const auto t = [&](const char* key) { return typed.text("sub", key); };
      form["fields"] =
          json::array({ctField("supplierId", "Subcontractor", t("supplierId"), "select", suppliers),
                       ctField("title", "The work", t("title"), "text", nullptr, "Plumbing and drainage"),
                       ctField("sum", "Sum agreed", t("sum")), ctField("retention", "Retention, %", t("retention")),
                       ctField("status", "Stage", t("status"), "select",
                               json::array({ctOption("let", "Let"), ctOption("complete", "Complete"),
                                            ctOption("cancelled", "Cancelled")}))});
      json chosen = json::array();
      const json& sf = typed.form("sub");
      // The ticked bills are kept twice: chosen goes back to the page as it came, and billNumbers
      // holds the numbers for the request.
      json billNumbers = json::array();
      if (sf.contains("bills") && sf["bills"].is_array()) {
        for (const auto& b : sf["bills"]) {
          chosen.push_back(b);
          try {
            // std::stoll throws on text that is no number, and on the empty text csStr gives for
            // anything else. Such an entry is left out of the request without stopping the rest.
            billNumbers.push_back(std::stoll(csStr(b)));
          } catch (const std::exception&) {
          }
        }
      }
      form["bills"] = {{"label", "From the bill"}, {"options", bills}, {"chosen", chosen}};
      const auto sum = ctAmount(t("sum"));
      const auto retention = typedShareBp(t("retention"));
      json req;
      // The sum must be above 0, while a retention of 0 is accepted. The sum is tested first, so
      // with both missing the person is asked for the sum.
      if (!sum || *sum <= 0) {
        req = "Give the subcontract sum, such as 9,860.00.";
      } else if (!retention) {
        req = "Retention is a percentage from 0 to 100.";
      } else {
        req = ctRequest("saveSubcontract", json::array({{{"id", orNull(t("id"))},
                                                         {"contractId", contractId},
                                                         {"supplierId", t("supplierId")},
                                                         {"title", t("title")},
                                                         {"billNumbers", billNumbers},
                                                         {"sumMinor", *sum},
                                                         {"retentionBp", *retention},
                                                         {"status", t("status")}}}));
      }
      form["buttons"] = json::array({ctButton("Save the subcontract", req, "Subcontract saved.")});
    }
    panel["form"] = form;
  }
  if (typed.shown("clearance")) {
    const auto t = [&](const char* key) { return typed.text("clearance", key); };
    // Comes from the row whose Record button opened the form. The person does not choose it here,
    // so the number's label names the subcontractor.
    const std::string supplierId = t("supplierId");
    const std::string name = supplierName(clearances, supplierId);
    json form{
        {"id", "clearance"},
        {"fields",
         json::array({ctField("number", (name.empty() ? "A subcontractor" : name) + ": clearance number", t("number")),
                      ctField("from", "Valid from", t("from"), "date"), ctField("to", "Valid to", t("to"), "date")})},
        {"cancelLabel", "Cancel"}};
    form["buttons"] =
        json::array({ctButton("Save the clearance",
                              ctRequest("saveSubcontractorClearance", json::array({{{"supplierId", supplierId},
                                                                                    {"number", orNull(t("number"))},
                                                                                    {"from", orNull(t("from"))},
                                                                                    {"to", orNull(t("to"))},
                                                                                    {"never", false}}})),
                              "Tax clearance recorded.")});
    panel["clearanceForm"] = form;
  }
  (void)businessId;
  return panel;
}

// Lists what subcontractors were paid and, while its form is open, shows how the next payment
// would be split before it is recorded. Answers null when there is neither a payment nor a
// subcontract to pay.
json paymentsPanel(data::DbHandle& db, const std::string& businessId, const json& d, const Typed& typed, bool canEdit) {
  const json& clearances = d["clearances"];
  json live = json::array();
  std::map<std::string, json> byId;
  for (const auto& s : d["subcontracts"]) {
    // Cancelled subcontracts go into the map but not into the choices, because payments made
    // before the cancelling still need their number and supplier in the rows.
    byId[csStr(s["id"])] = s;
    if (csStr(s["status"]) == "cancelled") continue;
    live.push_back(ctOption(csStr(s["id"]), "SC " + std::to_string(s["number"].get<std::int64_t>()) + ", " +
                                                supplierName(clearances, csStr(s["supplier_id"])) + ", " +
                                                csStr(s["title"])));
  }
  if (live.empty() && d["payments"].empty()) return nullptr;
  json panel{{"title", "Paying subcontractors"},
             {"columns", json::array({"Payment", "Paid on", "Work", "Retention", "Withholding tax", "Paid", ""})}};
  json rows = json::array();
  bool withheld = false;
  for (const auto& p : d["payments"]) {
    // Relies on each payment naming a subcontract of this same contract, all of which were put
    // into the map above.
    const json& s = byId[csStr(p["subcontract_id"])];
    const std::int64_t wht = p["wht_minor"].get<std::int64_t>();
    json row{{"id", p["id"]},
             {"payment", "SC " + std::to_string(s.value("number", 0)) + ", payment " +
                             std::to_string(p["number"].get<std::int64_t>())},
             {"supplier", supplierName(clearances, csStr(s["supplier_id"]))},
             {"paidOn", csDate(p["paid_on"])},
             {"work", data::formatAmount(p["gross_minor"].get<std::int64_t>())},
             {"retention", p["retention_minor"].get<std::int64_t>() == 0
                               ? std::string("0.00")
                               : "(" + data::formatAmount(p["retention_minor"].get<std::int64_t>()) + ")"},
             {"wht", wht == 0 ? std::string("0.00") : "(" + data::formatAmount(wht) + ")"},
             {"paid", data::formatAmount(p["net_minor"].get<std::int64_t>())}};
    // A withholding tax certificate can be printed only for a payment that had tax withheld; one
    // such payment is also enough to show the note under the table.
    if (wht != 0) {
      withheld = true;
      json print = ctButton("Print WHT certificate", ctRequest("printWhtCertificate", json::array({p["id"]})));
      print["prints"] = true;
      row["print"] = print;
    }
    rows.push_back(row);
  }
  panel["rows"] = rows;
  if (withheld) {
    panel["note"] = "Withholding tax deducted is owed to ZIMRA, under Withholding tax payable, until it is paid over.";
  }
  // With every subcontract cancelled, the past payments stay visible but no new one can be
  // recorded.
  if (!canEdit || live.empty()) return panel;
  panel["payLabel"] = "Pay a subcontractor";
  if (!typed.shown("pay")) return panel;
  const auto t = [&](const char* key, const std::string& otherwise = "") { return typed.text("pay", key, otherwise); };
  const std::string today = csStr(d["today"]);
  // The first choice stands until another is picked. This is valid because live is known not to be
  // empty here.
  const std::string scId = t("subcontractId", csStr(live[0]["value"]));
  const std::string paidOn = t("date", today);
  json form{{"id", "pay"},
            {"fields",
             json::array({ctField("subcontractId", "Subcontract", scId, "select", live),
                          ctField("date", "Paid on", paidOn, "date"),
                          ctField("gross", "Their work this time, before retention", t("gross")),
                          ctField("paidFrom", "Paid from", t("paidFrom", "bank"), "select",
                                  json::array({ctOption("bank", "Bank"), ctOption("cash", "Cash"),
                                               ctOption("mobile", "Mobile money")})),
                          ctField("reference", "Reference", t("reference"), "text", nullptr, "EFT or cheque number")})},
            {"cancelLabel", "Cancel"}};
  const auto gross = ctAmount(t("gross"));
  const auto sc = byId.find(scId);
  // Starts as the sentence that stops the button and is replaced by the request only when the
  // amount is above 0 and the subcontract is found.
  json req = "Give what their work is worth this time, before anything is held back.";
  std::string doneText = "Paid.";
  if (gross && *gross > 0 && sc != byId.end()) {
    const std::string supplierId = csStr(sc->second["supplier_id"]);
    const auto k = ContractsService(db).clearanceOf(supplierId);
    // Judged on the date of the payment, not on today, so changing "Paid on" can change whether
    // tax is withheld. A supplier with no clearance record counts as not valid.
    const bool valid = k && clearanceValid(paidOn, k->from, k->to, k->never);
    const auto b = db.queryOne("SELECT wht_bp, wht_threshold_minor FROM business WHERE id = ?1", {businessId});
    // Where the business has no rate or threshold of its own, 30% (3000 basis points) and 1,000.00
    // (100000 cents) are used.
    const std::int64_t whtBp = b ? b->optInteger("wht_bp").value_or(3000) : 3000;
    const std::int64_t threshold = b ? b->optInteger("wht_threshold_minor").value_or(100000) : 100000;
    // Both deductions are worked from the full value of the work, not one after the other. On
    // 2,000.00 with 5% retention, 100.00 is held back; if the tax comes to 600.00, then 1,300.00
    // is paid out.
    const std::int64_t retention = shareOf(*gross, sc->second["retention_bp"].get<std::int64_t>());
    const std::int64_t wht = whtDue(*gross, valid, whtBp, threshold);
    std::string line = "Retention " + data::formatAmount(retention) + "; withholding tax " + data::formatAmount(wht);
    // Explains why nothing was withheld although no clearance covers the day. A payment of exactly
    // the threshold does not get this note, since the test is strictly below.
    if (!valid && *gross < threshold) line += " (under the " + data::formatAmount(threshold) + " threshold)";
    line += "; paid to them " + data::formatAmount(*gross - retention - wht) + ".";
    form["live"] = {{"pill", valid ? "tax clearance valid on the day" : "no valid tax clearance on the day"},
                    {"tone", valid ? "ok" : "bad"},
                    {"text", line}};
    doneText = wht == 0 ? std::string("Paid.")
                        : "Paid, with " + data::formatAmount(wht) +
                              " withheld for ZIMRA. Print their withholding tax certificate below.";
    // Only the gross amount is sent, not the split shown above. paySubcontractor answers with its
    // own tax, net and retention, so both must follow the same rules for the text to hold true.
    req = ctRequest("paySubcontractor", json::array({scId,
                                                     {{"date", paidOn},
                                                      {"grossMinor", *gross},
                                                      {"paidFrom", t("paidFrom", "bank")},
                                                      {"reference", orNull(t("reference"))}}}));
  }
  form["buttons"] = json::array({ctButton("Record the payment", req, doneText)});
  panel["form"] = form;
  return panel;
}

// Puts the page of one contract together from a single detail record, so every panel speaks of the
// same reading. Each builder gets the typed values and the right to edit and decides for itself
// what to offer.
json contractPage(data::DbHandle& db, const std::string& businessId, const json& d, const Typed& typed, bool canEdit,
                  const std::string& today) {
  const json& cj = d["contract"];
  // The same contract as a typed record, which datesLine needs. It is used below without a check,
  // relying on the caller having just found this id in the detail.
  const auto stored = ContractsService(db).get(csStr(cj["id"]));
  const std::string currency = csStr(cj["currency"]);
  const json& sums = d["sums"];
  // All four totals are shown in the contract's own currency.
  const auto money = [&](const char* key) { return data::formatMoney(sums[key].get<std::int64_t>(), currency); };
  json print = ctButton("Print the contract summary", ctRequest("printContractSummary", json::array({cj["id"]})));
  print["prints"] = true;
  json page{{"id", cj["id"]},
            {"backLabel", "All contracts"},
            {"heading", csStr(cj["number"]) + ": " + csStr(cj["title"])},
            {"from", "From " + csStr(d["boqNumber"]) + ", " + csStr(d["revisionLabel"]) +
                         ". Its bill is locked; the work changes through variations."},
            {"stage", stagePill(csStr(cj["status"]))},
            {"print", print},
            {"totals", json::array({{{"label", "Contract sum"}, {"value", money("contractMinor")}},
                                    {{"label", "Approved variations"}, {"value", money("approvedMinor")}},
                                    {{"label", "Adjusted contract sum"}, {"value", money("adjustedMinor")}},
                                    {{"label", "Proposed, not yet approved"}, {"value", money("proposedMinor")}}})},
            {"attention", d["attention"]},
            {"version", cj["version"]}};
  page["terms"] = termsForm(db, businessId, cj, typed, canEdit);
  page["dates"] = datesLine(*stored, today);
  page["cover"] = coverPanel(d, typed, canEdit, today);
  page["variations"] = variationsPanel(db, d, typed, canEdit, today);
  page["subcontracts"] = subcontractsPanel(db, businessId, d, typed, canEdit, today);
  // May be null, so whoever reads this key has to check for an object first.
  page["payments"] = paymentsPanel(db, businessId, d, typed, canEdit);
  return page;
}

std::optional<std::string> businessOf(const state::StoreState& st) {
  // Without a context there is no database. Both views stop when this gives none, which is why
  // they may use st.ctx afterwards without asking again.
  if (!st.ctx) return std::nullopt;
  auto id = st.businessId();
  if (!id || id->empty()) return std::nullopt;
  return id;
}

}  // namespace

// Reads a percentage with the reader for money: two decimal places make hundredths of a percent,
// which are basis points. So "12.5%" becomes 12.50 and then 1250. Gives none for blank text, for
// text that is no figure, and for a share outside 0 to mostBp, both ends included.
std::optional<std::int64_t> typedShareBp(const std::string& typed, std::int64_t mostBp) {
  std::string t = csTrim(typed);
  // One percent sign is allowed at the end, with or without a space before it, as in "12.5 %".
  if (!t.empty() && t.back() == '%') t = csTrim(t.substr(0, t.size() - 1));
  // A comma is refused before the money reader sees it, so "12,5", typed for twelve and a half, is
  // not taken for some other figure.
  if (t.empty() || t.find(',') != std::string::npos) return std::nullopt;
  const data::TypedReading r = data::readMoneyText(t);
  if (!r || *r.value < 0 || *r.value > mostBp) return std::nullopt;
  return r.value;
}

// Answers the whole contracts screen: the open contract's page when the arguments name one,
// otherwise the list with perhaps the form for a new contract. It starts as not allowed and stays
// so without an open business or the right permission.
json contractsScreenView(const state::StoreState& st, const json& args) {
  json view{{"title", "Contracts"}, {"allowed", false}, {"openingText", "Opening"}};
  const auto businessId = businessOf(st);
  if (!businessId ||
      !(data::hasPermission(st.currentStaff, "estimates") || data::hasPermission(st.currentStaff, "accounting"))) {
    return view;
  }
  view["allowed"] = true;
  // Either permission opens the screen, but only estimates may change contracts. A person with
  // accounting alone reads the same page without the editing buttons.
  const bool canEdit = data::hasPermission(st.currentStaff, "estimates");
  data::DbHandle& db = st.ctx->db();
  const std::string today = data::todayLocal(st.clock());
  const Typed typed{args};
  const std::string open = typed.open();
  if (!open.empty()) {
    const json d = contractDetailJson(db, *businessId, open, today);
    // The contract may have gone since the page was drawn, or the id may not be found for this
    // business. The screen then says so and gives no page.
    if (d.is_null()) {
      view["goneText"] = "That contract could no longer be found.";
    } else {
      view["page"] = contractPage(db, *businessId, d, typed, canEdit, today);
      // A payment to a subcontractor dated into a signed-off reconciliation is refused with a
      // sentence ending so; a person who may do the accounting may then confirm it.
      json& payments = view["page"]["payments"];
      // The payments panel is null when there is nothing to pay or show, and it has a form only
      // while one is open, so both are tested first.
      if (payments.is_object() && payments.contains("form")) books::addSignOffConfirm(payments["form"], st.currentStaff);
      if (const auto stored = ContractsService(db).get(open)) {
        const BusinessTerms terms = businessTermsOf(st);
        // Added here and not in contractPage, because this panel needs the business terms from the
        // store's state. It is handed the whole args, as it reads its own forms from them.
        view["page"]["certificates"] =
            certificatesPanel({db, *stored, terms, d["sums"]["approvedMinor"].get<std::int64_t>(),
                               d["sums"]["adjustedMinor"].get<std::int64_t>(), canEdit, today},
                              args);
      }
    }
    return view;
  }
  view["list"] = ctListView(contractSummariesJson(db, *businessId, today), canEdit);
  // The form prices every ready bill, so it is worked out only while the page has it open and the
  // person may use it.
  if (canEdit && typed.shown("create")) view["create"] = createForm(db, *businessId, typed);
  return view;
}

// Lists the subcontracts of every contract in one table, for reading only. There are no forms, so
// the arguments are not used.
json subcontractsScreenView(const state::StoreState& st, const json&) {
  json view{{"title", "Subcontracts"}, {"allowed", false}};
  const auto businessId = businessOf(st);
  if (!businessId ||
      !(data::hasPermission(st.currentStaff, "estimates") || data::hasPermission(st.currentStaff, "accounting"))) {
    return view;
  }
  view["allowed"] = true;
  data::DbHandle& db = st.ctx->db();
  const std::string today = data::todayLocal(st.clock());
  view["intro"] =
      "Work let to subcontractors on every contract, and whether each holds a valid ZIMRA tax clearance. Let and "
      "change subcontracts on the contract itself.";
  view["columns"] = json::array({"Contract", "SC", "Subcontractor", "Work", "Sum", "Tax clearance (ITF263)"});
  json rows = json::array();
  for (const auto& s : contractSummariesJson(db, *businessId, today)) {
    // The summaries hold no subcontracts, so each contract's full detail is read in turn; the work
    // grows with the number of contracts.
    const json d = contractDetailJson(db, *businessId, csStr(s["contract"]["id"]), today);
    if (d.is_null()) continue;
    for (const auto& sc : d["subcontracts"]) {
      const std::string supplierId = csStr(sc["supplier_id"]);
      const std::string name = supplierName(d["clearances"], supplierId);
      json pill = clearancePill(d["clearances"], supplierId, today);
      // Here a clearance either covers today or it does not, by the rule a payment is judged by.
      bool valid = false;
      for (const auto& k : d["clearances"]) {
        if (csStr(k["supplierId"]) != supplierId) continue;
        // Null dates become none, so clearanceValid can tell a missing date from a given one.
        const auto dateOf = [&](const char* key) { return k[key].is_string() ? OptText(csStr(k[key])) : OptText(); };
        valid = clearanceValid(today, dateOf("from"), dateOf("to"), k["never"] == true);
      }
      // Keeps the words of the pill but replaces its tone. "Not on file", a warning on the
      // contract's own page, is therefore bad here.
      pill["tone"] = valid ? "ok" : "bad";
      rows.push_back({{"id", sc["id"]},
                      {"number", d["contract"]["number"]},
                      {"title", d["contract"]["title"]},
                      {"sc", "SC " + std::to_string(sc["number"].get<std::int64_t>())},
                      {"supplier", name.empty() ? "a supplier no longer on file" : name},
                      {"work", sc["title"]},
                      {"sum", data::formatAmount(sc["sum_minor"].get<std::int64_t>())},
                      {"clearance", pill}});
    }
  }
  view["rows"] = rows;
  if (rows.empty()) view["emptyText"] = "No work let to subcontractors yet.";
  return view;
}

}  // namespace kestro::contracting
