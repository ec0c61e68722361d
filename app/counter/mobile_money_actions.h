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

#include "app/counter/ecocash_client.h"
#include "app/state/store.h"

namespace kestro::counter {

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

// ecocashAvailability, payWithEcocash, stopEcocashWait, linkEcocashPayment,
// followUpMobilePayments, mobileMoneyReview, refundEcocashPayment, reconcileMobilePayment,
// ecocashTotalsSince, mobileMoneyStatus, saveMobileMoneyConfig, clearMobileMoneyCredentials.
void registerMobileMoneyActions(state::ActionRegistry& registry, MobileMoneyActionOptions options = {});

}  // namespace kestro::counter
