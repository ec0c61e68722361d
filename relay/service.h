// The relay's work, one request at a time: who is asking (the client key, the bearer, the
// rates), what they may see and do (the rows of their own shop and their own packages only),
// and the sweeper that keeps the promises of how long packages stay.
//
// The service is built over a connection pool, the token signer and a clock, all of which must
// outlive it; building it does no work. `handle` may be called from many threads at once: each
// call takes a connection of its own, and every multi-step write is one transaction. Times come
// from the given clock only, so a test moves the sweeper's day on by moving the clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "relay/rate_limit.h"

namespace kestro::base {
class Clock;
}

namespace kestro::relay {

class PgPool;
class PgConnection;
class AccessTokens;
struct RelayCall;

struct RelayLimits {
  std::size_t maxPackageBytes = 4 * 1024 * 1024;  // a package's body as sent, in bytes
  std::size_t maxWaitingPerReceiver = 1000;        // packages waiting for one device
  std::size_t maxListBytes = 32 * 1024 * 1024;     // bodies in one answer; the rest waits for the next
  std::uint32_t devicePerMinute = 600;
  std::uint32_t deviceBurst = 120;
  std::uint32_t addressPerMinute = 1200;
  std::uint32_t addressBurst = 240;
};

// How long things stay, in milliseconds.
inline constexpr std::int64_t ACCESS_SECONDS = 3600;
inline constexpr std::int64_t REFRESH_UNUSED_MS = 90LL * 24 * 3600 * 1000;
inline constexpr std::int64_t LINK_CODE_MS = 300LL * 1000;
inline constexpr std::int64_t PACKAGE_MS = 24LL * 3600 * 1000;
inline constexpr std::int64_t PULSE_MS = 7LL * 24 * 3600 * 1000;

// What the HTTP layer hands over of a request.
struct Incoming {
  std::string_view method;
  std::string_view target;  // path and raw query
  std::string_view body;
  std::string_view apikey;         // the header's value; empty when absent
  std::string_view authorization;  // the header's value; empty when absent
  std::string_view peer;           // the peer's address
};

struct Answer {
  int status = 200;
  std::string body;  // JSON text; empty for 204
};

struct SweepCounts {
  std::size_t packages = 0;
  std::size_t offers = 0;
  std::size_t tokens = 0;
};

class RelayService {
 public:
  RelayService(PgPool& pool, const AccessTokens& tokens, std::string clientKey, const base::Clock& clock,
               RelayLimits limits = {});
  RelayService(const RelayService&) = delete;
  RelayService& operator=(const RelayService&) = delete;

  // On the head alone, before any body is read: the client key and the declared length. An
  // answer ends the request. Decides the same however often it is asked.
  std::optional<Answer> admit(std::string_view apikey, std::optional<std::uint64_t> contentLength, bool chunked) const;
  // The whole request, once: the client key again, the address's and the device's rates, then
  // the call.
  Answer handle(const Incoming& in);
  // One pass of the sweeper.
  SweepCounts sweep();

  const RelayLimits& limits() const { return limits_; }

 private:
  Answer serve(const RelayCall& call, const Incoming& in);
  Answer signup();
  Answer refresh(const RelayCall& call);
  Answer rpc(PgConnection& db, const std::string& device, const std::string& kind, const RelayCall& call);
  Answer read(PgConnection& db, const std::string& device, const RelayCall& call);
  Answer remove(PgConnection& db, const std::string& device, const RelayCall& call);

  PgPool& pool_;
  const AccessTokens& tokens_;
  std::string clientKey_;
  const base::Clock& clock_;
  RelayLimits limits_;
  RateLimiter byAddress_;
  RateLimiter byDevice_;
};

}  // namespace kestro::relay
