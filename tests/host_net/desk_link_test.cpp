// The counter's side of the desk link over a real TLS socket on loopback: the certificate
// pinning of both sides, the routes in their check order, the limits, and discovery.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <thread>

#include "host/desk/counter_identity.h"
#include "host/desk/counter_tls.h"
#include "host/desk/desk_hex.h"
#include "host/desk/desk_routes.h"
#include "host/desk/discovery.h"
#include "host/desk/pairing.h"
#include "host/http/http_server.h"

namespace kestro::host::desk {
namespace {

using nlohmann::json;

// A connection to the counter on 127.0.0.1, from another loopback address when `from` is given.
int connect_loopback(unsigned short port, const char* from = nullptr) {
  // The caller owns the returned descriptor and closes it. A failure gives -1.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Limits a blocked read to ten seconds, so a counter that does not answer fails the test instead
  // of hanging it. Time checks in the tests stay below this value to tell a real close from this
  // limit.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// The result of one exchange. When trusted is true, error holds the negotiated protocol name
// instead, such as "TLSv1.3". A status of 0 means that no complete status line came back.
struct Exchange {
  bool trusted = false;
  std::string error;  // the TLS failure's texts, when not trusted
  int status = 0;
  std::string body;
};

// One request on one connection, as a desk sends it.
Exchange exchange(unsigned short port, CounterCertificate& verifier, const std::string& raw,
                  int max_version = TLS1_3_VERSION, const char* from = nullptr) {
  Exchange out;
  // The verifier belongs to the caller, who can read afterwards which fingerprint it saw, even
  // when the handshake failed.
  SslContext ctx = build_desk_tls(verifier);
  SSL_CTX_set_max_proto_version(ctx.get(), max_version);
  const int fd = connect_loopback(port, from);
  // A failed connect looks like an untrusted exchange with an empty error text.
  if (fd < 0) return out;
  SSL* ssl = SSL_new(ctx.get());
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, DESK_TLS_SERVER_NAME);
  if (SSL_connect(ssl) != 1) {
    const char* data = nullptr;
    int flags = 0;
    // Empties the whole error queue, because the reason may not be in its first entry. The text
    // attached to an entry is added too, as it can carry the verifier's own message.
    while (const unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
      char text[256];
      ERR_error_string_n(code, text, sizeof text);
      out.error += text;
      if ((flags & ERR_TXT_STRING) && data) out.error += std::string(" ") + data;
      out.error += "; ";
    }
  } else {
    out.trusted = true;
    out.error = SSL_get_version(ssl);
    std::size_t done = 0;
    while (done < raw.size()) {
      // Writes at most 1 MiB at a time, which also keeps the size within the int that SSL_write
      // takes.
      const int n = SSL_write(ssl, raw.data() + done, static_cast<int>(std::min<std::size_t>(raw.size() - done, 1 << 20)));
      // A failed write ends the sending but not the exchange: the counter may refuse a large body
      // before reading it to the end, and its answer is still read below.
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    std::string response;
    char buf[16384];
    // Reads until the counter closes the connection, so the request has to ask for Connection:
    // close, as http() does.
    for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) response.append(buf, static_cast<std::size_t>(n));
    // In "HTTP/1.1 200" the three digits start at position 9.
    if (response.size() > 12) out.status = std::stoi(response.substr(9, 3));
    const auto split = response.find("\r\n\r\n");
    if (split != std::string::npos) out.body = response.substr(split + 4);
  }
  SSL_free(ssl);
  ::close(fd);
  // The OpenSSL error queue belongs to the thread, so leftovers would show up in the error text of
  // the next exchange.
  ERR_clear_error();
  return out;
}

// Builds the request text. Headers are given as whole lines without their line ends, and
// with_length set to false leaves the length out for a test that sends a chunked body.
std::string http(const std::string& method, const std::string& path, const std::string& body = "",
                 const std::vector<std::string>& headers = {}, bool with_length = true) {
  // As a desk sends it: one request per connection.
  std::string raw = method + " " + path + " HTTP/1.1\r\nHost: kestro-counter\r\nConnection: close\r\n";
  for (const auto& h : headers) raw += h + "\r\n";
  // A POST declares its length even when the body is empty, so the counter sees a length of 0 and
  // not a missing one.
  if (with_length && (method == "POST" || !body.empty())) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return raw + "\r\n" + body;
}

// Takes the place of the front end: records what the routes pass on and returns the outcome a test
// has chosen. The lock is needed because the routes run on the server's threads.
class FrontEndDouble : public DeskForwarder {
 public:
  ForwardOutcome forward_desk_request(const std::string& desk_id, const std::string& body) override {
    std::lock_guard lock(mutex);
    // Keeps the size and not the text, which is enough for the checks and avoids storing bodies of
    // several megabytes.
    requests.emplace_back(desk_id, body.size());
    return request_outcome;
  }
  ForwardOutcome forward_desk_pairing(const std::string& desk_id, const std::string& name,
                                      const std::string& token_hash_hex) override {
    std::lock_guard lock(mutex);
    pairings.push_back({desk_id, name, token_hash_hex});
    return pairing_outcome;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::size_t>> requests;
  std::vector<std::vector<std::string>> pairings;
  ForwardOutcome request_outcome{ForwardOutcome::Kind::Answer, R"({"ok":true})"};
  ForwardOutcome pairing_outcome{ForwardOutcome::Kind::Answer, ""};
};

// Runs a real counter on a free loopback port for each test. The identity is built once for the
// suite, while the context, with its pairing code and allowed desks, is new at every start(). A
// test that needs other limits calls halt(), changes them and calls start() again.
class DeskLink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { identity_ = new CounterIdentity(build_counter_certificate()); }
  static void TearDownTestSuite() { delete identity_; }

  void SetUp() override { start(desk_server_limits()); }
  void TearDown() override { halt(); }

  // The context is filled in and the routes are installed before the port is bound, so the first
  // connection already finds them. bind returns before the thread starts, which lets a test use
  // port at once.
  void start(http::ServerLimits limits) {
    context = std::make_shared<DeskListenerContext>();
    context->fingerprint = identity_->fingerprint;
    context->tls = build_counter_tls(*identity_);
    context->forwarder = front_end;
    server = std::make_unique<http::BoundedServer>(limits, context->tls);
    install_desk_routes(*server, context);
    // Port 0 asks the system for a free port, and the return value is the one it gave.
    port = server->bind("127.0.0.1", 0);
    runner = std::thread([this] { server->run(); });
  }
  // stop() lets run() return, join() waits for that, and only then is the server destroyed.
  // TearDown calls this as well, so a test that halts must start again before it ends.
  void halt() {
    server->stop();
    runner.join();
    server.reset();
  }

  // Sends as a desk that has pinned this counter, over TLS 1.3.
  Exchange send(const std::string& raw, const char* from = nullptr) {
    CounterCertificate pin;
    pin.pinned = identity_->fingerprint;
    return exchange(port, pin, raw, TLS1_3_VERSION, from);
  }

  // Opens a code and pairs a desk; answers its id and secret.
  std::pair<std::string, std::string> pair_desk() {
    {
      // The lock ends with this block, before the request is sent, so that the server's threads
      // can take the mutex.
      std::lock_guard lock(context->pairing_mutex);
      context->pairing_code = PairingCode{"ABCDE23456", MonotonicClock::now() + PAIRING_CODE_LIFETIME, 5};
    }
    // The proof is made from "abcde-23456" while the stored code is "ABCDE23456"; case and the
    // dash do not matter.
    const auto r = send(pair_request("Back office", "n0", hex_encode(pairing_proof("abcde-23456", identity_->fingerprint, "n0"))));
    EXPECT_EQ(r.status, 200) << r.body;
    const json j = json::parse(r.body);
    return {j.at("deskId"), j.at("secret")};
  }
  std::string pair_request(const std::string& name, const std::string& nonce, const std::string& proof,
                           const char* version = "x-desk-version: 2.3.0") {
    // The version is passed as a complete header line, so a test can replace it with an unrelated
    // header to leave it out.
    return http("POST", "/pair", json{{"name", name}, {"nonce", nonce}, {"proof", proof}}.dump(), {version});
  }

  // Shared by the tests of the suite and freed after the last one, so tests must not change it.
  static CounterIdentity* identity_;
  std::shared_ptr<FrontEndDouble> front_end = std::make_shared<FrontEndDouble>();
  std::shared_ptr<DeskListenerContext> context;
  std::unique_ptr<http::BoundedServer> server;
  unsigned short port = 0;
  std::thread runner;
};
CounterIdentity* DeskLink::identity_ = nullptr;

TEST_F(DeskLink, PinnedDeskIsServedUnderTls13And12AndOthersAreRefusedWithSeenSet) {
  for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    CounterCertificate pin;
    pin.pinned = identity_->fingerprint;
    const auto r = exchange(port, pin, http("GET", "/hello"), version);
    ASSERT_TRUE(r.trusted) << r.error;
    // For a trusted exchange this field carries the protocol name, which proves that the version
    // limit took effect.
    EXPECT_EQ(r.error, version == TLS1_3_VERSION ? "TLSv1.3" : "TLSv1.2");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, json({{"appVersion", "2.3.0"}, {"fingerprint", identity_->fingerprint}, {"service", "kestro-desk"},
                            {"version", 1}})
                          .dump());
    // The fingerprint is recorded on success as well as on refusal, so a desk can show which
    // counter it met.
    EXPECT_EQ(pin.seen_now(), identity_->fingerprint);
  }
  // The same digits in upper case must not match, since a pin is compared exactly as written.
  std::string upper = identity_->fingerprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A re-keyed counter, and a pin written in upper case, are not this desk's counter.
  for (const std::string& pinned : {build_counter_certificate().fingerprint, upper}) {
    CounterCertificate pin;
    pin.pinned = pinned;
    const auto r = exchange(port, pin, http("GET", "/hello"));
    EXPECT_FALSE(r.trusted);
    EXPECT_NE(r.error.find(NOT_THIS_COUNTER), std::string::npos) << r.error;
    EXPECT_EQ(pin.seen_now(), identity_->fingerprint);
  }
  // Before pairing nothing is pinned: any certificate is taken and recorded.
  CounterCertificate open;
  EXPECT_TRUE(exchange(port, open, http("GET", "/hello")).trusted);
  EXPECT_EQ(open.seen_now(), identity_->fingerprint);
}

TEST_F(DeskLink, ACertificateWithAnotherKeyCannotBeUsed) {
  const CounterIdentity other = build_counter_certificate();
  try {
    // Joins this counter's certificate with the key of another one. The mismatch has to show while
    // the TLS context is built, before a desk can connect.
    build_counter_tls(counter_identity(identity_->certificate, other.key));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("The counter's certificate could not be used: ", 0), 0u) << e.what();
  }
}

TEST_F(DeskLink, OnlyTheThreeRoutesExist) {
  // Covers wrong methods, a different letter case, trailing slashes and the root. Paths are
  // matched exactly, and HEAD does not fall back to the GET route.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/hello"}, {"GET", "/pair"}, {"POST", "/Pair"}, {"POST", "/pair/"}, {"POST", "/request/"},
           {"GET", "/request"}, {"HEAD", "/hello"}, {"GET", "/"}}) {
    const auto r = send(http(method, path));
    EXPECT_EQ(r.status, 404) << method << " " << path;
    // An answer to HEAD has no body, so there is just the status to compare.
    if (method != "HEAD") {
      EXPECT_EQ(r.body, R"({"error":"There is nothing here."})") << method << " " << path;
    }
  }
  // The query string plays no part in choosing the route.
  EXPECT_EQ(send(http("GET", "/hello?x=1")).status, 200);
}

TEST_F(DeskLink, PairingChecksVersionThenSizeThenBodyThenNameThenCode) {
  const std::string fp = identity_->fingerprint;
  // A proof is bound to the code, the counter's fingerprint and the nonce, so changing one of them
  // calls for a new proof.
  const auto proof = [&](const std::string& nonce) { return hex_encode(pairing_proof("ABCDE23456", fp, nonce)); };
  {
    std::lock_guard lock(context->pairing_mutex);
    context->pairing_code = PairingCode{"ABCDE23456", MonotonicClock::now() + PAIRING_CODE_LIFETIME, 5};
  }
  // No version header: the advice, and the code keeps its tries.
  auto r = send(pair_request("Desk", "n", proof("n"), "x-other: 1"));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(json::parse(r.body).at("error"),
            "The counter runs Kestro POS 2.3.0 and this desk runs an older version of Kestro POS. Update this desk to 2.3.0.");
  EXPECT_EQ(json::parse(r.body).at("counterVersion"), "2.3.0");
  EXPECT_EQ(context->pairing_code->tries, 5);
  // Too large wins over a malformed body.
  EXPECT_EQ(send(http("POST", "/pair", std::string(PAIR_BODY_LIMIT + 1, 'x'), {"x-desk-version: 2.3.0"})).status, 413);
  struct Case {
    std::string body;
    int status;
    const char* error;
  };
  const std::string not_pairing = "That is not a pairing request.";
  const std::string bad_name = "A desk needs a name of up to sixty characters.";
  // The cases include a proof that is a number, a name given twice and text after the closing
  // brace. Blanks count as no name, 61 characters are one too many, and a nonce of 129 bytes gets
  // the same message as a bad name.
  for (const auto& [body, status, error] : std::vector<Case>{
           {"not json", 400, "That is not a pairing request."},
           {R"({"name":"a","nonce":"n"})", 400, "That is not a pairing request."},
           {R"({"name":"a","nonce":"n","proof":1})", 400, "That is not a pairing request."},
           {R"({"name":"a","name":"b","nonce":"n","proof":"00"})", 400, "That is not a pairing request."},
           {R"({"name":"a","nonce":"n","proof":"00"} x)", 400, "That is not a pairing request."},
           {json{{"name", "   "}, {"nonce", "n"}, {"proof", "00"}}.dump(), 400, "A desk needs a name of up to sixty characters."},
           {json{{"name", std::string(61, 'a')}, {"nonce", "n"}, {"proof", "00"}}.dump(), 400,
            "A desk needs a name of up to sixty characters."},
           {json{{"name", "a"}, {"nonce", std::string(129, 'n')}, {"proof", "00"}}.dump(), 400,
            "A desk needs a name of up to sixty characters."}}) {
    r = send(http("POST", "/pair", body, {"x-desk-version: 2.3.0"}));
    EXPECT_EQ(r.status, status) << body;
    EXPECT_EQ(json::parse(r.body).at("error"), error) << body;
  }
  // None of the eight bodies cost a try; the code loses one when a well-formed request carries a
  // wrong proof.
  EXPECT_EQ(context->pairing_code->tries, 5);
  // Four wrong proofs, the fifth, and a sixth that is right but finds no code.
  for (int i = 0; i < 4; ++i) {
    r = send(pair_request("Desk", "n", hex_encode(pairing_proof("ZZZZZ22222", fp, "n"))));
    EXPECT_EQ(json::parse(r.body).at("error"),
              "That code does not match, or this desk is not talking to the counter it thinks it is.");
  }
  // A correct proof with its first digit cut off counts as wrong. It uses the last try and closes
  // the code.
  r = send(pair_request("Desk", "n", proof("n").substr(1)));
  EXPECT_EQ(json::parse(r.body).at("error"), "Too many wrong codes. Ask for a new one at the counter.");
  // The proof is right, but the code is gone, so the answer is 403 as if pairing had not been
  // opened.
  r = send(pair_request("Desk", "n", proof("n")));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(json::parse(r.body).at("error"), "Pairing is not open at the counter.");
  EXPECT_TRUE(front_end->pairings.empty());
}

TEST_F(DeskLink, ARightProofPairsOnceWithSixtyCharactersAndA128ByteNonce) {
  const std::string fp = identity_->fingerprint;
  // 128 bytes is the longest nonce that is accepted; the test above refuses 129.
  const std::string nonce(128, 'q');
  // After trimming, 58 letters and two accented ones make 60 characters but 62 bytes, so the limit
  // has to count characters.
  const std::string name = "  " + std::string(58, 'b') + "\xC3\xA9\xC3\xA9" + " ";  // 60 characters once trimmed
  {
    std::lock_guard lock(context->pairing_mutex);
    context->pairing_code = PairingCode{"ABCDE23456", MonotonicClock::now() + PAIRING_CODE_LIFETIME, 5};
  }
  std::string proof = hex_encode(pairing_proof("abcde 23456", fp, nonce));
  // The hex digits of a proof are accepted in upper case too, unlike those of a pinned
  // fingerprint.
  for (char& c : proof) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto r = send(pair_request(name, nonce, proof));
  ASSERT_EQ(r.status, 200) << r.body;
  const json answer = json::parse(r.body);
  const std::string id = answer.at("deskId"), secret = answer.at("secret");
  EXPECT_EQ(answer.at("fingerprint"), fp);
  // This proof also covers the new desk id. The desk can compute it from the code and so check
  // that the answer comes from the counter that showed the code.
  EXPECT_EQ(answer.at("counterProof"), hex_encode(counter_proof("ABCDE23456", fp, nonce, id)));
  ASSERT_EQ(front_end->pairings.size(), 1u);
  // substr(2, 62) cuts off the two leading blanks and the trailing one. The front end is given the
  // hash of the secret, while the secret itself goes to the desk alone.
  EXPECT_EQ(front_end->pairings[0], (std::vector<std::string>{id, name.substr(2, 62), hex_encode(token_hash_of(secret))}));
  EXPECT_EQ(context->allowed_desks.at(id), token_hash_of(secret));
  // A successful pairing uses up the code, so the same proof sent again finds pairing closed.
  EXPECT_FALSE(context->pairing_code.has_value());
  EXPECT_EQ(json::parse(send(pair_request("Again", nonce, proof)).body).at("error"), "Pairing is not open at the counter.");
}

TEST_F(DeskLink, AFrontEndThatRefusesThePairingLeavesNoDesk) {
  front_end->pairing_outcome = {ForwardOutcome::Kind::Failure, "The counter is still starting up."};
  {
    std::lock_guard lock(context->pairing_mutex);
    context->pairing_code = PairingCode{"ABCDE23456", MonotonicClock::now() + PAIRING_CODE_LIFETIME, 5};
  }
  const auto r = send(pair_request("Desk", "n", hex_encode(pairing_proof("ABCDE23456", identity_->fingerprint, "n"))));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, R"({"error":"The counter is still starting up."})");
  // The proof was right, but without the front end's consent the desk is not admitted. The code is
  // spent all the same, so another attempt needs a new one.
  EXPECT_TRUE(context->allowed_desks.empty());
  EXPECT_FALSE(context->pairing_code.has_value());
}

TEST_F(DeskLink, RequestsCheckSizeThenCredentialsThenVersionThenText) {
  const auto [id, secret] = pair_desk();
  const std::string auth = "authorization: Bearer " + secret, desk = "x-desk-id: " + id, version = "x-desk-version: 2.3.0";
  const std::string unpaired = "This desk is not paired with this counter.";
  struct Case {
    std::vector<std::string> headers;
    std::string body;
    int status;
    std::string error;
  };
  // Missing headers, "bearer" in lower case, a wrong secret and an unknown id give the same 401,
  // so the answer does not tell which part was wrong. The last two cases show the order: a version
  // mismatch is reported before the text is examined, and invalid UTF-8 is refused once the rest
  // is in order.
  for (const auto& c : std::vector<Case>{
           {{version}, "{}", 401, unpaired},
           {{desk, version}, "{}", 401, unpaired},
           {{desk, "authorization: bearer " + secret, version}, "{}", 401, unpaired},
           {{desk, "authorization: Bearer " + std::string(64, '0'), version}, "{}", 401, unpaired},
           {{"x-desk-id: " + std::string(32, '0'), auth, version}, "{}", 401, unpaired},
           {{desk, auth, "x-desk-version: 2.3.1"}, "\xff", 409,
            "The counter runs Kestro POS 2.3.0 and this desk runs Kestro POS 2.3.1. Update the counter first; this desk "
            "connects once the counter runs 2.3.1 too."},
           {{desk, auth, version}, "\xff\xfe", 400, "A request must be text."}}) {
    const auto r = send(http("POST", "/request", c.body, c.headers));
    EXPECT_EQ(r.status, c.status) << c.headers.size();
    EXPECT_EQ(json::parse(r.body).at("error"), c.error);
  }
  // No refused request reached the front end.
  EXPECT_TRUE(front_end->requests.empty());
  // A body without a declared length is refused before anything is read, paired or not.
  EXPECT_EQ(send(http("POST", "/request", "5\r\nhello\r\n0\r\n\r\n", {desk, auth, version, "Transfer-Encoding: chunked"}, false)).status, 413);

  const auto r = send(http("POST", "/request", "", {desk, auth, version}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  ASSERT_EQ(front_end->requests.size(), 1u);
  // An empty body is a valid request and is passed on with size 0.
  EXPECT_EQ(front_end->requests[0], std::make_pair(id, std::size_t{0}));

  // The outcome carries no text here, so the route supplies the message for a timeout itself. For
  // a failure, the forwarder gives the text and the answer is 503.
  front_end->request_outcome = {ForwardOutcome::Kind::TimedOut, ""};
  EXPECT_EQ(send(http("POST", "/request", "{}", {desk, auth, version})).body, R"({"error":"The counter took too long to answer."})");
  front_end->request_outcome = {ForwardOutcome::Kind::Failure, "The counter stopped before it answered."};
  EXPECT_EQ(send(http("POST", "/request", "{}", {desk, auth, version})).status, 503);
}

TEST_F(DeskLink, SixteenMebibytesAreReadAndOneMoreIsRefusedPairedOrNot) {
  const auto [id, secret] = pair_desk();
  const std::vector<std::string> paired{"x-desk-id: " + id, "authorization: Bearer " + secret, "x-desk-version: 2.3.0"};
  // Exactly at the limit, which must still be accepted and reach the front end whole.
  std::string body(DESK_BODY_LIMIT, 'a');
  EXPECT_EQ(send(http("POST", "/request", body, paired)).status, 200);
  EXPECT_EQ(front_end->requests.back().second, DESK_BODY_LIMIT);
  body.push_back('a');
  // The second round sends no credentials and gets the same 413, so the size is checked before the
  // pairing.
  for (const auto& headers : {paired, std::vector<std::string>{}}) {
    const auto r = send(http("POST", "/request", body, headers));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, R"({"error":"That request is too large."})");
  }
}

TEST_F(DeskLink, ASilentClientHoldsNothingUpAndIsClosedAtTheLimit) {
  // The limits are fixed when the server is built, so it is stopped and started again with short
  // ones.
  halt();
  auto limits = desk_server_limits();
  limits.idle_timeout = std::chrono::milliseconds(300);
  limits.head_deadline = std::chrono::milliseconds(300);
  start(limits);
  const int silent = connect_loopback(port);
  ASSERT_GE(silent, 0);
  // Plain TCP bytes that never finish a handshake are held to the same deadline.
  const int stalled = connect_loopback(port);
  // These three bytes open a TLS handshake record but do not complete its five-byte header, so the
  // counter keeps waiting for more.
  ASSERT_EQ(::send(stalled, "\x16\x03\x01", 3, MSG_NOSIGNAL), 3);
  // Another client is served while both connections are still waiting.
  EXPECT_EQ(send(http("GET", "/hello")).status, 200);
  const auto started = std::chrono::steady_clock::now();
  char byte;
  // Zero or less also covers a read that ran into its own ten-second limit. The check for five
  // seconds below makes sure it was the counter that closed.
  EXPECT_LE(::recv(silent, &byte, 1, 0), 0);
  EXPECT_LE(::recv(stalled, &byte, 1, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ::close(silent);
  ::close(stalled);
}

// HTTP/1.1 keep-alive: requests of one connection are answered one after another, and a
// connection left idle is closed at its limit.
TEST_F(DeskLink, AKeptConnectionIsServedAgainAndClosedWhenLeftIdle) {
  halt();
  auto limits = desk_server_limits();
  // Shortens just the wait between two requests; the other limits keep their usual values.
  limits.keep_alive_idle = std::chrono::milliseconds(400);
  start(limits);
  CounterCertificate pin;
  pin.pinned = identity_->fingerprint;
  SslContext ctx = build_desk_tls(pin);
  const int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  SSL* ssl = SSL_new(ctx.get());
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, DESK_TLS_SERVER_NAME);
  ASSERT_EQ(SSL_connect(ssl), 1);
  const std::string hello = "GET /hello HTTP/1.1\r\nHost: kestro-counter\r\n\r\n";
  // Reads one answer: its head, then as many body bytes as it declares.
  const auto answer = [&]() -> std::string {
    // Reads byte by byte up to the blank line, so that no bytes of a following answer are taken
    // and lost.
    std::string got;
    char c;
    while (got.find("\r\n\r\n") == std::string::npos && SSL_read(ssl, &c, 1) == 1) got.push_back(c);
    // "Content-Length: " is 16 characters long, so the number starts at at + 16. Without this
    // header the head alone is returned.
    const auto at = got.find("Content-Length: ");
    if (at == std::string::npos) return got;
    std::size_t left = std::stoul(got.substr(at + 16));
    while (left > 0 && SSL_read(ssl, &c, 1) == 1) {
      got.push_back(c);
      --left;
    }
    return got;
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_GT(SSL_write(ssl, hello.data(), static_cast<int>(hello.size())), 0);
    const std::string got = answer();
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 200") << i;
    EXPECT_NE(got.find(DESK_SERVICE_NAME), std::string::npos);
  }
  // Two requests sent at once are both answered, in order.
  const std::string two = hello + hello;
  // One write carries both requests, so the second may already be in the counter's buffer when the
  // first is answered, and it must not be dropped.
  ASSERT_GT(SSL_write(ssl, two.data(), static_cast<int>(two.size())), 0);
  EXPECT_EQ(answer().substr(0, 12), "HTTP/1.1 200");
  EXPECT_EQ(answer().substr(0, 12), "HTTP/1.1 200");
  // And two sent as two records in one send: the second waits, read but not yet decrypted,
  // in the counter's TLS and must be answered without any further byte from the desk.
  BIO* wire = SSL_get_wbio(ssl);
  // A buffering layer in front of the socket holds back what SSL_write produces until it is
  // flushed.
  BIO* gather = BIO_new(BIO_f_buffer());
  ASSERT_NE(gather, nullptr);
  // SSL_set0_wbio releases the reference to the old write BIO. The buffer chain still uses that
  // BIO and therefore needs a reference of its own.
  BIO_up_ref(wire);
  BIO_push(gather, wire);
  SSL_set0_wbio(ssl, gather);
  // Each SSL_write makes a record of its own, and both stay in the buffer until the flush sends
  // them together.
  for (int i = 0; i < 2; ++i) ASSERT_GT(SSL_write(ssl, hello.data(), static_cast<int>(hello.size())), 0);
  ASSERT_EQ(BIO_flush(gather), 1);
  EXPECT_EQ(answer().substr(0, 12), "HTTP/1.1 200");
  EXPECT_EQ(answer().substr(0, 12), "HTTP/1.1 200");
  // Left idle, it is closed at the limit.
  const auto started = std::chrono::steady_clock::now();
  char byte;
  // The read ends when the counter closes. The limit of five seconds is shorter than the socket's
  // ten, so a plain read timeout would fail the test.
  EXPECT_LE(SSL_read(ssl, &byte, 1), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  SSL_free(ssl);
  ::close(fd);
  ERR_clear_error();
}

TEST_F(DeskLink, OneAddressHoldsAtMostEightWaitingConnections) {
  std::vector<int> held;
  // Eight connections from one address send nothing and so fill that address's share.
  for (int i = 0; i < 8; ++i) held.push_back(connect_loopback(port, "127.0.0.2"));
  const int extra = connect_loopback(port, "127.0.0.2");
  ASSERT_GE(extra, 0);
  char byte;
  EXPECT_LE(::recv(extra, &byte, 1, 0), 0);  // closed at once
  ::close(extra);
  pollfd first{held.front(), POLLIN, 0};
  // A poll result of 0 means there is neither data nor a close to report on the first connection.
  EXPECT_EQ(::poll(&first, 1, 200), 0);  // the eight stay open
  // Another address is not held to the first one's share.
  EXPECT_EQ(send(http("GET", "/hello")).status, 200);
  for (const int fd : held) ::close(fd);
  // Once they are gone the address is served again.
  int status = 0;
  // The counter may need a moment to notice the closed connections, so this tries up to 50 times
  // with pauses of 20 ms. A refused attempt leaves the status at 0.
  for (int i = 0; i < 50 && status != 200; ++i) {
    status = send(http("GET", "/hello"), "127.0.0.2").status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, 200);
}

// A TLS connection to the counter from `from`, handshake done, held open by the test.
struct HeldDesk {
  int fd = -1;
  SSL* ssl = nullptr;
  HeldDesk(SSL_CTX* ctx, unsigned short port, const char* from) {
    fd = connect_loopback(port, from);
    if (fd < 0) return;
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, DESK_TLS_SERVER_NAME);
    // After a failed handshake ssl is null, which makes write() return false and read_all() return
    // an empty string.
    if (SSL_connect(ssl) != 1) {
      SSL_free(ssl);
      ssl = nullptr;
    }
  }
  // SSL_set_fd does not hand over the descriptor, so it is closed here, after the SSL object.
  ~HeldDesk() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
    ERR_clear_error();
  }
  bool write(const std::string& text) { return ssl && SSL_write(ssl, text.data(), static_cast<int>(text.size())) > 0; }
  // Returns when the counter closes the connection or the socket's ten-second read limit is
  // reached.
  std::string read_all() {
    std::string out;
    char buf[4096];
    for (int n; ssl && (n = SSL_read(ssl, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

// Sixty-four idle connections from four addresses and sixteen pairing bodies that never finish
// from four others: a paired desk's request is answered all the same, and quickly, and a
// pairing body finished late is still read and answered.
TEST_F(DeskLink, APairedDeskIsAnsweredWhileOthersHoldIdleAndSlowPairingConnections) {
  // Pairs first, while the counter is still free, because the credentials are needed once the
  // other connections are in place.
  const auto [id, secret] = pair_desk();
  std::vector<int> idle;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    // The kernel completes a connect before the counter decides whether to keep the connection, so
    // a valid descriptor does not mean it was kept.
    for (int i = 0; i < 16; ++i) {
      idle.push_back(connect_loopback(port, from));
      ASSERT_GE(idle.back(), 0) << from;
    }
  }
  CounterCertificate pin;
  pin.pinned = identity_->fingerprint;
  SslContext ctx = build_desk_tls(pin);
  // A well-formed request with a worthless proof. pair_desk has already used up the code, so the
  // expected answer is 403 and not 400.
  const std::string body = json{{"name", "Slow"}, {"nonce", "n"}, {"proof", "00"}}.dump();
  const std::string head =
      "POST /pair HTTP/1.1\r\nHost: kestro-counter\r\nConnection: close\r\nx-desk-version: 2.3.0\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  std::vector<std::unique_ptr<HeldDesk>> slow;
  for (const char* from : {"127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"}) {
    for (int i = 0; i < 4; ++i) {
      slow.push_back(std::make_unique<HeldDesk>(ctx.get(), port, from));
      // Sends the head and five bytes of the body, so the counter knows the full length and has to
      // wait for the rest.
      ASSERT_TRUE(slow.back()->write(head + body.substr(0, 5))) << from;
    }
  }
  // Gives the counter time to take up the held connections before anything is measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<std::string> paired{"x-desk-id: " + id, "authorization: Bearer " + secret, "x-desk-version: 2.3.0"};
  const auto started = std::chrono::steady_clock::now();
  const auto r = send(http("POST", "/request", "{}", paired));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  // "/hello" is answered meanwhile too, from its own workers.
  const auto hello_started = std::chrono::steady_clock::now();
  EXPECT_EQ(send(http("GET", "/hello")).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - hello_started, std::chrono::seconds(1));
  // The rest of a slow body, sent now, is read with its first bytes.
  ASSERT_TRUE(slow.front()->write(body.substr(5)));
  // This ends promptly because the head asked for Connection: close.
  const std::string late = slow.front()->read_all();
  EXPECT_EQ(late.substr(0, 12), "HTTP/1.1 403") << late;
  EXPECT_NE(late.find("Pairing is not open at the counter."), std::string::npos) << late;
  for (const int fd : idle) ::close(fd);
}

// A pairing body that is not finished within its deadline is closed.
TEST_F(DeskLink, ASlowPairingBodyIsCutOffAtItsDeadline) {
  halt();
  auto limits = desk_server_limits();
  // Covers the whole of a pairing request, so a body that trickles in cannot extend its time.
  limits.side_request_deadline = std::chrono::milliseconds(500);
  start(limits);
  CounterCertificate pin;
  pin.pinned = identity_->fingerprint;
  SslContext ctx = build_desk_tls(pin);
  HeldDesk slow(ctx.get(), port, "127.0.0.2");
  // Declares 100 bytes and sends one, so the body stays unfinished.
  ASSERT_TRUE(slow.write(
      "POST /pair HTTP/1.1\r\nHost: kestro-counter\r\nx-desk-version: 2.3.0\r\nContent-Length: 100\r\n\r\n{"));
  const auto started = std::chrono::steady_clock::now();
  // The connection is closed without an HTTP answer.
  EXPECT_EQ(slow.read_all(), "");
  const auto waited = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the deadline ended the wait and not an immediate refusal. It lies
  // below 500 ms because the clock starts after the request was sent.
  EXPECT_GT(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(VersionAdvice, ForEveryPairOfVersions) {
  struct Case {
    const char* counter;
    const char* desk;
    const char* advice;
  };
  // The advice depends on which side is behind: an older desk is updated, while a newer one has to
  // wait for the counter. An empty version reads as "an older version", "2.3.0-beta" gets the
  // advice for an older desk, and a counter whose own version cannot be read is to be updated
  // first.
  for (const auto& c : std::vector<Case>{
           {"2.3.0", "2.2.9", "The counter runs Kestro POS 2.3.0 and this desk runs Kestro POS 2.2.9. Update this desk to 2.3.0."},
           {"2.3.0", "2.4.1",
            "The counter runs Kestro POS 2.3.0 and this desk runs Kestro POS 2.4.1. Update the counter first; this desk "
            "connects once the counter runs 2.4.1 too."},
           {"2.3.0", "", "The counter runs Kestro POS 2.3.0 and this desk runs an older version of Kestro POS. Update this desk to 2.3.0."},
           {"2.3.0", "2.3.0-beta",
            "The counter runs Kestro POS 2.3.0 and this desk runs Kestro POS 2.3.0-beta. Update this desk to 2.3.0."},
           {"x", "2.3.0", "The counter runs Kestro POS x and this desk runs Kestro POS 2.3.0. Update the counter first."},
           {" ", "y",
            "The counter runs an older version of Kestro POS and this desk runs Kestro POS y. Update the counter first, "
            "then this desk to match it."}}) {
    EXPECT_EQ(version_mismatch_message(c.counter, c.desk), c.advice) << c.counter << " / " << c.desk;
  }
  // Leading zeros, one plus sign and blanks around the text are accepted. 18446744073709551615 is
  // the largest 64-bit number.
  for (const char* good : {"2.3.0", "02.3.0", "+2.3.0", " 2.3.0 ", "18446744073709551615.0.0"}) {
    EXPECT_TRUE(parse_version(good).has_value()) << good;
  }
  EXPECT_EQ(parse_version("02.3.0"), (Version{2, 3, 0}));
  // The parts must be exactly three and none may be empty. One more than the 64-bit maximum is
  // refused instead of wrapping around to 0.
  for (const char* bad : {"2.3", "2.3.0.1", "2.3.x", "2..0", "", "++2.3.0", "2.3.+", "18446744073709551616.0.0", "-2.3.0"}) {
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  }
}

TEST(LanAddress, PrivateLinkLocalAndLoopbackOnly) {
  // The private block starting at 172.16 ends at 172.31, so both edges are here and 172.15 and
  // 172.32 are in the list below. An IPv4 address written in IPv6 form is judged by the IPv4 part.
  for (const char* yes : {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.30", "169.254.9.9", "127.0.0.1", "::1",
                          "fe80::1", "fd00::5", "::ffff:192.168.0.2"}) {
    EXPECT_TRUE(is_lan_address(yes)) << yes;
  }
  // The shared range at 100.64 does not count as local, and text that is not an address gives
  // false instead of an error.
  for (const char* no : {"8.8.8.8", "172.32.0.1", "172.15.0.1", "100.64.0.1", "192.169.0.1", "2001:db8::1",
                         "::ffff:8.8.8.8", "not an address", ""}) {
    EXPECT_FALSE(is_lan_address(no)) << no;
  }
}

TEST(Discovery, AnswersOnlyTheExactSearchFromTheLocalNetwork) {
  const std::string answer = discovery_answer(std::string(64, 'f'), 47810);
  EXPECT_EQ(answer, R"({"fingerprint":")" + std::string(64, 'f') + R"(","port":47810,"service":"kestro-desk"})");
  // Listens on a free port, which port() reports. The 47810 in the answer is the desk service's
  // port and has nothing to do with this one.
  DiscoveryAnswerer answerer("127.0.0.1", 0, answer);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(answerer.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Sends one datagram and returns the reply, or an empty string when none comes within wait_ms.
  const auto ask = [&](const std::string& datagram, int wait_ms) {
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return std::string();
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  };
  // A line end, lower case and padding to 100 bytes (17 and 83 blanks) are each enough to be
  // ignored.
  for (const std::string& other : {std::string("KESTRO-DESK-WHERE\n"), std::string("kestro-desk-where"),
                                  "KESTRO-DESK-WHERE" + std::string(83, ' ')}) {
    EXPECT_EQ(ask(other, 200), "") << other.size();
  }
  // The three ignored searches took about 600 ms, less than the one second between answers, so
  // they did not use up this address's turn.
  EXPECT_EQ(ask("KESTRO-DESK-WHERE", 5000), answer);
  answerer.stop();
  EXPECT_EQ(ask("KESTRO-DESK-WHERE", 200), "");
  ::close(fd);
}

// One answer a second to each source address, however often it asks; other addresses are
// answered meanwhile.
TEST(Discovery, AnswersOneSearchASecondFromEachAddress) {
  const std::string answer = discovery_answer(std::string(64, 'f'), 47810);
  DiscoveryAnswerer answerer("127.0.0.1", 0, answer);
  // Binds to a given loopback address with a port chosen by the kernel, so two sockets can share
  // an address and differ in port.
  const auto socket_from = [](const char* from) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0) << from;
    return fd;
  };
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(answerer.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Counts the answers to `searches` sent at once.
  const auto answers = [&](int fd, int searches) {
    for (int i = 0; i < searches; ++i) {
      ::sendto(fd, DESK_SEARCH_WORD.data(), DESK_SEARCH_WORD.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    int got = 0;
    pollfd p{fd, POLLIN, 0};
    char buf[512];
    // Counts until 300 ms pass without a further datagram, so late answers to the burst are
    // included.
    while (::poll(&p, 1, 300) > 0) {
      if (::recv(fd, buf, sizeof buf, 0) > 0) ++got;
    }
    return got;
  };
  const int one = socket_from("127.0.0.2");
  const int other = socket_from("127.0.0.3");
  const int same_address = socket_from("127.0.0.2");
  // Twenty searches sent at once bring a single answer; the rest are dropped and not answered
  // later.
  EXPECT_EQ(answers(one, 20), 1);
  EXPECT_EQ(answers(same_address, 1), 0);  // the address, not the port, is counted
  EXPECT_EQ(answers(other, 5), 1);
  // Slightly longer than the one-second interval, so the first address may be answered again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(answers(one, 3), 1);
  ::close(one);
  ::close(other);
  ::close(same_address);
}

}  // namespace
}  // namespace kestro::host::desk
