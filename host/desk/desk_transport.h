// Every HTTPS exchange of a desk with its counter: a new TCP connection, TLS with the
// fingerprint check of `CounterCertificate` (server name "kestro-counter" whatever the
// address), one HTTP/1.1 request with the host header "kestro-counter" first, and the whole
// answer read. Nothing outlives a call: no pool, no session resumption.
//
// A stalled peer never hangs the desk: the connection and the handshake must be done within
// 10 s, the answer's head must come within 150 s (the counter holds a request up to 120 s while
// its front end answers), the body may not pause longer than that, and an answer over 64 MiB is
// cut off. Each failure is one sentence naming the stage. Calls are independent and may run at
// the same time on any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/desk/pairing_file.h"

namespace kestro::host::desk {

struct TransportLimits {
  std::chrono::milliseconds connect{10000};  // TCP connect and TLS handshake
  std::chrono::milliseconds head{150000};    // from sending to the answer's head; also the longest pause
  std::size_t maxBody = 64u * 1024 * 1024;
};

struct CounterRequest {
  CounterAddress address;
  std::string method = "GET";
  std::string path = "/";
  std::vector<std::pair<std::string, std::string>> headers;  // after "host", in this order
  std::string body;
  std::optional<std::string> pinned;  // none: any certificate, its fingerprint recorded
};

struct CounterAnswer {
  int status = 0;
  std::string body;  // UTF-8, each invalid sequence replaced by U+FFFD
  std::string seen;  // the fingerprint the handshake showed; empty when none
};

// Throws std::runtime_error with the stage's sentence.
CounterAnswer send_to_counter(const CounterRequest& request, const TransportLimits& limits = {});

// POST "/request" with x-desk-id, authorization, content-type and x-desk-version, pinned to the
// pairing's fingerprint. Throws as send_to_counter does.
CounterAnswer send_desk_request(const CounterAddress& address, const DeskPairing& pairing, const std::string& body,
                                const TransportLimits& limits = {});

}  // namespace kestro::host::desk
