// A counter's store over a fresh migrated database holding one business, branch and till and
// four people, on a clock the test sets; and, on demand, a desk session's store beside it.
//
// The people's PIN hashes use few iterations (made once per test program), so a test may check
// PINs freely; the one test of the real hash cost makes its own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "app/data/core_repository.h"
#include "app/state/pins.h"
#include "app/state/catalogue.h"
#include "app/state/rules.h"
#include "app/state/store.h"
#include "base/clock.h"
#include "tests/support/test_db.h"
#include "tests/support/sample_shop.h"

namespace kestro::testing {

// PINs of the fixture's people.
inline constexpr const char* OWNER_PIN = "1111";
inline constexpr const char* MANAGER_PIN = "2222";
inline constexpr const char* CASHIER_PIN = "3333";

inline const std::string& cheapHash(const std::string& pin) {
  static std::map<std::string, std::string> hashes;
  auto it = hashes.find(pin);
  if (it == hashes.end()) it = hashes.emplace(pin, state::hashPinWithCount(pin, 10)).first;
  return it->second;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.set("2026-03-05T08:00:00.000Z");
    data::Till till = sampleTill();
    till.devicePrivateKey = "PRIVATE-KEY-TEXT";
    till.deviceCertificate = "CERTIFICATE-PEM-TEXT";
    insertSampleShop(repo, sampleBusiness(), till);
    addStaff("owner", "Tendai", "owner", OWNER_PIN);
    addStaff("manager", "Farai", "manager", MANAGER_PIN, true);
    addStaff("cashier", "Rudo", "cashier", CASHIER_PIN);

    store = makeStore(catalogue());
    auto ctx = std::make_shared<state::StoreContext>();
    ctx->database = std::shared_ptr<data::DbHandle>(&t.db(), [](data::DbHandle*) {});
    ctx->existing = state::ExistingIds{"biz", "branch", "till"};
    counterCtx = ctx;
    store->setState([&](state::StoreState& s) {
      s.ctx = ctx;
      s.ready = true;
    });
    store->reloadContext();
  }
  void TearDown() override {
    desk.reset();
    store.reset();
  }

  // The modules the test's store gathers beside the store's own; a test lists those it drives.
  virtual std::vector<const state::Module*> modules() { return {}; }
  // Adds the module unless the list holds it already.
  static void add(std::vector<const state::Module*>& list, const state::Module& module) {
    if (std::find(list.begin(), list.end(), &module) == list.end()) list.push_back(&module);
  }
  // The test's own actions, gathered with the modules: doubles of actions no listed module has.
  virtual void testActions(state::ModuleBuilder&) {}

  std::shared_ptr<const state::Catalogue> catalogue() {
    testModule = state::Module{"test", [this](state::ModuleBuilder& m) { testActions(m); }};
    std::vector<const state::Module*> list = modules();
    list.push_back(&testModule);
    return state::Catalogue::gather(list);
  }

  std::unique_ptr<state::Store> makeStore(std::shared_ptr<const state::Catalogue> modules) {
    state::StoreOptions options;
    options.catalogue = std::move(modules);
    options.clock = &clock;
    options.schedule = [](std::int64_t, std::function<void()>) {};
    return std::make_unique<state::Store>(std::move(options));
  }

  void addStaff(const std::string& id, const std::string& name, const std::string& role, const std::string& pin,
                bool mayUseDesk = false) {
    data::Staff s;
    s.id = id;
    s.businessId = "biz";
    s.name = name;
    s.pinHash = cheapHash(pin);
    s.role = role;
    s.mayUseDesk = mayUseDesk;
    repo.insertStaff(s);
  }

  data::Product addProduct(const std::string& id, const std::string& name, std::int64_t price = 450) {
    data::Product p;
    p.id = id;
    p.businessId = "biz";
    p.sku = id;
    p.name = name;
    p.costPrice = 100;
    p.sellingPrice = price;
    repo.insertProduct(p);
    return p;
  }

  // A desk session's store on the counter, as the desk bridge makes it: the counter's services
  // and context, the desk's id, nobody logged in.
  state::Store& deskStore() {
    if (!desk) {
      desk = store->createAppStore();
      auto counter = store->state();
      auto ctx = std::make_shared<state::StoreContext>(*counterCtx);
      ctx->device = "desk-1";
      desk->setState([&](state::StoreState& s) {
        s.installRole = "desk";
        s.ctx = ctx;
        s.context = counter->context;
        s.ready = true;
      });
    }
    return *desk;
  }

  const data::Staff& person(const std::string& id) {
    for (const auto& s : store->state()->loaded().allStaff) {
      if (s.id == id) return s;
    }
    throw std::runtime_error("no such person in the fixture");
  }

  void logIn(state::Store& s, const std::string& id) {
    const data::Staff p = person(id);
    s.setState([&](state::StoreState& st) { st.currentStaff = p; });
  }

  std::int64_t count(const std::string& sql, const data::Params& params = {}) {
    return t.db().queryOne(sql, params)->integer("n");
  }

  struct AuditLine {
    std::string action, outcome, detail, staffId, staffName, device, entity, entityId, category, changes;
  };
  std::vector<AuditLine> auditRows() {
    std::vector<AuditLine> out;
    for (const auto& r : t.db().query(
             "SELECT action, outcome, detail, staff_id, staff_name, device, entity, entity_id, category, "
             "changes_json FROM audit_log ORDER BY rowid")) {
      out.push_back({r.text("action"), r.text("outcome"), r.text("detail"), r.text("staff_id"), r.text("staff_name"),
                     r.text("device"), r.text("entity"), r.text("entity_id"), r.text("category"),
                     r.text("changes_json")});
    }
    return out;
  }

  base::TestClock clock;
  TempDatabase t{clock};
  data::CoreRepository repo{t.db()};
  std::shared_ptr<const state::StoreContext> counterCtx;
  state::Module testModule;
  std::unique_ptr<state::Store> store;
  std::unique_ptr<state::Store> desk;
};

}  // namespace kestro::testing
