// A backup of a large shop taken while the till keeps selling: the p99 of a stand-in checkout
// (one transaction writing a sale and its payment) with no backup running, and again while
// the backup of 200,000 sales is written, in the same run. The target is a ratio of at most 2.
// The file written is read back: its sales and payments must match one for one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "app/data/core_repository.h"
#include "app/data/migrations.h"
#include "app/shell/backup_file.h"
#include "tests/support/sample_shop.h"

namespace {

using kestro::data::DbHandle;
using kestro::data::QueuedDatabase;
using kestro::shell::BackupRowSink;
using kestro::shell::BackupValue;
using kestro::shell::ScratchFolder;

constexpr int kSales = 200000;

std::int64_t next = 0;

void checkout(DbHandle& db) {
  const std::string id = "sale-" + std::to_string(next++);
  db.transaction([&](DbHandle& tx) {
    tx.run("INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, vat_total, "
           "grand_total) VALUES (?1, 'biz', 'branch', 'till', 'owner', '2026-03-05T08:00:00.000Z', 'USD', 1000, 155, "
           "1155)",
           {id});
    tx.run("INSERT INTO payment (id, sale_id, method, amount, currency) VALUES (?1, ?2, 'cash', 1155, 'USD')",
           {"pay-" + id, id});
  });
}

double p99Micros(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

double timedCheckout(DbHandle& db) {
  const auto start = std::chrono::steady_clock::now();
  checkout(db);
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

struct Counts : BackupRowSink {
  std::map<std::string, std::int64_t> rows;
  void begin(int) override {}
  void row(std::string_view table, const std::vector<std::string>&, const std::vector<BackupValue>&) override {
    ++rows[std::string(table)];
  }
};

void BM_CheckoutWhileBackingUp(benchmark::State& state) {
  for (auto _ : state) {
    ScratchFolder folder;
    const std::string path = folder.file("shop.db").string();
    auto db = QueuedDatabase::open(path);
    kestro::data::migrate(*db);
    kestro::data::CoreRepository repo(*db);
    kestro::testing::insertSampleShop(repo);
    db->run("INSERT INTO staff (id, business_id, name, pin_hash, role) VALUES ('owner', 'biz', 'Tendai', 'x', 'owner')");
    db->transaction([&](DbHandle& tx) {
      for (int i = 0; i < kSales; ++i) checkout(tx);
    });

    std::vector<double> plain;
    for (int i = 0; i < 2000; ++i) plain.push_back(timedCheckout(*db));

    std::atomic<bool> done{false};
    const auto file = folder.file("backup.json");
    std::thread backup([&] {
      std::ofstream out(file, std::ios::binary);
      kestro::shell::writeBackup(path, out, "2026-03-05T08:00:00.000Z");
      done = true;
    });
    std::vector<double> during;
    while (!done || during.size() < 2000) during.push_back(timedCheckout(*db));
    backup.join();

    Counts counts;
    std::ifstream in(file, std::ios::binary);
    const auto summary = kestro::shell::readBackup(in, &counts);
    if (counts.rows["sale"] != counts.rows["payment"] || summary.sales < kSales) {
      state.SkipWithError("the backup's sales and payments do not match one for one");
    }
    state.counters["p99_plain_us"] = p99Micros(plain);
    state.counters["p99_backup_us"] = p99Micros(during);
    state.counters["p99_ratio"] = p99Micros(during) / p99Micros(plain);
    state.counters["sales_in_backup"] = static_cast<double>(summary.sales);
    state.counters["checkouts_during"] = static_cast<double>(during.size());
  }
}
BENCHMARK(BM_CheckoutWhileBackingUp)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
