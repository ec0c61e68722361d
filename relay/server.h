// The relay over HTTPS: the host's one server (`BoundedServer` on cpp-httplib) with its limits,
// every request handed to a `RelayService`. The head is judged before any body is read (the
// client key, the declared length); the rest is the service's.
//
// The service must outlive the server. `run` serves on the calling thread until `stop`, which
// any thread may call.
#pragma once

#include <memory>
#include <string>

#include "host/http/http_server.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace kestro::relay {

class RelayService;

// A TLS 1.2+ server context from a PEM certificate chain (its own certificate first) and its
// private key. Throws std::runtime_error with a sentence naming the file that cannot be used.
std::shared_ptr<SSL_CTX> relayTlsContext(const std::string& certificateFile, const std::string& keyFile);
// The same from PEM texts.
std::shared_ptr<SSL_CTX> relayTlsContextFromPem(const std::string& chainPem, const std::string& keyPem);

// The server limits the relay runs with: the body cap a little over the package cap.
host::http::ServerLimits relayServerLimits(const RelayService& service, std::size_t workers);

class RelayServer {
 public:
  RelayServer(RelayService& service, host::http::ServerLimits limits, std::shared_ptr<SSL_CTX> tls);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Throws std::runtime_error when the address cannot be had.
  unsigned short bind(const std::string& host, unsigned short port);
  void run();
  void stop();

 private:
  RelayService& service_;
  host::http::BoundedServer server_;
};

}  // namespace kestro::relay
