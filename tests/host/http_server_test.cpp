#include <gtest/gtest.h>

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/http/http_server.h"

namespace kestro::host::http {
namespace {

using namespace std::chrono_literals;

struct Served {
  BoundedServer server;
  unsigned short port;
  std::thread thread;
  explicit Served(ServerLimits limits) : server(limits) {
    server.routes().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    port = server.bind("127.0.0.1", 0);
    thread = std::thread([this] { server.run(); });
  }
  ~Served() {
    server.stop();
    thread.join();
  }
};

int connect_to(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// True when the server has closed the connection within `within`.
bool closed_by_server(int fd, std::chrono::milliseconds within) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

std::string ask(unsigned short port) {
  const int fd = connect_to(port);
  const std::string req = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

TEST(BoundedServer, TheLongestWaitingConnectionMakesRoomAndTheSilentOnesAreClosed) {
  Served s(ServerLimits{.max_open = 4, .workers = 2, .idle_timeout = 400ms});
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(connect_to(s.port));
  std::this_thread::sleep_for(50ms);
  // A fifth caller is answered: the first idle connection gave way to it.
  EXPECT_NE(ask(s.port).find("hello"), std::string::npos);
  EXPECT_TRUE(closed_by_server(idle[0], 200ms));
  // The rest are closed once they have been silent too long.
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_TRUE(closed_by_server(idle[i], 1000ms)) << i;
  for (const int fd : idle) ::close(fd);
}

TEST(BoundedServer, AHeadThatTricklesInIsCutOffAtItsDeadlineWhileOthersAreAnswered) {
  Served s(ServerLimits{.workers = 2, .read_timeout = 1000ms, .head_deadline = 500ms});
  const int slow = connect_to(s.port);
  const auto started = std::chrono::steady_clock::now();
  bool cut = false;
  for (const char c : std::string("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaa")) {
    if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1) {
      cut = true;
      break;
    }
    EXPECT_NE(ask(s.port).find("hello"), std::string::npos);
    if (closed_by_server(slow, 100ms)) {
      cut = true;
      break;
    }
  }
  EXPECT_TRUE(cut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  ::close(slow);
}

TEST(BoundedServer, AHeadBeyondItsSizeIsRefused) {
  Served s(ServerLimits{.max_head_bytes = 1024});
  const int fd = connect_to(s.port);
  const std::string req = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(4096, 'a') + "\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  // Whatever the server says before it closes, it never serves the request.
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 2000), 0) << "the connection was neither answered nor closed";
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got.find("hello"), std::string::npos) << got;
  ::close(fd);
}

}  // namespace
}  // namespace kestro::host::http
