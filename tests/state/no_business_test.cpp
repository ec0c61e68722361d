#include <gtest/gtest.h>

#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;

// A store with its database open but no business in effect (before set-up): the owner's person
// is still the one logged in, so only the missing business stands in the way.
class NoBusinessTest : public testing::SubsystemActionsTest {
 protected:
  void SetUp() override {
    SubsystemActionsTest::SetUp();
    auto ctx = std::make_shared<StoreContext>(*counterCtx);
    ctx->existing.reset();
    store->setState([&](StoreState& s) {
      s.ctx = ctx;
      s.context = std::make_shared<const LoadedContext>();
      s.needsSetup = true;
    });
    ASSERT_FALSE(store->state()->businessId());
  }
};

// A write that finds no business says so, so its screen cannot take the empty answer for a
// save that was done; a read answers empty.
TEST_F(NoBusinessTest, WritesAreRefusedAndReadsAnswerNothing) {
  const json product = {{"id", "p1"}, {"name", "Cement"}, {"sku", "CEM"}, {"version", 1}};
  const json expense = {{"date", "2026-03-05"}, {"supplier", "PPC"}, {"accountCode", "6100"},
                        {"description", "Fuel"}, {"netAmount", 1000}};
  struct Case {
    std::string action;
    json args;
    bool write;
  };
  const std::vector<Case> cases = {
      {"saveStaff", json::array({{{"id", "s9"}, {"name", "Nyasha"}, {"role", "cashier"}}, "4444"}), true},
      {"addExpense", json::array({expense}), true},
      {"addExpenseInvoice", json::array({{{"date", "2026-03-05"}, {"lines", json::array({expense})}}}), true},
      {"receiveGoods", json::array({"p1", 5000, 200, json::object()}), true},
      {"saveProduct", json::array({product, 1000, 0}), true},
      {"setProductActive", json::array({product, false}), true},
      {"adjustStock", json::array({"p1", 3000}), true},
      {"logAudit", json::array({{{"action", "config_change"}, {"detail", "x"}}}), false},
      {"stockReconciliation", json::array(), false},
      {"chartOfAccounts", json::array(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    if (c.write) {
      try {
        const json answer = store->call(c.action, c.args);
        ADD_FAILURE() << "answered " << answer.dump();
      } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "No business is open.");
      }
    } else {
      EXPECT_TRUE(store->call(c.action, c.args).is_null());
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM staff"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM product"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM audit_log WHERE outcome = 'done'"), 0);
}

}  // namespace
}  // namespace kestro::state
