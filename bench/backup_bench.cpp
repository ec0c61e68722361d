// A backup of a large shop taken while the till keeps selling: the p99 of the real checkout of
// a 10-line cash sale with no backup running, and again while the backup of the shop's 200,000
// earlier sales is written from the same database file, in the same run. The target is a ratio
// of at most 2. The file written is read back: it must hold every earlier sale, and its sales,
// journal entries and fiscal receipts must match one for one.
//
//   kestro-bench --benchmark_filter=Backup
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "app/shell/backup_file.h"
#include "bench/checkout_shop.h"
#include "bench/targets.h"

namespace kestro_bench_backup {
namespace {

using kestro::bench::CheckoutShop;
using kestro::shell::BackupRowSink;
using kestro::shell::BackupValue;
using kestro::shell::ScratchFolder;
namespace sales = kestro::sales;
namespace documents = kestro::documents;

double p99Micros(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

struct Counts : BackupRowSink {
  std::map<std::string, std::int64_t> rows;
  void begin(int) override {}
  void row(std::string_view table, const std::vector<std::string>&, const std::vector<BackupValue>&) override {
    ++rows[std::string(table)];
  }
};

void BM_Backup_CheckoutP99WhileBackingUp(benchmark::State& state) {
  CheckoutShop& shop = CheckoutShop::get();
  sales::CheckoutRequest request = shop.request();
  const std::vector<sales::Tender> tenders = {{"cash", "manual", 5000, "USD", std::nullopt}};
  const auto timedCheckout = [&] {
    request.timestamp = kestro::data::nowIso(shop.db());
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sales::checkout(shop.db(), request, tenders));
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    std::vector<double> plain;
    for (int i = 0; i < 500; ++i) plain.push_back(timedCheckout());

    ScratchFolder folder(kestro::shell::scratchHome(shop.path()));
    const auto file = folder.file("backup.json");
    std::atomic<bool> done{false};
    std::thread backup([&] {
      std::ofstream out(file, std::ios::binary);
      kestro::shell::writeBackup(shop.path(), out, "2026-03-05T08:00:00.000Z");
      done = true;
    });
    std::vector<double> during;
    while (!done || during.size() < 500) during.push_back(timedCheckout());
    backup.join();

    Counts counts;
    std::ifstream in(file, std::ios::binary);
    const auto summary = kestro::shell::readBackup(in, &counts);
    if (summary.sales < kestro::bench::oldSales() || counts.rows["sale"] != counts.rows["journal_entry"] ||
        counts.rows["sale"] != counts.rows["fiscal_receipt"]) {
      state.SkipWithError("the backup's sales, journal entries and fiscal receipts do not match one for one");
    }
    state.counters["p99_plain_us"] = p99Micros(plain);
    state.counters["p99_backup_us"] = p99Micros(during);
    state.counters["p99_ratio"] = p99Micros(during) / p99Micros(plain);
    kestro::bench::target(state, "p99 ratio", state.counters["p99_ratio"], 2);
    state.counters["sales_in_backup"] = static_cast<double>(summary.sales);
    state.counters["checkouts_during"] = static_cast<double>(during.size());
  }
}
BENCHMARK(BM_Backup_CheckoutP99WhileBackingUp)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kestro_bench_backup
