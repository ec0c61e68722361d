// The phone link through a raw TCP client on loopback: what it answers byte for byte, what it
// drops, and how offers follow one another on one port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/core/shared_state.h"
#include "host/phone_link/phone_link.h"

namespace kestro::host::phone_link {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// -1 when nothing listens there.
int connect_to(const std::string& address, unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes, or until `within` passes.
std::string read_all(int fd, std::chrono::milliseconds within = 8000ms) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + within;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // Waits at most 100 ms at a time so that the deadline is looked at again even when nothing
    // arrives.
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero means the server closed the connection; an error such as a reset also ends the reading
    // and keeps what came before it.
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  // The added mark keeps a timeout from looking like a clean close, even when no bytes arrived.
  return out + "(still open)";
}

// Uses a new connection for each request and gives "(refused)" when the port is closed, so tests
// can compare that like any answer. The server has to close after answering, or the read runs to
// its time limit.
std::string ask(unsigned short port, const std::string& request) {
  const int fd = connect_to("127.0.0.1", port);
  if (fd < 0) return "(refused)";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer = read_all(fd);
  ::close(fd);
  return answer;
}

// Binds to port 0 so that the system picks a number, reads the number back, and closes the socket
// so an offer can bind it.
unsigned short free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t len = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  ::close(fd);
  return ntohs(at.sin_port);
}

// An offer's answer, with the port and path cut out of its first URL.
struct Offered {
  json answer;
  unsigned short port = 0;
  std::string path;
};

// Holds one link state for the whole test, so successive offers, stops and status calls act on the
// same link, as they would in a running till.
class PhoneLink : public ::testing::Test {
 protected:
  Offered offer(unsigned short port = 0, std::chrono::milliseconds lifetime = 300s) {
    // Gives loopback as the machine's address, so the result does not depend on its real network.
    // This is set again on every call, replacing an address list a test has changed.
    settings.addresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
    settings.port = port;
    settings.lifetime = lifetime;
    Offered o;
    o.answer = phone_link_offer(state, settings, profile, "Chipo's \"Best\" Hardware");
    const std::string url = o.answer["urls"][0];
    const auto colon = url.rfind(':');
    const auto slash = url.find('/', colon);
    o.port = static_cast<unsigned short>(std::stoi(url.substr(colon + 1, slash - colon - 1)));
    o.path = url.substr(slash);
    return o;
  }
  json status() { return phone_link_status(state); }
  // The offer ends on its own after a fetch or a timeout, so the status is polled, up to 100 times
  // 20 ms or about two seconds. It returns the last status either way, and the caller's comparison
  // reports a link that did not end.
  json wait_for_end() {
    for (int i = 0; i < 100 && status()["active"] == true; ++i) std::this_thread::sleep_for(20ms);
    return status();
  }

  PhoneLinkState state;
  PhoneLinkSettings settings;
  // The dash takes more than one byte in UTF-8, so a length counted in characters would cut the
  // body short.
  const std::string profile = R"({"v":1,"business":"Chipo's","note":"Mbare – 10% off"})";
};

TEST_F(PhoneLink, TheExactGetIsAnsweredOnceWithBytesMatchingTheDigestThenThePortCloses) {
  const Offered o = offer();
  // The path is "/p/" followed by 32 lowercase hex digits; the next check starts at index 3 to
  // skip that prefix.
  EXPECT_EQ(o.path.size(), 3u + 32u);
  EXPECT_EQ(o.path.find_first_not_of("0123456789abcdef", 3), std::string::npos) << o.path;
  EXPECT_EQ(o.answer["seconds"], 300);
  EXPECT_EQ(o.answer.dump().rfind(R"({"code":)", 0), 0u);
  const std::string code = o.answer["code"];
  // Compares the code as exact text: keys in sorted order, the quotes in the shop's name escaped,
  // and the digest taken over the profile's bytes.
  EXPECT_EQ(code, R"({"b":"Chipo's \"Best\" Hardware","h":")" + sha256_hex(profile) + R"(","k":"kestro.profile-link","u":[")" +
                      std::string(o.answer["urls"][0]) + R"("],"v":1})");
  EXPECT_EQ(status(), json({{"active", true}, {"served", false}}));

  const std::string answer = ask(o.port, "GET " + o.path + " HTTP/1.1\r\nHost: till\r\n\r\n");
  ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(answer.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
  // Skips the four bytes of the blank line that ends the headers.
  const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, profile);
  EXPECT_EQ(sha256_hex(body), json::parse(code)["h"]);

  // One successful fetch ends the offer, and "served" stays true afterwards, which sets this apart
  // from a stop or a timeout.
  EXPECT_EQ(wait_for_end(), json({{"active", false}, {"served", true}}));
  EXPECT_EQ(ask(o.port, "GET " + o.path + " HTTP/1.1\r\n\r\n"), "(refused)");
}

TEST_F(PhoneLink, AnythingButTheExactGetIs404AndTheOfferStaysOpen) {
  const Offered o = offer();
  // Has the right prefix, length and digits but is not the offered path, so the server must
  // compare the whole of it.
  const std::string other = "/p/" + std::string(32, 'a');
  for (const std::string& request : std::vector<std::string>{
           "GET " + other + " HTTP/1.1\r\n\r\n", "POST " + o.path + " HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
        "GET " + o.path + "?x=1 HTTP/1.1\r\n\r\n", "HEAD " + o.path + " HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n\r\n"}) {
    const std::string answer = ask(o.port, request);
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 ", 0), 0u) << request << " -> " << answer;
    // Checked after every request, because a wrong one must neither use up the offer nor close it.
    EXPECT_EQ(status(), json({{"active", true}, {"served", false}})) << request;
  }

  // A head over 4096 bytes is refused, not answered from its first part.
  const std::string answer =
      ask(o.port, "GET " + o.path + " HTTP/1.1\r\nX-Pad: " + std::string(5000, 'x') + "\r\n\r\n");
  EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer.substr(0, 80);
  EXPECT_EQ(status(), json({{"active", true}, {"served", false}}));

  // A silent client is dropped; the phone after it is still served.
  const int silent = connect_to("127.0.0.1", o.port);
  ASSERT_GE(silent, 0);
  const auto started = std::chrono::steady_clock::now();
  // An empty result means the server closed without sending a byte; had it kept the connection,
  // the mark for an open one would be returned.
  EXPECT_EQ(read_all(silent, 8000ms), "");
  // Below the 8 s limit of the read, so the close must come from the server's own timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 7s);
  ::close(silent);
  EXPECT_EQ(ask(o.port, "GET " + o.path + " HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
}

TEST_F(PhoneLink, ListensOnlyOnTheAddressesItShows) {
  const Offered o = offer();
  EXPECT_EQ(connect_to("127.0.0.2", o.port), -1);
  EXPECT_EQ(ask(o.port, "GET " + o.path + " HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
}

TEST_F(PhoneLink, OffersFollowOneAnotherOnOnePortAndEndAsTheyShould) {
  // A fixed number is needed here, since offers with port 0 could land on different ports and not
  // show that one gives way to the next.
  const unsigned short port = free_port();
  const Offered first = offer(port);
  // A new offer replaces the old one on the same port; the old code no longer works.
  const Offered second = offer(port);
  EXPECT_NE(first.path, second.path);
  // The port answers for the second offer now, so the first path gets a 404 rather than a refused
  // connection.
  EXPECT_EQ(ask(port, "GET " + first.path + " HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 404 ", 0), 0u);
  phone_link_stop(state);
  EXPECT_EQ(status(), json({{"active", false}, {"served", false}}));
  // Right after a stop the port is free for the next offer.
  const Offered third = offer(port);
  EXPECT_EQ(ask(port, "GET " + third.path + " HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
  phone_link_stop(state);

  // Its time run out without a fetch.
  offer(0, 200ms);
  // Sleeps past the 200 ms lifetime before polling for the end.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(wait_for_end(), json({{"active", false}, {"served", false}}));

  settings.addresses = [] { return std::vector<std::string>{}; };
  // The inner catch checks the wording and throws again so that EXPECT_THROW still sees the
  // exception. The offer is made directly, because the fixture's helper would put the loopback
  // address back.
  EXPECT_THROW(
      {
        try {
          phone_link_offer(state, settings, profile, "Shop");
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), NOT_ON_A_NETWORK);
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(status(), json({{"active", false}, {"served", false}}));

  // A port another program holds is named, and no offer remains.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the system choose, and the socket stays open and listening so that the number is
  // taken when the offer tries it.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ::listen(holder, 1);
  socklen_t len = sizeof at;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&at), &len);
  try {
    offer(ntohs(at.sin_port));
    // Reached when no exception came; it records the failure without leaving the test, so the
    // holding socket is still closed below.
    ADD_FAILURE() << "a held port was bound";
  } catch (const std::runtime_error& e) {
    // The message is checked in two parts, its start with the port number and its closing advice,
    // leaving open the reason between the brackets.
    EXPECT_EQ(std::string(e.what()).rfind("The till could not open port " + std::to_string(ntohs(at.sin_port)) + " for the phone (", 0), 0u)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("). Save the profile as a file instead."), std::string::npos);
  }
  ::close(holder);
  EXPECT_EQ(status(), json({{"active", false}, {"served", false}}));
}

}  // namespace
}  // namespace kestro::host::phone_link
