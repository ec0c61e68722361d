// The submission run against a scripted gateway over a real database: which documents are due,
// what each answer of the gateway does to the documents and days, and the mends of the run.
#include "app/fiscal/submission_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "app/fiscal/day_close.h"
#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/receipt_error.h"
#include "tests/fiscal/fiscal_test_keys.h"
#include "tests/support/test_db.h"

namespace kestro::fiscal {
namespace {

using namespace std::chrono;
using Json = nlohmann::ordered_json;

// Dereferences the result without a check, so it is for literals that are known to parse as
// instants.
TimePoint at(const std::string& iso) { return *readInstant(iso); }

// The gateway as a script: per operation a queue of answers (a status code with a body, or no
// answer at all); GetStatus answers `status` once its queue is empty; everything else succeeds.
struct ScriptedGateway {
  // With `noAnswer` set, the transport throws instead of returning, and `status` and `body` are
  // not read.
  struct Answer {
    int status = 200;
    Json body = Json::object();
    bool noAnswer = false;
  };
  // Keyed by the last path segment of the call's URL. Each call takes one answer from the front,
  // so answers go out in the order they were pushed, and any left over serve later runs in the
  // same test.
  std::map<std::string, std::deque<Answer>> script;
  // Unlike a scripted answer this is not used up: it stays in force across runs until a test
  // assigns another, so a test sets it to move the gateway's fiscal day along.
  Json status = {{"fiscalDayStatus", "FiscalDayClosed"}};
  // Holds attempts as well as successes, since a call is noted before its answer is chosen. A call
  // without a body is kept with a null Json.
  std::vector<std::pair<std::string, Json>> calls;  // operation and body
  // Moves on only when the built-in success answer is given. With nothing scripted, three receipts
  // get 500, 501 and 502; a scripted answer carries its own id or none.
  std::int64_t nextReceiptId = 500;

  // The error code is left out of the body altogether when it is empty, so a test can also play a
  // gateway that sends a message alone.
  void refuse(const std::string& op, int code, const std::string& message, const std::string& errorCode = "") {
    Json body = {{"errorMessage", message}};
    if (!errorCode.empty()) body["errorCode"] = errorCode;
    script[op].push_back({code, body, false});
  }
  void silence(const std::string& op) { script[op].push_back({0, Json(), true}); }
  std::vector<std::string> operations() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.first);
    return out;
  }
  // Lists the global numbers of the attempts, refused and unanswered ones included. An empty list
  // therefore proves that nothing was sent, not merely that nothing was accepted.
  std::vector<std::int64_t> submittedNumbers() const {
    std::vector<std::int64_t> out;
    for (const auto& c : calls) {
      if (c.first == "SubmitReceipt") out.push_back(c.second["receipt"]["receiptGlobalNo"].get<std::int64_t>());
    }
    return out;
  }

  // The returned function captures `this`, so the gateway must outlive the client that uses it.
  // The fixture holds the gateway as a member, while the client lives for one drain.
  FdmsTransport transport() {
    return [this](const FdmsCall& call) {
      const std::string op = call.url.substr(call.url.rfind('/') + 1);
      // Recorded before an answer is picked, so that a send which then times out still shows up in
      // `calls`.
      calls.emplace_back(op, call.body ? Json::parse(*call.body) : Json());
      auto& queue = script[op];
      if (!queue.empty()) {
        // Copied out first, because `pop_front` destroys the element that `front` refers to.
        Answer a = queue.front();
        queue.pop_front();
        // The text matters: it comes back in the document's stored error after "No answer from
        // ZIMRA: ".
        if (a.noAnswer) throw FiscalError("FDMS request timed out");
        return FdmsAnswer{a.status, a.body, std::nullopt};
      }
      if (op == "GetStatus") return FdmsAnswer{200, status, std::nullopt};
      if (op == "SubmitReceipt") {
        return FdmsAnswer{200,
                          {{"receiptID", nextReceiptId++},
                           {"serverDate", "2026-03-01T10:20:00"},
                           {"receiptServerSignature", {{"hash", "aA=="}, {"signature", "c2ln"}}}},
                          std::nullopt};
      }
      return FdmsAnswer{200, Json::object(), std::nullopt};
    };
  }
};

// One shop with one branch and one till, `t1`, bound to device 321, over a temporary database.
// Tests sell, close and drain through the real service, and move `now` by hand where a retry delay
// has to pass. What a run leaves for the next one is in the database, since each drain builds its
// own client and reads the outstanding work afresh.
class SubmissionQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db().run("INSERT INTO business (id, name, created_at) VALUES ('b1', 'Shop', '2026-01-01T00:00:00.000Z')");
    db().run("INSERT INTO branch (id, business_id, name, address) VALUES ('br1', 'b1', 'Main', 'Harare')");
    db().run("INSERT INTO till (id, branch_id, device_label, device_fingerprint, fiscal_device_id) "
             "VALUES ('t1', 'br1', 'Till 1', 'fp', 321)");
    db().run("INSERT INTO staff (id, business_id, name, pin_hash) VALUES ('s1', 'b1', 'Ann', 'x')");
  }

  data::DbHandle& db() { return database.db(); }

  // A one-line standard-rated document of `cents` under `deviceId`.
  FiscalReceiptRecord sell(std::int64_t cents, std::optional<std::int64_t> deviceId = 321,
                           FiscalReceiptType type = FiscalReceiptType::FiscalInvoice,
                           std::optional<std::string> originalSale = std::nullopt) {
    // Numbered from `sale-1` within each test; NothingIsRecordedIntoAClosedDay relies on that
    // first id.
    const std::string saleId = "sale-" + std::to_string(++sales);
    // The row is there for the document to refer to. Its totals stay 0, as the amounts under test
    // travel in the enqueue request instead.
    db().run("INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, "
             "vat_total, grand_total, original_sale_id) VALUES (?1, 'b1', 'br1', 't1', 's1', '2026-03-01', 'USD', 0, 0, "
             "0, ?2)",
             {saleId, originalSale ? data::Value(*originalSale) : data::null()});
    const bool credit = type == FiscalReceiptType::CreditNote;
    // Callers pass positive cents for a credit note too. For example, 400 becomes -400 here, and
    // that sign carries into the tax group, the unit price, the line total and the payment, while
    // the quantity stays at a positive 1000.
    const std::int64_t total = credit ? -cents : cents;
    FiscalEnqueueRequest r;
    r.businessId = "b1";
    r.tillId = "t1";
    r.saleId = saleId;
    r.deviceId = deviceId;
    // Gets a day that is open, so a sale made after `closeToday` lands in a new fiscal day rather
    // than in the closed one.
    r.fiscalDay = fiscal.ensureOpenDay("b1", "t1");
    r.receiptType = type;
    r.currency = "USD";
    r.totalCents = total;
    r.occurredAt = now;
    // Has to come before the lines, since the line takes its tax id from the first group made
    // here.
    r.taxes = receiptTaxGroups({{1550, "standard", 0, total}}, {});
    r.lines = {ReceiptLine{"Sale", 1, std::nullopt, "Bread", exactUnitPrice(total, 1000), 1000, total, 1550,
                           r.taxes[0].taxId}};
    r.payments = {ReceiptPayment{MoneyType::Cash, total}};
    if (type != FiscalReceiptType::FiscalInvoice && originalSale) r.creditedReceipt = fiscal.creditReference(*originalSale);
    r.privateKey = key;
    // Spaces the documents five seconds apart. Tests that depend on a retry delay must count this
    // in: one more sale after a failed attempt uses up five of its first sixty seconds.
    now += seconds{5};
    return fiscal.enqueue(r);
  }

  // Closes the day on the till alone; the gateway hears of it at the next drain. At least one sale
  // must have opened a day first, because the day is used without a check.
  std::string closeToday() {
    const auto day = fiscal.openDay("t1");
    fiscal.closeDay(day->id, 321, key.get(), SignatureEncoding::Der);
    return day->id;
  }

  FiscalDrainResult drain() {
    FdmsClient client(FdmsClientConfig{"https://fdms.test", 321, "Kestro POS", "1.0"}, gateway.transport());
    // What is due is worked out against `now` at this moment, so the clock must be moved before
    // calling `drain`, not after.
    const OutstandingWork work = fiscal.outstanding("t1");
    return drainFiscalQueue(client, work.days, work.receiptsByDay, fiscal.drainCallbacks("t1"), std::nullopt);
  }

  std::string statusOf(const FiscalReceiptRecord& r) { return fiscal.forSale(r.saleId)->status; }
  // A record returned by `sell` is a snapshot from the time of enqueueing and does not follow what
  // a drain does to the document, so results have to be read again through its sale.
  FiscalReceiptRecord reread(const FiscalReceiptRecord& r) { return *fiscal.forSale(r.saleId); }

  kestro::testing::TempDatabase database;
  // The service reads this through a lambda at each call, so assigning to it moves the service's
  // time at once.
  TimePoint now = at("2026-03-01T08:00:00.000Z");
  // Members are initialised in the order they are declared, so `database` must stay above this
  // line and `testKey` above `key`.
  FiscalService fiscal{db(), [this] { return now; }};
  testing::TestKey testKey = testing::makeTestKey();
  std::shared_ptr<const SigningKey> key = SigningKey::fromPkcs8(testKey.pkcs8Base64);
  ScriptedGateway gateway;
  int sales = 0;
};

TEST(RetryDelay, GrowsToFourHoursAndSixteenMinutes) {
  // The delay starts at 60 seconds and doubles with each further attempt: the fifth gives 60 × 16
  // = 960 and the ninth 60 × 256 = 15360, which is 4 hours 16 minutes. From there it stays level,
  // as the twentieth shows.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {1, 60}, {2, 120}, {4, 480}, {5, 960}, {8, 7680}, {9, 15360}, {20, 15360}};
  for (const auto& [attempts, seconds] : cases) EXPECT_EQ(retryDelaySeconds(attempts), seconds) << attempts;

  const std::int64_t t = 1'772'352'000'000;  // an instant; the last attempt was then
  const std::string last = isoInstant(TimePoint(milliseconds(t)));
  // A document that was never tried has no last attempt to wait from and is due at once.
  EXPECT_TRUE(dueForRetry(0, std::nullopt, t));
  // The bound is inclusive: after five attempts the delay is 960 seconds, so one millisecond short
  // of it is too early and the exact instant is due.
  EXPECT_FALSE(dueForRetry(5, last, t + 959'999));
  EXPECT_TRUE(dueForRetry(5, last, t + 960'000));
  EXPECT_FALSE(dueForRetry(20, last, t + 15'359'000));
  EXPECT_TRUE(dueForRetry(20, last, t + 15'360'000));
}

// Follows one day through three runs: the first opens it, sends its documents and sends its close;
// the second finds the gateway still reconciling; the third learns that the day is closed and
// drops it from the outstanding work.
TEST_F(SubmissionQueueTest, OpensSubmitsInOrderClosesAndFollowsTheReconciliation) {
  const auto a = sell(1000);
  const auto b = sell(250);
  const auto c = sell(99);
  const std::string dayId = closeToday();

  const auto first = drain();
  EXPECT_EQ(gateway.operations(),
            (std::vector<std::string>{"OpenDay", "SubmitReceipt", "SubmitReceipt", "SubmitReceipt", "CloseDay"}));
  EXPECT_EQ(gateway.submittedNumbers(), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(first.submitted, 3);
  EXPECT_EQ(first.daysOpened, 1);
  // Counts a close the gateway took in, although the day is not confirmed yet. The run that later
  // learns of the confirmation counts 1 again, so adding this figure up over runs would count the
  // day twice.
  EXPECT_EQ(first.daysClosed, 1);
  EXPECT_FALSE(first.offline);
  EXPECT_EQ(reread(a).status, "accepted");
  EXPECT_EQ(reread(a).fdmsReceiptId, "500");
  EXPECT_EQ(reread(c).fdmsReceiptId, "502");
  // The chain the gateway saw is the chain stored.
  EXPECT_FALSE(gateway.calls[1].second["receipt"].contains("previousReceiptHash"));
  EXPECT_EQ(gateway.calls[2].second["receipt"]["previousReceiptHash"], *a.receiptHash);
  EXPECT_EQ(gateway.calls[3].second["receipt"]["previousReceiptHash"], *b.receiptHash);
  const Json close = gateway.calls[4].second;
  EXPECT_EQ(close["receiptCounter"], 3);
  // The hash sent must be the one stored when the day was closed on the till; a close rebuilt at
  // sending time could differ from what was signed.
  EXPECT_EQ(close["fiscalDayDeviceSignature"]["hash"], *fiscal.dayById(dayId)->deviceSignatureHash);
  EXPECT_TRUE(fiscal.dayById(dayId)->closeInitiatedAt);

  // The gateway is still reconciling: the run waits; then it reports the day closed.
  gateway.calls.clear();
  gateway.status = {{"fiscalDayStatus", "FiscalDayCloseInitiated"}, {"lastFiscalDayNo", 1}};
  const auto waiting = drain();
  EXPECT_TRUE(waiting.awaitingClose);
  // While the close is being reconciled the run asks for the status and does nothing else: the
  // close is not sent a second time.
  EXPECT_EQ(gateway.operations(), (std::vector<std::string>{"GetStatus"}));
  EXPECT_FALSE(fiscal.dayById(dayId)->closeConfirmed);

  gateway.status = {{"fiscalDayStatus", "FiscalDayClosed"}, {"lastFiscalDayNo", 1}, {"lastReceiptGlobalNo", 3}};
  const auto confirmed = drain();
  EXPECT_EQ(confirmed.daysClosed, 1);
  EXPECT_TRUE(fiscal.dayById(dayId)->closeConfirmed);
  EXPECT_TRUE(fiscal.outstanding("t1").days.empty());
}

// Both answers are a 200 with findings attached, so both documents count as accepted. Grey raises
// `flagged` and Yellow does not, but both findings are stored.
TEST_F(SubmissionQueueTest, FindingsOfAnAcceptedReceiptAreKeptAndSeriousOnesFlagged) {
  const auto graded = sell(1000);
  const auto minor = sell(250);
  gateway.script["SubmitReceipt"].push_back(
      {200,
       {{"receiptID", 77},
        {"validationErrors",
         Json::array({{{"validationErrorCode", "RCPT020"}, {"validationErrorColor", "Gray"},
                       {"validationErrorDescription", "Invalid signature"}}})}},
       false});
  gateway.script["SubmitReceipt"].push_back(
      {200, {{"receiptID", 78}, {"validationErrors", Json::array({{{"validationErrorColor", "Yellow"}}})}}, false});
  const auto r = drain();
  EXPECT_EQ(r.submitted, 2);
  EXPECT_EQ(r.flagged, 1);
  EXPECT_EQ(reread(graded).status, "accepted");
  // The gateway's spelling "Gray" is stored as "Grey", so code that reads the findings must
  // compare with the latter.
  EXPECT_EQ(Json::parse(*reread(graded).zimraFindings)[0]["colour"], "Grey");
  EXPECT_EQ(Json::parse(*reread(minor).zimraFindings)[0]["colour"], "Yellow");
}

// An unanswered send ends the run at once. The document that was tried goes to `queued` with one
// attempt on record, while those behind it stay `pending` with no delay to wait out.
TEST_F(SubmissionQueueTest, NoConnectionLeavesEverythingForTheNextRunAndTheDelayHoldsTheFailedOne) {
  const auto a = sell(1000);
  const auto b = sell(250);
  const auto c = sell(99);
  gateway.script["OpenDay"].push_back({200, Json::object(), false});
  gateway.silence("SubmitReceipt");  // a's send: no answer

  const auto r = drain();
  EXPECT_TRUE(r.offline);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(gateway.operations(), (std::vector<std::string>{"OpenDay", "SubmitReceipt"}));
  const auto failedOne = reread(a);
  EXPECT_EQ(failedOne.status, "queued");
  EXPECT_EQ(failedOne.submissionAttempts, 1);
  EXPECT_EQ(failedOne.lastError, "No answer from ZIMRA: FDMS request timed out");
  EXPECT_EQ(statusOf(b), "pending");
  EXPECT_EQ(statusOf(c), "pending");

  // Within the minute only the untried ones are due; after it, the failed one too.
  now += seconds{30};
  const auto due = fiscal.outstanding("t1");
  ASSERT_EQ(due.days.size(), 1u);
  EXPECT_EQ(due.receiptsByDay.at(due.days[0].id).size(), 2u);
  now += seconds{31};
  EXPECT_EQ(fiscal.outstanding("t1").receiptsByDay.at(due.days[0].id).size(), 3u);
}

// A document the gateway refused is never taken as accepted from the gateway's last receipt
// number; one whose send went unanswered is, because the gateway may well hold it.
TEST_F(SubmissionQueueTest, OnlyAnUnansweredSendIsTakenAsAcceptedFromTheGatewaysLastNumber) {
  const auto lost = sell(1000);
  const auto refused = sell(250);
  // The silence hits receipt 1 and ends the run, so receipt 2 has not been sent at all when the
  // second run begins.
  gateway.silence("SubmitReceipt");
  drain();
  ASSERT_EQ(statusOf(lost), "queued");

  // Past the 60 second delay that follows the first attempt; otherwise the lost document would not
  // be sent again and would not take the first scripted refusal.
  now += minutes{2};
  // The lost one's second send is refused as a duplicate: the gateway has it.
  gateway.refuse("SubmitReceipt", 400, "Receipt already exists", "RCPT011");
  // The other is refused for what it is.
  gateway.refuse("SubmitReceipt", 400, "Invalid buyer", "RCPT022");
  // The last number, 2, covers both documents. The number alone therefore cannot tell them apart;
  // what does is that the first had a send go unanswered and the second got a plain refusal.
  gateway.status = {{"fiscalDayStatus", "FiscalDayOpened"}, {"lastFiscalDayNo", 1}, {"lastReceiptGlobalNo", 2}};
  const auto r = drain();
  // The recovered document counts here as well as in `recoveredReceipts`, so the two figures
  // overlap and must not be added together.
  EXPECT_EQ(r.submitted, 1);
  EXPECT_EQ(r.recoveredReceipts, 1);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(statusOf(lost), "accepted");
  const auto stillRefused = reread(refused);
  EXPECT_EQ(stillRefused.status, "rejected");
  EXPECT_EQ(stillRefused.lastError, "Invalid buyer | (RCPT022)");

  // Refused again after its delay, with the gateway's number now past it: still refused.
  now += minutes{2};
  gateway.refuse("SubmitReceipt", 400, "Invalid buyer", "RCPT022");
  gateway.status["lastReceiptGlobalNo"] = 5;
  const auto again = drain();
  EXPECT_EQ(again.submitted, 0);
  EXPECT_EQ(again.failed, 1);
  EXPECT_EQ(statusOf(refused), "rejected");
  EXPECT_EQ(reread(refused).submissionAttempts, 2);

  // The till is told plainly that the queue cannot move on by itself.
  EXPECT_EQ(fiscal.queueStoppedReason("t1"),
            "Receipts are not reaching ZIMRA: receipt " + refused.invoiceNo +
                " (number 2) was refused (Invalid buyer | (RCPT022)), so fiscal day 1 cannot close at ZIMRA and no "
                "later day can open there. Trying again will not help; open Fiscalisation to see what must be fixed.");
}

// A refused open is checked against the gateway's status before it is believed. Day 1 is reported
// open there, so the day counts as both opened and recovered, and its receipt goes out in the same
// run.
TEST_F(SubmissionQueueTest, AnOpenDayRefusedWhileTheGatewayHasItOpenCountsAsOpened) {
  sell(1000);
  gateway.refuse("OpenDay", 400, "Fiscal day already opened", "FISC04");
  gateway.status = {{"fiscalDayStatus", "FiscalDayOpened"}, {"lastFiscalDayNo", 1}, {"lastReceiptGlobalNo", 0}};
  const auto r = drain();
  EXPECT_EQ(r.daysOpened, 1);
  EXPECT_EQ(r.recoveredDays, 1);
  EXPECT_EQ(r.submitted, 1);
  EXPECT_TRUE(fiscal.openDay("t1")->openConfirmed);
}

// Here the status does not bear out an open day 1, so the refusal stands and is written to the
// day's documents, which could not be sent without it. A 503 says nothing about the documents, so
// it ends the run and leaves them as they were.
TEST_F(SubmissionQueueTest, ARefusedOpenMarksTheDaysDocumentsAndABusyGatewayEndsTheRun) {
  const auto a = sell(1000);
  gateway.refuse("OpenDay", 400, "Bad day", "FISC02");
  gateway.status = {{"fiscalDayStatus", "FiscalDayClosed"}, {"lastFiscalDayNo", 0}};
  const auto r = drain();
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(reread(a).status, "rejected");
  EXPECT_EQ(reread(a).lastError, "Fiscal day rejected: Bad day | (FISC02)");

  // Well past the 60 second delay, so the document is due again and the unchanged attempt count
  // below is down to the busy answer, not to the document being held back.
  now += minutes{5};
  gateway.refuse("OpenDay", 503, "Busy");
  const auto busy = drain();
  EXPECT_TRUE(busy.awaitingClose);
  EXPECT_FALSE(busy.offline);
  EXPECT_EQ(reread(a).submissionAttempts, 1);  // untouched by the busy answer
}

// Day 1 is finished as far as the till knows, yet the gateway failed its close and therefore
// refuses to open day 2. The run must put the error on day 1, although day 2's call is what
// brought it to light.
TEST_F(SubmissionQueueTest, AnEarlierRefusedCloseBlocksTheNextDay) {
  sell(1000);
  const std::string first = closeToday();
  fiscal.drainCallbacks("t1").markDayOpen(first);
  // Has no WHERE clause and so must run while day 1's document is the only one there.
  db().run("UPDATE fiscal_receipt SET status = 'accepted'");
  fiscal.drainCallbacks("t1").markDayClosed(first, std::nullopt, std::nullopt);
  fiscal.confirmDayClosed(first);  // as a portal close would leave it to this till
  sell(500);                       // day 2
  gateway.refuse("OpenDay", 422, "Previous day not closed", "FISC01");
  gateway.status = {{"fiscalDayStatus", "FiscalDayCloseFailed"},
                    {"lastFiscalDayNo", 1},
                    {"fiscalDayClosingErrorCode", "CountersMismatch"}};
  const auto r = drain();
  ASSERT_TRUE(r.blockedByFailedClose);
  EXPECT_EQ(r.blockedByFailedClose->fiscalDayNo, 1);
  EXPECT_EQ(r.blockedByFailedClose->code, "CountersMismatch");
  EXPECT_EQ(r.blockedByFailedClose->reason, dayCloseReason("CountersMismatch"));
  EXPECT_EQ(r.daysCloseRejected, 1);
  // Waiting would not clear a failed close, so it must not be reported as one still in progress.
  EXPECT_FALSE(r.awaitingClose);
  EXPECT_EQ(fiscal.dayById(first)->closeErrorCode, "CountersMismatch");
}

// A note cannot be sent before the gateway knows the invoice it credits. That is a wait and not a
// failure: the note stays `queued` with a fixed text, and `failed` stays 0.
TEST_F(SubmissionQueueTest, ACreditNoteWaitsForItsInvoiceWithoutCountingAsFailed) {
  const auto invoice = sell(1000, 321);
  // The attempt is dated now, and selling the note moves the clock on by five seconds, so the
  // invoice is still inside its 60 second delay and is not sent in the run below.
  db().run("UPDATE fiscal_receipt SET status = 'rejected', submission_attempts = 1, last_attempt_at = ?1",
           {isoInstant(now)});
  // A note whose frozen reference is incomplete and whose invoice has no gateway id.
  const auto note = sell(400, 321, FiscalReceiptType::CreditNote, invoice.saleId);
  db().run("UPDATE fiscal_receipt SET payload_json = json_remove(payload_json, '$.creditDebitNote.fiscalDayNo') "
           "WHERE id = ?1",
           {note.id});
  const auto r = drain();
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(reread(note).status, "queued");
  EXPECT_EQ(reread(note).lastError, std::string(WAITING_FOR_CREDITED_RECEIPT));
  EXPECT_TRUE(gateway.submittedNumbers().empty());
}

// The payload is altered after enqueueing, so the total says 10.01 over a line of 10.00. The check
// made before sending catches this, and the refusal counts as an attempt with the usual delay even
// though the gateway saw nothing.
TEST_F(SubmissionQueueTest, ADocumentRefusedLocallyIsNeverSent) {
  const auto bad = sell(1000);
  db().run("UPDATE fiscal_receipt SET payload_json = replace(payload_json, '\"receiptTotal\":10', "
           "'\"receiptTotal\":10.01') WHERE id = ?1",
           {bad.id});
  const auto r = drain();
  EXPECT_EQ(r.failed, 1);
  EXPECT_TRUE(gateway.submittedNumbers().empty());
  EXPECT_EQ(reread(bad).status, "rejected");
  EXPECT_EQ(reread(bad).lastError,
            "Refused before sending: The receipt total is 10.01 but its lines add up to 10.00, a difference of 0.01.");
  // Once the delay is over the document is checked again, refused again and counted again, still
  // without a call to submit it.
  now += minutes{2};
  drain();
  EXPECT_TRUE(gateway.submittedNumbers().empty());
  EXPECT_EQ(reread(bad).submissionAttempts, 2);
}

// The null key leaves the close unsigned. The receipts were signed when they were sold and can go
// out, but the day stays outstanding because its close cannot.
TEST_F(SubmissionQueueTest, ADayClosedWithoutAKeyHasItsDocumentsSentButNotItsClose) {
  sell(1000);
  const auto day = fiscal.openDay("t1");
  fiscal.closeDay(day->id, 321, nullptr, SignatureEncoding::Der);
  const auto r = drain();
  EXPECT_EQ(r.submitted, 1);
  EXPECT_EQ(r.daysClosed, 0);
  EXPECT_EQ(gateway.operations(), (std::vector<std::string>{"OpenDay", "SubmitReceipt"}));
  ASSERT_EQ(fiscal.outstanding("t1").days.size(), 1u);  // still to close once re-signed
}

// Two documents are left in a day that the gateway has already closed. Its last receipt number, 1,
// covers the one whose send went unanswered, which becomes accepted; number 2 was never sent, can
// no longer be, and ends as `stranded`.
TEST_F(SubmissionQueueTest, ADayClosedAtThePortalStrandsWhatWasNeverSent) {
  const auto lost = sell(1000);
  const auto never = sell(250);
  gateway.script["OpenDay"].push_back({200, Json::object(), false});
  gateway.silence("SubmitReceipt");
  drain();
  const std::string dayId = fiscal.openDay("t1")->id;
  fiscal.confirmDayClosed(dayId);  // the portal closed it; the till learnt of it

  gateway.calls.clear();
  gateway.status = {{"fiscalDayStatus", "FiscalDayClosed"}, {"lastFiscalDayNo", 1}, {"lastReceiptGlobalNo", 1}};
  // The clock has not moved since the failed send, so the lost document is settled from the
  // gateway's status without waiting for its retry delay.
  const auto r = drain();
  EXPECT_EQ(statusOf(lost), "accepted");  // its unanswered send had reached the gateway
  EXPECT_EQ(r.recoveredReceipts, 1);
  EXPECT_EQ(statusOf(never), "stranded");
  EXPECT_EQ(reread(never).lastError, strandedNote(1));
  ASSERT_EQ(r.stranded.size(), 1u);
  EXPECT_EQ(r.stranded[0].count, 1);
  EXPECT_TRUE(gateway.submittedNumbers().empty());
}

// Documents hashed under device 0 take no place in the gateway's sequence.
TEST_F(SubmissionQueueTest, DocumentsOfNoDeviceTakeNoPlaceInTheDaysSequence) {
  const auto early1 = sell(1000, std::nullopt);
  const auto early2 = sell(500, std::nullopt);
  const auto first = sell(250, 321);
  const auto second = sell(99, 321);
  EXPECT_EQ(early1.status, "not_applicable");
  // Documents without a device count downwards from -1, which keeps them clear of the submitted
  // ones, whose counters start at 1 with no hash before them.
  EXPECT_EQ(early1.receiptCounter, -1);
  EXPECT_EQ(early2.receiptCounter, -2);
  EXPECT_EQ(first.receiptCounter, 1);
  EXPECT_FALSE(first.previousReceiptHash);
  EXPECT_EQ(second.receiptCounter, 2);
  EXPECT_EQ(second.previousReceiptHash, first.receiptHash);

  const std::string dayId = closeToday();
  const auto counters = fiscal.countersForDay(dayId);
  ASSERT_FALSE(counters.empty());
  // 250 + 99 = 349; the 1000 and 500 sold without a device are left out of the day's counters.
  EXPECT_EQ(counters[0].fiscalCounterValueCents, 349);  // SaleByTax of the two submittable ones

  drain();
  // The global number, unlike the day's counter, is also used up by the two documents without a
  // device, so the first receipt sent has global number 3 and day counter 1.
  EXPECT_EQ(gateway.submittedNumbers(), (std::vector<std::int64_t>{3, 4}));
  ASSERT_EQ(gateway.operations().back(), "CloseDay");
  EXPECT_EQ(gateway.calls.back().second["receiptCounter"], 2);
  EXPECT_EQ(gateway.calls[1].second["receipt"]["receiptCounter"], 1);
}

TEST_F(SubmissionQueueTest, NothingIsRecordedIntoAClosedDay) {
  sell(1000);
  // Fetched while the day is still open and put into the request below, as a caller holding an
  // outdated day would do. The request is built by hand because `sell` would simply open the next
  // day.
  const auto day = fiscal.openDay("t1");
  closeToday();
  FiscalEnqueueRequest r;
  r.businessId = "b1";
  r.tillId = "t1";
  r.saleId = "sale-1";
  r.deviceId = 321;
  r.fiscalDay = *day;
  r.currency = "USD";
  r.occurredAt = now;
  try {
    fiscal.enqueue(r);
    FAIL() << "recorded into a closed day";
  } catch (const FiscalError& e) {
    EXPECT_STREQ(e.what(), "Fiscal day 1 is already closed, so no further fiscal document can be recorded in it.");
  }
  // The refused document must leave no row behind: the one counted is from the sale at the start.
  EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM fiscal_receipt")->integer("n"), 1);
}

TEST(DayCloseState, ReadsTheGatewaysStatusForOneDay) {
  struct Case {
    GatewayStatus status;
    std::string state;
    std::optional<std::string> reason;
  };
  // Each case asks about fiscal day 4; the third field is the last day number the gateway reports.
  // A higher number means day 4 is over, a lower one that the report is about another day, and a
  // missing one is read as being about the day asked for.
  const std::vector<Case> cases = {
      {{"FiscalDayClosed", std::nullopt, 4, std::nullopt}, "closed", std::nullopt},
      {{"FiscalDayOpened", std::nullopt, 5, std::nullopt}, "closed", std::nullopt},  // the gateway is past it
      {{"FiscalDayOpened", std::nullopt, 3, std::nullopt}, "unknown", "ZIMRA is reporting on fiscal day 3, not 4."},
      {{"FiscalDayCloseInitiated", std::nullopt, 4, std::nullopt}, "pending",
       "ZIMRA is still reconciling this day's receipts."},
      {{"FiscalDayOpened", std::nullopt, std::nullopt, std::nullopt}, "pending",
       "ZIMRA still has this day open; the close has not been processed yet."},
      {{"FiscalDayCloseFailed", std::nullopt, 4, "InternalError"}, "failed",
       "ZIMRA reported an internal error while closing the day. It can be retried."},
      {{"FiscalDayCloseFailed", std::nullopt, 4, "Odd"}, "failed",
       "ZIMRA refused to close the day and gave no reason we recognise."},
      {{"Sleeping", std::nullopt, 4, std::nullopt}, "unknown", "ZIMRA reported an unfamiliar fiscal day status: Sleeping."},
  };
  for (const auto& c : cases) {
    const auto s = dayCloseState(4, c.status);
    EXPECT_EQ(s.state, c.state) << c.status.fiscalDayStatus;
    EXPECT_EQ(s.reason, c.reason) << c.status.fiscalDayStatus;
  }
}

TEST(ReceiptShape, FindsWhatTheGatewayWouldRefuse) {
  // The amounts agree with each other: 2 at 5 make the line of 10, the tax line covers 10, the
  // payment is 10, and the tax within it is 10 × 15.5 / 115.5 = 1.34. An edit then upsets one
  // figure at a time.
  const std::string good =
      R"({"receiptType":"FiscalInvoice","receiptCurrency":"USD","receiptDate":"2026-03-01T10:15:00",)"
      R"("receiptLines":[{"receiptLineType":"Sale","receiptLineNo":1,"receiptLineName":"Bread","receiptLinePrice":5,)"
      R"("receiptLineQuantity":2,"receiptLineTotal":10,"taxPercent":15.5,"taxID":3}],)"
      R"("receiptTaxes":[{"taxID":3,"taxPercent":15.5,"taxAmount":1.34,"salesAmountWithTax":10}],)"
      R"("receiptPayments":[{"moneyTypeCode":"Cash","paymentAmount":10}],"receiptTotal":10})";
  const std::vector<ApplicableTax> table = {{1, std::nullopt}, {2, 0.0}, {3, 15.5}};
  EXPECT_TRUE(checkReceiptShape(good, table).empty());

  // Replaces the first match, and throws if the text is not found. The line writes `taxPercent`
  // before `taxID` while the tax entry has them the other way round, so the edit of
  // `"taxID":3,"taxPercent":15.5` reaches the tax entry and not the line.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string body;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {edited(R"("receiptLineQuantity":2)", R"("receiptLineQuantity":0)"), "bad_sign",
       "Line 1 (Bread) has a quantity of 0. Quantity must be greater than zero on every document, including a credit "
       "note, where the price carries the sign instead."},
      {edited(R"("receiptLinePrice":5)", R"("receiptLinePrice":-5)"), "bad_sign",
       "Line 1 (Bread) has a unit price of -5.00 on a fiscal invoice, which must be positive"},
      {edited(R"("receiptLineTotal":10)", R"("receiptLineTotal":"ten")"), "bad_amount",
       "Line 1 (Bread) has no usable total."},
      {edited(R"("taxID":3,"taxPercent":15.5)", R"("taxID":3,"taxPercent":15)"), "tax_not_applicable",
       "Tax 3 at 15% is not in the tax table ZIMRA last sent. The rate may have changed."},
      {edited(R"("salesAmountWithTax":10)", R"("salesAmountWithTax":9)"), "tax_base_mismatch",
       "The tax lines cover 9.00 but the receipt lines total 10.00. Every line must fall under exactly one tax."},
      {edited(R"("USD")", R"("usd")"), "bad_currency", "\"usd\" is not a three letter upper case currency code."},
      {edited(R"("2026-03-01T10:15:00")", R"("2026-03-01 10:15")"), "bad_date",
       "\"2026-03-01 10:15\" is not a receipt date of the form YYYY-MM-DDTHH:mm:ss."},
      {edited(R"("paymentAmount":10)", R"("paymentAmount":-10)"), "bad_sign",
       "Payment 1 is -10.00 on a fiscal invoice, which must be zero or positive"},
  };
  for (const auto& c : cases) {
    const auto found = checkReceiptShape(c.body, table);
    // Stops here if nothing was found, since the checks below read the first finding. Later
    // findings are not compared, because one edit may upset more than one rule.
    ASSERT_FALSE(found.empty()) << c.message;
    EXPECT_EQ(found[0].code, c.code);
    EXPECT_EQ(found[0].message, c.message);
  }
  // Without a stored table no rate is questioned.
  EXPECT_TRUE(checkReceiptShape(edited(R"("taxID":3,"taxPercent":15.5)", R"("taxID":3,"taxPercent":15)"),
                                std::nullopt)
                  .empty());
}

TEST(Resync, RaisesTheNextNumbersPastTheGatewayAndNeverLowersThem) {
  GatewayStatus reported{"FiscalDayClosed", 120, 7, std::nullopt};
  // The fields are the next receipt, fiscal day and invoice numbers. With 120 and 7 reported they
  // become 121 and 8, and the invoice number rises from 60 to 121 along with the receipt number.
  const auto moved = resyncCounters({50, 3, 60}, reported);
  EXPECT_EQ(moved.next.nextReceiptGlobalNo, 121);
  EXPECT_EQ(moved.next.nextFiscalDayNo, 8);
  EXPECT_EQ(moved.next.nextInvoiceNo, 121);
  EXPECT_EQ(resyncMessage(moved), "Resynchronised with ZIMRA: next receipt number moved to 121, next fiscal day moved "
                                  "to 8, next invoice number moved to 121.");
  // Last receipt 10 would give 11, below the 50 already held, and no day number is reported, so
  // all three stay. Lowering one would hand out numbers a second time.
  const auto still = resyncCounters({50, 9, 60}, GatewayStatus{"FiscalDayClosed", 10, std::nullopt, std::nullopt});
  EXPECT_FALSE(still.changed());
  EXPECT_EQ(resyncMessage(still), "Counters already in step with ZIMRA; nothing changed.");
}

TEST(CloseWithShift, OffersAndLines) {
  // No offer is made when the first argument is false, when there is no day number, or when the
  // setting is "never"; each is tried with the other two in order.
  EXPECT_EQ(fiscalCloseOffer(false, 4, "always", {}).kind, "none");
  EXPECT_EQ(fiscalCloseOffer(true, std::nullopt, "always", {}).kind, "none");
  EXPECT_EQ(fiscalCloseOffer(true, 4, "never", {}).kind, "none");
  EXPECT_EQ(fiscalCloseOffer(true, 4, "always", {}).kind, "auto");
  EXPECT_EQ(fiscalCloseOffer(true, 4, "ask", {}).kind, "ask");
  // One open shift is named, while several are given as a number, so both wordings need a case.
  EXPECT_EQ(fiscalCloseOffer(true, 4, "ask", {"Rudo"}).why,
            "The fiscal day stays open: Rudo's shift on this till is still open. It is offered when the last one "
            "closes.");
  EXPECT_EQ(fiscalCloseOffer(true, 4, "ask", {"Rudo", "Farai"}).why,
            "The fiscal day stays open: 2 other shifts on this till are still open. It is offered when the last one "
            "closes.");

  FiscalCloseOutcome o;
  o.dayNo = 4;
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"closed", "Fiscal day 4 closed with ZIMRA."},
      {"sent", "Fiscal day 4 closed and sent to ZIMRA, which is reconciling it. The till checks again by itself."},
      {"queued", "Fiscal day 4 closed and signed on the till. The close goes to ZIMRA as soon as the till is online."},
      {"refused", "ZIMRA refused to close fiscal day 4. Open Fiscalisation to see why."},
  };
  for (const auto& [state, line] : lines) {
    o.state = state;
    EXPECT_EQ(fiscalCloseLine(o), line);
  }
  o.state = "kept_open";
  o.waiting = 1;
  FiscalDrainResult offline;
  offline.offline = true;
  // With no connection the reason speaks of the connection. With documents refused, as further
  // down, it gives their number and sends the reader to Fiscalisation, because being online would
  // not help.
  o.why = keptOpenReason(offline);
  EXPECT_EQ(fiscalCloseLine(o),
            "Fiscal day 4 kept open: 1 receipt is still waiting. There is no connection to ZIMRA. Close the day once "
            "the till is online again; nothing is lost while it waits.");
  FiscalDrainResult refusedSome;
  refusedSome.failed = 2;
  EXPECT_EQ(keptOpenReason(refusedSome), "ZIMRA did not accept 2 of them. Open Fiscalisation to see why before the "
                                         "day is closed.");
}

}  // namespace
}  // namespace kestro::fiscal
