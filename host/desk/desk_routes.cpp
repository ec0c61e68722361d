#include "host/desk/desk_routes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <set>

#include "host/desk/desk_hex.h"
#include "host/http/http_server.h"
#include "base/text.h"
#include "base/utf8.h"
#include "host/http/ascii_text.h"

namespace kestro::host::desk {
namespace {

using nlohmann::json;

enum class Route { Hello, Pair, Request, None };

Route route_of(const httplib::Request& req) {
  const std::string path = req.path.empty() ? "/" : req.path;
  if (req.method == "GET" && path == "/hello") return Route::Hello;
  if (req.method == "POST" && path == "/pair") return Route::Pair;
  if (req.method == "POST" && path == "/request") return Route::Request;
  return Route::None;
}

void answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& res, int status, std::string_view sentence) {
  answer(res, status, json{{"error", sentence}});
}

// A header counts only when every byte is visible ASCII or a tab.
std::optional<std::string> header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  std::string value = req.get_header_value(name);
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  return value;
}

// The version answer, or nothing when the desk runs this counter's version exactly.
bool version_refused(const httplib::Request& req, httplib::Response& res) {
  const std::string desk = header(req, "x-desk-version").value_or("");
  if (desk == APP_VERSION) return false;
  answer(res, 409, json{{"counterVersion", APP_VERSION}, {"error", version_mismatch_message(APP_VERSION, desk)}});
  return true;
}

// A body the server will read must declare its length, within `limit`.
bool too_large(const httplib::Request& req, std::size_t limit) {
  if (req.has_header("Transfer-Encoding")) return true;
  if (!req.has_header("Content-Length")) return false;
  const std::string declared = req.get_header_value("Content-Length");
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
  return ec != std::errc() || end != declared.data() + declared.size() || length > limit;
}

bool credentials_refused(DeskListenerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  static constexpr std::string_view sentence = "This desk is not paired with this counter.";
  const auto id = header(req, "x-desk-id");
  const auto auth = header(req, "authorization");
  if (!id || !auth || auth->rfind("Bearer ", 0) != 0) {
    refuse(res, 401, sentence);
    return true;
  }
  std::string stored;
  {
    std::shared_lock lock(ctx.desks_mutex);
    const auto found = ctx.allowed_desks.find(*id);
    if (found == ctx.allowed_desks.end()) {
      refuse(res, 401, sentence);
      return true;
    }
    stored = found->second;
  }
  if (!same_secret(token_hash_of(std::string_view(*auth).substr(7)), stored)) {
    refuse(res, 401, sentence);
    return true;
  }
  return false;
}

struct PairBody {
  std::string name, nonce, proof;
};

// Each of the three members once, each a string; other members ignored; nesting bounded.
std::optional<PairBody> read_pair_body(const std::string& body) {
  std::set<std::string> seen;
  bool bad = false;
  const auto check = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth > 32) bad = true;
    if (event == json::parse_event_t::key && depth == 1) {
      const std::string key = parsed.get<std::string>();
      if ((key == "name" || key == "nonce" || key == "proof") && !seen.insert(key).second) bad = true;
    }
    return !bad;
  };
  json parsed;
  try {
    parsed = json::parse(body, check, true, false);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (bad || !parsed.is_object()) return std::nullopt;
  PairBody out;
  for (auto [key, into] : {std::pair{"name", &out.name}, {"nonce", &out.nonce}, {"proof", &out.proof}}) {
    const auto it = parsed.find(key);
    if (it == parsed.end() || !it->is_string()) return std::nullopt;
    *into = it->get<std::string>();
  }
  return out;
}

std::size_t code_points(std::string_view utf8) {
  std::size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void forwarded(httplib::Response& res, const ForwardOutcome& outcome) {
  switch (outcome.kind) {
    case ForwardOutcome::Kind::Answer:
      res.status = 200;
      res.set_content(outcome.text, "application/json");
      return;
    case ForwardOutcome::Kind::TimedOut:
      refuse(res, 504, "The counter took too long to answer.");
      return;
    case ForwardOutcome::Kind::Failure:
      refuse(res, 503, outcome.text);
      return;
  }
}

void serve_pair(DeskListenerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  if (req.body.size() > PAIR_BODY_LIMIT) return refuse(res, 413, "That request is too large.");
  const auto body = read_pair_body(req.body);
  if (!body) return refuse(res, 400, "That is not a pairing request.");
  const std::string name = base::trimmed(body->name);
  if (name.empty() || code_points(name) > DESK_NAME_LIMIT || body->nonce.size() > PAIRING_NONCE_MAX) {
    return refuse(res, 400, "A desk needs a name of up to sixty characters.");
  }
  std::string code;
  PairingOutcome outcome;
  {
    std::lock_guard lock(ctx.pairing_mutex);
    outcome = check_pairing_attempt(ctx.pairing_code, body->proof, body->nonce, ctx.fingerprint, ctx.now(), &code);
  }
  switch (outcome) {
    case PairingOutcome::NotOpen:
      return refuse(res, 403, "Pairing is not open at the counter.");
    case PairingOutcome::RunOut:
      return refuse(res, 403, "That pairing code has run out. Ask for a new one at the counter.");
    case PairingOutcome::Wrong:
      return refuse(res, 403, "That code does not match, or this desk is not talking to the counter it thinks it is.");
    case PairingOutcome::TooManyWrong:
      return refuse(res, 403, "Too many wrong codes. Ask for a new one at the counter.");
    case PairingOutcome::Accepted:
      break;
  }
  DeskIdentity id;
  try {
    id = make_desk_identity();
  } catch (const std::exception&) {
    return refuse(res, 503, "The counter could not make the desk's secret.");
  }
  if (!ctx.forwarder) return refuse(res, 503, "The counter stopped before it answered.");
  const ForwardOutcome recorded = ctx.forwarder->forward_desk_pairing(id.desk_id, name, id.token_hash_hex);
  if (recorded.kind != ForwardOutcome::Kind::Answer) {
    return refuse(res, 503, recorded.kind == ForwardOutcome::Kind::TimedOut ? "The counter took too long to answer."
                                                                            : recorded.text);
  }
  {
    std::unique_lock lock(ctx.desks_mutex);
    ctx.allowed_desks[id.desk_id] = id.token_hash;
  }
  answer(res, 200,
         json{{"counterProof", hex_encode(counter_proof(code, ctx.fingerprint, body->nonce, id.desk_id))},
              {"deskId", id.desk_id},
              {"fingerprint", ctx.fingerprint},
              {"secret", id.secret}});
}

void serve_request(DeskListenerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  if (!base::isValidUtf8(req.body)) return refuse(res, 400, "A request must be text.");
  if (!ctx.forwarder) return refuse(res, 503, "The counter stopped before it answered.");
  const std::string desk_id = req.get_header_value("x-desk-id");
  forwarded(res, ctx.forwarder->forward_desk_request(desk_id, req.body));
}

bool is_digit_run(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  const std::string trimmed = base::trimmed(text);
  std::uint64_t parts[3];
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = trimmed.find('.', start);
    if ((i < 2) != (dot != std::string::npos)) return std::nullopt;
    std::string_view part = std::string_view(trimmed).substr(start, i < 2 ? dot - start : std::string::npos);
    if (!is_digit_run(part)) return std::nullopt;
    if (part.front() == '+') part.remove_prefix(1);
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    start = dot + 1;
  }
  return Version{parts[0], parts[1], parts[2]};
}

std::string version_mismatch_message(std::string_view counter, std::string_view desk) {
  const std::string counter_text = base::trimmed(counter);
  const std::string desk_text = base::trimmed(desk);
  const auto label = [](const std::string& t) {
    return t.empty() ? std::string("an older version of Kestro POS") : "Kestro POS " + t;
  };
  const std::string first = "The counter runs " + label(counter_text) + " and this desk runs " + label(desk_text) + ".";
  const auto c = parse_version(counter_text);
  const auto d = parse_version(desk_text);
  if (c) {
    if (d && *d > *c) return first + " Update the counter first; this desk connects once the counter runs " + desk_text + " too.";
    return first + " Update this desk to " + counter_text + ".";
  }
  if (d) return first + " Update the counter first.";
  return first + " Update the counter first, then this desk to match it.";
}

http::ServerLimits desk_server_limits() {
  http::ServerLimits limits;
  limits.max_head_bytes = 64 * 1024;
  limits.max_body_bytes = DESK_BODY_LIMIT;
  // Waiting connections cost the watcher a few bytes each and no worker; past this many the
  // oldest without a head makes room, so nobody is kept from being accepted.
  limits.max_open = 256;
  // A desk sends one request per connection and seldom more than a few at once; a machine
  // holding more than its share only shuts itself out.
  limits.max_per_address = 16;
  limits.max_idle_per_address = 8;
  // Paired desks' requests, each of which may wait up to 120 s for the front end.
  limits.workers = 16;
  // "/hello" and "/pair", which anyone on the network may call: a wrong code is answered at
  // once and one right code pairs one desk, so a few workers are plenty.
  limits.side_workers = 4;
  limits.idle_timeout = std::chrono::milliseconds(10000);
  limits.read_timeout = std::chrono::milliseconds(10000);
  limits.write_timeout = std::chrono::milliseconds(10000);
  // A desk on the shop's network shakes hands and sends its head in milliseconds.
  limits.head_deadline = std::chrono::milliseconds(5000);
  // Sixteen MiB at a few megabits a second; the front end's wait of 120 s comes after.
  limits.request_deadline = std::chrono::milliseconds(60000);
  // A pairing body is under 64 KiB.
  limits.side_request_deadline = std::chrono::milliseconds(5000);
  // HTTP/1.1 keep-alive; a connection left idle is closed after a minute.
  limits.keep_alive_idle = std::chrono::milliseconds(60000);
  return limits;
}

void install_desk_routes(http::BoundedServer& server, std::shared_ptr<DeskListenerContext> context) {
  // An answer leaves as several small TLS records (head, body, close). With Nagle's rule each
  // waits for the acknowledgement of the one before, which a desk that has just sent its
  // request holds back for up to 40 ms. Set on the listener, so every accepted connection
  // has it.
  server.routes().set_tcp_nodelay(true);
  // Whatever its path, only a request line for one of these two goes to the side pool; httplib
  // and the gate decide the rest as for any other.
  server.set_side_route(
      [](std::string_view line) { return line.starts_with("GET /hello") || line.starts_with("POST /pair"); });
  server.set_gate([context](const httplib::Request& req, httplib::Response& res) {
    DeskListenerContext& ctx = *context;
    switch (route_of(req)) {
      case Route::None:
        refuse(res, 404, "There is nothing here.");
        return true;
      case Route::Hello:
        answer(res, 200, json{{"appVersion", APP_VERSION}, {"fingerprint", ctx.fingerprint},
                              {"service", DESK_SERVICE_NAME}, {"version", 1}});
        return true;
      case Route::Pair:
        if (version_refused(req, res)) return true;
        if (too_large(req, PAIR_BODY_LIMIT)) {
          refuse(res, 413, "That request is too large.");
          return true;
        }
        return false;
      case Route::Request:
        if (too_large(req, DESK_BODY_LIMIT)) {
          refuse(res, 413, "That request is too large.");
          return true;
        }
        if (credentials_refused(ctx, req, res)) return true;
        return version_refused(req, res);
    }
    return true;
  });
  auto& routes = server.routes();
  routes.Post("/pair", [context](const httplib::Request& req, httplib::Response& res) { serve_pair(*context, req, res); });
  routes.Post("/request",
              [context](const httplib::Request& req, httplib::Response& res) { serve_request(*context, req, res); });
}

}  // namespace kestro::host::desk
