/*
 * Carries a desk's exchanges with its counter on top of the transport. A send uses the stored
 * pairing and, if the exchange fails, searches for the same counter and repeats the request there.
 * Pairing takes two requests, an unpinned one that learns the counter's fingerprint and one pinned
 * to it, and installs the result only once the counter has proved that it knows the code.
 */
#include "host/desk/desk_send.h"

#include <nlohmann/json.hpp>

#include "host/desk/desk_hex.h"
#include "host/desk/desk_routes.h"
#include "host/desk/pairing.h"
#include "host/core/shared_state.h"

namespace kestro::host::desk {

namespace {
namespace send_detail {

using nlohmann::json;

// Text that does not parse becomes a JSON null, in which text_member finds nothing. An HTML page
// with status 500 in answer to "/pair" therefore ends as PAIRING_REFUSED, not as a parser error.
json body_json(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::exception&) {
    return nullptr;
  }
}

std::optional<std::string> text_member(const json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace send_detail
}  // namespace

using namespace send_detail;

// The body must be valid UTF-8, because dump() throws on a malformed sequence.
json to_json(const DeskSendResult& result) {
  nlohmann::ordered_json out;
  out["status"] = result.status;
  out["body"] = result.body;
  return json::parse(out.dump());
}

DeskSendResult desk_send(DeskLink& link, const std::string& body) {
  std::uint64_t generation = 0;
  // The generation is read with the pairing and handed back to install_moved_pairing, since the
  // pairing can be replaced while the network exchange runs without its lock.
  const auto pairing = current_pairing(*link.state, link.files, generation);
  if (!pairing) throw std::runtime_error(NOT_PAIRED);

  CounterAddress answered = pairing->address;
  CounterAnswer answer;
  try {
    // Only an exception leads to the search. An HTTP error status is an answer and goes back to
    // the caller as it is.
    answer = send_desk_request(pairing->address, *pairing, body, link.limits);
  } catch (const std::exception& first) {
    const auto found = find_counters(discovery_targets(pairing->address, link.discovery), link.discovery.window);
    const FoundCounter* same = nullptr;
    for (const auto& f : found) {
      // A search answer merely claims its fingerprint; the second attempt is pinned to the
      // pairing's, so the handshake checks the claim.
      if (f.fingerprint == pairing->fingerprint) {
        same = &f;
        break;
      }
    }
    if (same == nullptr) throw;
    try {
      answered = parse_counter_address(same->address);
    } catch (const std::exception&) {
      // A bare throw here would pass on the address error, so the first attempt's sentence is
      // thrown anew.
      throw std::runtime_error(first.what());
    }
    // The very same body again: a request the counter already took arrives with the same id,
    // and the counter answers it with its first answer.
    answer = send_desk_request(answered, *pairing, body, link.limits);
  }
  // Reached only after an exchange succeeded, so a new address is kept only once a pinned counter
  // has answered there.
  if (!(answered == pairing->address)) {
    DeskPairing moved = *pairing;
    moved.address = answered;
    install_moved_pairing(*link.state, link.files, moved, generation);
  }
  return {answer.status, std::move(answer.body)};
}

std::vector<FoundCounter> desk_look_for_counters(DeskLink& link) {
  std::optional<CounterAddress> paired;
  try {
    if (auto pairing = current_pairing(*link.state, link.files)) paired = pairing->address;
  } catch (const std::exception&) {
    // An unreadable pairing only takes its counter out of the targets.
  }
  return find_counters(discovery_targets(paired, link.discovery), link.discovery.window);
}

json desk_pair(DeskLink& link, bool is_desk, const std::string& address_text, const std::string& code,
               const std::string& name) {
  if (!is_desk) throw std::runtime_error(ONLY_A_DESK_PAIRS);
  const CounterAddress address = parse_counter_address(address_text);

  // With no pin set, any certificate is accepted and its fingerprint comes back in seen. The
  // code's proof waits for the pinned request.
  CounterRequest hello;
  hello.address = address;
  hello.method = "GET";
  hello.path = "/hello";
  const CounterAnswer helloAnswer = send_to_counter(hello, link.limits);
  const json helloBody = body_json(helloAnswer.body);
  if (helloAnswer.status != 200 || text_member(helloBody, "service") != std::string(DESK_SERVICE_NAME)) {
    throw std::runtime_error(NOT_A_COUNTER);
  }
  const std::string counterVersion = text_member(helloBody, "appVersion").value_or("");
  if (counterVersion != APP_VERSION) throw std::runtime_error(version_mismatch_message(counterVersion, APP_VERSION));
  const std::string seen = helloAnswer.seen;
  if (seen.empty()) throw std::runtime_error(PAIRING_NONSENSE);

  std::string nonce;
  try {
    nonce = random_hex(16);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("The desk could not make a nonce: ") + e.what());
  }
  nlohmann::ordered_json pairBody;
  pairBody["name"] = name;
  pairBody["nonce"] = nonce;
  // The code itself is not sent, only a proof computed from it, the fingerprint and the nonce.
  pairBody["proof"] = hex_encode(pairing_proof(code, seen, nonce));

  CounterRequest pair;
  pair.address = address;
  pair.method = "POST";
  pair.path = "/pair";
  pair.headers = {{"x-desk-version", std::string(APP_VERSION)}};
  pair.body = pairBody.dump();
  pair.pinned = seen;
  const CounterAnswer pairAnswer = send_to_counter(pair, link.limits);
  const json answer = body_json(pairAnswer.body);
  if (pairAnswer.status != 200) throw std::runtime_error(text_member(answer, "error").value_or(PAIRING_REFUSED));

  const auto deskId = text_member(answer, "deskId");
  const auto secret = text_member(answer, "secret");
  const auto fingerprint = text_member(answer, "fingerprint");
  const auto proof = text_member(answer, "counterProof");
  if (!deskId || !secret || !fingerprint || *fingerprint != seen || !proof) throw std::runtime_error(PAIRING_NONSENSE);
  // Only the machine that showed the code can prove it knows it: a stranger answering "/hello"
  // never collects the PINs typed at this desk.
  const auto given = hex_decode(*proof);
  if (!given || !same_secret(*given, counter_proof(code, seen, nonce, *deskId))) {
    throw std::runtime_error(PAIRING_NONSENSE);
  }

  DeskPairing fresh{*deskId, *secret, seen, address};
  install_pairing(*link.state, link.files, fresh);
  return pairing_info(fresh);
}

}  // namespace kestro::host::desk
