// The whole road of a desk's request on the counter, over real TLS on 127.0.0.1: the host's
// listener, the forwarding to the desk bridge and its reply, and the store answering.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "tests/desk/desk_counter_harness.h"
#include "tests/desk/desk_tls_client.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

class DeskOverTls : public ::testing::Test {
 protected:
  void SetUp() override {
    counter.turnOn();
    desk = std::make_unique<DeskTlsClient>(counter.port, counter.fingerprint);
  }
  void pair(const std::string& name = "Back office") {
    ASSERT_TRUE(desk->pair(counter.showCode(), name, counter.fingerprint));
  }
  DeskCounterHarness counter;
  std::unique_ptr<DeskTlsClient> desk;
};

TEST_F(DeskOverTls, ADeskPairsLogsInAndWorksAsItsPerson) {
  pair();
  // The bridge recorded it, and the host lets it in at once.
  const json view = counter.store().call("deskServiceView");
  ASSERT_EQ(view["desks"].size(), 1u);
  EXPECT_EQ(view["desks"][0]["id"], desk->deskId);
  EXPECT_EQ(view["desks"][0]["name"], "Back office");
  EXPECT_EQ(view["pairingOpen"], false);

  const json people = desk->call("p1", nullptr, "people");
  ASSERT_EQ(people["ok"], true) << people.dump();
  EXPECT_EQ(people["value"]["people"].size(), 2u);

  const json login = desk->call("l1", nullptr, "login", {"manager", DeskCounterHarness::MANAGER_PIN_TEXT});
  ASSERT_EQ(login["ok"], true) << login.dump();
  const json session = login["session"];
  EXPECT_EQ(session.get<std::string>().size(), 64u);

  const json context = desk->call("c1", session, "context");
  ASSERT_EQ(context["ok"], true);
  EXPECT_EQ(context["value"]["currentStaff"]["id"], "manager");
  EXPECT_FALSE(context["value"]["currentStaff"].contains("pin_hash"));
  EXPECT_FALSE(context.dump().find("pin_hash") != std::string::npos);

  // A retry of the same request id gets the same answer: the stored one, or (when the read's
  // record is still waiting to be written) the same read made again, moments later.
  const auto first = desk->request(json{{"requestId", "c2"}, {"session", session}, {"op", "action:stockOnHand"}}.dump());
  const auto again = desk->request(json{{"requestId", "c2"}, {"session", session}, {"op", "action:stockOnHand"}}.dump());
  EXPECT_EQ(first.status, 200);
  const auto withoutTime = [](const std::string& body) {
    json j = json::parse(body);
    if (j.contains("value") && j["value"].is_object()) j["value"].erase("at");
    return j;
  };
  EXPECT_EQ(withoutTime(first.body), withoutTime(again.body));

  // Removed at the counter: the host refuses it before the bridge is asked.
  counter.store().call("removeDesk", json::array({desk->deskId}));
  EXPECT_EQ(desk->call("m1", session, "mark")["status"], 401);
}

TEST_F(DeskOverTls, MalformedEnvelopesAreEachAnsweredAndTheCounterCarriesOn) {
  pair();
  const json login = desk->call("l1", nullptr, "login", {"manager", DeskCounterHarness::MANAGER_PIN_TEXT});
  ASSERT_EQ(login["ok"], true);
  const std::string session = login["session"];

  std::vector<std::string> bodies = {
      "",
      "null",
      "[]",
      "{}",
      "{\"requestId\":\"x\"",
      R"({"requestId":null,"op":"people"})",
      R"({"requestId":"a","op":17})",
      R"({"requestId":"b","op":"action:","session":")" + session + R"("})",
      R"({"requestId":"c","op":"operation:","session":")" + session + R"("})",
      R"({"requestId":"d","op":"operation:repos","session":")" + session + R"("})",
      R"({"requestId":"e","op":"action:saveProduct","args":"not a list","session":")" + session + R"("})",
      R"({"requestId":"f","op":"action:saveProduct","args":[{"$wire":"map","v":[[1]]}],"session":")" + session + R"("})",
      R"({"requestId":"g","op":"login","args":[{"$wire":"date","v":5},[]]})",
      R"({"requestId":"h","op":"context","session":42})",
  };
  // Nested far deeper than any answer the counter would decode.
  bodies.push_back(R"({"requestId":"i","op":"people","args":)" + std::string(5000, '[') + std::string(5000, ']') + "}");
  // Random bytes and random cuts of a real envelope, the same ones every run.
  std::mt19937 random(26);
  const std::string real = json{{"requestId", "r"}, {"session", session}, {"op", "action:stockOnHand"}, {"args", json::array()}}.dump();
  for (int i = 0; i < 40; ++i) {
    std::string b = real.substr(0, random() % real.size());
    for (int j = 0; j < 3; ++j) b.insert(b.begin() + static_cast<long>(random() % (b.size() + 1)), static_cast<char>(random() % 128));
    bodies.push_back(b);
  }
  for (const auto& body : bodies) {
    const auto r = desk->request(body);
    // Every one is answered: a refusal the desk can read, or "A request must be text.".
    ASSERT_TRUE(r.status == 200 || r.status == 400) << r.status << " for " << body;
    if (r.status == 200) {
      const json answer = json::parse(r.body);
      EXPECT_TRUE(answer.contains("ok")) << body;
    }
  }
  // And the counter still answers properly.
  EXPECT_EQ(desk->call("after", session, "mark")["ok"], true);
}

TEST_F(DeskOverTls, ManyDesksAtOnceAreEachAnsweredExactlyOnce) {
  constexpr int desks = 8, each = 20;
  std::vector<std::unique_ptr<DeskTlsClient>> clients;
  std::vector<std::string> sessions;
  for (int d = 0; d < desks; ++d) {
    clients.push_back(std::make_unique<DeskTlsClient>(counter.port, counter.fingerprint));
    ASSERT_TRUE(clients.back()->pair(counter.showCode(), "Desk " + std::to_string(d), counter.fingerprint));
    const json login = clients.back()->call("l", nullptr, "login", {"manager", DeskCounterHarness::MANAGER_PIN_TEXT});
    ASSERT_EQ(login["ok"], true);
    sessions.push_back(login["session"].get<std::string>());
  }
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int d = 0; d < desks; ++d) {
    threads.emplace_back([&, d] {
      for (int i = 0; i < each; ++i) {
        if (clients[d]->call("q" + std::to_string(i), sessions[d], "action:stockOnHand")["ok"] == true) ++answered;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), desks * each);
  desk::attachedDeskService()->flush();
  EXPECT_EQ(counter.db().queryOne("SELECT COUNT(*) AS n FROM desk_request", {})->integer("n"), desks * each);
}

}  // namespace
}  // namespace kestro::testing
