// The submission queue's side of FiscalService: what the run reads and the writes it makes.
#include <chrono>

#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/receipt.h"
#include "base/text.h"

namespace kestro::fiscal {

using data::DbHandle;
using data::Row;
using data::Value;

namespace {

Value queueText(std::string_view s) { return Value(std::string(s)); }
// An empty optional is bound as data::null(), not as empty text, so an update that carries no
// value clears what the column held before.
Value queueOptText(const std::optional<std::string>& s) { return s ? Value(*s) : data::null(); }

// The list names its columns through the alias r, so a query that uses it must select from
// fiscal_receipt under that alias. The subselect goes from the receipt's sale to that sale's
// original_sale_id and takes the gateway id stored on the original's receipt. It gives null when
// the sale has no original or the original has no gateway id yet.
constexpr const char* kQueuedColumns =
    "r.id, r.fiscal_day_id, r.receipt_global_no, r.status, r.submission_attempts, r.last_attempt_at, "
    "r.last_error, r.payload_json, r.receipt_hash, r.device_signature, r.previous_receipt_hash, r.receipt_type, "
    "(SELECT o.fdms_receipt_id FROM sale s JOIN fiscal_receipt o ON o.sale_id = s.original_sale_id "
    " WHERE s.id = r.sale_id) AS credited_receipt_id";

// Reads a row selected with kQueuedColumns; a column dropped from that list would be missing here.
// A null fiscal_day_id becomes an empty string, while the hashes and the signature stay optional
// so that submissionBody can tell a missing one apart.
QueuedDocument queuedOf(const Row& r) {
  QueuedDocument d;
  d.id = r.text("id");
  d.fiscalDayId = r.optText("fiscal_day_id").value_or("");
  d.receiptGlobalNo = r.integer("receipt_global_no");
  d.status = r.text("status");
  d.submissionAttempts = r.integer("submission_attempts");
  d.payloadJson = r.text("payload_json");
  d.receiptHash = r.optText("receipt_hash");
  d.deviceSignature = r.optText("device_signature");
  d.previousReceiptHash = r.optText("previous_receipt_hash");
  d.creditedReceiptId = r.optText("credited_receipt_id");
  // The test is for being different from the invoice name, so a type text that matches none of the
  // known names also counts as adjusting another receipt.
  d.adjustsAnotherReceipt = r.text("receipt_type") != receiptTypeName(FiscalReceiptType::FiscalInvoice);
  const auto lastError = r.optText("last_error");
  // markFailed puts NO_ANSWER_NOTE in front of the message when a send got no answer, and this
  // line reads it back. rfind with position 0 matches at the start of the text alone, so the same
  // words later in an error do not count. If the note's wording changes, rows already stored with
  // the old wording stop being recognised.
  d.lastSendUnanswered = lastError && lastError->rfind(NO_ANSWER_NOTE, 0) == 0;
  return d;
}

// Text that cannot be read as a local date and time is passed on unchanged instead of being
// dropped.
std::string localOpening(const std::string& openedAt) {
  if (auto t = readLocalDateTime(openedAt)) return localDateTimeText(*t);
  return openedAt;
}

}  // namespace

// A day is listed if it has a pending, queued or rejected receipt, or if it is closed here but its
// close is not confirmed. Its receipts are then filtered again by retry time. A day can therefore
// appear in days with no entry in receiptsByDay, and a caller must look the day up and not assume
// it is there.
OutstandingWork FiscalService::outstanding(std::string_view tillId) {
  // The clock is read once, so the receipts of the whole run are judged against the same moment.
  const std::int64_t nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
  OutstandingWork work;
  const auto days = db_.query(
      "SELECT d.id, d.fiscal_day_no, d.opened_at, d.status, d.open_confirmed, d.close_confirmed, "
      "d.close_initiated_at, d.counters_json, d.device_signature, d.device_signature_hash, "
      "(SELECT COUNT(*) FROM fiscal_receipt c WHERE c.fiscal_day_id = d.id AND c.status <> 'not_applicable') "
      "AS receipt_counter FROM fiscal_day d WHERE d.till_id = ?1 AND ("
      "EXISTS (SELECT 1 FROM fiscal_receipt w WHERE w.fiscal_day_id = d.id "
      "AND w.status IN ('pending', 'queued', 'rejected')) OR (d.status = 'closed' AND d.close_confirmed = 0)) "
      "ORDER BY d.fiscal_day_no",
      {queueText(tillId)});
  for (const auto& r : days) {
    OutstandingDay d;
    d.id = r.text("id");
    d.fiscalDayNo = r.integer("fiscal_day_no");
    d.openedAt = localOpening(r.text("opened_at"));
    d.openConfirmed = r.integer("open_confirmed") != 0;
    d.closed = r.text("status") == "closed";
    d.closeConfirmed = r.integer("close_confirmed") != 0;
    // markDayClosed writes this timestamp, so a set value means the close was sent, while
    // closeConfirmed tells whether it went through.
    d.closeInitiated = !isBlank(r.optText("close_initiated_at"));
    d.counters = r.optText("counters_json");
    d.deviceSignature = r.optText("device_signature");
    d.deviceSignatureHash = r.optText("device_signature_hash");
    // This counts the day's receipts in whatever state except not_applicable, accepted ones
    // included, so it is not the number still waiting.
    d.receiptCounter = r.integer("receipt_counter");
    std::vector<QueuedDocument> due;
    for (const auto& row : db_.query(std::string("SELECT ") + kQueuedColumns +
                                         " FROM fiscal_receipt r WHERE r.fiscal_day_id = ?1 "
                                         "AND r.status IN ('pending', 'queued', 'rejected') "
                                         "ORDER BY r.receipt_global_no",
                                     {d.id})) {
      // Both inputs are written by markFailed, which raises the attempt count and stamps the time.
      // A receipt whose delay has not passed is skipped in this run but still keeps its day in the
      // list.
      if (dueForRetry(row.integer("submission_attempts"), row.optText("last_attempt_at"), nowMs)) {
        due.push_back(queuedOf(row));
      }
    }
    // This has to come before the next line, which moves d away and would leave d.id without its
    // value.
    if (!due.empty()) work.receiptsByDay.emplace(d.id, std::move(due));
    work.days.push_back(std::move(d));
  }
  return work;
}

// Apart from the not_applicable ones, the day's receipts are returned whatever their status, so
// accepted and stranded ones are included and no retry delay is applied. They come in
// receipt_global_no order. waitingForDay narrows the result by status.
std::vector<QueuedDocument> FiscalService::submittableForDay(std::string_view dayId) {
  std::vector<QueuedDocument> out;
  for (const auto& row : db_.query(std::string("SELECT ") + kQueuedColumns +
                                       " FROM fiscal_receipt r WHERE r.fiscal_day_id = ?1 "
                                       "AND r.status <> 'not_applicable' ORDER BY r.receipt_global_no",
                                   {queueText(dayId)})) {
    out.push_back(queuedOf(row));
  }
  return out;
}

// The callbacks hold a reference to the database handle, and waitingForDay holds this, so they
// must not outlive the service. The till id is copied into a string because the view passed in may
// end before a callback runs.
FiscalDrainCallbacks FiscalService::drainCallbacks(std::string_view tillId) {
  DbHandle& db = db_;
  const std::string till(tillId);
  Clock clock = clock_;
  // The lambda reads its copy of the clock when it is called, so each write gets its own time and
  // not the time the callbacks were built.
  auto now = [clock] { return isoInstant(clock()); };
  FiscalDrainCallbacks cb;
  cb.markDayOpen = [&db](const std::string& dayId) {
    db.run("UPDATE fiscal_day SET open_confirmed = 1 WHERE id = ?1", {dayId});
  };
  // Acceptance also clears last_error, which removes a no-answer note left by an earlier attempt.
  // The attempt count is left as it was.
  cb.markSubmitted = [&db, now](const std::string& id, const std::optional<std::string>& gatewayId,
                                const std::optional<std::string>& serverSignature,
                                const std::optional<std::string>& serverDate,
                                const std::optional<std::string>& findingsJson) {
    db.run(
        "UPDATE fiscal_receipt SET status = 'accepted', submitted_at = ?2, last_error = NULL, fdms_receipt_id = ?3, "
        "server_signature = ?4, server_date = ?5 WHERE id = ?1",
        {id, now(), queueOptText(gatewayId), queueOptText(serverSignature), queueOptText(serverDate)});
    if (findingsJson && *findingsJson != "[]") {
      // The acceptance stands whatever happens to the findings' copy.
      try {
        db.run("UPDATE fiscal_receipt SET zimra_findings = ?2 WHERE id = ?1", {id, *findingsJson});
      } catch (const std::exception&) {
      }
    }
  };
  // A retryable failure goes back to queued and a final one becomes rejected, which is the status
  // queueStoppedReason looks for. Both raise the attempt count, for example from 2 to 3.
  cb.markFailed = [&db, now](const std::string& id, const std::string& message, bool retryable, bool unanswered) {
    db.run(
        "UPDATE fiscal_receipt SET status = ?2, submission_attempts = submission_attempts + 1, "
        "last_attempt_at = ?3, last_error = ?4 WHERE id = ?1",
        {id, std::string(retryable ? receipt_status::queued : receipt_status::rejected), now(),
         unanswered ? std::string(NO_ANSWER_NOTE) + message : message});
  };
  // This records that the close was sent, not that it succeeded. close_confirmed is untouched, so
  // outstanding keeps listing the day until confirmDayClosed sets it. Clearing close_error_code
  // also takes the day out of queueStoppedReason.
  cb.markDayClosed = [&db, now](const std::string& dayId, const std::optional<std::string>& serverSignature,
                                const std::optional<std::string>& serverDate) {
    db.run(
        "UPDATE fiscal_day SET close_initiated_at = ?2, close_error_code = NULL, server_signature = ?3, "
        "server_date = ?4 WHERE id = ?1",
        {dayId, now(), queueOptText(serverSignature), queueOptText(serverDate)});
  };
  // The query names the settled statuses, so a status missing from that list counts as
  // unsubmitted. A COUNT without grouping returns one row even when nothing matches, which is why
  // the result is dereferenced directly.
  cb.unsubmittedCount = [&db](const std::string& dayId) {
    return db
        .queryOne("SELECT COUNT(*) AS n FROM fiscal_receipt WHERE fiscal_day_id = ?1 "
                  "AND status NOT IN ('accepted', 'submitted', 'not_applicable', 'stranded')",
                  {dayId})
        ->integer("n");
  };
  // The count is taken before the update because no row has these statuses afterwards. Both
  // statements must keep the same status list, or the number returned would differ from the rows
  // changed. Stranded receipts drop out of unsubmittedCount and outstanding.
  cb.strandReceipts = [&db](const std::string& dayId, const std::string& note) {
    const auto n = db.queryOne("SELECT COUNT(*) AS n FROM fiscal_receipt WHERE fiscal_day_id = ?1 "
                               "AND status IN ('pending', 'queued', 'rejected')",
                               {dayId})
                       ->integer("n");
    if (n > 0) {
      db.run("UPDATE fiscal_receipt SET status = 'stranded', last_error = ?2 WHERE fiscal_day_id = ?1 "
             "AND status IN ('pending', 'queued', 'rejected')",
             {dayId, note});
    }
    return n;
  };
  // The error code is not set here, so a failure recorded this way does not show up in
  // queueStoppedReason, which looks at the code.
  cb.markDayCloseFailed = [&db](const std::string& dayId, const std::string& message) {
    db.run("UPDATE fiscal_day SET last_error = ?2 WHERE id = ?1", {dayId, message});
  };
  cb.confirmDayClosed = [&db](const std::string& dayId) {
    db.run("UPDATE fiscal_day SET close_confirmed = 1, close_error_code = NULL, last_error = NULL WHERE id = ?1",
           {dayId});
  };
  // A non-empty code is what makes queueStoppedReason report the day. close_initiated_at keeps its
  // value.
  cb.rejectDayClose = [&db](const std::string& dayId, const std::string& code, const std::string& reason) {
    db.run("UPDATE fiscal_day SET close_confirmed = 0, close_error_code = ?2, last_error = ?3 WHERE id = ?1",
           {dayId, code, reason});
  };
  // The day is found by its number within this till, and if several rows share the number the one
  // opened last is taken.
  cb.rejectDayCloseByNumber = [&db, till](std::int64_t dayNo, const std::string& code, const std::string& reason) {
    db.run(
        "UPDATE fiscal_day SET close_confirmed = 0, close_error_code = ?2, last_error = ?3 WHERE id = "
        "(SELECT id FROM fiscal_day WHERE till_id = ?4 AND fiscal_day_no = ?1 ORDER BY opened_at DESC LIMIT 1)",
        {dayNo, code, reason, till});
  };
  // Retry times are ignored here, so a receipt that outstanding left out because its delay had not
  // passed is still returned.
  cb.waitingForDay = [this](const std::string& dayId) {
    std::vector<QueuedDocument> out;
    for (auto& d : submittableForDay(dayId)) {
      if (d.status == receipt_status::pending || d.status == receipt_status::queued ||
          d.status == receipt_status::rejected) {
        out.push_back(std::move(d));
      }
    }
    return out;
  };
  return cb;
}

// A refused receipt is reported before a refused day close, and no value means neither was found.
// The left join keeps a receipt that has no day, whose day number then reads as 0.
std::optional<std::string> FiscalService::queueStoppedReason(std::string_view tillId) {
  // The first document the gateway refused for good holds its day's close back, and with it
  // every later day: the gateway opens no day while an earlier one is still open there.
  const auto row = db_.queryOne(
      "SELECT r.invoice_no, r.receipt_global_no, r.last_error, d.fiscal_day_no FROM fiscal_receipt r "
      "LEFT JOIN fiscal_day d ON d.id = r.fiscal_day_id WHERE r.till_id = ?1 AND r.status = 'rejected' "
      "ORDER BY r.receipt_global_no LIMIT 1",
      {queueText(tillId)});
  if (row) {
    // The reason is placed inside brackets in the middle of a sentence, so closing full stops and
    // spaces are cut: "Bad total. ." becomes "Bad total". If nothing is left, the brackets are
    // dropped too.
    std::string why = base::trimmed(row->optText("last_error").value_or(""));
    while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
    return "Receipts are not reaching ZIMRA: receipt " + row->text("invoice_no") + " (number " +
           std::to_string(row->integer("receipt_global_no")) + ") was refused" +
           (why.empty() ? std::string() : " (" + why + ")") + ", so fiscal day " +
           std::to_string(row->optInteger("fiscal_day_no").value_or(0)) +
           " cannot close at ZIMRA and no later day can open there. Trying again will not help; open "
           "Fiscalisation to see what must be fixed.";
  }
  const auto day = db_.queryOne(
      "SELECT fiscal_day_no, close_error_code FROM fiscal_day WHERE till_id = ?1 AND status = 'closed' "
      "AND close_confirmed = 0 AND close_error_code IS NOT NULL AND close_error_code <> '' "
      "ORDER BY fiscal_day_no LIMIT 1",
      {queueText(tillId)});
  if (day) {
    return "Receipts are not reaching ZIMRA: it refused to close fiscal day " +
           std::to_string(day->integer("fiscal_day_no")) + " (" + day->text("close_error_code") +
           "), and it opens no later day until that close goes through. Open Fiscalisation to see why.";
  }
  return std::nullopt;
}

}  // namespace kestro::fiscal
