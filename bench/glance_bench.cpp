// The Glance for an owner over two years of trading: 200,000 sales with a line and a payment
// each, and their journals, 1,000,000 lines. Beside it, the plain SQL of its reads on a bare
// sqlite3 connection to the same file, so the ratio shows what the Glance adds to them.
// Target: the Glance under 500 ms.
//
//   kestro-bench --benchmark_filter=Glance
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/modules/modules.h"
#include "app/books/ledger_sums.h"
#include "app/books/data_checks.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/speed_structures.h"
#include "app/shell/glance_figures.h"
#include "app/payroll/ui/income_tax_store.h"
#include "app/payroll/ui/returns_actions.h"
#include "app/books/gross_profit.h"
#include "app/state/store.h"
#include "base/clock.h"
#include "bench/bare_sqlite.h"
#include "bench/targets.h"
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro_bench_glance {
namespace {

using nlohmann::json;

constexpr int kSales = 200'000;
constexpr int kLinesPerSale = 5;
constexpr int kDays = 730;
constexpr const char* kNow = "2026-12-16T10:00:00.000Z";

using kestro::bench::benchId;
using kestro::bench::sqliteOk;

struct GlanceShop {
  kestro::base::TestClock clock;
  kestro::testing::TempDatabase temp{clock};
  kestro::data::CoreRepository repo{temp.db()};
  std::unique_ptr<kestro::state::Store> store;

  GlanceShop() {
    clock.set(kNow);
    kestro::testing::insertSampleShop(repo);
    kestro::data::Staff owner;
    owner.id = "owner";
    owner.businessId = "biz";
    owner.name = "Tendai";
    owner.pinHash = "pbkdf2$1$00$00";
    owner.role = "owner";
    repo.insertStaff(owner);
    kestro::books::AccountingService accounting(temp.db());
    accounting.ensureChartOfAccounts("biz");
    std::map<std::string, std::string> ids;
    for (const auto& a : accounting.listAccounts("biz")) ids[a.code] = a.id;
    temp.db().run("INSERT INTO product (id, business_id, sku, name, cost_price, selling_price) "
                  "VALUES ('p1', 'biz', 'p1', 'Sugar 2kg', 600, 1150)");

    const std::int64_t now = *kestro::base::instantMillis(kNow);
    sqlite3* db = nullptr;
    sqliteOk(sqlite3_open_v2(temp.path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
    sqliteOk(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    auto prepare = [&](const char* sql) {
      sqlite3_stmt* s = nullptr;
      sqliteOk(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db);
      return s;
    };
    sqlite3_stmt* sale = prepare(
        "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, vat_total, "
        "grand_total) VALUES (?1, 'biz', 'branch', 'till', 'owner', ?2, 'USD', 10000, 1500, 11500)");
    sqlite3_stmt* item = prepare(
        "INSERT INTO sale_line_item (id, sale_id, product_id, quantity, unit_price, vat_code, vat_amount, line_total, cogs) "
        "VALUES (?1, ?2, 'p1', 1, 10000, 'standard', 1500, 11500, 6000)");
    sqlite3_stmt* pay = prepare("INSERT INTO payment (id, sale_id, method, amount, currency) VALUES (?1, ?2, 'cash', 11500, 'USD')");
    sqlite3_stmt* entry = prepare(
        "INSERT INTO journal_entry (id, business_id, date, memo, source, source_id, created_at) "
        "VALUES (?1, 'biz', ?2, 'Sale', 'sale', ?3, ?4)");
    sqlite3_stmt* line = prepare("INSERT INTO journal_line (id, entry_id, account_id, debit, credit) VALUES (?1, ?2, ?3, ?4, ?5)");
    const struct {
      const char* code;
      std::int64_t debit, credit;
    } legs[kLinesPerSale] = {{"1000", 11500, 0}, {"4000", 0, 10000}, {"2100", 0, 1500}, {"5000", 6000, 0}, {"1200", 0, 6000}};
    auto text = [](sqlite3_stmt* s, int i, const std::string& v) { sqlite3_bind_text(s, i, v.c_str(), -1, SQLITE_TRANSIENT); };
    auto step = [&](sqlite3_stmt* s) {
      sqliteOk(sqlite3_step(s), db, SQLITE_DONE);
      sqlite3_reset(s);
    };
    std::uint64_t lineNo = 0;
    for (int n = 0; n < kSales; ++n) {
      // Oldest first, evenly over the two years, the last ones this morning.
      const std::int64_t at = now - static_cast<std::int64_t>(kDays) * 86'400'000LL * (kSales - 1 - n) / kSales - 60'000;
      const std::string iso = kestro::base::toIsoInstant(at);
      const std::string date = kestro::data::localDate(at);
      const std::string saleId = benchId(static_cast<std::uint64_t>(n), 's');
      text(sale, 1, saleId);
      text(sale, 2, iso);
      step(sale);
      text(item, 1, benchId(static_cast<std::uint64_t>(n), 'i'));
      text(item, 2, saleId);
      step(item);
      text(pay, 1, benchId(static_cast<std::uint64_t>(n), 'p'));
      text(pay, 2, saleId);
      step(pay);
      const std::string entryId = benchId(static_cast<std::uint64_t>(n), 'e');
      text(entry, 1, entryId);
      text(entry, 2, date);
      text(entry, 3, saleId);
      text(entry, 4, iso);
      step(entry);
      for (const auto& l : legs) {
        text(line, 1, benchId(lineNo++, 'l'));
        text(line, 2, entryId);
        text(line, 3, ids[l.code]);
        sqlite3_bind_int64(line, 4, l.debit);
        sqlite3_bind_int64(line, 5, l.credit);
        step(line);
      }
    }
    sqliteOk(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    for (sqlite3_stmt* s : {sale, item, pay, entry, line}) sqlite3_finalize(s);
    sqlite3_close(db);
    kestro::data::ensureSpeedStructures(temp.db());

    kestro::state::StoreOptions options;
    options.catalogue = kestro::modules::catalogue();
    options.clock = &clock;
    options.schedule = [](std::int64_t, std::function<void()>) {};
    store = std::make_unique<kestro::state::Store>(std::move(options));
    auto ctx = std::make_shared<kestro::state::StoreContext>();
    ctx->database = std::shared_ptr<kestro::data::DbHandle>(&temp.db(), [](kestro::data::DbHandle*) {});
    ctx->existing = kestro::state::ExistingIds{"biz", "branch", "till"};
    store->setState([&](kestro::state::StoreState& st) {
      st.ctx = ctx;
      st.ready = true;
    });
    store->reloadContext();
    store->setState([&](kestro::state::StoreState& st) { st.currentStaff = st.context->staff.at(0); });
  }
};

GlanceShop& glanceShop() {
  static std::unique_ptr<GlanceShop> shop = std::make_unique<GlanceShop>();
  return *shop;
}

void BM_GlanceOwner(benchmark::State& state) {
  GlanceShop& shop = glanceShop();
  std::size_t attention = 0;
  for (auto _ : state) {
    const json g = shop.store->call("glance", json::array({json::object()}));
    if (!g.is_object() || g["month"].is_null() || g["trends"].is_null()) throw std::runtime_error("the Glance came back short");
    attention = g["attention"].size();
  }
  state.counters["attention"] = static_cast<double>(attention);
}
BENCHMARK(BM_GlanceOwner)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_GlanceOwner", 500);

// The same Glance with the money accounts' entry nets held back, as while their table is built:
// its money in and out then read from the lines, as the Glance read them before the table.
void BM_GlanceOwnerMoneyFromLines(benchmark::State& state) {
  GlanceShop& shop = glanceShop();
  shop.temp.db().exec("INSERT INTO speed_build (name, source, upto, done, changes) VALUES "
                      "('speed_money_entry', 'journal_line', 0, 0, 0)");
  for (auto _ : state) {
    const json g = shop.store->call("glance", json::array({json::object()}));
    if (!g.is_object() || g["cashFlow"].is_null()) throw std::runtime_error("the Glance came back short");
  }
  shop.temp.db().exec("DELETE FROM speed_build WHERE name = 'speed_money_entry'");
}
BENCHMARK(BM_GlanceOwnerMoneyFromLines)->Unit(benchmark::kMillisecond);

// The same owner once the business is registered for VAT (category C): the Glance then also
// finds the oldest unpaid VAT among two years of output tax, and the VAT card is the period's.
void BM_GlanceOwnerVatRegistered(benchmark::State& state) {
  GlanceShop& shop = glanceShop();
  auto registered = [&](bool on) {
    shop.temp.db().run("UPDATE business SET vat_registered = ?1, vat_category = ?2 WHERE id = 'biz'",
                       {static_cast<std::int64_t>(on), on ? kestro::data::Value(std::string("C")) : kestro::data::Value()});
    shop.store->reloadContext();
    shop.store->setState([&](kestro::state::StoreState& st) { st.currentStaff = st.context->staff.at(0); });
  };
  registered(true);
  std::size_t owed = 0;
  double vatCardCpuMs = 0;
  for (auto _ : state) {
    const json g = shop.store->call("glance", json::array({json::object()}));
    if (!g.is_object() || g["tax"].is_null()) throw std::runtime_error("the Glance came back short");
    owed = g["tax"]["comingUp"].size();
    // How much of it is the VAT card, read again on its own outside the timing.
    state.PauseTiming();
    const std::clock_t start = std::clock();
    benchmark::DoNotOptimize(shop.store->call("vatGlance"));
    vatCardCpuMs += 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    state.ResumeTiming();
  }
  registered(false);
  state.counters["comingUp"] = static_cast<double>(owed);
  state.counters["vatCardCpuMs"] = vatCardCpuMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GlanceOwnerVatRegistered)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_GlanceOwnerVatRegistered", 500);

// The Glance's heaviest reads one by one, on the same file, so a slow figure can be told from
// the rest: the returns due, six weeks and a day of the three money accounts' ledgers, the
// whole ledgers of the liability accounts, and the VAT card.
std::string glanceToday() { return kestro::data::localDate(*kestro::base::instantMillis(kNow)); }

void BM_GlanceReadReturnsDue(benchmark::State& state) {
  GlanceShop& shop = glanceShop();
  const std::string today = glanceToday();
  std::size_t due = 0;
  for (auto _ : state) due = kestro::payroll::returnsDue(*shop.store, today).size();
  state.counters["due"] = static_cast<double>(due);
}
BENCHMARK(BM_GlanceReadReturnsDue)->Unit(benchmark::kMillisecond);

void BM_GlanceReadMoneyLedgers(benchmark::State& state) {
  GlanceShop& shop = glanceShop();
  kestro::books::AccountingService accounting(shop.temp.db());
  const std::string today = glanceToday();
  const std::string from = kestro::shell::daysBefore(today, 47);
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    for (const char* code : {"1000", "1010", "1020"}) lines += accounting.ledgerFor("biz", code, from, today).size();
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_GlanceReadMoneyLedgers)->Unit(benchmark::kMillisecond);

// What the Glance reads of the same lines: each entry's lines on the three accounts summed.
void BM_GlanceReadMoneyEntries(benchmark::State& state) {
  GlanceShop& shop = glanceShop();
  const std::string today = glanceToday();
  const std::string from = kestro::shell::daysBefore(today, 47);
  std::size_t entries = 0;
  for (auto _ : state) {
    entries = kestro::books::ledgersByEntry(shop.temp.db(), "biz", {"1000", "1010", "1020"}, from, today).size();
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_GlanceReadMoneyEntries)->Unit(benchmark::kMillisecond);

// What the Glance reads of them now: each entry's net on the three accounts, kept by the posting
// path (or rebuilt, as here), beside the lines' reading above.
void BM_GlanceReadMoneyNets(benchmark::State& state) {
  GlanceShop& shop = glanceShop();
  const std::string today = glanceToday();
  const std::string from = kestro::shell::daysBefore(today, 47);
  std::size_t entries = 0;
  for (auto _ : state) entries = kestro::books::moneyByEntry(shop.temp.db(), "biz", from, today).size();
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_GlanceReadMoneyNets)->Unit(benchmark::kMillisecond);

void BM_GlanceReadLiabilityLedgers(benchmark::State& state) {
  GlanceShop& shop = glanceShop();
  kestro::books::AccountingService accounting(shop.temp.db());
  const std::string today = glanceToday();
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    for (const char* code : {"2300", "2310", "2320", "2100", "1300"}) {
      lines += accounting.ledgerFor("biz", code, std::nullopt, today).size();
    }
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_GlanceReadLiabilityLedgers)->Unit(benchmark::kMillisecond);

// What the Glance reads of the same ledgers: each summed a day, enough for their oldest unpaid
// dates.
void BM_GlanceReadLiabilityDays(benchmark::State& state) {
  GlanceShop& shop = glanceShop();
  const std::string today = glanceToday();
  std::size_t days = 0;
  for (auto _ : state) {
    days = 0;
    for (const char* code : {"2300", "2310", "2320", "2100", "1300"}) {
      days += kestro::books::ledgerByDay(shop.temp.db(), "biz", code, today).size();
    }
  }
  state.counters["days"] = static_cast<double>(days);
}
BENCHMARK(BM_GlanceReadLiabilityDays)->Unit(benchmark::kMillisecond);

// The Glance's other reads one by one, as its source makes them.
void registerOtherReads() {
  using Read = std::function<void(GlanceShop&, const std::string&)>;
  const std::vector<std::pair<const char*, Read>> reads = {
      {"DaySales",
       [](GlanceShop& shop, const std::string& today) {
         const auto& business = *shop.store->state()->loaded().business;
         benchmark::DoNotOptimize(kestro::books::dailyExportInputFor(shop.temp.db(), business, "Main", today));
         benchmark::DoNotOptimize(
             kestro::books::dailyExportInputFor(shop.temp.db(), business, "Main", kestro::shell::daysBefore(today, 7)));
       }},
      {"TakingsByDay",
       [](GlanceShop& shop, const std::string& today) {
         benchmark::DoNotOptimize(shop.repo.takingsByDay("biz", kestro::shell::daysBefore(today, 29), today));
       }},
      {"Balances",
       [](GlanceShop& shop, const std::string& today) {
         kestro::books::AccountingService accounting(shop.temp.db());
         const auto pl = kestro::shell::glancePeriodRange("month", today);
         benchmark::DoNotOptimize(accounting.balances("biz", pl.from, pl.to));
         benchmark::DoNotOptimize(accounting.balances("biz", pl.priorFrom, pl.priorTo));
         benchmark::DoNotOptimize(accounting.balances("biz", std::nullopt, today));
       }},
      {"ProductLines",
       [](GlanceShop& shop, const std::string& today) {
         benchmark::DoNotOptimize(
             kestro::books::grossProfitLinesFor(shop.temp.db(), "biz", kestro::shell::daysBefore(today, 29), today));
       }},
      {"Ageing",
       [](GlanceShop& shop, const std::string& today) {
         benchmark::DoNotOptimize(shop.store->call("ageParties", json::array({"debtors", today})));
         benchmark::DoNotOptimize(shop.store->call("ageParties", json::array({"creditors", today})));
       }},
      {"ReceivedOnAccount",
       [](GlanceShop& shop, const std::string& today) {
         kestro::books::AccountingService accounting(shop.temp.db());
         benchmark::DoNotOptimize(accounting.ledgerFor("biz", "1100", kestro::shell::daysBefore(today, 29), today));
       }},
      {"StockReconciliation",
       [](GlanceShop& shop, const std::string&) { benchmark::DoNotOptimize(shop.store->call("stockReconciliation")); }},
      {"QpdSchedule",
       [](GlanceShop& shop, const std::string& today) {
         const auto business = kestro::payroll::taxBusinessOf(*shop.store->state());
         benchmark::DoNotOptimize(kestro::payroll::workTaxComputation(shop.temp.db(), *business, 2026, "USD", today));
       }},
      {"DataChecks",
       [](GlanceShop& shop, const std::string&) {
         benchmark::DoNotOptimize(kestro::books::runDataChecks(shop.temp.db(), "biz", std::string("branch")));
       }},
  };
  for (const auto& [name, read] : reads) {
    benchmark::RegisterBenchmark((std::string("BM_GlanceRead") + name).c_str(),
                                 [read](benchmark::State& state) {
                                   GlanceShop& shop = glanceShop();
                                   const std::string today = glanceToday();
                                   for (auto _ : state) read(shop, today);
                                 })
        ->Unit(benchmark::kMillisecond);
  }
}
[[maybe_unused]] const int otherReads = (registerOtherReads(), 0);

// Thirty days of takings and of gross profit by product as the sales themselves answer them, the
// baseline of TakingsByDay and ProductLines above, which read the hours kept of them: the hours
// are held back as a build under way holds them.
void heldBack(GlanceShop& shop, bool held) {
  shop.temp.db().exec(held ? "INSERT INTO speed_build (name, source, upto, done, changes) VALUES "
                             "('speed_takings_hour', 'sale', 0, 0, 0), ('speed_product_hour', 'sale', 0, 0, 0)"
                           : "DELETE FROM speed_build WHERE name IN ('speed_takings_hour', 'speed_product_hour')");
}
void BM_GlanceReadTakingsByDayPlain(benchmark::State& state) {
  GlanceShop& shop = glanceShop();
  const std::string today = glanceToday();
  heldBack(shop, true);
  for (auto _ : state) benchmark::DoNotOptimize(shop.repo.takingsByDay("biz", kestro::shell::daysBefore(today, 29), today));
  heldBack(shop, false);
}
BENCHMARK(BM_GlanceReadTakingsByDayPlain)->Unit(benchmark::kMillisecond);
void BM_GlanceReadProductLinesPlain(benchmark::State& state) {
  GlanceShop& shop = glanceShop();
  const std::string today = glanceToday();
  heldBack(shop, true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kestro::books::grossProfitLinesFor(shop.temp.db(), "biz", kestro::shell::daysBefore(today, 29), today));
  }
  heldBack(shop, false);
}
BENCHMARK(BM_GlanceReadProductLinesPlain)->Unit(benchmark::kMillisecond);

void BM_GlanceReadVatCard(benchmark::State& state) {
  GlanceShop& shop = glanceShop();
  for (auto _ : state) benchmark::DoNotOptimize(shop.store->call("vatGlance"));
}
BENCHMARK(BM_GlanceReadVatCard)->Unit(benchmark::kMillisecond);

// What the Glance's reads cannot do without: today's and last week's sales with their lines and
// payments, thirty days of takings, the balances of two ranges and to today from the day totals,
// six weeks of the cash ledger, thirty days of product lines, and a year of sales for the VAT
// watch.
void BM_GlanceBareSqlite(benchmark::State& state) {
  GlanceShop& shop = glanceShop();
  const std::vector<const char*> statements = {
      "SELECT * FROM sale WHERE business_id = 'biz' AND timestamp >= '2026-12-15T22:00:00.000Z' "
      "AND timestamp < '2026-12-16T22:00:00.000Z'",
      "SELECT l.* FROM sale_line_item l JOIN sale s ON s.id = l.sale_id WHERE s.business_id = 'biz' "
      "AND s.timestamp >= '2026-12-15T22:00:00.000Z' AND s.timestamp < '2026-12-16T22:00:00.000Z'",
      "SELECT p.* FROM payment p JOIN sale s ON s.id = p.sale_id WHERE s.business_id = 'biz' "
      "AND s.timestamp >= '2026-12-08T22:00:00.000Z' AND s.timestamp < '2026-12-09T22:00:00.000Z'",
      "SELECT substr(timestamp, 1, 10), currency, SUM(grand_total) FROM sale WHERE business_id = 'biz' "
      "AND timestamp >= '2026-11-16T22:00:00.000Z' GROUP BY 1, 2",
      "SELECT account_id, SUM(debit), SUM(credit) FROM speed_account_day WHERE business_id = 'biz' "
      "AND date BETWEEN '2026-12-01' AND '2026-12-16' GROUP BY account_id",
      "SELECT account_id, SUM(debit), SUM(credit) FROM speed_account_day WHERE business_id = 'biz' "
      "AND date BETWEEN '2026-11-01' AND '2026-11-16' GROUP BY account_id",
      "SELECT account_id, SUM(debit), SUM(credit) FROM speed_account_day WHERE business_id = 'biz' "
      "AND date <= '2026-12-16' GROUP BY account_id",
      "SELECT e.id, e.date, l.debit, l.credit FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id "
      "JOIN account a ON a.id = l.account_id WHERE e.business_id = 'biz' AND a.code = '1000' "
      "AND e.date BETWEEN '2026-10-30' AND '2026-12-16'",
      "SELECT l.product_id, SUM(l.quantity), SUM(l.line_total - l.vat_amount), SUM(l.cogs) FROM sale_line_item l "
      "JOIN sale s ON s.id = l.sale_id WHERE s.business_id = 'biz' AND s.timestamp >= '2026-11-16T22:00:00.000Z' "
      "GROUP BY l.product_id",
      "SELECT s.id, s.timestamp, l.vat_code, l.line_total, l.vat_amount FROM sale s JOIN sale_line_item l "
      "ON l.sale_id = s.id WHERE s.business_id = 'biz' AND s.timestamp >= '2025-12-16T22:00:00.000Z'",
  };
  kestro::bench::runBareStatements(state, shop.temp.path(), statements);
}
BENCHMARK(BM_GlanceBareSqlite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestro_bench_glance
