/*
 * Decides whether a fiscal day may be closed along with a shift, words the result for the user,
 * and moves the till's numbers forward to match the gateway. The functions share no state: an
 * offer's inputs, a drain run or an outcome comes in as a value, and a decision or a sentence goes
 * out. resyncCounters returns the new numbers with a list of what moved, and resyncMessage reads
 * only that list.
 */
#include "app/fiscal/day_close.h"

#include <algorithm>

namespace kestro::fiscal {

// Kind "none" without a reason means there is nothing to tell the user; other shifts still open on
// the till give "none" with a reason.
FiscalCloseOffer fiscalCloseOffer(bool registered, std::optional<std::int64_t> openDayNo, std::string_view setting,
                                  const std::vector<std::string>& otherOpenShifts) {
  FiscalCloseOffer offer;
  if (!registered || !openDayNo || setting == "never") return offer;
  if (!otherOpenShifts.empty()) {
    offer.why = otherOpenShifts.size() == 1
                    ? "The fiscal day stays open: " + otherOpenShifts.front() +
                          "'s shift on this till is still open. It is offered when the last one closes."
                    : "The fiscal day stays open: " + std::to_string(otherOpenShifts.size()) +
                          " other shifts on this till are still open. It is offered when the last one closes.";
    return offer;
  }
  // Since "never" has already returned, every setting but "always" ends here as "ask", an empty or
  // unknown one included.
  offer.kind = setting == "always" ? "auto" : "ask";
  offer.dayNo = openDayNo;
  return offer;
}

// The first cause that holds is the one told, so a run that was offline and also had 2 failures
// speaks only of the connection.
std::string keptOpenReason(const FiscalDrainResult& run) {
  if (run.unavailable) return *run.unavailable;
  if (run.offline) {
    return "There is no connection to ZIMRA. Close the day once the till is online again; nothing is lost while it "
           "waits.";
  }
  if (run.awaitingClose) {
    return "ZIMRA asked the till to wait while it finishes an earlier day. Try again in a few minutes.";
  }
  if (run.failed > 0) {
    return "ZIMRA did not accept " + std::to_string(run.failed) +
           " of them. Open Fiscalisation to see why before the day is closed.";
  }
  return "They have not been accepted yet. Try again in a few minutes.";
}

std::string shiftsStillOpenReason(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += " and ";
    joined += names[i] + "'s shift";
  }
  return "The fiscal day stays open while " + joined + " on this till is open.";
}

std::string fiscalCloseLine(const FiscalCloseOutcome& o) {
  const std::string n = o.dayNo ? std::to_string(*o.dayNo) : std::string("?");
  if (o.state == "closed") return "Fiscal day " + n + " closed with ZIMRA.";
  if (o.state == "sent") {
    return "Fiscal day " + n + " closed and sent to ZIMRA, which is reconciling it. The till checks again by itself.";
  }
  if (o.state == "queued") {
    return "Fiscal day " + n + " closed and signed on the till. The close goes to ZIMRA as soon as the till is online.";
  }
  if (o.state == "refused") {
    return "ZIMRA refused to close fiscal day " + n + (o.code && !o.code->empty() ? " (" + *o.code + ")" : "") +
           ". Open Fiscalisation to see why.";
  }
  if (o.state == "kept_open") {
    return "Fiscal day " + n + " kept open: " + std::to_string(o.waiting) +
           (o.waiting == 1 ? " receipt is" : " receipts are") + " still waiting. " + o.why.value_or("");
  }
  // The state "nothing", or one not listed above, has only the given reason to show, and gives an
  // empty line without one.
  return o.why.value_or("");
}

CounterResync resyncCounters(const TillNumbers& current, const GatewayStatus& status) {
  CounterResync r;
  r.next = current;
  // A last number of 0 counts as a report and gives 1; an absent or negative one is ignored. With
  // 120 next here, a last number of 130 gives 131, while 100 leaves 120.
  if (status.lastReceiptGlobalNo && *status.lastReceiptGlobalNo >= 0) {
    r.next.nextReceiptGlobalNo = std::max(current.nextReceiptGlobalNo, *status.lastReceiptGlobalNo + 1);
  }
  if (status.lastFiscalDayNo && *status.lastFiscalDayNo >= 0) {
    r.next.nextFiscalDayNo = std::max(current.nextFiscalDayNo, *status.lastFiscalDayNo + 1);
  }
  // Works from the receipt number already raised above, so the next invoice number never falls
  // below it: 125 becomes 131 when receipts move to 131, while 140 stays 140.
  r.next.nextInvoiceNo = std::max(current.nextInvoiceNo, r.next.nextReceiptGlobalNo);
  if (r.next.nextReceiptGlobalNo != current.nextReceiptGlobalNo) {
    r.changes.push_back("next receipt number moved to " + std::to_string(r.next.nextReceiptGlobalNo));
  }
  if (r.next.nextFiscalDayNo != current.nextFiscalDayNo) {
    r.changes.push_back("next fiscal day moved to " + std::to_string(r.next.nextFiscalDayNo));
  }
  if (r.next.nextInvoiceNo != current.nextInvoiceNo) {
    r.changes.push_back("next invoice number moved to " + std::to_string(r.next.nextInvoiceNo));
  }
  return r;
}

std::string resyncMessage(const CounterResync& resync) {
  if (!resync.changed()) return "Counters already in step with ZIMRA; nothing changed.";
  std::string joined;
  for (const auto& c : resync.changes) joined += (joined.empty() ? "" : ", ") + c;
  return "Resynchronised with ZIMRA: " + joined + ".";
}

}  // namespace kestro::fiscal
