// The desk's side of the link over real TLS on 127.0.0.1: the transport's stages and limits,
// looking for counters, sending with a search for a moved counter, and pairing, against the
// counter side running in this process and against scripted peers.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "host/desk/desk_hex.h"
#include "host/desk/desk_send.h"
#include "host/desk/discovery.h"
#include "host/desk/pairing.h"
#include "host/platform/secrets/secret_store.h"
#include "host/core/shared_state.h"
#include "tests/desk/desk_counter_harness.h"
#include "tests/desk/desk_side_peers.h"
#include "tests/desk/desk_tls_client.h"

namespace kestro::host::desk {
namespace {

using nlohmann::json;
using testing::httpAnswer;
using testing::ScriptedTlsPeer;
using testing::UdpAnswerer;
using Clock = std::chrono::steady_clock;

// Exercises the desk's side from the bottom up over real sockets: a single exchange, the UDP
// search, a send that may search for a moved counter, and pairing. The other end is either the
// working counter from the harness or a scripted peer, used for answers that a test must control
// byte by byte. Each DeskMachine has its own folder, secrets and held state; desk_send tries the
// saved address first, and a search asks just the target given to searchAt. Failures are told
// apart by the sentence thrown, whose opening words name the stage that failed.
CounterAddress loopback(unsigned short port) { return CounterAddress{"127.0.0.1", port, false}; }

// An empty result means nothing was thrown, so comparing it with a sentence also catches a call
// that unexpectedly succeeded. The table of pairing answers uses the empty string for "pairs".
std::string failureOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string whereAnswer(const std::string& fingerprint, unsigned short port) {
  return discovery_answer(fingerprint, port);
}

// A desk of its own: its folder, secret store and held pairing, searching only at `search`.
struct DeskMachine {
  DeskMachine() : folder(testing::detail::makeTempFolder("kestro-desk-side-")), secrets(folder) {
    // The link holds pointers to this object's own state and secrets, so a copied or moved
    // DeskMachine would still point into the old one.
    link.state = &state;
    link.files = {folder, &secrets};
    // A short window bounds what each search adds to a test; the timing checks further down are
    // chosen against these 300 ms.
    link.discovery.window = std::chrono::milliseconds(300);
  }
  ~DeskMachine() { std::filesystem::remove_all(folder); }
  void searchAt(unsigned short port) { link.discovery.only = UdpTarget{"127.0.0.1", port, false}; }

  // Must stay ahead of secrets: members are initialised in the order they are declared, and
  // secrets is built from this path.
  std::filesystem::path folder;
  SecretStore secrets;
  DeskClientState state;
  DeskLink link;
};

TEST(DeskTransportTest, StagesOfAFailedExchange) {
  const auto start = Clock::now();
  CounterRequest refused;
  refused.address = loopback(testing::deadPort());
  const std::string nobody = failureOf([&] { send_to_counter(refused); });
  // With position 0, rfind can match only at the start, which makes this a test of the prefix;
  // what follows it may vary with the system.
  EXPECT_EQ(nobody.rfind("The counter could not be reached: ", 0), 0u) << nobody;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

  // A listener whose queue is full takes no more connections: the connect limit ends the wait.
  unsigned short full = 0;
  const int fd = testing::listenLoopback(SOCK_STREAM, full, 0);
  std::vector<int> fillers;
  // Four connections are more than the queue holds. They are non-blocking, so connect returns at
  // once, and they stay open until after the attempt to keep their places taken.
  for (int i = 0; i < 4; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(full);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  // Gives the kernel time to settle the fillers before the real attempt joins them.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  CounterRequest swallowed;
  swallowed.address = loopback(full);
  TransportLimits quick;
  quick.connect = std::chrono::milliseconds(400);
  const std::string late = failureOf([&] { send_to_counter(swallowed, quick); });
  // Either sentence is right. If the kernel leaves the connection waiting, the connect limit ends
  // it; if it completes the connection, nobody answers the TLS handshake.
  EXPECT_TRUE(late == "The counter did not answer." || late.rfind("The counter could not be trusted: ", 0) == 0) << late;
  for (int c : fillers) ::close(c);
  ::close(fd);

  CounterRequest bad;
  bad.address = loopback(testing::deadPort());
  // A line break in a value would start a header of its own. The port is dead as well, so getting
  // this sentence and not "could not be reached" shows that the headers are checked before
  // connecting.
  bad.headers = {{"x-desk-id", "a\r\nb"}};
  EXPECT_EQ(failureOf([&] { send_to_counter(bad); }).rfind("The request could not be made: ", 0), 0u);
}

TEST(DeskTransportTest, PinnedCounterAnswersAndAnotherCertificateIsRefused) {
  testing::DeskCounterHarness counter;
  counter.turnOn();
  CounterRequest hello;
  hello.address = loopback(counter.port);
  hello.path = "/hello";
  hello.pinned = counter.fingerprint;
  const CounterAnswer answer = send_to_counter(hello);
  EXPECT_EQ(answer.status, 200);
  // The fingerprint in `seen` is that of the certificate presented, which lets a caller without a
  // pin learn it.
  EXPECT_EQ(answer.seen, counter.fingerprint);
  EXPECT_EQ(json::parse(answer.body)["service"], "kestro-desk");

  CounterRequest wrongPin = hello;
  // Everything but the pin is copied from the request that just succeeded, so the pin alone can
  // cause the refusal.
  wrongPin.pinned = std::string(64, '0');
  std::string refused;
  try {
    const CounterAnswer passed = send_to_counter(wrongPin);
    // If the call passes after all, this text makes the check below fail and shows what was
    // answered and which certificate was seen.
    refused = "answered " + std::to_string(passed.status) + " having seen " + passed.seen;
  } catch (const std::exception& e) {
    refused = e.what();
  }
  EXPECT_EQ(refused.rfind("The counter could not be trusted: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("This is not the counter this desk was paired with."), std::string::npos) << refused;

  // Another version: the counter's refusal is an answer, not a failure.
  CounterRequest pair;
  pair.address = loopback(counter.port);
  pair.method = "POST";
  pair.path = "/pair";
  pair.headers = {{"x-desk-version", "2.2.0"}};
  pair.body = "{}";
  const CounterAnswer other = send_to_counter(pair);
  // The status and body come back as an ordinary answer, so the caller can show the counter's own
  // sentence.
  EXPECT_EQ(other.status, 409);
  EXPECT_TRUE(json::parse(other.body)["error"].is_string());
}

TEST(DeskTransportTest, HeaderOrderAndInvalidUtf8AsThePeerSawThem) {
  ScriptedTlsPeer peer({build_counter_certificate()}, [](int, const std::string&) {
    // The literal is split because "\xffb" would be read as one longer hex escape. The byte 0xFF
    // is not valid anywhere in UTF-8.
    return httpAnswer(200, std::string("{\"x\": \"a\xff") + "b\"}");
  });
  DeskPairing pairing{"desk-1", "s3cret", "", loopback(peer.port)};
  // No pin is set, so the peer's new certificate is accepted and its fingerprint can be read from
  // `seen`. This probe is requests[0] below.
  CounterRequest probe;
  probe.address = loopback(peer.port);
  pairing.fingerprint = send_to_counter(probe).seen;
  const CounterAnswer answer = send_desk_request(loopback(peer.port), pairing, "{\"op\":\"people\"}");
  EXPECT_EQ(answer.status, 200);
  // The bad byte became U+FFFD, which is EF BF BD in UTF-8, and the text around it is unchanged.
  EXPECT_EQ(answer.body, "{\"x\": \"a\xEF\xBF\xBD" "b\"}");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Compared as a whole, so a header added, dropped or moved fails here. The body {"op":"people"}
  // is 15 bytes, as Content-Length says.
  EXPECT_EQ(requests[1],
            "POST /request HTTP/1.1\r\nHost: kestro-counter\r\nx-desk-id: desk-1\r\nauthorization: Bearer s3cret\r\n"
            "content-type: application/json\r\nx-desk-version: 2.3.0\r\nContent-Length: 15\r\n\r\n{\"op\":\"people\"}");
  EXPECT_EQ(requests[0].rfind("GET / HTTP/1.1\r\nHost: kestro-counter\r\n\r\n", 0), 0u) << requests[0];
}

TEST(DeskTransportTest, AnswerHeadLateOrTooLargeEndsTheCall) {
  // The peer completes the handshake and then waits 1500 ms, well past the head limit of 300 ms,
  // so the failure belongs to the wait for the answer and not to connecting.
  ScriptedTlsPeer silent({build_counter_certificate()}, [](int, const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return std::string();
  });
  CounterRequest request;
  request.address = loopback(silent.port);
  TransportLimits limits;
  limits.head = std::chrono::milliseconds(300);
  const std::string late = failureOf([&] { send_to_counter(request, limits); });
  EXPECT_EQ(late.rfind("The counter did not answer: ", 0), 0u) << late;

  ScriptedTlsPeer large({build_counter_certificate()},
                        [](int, const std::string&) { return httpAnswer(200, std::string(5000, 'x')); });
  request.address = loopback(large.port);
  // Back to the defaults first, so that the 300 ms from the case above cannot end this call before
  // the size limit does.
  limits = {};
  limits.maxBody = 1000;
  const std::string cut = failureOf([&] { send_to_counter(request, limits); });
  EXPECT_EQ(cut.rfind("The counter's answer was cut off: ", 0), 0u) << cut;
}

TEST(FindCountersTest, AnswersReadAsTheSearchReadsThem) {
  const std::string f = std::string(64, 'a');
  UdpAnswerer none({});
  EXPECT_TRUE(find_counters({{"127.0.0.1", none.port, false}}, std::chrono::milliseconds(200)).empty());
  // One target is asked once, and a search without answers ends with an empty list, not an error.
  EXPECT_EQ(none.searches.load(), 1);

  std::string big = "{\"port\": 1, \"fingerprint\": \"" + std::string(600, 'b') + "\"}";
  // Four of these fifteen answers are kept. A port must be written as a whole number in range, so
  // "5002", 5003.0, 5e3, -1 and 65536 are dropped, as are a missing or non-text fingerprint, an
  // array, plain text and the oversized answer. The repeated 5000 counts once. An unknown key does
  // no harm, and 5001 appears twice because its fingerprints differ.
  UdpAnswerer many({whereAnswer(f, 5000), R"({"port": 5001, "fingerprint": "x"})", whereAnswer(f, 5000),
                    R"({"port": "5002", "fingerprint": "x"})", R"({"port": 5003.0, "fingerprint": "x"})",
                    R"({"port": 5e3, "fingerprint": "x"})", R"({"port": -1, "fingerprint": "x"})",
                    R"({"port": 65536, "fingerprint": "x"})", R"({"port": 5004})", R"({"port": 5005, "fingerprint": 1})",
                    R"([5006])", "not json", big, R"({"port": 5007, "fingerprint": "y", "service": "other"})",
                    R"({"port": 5001, "fingerprint": "z"})"});
  const auto found = find_counters({{"127.0.0.1", many.port, false}}, std::chrono::milliseconds(300));
  std::vector<std::string> got;
  for (const auto& c : found) got.push_back(c.address + " " + c.fingerprint);
  // The order is that of the answers, with a repeat keeping its first place.
  EXPECT_EQ(got, (std::vector<std::string>{"127.0.0.1:5000 " + f, "127.0.0.1:5001 x", "127.0.0.1:5007 y",
                                           "127.0.0.1:5001 z"}));
  EXPECT_TRUE(read_where_answer(std::string(513, ' '), "127.0.0.1", false) == std::nullopt);
  EXPECT_EQ(discovery_targets(parse_counter_address("10.0.0.5:6000"), {}).back().ip, "10.0.0.5");
  // The known counter's IP is added as the last target, but with the search port 47811 and not the
  // 6000 of its address.
  EXPECT_EQ(discovery_targets(parse_counter_address("10.0.0.5:6000"), {}).back().port, 47811);
  EXPECT_EQ(discovery_override_from("127.0.0.1:4000")->port, 4000);
  // The override takes a numeric IP; a host name gives no target.
  EXPECT_FALSE(discovery_override_from("localhost:4000"));
}

TEST(FindCountersTest, ADatagramOverFiveHundredTwelveBytesIsPassedOver) {
  const std::string head = "{\"port\": 1, \"fingerprint\": \"";
  // The head is 28 bytes and the ending 2, so 482 letters make exactly 512 bytes; the other text
  // has one more. The fill letter tells which of the two was read.
  std::string exact = head + std::string(512 - head.size() - 2, 'c') + "\"}";
  std::string over = head + std::string(513 - head.size() - 2, 'd') + "\"}";
  ASSERT_EQ(exact.size(), 512u);
  // The oversized answer goes first, so passing it over must not end the search before the good
  // one is read.
  UdpAnswerer peer({over, exact});
  const auto found = find_counters({{"127.0.0.1", peer.port, false}}, std::chrono::milliseconds(300));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].fingerprint[0], 'c');
}

class DeskSendTest : public ::testing::Test {
 protected:
  // Pairs directly with the counter but saves `port` as its address, which gives a desk valid
  // credentials and, if the test wants, a wrong place to look. The counter must be turned on
  // first, because the pairing is a real request to it.
  void pairWith(unsigned short port) {
    DeskPairing p{"", "", counter.fingerprint, loopback(port)};
    testing::DeskTlsClient client(counter.port, counter.fingerprint);
    ASSERT_TRUE(client.pair(counter.showCode(), "Back office", counter.fingerprint));
    p.deskId = client.deskId;
    p.secret = client.secret;
    save_pairing(desk.link.files, p);
  }
  std::string people() { return json{{"requestId", "r-1"}, {"session", nullptr}, {"op", "people"}, {"args", json::array()}}.dump(); }

  testing::DeskCounterHarness counter;
  DeskMachine desk;
};

TEST_F(DeskSendTest, ACounterOnAnotherPortIsFoundSavedAndUsedNextTime) {
  counter.turnOn();
  // Nothing listens at the saved address, so the first attempt fails at once and the send has to
  // search.
  pairWith(testing::deadPort());
  DiscoveryAnswerer answerer("127.0.0.1", 0, whereAnswer(counter.fingerprint, counter.port));
  desk.searchAt(answerer.port());
  const DeskSendResult first = desk_send(desk.link, people());
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(json::parse(first.body)["ok"], true);
  // Read back from the files: the address found must outlast this process.
  EXPECT_EQ(load_pairing(desk.link.files)->address, loopback(counter.port));

  answerer.stop();
  const auto start = Clock::now();
  EXPECT_EQ(desk_send(desk.link, people()).status, 200);
  // A search would take its 300 ms window, and with the answerer stopped it would find nothing.
  // Finishing in under 250 ms therefore means the saved address was used.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(250)) << "the new address is used without a search";
}

TEST_F(DeskSendTest, OnlyTheCounterWithThePinnedFingerprintIsTried) {
  counter.turnOn();
  pairWith(testing::deadPort());
  ScriptedTlsPeer stranger({build_counter_certificate()}, [](int, const std::string&) { return httpAnswer(200, "{}"); });
  // The stranger is named first, so taking the first answer would fail here. The count of
  // connections below shows that it was not even tried with a handshake.
  UdpAnswerer both({whereAnswer(std::string(64, 'e'), stranger.port), whereAnswer(counter.fingerprint, counter.port)});
  desk.searchAt(both.port);
  EXPECT_EQ(desk_send(desk.link, people()).status, 200);
  EXPECT_EQ(stranger.connections(), 0);

  // No counter under the pin: the first attempt's sentence.
  UdpAnswerer onlyStranger({whereAnswer(std::string(64, 'e'), stranger.port)});
  desk.searchAt(onlyStranger.port);
  // The earlier send left a pairing in the old state. A fresh state makes the next send read the
  // files, where the address is about to be set to a dead port again.
  DeskClientState fresh;
  desk.link.state = &fresh;
  DeskPairing gone = *load_pairing(desk.link.files);
  gone.address = loopback(testing::deadPort());
  save_pairing(desk.link.files, gone);
  const std::string failure = failureOf([&] { desk_send(desk.link, people()); });
  // The search did find someone, only under another fingerprint, so the user is told why the saved
  // address failed.
  EXPECT_EQ(failure.rfind("The counter could not be reached: ", 0), 0u) << failure;
}

TEST_F(DeskSendTest, AnAnswerOfAnyStatusEndsTheSendWithoutASearch) {
  counter.turnOn();
  // The right counter and pin with an id it does not know: the 401 proves that the counter was
  // reached, and searching for it could not help.
  save_pairing(desk.link.files, {"unknown-desk", std::string(64, '1'), counter.fingerprint, loopback(counter.port)});
  UdpAnswerer watch({});
  desk.searchAt(watch.port);
  EXPECT_EQ(desk_send(desk.link, people()).status, 401);
  EXPECT_EQ(watch.searches.load(), 0);
}

TEST_F(DeskSendTest, NeverPairedSendsNothing) {
  UdpAnswerer watch({});
  desk.searchAt(watch.port);
  // The missing pairing is noticed before any traffic, so the watching peer below counts no
  // search.
  EXPECT_EQ(failureOf([&] { desk_send(desk.link, people()); }), NOT_PAIRED);
  EXPECT_EQ(watch.searches.load(), 0);
}

TEST_F(DeskSendTest, AForgetDuringASendStaysForgotten) {
  counter.turnOn();
  pairWith(testing::deadPort());
  // The search's answer comes only after the pairing was forgotten.
  std::thread forget;
  UdpAnswerer slow({whereAnswer(counter.fingerprint, counter.port)});
  desk.searchAt(slow.port);
  // Loads the pairing into the shared state before the thread starts, so the forget has something
  // to clear while the send is using it.
  current_pairing(desk.state, desk.link.files);
  forget = std::thread([&] {
    // The dead port fails almost at once and the search window is 300 ms, so forgetting after 50
    // ms falls inside the search.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    forget_pairing(desk.state, desk.link.files);
  });
  const DeskSendResult r = desk_send(desk.link, people());
  forget.join();
  EXPECT_EQ(r.status, 200);
  // The send may finish with the pairing it began with, but saving the address it found would
  // bring the file back. Both the file and the held state must stay empty.
  EXPECT_FALSE(std::filesystem::exists(desk.folder / PAIRING_FILE));
  EXPECT_FALSE(current_pairing(desk.state, desk.link.files));
}

class DeskPairTest : public ::testing::Test {
 protected:
  // Tries to pair and returns the failure sentence, or an empty string when it worked. The default
  // code has the right form, so a scripted peer's answers decide the result.
  std::string pairFailure(unsigned short port, const std::string& code = "ABCDE-FGHJK") {
    return failureOf([&] { desk_pair(desk.link, true, "127.0.0.1:" + std::to_string(port), code, "Back office"); });
  }
  DeskMachine desk;
};

TEST_F(DeskPairTest, PairsWithTheCounterAndPairsAgain) {
  testing::DeskCounterHarness counter;
  counter.turnOn();
  // The second argument says whether this machine is a desk; when it is false the call stops with
  // its own sentence.
  EXPECT_EQ(failureOf([&] { desk_pair(desk.link, false, "127.0.0.1", "x", "y"); }), ONLY_A_DESK_PAIRS);

  // The spaces around the address and the name are deliberate; the address comes back without
  // them.
  const json info = desk_pair(desk.link, true, " 127.0.0.1:" + std::to_string(counter.port), counter.showCode(), " Office ");
  EXPECT_EQ(info["fingerprint"], counter.fingerprint);
  EXPECT_EQ(info["address"], "127.0.0.1:" + std::to_string(counter.port));
  const auto held = current_pairing(desk.state, desk.link.files);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->deskId, info["deskId"]);
  EXPECT_EQ(load_pairing(desk.link.files)->secret, held->secret);

  // A wrong code: the counter's sentence, and the pairing held stays.
  const std::string wrong = pairFailure(counter.port, "AAAAA-AAAAA");
  // Puts a code on show so that the next attempt is judged against a live one and the sentence
  // about a mismatch can be expected. The attempt before it is not compared.
  counter.showCode();
  EXPECT_EQ(pairFailure(counter.port, "AAAAA-AAAAA"),
            "That code does not match, or this desk is not talking to the counter it thinks it is.");
  EXPECT_EQ(current_pairing(desk.state, desk.link.files)->deskId, info["deskId"]);

  const json again = desk_pair(desk.link, true, "127.0.0.1:" + std::to_string(counter.port), counter.showCode(), "Office");
  // Pairing again gives the desk a new id and replaces the saved pairing.
  EXPECT_NE(again["deskId"], info["deskId"]);
  EXPECT_EQ(load_pairing(desk.link.files)->deskId, again["deskId"]);
  (void)wrong;
}

TEST_F(DeskPairTest, AnswersThatMakeNoPairing) {
  const CounterIdentity id = build_counter_certificate();
  const std::string hello = json{{"appVersion", "2.3.0"}, {"service", "kestro-desk"}}.dump();
  const std::string code = "ABCDE-FGHJK";
  // A right "/pair" answer for the nonce of the request it answers, changed as `spoil` says.
  const auto pairAnswer = [&](const std::string& request, const std::function<void(json&)>& spoil) {
    // The counter's proof covers the nonce, which the desk picks for each request, so the answer
    // has to be built from the request's body and cannot be prepared beforehand.
    const json body = json::parse(request.substr(request.find("\r\n\r\n") + 4));
    json a{{"deskId", "d1"}, {"secret", std::string(64, '2')}, {"fingerprint", id.fingerprint}};
    a["counterProof"] = hex_encode(counter_proof(code, id.fingerprint, body["nonce"].get<std::string>(), "d1"));
    // Runs after a correct proof is in place, so each case differs from a good answer in just the
    // one field it changes.
    spoil(a);
    return httpAnswer(200, a.dump());
  };
  struct Case {
    const char* what;
    std::function<std::string(int, const std::string&)> script;
    std::string failure;  // empty: pairs
  };
  const auto twoSteps = [&](std::string first, std::function<std::string(const std::string&)> second) {
    // Copies both steps, because the script outlives this call. Request 0 gets the answer to
    // "/hello" and later ones go to `second`. Where that is nullptr a second request must not
    // come: calling an empty std::function throws.
    return [first, second](int n, const std::string& request) { return n == 0 ? first : second(request); };
  };
  // The same fingerprint in other letters: it is compared as text, so capitals count as a
  // different one.
  std::string upper = id.fingerprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The first four fail on the "/hello" answer and must not go on to "/pair". A refusal with an
  // error text shows that text, and one without it falls back to PAIRING_REFUSED. The remaining
  // failures are answers with status 200 where one field is missing or wrong, and the last case
  // proves that the unspoiled answer pairs.
  const std::vector<Case> cases = {
      {"another service", twoSteps(httpAnswer(200, R"({"service": "other"})"), nullptr), NOT_A_COUNTER},
      {"not JSON", twoSteps(httpAnswer(200, "hello"), nullptr), NOT_A_COUNTER},
      {"404", twoSteps(httpAnswer(404, R"({"service": "kestro-desk"})"), nullptr), NOT_A_COUNTER},
      {"no version", twoSteps(httpAnswer(200, R"({"service": "kestro-desk"})"), nullptr),
       version_mismatch_message("", "2.3.0")},
      {"403", twoSteps(httpAnswer(200, hello), [](const std::string&) { return httpAnswer(403, R"({"error": "Not now."})"); }),
       "Not now."},
      {"500 empty", twoSteps(httpAnswer(200, hello), [](const std::string&) { return httpAnswer(500, ""); }), PAIRING_REFUSED},
      {"fingerprint in capitals",
       twoSteps(httpAnswer(200, hello), [&](const std::string& r) { return pairAnswer(r, [&](json& a) { a["fingerprint"] = upper; }); }),
       PAIRING_NONSENSE},
      {"no secret", twoSteps(httpAnswer(200, hello), [&](const std::string& r) { return pairAnswer(r, [](json& a) { a.erase("secret"); }); }),
       PAIRING_NONSENSE},
      {"no counter proof",
       twoSteps(httpAnswer(200, hello), [&](const std::string& r) { return pairAnswer(r, [](json& a) { a.erase("counterProof"); }); }),
       PAIRING_NONSENSE},
      {"a proof without the code",
       twoSteps(httpAnswer(200, hello),
                [&](const std::string& r) { return pairAnswer(r, [](json& a) { a["counterProof"] = std::string(64, '0'); }); }),
       PAIRING_NONSENSE},
      {"right", twoSteps(httpAnswer(200, hello), [&](const std::string& r) { return pairAnswer(r, [](json&) {}); }), ""},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so a pairing found afterwards can only come from this one.
    forget_pairing(desk.state, desk.link.files);
    ScriptedTlsPeer peer({id}, c.script);
    EXPECT_EQ(pairFailure(peer.port, code), c.failure) << c.what;
    // Saved exactly when no failure is expected; a refused answer must leave nothing on disk.
    EXPECT_EQ(load_pairing(desk.link.files).has_value(), c.failure.empty()) << c.what;
    if (std::string(c.what) == "no version" || std::string(c.what).rfind("another", 0) == 0) {
      EXPECT_EQ(peer.connections(), 1) << c.what << ": no second request";
    }
  }
}

TEST_F(DeskPairTest, ACertificateChangedBetweenTheTwoRequestsSavesNothing) {
  const std::string hello = json{{"appVersion", "2.3.0"}, {"service", "kestro-desk"}}.dump();
  // The peer has a certificate for each of two connections. The one seen on "/hello" becomes the
  // pin for "/pair", so the second handshake fails although both answers would be fine.
  ScriptedTlsPeer peer({build_counter_certificate(), build_counter_certificate()},
                       [&](int, const std::string&) { return httpAnswer(200, hello); });
  const std::string failure = pairFailure(peer.port);
  EXPECT_NE(failure.find("This is not the counter this desk was paired with."), std::string::npos) << failure;
  EXPECT_FALSE(load_pairing(desk.link.files));
  // One request, not two: the pin is checked in the handshake, before the proof of the code is
  // sent.
  EXPECT_EQ(peer.requests().size(), 1u) << "the second request never reached the other certificate";
}

}  // namespace
}  // namespace kestro::host::desk

namespace kestro::host::desk {
namespace {

TEST_F(DeskSendTest, AnAnswerLostOnTheWayIsAskedForAgainAndTheChangeLandsOnce) {
  counter.turnOn();
  testing::DroppingRelay relay(counter.port);
  // The relay's port is saved as the counter's address, so the desk's first attempt passes through
  // it.
  pairWith(relay.port);
  DiscoveryAnswerer answerer("127.0.0.1", 0, whereAnswer(counter.fingerprint, counter.port));
  desk.searchAt(answerer.port());
  // Needed for the login below, which goes around the relay so that the dropped answer is the one
  // to the save.
  const DeskPairing pairing = *load_pairing(desk.link.files);

  // Logged in straight at the counter, then the change sent through the relay.
  const auto login = json::parse(
      send_desk_request(loopback(counter.port), pairing,
                        json{{"requestId", "l-1"}, {"session", nullptr}, {"op", "login"}, {"args", {"owner", "1357"}}}.dump())
          .body);
  ASSERT_EQ(login["ok"], true) << login.dump();
  // The requestId is what makes the repeat harmless: both attempts carry "save-1", and the counter
  // answers the second without saving again.
  const std::string save = json{{"requestId", "save-1"},
                                {"session", login["session"]},
                                {"op", "action:saveCustomer"},
                                {"args", json::array({{{"name", "Rudo Banda"}}})}}
                               .dump();
  const DeskSendResult first = desk_send(desk.link, save);
  EXPECT_EQ(relay.dropped.load(), 1);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(json::parse(first.body)["ok"], true) << first.body;
  // After the lost answer the search found the counter's own port, so later sends no longer pass
  // through the relay.
  EXPECT_EQ(load_pairing(desk.link.files)->address, loopback(counter.port));
  // The same envelope again (a desk double retrying): the same answer, still one customer.
  EXPECT_EQ(desk_send(desk.link, save).body, first.body);
  const auto n = counter.db().queryOne("SELECT COUNT(*) AS n FROM customer WHERE name = 'Rudo Banda'");
  // Counted in the counter's database, because equal answers alone would not show that the
  // customer was saved once.
  EXPECT_EQ(n->integer("n"), 1);
}

TEST(DeskTransportRogueTest, ARogueServerOnTheCountersPortNeverSeesTheRequest) {
  const CounterIdentity counter = build_counter_certificate();
  ScriptedTlsPeer rogue({build_counter_certificate()}, [](int, const std::string&) { return httpAnswer(200, "{}"); });
  // The pin belongs to a certificate the server on that port does not hold, as if something else
  // had taken over the counter's address.
  const DeskPairing pairing{"d", std::string(64, '3'), counter.fingerprint, loopback(rogue.port)};
  const std::string failure = failureOf([&] { send_desk_request(loopback(rogue.port), pairing, "{}"); });
  EXPECT_EQ(failure, "The counter could not be trusted: This is not the counter this desk was paired with.");
  // The connection ends in the handshake, so neither the envelope nor the desk's secret in the
  // authorization header was sent.
  EXPECT_TRUE(rogue.requests().empty());
}

}  // namespace
}  // namespace kestro::host::desk
