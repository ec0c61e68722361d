// One audited action end to end through the store: name lookup, audit pipeline, gate, body,
// and (in the second case) the audit row written to a real database file.
// Targets: under 50 µs without the database write, under 1 ms with it.
//
// Baseline in the same run: the same handler called directly, without the store.
#include <benchmark/benchmark.h>

#include "app/state/rules.h"
#include "app/data/core_repository.h"
#include "app/state/store.h"
#include "bench/targets.h"
#include "tests/support/test_db.h"

namespace kestro_bench_store {
namespace {

using kestro::state::Store;
using nlohmann::json;

json noOp(Store&, const json&) { return json(nullptr); }

struct Shop {
  kestro::testing::TempDatabase t;
  kestro::state::Module bench;
  std::unique_ptr<Store> store;

  Shop() {
    kestro::data::CoreRepository repo(t.db());
    kestro::data::Business b;
    b.id = "biz";
    b.name = "Chipo's Hardware";
    b.createdAt = "2026-01-01T00:00:00.000Z";
    repo.insertBusiness(b);
    kestro::data::Staff s;
    s.id = "owner";
    s.businessId = "biz";
    s.name = "Tendai";
    s.pinHash = "pbkdf2$1$00000000000000000000000000000000$0000000000000000000000000000000000000000000000000000000000000000";
    s.role = "owner";
    repo.insertStaff(s);

    bench = kestro::state::Module{"bench", [](kestro::state::ModuleBuilder& m) {
                                    using namespace kestro::state::rules;
                                    // A "self" action with no record pictured: its success writes nothing.
                                    m.action({"openShift", selling(), self("shifts", "Shift opened")}, noOp);
                                    // A "record" action: every call writes its row.
                                    m.action({"saveGlanceLayout", management(P("settings")),
                                              record("settings", "Glance layout")},
                                             noOp);
                                  }};
    const kestro::state::Module* list[] = {&bench};
    kestro::state::StoreOptions options;
    options.catalogue = kestro::state::Catalogue::gather(list);
    store = std::make_unique<Store>(std::move(options));
    auto ctx = std::make_shared<kestro::state::StoreContext>();
    ctx->database = std::shared_ptr<kestro::data::DbHandle>(&t.db(), [](kestro::data::DbHandle*) {});
    ctx->existing = kestro::state::ExistingIds{"biz", "", ""};
    store->setState([&](kestro::state::StoreState& st) { st.ctx = ctx; });
    store->reloadContext();
    store->setState([&](kestro::state::StoreState& st) { st.currentStaff = st.context->staff.at(0); });
  }
};

Shop& shop() {
  static Shop s;
  return s;
}

void BM_HandlerDirect(benchmark::State& state) {
  Store& store = *shop().store;
  const json args = json::array({5000});
  for (auto _ : state) benchmark::DoNotOptimize(noOp(store, args));
}
BENCHMARK(BM_HandlerDirect);

void BM_AuditedActionWithoutWrite(benchmark::State& state) {
  Store& store = *shop().store;
  const json args = json::array({5000});
  for (auto _ : state) benchmark::DoNotOptimize(store.call("openShift", args));
}
BENCHMARK(BM_AuditedActionWithoutWrite)->Unit(benchmark::kMicrosecond);
KESTRO_TIME_TARGET("BM_AuditedActionWithoutWrite", 0.05);

void BM_AuditedActionWithWrite(benchmark::State& state) {
  Store& store = *shop().store;
  const json args = json::array({json::object({{"cards", json::array({"takings"})}})});
  for (auto _ : state) benchmark::DoNotOptimize(store.call("saveGlanceLayout", args));
}
BENCHMARK(BM_AuditedActionWithWrite)->Unit(benchmark::kMicrosecond);
KESTRO_TIME_TARGET("BM_AuditedActionWithWrite", 1);

}  // namespace
}  // namespace kestro_bench_store
