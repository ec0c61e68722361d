// Every action and service method of the whole program, called at the counter by nobody, a
// cashier, a manager without `settings`, a manager, the owner, and at a desk by a manager: each is
// refused or admitted exactly as its rule's place and permissions say, whatever page or script
// asks, and a refused call changes nothing in the shop's records (the audit trail records the
// refusal and nothing else).
//
// One walk runs stand-in bodies, so that "admitted" means the body was reached; the other runs
// the real bodies for every refusal, with real arguments for the calls a cashier was found to
// run, so that "refused" means nothing was written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/data/permissions.h"
#include "app/modules/modules.h"
#include "tests/state/store_fixture.h"

namespace kestro::modules {
namespace {

using nlohmann::json;
using state::NotAllowedHere;
using state::OperationRule;
using state::Place;

enum class Who { Nobody, Cashier, ManagerWithoutSettings, Manager, Owner, Desk };

struct Caller {
  Who who;
  const char* name;
};
constexpr Caller CALLERS[] = {{Who::Nobody, "nobody"},
                              {Who::Cashier, "a cashier"},
                              {Who::ManagerWithoutSettings, "a manager without settings"},
                              {Who::Manager, "a manager"},
                              {Who::Owner, "the owner"},
                              {Who::Desk, "a manager at a desk"}};

// What the caller holds: the manager without `settings` is a manager by the role's defaults, the
// manager's own list adds it, the person at the desk is that first manager.
data::PermissionMask held(Who who) {
  switch (who) {
    case Who::Nobody:
      return 0;
    case Who::Cashier:
      return data::rolePermissions("cashier");
    case Who::ManagerWithoutSettings:
    case Who::Desk:
      return data::rolePermissions("manager");
    case Who::Manager:
    case Who::Owner:
      return data::ALL_PERMISSIONS;
  }
  return 0;
}

// The refusal the rule gives the caller, none when it admits them; written from the rules as a
// person reads them, not from the code that applies them.
std::optional<std::string> expectedRefusal(const state::Catalogue& catalogue, const std::string& name,
                                           const OperationRule& rule, Who who) {
  if (who == Who::Desk) {
    if (rule.place == Place::Selling) return std::string(state::SELLING_NOT_AT_DESK);
    if (rule.place == Place::Counter) return std::string(state::COUNTER_NOT_AT_DESK);
    if (rule.place == Place::Anywhere) return std::nullopt;
  } else if (who == Who::Nobody) {
    if (!catalogue.admittedBeforeLogin(name)) return std::string(state::LOG_IN_FIRST);
  }
  const bool asksForPerson = rule.place == Place::Management || (rule.place == Place::Counter && rule.permission != 0);
  if (!asksForPerson) return std::nullopt;
  if (who == Who::Nobody) return std::string(state::LOG_IN_FIRST);
  // What is missing is named: the keys, with the area when that is missing too; the area's own
  // sentence when only the area is.
  const bool lacksArea = (held(who) & data::MANAGE) == 0;
  if (rule.permission != 0 && (held(who) & rule.permission) == 0) {
    return state::missingPermissionText(rule.permission, lacksArea);
  }
  if (lacksArea) return std::string(state::NO_MANAGEMENT_AREA);
  return std::nullopt;
}

class EveryCallerTest : public testing::StoreTest {
 protected:
  std::vector<const state::Module*> modules() override {
    const auto list = all();
    return {list.begin(), list.end()};
  }

  void SetUp() override {
    StoreTest::SetUp();
    data::Staff manager = person("manager");
    manager.permissions = std::vector<std::string>(data::keysOf(data::ALL_PERMISSIONS));
    fullManager = manager;
    fingerprintSql = recordsSql();
  }

  // Puts the caller at their store and answers that store.
  state::Store& as(Who who) {
    std::optional<data::Staff> staff;
    if (who == Who::Cashier) staff = person("cashier");
    if (who == Who::ManagerWithoutSettings || who == Who::Desk) staff = person("manager");
    if (who == Who::Manager) staff = fullManager;
    if (who == Who::Owner) staff = person("owner");
    state::Store& s = who == Who::Desk ? deskStore() : *store;
    const auto context = store->state()->context;  // the desk's follows the counter's
    s.setState([&](state::StoreState& st) {
      st.currentStaff = staff;
      st.context = context;
    });
    return s;
  }

  // The gate's or the kernel's sentence; "" when the call went past them (whatever came after).
  static std::string refusalOf(state::Store& s, const std::string& name, const json& args) {
    try {
      s.call(name, args);
    } catch (const NotAllowedHere& e) {
      return e.what();
    } catch (const std::exception&) {
    }
    return "";
  }

  // One statement reading every row of the shop's records but the audit trail's, as text.
  std::string recordsSql() {
    std::string sql;
    for (const auto& table : t.db().query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                          "'sqlite_%' AND name NOT LIKE '%audit%' ORDER BY name")) {
      const std::string name = table.text("name");
      std::string row;
      for (const auto& c : t.db().query("SELECT name FROM pragma_table_info(?1)", {name})) {
        row += (row.empty() ? "" : " || '|' || ") + std::string("quote(\"") + c.text("name") + "\")";
      }
      if (row.empty()) continue;
      sql += (sql.empty() ? "" : " UNION ALL ") + std::string("SELECT '") + name + "' AS t, " + row + " AS r FROM \"" +
             name + "\"";
    }
    return sql;
  }
  std::string records() {
    std::string out;
    for (const auto& r : t.db().query(fingerprintSql)) out += r.text("t") + ":" + r.text("r") + "\n";
    return out;
  }

  std::optional<data::Staff> fullManager;
  std::string fingerprintSql;
};

// --- With stand-in bodies: who is admitted reaches the body, who is refused never does ---

class EveryCallerStandInTest : public EveryCallerTest {
 protected:
  void testActions(state::ModuleBuilder& m) override {
    for (const auto& name : modules::catalogue()->actionNames()) {
      m.standIn(name, [this, name](state::Store&, const json&) {
        reached.insert(name);
        return json(nullptr);
      });
    }
  }
  std::set<std::string> reached;
};

TEST_F(EveryCallerStandInTest, EveryActionAdmitsExactlyWhomItsRuleAdmits) {
  const auto& catalogue = store->catalogue();
  ASSERT_EQ(catalogue.actionCount(), modules::catalogue()->actionCount());
  std::map<Who, int> admitted;
  for (const Caller& caller : CALLERS) {
    for (const auto& name : catalogue.actionNames()) {
      SCOPED_TRACE(std::string(caller.name) + " calls " + name);
      state::Store& s = as(caller.who);
      reached.clear();
      const auto expected = expectedRefusal(catalogue, name, catalogue.action(name)->entry.rule, caller.who);
      EXPECT_EQ(refusalOf(s, name, json::array()), expected.value_or(""));
      EXPECT_EQ(reached.contains(name), !expected);
      if (!expected) ++admitted[caller.who];
    }
  }
  // The walk is no walk unless each caller was both admitted and refused somewhere.
  EXPECT_EQ(admitted[Who::Owner], static_cast<int>(catalogue.actionCount()));
  EXPECT_EQ(admitted[Who::Manager], admitted[Who::Owner]);
  for (Who w : {Who::Nobody, Who::Cashier, Who::ManagerWithoutSettings, Who::Desk}) {
    EXPECT_GT(admitted[w], 0);
    EXPECT_LT(admitted[w], admitted[Who::Owner]);
  }
}

// The program's own timers run with nobody logged in: they are no person asking.
TEST_F(EveryCallerStandInTest, TheProgramsOwnTimersPassWithoutAPerson) {
  as(Who::Nobody);
  for (const char* name : {"runScheduledBackup", "submitFiscalQueue", "listCreditNotes", "dataHealth"}) {
    SCOPED_TRACE(name);
    reached.clear();
    EXPECT_NO_THROW(store->call(name, json::array(), state::Caller::Program));
    EXPECT_TRUE(reached.contains(name));
  }
}

// --- With the real bodies: a refusal writes nothing ---

class EveryCallerRealTest : public EveryCallerTest {
 protected:
  void SetUp() override {
    EveryCallerTest::SetUp();
    folder = std::filesystem::temp_directory_path() / ("kestro-every-caller-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "older-backup.json") << R"({"format":"kestro-backup"})";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    EveryCallerTest::TearDown();
  }

  // The arguments a page sends, for the calls a cashier was found to run; [] for the rest, which
  // are refused before any argument is read.
  json argumentsOf(const std::string& name) {
    const std::string project = projectId.value_or("project-1");
    const std::map<std::string, json> real = {
        {"exportBackup", json::array({{{"encrypt", false}}})},
        {"restoreBackup", json::array({{{"path", (folder / "older-backup.json").string()}, {"confirm", true}}})},
        {"saveBackupSchedule",
         json::array({{{"enabled", false}, {"folder", folder.string()}, {"frequency", "daily"}, {"keepCount", 3}},
                      "a passphrase of my own choosing"})},
        {"recordInvoicePayment",
         json::array({{{"saleId", "sale-1"}, {"amount", "10.00"}, {"method", "cash"}, {"date", "2026-03-05"}}})},
        {"startProject", json::array({{{"name", "Borehole at Mazowe"}, {"depositBp", 5000}}})},
        {"saveProject", json::array({{{"id", project}, {"name", "Borehole at Mazowe, phase 2"}}})},
        {"setProjectStatus", json::array({project, "cancelled", "The client went elsewhere"})},
        {"undoWriteOff", json::array({{{"writeOffId", "write-off-1"}}})},
        {"claimBadDebtRelief", json::array({{{"writeOffId", "write-off-1"}}})},
        {"recoverBadDebt", json::array({{{"writeOffId", "write-off-1"}, {"amount", "5.00"}}})},
        {"setDeskServiceOn", json::array({true})},
        {"removeDesk", json::array({"desk-1"})},
        {"applyDataFix", json::array({{{"check", "journal_day"}}})},
        {"saveStaff", json::array({{{"id", "cashier"}, {"name", "Rudo"}, {"role", "owner"}}, "1234"})},
    };
    const auto it = real.find(name);
    return it == real.end() ? json::array() : it->second;
  }

  std::filesystem::path folder;
  std::optional<std::string> projectId;
};

TEST_F(EveryCallerRealTest, ARefusedCallChangesNothingButTheTrail) {
  // The owner's own call of the same arguments does write, so the arguments are real ones.
  const std::string before = records();
  const json started = as(Who::Owner).call("startProject", argumentsOf("startProject"));
  ASSERT_TRUE(started.value("ok", false)) << started.dump();
  projectId = started.value("id", "");
  EXPECT_NE(records(), before);

  const auto& catalogue = store->catalogue();
  int refused = 0;
  for (const Caller& caller : CALLERS) {
    std::vector<std::pair<std::string, OperationRule>> calls;
    for (const auto& name : catalogue.actionNames()) calls.emplace_back(name, catalogue.action(name)->entry.rule);
    for (const auto& name : catalogue.serviceMethodNames()) {
      calls.emplace_back(name, catalogue.serviceMethod(name)->entry.rule);
    }
    for (const auto& [name, rule] : calls) {
      const auto expected = expectedRefusal(catalogue, name, rule, caller.who);
      if (!expected) continue;
      SCOPED_TRACE(std::string(caller.name) + " calls " + name);
      state::Store& s = as(caller.who);
      const std::string was = records();
      EXPECT_EQ(refusalOf(s, name, argumentsOf(name)), *expected);
      EXPECT_EQ(records(), was);
      ++refused;
    }
  }
  EXPECT_GT(refused, 400);
  std::error_code ec;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder, ec), std::filesystem::directory_iterator()), 1);
}

// Service methods are held to their rules the same way, those a screen reads with real bodies.
TEST_F(EveryCallerRealTest, EveryServiceMethodAdmitsWhomItsRuleAdmits) {
  const auto& catalogue = store->catalogue();
  ASSERT_FALSE(catalogue.serviceMethodNames().empty());
  for (const Caller& caller : CALLERS) {
    for (const auto& name : catalogue.serviceMethodNames()) {
      SCOPED_TRACE(std::string(caller.name) + " calls " + name);
      const auto expected = expectedRefusal(catalogue, name, catalogue.serviceMethod(name)->entry.rule, caller.who);
      EXPECT_EQ(refusalOf(as(caller.who), name, json::array()), expected.value_or(""));
    }
  }
}

}  // namespace
}  // namespace kestro::modules
