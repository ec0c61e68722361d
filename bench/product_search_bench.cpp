// The Products & Pricing search, one query a keystroke, over a catalogue of 300,000 products
// (KESTRO_BENCH_PRODUCTS=N for another size): `searchProducts` (the copy in memory, the trigram
// index for three characters or more, the name-order walk below that) beside two baselines over
// the same rows and the same keystrokes, in the same run, each round from a connection just
// opened: SQLite's own FTS5 trigram index of the products' name, SKU and category (MATCH for three
// characters or more; below that FTS5 can only scan its rows with LIKE), and SQL's walk in name
// order over the covering index (`walkProducts`). Each answer of a baseline must be the
// project's, or the benchmark fails. Reported: the p50 and p99 of a keystroke in milliseconds,
// first keystrokes included, of each. Targets: the project's p99 under 20 ms, and no higher than
// FTS5's.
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
#include <string_view>
#include <vector>

#include "app/data/speed_structures.h"
#include "app/stock/product_search.h"
#include "bench/targets.h"
#include "tests/support/test_db.h"

namespace kestro_bench_product_search {
namespace {

using kestro::data::DbHandle;

int catalogueSize() {
  const char* n = std::getenv("KESTRO_BENCH_PRODUCTS");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 300'000;
}
const int kCatalogue = catalogueSize();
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
    // SQLite's own trigram index of the same rows, as a shop would make it without the project's
    // marks, copy or walk.
    db().exec(
        "CREATE VIRTUAL TABLE bench_fts5_product USING fts5(name, sku, category, tokenize = 'trigram'); "
        "INSERT INTO bench_fts5_product (rowid, name, sku, category) SELECT rowid, name, sku, COALESCE(category, '') "
        "FROM product");
    db().exec("ANALYZE");
  }
  kestro::testing::TempDatabase temp_;
};

using Search = std::vector<std::string> (*)(DbHandle&, const std::string&, std::string_view, std::size_t);

// The FTS5 baseline's answer: the products its index names, in the project's order. Trigrams
// need three characters; a shorter text is found by FTS5 only by a scan of its rows with LIKE.
std::vector<std::string> fts5Products(DbHandle& db, const std::string& businessId, std::string_view text,
                                      std::size_t limit) {
  const std::string t(text);
  std::vector<std::string> out;
  const bool trigrams = t.size() >= 3;
  std::string phrase = "\"";
  for (char c : t) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
  phrase += '"';
  const std::string like = "%" + t + "%";
  for (const auto& r : db.query(
           std::string("SELECT p.id FROM bench_fts5_product f JOIN product p ON p.rowid = f.rowid WHERE ") +
               (trigrams ? "bench_fts5_product MATCH ?1" : "(f.name LIKE ?1 OR f.sku LIKE ?1 OR f.category LIKE ?1)") +
               " AND p.business_id = ?2 ORDER BY p.name, p.id LIMIT ?3",
           {trigrams ? phrase : like, businessId, static_cast<std::int64_t>(limit)})) {
    out.push_back(r.text("id"));
  }
  return out;
}

double percentile(std::vector<double> ms, double share) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<std::size_t>(static_cast<double>(ms.size()) * share))];
}

// Each round types every word on a connection of its own for each way of searching, as the till
// does when it starts, so every round's first keystroke is in the figures: with `prepare` the
// project's copy in memory is started at the opening, as the store does, else by the first
// search that needs it. A round's connections are kept to the end, so the next round's are
// others and find no copy. The baselines' answers are checked against the project's.
void keystrokes(benchmark::State& state, bool prepare) {
  const std::string path = SearchShop::get().db().path();
  std::vector<std::unique_ptr<kestro::data::QueuedDatabase>> opened;
  struct Way {
    const char* name;
    Search search;
    std::vector<double> ms;
  };
  Way ways[] = {{"searchProducts", kestro::stock::searchProducts, {}},
                {"fts5", fts5Products, {}},
                {"walk", kestro::stock::walkProducts, {}}};
  std::vector<std::vector<std::string>> answers;
  std::string differs;
  for (auto _ : state) {
    for (Way& way : ways) {
      auto& db = *opened.emplace_back(kestro::data::QueuedDatabase::open(path));
      const bool project = way.search == ways[0].search;
      if (project) {
        if (prepare) kestro::stock::prepareProductSearch(db, kSearchBusiness);
        answers.clear();
      }
      std::size_t k = 0;
      for (const std::string& word : kTyped) {
        for (std::size_t n = 1; n <= word.size(); ++n, ++k) {
          const std::string typed = word.substr(0, n);
          const auto start = std::chrono::steady_clock::now();
          auto ids = way.search(db, kSearchBusiness, typed, kScreenful);
          way.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
          if (std::getenv("KESTRO_BENCH_DETAIL")) {
            std::fprintf(stderr, "%-14s %-16s %8.2f ms %zu\n", way.name, typed.c_str(), way.ms.back(), ids.size());
          }
          if (project) {
            answers.push_back(std::move(ids));
          } else if (differs.empty() && ids != answers[k]) {
            differs = std::string(way.name) + " answered \"" + typed + "\" otherwise than searchProducts";
          }
        }
      }
      if (project) {
        state.PauseTiming();
        kestro::stock::awaitProductSearch();
        state.ResumeTiming();
      }
    }
  }
  if (!differs.empty()) {
    state.SkipWithError(differs.c_str());
    return;
  }
  const double p99 = percentile(ways[0].ms, 0.99);
  const double fts5P99 = percentile(ways[1].ms, 0.99);
  state.counters["p50_ms"] = percentile(ways[0].ms, 0.5);
  state.counters["p99_ms"] = p99;
  state.counters["fts5_p50_ms"] = percentile(ways[1].ms, 0.5);
  state.counters["fts5_p99_ms"] = fts5P99;
  state.counters["walk_p50_ms"] = percentile(ways[2].ms, 0.5);
  state.counters["walk_p99_ms"] = percentile(ways[2].ms, 0.99);
  state.counters["keystrokes"] = static_cast<double>(ways[0].ms.size());
  state.counters["products"] = kCatalogue;
  kestro::bench::target(state, "p99 ms", p99, 20);
  kestro::bench::target(state, "p99 ms vs FTS5's", p99, fts5P99);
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

// Arg 1: the copy started when the till opens; arg 0: by the first search that needs it. The
// time Google Benchmark reports is the three ways' together; the counters are each's own.
void BM_SearchProducts300000(benchmark::State& state) { keystrokes(state, state.range(0) != 0); }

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
BENCHMARK(BM_SearchProductsAfterWrites300000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kestro_bench_product_search
