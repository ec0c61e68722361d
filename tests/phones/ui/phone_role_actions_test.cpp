// The phone role actions through the store: who may call them, what they answer with and without
// contract work, and the audit rows two of them leave.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/phones/ui/phones_module.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

class PhoneRoleActions : public SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    // The role actions are called through the store by name, so the phones module has to be in its
    // list beside the fixture's own.
    add(list, phones::phonesModule());
    return list;
  }
  // Contract work is switched by SQL on the business row, so the reload is needed for the store to
  // act on the new setting.
  void contracting(bool on) {
    t.db().run("UPDATE business SET contracting = ? WHERE id = 'biz'", {std::int64_t{on ? 1 : 0}});
    store->reloadContext();
  }
};

TEST_F(PhoneRoleActions, RolesAreSettledOfferedSetAndForgottenWithTheirAuditRows) {
  contracting(true);
  EXPECT_EQ(store->call("phoneRoles", json::array()), json::object());
  // The offer names no phone. It waits for the next unknown one to be settled, which is p1 below.
  store->call("offerPhoneRole", json::array({"owner"}));
  EXPECT_EQ(store->call("settlePhoneRoles", json::array({json::array({"p1"})})), json({{"p1", "owner"}}));
  // The offer is used up: the next new phone is a site phone.
  EXPECT_EQ(store->call("settlePhoneRoles", json::array({json::array({"p1", "p2"})})), json({{"p1", "owner"}, {"p2", "site"}}));
  store->call("setPhoneRole", json::array({"p2", "owner"}));
  // Setting a role overrides the settled one, so the two phones swap: p1 goes from owner to site
  // and p2 from site to owner.
  store->call("setPhoneRole", json::array({"p1", "site"}));
  EXPECT_EQ(store->call("phoneRoles", json::array()), json({{"p1", "site"}, {"p2", "owner"}}));
  store->call("forgetPhoneRole", json::array({"p1"}));
  EXPECT_EQ(store->call("phoneRoles", json::array()), json({{"p2", "owner"}}));

  const auto offered = auditOf("offerPhoneRole");
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].detail, "Showed a link code for the owner's phone");
  EXPECT_EQ(offered[0].category, "contracting");
  const auto set = auditOf("setPhoneRole");
  // Rows come in the order of the calls, so the first is p2 becoming the owner's phone and the
  // second p1 becoming a site phone.
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0].detail, "Made a linked phone the owner's phone");
  EXPECT_EQ(set[1].detail, "Made a linked phone a site phone: site notes only, no money");
  EXPECT_TRUE(auditOf("settlePhoneRoles").empty());
  EXPECT_TRUE(auditOf("forgetPhoneRole").empty());

  // An unknown role and an empty phone id are each refused by an exception, unlike a refused
  // estimate import, which answers with ok false.
  for (const json& bad : {json::array({"p1", "boss"}), json::array({"", "site"})}) {
    EXPECT_THROW(store->call("setPhoneRole", bad), std::exception) << bad;
  }
}

TEST_F(PhoneRoleActions, WithoutContractWorkEveryPhoneIsTheOwners) {
  contracting(false);
  EXPECT_EQ(store->call("settlePhoneRoles", json::array({json::array({"p1"})})), json({{"p1", "owner"}}));
  // The role is stored even though it has no effect yet: p1 still reads as owner until contract
  // work is switched on, and then as site.
  store->call("setPhoneRole", json::array({"p1", "site"}));
  EXPECT_EQ(store->call("phoneRoles", json::array()), json({{"p1", "owner"}}));
  contracting(true);
  EXPECT_EQ(store->call("phoneRoles", json::array()), json({{"p1", "site"}}));
}

TEST_F(PhoneRoleActions, OnlyThoseWhoKeepTheSettingsChangeRoles) {
  logInWith(*store, {"selling"});
  EXPECT_NE(refusal(*store, "setPhoneRole", json::array({"p1", "site"})), "");
  EXPECT_NE(refusal(*store, "offerPhoneRole", json::array({"site"})), "");
  EXPECT_NE(refusal(*store, "forgetPhoneRole", json::array({"p1"})), "");
  // An empty refusal means the call went through, so settling stays open to a login that may only
  // sell, while setting, offering and forgetting do not.
  EXPECT_EQ(refusal(*store, "settlePhoneRoles", json::array({json::array({"p1"})})), "");
}

}  // namespace
}  // namespace kestro::testing
