// Start-up on the shop fixture (bench/make_shop_fixture): a year of sales made by the checkout,
// each with its lines, payments, signed fiscal receipt and journal, on a file that has started
// before; on the 20,000-sale fixture of 300,000 products; and beside them in the same run, the
// same on the 1,000-sale, 5-product fixture.
//
//   open_services  the data layer's start (openDatabase: migrate, the speed structures' checks,
//                  the modules' repairs)
//   app_start      the whole start up to the PIN login: the application entry built and its
//                  store's start-up run (the data layer's start, then the context load)
//   first start    the start that makes every speed structure on the file, once
//   older file     the first start of a file written before the watermarks were kept: the
//                  journal's and the sales' derived tables built in the start (whole, the
//                  baseline) or left to the builder after it (later, as the store starts); the
//                  builder's own work to finish them beside it (build_s, without its rests
//                  between slices), and its longest slice, the longest a till's write waits
//                  behind it (longest_slice_ms)
//
// Targets: open_services under 50 ms at 1,000,000 sales with journals, and within 2 times the
// small shop's. Each fixture is copied into a temporary folder first; the cache's is never
// opened for writing.
//
//   kestro-bench --benchmark_filter=ShopStart
// KESTRO_SHOP_SALES and KESTRO_SHOP_PRODUCTS name another fixture for the large side.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/data/database.h"
#include "app/data/speed_build.h"
#include "app/modules/modules.h"
#include "app/shell/app_entry.h"
#include "app/state/open_database.h"
#include "bench/shop_fixture.h"
#include "bench/targets.h"

namespace kestro_bench_shop_start {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

long long fromEnvironment(const char* name, long long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

class Copy {
 public:
  explicit Copy(const fs::path& from) {
    std::string pattern = (fs::temp_directory_path() / "kestro-bench-start-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    fs::copy_file(from, file());
  }
  ~Copy() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path file() const { return folder_ / "kestro-pos.db"; }

 private:
  fs::path folder_;
};

// The copy of the fixture the benchmark's arguments name; none (and the benchmark skipped) when
// it has not been built.
// `note` follows the fixture's size in the benchmark's label.
std::string fixtureLabel(const benchmark::State& state, const std::string& note) {
  const long long sales = state.range(0) == 0 ? fromEnvironment("KESTRO_SHOP_SALES", 200'000) : state.range(0);
  const long long products = state.range(0) == 0 ? fromEnvironment("KESTRO_SHOP_PRODUCTS", 2'000) : state.range(1);
  return std::to_string(sales) + " sales, " + std::to_string(products) + " products" + note;
}
const Copy* copyFor(benchmark::State& state, const std::string& note = {}) {
  static std::map<std::pair<long long, long long>, std::unique_ptr<Copy>> copies;
  const long long sales = state.range(0) == 0 ? fromEnvironment("KESTRO_SHOP_SALES", 200'000) : state.range(0);
  const long long products = state.range(0) == 0 ? fromEnvironment("KESTRO_SHOP_PRODUCTS", 2'000) : state.range(1);
  state.SetLabel(fixtureLabel(state, note));
  auto& slot = copies[{sales, products}];
  if (!slot) {
    if (!kestro::bench::shopFixtureInfo(sales, products)) {
      state.SkipWithError(("the shop fixture is not built; run: kestro-shop-fixture --sales " + std::to_string(sales) +
                           " --products " + std::to_string(products))
                              .c_str());
      return nullptr;
    }
    slot = std::make_unique<Copy>(kestro::bench::shopFixtureDatabase(sales, products));
  }
  return slot.get();
}

void BM_ShopStart_OpenServices(benchmark::State& state) {
  const Copy* copy = copyFor(state);
  if (!copy) return;
  for (auto _ : state) {
    auto opened = kestro::state::openDatabase(copy->file().string(), *kestro::modules::catalogue());
    if (!opened.existing) state.SkipWithError("the business was not found");
    benchmark::DoNotOptimize(opened.existing);
  }
}
// The small shop first, so that the large one's ratio to it is read in the same run.
BENCHMARK(BM_ShopStart_OpenServices)
    ->Args({1000, 5})
    ->Args({0, 0})
    ->Args({20000, 300000})
    ->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_ShopStart_OpenServices/0/0", 50, "BM_ShopStart_OpenServices/1000/5", 2);

void BM_ShopStart_AppStart(benchmark::State& state) {
  const Copy* copy = copyFor(state);
  if (!copy) return;
  for (auto _ : state) {
    kestro::shell::AppEntryOptions options;
    options.databasePath = copy->file().string();
    options.catalogue = kestro::modules::catalogue();
    options.runTimers = false;
    auto entry = std::make_unique<kestro::shell::AppEntry>(std::move(options));
    entry->handle("init", json::array());
    const json root = entry->handle("view.root", json::object());
    if (root.value("screen", std::string()) != "login") {
      state.SkipWithError(("not at the login: " + root.dump()).c_str());
    }
    // Closing is not part of the start.
    state.PauseTiming();
    entry.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ShopStart_AppStart)->Args({0, 0})->Args({20000, 300000})->Args({1000, 5})->Unit(benchmark::kMillisecond);

// What the builder does after a start that left it work: its slices one after the other,
// without its rests, adding up its time and the longest a write of the till can wait behind one.
struct BuilderWork {
  double seconds = 0, longestSlice = 0;
  std::int64_t slices = 0;
  std::string longestOf;  // the structure whose slice that was

  void run(const std::string& file) {
    auto builder = kestro::data::QueuedDatabase::open(file);
    const std::int64_t rows = kestro::data::SpeedBuilderOptions{}.sliceRows;
    for (;;) {
      // The structure the builder takes next, as it chooses: the first build by name.
      const auto next = builder->queryOne("SELECT name FROM speed_build ORDER BY name LIMIT 1");
      const auto began = std::chrono::steady_clock::now();
      const bool more = kestro::data::buildSpeedSlice(*builder, rows);
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      seconds += took;
      if (took > longestSlice && next) longestOf = next->text("name");
      longestSlice = std::max(longestSlice, took);
      if (!more) break;
      ++slices;
    }
  }
  void report(benchmark::State& state) const {
    state.counters["build_s"] = seconds / static_cast<double>(state.iterations());
    state.counters["longest_slice_ms"] = longestSlice * 1000;
    state.counters["slices"] = static_cast<double>(slices) / static_cast<double>(state.iterations());
    if (!longestOf.empty()) state.SetLabel(label + ", longest slice " + longestOf);
  }
  std::string label;
};

// The first start of an existing shop's file without its speed structures (a file from before
// they existed, or one restored without them): every structure is dropped from a fresh copy,
// and the one start that makes them all again is timed. Arguments: sales, products, and 0 for the
// start that makes them whole, 1 for the store's start, which leaves the large ones to the builder.
void BM_ShopStart_FirstStartWithoutSpeedStructures(benchmark::State& state) {
  const bool later = state.range(2) != 0;
  const Copy* original = copyFor(state, later ? ", built after the start" : ", built in the start");
  if (!original) return;
  BuilderWork work;
  work.label = fixtureLabel(state, later ? ", built after the start" : ", built in the start");
  for (auto _ : state) {
    state.PauseTiming();
    const Copy copy(original->file());
    {
      auto db = kestro::data::QueuedDatabase::open(copy.file().string());
      // Triggers and indexes first, then the tables; a full-text table takes its own tables
      // with it, so names already gone are passed over.
      for (const char* type : {"trigger", "index", "table"}) {
        for (const auto& row : db->query("SELECT name FROM sqlite_master WHERE type = ?1 AND name LIKE 'speed\\_%' "
                                         "ESCAPE '\\' ORDER BY length(name)",
                                         {std::string(type)})) {
          const std::string name = row.text("name");
          if (db->query("SELECT 1 FROM sqlite_master WHERE name = ?1", {name}).empty()) continue;
          db->exec("DROP " + std::string(type) + " IF EXISTS \"" + name + "\"");
        }
      }
    }
    state.ResumeTiming();
    auto opened = kestro::state::openDatabase(copy.file().string(), *kestro::modules::catalogue(), {},
                                              later ? kestro::data::SpeedFill::Later : kestro::data::SpeedFill::Now);
    if (!opened.existing) state.SkipWithError("the business was not found");
    state.PauseTiming();
    if (later) work.run(copy.file().string());
    opened.database.reset();
    state.ResumeTiming();
  }
  if (later) work.report(state);
}
BENCHMARK(BM_ShopStart_FirstStartWithoutSpeedStructures)
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->Args({1000, 5, 0})
    ->Args({1000, 5, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The first start of the fixture as a file of an older build leaves it: its watermarks gone, so
// that every table kept by code looks behind its rows. Arguments: sales, products, and 0 for the
// start that builds them whole, 1 for the one that leaves them to the builder.
void BM_ShopStart_FirstStartOfAnOlderFile(benchmark::State& state) {
  const bool later = state.range(2) != 0;
  const Copy* original = copyFor(state, later ? ", built after the start" : ", built in the start");
  if (!original) return;
  BuilderWork work;
  work.label = fixtureLabel(state, later ? ", built after the start" : ", built in the start");
  for (auto _ : state) {
    state.PauseTiming();
    const Copy copy(original->file());
    kestro::data::QueuedDatabase::open(copy.file().string())->exec("DELETE FROM speed_mark");
    state.ResumeTiming();
    auto opened = kestro::state::openDatabase(copy.file().string(), *kestro::modules::catalogue(), {},
                                              later ? kestro::data::SpeedFill::Later : kestro::data::SpeedFill::Now);
    if (!opened.existing) state.SkipWithError("the business was not found");
    state.PauseTiming();
    if (later) work.run(copy.file().string());
    opened.database.reset();
    state.ResumeTiming();
  }
  if (later) work.report(state);
}
BENCHMARK(BM_ShopStart_FirstStartOfAnOlderFile)
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->Args({20000, 2000, 0})
    ->Args({20000, 2000, 1})
    ->Args({1000, 5, 0})
    ->Args({1000, 5, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestro_bench_shop_start
