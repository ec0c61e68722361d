// The store's relay actions over a host that records each command it is asked for: what each
// passes on, the role a link code offers first, the role an unlinking forgets, and their audit
// rows; without a host the reads answer nothing and the rest say why.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/phones/relay_host_bridge.h"
#include "app/phones/ui/phones_module.h"
#include "app/port/host_port.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// The same pair of stores as a test needs for both sides: store without a host, and hosted with
// contract work switched on, so that owner's and site roles both apply. Setting failing makes
// every later host command throw.
class RelayActions : public SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, phones::phonesModule());
    return list;
  }
  void SetUp() override {
    SubsystemActionsTest::SetUp();
    state::StoreOptions options;
    options.catalogue = catalogue();
    options.clock = &clock;
    options.schedule = [](std::int64_t, std::function<void()>) {};
    options.host = std::make_shared<port::CommandPort>([this](const std::string& name, const json& args) {
      calls.push_back({name, args});
      // The command is recorded before it throws, so calls holds refused commands too.
      if (failing) throw std::runtime_error(*failing);
      return answers.count(name) ? answers[name] : json(nullptr);
    });
    hosted = std::make_unique<state::Store>(std::move(options));
    hosted->setState([&](state::StoreState& s) {
      s.ctx = counterCtx;
      s.ready = true;
    });
    hosted->reloadContext();
    logIn(*hosted, "owner");
    t.db().run("UPDATE business SET contracting = 1 WHERE id = 'biz'");
    hosted->reloadContext();
  }
  void TearDown() override {
    // The store is dropped while calls, answers and failing, which its host uses, are still there,
    // and before the base takes down the clock it points to.
    hosted.reset();
    SubsystemActionsTest::TearDown();
  }

  std::unique_ptr<state::Store> hosted;
  std::vector<std::pair<std::string, json>> calls;
  std::map<std::string, json> answers;
  std::optional<std::string> failing;
};

TEST_F(RelayActions, WithoutAHostReadsAnswerNothingAndTheRestSayWhy) {
  EXPECT_EQ(store->call("relayStatus", json::array()), nullptr);
  EXPECT_EQ(store->call("relayPhones", json::array()), json::array());
  // These four would change something or need a code from the relay, so they throw with one shared
  // text. The two reads above answer null and an empty list instead.
  for (const auto& [action, args] : std::vector<std::pair<std::string, json>>{
           {"relayJoin", json::array()}, {"relaySetEnabled", json::array({true})}, {"relayLinkCode", json::array({"owner"})},
           {"relayUnlink", json::array({"p1", "Tendai"})}}) {
    try {
      store->call(action, args);
      ADD_FAILURE() << action;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), phones::NO_BRIDGE) << action;
    }
  }
  // The link code fails before its role offer is kept, so a refused code leaves no role waiting
  // for the next phone.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM relay_link_role"), 0);
}

TEST_F(RelayActions, EachPassesItsCommandOnWithTheRoleWorkAroundIt) {
  answers["relay_status"] = {{"enabled", true}};
  answers["relay_link_code"] = R"({"c":"x"})";
  answers["relay_phones"] = json::array({{{"id", "p1"}}});
  EXPECT_EQ(hosted->call("relayStatus", json::array()), json({{"enabled", true}}));
  hosted->call("relayJoin", json::array());
  hosted->call("relaySetEnabled", json::array({false}));
  EXPECT_EQ(hosted->call("relayLinkCode", json::array({"site"})), R"({"c":"x"})");
  EXPECT_EQ(hosted->call("relayPhones", json::array()), json::array({{{"id", "p1"}}}));
  hosted->call("setPhoneRole", json::array({"p1", "owner"}));
  hosted->call("relayUnlink", json::array({"p1", "Tendai's phone"}));

  // Eight actions have no more than six host commands between them here, because setPhoneRole
  // works on the till's own tables. The indexes below follow the order of the calls that did reach
  // the host.
  ASSERT_EQ(calls.size(), 6u);
  // Without a trading name the till joins under the business's name.
  EXPECT_EQ(calls[1], std::make_pair(std::string("relay_join"), json({{"label", "Chipo's Hardware"}})));
  EXPECT_EQ(calls[2].second, json({{"on", false}}));
  EXPECT_EQ(calls[3].first, "relay_link_code");
  EXPECT_EQ(calls[5], std::make_pair(std::string("relay_unlink"), json({{"phone", "p1"}})));
  // The code offered its role first; the unlinking forgot the phone's.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM relay_link_role WHERE role = 'site'"), 1);
  // setPhoneRole had stored one row for p1, and the unlinking removed it.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM relay_phone_role"), 0);

  EXPECT_EQ(auditOf("relayJoin").at(0).detail, "Joined the Kestro relay as this shop's till, and switched Phones and pulse on");
  EXPECT_EQ(auditOf("relaySetEnabled").at(0).detail, "Switched Phones and pulse off");
  EXPECT_EQ(auditOf("relayLinkCode").at(0).detail, "Showed a one-time code for linking a phone to this shop");
  // One link code leaves two audit rows, one for showing the code and one for the role offered
  // with it. Reads leave none, as the last two checks show.
  EXPECT_EQ(auditOf("offerPhoneRole").at(0).detail, "Showed a link code for a site phone");
  EXPECT_EQ(auditOf("relayUnlink").at(0).detail, "Unlinked Tendai's phone from this shop");
  EXPECT_TRUE(auditOf("relayStatus").empty());
  EXPECT_TRUE(auditOf("relayPhones").empty());
}

TEST_F(RelayActions, ARefusedUnlinkKeepsThePhonesRoleAndATradingNameIsJoinedTrimmed) {
  t.db().run("UPDATE business SET trading_name = '  Chipo Tools  ' WHERE id = 'biz'");
  hosted->reloadContext();
  hosted->call("relayJoin", json::array());
  // The trading name takes the place of the business's name, and the spaces at both ends are cut
  // before the host sees it.
  EXPECT_EQ(calls.back().second, json({{"label", "Chipo Tools"}}));

  hosted->call("setPhoneRole", json::array({"p1", "site"}));
  // From here the host refuses everything. The action has to pass its message on unchanged and
  // keep the phone's role, since a phone still linked still needs one.
  failing = "This shop is not on the relay.";
  try {
    hosted->call("relayUnlink", json::array({"p1"}));
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "This shop is not on the relay.");
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM relay_phone_role"), 1);
  failing.reset();
  // Called without a label, the unlinking succeeds once the host answers again, and the audit row
  // says "a phone" in place of a name.
  hosted->call("relayUnlink", json::array({"p1"}));
  EXPECT_EQ(auditOf("relayUnlink").back().detail, "Unlinked a phone from this shop");
}

}  // namespace
}  // namespace kestro::testing

namespace kestro::phones {
namespace {

TEST(PhoneLinkHostBridge, CallsTheLinkCommandsByNameAndIsNoneWithoutAHost) {
  // A null host gives an empty bridge, which tests as false. Callers can tell from that alone that
  // there is nothing to ask.
  EXPECT_FALSE(phoneLinkHostBridge(nullptr));
  EXPECT_FALSE(relayHostBridge(nullptr));
  std::vector<std::pair<std::string, nlohmann::json>> calls;
  port::CommandPort host([&](const std::string& name, const nlohmann::json& args) {
    calls.push_back({name, args});
    return nlohmann::json(nullptr);
  });
  auto bridge = phoneLinkHostBridge(&host);
  ASSERT_TRUE(bridge);
  bridge->offer("{}", "Chipo's");
  bridge->status();
  bridge->stop();
  // Each bridge method sends one command, in the order called, and the offer's two arguments
  // travel under the names profile and business.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], std::make_pair(std::string("phone_link_offer"), nlohmann::json({{"profile", "{}"}, {"business", "Chipo's"}})));
  EXPECT_EQ(calls[1].first, "phone_link_status");
  EXPECT_EQ(calls[2].first, "phone_link_stop");
}

}  // namespace
}  // namespace kestro::phones
