/*
 * Turns the page's loose JSON into stock notes for a contract, and works out the panel that shows
 * them. Both write actions fill an input record and go through issueWrite, which runs the service
 * call in one transaction and then refreshes the inventory. stockToJobView settles its answer in a
 * fixed order: null, then the sentence for a finished action, then a request or error for `send`,
 * then the whole panel. A `send` writes nothing; it builds the name and arguments of the write
 * action.
 */
#include "app/plant/ui/stock_issue_actions.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/permissions.h"
#include "app/data/quantity.h"
#include "app/plant/jobs_service.h"
#include "app/plant/stock_issues.h"
#include "app/plant/ui/equipment_json.h"
#include "app/plant/ui/plant_forms.h"
#include "app/plant/ui/plant_scope.h"
#include "app/state/state.h"
#include "base/json_args.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

constexpr std::size_t MATCHES_SHOWN = 8;

json jobIssueAnswer(const StockIssueResult& r) {
  if (!r.ok) return {{"ok", false}, {"error", r.error}};
  return {{"ok", true}, {"id", r.id}, {"number", r.number}, {"costMinor", r.costMinor}};
}

// Runs one stock write for the open business. `body` gets the transaction's handle and the scope,
// so whatever it reads and writes through that handle belongs to the same transaction. With no
// business open it is not called, and the answer is an error.
template <typename Body>
json issueWrite(state::Store& store, Body body) {
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  if (!scope) return {{"ok", false}, {"error", std::string(state::NO_BUSINESS_OPEN)}};
  const StockIssueResult r =
      st->ctx->db().transaction([&](data::DbHandle& tx) { return body(tx, *scope); });
  // The panel takes its on-hand counts from the loaded inventory, not from the database, so a note
  // that went through is followed by a refresh. It comes after the transaction has returned, and a
  // refused note skips it.
  if (r.ok) store.call("refreshInventory");
  return jobIssueAnswer(r);
}

// Reads a bill number sent as an integer or as text. Text is parsed as a quantity in thousandths
// and must be whole: "3" gives 3000 and so bill 3, while "2.5" gives 2500, which leaves a
// remainder, and so no bill. Null, empty text and other types also mean no bill.
std::optional<std::int64_t> jobBillOf(const json& g) {
  if (!g.is_object() || !g.contains("billNo")) return std::nullopt;
  const json& b = g["billNo"];
  if (b.is_number_integer()) return b.get<std::int64_t>();
  if (b.is_string() && !b.get<std::string>().empty()) {
    const auto n = data::parseQtyInput(b.get<std::string>());
    if (n && *n % 1000 == 0) return *n / 1000;
  }
  return std::nullopt;
}

bool mayIssueJobStock(const state::StoreState& st) {
  return data::hasPermission(st.currentStaff, "stock") || data::hasPermission(st.currentStaff, "estimates");
}
// Accounting alone may read the panel but not issue, so such a reader gets the list of notes
// without the form or the bring-back buttons.
bool mayReadJobStock(const state::StoreState& st) {
  return mayIssueJobStock(st) || data::hasPermission(st.currentStaff, "accounting");
}

// Works byte by byte. The unsigned char parameter matters because tolower is undefined for
// negative values, which a plain char can hold.
std::string jobLowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The fallback stands in for a key that is absent or holds neither text nor an integer. Empty text
// is returned as it is, which stockToJobView relies on to tell "No bill" from a bill not yet
// chosen.
std::string jobTyped(const json& o, const char* key, const std::string& fallback = "") {
  if (!o.is_object() || !o.contains(key)) return fallback;
  const json& v = o[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  return fallback;
}

const json& jobMember(const json& o, const char* key) {
  static const json none = json::object();
  return o.is_object() && o.contains(key) ? o[key] : none;
}

// One note of the contract with its lines and their summed cost. The pointers look into the
// vectors held by stockToJobView, which must stay alive and unchanged while this is used.
struct IssueOnJob {
  const StockIssue* note = nullptr;
  std::vector<const StockIssueLine*> lines;
  std::int64_t costMinor = 0;
};

}  // namespace

json createStockIssueAction(state::Store& store, const json& a) {
  const json& g = args::at(a, 0);
  StockIssueInput in;
  in.contractId = args::textOr(g, "contractId");
  in.billNo = jobBillOf(g);
  in.date = args::textOr(g, "date");
  in.collectedBy = args::textOr(g, "collectedBy");
  in.notes = args::textOr(g, "notes");
  // When `lines` is missing or not an array the list stays empty, and createStockIssue decides
  // what that means.
  if (g.is_object() && g.contains("lines") && g["lines"].is_array()) {
    for (const json& l : g["lines"]) in.lines.push_back({args::textOr(l, "productId"), typedField(l, "qtyMilli")});
  }
  // Capturing by reference holds here because issueWrite runs the lambda before it returns.
  return issueWrite(store, [&](data::DbHandle& tx, const PlantScope& scope) { return createStockIssue(tx, scope, in); });
}

json returnStockIssueAction(state::Store& store, const json& a) {
  // An issue id that is missing or not text becomes empty text and is left for returnStockIssue to
  // judge.
  const std::string issueId = args::textValue(args::at(a, 0)).value_or("");
  const json& g = args::at(a, 1);
  StockReturnInput in;
  in.date = args::textOr(g, "date");
  if (g.is_object() && g.contains("lines") && g["lines"].is_array()) {
    for (const json& l : g["lines"]) in.lines.push_back({args::textOr(l, "issueLineId"), typedField(l, "qtyMilli")});
  }
  return issueWrite(store,
                    [&](data::DbHandle& tx, const PlantScope& scope) { return returnStockIssue(tx, scope, issueId, in); });
}

json stockToJobView(const state::StoreState& st, const json& a) {
  const auto scope = plantScopeOf(st, st.clock());
  if (!scope || !mayReadJobStock(st)) return nullptr;
  data::DbHandle& db = st.ctx->db();
  const std::string contractId = args::textOr(a, "contractId");
  // The business is part of the condition, so a contract id of another business finds no row and
  // the view is null.
  const auto contract = db.queryOne("SELECT number, boq_id FROM contract WHERE id = ?1 AND business_id = ?2",
                                    {contractId, scope->businessId});
  if (!contract) return nullptr;
  const std::string contractNo = contract->text("number");
  const std::string currency = st.loaded().business ? st.loaded().business->baseCurrency : "USD";
  const bool editor = mayIssueJobStock(st);

  // Names come from allProducts, while the search below runs over products, so an old note can
  // still name an item the search does not offer.
  std::map<std::string, const data::Product*> productById;
  for (const data::Product& p : st.loaded().allProducts) productById[p.id] = &p;
  auto productName = [&](const std::string& id) {
    const auto p = productById.find(id);
    return p == productById.end() ? std::string("An item no longer listed") : p->second->name;
  };
  auto onHand = [&](const std::string& id) {
    const auto q = st.loaded().inventory.find(id);
    return q == st.loaded().inventory.end() ? std::int64_t{0} : q->second;
  };

  // The contract's issues and returns, newest first, and what has come back of each issue line.
  JobsService jobs(db);
  const std::vector<StockIssue> notes = jobs.issues(scope->businessId);
  const std::vector<StockIssueLine> allLines = jobs.issueLines(scope->businessId);
  std::map<std::string, IssueOnJob> byId;
  // The contract's notes must all be in byId before the lines are walked, because byId is what
  // filters out the lines of other contracts.
  for (const StockIssue& s : notes) {
    if (s.contractId == contractId) byId[s.id].note = &s;
  }
  std::map<std::string, std::int64_t> back;
  for (const StockIssueLine& l : allLines) {
    const auto on = byId.find(l.issueId);
    if (on == byId.end()) continue;
    on->second.lines.push_back(&l);
    on->second.costMinor += l.costMinor;
    // Keyed by the issue line that the return line points to, so several returns of one line add
    // up.
    if (l.returnOf) back[*l.returnOf] += l.qtyMilli;
  }
  // What was issued less what came back: a line of 10000 thousandths with returns of 3000 and 1000
  // leaves 6000 on the job.
  auto stillOnJob = [&](const StockIssueLine& l) {
    const auto b = back.find(l.id);
    return l.qtyMilli - (b == back.end() ? 0 : b->second);
  };

  const json& result = jobMember(a, "result");
  const std::string backFrom = args::textOr(a, "backFrom");
  // Only an issue can be brought back from. The id of a return note, or of a note on another
  // contract, leaves `returning` null. The pointer looks into byId, which is not changed after
  // this.
  const auto given = byId.find(backFrom);
  const IssueOnJob* returning =
      given != byId.end() && given->second.note->kind == "issue" ? &given->second : nullptr;

  // The contains test is needed because jobMember gives an empty object for a missing result,
  // which would otherwise pass as an answer.
  if (a.is_object() && a.contains("result") && result.is_object()) {
    const std::string number = jobTyped(result, "number");
    const std::int64_t cost = result.value("costMinor", std::int64_t{0});
    if (!backFrom.empty()) return {{"doneText", number + ": " + data::formatMoney(cost, currency) + " back into stock, off the job."}};
    return {{"doneText", number + ": " + data::formatMoney(cost, currency) + " of stock to " + contractNo +
                             ", at cost. No sale, no VAT, no fiscal invoice."}};
  }

  const json& typed = jobMember(a, "typed");
  const std::string send = args::textOr(a, "send");
  if (send == "issue") {
    if (!editor) return {{"error", "Issuing stock to a job needs the stock or estimates permission."}};
    json lines = json::array();
    for (const json& l : jobMember(typed, "lines").is_array() ? jobMember(typed, "lines") : json::array()) {
      const std::string productId = jobTyped(l, "productId");
      const auto qty = data::parseQtyInput(jobTyped(l, "qty"));
      // The first line without a quantity above zero stops the whole request, and the error names
      // its item.
      if (!qty || *qty <= 0) return {{"error", productName(productId) + ": say how many."}};
      lines.push_back({{"productId", productId}, {"qtyMilli", *qty}});
    }
    // Three cases: "first" when the page sent no choice, empty text for "No bill", or the chosen
    // number as text, which jobBillOf turns back into an integer in the action.
    const std::string bill = jobTyped(typed, "billNo", "first");
    json input = {{"contractId", contractId},
                  {"billNo", nullptr},
                  {"date", jobTyped(typed, "date", scope->today)},
                  {"collectedBy", jobTyped(typed, "collectedBy")},
                  {"notes", jobTyped(typed, "notes")},
                  {"lines", lines}};
    const auto bills = db.query("SELECT number FROM boq_bill WHERE boq_id = ?1 ORDER BY number, sort",
                                {contract->text("boq_id")});
    // The default is the lowest-numbered bill, the same one the form shows as chosen. A contract
    // without bills keeps the null set above.
    if (bill == "first" && !bills.empty()) input["billNo"] = bills.front().integer("number");
    if (bill != "first" && !bill.empty()) input["billNo"] = bill;
    return {{"request", {{"action", "createStockIssue"}, {"args", json::array({input})}}}};
  }
  if (send == "return") {
    if (!editor || !returning) return {{"error", "That issue note could no longer be found."}};
    const json& typedBack = jobMember(a, "back");
    const json& boxes = jobMember(typedBack, "qty");
    json lines = json::array();
    for (const StockIssueLine* l : returning->lines) {
      const std::string text = jobTyped(boxes, l->id.c_str());
      // A blank box means nothing came back of that line, so it is left out rather than refused. A
      // typed 0 is accepted and sent.
      if (text.find_first_not_of(" \t") == std::string::npos) continue;
      const auto qty = data::parseQtyInput(text);
      if (!qty || *qty < 0) return {{"error", "Say how many came back."}};
      lines.push_back({{"issueLineId", l->id}, {"qtyMilli", *qty}});
    }
    json input = {{"date", jobTyped(typedBack, "date", scope->today)}, {"lines", lines}};
    return {{"request", {{"action", "returnStockIssue"}, {"args", json::array({returning->note->id, input})}}}};
  }

  json view = {{"heading", "Stock from the shop to this job"},
               {"openLabel", editor ? json("Issue stock to the job") : json(nullptr)},
               {"note", "Not a sale: no fiscal invoice and no VAT. It leaves the shelves at the till's own cost and is "
                        "a cost of the job; brought back unused, it returns at the same cost."}};

  if (editor) {
    json billOptions = json::array();
    for (const data::Row& b : db.query("SELECT number, title FROM boq_bill WHERE boq_id = ?1 ORDER BY number, sort",
                                       {contract->text("boq_id")})) {
      billOptions.push_back({{"value", std::to_string(b.integer("number"))},
                             {"label", std::to_string(b.integer("number")) + ". " + b.text("title")}});
    }
    // Added last so that front() below is the first real bill when there is one. It also keeps the
    // list from being empty, so front() is valid for a contract without bills.
    billOptions.push_back({{"value", ""}, {"label", "No bill"}});
    std::string chosenBill = jobTyped(typed, "billNo", "first");
    if (chosenBill == "first") chosenBill = billOptions.front()["value"].get<std::string>();

    std::set<std::string> added;
    json lines = json::array();
    for (const json& l : jobMember(typed, "lines").is_array() ? jobMember(typed, "lines") : json::array()) {
      const std::string productId = jobTyped(l, "productId");
      // An item listed twice is shown once, with the quantity of its first line. The same set
      // keeps items already added out of the matches.
      if (!added.insert(productId).second) continue;
      lines.push_back({{"productId", productId},
                       {"name", productName(productId)},
                       {"onHand", data::formatQty(onHand(productId))},
                       {"qty", jobTyped(l, "qty")},
                       {"qtyLabel", "To the job, " + productName(productId)},
                       {"removeLabel", "Remove"}});
    }
    const std::string find = jobLowered(args::textOr(a, "find"));
    json matches = json::array();
    // Empty text is found in every string, so without this test an untouched search box would list
    // stock at random.
    if (!find.empty()) {
      for (const data::Product& p : st.loaded().products) {
        if (matches.size() >= MATCHES_SHOWN) break;
        // Offers only active goods that are on hand and not yet added; services have no stock to
        // issue.
        if (!p.active || p.unit == "service" || onHand(p.id) <= 0 || added.contains(p.id)) continue;
        const bool hit = jobLowered(p.name).find(find) != std::string::npos ||
                         jobLowered(p.sku).find(find) != std::string::npos ||
                         (p.barcode && jobLowered(*p.barcode).find(find) != std::string::npos);
        if (!hit) continue;
        matches.push_back({{"productId", p.id}, {"label", p.name + ", " + data::formatQty(onHand(p.id)) + " on hand"}});
      }
    }
    view["form"] = {
        {"bill", {{"label", "For the bill"}, {"options", billOptions}, {"value", chosenBill}}},
        {"date", formField("date", "Issued on", jobTyped(typed, "date", scope->today))},
        {"collectedBy", formField("collectedBy", "Collected by", jobTyped(typed, "collectedBy"))},
        {"find", {{"label", "Add stock"}, {"placeholder", "Name, SKU or scan the barcode"}}},
        {"matches", matches},
        {"columns", json::array({"Item", "On hand", "To the job", ""})},
        {"lines", lines},
        {"emptyText", lines.empty() ? json("Find each item and add it.") : json(nullptr)},
        {"cancelLabel", "Cancel"},
        {"submitLabel", "Issue it at cost"}};
  }

  json rows = json::array();
  // Walks `notes` rather than byId, since the map is sorted by id and would lose the newest-first
  // order.
  for (const StockIssue& s : notes) {
    const auto on = byId.find(s.id);
    if (on == byId.end()) continue;
    const bool isReturn = s.kind == "return";
    json lineTexts = json::array();
    bool somethingOnJob = false;
    for (const StockIssueLine* l : on->second.lines) {
      std::string text = data::formatQty(l->qtyMilli) + " " + productName(l->productId);
      if (!isReturn) {
        // With 10 issued and 4 back the text reads "10", the item's name, then ", 4 back". One
        // line with something left is enough to offer the bring-back button for the note.
        const std::int64_t left = stillOnJob(*l);
        if (left < l->qtyMilli) text += ", " + data::formatQty(l->qtyMilli - left) + " back";
        if (left > 0) somethingOnJob = true;
      }
      lineTexts.push_back(text);
    }
    const std::string cost = data::formatMoney(on->second.costMinor, currency);
    // A return shows its cost in brackets, as an amount taken off the job, and is the only kind
    // whose notes are shown.
    rows.push_back({{"id", s.id},
                    {"number", s.number},
                    {"notes", isReturn && s.notes ? json(*s.notes) : json(nullptr)},
                    {"day", data::formatDate(s.issuedOn)},
                    {"bill", s.billNo ? "Bill " + std::to_string(*s.billNo) : std::string("No bill")},
                    {"lines", lineTexts},
                    {"cost", isReturn ? "(" + cost + ")" : cost},
                    {"backLabel", editor && !isReturn && somethingOnJob ? json("Bring back unused") : json(nullptr)}});
  }
  view["issues"] = {{"rows", rows}, {"emptyText", rows.empty() ? json("No stock issued to this job yet.") : json(nullptr)}};

  if (editor && returning) {
    const json& typedBack = jobMember(a, "back");
    const json& boxes = jobMember(typedBack, "qty");
    json boxesOut = json::array();
    for (const StockIssueLine* l : returning->lines) {
      const std::int64_t left = stillOnJob(*l);
      // A line that has come back in full gets no box. The box's key is the line id, the same key
      // the "return" branch reads the typed text by.
      if (left <= 0) continue;
      boxesOut.push_back({{"lineId", l->id},
                          {"label", productName(l->productId) + ", " + data::formatQty(left) + " still on the job"},
                          {"value", jobTyped(boxes, l->id.c_str())}});
    }
    view["back"] = {{"issueId", returning->note->id},
                    {"heading", "Bring back unused, " + returning->note->number},
                    {"date", formField("date", "Back on", jobTyped(typedBack, "date", scope->today))},
                    {"boxes", boxesOut},
                    {"cancelLabel", "Cancel"},
                    {"submitLabel", "Bring it back"}};
  }
  return view;
}

}  // namespace kestro::plant
