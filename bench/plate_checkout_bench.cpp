// A checkout of 10 plates, each made of five ingredients (the recipe read, the plate's
// ingredients worked out and 50 layer draws under the sale lines), beside a checkout of 10 goods
// sold as bought on the same database in the same run. Target: the plates within 3x the goods.
//
//   kestro-bench --benchmark_filter='PlateCheckout'
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/modules/modules.h"
#include "app/restaurant/restaurant_service.h"
#include "app/sales/checkout.h"
#include "app/sales/ui/checkout_actions.h"
#include "app/stock/stock_layers.h"
#include "base/clock.h"
#include "bench/targets.h"
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro_bench_plate_checkout {
namespace {

namespace data = kestro::data;
namespace sales = kestro::sales;
namespace restaurant = kestro::restaurant;

// One shop for both benchmarks, seeded when `get` is first called. It holds two ready requests
// that differ in the products on their lines, and `sell` picks one of them.
class PlateShop {
 public:
  static PlateShop& get() {
    static PlateShop shop;
    return shop;
  }
  data::QueuedDatabase& db() { return temp_.db(); }
  sales::CheckoutRequest goods;
  sales::CheckoutRequest plates;
  sales::CheckoutOptions options;

 private:
  PlateShop() {
    data::CoreRepository repos(db());
    kestro::testing::insertSampleShop(repos);
    data::Staff cashier;
    cashier.id = "cashier";
    cashier.businessId = "biz";
    cashier.name = "Rudo";
    cashier.pinHash = "x";
    repos.insertStaff(cashier);
    kestro::books::AccountingService(db()).ensureChartOfAccounts("biz");
    // Ingredients get a price of 0, as they are sold only as part of a plate; goods and plates
    // both sell at 499. The cost of 60 is the same as that of the layers received below.
    auto product = [](const std::string& id, const std::string& kind, const std::string& unit) {
      data::Product p;
      p.id = id;
      p.businessId = "biz";
      p.sku = id;
      p.name = "Product " + id;
      p.kind = kind;
      p.unit = unit;
      p.costPrice = 60;
      p.sellingPrice = kind == "ingredient" ? 0 : 499;
      p.hsCode = "21069000";
      return p;
    };
    db().transaction([&](data::DbHandle& tx) {
      data::CoreRepository txRepos(tx);
      kestro::stock::StockLayerService layers(tx);
      restaurant::RestaurantService kitchen(tx);
      for (int i = 0; i < 10; ++i) {
        const data::Product good = product("g" + std::to_string(i), "stock", "each");
        txRepos.insertProduct(good);
        // One layer for each product, far larger than a run of sales at 1,000 a line could use up.
        layers.receiveLayer(good.id, "branch", 1'000'000'000'000LL, 60, "fifo");
        layers.syncQuantity(good.id, "branch");
        goods.cart.push_back({good, 1000, 499, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
      }
      // All ten plates use these same five ingredients, so the 50 draws of one sale fall on five
      // products, ten on each. They are inserted first because the recipe lines below refer to
      // them by id.
      for (int i = 0; i < 5; ++i) {
        const data::Product ing = product("i" + std::to_string(i), "ingredient", "kg");
        txRepos.insertProduct(ing);
        layers.receiveLayer(ing.id, "branch", 1'000'000'000'000LL, 60, "fifo");
        layers.syncQuantity(ing.id, "branch");
      }
      for (int i = 0; i < 10; ++i) {
        const data::Product plate = product("m" + std::to_string(i), "menu", "each");
        txRepos.insertProduct(plate);
        const std::string recipe = "r" + std::to_string(i);
        kitchen.insertRecipe({recipe, "biz", plate.id, 1000, std::nullopt, 1}, std::nullopt);
        for (int k = 0; k < 5; ++k) {
          // The line is given in g while the ingredient's product is kept in kg, so the two units
          // differ.
          kitchen.insertLine({recipe + "-" + std::to_string(k), recipe, std::nullopt, "i" + std::to_string(k),
                              150000, "g", 8000, false, k});
        }
        // Same quantity and price as a line of goods, so both carts come to 10 x 499 = 4,990.
        plates.cart.push_back({plate, 1000, 499, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
      }
    });
    // Done after the seeding because each lookup is dereferenced without a test, so the business,
    // till and cashier must already exist.
    for (auto* r : {&goods, &plates}) {
      r->business = *repos.getBusiness();
      r->branchId = "branch";
      r->till = *repos.getTill("till");
      r->staff = *repos.staffById("cashier");
      r->today = data::todayLocal(db().clock());
    }
    options.hooks = sales::checkoutHooksOf(*kestro::modules::catalogue());
  }

  // Members are built before the constructor's body runs, so `db()` can be used there although
  // this is declared last.
  kestro::testing::TempDatabase temp_;
};

// Takes a pointer to a member so that both benchmarks run the same code. The shop is fetched
// before the loop, which keeps its seeding out of the times.
void sell(benchmark::State& state, sales::CheckoutRequest PlateShop::*which) {
  PlateShop& shop = PlateShop::get();
  // A copy, so stamping a new time on each sale leaves the shared request alone.
  sales::CheckoutRequest request = shop.*which;
  // 10,000 in cash is more than the 4,990 of either cart.
  const std::vector<sales::Tender> tenders = {{"cash", "manual", 10000, "USD", std::nullopt}};
  for (auto _ : state) {
    // Each pass is a new sale with its own time. The stamp is taken inside the timed loop, but
    // equally for goods and plates.
    request.timestamp = kestro::base::nowIso(shop.db().clock());
    benchmark::DoNotOptimize(sales::checkout(shop.db(), request, tenders, shop.options));
  }
}

void BM_PlateCheckout_TenGoodsAsBought(benchmark::State& state) { sell(state, &PlateShop::goods); }
BENCHMARK(BM_PlateCheckout_TenGoodsAsBought)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PlateCheckout_TenPlatesOfFiveIngredients(benchmark::State& state) { sell(state, &PlateShop::plates); }
BENCHMARK(BM_PlateCheckout_TenPlatesOfFiveIngredients)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
KESTRO_TIME_TARGET("BM_PlateCheckout_TenPlatesOfFiveIngredients", 0, "BM_PlateCheckout_TenGoodsAsBought", 3);

}  // namespace
}  // namespace kestro_bench_plate_checkout
