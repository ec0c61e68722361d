// Closing a fiscal day together with the till's last shift, and carrying the till's counters
// forward to where the gateway is: the offer, the outcome's sentence, and the pure rules behind
// the store actions `closeFiscalDayWithShift` and `resyncFiscalCounters`.
//
// Everything here is pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fiscal/submission_queue.h"

namespace kestro::fiscal {

struct FiscalCloseOffer {
  std::string kind = "none";  // "none", "auto" or "ask"
  std::optional<std::string> why;
  std::optional<std::int64_t> dayNo;
};

// registered: the till has a device id and certificate; openDayNo: its open day, if any;
// setting: the business's `fiscal_close_with_shift`; otherOpenShifts: the names of the other
// people whose shifts are still open on the till.
FiscalCloseOffer fiscalCloseOffer(bool registered, std::optional<std::int64_t> openDayNo, std::string_view setting,
                                  const std::vector<std::string>& otherOpenShifts);

struct FiscalCloseOutcome {
  std::string state = "nothing";  // closed, sent, queued, refused, kept_open or nothing
  std::optional<std::int64_t> dayNo;
  std::int64_t sent = 0;
  std::int64_t waiting = 0;
  std::optional<std::string> code;
  std::optional<std::string> why;
};

// Why a day stays open after the run that was to empty it.
std::string keptOpenReason(const FiscalDrainResult& run);
// The sentence noted on the shift's Z record and audited.
std::string fiscalCloseLine(const FiscalCloseOutcome& outcome);
// "The fiscal day stays open while <name>'s shift and <name>'s shift on this till is open."
std::string shiftsStillOpenReason(const std::vector<std::string>& names);

struct TillNumbers {
  std::int64_t nextReceiptGlobalNo = 1;
  std::int64_t nextFiscalDayNo = 1;
  std::int64_t nextInvoiceNo = 1;
};

struct CounterResync {
  TillNumbers next;
  std::vector<std::string> changes;  // "next receipt number moved to <n>", …
  bool changed() const { return !changes.empty(); }
};

// Raises the next numbers past what the gateway reports; nothing ever moves down.
CounterResync resyncCounters(const TillNumbers& current, const GatewayStatus& status);
std::string resyncMessage(const CounterResync& resync);

}  // namespace kestro::fiscal
