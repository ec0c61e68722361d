/*
 * Sends waiting fiscal documents to the gateway day by day and opens and closes the fiscal days
 * around them, reporting every outcome through callbacks. drainFiscalQueue makes one Drain per
 * call; its run sorts the days and hands each to handleDay, which strands, follows a close, opens,
 * submits or closes according to the day's flags. Before a document goes out, submit builds its
 * body and passes it to checkReceiptShape, and dayCloseState turns the gateway's status answers
 * into the states the run acts on. Counts gather in one shared result. The run ends early when
 * handleDay answers false or StopRun is thrown, and what was counted until then is still returned.
 */
#include "app/fiscal/submission_queue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/fiscal/decimal.h"
#include "app/fiscal/fiscal_day.h"
#include "app/fiscal/receipt.h"
#include "app/fiscal/receipt_error.h"
#include "base/text.h"

namespace kestro::fiscal {

// ---- Retry delays -----------------------------------------------------------------------------

std::int64_t retryDelaySeconds(std::int64_t attempts) {
  // The clamp keeps the shift below between 0 and 9: a negative count would make it undefined and
  // a huge one would overflow.
  const std::int64_t n = std::clamp<std::int64_t>(attempts, 0, 9);
  // Doubles from half a minute: 0 attempts give 30 seconds, 1 gives 60, 3 give 240, and 9 or more
  // give 512 * 30 = 15360 seconds, which is 4 hours 16 minutes.
  return std::min<std::int64_t>(std::int64_t{1} << n, 512) * 30;
}

// Answers whether the wait after the last attempt is over. With 2 attempts the delay is 120
// seconds, so the document is due once nowMs is 120000 or more past that attempt.
bool dueForRetry(std::int64_t attempts, const std::optional<std::string>& lastAttemptAt, std::int64_t nowMs) {
  if (attempts <= 0 || isBlank(lastAttemptAt)) return true;
  const auto at = readInstant(base::trimmed(*lastAttemptAt));
  // A time that cannot be read counts as due, since otherwise the document would be held back with
  // nothing to end the wait.
  if (!at) return true;
  const std::int64_t atMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
  return (nowMs - atMs) >= retryDelaySeconds(attempts) * 1000;
}

// ---- Reading a day's status -------------------------------------------------------------------

std::string dayCloseReason(std::string_view code) {
  // Codes are compared exactly, case included. An unknown code, or the empty one dayCloseState
  // passes when the gateway gave none, falls through to the last sentence.
  if (code == "CountersMismatch") {
    return "ZIMRA's totals for the day do not match the ones this till declared. The receipts it holds add up "
           "differently, so the declaration has to be investigated before the day can close.";
  }
  if (code == "MissingReceipts") {
    return "ZIMRA is missing receipts this till counted in the day's totals. Submit the outstanding receipts, then "
           "close the day again.";
  }
  if (code == "ReceiptsWithValidationErrors") {
    return "ZIMRA would not close the day because of a receipt in it. Wait a few minutes and close again: this has "
           "been seen to clear on its own, because FDMS finishes checking receipts after it has accepted them and a "
           "close asked for too soon is answered before it has. If it persists, use 'Why was it refused?' on the day "
           "to see which rule a receipt broke. A receipt already at ZIMRA cannot be corrected - FDMS knows it by its "
           "hash, so a fixed one is a different receipt and the flagged one stands - so fix the cause for future "
           "days, and only then close this day at ZIMRA's Public Portal. Never close a day there while anything is "
           "still in the queue: those receipts can never be sent afterwards.";
  }
  if (code == "BadCertificateSignature") {
    return "ZIMRA could not verify the signature on the day declaration against this device's certificate. The usual "
           "cause is the signature encoding rather than the key: ZIMRA's documentation does not say whether ECDSA r and "
           "s go on the wire raw or DER encoded, and only the gateway settles it. Change it under Gateway and device "
           "identity, re-sign the day, and submit again. Note that receipts signed the wrong way are still accepted "
           "and merely flagged, so this can be the first visible sign that anything is wrong.";
  }
  if (code == "InternalError") return "ZIMRA reported an internal error while closing the day. It can be retried.";
  return "ZIMRA refused to close the day and gave no reason we recognise.";
}

// The day number is compared first, because the status speaks of the gateway's latest day and not
// of the one asked about. Asked for day 12, a gateway at day 13 gives "closed" and one at day 11
// gives "unknown". When the gateway names no day, its status is taken as being about the day asked
// for.
DayCloseState dayCloseState(std::int64_t fiscalDayNo, const GatewayStatus& status) {
  if (status.lastFiscalDayNo && *status.lastFiscalDayNo != fiscalDayNo) {
    // A later day at the gateway is taken to mean this one is closed, whatever status that later
    // day has itself.
    if (*status.lastFiscalDayNo > fiscalDayNo) return {"closed", std::nullopt, std::nullopt};
    return {"unknown", std::nullopt,
            "ZIMRA is reporting on fiscal day " + std::to_string(*status.lastFiscalDayNo) + ", not " +
                std::to_string(fiscalDayNo) + "."};
  }
  const std::string& s = status.fiscalDayStatus;
  if (s == "FiscalDayClosed") return {"closed", std::nullopt, std::nullopt};
  if (s == "FiscalDayCloseInitiated") return {"pending", std::nullopt, "ZIMRA is still reconciling this day's receipts."};
  if (s == "FiscalDayOpened") {
    return {"pending", std::nullopt, "ZIMRA still has this day open; the close has not been processed yet."};
  }
  if (s == "FiscalDayCloseFailed") {
    const std::string code = status.closingErrorCode.value_or("");
    return {"failed", status.closingErrorCode, dayCloseReason(code)};
  }
  return {"unknown", std::nullopt, "ZIMRA reported an unfamiliar fiscal day status: " + s + "."};
}

// ---- Local checks -----------------------------------------------------------------------------

namespace {

// Gives the number as an integer scaled by a power of ten, so 12.5 at scale 2 is 1250 and sums and
// comparisons stay exact. A missing key, or a value that is a JSON string such as "12.50", gives
// none.
std::optional<std::int64_t> numberAt(const JsonValue& obj, std::string_view key, int scale) {
  const JsonValue* v = obj.find(key);
  if (!v || !v->isNumber()) return std::nullopt;
  return scaledOfDecimal(v->scalar(), scale);
}

std::string submissionQueueUnits(std::int64_t cents) { return fixedDecimalText(cents, 2); }

// Any other type is worded as a fiscal invoice, in line with the default checkReceiptShape uses
// when the type is missing.
std::string typeWords(std::string_view type) {
  if (type == "CreditNote") return "credit note";
  if (type == "DebitNote") return "debit note";
  return "fiscal invoice";
}

// Matches against a pattern in which 'd' stands for one digit and every other character for
// itself. The length must be exactly 19, so a fraction of a second or a zone suffix is refused.
bool isReceiptDate(std::string_view d) {
  static constexpr std::string_view form = "dddd-dd-ddTdd:dd:dd";
  if (d.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == 'd' ? (d[i] < '0' || d[i] > '9') : d[i] != form[i]) return false;
  }
  return true;
}

bool isCurrencyCode(std::string_view c) {
  return c.size() == 3 && std::all_of(c.begin(), c.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
}

}  // namespace

// Gathers every finding instead of stopping at the first, so the user sees all of them together;
// an empty list lets the document go out. Amounts are held in cents and compared without
// tolerance. Sign rules turn on the type: a credit note carries negative amounts, any other type
// positive ones, and zero passes for prices, payments and totals alike.
std::vector<ShapeFinding> checkReceiptShape(std::string_view body,
                                            const std::optional<std::vector<ApplicableTax>>& applicableTaxes) {
  std::vector<ShapeFinding> out;
  const auto parsed = parseJson(body);
  // With no object to read, the other checks would only repeat the same failure under other names,
  // so this is the one early return.
  if (!parsed || !parsed->isObject()) {
    out.push_back({"bad_amount", "The receipt total is not a usable number."});
    return out;
  }
  const JsonValue& r = *parsed;
  const std::string type = r.stringAt("receiptType").value_or("FiscalInvoice");
  const bool credit = type == "CreditNote";
  const std::string words = typeWords(type);

  std::int64_t linesTotal = 0;
  // Cleared when a line has no readable total. The sum is then incomplete, so both comparisons
  // against it are skipped rather than reporting a difference that may not exist.
  bool linesUsable = true;
  if (const JsonValue* lines = r.find("receiptLines"); lines && lines->isArray()) {
    std::size_t index = 0;
    for (const auto& line : lines->items()) {
      // Counts from 1 and stands in for the line number in messages when the line has no
      // receiptLineNo.
      ++index;
      const auto no = numberAt(line, "receiptLineNo", 0);
      const std::string name = line.stringAt("receiptLineName").value_or("");
      const std::string label = "Line " + std::to_string(no.value_or(static_cast<std::int64_t>(index))) + " (" +
                                (base::trim(name).empty() ? std::string("unnamed") : name) + ")";
      const auto total = numberAt(line, "receiptLineTotal", 2);
      if (!total) {
        out.push_back({"bad_amount", label + " has no usable total."});
        linesUsable = false;
      } else {
        linesTotal += *total;
      }
      // Read in thousandths, so 0.5 is 500. Zero is refused as well as negative, on credit notes
      // too; an absent quantity is not reported here.
      const auto qty = numberAt(line, "receiptLineQuantity", 3);
      if (qty && *qty <= 0) {
        out.push_back({"bad_sign", label + " has a quantity of " + decimalText(*qty, 3) +
                                       ". Quantity must be greater than zero on every document, including a credit "
                                       "note, where the price carries the sign instead."});
      }
      // The sign rule covers lines of type "Sale" only, and a line without a type counts as one.
      // Other types may carry the opposite sign.
      const auto price = numberAt(line, "receiptLinePrice", 2);
      if (line.stringAt("receiptLineType").value_or("Sale") == "Sale" && price && *price != 0 &&
          ((credit && *price > 0) || (!credit && *price < 0))) {
        out.push_back({"bad_sign", label + " has a unit price of " + submissionQueueUnits(*price) + " on a " + words +
                                       ", which must be " + (credit ? "negative" : "positive")});
      }
    }
  }

  const auto total = numberAt(r, "receiptTotal", 2);
  // A missing total is not a sign error; it is reported further down as an unusable amount.
  if (total && ((credit && *total > 0) || (!credit && *total < 0))) {
    out.push_back({"bad_sign", "The receipt total is " + submissionQueueUnits(*total) + " on a " + words + ", which must be " +
                                   (credit ? "zero or negative" : "zero or positive")});
  }
  if (const JsonValue* payments = r.find("receiptPayments"); payments && payments->isArray()) {
    std::size_t n = 0;
    for (const auto& p : payments->items()) {
      ++n;
      const auto amount = numberAt(p, "paymentAmount", 2);
      if (amount && ((credit && *amount > 0) || (!credit && *amount < 0))) {
        out.push_back({"bad_sign", "Payment " + std::to_string(n) + " is " + submissionQueueUnits(*amount) + " on a " + words +
                                       ", which must be " + (credit ? "zero or negative" : "zero or positive")});
      }
    }
  }
  if (!total) {
    out.push_back({"bad_amount", "The receipt total is not a usable number."});
  } else if (linesUsable && *total != linesTotal) {
    // Lines of 10.00 and 5.50 add up to 1550 cents, so a total of 15.49 is reported with a
    // difference of 0.01. A receipt without lines has a sum of 0, so any total other than zero is
    // reported too.
    out.push_back({"total_mismatch", "The receipt total is " + submissionQueueUnits(*total) + " but its lines add up to " +
                                         submissionQueueUnits(linesTotal) + ", a difference of " +
                                         submissionQueueUnits(std::llabs(*total - linesTotal)) + "."});
  }

  std::int64_t taxBase = 0;
  bool taxesUsable = true;
  if (const JsonValue* taxes = r.find("receiptTaxes"); taxes && taxes->isArray()) {
    std::size_t n = 0;
    for (const auto& t : taxes->items()) {
      ++n;
      const auto amount = numberAt(t, "taxAmount", 2);
      const auto sales = numberAt(t, "salesAmountWithTax", 2);
      const JsonValue* percent = t.find("taxPercent");
      // An absent or null percent is valid and marks an exempt group. A percent of another kind,
      // such as a string, makes the group unusable.
      const bool percentUsable = !percent || percent->isNull() || percent->isNumber();
      if (!amount || !sales || !percentUsable) {
        out.push_back({"bad_amount", "Tax group " + std::to_string(n) + " has an unusable amount."});
        // As with the lines, one unreadable group leaves the tax base incomplete, so the
        // comparison with the lines is dropped.
        taxesUsable = false;
        continue;
      }
      taxBase += *sales;
      const auto taxId = numberAt(t, "taxID", 0);
      const bool exempt = !percent || percent->isNull();
      // Without a tax table, or with an empty one, there is nothing to hold the rates against and
      // this check is skipped.
      if (applicableTaxes && !applicableTaxes->empty()) {
        const double p = exempt ? 0.0 : std::strtod(percent->scalar().c_str(), nullptr);
        const bool known = std::any_of(applicableTaxes->begin(), applicableTaxes->end(), [&](const ApplicableTax& a) {
          // The tax id must match as well as the rate, so a group without an id matches no entry
          // and is shown as "?" in the message.
          if (!taxId || a.taxID != *taxId) return false;
          // An exempt group matches only an entry without a percent. Exempt and 0% are therefore
          // different taxes here, although p is 0.0 for both.
          if (exempt || !a.taxPercent) return exempt && !a.taxPercent;
          // The margin absorbs the rounding of doubles: against a table rate of 15, a percent of
          // 15.004 matches and 15.01 does not.
          return std::fabs(*a.taxPercent - p) < 0.005;
        });
        if (!known) {
          out.push_back({"tax_not_applicable",
                         "Tax " + (taxId ? std::to_string(*taxId) : std::string("?")) + " at " +
                             (exempt ? std::string("exempt") : percent->scalar() + "%") +
                             " is not in the tax table ZIMRA last sent. The rate may have changed."});
        }
      }
    }
  }
  // Groups of 11.50 and 3.00 must meet lines of exactly 14.50. Missing tax groups leave the base
  // at 0, which is reported whenever the lines come to something else.
  if (taxesUsable && linesUsable && taxBase != linesTotal) {
    out.push_back({"tax_base_mismatch", "The tax lines cover " + submissionQueueUnits(taxBase) + " but the receipt lines total " +
                                            submissionQueueUnits(linesTotal) + ". Every line must fall under exactly one tax."});
  }

  const std::string currency = r.stringAt("receiptCurrency").value_or("");
  if (!isCurrencyCode(currency)) {
    out.push_back({"bad_currency", "\"" + currency + "\" is not a three letter upper case currency code."});
  }
  const std::string date = r.stringAt("receiptDate").value_or("");
  if (!isReceiptDate(date)) {
    out.push_back({"bad_date", "\"" + date + "\" is not a receipt date of the form YYYY-MM-DDTHH:mm:ss."});
  }
  return out;
}

std::string strandedNote(std::int64_t fiscalDayNo) {
  return "Fiscal day " + std::to_string(fiscalDayNo) +
         " is closed at ZIMRA, which accepts no further receipt for a closed day. This receipt was issued to a "
         "customer but was never transmitted.";
}

// ---- The run ----------------------------------------------------------------------------------

namespace {

// Ends the run for a failure worth trying later.
struct StopRun {};

// Carries one run and is not meant for a second, as its result keeps adding up. It holds
// references to the client, callbacks, taxes and days, which must outlive it. Apart from
// waitingForDay, which is tested first, the callbacks are called without a check and have to be
// set.
class Drain {
 public:
  Drain(FdmsClient& client, const FiscalDrainCallbacks& cb, const std::optional<std::vector<ApplicableTax>>& taxes,
        const std::vector<OutstandingDay>& days)
      : client_(client), cb_(cb), taxes_(taxes), days_(days) {}

  FiscalDrainResult run(const std::map<std::string, std::vector<QueuedDocument>>& receiptsByDay) {
    // Pointers are sorted, so the caller's list keeps its order and the days are not copied.
    std::vector<const OutstandingDay*> ordered;
    for (const auto& d : days_) ordered.push_back(&d);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const OutstandingDay* a, const OutstandingDay* b) { return a->fiscalDayNo < b->fiscalDayNo; });
    static const std::vector<QueuedDocument> none;
    try {
      for (const OutstandingDay* day : ordered) {
        const auto it = receiptsByDay.find(day->id);
        // A copy, because it is sorted below. A day without an entry is still handled, since it
        // may need opening, closing or stranding.
        std::vector<QueuedDocument> docs = it == receiptsByDay.end() ? none : it->second;
        // The recovery checks read the gateway's last global number as covering everything up to
        // it, which depends on documents going out in ascending order.
        std::stable_sort(docs.begin(), docs.end(), [](const QueuedDocument& a, const QueuedDocument& b) {
          return a.receiptGlobalNo < b.receiptGlobalNo;
        });
        if (!handleDay(*day, docs)) break;
      }
    } catch (const StopRun&) {
    }
    return result_;
  }

 private:
  // A retryable failure: offline without an answer, else the gateway asked to wait.
  [[noreturn]] void stopFor(const FdmsError& e) {
    // Status 0 means no answer came. Any other retryable failure sets awaitingClose, whether it
    // came from a receipt or from a close.
    if (e.status() == 0) result_.offline = true;
    else result_.awaitingClose = true;
    throw StopRun{};
  }

  // Asks the gateway afresh on each call and keeps the answer in status_, where findRefusedClose
  // can use it without a second request. A failed request gives none and leaves status_ as it was.
  std::optional<GatewayStatus> askStatus() {
    try {
      status_ = client_.getStatus();
      return status_;
    } catch (const FdmsError&) {
      return std::nullopt;
    }
  }

  // Stranding: what the gateway already holds of the day is taken as accepted (only documents
  // whose own send got no answer), the rest can never be sent. Without a status nothing is
  // stranded: a document the gateway may hold is not written off on a guess.
  void strand(const OutstandingDay& day, const std::optional<GatewayStatus>& known) {
    // Without this callback the day's documents are unknown, and nothing is stranded.
    const auto waiting = cb_.waitingForDay ? cb_.waitingForDay(day.id) : std::vector<QueuedDocument>{};
    if (waiting.empty()) return;
    std::optional<GatewayStatus> status = known;
    if (!status) {
      try {
        status = client_.getStatus();
      } catch (const FdmsError& e) {
        // A retryable failure ends the run before anything is written off, so a later run can
        // decide with a status in hand. Any other failure leaves this day's documents as they are.
        if (e.retryable()) stopFor(e);
        return;
      }
    }
    // dayCloseState also says "closed" when the gateway is already on a later day, and the last
    // global number may then belong to that day. The number is trusted only when the gateway names
    // this day or none.
    if (dayCloseState(day.fiscalDayNo, *status).state == "closed" && status->lastReceiptGlobalNo &&
        (!status->lastFiscalDayNo || *status->lastFiscalDayNo == day.fiscalDayNo)) {
      for (const auto& doc : waiting) {
        // With a last number of 120, document 118 whose send went unanswered is taken as accepted,
        // while 119 that got a refusal is left to be stranded.
        if (doc.lastSendUnanswered && doc.receiptGlobalNo <= *status->lastReceiptGlobalNo) {
          cb_.markSubmitted(doc.id, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
          ++result_.submitted;
          ++result_.recoveredReceipts;
        }
      }
    }
    // Must follow the loop above: the callback is given only the day, so recovered documents have
    // to be marked submitted before the rest is written off.
    const std::int64_t n = cb_.strandReceipts(day.id, strandedNote(day.fiscalDayNo));
    if (n > 0) result_.stranded.push_back({day.fiscalDayNo, n});
  }

  // Looks for an earlier close the gateway refused, which keeps it from opening a later day.
  bool findRefusedClose() {
    try {
      GatewayStatus status = status_ ? *status_ : client_.getStatus();
      if (status.fiscalDayStatus != "FiscalDayCloseFailed" || !status.lastFiscalDayNo) return false;
      const std::int64_t no = *status.lastFiscalDayNo;
      // Passing the gateway's own day number gets past dayCloseState's number comparison, leaving
      // it to supply the code and the reason text.
      const DayCloseState s = dayCloseState(no, status);
      if (s.state != "failed") return false;
      const std::string code = s.code.value_or("");
      const std::string reason = s.reason.value_or("");
      const auto day = std::find_if(days_.begin(), days_.end(),
                                    [&](const OutstandingDay& d) { return d.fiscalDayNo == no; });
      // The refused day may not be among the outstanding ones; it is then reported by its number,
      // as there is no id for it.
      if (day != days_.end()) cb_.rejectDayClose(day->id, code, reason);
      else cb_.rejectDayCloseByNumber(no, code, reason);
      ++result_.daysCloseRejected;
      result_.blockedByFailedClose = BlockedByFailedClose{no, code, reason};
      return true;
    } catch (const std::exception&) {
      // Any failure here, a callback's included, counts as nothing found, and handleDay falls back
      // to awaitingClose.
      return false;
    }
  }

  // Answers false to end the run.
  bool handleDay(const OutstandingDay& day, const std::vector<QueuedDocument>& docs) {
    // A status kept from the previous day must not answer for this one, as opens and closes since
    // then may have changed it.
    status_.reset();
    // 1. Closed at the gateway: nothing more can go.
    if (day.closeConfirmed) {
      strand(day, std::nullopt);
      return true;
    }
    // 2. The close was accepted; follow its reconciliation.
    if (day.closed && day.closeInitiated) {
      GatewayStatus status;
      try {
        status = client_.getStatus();
      } catch (const FdmsError& e) {
        if (e.status() == 0 && e.retryable()) result_.offline = true;
        else result_.awaitingClose = true;
        return false;
      }
      const DayCloseState s = dayCloseState(day.fiscalDayNo, status);
      if (s.state == "closed") {
        cb_.confirmDayClosed(day.id);
        ++result_.daysClosed;
        // Hands on the status just read, which spares strand another request.
        strand(day, status);
        return true;
      }
      if (s.state == "failed") {
        cb_.rejectDayClose(day.id, s.code.value_or(""), s.reason.value_or(""));
        ++result_.daysCloseRejected;
        return true;
      }
      // The close is still being settled, so the run stops here and later days wait for the next
      // one.
      result_.awaitingClose = true;
      return false;
    }
    // 3.
    const bool needsClosing = day.closed && !day.closeConfirmed && !day.closeInitiated;
    // An empty day still has work when it was not yet opened at the gateway or when its close has
    // not been accepted.
    if (docs.empty() && day.openConfirmed && !needsClosing) return true;

    // 4. Open it at the gateway.
    if (!day.openConfirmed) {
      try {
        client_.openDay(day.openedAt, day.fiscalDayNo);
        cb_.markDayOpen(day.id);
        ++result_.daysOpened;
      } catch (const FdmsError& e) {
        // An earlier open may have succeeded with its answer lost, and the repeat is then refused
        // although the day is open. The status settles that, but is asked for only when the
        // gateway answered at all.
        bool alreadyOpen = false;
        if (e.status() != 0) {
          const auto status = askStatus();
          alreadyOpen = status && status->fiscalDayStatus == "FiscalDayOpened" && status->lastFiscalDayNo &&
                        *status->lastFiscalDayNo == day.fiscalDayNo;
        }
        if (alreadyOpen) {
          cb_.markDayOpen(day.id);
          ++result_.daysOpened;
          ++result_.recoveredDays;
        } else if (e.retryable()) {
          if (e.status() == 0) {
            result_.offline = true;
          } else if (e.code() == "FISC01") {
            // When a refused close is found, blockedByFailedClose explains the stop and
            // awaitingClose stays unset, so the two causes can be told apart.
            if (!findRefusedClose()) result_.awaitingClose = true;
          } else {
            result_.awaitingClose = true;
          }
          return false;
        } else {
          // The gateway refused the day for good, so its documents are failed without a retry and
          // the run moves on to the next day.
          for (const auto& doc : docs) {
            cb_.markFailed(doc.id, std::string("Fiscal day rejected: ") + e.what(), false, false);
            ++result_.failed;
          }
          return true;
        }
      }
    }

    // 5. Its documents, in global-number order.
    for (const auto& doc : docs) submit(day, doc);

    // 6. The close, once nothing of the day is left waiting.
    if (needsClosing && !isBlank(day.deviceSignature) && !isBlank(day.deviceSignatureHash) &&
        cb_.unsubmittedCount(day.id) == 0) {
      // A day without stored counters is closed with an empty list. Counters that are stored but
      // unreadable stop the close instead, so that totals are not declared as empty by mistake.
      std::string wire = "[]";
      if (!isBlank(day.counters)) {
        const auto counters = countersFromJson(*day.counters);
        if (!counters) {
          cb_.markDayCloseFailed(day.id, "The day's stored counters cannot be read, so its close was not sent.");
          return true;
        }
        wire = wireCounters(*counters);
      }
      try {
        const CloseDayAnswer a = client_.closeDay(
            day.fiscalDayNo, wire, DaySignature{*day.deviceSignatureHash, *day.deviceSignature}, day.receiptCounter);
        cb_.markDayClosed(day.id, a.serverSignature.is_null() ? std::nullopt : std::optional(a.serverSignature.dump()),
                          a.serverDate);
        ++result_.daysClosed;
        return false;  // the next run asks whether the gateway has confirmed it
      } catch (const FdmsError& e) {
        // A retryable failure ends the run without recording a failed close; any other is recorded
        // on the day and the run goes on.
        if (e.retryable()) stopFor(e);
        cb_.markDayCloseFailed(day.id, e.what());
      }
    }
    return true;
  }

  // True when the payload itself identifies the adjusted receipt: all three numbers must be there
  // and above zero.
  static bool referenceComplete(const std::string& payloadJson) {
    const auto payload = parseJson(payloadJson);
    if (!payload) return false;
    const JsonValue* ref = payload->find("creditDebitNote");
    if (!ref || !ref->isObject()) return false;
    for (const char* key : {"deviceID", "receiptGlobalNo", "fiscalDayNo"}) {
      const auto v = ref->scaledAt(key, 0);
      if (!v || *v <= 0) return false;
    }
    return true;
  }

  // Takes one document to a single mark, submitted or failed. The last two arguments of markFailed
  // say whether to try again and whether the send went unanswered.
  void submit(const OutstandingDay& day, const QueuedDocument& doc) {
    // 5.1 A note whose invoice the gateway does not know yet waits for it.
    if (doc.adjustsAnotherReceipt && isBlank(doc.creditedReceiptId) && !referenceComplete(doc.payloadJson)) {
      // Kept for a retry and not counted as failed; the documents after it are still sent.
      cb_.markFailed(doc.id, std::string(WAITING_FOR_CREDITED_RECEIPT), true, false);
      return;
    }
    // 5.2 Never send what the gateway would refuse for its shape.
    std::string body;
    std::vector<ShapeFinding> findings;
    try {
      body = submissionBody(SubmissionParts{doc.payloadJson, doc.previousReceiptHash, doc.receiptHash,
                                            doc.deviceSignature, doc.creditedReceiptId});
      // The check runs on the finished body, the same text that is sent below, and not on the
      // stored payload.
      findings = checkReceiptShape(body, taxes_);
    } catch (const FiscalError& e) {
      findings.push_back({"bad_amount", e.what()});
    }
    if (!findings.empty()) {
      std::string joined;
      for (const auto& f : findings) joined += (joined.empty() ? "" : " ") + f.message;
      // Marked as not to be retried. Nothing was sent, so the run carries on with the next
      // document.
      cb_.markFailed(doc.id, "Refused before sending: " + joined, false, false);
      ++result_.failed;
      return;
    }
    // 5.3
    try {
      const SubmitReceiptAnswer a = client_.submitReceipt(body);
      // Validation findings come with an accepted receipt, so it still counts as submitted. They
      // are stored beside it as JSON, and a serious one also adds to the flagged count.
      std::optional<std::string> findingsJson;
      if (!a.validationErrors.empty()) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& f : a.validationErrors) {
          // A missing field is written as null, so each entry has the same three keys.
          auto opt = [](const std::optional<std::string>& v) {
            return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
          };
          list.push_back({{"code", opt(f.code)}, {"colour", opt(f.colour)}, {"description", opt(f.description)}});
        }
        findingsJson = list.dump();
      }
      cb_.markSubmitted(doc.id, a.receiptID ? std::optional(std::to_string(*a.receiptID)) : std::nullopt,
                        a.serverSignature.is_null() ? std::nullopt : std::optional(a.serverSignature.dump()),
                        a.serverDate, findingsJson);
      ++result_.submitted;
      if (std::any_of(a.validationErrors.begin(), a.validationErrors.end(),
                      [](const GatewayFinding& f) { return f.serious(); })) {
        ++result_.flagged;
      }
    } catch (const FdmsError& e) {
      // 5.4 A lost answer: the gateway may hold the document already. Only a document whose
      // own earlier send went unanswered is looked for there; a refusal stands as a refusal.
      if (e.status() != 0 && doc.lastSendUnanswered) {
        // If the gateway has this day open and its last number is 57 or higher, document 57 is
        // already there and the refusal only answers the repeated send.
        const auto status = askStatus();
        if (status && status->fiscalDayStatus == "FiscalDayOpened" && status->lastFiscalDayNo &&
            *status->lastFiscalDayNo == day.fiscalDayNo && status->lastReceiptGlobalNo &&
            *status->lastReceiptGlobalNo >= doc.receiptGlobalNo) {
          // The id, signature, date and findings were in the lost answer, so the document is
          // marked without them.
          cb_.markSubmitted(doc.id, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
          ++result_.submitted;
          ++result_.recoveredReceipts;
          return;
        }
      }
      cb_.markFailed(doc.id, e.what(), e.retryable(), e.status() == 0);
      ++result_.failed;
      // Stopping keeps later documents from overtaking one that will be sent again. After a final
      // refusal the next document may go.
      if (e.retryable()) stopFor(e);
    }
  }

  FdmsClient& client_;
  const FiscalDrainCallbacks& cb_;
  const std::optional<std::vector<ApplicableTax>>& taxes_;
  const std::vector<OutstandingDay>& days_;
  std::optional<GatewayStatus> status_;  // the day's status once asked
  FiscalDrainResult result_;
};

}  // namespace

// receiptsByDay is keyed by the id of the outstanding day; entries for days not in the list are
// ignored.
FiscalDrainResult drainFiscalQueue(FdmsClient& client, const std::vector<OutstandingDay>& days,
                                   const std::map<std::string, std::vector<QueuedDocument>>& receiptsByDay,
                                   const FiscalDrainCallbacks& callbacks,
                                   const std::optional<std::vector<ApplicableTax>>& applicableTaxes) {
  return Drain(client, callbacks, applicableTaxes, days).run(receiptsByDay);
}

}  // namespace kestro::fiscal
