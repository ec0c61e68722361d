// Peers a desk meets in tests, on 127.0.0.1 only: a TLS server that answers each connection as
// a script says (or never answers, or closes), recording the raw requests it read; and a UDP
// answerer that replies to a search with the datagrams it is given.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/desk/counter_identity.h"
#include "host/desk/counter_tls.h"

namespace kestro::testing {

inline int listenLoopback(int type, unsigned short& port, int backlog = 16) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (type == SOCK_STREAM) ::listen(fd, backlog);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// A port where nothing listens (bound once, then let go).
inline unsigned short deadPort() {
  unsigned short port = 0;
  ::close(listenLoopback(SOCK_STREAM, port));
  return port;
}

class ScriptedTlsPeer {
 public:
  // The answer to the n-th connection's request (raw HTTP), or empty to close without one.
  using Script = std::function<std::string(int n, const std::string& request)>;

  ScriptedTlsPeer(std::vector<host::desk::CounterIdentity> identities, Script script)
      : script_(std::move(script)) {
    for (const auto& id : identities) contexts_.push_back(host::desk::build_counter_tls(id));
    fd_ = listenLoopback(SOCK_STREAM, port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedTlsPeer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() const { return connections_.load(); }

  unsigned short port = 0;

 private:
  void serve() {
    for (int n = 0; !stop_; ++n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) {
        --n;
        continue;
      }
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      ++connections_;
      timeval tv{5, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      // The n-th connection shows the n-th identity (the last one from then on).
      SSL* ssl = SSL_new(contexts_[std::min<std::size_t>(static_cast<std::size_t>(n), contexts_.size() - 1)].get());
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) == 1) {
        std::string request;
        char buf[16384];
        std::size_t want = std::string::npos;
        for (int r; (r = SSL_read(ssl, buf, sizeof buf)) > 0;) {
          request.append(buf, static_cast<std::size_t>(r));
          const auto head = request.find("\r\n\r\n");
          if (head == std::string::npos) continue;
          if (want == std::string::npos) {
            want = head + 4;
            const auto cl = request.find("Content-Length: ");
            if (cl != std::string::npos && cl < head) want += std::stoul(request.substr(cl + 16));
          }
          if (request.size() >= want) break;
        }
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        const std::string answer = script_(n, request);
        if (!answer.empty()) SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(client);
      ERR_clear_error();
    }
  }

  Script script_;
  std::vector<host::desk::SslContext> contexts_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

inline std::string httpAnswer(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Answers every datagram it gets with each of `answers`, in order.
class UdpAnswerer {
 public:
  explicit UdpAnswerer(std::vector<std::string> answers) : answers_(std::move(answers)) {
    fd_ = listenLoopback(SOCK_DGRAM, port);
    thread_ = std::thread([this] {
      char buf[1024];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        ++searches;
        for (const auto& a : answers_) {
          ::sendto(fd_, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
      }
    });
  }
  ~UdpAnswerer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  unsigned short port = 0;
  std::atomic<int> searches{0};

 private:
  std::vector<std::string> answers_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kestro::testing

namespace kestro::testing {

// A TCP relay on 127.0.0.1 to `target` that passes what the desk sends on, and closes the
// desk's connection as soon as the counter starts answering: the request lands, its answer
// never arrives.
class DroppingRelay {
 public:
  explicit DroppingRelay(unsigned short target) : target_(target) {
    fd_ = listenLoopback(SOCK_STREAM, port);
    thread_ = std::thread([this] { serve(); });
  }
  ~DroppingRelay() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  unsigned short port = 0;
  std::atomic<int> dropped{0};

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int desk = ::accept(fd_, nullptr, nullptr);
      if (desk < 0) return;
      const int counter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(target_);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(counter, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(desk);
        ::close(counter);
        continue;
      }
      // The handshake passes both ways; after the desk's request the counter's first bytes of
      // application data end the relay.
      bool requestSeen = false;
      char buf[65536];
      for (bool open = true; open;) {
        pollfd both[2] = {{desk, POLLIN, 0}, {counter, POLLIN, 0}};
        if (::poll(both, 2, 5000) <= 0) break;
        if (both[0].revents) {
          const ssize_t n = ::read(desk, buf, sizeof buf);
          if (n <= 0) break;
          // TLS records: a large one of application data (type 23) is the request itself.
          for (ssize_t at = 0; at + 5 <= n;) {
            const auto* b = reinterpret_cast<const unsigned char*>(buf + at);
            const std::size_t length = (std::size_t(b[3]) << 8) | b[4];
            if (b[0] == 23 && length > 150) requestSeen = true;
            at += static_cast<ssize_t>(5 + length);
          }
          open = ::write(counter, buf, static_cast<std::size_t>(n)) == n;
        }
        if (both[1].revents) {
          const ssize_t n = ::read(counter, buf, sizeof buf);
          if (n <= 0) break;
          if (requestSeen) {
            ++dropped;
            break;
          }
          open = ::write(desk, buf, static_cast<std::size_t>(n)) == n;
        }
      }
      ::close(desk);
      // The counter has the whole request; it runs it and answers into a closed relay.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ::close(counter);
    }
  }

  unsigned short target_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kestro::testing
