// Stock on the main road of every sale: drawing a sale line from a product with a long history
// of layers, and valuing the whole branch's stock. Each is measured beside a baseline in the
// same database, so the ratio shows what the size costs:
//   - a draw from a product with 10,000 open layers against the same draw from a product with
//     one layer (target: under 1 ms). The draw reads only the first layers in drawing order, but
//     without an index in that order SQLite still visits every open layer to sort them; the
//     third run adds such an index (partial, open layers only) to show what it would give;
//   - the same draw under FEFO from a product whose 10,000 open layers expire in no particular
//     order of receipt (a few undated), without and with the speed structures' index in FEFO
//     order (target: under 1 ms; the FIFO draws above are its baseline);
//   - `stockValue` over 50,000 products against a bare sum of the same rows' quantities (the
//     scan the valuation cannot avoid; target: under 200 ms).
//
//   kestro-bench --benchmark_filter=Stock
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/data/speed_structures.h"
#include "app/stock/stock_layers.h"
#include "base/clock.h"
#include "bench/targets.h"
#include "tests/support/test_db.h"

namespace kestro_bench_stock {
namespace {

using kestro::data::DbHandle;
using kestro::stock::StockLayer;
using kestro::stock::StockLayerService;

constexpr int kLayersOfOneProduct = 10'000;
constexpr int kProducts = 50'000;
const std::string kBusiness = "bench-business";
const std::string kBranch = "bench-branch";

std::string receivedAt(int n) {
  // Distinct, ascending instants, one minute apart from 2020 onwards.
  const std::int64_t ms = 1577836800000LL + static_cast<std::int64_t>(n) * 60000;
  return kestro::base::toIsoInstant(ms);
}

void addProduct(DbHandle& db, const std::string& id, std::int64_t cost) {
  db.run(
      "INSERT INTO product (id, business_id, sku, name, cost_price, selling_price, active, kind, "
      "version) VALUES (?1, ?2, ?1, ?1, ?3, ?3, 1, 'stock', 1)",
      {id, kBusiness, cost});
}

void addLayer(StockLayerService& layers, const std::string& productId, int n, std::int64_t qty,
              std::int64_t cost, std::optional<std::string> expiry = std::nullopt) {
  StockLayer l;
  l.expiry_date = std::move(expiry);
  l.id = productId + "-" + std::to_string(n);
  l.product_id = productId;
  l.branch_id = kBranch;
  l.received_at = receivedAt(n);
  l.qty_received = qty;
  l.qty_remaining = qty;
  l.unit_cost = cost;
  l.source = "purchase";
  layers.insertLayer(l);
}

// One database for all the benchmarks, built on first use.
class BenchShop {
 public:
  static BenchShop& get() {
    static BenchShop shop;
    return shop;
  }
  kestro::data::QueuedDatabase& db() { return temp_.db(); }

 private:
  BenchShop() {
    db().transaction([](DbHandle& tx) {
      tx.run("INSERT INTO business (id, name, created_at) VALUES (?1, 'Bench', ?2)",
             {kBusiness, receivedAt(0)});
      tx.run("INSERT INTO branch (id, business_id, name, address) VALUES (?1, ?2, 'Main', '')",
             {kBranch, kBusiness});
      StockLayerService layers(tx);
      // Each layer holds plenty, so a run of draws stays within the first layers.
      addProduct(tx, "long-history", 100);
      for (int i = 0; i < kLayersOfOneProduct; ++i) {
        addLayer(layers, "long-history", i, 1'000'000'000, 100 + i % 50);
      }
      // Expiry dates scattered over three years against the order of receipt; one in fifty
      // undated, drawn last under FEFO.
      addProduct(tx, "long-dated", 100);
      for (int i = 0; i < kLayersOfOneProduct; ++i) {
        std::optional<std::string> expiry;
        if (i % 50 != 7) {
          const int day = (i * 7919) % 1095;
          char text[16];
          std::snprintf(text, sizeof text, "%04d-%02d-%02d", 2027 + day / 365, 1 + (day % 365) / 31, 1 + day % 28);
          expiry = text;
        }
        addLayer(layers, "long-dated", i, 1'000'000'000, 100 + i % 50, expiry);
      }
      addProduct(tx, "one-layer", 100);
      addLayer(layers, "one-layer", 0, 1'000'000'000'000LL, 100);
      // The catalogue for valuation: two layers a product, one of them part sold.
      for (int p = 0; p < kProducts; ++p) {
        const std::string id = "item-" + std::to_string(p);
        addProduct(tx, id, 250);
        addLayer(layers, id, 0, 12'000, 250 + p % 97);
        addLayer(layers, id, 1, 3'500, 260 + p % 89);
      }
    });
  }

  kestro::testing::TempDatabase temp_;
};

// Thrown to roll a run of draws back, and caught as itself alone: any other error of a draw
// (StockError, SqlError) is the benchmark's failure, never timed as a success.
struct RollTheDrawsBack {};

void drawRepeatedly(benchmark::State& state, const std::string& productId, const std::string& method = "fifo") {
  DbHandle& db = BenchShop::get().db();
  try {
    // Inside one transaction, as a checkout runs its lines; each draw is its own savepoint.
    db.transaction([&](DbHandle& tx) {
      StockLayerService layers(tx);
      std::int64_t n = 0;
      std::int64_t cogs = 0;
      for (auto _ : state) {
        cogs += layers.consumeForSaleLine("bench-line-" + std::to_string(++n), productId, kBranch, 1500, method, 100);
      }
      benchmark::DoNotOptimize(cogs);
      throw RollTheDrawsBack{};
    });
  } catch (const RollTheDrawsBack&) {
  } catch (const std::exception& e) {
    state.SkipWithError((std::string("a draw failed: ") + e.what()).c_str());
  }
}

// The benchmarks without the speed structures run after one that made them.
void dropSpeedIndexes() {
  for (const char* name : {"speed_stock_layer_open", "speed_stock_layer_open_fefo", "speed_journal_line_account_amounts"}) {
    BenchShop::get().db().exec(std::string("DROP INDEX IF EXISTS ") + name);
  }
}

void BM_StockConsume_Baseline_OneLayer(benchmark::State& state) {
  drawRepeatedly(state, "one-layer");
}
BENCHMARK(BM_StockConsume_Baseline_OneLayer)->Unit(benchmark::kMicrosecond);

void BM_StockConsume_10000Layers(benchmark::State& state) {
  drawRepeatedly(state, "long-history");
}
BENCHMARK(BM_StockConsume_10000Layers)->Unit(benchmark::kMicrosecond);

// The same draw with the speed structures made at start-up (the open-layer index in drawing
// order); the draw above is the same shop without them. Target: 1 ms.
void BM_StockConsume_10000Layers_OpenLayerIndex(benchmark::State& state) {
  kestro::data::ensureSpeedStructures(BenchShop::get().db());
  drawRepeatedly(state, "long-history");
  dropSpeedIndexes();
}
BENCHMARK(BM_StockConsume_10000Layers_OpenLayerIndex)->Unit(benchmark::kMicrosecond);
KESTRO_TIME_TARGET("BM_StockConsume_10000Layers_OpenLayerIndex", 1);

// FEFO from 10,000 open layers without an index in its order: every open layer is read and
// sorted for each draw.
void BM_StockConsume_10000Layers_Fefo_NoIndex(benchmark::State& state) {
  drawRepeatedly(state, "long-dated", "fefo");
}
BENCHMARK(BM_StockConsume_10000Layers_Fefo_NoIndex)->Unit(benchmark::kMicrosecond);

// The same with the speed structures made at start-up. Target: under 1 ms.
void BM_StockConsume_10000Layers_Fefo(benchmark::State& state) {
  kestro::data::ensureSpeedStructures(BenchShop::get().db());
  drawRepeatedly(state, "long-dated", "fefo");
  dropSpeedIndexes();
}
BENCHMARK(BM_StockConsume_10000Layers_Fefo)->Unit(benchmark::kMicrosecond);
KESTRO_TIME_TARGET("BM_StockConsume_10000Layers_Fefo", 1);

void BM_StockValue_Baseline_SumOfQuantities(benchmark::State& state) {
  DbHandle& db = BenchShop::get().db();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        db.queryOne("SELECT COALESCE(SUM(qty_remaining_milli), 0) AS q FROM stock_layer "
                    "WHERE branch_id = ?1 AND qty_remaining_milli <> 0",
                    {kBranch})
            ->integer("q"));
  }
}
BENCHMARK(BM_StockValue_Baseline_SumOfQuantities)->Unit(benchmark::kMillisecond);

void BM_StockValue_50000Products(benchmark::State& state) {
  StockLayerService layers(BenchShop::get().db());
  for (auto _ : state) benchmark::DoNotOptimize(layers.stockValue(kBranch));
}
BENCHMARK(BM_StockValue_50000Products)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_StockValue_50000Products", 200);

}  // namespace
}  // namespace kestro_bench_stock
