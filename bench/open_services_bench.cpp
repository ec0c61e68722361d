// Start-up of the counter's data layer as the years of sales pile up: 10,000 and 1,000,000
// sales, each with a line, a payment, a signed fiscal receipt and its journal (an entry of
// three lines), on a database that has been started before (its verification codes checked
// once, its speed structures made). Targets: at 1,000,000 sales under 50 ms, and within 2 times
// the figure at 10,000.
//
// Baseline in the same run: opening and migrating an already migrated file that holds no
// business (what every start pays before any service does anything); the verification-code
// repair alone on each file; and the first start of each file, which checks every document.
#include <benchmark/benchmark.h>
#include <openssl/rand.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "app/books/accounting_service.h"
#include "app/fiscal/fiscal_service.h"
#include "app/modules/modules.h"
#include "app/data/core_repository.h"
#include "app/data/migrations.h"
#include "app/fiscal/receipt_crypto.h"
#include "app/state/open_database.h"
#include "base/base64.h"
#include "base/clock.h"
#include "bench/targets.h"

namespace kestro_bench_open_services {
namespace {

namespace fs = std::filesystem;
using kestro::data::DbHandle;
using kestro::data::QueuedDatabase;

constexpr int SMALL = 10000;
constexpr int LARGE = 1000000;
constexpr int PRODUCTS = 500;

std::string instantOf(int i) {
  // One sale every 5 minutes from 2025-01-01, as ISO instants.
  std::int64_t ms = 1735689600000LL + static_cast<std::int64_t>(i) * 300000;
  return kestro::base::toIsoInstant(ms);
}

void fill(DbHandle& db, int sales) {
  kestro::data::CoreRepository repo(db);
  kestro::data::Business b;
  b.id = "biz";
  b.name = "Chipo's Hardware";
  b.createdAt = "2025-01-01T00:00:00.000Z";
  repo.insertBusiness(b);
  repo.insertBranch({"branch", "biz", "Main", "1 Samora Machel Ave", "Africa/Harare"});
  kestro::data::Till t;
  t.id = "till";
  t.branchId = "branch";
  t.deviceLabel = "Till 1";
  t.deviceFingerprint = "fp";
  t.qrUrl = "https://fdms.zimra.co.zw";
  repo.insertTill(t);
  kestro::data::Staff s;
  s.id = "cashier";
  s.businessId = "biz";
  s.name = "Rudo";
  s.pinHash = "hash";
  repo.insertStaff(s);

  kestro::books::AccountingService(db).ensureChartOfAccounts("biz");
  std::map<std::string, std::string> accounts;
  for (const auto& a : kestro::books::AccountingService(db).listAccounts("biz")) accounts[a.code] = a.id;
  db.transaction([&](DbHandle& tx) {
    kestro::data::CoreRepository r(tx);
    for (int p = 0; p < PRODUCTS; ++p) {
      kestro::data::Product product;
      product.id = "p" + std::to_string(p);
      product.businessId = "biz";
      product.sku = product.id;
      product.name = "Product " + std::to_string(p);
      product.costPrice = 100 + p;
      product.sellingPrice = 200 + p;
      r.insertProduct(product);
      r.setInventory({product.id, "branch", 10000, 0, std::nullopt});
      tx.run(
          "INSERT INTO stock_layer (id, product_id, branch_id, received_at, qty_received, qty_remaining, "
          "qty_received_milli, qty_remaining_milli, unit_cost, source) "
          "VALUES (?1, ?2, 'branch', '2025-01-01T00:00:00.000Z', 10.0, 10.0, 10000, 10000, ?3, 'purchase')",
          {"layer-" + product.id, product.id, std::int64_t{100 + p}});
    }
    tx.run(
        "INSERT INTO fiscal_day (id, business_id, till_id, fiscal_day_no, opened_at, status) "
        "VALUES ('day', 'biz', 'till', 1, '2025-01-01T00:00:00.000Z', 'open')");
    const std::string payload(600, 'x');
    for (int i = 0; i < sales; ++i) {
      std::string id = "sale-" + std::to_string(i);
      std::string at = instantOf(i);
      std::string product = "p" + std::to_string(i % PRODUCTS);
      tx.run(
          "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, "
          "subtotal, vat_total, grand_total, status) VALUES (?1, 'biz', 'branch', 'till', 'cashier', "
          "?2, 'USD', 1000, 155, 1155, 'completed')",
          {id, at});
      tx.run(
          "INSERT INTO sale_line_item (id, sale_id, product_id, quantity, quantity_milli, unit_price, "
          "vat_code, vat_amount, line_total) VALUES (?1, ?2, ?3, 1.0, 1000, 1000, 'standard', 155, 1155)",
          {id + "-l", id, product});
      tx.run(
          "INSERT INTO payment (id, sale_id, method, amount, currency, amount_base) "
          "VALUES (?1, ?2, 'cash', 1155, 'USD', 1155)",
          {id + "-p", id});
      unsigned char signature[64];
      if (RAND_bytes(signature, sizeof signature) != 1) throw std::runtime_error("no random bytes");
      std::string code = kestro::fiscal::verificationCodeOf(
          std::string_view(reinterpret_cast<const char*>(signature), sizeof signature));
      tx.run(
          "INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, fiscal_day_id, receipt_counter, "
          "receipt_global_no, invoice_no, receipt_currency, receipt_total_cents, receipt_date, "
          "device_signature, qr_data, payload_json, status, created_at) "
          "VALUES (?1, ?2, 'biz', 'till', 'day', ?3, ?3, ?4, 'USD', 1155, ?5, ?6, ?7, ?8, 'accepted', ?5)",
          {id + "-f", id, std::int64_t{i + 1}, "INV-" + std::to_string(i + 1), at,
           kestro::base::encodeBase64(std::string_view(reinterpret_cast<const char*>(signature), sizeof signature)),
           code, payload});
      tx.run(
          "INSERT INTO journal_entry (id, business_id, branch_id, date, memo, source, source_id, created_by, "
          "created_at) VALUES (?1, 'biz', 'branch', ?2, 'Sale', 'sale', ?3, 'cashier', ?4)",
          {id + "-j", at.substr(0, 10), id, at});
      const std::pair<const char*, std::int64_t> lines[] = {{"1000", 1155}, {"4000", -1000}, {"2100", -155}};
      int k = 0;
      for (const auto& [account, amount] : lines) {
        tx.run("INSERT INTO journal_line (id, entry_id, account_id, debit, credit, memo) VALUES (?1, ?2, ?3, ?4, ?5, "
               "'Sale')",
               {id + "-j" + std::to_string(k++), id + "-j", accounts.at(account), amount > 0 ? amount : 0,
                amount < 0 ? -amount : 0});
      }
    }
  });
}

// The database files, made once per run and removed at its end. Each selling file is started
// once when it is made, as a counter that has run before.
class Files {
 public:
  static Files& get() {
    static Files files;
    return files;
  }
  std::string empty() const { return (folder_ / "empty.db").string(); }
  std::string selling(int sales) {
    auto it = selling_.find(sales);
    if (it != selling_.end()) return it->second;
    const std::string path = (folder_ / ("selling-" + std::to_string(sales) + ".db")).string();
    {
      auto db = QueuedDatabase::open(path);
      kestro::data::migrate(*db);
      fill(*db, sales);
    }
    const auto started = std::chrono::steady_clock::now();
    kestro::state::openDatabase(path, *kestro::modules::catalogue());
    firstStartMs_[sales] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    selling_.emplace(sales, path);
    return path;
  }
  double firstStartMs(int sales) { return firstStartMs_.at(sales); }

 private:
  Files() {
    std::string pattern = (fs::temp_directory_path() / "kestro-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    auto db = QueuedDatabase::open(empty());
    kestro::data::migrate(*db);
  }
  ~Files() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
  std::map<int, std::string> selling_;
  std::map<int, double> firstStartMs_;
};

void BM_OpenAndMigrateEmptyFile(benchmark::State& state) {
  const std::string path = Files::get().empty();
  for (auto _ : state) {
    auto db = QueuedDatabase::open(path);
    benchmark::DoNotOptimize(kestro::data::migrate(*db));
  }
}
BENCHMARK(BM_OpenAndMigrateEmptyFile)->Unit(benchmark::kMillisecond);

// A start of a counter that has started before; the counter `first_start_ms` is the file's
// first start, which checked every signed document once.
void BM_OpenServices(benchmark::State& state) {
  const int sales = static_cast<int>(state.range(0));
  const std::string path = Files::get().selling(sales);
  for (auto _ : state) {
    auto opened = kestro::state::openDatabase(path, *kestro::modules::catalogue());
    if (!opened.existing) state.SkipWithError("the business was not found");
    benchmark::DoNotOptimize(opened.existing);
  }
  state.counters["first_start_ms"] = Files::get().firstStartMs(sales);
}
BENCHMARK(BM_OpenServices)->Arg(SMALL)->Arg(LARGE)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_OpenServices/1000000", 50, "BM_OpenServices/10000", 2);

// The verification-code repair alone, once the codes have been checked.
void BM_VerificationCodeRepair(benchmark::State& state) {
  auto db = QueuedDatabase::open(Files::get().selling(static_cast<int>(state.range(0))));
  kestro::fiscal::FiscalService fiscal(*db);
  for (auto _ : state) benchmark::DoNotOptimize(fiscal.repairVerificationCodes());
}
BENCHMARK(BM_VerificationCodeRepair)->Arg(SMALL)->Arg(LARGE)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestro_bench_open_services
