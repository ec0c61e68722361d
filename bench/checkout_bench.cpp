// The one checkout of a 10-line cash sale on a shop whose database already holds 200,000 sales
// (each with its line, payment, fiscal receipt and journal; KESTRO_BENCH_SALES=1000000 for a
// million), beside a baseline in the same run: the same rows written by minimal hand-written SQL
// in one transaction (sale, lines, payment, layer draws with their consumption rows, stock on
// hand, fiscal receipt and till counters, journal entry and lines) on a copy of the same file
// that has no speed structures, so no trigger of theirs fires. The checkout on that copy shows
// what the structures cost it, and one on a copy that lacks only the sales' hours (the Glance's
// takings by day and gross profit by product) what those two cost it; the checkout without each
// speed index of the sale's tables in turn, what that index costs it. Target: checkout median
// under 5 ms at 1,000,000 sales and within 2x the baseline.
//
// Both sides commit with the data layer's own durability, so on a disk both wait for it; with
// TMPDIR on a memory file system the figures show the work alone.
//
// On the same database, a void and a refund of one line of a sale just made (the checkout that
// makes it is not timed). Target: each median within 3x checkout's.
//
//   kestro-bench --benchmark_filter='Checkout|Correction'
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "app/sales/corrections.h"
#include "bench/checkout_shop.h"
#include "bench/targets.h"

namespace kestro_bench_checkout {
namespace {

using kestro::bench::CheckoutShop;
using kestro::bench::kLines;
using kestro::data::DbHandle;
namespace sales = kestro::sales;
namespace documents = kestro::documents;

void BM_Checkout_Baseline_MinimalSql(benchmark::State& state) {
  CheckoutShop& shop = CheckoutShop::get();
  DbHandle& db = shop.bare();
  static std::int64_t n = 0;  // the baseline's receipt counters, across repetitions
  for (auto _ : state) {
    const std::string sale = kestro::data::newId();
    const std::string at = kestro::data::nowIso(shop.db());
    ++n;
    db.transaction([&](DbHandle& tx) {
      tx.run("INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, "
             "vat_total, grand_total, discount_total, status, sync_status) VALUES (?1, 'biz', 'branch', 'till', "
             "'cashier', ?2, 'USD', 3980, 0, 3980, 0, 'completed', 'pending')",
             {sale, at});
      for (int l = 0; l < kLines; ++l) {
        const std::string line = sale + "-" + std::to_string(l);
        const std::string product = "p" + std::to_string(l);
        tx.run("INSERT INTO sale_line_item (id, sale_id, product_id, quantity, quantity_milli, unit_price, discount, "
               "vat_code, vat_amount, line_total, cogs, vat_rate_basis_points) VALUES (?1, ?2, ?3, 2, 2000, 199, 0, "
               "'standard', 0, 398, 120, 0)",
               {line, sale, product});
        const auto layer = tx.queryOne(
            "SELECT id FROM stock_layer WHERE product_id = ?1 AND branch_id = 'branch' AND qty_remaining_milli > 0 "
            "ORDER BY received_at LIMIT 1",
            {product});
        tx.run("UPDATE stock_layer SET qty_remaining_milli = qty_remaining_milli - 2000, qty_remaining = "
               "(qty_remaining_milli - 2000) / 1000.0 WHERE id = ?1",
               {layer->text("id")});
        tx.run("INSERT INTO stock_consumption (id, sale_line_id, layer_id, qty, qty_milli, unit_cost) "
               "VALUES (?1, ?2, ?3, 2, 2000, 60)",
               {line + "-c", line, layer->text("id")});
        tx.run("UPDATE inventory SET quantity_on_hand_milli = quantity_on_hand_milli - 2000, quantity_on_hand = "
               "(quantity_on_hand_milli - 2000) / 1000.0 WHERE product_id = ?1 AND branch_id = 'branch'",
               {product});
      }
      tx.run("INSERT INTO payment (id, sale_id, method, channel, amount, currency, amount_base) "
             "VALUES (?1, ?2, 'cash', 'manual', 5000, 'USD', 5000)",
             {sale + "-p", sale});
      const auto till = tx.queryOne("SELECT next_receipt_global_no FROM till WHERE id = 'till'");
      tx.run("UPDATE till SET next_receipt_global_no = next_receipt_global_no + 1, next_invoice_no = "
             "next_invoice_no + 1 WHERE id = 'till'");
      tx.run("INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, fiscal_day_id, receipt_type, "
             "receipt_counter, receipt_global_no, invoice_no, receipt_currency, receipt_total_cents, receipt_date, "
             "receipt_hash, payload_json, status, submission_attempts, created_at) VALUES (?1, ?2, 'biz', 'till', "
             "'bench-day', 'FiscalInvoice', ?3, ?4, ?4, 'USD', 3980, ?5, 'h', '{}', 'pending', 0, ?5)",
             {sale + "-r", sale, n, till->integer("next_receipt_global_no"), at});
      const std::string entry = sale + "-j";
      tx.run("INSERT INTO journal_entry (id, business_id, branch_id, date, memo, source, source_id, created_by, "
             "created_at) VALUES (?1, 'biz', 'branch', ?2, 'Sale', 'sale', ?3, 'cashier', ?4)",
             {entry, at.substr(0, 10), sale, at});
      const std::pair<const char*, std::int64_t> lines[] = {{"1000", 5000}, {"1000", -1020}, {"4000", -3980},
                                                           {"5000", 1200},  {"1200", -1200}};
      int k = 0;
      for (const auto& [code, amount] : lines) {
        tx.run("INSERT INTO journal_line (id, entry_id, account_id, debit, credit, memo) VALUES (?1, ?2, ?3, ?4, ?5, "
               "'Sale')",
               {entry + std::to_string(k++), entry, shop.account(code), amount > 0 ? amount : 0,
                amount < 0 ? -amount : 0});
      }
    });
  }
}
BENCHMARK(BM_Checkout_Baseline_MinimalSql)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Checkout_TenLineCashSale(benchmark::State& state) {
  CheckoutShop& shop = CheckoutShop::get();
  sales::CheckoutRequest request = shop.request();
  const std::vector<sales::Tender> tenders = {{"cash", "manual", 5000, "USD", std::nullopt}};
  for (auto _ : state) {
    request.timestamp = kestro::data::nowIso(shop.db());
    benchmark::DoNotOptimize(sales::checkout(shop.db(), request, tenders));
  }
}
BENCHMARK(BM_Checkout_TenLineCashSale)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
KESTRO_TIME_TARGET("BM_Checkout_TenLineCashSale", 5, "BM_Checkout_Baseline_MinimalSql", 2);

void BM_Checkout_TenLineCashSale_NoSpeedStructures(benchmark::State& state) {
  CheckoutShop& shop = CheckoutShop::get();
  sales::CheckoutRequest request = shop.request();
  const std::vector<sales::Tender> tenders = {{"cash", "manual", 5000, "USD", std::nullopt}};
  for (auto _ : state) {
    request.timestamp = kestro::data::nowIso(shop.bare());
    benchmark::DoNotOptimize(sales::checkout(shop.bare(), request, tenders));
  }
}
BENCHMARK(BM_Checkout_TenLineCashSale_NoSpeedStructures)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The sales' hours taken away from the shop's own file for the run (a copy would be packed
// afresh, and its inserts would split its full pages) and made again afterwards, as a start does.
void BM_Checkout_TenLineCashSale_WithoutSaleHours(benchmark::State& state) {
  CheckoutShop& shop = CheckoutShop::get();
  for (const auto& t : shop.db().query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND (sql LIKE "
                                       "'%speed_takings_hour%' OR sql LIKE '%speed_product_hour%')")) {
    shop.db().exec("DROP TRIGGER \"" + t.text("name") + "\"");
  }
  shop.db().exec("DROP TABLE speed_takings_hour; DROP TABLE speed_product_hour");
  sales::CheckoutRequest request = shop.request();
  const std::vector<sales::Tender> tenders = {{"cash", "manual", 5000, "USD", std::nullopt}};
  for (auto _ : state) {
    request.timestamp = kestro::data::nowIso(shop.db());
    benchmark::DoNotOptimize(sales::checkout(shop.db(), request, tenders));
  }
  kestro::data::ensureSpeedStructures(shop.db());
}
BENCHMARK(BM_Checkout_TenLineCashSale_WithoutSaleHours)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// What each speed index on the sale's tables costs a checkout: the index taken away from the
// shop's own file for the run and made again afterwards, as a start does (the arg names it).
constexpr const char* kSaleIndexes[] = {
    "speed_journal_line_account_amounts", "speed_journal_line_entry_lines", "speed_journal_entry_ledger",
    "speed_journal_entry_time_of_day",    "speed_sale_business_time",       "speed_sale_line_vat",
    "speed_fiscal_receipt_till_date",     "speed_fiscal_receipt_day_date",  "speed_fiscal_receipt_till_status",
};

void BM_Checkout_TenLineCashSale_WithoutIndex(benchmark::State& state) {
  CheckoutShop& shop = CheckoutShop::get();
  const std::string index = kSaleIndexes[state.range(0)];
  shop.db().exec("DROP INDEX " + index);
  sales::CheckoutRequest request = shop.request();
  const std::vector<sales::Tender> tenders = {{"cash", "manual", 5000, "USD", std::nullopt}};
  for (auto _ : state) {
    request.timestamp = kestro::data::nowIso(shop.db());
    benchmark::DoNotOptimize(sales::checkout(shop.db(), request, tenders));
  }
  state.SetLabel("without " + index);
  kestro::data::ensureSpeedStructures(shop.db());
}
BENCHMARK(BM_Checkout_TenLineCashSale_WithoutIndex)
    ->DenseRange(0, static_cast<int>(std::size(kSaleIndexes)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

sales::CorrectionPlace placeOf(const sales::CheckoutRequest& request) {
  sales::CorrectionPlace place;
  place.business = request.business;
  place.branchId = request.branchId;
  place.till = request.till;
  place.cashier = request.staff;
  place.nowMs = kestro::base::systemClock().now();
  return place;
}

// A sale made outside the timing, for the correction timed after it.
template <class Correct>
void correctFreshSales(benchmark::State& state, Correct correct) {
  CheckoutShop& shop = CheckoutShop::get();
  sales::CheckoutRequest request = shop.request();
  const std::vector<sales::Tender> tenders = {{"cash", "manual", 5000, "USD", std::nullopt}};
  for (auto _ : state) {
    state.PauseTiming();
    request.timestamp = kestro::data::nowIso(shop.db());
    const sales::SaleView sale = sales::checkout(shop.db(), request, tenders);
    const sales::CorrectionPlace place = placeOf(request);
    state.ResumeTiming();
    correct(shop.db(), place, sale);
  }
}

void BM_Correction_VoidSale(benchmark::State& state) {
  correctFreshSales(state, [](DbHandle& db, const sales::CorrectionPlace& place, const sales::SaleView& sale) {
    benchmark::DoNotOptimize(sales::voidSale(db, place, sale.sale.id, place.cashier, "Wrong item rung up"));
  });
}
BENCHMARK(BM_Correction_VoidSale)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
KESTRO_TIME_TARGET("BM_Correction_VoidSale", 0, "BM_Checkout_TenLineCashSale", 3);

void BM_Correction_RefundSale(benchmark::State& state) {
  correctFreshSales(state, [](DbHandle& db, const sales::CorrectionPlace& place, const sales::SaleView& sale) {
    benchmark::DoNotOptimize(sales::issueRefund(db, place, sale.sale.id, {{sale.lines.front().line.id, 1000}},
                                                  place.cashier, "Faulty / damaged goods", "cash"));
  });
}
BENCHMARK(BM_Correction_RefundSale)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
KESTRO_TIME_TARGET("BM_Correction_RefundSale", 0, "BM_Checkout_TenLineCashSale", 3);

}  // namespace
}  // namespace kestro_bench_checkout
