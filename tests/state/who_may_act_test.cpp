// Who may act at the counter: with nobody logged in only the start-up, the role choice, the
// set-up and logging in run; a cashier is kept out of the management area's actions and
// service methods; and a free-form entry names an approver only from the approver's own PIN.
#include <gtest/gtest.h>

#include <map>

#include "app/shell/shell_module.h"
#include "app/state/login.h"
#include "app/state/persons_call.h"
#include "app/state/rules.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;
using testing::CASHIER_PIN;
using testing::MANAGER_PIN;

class WhoMayActTest : public testing::SubsystemActionsTest {
 protected:
  // The audit trail's service methods are the shell's.
  std::vector<const Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, shell::shellModule());
    return list;
  }
  void SetUp() override {
    SubsystemActionsTest::SetUp();
    store->setState([](StoreState& s) { s.currentStaff.reset(); });
  }

  // What the calls of the table below may have written.
  std::int64_t written() {
    return count("SELECT (SELECT COUNT(*) FROM audit_log) + (SELECT COUNT(*) FROM customer) + "
                 "(SELECT COUNT(*) FROM product) AS n");
  }

  struct Case {
    std::string name;
    json args;
  };
  // A management read and write of each kind, the audit trail, and an entry naming an approver.
  std::vector<Case> managementCalls() {
    const json customer = {{"name", "Tatenda Builders"}, {"phone", "0772 000 111"}};
    const json product = {{"id", "p1"}, {"name", "Cement"}, {"sku", "CEM"}, {"unit", "bag"}};
    return {
        {"repos.listAudit", json::array({50})},
        {"repos.searchAudit", json::array({json::object()})},
        {"saveCustomer", json::array({customer})},
        {"saveProduct", json::array({product, 1000, 0})},
        {"stockOnHand", json::array()},
    };
  }
};

TEST_F(WhoMayActTest, WithNobodyLoggedInOnlyTheWayToALoginRuns) {
  std::vector<Case> cases = managementCalls();
  cases.push_back({"logAudit", json::array({{{"action", "price_override"}, {"approvedById", "owner"}}})});
  cases.push_back({"logAudit", json::array({{{"action", "config_change"}, {"detail", "x"}}})});
  cases.push_back({"repos.upsertCustomer", json::array({{{"name", "Walk-in"}}})});
  cases.push_back({"repos.listCustomers", json::array()});
  cases.push_back({"verifyManager", json::array({MANAGER_PIN})});
  cases.push_back({"reloadContext", json::array()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(*store, c.name, c.args), "Log in first.");
  }
  EXPECT_EQ(written(), 0);
  EXPECT_TRUE(store->state()->pinTries.empty());  // no PIN was even checked

  // The way in: logging in (and out) runs, and then so does the rest.
  EXPECT_EQ(refusal(*store, "logout", json::array()), "");
  EXPECT_EQ(store->call("login", json::array({"owner", testing::OWNER_PIN})), (json{{"ok", true}}));
  EXPECT_EQ(refusal(*store, "repos.listAudit", json::array({50})), "");
}

// An action may still call others while it runs, and the program's own timed work runs with
// nobody logged in.
TEST_F(WhoMayActTest, TheProgramsOwnCallsAreNotAPersons) {
  EXPECT_NO_THROW(store->call("reloadContext", json::array(), Caller::Program));
  EXPECT_EQ(refusal(*store, "reloadContext", json::array()), "Log in first.");
}

// An action that takes on trust what only the program may say asks who asked for it.
class AskedByPersonTest : public WhoMayActTest {
 protected:
  void testActions(ModuleBuilder& m) override {
    using namespace rules;
    m.action({"whoAsked", anywhere(), read()}, [](Store&, const json&) { return json(askedByPerson("whoAsked")); });
    m.action({"askOnMyBehalf", anywhere(), read()}, [](Store& s, const json&) { return s.call("whoAsked"); });
  }
};

TEST_F(AskedByPersonTest, OnlyAPersonsOwnCallOfThatActionIsTheirs) {
  logIn(*store, "owner");
  EXPECT_EQ(store->call("whoAsked"), true);
  EXPECT_EQ(store->call("whoAsked", json::array(), Caller::Program), false);
  EXPECT_EQ(store->call("askOnMyBehalf"), false);
  EXPECT_FALSE(askedByPerson("whoAsked"));
  EXPECT_FALSE(askedByPerson(""));
}

TEST_F(WhoMayActTest, ACashierIsKeptOutOfTheManagementArea) {
  logIn(*store, "cashier");
  // Each refusal names what the call needs, as the Users screen labels it.
  const auto needs = [](const std::string& what) {
    return "This needs the management area and \"" + what +
           "\", which your user account does not include. The owner can change that under Users.";
  };
  const std::map<std::string, std::string> needed = {
      {"repos.listAudit", needs("Business settings, users and backup")},
      {"repos.searchAudit", needs("Business settings, users and backup")},
      {"saveCustomer", needs("Journals, bank reconciliation and accounts")},
      {"saveProduct", needs("Products, prices and exchange rates")},
      {"stockOnHand", needs("Stock, receiving and expiry")},
  };
  for (const auto& c : managementCalls()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(*store, c.name, c.args), needed.at(c.name));
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM customer") + count("SELECT COUNT(*) AS n FROM product"), 0);
  // The till's own work is the cashier's.
  EXPECT_EQ(refusal(*store, "repos.listCustomers", json::array()), "");

  // A manager without `settings` does not read the trail either.
  logIn(*store, "manager");
  EXPECT_EQ(refusal(*store, "repos.listAudit", json::array({50})),
            "This needs \"Business settings, users and backup\", which your user account does not include. The "
            "owner can change that under Users.");
}

TEST_F(WhoMayActTest, AFreeFormEntryNamesAnApproverOnlyFromTheirPin) {
  logIn(*store, "cashier");
  const json named = {{"action", "price_override"}, {"entity", "product"}, {"approvedById", "owner"}};
  try {
    store->call("logAudit", json::array({named}));
    ADD_FAILURE() << "an approver named by the caller was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Who approved is taken from the approver's PIN typed for this entry, never from a name.");
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM audit_log"), 0);

  const json withPin = {{"action", "price_override"}, {"entity", "product"}, {"entityId", "p1"},
                        {"detail", "Cement: price 10.00 -> 9.00"}, {"approverPin", MANAGER_PIN}};
  EXPECT_TRUE(store->call("logAudit", json::array({withPin})).is_null());
  json wrongPin = withPin;
  wrongPin["approverPin"] = CASHIER_PIN;  // a cashier does not approve
  EXPECT_EQ(store->call("logAudit", json::array({wrongPin})),
            (json{{"ok", false}, {"error", "Not a valid manager or owner PIN"}}));

  const auto rows = t.db().query("SELECT action, staff_id, approved_by_id, approver_name, outcome, detail "
                                 "FROM audit_log ORDER BY rowid");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text("action"), "price_override");
  EXPECT_EQ(rows[0].text("staff_id"), "cashier");
  EXPECT_EQ(rows[0].text("approved_by_id"), "manager");
  EXPECT_EQ(rows[0].text("approver_name"), "Farai");
  EXPECT_EQ(rows[1].text("action"), "login_failed");
  EXPECT_EQ(rows[1].text("outcome"), "refused");
  EXPECT_EQ(rows[1].text("approved_by_id"), "");
  EXPECT_EQ(rows[1].text("detail"), "Wrong manager or owner PIN for an approval at the counter");
}

}  // namespace
}  // namespace kestro::state
