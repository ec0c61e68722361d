// The composition root's catalogue: every action and service method given once, each with its
// rule and an audit entry the trail can file and picture; the rules kept for the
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

TEST(CompositionRoot, EveryActionHasOneRuleAndAKnownAuditEntry) {
  const auto catalogue = modules::catalogue();
  std::vector<state::ActionEntry> entries;
  for (const auto& name : catalogue->actionNames()) entries.push_back(catalogue->action(name)->entry);
  ASSERT_FALSE(entries.empty());
  for (const auto& e : catalogue->plannedActions()) entries.push_back(e);
  for (const auto& name : catalogue->serviceMethodNames()) {
    const auto& m = catalogue->serviceMethod(name)->entry;
    entries.push_back({m.name, m.rule, m.audit});
  }

  std::set<std::string_view> names;
  for (const auto& e : entries) {
    SCOPED_TRACE(std::string(e.name));
    EXPECT_TRUE(names.insert(e.name).second) << "given twice";
    const auto& a = e.audit;
    if (!a.recorded()) {
      // Nothing is written for a read or a cart step, so there is nothing to file or picture.
      EXPECT_TRUE(a.category.empty() && !a.entity.present() && a.describe == nullptr && a.attempt == nullptr);
      continue;
    }
    EXPECT_FALSE(a.label.empty());
    EXPECT_TRUE(std::any_of(state::AUDIT_CATEGORIES.begin(), state::AUDIT_CATEGORIES.end(),
                            [&](const auto& c) { return c.key == a.category; }))
        << "files under " << a.category;
    if (a.entity.present()) {
      EXPECT_NE(std::find(data::AUDITED_TABLES.begin(), data::AUDITED_TABLES.end(), a.entity.table),
                data::AUDITED_TABLES.end())
          << "pictures " << a.entity.table;
    }
    EXPECT_TRUE(a.kind == state::AuditKind::Record || a.describe == nullptr) << "describes a row it does not write";
    EXPECT_TRUE(a.kind == state::AuditKind::Self || a.attempt == nullptr) << "names an attempt it does not record";
  }

  // The cart steps leave no row.
  for (const char* step : {"addToCart", "setQty", "setTakeaway", "setDiscount", "setPrice", "removeFromCart",
                           "clearCart", "setSaleCustomer", "setInvoiceCurrency"}) {
    ASSERT_NE(catalogue->action(step), nullptr) << step;
    EXPECT_EQ(catalogue->action(step)->entry.audit.kind, state::AuditKind::Cart) << step;
  }
  // A planned action is not one a store can run.
  for (const auto& planned : catalogue->plannedActions()) EXPECT_EQ(catalogue->action(planned.name), nullptr) << planned.name;
  ASSERT_NE(catalogue->action("contractsSchedule"), nullptr);
  ASSERT_NE(catalogue->action("listBoqs"), nullptr);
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

// The contracting and restaurant switches add only the screens their linked modules draw (the
// contracts and subcontracts, job costs, the equipment register, the contracting reports, the tender pack, the kitchen's recipes, use and reports, so
// far): the registry is the linked modules' alone.
TEST(CompositionRoot, TheSwitchesAddNoScreenOfASubsystemNotBuilt) {
  const auto catalogue = modules::catalogue();
  data::Business b;
  b.contracting = true;
  b.restaurant = true;
  std::vector<std::string_view> ids;
  for (const auto& s : catalogue->screens(&b)) ids.push_back(s.id);
  const std::vector<std::string_view> expected = {
      "projects",   "boq",        "contracts",  "subcontracts", "jobcosts", "siteregister", "equipment", "dispatch", "hire", "ctreports", "tenderpack", "recipes", "tables", "stations", "kitchenuse",
      "kitchencount", "foodcost", "kitchenreports", "vatmenu",
      "estimates",  "creditnotes", "invoicecopies", "customers",   "products", "stocktake",
      "expiry",     "suppliers",  "rates",       "expenses",      "accounts",    "bankrec",  "journals",
      "assets",     "payroll",    "owed",        "returns",       "revaluation", "opening",  "salesreport",
      "financials", "taxreports", "fiscal",      "mobilemoney",   "business",    "chart",    "taxsetup",
      "design",     "users",      "audit",       "health",        "backup",      "desks",    "phones",
      "kiosk"};
  EXPECT_EQ(ids, expected);
  // Without a business neither switch is on.
  EXPECT_EQ(catalogue->screens(nullptr).size(), expected.size() - 18);
}

}  // namespace
}  // namespace kestro::modules
