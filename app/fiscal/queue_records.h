// What the submission run reads of the database and the writes it makes there: the outstanding
// days, their waiting documents, and the callbacks that record each step's outcome.
//
// Plain data and functions; `FiscalService::drainCallbacks` answers callbacks bound to the
// service's database handle, which must outlive them. Each callback is one statement outside
// any transaction, so a run that ends part-way leaves every document it handled in its final
// state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::fiscal {

// A day the run has work on.
struct OutstandingDay {
  std::string id;
  std::int64_t fiscalDayNo = 0;
  std::string openedAt;  // local date-time text of the opening, as OpenDay sends it
  bool openConfirmed = false;
  bool closed = false;
  bool closeConfirmed = false;
  bool closeInitiated = false;             // CloseDay accepted; the gateway is reconciling
  std::optional<std::string> counters;     // the stored counters (minor units)
  std::optional<std::string> deviceSignature;
  std::optional<std::string> deviceSignatureHash;
  std::int64_t receiptCounter = 0;         // the day's documents that are not not_applicable
};

// A document of a day, as the run sends it.
struct QueuedDocument {
  std::string id;
  std::string fiscalDayId;
  std::int64_t receiptGlobalNo = 0;
  std::string status;
  std::int64_t submissionAttempts = 0;
  std::string payloadJson;
  std::optional<std::string> receiptHash;
  std::optional<std::string> deviceSignature;
  std::optional<std::string> previousReceiptHash;
  std::optional<std::string> creditedReceiptId;  // the gateway's id of the adjusted document
  bool adjustsAnotherReceipt = false;            // a credit or debit note
  // The last send of this document got no answer at all (no connection, a time limit), so the
  // gateway may hold it without our knowing. Only such a document may be taken as accepted
  // from the gateway's last receipt number; a refused one never is.
  bool lastSendUnanswered = false;
};

struct OutstandingWork {
  std::vector<OutstandingDay> days;                                  // by day number
  std::map<std::string, std::vector<QueuedDocument>> receiptsByDay;  // due documents, by global number
};

// The run's writes.
struct FiscalDrainCallbacks {
  std::function<void(const std::string& dayId)> markDayOpen;
  std::function<void(const std::string& id, const std::optional<std::string>& gatewayId,
                     const std::optional<std::string>& serverSignature, const std::optional<std::string>& serverDate,
                     const std::optional<std::string>& findingsJson)>
      markSubmitted;
  // unanswered: the send got no answer (status 0), kept so the next run knows.
  std::function<void(const std::string& id, const std::string& message, bool retryable, bool unanswered)> markFailed;
  std::function<void(const std::string& dayId, const std::optional<std::string>& serverSignature,
                     const std::optional<std::string>& serverDate)>
      markDayClosed;
  std::function<std::int64_t(const std::string& dayId)> unsubmittedCount;
  std::function<std::int64_t(const std::string& dayId, const std::string& text)> strandReceipts;
  std::function<void(const std::string& dayId, const std::string& message)> markDayCloseFailed;
  std::function<void(const std::string& dayId)> confirmDayClosed;
  std::function<void(const std::string& dayId, const std::string& code, const std::string& reason)> rejectDayClose;
  std::function<void(std::int64_t dayNo, const std::string& code, const std::string& reason)> rejectDayCloseByNumber;
  // Every waiting (pending, queued or rejected) document of the day, due or not, by global
  // number: what stranding looks at.
  std::function<std::vector<QueuedDocument>(const std::string& dayId)> waitingForDay;
};

// The note a send that got no answer leaves before the transport's own words; it is how the
// next run knows the gateway may already hold the document.
inline constexpr std::string_view NO_ANSWER_NOTE = "No answer from ZIMRA: ";

// `retryDelaySeconds`: min(2^n, 512) × 30 after n failed attempts.
std::int64_t retryDelaySeconds(std::int64_t attempts);
// `dueForRetry`: no failed attempt, or the delay has passed since the last attempt. An attempt
// time that does not read is taken as long past.
bool dueForRetry(std::int64_t attempts, const std::optional<std::string>& lastAttemptAt, std::int64_t nowMs);

}  // namespace kestro::fiscal
