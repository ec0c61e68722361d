/*
 * Checks who may run an operation and where, on a counter's store, a desk session's store and a
 * store in desk mode that sends its calls on. GateTest registers handlers that touch nothing, so a
 * call ends either in their answer or in the NotAllowedHere thrown by the rule check, and the
 * tests compare its text. The person is put straight into the state instead of logging in. The
 * last two tests check the wording of refusals and the permission functions without a store.
 */
#include <gtest/gtest.h>

#include "app/state/operation_rules.h"
#include "tests/state/store_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;

// The refusal that names what is missing.
std::string needs(const std::string& what) {
  // The caller brings the quotation marks around a permission's label, because the management area
  // is named without them.
  return "This needs " + what + ", which your user account does not include. The owner can change that under Users.";
}

// Stand-ins for the handlers of other subsystems: they only say that they ran.
class GateTest : public testing::StoreTest {
 protected:
  // Under the rules these actions have in their modules.
  void testActions(ModuleBuilder& m) override {
    using namespace rules;
    // Ignores its arguments and the store, so this answer proves that the rule let the call
    // through.
    const auto ran = [](Store&, const json&) { return json{{"ran", true}}; };
    m.action({"checkout", selling(), read()}, ran);
    m.action({"saveFiscalDevice", counter(P("fiscal")), read()}, ran);
    m.action({"saveProduct", management(P("products")), read()}, ran);
    // Either of the two keys is enough here: a person with accounting but not estimates may list
    // projects, yet may not save one under the next rule.
    m.action({"listProjects", management(P("accounting", "estimates")), read()}, ran);
    m.action({"saveProject", management(P("estimates")), read()}, ran);
    m.action({"chartOfAccounts", management(P("accounting", "settings")), read()}, ran);
    m.serviceMethod({"repos.customerById", management(P("printA4")), read()},
                    [](data::DbHandle&, const json&, const StoreState&) { return json{{"ran", true}}; });
    // Answers an array, which outcome would give back as its dump, so the tests call this method
    // directly.
    m.serviceMethod({"repos.listAudit", management(P("settings")), read()},
                    [](data::DbHandle&, const json&, const StoreState&) { return json::array(); });
  }

  // The refusal text of a call, or "ran".
  std::string outcome(Store& s, const std::string& name) {
    // Only NotAllowedHere becomes text; another exception leaves this function and fails the test.
    try {
      json r = s.call(name);
      // The is_object check must come first, because value() throws on JSON that is not an object.
      return r.is_object() && r.value("ran", false) ? "ran" : r.dump();
    } catch (const NotAllowedHere& e) {
      EXPECT_EQ(e.operation(), name);
      return e.what();
    }
  }

  void withPerson(Store& s, data::Staff p) {
    // No PIN is checked and no login action runs.
    s.setState([&](StoreState& st) { st.currentStaff = std::move(p); });
  }

  data::Staff cashierWith(std::vector<std::string> keys) {
    // Works on a copy of the fixture's cashier. The key list then counts in place of what the role
    // allows.
    data::Staff p = person("cashier");
    p.permissions = std::move(keys);
    return p;
  }
};

// At the counter the place refuses nothing, but the person is held to the rule's permissions, a
// "counter" rule's as a "management" one's.
TEST_F(GateTest, TheCounterHoldsThePersonToTheRuleButNotToItsPlace) {
  // Nobody is logged in yet, and even checkout, whose rule names no permission, needs a person.
  for (const char* name : {"checkout", "saveProduct", "saveFiscalDevice"}) {
    EXPECT_EQ(outcome(*store, name), LOG_IN_FIRST);
  }
  withPerson(*store, person("cashier"));
  EXPECT_EQ(outcome(*store, "checkout"), "ran");
  EXPECT_EQ(outcome(*store, "saveProduct"), needs("the management area and \"Products, prices and exchange rates\""));
  EXPECT_EQ(outcome(*store, "saveFiscalDevice"), needs("the management area and \"Fiscalisation\""));
  withPerson(*store, cashierWith({"manage", "products"}));
  EXPECT_EQ(outcome(*store, "saveProduct"), "ran");
  // This person holds manage, so the area drops out of the sentence and only the missing
  // permission is named.
  EXPECT_EQ(outcome(*store, "saveFiscalDevice"), needs("\"Fiscalisation\""));
  withPerson(*store, person("owner"));
  for (const char* name : {"checkout", "saveProduct", "saveFiscalDevice"}) EXPECT_EQ(outcome(*store, name), "ran");
}

TEST_F(GateTest, ADeskRefusesByPlaceAndPermission) {
  Store& d = deskStore();
  // The place is checked before the person: with nobody logged in, these two are refused for the
  // desk, while saveProduct, which a desk may run, gets as far as asking for a login.
  EXPECT_EQ(outcome(d, "checkout"), SELLING_NOT_AT_DESK);
  EXPECT_EQ(outcome(d, "saveFiscalDevice"), COUNTER_NOT_AT_DESK);
  EXPECT_EQ(outcome(d, "saveProduct"), LOG_IN_FIRST);

  // login runs before anybody is logged in (and answers its own refusal).
  json answer = d.call("login", json::array({"nobody", "0000"}));
  EXPECT_EQ(answer["reason"], "Choose who you are first.");

  struct Case {
    std::string who;
    data::Staff person;
    std::string action;
    std::string expected;
  };
  // The first row holds the right permission but not the area, which has a sentence of its own.
  // The owner's checkout shows that no permission lifts a refusal by place.
  const std::vector<Case> cases = {
      {"cashier with products but not manage", cashierWith({"products"}), "saveProduct",
       std::string(NO_MANAGEMENT_AREA)},
      {"accounting only", cashierWith({"manage", "accounting"}), "listProjects", "ran"},
      {"accounting only", cashierWith({"manage", "accounting"}), "saveProject", needs("\"Estimates and quotations\"")},
      {"owner", person("owner"), "saveProject", "ran"},
      {"owner", person("owner"), "chartOfAccounts", "ran"},
      {"owner", person("owner"), "checkout", std::string(SELLING_NOT_AT_DESK)},
      {"manager", person("manager"), "saveStaff", needs("\"Business settings, users and backup\"")},
      {"cashier", person("cashier"), "listProjects",
       needs("the management area and one of \"Estimates and quotations\" or \"Journals, bank reconciliation and "
             "accounts\"")},
  };
  for (const auto& c : cases) {
    withPerson(d, c.person);
    EXPECT_EQ(outcome(d, c.action), c.expected) << c.who << " / " << c.action;
  }

}

TEST_F(GateTest, AnUnknownActionHasNoRuleAtADesk) {
  try {
    deskStore().call("dropTables");
    // FAIL records the failure and returns from the test without throwing, so the catch below
    // cannot swallow it.
    FAIL();
  } catch (const NotAllowedHere& e) {
    EXPECT_STREQ(e.what(), "dropTables has no rule saying where it may run, so a desk may not run it.");
  }
  // The counter has to throw as well, but its text is not compared.
  EXPECT_THROW(store->call("dropTables"), std::runtime_error);
}

TEST_F(GateTest, ServiceMethodsAreCheckedByTheirOwnRules) {
  Store& d = deskStore();
  withPerson(d, person("manager"));
  try {
    d.call("repos.listAudit");
    FAIL();
  } catch (const NotAllowedHere& e) {
    // A manager has the management area but not settings, so only the permission is named.
    EXPECT_EQ(e.what(), needs("\"Business settings, users and backup\""));
    EXPECT_EQ(e.operation(), "repos.listAudit");
  }
  // A method without a rule is refused in the counter's own store too.
  withPerson(*store, person("owner"));
  // Being the owner does not help: the method has no rule at all, so there is nothing to be
  // measured against.
  for (Store* s : {store.get(), &d}) {
    try {
      s->call("repos.insertAudit", json::array({json::object()}));
      FAIL();
    } catch (const NotAllowedHere& e) {
      EXPECT_EQ(e.what(), std::string("repos.insertAudit is not an operation a screen may use, so it was not run."));
    }
  }
  // The owner may read the trail at the desk; the answer is the rows.
  withPerson(d, person("owner"));
  EXPECT_TRUE(d.call("repos.listAudit").is_array());
}

TEST_F(GateTest, TheDeskModeStoreChecksBeforeItSends) {
  // A store without a context, put into desk mode with a callback that notes each call it is
  // given.
  auto deskMachine = makeStore(catalogue());
  std::vector<std::string> sent;
  deskMachine->enterDeskMode(
      [&](const std::string& name, const json&) {
        sent.push_back(name);
        return json{{"ran", true}};
      },
      {});
  EXPECT_EQ(outcome(*deskMachine, "checkout"), SELLING_NOT_AT_DESK);
  EXPECT_EQ(outcome(*deskMachine, "saveProduct"), LOG_IN_FIRST);
  EXPECT_THROW(deskMachine->call("repos.customerById", json::array({"c1"})), NotAllowedHere);
  withPerson(*deskMachine, person("owner"));
  EXPECT_EQ(outcome(*deskMachine, "saveProduct"), "ran");
  deskMachine->call("repos.customerById", json::array({"c1"}));
  // The three refused calls before the login left nothing here, so the check comes before the
  // sending; the two allowed ones arrived in order.
  EXPECT_EQ(sent, (std::vector<std::string>{"saveProduct", "repos.customerById"}));
  // With no context there is no local database, so the answers came from the callback.
  EXPECT_EQ(deskMachine->state()->ctx, nullptr);
}

TEST_F(GateTest, TheCounterMakesTheScreensChecksAgainForItsOwnActions) {
  // The Users screen is offered only to a person with `settings`; its save checks the same.
  EXPECT_EQ(outcome(*store, "saveStaff"), LOG_IN_FIRST);
  withPerson(*store, person("manager"));
  EXPECT_EQ(outcome(*store, "saveStaff"), needs("\"Business settings, users and backup\""));
  // This action and saveStaff are not among testActions; the store brings them itself, with their
  // own rules.
  EXPECT_EQ(outcome(*store, "deskLockoutNotices"), needs("\"Business settings, users and backup\""));
  withPerson(*store, person("owner"));
  EXPECT_TRUE(store->call("deskLockoutNotices").is_array());
}

// What is missing is named in the Users screen's order, the last of several joined by "or"; the
// area alone keeps its own sentence.
TEST(RefusalTextTest, NamesTheMissingPermissionsAsTheUsersScreenLabelsThem) {
  struct Case {
    data::PermissionMask asked;
    bool alsoTheArea;
    std::string expected;
  };
  using data::permissionBit;
  // The second row joins the bits as accounting, stock, estimates, but the text follows the label
  // order. In the third, MANAGE sits in the mask while alsoTheArea is false, and the area goes
  // unnamed.
  const Case cases[] = {
      {permissionBit("payroll"), false, needs("\"Payroll\"")},
      {static_cast<data::PermissionMask>(permissionBit("accounting") | permissionBit("stock") |
                                         permissionBit("estimates")),
       true,
       needs("the management area and one of \"Stock, receiving and expiry\", \"Estimates and quotations\" or "
             "\"Journals, bank reconciliation and accounts\"")},
      {static_cast<data::PermissionMask>(data::MANAGE | permissionBit("fiscal")), false, needs("\"Fiscalisation\"")},
      {data::MANAGE, true, std::string(NO_MANAGEMENT_AREA)},
  };
  for (const auto& c : cases) EXPECT_EQ(missingPermissionText(c.asked, c.alsoTheArea), c.expected) << c.asked;
}

TEST(PermissionsTest, RolesListsAndOwners) {
  // The code's own key list and the repository's are one list.
  ASSERT_EQ(data::PERMISSION_TEXTS.size(), data::PERMISSION_KEYS.size());
  // The sizes are asserted first because the loop indexes both lists; the keys must agree position
  // by position.
  for (std::size_t i = 0; i < data::PERMISSION_KEYS.size(); ++i) EXPECT_EQ(data::PERMISSION_TEXTS[i].key, data::PERMISSION_KEYS[i]);

  data::Staff manager;
  manager.role = "manager";
  // Without a list of its own a manager has the 13 keys of the role, with approve among them and
  // settings not.
  EXPECT_EQ(data::keysOf(data::permissionsOf(manager)).size(), 13u);
  EXPECT_FALSE(data::hasPermission(&manager, "settings"));
  EXPECT_TRUE(data::hasPermission(&manager, "approve"));
  // An own list replaces the role's keys and does not add to them, so approve is lost.
  manager.permissions = std::vector<std::string>{"manage", "stock"};
  EXPECT_FALSE(data::hasPermission(&manager, "approve"));
  EXPECT_TRUE(data::hasOwnPermissions(manager));

  data::Staff owner;
  owner.role = "owner";
  // An owner's list is ignored: settings is still held, and the list does not count as own
  // permissions.
  owner.permissions = std::vector<std::string>{"stock"};
  EXPECT_TRUE(data::hasPermission(&owner, "settings"));
  EXPECT_FALSE(data::hasOwnPermissions(owner));

  data::Staff cashier;
  EXPECT_EQ(data::permissionsOf(cashier), 0);
  // A null person, as when nobody is logged in, holds nothing.
  EXPECT_FALSE(data::hasPermission(nullptr, "manage"));
  // A key that is not in the list is refused even to an owner, so a misspelt key denies.
  EXPECT_FALSE(data::hasPermission(&owner, "noSuchKey"));
}

}  // namespace
}  // namespace kestro::state
