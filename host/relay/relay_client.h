// The till's one way to the Kestro relay: every request goes through `RelayClient`, which adds the
// client key, signs the till in (an anonymous account on the first request of a new till, a
// renewal of the stored refresh token afterwards) and turns the relay's answers into values or
// into one sentence for the user, thrown as RelayError.
//
// A client lives for one relay command and works on the `RelayState` that command holds locked,
// with its record loaded; it caches the access token there, in memory only. Each request builds
// its own HTTPS client through the host's request engine; no connection outlives it. Nothing here
// writes a header, a token or a key into a sentence or a log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/relay/relay_state.h"

namespace kestro::host {
class SecretStore;
}

namespace kestro::host::relay {

inline constexpr const char* RELAY_LABEL = "the Kestro relay";
inline constexpr const char* NO_RELAY_ADDRESS = "This Kestro POS has no relay address set.";
inline constexpr const char* NOT_SIGNED_IN = "The Kestro relay did not sign the till in.";
inline constexpr const char* SIGN_IN_DAMAGED = "The relay sign in is damaged.";
inline constexpr std::uint64_t RELAY_TIMEOUT_SECS = 30;
// A token is never used longer than this, whatever lifetime the relay announces.
inline constexpr std::int64_t MAX_TOKEN_SECONDS = 24 * 3600;

// Where the relay is and how it is reached. The shipped program uses `compiled_relay_settings`
// alone; only the test host build and the tests set the trusted test root or a shorter limit.
struct RelaySettings {
  std::string base_url;    // an https origin, no trailing slash
  std::string client_key;  // the relay's publishable client key
  std::string extra_trusted_pem;
  std::optional<std::chrono::milliseconds> time_limit;  // in place of the 30 s
};

// `relay_base_url` and `relay_client_key` as the program was built with them (both may be empty).
RelaySettings compiled_relay_settings();

struct RelayReply {
  std::uint16_t status = 0;
  nlohmann::json json;  // null when the body is empty, unreadable or not JSON
};

// "The Kestro relay: <message>" (or "msg"), else "The Kestro relay refused the request (<status>).".
std::string relay_refusal_text(const RelayReply& reply);

// An id that may go into a path or into a package's facts: 1 to 64 of A-Z, a-z, 0-9 and "-".
bool is_relay_id(std::string_view text);
// A package kind: the same, with "_" also allowed ("site_note").
bool is_relay_kind(std::string_view text);

// An answer's body as one JSON document; null when it is empty, not JSON, or nests deeper than
// any answer of the relay does (checked before it is parsed).
nlohmann::json relay_answer_json(std::string_view body);
inline constexpr std::size_t MAX_ANSWER_DEPTH = 32;

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

class RelayClient {
 public:
  // `state` is held locked by the caller with its record loaded; all three outlive the client.
  RelayClient(RelayState& state, DataFolder data_folder, SecretStore& secrets, const RelaySettings& settings,
              SteadyNow now = {});
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  // One request; any status is an answer. Throws RelayError only when no answer arrives.
  RelayReply call(std::string_view method, std::string_view path, const std::optional<nlohmann::json>& body,
                  const std::optional<std::string>& token);
  // A usable access token: the cached one, else a refresh or (with no refresh token) a sign-up.
  std::string sign_in();
  // A signed-in request, judged: the value below 300, else the refusal sentence. A 401 to a
  // cached token drops it, and the request goes once more after a new sign-in.
  nlohmann::json get(std::string_view path);
  nlohmann::json rpc(std::string_view procedure, const nlohmann::json& args);
  // The same for "DELETE" and any other method, unjudged (the reply is the caller's).
  RelayReply signed_in(std::string_view method, std::string_view path, const std::optional<nlohmann::json>& body);

  // How many sign-in requests this client made (the tests read it).
  int sign_ins() const { return sign_ins_; }

 private:
  nlohmann::json judged(const RelayReply& reply) const;

  RelayState& state_;
  DataFolder data_folder_;
  SecretStore& secrets_;
  const RelaySettings& settings_;
  SteadyNow now_;
  int sign_ins_ = 0;
};

}  // namespace kestro::host::relay
