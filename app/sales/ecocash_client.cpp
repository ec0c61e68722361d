/*
 * Builds the EcoCash calls, sends them through the transport it is given and reduces each reply,
 * or the lack of one, to pending, confirmed, declined or unknown. Charge, status and refund share
 * one path: build the call, ecocashSend, mapEcocashReply. ecocashChargeAndWait charges once and
 * then repeats the status question. The request's reference ties these together, so a payment can
 * be asked about even when the reply to its charge was lost. Doubt is reported as unknown rather
 * than declined, because money may still move after a missing or unclear reply.
 */
#include "app/sales/ecocash_client.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/text.h"

namespace kestro::sales {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 can be as plain char.
std::string ecocashLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string ecocashUpper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// Compares the whole word and its case, so the lists must be in capitals to match the upper-cased
// status.
bool ecocashWordIn(const std::string& word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The paths appended later begin with a slash; one left here would double it.
std::string ecocashBase(const EcocashAccount& account) {
  std::string b = account.baseUrl;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

// One part of a path, every byte but the unreserved ones written as %XX.
std::string ecocashPathPart(std::string_view part) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : part) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // High four bits first, then the low four: '/' is 0x2F and becomes %2F, so a slash in a
      // reference cannot split the path.
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// Shared by charge and refund, which differ in tranType, the description and the last key.
// ordered_json keeps keys in the order they are assigned, where plain json would sort them, so
// moving a line changes the body sent.
ordered_json ecocashRequestBody(const EcocashAccount& account, const EcocashRequest& request, bool refund) {
  ordered_json body;
  body["clientCorrelator"] = request.reference;
  body["notifyUrl"] = "";
  body["referenceCode"] = request.reference;
  body["tranType"] = refund ? "REF" : "MER";
  body["endUserId"] = request.msisdn;
  // Goes out twice, as remarks and as the charging description. A refund ignores the account's own
  // text.
  const std::string description = refund ? "Refund" : (account.description.empty() ? "Sale" : account.description);
  body["remarks"] = description;
  body["transactionOperationStatus"] = "Charged";
  ordered_json charging;
  charging["amount"] = ecocashAmount(request.amountMinor);
  charging["currency"] = request.currency;
  charging["description"] = description;
  ordered_json payment;
  payment["charginginformation"] = charging;
  payment["chargeMetaData"] = ordered_json{{"channel", "POS"}};
  body["paymentAmount"] = payment;
  body["merchantCode"] = account.merchantCode;
  body["merchantPin"] = account.merchantPin;
  body["merchantNumber"] = account.merchantNumber;
  body["countryCode"] = "ZW";
  body["terminalID"] = account.terminalId.empty() ? std::string("TILL") : account.terminalId.substr(0, 20);
  body["location"] = account.location;
  body["superMerchantName"] = "ECOCASH";
  body["merchantName"] = account.merchantName;
  if (refund) body["originalEcocashReference"] = request.originalReference.value_or("");
  return body;
}

// A transport that throws does not prove that the request failed to arrive: a time limit can pass
// after EcoCash has taken it. The result is therefore unknown and retryable, not declined.
EcocashOutcome ecocashSend(const EcocashTransport& transport, EcocashHttpCall call) {
  try {
    const auto reply = transport(call);
    return mapEcocashReply(reply.status, reply.body);
  } catch (const std::exception& e) {
    return {"unknown", std::nullopt, std::string("Could not reach EcoCash: ") + e.what(), std::nullopt, true};
  }
}

// Overrides the verdict but keeps the transaction id and code of the last answer, so the payment
// can still be traced.
EcocashOutcome ecocashAsUnknown(EcocashOutcome outcome, std::string message) {
  outcome.state = "unknown";
  outcome.message = std::move(message);
  outcome.retryable = true;
  return outcome;
}

}  // namespace

// Basic authentication splits the decoded text at its first colon, so a username containing one
// would be read wrongly.
std::vector<std::pair<std::string, std::string>> ecocashHeaders(const EcocashAccount& account) {
  return {{"Authorization", "Basic " + base::encodeBase64(account.username + ":" + account.password)},
          {"Content-Type", "application/json"},
          {"Accept", "application/json"}};
}

// Whole units go out as an integer, so 1000 is written 10 and not 10.0; 1999 becomes 19.99.
json ecocashAmount(std::int64_t amountMinor) {
  if (amountMinor % 100 == 0) return json(amountMinor / 100);
  // Two places at most: the nearest double to the cents' decimal text.
  return json(static_cast<double>(amountMinor) / 100.0);
}

std::string ecocashChargeBody(const EcocashAccount& account, const EcocashRequest& request) {
  return ecocashRequestBody(account, request, false).dump();
}

std::string ecocashRefundBody(const EcocashAccount& account, const EcocashRequest& request) {
  return ecocashRequestBody(account, request, true).dump();
}

// The first match wins, so the order matters: a message with both "limit" and "cancel" is reported
// as the limit. Parts of words are enough, so "expire" also finds "expired". Text that matches
// nothing is returned with its original capitals.
std::string ecocashDeclineText(std::string_view message) {
  const std::string m = ecocashLower(std::string(message));
  const auto has = [&](std::string_view part) { return m.find(part) != std::string::npos; };
  if (has("insufficient")) return "The customer does not have enough in their wallet.";
  if (has("invalid pin") || has("incorrect pin")) return "The customer entered the wrong PIN.";
  if (has("limit")) return "The customer has reached their EcoCash transaction limit.";
  if (has("barred")) return "That number is barred from EcoCash transactions.";
  if (has("cancel")) return "The customer cancelled the payment.";
  if (has("expire") || has("timeout")) return "The customer did not respond in time.";
  return std::string(message);
}

// The HTTP status is judged first, and the status word in the body counts only under a 200. A body
// that is missing or unreadable still gives a result, since each field then reads as absent.
EcocashOutcome mapEcocashReply(int httpStatus, const std::optional<std::string>& body) {
  json parsed;
  if (body) {
    // With exceptions turned off, bad JSON gives a discarded value. Like an array or a bare string
    // it is not an object, and is treated as no body.
    parsed = json::parse(*body, nullptr, false);
    if (!parsed.is_object()) parsed = nullptr;
  }
  // Accepts numbers too, so a statusCode sent as 200 and one sent as "200" read the same.
  const auto textOf = [&](const char* key) -> std::optional<std::string> {
    if (!parsed.is_object() || !parsed.contains(key)) return std::nullopt;
    const auto& v = parsed[key];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return v.dump();
    return std::nullopt;
  };
  const std::string word = ecocashUpper(base::trimmed(textOf("status").value_or("")));
  const std::string message = base::trimmed(textOf("statusMessage").value_or(""));
  const auto code = textOf("statusCode");
  const auto id = textOf("transactionId");
  const auto codeOr = [&](std::string fallback) { return code ? code : std::optional<std::string>(std::move(fallback)); };

  // Final, because asking again would send the same credentials; the wait ends here instead of
  // running out its time.
  if (httpStatus == 401 || httpStatus == 403) {
    return {"declined", id, "EcoCash refused these credentials. Check the API username and password.",
            codeOr(std::to_string(httpStatus)), false};
  }
  const std::string lowered = ecocashLower(message);
  // Must come before the general 400 case, which would decline a payment EcoCash already holds.
  // Pending sends the wait on to the status question.
  if (httpStatus == 400 &&
      (lowered.find("duplicate") != std::string::npos || lowered.find("already used") != std::string::npos)) {
    return {"pending", id, "This payment was already sent. Checking its status.", codeOr("E005"), true};
  }
  // Right after a charge the record may simply not be there yet, so this does not end the wait.
  if (httpStatus == 404) return {"unknown", id, "EcoCash has no record of this payment yet.", codeOr("E008"), true};
  if (httpStatus >= 500) return {"unknown", id, "EcoCash is not responding. The payment may still go through.", code, true};
  if (httpStatus == 422 || httpStatus == 400) {
    return {"declined", id, message.empty() ? std::string("EcoCash rejected this payment.") : ecocashDeclineText(message),
            code, false};
  }
  // Catches other success codes such as 201, and the 0 that stands for a host answer with no
  // usable status.
  if (httpStatus != 200) {
    return {"unknown", id, "EcoCash replied with an unexpected status (" + std::to_string(httpStatus) + ").", code, true};
  }
  if (!parsed.is_object()) return {"unknown", std::nullopt, "EcoCash sent a reply that could not be read.", std::nullopt, true};
  if (ecocashWordIn(word, {"SUCCESS", "SUCCESSFUL", "COMPLETED", "COMPLETE"})) {
    return {"confirmed", id, message.empty() ? std::string("Payment received.") : message, code, false};
  }
  if (ecocashWordIn(word, {"FAILED", "FAILURE", "DECLINED", "REJECTED", "CANCELLED", "EXPIRED"})) {
    // The stand-by sentence contains none of the words ecocashDeclineText looks for, so it comes
    // back unchanged.
    return {"declined", id, ecocashDeclineText(message.empty() ? std::string("The payment was not completed.") : message),
            code, false};
  }
  if (ecocashWordIn(word, {"PENDING", "PROCESSING", "INITIATED", "IN_PROGRESS"})) {
    return {"pending", id, "Waiting for the customer to enter their PIN.", code, true};
  }
  // Also reached when the status word is missing. A new word from EcoCash thus keeps the wait
  // going instead of being taken for paid or refused.
  return {"unknown", id,
          message.empty() ? std::string("EcoCash gave a status this till does not recognise.") : "EcoCash said: " + message,
          code, true};
}

// The first eight pauses add up to 38 seconds and five more of 10 make 88, so in a 90-second wait
// the next one has to be cut short by the caller.
int ecocashPollDelay(int n) {
  static constexpr int DELAYS[] = {2, 2, 3, 3, 5, 5, 8, 10};
  return n >= 0 && n < 8 ? DELAYS[n] : 10;
}

EcocashOutcome ecocashCharge(const EcocashTransport& transport, const EcocashAccount& account,
                             const EcocashRequest& request) {
  return ecocashSend(transport, {"POST", ecocashBase(account) + "/transactions/amount/", ecocashHeaders(account),
                          ecocashChargeBody(account, request)});
}

// Asks by the till's own reference, not EcoCash's transaction id, so it works before any id is
// known.
EcocashOutcome ecocashStatus(const EcocashTransport& transport, const EcocashAccount& account,
                             const std::string& msisdn, const std::string& reference) {
  return ecocashSend(transport, {"GET", ecocashBase(account) + "/" + ecocashPathPart(msisdn) + "/transactions/amount/" + ecocashPathPart(reference),
                          ecocashHeaders(account), std::nullopt});
}

// Sends once and returns that single answer; no waiting follows, so a pending or unknown refund is
// left to the caller.
EcocashOutcome ecocashRefund(const EcocashTransport& transport, const EcocashAccount& account,
                             const EcocashRequest& request) {
  return ecocashSend(transport, {"POST", ecocashBase(account) + "/transactions/refund/", ecocashHeaders(account),
                          ecocashRefundBody(account, request)});
}

EcocashTransport ecocashHostTransport(port::HostPort& host) {
  return [&host](const EcocashHttpCall& call) {
    json headers = json::object();
    for (const auto& [name, value] : call.headers) headers[name] = value;
    const json request = {{"method", call.method},
                          {"url", call.url},
                          {"headers", headers},
                          {"body", call.body ? json(*call.body) : json(nullptr)},
                          {"label", std::string(ECOCASH_LABEL)},
                          {"timeout_secs", ECOCASH_TIMEOUT_SECS}};
    const json answer = host.httpsRequest(request);
    EcocashHttpReply reply;
    // Types are checked before reading, because get would throw on the wrong one. A missing or odd
    // status stays 0, which mapEcocashReply turns into unknown.
    if (answer.contains("status") && answer["status"].is_number_integer()) {
      const auto status = answer["status"].get<std::int64_t>();
      // The range is tested on the 64-bit value, before the cast to int could change it.
      reply.status = status >= 0 && status <= 999 ? static_cast<int>(status) : 0;
    }
    if (answer.contains("body") && answer["body"].is_string()) reply.body = answer["body"].get<std::string>();
    return reply;
  };
}

// Through ecocashSend the exception becomes an unknown outcome, with this text after "Could not
// reach EcoCash: ".
EcocashTransport previewEcocashTransport() {
  return [](const EcocashHttpCall&) -> EcocashHttpReply { throw std::runtime_error(std::string(ECOCASH_NEEDS_APP)); };
}

// The charge is sent once; after that only its status is asked, so waiting cannot start a second
// payment. nowMs and sleep are called untested and must be set, while onProgress and isCancelled
// may be left empty.
EcocashOutcome ecocashChargeAndWait(const EcocashTransport& transport, const EcocashAccount& account,
                                    const EcocashRequest& request, const EcocashWait& wait) {
  // Taken before the charge, so the time the charge itself needs counts towards the limit.
  const std::int64_t start = wait.nowMs();
  EcocashOutcome last = ecocashCharge(transport, account, request);
  if (wait.onProgress) wait.onProgress(last, 0);
  // An unknown charge goes on to the status question as well, since the request may have arrived
  // although its reply did not.
  if (last.state == "confirmed" || last.state == "declined") return last;
  for (int n = 0; wait.nowMs() - start < ECOCASH_WAIT_SECONDS * 1000LL; ++n) {
    if (wait.isCancelled && wait.isCancelled()) return ecocashAsUnknown(last, "Stopped waiting. The payment may still complete.");
    // Never past the limit: a last question at 98 s would take a customer who confirmed at 95 s
    // as paid after the cashier was told to take another payment.
    const std::int64_t leftMs = ECOCASH_WAIT_SECONDS * 1000LL - (wait.nowMs() - start);
    // Rounded up because sleep takes whole seconds: 400 ms left gives 1, where rounding down would
    // give 0 and ask again without a pause.
    wait.sleep(static_cast<int>(std::min<std::int64_t>(ecocashPollDelay(n), (leftMs + 999) / 1000)));
    EcocashOutcome next = ecocashStatus(transport, account, request.msisdn, request.reference);
    // A status reply may lack the id that an earlier answer carried; without this step it would be
    // lost.
    if (!next.transactionId) next.transactionId = last.transactionId;
    last = std::move(next);
    if (wait.onProgress) wait.onProgress(last, n + 1);
    if (last.state == "confirmed" || last.state == "declined") return last;
  }
  return ecocashAsUnknown(last,
                   "The customer has not confirmed yet. Take another payment method if they are waiting; this payment "
                   "keeps being checked in the background.");
}

}  // namespace kestro::sales
