// The composition root's catalogue: every action and service method given once, each with its
// rule and audit entry, as many as before the modules were split out; the rules kept for the
// subsystems still to come are checked with the rest but reach no store; and no screen is offered
// that no module draws.
#include "app/modules/modules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "app/data/core_repository_records.h"
#include "app/state/store.h"

namespace kestro::modules {
namespace {

TEST(CompositionRoot, EveryActionHasOneRuleAndAuditEntryAndNoneWasLost) {
  const auto catalogue = modules::catalogue();
  std::vector<state::ActionEntry> entries;
  for (const auto& name : catalogue->actionNames()) entries.push_back(catalogue->action(name)->entry);
  const std::size_t built = entries.size();
  for (const auto& e : catalogue->plannedActions()) entries.push_back(e);
  EXPECT_EQ(entries.size(), 358u);
  EXPECT_EQ(built, 209u);

  std::map<state::Place, int> places;
  std::map<state::AuditKind, int> kinds;
  std::set<std::string_view> names;
  for (const auto& e : entries) {
    EXPECT_TRUE(names.insert(e.name).second) << e.name << " twice";
    ++places[e.rule.place];
    ++kinds[e.audit.kind];
  }
  EXPECT_EQ(places[state::Place::Selling], 47);
  EXPECT_EQ(places[state::Place::Anywhere], 14);
  EXPECT_EQ(places[state::Place::Counter], 57);
  EXPECT_EQ(places[state::Place::Management], 240);
  EXPECT_EQ(kinds[state::AuditKind::Cart], 9);

  EXPECT_EQ(catalogue->serviceMethodCount(), 51u);
  // The cart steps leave no row.
  for (const char* step : {"addToCart", "setQty", "setTakeaway", "setDiscount", "setPrice", "removeFromCart",
                           "clearCart", "setSaleCustomer", "setInvoiceCurrency"}) {
    ASSERT_NE(catalogue->action(step), nullptr) << step;
    EXPECT_EQ(catalogue->action(step)->entry.audit.kind, state::AuditKind::Cart) << step;
  }
  // A planned action is not one a store can run.
  EXPECT_EQ(catalogue->action("listBoqs"), nullptr);
  EXPECT_EQ(catalogue->auditLabel("createBoq"), "Bill of quantities created");
}

TEST(CompositionRoot, EveryManagementRuleAdmitsTheOwnerAtADesk) {
  const auto catalogue = modules::catalogue();
  state::StoreState desk;
  desk.installRole = "desk";
  data::Staff owner;
  owner.role = "owner";
  desk.currentStaff = owner;
  for (const auto& name : catalogue->actionNames()) {
    const auto& rule = catalogue->action(name)->entry.rule;
    if (rule.place == state::Place::Management) {
      EXPECT_EQ(state::whyNotAllowed(name, &rule, desk), std::nullopt) << name;
    }
  }
}

// The contracting and restaurant switches add no entry while those subsystems have no module
// that draws their screens: the registry is the linked modules' alone.
TEST(CompositionRoot, TheSwitchesAddNoScreenOfASubsystemNotBuilt) {
  const auto catalogue = modules::catalogue();
  data::Business b;
  b.contracting = true;
  b.restaurant = true;
  std::vector<std::string_view> ids;
  for (const auto& s : catalogue->screens(&b)) ids.push_back(s.id);
  const std::vector<std::string_view> expected = {
      "projects",   "estimates",  "creditnotes", "invoicecopies", "customers",   "products", "stocktake",
      "expiry",     "suppliers",  "rates",       "expenses",      "accounts",    "bankrec",  "journals",
      "assets",     "payroll",    "owed",        "returns",       "revaluation", "opening",  "salesreport",
      "financials", "taxreports", "fiscal",      "mobilemoney",   "business",    "chart",    "taxsetup",
      "design",     "users",      "audit",       "health",        "backup",      "desks",    "kiosk"};
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(catalogue->screens(nullptr).size(), expected.size());
}

}  // namespace
}  // namespace kestro::modules
