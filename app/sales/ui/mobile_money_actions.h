// The store actions of mobile money: offering EcoCash at the till, the request-to-pay and its
// wait, the follow-up of payments without a final answer, refunds, accounting for a payment,
// the totals the shift reports read, and the settings of the Mobile Money screen.
//
// A request-to-pay waits up to 90 seconds for the customer's PIN. It holds no lock of the store
// and no transaction while it waits: each answer is written with one statement, so sales,
// reports and the follow-up run beside it. The cashier's "Stop waiting" (`stopEcocashWait`) is
// read before each wait, so the wait ends within one poll interval.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/sales/ecocash_client.h"
#include "app/state/store.h"

namespace kestro::sales {

struct MobileMoneyActionOptions {
  // A steady clock in milliseconds and a sleep of whole seconds; none: the machine's.
  std::function<std::int64_t()> nowMs;
  std::function<void(int seconds)> sleep;
  // Where a sandbox without an address of its own sends its requests.
  std::string sandboxBaseUrl = std::string(ECOCASH_SANDBOX_BASE_URL);
  // The transport of a store; none: the host's `http_request`, or the preview's refusal when the
  // store has no host.
  std::function<EcocashTransport(state::Store&)> transportFor;
};

// The bodies that reach EcoCash or the host, given the options the module was made with.
using MobileMoneyAction = nlohmann::json (*)(const MobileMoneyActionOptions& options, state::Store& store,
                                             const nlohmann::json& args);

// The till's: ecocashAvailability(currency, online?) → {ok, reason}; payWithEcocash({msisdn,
// amountMinor, currency, online?}) → {outcome, paymentId, reference}; stopEcocashWait() →
// {stopping}; linkEcocashPayment(payment id, sale id) → {linked}; ecocashTotalsSince(instant) →
// {count, byCurrency, orphaned}; followUpMobilePayments(online?) → {checked, resolved}.
nlohmann::json ecocashAvailabilityAction(const MobileMoneyActionOptions& options, state::Store& store,
                                         const nlohmann::json& args);
nlohmann::json payWithEcocashAction(const MobileMoneyActionOptions& options, state::Store& store,
                                    const nlohmann::json& args);
nlohmann::json stopEcocashWaitAction(state::Store& store, const nlohmann::json& args);
nlohmann::json linkEcocashPaymentAction(state::Store& store, const nlohmann::json& args);
nlohmann::json ecocashTotalsSinceAction(state::Store& store, const nlohmann::json& args);
nlohmann::json followUpMobilePaymentsAction(const MobileMoneyActionOptions& options, state::Store& store,
                                            const nlohmann::json& args);

// The Mobile Money screen's, each refused (NotAllowedHere) for a person the screen would not
// open for, at the counter too: mobileMoneyReview() → {unresolved, orphaned};
// refundEcocashPayment(payment id, amount) → the outcome; reconcileMobilePayment(payment id) →
// {reconciled}; mobileMoneyStatus() → {config, credentialsPresent, credentialsProtected,
// protectionAvailable, transportAvailable}; saveMobileMoneyConfig(config, typed credentials) →
// {saved, message, credentialsReplaced}; clearMobileMoneyCredentials() → {message}.
nlohmann::json mobileMoneyReviewAction(state::Store& store, const nlohmann::json& args);
nlohmann::json refundEcocashPaymentAction(const MobileMoneyActionOptions& options, state::Store& store,
                                          const nlohmann::json& args);
nlohmann::json reconcileMobilePaymentAction(state::Store& store, const nlohmann::json& args);
nlohmann::json mobileMoneyStatusAction(const MobileMoneyActionOptions& options, state::Store& store,
                                       const nlohmann::json& args);
nlohmann::json saveMobileMoneyConfigAction(state::Store& store, const nlohmann::json& args);
nlohmann::json clearMobileMoneyCredentialsAction(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::sales
