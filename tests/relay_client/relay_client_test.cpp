// The relay client: how answers become values or sentences, signing in and its token cache, and
// what a relay that fails, stalls or cuts its answer leaves behind.
#include "tests/relay_client/relay_client_support.h"

namespace kestro::host::relay::client_tests {
namespace {

using peers::Fault;

constexpr const char* LINKS = "/rest/v1/links?select=phone_device,linked_at";

class RelayClientAnswers : public RelayClientTest {};

TEST_F(RelayClientAnswers, RefusalsReadTheRelaysMessageOrItsStatus) {
  auto c = client();
  c->sign_in();
  struct Case {
    Fault fault;
    std::string expected;
  };
  const Case cases[] = {
      {Fault::answer(400, R"({"msg":"x"})"), "The Kestro relay: x"},
      {Fault::answer(400, R"({"msg":"x","message":null})"), "The Kestro relay refused the request (400)."},
      {Fault::answer(400, R"({"message":""})"), "The Kestro relay refused the request (400)."},
      {Fault::answer(409, R"({"message":"Taken.","msg":"other"})"), "The Kestro relay: Taken."},
      {Fault::answer(403, R"(["message"])"), "The Kestro relay refused the request (403)."},
      {Fault::html(500, "<html><body>Bad gateway</body></html>"), "The Kestro relay refused the request (500)."},
  };
  for (const Case& c2 : cases) {
    proxy->queue(c2.fault);
    EXPECT_EQ(failure([&] { c->get(LINKS); }), c2.expected) << c2.expected;
  }
  // Success with no body, or with one that is not JSON, is a success whose value is null.
  proxy->queue(Fault::answer(204, ""));
  EXPECT_TRUE(c->get(LINKS).is_null());
  proxy->queue(Fault::html(200, "<p>fine</p>"));
  EXPECT_TRUE(c->get(LINKS).is_null());
  EXPECT_EQ(c->get(LINKS), json::array());
}

TEST_F(RelayClientAnswers, ATillSignsUpOnceAndRenewsItsAccountAfterwards) {
  auto c = client();
  const std::string token = c->sign_in();
  ASSERT_TRUE(stored().device_id);
  EXPECT_EQ(service->count("SELECT count(*) FROM devices WHERE id = $1", {*stored().device_id}), 1);
  EXPECT_EQ(c->sign_in(), token);
  EXPECT_EQ(c->sign_ins(), 1);
  // The refresh token is kept wrapped, never in the clear.
  const std::string file = state_file();
  EXPECT_EQ(file.find("refresh_token"), std::string::npos);
  EXPECT_EQ(file.find(token), std::string::npos);

  // A later run (no cached token) renews the same account with a new refresh token; the device
  // id stays.
  const std::string device = *stored().device_id;
  const auto refresh = stored().refresh;
  state.token.reset();
  c->sign_in();
  EXPECT_EQ(c->sign_ins(), 2);
  EXPECT_NE(stored().refresh, refresh);
  EXPECT_EQ(service->count("SELECT count(*) FROM refresh_tokens WHERE used_at IS NOT NULL"), 1);
  EXPECT_EQ(*stored().device_id, device);
  EXPECT_EQ(service->count("SELECT count(*) FROM devices"), 1);

  // A sign-in answer naming another user leaves the device id as it is.
  state.token.reset();
  proxy->queue(Fault::answer(200, R"({"access_token":"a","refresh_token":"r","expires_in":3600,"user":{"id":"someone-else"}})"));
  EXPECT_EQ(c->sign_in(), "a");
  EXPECT_EQ(*stored().device_id, device);
}

TEST_F(RelayClientAnswers, TheAnnouncedLifetimeDecidesHowLongATokenServes) {
  struct Case {
    std::string expires;  // JSON text of expires_in, or empty for none
    std::int64_t serves;  // seconds
  };
  const Case cases[] = {{"3600", 3540}, {"30", 0},       {"\"3600\"", 3540}, {"3600.5", 3540},
                        {"", 3540},     {"-5", 3540},     {"172800", 86340},   {"18446744073709551615", 86340}};
  auto c = client();
  for (const Case& k : cases) {
    state.token.reset();
    std::string body = R"({"access_token":"tok","refresh_token":"ref","user":{"id":"u"}})";
    if (!k.expires.empty()) body.insert(body.size() - 1, R"(,"expires_in":)" + k.expires);
    SCOPED_TRACE(body);
    proxy->queue(Fault::answer(200, body));
    c->sign_in();
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(state.token_until - now).count(), k.serves) << body;
  }
  // A token that serves 0 seconds means every request signs in again.
  const int before = c->sign_ins();
  proxy->queue(Fault::answer(200, R"({"access_token":"t1","refresh_token":"ref","expires_in":30})"));
  proxy->queue(Fault::answer(200, R"({"access_token":"t2","refresh_token":"ref","expires_in":30})"));
  state.token.reset();
  EXPECT_EQ(c->sign_in(), "t1");
  EXPECT_EQ(c->sign_in(), "t2");
  EXPECT_EQ(c->sign_ins(), before + 2);
}

TEST_F(RelayClientAnswers, ASignInWithoutTokensChangesNothing) {
  auto c = client();
  c->sign_in();
  const std::string file = state_file();
  const Stored before = stored();
  for (const char* body : {R"({"access_token":"a","refresh_token":7})", R"({"refresh_token":"r"})", "[]", "null"}) {
    state.token.reset();
    proxy->queue(Fault::answer(200, body));
    EXPECT_EQ(failure([&] { c->sign_in(); }), NOT_SIGNED_IN) << body;
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(state_file(), file);
  }
  // A refused refresh is the relay's sentence, and no sign-up is tried in its place.
  state.token.reset();
  proxy->queue(Fault::answer(401, R"({"message":"The relay does not know this sign-in."})"));
  EXPECT_EQ(failure([&] { c->sign_in(); }), "The Kestro relay: The relay does not know this sign-in.");
  EXPECT_EQ(service->count("SELECT count(*) FROM devices"), 1);
  EXPECT_EQ(stored(), before);
}

TEST_F(RelayClientAnswers, ARefusedCachedTokenIsDroppedAndTheRequestSentOnceMore) {
  auto c = client();
  c->sign_in();
  proxy->queue(Fault::answer(401, R"({"message":"The relay sign-in has expired."})"));
  EXPECT_EQ(c->get(LINKS), json::array());
  EXPECT_EQ(c->sign_ins(), 2);
  // Once more only: a second refusal is the answer.
  proxy->queue(Fault::answer(401, R"({"message":"The relay sign-in has expired."})"));
  proxy->queue(Fault::answer(401, R"({"message":"The relay sign-in has expired."})"));
  EXPECT_EQ(failure([&] { c->get(LINKS); }), "The Kestro relay: The relay sign-in has expired.");
  EXPECT_EQ(c->sign_ins(), 3);
}

TEST_F(RelayClientAnswers, ARelayThatFailsStallsOrCutsItsAnswerLeavesNothingChanged) {
  auto c = client();
  const std::string token = c->sign_in();
  const std::string file = state_file();
  settings.time_limit = std::chrono::milliseconds(400);
  struct Case {
    Fault fault;
    std::string starts;
  };
  const Case cases[] = {
      {Fault::slow(1200), "the Kestro relay timed out: "},
      {Fault::cutBody(), "the Kestro relay request failed: "},
  };
  for (const Case& k : cases) {
    proxy->queue(k.fault);
    const std::string sentence = failure([&] { c->get(LINKS); });
    EXPECT_TRUE(sentence.starts_with(k.starts)) << sentence;
    EXPECT_EQ(sentence.find(token), std::string::npos);
    EXPECT_EQ(sentence.find(kestro::testing::RELAY_CLIENT_KEY), std::string::npos);
    EXPECT_EQ(state_file(), file);
  }
  settings.base_url = "https://127.0.0.1:1";
  EXPECT_TRUE(failure([&] { c->get(LINKS); }).starts_with("Could not reach the Kestro relay: "));
  settings.base_url = "";
  EXPECT_EQ(failure([&] { c->get(LINKS); }), NO_RELAY_ADDRESS);
  // A client that cannot be built names the relay once.
  settings.base_url = std::string("https://127.0.0.1:") + std::to_string(service->port()) + "/\n";
  const std::string unbuilt = failure([&] { c->call("GET", "", std::nullopt, std::nullopt); });
  EXPECT_EQ(unbuilt.find("the the"), std::string::npos) << unbuilt;
  EXPECT_EQ(state_file(), file);
}

}  // namespace
}  // namespace kestro::host::relay::client_tests
