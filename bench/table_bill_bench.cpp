// A table's bill of ten plates paid at the till (each cart line settled on its order line by its
// key, the payment recorded and the order closed, all in the sale's transaction) beside a plain
// checkout of the same ten lines, on the same database in the same run. Target: within 2x.
//
//   kestro-bench --benchmark_filter='TableBill'
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/modules/modules.h"
#include "app/restaurant/orders.h"
#include "app/sales/checkout.h"
#include "app/sales/ui/checkout_actions.h"
#include "app/stock/stock_layers.h"
#include "base/clock.h"
#include "bench/targets.h"
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro_bench_table_bill {
namespace {

namespace data = kestro::data;
namespace sales = kestro::sales;
namespace restaurant = kestro::restaurant;

// Holds the one database that both benchmarks write to, with the ten products and the ready-made
// request `plain`. The constructor fills them once, and `bill()` derives each order's request from
// `plain`, so both runs sell the same products at the same prices to the same shop.
class BillShop {
 public:
  static BillShop& get() {
    // Built on the first call, which both benchmarks make before their loops, so the setup stays
    // out of the timings whichever runs first.
    static BillShop shop;
    return shop;
  }
  data::QueuedDatabase& db() { return temp_.db(); }
  sales::CheckoutRequest plain;
  sales::CheckoutOptions options;
  std::vector<data::Product> products;

  // A fresh open order holding one line of each product, and the request that pays it whole.
  sales::CheckoutRequest bill() {
    // The copy brings the business, branch, till, staff and day along; only the cart is replaced,
    // and `plain` itself stays as it was for the next call.
    sales::CheckoutRequest r = plain;
    r.cart.clear();
    db().transaction([&](data::DbHandle& tx) {
      restaurant::OrdersService orders(tx);
      restaurant::TableOrder o;
      o.id = data::newId();
      o.businessId = "biz";
      o.branchId = "branch";
      // Taken through the same transaction that inserts the order.
      o.number = orders.nextNumber("biz");
      o.kind = "takeaway";
      o.openedAt = kestro::base::nowIso(tx.clock());
      orders.insertOrder(o);
      for (std::size_t i = 0; i < products.size(); ++i) {
        restaurant::OrderLine l;
        l.id = data::newId();
        l.orderId = o.id;
        l.productId = products[i].id;
        l.unitPrice = 499;
        l.qtyMilli = 1000;
        l.addedAt = o.openedAt;
        l.sort = static_cast<std::int64_t>(i);
        orders.insertLine(l);
        // Quantity 1000 (one unit in thousandths) and price 499 repeat the order line's own. The
        // "order:" key carries that line's id; the lines in `plain` have none.
        sales::CartLine c{products[i], 1000, 499, 0, std::nullopt, std::nullopt, "order:" + l.id, std::nullopt};
        r.cart.push_back(std::move(c));
      }
      // Set inside the transaction because `o` lives only there, while `r` is captured by
      // reference and outlives it.
      r.payingOrder = o.id;
    });
    return r;
  }

 private:
  BillShop() {
    data::CoreRepository repos(db());
    kestro::testing::insertSampleShop(repos);
    data::Staff cashier;
    cashier.id = "cashier";
    cashier.businessId = "biz";
    cashier.name = "Rudo";
    cashier.pinHash = "x";
    repos.insertStaff(cashier);
    kestro::books::AccountingService(db()).ensureChartOfAccounts("biz");
    db().transaction([&](data::DbHandle& tx) {
      data::CoreRepository txRepos(tx);
      kestro::stock::StockLayerService layers(tx);
      for (int i = 0; i < 10; ++i) {
        data::Product p;
        p.id = "g" + std::to_string(i);
        p.businessId = "biz";
        p.sku = p.id;
        p.name = "Product " + p.id;
        p.unit = "each";
        p.costPrice = 60;
        p.sellingPrice = 499;
        p.hsCode = "21069000";
        txRepos.insertProduct(p);
        // Each sale line takes 1000, so this quantity outlasts any realistic number of iterations.
        layers.receiveLayer(p.id, "branch", 1'000'000'000'000LL, 60, "fifo");
        layers.syncQuantity(p.id, "branch");
        products.push_back(p);
        // Filled in step with `products`, so line i of the plain cart and line i of a bill sell
        // the same product.
        plain.cart.push_back({p, 1000, 499, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
      }
    });
    // These dereferences need the rows to exist: the cashier is inserted above, the business and
    // till come from the sample shop.
    plain.business = *repos.getBusiness();
    plain.branchId = "branch";
    plain.till = *repos.getTill("till");
    plain.staff = *repos.staffById("cashier");
    plain.today = data::todayLocal(db().clock());
    options.hooks = sales::checkoutHooksOf(*kestro::modules::catalogue());
  }

  kestro::testing::TempDatabase temp_;
};

// The ten lines come to 10 x 499 = 4990, so 10000 covers them.
const std::vector<sales::Tender> TENDERS = {{"cash", "manual", 10000, "USD", std::nullopt}};

void BM_TableBill_PlainCheckoutOfTenLines(benchmark::State& state) {
  BillShop& shop = BillShop::get();
  // A copy, since the loop writes timestamps into it and `bill()` still starts from `shop.plain`.
  // It names no order to pay, so the orders written below stay open.
  sales::CheckoutRequest request = shop.plain;
  for (auto _ : state) {
    state.PauseTiming();
    // The same order written as the bill's run writes one, so both runs grow the database alike.
    const sales::CheckoutRequest unused = shop.bill();
    benchmark::DoNotOptimize(unused);
    state.ResumeTiming();
    // Read inside the timed part in both benchmarks, so its cost falls on each alike.
    request.timestamp = kestro::base::nowIso(shop.db().clock());
    benchmark::DoNotOptimize(sales::checkout(shop.db(), request, TENDERS, shop.options));
  }
}
BENCHMARK(BM_TableBill_PlainCheckoutOfTenLines)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TableBill_TenPlatesPaidOffTheirOrder(benchmark::State& state) {
  BillShop& shop = BillShop::get();
  for (auto _ : state) {
    state.PauseTiming();
    // Every iteration needs its own order, because the checkout closes the one it pays. Writing it
    // is left out of the timing.
    sales::CheckoutRequest request = shop.bill();
    state.ResumeTiming();
    request.timestamp = kestro::base::nowIso(shop.db().clock());
    benchmark::DoNotOptimize(sales::checkout(shop.db(), request, TENDERS, shop.options));
  }
}
BENCHMARK(BM_TableBill_TenPlatesPaidOffTheirOrder)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// A limit of 0 sets no absolute time, leaving only the ratio: a plain median of 4 ms would allow 8
// ms here. The baseline has to be reported first, so it is registered above this one.
KESTRO_TIME_TARGET("BM_TableBill_TenPlatesPaidOffTheirOrder", 0, "BM_TableBill_PlainCheckoutOfTenLines", 2);

}  // namespace
}  // namespace kestro_bench_table_bill
