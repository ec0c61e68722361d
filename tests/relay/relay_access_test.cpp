// Who may ask the relay what: the client key on every request, the bearer past sign-in, and the
// refresh tokens' rotation, over the real service (TLS on loopback, a private cluster).
#include <gtest/gtest.h>

#include <thread>

#include "relay/messages.h"
#include "tests/relay/relay_test_support.h"

namespace kestro::relay_tests {
namespace {

// Drives the relay with requests that are good except for one thing, and checks the status, the
// message and what is left in the database. The first test builds a table of good requests,
// crosses it with a table of faults in who is asking, and then sends the good ones in order to
// show that they work. The others cover malformed requests, the chain of refresh tokens and the
// life of an access token. Time is moved by advancing the relay's own clock, so expiry is tested
// to the second without waiting.
struct PathCase {
  const char* name;
  std::string method;
  std::string path;
  std::optional<json> body;
  bool phone;  // asked as the phone rather than the till
};

class RelayAccess : public RelayTest {};

TEST_F(RelayAccess, EveryPathAnswersItsGoodFormAndRefusesEachFaultOfWhoIsAsking) {
  const Relay::Device till = relay->till("Mbare Hardware");
  const std::string shop = relay->shop(till);
  const Relay::Device phone = relay->phone("Owner's phone");
  relay->link(till, shop, phone);
  // Leaves one package waiting, so that the rows which read or delete by id have a real one to
  // name.
  ASSERT_LT(relay->send(phone, shop, till.id, "estimate", 1).status, 300);
  const std::string package = relay->db().exec("SELECT id FROM packages").text(0, 0);
  const Relay::Device other = relay->phone("Another phone");
  // The till offers only the hash of this token, and the other phone later claims the link with
  // the token itself.
  const std::string offered = relay::randomToken(24);

  // The order matters when the good forms are sent: the body is read before the package is
  // deleted, and the link is offered, then claimed, then revoked. Moving a row can make a later
  // one fail.
  const std::vector<PathCase> cases = {
      {"register_device", "POST", "/rest/v1/rpc/register_device",
       json{{"p_kind", "till"}, {"p_sign_pub", Relay::key('s')}, {"p_box_pub", Relay::key('b')}, {"p_label", "Mbare"}}, false},
      {"register_shop", "POST", "/rest/v1/rpc/register_shop", json::object(), false},
      {"offer_link", "POST", "/rest/v1/rpc/offer_link", json{{"p_shop", shop}, {"p_token_hash", relay::sha256Hex(offered)}}, false},
      {"send_package", "POST", "/rest/v1/rpc/send_package",
       json{{"p_shop", shop}, {"p_to", phone.id}, {"p_kind", "pulse"}, {"p_seq", 41}, {"p_body", "c2VhbGVk"}}, false},
      {"links", "GET", "/rest/v1/links?select=phone_device,linked_at", std::nullopt, false},
      {"phone row", "GET", "/rest/v1/devices?select=label,last_seen,box_pub&id=eq." + phone.id, std::nullopt, false},
      {"packages", "GET", "/rest/v1/packages?select=id,from_device,kind,seq,body&order=created_at.asc", std::nullopt, false},
      {"list without bodies", "GET", "/rest/v1/packages?select=id,from_device,kind,seq&order=created_at.asc", std::nullopt, false},
      {"body by id", "GET", "/rest/v1/packages?select=body&id=eq." + package, std::nullopt, false},
      {"sender row", "GET", "/rest/v1/devices?select=label,sign_pub&id=eq." + phone.id, std::nullopt, false},
      {"delete", "DELETE", "/rest/v1/packages?id=eq." + package, std::nullopt, false},
      {"claim_link", "POST", "/rest/v1/rpc/claim_link", json{{"p_shop", shop}, {"p_token", offered}}, true},
      {"revoke_link", "POST", "/rest/v1/rpc/revoke_link", json{{"p_shop", shop}, {"p_phone", other.id}}, false},
  };

  // The clock counts milliseconds while token expiry is given in seconds.
  const std::int64_t nowS = relay->clock.now() / 1000;
  // Signs with the relay's own secret, so a token from it can be wrong only in its expiry, here
  // one second ago.
  const relay::AccessTokens sameSecret(testing::RELAY_SECRET);
  // The token made with this secret has an hour left, so its signature is the only thing wrong
  // with it.
  const relay::AccessTokens otherSecret("another secret of at least thirty-two bytes");
  // The token is issued before the row is deleted, so it is well signed and still in time. Its
  // refusal shows that the device itself is looked up, not just the token.
  const Relay::Device gone = relay->phone("Gone");
  relay->db().exec("DELETE FROM devices WHERE id = $1", {gone.id});
  struct Fault {
    const char* name;
    std::optional<std::string> apikey;
    std::optional<std::string> token;  // for the till's device; empty: as given
    const char* message;
  };
  // Each row spoils one thing and keeps the rest good, so the message shows which check refused
  // it. A wrong signature and a garbled token share one message, while an expired token has its
  // own.
  const std::vector<Fault> faults = {
      {"no apikey", std::nullopt, till.access, relay::msg::WRONG_CLIENT_KEY},
      {"wrong apikey", std::string(testing::RELAY_CLIENT_KEY) + "x", till.access, relay::msg::WRONG_CLIENT_KEY},
      {"no bearer", testing::RELAY_CLIENT_KEY, std::nullopt, relay::msg::NO_BEARER},
      {"expired token", testing::RELAY_CLIENT_KEY, sameSecret.issue(till.id, nowS - 1), relay::msg::EXPIRED_TOKEN},
      {"other secret", testing::RELAY_CLIENT_KEY, otherSecret.issue(till.id, nowS + 3600), relay::msg::BAD_TOKEN},
      {"garbled token", testing::RELAY_CLIENT_KEY, till.access + "x", relay::msg::BAD_TOKEN},
      {"device gone", testing::RELAY_CLIENT_KEY, gone.access, relay::msg::DEVICE_GONE},
  };
  // Taken after the set-up, so the package already waiting is part of the count.
  const std::int64_t packagesBefore = relay->count("SELECT count(*) FROM packages");
  const std::int64_t offersBefore = relay->count("SELECT count(*) FROM link_offers");
  // Each path's faults on a thread of its own, a few paths at a time: they change nothing.
  for (std::size_t from = 0; from < cases.size(); from += 4) {
    // The 13 paths go in groups of 4, 4, 4 and 1, each path trying 7 faults, which makes 91
    // refusals in all.
    std::vector<std::thread> threads;
    for (std::size_t i = from; i < std::min(cases.size(), from + 4); ++i) {
      // The index is captured by value because the loop changes it while the threads run. The rest
      // can be held by reference, since the threads are joined before any of it goes out of scope.
      threads.emplace_back([&, i] {
        const PathCase& c = cases[i];
        for (const auto& f : faults) {
          const Relay::Reply r = relay->call(c.method, c.path, c.body, f.token, f.apikey);
          // EXPECT rather than ASSERT lets a path go on to its other faults after a failure, and
          // the two names say which pair failed.
          EXPECT_EQ(r.status, 401) << c.name << " / " << f.name;
          EXPECT_EQ(r.json.value("message", ""), f.message) << c.name << " / " << f.name;
        }
      });
    }
    // Must come before the vector is destroyed, as destroying a thread that is still joinable ends
    // the program.
    for (auto& t : threads) t.join();
  }
  // An equal count shows that no refused send added a package and no refused delete removed one.
  EXPECT_EQ(relay->count("SELECT count(*) FROM packages"), packagesBefore);
  EXPECT_EQ(relay->count("SELECT count(*) FROM link_offers"), offersBefore);

  for (const auto& c : cases) {
    // Sent one after another on this thread, since later rows rely on what earlier ones did. Only
    // the claim is made as the other phone, which is not linked until then.
    const Relay::Reply r = relay->call(c.method, c.path, c.body, c.phone ? other.access : till.access);
    EXPECT_LT(r.status, 300) << c.name << ": " << r.body;
  }
  // The sign-in paths need the client key and nothing else.
  for (const auto& apikey : {std::optional<std::string>(), std::optional<std::string>("kestro_pk_wrong")}) {
    EXPECT_EQ(relay->call("POST", "/auth/v1/signup", json::object(), std::nullopt, apikey).status, 401);
    // The refresh token is a real one, so the 401 can only be due to the client key.
    EXPECT_EQ(relay->call("POST", "/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", till.refresh}},
                          std::nullopt, apikey).status, 401);
  }
  // No bearer is passed, because a device that is signing up has none yet.
  const Relay::Reply up = relay->call("POST", "/auth/v1/signup", json::object());
  ASSERT_EQ(up.status, 200);
  EXPECT_EQ(up.json["expires_in"], 3600);
  EXPECT_TRUE(up.json["access_token"].is_string());
  EXPECT_TRUE(up.json["refresh_token"].is_string());
  EXPECT_TRUE(up.json["user"]["id"].is_string());
  // Stored are hashes only.
  EXPECT_EQ(relay->count("SELECT count(*) FROM refresh_tokens WHERE token_hash = $1",
                         {relay::sha256Hex(up.json["refresh_token"].get<std::string>())}), 1);
  // The same lookup with the plain token must find nothing, which would catch a token stored as it
  // is.
  EXPECT_EQ(relay->count("SELECT count(*) FROM refresh_tokens WHERE token_hash = $1",
                         {up.json["refresh_token"].get<std::string>()}), 0);
}

TEST_F(RelayAccess, FormsOutsideTheListAreRefusedBeforeAnyWork) {
  const Relay::Device till = relay->till();
  const std::string shop = relay->shop(till);
  // The body is raw text here, not json, so that broken JSON can be sent as well.
  struct Case {
    std::string method;
    std::string path;
    std::optional<std::string> body;
    long status;
  };
  // A known path asked in a wrong form gives 400, an unknown table, view or function 404, and a
  // known one with a method it does not serve 405. Among the 400s are a column named twice, a
  // filter or order not on offer, a delete with no id, a body that is not an object, and one
  // nested 20 deep.
  const std::vector<Case> cases = {
      {"GET", "/rest/v1/packages?select=*", std::nullopt, 400},
      {"GET", "/rest/v1/packages?select=id,secret", std::nullopt, 400},
      {"GET", "/rest/v1/packages?select=id,id", std::nullopt, 400},
      {"GET", "/rest/v1/packages?select=id&select=body", std::nullopt, 400},
      {"GET", "/rest/v1/packages?select=id&order=created_at.desc", std::nullopt, 400},
      {"GET", "/rest/v1/packages?select=id&to_device=eq.x", std::nullopt, 400},
      {"GET", "/rest/v1/packages?select=id&id=neq.x", std::nullopt, 400},
      {"GET", "/rest/v1/packages?order=created_at.asc", std::nullopt, 400},
      {"GET", "/rest/v1/devices?select=label,sign_pub", std::nullopt, 400},
      {"GET", "/rest/v1/devices?select=label&id=in.(a,b)", std::nullopt, 400},
      {"GET", "/rest/v1/links?select=phone_device&order=created_at.asc", std::nullopt, 400},
      {"GET", "/rest/v1/links?select=phone_device,linked_at&shop=eq." + shop, std::nullopt, 400},
      {"GET", "/rest/v1/links?select=phone_device%ZZ", std::nullopt, 400},
      {"DELETE", "/rest/v1/packages", std::nullopt, 400},
      {"DELETE", "/rest/v1/packages?kind=eq.pulse", std::nullopt, 400},
      {"DELETE", "/rest/v1/links?phone_device=eq.x", std::nullopt, 405},
      {"POST", "/rest/v1/packages", std::string("{}"), 405},
      {"GET", "/rest/v1/shops?select=id", std::nullopt, 404},
      {"POST", "/rest/v1/rpc/drop_everything", std::string("{}"), 404},
      {"POST", "/rest/v1/rpc/register_shop?x=1", std::string("{}"), 400},
      {"POST", "/rest/v1/rpc/send_package", std::string("[1]"), 400},
      {"POST", "/rest/v1/rpc/send_package", std::string("{\"p_shop\":"), 400},
      {"POST", "/rest/v1/rpc/register_shop", std::string(20, '[') + std::string(20, ']'), 400},
      {"POST", "/auth/v1/token?grant_type=password", std::string("{}"), 400},
      {"POST", "/auth/v1/signup?redirect=x", std::string("{}"), 400},
  };
  for (const auto& c : cases) {
    // Sent with a good token, so the form of the request is all there is to refuse.
    const Relay::Reply r = relay->callRaw(c.method, c.path, c.body, till.access);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_TRUE(r.json.contains("message")) << c.method << " " << c.path;
  }
  // The one shop is the one registered at the start of the test.
  EXPECT_EQ(relay->count("SELECT count(*) FROM shops"), 1);
}

TEST_F(RelayAccess, ARefreshTokenServesOnceAndOneUsedTwiceEndsItsWholeFamily) {
  const Relay::Device d = relay->signup();
  // Sends the refresh token alone, with no access token beside it.
  auto refresh = [&](const std::string& token) {
    return relay->call("POST", "/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", token}});
  };
  const Relay::Reply second = refresh(d.refresh);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json["user"]["id"], d.id);
  const std::string r2 = second.json["refresh_token"];
  EXPECT_NE(r2, d.refresh);
  // Spending the second token leaves a chain of three, of which only the third is unused.
  const Relay::Reply third = refresh(r2);
  ASSERT_EQ(third.status, 200);
  const std::string r3 = third.json["refresh_token"];

  // The first token again: someone copied it. Every token of the family ends, the newest too.
  const Relay::Reply replay = refresh(d.refresh);
  EXPECT_EQ(replay.status, 401);
  EXPECT_EQ(replay.json["message"], relay::msg::REFRESH_REUSED);
  // The third token was never spent, so its refusal comes from the replay of the first. Its
  // message says the family has ended, which differs from the one given for the replay itself.
  EXPECT_EQ(refresh(r3).json["message"], relay::msg::REFRESH_ENDED);
  EXPECT_EQ(relay->count("SELECT count(*) FROM refresh_tokens WHERE device = $1 AND NOT ended", {d.id}), 0);
  EXPECT_EQ(refresh("never issued").json["message"], relay::msg::UNKNOWN_REFRESH);

  // Another device's family is untouched; its unused token lasts 90 days and not a moment more.
  const Relay::Device e = relay->signup();
  // One second short of the limit the token still serves, and its successor's time runs from its
  // own issue.
  relay->clock.advance(relay::REFRESH_UNUSED_MS - 1000);
  const Relay::Reply late = refresh(e.refresh);
  ASSERT_EQ(late.status, 200);
  // Exactly the full limit later the successor is already refused, so the limit itself counts as
  // too late.
  relay->clock.advance(relay::REFRESH_UNUSED_MS);
  EXPECT_EQ(refresh(late.json["refresh_token"]).json["message"], relay::msg::REFRESH_EXPIRED);
}

TEST_F(RelayAccess, AnAccessTokenServesAnHourAndEachRequestMarksItsDeviceSeen) {
  const Relay::Device till = relay->till();
  // At 3599 seconds the token has one second left. One more second brings it to 3600 exactly, and
  // there it is refused.
  relay->clock.advance(1000LL * 3599);
  EXPECT_EQ(relay->rpc("register_shop", json::object(), till.access).status, 200);
  // The comparison is made in the database against the relay's clock, not the database's. Dividing
  // by 1000.0 keeps the milliseconds, and "t" is how PostgreSQL writes true.
  EXPECT_EQ(relay->db().exec("SELECT last_seen = to_timestamp($2::bigint / 1000.0) FROM devices WHERE id = $1",
                             {till.id, std::to_string(relay->clock.now())}).text(0, 0), "t");
  relay->clock.advance(1000);
  EXPECT_EQ(relay->rpc("register_shop", json::object(), till.access).json["message"], relay::msg::EXPIRED_TOKEN);
}

}  // namespace
}  // namespace kestro::relay_tests
