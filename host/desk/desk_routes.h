// The counter's three HTTPS routes for desks ("/hello", "/pair", "/request") on the host's
// bounded server, and what one run of the desk service shares among its connections.
//
// The checks that need only the head run in the server's gate, before any body is read: a
// "/request" is refused 413 from its declared length (or for having none) and 401 for wrong
// credentials before the counter holds a byte of its body, so no unpaired peer makes it keep
// 16 MiB; "/pair" bodies are held to 64 KiB. The answers and their order stay the protocol's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "host/desk/counter_tls.h"
#include "host/desk/pairing.h"

namespace kestro::host::http {
class BoundedServer;
struct ServerLimits;
}  // namespace kestro::host::http

namespace kestro::host::desk {

inline constexpr std::string_view APP_VERSION = "2.3.0";
inline constexpr std::string_view DESK_SERVICE_NAME = "kestro-desk";
inline constexpr std::size_t DESK_BODY_LIMIT = 16 * 1024 * 1024;
inline constexpr std::size_t PAIR_BODY_LIMIT = 64 * 1024;
inline constexpr std::size_t DESK_NAME_LIMIT = 60;

// What the front end made of a forwarded request or pairing.
struct ForwardOutcome {
  enum class Kind { Answer, Failure, TimedOut } kind = Kind::Failure;
  std::string text;  // the answer text, or the failure's sentence
};

// Hands requests and pairings to the counter's front end and waits for its reply.
class DeskForwarder {
 public:
  virtual ~DeskForwarder() = default;
  virtual ForwardOutcome forward_desk_request(const std::string& desk_id, const std::string& body) = 0;
  virtual ForwardOutcome forward_desk_pairing(const std::string& desk_id, const std::string& name,
                                              const std::string& token_hash_hex) = 0;
  // The service stopped: every call still waiting ends now.
  virtual void service_stopped() {}
};

struct DeskListenerContext {
  std::string fingerprint;
  SslContext tls;
  std::shared_ptr<DeskForwarder> forwarder;

  std::shared_mutex desks_mutex;
  std::map<std::string, std::string> allowed_desks;  // desk id → 32-byte token hash

  std::mutex pairing_mutex;
  std::optional<PairingCode> pairing_code;

  std::function<MonotonicClock::time_point()> now = [] { return MonotonicClock::now(); };
};

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};
std::optional<Version> parse_version(std::string_view text);
std::string version_mismatch_message(std::string_view counter, std::string_view desk);

// The limits the desk listener keeps: 16 connections open and 8 waiting per address, the
// handshake and head within 5 s, "/hello" and "/pair" on 4 workers of their own with 5 s for a
// body, paired desks' requests on 16 with 60 s for a body up to 16 MiB, an idle kept-alive
// connection closed after 60 s, the answer wait of 120 s untouched.
http::ServerLimits desk_server_limits();

// Puts the routes on `server`; the context lives as long as the server.
void install_desk_routes(http::BoundedServer& server, std::shared_ptr<DeskListenerContext> context);

}  // namespace kestro::host::desk
