/*
 * Talks to the relay over HTTP as a signed-in device. get and rpc go through signed_in, which
 * obtains an access token from sign_in, sends the request with call and retries once when a cached
 * token is refused; judged then turns a refusal into a RelayError. The access token and its expiry
 * live in the shared RelayState, while the refresh token is stored wrapped and saved to the data
 * folder. RelayState's stored part must be filled before the first sign-in, which dereferences it
 * unchecked.
 */
#include "host/relay/relay_client.h"

#include <algorithm>
#include <limits>

#include "base/base64.h"
#include "base/utf8.h"
#include "host/core/shared_state.h"
#include "host/http/http_client.h"
#include "host/platform/secrets/secret_store.h"

#ifndef KESTRO_RELAY_BASE_URL
// Stands in only when the build defines no address of its own; compiled_relay_settings copies
// whichever applies.
#define KESTRO_RELAY_BASE_URL ""
#endif
#ifndef KESTRO_RELAY_CLIENT_KEY
#define KESTRO_RELAY_CLIENT_KEY ""
#endif

namespace kestro::host::relay {
namespace {

using nlohmann::json;

// Accepts 1 to 64 ASCII letters, digits and hyphens, plus underscores when asked: "a_b" is a kind
// but not an id. The explicit ranges keep the test independent of the locale.
bool ids_of(std::string_view text, bool underscore) {
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [underscore](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           (underscore && c == '_');
  });
}

// Text of `key` in an object, else none.
std::optional<std::string> text_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A whole number of seconds at or above 0; none for any other value.
std::optional<std::int64_t> seconds_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // The parser stores non-negative whole numbers as unsigned, so this is the usual branch. Values
  // above the signed maximum are capped, because a plain cast would turn them negative. A fraction
  // such as 3600.5 or the text "3600" gives none.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
  }
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v >= 0) return v;
  }
  return std::nullopt;
}

// Writing through a volatile pointer keeps the compiler from dropping the zeroing as a dead store.
// The clear comes last, since the loop needs the old size.
void wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

}  // namespace

RelaySettings compiled_relay_settings() {
  RelaySettings s;
  s.base_url = KESTRO_RELAY_BASE_URL;
  s.client_key = KESTRO_RELAY_CLIENT_KEY;
  return s;
}

std::string relay_refusal_text(const RelayReply& reply) {
  if (reply.json.is_object()) {
    const auto message = reply.json.find("message");
    // "msg" is looked up only when "message" is absent. Without usable text, or with a reply that
    // is not an object, the sentence gives the status instead.
    const auto found = message != reply.json.end() ? message : reply.json.find("msg");
    if (found != reply.json.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
      return "The Kestro relay: " + found->get<std::string>();
    }
  }
  return "The Kestro relay refused the request (" + std::to_string(reply.status) + ").";
}

// Measures the nesting before parsing, so a body deeper than MAX_ANSWER_DEPTH is never built into
// a tree. Brackets inside strings do not count: {"a":"[["} reaches level 1. Too deep and malformed
// bodies both come back as null.
nlohmann::json relay_answer_json(std::string_view body) {
  std::size_t level = 0;
  bool in_text = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (in_text) {
      if (c == '\\') {
        // Skips the escaped character, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_text = false;
      }
    } else if (c == '"') {
      in_text = true;
    } else if (c == '{' || c == '[') {
      if (++level > MAX_ANSWER_DEPTH) return nullptr;
    } else if ((c == '}' || c == ']') && level > 0) {
      // The level > 0 test above keeps a stray closing bracket from wrapping the unsigned count;
      // the parser rejects such a body afterwards.
      --level;
    }
  }
  json parsed = json::parse(body, nullptr, false);
  return parsed.is_discarded() ? json(nullptr) : parsed;
}

bool is_relay_id(std::string_view text) { return ids_of(text, false); }
bool is_relay_kind(std::string_view text) { return ids_of(text, true); }

RelayClient::RelayClient(RelayState& state, DataFolder data_folder, SecretStore& secrets, const RelaySettings& settings,
                         SteadyNow now)
    : state_(state),
      data_folder_(std::move(data_folder)),
      secrets_(secrets),
      settings_(settings),
      now_(now ? std::move(now) : SteadyNow([] { return std::chrono::steady_clock::now(); })) {}

// Sends one request and returns the reply whatever its status, so that signed_in can see a 401
// before judged throws. Only a missing address or a transport failure throws here. The sign-in
// requests pass no token.
RelayReply RelayClient::call(std::string_view method, std::string_view path, const std::optional<json>& body,
                             const std::optional<std::string>& token) {
  if (settings_.base_url.empty()) throw RelayError(NO_RELAY_ADDRESS);
  HttpRequest request;
  request.method = std::string(method);
  request.url = settings_.base_url + std::string(path);
  request.headers.emplace_back("apikey", settings_.client_key);
  request.headers.emplace_back("Content-Type", "application/json");
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
  // Invalid UTF-8 is replaced rather than thrown on, so bad text in an argument cannot make the
  // dump fail.
  if (body) request.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
  request.label = RELAY_LABEL;
  request.timeout_secs = RELAY_TIMEOUT_SECS;
  HttpEngineOptions options;
  options.extra_trusted_pem = settings_.extra_trusted_pem;
  options.time_limit = settings_.time_limit;
  HttpResponse response;
  try {
    response = send_http_request(request, RELAY_LABEL, true, options);
  } catch (const HttpError& e) {
    // The engine's sentences name the label and the address's host, never a header.
    throw RelayError(e.what());
  }
  // The serialized body may hold the refresh token that sign_in sends.
  if (request.body) wipe(*request.body);
  RelayReply reply;
  reply.status = static_cast<std::uint16_t>(std::clamp<long>(response.status, 0, 65535));
  if (response.body) reply.json = relay_answer_json(*response.body);
  return reply;
}

// A redirect counts as a refusal too, since everything from 300 up throws.
json RelayClient::judged(const RelayReply& reply) const {
  if (reply.status >= 300) throw RelayError(relay_refusal_text(reply));
  return reply.json;
}

// Returns the cached token while it lasts. Otherwise it trades the stored refresh token for a new
// pair, or signs up as a new device when none is stored.
std::string RelayClient::sign_in() {
  if (state_.token && now_() < state_.token_until) return *state_.token;
  Stored& stored = *state_.stored;
  RelayReply reply;
  // Counts attempts, including those that fail further down.
  ++sign_ins_;
  if (stored.refresh && !stored.refresh->empty()) {
    SecretBytes unwrapped = unwrap_stored_secret(secrets_, *stored.refresh);
    std::string refresh(reinterpret_cast<const char*>(unwrapped.data()), unwrapped.size());
    // Must precede the request: call would replace the invalid bytes and send a different token
    // than the one stored.
    if (!base::isValidUtf8(refresh)) {
      wipe(refresh);
      throw RelayError(SIGN_IN_DAMAGED);
    }
    json body = {{"refresh_token", refresh}};
    wipe(refresh);
    reply = call("POST", "/auth/v1/token?grant_type=refresh_token", body, std::nullopt);
    wipe(body["refresh_token"].get_ref<std::string&>());
  } else {
    reply = call("POST", "/auth/v1/signup", json::object(), std::nullopt);
  }
  // Throws before anything is changed, so a refused sign-in leaves the stored refresh token in
  // place.
  judged(reply);
  auto access = text_member(reply.json, "access_token");
  auto refresh = text_member(reply.json, "refresh_token");
  if (!access || !refresh) throw RelayError(NOT_SIGNED_IN);
  std::optional<std::string> user;
  if (const auto u = reply.json.find("user"); u != reply.json.end()) user = text_member(*u, "id");
  const auto expires = seconds_member(reply.json, "expires_in");

  std::string wrapped;
  try {
    wrapped = base::encodeBase64(secrets_.dpapi_protect(*refresh));
  } catch (const std::exception& e) {
    throw RelayError(e.what());
  }
  wipe(*refresh);
  stored.refresh = std::move(wrapped);
  // Set only when none is held, so later sign-ins do not change the device's id.
  if (!stored.device_id && user && !user->empty()) stored.device_id = *user;
  // Saved before the access token is cached: if saving throws, this sign-in leaves no new token in
  // use.
  save_relay_state(data_folder_, stored);

  // 60 s short of the announced lifetime, never longer than a day; 3540 s when none is given.
  std::int64_t life = 3540;
  // An announced 3600 gives 3540, and 30 gives 0: such a token serves the current request, and the
  // next one signs in again. The test against 60 keeps the result from going negative.
  if (expires) life = std::min(*expires, MAX_TOKEN_SECONDS) >= 60 ? std::min(*expires, MAX_TOKEN_SECONDS) - 60 : 0;
  state_.token = *access;
  state_.token_until = now_() + std::chrono::seconds(life);
  return *access;
}

RelayReply RelayClient::signed_in(std::string_view method, std::string_view path, const std::optional<json>& body) {
  // Has to be read before sign_in, which renews the token and would make every call look cached. A
  // 401 on a token just obtained is not retried, so there are at most two requests.
  const bool cached = state_.token && now_() < state_.token_until;
  RelayReply reply = call(method, path, body, sign_in());
  if (reply.status == 401 && cached) {
    // The relay no longer takes the token it gave (its secret changed, or the device was signed
    // out): sign in afresh and ask once more.
    state_.token.reset();
    reply = call(method, path, body, sign_in());
  }
  return reply;
}

json RelayClient::get(std::string_view path) { return judged(signed_in("GET", path, std::nullopt)); }

json RelayClient::rpc(std::string_view procedure, const json& args) {
  return judged(signed_in("POST", "/rest/v1/rpc/" + std::string(procedure), args));
}

}  // namespace kestro::host::relay
