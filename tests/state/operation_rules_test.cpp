#include <gtest/gtest.h>

#include "app/state/action_catalogue.h"
#include "app/state/operation_rules.h"
#include "tests/state/store_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;

// Stand-ins for the handlers of other subsystems: they only say that they ran.
class GateTest : public testing::StoreTest {
 protected:
  std::shared_ptr<ActionRegistry> registry() override {
    auto r = StoreTest::registry();
    for (const char* name : {"checkout", "saveFiscalDevice", "saveProduct", "listProjects", "saveProject",
                             "chartOfAccounts"}) {
      r->add(name, [](Store&, const json&) { return json{{"ran", true}}; });
    }
    return r;
  }

  // The refusal text of a call, or "ran".
  std::string outcome(Store& s, const std::string& name) {
    try {
      json r = s.call(name);
      return r.is_object() && r.value("ran", false) ? "ran" : r.dump();
    } catch (const NotAllowedHere& e) {
      EXPECT_EQ(e.operation(), name);
      return e.what();
    }
  }

  void withPerson(Store& s, data::Staff p) {
    s.setState([&](StoreState& st) { st.currentStaff = std::move(p); });
  }

  data::Staff cashierWith(std::vector<std::string> keys) {
    data::Staff p = person("cashier");
    p.permissions = std::move(keys);
    return p;
  }
};

TEST_F(GateTest, TheCounterAdmitsEverythingOnceSomebodyIsLoggedIn) {
  for (const char* name : {"checkout", "saveProduct", "saveFiscalDevice"}) {
    EXPECT_EQ(outcome(*store, name), LOG_IN_FIRST);
  }
  withPerson(*store, person("cashier"));
  EXPECT_EQ(outcome(*store, "checkout"), "ran");
  EXPECT_EQ(outcome(*store, "saveProduct"), "ran");
  EXPECT_EQ(outcome(*store, "saveFiscalDevice"), "ran");
}

TEST_F(GateTest, ADeskRefusesByPlaceAndPermission) {
  Store& d = deskStore();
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
  const std::vector<Case> cases = {
      {"cashier with products but not manage", cashierWith({"products"}), "saveProduct",
       std::string(NO_MANAGEMENT_AREA)},
      {"accounting only", cashierWith({"manage", "accounting"}), "listProjects", "ran"},
      {"accounting only", cashierWith({"manage", "accounting"}), "saveProject", std::string(NOT_YOUR_PERMISSION)},
      {"owner", person("owner"), "saveProject", "ran"},
      {"owner", person("owner"), "chartOfAccounts", "ran"},
      {"owner", person("owner"), "checkout", std::string(SELLING_NOT_AT_DESK)},
      {"manager", person("manager"), "saveStaff", std::string(NOT_YOUR_PERMISSION)},
  };
  for (const auto& c : cases) {
    withPerson(d, c.person);
    EXPECT_EQ(outcome(d, c.action), c.expected) << c.who << " / " << c.action;
  }

  // Every "management" rule admits the owner.
  withPerson(d, person("owner"));
  for (const auto& e : actionCatalogue()) {
    if (e.rule.place == Place::Management) {
      EXPECT_EQ(whyNotAllowed(e.name, &e.rule, *d.state()), std::nullopt) << e.name;
    }
  }
}

TEST_F(GateTest, AnUnknownActionHasNoRuleAtADesk) {
  try {
    deskStore().call("dropTables");
    FAIL();
  } catch (const NotAllowedHere& e) {
    EXPECT_STREQ(e.what(), "dropTables has no rule saying where it may run, so a desk may not run it.");
  }
  EXPECT_THROW(store->call("dropTables"), std::runtime_error);
}

TEST_F(GateTest, ServiceMethodsAreCheckedByTheirOwnRules) {
  Store& d = deskStore();
  withPerson(d, person("manager"));
  try {
    d.call("repos.listAudit");
    FAIL();
  } catch (const NotAllowedHere& e) {
    EXPECT_EQ(e.what(), std::string(NOT_YOUR_PERMISSION));
    EXPECT_EQ(e.operation(), "repos.listAudit");
  }
  // A method without a rule is refused in the counter's own store too.
  withPerson(*store, person("owner"));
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
  auto deskMachine = makeStore(registry());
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
  EXPECT_EQ(sent, (std::vector<std::string>{"saveProduct", "repos.customerById"}));
  EXPECT_EQ(deskMachine->state()->ctx, nullptr);
}

TEST_F(GateTest, TheCounterMakesTheScreensChecksAgainForItsOwnActions) {
  // The Users screen is offered only to a person with `settings`; its save checks the same.
  EXPECT_EQ(outcome(*store, "saveStaff"), LOG_IN_FIRST);
  withPerson(*store, person("manager"));
  EXPECT_EQ(outcome(*store, "saveStaff"), NOT_YOUR_PERMISSION);
  EXPECT_EQ(outcome(*store, "deskLockoutNotices"), NOT_YOUR_PERMISSION);
  withPerson(*store, person("owner"));
  EXPECT_TRUE(store->call("deskLockoutNotices").is_array());
}

// The table holds every action and service method exactly once, each with its rule and its
// audit entry, in the numbers the design gives; every handler is registered under one of them.
TEST(ActionCatalogueTest, IsCompleteAndEveryRegisteredHandlerHasARuleAndAnAuditEntry) {
  EXPECT_EQ(actionCatalogue().size(), 358u);
  EXPECT_EQ(OPERATION_RULES.size(), 358u);
  EXPECT_EQ(AUDIT_CATALOGUE.size(), 358u);
  EXPECT_EQ(serviceCatalogue().size(), 51u);
  EXPECT_EQ(SERVICE_OPERATION_RULES.size(), 51u);

  std::map<Place, int> places;
  std::map<AuditKind, int> kinds;
  std::map<int, int> bySubsystem;
  std::set<std::string_view> names;
  for (const auto& e : actionCatalogue()) {
    EXPECT_TRUE(names.insert(e.name).second) << e.name << " twice";
    EXPECT_EQ(findAction(e.name), &e);
    ++places[e.rule.place];
    ++kinds[e.audit.kind];
    ++bySubsystem[e.subsystem];
    if (e.audit.recorded()) {
      EXPECT_FALSE(e.audit.label.empty()) << e.name;
      EXPECT_TRUE(std::any_of(AUDIT_CATEGORIES.begin(), AUDIT_CATEGORIES.end(),
                              [&](const auto& c) { return c.key == e.audit.category; }))
          << e.name;
    }
    if (e.audit.entity.present()) {
      EXPECT_TRUE(std::find(data::AUDITED_TABLES.begin(), data::AUDITED_TABLES.end(), e.audit.entity.table) !=
                  data::AUDITED_TABLES.end())
          << e.name;
    }
  }
  EXPECT_EQ(places[Place::Selling], 47);
  EXPECT_EQ(places[Place::Anywhere], 14);
  EXPECT_EQ(places[Place::Counter], 57);
  EXPECT_EQ(places[Place::Management], 240);
  EXPECT_EQ(kinds[AuditKind::Cart], 9);
  EXPECT_EQ(kinds[AuditKind::Self] + kinds[AuditKind::Record] + kinds[AuditKind::Read] + kinds[AuditKind::Cart], 358);
  EXPECT_EQ((std::map<int, int>{{4, 10}, {5, 19}, {6, 21}, {7, 48}, {8, 41}, {9, 23}, {10, 36}, {11, 11},
                                {12, 19}, {13, 61}, {14, 32}, {15, 37}}),
            bySubsystem);

  int recordedServices = 0;
  for (const auto& e : serviceCatalogue()) recordedServices += e.audit.recorded() ? 1 : 0;
  EXPECT_EQ(recordedServices, 11);

  // The cart steps leave no row.
  for (const char* step : {"addToCart", "setQty", "setTakeaway", "setDiscount", "setPrice", "removeFromCart",
                           "clearCart", "setSaleCustomer", "setInvoiceCurrency"}) {
    EXPECT_EQ(AUDIT_CATALOGUE.find(step)->kind, AuditKind::Cart) << step;
  }

  for (const auto& name : storeActionRegistry()->names()) {
    EXPECT_NE(OPERATION_RULES.find(name), nullptr) << name;
    EXPECT_NE(AUDIT_CATALOGUE.find(name), nullptr) << name;
  }
  for (const auto& name : builtInServiceMethods().names()) {
    EXPECT_NE(SERVICE_OPERATION_RULES.find(name), nullptr) << name;
  }
  ActionRegistry r;
  EXPECT_THROW(r.add("notAnAction", [](Store&, const json&) { return json(); }), std::logic_error);
  r.add("checkout", [](Store&, const json&) { return json(); });
  EXPECT_THROW(r.add("checkout", [](Store&, const json&) { return json(); }), std::logic_error);
}

TEST(PermissionsTest, RolesListsAndOwners) {
  // The code's own key list and the repository's are one list.
  ASSERT_EQ(PERMISSION_TEXTS.size(), PERMISSION_KEYS.size());
  for (std::size_t i = 0; i < PERMISSION_KEYS.size(); ++i) EXPECT_EQ(PERMISSION_TEXTS[i].key, PERMISSION_KEYS[i]);

  data::Staff manager;
  manager.role = "manager";
  EXPECT_EQ(keysOf(permissionsOf(manager)).size(), 13u);
  EXPECT_FALSE(hasPermission(&manager, "settings"));
  EXPECT_TRUE(hasPermission(&manager, "approve"));
  manager.permissions = std::vector<std::string>{"manage", "stock"};
  EXPECT_FALSE(hasPermission(&manager, "approve"));
  EXPECT_TRUE(hasOwnPermissions(manager));

  data::Staff owner;
  owner.role = "owner";
  owner.permissions = std::vector<std::string>{"stock"};
  EXPECT_TRUE(hasPermission(&owner, "settings"));
  EXPECT_FALSE(hasOwnPermissions(owner));

  data::Staff cashier;
  EXPECT_EQ(permissionsOf(cashier), 0);
  EXPECT_FALSE(hasPermission(nullptr, "manage"));
  EXPECT_FALSE(hasPermission(&owner, "noSuchKey"));
}

}  // namespace
}  // namespace kestro::state
