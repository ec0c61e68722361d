// The store actions `voidSale`, `refundSale` and `issueDebitNote`: the checks a person at the
// till meets first (the till ready, what was asked for, the approver's PIN), then the
// correction itself, then its audit record and stock on hand read again.
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/fiscal/ui/fiscal_module.h"
#include "app/sales/corrections.h"
#include "app/sales/ui/corrections_actions.h"
#include "app/data/money.h"
#include "app/state/audit.h"
#include "app/state/failure_sentence.h"
#include "app/state/login.h"
#include "base/text.h"

namespace kestro::sales {

using nlohmann::json;

// Gathers from one state snapshot who, where and when a correction is made. Without a business,
// branch, till or signed-in person it answers nullopt, which each action turns into
// TILL_NOT_READY. An open shift is not required: shiftId simply stays unset.
std::optional<CorrectionPlace> correctionPlaceOf(state::Store& store) {
  const auto st = store.state();
  const state::LoadedContext& loaded = st->loaded();
  if (!st->ctx || !loaded.business || !loaded.branch || !loaded.till || !st->currentStaff) return std::nullopt;
  CorrectionPlace place;
  place.business = *loaded.business;
  place.branchId = loaded.branch->id;
  place.till = loaded.till->till;
  place.signingKey = loaded.slots.get(fiscal::SIGNING_KEY);
  place.cashier = *st->currentStaff;
  if (st->shift) place.shiftId = st->shift->id;
  place.nowMs = store.clock().now();
  return place;
}

namespace {

constexpr std::size_t MAX_LINES = 500;
constexpr std::size_t MAX_REASON = 500;

// Returns a reference, so the null fallback is static to outlive the call. A missing argument
// reads as null instead of throwing.
const json& correctionsAt(const json& args, std::size_t i) {
  static const json none;
  return args.is_array() && i < args.size() ? args[i] : none;
}

// A missing or non-text argument becomes "", so the actions' own checks decide what an absent PIN
// or reason means.
std::string textAt(const json& args, std::size_t i) {
  const json& v = correctionsAt(args, i);
  return v.is_string() ? v.get<std::string>() : std::string();
}

json correctionsRefused(std::string_view error) { return json{{"ok", false}, {"error", std::string(error)}}; }


// Line requests read from the page: at most MAX_LINES, each {saleLineId, <amountKey>: integer}.
template <class Request>
std::vector<Request> linesFrom(const json& given, const char* amountKey) {
  // Unreadable entries are skipped without counting towards the limit, and readable ones past it
  // are dropped, not refused. Zero and negative amounts pass through; the callers only insist that
  // at least one is positive. Both request types must take the id first and the amount second.
  std::vector<Request> out;
  if (!given.is_array()) return out;
  for (const auto& l : given) {
    if (out.size() >= MAX_LINES) break;
    if (!l.is_object()) continue;
    const auto id = l.find("saleLineId");
    const auto amount = l.find(amountKey);
    // A whole number is required: 2 is kept, 1.5 or "2" drops the line.
    if (id == l.end() || !id->is_string() || amount == l.end() || !amount->is_number_integer()) continue;
    out.push_back({id->get<std::string>(), amount->get<std::int64_t>()});
  }
  return out;
}

// Records the cashier as the one who acted and the approver separately. The entry hangs on the
// sale's id, not on that of the refund or note, and is written only after the correction has
// returned, so a refused one leaves no entry.
void correctionsAudit(state::Store& store, const CorrectionPlace& place, std::string action, const std::string& saleId,
           const data::Staff& approver, std::string detail) {
  const auto st = store.state();
  state::LegacyAuditEntry entry;
  entry.action = std::move(action);
  entry.entity = "sale";
  entry.entityId = saleId;
  entry.approvedById = approver.id;
  entry.detail = std::move(detail);
  state::writeLegacyAudit(st->ctx, place.business.id, place.cashier.id, entry, store.clock());
}

void afterCommit(state::Store& store) {
  // The document is stored: failing to read stock again must not report it as undone.
  try {
    store.refreshInventory();
  } catch (const std::exception& e) {
    std::cerr << "After a correction the stock was not read again: " << e.what() << '\n';
  }
}

}  // namespace

// Arguments by position: sale id, approver's PIN, reason. The reason may be empty here, unlike for
// a debit note. PinWait and CorrectionRefused become refusals with their own sentence; other
// exceptions go up to the caller.
json voidSaleAction(state::Store& store, const json& args) {
  const auto place = correctionPlaceOf(store);
  if (!place) return correctionsRefused(TILL_NOT_READY);
  const std::string saleId = textAt(args, 0);
  const std::string reason = base::trimmed(textAt(args, 2)).substr(0, MAX_REASON);
  std::optional<data::Staff> approver;
  try {
    approver = state::verifyManager(store, textAt(args, 1));
  } catch (const state::PinWait& e) {
    return correctionsRefused(e.what());
  }
  if (!approver) return correctionsRefused(NOT_AN_APPROVER);
  VoidOutcome out;
  try {
    out = voidSale(store.state()->ctx->db(), *place, saleId, *approver, reason);
  } catch (const CorrectionRefused& e) {
    return correctionsRefused(e.what());
  }
  correctionsAudit(store, *place, "void", saleId, *approver, reason);
  afterCommit(store);
  json result{{"ok", true}, {"approvedBy", approver->name}};
  // Present only when the void produced a credit note, so the page must treat the key as optional.
  if (out.creditNoteId) result["creditNoteId"] = *out.creditNoteId;
  return result;
}

// Arguments by position: sale id, lines, approver's PIN, reason, method. "qty" goes into qtyMilli
// unscaled, so the page sends thousandths: 1500 is one and a half units.
json refundSaleAction(state::Store& store, const json& args) {
  const auto place = correctionPlaceOf(store);
  if (!place) return correctionsRefused(TILL_NOT_READY);
  const std::string saleId = textAt(args, 0);
  const auto lines = linesFrom<RefundLineRequest>(correctionsAt(args, 1), "qty");
  // Comes before the PIN, so an empty request is refused without calling on an approver. none_of
  // is true for an empty list as well: no lines, or quantities 0 and 0, are refused, while 0 and
  // 1000 go on together.
  if (std::none_of(lines.begin(), lines.end(), [](const auto& l) { return l.qtyMilli > 0; })) {
    return correctionsRefused("Nothing selected to return");
  }
  const std::string reason = base::trimmed(textAt(args, 3)).substr(0, MAX_REASON);
  const std::string method = textAt(args, 4);
  // One try covers the approval and the refund, so any std::exception, not just a refused
  // correction, is answered as a sentence from caughtFailure.
  try {
    const auto approver = state::verifyManager(store, textAt(args, 2));
    if (!approver) return correctionsRefused(NOT_AN_APPROVER);
    const RefundOutcome out =
        issueRefund(store.state()->ctx->db(), *place, saleId, lines, *approver, reason, method);
    correctionsAudit(store, *place, "refund", saleId, *approver,
          reason + " - " + data::formatMinor(out.total) + " " + out.currency);
    afterCommit(store);
    return json{{"ok", true}, {"approvedBy", approver->name}, {"refundTotal", out.total}, {"refundId", out.refundId}};
  } catch (const std::exception& e) {
    return correctionsRefused(state::caughtFailure("refundSale", e));
  }
}

json issueDebitNoteAction(state::Store& store, const json& args) {
  const auto place = correctionPlaceOf(store);
  if (!place) return correctionsRefused(TILL_NOT_READY);
  const std::string saleId = textAt(args, 0);
  const std::string reason = base::trimmed(textAt(args, 3)).substr(0, MAX_REASON);
  // Tested after trimming, so a reason of spaces alone is refused too, before the lines or the PIN
  // are looked at.
  if (reason.empty()) return correctionsRefused("A debit note needs a reason - ZIMRA requires it on the document.");
  const auto lines = linesFrom<DebitLineRequest>(correctionsAt(args, 1), "amount");
  if (std::none_of(lines.begin(), lines.end(), [](const auto& l) { return l.amount > 0; })) {
    return correctionsRefused("Nothing to charge");
  }
  std::optional<data::Staff> approver;
  try {
    approver = state::verifyManager(store, textAt(args, 2));
  } catch (const state::PinWait& e) {
    return correctionsRefused(e.what());
  }
  if (!approver) return correctionsRefused(NOT_AN_APPROVER);
  DebitOutcome out;
  try {
    out = issueDebitNote(store.state()->ctx->db(), *place, saleId, lines, *approver, reason, textAt(args, 4));
  } catch (const CorrectionRefused& e) {
    return correctionsRefused(e.what());
  }
  // Filed under the action "price_override", so the "Debit note: " prefix in the detail is what
  // tells a reader which document it was.
  correctionsAudit(store, *place, "price_override", saleId, *approver,
        "Debit note: " + reason + " - " + data::formatMoney(out.total, out.currency));
  // No stock is read again here, unlike after a void or refund: the request carries amounts to
  // charge, not quantities.
  return json{{"ok", true}, {"approvedBy", approver->name}, {"total", out.total}, {"noteId", out.noteId}};
}

}  // namespace kestro::sales
