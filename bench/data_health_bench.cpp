// Data Health's seven checks over a shop of 200,000 sales (each paid, with its fiscal receipt)
// and 1,000,000 journal lines posted around the clock, with a handful of each fault: beside
// the plain SQL of its scans on a bare sqlite3 connection to the same file, and beside the
// same checks on a copy of the file without the speed structures they read. Target: under
// 300 ms.
//
//   kestro-bench --benchmark_filter=DataHealth
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/books/data_checks.h"
#include "app/data/speed_structures.h"
#include "bench/bare_sqlite.h"
#include "bench/targets.h"
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro_bench_data_health {
namespace {

// Times runDataChecks on a generated shop in three ways: on the file with speed structures, on a
// copy without them, and as bare SQL scans. HealthShop sets up the base rows through the services,
// writes the bulk through Statement on a raw connection, then copies the file and only afterwards
// makes the speed structures. All three benchmarks share one HealthShop through healthShop(),
// built at the first call and outside the timed loops. The rows follow from their index alone, so
// each run sees the same data.
constexpr int kSales = 200'000;
constexpr int kLines = 1'000'000;
constexpr int kLinesPerEntry = 5;
constexpr int kFaultsEach = 12;

using kestro::bench::benchId;
using kestro::bench::sqliteOk;

// A prepared insert, used again for each row: bind every parameter by its 1-based number, then
// call step(). It owns the sqlite3 handle and finalizes it at the end of its scope, so it must not
// be copied and must not outlive the connection.
struct Statement {
  sqlite3_stmt* s = nullptr;
  sqlite3* db = nullptr;
  Statement(sqlite3* d, const char* sql) : db(d) { sqliteOk(sqlite3_prepare_v2(d, sql, -1, &s, nullptr), d); }
  ~Statement() { sqlite3_finalize(s); }
  Statement& text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, because a binding stays in place after
    // step() while many of the strings passed in are temporaries.
    sqlite3_bind_text(s, i, v.c_str(), -1, SQLITE_TRANSIENT);
    return *this;
  }
  Statement& integer(int i, std::int64_t v) {
    sqlite3_bind_int64(s, i, v);
    return *this;
  }
  void step() {
    // SQLITE_DONE is the one result accepted, so this suits statements that return no rows. The
    // reset is what allows the next row to be bound; it keeps the old bindings, so a parameter
    // left out would repeat the previous row's value.
    sqliteOk(sqlite3_step(s), db, SQLITE_DONE);
    sqlite3_reset(s);
  }
};

// The shop is written bare in one transaction, then the speed structures are made as at every
// start. A second file is the same shop without them.
struct HealthShop {
  // Must stay declared ahead of plainPath, whose initializer asks it for the path.
  kestro::testing::TempDatabase temp;
  std::string plainPath = temp.path() + "-plain.db";  // removed with the database's folder

  HealthShop() {
    // Harare is two hours ahead of UTC all year, which is why 22:00 UTC is the day boundary in the
    // rows and scans below. The setting covers the whole process and stays in force for benchmarks
    // that run later.
    setenv("TZ", "Africa/Harare", 1);
    tzset();
    kestro::data::CoreRepository repo(temp.db());
    kestro::testing::insertSampleShop(repo);
    kestro::books::AccountingService(temp.db()).ensureChartOfAccounts("biz");
    temp.db().run("INSERT INTO staff (id, business_id, name, pin_hash) VALUES ('s1', 'biz', 'Ann', 'x')");
    // Account ids by account code, read after the chart is made. The journal lines below look up
    // their five codes here, and a code not in the chart would give an empty id instead of an
    // error.
    std::map<std::string, std::string> ids;
    for (const auto& a : kestro::books::AccountingService(temp.db()).listAccounts("biz")) ids[a.code] = a.id;

    sqlite3* db = nullptr;
    sqliteOk(sqlite3_open_v2(temp.path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
    // About 1.8 million inserts share this transaction; without it each one would be a commit of
    // its own.
    sqliteOk(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    {
      // The braces around each group of statements finalize them before sqlite3_close, which
      // refuses to close a connection that still has prepared statements.
      Statement sale(db,
                     "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, "
                     "vat_total, grand_total, fiscal_receipt_no) VALUES (?1, 'biz', 'branch', 'till', 's1', ?2, 'USD', "
                     "?3, 0, ?3, ?4)");
      Statement payment(db, "INSERT INTO payment (id, sale_id, method, amount, currency) VALUES (?1, ?2, 'cash', ?3, 'USD')");
      // ?3 fills both the receipt counter and the global number, and ?6 both the receipt date and
      // the creation time.
      Statement receipt(db,
                        "INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, receipt_counter, "
                        "receipt_global_no, invoice_no, receipt_currency, receipt_total_cents, receipt_date, "
                        "payload_json, status, created_at) VALUES (?1, ?2, 'biz', 'till', ?3, ?3, ?4, 'USD', ?5, ?6, "
                        "?7, ?8, ?6)");
      for (int i = 0; i < kSales; ++i) {
        const std::string saleId = benchId(i, 's');
        char at[40], invoice[24];
        // Days stay within 1 to 28, so they exist in every month, and the month moves on every
        // 16,667 sales. Sale 16,667 gets 2025-02-08T11:47:00.000Z, and the last sale falls in
        // December.
        std::snprintf(at, sizeof at, "2025-%02d-%02dT%02d:%02d:00.000Z", 1 + i / 16667 % 12, 1 + i % 28, i % 24,
                      i % 60);
        std::snprintf(invoice, sizeof invoice, "INV-%06d", i + 1);
        const std::int64_t total = 1000 + i % 5000;
        // A few sales were left partly unpaid and a few receipts declared the note handed over.
        const bool owed = i % (kSales / kFaultsEach) == 7;
        // 200,000 / 12 rounds down to 16,666, so remainder 7 falls on 13 sales (7 up to 199,999)
        // and remainder 11 on 12 (11 up to 183,337). The remainders differ, so no sale is both
        // owed and over-declared.
        const bool overDeclared = i % (kSales / kFaultsEach) == 11;
        // Writes cents as a decimal without floating point: 1005 becomes 10.05. It is meant for
        // amounts of zero or more, which the totals are.
        auto units = [](std::int64_t cents) {
          char out[24];
          std::snprintf(out, sizeof out, "%lld.%02lld", static_cast<long long>(cents / 100),
                        static_cast<long long>(cents % 100));
          return std::string(out);
        };
        // Only the payload declares the larger sum; the payment row keeps the sale's total. Sale
        // 11 has a total of 10.11 and declares 15.11 paid.
        const std::string amount = units(total), paid = units(overDeclared ? total + 500 : total);
        sale.text(1, saleId).text(2, at).integer(3, total).text(4, invoice).step();
        // The halving drops the odd cent: sale 7 has a total of 1007, a payment of 503 and 504
        // still owing.
        payment.text(1, benchId(i, 'p')).text(2, saleId).integer(3, owed ? total / 2 : total).step();
        const std::string payload =
            std::string(R"({"deviceID":321,"receiptType":"FiscalInvoice","receiptCurrency":"USD","receiptCounter":)") +
            std::to_string(i + 1) + R"(,"invoiceNo":")" + invoice + R"(","receiptDate":")" + std::string(at, 19) +
            R"(","receiptLinesTaxInclusive":true,"receiptLines":[{"receiptLineType":"Sale","receiptLineNo":1,)"
            R"("receiptLineName":"Bread","receiptLinePrice":)" + amount + R"(,"receiptLineQuantity":1,)"
            R"("receiptLineTotal":)" + amount + R"(,"taxPercent":15.5,"taxID":3}],"receiptTaxes":[{"taxID":3,)"
            R"("taxPercent":15.5,"taxAmount":1.34,"salesAmountWithTax":)" + amount +
            R"(}],"receiptPayments":[{"moneyTypeCode":"Cash","paymentAmount":)" + paid + R"(}],"receiptTotal":)" +
            amount + R"(,"fiscalDayNo":1})";
        receipt.text(1, benchId(i, 'r')).text(2, saleId).integer(3, i + 1).text(4, invoice).integer(5, total)
            .text(6, std::string(at, 19)).text(7, payload).text(8, i % 3 == 0 ? "pending" : "submitted").step();
      }
    }
    {
      Statement entry(db,
                      "INSERT INTO journal_entry (id, business_id, date, memo, source, created_at) VALUES (?1, 'biz', "
                      "?2, 'Sale', 'sale', ?3)");
      Statement line(db, "INSERT INTO journal_line (id, entry_id, account_id, debit, credit) VALUES (?1, ?2, ?3, ?4, ?5)");
      // One sale's entry, which must balance: debits of 11,500 and 6,000 equal credits of 10,000,
      // 1,500 and 6,000. The array's size is kLinesPerEntry, which also sets the number of
      // entries.
      const struct {
        const char* code;
        bool debit;
        std::int64_t amount;
      } lines[kLinesPerEntry] = {{"1000", true, 11500}, {"4000", false, 10000}, {"2100", false, 1500},
                                 {"5000", true, 6000},  {"1200", false, 6000}};
      for (int e = 0; e < kLines / kLinesPerEntry; ++e) {
        // The hour moves with each entry and the day with every 24. Entry 23 is created at
        // 2025-01-01T23:23 and dated 2025-01-02, while entry 22, created at 22:22, keeps
        // 2025-01-01.
        const int hour = e % 24, day = 1 + e / 24 % 28, month = 1 + e / 16667 % 12;
        char created[40], date[16];
        std::snprintf(created, sizeof created, "2025-%02d-%02dT%02d:%02d:00.000Z", month, day, hour, e % 60);
        // Posted from 22:00 UTC on is the next day in Harare; a few were dated the UTC day.
        const bool misdated = e % (kLines / kLinesPerEntry / kFaultsEach) == 22;
        const bool nextDay = hour >= 22 && !misdated;
        std::snprintf(date, sizeof date, "2025-%02d-%02d", month, nextDay ? day + 1 : day);
        const std::string id = benchId(e, 'e');
        entry.text(1, id).text(2, date).text(3, created).step();
        for (int l = 0; l < kLinesPerEntry; ++l) {
          // Numbering by e * 5 + l keeps line ids unique over all entries, from 0 to 999,999.
          line.text(1, benchId(static_cast<std::uint64_t>(e) * kLinesPerEntry + l, 'l')).text(2, id)
              .text(3, ids[lines[l].code]).integer(4, lines[l].debit ? lines[l].amount : 0)
              .integer(5, lines[l].debit ? 0 : lines[l].amount).step();
        }
      }
    }
    sqliteOk(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    // The copy without the structures Data Health reads, made before they are.
    temp.db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // copy_file takes the main database file alone, so the checkpoint has to move the write-ahead
    // log into it first; rows still in the log would be missing from the copy.
    std::filesystem::copy_file(temp.path(), plainPath, std::filesystem::copy_options::overwrite_existing);
    kestro::data::ensureSpeedStructures(temp.db());
  }
};

HealthShop& healthShop() {
  static std::unique_ptr<HealthShop> shop = std::make_unique<HealthShop>();
  return *shop;
}

void BM_DataHealthRunDataChecks(benchmark::State& state) {
  HealthShop& shop = healthShop();
  std::size_t found = 0;
  for (auto _ : state) {
    auto checks = kestro::books::runDataChecks(shop.temp.db(), "biz", std::string("branch"));
    // Reset on each pass, so the counter reports the items of one run and not a sum that grows
    // with the iterations.
    found = 0;
    for (const auto& c : checks) found += c.items.size();
    benchmark::DoNotOptimize(checks.data());
  }
  state.counters["items"] = static_cast<double>(found);
}
BENCHMARK(BM_DataHealthRunDataChecks)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_DataHealthRunDataChecks", 300);

void BM_DataHealthRunDataChecksWithoutSpeedStructures(benchmark::State& state) {
  HealthShop& shop = healthShop();
  // The copy opened afresh, so the structures made at its start are not there.
  auto db = kestro::data::QueuedDatabase::open(shop.plainPath);
  for (auto _ : state) {
    auto checks = kestro::books::runDataChecks(*db, "biz", std::string("branch"));
    benchmark::DoNotOptimize(checks.data());
  }
}
// A fixed count of three passes keeps the library from repeating the run to fill its minimum time.
BENCHMARK(BM_DataHealthRunDataChecksWithoutSpeedStructures)->Unit(benchmark::kMillisecond)->Iterations(3);

// The scans the checks make, as the checks make them, run to their end on a bare connection.
void BM_DataHealthRunDataChecksBareSqlite(benchmark::State& state) {
  HealthShop& shop = healthShop();
  // CROSS JOIN makes SQLite keep the written order, so the scans start from the speed tables and
  // look up the receipt or sale by id. IS NOT also counts a null declared sum as different from
  // the total. substr(created_at, 12, 8) is the time of day, 22:22:00 for entry 22.
  const std::vector<const char*> statements = {
      "SELECT id, source, memo, date, created_at FROM journal_entry WHERE business_id = 'biz' AND "
      "substr(created_at, 12, 8) >= '22:00:00' AND substr(created_at, -1) = 'Z' AND date = substr(created_at, 1, 10) "
      "AND source IN ('sale', 'refund', 'void', 'adjustment', 'purchase')",
      "SELECT id FROM journal_entry WHERE business_id = 'biz' AND instr(created_at, 'T') > 0 AND "
      "substr(created_at, -1) <> 'Z' AND source IN ('sale', 'refund', 'void', 'adjustment', 'purchase')",
      "SELECT r.payload_json FROM speed_receipt_paid p CROSS JOIN fiscal_receipt r ON r.id = p.receipt_id "
      "WHERE p.business_id = 'biz' AND p.declared_cents IS NOT p.total_cents",
      "SELECT s.id, (SELECT COALESCE(SUM(COALESCE(p.amount_base, p.amount)), 0) FROM payment p WHERE p.sale_id = s.id) "
      "AS paid FROM speed_sale_owing o CROSS JOIN sale s ON s.id = o.sale_id WHERE o.business_id = 'biz' AND o.owing > 0 "
      "AND s.customer_id IS NULL AND s.status <> 'voided' AND s.grand_total > 0 AND paid < s.grand_total",
      "SELECT product_id, SUM(qty_remaining_milli) FROM stock_layer WHERE branch_id = 'branch' GROUP BY product_id",
      "SELECT id FROM goods_receipt WHERE business_id = 'biz'",
      "SELECT id FROM expense WHERE business_id = 'biz' AND supplier_id IS NULL",
      "SELECT id FROM project WHERE business_id = 'biz' AND sale_id IS NULL",
      "SELECT id, tin, vat_number FROM customer WHERE business_id = 'biz'",
      "SELECT id, tin, vat_number FROM supplier WHERE business_id = 'biz'",
      "SELECT period FROM period_lock WHERE business_id = 'biz'"};
  // These statements name speed tables, so they need the main file and not the plain copy.
  kestro::bench::runBareStatements(state, shop.temp.path(), statements);
}
BENCHMARK(BM_DataHealthRunDataChecksBareSqlite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestro_bench_data_health
