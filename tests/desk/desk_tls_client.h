// A desk as the counter sees it, for tests and benchmarks: one request per TLS connection to
// 127.0.0.1, pinned to the counter's fingerprint, with the desk's id and secret once paired.
// Like a desk's own transport, every request has a verifier and client configuration of its
// own and a full handshake: nothing is carried from one request to the next.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "host/desk/counter_tls.h"
#include "host/desk/desk_hex.h"
#include "host/desk/pairing.h"

namespace kestro::testing {

struct DeskReplyText {
  int status = 0;  // 0: no answer (refused, closed, or not this counter)
  std::string body;
};

class DeskTlsClient {
 public:
  DeskTlsClient(unsigned short port, const std::string& fingerprint) : port_(port), pinned_(fingerprint) {}

  // One request with its head and body as given; `extra` headers after the host's.
  DeskReplyText send(const std::string& method, const std::string& path, const std::string& body,
                     const std::vector<std::string>& extra = {}, int timeoutSeconds = 10) {
    std::string raw = method + " " + path + " HTTP/1.1\r\nHost: kestro-counter\r\nConnection: close\r\n";
    for (const auto& h : extra) raw += h + "\r\n";
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return sendRaw(raw, timeoutSeconds);
  }

  DeskReplyText sendRaw(const std::string& raw, int timeoutSeconds = 10) {
    DeskReplyText out;
    host::desk::CounterCertificate verifier;
    verifier.pinned = pinned_;
    const host::desk::SslContext tls = host::desk::build_desk_tls(verifier);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return out;
    }
    timeval tv{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // As the desk's own transport (libcurl) does: the request follows the handshake's last
    // message at once instead of waiting for its acknowledgement.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    SSL* ssl = SSL_new(tls.get());
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, host::desk::DESK_TLS_SERVER_NAME);
    if (SSL_connect(ssl) == 1) {
      std::size_t done = 0;
      while (done < raw.size()) {
        const int n = SSL_write(ssl, raw.data() + done, static_cast<int>(std::min<std::size_t>(raw.size() - done, 1 << 20)));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      std::string response;
      char buf[16384];
      for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) response.append(buf, static_cast<std::size_t>(n));
      if (response.size() > 12) out.status = std::stoi(response.substr(9, 3));
      const auto split = response.find("\r\n\r\n");
      if (split != std::string::npos) out.body = response.substr(split + 4);
    }
    SSL_free(ssl);
    ::close(fd);
    ERR_clear_error();
    return out;
  }

  // Pairs with the code shown at the counter; false when the counter refused.
  bool pair(const std::string& code, const std::string& name, const std::string& fingerprint) {
    const std::string nonce = "nonce-of-" + name;
    const std::string proof = host::desk::hex_encode(host::desk::pairing_proof(code, fingerprint, nonce));
    const auto r = send("POST", "/pair", nlohmann::json{{"name", name}, {"nonce", nonce}, {"proof", proof}}.dump(),
                        {"x-desk-version: 2.3.0"});
    if (r.status != 200) return false;
    const auto j = nlohmann::json::parse(r.body);
    deskId = j.at("deskId").get<std::string>();
    secret = j.at("secret").get<std::string>();
    return true;
  }

  // One envelope to "/request" as this desk.
  DeskReplyText request(const std::string& envelope) {
    return send("POST", "/request", envelope,
                {"x-desk-id: " + deskId, "authorization: Bearer " + secret, "x-desk-version: 2.3.0"});
  }

  nlohmann::json call(const std::string& requestId, const nlohmann::json& session, const std::string& op,
                      const nlohmann::json& args = nlohmann::json::array()) {
    const auto r = request(nlohmann::json{{"requestId", requestId}, {"session", session}, {"op", op}, {"args", args}}.dump());
    if (r.status != 200) return {{"status", r.status}, {"body", r.body}};
    return nlohmann::json::parse(r.body);
  }

  std::string deskId;
  std::string secret;

 private:
  unsigned short port_;
  std::string pinned_;
};

}  // namespace kestro::testing
