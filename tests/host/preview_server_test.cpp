/*
 * Sends hand-written HTTP requests to a live PreviewServer over loopback TCP and checks the
 * replies. Preview starts the server with a fixed token; its invoke and get build request text and
 * hand it to send_raw, which parses the reply into a Response. Tests that need a malformed or
 * unfinished request write the bytes themselves. send_raw reads until the connection ends, so the
 * event stream, which stays open, is read up to known markers instead.
 */
#include <gtest/gtest.h>

#include <asio/buffer.hpp>
#include <asio/buffers_iterator.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <brotli/decode.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "config/assets.h"
#include "host/page_bridge.h"
#include "host/preview_server.h"
#include "host/printing/print_style.h"
#include "host_fixture.h"

namespace kestro::host {
namespace {

using asio::ip::tcp;
using nlohmann::json;
using testing::Host;

// A reply without a complete head leaves status at 0, which no test expects.
struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// One request over a fresh loopback connection, read to its end.
Response send_raw(unsigned short port, const std::string& request) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  asio::write(socket, asio::buffer(request));
  std::string raw;
  std::error_code ec;
  char buf[4096];
  // Content-Length is not consulted: end of file arrives as an error and is the normal way out,
  // and a server that kept the connection open would hang the test here.
  for (;;) {
    const std::size_t n = socket.read_some(asio::buffer(buf), ec);
    raw.append(buf, n);
    if (ec) break;
  }
  Response r;
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return r;
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // In "HTTP/1.1 403 Forbidden" the first nine characters are "HTTP/1.1 ", so the three from index
  // 9 give 403. A first line of another shape makes substr or stoi throw.
  r.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Skips the colon and one space: "Vary: Accept-Encoding" is stored as vary with the value
    // Accept-Encoding. A header sent twice keeps only its last value.
    r.headers[name] = line.substr(colon + 2);
  }
  r.body = raw.substr(head_end + 4);
  return r;
}

// Member order matters: bridge needs the dispatcher of the Host base, server needs bridge,
// host_header needs the server's port, and origin needs host_header. The port is read before the
// constructor body calls start(), so the server must already know it once constructed.
struct Preview : Host {
  PageBridge bridge{dispatcher()};
  PreviewServer server{bridge, events, config::embedded_assets(), {.port = 0, .token = "t0ken"}};
  std::string host_header = "127.0.0.1:" + std::to_string(server.port());
  std::string origin = "http://" + host_header;

  Preview() { server.start(); }
  ~Preview() { server.stop(); }

  // extra is a copy, because the defaults are filled into it. An empty value leaves that header
  // out: {"Host", ""} counts as present, so no default is added, and the loop then skips it.
  // Content-Length is the body's real size, so a test that announces another length builds its own
  // head.
  Response invoke(const std::string& body, std::map<std::string, std::string> extra, const std::string& method = "POST") {
    std::string req = method + " /bridge/invoke HTTP/1.1\r\n";
    if (!extra.count("Host")) extra["Host"] = host_header;
    if (!extra.count("Content-Type")) extra["Content-Type"] = "application/json";
    for (const auto& [k, v] : extra) {
      if (!v.empty()) req += k + ": " + v + "\r\n";
    }
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return send_raw(server.port(), req);
  }

  Response get(const std::string& target, const std::string& host = "") {
    return send_raw(server.port(), "GET " + target + " HTTP/1.1\r\nHost: " + (host.empty() ? host_header : host) + "\r\n\r\n");
  }
};

// Every case posts the same well-formed command, so only the headers can cause the refusal.
// Comparing the whole JSON body also pins down that the hint comes with token refusals and not
// with the others.
TEST(Preview, RefusesEveryBridgeCallWithoutItsTokenOrFromAnotherSite) {
  Preview p;
  const std::string choose = R"({"name":"choose_install_role","args":{"role":"desk"}})";
  const std::string no_token = "This call does not carry the preview's token, so it was refused.";
  const std::string other_site = "Calls from another site are refused.";
  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
    int status;
    std::string error;
  };
  // The tokens are near misses: t0keN differs only in letter case and t0ken0 begins with the right
  // one, so a comparison that ignored case or stopped at the token's length would fail here. The
  // later rows carry the right token and must still be refused; localhost reaches the same machine
  // but is not the text the Host header must hold.
  const std::vector<Case> cases = {
      {"no token", {}, 403, no_token},
      {"wrong token", {{"X-Kestro-Token", "t0keN"}}, 403, no_token},
      {"longer token", {{"X-Kestro-Token", "t0ken0"}}, 403, no_token},
      {"empty token", {{"X-Kestro-Token", ""}}, 403, no_token},
      {"other origin", {{"X-Kestro-Token", "t0ken"}, {"Origin", "http://evil.example"}}, 403, other_site},
      {"other port", {{"X-Kestro-Token", "t0ken"}, {"Origin", "http://127.0.0.1:1"}}, 403, other_site},
      {"null origin", {{"X-Kestro-Token", "t0ken"}, {"Origin", "null"}}, 403, other_site},
      {"cross-site fetch", {{"X-Kestro-Token", "t0ken"}, {"Sec-Fetch-Site", "cross-site"}}, 403, other_site},
      {"another host name", {{"X-Kestro-Token", "t0ken"}, {"Host", "localhost"}}, 403,
       "This preview answers only at its own address."},
  };
  for (const auto& c : cases) {
    const auto r = p.invoke(choose, c.headers);
    EXPECT_EQ(r.status, c.status) << c.what;
    json expected = {{"ok", false}, {"error", c.error}};
    if (c.error == no_token) expected["hint"] = "Open the address Kestro POS printed when it started.";
    EXPECT_EQ(json::parse(r.body, nullptr, false), expected) << c.what;
  }
  // An accepted choose_install_role writes this file, as AnswersCallsFromItsOwnPage shows, so its
  // absence after the loop proves that no refused call ran its command.
  EXPECT_FALSE(std::filesystem::exists(p.folders.data / "install-role"));
  EXPECT_EQ(p.get("/bridge/events").status, 403);
  EXPECT_EQ(p.get("/bridge/events?token=wrong").status, 403);
}

// send_raw returns only when the server closes, so a server that waited for the announced body
// would hang this test. The first request lacks the token, and that is what answers it;
// kMaxCallBytes + 1 is the smallest length over the limit.
TEST(Preview, DecidesOnTheHeadBeforeAnyBodyIsSent) {
  Preview p;
  const auto head = [&](const std::string& token, const std::string& length) {
    return "POST /bridge/invoke HTTP/1.1\r\nHost: " + p.host_header + "\r\nContent-Type: application/json\r\n" +
           (token.empty() ? "" : "X-Kestro-Token: " + token + "\r\n") + "Content-Length: " + length + "\r\n\r\n";
  };
  // Neither waits for the body it announces.
  auto r = send_raw(p.server.port(), head("", "8000000"));
  EXPECT_EQ(r.status, 403);
  r = send_raw(p.server.port(), head("t0ken", std::to_string(kMaxCallBytes + 1)));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(json::parse(r.body), json({{"ok", false}, {"error", std::string(kCallTooLarge)}}));
  // This exceeds 18446744073709551615, the largest unsigned 64-bit value, so the length does not
  // fit a number of that size and the answer is 411, not 413.
  r = send_raw(p.server.port(), head("t0ken", "99999999999999999999"));
  EXPECT_EQ(r.status, 411);
}

// 128 callers without the token that never finish their heads, and 16 with it that never
// finish their bodies, hold no worker: the page's calls and pages are answered at once.
TEST(Preview, SlowCallersHoldUpNeitherThePageNorItsCalls) {
  Preview p;
  const auto open = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(p.server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  };
  const auto put = [](int fd, const std::string& text) {
    EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  };
  std::vector<int> slow;
  for (int i = 0; i < 128; ++i) {
    slow.push_back(open());
    put(slow.back(), "GET / HTTP/1.1\r\nHost: " + p.host_header + "\r\nX-Slow: a");
  }
  for (int i = 0; i < 16; ++i) {
    slow.push_back(open());
    put(slow.back(), "POST /bridge/invoke HTTP/1.1\r\nHost: " + p.host_header +
                         "\r\nContent-Type: application/json\r\nX-Kestro-Token: t0ken\r\nContent-Length: 100\r\n\r\n{");
  }
  // Gives the server time to take in all 144 connections; without the pause the timed calls might
  // be answered before the slow ones had any effect.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto started = std::chrono::steady_clock::now();
  const auto r = p.invoke(R"({"name":"install_state"})", {{"X-Kestro-Token", "t0ken"}});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body)["ok"], true);
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(p.get("/").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  for (const int fd : slow) ::close(fd);
}

TEST(Preview, AnswersCallsFromItsOwnPage) {
  Preview p;
  auto r = p.invoke(R"({"name":"choose_install_role","args":{"role":"counter"}})",
                    {{"X-Kestro-Token", "t0ken"}, {"Origin", p.origin}, {"Sec-Fetch-Site", "same-origin"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body), json({{"ok", true}, {"value", "counter"}}));
  EXPECT_EQ(testing::read_file(p.folders.data / "install-role"), "counter");
  // Without an Origin (not a browser) the token alone admits the call.
  r = p.invoke(R"({"name":"install_state"})", {{"X-Kestro-Token", "t0ken"}});
  // counter is the role stored by the first call, so these requests must keep their order.
  EXPECT_EQ(json::parse(r.body), json({{"ok", true}, {"value", {{"role", "counter"}, {"hasDatabase", false}}}}));
  // The page bridge's own rules hold here too.
  r = p.invoke(R"({"name":"file_exists","args":{"path":"/"}})", {{"X-Kestro-Token", "t0ken"}});
  EXPECT_EQ(json::parse(r.body), json({{"ok", false}, {"error", "Command file_exists not found"}}));
  EXPECT_EQ(p.invoke("{}", {{"X-Kestro-Token", "t0ken"}}, "PUT").status, 405);
  EXPECT_EQ(p.invoke("{}", {{"X-Kestro-Token", "t0ken"}, {"Content-Type", "text/plain"}}).status, 415);
}

TEST(Preview, ServesThePagesWithAStrictPolicy) {
  Preview p;
  struct Case {
    std::string target;
    std::string type;
    std::string starts;  // the body's beginning
  };
  // A query string or trailing slash does not change which file is served, and /settings gets an
  // HTML page too. The empty beginning for the vendor file matches any body, so that row checks
  // only status and headers.
  const std::vector<Case> cases = {
      {"/", "text/html; charset=utf-8", "<!doctype html>"},
      {"/?token=t0ken", "text/html; charset=utf-8", "<!doctype html>"},
      {"/settings", "text/html; charset=utf-8", "<!doctype html>"},
      {"/bridge.js", "text/javascript; charset=utf-8", "// The page's only way"},
      {"/bridge.js/", "text/javascript; charset=utf-8", "// The page's only way"},
      {"/style.css", "text/css; charset=utf-8", ":root"},
      {"/vendor/preact.module.js", "text/javascript; charset=utf-8", ""},
  };
  for (const auto& c : cases) {
    auto r = p.get(c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.headers["content-type"], c.type) << c.target;
    EXPECT_TRUE(r.body.starts_with(c.starts)) << c.target;
    // The server's header and this call must use the same nonce, so print_style_nonce() has to
    // return one value throughout the process.
    EXPECT_EQ(r.headers["content-security-policy"], config::content_security_policy(print_style_nonce())) << c.target;
    EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
    EXPECT_EQ(r.headers["referrer-policy"], "no-referrer");
  }
  EXPECT_EQ(p.get("/", "evil.example:80").status, 403);
  EXPECT_EQ(send_raw(p.server.port(), "GARBAGE\r\n\r\n").status, 400);
  EXPECT_EQ(send_raw(p.server.port(), "GET http://evil.example/ HTTP/1.1\r\nHost: " + p.host_header + "\r\n\r\n").status, 400);
  // Two Host lines are refused even when they agree.
  EXPECT_EQ(send_raw(p.server.port(), "GET / HTTP/1.1\r\nHost: " + p.host_header + "\r\nHost: " + p.host_header + "\r\n\r\n").status, 400);
  EXPECT_EQ(send_raw(p.server.port(), "POST /bridge/invoke HTTP/1.1\r\nHost: " + p.host_header +
                                          "\r\nX-Kestro-Token: t0ken\r\nContent-Type: application/json\r\n"
                                          "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n").status, 501);
  // A line that starts with a space would continue the header above it; such folding is refused.
  EXPECT_EQ(send_raw(p.server.port(), "GET / HTTP/1.1\r\nHost: " + p.host_header + "\r\n folded\r\n\r\n").status, 400);
  EXPECT_EQ(send_raw(p.server.port(), "POST / HTTP/1.1\r\nHost: " + p.host_header + "\r\nContent-Length: 0\r\n\r\n").status, 405);
}

// A browser offers Brotli with every request. The pages go out as the program keeps them
// (Brotli, compressed once at build time); the bridge's answers go out as they are, since
// compressing them per call costs far more than sending them over loopback.
TEST(Preview, CompressesOnlyThePagesAndNeverTheBridgesAnswers) {
  Preview p;
  const std::string offers = "gzip, deflate, br, zstd";
  const std::map<std::string, std::string> call = {{"X-Kestro-Token", "t0ken"}, {"Accept-Encoding", offers}};
  const std::string big(64 * 1024, 'x');  // an answer well worth compressing
  struct Case {
    const char* what;
    std::string body;
    std::map<std::string, std::string> headers;
  };
  const std::vector<Case> calls = {
      {"an answer", R"({"name":"install_state"})", call},
      {"a long refusal", R"({"name":")" + big + R"("})", call},
      {"a refusal for want of the token", "{}", {{"Accept-Encoding", offers}}},
  };
  for (const auto& c : calls) {
    auto r = p.invoke(c.body, c.headers);
    EXPECT_EQ(r.headers.count("content-encoding"), 0u) << c.what;
    // send_raw ignores this header, so the comparison checks it against the bytes that really
    // arrived.
    EXPECT_EQ(r.headers["content-length"], std::to_string(r.body.size())) << c.what;
    EXPECT_NO_THROW((void)json::parse(r.body)) << c.what;
  }

  const auto get = [&](const std::string& target, const std::string& accept) {
    return send_raw(p.server.port(), "GET " + target + " HTTP/1.1\r\nHost: " + p.host_header +
                                         "\r\nAccept-Encoding: " + accept + "\r\n\r\n");
  };
  const auto plain = p.get("/bridge.js");
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.headers.count("content-encoding"), 0u);
  EXPECT_TRUE(plain.body.starts_with("// The page's only way"));
  struct Offer {
    std::string accept;
    bool brotli;
  };
  // Coding names match in any letter case. A weight of 0, however written, refuses Brotli, while
  // 0.5 accepts it even beside a gzip weight of 1. The word brotli is not the registered name br,
  // so it offers nothing.
  for (const auto& o : std::vector<Offer>{{offers, true}, {"BR", true}, {"gzip;q=1, br;q=0.5", true},
                                          {"br;q=0", false}, {"br; q=0.000", false}, {"gzip", false}, {"brotli", false}}) {
    auto r = get("/bridge.js", o.accept);
    ASSERT_EQ(r.status, 200) << o.accept;
    // Sent with the plain form too, so that a cache keeps the two forms apart.
    EXPECT_EQ(r.headers["vary"], "Accept-Encoding") << o.accept;
    EXPECT_EQ(r.headers["content-type"], "text/javascript; charset=utf-8") << o.accept;
    if (!o.brotli) {
      EXPECT_EQ(r.headers.count("content-encoding"), 0u) << o.accept;
      EXPECT_EQ(r.body, plain.body) << o.accept;
      continue;
    }
    EXPECT_EQ(r.headers["content-encoding"], "br") << o.accept;
    EXPECT_LT(r.body.size(), plain.body.size()) << o.accept;
    // What the browser unpacks is the file exactly as written.
    std::string unpacked(plain.body.size(), '\0');
    // Goes in as the buffer's capacity and comes out as the bytes written. Output longer than the
    // plain file would not fit and fails the decode; shorter output fails the comparison below.
    std::size_t size = unpacked.size();
    ASSERT_EQ(BrotliDecoderDecompress(r.body.size(), reinterpret_cast<const std::uint8_t*>(r.body.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(unpacked.data())),
              BROTLI_DECODER_RESULT_SUCCESS)
        << o.accept;
    EXPECT_EQ(unpacked.substr(0, size), plain.body) << o.accept;
  }
}

TEST(Preview, EventsReachTheOpenStream) {
  Preview p;
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), p.server.port()));
  asio::write(socket, asio::buffer("GET /bridge/events?token=t0ken HTTP/1.1\r\nHost: " + p.host_header + "\r\n\r\n"));
  asio::streambuf buf;
  asio::read_until(socket, buf, ": open\n\n");
  // Emitted only after the opening marker has arrived, since an event sent before the stream is
  // open might not reach it. read_until leaves what it read in buf, so the final text holds the
  // head as well as the event.
  p.events.emit("desk-paired", json{{"deskId", "d1"}});
  asio::read_until(socket, buf, "}\n\n");
  const std::string text(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
  EXPECT_NE(text.find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(text.find("data: {\"event\":\"desk-paired\",\"payload\":{\"deskId\":\"d1\"}}\n\n"), std::string::npos) << text;
}

TEST(Preview, PrintsItsAddressWithAFreshToken) {
  Host host;
  PageBridge bridge(host.dispatcher());
  // Neither server is started, yet both have a port and an address, and each draws its own token
  // when none is given.
  PreviewServer a(bridge, host.events, config::embedded_assets(), {});
  PreviewServer b(bridge, host.events, config::embedded_assets(), {});
  EXPECT_EQ(a.token().size(), 64u);
  EXPECT_NE(a.token(), b.token());
  EXPECT_NE(a.port(), 0);
  EXPECT_EQ(a.url(), "http://127.0.0.1:" + std::to_string(a.port()) + "/?token=" + a.token());
}

TEST(Preview, KeepsItsTokenForTheNextRunOnTheSameBooks) {
  testing::TempDir dir;
  const std::string first = kept_preview_token(dir.path());
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(kept_preview_token(dir.path()), first);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "preview-token").c_str(), &st), 0);
  // The mask drops the file-type bits; what remains must let the owner alone read and write the
  // token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A damaged file is replaced rather than believed.
  testing::write_file(dir.path() / "preview-token", "short");
  const std::string replaced = kept_preview_token(dir.path());
  EXPECT_EQ(replaced.size(), 64u);
  EXPECT_NE(replaced, "short");
}

}  // namespace
}  // namespace kestro::host
