/*
 * Checks a proposed credit note against its sale and turns a stored request into sentences and
 * JSON. The check reads the sale, what is left to return and what was already refunded through the
 * handle it is given, then throws the first refusal or hands back merged lines with their total.
 * The other functions look no further than the request passed in and choose their words by its
 * status string. A caller must therefore put in the status as it stands now: a request whose time
 * has run out still counts as asking here until its status reads lapsed.
 */
#include "app/sales/credit_notes.h"

#include <algorithm>
#include <chrono>
#include <map>

#include <nlohmann/json.hpp>

#include "app/documents/documents.h"
#include "app/data/core_repository.h"
#include "app/data/money.h"
#include "app/data/rounding.h"
#include "app/fiscal/receipt.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

// Leaves by exception, so code after a failed check may rely on it: the sale and the iterators
// below are dereferenced without a second test.
[[noreturn]] void creditNotesRefuse(std::string_view sentence) { throw CorrectionRefused(std::string(sentence)); }

// An empty name counts as no name, so that a sentence does not begin with a gap.
std::string nameOr(const std::optional<std::string>& name, std::string_view otherwise) {
  return name && !name->empty() ? *name : std::string(otherwise);
}

// Keeps "not known" apart from "known but empty": no value becomes null, while an empty string
// stays an empty string.
json orNull(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

std::string timeText(const std::optional<std::string>& instant) {
  if (!instant) return "";
  return documents::fiscalDateText(*instant);
}

}  // namespace

std::string creditNoteStatusLabel(std::string_view status) {
  for (const auto& l : CREDIT_NOTE_STATUS_LABELS) {
    if (l.status == status) return std::string(l.label);
  }
  return std::string(status);
}

CheckedCreditNote checkCreditNoteLines(data::DbHandle& db, const std::string& businessId, const std::string& saleId,
                                       const std::vector<RefundLineRequest>& lines, const std::string& reason,
                                       const std::string& refundMethod, std::int64_t nowMs) {
  // A reason of spaces alone counts as none.
  if (base::trim(reason).empty()) creditNotesRefuse("Give the reason. It is printed on the credit note and sent to ZIMRA.");
  data::CoreRepository repos(db);
  const auto sale = repos.saleById(saleId);
  // A sale of another business gets the same answer as one that does not exist. The null test must
  // stay first, since the other two read through the optional.
  if (!sale || sale->businessId != businessId || sale->originalSaleId) {
    creditNotesRefuse("That is not a sale a credit note can be raised against.");
  }
  if (sale->status == "voided") creditNotesRefuse("That sale was voided, so there is nothing to return against it.");
  // Age is measured at the caller's nowMs, not at the machine's clock.
  if (!fiscal::withinCreditNoteMonths(sale->timestamp, fiscal::TimePoint(std::chrono::milliseconds(nowMs)))) {
    creditNotesRefuse(TOO_OLD_FOR_A_NOTE);
  }
  // The engine refuses any other method when the note is issued; saying so now keeps a request
  // from waiting at the counter for nothing.
  if (std::find(REFUND_METHODS.begin(), REFUND_METHODS.end(), refundMethod) == REFUND_METHODS.end()) {
    creditNotesRefuse("Choose how the refund is paid: cash, EcoCash, InnBucks, card or other.");
  }

  // Two sides of the same earlier refunds: the first gives the quantity still open on each line,
  // the second the money already given back for it.
  const auto returnable = returnableLines(db, saleId);
  const auto refunded = repos.refundedForLines(saleId);
  // One line asked for twice is one line of the sum: it must fit in what is left as a whole.
  std::vector<std::string> order;
  // The map sorts by line id, so `order` separately keeps the lines in the order they were first
  // asked for.
  std::map<std::string, std::int64_t> asked;
  for (const auto& l : lines) {
    // Skipped before the lookup, so a zero line is not refused even if its id is not on the sale.
    // What passes is above 0, so the running sum can only grow.
    if (l.qtyMilli <= 0) continue;
    const auto it = std::find_if(returnable.begin(), returnable.end(),
                                 [&](const ReturnableLine& r) { return r.line.id == l.saleLineId; });
    if (it == returnable.end()) creditNotesRefuse("A line on this credit note is not on that sale.");
    // A repeated id finds its existing entry and adds to it. With 1000 left, two requests for 600
    // pass at 600 and are refused at 1200.
    auto [at, fresh] = asked.emplace(l.saleLineId, 0);
    if (fresh) order.push_back(l.saleLineId);
    at->second += l.qtyMilli;
    if (at->second > it->returnableMilli) creditNotesRefuse("More is being returned than is left to return on that sale.");
  }
  if (order.empty()) creditNotesRefuse("Nothing selected to return");

  CheckedCreditNote out;
  out.sale = *sale;
  for (const auto& id : order) {
    const auto it = std::find_if(returnable.begin(), returnable.end(),
                                 [&](const ReturnableLine& r) { return r.line.id == id; });
    const std::int64_t qty = asked[id];
    std::int64_t returnedGross = 0;
    if (auto done = refunded.find(id); done != refunded.end()) returnedGross = done->second.gross;
    // The share is taken of the money still open, not of the original total. A line of 1000 with
    // 250 refunded and a quantity of 3000 left gives 750 * 1000 / 3000 = 250 for a return of 1000.
    // Returning all that is left yields the whole remainder, so no rounding difference stays
    // behind. The divisor is above 0, because an accepted quantity is at least 1 and no more than
    // it.
    out.total += data::mulDiv(it->line.lineTotal - returnedGross, qty, it->returnableMilli);
    out.lines.push_back({id, it->line.productId, qty});
  }
  return out;
}

// An asking request passes, and so does a status not named here, because the fall-through means
// "no objection".
std::optional<std::string> creditNoteAnswerBlocker(const data::CreditNoteRequest& r) {
  const std::string decider = nameOr(r.decidedByName, "Somebody");
  if (r.status == "approved") {
    return decider + " already approved it" + (r.decidedDeviceName ? " at " + *r.decidedDeviceName : "") + ".";
  }
  if (r.status == "declined") return decider + " already declined it.";
  if (r.status == "lapsed") {
    return "Nobody answered it within five minutes, so it lapsed. The cashier can ask again or take a PIN.";
  }
  if (r.status == "withdrawn") return nameOr(r.withdrawnByName, "Somebody") + " withdrew it.";
  if (r.status == "issued") return "It has already been issued.";
  return std::nullopt;
}

// Differs from the answer check in two states: approved passes here and asking is held back.
std::optional<std::string> creditNoteIssueBlocker(const data::CreditNoteRequest& r) {
  const std::string decider = nameOr(r.decidedByName, "Somebody");
  if (r.status == "asking") return "It is still waiting for a desk to approve it.";
  if (r.status == "declined") {
    return decider + " declined it" + (r.declineNote && !r.declineNote->empty() ? ": " + *r.declineNote : "") + ".";
  }
  if (r.status == "lapsed") return "Nobody approved it within five minutes, so it lapsed. Ask again, or take a PIN.";
  if (r.status == "withdrawn") return nameOr(r.withdrawnByName, "Somebody") + " withdrew it, so it cannot be issued.";
  if (r.status == "issued") return "It has already been issued.";
  return std::nullopt;
}

// Both asking and approved requests pass, so an approval can still be taken back until the note is
// issued.
std::optional<std::string> creditNoteWithdrawBlocker(const data::CreditNoteRequest& r) {
  if (r.status == "declined") return "It was declined, so it will not be issued anyway.";
  if (r.status == "lapsed") return "It lapsed, so it will not be issued anyway.";
  if (r.status == "withdrawn") return "It has already been withdrawn.";
  if (r.status == "issued") return "It has already been issued at the counter, so it can no longer be withdrawn.";
  return std::nullopt;
}

// No name at all means nobody acted; a name that is present but empty means somebody did whose
// name is not known.
std::string whoWhere(const std::optional<std::string>& name, const std::optional<std::string>& desk) {
  if (!name) return "-";
  return nameOr(name, "Somebody") + " at " + (desk ? *desk : std::string("the counter"));
}

// Asking and approved have no outcome yet and fall through to their plain label.
std::string creditNoteOutcome(const data::CreditNoteRequest& r) {
  if (r.status == "issued") {
    return "Issued by " + nameOr(r.issuedByName, "the cashier") + (r.issuedAt ? " on " + timeText(r.issuedAt) : "");
  }
  if (r.status == "withdrawn") {
    return "Withdrawn by " + nameOr(r.withdrawnByName, "somebody") +
           (r.withdrawnAt ? " on " + timeText(r.withdrawnAt) : "");
  }
  if (r.status == "declined") {
    return "Declined by " + nameOr(r.decidedByName, "somebody") +
           (r.declineNote && !r.declineNote->empty() ? ": " + *r.declineNote : "");
  }
  if (r.status == "lapsed") return "Nobody at a desk answered in time";
  return creditNoteStatusLabel(r.status);
}

// Amounts go out twice, as minor units to calculate with and as text to show. The currency comes
// from the caller and is used for the text as well. With no sale timestamp, saleTimestamp is null
// but saleTime is an empty string.
json creditNoteJson(const data::CreditNoteRequest& r, const std::string& currency) {
  json lines = json::array();
  // The key says qty, but the number is qtyMilli, passed on unscaled.
  for (const auto& l : r.lines) lines.push_back({{"saleLineId", l.saleLineId}, {"productId", l.productId}, {"qty", l.qtyMilli}});
  return json{{"id", r.id},
              {"saleId", r.saleId},
              {"saleTimestamp", orNull(r.saleTimestamp)},
              {"saleTime", timeText(r.saleTimestamp)},
              {"saleTotalMinor", r.saleTotalMinor ? json(*r.saleTotalMinor) : json(nullptr)},
              {"currency", currency},
              {"lines", lines},
              {"reason", r.reason},
              {"refundMethod", r.refundMethod},
              {"refundMethodLabel", documents::paymentMethodLabel(r.refundMethod)},
              {"totalMinor", r.totalMinor},
              {"amount", data::formatMoney(r.totalMinor, currency)},
              {"status", r.status},
              {"statusLabel", creditNoteStatusLabel(r.status)},
              {"raisedById", orNull(r.raisedById)},
              {"raisedByName", orNull(r.raisedByName)},
              {"raisedAt", orNull(r.raisedAt)},
              {"raisedDeviceName", orNull(r.raisedDeviceName)},
              {"expiresAt", orNull(r.expiresAt)},
              {"decidedById", orNull(r.decidedById)},
              {"decidedByName", orNull(r.decidedByName)},
              {"decidedAt", orNull(r.decidedAt)},
              {"decidedDeviceName", orNull(r.decidedDeviceName)},
              {"declineNote", orNull(r.declineNote)},
              {"withdrawnByName", orNull(r.withdrawnByName)},
              {"withdrawnAt", orNull(r.withdrawnAt)},
              {"refundId", orNull(r.refundId)},
              {"issuedByName", orNull(r.issuedByName)},
              {"issuedAt", orNull(r.issuedAt)}};
}

}  // namespace kestro::sales
