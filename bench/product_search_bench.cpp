// The Products & Pricing search, one query a keystroke, over a catalogue of 300,000 products:
// `searchProducts` (the trigram index for three characters or more, the name-order walk below
// that) beside `scanProducts`, the plain reading of every product, in the same database and
// over the same keystrokes, each round from the till's opening. Each reports the p50 and p99 of
// a keystroke in milliseconds, first keystrokes included (target: p99 under 20 ms for
// searchProducts).
//
//   kestro-bench --benchmark_filter=Products300000
//   kestro-bench --benchmark_filter=AfterWrites   (a product written before every keystroke)
//   KESTRO_BENCH_DETAIL=1 kestro-bench --benchmark_filter=SearchProducts   (each keystroke's time)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/data/speed_structures.h"
#include "app/stock/product_search.h"
#include "tests/support/test_db.h"

namespace kestro_bench_product_search {
namespace {

using kestro::data::DbHandle;

constexpr int kCatalogue = 300'000;
constexpr std::size_t kScreenful = 501;
const std::string kSearchBusiness = "search-business";

const std::vector<std::string> kBrands = {"Mazoe", "Lobels", "Dairibord", "Olivine", "Delta", "Surface", "Cairns",
                                          "Tanganda", "Gold Leaf", "Irvines", "Probrands", "Red Seal", "Willards",
                                          "Baker's Inn", "Proton", "National Foods", "Stanley", "Bosch", "Makita",
                                          "Eveready", "Colgate", "Sunlight", "Geisha", "Huggies", "Panado"};
const std::vector<std::string> kItems = {"Orange Crush", "Bread", "Milk", "Cooking Oil", "Maize Meal", "Sugar",
                                         "Tea Bags", "Rice", "Chicken Pieces", "Flour", "Jam", "Biscuits",
                                         "Claw Hammer", "Sledge Hammer", "Screwdriver Set", "Drill Bits",
                                         "Batteries AA", "Toothpaste", "Bath Soap", "Nappies", "Paracetamol 500mg",
                                         "Cement", "Roofing Nails", "Paint White", "Padlock"};
const std::vector<std::string> kSizes = {"250ml", "500ml", "1L", "2L", "5L", "1kg", "2kg", "5kg", "10kg", "each"};
const std::vector<std::string> kCategories = {"Groceries", "Beverages", "Hardware", "Toiletries", "Medicines",
                                              "Dairy", "Bakery", "Tools", "Building", "Household"};

// What a person types, a keystroke at a time.
const std::vector<std::string> kTyped = {"hammer", "paracetamol", "maize meal 10kg", "cooking oil", "colgate",
                                         "SKU-0123", "hardware", "zq", "xyzzy", "milk 2l"};

class SearchShop {
 public:
  static SearchShop& get() {
    static SearchShop shop;
    return shop;
  }
  kestro::data::QueuedDatabase& db() { return temp_.db(); }

 private:
  SearchShop() {
    kestro::data::ensureSpeedStructures(db());
    db().transaction([](DbHandle& tx) {
      tx.run("INSERT INTO business (id, name, created_at) VALUES (?1, 'Search', '2026-01-01T00:00:00.000Z')",
             {kSearchBusiness});
      for (int i = 0; i < kCatalogue; ++i) {
        const std::string name = kBrands[i % kBrands.size()] + " " + kItems[(i / 7) % kItems.size()] + " " +
                                 kSizes[(i / 3) % kSizes.size()] + " " + std::to_string(i);
        char sku[16];
        std::snprintf(sku, sizeof sku, "SKU-%06d", i);
        tx.run("INSERT INTO product (id, business_id, sku, name, category, cost_price, selling_price, active, kind, "
               "version) VALUES (?1, ?2, ?3, ?4, ?5, 100, 150, 1, 'stock', 1)",
               {"p-" + std::to_string(i), kSearchBusiness, std::string(sku), name,
                kCategories[(i / 11) % kCategories.size()]});
      }
    });
    db().exec("ANALYZE");
  }
  kestro::testing::TempDatabase temp_;
};

// Each round opens the catalogue's file on a connection of its own, as the till does when it
// starts, so every round's first keystroke is in the figures: with `prepare` the copy in memory
// is started at the opening, as the store does, else by the first search that needs it. A
// round's connection is kept to the end, so the next round's is another and finds no copy.
template <class Search>
void keystrokes(benchmark::State& state, Search search, bool prepare) {
  const std::string path = SearchShop::get().db().path();
  std::vector<std::unique_ptr<kestro::data::QueuedDatabase>> opened;
  std::vector<double> ms;
  std::size_t found = 0;
  for (auto _ : state) {
    auto& db = *opened.emplace_back(kestro::data::QueuedDatabase::open(path));
    if (prepare) kestro::stock::prepareProductSearch(db, kSearchBusiness);
    for (const std::string& word : kTyped) {
      for (std::size_t n = 1; n <= word.size(); ++n) {
        const auto start = std::chrono::steady_clock::now();
        const auto ids = search(db, kSearchBusiness, word.substr(0, n), kScreenful);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (std::getenv("KESTRO_BENCH_DETAIL")) std::fprintf(stderr, "%-16s %8.2f ms %zu\n", word.substr(0, n).c_str(), ms.back(), ids.size());
        found += ids.size();
      }
    }
    state.PauseTiming();
    kestro::stock::awaitProductSearch();
    state.ResumeTiming();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, static_cast<std::size_t>(static_cast<double>(ms.size()) * 0.99))];
  state.counters["max_ms"] = ms.back();
  state.counters["keystrokes"] = static_cast<double>(ms.size());
  benchmark::DoNotOptimize(found);
}

// A product renamed before every keystroke, as while someone edits the catalogue: arg 1, the
// copy in memory takes in the product written through the speed feed; arg 0, without the feed,
// the copy is read again whole after each write, as it was before the feed.
void BM_SearchProductsAfterWrites300000(benchmark::State& state) {
  auto& db = SearchShop::get().db();
  const bool feed = state.range(0) != 0;
  if (!feed) {
    db.exec("DROP TRIGGER speed_product_touch_insert; DROP TRIGGER speed_product_touch_update; "
            "DROP TRIGGER speed_product_touch_delete; DROP TABLE speed_product_touch");
  }
  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    for (const char* typed : {"h", "ha", "m", "mi", "b", "br"}) {
      db.run("UPDATE product SET name = ?2 WHERE id = ?1",
             {"p-" + std::to_string(n * 7919 % kCatalogue), "Renamed hammer " + std::to_string(n)});
      ++n;
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(kestro::stock::searchProducts(db, kSearchBusiness, typed, kScreenful));
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  if (!feed) kestro::data::ensureSpeedStructures(db);
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
}

// Arg 1: the copy started when the till opens; arg 0: by the first search that needs it.
void BM_SearchProducts300000(benchmark::State& state) {
  keystrokes(state, kestro::stock::searchProducts, state.range(0) != 0);
}
void BM_ScanProducts300000(benchmark::State& state) { keystrokes(state, kestro::stock::scanProducts, false); }

// How long the copy in memory takes to read whole, apart, from the till's opening: the window
// in which keystrokes are answered from the runs read so far.
void BM_SearchProductsCopyRead300000(benchmark::State& state) {
  const std::string path = SearchShop::get().db().path();
  std::vector<std::unique_ptr<kestro::data::QueuedDatabase>> opened;
  for (auto _ : state) {
    auto& db = *opened.emplace_back(kestro::data::QueuedDatabase::open(path));
    kestro::stock::prepareProductSearch(db, kSearchBusiness);
    kestro::stock::awaitProductSearch();
  }
}

BENCHMARK(BM_SearchProductsCopyRead300000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchProducts300000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanProducts300000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SearchProductsAfterWrites300000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kestro_bench_product_search
