/*
 * Drives the chart of accounts through the store's actions and compares the answers with the
 * account table and the audit trail. Rent is posted straight through the accounting service, so
 * the accounts have balances before an action runs. Additions and changes answer with ok or with
 * an error sentence, and both outcomes leave an audit row. A user without the permission is
 * refused before the action changes anything, and that attempt is audited too.
 */
#include <gtest/gtest.h>

#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;

class BooksActionsTest : public testing::SubsystemActionsTest {
 protected:
  std::int64_t accounts() { return count("SELECT COUNT(*) AS n FROM account WHERE business_id = 'biz'"); }

  // Debits 6000 and credits 1000 with the same amount. It goes past the store, so it adds no row
  // to the audit trail that the tests count.
  void postRent(std::int64_t cents) {
    books::JournalDraft d;
    d.date = "2026-03-01";
    d.memo = "March rent";
    d.source = "manual";
    d.lines = {{"6000", cents, 0}, {"1000", 0, cents}};
    books::AccountingService(t.db()).post(d, "biz", std::nullopt);
  }

  json accountIn(const json& chart, const std::string& code) {
    for (const auto& row : chart) {
      if (row["account"]["code"] == code) return row;
    }
    // A missing account comes back as JSON null, so a comparison on a field of the result fails in
    // the test instead of matching another row.
    return nullptr;
  }
};

TEST_F(BooksActionsTest, TheChartCarriesEachAccountsBalanceAndAnAddedAccountJoinsIt) {
  postRent(50000);
  // The spaces around the code are trimmed before it is stored: the lookup below finds the account
  // as plain 6160.
  EXPECT_EQ(store->call("addAccount", json::array({{{"code", " 6160 "}, {"name", "Fuel levy"}, {"type", "expense"}}})),
            (json{{"ok", true}}));

  const json chart = store->call("chartOfAccounts");
  // 69 accounts are there from the start, and the added one makes 70.
  ASSERT_EQ(chart.size(), 70u);
  EXPECT_EQ(accountIn(chart, "6000")["balanceMinor"], 50000);
  // Balances are debit less credit, so cash paid out with nothing received is negative.
  EXPECT_EQ(accountIn(chart, "1000")["balanceMinor"], -50000);
  const json added = accountIn(chart, "6160");
  EXPECT_EQ(added["account"]["name"], "Fuel levy");
  EXPECT_EQ(added["account"]["is_system"], false);
  EXPECT_EQ(added["balanceMinor"], 0);

  EXPECT_EQ(store->call("updateAccount", json::array({{{"code", "6160"}, {"name", "Fuel levies"}}})), (json{{"ok", true}}));
  const auto rows = auditRows();
  ASSERT_EQ(rows.size(), 2u);  // the chart itself is a read
  EXPECT_EQ(rows[0].action, "addAccount");
  EXPECT_EQ(rows[0].detail, "Account added");
  EXPECT_EQ(rows[0].category, "settings");
  EXPECT_EQ(rows[0].outcome, "done");
  EXPECT_EQ(rows[0].staffId, "owner");
  EXPECT_EQ(rows[1].action, "updateAccount");
  EXPECT_EQ(rows[1].detail, "Account changed");
}

TEST_F(BooksActionsTest, RefusalsAreAnsweredAndChangeNothing) {
  postRent(50000);
  struct Case {
    std::string action;
    json given;
    std::string error;
  };
  // Each case breaks a different rule. The name check ignores case, since "rent" collides with
  // Rent. The refusal to retire 6000 needs the balance posted above; at zero another answer would
  // apply.
  const std::vector<Case> cases = {
      {"addAccount", {{"code", "616"}, {"name", "Fuel levy"}, {"type", "expense"}},
       "An account code is four digits, such as 6160."},
      {"addAccount", {{"code", "6161"}, {"name", "rent"}, {"type", "expense"}},
       "There is already an account called Rent, 6000. Two with one name would be posted to by mistake."},
      {"updateAccount", {{"code", "1000"}, {"active", false}},
       "Cash on Hand is posted to by the till itself, so it cannot be retired. It can be renamed."},
      {"updateAccount", {{"code", "6000"}, {"active", false}},
       "Rent still has a balance. Move it to another account with a journal first, then retire it."},
      {"updateAccount", {{"code", "4300"}, {"taxTreatment", "capital"}}, "Income is taxable or exempt."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Counted anew for each case, so a refused addition that still wrote a row would show up at
    // once.
    const std::int64_t before = accounts();
    EXPECT_EQ(store->call(c.action, json::array({c.given})), (json{{"ok", false}, {"error", c.error}}));
    EXPECT_EQ(accounts(), before);
    const auto rows = auditOf(c.action);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().outcome, "failed");
    EXPECT_NE(rows.back().detail.find(c.error), std::string::npos);
  }
  // The counts alone would miss a changed row, so the two accounts named in refused updates are
  // checked field by field.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM account WHERE code = '6000' AND active = 1 AND name = 'Rent'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM account WHERE code = '4300' AND tax_treatment IS NULL"), 1);
}

TEST_F(BooksActionsTest, TheCounterAsksForTheChartsPermissionsToo) {
  // A manager holds accounting (enough to read the chart) but not settings.
  logIn(*store, "manager");
  EXPECT_EQ(store->call("chartOfAccounts").size(), 69u);
  const json fuel = json::array({{{"code", "6160"}, {"name", "Fuel levy"}, {"type", "expense"}}});
  const std::string needsSettings =
      "This needs \"Business settings, users and backup\", which your user account does not include. The owner can "
      "change that under Users.";
  EXPECT_EQ(refusal(*store, "addAccount", fuel), needsSettings);
  EXPECT_EQ(refusal(*store, "updateAccount", json::array({{{"code", "6000"}, {"name", "Shop rent"}}})), needsSettings);
  EXPECT_EQ(accounts(), 69);
  const auto rows = auditOf("addAccount");
  // The refused attempt is recorded under the person who made it, with "refused" rather than the
  // "failed" of a broken rule.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "refused");
  EXPECT_EQ(rows[0].staffId, "manager");

  // With nobody logged in even reading the chart is turned away, and with a different sentence.
  store->setState([](StoreState& s) { s.currentStaff.reset(); });
  EXPECT_EQ(refusal(*store, "chartOfAccounts", json::array()), LOG_IN_FIRST);
}

}  // namespace
}  // namespace kestro::state
