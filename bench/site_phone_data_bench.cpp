// What a site phone is sent with every round, on five years of a yard: 500 items (400 machines,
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
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro_bench_site_phone {
namespace {

using namespace kestro;
using nlohmann::json;

constexpr int kItems = 500;
constexpr int kCounted = 100;
constexpr int kNotes = 30000;
constexpr int kLinesPerNote = 3;
constexpr int kStillOut = 200;

std::string day(int n) {
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", (2021 + n / 360) % 10000, (1 + (n % 360) / 30) % 100,
                (1 + n % 28) % 100);
  return out;
}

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
    db.transaction([&](data::DbHandle& tx) {
      for (int i = 0; i < kItems; ++i) {
        const bool counted = i < kCounted;
        tx.run("INSERT INTO equipment (id, business_id, fleet_no, name, kind, qty_owned, hours_tenths, "
               "day_rate_minor) VALUES (?1, 'biz', ?2, ?3, ?4, ?5, ?6, 10000)",
               {bench::benchId(i, 'e'), (counted ? "SC-" : "EX-") + std::to_string(1000 + i),
                std::string(counted ? "Scaffold tube" : "Excavator, 20 t"), std::string(counted ? "counted" : "serial"),
                std::int64_t{counted ? 5000 : 1}, counted ? data::Value() : data::Value(std::int64_t{50000 + i})});
      }
      for (int n = 0; n < kNotes; ++n) {
        const std::string id = bench::benchId(n, 'd');
        const int d = n * 1800 / kNotes;
        const bool back = n < kNotes - kStillOut;
        tx.run("INSERT INTO dispatch_note (id, business_id, number, dest_kind, site, out_at, due_back_on, status) "
               "VALUES (?1, 'biz', ?2, 'other', 'Km 14', ?3, ?4, ?5)",
               {id, "DN-" + std::to_string(100000 + n), day(d) + "T08:00", day(d + 7),
                std::string(back ? "closed" : "open")});
        const std::string rn = bench::benchId(n, 'r');
        if (back) {
          tx.run("INSERT INTO return_note (id, business_id, number, dispatch_id, back_at) VALUES (?1, 'biz', ?2, ?3, ?4)",
                 {rn, "RN-" + std::to_string(100000 + n), id, day(d + 6) + "T16:00"});
        }
        for (int l = 0; l < kLinesPerNote; ++l) {
          const int item = (n * kLinesPerNote + l) % kItems;
          const std::int64_t qty = item < kCounted ? 20 : 1;
          const std::string lineId = bench::benchId(n * kLinesPerNote + l, 'l');
          tx.run("INSERT INTO dispatch_line (id, dispatch_id, equipment_id, sort, qty) VALUES (?1, ?2, ?3, ?4, ?5)",
                 {lineId, id, bench::benchId(item, 'e'), l + 1, qty});
          if (back) {
            tx.run("INSERT INTO return_line (id, return_id, dispatch_line_id, equipment_id, qty) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)",
                   {bench::benchId(n * kLinesPerNote + l, 'x'), rn, lineId, bench::benchId(item, 'e'), qty});
          }
        }
      }
    });
    state::StoreOptions options;
    options.catalogue = modules::catalogue();
    options.clock = &clock;
    options.schedule = [](std::int64_t, std::function<void()>) {};
    store = std::make_unique<state::Store>(std::move(options));
    auto ctx = std::make_shared<state::StoreContext>();
    ctx->database = std::shared_ptr<data::DbHandle>(&temp.db(), [](data::DbHandle*) {});
    ctx->existing = state::ExistingIds{"biz", "branch", "till"};
    store->setState([&](state::StoreState& st) {
      st.ctx = ctx;
      st.ready = true;
    });
    store->reloadContext();
    store->setState([&](state::StoreState& st) { st.currentStaff = st.context->staff.at(0); });
  }
};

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
