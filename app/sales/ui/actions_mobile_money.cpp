// The mobile-money store actions. Every database step is one statement on the store's handle,
// never a transaction held across a call to EcoCash, so a 90-second wait for a customer's PIN
// blocks nothing else. Credentials are unwrapped for one call and go only into its request.
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/sales/mobile_money.h"
#include "app/sales/ui/mobile_money_actions.h"
#include "app/sales/ui/till_sale.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/state/audit.h"
#include "app/state/operation_rules.h"
#include "app/data/permissions.h"
#include "app/data/typed_args.h"
#include "base/clock.h"
#include "base/json_args.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

// Used in two ways: the availability action returns it as a reason, while the actions that cannot
// go on without a database throw it.
constexpr std::string_view STILL_STARTING = "The till is still starting up.";
constexpr std::string_view NOT_SET_UP = "EcoCash is not set up on this till.";
constexpr std::string_view NO_CREDENTIALS = "This till has no EcoCash credentials stored.";
constexpr std::string_view NOT_ON_TILL = "That payment is not on this till.";
constexpr std::string_view PAID_A_SALE = "This payment paid a sale. Refund the sale at the till instead.";
constexpr std::string_view ALREADY_ACCOUNTED = "This payment has already been accounted for.";
// Names the way out because refundEcocashPaymentAction turns away every further try once the
// refund's row is declined; reconcileMobilePaymentAction is the step that closes the payment.
constexpr std::string_view REFUND_DECLINED =
    "EcoCash declined this refund. Hand the money back another way, then mark the payment as accounted for.";

// Has to be checked before dbOf, which follows the context pointer without testing it.
bool started(const state::StoreState& st) { return st.ready && st.ctx != nullptr; }

data::DbHandle& dbOf(const state::StoreState& st) { return st.ctx->db(); }

// The steady clock never jumps when the computer's time is corrected, so a wait is neither cut
// short nor stretched. The number has no meaning as a date; only differences between two readings
// count.
std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A transport supplied in the options wins, then the host's, then the preview one. Keep the first
// two in step with transportAvailable.
EcocashTransport transportOf(const MobileMoneyActionOptions& options, state::Store& store) {
  if (options.transportFor) return options.transportFor(store);
  if (store.host()) return ecocashHostTransport(*store.host());
  return previewEcocashTransport();
}

// The preview transport does not count as available, so a till without a host or a supplied
// transport reports false here even though transportOf would still return something.
bool transportAvailable(const MobileMoneyActionOptions& options, state::Store& store) {
  return static_cast<bool>(options.transportFor) || (store.host() != nullptr);
}

// Takes either an object with an `online` field or the bare flag itself, since the actions receive
// it in both shapes. When it is missing or unreadable the till is taken to be online, and a real
// lack of connection shows up in the call.
bool onlineFlag(const json& given) {
  if (given.is_object()) return args::flag(given, "online").value_or(true);
  return args::flagValue(given).value_or(true);
}

// Absent values are written as null instead of being left out, so the page finds the same keys in
// every outcome.
json outcomeJson(const EcocashOutcome& o) {
  return json{{"state", o.state},
              {"transactionId", o.transactionId ? json(*o.transactionId) : json(nullptr)},
              {"message", o.message},
              {"code", o.code ? json(*o.code) : json(nullptr)},
              {"retryable", o.retryable}};
}

// `amount` keeps its sign: a row with a negative amount is a refund, not a payment.
json paymentJson(const MobilePayment& p) {
  const auto opt = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  return json{{"id", p.id},
              {"ourReference", p.ourReference},
              {"providerRef", opt(p.providerRef)},
              {"saleId", opt(p.saleId)},
              {"msisdn", p.msisdn},
              {"amount", p.amount},
              {"currency", p.currency},
              {"state", p.state},
              {"attempts", p.attempts},
              {"lastAttemptAt", opt(p.lastAttemptAt)},
              {"lastError", opt(p.lastError)},
              {"createdAt", p.createdAt},
              {"settledAt", opt(p.settledAt)},
              {"reconciledAt", opt(p.reconciledAt)}};
}

// What an answer writes on its payment's row. The raw response keeps EcoCash's code and
// message only: never a header, a body or anything of the request.
MobilePaymentUpdate updateFor(const EcocashOutcome& o, bool final) {
  MobilePaymentUpdate u;
  // "pending" is never stored as such. While the wait goes on it becomes "polling"; at the end it
  // becomes "unknown", meaning nobody can yet say whether the money moved. Other states are stored
  // as they came.
  u.state = o.state == "pending" ? (final ? "unknown" : "polling") : o.state;
  u.providerRef = o.transactionId;
  // A pending answer during the wait is not an error, so its message goes on the row only when it
  // is the last one.
  if (o.state == "declined" || o.state == "unknown" || (final && o.state == "pending")) u.lastError = o.message;
  if (o.code) u.rawResponse = *o.code + ": " + o.message;
  return u;
}

// Gathers what ecocashAvailable needs from the database, the secrets and the caller, so the
// availability check and the payment itself decide by the same rule. The till must have started.
Availability availabilityFor(const MobileMoneyActionOptions& options, state::Store& store, const state::StoreState& st,
                             const std::string& currency, bool online) {
  const auto status = mobileMoneyState(dbOf(st), store.secrets());
  EcocashAvailabilityInput in;
  in.config = readMobileMoneyConfig(dbOf(st));
  in.credentialsPresent = status.credentialsPresent;
  in.currency = currency;
  in.online = online;
  in.transportAvailable = transportAvailable(options, store);
  return ecocashAvailable(in);
}

// Who is asking: the stored account and the till, with the credentials unwrapped for this call.
EcocashAccount accountFor(const state::StoreState& st, const MobileMoneyCredentials& c) {
  // Without a saved configuration the defaults stand in, so the merchant fields are still filled
  // from a valid object.
  const auto config = readMobileMoneyConfig(dbOf(st)).value_or(defaultMobileMoneyConfig());
  EcocashAccount a;
  a.baseUrl = c.baseUrl;
  a.username = c.username;
  a.password = c.password;
  a.merchantPin = c.merchantPin;
  a.merchantCode = config.merchantCode;
  a.merchantNumber = config.merchantNumber;
  a.merchantName = config.merchantName;
  const auto& loaded = st.loaded();
  // Till, branch and business may each be absent from the loaded state; their fields then keep the
  // account's defaults.
  if (loaded.till) a.terminalId = loaded.till->till.deviceLabel;
  if (loaded.branch) a.location = loaded.branch->address;
  if (loaded.business) {
    const auto& b = *loaded.business;
    // The trading name is preferred, but an empty one is passed over for the business's own name,
    // so the description is not blank merely because that field was cleared.
    a.description = b.tradingName && !b.tradingName->empty() ? *b.tradingName : b.name;
  }
  return a;
}

// Can fail in two ways that callers must tell apart: no value when there is nothing to use, and a
// MobileMoneyError when the credentials cannot be read, which the follow-up catches.
std::optional<MobileMoneyCredentials> credentialsFor(const MobileMoneyActionOptions& options, state::Store& store,
                                                     const state::StoreState& st) {
  return mobileMoneyCredentials(dbOf(st), store.secrets(), options.sandboxBaseUrl);
}

void mobileMoneyAudit(state::Store& store, const state::StoreState& st, std::string action, std::string entity,
           std::string entityId, std::string detail) {
  state::LegacyAuditEntry e;
  e.action = std::move(action);
  e.entity = std::move(entity);
  e.entityId = std::move(entityId);
  e.detail = std::move(detail);
  // An entry is written even with nobody logged in; the staff id is then left empty.
  state::writeLegacyAudit(st.ctx, st.businessId(),
                   st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt, e, store.clock());
}

// Builds the hooks for ecocashChargeAndWait. The clock and the sleep can be replaced through the
// options, which lets a wait run without real time passing. The result refers to `store`, so it
// must not outlive it.
EcocashWait waitFor(const MobileMoneyActionOptions& options, state::Store& store,
                    const std::function<void(const EcocashOutcome&, int)>& progress) {
  EcocashWait w;
  w.nowMs = options.nowMs ? options.nowMs : steadyMs;
  w.sleep = options.sleep ? options.sleep
                          : [](int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); };
  // Looks at the current state on every call, not at the snapshot the payment began with;
  // otherwise a stop asked for during the wait would never be seen. A cleared wait is not an
  // object and reads as not cancelled.
  w.isCancelled = [&store] {
    const auto st = store.state();
    const json& wait = tillSale(*st).ecocashWait;
    return wait.is_object() && wait.value("stopping", false);
  };
  w.onProgress = progress;
  return w;
}

// The Mobile Money screen opens for a person with `settings`; its actions ask the same, so no
// page can run them for somebody the screen would not show.
void refuseOffScreen(state::Store& store, std::string_view action) {
  // Asks for both the management place and the `settings` permission. Each review, refund,
  // reconcile and settings action calls this before it reads or changes anything.
  static constexpr state::OperationRule screen{state::Place::Management, data::permissionBit("settings")};
  if (auto why = state::whyNotPermitted(screen, *store.state())) throw state::NotAllowedHere(std::string(action), *why);
}

}  // namespace

// --- The till ---

json ecocashAvailabilityAction(const MobileMoneyActionOptions& options, state::Store& store, const json& a) {
  // Answers with a reason where payWithEcocashAction would throw, because the till asks this just
  // to decide whether to offer EcoCash.
  const auto st = store.state();
  if (!started(*st)) return json{{"ok", false}, {"reason", STILL_STARTING}};
  const std::string currency = args::textValue(args::at(a, 0)).value_or("");
  const Availability av = availabilityFor(options, store, *st, currency, onlineFlag(args::at(a, 1)));
  return json{{"ok", av.ok}, {"reason", av.reason ? json(*av.reason) : json(nullptr)}};
}

// Checks everything first, stores the payment, shows the wait on the till, calls EcoCash, then
// writes the final state and clears the wait. Nothing is stored or sent if a check fails. The call
// blocks its thread until the customer answers, the wait ends or somebody stops it.
json payWithEcocashAction(const MobileMoneyActionOptions& options, state::Store& store, const json& a) {
  const auto st = store.state();
  if (!started(*st)) throw MobileMoneyError(std::string(STILL_STARTING));
  const json& request = args::at(a, 0);
  const auto msisdn = normaliseZimMobile(args::textOr(request, "msisdn"));
  if (!msisdn) throw MobileMoneyError("That is not a Zimbabwean mobile number.");
  const auto amount = args::wholeField(request, "amountMinor");
  // The amount is in minor units and must be a whole number above zero, so a missing field and a
  // zero get the same sentence. Negative amounts are kept for refund rows.
  if (!amount || *amount <= 0) throw MobileMoneyError("Enter the amount first.");
  if (*amount > data::MAX_SAFE_AMOUNT) throw MobileMoneyError("That amount is too large for one payment.");
  const std::string currency = args::textOr(request, "currency");
  const Availability av = availabilityFor(options, store, *st, currency, onlineFlag(request));
  if (!av.ok) throw MobileMoneyError(av.reason.value_or("EcoCash is not available on this till."));
  // Asked before unwrapping, so a till with no stored credentials gets its own sentence, apart
  // from the more general one that follows.
  if (!mobileMoneyState(dbOf(*st), store.secrets()).credentialsPresent) throw MobileMoneyError(std::string(NO_CREDENTIALS));
  const auto credentials = credentialsFor(options, store, *st);
  if (!credentials) throw MobileMoneyError(std::string(NOT_SET_UP));

  MobilePayment p;
  p.id = data::newId();
  // This reference is what EcoCash is asked about afterwards, so it is created once and reused for
  // the charge, the follow-up and the refund's own reference.
  p.ourReference = newMobileReference(store.clock().now());
  p.msisdn = *msisdn;
  p.amount = *amount;
  p.currency = currency;
  p.createdAt = base::nowIso(store.clock());
  // The row goes in before the request goes out. Should the program stop during the wait, the
  // reference is on file and the payment can still be traced.
  insertMobilePayment(dbOf(*st), p);
  store.setState([&](state::StoreState& next) {
    editTillSale(next, [&](TillSale& sale) {
      // `answer` stays at -1 until the progress callback writes the number of the first answer,
      // and `stopping` is what stopEcocashWaitAction later turns on.
      sale.ecocashWait = {{"paymentId", p.id},  {"reference", p.ourReference},
                          {"state", "waiting"}, {"message", "Sending the request to the customer's phone..."},
                          {"answer", -1},       {"stopping", false}};
    });
  });

  const EcocashAccount account = accountFor(*st, *credentials);
  // The last field stays empty for a charge; a refund fills it with EcoCash's reference of the
  // original payment.
  const EcocashRequest req{p.ourReference, p.msisdn, p.amount, p.currency, std::nullopt};
  EcocashOutcome outcome;
  try {
    outcome = ecocashChargeAndWait(transportOf(options, store), account, req,
                                   waitFor(options, store, [&](const EcocashOutcome& o, int answer) {
                                     // The row is updated on each answer, before the screen, so it
                                     // always holds the latest known state even if the wait is
                                     // broken off.
                                     updateMobilePayment(dbOf(*st), p.id, updateFor(o, false));
                                     store.setState([&](state::StoreState& next) {
                                       const json& wait = tillSale(next).ecocashWait;
                                       // The wait on the till may have been cleared or belong to
                                       // another payment by now. Without this test an answer for
                                       // this payment would overwrite the message of that one.
                                       if (!wait.is_object() || wait.value("paymentId", "") != p.id) return;
                                       editTillSale(next, [&](TillSale& sale) {
                                         // Changes two fields in place instead of replacing the
                                         // object, which would wipe out a `stopping` flag set in
                                         // the meantime.
                                         sale.ecocashWait["message"] = o.message;
                                         sale.ecocashWait["answer"] = answer;
                                       });
                                     });
                                   }));
  } catch (...) {
    // Clears the wait before passing the exception on, or the till would go on showing a payment
    // that nothing is waiting for. The payment's row stays with the last state written to it.
    store.setState([&](state::StoreState& next) { editTillSale(next, [](TillSale& sale) { sale.ecocashWait = nullptr; }); });
    throw;
  }
  // The wait is over, so "pending" would promise an answer that nobody is listening for. Changing
  // the outcome itself makes the page and the row say the same.
  if (outcome.state == "pending") outcome.state = "unknown";
  MobilePaymentUpdate final = updateFor(outcome, true);
  if (outcome.state == "confirmed") final.lastError.reset();
  updateMobilePayment(dbOf(*st), p.id, final);
  store.setState([&](state::StoreState& next) { editTillSale(next, [](TillSale& sale) { sale.ecocashWait = nullptr; }); });
  return json{{"outcome", outcomeJson(outcome)}, {"paymentId", p.id}, {"reference", p.ourReference}};
}

// Only raises a flag; the waiting call notices it through isCancelled, then writes the payment's
// last state and clears the wait itself. The customer may still approve on the phone, so stopping
// is not a cancellation at EcoCash. Answers false when there is no wait.
json stopEcocashWaitAction(state::Store& store, const json&) {
  bool stopping = false;
  store.setState([&](state::StoreState& next) {
    if (tillSale(next).ecocashWait.is_object()) {
      editTillSale(next, [](TillSale& sale) { sale.ecocashWait["stopping"] = true; });
      stopping = true;
    }
  });
  return json{{"stopping", stopping}};
}

json linkEcocashPaymentAction(state::Store& store, const json& a) {
  const auto st = store.state();
  if (!started(*st)) return nullptr;
  const std::string paymentId = args::textValue(args::at(a, 0)).value_or("");
  const std::string saleId = args::textValue(args::at(a, 1)).value_or("");
  const auto p = mobilePaymentById(dbOf(*st), paymentId);
  // Refund rows share the table and have negative amounts, so they are treated as not being
  // payments at all.
  if (!p || p->amount <= 0) throw MobileMoneyError(std::string(NOT_ON_TILL));
  // Comes before the checks below, because a payment already linked to this very sale would
  // otherwise be refused as used.
  if (p->saleId == saleId) return json{{"linked", true}};  // checkout linked it already
  if (p->state != "confirmed") throw MobileMoneyError("Only a confirmed EcoCash payment can pay a sale.");
  // One payment can pay one sale only, and one already accounted for by hand or refunded can pay
  // none.
  if (p->saleId || p->reconciledAt) throw MobileMoneyError("This EcoCash payment has already been used.");
  // Makes sure the sale exists on this database before the payment is tied to it, so the link
  // cannot point at nothing.
  if (!dbOf(*st).queryOne("SELECT id FROM sale WHERE id = ?1", {saleId})) {
    throw MobileMoneyError("That sale is not on this till.");
  }
  linkMobilePaymentToSale(dbOf(*st), paymentId, saleId);
  return json{{"linked", true}};
}

json ecocashTotalsSinceAction(state::Store& store, const json& a) {
  const auto st = store.state();
  MobilePaymentTotals t;
  // Before the till has started the totals are left at their defaults instead of raising an error.
  if (started(*st)) t = mobilePaymentTotalsSince(dbOf(*st), args::textValue(args::at(a, 0)).value_or(""));
  return json{{"count", t.count}, {"byCurrency", t.byCurrency}, {"orphaned", t.orphaned}};
}

// --- The follow-up and the review ---

json followUpMobilePaymentsAction(const MobileMoneyActionOptions& options, state::Store& store, const json& a) {
  const json nothing{{"checked", 0}, {"resolved", 0}};
  const auto st = store.state();
  if (!started(*st) || !transportAvailable(options, store) || !onlineFlag(args::at(a, 0))) return nothing;
  // The address of the database handle identifies the round, so calls on the same database share
  // one key and two rounds do not ask about the same payments side by side.
  const void* key = &dbOf(*st);
  return state::singleFlight(key, [&]() -> json {
    std::optional<MobileMoneyCredentials> credentials;
    try {
      credentials = credentialsFor(options, store, *st);
    } catch (const MobileMoneyError&) {
      return nothing;  // credentials this process cannot read: nothing can be asked
    }
    if (!credentials) return nothing;
    const EcocashAccount account = accountFor(*st, *credentials);
    const EcocashTransport base = transportOf(options, store);
    bool unreachable = false;
    // Notes that the call threw and passes the exception on unchanged. After ecocashStatus
    // returns, the loop can thereby tell a connection that failed from an answer that merely
    // settled nothing.
    const EcocashTransport transport = [&](const EcocashHttpCall& call) {
      try {
        return base(call);
      } catch (...) {
        unreachable = true;
        throw;
      }
    };
    int checked = 0;
    int resolved = 0;
    for (const auto& p : unresolvedMobilePayments(dbOf(*st))) {
      const EcocashOutcome o = ecocashStatus(transport, account, p.msisdn, p.ourReference);
      // No connection: the rest would fail the same way; the next round asks again.
      if (unreachable) break;
      // Counts payments that got through to EcoCash. With one confirmed, one still pending and a
      // lost connection on the third, the result is 2 checked and 1 resolved.
      ++checked;
      // Anything short of a final answer leaves the row untouched, so the payment remains
      // unresolved and comes up again in the next round.
      if (o.state != "confirmed" && o.state != "declined") continue;
      MobilePaymentUpdate u;
      u.state = o.state;
      u.providerRef = o.transactionId;
      if (o.state == "declined") u.lastError = o.message;
      if (o.code) u.rawResponse = *o.code + ": " + o.message;
      updateMobilePayment(dbOf(*st), p.id, u);
      ++resolved;
    }
    return json{{"checked", checked}, {"resolved", resolved}};
  });
}

json mobileMoneyReviewAction(state::Store& store, const json&) {
  refuseOffScreen(store, "mobileMoneyReview");
  const auto st = store.state();
  json unresolved = json::array();
  json orphaned = json::array();
  // Before the till has started both lists are empty, as there is no database to read yet.
  if (started(*st)) {
    for (const auto& p : unresolvedMobilePayments(dbOf(*st))) unresolved.push_back(paymentJson(p));
    for (const auto& p : orphanedMobilePayments(dbOf(*st))) orphaned.push_back(paymentJson(p));
  }
  return json{{"unresolved", unresolved}, {"orphaned", orphaned}};
}

// A refund is a row of its own with a negative amount and a reference made from the payment's,
// so a retry after no answer resends the very same request and EcoCash pays it once.
json refundEcocashPaymentAction(const MobileMoneyActionOptions& options, state::Store& store, const json& a) {
  refuseOffScreen(store, "refundEcocashPayment");
  const auto st = store.state();
  if (!started(*st)) throw MobileMoneyError(std::string(STILL_STARTING));
  const std::string paymentId = args::textValue(args::at(a, 0)).value_or("");
  const auto amount = args::whole(args::at(a, 1));
  auto& db = dbOf(*st);
  const auto p = mobilePaymentById(db, paymentId);
  if (!p || p->amount <= 0) throw MobileMoneyError(std::string(NOT_ON_TILL));
  if (p->state != "confirmed") throw MobileMoneyError("Only a confirmed payment can be refunded.");
  // Money that paid a sale has to go back through the sale's own refund, or the sale would still
  // count as paid.
  if (p->saleId) throw MobileMoneyError(std::string(PAID_A_SALE));
  if (p->reconciledAt) throw MobileMoneyError(std::string(ALREADY_ACCOUNTED));
  // The same payment gives the same reference, which is how a second try finds the row of the
  // first. It follows that a payment has one refund row at most.
  const std::string refundReference = refundReferenceFor(p->ourReference);
  const auto earlier = mobilePaymentByReference(db, refundReference);
  // Only a declined refund is final. An earlier one left "unknown" goes on below and is sent
  // again.
  if (earlier && earlier->state == "declined") throw MobileMoneyError(std::string(REFUND_DECLINED));
  // The refund request names the original transaction by EcoCash's own reference, so without one
  // there is nothing to refund against. It also makes the later uses of `providerRef` valid.
  if (!p->providerRef || p->providerRef->empty()) {
    throw MobileMoneyError(
        "This payment has no EcoCash reference, so it cannot be refunded automatically. Refund it in cash and record "
        "that instead.");
  }
  // A retry keeps the amount of the first try, whatever the page sends now. With an earlier row of
  // -500 and 300 typed, 500 is used, since one reference must not stand for two amounts. On a
  // first try a missing amount becomes 0 and is refused below.
  const std::int64_t refundAmount = earlier ? -earlier->amount : amount.value_or(0);
  if (refundAmount <= 0) throw MobileMoneyError("Enter the amount to refund.");
  // Part of a payment may be refunded: of 1000, 400 passes and 1200 does not.
  if (refundAmount > p->amount) throw MobileMoneyError("A refund cannot exceed the original payment.");
  if (!mobileMoneyState(db, store.secrets()).credentialsPresent) throw MobileMoneyError(std::string(NO_CREDENTIALS));
  const auto credentials = credentialsFor(options, store, *st);
  if (!credentials) throw MobileMoneyError(std::string(NOT_SET_UP));

  std::string refundId;
  if (earlier) {
    refundId = earlier->id;
  } else {
    MobilePayment r;
    r.id = data::newId();
    r.ourReference = refundReference;
    r.msisdn = p->msisdn;
    // Stored negative to mark the row as a refund, while the request to EcoCash carries the
    // positive amount.
    r.amount = -refundAmount;
    r.currency = p->currency;
    r.createdAt = base::nowIso(store.clock());
    // Stored before sending, so if the answer is lost the next try finds this row and repeats it.
    insertMobilePayment(db, r);
    refundId = r.id;
  }
  const EcocashAccount account = accountFor(*st, *credentials);
  const EcocashTransport transport = transportOf(options, store);
  EcocashOutcome o = ecocashRefund(transport, account,
                                   {refundReference, p->msisdn, refundAmount, p->currency, p->providerRef});
  // EcoCash already has this refund (an earlier try whose answer was lost): ask what became of it.
  if (o.state == "pending") o = ecocashStatus(transport, account, p->msisdn, refundReference);
  // Still no verdict after asking, so the row is kept as "unknown" and the refund may be tried
  // again.
  if (o.state == "pending") o.state = "unknown";
  MobilePaymentUpdate u = updateFor(o, true);
  if (o.state == "confirmed") u.lastError.reset();
  updateMobilePayment(db, refundId, u);
  // The original payment is closed only on a confirmed refund. After any other outcome it stays
  // open, so it can be retried or marked by hand.
  if (o.state == "confirmed") {
    markMobilePaymentReconciled(db, p->id);
    mobileMoneyAudit(store, *st, "refund", "mobile_payment", p->id,
          "EcoCash refund " + p->currency + " " + data::formatMinor(refundAmount) + " on " + *p->providerRef);
  }
  return outcomeJson(o);
}

// Closes a payment by hand, for money settled outside EcoCash. Nothing is sent; the row is marked
// and the action audited. A payment already closed is refused, so it is audited once.
json reconcileMobilePaymentAction(state::Store& store, const json& a) {
  refuseOffScreen(store, "reconcileMobilePayment");
  const auto st = store.state();
  if (!started(*st)) return nullptr;
  const std::string paymentId = args::textValue(args::at(a, 0)).value_or("");
  const auto p = mobilePaymentById(dbOf(*st), paymentId);
  if (!p || p->amount <= 0) throw MobileMoneyError(std::string(NOT_ON_TILL));
  if (p->reconciledAt) throw MobileMoneyError(std::string(ALREADY_ACCOUNTED));
  markMobilePaymentReconciled(dbOf(*st), p->id);
  mobileMoneyAudit(store, *st, "config_change", "mobile_payment", p->id, "EcoCash payment marked as accounted for");
  return json{{"reconciled", true}};
}

// --- Settings ---

namespace {

// Tells the page whether credentials exist and are protected, but carries none of them: username,
// password and PIN have no field here.
json statusJson(const MobileMoneyState& s) {
  json currencies = json::array();
  for (const auto& c : s.config.currencies) currencies.push_back(c);
  return json{{"config",
               {{"provider", s.config.provider},
                {"environment", s.config.environment},
                {"merchantCode", s.config.merchantCode},
                {"merchantNumber", s.config.merchantNumber},
                {"merchantName", s.config.merchantName},
                {"baseUrl", s.config.baseUrl},
                {"currencies", currencies},
                {"enabled", s.config.enabled},
                {"updatedAt", s.config.updatedAt ? json(*s.config.updatedAt) : json(nullptr)}}},
              {"credentialsPresent", s.credentialsPresent},
              {"credentialsProtected", s.credentialsProtected},
              {"protectionAvailable", s.protectionAvailable}};
}

}  // namespace

json mobileMoneyStatusAction(const MobileMoneyActionOptions& options, state::Store& store, const json&) {
  refuseOffScreen(store, "mobileMoneyStatus");
  const auto st = store.state();
  if (!started(*st)) throw MobileMoneyError(std::string(STILL_STARTING));
  json out = statusJson(mobileMoneyState(dbOf(*st), store.secrets()));
  // Added here because it depends on the options and the host, not on anything saved.
  out["transportAvailable"] = transportAvailable(options, store);
  return out;
}

namespace {

// Expects an object; the caller has checked that. Missing fields become empty text or false, and
// whether the result is complete is judged only when it is to be switched on.
MobileMoneyConfig configFrom(const json& j) {
  MobileMoneyConfig c;
  // Only the exact word "live" selects the live environment. A missing or misspelt value falls
  // back to the sandbox, so real money is never chosen by accident.
  c.environment = args::textOr(j, "environment") == "live" ? "live" : "sandbox";
  c.merchantCode = args::cleanText(j, "merchantCode", "Merchant code").value_or("");
  c.merchantNumber = args::cleanText(j, "merchantNumber", "Merchant number").value_or("");
  c.merchantName = args::cleanText(j, "merchantName", "Merchant name").value_or("");
  c.baseUrl = args::cleanText(j, "baseUrl", "Live EcoCash address").value_or("");
  if (auto it = j.find("currencies"); it != j.end() && it->is_array()) {
    for (const auto& cur : *it) {
      const auto text = args::textValue(cur);
      // Drops unknown currencies and repeats while keeping the order: "USD" sent twice is stored
      // once.
      if (text && data::isCurrency(*text) && std::find(c.currencies.begin(), c.currencies.end(), *text) == c.currencies.end()) {
        c.currencies.push_back(*text);
      }
    }
  }
  c.enabled = args::flag(j, "enabled").value_or(false);
  return c;
}

}  // namespace

// Merges typed credentials with the stored ones, checks the whole if EcoCash is to be on, then
// saves settings and credentials in one call. A failed check leaves what was saved before
// unchanged.
json saveMobileMoneyConfigAction(state::Store& store, const json& a) {
  refuseOffScreen(store, "saveMobileMoneyConfig");
  const auto st = store.state();
  if (!started(*st)) throw MobileMoneyError(std::string(STILL_STARTING));
  const json& given = args::at(a, 0);
  if (!given.is_object()) throw MobileMoneyError("Fill in the EcoCash settings first.");
  const MobileMoneyConfig config = configFrom(given);
  const json& typed = args::at(a, 1);
  MobileMoneyCredentialsTyped fresh{args::textOr(typed, "username"), args::textOr(typed, "password"),
                                    args::textOr(typed, "merchantPin")};
  const bool anyTyped = !fresh.username.empty() || !fresh.password.empty() || !fresh.merchantPin.empty();
  auto& db = dbOf(*st);
  const bool stored = mobileMoneyState(db, store.secrets()).credentialsPresent;
  std::optional<MobileMoneyCredentialsTyped> credentials;
  if (anyTyped) {
    // Fields left blank keep what is stored.
    MobileMoneyCredentialsTyped merged = fresh;
    // The stored credentials are unwrapped only when a field was left blank. Typing just a new PIN
    // keeps the old username and password; typing all three needs no read.
    if (stored && (fresh.username.empty() || fresh.password.empty() || fresh.merchantPin.empty())) {
      if (const auto old = readMobileMoneyCredentials(db, store.secrets())) {
        if (merged.username.empty()) merged.username = old->username;
        if (merged.password.empty()) merged.password = old->password;
        if (merged.merchantPin.empty()) merged.merchantPin = old->merchantPin;
      }
    }
    credentials = merged;
  }
  // Incomplete settings may be saved as long as EcoCash stays off, so setting up can be done in
  // stages.
  if (config.enabled) {
    // The last argument says that stored credentials stand in, which holds only when nothing was
    // typed. Otherwise the merged ones are checked themselves. Only the first problem is shown, so
    // they are put right one at a time.
    const auto problems = mobileMoneySetupProblems(config, credentials.value_or(MobileMoneyCredentialsTyped{}),
                                                   stored && !credentials);
    if (!problems.empty()) throw MobileMoneyError("Still needed before this can be switched on: " + problems.front());
  }
  // With nothing typed `credentials` has no value, which is different from three empty fields, and
  // the answer then reports that none were replaced.
  saveMobileMoneySettings(db, store.secrets(), config, credentials);
  return json{{"saved", true}, {"message", "Saved"}, {"credentialsReplaced", credentials.has_value()}};
}

json clearMobileMoneyCredentialsAction(state::Store& store, const json&) {
  // The screen check comes before the test for a started till, so a person without `settings` gets
  // the same refusal whether or not the till is ready.
  refuseOffScreen(store, "clearMobileMoneyCredentials");
  const auto st = store.state();
  if (!started(*st)) throw MobileMoneyError(std::string(STILL_STARTING));
  forgetMobileMoneyCredentials(dbOf(*st));
  return json{{"message", "Credentials removed. EcoCash is switched off."}};
}

}  // namespace kestro::sales
