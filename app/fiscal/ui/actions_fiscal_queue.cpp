/*
 * Drives a till's fiscal work against the gateway: an action takes a snapshot of the store's state
 * in a QueueTill, builds a gateway client from it where one is needed, and answers in JSON. The
 * close with a shift does not call the submission run directly but through the store by name, and
 * reads its JSON answer back, so resultJson and resultOf must agree on their keys. It submits
 * first, closes the day in the database, then submits again and judges the close by the stored
 * day. Snapshots never move on, so each later run takes a new one.
 */
#include "app/fiscal/ui/actions_fiscal_queue.h"

#include <chrono>
#include <iostream>

#include "app/data/core_repository.h"
#include "app/fiscal/day_close.h"
#include "app/fiscal/device_actions.h"
#include "app/fiscal/device_identity.h"
#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/submission_queue.h"
#include "app/fiscal/ui/fiscal_module.h"
#include "app/state/audit.h"
#include "app/state/operation_rules.h"

namespace kestro::fiscal::actions {

using nlohmann::json;

namespace {

inline constexpr std::string_view FISCAL_QUEUE_TILL_NOT_READY = "Till is not ready";
inline constexpr std::string_view NOT_REGISTERED_FOR_QUEUE =
    "This till is not registered with FDMS yet, so there is nothing to submit to. Register the device and install "
    "its certificate first.";
// The follow-up runs after the close with the last shift.
inline constexpr std::int64_t CLOSE_RETRY_DELAY_MS = 4000;
// Counts the run made at once inside the close as well, but not the submission before the day is
// closed: 3 means one immediate run and at most two timed ones.
inline constexpr int CLOSE_RUNS = 3;

// An absent value becomes an explicit null, so the key is still present in the answer.
json fiscalQueueOpt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
template <class T>
json optNumber(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}
// For refusals a screen is expected to show; a missing permission is thrown instead.
json failed(std::string_view error) { return json{{"ok", false}, {"error", std::string(error)}}; }

// Missing or non-text arguments read as empty text. For the close, an empty shift id means no note
// is written and every open shift on the till counts as another one.
std::string fiscalQueueTextArg(const json& args, std::size_t i) {
  if (!args.is_array() || i >= args.size() || !args[i].is_string()) return {};
  return args[i].get<std::string>();
}

// The context's till, its key and a fiscal service on the store's clock. Holds the state it was
// read from, so its pointers stay valid however the state moves on.
struct QueueTill {
  // Declared first so that it is destroyed last: the service below is built on the database this
  // state holds.
  std::shared_ptr<const state::StoreState> st;
  const data::ContextTill* context = nullptr;  // null: no database or no till
  std::unique_ptr<fiscal::FiscalService> service;

  // Leaves one of three results: no database (no service, no context), a database without a till
  // (service only), or both. The context is set last, so ready() also guarantees a service.
  explicit QueueTill(const state::Store& store) : st(store.state()) {
    if (!st->ctx) return;
    service = std::make_unique<fiscal::FiscalService>(st->ctx->db(), fiscal::clockOf(store.clock()));
    if (st->loaded().till) context = &*st->loaded().till;
  }
  bool ready() const { return context != nullptr; }
  // This and the accessors that go through it need ready() to be true; they dereference the
  // context without a test.
  const data::Till& till() const { return context->till; }
  const std::string& id() const { return context->till.id; }
  // Both parts are needed, the device id and a certificate that is not blank. The signing key is
  // not part of this test.
  bool hasDevice() const { return till().fiscalDeviceId.has_value() && !fiscal::isBlank(till().deviceCertificate); }
  // Can be null, which the resync tests for before it goes on.
  const fiscal::SigningKey* key() const { return st->loaded().slots.get(fiscal::SIGNING_KEY).get(); }
  // Needs only a database, not a till, which is why followUpRun tests st->ctx before using it.
  fiscal::FiscalService& fiscal() const { return *service; }
};

// The staff member is taken from the state passed in, so the entry names whoever was current when
// the action took its snapshot, or nobody.
void fiscalQueueRecordDone(const state::Store& store, const state::StoreState& st, std::string_view action,
                           std::string entity, std::string entityId, std::string detail) {
  state::LegacyAuditEntry entry;
  entry.action = std::string(action);
  entry.entity = std::move(entity);
  entry.entityId = std::move(entityId);
  entry.detail = std::move(detail);
  state::writeLegacyAudit(st.ctx, st.businessId(),
                          st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt, entry,
                          store.clock());
}

// Call it only when here.ready() holds. The lambda captures the host pointer by value, since it
// may be called after this function has returned.
fiscal::FdmsClient clientFor(state::Store& store, const QueueTill& here) {
  port::HostPort* host = store.host();
  fiscal::FiscalDeviceServices services{
      here.st->ctx->db(), store.secrets(),
      [host](const fiscal::FdmsCredentials& c) {
        return host ? fiscal::fdmsTransport(c, *host) : fiscal::previewFdmsTransport();
      },
      fiscal::clockOf(store.clock())};
  return fiscal::deviceClient(services, *here.context);
}

// Five fields are always present; the others appear only when they have something to tell, so a
// reader must take a missing key as zero, false or none.
json resultJson(const fiscal::FiscalDrainResult& r) {
  json j{{"submitted", r.submitted},
         {"failed", r.failed},
         {"offline", r.offline},
         {"daysOpened", r.daysOpened},
         {"daysClosed", r.daysClosed}};
  if (r.awaitingClose) j["awaitingClose"] = true;
  // Either count brings in both: 0 days and 2 receipts give {"days": 0, "receipts": 2}.
  if (r.recoveredDays > 0 || r.recoveredReceipts > 0) {
    j["recovered"] = {{"days", r.recoveredDays}, {"receipts", r.recoveredReceipts}};
  }
  if (!r.stranded.empty()) {
    json list = json::array();
    for (const auto& s : r.stranded) list.push_back({{"fiscalDayNo", s.fiscalDayNo}, {"count", s.count}});
    j["stranded"] = list;
  }
  if (r.flagged > 0) j["flagged"] = r.flagged;
  if (r.daysCloseRejected > 0) j["daysCloseRejected"] = r.daysCloseRejected;
  if (r.blockedByFailedClose) {
    j["blockedByFailedClose"] = {{"fiscalDayNo", r.blockedByFailedClose->fiscalDayNo},
                                 {"code", r.blockedByFailedClose->code},
                                 {"reason", r.blockedByFailedClose->reason}};
  }
  if (r.unavailable) j["unavailable"] = *r.unavailable;
  return j;
}

// What the close with the shift reads back of a run's answer.
fiscal::FiscalDrainResult resultOf(const json& j) {
  fiscal::FiscalDrainResult r;
  // Anything but an object reads as zeros with nothing stopped, which leaves the decision to the
  // day's stored state.
  if (!j.is_object()) return r;
  r.submitted = j.value("submitted", std::int64_t{0});
  r.failed = j.value("failed", std::int64_t{0});
  r.offline = j.value("offline", false);
  r.awaitingClose = j.value("awaitingClose", false);
  // The type is tested first because get<std::string>() throws on a value that is not text.
  if (j.contains("unavailable") && j["unavailable"].is_string()) r.unavailable = j["unavailable"].get<std::string>();
  return r;
}

}  // namespace

// --- The submission run ---

json submitFiscalQueue(state::Store& store, const json&) {
  // Finds the database that keys the flight, and keeps it alive until the call returns.
  const QueueTill probe(store);
  if (!probe.st->ctx) return resultJson({});
  return state::singleFlight(&probe.st->ctx->db(), [&store]() -> json {
    // Read again inside the flight, so the run works from the state as it is when it starts, not
    // from the probe's.
    const QueueTill here(store);
    fiscal::FiscalDrainResult result;
    if (!here.ready()) return resultJson(result);
    // Reported as unavailable rather than thrown, so the close with a shift can read it and keep
    // the day open. No audit entry is written on this path.
    if (!here.hasDevice()) {
      result.unavailable = std::string(NOT_REGISTERED_FOR_QUEUE);
      return resultJson(result);
    }
    auto client = clientFor(store, here);
    auto& fiscal = here.fiscal();
    const fiscal::OutstandingWork work = fiscal.outstanding(here.id());
    const auto taxes = fiscal::parseApplicableTaxes(here.till().applicableTaxesJson.value_or(""));
    result = fiscal::drainFiscalQueue(client, work.days, work.receiptsByDay, fiscal.drainCallbacks(here.id()), taxes);
    // Saved whatever the run's result, provided the gateway gave a date.
    if (client.serverDate()) fiscal.recordServerTime(here.id(), *client.serverDate());

    // Every run that gets this far is audited, even one with nothing to send. Five receipts and
    // one closed day read "FDMS submission: 5 accepted, 0 failed, 1 day(s) closed".
    std::string detail = "FDMS submission: " + std::to_string(result.submitted) + " accepted, " +
                         std::to_string(result.failed) + " failed";
    if (result.daysOpened > 0) detail += ", " + std::to_string(result.daysOpened) + " day(s) opened";
    if (result.daysClosed > 0) detail += ", " + std::to_string(result.daysClosed) + " day(s) closed";
    fiscalQueueRecordDone(store, *here.st, "submitFiscalQueue", "till", here.id(), detail);
    return resultJson(result);
  });
}

// --- The device's status ---

json fiscalDeviceStatus(state::Store& store, const json&) {
  const QueueTill here(store);
  if (!here.ready()) return failed(FISCAL_QUEUE_TILL_NOT_READY);
  if (!here.hasDevice()) return failed("Register the device first.");
  // Read before the gateway call for the failure answer; the success answer reads it again,
  // because the loop below may have changed it.
  const auto stopped = here.fiscal().queueStoppedReason(here.id());
  auto client = clientFor(store, here);
  fiscal::GatewayStatus status;
  try {
    status = client.getStatus();
  } catch (const fiscal::FdmsError& e) {
    // A failed call can still have brought the server's date, so it is recorded before returning.
    if (client.serverDate()) here.fiscal().recordServerTime(here.id(), *client.serverDate());
    json answer = failed(e.what());
    answer["queueStopped"] = fiscalQueueOpt(stopped);
    return answer;
  }
  if (client.serverDate()) here.fiscal().recordServerTime(here.id(), *client.serverDate());

  // These differ on a refusal: confirmed is told to the caller and means a close was accepted,
  // while changed only decides the reload. One refused day gives confirmed false and changed true.
  bool confirmed = false;
  bool changed = false;
  for (const auto& day : here.fiscal().listDays(here.id(), 30)) {
    // Only a day closed here and still unconfirmed needs the gateway's word, so asking again does
    // not touch days already settled.
    if (day.status != "closed" || day.closeConfirmed) continue;
    // A state other than closed or failed leaves the day as it is, to be asked about next time.
    const fiscal::DayCloseState s = fiscal::dayCloseState(day.fiscalDayNo, status);
    if (s.state == "closed") {
      here.fiscal().confirmDayClosed(day.id);
      confirmed = changed = true;
    } else if (s.state == "failed") {
      here.fiscal().recordDayCloseRejected(day.id, s.code.value_or(""), s.reason.value_or(""));
      changed = true;
    }
  }
  if (changed) store.call("reloadContext");
  return json{{"ok", true},
              {"status", status.fiscalDayStatus},
              {"lastReceiptGlobalNo", optNumber(status.lastReceiptGlobalNo)},
              {"lastFiscalDayNo", optNumber(status.lastFiscalDayNo)},
              {"closingErrorCode", fiscalQueueOpt(status.closingErrorCode)},
              {"confirmed", confirmed},
              {"queueStopped", fiscalQueueOpt(here.fiscal().queueStoppedReason(here.id()))}};
}

// --- Carrying the counters forward ---

json resyncFiscalCounters(state::Store& store, const json&) {
  // Moving the till's numbers is the Fiscalisation screen's, for a person the screen opens for.
  static constexpr state::OperationRule screen{state::Place::Management, data::permissionBit("fiscal")};
  // Tested before the gateway is contacted or a counter is read.
  if (auto why = state::whyNotPermitted(screen, *store.state())) {
    throw state::NotAllowedHere("resyncFiscalCounters", *why);
  }
  const QueueTill here(store);
  if (!here.ready()) return failed(FISCAL_QUEUE_TILL_NOT_READY);
  if (!here.hasDevice() || !here.key()) return failed("Register the device with ZIMRA first.");
  auto client = clientFor(store, here);
  fiscal::GatewayStatus status;
  try {
    status = client.getStatus();
  } catch (const fiscal::FdmsError& e) {
    return failed(e.what());
  }
  // The till is read again from the database after the gateway call, because the snapshot's
  // counters may have moved while the gateway was answering.
  data::CoreRepository repos(here.st->ctx->db());
  const auto till = repos.getTill(here.id());
  if (!till) return failed(FISCAL_QUEUE_TILL_NOT_READY);
  const fiscal::CounterResync r =
      fiscal::resyncCounters({till->nextReceiptGlobalNo, till->nextFiscalDayNo, till->nextInvoiceNo}, status);
  const std::string message = fiscal::resyncMessage(r);
  // With nothing to move there is no write, no audit entry and no reload; the message is still
  // returned.
  if (r.changed()) {
    repos.setFiscalCounters(here.id(), data::FiscalCounters{r.next.nextReceiptGlobalNo, r.next.nextFiscalDayNo,
                                                            r.next.nextInvoiceNo});
    // Keeps "nothing reported" apart from a real zero: an absent number prints as "none", 0 as
    // "0".
    auto reported = [](const std::optional<std::int64_t>& n) { return n ? std::to_string(*n) : std::string("none"); };
    fiscalQueueRecordDone(store, *here.st, "resyncFiscalCounters", "till", here.id(),
               message + " ZIMRA reported last receipt " + reported(status.lastReceiptGlobalNo) +
                   ", last fiscal day " + reported(status.lastFiscalDayNo) + ".");
    store.call("reloadContext");
  }
  return json{{"ok", true}, {"message", message}};
}

// --- Closing the day with the last shift ---

namespace {

// The line is passed in so that the answer carries the same sentence as the shift's note and the
// audit entry.
json outcomeJson(const fiscal::FiscalCloseOutcome& o, const std::string& line) {
  return json{{"state", o.state},         {"dayNo", optNumber(o.dayNo)}, {"sent", o.sent},
              {"waiting", o.waiting},     {"code", fiscalQueueOpt(o.code)},         {"why", fiscalQueueOpt(o.why)},
              {"line", line}};
}

// Where the day stands after a run: confirmed, refused, being reconciled, or still to be sent.
void readDay(fiscal::FiscalService& fiscal, const std::string& dayId, fiscal::FiscalCloseOutcome& o) {
  const auto day = fiscal.dayById(dayId);
  // A day that is not found leaves the outcome as it was.
  if (!day) return;
  // The order decides when several marks are set: confirmation wins over an error code, and an
  // error code over a start time. A day with both a code and a start time is therefore "refused",
  // not "sent".
  if (day->closeConfirmed) {
    o.state = "closed";
  } else if (!fiscal::isBlank(day->closeErrorCode)) {
    o.state = "refused";
    o.code = day->closeErrorCode;
  } else if (!fiscal::isBlank(day->closeInitiatedAt)) {
    o.state = "sent";
  } else {
    o.state = "queued";
  }
}

void noteOnShift(const std::shared_ptr<const state::StoreContext>& ctx, const std::string& shiftId,
                 const fiscal::FiscalCloseOutcome& o, const std::string& line, const base::Clock& clock) {
  if (shiftId.empty() || !ctx) return;
  // A failed note is only logged, since throwing would report a close already stored as failed.
  try {
    data::CoreRepository(ctx->db())
        .noteOnShiftZ(shiftId, "fiscalClose",
                      json{{"line", line}, {"state", o.state}, {"at", base::toIsoInstant(clock.now())}}.dump());
  } catch (const std::exception& e) {
    std::cerr << "The fiscal close could not be noted on the shift's Z record: " << e.what() << "\n";
  }
}

// Carried by value from run to run. It holds ids instead of a snapshot, so each run reads the
// state afresh; the store it points to must outlive the timer.
struct CloseFollowUp {
  state::Store* store;
  std::string shiftId;
  std::string dayId;
  fiscal::FiscalCloseOutcome outcome;
  int runsLeft;
};

// One run of the close's follow-up: submit again, read the day, note where it stands, and come
// back in 4 seconds while it is neither confirmed nor refused and the till is online.
bool followUpRun(CloseFollowUp& f) {
  // The program's own timer, not the person who closed the shift (who may not hold `fiscal`).
  const fiscal::FiscalDrainResult run =
      resultOf(f.store->call("submitFiscalQueue", json::array(), state::Caller::Program));
  // Adds up over the runs: 4 sent before the close and 2 now make 6.
  f.outcome.sent += run.submitted;
  // Taken after the run, so it sees what the run left behind.
  const QueueTill here(*f.store);
  if (!here.st->ctx) return false;
  readDay(here.fiscal(), f.dayId, f.outcome);
  --f.runsLeft;
  // "sent" and "queued" are worth another run. Being offline ends the follow-up, as does the last
  // run: runsLeft goes 3, 2, 1, 0.
  return f.outcome.state != "closed" && f.outcome.state != "refused" && !run.offline && f.runsLeft > 0;
}

void scheduleFollowUp(CloseFollowUp f) {
  state::Store* store = f.store;
  // The lambda is mutable because followUpRun updates its copy of f, and that updated copy is
  // handed to the next timer.
  store->schedule(CLOSE_RETRY_DELAY_MS, [f]() mutable {
    // No caller is left to receive an exception here. Rescheduling sits inside the try, so a
    // failure also ends the chain.
    try {
      const bool again = followUpRun(f);
      const QueueTill here(*f.store);
      noteOnShift(here.st->ctx, f.shiftId, f.outcome, fiscal::fiscalCloseLine(f.outcome), f.store->clock());
      if (again) scheduleFollowUp(f);
    } catch (const std::exception& e) {
      std::cerr << "Follow-up of the fiscal day's close failed: " << e.what() << "\n";
    }
  });
}

}  // namespace

json closeFiscalDayWithShift(state::Store& store, const json& args) {
  const std::string shiftId = fiscalQueueTextArg(args, 0);
  const QueueTill here(store);
  fiscal::FiscalCloseOutcome o;
  // Answered without finish, so neither a note nor an audit entry is written.
  if (!here.ready()) {
    o.why = "The till is not ready.";
    return outcomeJson(o, fiscal::fiscalCloseLine(o));
  }
  // Captures the outcome by reference: each exit fills in o first and then calls this, which
  // builds the line once for the note, the audit entry and the answer.
  auto finish = [&](const std::string& entityId) {
    const std::string line = fiscal::fiscalCloseLine(o);
    noteOnShift(here.st->ctx, shiftId, o, line, store.clock());
    fiscalQueueRecordDone(store, *here.st, "closeFiscalDayWithShift", "fiscal_day", entityId, line);
    return outcomeJson(o, line);
  };
  if (!here.hasDevice()) {
    o.why = "This till is not registered with ZIMRA, so it has no fiscal day to close.";
    return finish(here.id());
  }
  const auto day = here.fiscal().openDay(here.id());
  if (!day) {
    o.why = "No fiscal day is open on this till.";
    return finish(here.id());
  }
  o.dayNo = day->fiscalDayNo;
  std::vector<std::string> others;
  // The shift being closed may still be listed as open, so it is left out. With A and B open and A
  // closing, B alone keeps the day open.
  for (const auto& s : data::CoreRepository(here.st->ctx->db()).openShiftsOnTill(here.id())) {
    if (s.id != shiftId) others.push_back(s.staffName);
  }
  if (!others.empty()) {
    o.why = fiscal::shiftsStillOpenReason(others);
    return finish(day->id);
  }

  // Everything of the day must be with the gateway before the day is declared.
  const fiscal::FiscalDrainResult first = resultOf(store.call("submitFiscalQueue"));
  o.sent = first.submitted;
  // Counted from the database instead of the run's failed figure, so receipts the run never
  // reached are included. Even at zero, an unavailable gateway keeps the day open.
  const std::int64_t waiting = here.fiscal().drainCallbacks(here.id()).unsubmittedCount(day->id);
  if (waiting > 0 || first.unavailable) {
    o.state = "kept_open";
    o.waiting = waiting;
    o.why = fiscal::keptOpenReason(first);
    return finish(day->id);
  }

  // The submission took time, so the open day is looked up again inside the transaction. If it is
  // no longer the same day nothing is closed, and the follow-up reports what is stored.
  here.st->ctx->db().transaction([&](data::DbHandle& tx) {
    // Built on tx, not on here's database, so the check and the close belong to the same
    // transaction.
    fiscal::FiscalService fiscal(tx, fiscal::clockOf(tx.clock()));
    const auto open = fiscal.openDay(here.id());
    if (open && open->id == day->id) {
      fiscal.closeDay(day->id, here.till().fiscalDeviceId, here.key(),
                      fiscal::signatureEncodingOf(here.till().receiptSignatureEncoding.value_or("")));
    }
    return 0;
  });

  // Starts from o, so the receipts sent before the close stay in the count.
  CloseFollowUp follow{&store, shiftId, day->id, o, CLOSE_RUNS};
  const bool again = followUpRun(follow);
  // Copied back before finish, which reads o.
  o = follow.outcome;
  json answer = finish(day->id);
  // Scheduled only after finish, so the close's own note is written before a later run is set up.
  if (again) scheduleFollowUp(follow);
  return answer;
}

}  // namespace kestro::fiscal::actions
