/*
 * Puts the relay's service behind the host's bounded HTTP server with TLS. A TLS context is built
 * from files or PEM texts, the limits are derived from the service's own, and the constructor
 * wires two callbacks into the server: a gate that judges the request head through admit, and one
 * handler for all paths that passes the request to handle. Both callbacks only translate between
 * HTTP and the service's types. TLS failures become exceptions carrying the first queued OpenSSL
 * reason.
 */
#include "relay/server.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <charconv>
#include <stdexcept>

#include "relay/service.h"

namespace kestro::relay {
namespace {

// Takes the oldest entry of this thread's OpenSSL error queue and empties the rest, so that a
// later failure does not report a stale reason.
std::string sslError() {
  const unsigned long e = ERR_get_error();
  char text[256] = {};
  if (e != 0) ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return e != 0 ? text : "unknown reason";
}

// Common base of both contexts: TLS 1.2 as the lowest version and renegotiation refused. The
// shared pointer frees the context, also when a caller throws halfway.
std::shared_ptr<SSL_CTX> newContext() {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) throw std::runtime_error("The relay could not set up TLS: " + sslError());
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
  return ctx;
}

// Tells a missing length from an unreadable one: no header gives nothing, "12" gives 12, and "12x"
// or a number too large for 64 bits gives UINT64_MAX, which admit then refuses as too large.
std::optional<std::uint64_t> declaredLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  const std::string v = req.get_header_value("Content-Length");
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return UINT64_MAX;
  return n;
}

// An empty body, as in the 204 after a delete, is sent without a content type.
void answer(httplib::Response& res, const Answer& a) {
  res.status = a.status;
  if (!a.body.empty()) res.set_content(a.body, "application/json; charset=utf-8");
}

}  // namespace

std::shared_ptr<SSL_CTX> relayTlsContext(const std::string& certificateFile, const std::string& keyFile) {
  auto ctx = newContext();
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), certificateFile.c_str()) != 1) {
    throw std::runtime_error("The relay cannot use the certificate in " + certificateFile + ": " + sslError());
  }
  // The certificate is loaded before the key, so the final check compares the two as a pair.
  if (SSL_CTX_use_PrivateKey_file(ctx.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    throw std::runtime_error("The relay cannot use the key in " + keyFile + " with its certificate: " + sslError());
  }
  return ctx;
}

std::shared_ptr<SSL_CTX> relayTlsContextFromPem(const std::string& chainPem, const std::string& keyPem) {
  auto ctx = newContext();
  // The memory BIOs read the callers' strings in place, so both strings must stay unchanged until
  // the reads below are done.
  std::unique_ptr<BIO, decltype(&BIO_free)> chain(BIO_new_mem_buf(chainPem.data(), static_cast<int>(chainPem.size())),
                                                  BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())),
                                                BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr),
                                                   X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  // The context takes its own references to the certificate and key, so the smart pointers still
  // release theirs.
  if (!cert || !pkey || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), pkey.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1) {
    throw std::runtime_error("The relay cannot use its certificate and key: " + sslError());
  }
  // Reading goes on in the same BIO after the first certificate, so the rest of the text becomes
  // the chain. On success the context owns the added certificate; only a rejected one is freed
  // here.
  while (X509* more = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr)) {
    if (SSL_CTX_add_extra_chain_cert(ctx.get(), more) != 1) X509_free(more);
  }
  // The loop ends on a failed read, which leaves an error in the queue that later OpenSSL calls on
  // this thread would otherwise find.
  ERR_clear_error();
  return ctx;
}

host::http::ServerLimits relayServerLimits(const RelayService& service, std::size_t workers) {
  host::http::ServerLimits limits;
  limits.max_head_bytes = 16 * 1024;
  // Keep this equal to the bound in RelayService::admit, which judges the declared length by the
  // same sum.
  limits.max_body_bytes = service.limits().maxPackageBytes + 64 * 1024;
  limits.max_open = 1024;
  limits.max_per_address = 64;
  limits.max_idle_per_address = 32;
  // Zero workers means the default of 16.
  limits.workers = workers == 0 ? 16 : workers;
  limits.request_deadline = std::chrono::milliseconds(60000);
  return limits;
}

// The callbacks capture this, so the object must stay where it was built; its copy operations are
// deleted.
RelayServer::RelayServer(RelayService& service, host::http::ServerLimits limits, std::shared_ptr<SSL_CTX> tls)
    : service_(service), server_(limits, std::move(tls)) {
  // Returning true means the answer is already written and the request goes no further.
  server_.set_gate([this](const httplib::Request& req, httplib::Response& res) {
    const bool chunked = req.has_header("Transfer-Encoding");
    if (auto refused = service_.admit(req.get_header_value("apikey"), declaredLength(req), chunked)) {
      answer(res, *refused);
      return true;
    }
    return false;
  });
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    const std::string apikey = req.get_header_value("apikey");
    const std::string authorization = req.get_header_value("Authorization");
    const Incoming in{req.method, req.target, req.body, apikey, authorization, req.remote_addr};
    answer(res, service_.handle(in));
  };
  server_.routes().Get(".*", handle);
  server_.routes().Post(".*", handle);
  server_.routes().Delete(".*", handle);
  // Put and Patch have no accepted form, but routing them here lets parseRequest choose the
  // refusal and sends it as the relay's own JSON.
  server_.routes().Put(".*", handle);
  server_.routes().Patch(".*", handle);
}

RelayServer::~RelayServer() = default;

unsigned short RelayServer::bind(const std::string& host, unsigned short port) { return server_.bind(host, port); }
void RelayServer::run() { server_.run(); }
void RelayServer::stop() { server_.stop(); }

}  // namespace kestro::relay
