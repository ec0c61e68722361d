// TLS of the desk link. The counter serves its one self-signed certificate to whoever connects;
// a desk accepts exactly the certificate whose fingerprint it pinned when it paired (or, before
// pairing, any certificate, recording what it saw). Nothing else about the certificate is
// checked, but libssl still checks the handshake signatures, so a peer that shows the pinned
// certificate without its key fails the handshake.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace kestro::host::desk {

struct CounterIdentity;

inline constexpr const char* DESK_TLS_SERVER_NAME = "kestro-counter";
inline constexpr const char* NOT_THIS_COUNTER = "This is not the counter this desk was paired with.";

using SslContext = std::shared_ptr<SSL_CTX>;

// The counter's server configuration: TLS 1.3 and 1.2, no client certificates, no ALPN.
// Throws std::runtime_error: "The counter could not set up TLS: …" or "The counter's
// certificate could not be used: …".
SslContext build_counter_tls(const CounterIdentity& identity);

// The desk's verifier of one request: records the fingerprint it was shown, then compares.
struct CounterCertificate {
  std::optional<std::string> pinned;
  mutable std::mutex mutex;
  std::optional<std::string> seen;

  std::optional<std::string> seen_now() const {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// A desk's client configuration around `verifier` (which must outlive it). Throws
// std::runtime_error "The desk could not set up TLS: …".
SslContext build_desk_tls(CounterCertificate& verifier);
// The same settings put on a context made elsewhere (the HTTPS library's, before its
// handshake). Throws as build_desk_tls does.
void configure_desk_tls(SSL_CTX* ctx, CounterCertificate& verifier);

}  // namespace kestro::host::desk
