/*
 * Sets up TLS for both ends of the desk link. The counter's context presents its certificate and
 * asks desks for none; the desk's contexts replace OpenSSL's chain check with `verify_counter`,
 * which compares the certificate's fingerprint with a pin. Both ends take the same protocol range,
 * suites and groups, so a change to one of the lists reaches both.
 */
#include "host/desk/counter_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "host/desk/counter_identity.h"

namespace kestro::host::desk {
namespace {

constexpr const char* TLS13_SUITES = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
// OpenSSL configures TLS 1.2 suites through a separate call and under its own names, hence the
// second list.
constexpr const char* TLS12_SUITES =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* GROUPS = "X25519:P-256:P-384";

std::string tls_openssl_text() {
  // Takes the newest error, which is the text `verify_counter` raises if nothing was queued after
  // it, and then empties the queue.
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "an unknown failure";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

SslContext common_context(const SSL_METHOD* method, const std::string& failure) {
  SslContext ctx(SSL_CTX_new(method), SSL_CTX_free);
  if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_ciphersuites(ctx.get(), TLS13_SUITES) != 1 || SSL_CTX_set_cipher_list(ctx.get(), TLS12_SUITES) != 1 ||
      SSL_CTX_set1_groups_list(ctx.get(), GROUPS) != 1) {
    throw std::runtime_error(failure + tls_openssl_text());
  }
  return ctx;
}

// Stands in for the whole built-in verification, so issuer, name and dates are not looked at.
// Returning 1 lets the handshake go on, and 0 ends it.
int verify_counter(X509_STORE_CTX* store, void* arg) {
  auto* verifier = static_cast<CounterCertificate*>(arg);
  X509* cert = X509_STORE_CTX_get0_cert(store);
  unsigned char* der = nullptr;
  // With a null `der`, OpenSSL allocates the buffer, which has to be released with OPENSSL_free.
  const int len = cert ? i2d_X509(cert, &der) : -1;
  if (len <= 0) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  const std::string fingerprint = certificate_fingerprint(std::string_view(reinterpret_cast<char*>(der), len));
  OPENSSL_free(der);
  {
    std::lock_guard lock(verifier->mutex);
    // Recorded before the comparison, so the caller can learn the fingerprint after a refusal too.
    verifier->seen = fingerprint;
  }
  // Without a pin any certificate passes, and `seen` tells which one it was.
  if (!verifier->pinned || *verifier->pinned == fingerprint) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  ERR_raise_data(ERR_LIB_SSL, SSL_R_CERTIFICATE_VERIFY_FAILED, "%s", NOT_THIS_COUNTER);
  return 0;
}

}  // namespace

SslContext build_counter_tls(const CounterIdentity& identity) {
  SslContext ctx = common_context(TLS_server_method(), "The counter could not set up TLS: ");
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  const auto* cert = reinterpret_cast<const unsigned char*>(identity.certificate.data());
  const auto* key = reinterpret_cast<const unsigned char*>(identity.key.data());
  // The call advances the pointer it is given, so it gets a local copy.
  EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &key, static_cast<long>(identity.key.size()));
  const bool ok = pkey != nullptr &&
                  SSL_CTX_use_certificate_ASN1(ctx.get(), static_cast<int>(identity.certificate.size()), cert) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx.get(), pkey) == 1 && SSL_CTX_check_private_key(ctx.get()) == 1;
  // The context holds its own reference by now, and freeing null is allowed.
  EVP_PKEY_free(pkey);
  if (!ok) throw std::runtime_error("The counter's certificate could not be used: " + tls_openssl_text());
  // A desk never resumes a session (each request's handshake is where its pin is checked), so
  // the counter neither keeps sessions nor sends tickets: each would be work on every
  // handshake for nothing.
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
  // The option above stops TLS 1.2 tickets; TLS 1.3 needs this count.
  SSL_CTX_set_num_tickets(ctx.get(), 0);
  return ctx;
}

SslContext build_desk_tls(CounterCertificate& verifier) {
  SslContext ctx = common_context(TLS_client_method(), "The desk could not set up TLS: ");
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // The context keeps a bare pointer, so `verifier` must outlive it and its connections.
  SSL_CTX_set_cert_verify_callback(ctx.get(), verify_counter, &verifier);
  // Every request makes a full handshake, so every handshake passes the check.
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  return ctx;
}

// Applies the settings of `build_desk_tls` to a context the caller owns. After a throw it may be
// partly configured.
void configure_desk_tls(SSL_CTX* ctx, CounterCertificate& verifier) {
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 || SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_ciphersuites(ctx, TLS13_SUITES) != 1 || SSL_CTX_set_cipher_list(ctx, TLS12_SUITES) != 1 ||
      SSL_CTX_set1_groups_list(ctx, GROUPS) != 1) {
    throw std::runtime_error("The desk could not set up TLS: " + tls_openssl_text());
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, verify_counter, &verifier);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
}

}  // namespace kestro::host::desk
