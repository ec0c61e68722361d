// The Glance's thirty days of takings by day and of gross profit by product, and its six weeks of
// money in and out netted by entry, on the shop fixture
// (bench/make_shop_fixture: sales made by the program's own checkout), read from the hours kept
// of the sales (arg 0) and, as the baseline in the same run, from the sales themselves (arg 1:
// the hours held back as a build under way holds them; for the money, its entries' table held back,
// so the accounts' lines are read). The fixture is copied first and its
// structures made as a start makes them, whole; the one in the cache is never written.
//
//   kestro-shop-fixture --sales 200000 --products 2000
//   kestro-bench --benchmark_filter=GlanceHours
// KESTRO_SHOP_SALES and KESTRO_SHOP_PRODUCTS name another fixture.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/books/gross_profit.h"
#include "app/books/ledger_sums.h"
#include "app/data/core_repository.h"
#include "app/data/database.h"
#include "app/data/speed_structures.h"
#include "app/shell/glance_figures.h"
#include "bench/shop_fixture.h"

namespace kestro_bench_glance_hours {
namespace {

namespace fs = std::filesystem;

long long fromEnvironment(const char* name, long long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

struct Copy {
  fs::path folder;
  std::unique_ptr<kestro::data::QueuedDatabase> db;
  std::string business;
  std::string today;
  double sales = 0;
  double lines = 0;

  Copy(long long sales, long long products, const nlohmann::json& info) {
    std::string pattern = (fs::temp_directory_path() / "kestro-bench-hours-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    folder = pattern;
    fs::copy_file(kestro::bench::shopFixtureDatabase(sales, products), folder / "kestro-pos.db");
    db = kestro::data::QueuedDatabase::open((folder / "kestro-pos.db").string());
    kestro::data::ensureSpeedStructures(*db);
    business = db->queryOne("SELECT id FROM business LIMIT 1")->text("id");
    today = info.at("lastDay").get<std::string>();
    this->sales = static_cast<double>(db->queryOne("SELECT COUNT(*) AS n FROM sale")->integer("n"));
    this->lines = static_cast<double>(db->queryOne("SELECT COUNT(*) AS n FROM sale_line_item")->integer("n"));
  }
  ~Copy() {
    db.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  void holdBack(bool held) {
    db->exec(held ? "INSERT INTO speed_build (name, source, upto, done, changes) VALUES "
                    "('speed_takings_hour', 'sale', 0, 0, 0), ('speed_product_hour', 'sale', 0, 0, 0)"
                  : "DELETE FROM speed_build WHERE name IN ('speed_takings_hour', 'speed_product_hour')");
  }
};

Copy* copyFor(benchmark::State& state) {
  const long long sales = fromEnvironment("KESTRO_SHOP_SALES", 200000);
  const long long products = fromEnvironment("KESTRO_SHOP_PRODUCTS", 2000);
  const auto info = kestro::bench::shopFixtureInfo(sales, products);
  if (!info) {
    state.SkipWithError(("no shop fixture: kestro-shop-fixture --sales " + std::to_string(sales) + " --products " +
                         std::to_string(products))
                            .c_str());
    return nullptr;
  }
  static std::unique_ptr<Copy> copy;
  if (!copy) copy = std::make_unique<Copy>(sales, products, *info);
  state.counters["sales"] = copy->sales;
  state.counters["sale_lines"] = copy->lines;
  return copy.get();
}

template <typename Read>
void timeRead(benchmark::State& state, Read read) {
  Copy* copy = copyFor(state);
  if (!copy) return;
  const bool plain = state.range(0) == 1;
  if (plain) copy->holdBack(true);
  const std::string from = kestro::shell::daysBefore(copy->today, 29);
  std::size_t rows = 0;
  for (auto _ : state) rows = read(*copy, from);
  if (plain) copy->holdBack(false);
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(plain ? "from the sales" : "from the hours");
}

void BM_GlanceHoursTakingsByDay(benchmark::State& state) {
  timeRead(state, [](Copy& c, const std::string& from) {
    return kestro::data::CoreRepository(*c.db).takingsByDay(c.business, from, c.today).size();
  });
}
BENCHMARK(BM_GlanceHoursTakingsByDay)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GlanceHoursProductLines(benchmark::State& state) {
  timeRead(state, [](Copy& c, const std::string& from) {
    return kestro::books::grossProfitLinesFor(*c.db, c.business, from, c.today).size();
  });
}
BENCHMARK(BM_GlanceHoursProductLines)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GlanceHoursMoneyByEntry(benchmark::State& state) {
  Copy* copy = copyFor(state);
  if (!copy) return;
  const bool plain = state.range(0) == 1;
  const auto held = [&](bool on) {
    copy->db->exec(on ? "INSERT INTO speed_build (name, source, upto, done, changes) VALUES "
                        "('speed_money_entry', 'journal_line', 0, 0, 0)"
                      : "DELETE FROM speed_build WHERE name = 'speed_money_entry'");
  };
  if (plain) held(true);
  const std::string from = kestro::shell::daysBefore(copy->today, 47);
  std::size_t rows = 0;
  for (auto _ : state) rows = kestro::books::moneyByEntry(*copy->db, copy->business, from, copy->today).size();
  if (plain) held(false);
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(plain ? "from the lines" : "from the entries' nets");
}
BENCHMARK(BM_GlanceHoursMoneyByEntry)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestro_bench_glance_hours
