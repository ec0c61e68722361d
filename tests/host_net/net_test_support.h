// Shared bits of the network tests: environment control and small request builders.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "host/http/http_client.h"
#include "tests/peers/gateway_double.h"

namespace kestro::testing {

// Sets environment variables for one test and puts the old values back afterwards. Every proxy
// variable starts unset, so a proxy configured on the machine never steers loopback tests.
class ScopedEnvironment {
 public:
  ScopedEnvironment() {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy"}) {
      set(name, std::nullopt);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A loopback port nobody listens on.
inline int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline host::HttpEngineOptions trusting(const peers::GatewayDouble& gateway) {
  host::HttpEngineOptions o;
  o.extra_trusted_pem = gateway.ca().certPem();
  return o;
}

inline host::HttpRequest get(const std::string& url) {
  host::HttpRequest r;
  r.method = "GET";
  r.url = url;
  return r;
}

// Runs fn and answers the message of the HttpError it throws ("" when it throws none).
template <class F>
std::string failureOf(F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace kestro::testing
