#include <gtest/gtest.h>

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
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

std::string read_all(int fd, std::chrono::milliseconds within) {
  std::string out;
  char buf[4096];
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void send_text(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// An address past its share of waiting connections: its new one is closed at once while the
// waiting ones have not been answered yet; once they have (and wait for a next request), one
// of them gives way to the new one instead.
TEST(BoundedServer, AnAddressPastItsShareOfWaitingConnections) {
  Served s(ServerLimits{.max_idle_per_address = 2, .keep_alive_idle = 5000ms});
  std::vector<int> silent{connect_to(s.port), connect_to(s.port)};
  std::this_thread::sleep_for(50ms);
  const int refused = connect_to(s.port);
  EXPECT_TRUE(closed_by_server(refused, 500ms));
  ::close(refused);
  for (const int fd : silent) ::close(fd);
  std::this_thread::sleep_for(100ms);

  const std::string once = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<int> kept{connect_to(s.port), connect_to(s.port)};
  for (const int fd : kept) {
    ASSERT_EQ(::send(fd, once.data(), once.size(), MSG_NOSIGNAL), static_cast<ssize_t>(once.size()));
    // Read to the end of the answer (its head and body may come apart), so that what the
    // server does to the connection next is all that is left to see on it.
    std::string answer;
    char buf[4096];
    while (answer.find("hello") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 2000), 1);
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0);  // answered, and kept open
      answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  // The answers arrive a moment before their workers hand the connections back to wait.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (s.server.kept_waiting() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(s.server.kept_waiting(), 2u);
  const int third = connect_to(s.port);
  const std::string last = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(third, last.data(), last.size(), MSG_NOSIGNAL), static_cast<ssize_t>(last.size()));
  EXPECT_NE(read_all(third, 2000ms).find("hello"), std::string::npos);
  ::close(third);
  // Which of the two gave way depends on which was put back to wait first.
  EXPECT_NE(closed_by_server(kept[0], 500ms), closed_by_server(kept[1], 0ms));
  for (const int fd : kept) ::close(fd);
}

// One worker and many callers that send half a head or half a body: none of them holds it, a
// caller that sends its request whole is answered at once, a body that is finished later is
// read whole, and the unfinished are closed at their deadlines.
TEST(BoundedServer, SlowHeadsAndSlowBodiesHoldNoWorker) {
  ServerLimits limits{.workers = 1, .idle_timeout = 3000ms, .head_deadline = 1500ms, .request_deadline = 1500ms};
  BoundedServer server(limits);
  server.routes().Get("/",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  server.routes().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("got " + req.body, "text/plain");
  });
  const unsigned short port = server.bind("127.0.0.1", 0);
  std::thread runner([&] { server.run(); });
  std::vector<int> heads, bodies;
  for (int i = 0; i < 32; ++i) {
    heads.push_back(connect_to(port));
    send_text(heads.back(), "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: a");
    bodies.push_back(connect_to(port));
    send_text(bodies.back(), "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
  }
  std::this_thread::sleep_for(100ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_NE(ask(port).find("hello"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // The rest of a body, sent later, is read with what came before it.
  send_text(bodies.front(), "defghij");
  const std::string echoed = read_all(bodies.front(), 2000ms);
  EXPECT_NE(echoed.find("got abcdefghij"), std::string::npos) << echoed;
  // Neither a half head nor a half body is kept past its deadline.
  EXPECT_TRUE(closed_by_server(heads.back(), 3000ms));
  EXPECT_TRUE(closed_by_server(bodies.back(), 3000ms));
  for (const int fd : heads) ::close(fd);
  for (const int fd : bodies) ::close(fd);
  server.stop();
  runner.join();
}

// Requests whose line the side route picks wait for and run on their own workers: while they
// are all busy, the main pool answers as ever, and the other way round.
TEST(BoundedServer, TheSidePoolKeepsItsOwnWaitersToItself) {
  ServerLimits limits{.workers = 1, .side_workers = 1};
  BoundedServer server(limits);
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  const auto held = [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return released; });
    res.set_content("released", "text/plain");
  };
  server.routes().Get("/",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  server.routes().Get("/side", held);
  server.routes().Get("/side-quick",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("quick", "text/plain"); });
  server.set_side_route([](std::string_view line) { return line.starts_with("GET /side"); });
  const unsigned short port = server.bind("127.0.0.1", 0);
  std::thread runner([&] { server.run(); });
  const int first = connect_to(port);
  send_text(first, "GET /side HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(100ms);
  // The side worker is held: another side request waits, the main pool does not.
  const int second = connect_to(port);
  send_text(second, "GET /side-quick HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(ask(port).find("hello"), std::string::npos);
  EXPECT_EQ(read_all(second, 300ms), "");
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  EXPECT_NE(read_all(first, 2000ms).find("released"), std::string::npos);
  EXPECT_NE(read_all(second, 2000ms).find("quick"), std::string::npos);
  ::close(first);
  ::close(second);
  server.stop();
  runner.join();
}

}  // namespace
}  // namespace kestro::host::http
