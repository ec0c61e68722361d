// The EcoCash merchant payment API as the till speaks it: the three calls (request-to-pay, its
// status, a refund), how a reply is read, and the wait for the customer's PIN.
//
// Nothing here touches the database or the network itself: calls go out through an
// `EcocashTransport` (in the desktop app the host port's HTTPS request), and the wait takes its
// clock and its sleep from the caller, so the database queue is never held while it waits and
// tests need not sleep. Every function is safe to run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/port/host_port.h"

namespace kestro::sales {

// What a reply meant: state is "pending", "confirmed", "declined" or "unknown".
struct EcocashOutcome {
  std::string state;
  std::optional<std::string> transactionId;
  std::string message;  // shown to the cashier
  std::optional<std::string> code;
  bool retryable = false;
};

inline constexpr int ECOCASH_WAIT_SECONDS = 90;
inline constexpr std::uint64_t ECOCASH_TIMEOUT_SECS = 20;
inline constexpr std::string_view ECOCASH_LABEL = "EcoCash";

// The sandbox payment API, used when the sandbox has no address of its own stored.
inline constexpr std::string_view ECOCASH_SANDBOX_BASE_URL =
    "https://developers.ecocash.co.zw/api/ecocash_pay/sandbox/payment/v1";

inline constexpr std::string_view ECOCASH_NEEDS_APP = "EcoCash needs the installed app; the browser preview cannot reach it.";

struct EcocashHttpCall {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct EcocashHttpReply {
  int status = 0;
  std::optional<std::string> body;
};

// One request out, its reply back; throws with the reason when there is no reply at all (no
// connection, the time limit, the preview).
using EcocashTransport = std::function<EcocashHttpReply(const EcocashHttpCall&)>;

// The transport over the host port's HTTPS request (label "EcoCash", 20 seconds). The host sends
// no Authorization over plain http and follows no redirect that would carry it elsewhere. The
// port must outlive the transport.
EcocashTransport ecocashHostTransport(port::HostPort& host);
// The browser preview's: every call fails with ECOCASH_NEEDS_APP.
EcocashTransport previewEcocashTransport();

// Who is asking and for what, as the request bodies carry it.
struct EcocashAccount {
  std::string baseUrl;  // trailing slashes are removed
  std::string username;
  std::string password;
  std::string merchantPin;
  std::string merchantCode;
  std::string merchantNumber;
  std::string merchantName;
  std::string terminalId;  // the till's device label, cut to 20 characters; "TILL" when none
  std::string location;    // the branch address
  std::string description; // the trading name, else the name, else "Sale"
};

struct EcocashRequest {
  std::string reference;  // the till's own, sent as clientCorrelator and referenceCode
  std::string msisdn;     // 2637 followed by eight digits
  std::int64_t amountMinor = 0;
  std::string currency;
  std::optional<std::string> originalReference;  // refunds: the payment's EcoCash reference
};

std::vector<std::pair<std::string, std::string>> ecocashHeaders(const EcocashAccount& account);
// The bodies, keys in the order EcoCash documents them.
std::string ecocashChargeBody(const EcocashAccount& account, const EcocashRequest& request);
std::string ecocashRefundBody(const EcocashAccount& account, const EcocashRequest& request);

// The minor units as EcoCash reads an amount: units with at most two places (1050 → 10.5).
nlohmann::json ecocashAmount(std::int64_t amountMinor);

EcocashOutcome mapEcocashReply(int httpStatus, const std::optional<std::string>& body);
std::string ecocashDeclineText(std::string_view message);
// Seconds before the n-th status question (n from 0): 2, 2, 3, 3, 5, 5, 8, 10, then 10.
int ecocashPollDelay(int n);

// Each call maps a missing reply to unknown, "Could not reach EcoCash: <reason>".
EcocashOutcome ecocashCharge(const EcocashTransport& transport, const EcocashAccount& account,
                             const EcocashRequest& request);
EcocashOutcome ecocashStatus(const EcocashTransport& transport, const EcocashAccount& account,
                             const std::string& msisdn, const std::string& reference);
EcocashOutcome ecocashRefund(const EcocashTransport& transport, const EcocashAccount& account,
                             const EcocashRequest& request);

struct EcocashWait {
  std::function<std::int64_t()> nowMs;            // a steady clock, milliseconds
  std::function<void(int seconds)> sleep;          // waits that long
  std::function<bool()> isCancelled;              // read before each wait
  std::function<void(const EcocashOutcome&, int answer)> onProgress;  // answer 0 is the charge's
};

// Sends the request-to-pay and asks for its status until EcoCash confirms or declines it, the
// cashier stops waiting, or ECOCASH_WAIT_SECONDS have passed (then unknown: it may still land).
EcocashOutcome ecocashChargeAndWait(const EcocashTransport& transport, const EcocashAccount& account,
                                    const EcocashRequest& request, const EcocashWait& wait);

}  // namespace kestro::sales
