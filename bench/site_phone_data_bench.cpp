// What a site phone is sent with every round, on five years of a yard (bench/yard_history.h): 500 items (400 machines,
// 100 counted), 30,000 dispatch notes of three lines each, all but 200 of them back. Read through
// the store as the round reads it, against the plain SQL of the same rows on a bare connection
// (within 3 times).
//
//   kestro-bench --benchmark_filter='SitePhoneData'
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/data/core_repository.h"
#include "app/modules/modules.h"
#include "app/state/store.h"
#include "base/clock.h"
#include "bench/bare_sqlite.h"
#include "bench/targets.h"
#include "bench/yard_history.h"
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro_bench_site_phone {
namespace {

using namespace kestro;
using nlohmann::json;

constexpr int kItems = bench::kYardItems;
constexpr int kCounted = bench::kYardCounted;
constexpr int kStillOut = bench::kYardStillOut;

// The members stand in the order they depend on each other. The database is built on the clock,
// and the store holds plain pointers to both, so it is declared last and destroyed first. Moving
// it above them would leave those pointers dangling at exit.
struct SiteYard {
  base::TestClock clock;
  testing::TempDatabase temp{clock};
  std::unique_ptr<state::Store> store;

  SiteYard() {
    clock.set("2026-03-05T08:00:00.000Z");
    data::CoreRepository repo{temp.db()};
    testing::insertSampleShop(repo);
    data::Staff owner;
    owner.id = "owner";
    owner.businessId = "biz";
    owner.name = "Tendai";
    owner.pinHash = "pbkdf2$1$00$00";
    owner.role = "owner";
    repo.insertStaff(owner);
    auto& db = temp.db();
    db.run("UPDATE business SET contracting = 1 WHERE id = 'biz'");
    // One transaction means one commit for the whole yard rather than one for each row.
    db.transaction([&](data::DbHandle& tx) {
      for (int i = 0; i < kItems; ++i) {
        // The first kCounted rows are counted items and the rest single machines. Row 0 becomes
        // SC-1000 with 5000 owned and no hours; row 100 becomes EX-1100 with one owned and 50100
        // in hours_tenths. The number runs on across both kinds, so no two fleet numbers are
        // alike.
        const bool counted = i < kCounted;
        tx.run("INSERT INTO equipment (id, business_id, fleet_no, name, kind, qty_owned, hours_tenths, "
               "day_rate_minor) VALUES (?1, 'biz', ?2, ?3, ?4, ?5, ?6, 10000)",
               {bench::benchId(i, 'e'), (counted ? "SC-" : "EX-") + std::to_string(1000 + i),
                std::string(counted ? "Scaffold tube" : "Excavator, 20 t"), std::string(counted ? "counted" : "serial"),
                std::int64_t{counted ? 5000 : 1}, counted ? data::Value() : data::Value(std::int64_t{50000 + i})});
      }
      bench::writeYardMovements(tx, true);
    });
    state::StoreOptions options;
    options.catalogue = modules::catalogue();
    options.clock = &clock;
    // Work the store asks to have scheduled is dropped, so none of it runs in the middle of a
    // timed read.
    options.schedule = [](std::int64_t, std::function<void()>) {};
    store = std::make_unique<state::Store>(std::move(options));
    auto ctx = std::make_shared<state::StoreContext>();
    // The deleter does nothing because the temporary database keeps ownership; an ordinary
    // shared_ptr would delete the handle a second time.
    ctx->database = std::shared_ptr<data::DbHandle>(&temp.db(), [](data::DbHandle*) {});
    ctx->existing = state::ExistingIds{"biz", "branch", "till"};
    // The order counts: reloadContext needs the database and ids set here, and the current staff
    // member can only be taken from the context once it has been loaded. The owner inserted above
    // ensures that list has an entry to take.
    store->setState([&](state::StoreState& st) {
      st.ctx = ctx;
      st.ready = true;
    });
    store->reloadContext();
    store->setState([&](state::StoreState& st) { st.currentStaff = st.context->staff.at(0); });
  }
};

// Both benchmarks share one yard, built on the first call. Each calls this before its loop, so the
// build is not timed.
SiteYard& yard() {
  static std::unique_ptr<SiteYard> shared = std::make_unique<SiteYard>();
  return *shared;
}

void BM_SitePhoneData_Baseline_PlainSql(benchmark::State& state) {
  auto& y = yard();
  bench::runBareStatements(
      state, y.temp.path(),
      {"SELECT * FROM equipment WHERE business_id = 'biz' ORDER BY fleet_no",
       "SELECT * FROM dispatch_note WHERE business_id = 'biz' ORDER BY out_at DESC, number DESC",
       "SELECT l.* FROM dispatch_line l JOIN dispatch_note n ON n.id = l.dispatch_id WHERE n.business_id = 'biz' "
       "ORDER BY l.sort",
       "SELECT r.* FROM return_line r JOIN return_note n ON n.id = r.return_id WHERE n.business_id = 'biz'",
       "SELECT * FROM equipment_loss WHERE business_id = 'biz'",
       "SELECT * FROM return_note WHERE business_id = 'biz' ORDER BY back_at DESC",
       "SELECT id, name FROM customer WHERE business_id = 'biz' ORDER BY name",
       "SELECT id, name FROM employee WHERE business_id = 'biz' AND COALESCE(active, 1) = 1 ORDER BY name, id",
       "SELECT id, name FROM site_grade WHERE business_id = 'biz' ORDER BY name"},
      true);
}
BENCHMARK(BM_SitePhoneData_Baseline_PlainSql)->Unit(benchmark::kMillisecond);

void BM_SitePhoneData_FiveYears(benchmark::State& state) {
  auto& y = yard();
  for (auto _ : state) {
    const json site = y.store->call("sitePhoneData", json::array(), state::Caller::Program);
    // A read that came back short would look fast, so the counts of items and open notes are
    // checked on each pass. The object test comes first because looking up a key in another kind
    // of JSON value throws.
    if (!site.is_object() || site["yard"].size() != kItems || site["open"].size() != kStillOut) {
      state.SkipWithError("the site data was not read");
    }
    benchmark::DoNotOptimize(site);
  }
}
BENCHMARK(BM_SitePhoneData_FiveYears)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_SitePhoneData_FiveYears", 0, "BM_SitePhoneData_Baseline_PlainSql", 3);

}  // namespace
}  // namespace kestro_bench_site_phone
