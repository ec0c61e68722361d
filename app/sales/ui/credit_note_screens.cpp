/*
 * Builds three credit-note views as JSON for pages that compute nothing. Each public builder
 * starts from an object holding its fixed texts and empty lists, and returns it as it stands when
 * the state lacks what the view needs, so the page gets the same keys either way. The back-office
 * screen and the till's list read the database and share `readRequests`, which pairs the requests
 * with a currency per sale. The approval panel works from the list passed in `args`. `chosenSale`
 * turns typed quantities into both the displayed total and the request to send, so the two agree.
 */
#include "app/sales/ui/credit_note_screens.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "app/sales/corrections.h"
#include "app/sales/credit_notes.h"
#include "app/documents/documents.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/data/rounding.h"
#include "app/data/permissions.h"
#include "base/clock.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

// Limits the closed list only; the waiting list is not cut. The rows kept are the first 30 in the
// order the repository returns them.
constexpr std::size_t CLOSED_SHOWN = 30;

// Reads a missing key, a value that is not a string and `args` that is not an object alike as
// empty text, so callers test only for empty. `contains` must come before the index, because
// indexing a const json object with an absent key is undefined.
std::string creditNoteScreensTextArg(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>()
                                                                         : std::string();
}

std::string timeOf(const std::optional<std::string>& instant) { return instant ? documents::fiscalDateText(*instant) : ""; }

// The person who decided, where; "-" while nobody has.
std::string decidedWhoWhere(const data::CreditNoteRequest& r) {
  // Tests the id and not the name, so a decided request with no stored name still goes through
  // `whoWhere`, with an empty name, instead of reading as undecided.
  if (!r.decidedById) return "-";
  return whoWhere(r.decidedByName.value_or(""), r.decidedDeviceName);
}
std::string raisedWhoWhere(const data::CreditNoteRequest& r) {
  if (!r.raisedById) return "-";
  return whoWhere(r.raisedByName.value_or(""), r.raisedDeviceName);
}

// By the file's key when there is one: a walk of the catalogue for each line costs as much as the
// catalogue is long.
std::string productName(const state::StoreState& st, const std::string& id) {
  // With a database the row decides alone: an unknown id gives empty text and the loaded catalogue
  // is not tried.
  if (st.ctx) {
    const std::optional<data::Row> row = st.ctx->db().queryOne("SELECT name FROM product WHERE id = ?1", {id});
    return row ? row->text("name") : std::string();
  }
  // Without a context the loaded products are the only source. Unknown ids give empty text, which
  // both callers replace with a general word such as "Item".
  for (const auto& p : st.loaded().allProducts) {
    if (p.id == id) return p.name;
  }
  return "";
}

// `currency` must hold a key for every sale named in `list`: the views look it up with `at`, which
// throws when the key is absent.
struct Requests {
  std::vector<data::CreditNoteRequest> list;
  std::map<std::string, std::string> currency;  // by sale id
};
Requests readRequests(const state::StoreState& st, data::CoreRepository& repos, const std::string& businessId) {
  Requests out;
  out.list = repos.creditNotes(businessId, base::nowIso(st.clock()));
  const std::string base = st.loaded().business ? st.loaded().business->baseCurrency : "USD";
  for (const auto& r : out.list) {
    // Several requests may concern one sale; its currency is read once.
    if (out.currency.count(r.saleId)) continue;
    const auto sale = repos.saleById(r.saleId);
    // A sale that is not found still gets an entry, in the business's base currency, or USD when
    // no business is loaded. This keeps the later `at` lookups from throwing.
    out.currency[r.saleId] = sale ? sale->currency : base;
  }
  return out;
}

json methodsList() {
  json out = json::array();
  for (const auto m : REFUND_METHODS) out.push_back({{"value", m}, {"label", documents::paymentMethodLabel(m)}});
  return out;
}

// The chosen sale of the screen: its lines as the refund dialog shows them, the total of what
// is typed, and the request that "Prepare credit note" sends.
json chosenSale(const state::StoreState& st, const data::SaleRow& sale, const json& args) {
  // The caller must have checked `st.ctx`, which is dereferenced below without a test. Quantities
  // that are not sent as an object count as none typed.
  const json typed = args.is_object() && args.contains("qty") && args["qty"].is_object() ? args["qty"] : json::object();
  std::string reason = creditNoteScreensTextArg(args, "reason");
  if (reason.empty()) reason = std::string(RETURN_REASONS.front());
  std::string method = creditNoteScreensTextArg(args, "refundMethod");
  // An empty or unlisted method, as on first opening the sale, is replaced by the one
  // `refundMethodFor` gives for this sale.
  if (std::find(REFUND_METHODS.begin(), REFUND_METHODS.end(), method) == REFUND_METHODS.end()) {
    method = refundMethodFor(st.ctx->db(), sale.id);
  }

  json lines = json::array();
  json requestLines = json::array();
  std::int64_t total = 0;
  for (const auto& r : returnableLines(st.ctx->db(), sale.id)) {
    const std::string text = typed.contains(r.line.id) && typed[r.line.id].is_string()
                                 ? typed[r.line.id].get<std::string>()
                                 : std::string();
    // Empty or unreadable text counts as zero. The rest is held to what can still be returned:
    // with `asked` 5000 and `returnableMilli` 2000, `qty` is 2000 and the line is marked clamped.
    const std::int64_t asked = data::parseQtyInput(text).value_or(0);
    const std::int64_t qty = std::clamp<std::int64_t>(asked, 0, r.returnableMilli);
    if (qty > 0 && r.soldMilli > 0) {
      // The line's share of its total: for a `lineTotal` of 900 with 1000 of 3000 returned, 300 is
      // added. The test above keeps the divisor from being zero. Each line is brought to a whole
      // amount before it is added, so the sum can differ from a single division over all lines.
      total += data::mulDiv(r.line.lineTotal, qty, r.soldMilli);
      requestLines.push_back({{"saleLineId", r.line.id}, {"qty", qty}});
    }
    const std::string name = productName(st, r.line.productId);
    // `qty` goes back exactly as typed, so the field does not change under the person's hands;
    // `clamped` tells the page that the total and the request use another figure.
    lines.push_back({{"id", r.line.id},
                     {"name", name.empty() ? "Item" : name},
                     {"sold", data::formatQty(r.soldMilli)},
                     {"returnable", data::formatQty(r.returnableMilli)},
                     {"qty", text},
                     {"clamped", asked != qty},
                     {"max", data::formatQty(r.returnableMilli)},
                     {"locked", r.returnableMilli <= 0}});
  }
  const std::string when = documents::fiscalDateText(sale.timestamp);
  // `request` carries the held quantities, not the typed text, and only lines above zero. When
  // none is left `canPrepare` is false, though `request` is still present with an empty `lines`.
  return json{{"id", sale.id},
              {"heading", "Sale of " + when + ", " + data::formatMoney(sale.grandTotal, sale.currency)},
              {"anotherLabel", "Choose another sale"},
              {"columns", json::array({"Item", "Sold", "Returnable", "Return qty"})},
              {"lines", lines},
              {"reasonLabel", "Reason"},
              {"reasons", json(std::vector<std::string>(RETURN_REASONS.begin(), RETURN_REASONS.end()))},
              {"reason", reason},
              {"methodLabel", "Refund by"},
              {"methods", methodsList()},
              {"refundMethod", method},
              {"totalLabel", "Credit note total"},
              {"total", data::formatMoney(total, sale.currency)},
              {"prepareLabel", "Prepare credit note"},
              {"canPrepare", !requestLines.empty()},
              {"request", {{"saleId", sale.id}, {"lines", requestLines}, {"reason", reason}, {"refundMethod", method}}},
              {"preparedText",
               "Prepared. It is waiting at the counter, where the cashier takes back the goods, hands back the money "
               "and issues it."},
              {"failedText", "It could not be prepared."}};
}

std::string methodText(const std::string& method) { return documents::paymentMethodLabel(method); }

}  // namespace

json creditNotesScreenView(const state::StoreState& st, const json& args) {
  std::string date = creditNoteScreensTextArg(args, "date");
  // A missing or malformed date becomes today by the store's clock. The date used goes back in the
  // view, so the page shows the day that was really read.
  if (!data::hasLocalDateForm(date)) date = data::todayLocal(st.clock());
  json view{
      {"intro",
       "A credit note prepared here waits at the counter. Nothing is refunded, no stock moves and nothing reaches "
       "ZIMRA until the cashier takes back the goods, hands back the money and issues it there. Preparing one "
       "approves it, so your name and this machine go on it."},
      {"waitingHeading", "Waiting at the counter"},
      {"waitingColumns", json::array({"Sale", "Amount", "Reason", "Prepared", "Approved", "Status", ""})},
      {"waiting", json::array()},
      {"waitingEmpty", "Nothing is waiting."},
      {"withdrawLabel", "Withdraw"},
      {"withdrawnText", "Withdrawn. It will not be issued."},
      {"prepareHeading", "Prepare a credit note"},
      {"dateLabel", "Sales on"},
      {"date", date},
      {"salesColumns", json::array({"Time", "Receipt", "Total", ""})},
      {"sales", json::array()},
      {"chooseLabel", "Choose"},
      {"salesEmpty", "No sales that day."},
      {"chosen", nullptr},
      {"closedHeading", "Issued and closed"},
      {"closedColumns", json::array({"Sale", "Amount", "Reason", "What happened"})},
      {"closed", json::array()},
      {"closedEmpty", "None yet."}};
  const auto businessId = st.businessId();
  // Without a database or a business the page still gets its headings, its empty-list sentences
  // and a null `chosen`.
  if (!st.ctx || !businessId) return view;
  data::CoreRepository repos(st.ctx->db());

  const Requests requests = readRequests(st, repos, *businessId);
  for (const auto& r : requests.list) {
    const std::string amount = data::formatMoney(r.totalMinor, requests.currency.at(r.saleId));
    // Requests still asking and those already approved both wait here; every other status falls to
    // the closed list, so a new status would land there unless it is added to this test.
    if (r.status == "asking" || r.status == "approved") {
      view["waiting"].push_back(
          {{"id", r.id},
           {"sale", timeOf(r.saleTimestamp)},
           {"amount", amount},
           {"reason", r.reason},
           {"prepared", raisedWhoWhere(r)},
           {"approved", decidedWhoWhere(r)},
           {"status", creditNoteStatusLabel(r.status)},
           {"withdrawConfirm",
            "Withdraw the credit note for " + amount + "? The counter will not be able to issue it."}});
    } else if (view["closed"].size() < CLOSED_SHOWN) {
      view["closed"].push_back({{"id", r.id},
                                {"sale", timeOf(r.saleTimestamp)},
                                {"amount", amount},
                                {"reason", r.reason},
                                {"outcome", creditNoteOutcome(r)}});
    }
  }

  for (const auto& s : repos.recentSales(*businessId, date)) {
    // The first 12 characters are cut off to leave the time. The length test is needed because
    // `substr` throws when its start lies past the end; a shorter text is shown whole.
    const std::string time = documents::fiscalDateText(s.timestamp);
    view["sales"].push_back(
        {{"id", s.id},
         {"time", time.size() >= 12 ? time.substr(12) : time},
         {"receiptNo", s.fiscalReceiptNo && !s.fiscalReceiptNo->empty() ? *s.fiscalReceiptNo : data::shortReference(s.id)},
         {"total", data::formatMoney(s.grandTotal, s.currency)}});
  }

  const std::string saleId = creditNoteScreensTextArg(args, "saleId");
  if (!saleId.empty()) {
    const auto sale = repos.saleById(saleId);
    // The id comes from the page and `saleById` is given no business, so ownership is checked
    // here. A sale of another business, one not completed, or one that itself refers to an
    // original sale leaves `chosen` null.
    if (sale && sale->businessId == *businessId && sale->status == "completed" && !sale->originalSaleId) {
      view["chosen"] = chosenSale(st, *sale, args);
    }
  }
  return view;
}

json creditNoteApprovalsView(const state::StoreState& st, const json& args) {
  json view{{"pollMs", CREDIT_NOTE_APPROVALS_POLL_MS},
            {"alerts", json::array()},
            {"approveLabel", "Approve"},
            {"declineLabel", "Decline"},
            {"noteLabel", "Why, for the cashier (optional)"},
            {"backLabel", "Back"},
            {"declinedText", "Declined. The counter has been told."},
            {"failedText", "It could not be answered."},
            {"dismissLabel", "Dismiss"},
            {"shown", false}};
  // The counter asks the desks: the panel belongs to a desk's back office.
  if (!st.isDesk() || !data::hasPermission(st.currentStaff, "approve")) return view;
  // Set only after both checks, so a till, or a person without the permission, gets `shown` false
  // and no alerts.
  view["shown"] = true;
  const json requests = args.is_object() && args.contains("requests") && args["requests"].is_array()
                            ? args["requests"]
                            : json::array();
  for (const auto& r : requests) {
    // The object test must come first: `value` throws on anything that is not an object.
    if (!r.is_object() || r.value("status", "") != "asking") continue;
    const std::string amount = r.value("amount", "");
    // Checked by hand because the default of `value` covers only an absent key; a name present as
    // null would make it throw.
    const std::string raiser =
        r.contains("raisedByName") && r["raisedByName"].is_string() ? r["raisedByName"].get<std::string>() : "";
    std::string returning;
    for (const auto& l : r.value("lines", json::array())) {
      if (!l.is_object()) continue;
      std::string name = l.contains("productName") && l["productName"].is_string() ? l["productName"].get<std::string>()
                                                                                   : "";
      // The name sent with the line is preferred; the lookup by product id serves only lines that
      // came without one.
      if (name.empty()) name = productName(st, l.value("productId", ""));
      if (!returning.empty()) returning += ", ";
      returning += data::formatQty(l.value("qty", std::int64_t{0})) + " x " + (name.empty() ? "an item" : name);
    }
    // `approvedText` is made now, while the amount is at hand: once approved, the request is no
    // longer asking and yields no alert.
    view["alerts"].push_back(
        {{"id", r.value("id", "")},
         {"text", (raiser.empty() ? std::string("The cashier") : raiser) +
                      " at the counter is asking for a credit note of " + amount + "."},
         {"detail", "Against the sale of " + r.value("saleTime", "") + ", returning " + returning +
                        ", to be refunded by " + methodText(r.value("refundMethod", "")) + ": " +
                        r.value("reason", "") + "."},
         {"approvedText", "Approved. The counter can now issue the credit note for " + amount + "."}});
  }
  return view;
}

json creditNotesToIssueView(const state::StoreState& st, const json& args) {
  json view{{"title", "Credit notes"},
            {"note",
             "Each has been approved. Take back the goods, hand back the money by the method shown, then issue it. "
             "It is sent to ZIMRA like any credit note raised at this till."},
            {"columns", json::array({"Sale", "Hand back", "By", "Reason", "Approved", ""})},
            {"rows", json::array()},
            {"issueLabel", "Issue"},
            {"issuingLabel", "Issuing..."},
            {"failedText", "It could not be issued."},
            {"empty", "Nothing is waiting to be issued."},
            {"closeLabel", "Close"},
            {"done", nullptr}};
  const auto businessId = st.businessId();
  // Whoever sells issues them; nobody before a login.
  if (!st.ctx || !businessId || !st.currentStaff) return view;
  data::CoreRepository repos(st.ctx->db());
  const Requests requests = readRequests(st, repos, *businessId);
  for (const auto& r : requests.list) {
    // Requests still asking are left out here, although the back office lists them as waiting,
    // since they cannot be issued before somebody approves them.
    if (r.status != "approved") continue;
    view["rows"].push_back({{"id", r.id},
                            {"sale", timeOf(r.saleTimestamp)},
                            {"handBack", data::formatMoney(r.totalMinor, requests.currency.at(r.saleId))},
                            {"by", methodText(r.refundMethod)},
                            {"reason", r.reason},
                            {"approved", decidedWhoWhere(r) + ", " + timeOf(r.decidedAt)}});
  }
  // Anything but an object becomes null, which fails the next test. An answer without `ok` true
  // also leaves `done` null, so a refusal does not show the issued panel.
  const json done = args.is_object() && args.contains("done") && args["done"].is_object() ? args["done"] : json();
  if (done.is_object() && done.value("ok", false)) {
    const std::string id = creditNoteScreensTextArg(args, "id");
    // The refund method is taken from the request itself, read again by its id. With an empty id
    // nothing is read, and with an unknown one nothing is found; the method is then left empty in
    // the sentence.
    const auto issued = id.empty() ? std::vector<data::CreditNoteRequest>{}
                                   : repos.creditNotes(*businessId, base::nowIso(st.clock()), id);
    const std::string currency =
        done.contains("currency") && done["currency"].is_string() ? done["currency"].get<std::string>() : "USD";
    const std::string method = issued.empty() ? std::string() : methodText(issued.front().refundMethod);
    view["done"] = {{"title", "Credit note issued"},
                    {"text", data::formatMoney(done.value("refundTotal", std::int64_t{0}), currency) +
                                 " to hand back by " + method + ". Stock returned and posted to Sales Returns."},
                    {"approvedBy", "Approved by " + done.value("approvedBy", std::string())},
                    {"doneLabel", "Done"}};
  }
  return view;
}

// Pairs each view's name with its builder. `creditNotesScreenView` is not among them, so a caller
// needs to reach it directly.
std::vector<std::pair<std::string, CreditNoteViewQuery>> creditNoteViewQueries() {
  return {{"view.creditNoteApprovals", creditNoteApprovalsView}, {"view.creditNotesToIssue", creditNotesToIssueView}};
}

}  // namespace kestro::sales
