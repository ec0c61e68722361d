// The submission run: opens each waiting fiscal day at the gateway, submits its documents one at
// a time in global-number order, sends the close once nothing of the day is left waiting, and
// follows the gateway's reconciliation of the close until it is confirmed or refused.
//
// `drainFiscalQueue` blocks on the client for each call and writes through the callbacks only;
// it is run by one caller at a time per database (the store's `submitFiscalQueue` is single
// flight). Failures worth trying later (no connection, a busy gateway) end the run at once and
// leave every untried document as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fiscal/device_identity.h"
#include "app/fiscal/gateway_client.h"
#include "app/fiscal/queue_records.h"

namespace kestro::fiscal {

struct StrandedCount {
  std::int64_t fiscalDayNo = 0;
  std::int64_t count = 0;
};

struct BlockedByFailedClose {
  std::int64_t fiscalDayNo = 0;
  std::string code;
  std::string reason;
};

struct FiscalDrainResult {
  std::int64_t submitted = 0;
  std::int64_t failed = 0;
  bool offline = false;  // no connection
  std::int64_t daysOpened = 0;
  std::int64_t daysClosed = 0;
  bool awaitingClose = false;  // the gateway asked to wait
  std::int64_t recoveredDays = 0;      // days the gateway already had open
  std::int64_t recoveredReceipts = 0;  // documents the gateway already held
  std::vector<StrandedCount> stranded;
  std::int64_t flagged = 0;  // accepted documents graded Red or Grey
  std::int64_t daysCloseRejected = 0;
  std::optional<BlockedByFailedClose> blockedByFailedClose;
  std::optional<std::string> unavailable;  // the till is not registered
};

struct DayCloseState {
  std::string state;  // "closed", "pending", "failed" or "unknown"
  std::optional<std::string> code;
  std::optional<std::string> reason;
};

// The reason shown for a refused close's `DayCloseErrorCode`; any other code gives the sentence
// for an unrecognised refusal.
std::string dayCloseReason(std::string_view code);

// How the gateway's status reads for one day (`dayCloseState`).
DayCloseState dayCloseState(std::int64_t fiscalDayNo, const GatewayStatus& status);

struct ShapeFinding {
  std::string code;
  std::string message;
};
// `checkReceiptShape`: the local checks a submission body must pass before it is sent.
// applicableTaxes: the stored tax table, none when none is stored.
std::vector<ShapeFinding> checkReceiptShape(std::string_view submissionBodyJson,
                                            const std::optional<std::vector<ApplicableTax>>& applicableTaxes);

inline constexpr std::string_view WAITING_FOR_CREDITED_RECEIPT =
    "Waiting for the invoice this credits to be accepted by FDMS first.";
std::string strandedNote(std::int64_t fiscalDayNo);

FiscalDrainResult drainFiscalQueue(FdmsClient& client, const std::vector<OutstandingDay>& days,
                                   const std::map<std::string, std::vector<QueuedDocument>>& receiptsByDay,
                                   const FiscalDrainCallbacks& callbacks,
                                   const std::optional<std::vector<ApplicableTax>>& applicableTaxes);

}  // namespace kestro::fiscal
