// The VAT reads over a large history, each beside the app's own statements run bare on a sqlite3
// connection to the same file in the same run (the very text and parameters the services run,
// from `vat7DocumentsStatement`, `salesByVatClassStatement` and `saleVatDaysSql`), so that the
// ratio shows what the service, the payload reading and the figures add.
//
//   kestro-bench --benchmark_filter=Vat
// Each read runs with the receipts' speed table (/1) and without it (/0), where every payload is
// read instead, so the same run shows what the table saves. Targets, printed beside the figures:
// `vat7` for a month of 20,000 receipts under 200 ms; the cold `vatThresholdPassed` over 200,000
// sales in two years under 500 ms and within 2x of the plain read of the rows `salesByVatClass`
// reads (it now sums the hours of the per-sale speed table, whose plain reads are beside it too).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/modules/modules.h"
#include "app/data/core_repository.h"
#include "app/data/speed_structures.h"
#include "app/fiscal/receipt_vat_speed.h"
#include "app/fiscal/sale_vat_days.h"
#include "app/fiscal/tax_service.h"
#include "app/state/store.h"
#include "bench/targets.h"
#include "tests/support/sample_shop.h"
#include "base/clock.h"
#include "tests/support/test_db.h"

namespace kestro_bench_vat {
namespace {

using kestro::state::Store;
using nlohmann::json;

// A month of receipts for the return, and two years of sales for the watch.
constexpr int kMonthReceipts = 20'000;
constexpr int kTwoYearSales = 200'000;

// One sale of the history: two standard lines and one zero-rated, signed as the till signs.
constexpr const char* kPayload =
    R"({"deviceID":321,"receiptType":"FiscalInvoice","receiptCurrency":"USD","receiptCounter":1,)"
    R"("receiptGlobalNo":1,"invoiceNo":"INV-1","receiptDate":"2026-03-01T10:15:00",)"
    R"("receiptLines":[{"receiptLineType":"Sale","receiptLineNo":1,"receiptLineHSCode":"04011000",)"
    R"("receiptLineName":"Milk 1 l","receiptLinePrice":1.155,"receiptLineQuantity":2,"receiptLineTotal":2.31,)"
    R"("taxPercent":15.5,"taxID":3},{"receiptLineType":"Sale","receiptLineNo":2,"receiptLineHSCode":"84713000",)"
    R"("receiptLineName":"Bread","receiptLinePrice":1.155,"receiptLineQuantity":1,"receiptLineTotal":1.155,)"
    R"("taxPercent":15.5,"taxID":3},{"receiptLineType":"Sale","receiptLineNo":3,"receiptLineHSCode":"10063000",)"
    R"("receiptLineName":"Rice 2 kg","receiptLinePrice":5,"receiptLineQuantity":1,"receiptLineTotal":5,)"
    R"("taxPercent":0,"taxID":2}],"receiptTaxes":[{"taxCode":"B","taxPercent":0,"taxID":2,"taxAmount":0,)"
    R"("salesAmountWithTax":5},{"taxCode":"C","taxPercent":15.5,"taxID":3,"taxAmount":0.47,)"
    R"("salesAmountWithTax":3.47}],"receiptPayments":[{"moneyTypeCode":"Cash","paymentAmount":8.47}],)"
    R"("receiptTotal":8.47,"receiptPrintForm":"Receipt48"})";

// Sales, their lines and their fiscal receipts made by SQLite itself: `count` sales spread
// evenly over the days from `firstDay` (as julianday) over `days` days.
void seedSales(kestro::data::DbHandle& db, int count, const std::string& firstDay, int days) {
  db.run("INSERT OR IGNORE INTO fiscal_day (id, business_id, till_id, fiscal_day_no, opened_at, close_confirmed) "
         "VALUES ('day', 'biz', 'till', 1, '2024-01-01T00:00:00.000Z', 1)");
  db.run(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
      "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, vat_total, "
      "grand_total, status) SELECT 's' || i, 'biz', 'branch', 'till', 'owner', "
      "strftime('%Y-%m-%dT%H:%M:%S.000Z', julianday(?2) + (i * 1.0 * ?3) / ?1 + 0.25), 'USD', 800, 47, 847, "
      "CASE WHEN i % 97 = 0 THEN 'voided' ELSE 'completed' END FROM n",
      {count, firstDay, days});
  db.run(
      "INSERT INTO sale_line_item (id, sale_id, product_id, quantity, unit_price, vat_code, vat_amount, line_total) "
      "SELECT s.id || '-' || k.k, s.id, 'p', 1, 100, CASE k.k WHEN 3 THEN 'zero-rated' ELSE 'standard' END, "
      "CASE k.k WHEN 1 THEN 31 WHEN 2 THEN 16 ELSE 0 END, CASE k.k WHEN 1 THEN 231 WHEN 2 THEN 116 ELSE 500 END "
      "FROM sale s, (SELECT 1 AS k UNION ALL SELECT 2 UNION ALL SELECT 3) k");
  db.run(
      "INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, fiscal_day_id, receipt_counter, "
      "receipt_global_no, invoice_no, receipt_currency, receipt_total_cents, receipt_date, payload_json, status, "
      "created_at) SELECT 'r' || s.rowid, s.id, 'biz', 'till', 'day', s.rowid, s.rowid, 'INV-' || s.rowid, 'USD', "
      "847, substr(s.timestamp, 1, 19), ?1, 'accepted', s.timestamp FROM sale s",
      {std::string(kPayload)});
}

struct VatShop {
  kestro::testing::TempDatabase t;
  kestro::base::TestClock clock;
  std::unique_ptr<Store> store;

  VatShop(int sales, const std::string& firstDay, int days) {
    kestro::data::CoreRepository repo(t.db());
    kestro::data::Business b = kestro::testing::sampleBusiness();
    repo.insertBusiness(b);
    repo.insertBranch({"branch", "biz", "Main", "1 Samora Machel Ave", "Africa/Harare"});
    repo.insertTill(kestro::testing::sampleTill());
    kestro::data::Staff s;
    s.id = "owner";
    s.businessId = "biz";
    s.name = "Tendai";
    s.pinHash = "pbkdf2$1$00000000000000000000000000000000$0000000000000000000000000000000000000000000000000000000000000000";
    s.role = "owner";
    repo.insertStaff(s);
    t.db().run("INSERT INTO product (id, business_id, sku, name, cost_price, selling_price, vat_code, unit) "
               "VALUES ('p', 'biz', 'p', 'Milk', 40, 100, 'standard', 'each')");
    seedSales(t.db(), sales, firstDay, days);
    kestro::fiscal::installReceiptVatFiller();
    kestro::data::ensureSpeedStructures(t.db());

    kestro::state::StoreOptions options;
    options.catalogue = kestro::modules::catalogue();
    clock.set("2026-03-02T10:00:00.000Z");
    options.clock = &clock;
    store = std::make_unique<Store>(std::move(options));
    auto ctx = std::make_shared<kestro::state::StoreContext>();
    ctx->database = std::shared_ptr<kestro::data::DbHandle>(&t.db(), [](kestro::data::DbHandle*) {});
    ctx->existing = kestro::state::ExistingIds{"biz", "branch", "till"};
    store->setState([&](kestro::state::StoreState& st) { st.ctx = ctx; });
    store->reloadContext();
    store->setState([&](kestro::state::StoreState& st) { st.currentStaff = st.context->staff.at(0); });
  }
};

// With the receipts' speed table made and filled, or without it.
void receiptTable(VatShop& shop, bool wanted) {
  if (kestro::fiscal::hasReceiptVat(shop.t.db()) == wanted) return;
  if (wanted) {
    kestro::data::ensureSpeedStructures(shop.t.db());
  } else {
    shop.t.db().exec("DROP TRIGGER IF EXISTS speed_receipt_vat_changed; DROP TRIGGER IF EXISTS speed_receipt_vat_gone; "
                     "DROP TABLE IF EXISTS speed_receipt_vat");
  }
}

// The two periods the benchmarks read, each over its own shop: the month of the return, and
// the two years of sales the watch reads to 2 March 2026 (its local days as instants, Harare
// being two hours ahead of UTC). A benchmark asks for one with the receipts' speed table made
// or dropped.
struct VatPeriod {
  VatShop& shop;
  std::string from;  // local dates, inclusive
  std::string to;
  std::string startInstant;  // the same days as the instants [start, end)
  std::string endInstant;

  std::vector<std::string> tillDates() const { return {"till", from, to}; }
  std::vector<std::string> businessInstants() const { return {"biz", startInstant, endInstant}; }
};

VatPeriod& withReceiptTable(VatPeriod& period, bool wanted) {
  receiptTable(period.shop, wanted);
  return period;
}

VatPeriod& returnMonth(bool receiptTable = true) {
  static VatShop shop(kMonthReceipts, "2026-03-01", 31);
  static VatPeriod period{shop, "2026-03-01", "2026-03-31", "2026-02-28T22:00:00.000Z", "2026-03-31T22:00:00.000Z"};
  return withReceiptTable(period, receiptTable);
}

VatPeriod& watchYears(bool receiptTable = true) {
  static VatShop shop(kTwoYearSales, "2024-03-02", 730);
  static VatPeriod period{shop, "2024-03-02", "2026-03-02", "2024-03-01T22:00:00.000Z", "2026-03-02T22:00:00.000Z"};
  return withReceiptTable(period, receiptTable);
}

// A bare connection stepping through every row of one of the app's own statements, reading each
// column.
std::int64_t plainRead(const std::string& path, const std::string& sql, const std::vector<std::string>& params) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) throw std::runtime_error("open");
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  for (std::size_t i = 0; i < params.size(); ++i) {
    sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
  }
  std::int64_t bytes = 0;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(st); ++c) bytes += sqlite3_column_bytes(st, c);
  }
  const std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (!error.empty()) throw std::runtime_error(error);
  return bytes;
}

void plainStatement(benchmark::State& state, const VatPeriod& period, const kestro::fiscal::TaxStatement& statement) {
  for (auto _ : state) benchmark::DoNotOptimize(plainRead(period.shop.t.path(), statement.sql, statement.params));
}

// The statement vat7 runs for the month's documents, payloads and all (/0), or with what the
// payloads hold taken from the speed table (/1), on a bare connection.
void BM_VatMonthPlainSql(benchmark::State& state) {
  const VatPeriod& period = returnMonth();
  plainStatement(state, period,
                 kestro::fiscal::vat7DocumentsStatement("till", period.from, period.to, "USD", state.range(0) != 0));
}
BENCHMARK(BM_VatMonthPlainSql)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_VatVat7Month20000(benchmark::State& state) {
  const VatPeriod& period = returnMonth(state.range(0) != 0);
  Store& store = *period.shop.store;
  const json args = json::array({json{{"periodStart", period.from}, {"periodEnd", period.to}, {"currency", "USD"}}});
  for (auto _ : state) benchmark::DoNotOptimize(store.call("vat7", args));
}
BENCHMARK(BM_VatVat7Month20000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_VatVat7Month20000", 200);

// The statement salesByVatClass runs over two years, without the speed table (/0) and with it
// (/1), on a bare connection.
void BM_VatTwoYearsPlainSalesRows(benchmark::State& state) {
  const VatPeriod& period = watchYears();
  plainStatement(state, period,
                 kestro::fiscal::salesByVatClassStatement("biz", period.startInstant, period.endInstant,
                                                          state.range(0) != 0));
}
BENCHMARK(BM_VatTwoYearsPlainSalesRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The local days of the two years as the threshold check asks for their sums.
std::vector<kestro::fiscal::SaleVatDayTerms> watchDays(const VatPeriod& period) {
  std::vector<kestro::fiscal::SaleVatDayTerms> days;
  const std::int64_t end = *kestro::base::instantMillis(period.endInstant);
  for (std::int64_t ms = *kestro::base::instantMillis(period.startInstant); ms < end; ms += 86'400'000) {
    days.push_back({kestro::base::toIsoInstant(ms), kestro::base::toIsoInstant(ms + 86'400'000), 1550, false});
  }
  return days;
}

// The statements the day sums run over the same two years: sale by sale from the per-sale speed
// table (/0), and from the hours' table (/1), on a bare connection.
void BM_VatTwoYearsPlainSaleDays(benchmark::State& state) {
  const VatPeriod& period = watchYears();
  const bool byHour = state.range(0) != 0;
  const auto terms = kestro::fiscal::saleVatDaysTerms(watchDays(period), byHour);
  if (!terms) {
    state.SkipWithError("the days do not begin on the hour");
    return;
  }
  plainStatement(state, period, {std::string(kestro::fiscal::saleVatDaysSql(byHour)), {"biz", *terms}});
}
BENCHMARK(BM_VatTwoYearsPlainSaleDays)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Cold every time: the kept verdict is passed over by moving the store's clock past it.
void BM_VatThresholdPassedCold200000(benchmark::State& state) {
  VatPeriod& period = watchYears(state.range(0) != 0);
  Store& store = *period.shop.store;
  for (auto _ : state) {
    // The day stays 2 March: 31 minutes a round, a few hundred rounds at most.
    period.shop.clock.advance(31 * 60 * 1000);
    benchmark::DoNotOptimize(store.call("vatThresholdPassed", json::array()));
  }
}
BENCHMARK(BM_VatThresholdPassedCold200000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_VatThresholdPassedCold200000/0", 500, "BM_VatTwoYearsPlainSalesRows/0", 2);
KESTRO_TIME_TARGET("BM_VatThresholdPassedCold200000/1", 500, "BM_VatTwoYearsPlainSalesRows/1", 2);

}  // namespace
}  // namespace kestro_bench_vat
