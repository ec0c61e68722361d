// The store actions of credit-note requests: raising one (prepared, or asked of the desks),
// answering it, withdrawing it and issuing it at the counter through the refund engine.
#include <iostream>
#include <map>

#include <nlohmann/json.hpp>

#include "app/sales/corrections.h"
#include "app/sales/ui/credit_note_actions.h"
#include "app/sales/ui/corrections_actions.h"
#include "app/sales/credit_notes.h"
#include "app/data/core_repository.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/state/audit.h"
#include "app/data/permissions.h"
#include "app/state/failure_sentence.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

// A ceiling on how many lines raisedFrom takes from one request, whatever length of array the page
// sends.
constexpr std::size_t CREDIT_NOTES_MAX_LINES = 500;
constexpr std::size_t MAX_TEXT = 500;
constexpr std::string_view LOG_IN_FIRST = "Log in first.";

// Gives a reference to a shared null when the index is past the end or the arguments are not an
// array, so callers can test the type of what they get without a bounds check. The reference
// points into `args` otherwise, and lasts only as long as `args` does.
const json& at(const json& args, std::size_t i) {
  static const json none;
  return args.is_array() && i < args.size() ? args[i] : none;
}

// A missing argument, a number or an object comes back as an empty string rather than throwing, so
// a malformed request fails later as an unknown id or an empty reason.
std::string creditNotesTextOf(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// Trims before cutting, so spaces at the front do not use up the 500 allowed.
std::string trimmedText(const json& v) {
  std::string t(base::trim(creditNotesTextOf(v)));
  return t.substr(0, MAX_TEXT);
}

json refused(std::string_view error) { return json{{"ok", false}, {"error", std::string(error)}}; }

std::string nowIso(state::Store& store) { return base::toIsoInstant(store.clock().now()); }

// The database and business an action works in; none without them.
struct Open {
  // Holding the snapshot keeps its context, and so the handle that db() returns, alive for as long
  // as this object exists, even if the store moves on to a newer state.
  std::shared_ptr<const state::StoreState> state;
  std::string businessId;
  data::DbHandle& db() const { return state->ctx->db(); }
  std::optional<std::string> device() const { return state->ctx->device; }
};
// Needs both a database context and a business id. Callers choose what the lack of either means:
// the two reading actions give an empty result, the others refuse.
std::optional<Open> openOf(state::Store& store) {
  auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return std::nullopt;
  return Open{st, *businessId};
}

// Reads the row afresh on each call, which is what lets the actions compare a request before and
// after they try to change it.
std::optional<data::CreditNoteRequest> requestById(const Open& open, state::Store& store, const std::string& id) {
  // An id that was not a string arrives here as empty. It is stopped before the query, because the
  // listing action uses the same repository call without an id to get many rows.
  if (id.empty()) return std::nullopt;
  data::CoreRepository repos(open.db());
  auto found = repos.creditNotes(open.businessId, nowIso(store), id);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

// Remembers the answer per sale, including the fallback to the base currency for a sale that is
// not found, so several requests on one sale cost one lookup.
std::string currencyOf(data::CoreRepository& repos, std::map<std::string, std::string>& cache,
                       const std::string& saleId, const std::string& base) {
  auto it = cache.find(saleId);
  if (it != cache.end()) return it->second;
  const auto sale = repos.saleById(saleId);
  return cache[saleId] = sale ? sale->currency : base;
}

// The products' names on the lines, for the panel that shows the request at a desk.
json withNames(json request, data::CoreRepository& repos, std::map<std::string, std::string>& names) {
  for (auto& l : request["lines"]) {
    const std::string id = l.value("productId", "");
    auto it = names.find(id);
    // A product that is not found is cached as an empty name, so it is looked up once however many
    // lines carry it, and each of those lines shows null.
    if (it == names.end()) {
      const auto p = repos.productById(id);
      it = names.emplace(id, p ? p->name : std::string()).first;
    }
    l["productName"] = it->second.empty() ? json(nullptr) : json(it->second);
  }
  return request;
}

std::string baseCurrency(const state::StoreState& st) {
  const auto& b = st.loaded().business;
  return b ? b->baseCurrency : std::string("USD");
}

// Every entry is filed under the sale, not under the credit note's own id, so a sale's history
// holds what happened to its requests. `staffId` is who acted or asked and `approverId` is who
// vouched; withdrawing has no approver.
void audit(const Open& open, state::Store& store, const std::optional<std::string>& staffId, std::string action,
           const std::string& saleId, const std::optional<std::string>& approverId, std::string detail) {
  state::LegacyAuditEntry entry;
  entry.action = std::move(action);
  entry.entity = "sale";
  entry.entityId = saleId;
  entry.approvedById = approverId;
  entry.detail = std::move(detail);
  state::writeLegacyAudit(open.state->ctx, open.businessId, staffId, entry, store.clock());
}

// The request the page describes: {saleId, lines: [{saleLineId, qty}], reason, refundMethod}.
struct Raised {
  std::string saleId;
  std::vector<RefundLineRequest> lines;
  std::string reason;
  std::string refundMethod;
};
// Reads the page's object field by field without throwing. What is missing or of the wrong type
// stays empty, and checkCreditNoteLines then judges the result before anything is stored.
Raised raisedFrom(const json& given) {
  Raised r;
  if (!given.is_object()) return r;
  r.saleId = creditNotesTextOf(given.value("saleId", json()));
  r.reason = trimmedText(given.value("reason", json()));
  r.refundMethod = creditNotesTextOf(given.value("refundMethod", json()));
  const json lines = given.value("lines", json::array());
  if (!lines.is_array()) return r;
  for (const auto& l : lines) {
    if (r.lines.size() >= CREDIT_NOTES_MAX_LINES) break;
    if (!l.is_object()) continue;
    const auto id = l.find("saleLineId");
    const auto qty = l.find("qty");
    // A line counts only with a text id and a whole-number quantity: 2000 is taken, while 1.5 or
    // "2" drops the line and reading goes on with the next. The quantity fills the same field that
    // issueCreditNoteAction fills from `qtyMilli`, so both must use one unit.
    if (id == l.end() || !id->is_string() || qty == l.end() || !qty->is_number_integer()) continue;
    r.lines.push_back({id->get<std::string>(), qty->get<std::int64_t>()});
  }
  return r;
}

}  // namespace

json listCreditNotesAction(state::Store& store, const json&) {
  json out = json::array();
  const auto open = openOf(store);
  if (!open) return out;
  data::CoreRepository repos(open->db());
  // Both caches live for this one call and are shared by all its requests, so names and currencies
  // are read afresh the next time the list is asked for.
  std::map<std::string, std::string> currencies, names;
  const std::string base = baseCurrency(*open->state);
  for (const auto& r : repos.creditNotes(open->businessId, nowIso(store))) {
    out.push_back(withNames(creditNoteJson(r, currencyOf(repos, currencies, r.saleId, base)), repos, names));
  }
  return out;
}

// Answers null, not a refusal, when no business is open or the id matches nothing, so the caller
// must test for null before reading fields.
json creditNoteStatusAction(state::Store& store, const json& args) {
  const auto open = openOf(store);
  if (!open) return nullptr;
  const auto r = requestById(*open, store, creditNotesTextOf(at(args, 0)));
  if (!r) return nullptr;
  data::CoreRepository repos(open->db());
  std::map<std::string, std::string> currencies, names;
  return withNames(creditNoteJson(*r, currencyOf(repos, currencies, r->saleId, baseCurrency(*open->state))), repos,
                   names);
}

// For somebody who may approve refunds themselves: the request is stored already approved, with
// the same person as raiser and decider, and skips the asking that askDesksToApproveAction starts.
// No money moves until issueCreditNoteAction runs.
json prepareCreditNoteAction(state::Store& store, const json& args) {
  const auto st = store.state();
  if (!st->currentStaff) return refused(LOG_IN_FIRST);
  if (!data::hasPermission(st->currentStaff, "approve")) {
    return refused(
        "Preparing a credit note needs somebody who may approve refunds. The owner can change that under Users.");
  }
  const auto open = openOf(store);
  if (!open) return refused(state::NO_BUSINESS_OPEN);
  const Raised raised = raisedFrom(at(args, 0));
  // The clock is read once, so the moment the lines are checked at and the moment written on the
  // request are the same.
  const std::int64_t now = store.clock().now();
  CheckedCreditNote checked;
  try {
    // Only a CorrectionRefused becomes a sentence for the page. Other exceptions, such as a
    // database failure, pass through to the caller.
    checked = checkCreditNoteLines(open->db(), open->businessId, raised.saleId, raised.lines, raised.reason,
                                   raised.refundMethod, now);
  } catch (const CorrectionRefused& e) {
    return refused(e.what());
  }
  const data::Staff& me = *st->currentStaff;
  // From here on this local hides the helper at(), so arguments have to be read above this line.
  const std::string at = base::toIsoInstant(now);
  data::CreditNoteToInsert n;
  n.id = data::newId();
  n.businessId = open->businessId;
  n.saleId = raised.saleId;
  n.lines = checked.lines;
  n.reason = raised.reason;
  n.refundMethod = raised.refundMethod;
  // The total comes from the check, never from the page, so the page cannot set the amount. The
  // lines stored are likewise the checked ones.
  n.totalMinor = checked.total;
  n.status = "approved";
  n.raisedBy = n.decidedBy = me.id;
  n.raisedAt = n.decidedAt = at;
  n.raisedDevice = n.decidedDevice = open->device();
  data::CoreRepository(open->db()).insertCreditNote(n);
  // The amount is the sale's own, so it is named in the sale's currency.
  audit(*open, store, me.id, "credit_note_prepared", raised.saleId, me.id,
        raised.reason + " - " + data::formatMinor(checked.total) + " " + checked.sale.currency +
            ", to be issued at the counter");
  return json{{"ok", true}, {"id", n.id}};
}

// Asks for no `approve` permission, since somebody else is to decide. The same check as for a
// prepared note runs first, so the desks are only asked about lines that passed it.
json askDesksToApproveAction(state::Store& store, const json& args) {
  const auto st = store.state();
  const auto open = openOf(store);
  if (!open || !st->currentStaff || !st->loaded().business) return refused(TILL_NOT_READY);
  const Raised raised = raisedFrom(at(args, 0));
  const std::int64_t now = store.clock().now();
  CheckedCreditNote checked;
  try {
    checked = checkCreditNoteLines(open->db(), open->businessId, raised.saleId, raised.lines, raised.reason,
                                   raised.refundMethod, now);
  } catch (const CorrectionRefused& e) {
    return refused(e.what());
  }
  data::CreditNoteToInsert n;
  n.id = data::newId();
  n.businessId = open->businessId;
  n.saleId = raised.saleId;
  n.lines = checked.lines;
  n.reason = raised.reason;
  n.refundMethod = raised.refundMethod;
  n.totalMinor = checked.total;
  // The decision fields stay unset until answer() records one. The audit entry is also written
  // there, naming the person who raised the request.
  n.status = "asking";
  n.raisedBy = st->currentStaff->id;
  n.raisedAt = base::toIsoInstant(now);
  n.raisedDevice = open->device();
  // Counted from the same reading of the clock as `raisedAt`, so the two differ by exactly the
  // request's lifetime.
  n.expiresAt = base::toIsoInstant(now + CREDIT_NOTE_REQUEST_LIFETIME_MS);
  data::CoreRepository(open->db()).insertCreditNote(n);
  return json{{"ok", true}, {"id", n.id}};
}

namespace {

// Approving and declining share this path: look the request up, try the change, then read the row
// again. The second read matters because another desk may have answered in between, and the
// refusal should describe the row as it now stands.
json answer(state::Store& store, const json& args, bool approve) {
  const auto st = store.state();
  if (!st->currentStaff) return refused(LOG_IN_FIRST);
  if (!data::hasPermission(st->currentStaff, "approve")) {
    return refused("Answering a credit note needs somebody who may approve refunds.");
  }
  const auto open = openOf(store);
  if (!open) return refused(state::NO_BUSINESS_OPEN);
  const std::string id = creditNotesTextOf(at(args, 0));
  if (!requestById(*open, store, id)) return refused(CREDIT_NOTE_GONE);
  // A note is taken only when declining; text sent along with an approval is ignored.
  const std::string note = approve ? std::string() : trimmedText(at(args, 1));
  const data::Staff& me = *st->currentStaff;
  const std::string now = nowIso(store);
  data::CoreRepository repos(open->db());
  const bool stuck = repos.decideCreditNote(id, approve ? "approved" : "declined", me.id, now, open->device(),
                                            note.empty() ? std::nullopt : std::optional<std::string>(note), now);
  const auto after = requestById(*open, store, id);
  if (!after) return refused(CREDIT_NOTE_GONE);
  // `stuck` is false when the decision did not take. The blocker explains why from the fresh row,
  // and the plain sentence covers a row for which it finds no reason.
  if (!stuck) return refused(creditNoteAnswerBlocker(*after).value_or("It could not be answered."));
  // The raiser is recorded as the staff member and the person answering as the approver. Declining
  // a request with reason "Damaged" and note "No receipt" ends the detail with "Damaged (No
  // receipt)".
  audit(*open, store, after->raisedById, approve ? "credit_note_approved" : "credit_note_declined", after->saleId,
        me.id,
        std::string(approve ? "Approved" : "Declined") + " a credit note the counter asked about: " + after->reason +
            (note.empty() ? "" : " (" + note + ")"));
  return json{{"ok", true}};
}

}  // namespace

json approveCreditNoteAction(state::Store& store, const json& args) { return answer(store, args, true); }
json declineCreditNoteAction(state::Store& store, const json& args) { return answer(store, args, false); }

json withdrawCreditNoteAction(state::Store& store, const json& args) {
  const auto st = store.state();
  if (!st->currentStaff) return refused(LOG_IN_FIRST);
  const auto open = openOf(store);
  if (!open) return refused(state::NO_BUSINESS_OPEN);
  const std::string id = creditNotesTextOf(at(args, 0));
  if (!requestById(*open, store, id)) return refused(CREDIT_NOTE_GONE);
  const data::Staff& me = *st->currentStaff;
  // The row decides whether the withdrawal holds, as in answer(): the result is kept, the row is
  // read again, and only a change that took is audited.
  const bool stuck = data::CoreRepository(open->db()).withdrawCreditNote(id, me.id, nowIso(store));
  const auto after = requestById(*open, store, id);
  if (!after) return refused(CREDIT_NOTE_GONE);
  if (!stuck) return refused(creditNoteWithdrawBlocker(*after).value_or("It could not be withdrawn."));
  audit(*open, store, me.id, "credit_note_withdrawn", after->saleId, std::nullopt,
        "Withdrew a credit note before it was issued: " + after->reason);
  return json{{"ok", true}};
}

json issueCreditNoteAction(state::Store& store, const json& args) {
  const auto place = correctionPlaceOf(store);
  const auto open = openOf(store);
  if (!place || !open) return refused(TILL_NOT_READY);
  const auto request = requestById(*open, store, creditNotesTextOf(at(args, 0)));
  if (!request) return refused(CREDIT_NOTE_GONE);
  // A request that is still asking, declined or otherwise not approved stops here, before the
  // approver is looked up.
  if (request->status != "approved") {
    return refused(creditNoteIssueBlocker(*request).value_or("It could not be issued."));
  }
  // Whoever approved it vouches for the refund when it is issued, so they must still be able to.
  data::CoreRepository repos(open->db());
  const auto decider = request->decidedById ? repos.staffById(*request->decidedById) : std::nullopt;
  // The approver is read from the database now, not trusted from the day of approval. Somebody
  // since made inactive, moved to another business or stripped of `approve` no longer counts.
  if (!decider || !decider->active || decider->businessId != open->businessId ||
      !data::hasPermission(&*decider, "approve")) {
    // Prefers the current staff name, then the name kept on the request, then a general phrase, so
    // the sentence has a subject even when the staff row is gone.
    const std::string name =
        decider ? decider->name : request->decidedByName.value_or("Whoever approved it");
    return refused(name +
                   " may no longer approve refunds, so it has not been issued. Withdraw it and have it approved again.");
  }
  std::vector<RefundLineRequest> lines;
  for (const auto& l : request->lines) lines.push_back({l.saleLineId, l.qtyMilli});
  RefundOutcome out;
  try {
    // The refund runs under the approver's authority at the cashier's place, with the lines,
    // reason and method stored on the request; nothing but the id is taken from the page. The
    // request's id goes along to tie the two together.
    out = issueRefund(open->db(), *place, request->saleId, lines, *decider, request->reason, request->refundMethod,
                      request->id);
  } catch (const std::exception& e) {
    return refused(state::caughtFailure("issueCreditNote", e));
  }
  // Written only once issueRefund has returned, so a refund that threw leaves no "refund" entry.
  // The cashier is the one who acted and the decider the one who approved.
  audit(*open, store, place->cashier.id, "refund", request->saleId, decider->id,
        request->reason + " - " + data::formatMinor(out.total) + " " + out.currency +
            ", from a credit note approved beforehand");
  // The refund already stands at this point. A failed stock refresh is therefore only logged:
  // answering with a refusal would tell the counter that no money went back and invite a second
  // try.
  try {
    store.refreshInventory();
  } catch (const std::exception& e) {
    std::cerr << "After a credit note the stock was not read again: " << e.what() << '\n';
  }
  return json{{"ok", true},
              {"approvedBy", decider->name},
              {"refundTotal", out.total},
              {"refundId", out.refundId},
              {"currency", out.currency}};
}

}  // namespace kestro::sales
