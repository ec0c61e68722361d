// The fiscal service (`fiscal` in the service registry): records every sale, credit note and
// debit note as a numbered, hash-chained and signed fiscal document, and keeps the fiscal days
// with their counters and signed declarations.
//
// A FiscalService holds only the database handle it was built on and the clock; building it
// does no work. Built on a transaction's handle, every statement runs in that transaction, and
// its own multi-statement writes become savepoints of it. Like every service it is used from one
// thread at a time. Nothing here talks to the network: the submission queue sends later.
//
// The device key is handed in already unwrapped, as a SigningKey; it is never stored, logged or
// quoted in an error sentence here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/database.h"
#include "app/fiscal/fiscal_day.h"
#include "app/fiscal/queue_records.h"
#include "app/fiscal/receipt.h"

namespace kestro::fiscal {

// What the recording operations hand over (`fiscal.enqueue`).
struct FiscalEnqueueRequest {
  std::string businessId;
  std::string tillId;
  std::string saleId;
  std::optional<std::int64_t> deviceId;  // the till's fiscal device id, absent until entered
  FiscalDay fiscalDay;                   // the open day, from ensureOpenDay
  FiscalReceiptType receiptType = FiscalReceiptType::FiscalInvoice;
  std::string currency;
  std::int64_t totalCents = 0;
  TimePoint occurredAt;
  bool linesTaxInclusive = true;
  std::vector<ReceiptTax> taxes;
  std::vector<ReceiptLine> lines;
  std::vector<ReceiptPayment> payments;
  std::optional<BuyerData> buyer;
  std::optional<std::string> receiptNotes;
  std::optional<CreditDebitNote> creditedReceipt;
  std::shared_ptr<const SigningKey> privateKey;  // null: recorded unsigned
  SignatureEncoding signatureEncoding = SignatureEncoding::Der;
  std::optional<std::string> qrUrl;
};

// One `fiscal_receipt` row.
struct FiscalReceiptRecord {
  std::string id;
  std::string saleId;
  std::string businessId;
  std::string tillId;
  std::optional<std::string> fiscalDayId;
  std::string receiptType;
  std::int64_t receiptCounter = 0;
  std::int64_t receiptGlobalNo = 0;
  std::string invoiceNo;
  std::string receiptCurrency;
  std::int64_t receiptTotalCents = 0;
  std::string receiptDate;
  std::optional<std::string> previousReceiptHash;
  std::optional<std::string> receiptHash;
  std::optional<std::string> deviceSignature;
  std::optional<std::string> signatureHex;
  std::optional<std::string> qrData;
  std::optional<std::string> qrCode;
  std::string payloadJson;
  std::string status;
  std::int64_t submissionAttempts = 0;
  std::optional<std::string> lastAttemptAt;
  std::optional<std::string> submittedAt;
  std::optional<std::string> lastError;
  std::string createdAt;
  std::optional<std::string> fdmsReceiptId;
  std::optional<std::string> serverSignature;
  std::optional<std::string> serverDate;
  std::optional<std::string> zimraFindings;
};

struct SignUnsignedResult {
  std::int64_t signedCount = 0;
  std::int64_t unsubmittable = 0;  // made not_applicable
};

struct VerifiableReceipt {
  std::int64_t receiptGlobalNo = 0;
  std::string receiptDate;
  std::string signatureHex;
  std::optional<std::string> deviceSignature;
  std::optional<std::string> qrData;
  std::string invoiceNo;
  std::optional<std::int64_t> fiscalDayNo;
  bool dayClosed = false;  // confirmed closed by the gateway
};

struct CloseDayResult {
  std::int64_t receipts = 0;
  std::int64_t totalCents = 0;
  bool isSigned = false;
};

struct ResignResult {
  bool ok = false;
  std::string reason;  // empty when ok
};

struct DaySignatureDetail {
  std::int64_t fiscalDayNo = 0;
  std::string fiscalDayDate;
  std::string openedAt;
  std::string source;
  std::optional<std::string> storedHash;
  std::string recomputedHash;
  bool hashMatchesStored = false;
  std::optional<std::string> signature;
  std::vector<FiscalCounter> counters;
  std::string wireCounters;  // JSON text as CloseDay sends it
};

struct FiscalQueueSummary {
  std::int64_t pending = 0;   // pending + queued
  std::int64_t accepted = 0;  // accepted + submitted
  std::int64_t rejected = 0;
  std::optional<std::string> lastReceiptDate;
  std::optional<std::string> lastServerTime;
};

// The note on a document hashed against another device id (0 included) than the one it would be
// submitted under.
std::string issuedBeforeRegistrationNote(std::int64_t hashedDeviceId);

class FiscalService {
 public:
  static constexpr std::string_view KEY = "fiscal";

  explicit FiscalService(data::DbHandle& db, Clock clock = systemNow);
  FiscalService(const FiscalService&) = delete;
  FiscalService& operator=(const FiscalService&) = delete;

  // ---- Documents ----
  // Numbers, dates, chains, hashes, signs (with a key) and stores one document. Runs in the
  // caller's transaction (as a savepoint), after ensureOpenDay; any failure reaches the caller,
  // among them a FiscalError for a day of another till or one already closed. A document of no
  // device id is recorded not_applicable and numbered apart (receipt counters -1, -2, … with a
  // chain of their own), so the day's submittable documents count 1, 2, … and chain unbroken.
  FiscalReceiptRecord enqueue(const FiscalEnqueueRequest& request);
  std::optional<CreditDebitNote> creditReference(std::string_view saleId);
  OriginalTaxIds originalTaxIds(std::string_view saleId);
  std::optional<FiscalReceiptRecord> forSale(std::string_view saleId);
  // Signs the till's unsigned documents in global-number order, row by row (no transaction: a
  // failure stops it with the rows already signed kept). Without a key nothing is signed.
  SignUnsignedResult signUnsigned(std::string_view tillId, const SigningKey* privateKey,
                                  std::optional<std::string> qrUrl,
                                  std::optional<std::int64_t> deviceId,
                                  SignatureEncoding encoding);
  // Start-up repair of verification codes derived otherwise by older data; answers the rows
  // fixed. The first run checks every signed document and marks each till (its
  // `last_synced_at` holds the highest receipt number checked); later runs check only the
  // documents numbered after the mark. One transaction.
  std::int64_t repairVerificationCodes();
  std::vector<VerifiableReceipt> verifiableReceipts(std::string_view tillId, int limit = 10);

  // ---- Days ----
  std::optional<FiscalDay> openDay(std::string_view tillId);
  // The open day, opening the next one locally when there is none (in the caller's transaction).
  FiscalDay ensureOpenDay(std::string_view businessId, std::string_view tillId);
  // The local close: totals, counters recomputed, and the declaration signed when a key is given.
  // Throws FiscalError for a missing day or one already closed.
  CloseDayResult closeDay(std::string_view dayId, std::optional<std::int64_t> deviceId,
                          const SigningKey* privateKey, SignatureEncoding encoding);
  std::vector<FiscalCounter> countersForDay(std::string_view dayId);
  ResignResult resignDayDeclaration(std::string_view dayId, std::optional<std::int64_t> deviceId,
                                    const SigningKey* privateKey, SignatureEncoding encoding);
  std::optional<DaySignatureDetail> daySignatureDetail(std::string_view dayId,
                                                       std::optional<std::int64_t> deviceId);
  std::optional<FiscalDay> dayById(std::string_view dayId);
  std::vector<FiscalDay> listDays(std::string_view tillId, int limit = 30);
  // Documents of the day that are not not_applicable.
  std::int64_t receiptCountForDay(std::string_view dayId);
  // The day's documents recorded before registration (not_applicable): kept here, never declared.
  std::int64_t localOnlyCountForDay(std::string_view dayId);
  // The till's days closed locally and not yet confirmed closed by the gateway.
  std::int64_t unconfirmedDayCount(std::string_view tillId);
  void confirmDayClosed(std::string_view dayId);
  void recordDayCloseRejected(std::string_view dayId, std::string_view code, std::string_view reason);
  FiscalQueueSummary queueSummary(std::string_view tillId);
  // Keeps the gateway's newest reported time; answers whether it moved (it only moves forward).
  bool recordServerTime(std::string_view tillId, std::string_view dateText);

  // ---- The submission queue ----
  // The till's days, by number, that have a waiting (pending, queued or rejected) document or
  // are closed and not confirmed; and each one's waiting documents that are due now (clock).
  OutstandingWork outstanding(std::string_view tillId);
  // Every document of the day except not_applicable ones, by global number, whatever its status.
  std::vector<QueuedDocument> submittableForDay(std::string_view dayId);
  // The run's writes on this database (the till's days where one is found by number). The
  // callbacks hold this service; it must outlive them.
  FiscalDrainCallbacks drainCallbacks(std::string_view tillId);
  // A sentence for the till when the queue cannot move on by itself: a document the gateway
  // refused for good, or a close it refused; none otherwise.
  std::optional<std::string> queueStoppedReason(std::string_view tillId);

 private:
  data::DbHandle& db_;
  Clock clock_;
};

}  // namespace kestro::fiscal
