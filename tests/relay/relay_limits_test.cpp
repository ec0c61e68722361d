// The relay's limits over the real service: the package cap, the rates by address and by device,
// and the cap on what waits for one receiver.
#include <gtest/gtest.h>
#include <httplib.h>

#include "relay/messages.h"
#include "tests/relay/relay_test_support.h"

namespace kestro::relay_tests {
namespace {

// Sets small limits through the fixture's limits() and then sends just enough requests to reach
// each one. The first fixture lifts the rates, so only the caps on size and on waiting packages
// can refuse; the second sets small rate buckets instead. The expected counts include the requests
// made by the set-up helpers, so a change in what those send shifts the numbers.
class RelayLimitsTest : public RelayTest {
 protected:
  relay::RelayLimits limits() const override {
    // Starts from unlimited rates so that a 429 in these tests can only mean a full receiver.
    relay::RelayLimits l = testing::unlimitedRates();
    l.maxWaitingPerReceiver = 3;
    l.maxListBytes = 1024;
    return l;
  }
};

TEST_F(RelayLimitsTest, APackageOverFourMebibytesIsRefusedBeforeItIsStored) {
  const Relay::Device till = relay->till();
  const std::string shop = relay->shop(till);
  const Relay::Device phone = relay->phone();
  relay->link(till, shop, phone);
  struct Case {
    const char* name;
    std::size_t bytes;
    long status;
  };
  // The accepted size comes last, so the single package counted afterwards is that one, at 4 << 20
  // = 4194304 bytes. One byte more is refused.
  const std::vector<Case> cases = {
      {"5 MiB, refused on its declared length", 5u << 20, 413},
      {"one byte over 4 MiB, refused on the body", (4u << 20) + 1, 413},
      {"exactly 4 MiB", 4u << 20, 200},
  };
  for (const auto& c : cases) {
    // The sequence number is the same each time, so a refused package must not use it up.
    const Relay::Reply r = relay->send(phone, shop, till.id, "estimate", 1, std::string(c.bytes, 'A'));
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 413) {
      EXPECT_EQ(r.json["message"], relay::msg::TOO_LARGE) << c.name;
    }
  }
  EXPECT_EQ(relay->count("SELECT count(*) FROM packages"), 1);
  EXPECT_EQ(relay->count("SELECT octet_length(body) FROM packages"), 4 << 20);
}

TEST_F(RelayLimitsTest, TheWaitingPackagesOfOneReceiverAreCapped) {
  const Relay::Device till = relay->till();
  const std::string shop = relay->shop(till);
  const Relay::Device phone = relay->phone();
  const Relay::Device second = relay->phone("Second");
  relay->link(till, shop, phone);
  relay->link(till, shop, second);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(relay->send(phone, shop, till.id, "site", i).status, 200);
  // The first phone filled the till's 3 places, yet the second phone is refused: the cap counts
  // what waits for the receiver, whoever sent it.
  const Relay::Reply full = relay->send(second, shop, till.id, "site", 1);
  EXPECT_EQ(full.status, 429);
  EXPECT_EQ(full.json["message"], relay::msg::RECEIVER_FULL);
  // Another receiver is not held up, and a package taken makes room.
  EXPECT_EQ(relay->send(till, shop, phone.id, "receipt", 1).status, 200);
  const std::string first = relay->db().exec("SELECT id FROM packages WHERE to_device = $1 ORDER BY n LIMIT 1", {till.id}).text(0, 0);
  // Deleting as the till brings the waiting packages from 3 down to 2, which leaves one place.
  ASSERT_EQ(relay->call("DELETE", "/rest/v1/packages?id=eq." + first, std::nullopt, till.access).status, 204);
  EXPECT_EQ(relay->send(second, shop, till.id, "site", 1).status, 200);
}

TEST_F(RelayLimitsTest, AnAnswerWithBodiesStopsAtItsByteBudgetAndTheRestWaitsForTheNext) {
  const Relay::Device till = relay->till();
  const std::string shop = relay->shop(till);
  const Relay::Device phone = relay->phone();
  relay->link(till, shop, phone);
  // 2000 bytes are more than the whole budget of 1024, and the two that follow are 600 each.
  ASSERT_EQ(relay->send(phone, shop, till.id, "site", 1, std::string(2000, 'A')).status, 200);
  for (int seq = 2; seq <= 3; ++seq) ASSERT_EQ(relay->send(phone, shop, till.id, "site", seq, std::string(600, 'A')).status, 200);
  auto list = [&](const std::string& select) {
    return relay->call("GET", "/rest/v1/packages?select=" + select + "&order=created_at.asc", std::nullopt, till.access).json;
  };
  // The first alone passes the budget: it is answered by itself, never held back for ever.
  ASSERT_EQ(list("id,seq,body").size(), 1u);
  // Without bodies the budget does not cut the list, so all three come.
  EXPECT_EQ(list("id,seq").size(), 3u);
  const std::string first = list("id")[0]["id"];
  ASSERT_EQ(relay->call("DELETE", "/rest/v1/packages?id=eq." + first, std::nullopt, till.access).status, 204);
  const json next = list("seq,body");
  // Together the two bodies make 1200 bytes, over 1024, and both are still expected in one answer,
  // so the budget is not a strict ceiling on the sum.
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[1]["seq"], 3);
}

class RelayRatesTest : public RelayTest {
 protected:
  relay::RelayLimits limits() const override {
    relay::RelayLimits l;
    // A bucket starts with its burst and refills at 60 a minute, one a second: 12 at once for an
    // address, 4 for a device.
    l.addressPerMinute = 60;
    l.addressBurst = 12;
    l.devicePerMinute = 60;
    l.deviceBurst = 4;
    return l;
  }
};

// A request from a chosen loopback address (the host's engine always uses the system's own).
long healthFrom(const Relay& relay, const std::string& address) {
  httplib::SSLClient client("127.0.0.1", relay.port());
  client.enable_server_certificate_verification(false);
  // Binds the outgoing socket to this address, which is the one the relay sees and counts against.
  client.set_interface(address);
  auto res = client.Get("/health", {{"apikey", testing::RELAY_CLIENT_KEY}});
  // With no answer at all the result is -1, which cannot be mistaken for an HTTP status.
  return res ? res->status : -1;
}

TEST_F(RelayRatesTest, AFloodFromOneAddressIsRefusedWhileAnotherIsStillAnswered) {
  const Relay::Device till = relay->till();  // 2 requests from 127.0.0.1
  std::vector<long> statuses;
  for (int i = 0; i < 14; ++i) statuses.push_back(healthFrom(*relay, "127.0.0.1"));
  // The burst of 12 less the 2 already used leaves 10, so the last 4 of the 14 are refused.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 10);
  EXPECT_EQ(statuses.back(), 429);
  // Another path from the same address is refused too, so the bucket belongs to the address and
  // not to the path.
  const Relay::Reply refused = relay->call("POST", "/auth/v1/signup", json::object());
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.json["message"], relay::msg::TOO_MANY_FROM_ADDRESS);
  EXPECT_EQ(healthFrom(*relay, "127.0.0.2"), 200);
  // The bucket fills again with time.
  relay->clock.advance(60000);
  EXPECT_EQ(healthFrom(*relay, "127.0.0.1"), 200);
}

TEST_F(RelayRatesTest, OneDeviceMayNotUseUpTheRelay) {
  const Relay::Device till = relay->till();  // its first request
  long last = 0;
  // With one request already made, the burst of 4 leaves 3, and the fourth call here is refused.
  for (int i = 0; i < 4; ++i) last = relay->rpc("register_shop", json::object(), till.access).status;
  EXPECT_EQ(last, 429);
  EXPECT_EQ(relay->rpc("register_shop", json::object(), till.access).json["message"], relay::msg::TOO_MANY_FROM_DEVICE);
  // The address has made 7 requests by now and makes 3 more below, within its burst of 12, so only
  // the device's limit is in play.
  const Relay::Device other = relay->till("Other");
  EXPECT_EQ(relay->rpc("register_shop", json::object(), other.access).status, 200);
}

}  // namespace
}  // namespace kestro::relay_tests
