// A cafe's year: 150,000 plate lines (50,000 sales of three plates each, over 365 days, the last
// ones this morning), two write-offs a day and a weekly count of flour, with twenty plates costed
// by their recipes of four ingredients. The food cost of every day of the year and today's
// kitchen figures, each beside the plain SQL of the same rows on a bare sqlite3 connection to
// the same file. Target: each within 3x its plain SQL.
//
//   kestro-bench --benchmark_filter=KitchenReports
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/modules/modules.h"
#include "app/restaurant/restaurant_service.h"
#include "app/state/store.h"
#include "base/clock.h"
#include "bench/bare_sqlite.h"
#include "bench/targets.h"
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro_bench_kitchen_reports {
namespace {

using nlohmann::json;

constexpr int kSales = 50'000;
constexpr int kPlatesPerSale = 3;
// Used both to spread the rows and to check the answer, so it must equal the days from `kYearFrom`
// to `kToday` with both ends counted.
constexpr int kDays = 365;
constexpr int kPlates = 20;
// At least four are needed for a recipe's four lines to name different ingredients.
constexpr int kIngredients = 8;
// Noon in Harare, so today has a morning of sales behind it and an end still to come.
constexpr const char* kNow = "2026-12-16T10:00:00.000Z";
// The local year to today, and today, as the reads ask for them (Harare, two hours ahead).
constexpr const char* kYearFrom = "2025-12-17";
constexpr const char* kToday = "2026-12-16";
// Midnight in Harare is 22:00 UTC of the day before, so 17 December 2025 starts on the 16th here.
// The bare SQL compares stored UTC instants and needs these, while the store's call is given local
// dates.
constexpr const char* kYearStart = "2025-12-16T22:00:00.000Z";
constexpr const char* kTodayStart = "2026-12-15T22:00:00.000Z";
// The first instant of tomorrow, which `rowsOf` leaves out by comparing with `<`.
constexpr const char* kTodayEnd = "2026-12-16T22:00:00.000Z";

using kestro::bench::benchId;
using kestro::bench::sqliteOk;

// Fills the database in two steps, the catalogue through the program's services and the year's
// rows through a bare connection, then puts a store on top of it. The order of the members
// matters: the clock is made before the database that takes it, and the store, declared last, is
// destroyed before the database and clock it points to.
struct KitchenShop {
  kestro::base::TestClock clock;
  kestro::testing::TempDatabase temp{clock};
  kestro::data::CoreRepository repo{temp.db()};
  std::unique_ptr<kestro::state::Store> store;

  KitchenShop() {
    // Set before any row is written; the store is later given this same clock, so its today is
    // `kToday`.
    clock.set(kNow);
    kestro::testing::insertSampleShop(repo);
    kestro::data::Staff owner;
    owner.id = "owner";
    owner.businessId = "biz";
    owner.name = "Tendai";
    owner.pinHash = "pbkdf2$1$00$00";
    owner.role = "owner";
    repo.insertStaff(owner);
    kestro::books::AccountingService(temp.db()).ensureChartOfAccounts("biz");
    temp.db().run("UPDATE business SET restaurant = 1 WHERE id = 'biz'");
    // Ends before the bare connection begins its own transaction below, since SQLite allows one
    // writer at a time.
    temp.db().transaction([&](kestro::data::DbHandle& tx) {
      kestro::restaurant::RestaurantService kitchen(tx);
      for (int i = 0; i < kIngredients; ++i) {
        // `?1` fills both the id and the sku. Costs climb from 200 for i0 to 550 for i7.
        tx.run("INSERT INTO product (id, business_id, sku, name, kind, unit, cost_price, selling_price) "
               "VALUES (?1, 'biz', ?1, ?2, 'ingredient', 'kg', ?3, 0)",
               {"i" + std::to_string(i), "Ingredient " + std::to_string(i), std::int64_t{200 + 50 * i}});
      }
      for (int i = 0; i < kPlates; ++i) {
        const std::string plate = "m" + std::to_string(i);
        // A plate's own cost price is 0; what it costs has to come from its recipe.
        tx.run("INSERT INTO product (id, business_id, sku, name, kind, unit, cost_price, selling_price, hs_code) "
               "VALUES (?1, 'biz', ?1, ?2, 'menu', 'each', 0, ?3, '21069000')",
               {plate, "Plate " + std::to_string(i), std::int64_t{400 + 25 * i}});
        const std::string recipe = "r" + std::to_string(i);
        kitchen.insertRecipe({recipe, "biz", plate, 1000, std::nullopt, 1}, std::nullopt);
        for (int k = 0; k < 4; ++k) {
          // Four neighbours in the ring of eight, so plate 6 takes i6, i7, i0 and i1, and no
          // recipe names an ingredient twice.
          kitchen.insertLine({recipe + "-" + std::to_string(k), recipe, std::nullopt,
                              "i" + std::to_string((i + k) % kIngredients), 120000, "g", 9000, false, k});
        }
      }
    });

    const std::int64_t now = *kestro::base::instantMillis(kNow);
    sqlite3* db = nullptr;
    // Opened without the create flag, so a wrong path fails instead of making an empty database.
    sqliteOk(sqlite3_open_v2(temp.path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
    // One transaction for over 200,000 inserts; otherwise each would be committed by itself.
    sqliteOk(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    auto prepare = [&](const char* sql) {
      sqlite3_stmt* s = nullptr;
      sqliteOk(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db);
      return s;
    };
    // The total of 1500 is three lines of 500, as the item statement writes them; it changes with
    // `kPlatesPerSale`.
    sqlite3_stmt* sale = prepare(
        "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, vat_total, "
        "grand_total) VALUES (?1, 'biz', 'branch', 'till', 'owner', ?2, 'USD', 1500, 0, 1500)");
    sqlite3_stmt* item = prepare(
        "INSERT INTO sale_line_item (id, sale_id, product_id, quantity, quantity_milli, unit_price, vat_code, "
        "vat_amount, line_total, cogs) VALUES (?1, ?2, ?3, 1, 1000, 500, 'exempt', 0, 500, 160)");
    sqlite3_stmt* waste = prepare(
        "INSERT INTO waste_record (id, business_id, branch_id, product_id, qty_milli, cost_minor, reason, source, "
        "recorded_at, recorded_by) VALUES (?1, 'biz', 'branch', ?2, 250, 60, 'Spoiled', ?3, ?4, 'owner')");
    // The difference is worked from i0's cost: 9800 less 10000 is 200 thousandths of a kilogram
    // short, and 0.2 at 200 is the -40. `?2` gives the count and its applying the same instant.
    sqlite3_stmt* count = prepare(
        "INSERT INTO stock_count (id, business_id, branch_id, product_id, counted_at, applied_at, system_milli, "
        "counted_milli, value_delta_minor, counted_by) VALUES (?1, 'biz', 'branch', 'i0', ?2, ?2, 10000, 9800, -40, "
        "'owner')");
    // `SQLITE_TRANSIENT` makes SQLite take its own copy, which is needed because many of the
    // strings passed are temporaries gone before the step.
    auto text = [](sqlite3_stmt* s, int i, const std::string& v) { sqlite3_bind_text(s, i, v.c_str(), -1, SQLITE_TRANSIENT); };
    // An insert must end in `SQLITE_DONE`; anything else goes to `sqliteOk` as a failure. The
    // reset readies the statement for the next row but keeps its old bindings, so callers bind
    // every parameter again.
    auto step = [&](sqlite3_stmt* s) {
      sqliteOk(sqlite3_step(s), db, SQLITE_DONE);
      sqlite3_reset(s);
    };
    std::uint64_t lineNo = 0;
    // Sales lie about 629 seconds apart. The first falls on 17 December 2025, the first local day
    // asked for, and the last one minute before `kNow`, which leaves nearly 70 of them for today.
    for (int n = 0; n < kSales; ++n) {
      // Oldest first, over the year's local days, the last ones this morning.
      const std::int64_t at = now - static_cast<std::int64_t>(kDays - 1) * 86'400'000LL * (kSales - 1 - n) / kSales - 60'000;
      const std::string saleId = benchId(static_cast<std::uint64_t>(n), 's');
      text(sale, 1, saleId);
      text(sale, 2, kestro::base::toIsoInstant(at));
      step(sale);
      for (int k = 0; k < kPlatesPerSale; ++k) {
        text(item, 1, benchId(lineNo++, 'i'));
        text(item, 2, saleId);
        // Steps of 7 keep a sale's three plates different: sale 0 sells m0, m7 and m14, sale 1
        // sells m3, m10 and m17. As 3 and 20 share no factor, every plate gets its turn.
        text(item, 3, "m" + std::to_string((n * kPlatesPerSale + k * 7) % kPlates));
        step(item);
      }
    }
    // Counts back from today, an hour before `kNow`, so each local day of the year gets its two
    // write-offs, 730 in all.
    for (int d = 0; d < kDays; ++d) {
      const std::int64_t at = now - static_cast<std::int64_t>(d) * 86'400'000LL - 3'600'000;
      const std::string iso = kestro::base::toIsoInstant(at);
      for (int k = 0; k < 2; ++k) {
        text(waste, 1, benchId(static_cast<std::uint64_t>(d * 2 + k), 'w'));
        text(waste, 2, "i" + std::to_string((d + k) % kIngredients));
        text(waste, 3, k == 0 ? "waste" : "staff_meal");
        text(waste, 4, iso);
        step(waste);
      }
      // Day 0 and day 364 both qualify, which makes 53 counts.
      if (d % 7 == 0) {
        text(count, 1, benchId(static_cast<std::uint64_t>(d), 'c'));
        text(count, 2, iso);
        step(count);
      }
    }
    sqliteOk(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    // Statements are finalized before the close, because `sqlite3_close` refuses a connection that
    // still has some open.
    for (sqlite3_stmt* s : {sale, item, waste, count}) sqlite3_finalize(s);
    sqlite3_close(db);

    kestro::state::StoreOptions options;
    options.catalogue = kestro::modules::catalogue();
    options.clock = &clock;
    // Drops whatever the store asks to have run later, so no delayed work falls into a
    // measurement.
    options.schedule = [](std::int64_t, std::function<void()>) {};
    store = std::make_unique<kestro::state::Store>(std::move(options));
    auto ctx = std::make_shared<kestro::state::StoreContext>();
    // The empty deleter leaves the handle with `temp`, which owns it; the store only borrows it.
    ctx->database = std::shared_ptr<kestro::data::DbHandle>(&temp.db(), [](kestro::data::DbHandle*) {});
    ctx->existing = kestro::state::ExistingIds{"biz", "branch", "till"};
    store->setState([&](kestro::state::StoreState& st) {
      st.ctx = ctx;
      st.ready = true;
    });
    // Has to come between the two state changes: it loads through the `ctx` set above, and the
    // staff list it fills is where the next line takes the logged-in person from. `at(0)` throws
    // if that list is empty.
    store->reloadContext();
    store->setState([&](kestro::state::StoreState& st) { st.currentStaff = st.context->staff.at(0); });
  }
};

// One shop for all four benchmarks, built on the first call and outside the timed loops.
KitchenShop& kitchenShop() {
  static std::unique_ptr<KitchenShop> shop = std::make_unique<KitchenShop>();
  return *shop;
}

// The rows both reads are made of: the plates sold, the write-offs and the counts of a range.
std::vector<std::string> rowsOf(const std::string& from, const std::string& to) {
  // The range takes in `from` and stops short of `to`. Comparing the instants as text works
  // because all are written in the same UTC form, whose text order is the order of time.
  return {"SELECT l.product_id, l.quantity_milli, l.line_total - l.vat_amount, l.cogs, s.timestamp, s.grand_total, "
          "s.currency FROM sale s JOIN sale_line_item l ON l.sale_id = s.id JOIN product p ON p.id = l.product_id "
          "WHERE s.business_id = 'biz' AND s.timestamp >= '" + from + "' AND s.timestamp < '" + to +
              "' AND s.status IN ('completed', 'refunded') AND p.kind = 'menu'",
          "SELECT * FROM waste_record WHERE business_id = 'biz' AND recorded_at >= '" + from +
              "' AND recorded_at < '" + to + "'",
          "SELECT c.product_id, c.value_delta_minor, c.applied_at FROM stock_count c JOIN product p ON "
          "p.id = c.product_id WHERE c.business_id = 'biz' AND c.applied_at >= '" + from + "' AND c.applied_at < '" +
              to + "' AND p.kind = 'ingredient'"};
}

// The pointers lead into the strings of `sql`, so the caller's vector must live until this
// returns, as it does in both calls below.
void runBare(benchmark::State& state, const std::vector<std::string>& sql) {
  std::vector<const char*> statements;
  for (const auto& s : sql) statements.push_back(s.c_str());
  kestro::bench::runBareStatements(state, kitchenShop().temp.path(), statements);
}

void BM_KitchenReportsYearBareSqlite(benchmark::State& state) { runBare(state, rowsOf(kYearStart, kTodayEnd)); }
// Registered before the read it is compared with, so its figure is known when the target is
// judged. Of the three repetitions only the aggregates are reported, and the target uses the
// median.
BENCHMARK(BM_KitchenReportsYearBareSqlite)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_KitchenReportsFoodCostByDayYear(benchmark::State& state) {
  KitchenShop& shop = kitchenShop();
  std::int64_t plates = 0;
  for (auto _ : state) {
    const json days = shop.store->call("foodCostByDay", json::array({kYearFrom, kToday}));
    // An answer with days missing would be quicker to make, so it is an error and not a time. The
    // `return` leaves the loop at once.
    if (!days.is_array() || days.size() != static_cast<std::size_t>(kDays)) {
      state.SkipWithError("the food cost by day did not come back with every day of the year");
      return;
    }
    // Cleared on each pass, so the check after the loop sees the last answer alone and not a sum
    // over all iterations.
    plates = 0;
    for (const auto& d : days) plates += d["platesMilli"].get<std::int64_t>();
  }
  // Quantities are in thousandths: 50,000 sales of 3 plates must come to 150,000,000. This ties
  // the days' figures to the rows inserted.
  if (plates != std::int64_t{kSales} * kPlatesPerSale * 1000) state.SkipWithError("the year's plates do not add up");
  state.counters["plates"] = static_cast<double>(plates / 1000);
}
BENCHMARK(BM_KitchenReportsFoodCostByDayYear)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
KESTRO_TIME_TARGET("BM_KitchenReportsFoodCostByDayYear", 0, "BM_KitchenReportsYearBareSqlite", 3);

// Today's rows and the open tables with their lines.
void BM_KitchenReportsTodayBareSqlite(benchmark::State& state) {
  // The same three queries as for the year, over one local day.
  std::vector<std::string> sql = rowsOf(kTodayStart, kTodayEnd);
  sql.push_back("SELECT COUNT(*) FROM table_order WHERE business_id = 'biz' AND status = 'open' AND kind = 'table'");
  sql.push_back("SELECT l.qty_milli, l.paid_milli, l.void_milli, l.unit_price FROM order_line l JOIN table_order o "
                "ON o.id = l.order_id WHERE o.business_id = 'biz' AND o.status = 'open'");
  runBare(state, sql);
}
BENCHMARK(BM_KitchenReportsTodayBareSqlite)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_KitchenReportsKitchenToday(benchmark::State& state) {
  KitchenShop& shop = kitchenShop();
  for (auto _ : state) {
    // No date is passed; the day follows from the shop's clock, which stands at `kNow`.
    const json k = shop.store->call("kitchenToday");
    // This morning's sales guarantee some plates, so a zero means the rows were not found, and the
    // run fails rather than timing an empty read.
    if (!k.is_object() || k["platesMilli"].get<std::int64_t>() == 0) {
      state.SkipWithError("today's kitchen figures came back empty");
      return;
    }
  }
}
BENCHMARK(BM_KitchenReportsKitchenToday)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
// No limit in milliseconds, only the ratio; the baseline named here includes the open-table
// queries.
KESTRO_TIME_TARGET("BM_KitchenReportsKitchenToday", 0, "BM_KitchenReportsTodayBareSqlite", 3);

}  // namespace
}  // namespace kestro_bench_kitchen_reports
