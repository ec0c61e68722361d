/*
 * Records a till's fiscal documents and the fiscal days they belong to. A document needs an open
 * day, which ensureOpenDay supplies; enqueue then numbers, dates, chains, signs and stores it with
 * a frozen payload. closeDay works the counters out from those payloads and signs the declaration,
 * after which confirmDayClosed or recordDayCloseRejected stores the gateway's answer. Documents
 * recorded without a key are signed later by signUnsigned from the same stored facts. The hash
 * chain and the signatures hold only while payloads, numbers and dates stay as first written.
 */
#include "app/fiscal/fiscal_service.h"

#include <algorithm>
#include <cctype>

#include "app/data/ids.h"
#include "app/data/speed_structures.h"
#include "app/fiscal/decimal.h"
#include "app/fiscal/receipt_error.h"
#include "app/fiscal/receipt_vat_speed.h"
#include "base/base64.h"
#include "base/text.h"

namespace kestro::fiscal {

using data::DbHandle;
using data::Params;
using data::Row;
using data::Value;

namespace {

// receiptOf looks its values up by these column names, so a new field has to be added both here
// and there. The same holds for kDayColumns and dayOf.
constexpr const char* kReceiptColumns =
    "id, sale_id, business_id, till_id, fiscal_day_id, receipt_type, receipt_counter, "
    "receipt_global_no, invoice_no, receipt_currency, receipt_total_cents, receipt_date, "
    "previous_receipt_hash, receipt_hash, device_signature, signature_hex, qr_data, qr_code, "
    "payload_json, status, submission_attempts, last_attempt_at, submitted_at, last_error, "
    "created_at, fdms_receipt_id, server_signature, server_date, zimra_findings";

constexpr const char* kDayColumns =
    "id, business_id, till_id, fiscal_day_no, opened_at, closed_at, status, open_confirmed, "
    "close_confirmed, closing_totals_json, last_error, counters_json, device_signature, "
    "device_signature_hash, server_signature, server_date, close_initiated_at, close_error_code";

Value text(std::string_view s) { return Value(std::string(s)); }
// A missing value is stored as SQL NULL, while an empty string stays an empty string. The COALESCE
// updates below depend on this: NULL keeps the stored value, but an empty string would replace it.
Value optText(const std::optional<std::string>& s) { return s ? Value(*s) : data::null(); }

FiscalReceiptRecord receiptOf(const Row& r) {
  FiscalReceiptRecord x;
  x.id = r.text("id");
  x.saleId = r.text("sale_id");
  x.businessId = r.text("business_id");
  x.tillId = r.text("till_id");
  x.fiscalDayId = r.optText("fiscal_day_id");
  x.receiptType = r.text("receipt_type");
  x.receiptCounter = r.integer("receipt_counter");
  x.receiptGlobalNo = r.integer("receipt_global_no");
  x.invoiceNo = r.text("invoice_no");
  x.receiptCurrency = r.text("receipt_currency");
  x.receiptTotalCents = r.integer("receipt_total_cents");
  x.receiptDate = r.text("receipt_date");
  x.previousReceiptHash = r.optText("previous_receipt_hash");
  x.receiptHash = r.optText("receipt_hash");
  x.deviceSignature = r.optText("device_signature");
  x.signatureHex = r.optText("signature_hex");
  x.qrData = r.optText("qr_data");
  x.qrCode = r.optText("qr_code");
  x.payloadJson = r.text("payload_json");
  x.status = r.text("status");
  x.submissionAttempts = r.integer("submission_attempts");
  x.lastAttemptAt = r.optText("last_attempt_at");
  x.submittedAt = r.optText("submitted_at");
  x.lastError = r.optText("last_error");
  x.createdAt = r.text("created_at");
  x.fdmsReceiptId = r.optText("fdms_receipt_id");
  x.serverSignature = r.optText("server_signature");
  x.serverDate = r.optText("server_date");
  x.zimraFindings = r.optText("zimra_findings");
  return x;
}

FiscalDay dayOf(const Row& r) {
  FiscalDay d;
  d.id = r.text("id");
  d.businessId = r.text("business_id");
  d.tillId = r.text("till_id");
  d.fiscalDayNo = r.integer("fiscal_day_no");
  d.openedAt = r.text("opened_at");
  d.closedAt = r.optText("closed_at");
  d.status = r.text("status");
  d.openConfirmed = r.integer("open_confirmed") != 0;
  d.closeConfirmed = r.integer("close_confirmed") != 0;
  d.closingTotalsJson = r.optText("closing_totals_json");
  d.lastError = r.optText("last_error");
  d.countersJson = r.optText("counters_json");
  d.deviceSignature = r.optText("device_signature");
  d.deviceSignatureHash = r.optText("device_signature_hash");
  d.serverSignature = r.optText("server_signature");
  d.serverDate = r.optText("server_date");
  d.closeInitiatedAt = r.optText("close_initiated_at");
  d.closeErrorCode = r.optText("close_error_code");
  return d;
}

std::optional<FiscalDay> findDay(DbHandle& db, std::string_view dayId) {
  const auto row = db.queryOne(std::string("SELECT ") + kDayColumns + " FROM fiscal_day WHERE id = ?1",
                               {text(dayId)});
  if (!row) return std::nullopt;
  return dayOf(*row);
}

// The local date of a day's opening instant ("YYYY-MM-DD").
std::string dayDateOf(const FiscalDay& day) {
  // The instant is converted to local time before its date is taken, because near midnight the
  // date written in the text can differ from the local one. This date goes into the signed
  // declaration, so closing, re-signing and checking a day all get it from here. Text that cannot
  // be read as an instant gives its first ten characters.
  if (auto opened = readInstant(day.openedAt)) return localDateText(localDateTimeOf(*opened));
  return day.openedAt.substr(0, 10);
}

// Works the counters out from the frozen payloads of the day's documents. Those marked
// not_applicable are left out, because they can never be submitted and the declaration must match
// what the gateway receives.
std::vector<FiscalCounter> countersOf(DbHandle& db, std::string_view dayId) {
  const auto rows = db.query(
      "SELECT invoice_no, receipt_type, receipt_currency, payload_json FROM fiscal_receipt "
      "WHERE fiscal_day_id = ?1 AND status <> 'not_applicable' ORDER BY receipt_global_no",
      {text(dayId)});
  std::vector<CounterDocument> docs;
  docs.reserve(rows.size());
  for (const auto& r : rows) {
    auto facts = readPayloadFacts(r.text("payload_json"));
    if (!facts) {
      // Skipping the document would declare less than was recorded, so the whole calculation
      // stops. In closeDay this exception comes before the day is updated, so the day is not
      // marked closed.
      throw FiscalError("The fiscal document " + r.text("invoice_no") +
                        " cannot be read, so the day's counters cannot be worked out.");
    }
    // The taxes and payments are moved out of facts, which is not used again. A stored type name
    // that does not parse is counted as a FiscalInvoice.
    docs.push_back(CounterDocument{
        parseReceiptType(r.text("receipt_type")).value_or(FiscalReceiptType::FiscalInvoice),
        r.text("receipt_currency"), std::move(facts->taxes), std::move(facts->payments)});
  }
  return dayCounters(docs);
}

// Both values are base64 and come from the same source text: the hash is its SHA-256, and the
// signature is made over the text itself, not over the hash string.
struct DeclarationSignature {
  std::string hash;
  std::string signature;
};

DeclarationSignature signDay(std::int64_t deviceId, const FiscalDay& day,
                     const std::vector<FiscalCounter>& counters, const SigningKey& key,
                     SignatureEncoding encoding) {
  // The source depends on the device id, the day number, the local opening date and the counters,
  // so a change to any of them gives another hash. daySignatureDetail rebuilds the same text to
  // check a stored declaration.
  const std::string source = daySignatureSource(deviceId, day.fiscalDayNo, dayDateOf(day), counters);
  return DeclarationSignature{sha256Base64(source),
                      base::encodeBase64(signText(source, key, encoding))};
}

bool blank(const std::optional<std::string>& s) { return isBlank(s); }

}  // namespace

// The text ends up in last_error of documents marked not_applicable. The id named is the one the
// document was hashed with, not the till's present one; 0 stands for a document hashed without a
// device id.
std::string issuedBeforeRegistrationNote(std::int64_t hashedDeviceId) {
  return "Issued before device registration (hashed against device " +
         std::to_string(hashedDeviceId) +
         "), so it cannot be submitted to FDMS. Signed for local audit only.";
}

FiscalService::FiscalService(DbHandle& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

// ---- Documents --------------------------------------------------------------------------------

FiscalReceiptRecord FiscalService::enqueue(const FiscalEnqueueRequest& req) {
  if (req.fiscalDay.id.empty()) {
    throw FiscalError("No fiscal day is open, so the fiscal document was not recorded.");
  }
  return db_.transaction([&](DbHandle& tx) {
    // A closed day's counters and declaration are fixed; a document recorded into it would be
    // declared nowhere. The caller opens the next day first (ensureOpenDay).
    const auto day = tx.queryOne("SELECT till_id, fiscal_day_no, status FROM fiscal_day WHERE id = ?1",
                                 {text(req.fiscalDay.id)});
    // A day that belongs to another till is treated like no open day, since recording into it
    // would mix two tills' sequences in one declaration.
    if (!day || day->text("till_id") != req.tillId) {
      throw FiscalError("No fiscal day is open, so the fiscal document was not recorded.");
    }
    // The status comes from the row just read in this transaction, not from req.fiscalDay, which
    // is the caller's copy and may date from before the day was closed.
    if (day->text("status") != "open") {
      throw FiscalError("Fiscal day " + std::to_string(day->integer("fiscal_day_no")) +
                        " is already closed, so no further fiscal document can be recorded in it.");
    }

    // A document hashed without a device id can never be submitted, so it takes no place in the
    // gateway's sequence: the day's submittable documents count 1, 2, … and chain among
    // themselves, and these count -1, -2, … and chain among themselves, for local audit only.
    const std::int64_t deviceId = req.deviceId.value_or(0);
    // A device id given as 0 and a missing one end up the same here.
    const bool unsubmittable = deviceId == 0;

    // 1. Numbers.
    const auto till = tx.queryOne(
        "SELECT next_receipt_global_no, next_invoice_no, invoice_prefix FROM till WHERE id = ?1",
        {text(req.tillId)});
    if (!till) throw FiscalError("The till was not found, so the fiscal document was not recorded.");
    // A till whose counters are still NULL starts at 1 for both numbers.
    const std::int64_t globalNo = till->optInteger("next_receipt_global_no").value_or(1);
    const std::int64_t invoiceCounter = till->optInteger("next_invoice_no").value_or(1);
    const auto prefix = till->optText("invoice_prefix");
    // Documents are never deleted or renumbered, so the day's submittable counters run 1..n and
    // the highest is their count; read through the (till, day, counter) index it costs the same on a busy
    // day as on a quiet one, and the next counter can never collide with an existing one.
    const std::int64_t counter =
        unsubmittable
            ? tx.queryOne("SELECT COALESCE(MIN(receipt_counter), 0) AS n FROM fiscal_receipt "
                          "WHERE till_id = ?1 AND fiscal_day_id = ?2 AND receipt_counter < 0",
                          {text(req.tillId), text(req.fiscalDay.id)})
                      ->integer("n") - 1
            : tx.queryOne("SELECT COALESCE(MAX(receipt_counter), 0) AS n FROM fiscal_receipt "
                          "WHERE till_id = ?1 AND fiscal_day_id = ?2 AND receipt_counter > 0",
                          {text(req.tillId), text(req.fiscalDay.id)})
                      ->integer("n") + 1;
    // Both numbers advance for unsubmittable documents too, so they run across the two kinds while
    // the day counters do not. Example: a document without a device id takes global number 7 and
    // counter -1; the first submittable one after it takes global number 8 and counter 1. The
    // update shares the transaction with the insert below, so that a number is not used up without
    // its document.
    tx.run("UPDATE till SET next_receipt_global_no = ?2, next_invoice_no = ?3 WHERE id = ?1",
           {text(req.tillId), globalNo + 1, invoiceCounter + 1});
    const std::string invoiceNo =
        invoiceNumberOf(invoiceCounter, prefix ? std::optional<std::string_view>(*prefix) : std::nullopt);

    // 2. The chain restarts with every fiscal day.
    const auto previous = tx.queryOne(
        unsubmittable ? "SELECT receipt_hash FROM fiscal_receipt WHERE till_id = ?1 AND fiscal_day_id = ?2 "
                        "AND receipt_counter < 0 ORDER BY receipt_counter ASC LIMIT 1"
                      : "SELECT receipt_hash FROM fiscal_receipt WHERE till_id = ?1 AND fiscal_day_id = ?2 "
                        "AND receipt_counter > 0 ORDER BY receipt_counter DESC LIMIT 1",
        {text(req.tillId), text(req.fiscalDay.id)});
    // For the negative sequence the newest document has the lowest counter, which is why that
    // query sorts upwards: with -1, -2 and -3 stored it finds -3. The first document of a sequence
    // in a day has no previous hash.
    const std::optional<std::string> previousHash =
        previous ? previous->optText("receipt_hash") : std::nullopt;

    // 3. Each document of a till is dated strictly after the one before it, and a till's dates
    // rise with its global numbers, so the latest date is the one at the highest number (which
    // the (till, global number) index finds without a scan).
    const auto latest = tx.queryOne(
        "SELECT receipt_date FROM fiscal_receipt WHERE till_id = ?1 "
        "ORDER BY receipt_global_no DESC LIMIT 1",
        {text(req.tillId)});
    // Unlike the hash chain, this looks across days and at both kinds of document, so the first
    // document of a new day is still dated after the last one of the day before.
    const std::optional<std::string> latestDate = latest ? latest->optText("receipt_date") : std::nullopt;
    const std::string receiptDate =
        nextReceiptDate(req.occurredAt,
                        latestDate ? std::optional<std::string_view>(*latestDate) : std::nullopt,
                        req.fiscalDay.openedAt);

    // 4.–6. Signature source and hash.
    const std::string source = receiptSignatureSource(
        deviceId, req.receiptType, req.currency, globalNo, receiptDate, req.totalCents, req.taxes,
        previousHash ? std::optional<std::string_view>(*previousHash) : std::nullopt);
    // The hash is stored even without a key. The next document chains to it, so the chain does not
    // depend on whether documents were signed.
    const std::string hash = sha256Base64(source);

    // 7.–9. Signature, verification code and link.
    std::optional<std::string> signature, signatureHex, qrData, qrCode;
    // Starts as pending, the state of a document still to be sent, and is replaced below when the
    // document has no device id.
    std::string status(receipt_status::pending);
    std::optional<std::string> lastError;
    // Without a key the signature, the code and the link stay empty and the document is still
    // recorded; signUnsigned selects such rows later and fills them in.
    if (req.privateKey) {
      const std::string bytes = signText(source, *req.privateKey, req.signatureEncoding);
      // The same signature bytes are kept as base64 and as lower-case hex, and the verification
      // code is derived from the raw bytes, not from either text.
      signature = base::encodeBase64(bytes);
      signatureHex = receipt_codec::lowerHex(bytes);
      qrData = verificationCodeOf(bytes);
      // A blank address leaves out only the link; the code in qrData is stored anyway.
      if (!blank(req.qrUrl)) {
        // The link carries the document's own date, which differs from the moment of the sale
        // at midnight and after a clock correction.
        const auto dated = readLocalDateTime(receiptDate);
        // If receiptDate cannot be read back, the link falls back to the local time of the sale.
        qrCode = verificationUrl(base::trimmed(*req.qrUrl), deviceId, dated ? *dated : localDateTimeOf(req.occurredAt),
                                 globalNo, *qrData);
      }
    }
    // Hashed under device 0 the document can never be accepted, signed or not, so it is not
    // left to be sent and retried for ever.
    if (unsubmittable) {
      status = std::string(receipt_status::notApplicable);
      lastError = issuedBeforeRegistrationNote(0);
    }

    // 10. The frozen document.
    FdmsReceipt doc;
    // This must be the id that went into the signature source, 0 included. signUnsigned reads it
    // back from the payload to rebuild that source, and the repair of verification codes uses it
    // for the link.
    doc.deviceID = deviceId;
    doc.receiptType = req.receiptType;
    doc.receiptCurrency = req.currency;
    doc.receiptCounter = counter;
    doc.receiptGlobalNo = globalNo;
    doc.invoiceNo = invoiceNo;
    doc.receiptDate = receiptDate;
    doc.receiptLinesTaxInclusive = req.linesTaxInclusive;
    doc.receiptLines = req.lines;
    doc.receiptTaxes = req.taxes;
    doc.receiptPayments = req.payments;
    doc.receiptTotalCents = req.totalCents;
    doc.buyerData = req.buyer;
    doc.fiscalDayNo = req.fiscalDay.fiscalDayNo;
    doc.receiptNotes = req.receiptNotes;
    doc.creditDebitNote = req.creditedReceipt;

    FiscalReceiptRecord rec;
    rec.id = data::newId();
    rec.saleId = req.saleId;
    rec.businessId = req.businessId;
    rec.tillId = req.tillId;
    rec.fiscalDayId = req.fiscalDay.id;
    rec.receiptType = std::string(receiptTypeName(req.receiptType));
    rec.receiptCounter = counter;
    rec.receiptGlobalNo = globalNo;
    rec.invoiceNo = invoiceNo;
    rec.receiptCurrency = req.currency;
    rec.receiptTotalCents = req.totalCents;
    rec.receiptDate = receiptDate;
    rec.previousReceiptHash = previousHash;
    rec.receiptHash = hash;
    rec.deviceSignature = signature;
    rec.signatureHex = signatureHex;
    rec.qrData = qrData;
    rec.qrCode = qrCode;
    // The payload is written after the last field of doc is set; a field assigned later would be
    // missing from the stored document, which is what the counters, credit references and later
    // signing read.
    rec.payloadJson = doc.toJson();
    rec.status = status;
    rec.lastError = lastError;
    // This is the moment of recording by the service's clock. It can differ from receiptDate,
    // which starts from the time of the sale and is moved to keep the till's dates rising.
    rec.createdAt = isoInstant(clock_());
    // Runs on tx, so whatever it stores belongs to the same transaction as the document. It needs
    // the finished payload and id, hence its place after both are set.
    keepNewReceiptVat(tx, {rec.id, rec.saleId, rec.receiptType, rec.invoiceNo, rec.payloadJson});
    // submission_attempts is the literal 0, so from last_error on the placeholder number is one
    // lower than the column's position: last_error is column 22 but takes ?21. The columns left
    // out, such as submitted_at and server_signature, hold what is learned from sending.
    tx.run(
        "INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, fiscal_day_id, "
        "receipt_type, receipt_counter, receipt_global_no, invoice_no, receipt_currency, "
        "receipt_total_cents, receipt_date, previous_receipt_hash, receipt_hash, device_signature, "
        "signature_hex, qr_data, qr_code, payload_json, status, submission_attempts, last_error, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
        "?16, ?17, ?18, ?19, ?20, 0, ?21, ?22)",
        {rec.id, rec.saleId, rec.businessId, rec.tillId, optText(rec.fiscalDayId), rec.receiptType,
         rec.receiptCounter, rec.receiptGlobalNo, rec.invoiceNo, rec.receiptCurrency,
         rec.receiptTotalCents, rec.receiptDate, optText(rec.previousReceiptHash),
         optText(rec.receiptHash), optText(rec.deviceSignature), optText(rec.signatureHex),
         optText(rec.qrData), optText(rec.qrCode), rec.payloadJson, rec.status,
         optText(rec.lastError), rec.createdAt});
    // Adds up what the document itself says was paid, which may differ from its total; both are
    // passed on. Payments of 1000 and 500 cents give 1500, and no payments give 0.
    std::int64_t declared = 0;
    for (const ReceiptPayment& p : doc.receiptPayments) declared += p.paymentAmountCents;
    data::keepReceiptPaid(tx, rec.id, rec.businessId, rec.receiptTotalCents, declared);
    return rec;
  });
}

// Describes the sale's document by device id, global number and fiscal day number. No value means
// the sale has no fiscal document.
std::optional<CreditDebitNote> FiscalService::creditReference(std::string_view saleId) {
  const auto row = db_.queryOne(
      "SELECT r.payload_json, r.receipt_global_no, d.fiscal_day_no FROM fiscal_receipt r "
      "LEFT JOIN fiscal_day d ON d.id = r.fiscal_day_id WHERE r.sale_id = ?1",
      {text(saleId)});
  if (!row) return std::nullopt;
  const auto facts = readPayloadFacts(row->text("payload_json"));
  // The device id comes from the document's payload, not from the till, whose id may have changed
  // since. An unreadable payload gives device 0, and the LEFT JOIN lets a document without a day
  // through with day number 0.
  return CreditDebitNote{facts ? facts->deviceId : 0, row->integer("receipt_global_no"),
                         row->optInteger("fiscal_day_no").value_or(0)};
}

OriginalTaxIds FiscalService::originalTaxIds(std::string_view saleId) {
  OriginalTaxIds ids;
  const auto row =
      db_.queryOne("SELECT payload_json FROM fiscal_receipt WHERE sale_id = ?1", {text(saleId)});
  // A sale without a document and a document that cannot be read both give an empty result, so the
  // caller cannot tell them apart. countersOf, by contrast, throws on an unreadable payload.
  if (!row) return ids;
  const auto facts = readPayloadFacts(row->text("payload_json"));
  if (!facts) return ids;
  for (const auto& t : facts->taxes) ids.emplace(taxRateKey(t.taxPercentBp), t.taxId);
  return ids;
}

std::optional<FiscalReceiptRecord> FiscalService::forSale(std::string_view saleId) {
  const auto row = db_.queryOne(
      std::string("SELECT ") + kReceiptColumns + " FROM fiscal_receipt WHERE sale_id = ?1",
      {text(saleId)});
  if (!row) return std::nullopt;
  return receiptOf(*row);
}

SignUnsignedResult FiscalService::signUnsigned(std::string_view tillId, const SigningKey* privateKey,
                                               std::optional<std::string> qrUrl,
                                               std::optional<std::int64_t> deviceId,
                                               SignatureEncoding encoding) {
  SignUnsignedResult result;
  // Without a key nothing is read or changed, and the result keeps its initial values.
  if (!privateKey) return result;
  // An empty signature counts as unsigned, like NULL. Signed rows are not selected, so running
  // this again does not replace a signature. No transaction is opened here: each row is written by
  // its own update, and rows done before an exception are not undone by this method.
  const auto rows = db_.query(
      "SELECT id, invoice_no, receipt_type, receipt_currency, receipt_global_no, receipt_date, "
      "receipt_total_cents, previous_receipt_hash, payload_json, status, last_error "
      "FROM fiscal_receipt WHERE till_id = ?1 AND (device_signature IS NULL OR device_signature = '') "
      "ORDER BY receipt_global_no",
      {text(tillId)});
  const std::int64_t tillDevice = deviceId.value_or(0);
  for (const auto& r : rows) {
    const auto facts = readPayloadFacts(r.text("payload_json"));
    if (!facts) {
      throw FiscalError("The fiscal document " + r.text("invoice_no") +
                        " cannot be read, so it was not signed.");
    }
    const auto previous = r.optText("previous_receipt_hash");
    const std::string receiptDate = r.text("receipt_date");
    // The source is rebuilt from the stored values and the document's own device id, not the
    // till's. It has to equal the text hashed in enqueue, because receipt_hash is left as it is
    // and the next document already chains to it.
    const std::string source = receiptSignatureSource(
        facts->deviceId,
        parseReceiptType(r.text("receipt_type")).value_or(FiscalReceiptType::FiscalInvoice),
        r.text("receipt_currency"), r.integer("receipt_global_no"), receiptDate,
        r.integer("receipt_total_cents"), facts->taxes,
        previous ? std::optional<std::string_view>(*previous) : std::nullopt);
    const std::string bytes = signText(source, *privateKey, encoding);
    const std::string code = verificationCodeOf(bytes);
    std::optional<std::string> link;
    if (!blank(qrUrl)) {
      // An unreadable date gives no new link, and the update below then keeps the stored one.
      if (auto date = readLocalDateTime(receiptDate)) {
        link = verificationUrl(base::trimmed(*qrUrl), facts->deviceId, *date, r.integer("receipt_global_no"), code);
      }
    }
    std::string status = r.text("status");
    std::optional<std::string> lastError = r.optText("last_error");
    // Hashed against another device id than the till's, or against none at all: the gateway
    // can never accept it.
    const bool unsubmittable = facts->deviceId == 0 || (tillDevice != 0 && facts->deviceId != tillDevice);
    // The row is signed all the same, for local audit; only its status and note change. Other rows
    // keep the status and last_error they had.
    if (unsubmittable) {
      status = std::string(receipt_status::notApplicable);
      lastError = issuedBeforeRegistrationNote(facts->deviceId);
    }
    db_.run(
        "UPDATE fiscal_receipt SET device_signature = ?2, signature_hex = ?3, qr_data = ?4, "
        "qr_code = COALESCE(?5, qr_code), status = ?6, last_error = ?7 WHERE id = ?1",
        {r.text("id"), base::encodeBase64(bytes), receipt_codec::lowerHex(bytes), code,
         optText(link), status, optText(lastError)});
    ++result.signedCount;
    // Unsubmittable rows are counted in signedCount as well, so 5 signed and 2 unsubmittable means
    // 5 rows altogether, not 7.
    if (unsubmittable) ++result.unsubmittable;
  }
  return result;
}

namespace {

// The mark a till's row keeps of the repair: the highest receipt number whose code was checked,
// held in `last_synced_at`, a column nothing else writes. Anything else there is no mark.
std::optional<std::int64_t> repairMark(const std::optional<std::string>& stored) {
  // At most 18 digits are accepted, which keeps n within 64 bits. A date text fails on its first
  // dash and so counts as no mark. The text 0 is a valid mark and differs from none: it says the
  // till was looked at while it had no documents.
  if (!stored || stored->empty() || stored->size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : *stored) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Rewrites the code (and the link) of each row whose stored code is not the one its signature
// gives; answers how many were rewritten.
std::int64_t repairRows(DbHandle& tx, const data::Rows& rows) {
  std::int64_t repaired = 0;
  for (const auto& r : rows) {
    const auto bytes = base::decodeBase64(r.text("device_signature"), base::BlankLines::Allowed);
    // A signature that cannot be decoded, or is empty, gives no code to compare with, so the row
    // is left alone and not counted.
    if (!bytes || bytes->empty()) continue;
    const std::string code = verificationCodeOf(*bytes);
    std::string stored = r.text("qr_data");
    // The stored code is compared in upper case, so a row that differs only in letter case is not
    // rewritten. The comparison relies on verificationCodeOf giving upper case.
    std::transform(stored.begin(), stored.end(), stored.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (stored == code) continue;
    // The link's facts are fetched only for rows that need rewriting, so the check of the many
    // correct rows does not load their payloads. The LEFT JOIN still finds a document whose till
    // row is gone; it then has no address and gets no new link.
    const auto detail = tx.queryOne(
        "SELECT r.receipt_date, r.receipt_global_no, r.payload_json, t.qr_url FROM fiscal_receipt r "
        "LEFT JOIN till t ON t.id = r.till_id WHERE r.id = ?1",
        {r.text("id")});
    std::optional<std::string> link;
    const auto qrUrl = detail ? detail->optText("qr_url") : std::nullopt;
    if (detail && !blank(qrUrl)) {
      const auto facts = readPayloadFacts(detail->text("payload_json"));
      const auto date = readLocalDateTime(detail->text("receipt_date"));
      // A link names the device, so a document hashed under device 0 gets none. The code is
      // corrected in any case, and COALESCE keeps the stored link when no new one was made.
      if (facts && facts->deviceId != 0 && date) {
        link = verificationUrl(base::trimmed(*qrUrl), facts->deviceId, *date,
                               detail->integer("receipt_global_no"), code);
      }
    }
    tx.run("UPDATE fiscal_receipt SET qr_data = ?2, qr_code = COALESCE(?3, qr_code) WHERE id = ?1",
           {r.text("id"), code, optText(link)});
    ++repaired;
  }
  return repaired;
}

}  // namespace

std::int64_t FiscalService::repairVerificationCodes() {
  // Once per database every signed document is checked; after that each start checks only the
  // documents numbered after its till's mark, so a start costs the same after years of sales.
  // A document signed later under an older number is signed by this program, which derives its
  // code as the check does. The rewrites and the marks are one transaction: a start that stops
  // half-way leaves no mark past an unchecked document.
  return db_.transaction([&](DbHandle& tx) {
    const auto tills = tx.query("SELECT id, last_synced_at FROM till ORDER BY id");
    bool everMarked = false;
    // One valid mark on any till is enough to show that the full check has been done. A till
    // without a mark after that is handled in the loop below, starting from 0.
    for (const auto& t : tills) everMarked = everMarked || repairMark(t.optText("last_synced_at")).has_value();

    std::int64_t repaired = 0;
    if (!everMarked) {
      // The first time: every document, also one whose till is gone.
      repaired += repairRows(tx, tx.query("SELECT id, device_signature, qr_data FROM fiscal_receipt "
                                          "WHERE device_signature IS NOT NULL AND qr_data IS NOT NULL"));
    }
    for (const auto& t : tills) {
      const std::string tillId = t.text("id");
      const auto stored = t.optText("last_synced_at");
      // A till added after the full check has no mark and starts from 0, so the query below covers
      // each of its signed documents.
      const std::int64_t mark = repairMark(stored).value_or(0);
      if (everMarked) {
        repaired += repairRows(tx, tx.query("SELECT id, device_signature, qr_data FROM fiscal_receipt "
                                            "WHERE till_id = ?1 AND receipt_global_no > ?2 "
                                            "AND device_signature IS NOT NULL AND qr_data IS NOT NULL",
                                            {tillId, mark}));
      }
      // Unsigned documents count towards the maximum too. MAX over no rows gives NULL, which
      // becomes 0 below.
      const auto newest = tx.queryOne("SELECT MAX(receipt_global_no) AS n FROM fiscal_receipt WHERE till_id = ?1",
                                      {tillId});
      // Taking the larger value keeps the mark from moving backwards. With mark 40 and newest
      // number 45, the documents above 40 are checked and 45 is stored.
      const std::int64_t next = std::max(mark, newest ? newest->optInteger("n").value_or(0) : 0);
      // A till without a valid mark is written even when the number is 0. Otherwise a database
      // whose tills have no documents yet would stay unmarked and run the full check at each
      // start.
      if (!repairMark(stored) || next != mark) {
        tx.run("UPDATE till SET last_synced_at = ?2 WHERE id = ?1", {tillId, std::to_string(next)});
      }
    }
    return repaired;
  });
}

// Gives the newest receipts first, and only those with status accepted or submitted that have a
// signature hex, since the verification readings are worked out from it. A receipt without a day
// row keeps an absent day number and counts as not confirmed closed.
std::vector<VerifiableReceipt> FiscalService::verifiableReceipts(std::string_view tillId, int limit) {
  const auto rows = db_.query(
      "SELECT r.receipt_global_no, r.receipt_date, r.signature_hex, r.device_signature, r.qr_data, "
      "r.invoice_no, d.fiscal_day_no, d.close_confirmed FROM fiscal_receipt r "
      "LEFT JOIN fiscal_day d ON d.id = r.fiscal_day_id "
      "WHERE r.till_id = ?1 AND r.status IN ('accepted', 'submitted') "
      "AND r.signature_hex IS NOT NULL AND r.signature_hex <> '' "
      "ORDER BY r.receipt_global_no DESC LIMIT ?2",
      {text(tillId), static_cast<std::int64_t>(limit)});
  std::vector<VerifiableReceipt> out;
  for (const auto& r : rows) {
    out.push_back(VerifiableReceipt{r.integer("receipt_global_no"), r.text("receipt_date"),
                                    r.text("signature_hex"), r.optText("device_signature"),
                                    r.optText("qr_data"), r.text("invoice_no"),
                                    r.optInteger("fiscal_day_no"),
                                    r.optInteger("close_confirmed").value_or(0) != 0});
  }
  return out;
}

// ---- Days -------------------------------------------------------------------------------------

std::optional<FiscalDay> FiscalService::openDay(std::string_view tillId) {
  // Should a till have more than one open day, the one with the highest number is taken.
  const auto row = db_.queryOne(std::string("SELECT ") + kDayColumns +
                                    " FROM fiscal_day WHERE till_id = ?1 AND status = 'open' "
                                    "ORDER BY fiscal_day_no DESC LIMIT 1",
                                {text(tillId)});
  if (!row) return std::nullopt;
  return dayOf(*row);
}

FiscalDay FiscalService::ensureOpenDay(std::string_view businessId, std::string_view tillId) {
  if (auto open = openDay(tillId)) return *open;  // the common case needs no savepoint
  return db_.transaction([&](DbHandle& tx) {
    FiscalService inner(tx, clock_);
    // The look is repeated inside the transaction because a day may have been opened since the
    // first one; without it a second open day could be created. The inner service works on tx, so
    // it sees the same state as the insert that follows.
    if (auto open = inner.openDay(tillId)) return *open;
    const auto till = tx.queryOne("SELECT next_fiscal_day_no FROM till WHERE id = ?1", {text(tillId)});
    if (!till) throw FiscalError("The till was not found, so no fiscal day could be opened.");
    const std::int64_t number = till->optInteger("next_fiscal_day_no").value_or(1);
    // The number is taken and the day inserted in one transaction, so they belong together. A till
    // with no stored number opens day 1 and keeps 2 for the next.
    tx.run("UPDATE till SET next_fiscal_day_no = ?2 WHERE id = ?1", {text(tillId), number + 1});
    FiscalDay day;
    day.id = data::newId();
    day.businessId = std::string(businessId);
    day.tillId = std::string(tillId);
    day.fiscalDayNo = number;
    day.openedAt = isoInstant(clock_());
    day.status = "open";
    tx.run(
        "INSERT INTO fiscal_day (id, business_id, till_id, fiscal_day_no, opened_at, status) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'open')",
        {day.id, day.businessId, day.tillId, day.fiscalDayNo, day.openedAt});
    return day;
  });
}

// Freezes the day: totals, counters and, with a key, the signed declaration are all worked out
// inside one transaction, so a document recorded meanwhile cannot be in one and missing from
// another. The gateway's confirmation is stored separately by confirmDayClosed.
CloseDayResult FiscalService::closeDay(std::string_view dayId, std::optional<std::int64_t> deviceId,
                                       const SigningKey* privateKey, SignatureEncoding encoding) {
  return db_.transaction([&](DbHandle& tx) {
    const auto day = findDay(tx, dayId);
    if (!day) throw FiscalError("Fiscal day not found.");
    // A closed day's declaration may already be with the gateway; closing again would change it.
    if (day->status == "closed") throw FiscalError("This fiscal day is already closed.");

    // Counts every document of the day, including the not_applicable ones that the counters leave
    // out. With 3 pending and 1 not_applicable document, receipts is 4 while the counters are
    // built from 3. COALESCE turns the NULL sum of an empty day into 0.
    const auto totals = tx.queryOne(
        "SELECT COUNT(*) AS n, COALESCE(SUM(receipt_total_cents), 0) AS total FROM fiscal_receipt "
        "WHERE fiscal_day_id = ?1",
        {text(dayId)});
    const auto perCurrency = tx.query(
        "SELECT receipt_currency, COALESCE(SUM(receipt_total_cents), 0) AS total FROM fiscal_receipt "
        "WHERE fiscal_day_id = ?1 GROUP BY receipt_currency ORDER BY receipt_currency",
        {text(dayId)});
    const std::vector<FiscalCounter> counters = countersOf(tx, dayId);

    std::optional<DeclarationSignature> signature;
    // A day can be closed without a key. It then has counters but no new signature, and
    // resignDayDeclaration can sign it later from the stored counters.
    if (privateKey) signature = signDay(deviceId.value_or(0), *day, counters, *privateKey, encoding);

    const std::string closedAt = isoInstant(clock_());
    CloseDayResult result{totals->integer("n"), totals->integer("total"), signature.has_value()};
    JsonValue closing = JsonValue::object();
    closing.set("receipts", JsonValue::integer(result.receipts));
    closing.set("totalCents", JsonValue::integer(result.totalCents));
    JsonValue byCurrency = JsonValue::array();
    for (const auto& c : perCurrency) {
      JsonValue item = JsonValue::object();
      item.set("receipt_currency", JsonValue::string(c.text("receipt_currency")));
      item.set("total", JsonValue::integer(c.integer("total")));
      byCurrency.push(std::move(item));
    }
    closing.set("byCurrency", std::move(byCurrency));
    const std::string stored = countersJson(counters);
    // The text stored in counters_json is parsed back and embedded, so both columns hold the same
    // counters. The dereference relies on countersJson producing text that parseJson accepts.
    closing.set("counters", *parseJson(stored));
    closing.set("closedAt", JsonValue::string(closedAt));

    // COALESCE leaves the signature columns as they were when the day is closed without a key.
    tx.run(
        "UPDATE fiscal_day SET status = 'closed', closed_at = ?2, closing_totals_json = ?3, "
        "counters_json = ?4, device_signature = COALESCE(?5, device_signature), "
        "device_signature_hash = COALESCE(?6, device_signature_hash) WHERE id = ?1",
        {text(dayId), closedAt, closing.write(), stored,
         signature ? Value(signature->signature) : data::null(),
         signature ? Value(signature->hash) : data::null()});
    return result;
  });
}

// Works the counters out afresh from the documents, for an open day as well as a closed one. It
// does not read counters_json, the copy frozen by closeDay.
std::vector<FiscalCounter> FiscalService::countersForDay(std::string_view dayId) {
  return countersOf(db_, dayId);
}

// Replaces the signature of a closed, unconfirmed day, for example after it was closed without a
// key. Unmet conditions come back as a reason in the result, not as an exception, and leave the
// day unchanged.
ResignResult FiscalService::resignDayDeclaration(std::string_view dayId,
                                                 std::optional<std::int64_t> deviceId,
                                                 const SigningKey* privateKey,
                                                 SignatureEncoding encoding) {
  if (!privateKey) return ResignResult{false, "This till has no signing key."};
  const auto day = findDay(db_, dayId);
  if (!day) return ResignResult{false, "Fiscal day not found."};
  if (day->status != "closed") {
    return ResignResult{false, "Only a day that has been closed locally can be re-signed."};
  }
  if (day->closeConfirmed) return ResignResult{false, "ZIMRA has already confirmed this day closed."};
  // The counters frozen at the close are signed, not recalculated ones, so the signature covers
  // the same figures that are stored for the declaration. Blank and unreadable text both stop
  // here, but an empty list is valid and gets signed.
  const auto counters = blank(day->countersJson) ? std::nullopt : countersFromJson(*day->countersJson);
  if (!counters) {
    return ResignResult{false, "This day was closed without counters, so there is nothing to sign."};
  }
  const DeclarationSignature signature = signDay(deviceId.value_or(0), *day, *counters, *privateKey, encoding);
  // The new signature starts a fresh attempt, so the traces of the earlier one are cleared.
  // dayStatusText then shows the day as awaiting ZIMRA instead of refused or being checked.
  db_.run(
      "UPDATE fiscal_day SET device_signature = ?2, device_signature_hash = ?3, "
      "close_initiated_at = NULL, close_error_code = NULL, last_error = NULL WHERE id = ?1",
      {text(dayId), signature.signature, signature.hash});
  return ResignResult{true, ""};
}

std::optional<DaySignatureDetail> FiscalService::daySignatureDetail(std::string_view dayId,
                                                                    std::optional<std::int64_t> deviceId) {
  const auto day = findDay(db_, dayId);
  if (!day) return std::nullopt;
  std::vector<FiscalCounter> counters;
  // Missing or unreadable counters leave the list empty, so the details are still returned, with a
  // source built from no counters.
  if (!blank(day->countersJson)) counters = countersFromJson(*day->countersJson).value_or(counters);
  DaySignatureDetail d;
  d.fiscalDayNo = day->fiscalDayNo;
  d.fiscalDayDate = dayDateOf(*day);
  d.openedAt = day->openedAt;
  // The source uses the device id passed in, so a day signed under another id shows a different
  // hash here although its counters are the same.
  d.source = daySignatureSource(deviceId.value_or(0), day->fiscalDayNo, d.fiscalDayDate, counters);
  d.storedHash = day->deviceSignatureHash;
  d.recomputedHash = sha256Base64(d.source);
  // A day without a stored hash does not match.
  d.hashMatchesStored = d.storedHash && *d.storedHash == d.recomputedHash;
  d.signature = day->deviceSignature;
  // Must come before the next line, which moves the counters away and would leave nothing to
  // write.
  d.wireCounters = wireCounters(counters);
  d.counters = std::move(counters);
  return d;
}

std::optional<FiscalDay> FiscalService::dayById(std::string_view dayId) { return findDay(db_, dayId); }

std::vector<FiscalDay> FiscalService::listDays(std::string_view tillId, int limit) {
  const auto rows = db_.query(std::string("SELECT ") + kDayColumns +
                                  " FROM fiscal_day WHERE till_id = ?1 ORDER BY fiscal_day_no DESC "
                                  "LIMIT ?2",
                              {text(tillId), static_cast<std::int64_t>(limit)});
  std::vector<FiscalDay> days;
  days.reserve(rows.size());
  for (const auto& r : rows) days.push_back(dayOf(r));
  return days;
}

// Counts the same documents that countersOf uses, so it goes with the declared figures;
// localOnlyCountForDay counts the rest. A COUNT without GROUP BY returns one row even when nothing
// matches, so the result can be dereferenced.
std::int64_t FiscalService::receiptCountForDay(std::string_view dayId) {
  return db_
      .queryOne("SELECT COUNT(*) AS n FROM fiscal_receipt WHERE fiscal_day_id = ?1 "
                "AND status <> 'not_applicable'",
                {text(dayId)})
      ->integer("n");
}

std::int64_t FiscalService::localOnlyCountForDay(std::string_view dayId) {
  return db_
      .queryOne("SELECT COUNT(*) AS n FROM fiscal_receipt WHERE fiscal_day_id = ?1 "
                "AND status = 'not_applicable'",
                {text(dayId)})
      ->integer("n");
}

// Refused closes are included, because recordDayCloseRejected leaves the day closed with
// close_confirmed at 0.
std::int64_t FiscalService::unconfirmedDayCount(std::string_view tillId) {
  return db_
      .queryOne("SELECT COUNT(*) AS n FROM fiscal_day WHERE till_id = ?1 AND status = 'closed' "
                "AND close_confirmed = 0",
                {text(tillId)})
      ->integer("n");
}

void FiscalService::confirmDayClosed(std::string_view dayId) {
  // The error code and text of an earlier refusal are cleared, so a confirmed day carries no stale
  // reason. The status column is not touched here; closeDay is what sets it to closed.
  db_.run(
      "UPDATE fiscal_day SET close_confirmed = 1, close_error_code = NULL, last_error = NULL "
      "WHERE id = ?1",
      {text(dayId)});
}

// The day stays closed locally and its documents stay fixed; only the gateway's refusal is noted.
// close_initiated_at is left in place, so readers have to look at the error code first, as
// dayStatusText does.
void FiscalService::recordDayCloseRejected(std::string_view dayId, std::string_view code,
                                           std::string_view reason) {
  db_.run(
      "UPDATE fiscal_day SET close_confirmed = 0, close_error_code = ?2, last_error = ?3 WHERE id = ?1",
      {text(dayId), text(code), text(reason)});
}

FiscalQueueSummary FiscalService::queueSummary(std::string_view tillId) {
  FiscalQueueSummary s;
  const auto rows = db_.query(
      "SELECT status, COUNT(*) AS n FROM fiscal_receipt WHERE till_id = ?1 GROUP BY status",
      {text(tillId)});
  // Statuses are folded into three groups: pending with queued, accepted with submitted, and
  // rejected. Others, such as not_applicable, are in none of them, so the three need not add up to
  // the till's documents.
  for (const auto& r : rows) {
    const std::string status = r.text("status");
    const std::int64_t n = r.integer("n");
    if (status == receipt_status::pending || status == receipt_status::queued) s.pending += n;
    if (status == receipt_status::accepted || status == receipt_status::submitted) s.accepted += n;
    if (status == receipt_status::rejected) s.rejected += n;
  }
  // MAX compares the dates as text, which gives the latest one because they are written from year
  // down to second. With no documents the row still exists and its value is NULL, so the date
  // stays absent.
  s.lastReceiptDate =
      db_.queryOne("SELECT MAX(receipt_date) AS d FROM fiscal_receipt WHERE till_id = ?1", {text(tillId)})
          ->optText("d");
  if (const auto till = db_.queryOne("SELECT last_server_time FROM till WHERE id = ?1", {text(tillId)})) {
    s.lastServerTime = till->optText("last_server_time");
  }
  return s;
}

// Keeps the latest time the server has reported, and answers whether the stored value changed.
// Unreadable text or an unknown till changes nothing.
bool FiscalService::recordServerTime(std::string_view tillId, std::string_view dateText) {
  const auto reported = readServerDate(dateText);
  if (!reported) return false;
  return db_.transaction([&](DbHandle& tx) {
    const auto till = tx.queryOne("SELECT last_server_time FROM till WHERE id = ?1", {text(tillId)});
    if (!till) return false;
    const auto stored = till->optText("last_server_time");
    if (!blank(stored)) {
      const auto storedTime = readInstant(base::trimmed(*stored));
      // The stored time only moves forward: with 10:00 stored, a report of 10:00 or 09:59 is
      // ignored and 10:01 is taken. A stored text that cannot be read is replaced, since it would
      // otherwise block each later update.
      if (storedTime && *storedTime >= *reported) return false;
    }
    tx.run("UPDATE till SET last_server_time = ?2 WHERE id = ?1", {text(tillId), isoInstant(*reported)});
    return true;
  });
}

}  // namespace kestro::fiscal
