// The till at 300,000 products: what the store does after "Complete sale" (the stock read
// again and put in a new loaded context), a scan's look-ups, and a keystroke of the till's
// search through one screenful of tiles.
// Targets: the store step well under the 150 ms a scan may take to reach the screen; a scan's
// look-ups and a search keystroke a few milliseconds at most.
//
// Baselines in the same run: the read of the stock alone, the store step as it was (the stock
// read whole and the context copied with both product lists), the copy of the lists alone, one
// walk of the list for a barcode (a scan made three), and the search as a walk of every product.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "app/data/core_repository.h"
#include "app/sales/ui/till_view.h"
#include "app/state/store.h"
#include "bench/targets.h"
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro_bench_till {
namespace {

constexpr int kProducts = 300'000;
const char* const kNames[] = {"Bread",       "Milk", "Sugar", "Rice",       "Soap",
                              "Cooking Oil", "Salt", "Tea",   "Maize Meal", "Beans"};

std::string barcodeOf(int i) { return "600" + std::to_string(1'000'000'000 + i); }

struct Shop {
  kestro::testing::TempDatabase t;
  std::unique_ptr<kestro::state::Store> store;

  Shop() {
    kestro::data::CoreRepository repos(t.db());
    kestro::testing::insertSampleShop(repos);
    t.db().transaction([](kestro::data::DbHandle& tx) {
      kestro::data::CoreRepository txRepos(tx);
      for (int i = 0; i < kProducts; ++i) {
        kestro::data::Product p;
        p.id = "p" + std::to_string(i);
        p.businessId = "biz";
        p.sku = "SKU-" + std::to_string(i);
        p.barcode = barcodeOf(i);
        p.name = std::string(kNames[i % 10]) + " " + std::to_string(i);
        p.category = std::string(kNames[(i / 10) % 10]);
        p.sellingPrice = 100 + i % 900;
        p.costPrice = 50;
        txRepos.insertProduct(p);
        txRepos.setInventory({p.id, "branch", 50'000, i % 7 == 0 ? 10'000 : 0, std::nullopt});
      }
    });
    kestro::state::StoreOptions options;
    store = std::make_unique<kestro::state::Store>(std::move(options));
    auto ctx = std::make_shared<kestro::state::StoreContext>();
    ctx->database = std::shared_ptr<kestro::data::DbHandle>(&t.db(), [](kestro::data::DbHandle*) {});
    ctx->existing = kestro::state::ExistingIds{"biz", "branch", ""};
    store->setState([&](kestro::state::StoreState& st) { st.ctx = ctx; });
    store->reloadContext();
  }
};

Shop& shop() {
  static Shop s;
  return s;
}

void BM_Till300k_Baseline_StockRead(benchmark::State& state) {
  Shop& s = shop();
  for (auto _ : state) benchmark::DoNotOptimize(kestro::data::CoreRepository(s.t.db()).inventoryFor("branch"));
}
BENCHMARK(BM_Till300k_Baseline_StockRead)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_Till300k_CompleteSaleStoreStep(benchmark::State& state) {
  Shop& s = shop();
  for (auto _ : state) s.store->refreshInventory();
}
BENCHMARK(BM_Till300k_CompleteSaleStoreStep)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
KESTRO_TIME_TARGET("BM_Till300k_CompleteSaleStoreStep", 150);

// What "Complete sale" does after a plain sale of ten products: their rows read again and put in
// a new context (its stock maps copied, the product lists shared).
void BM_Till300k_CompleteSaleStoreStep_TenSold(benchmark::State& state) {
  Shop& s = shop();
  for (auto _ : state) {
    std::vector<std::pair<std::string, std::int64_t>> onHand;
    for (int i = 0; i < 10; ++i) {
      const std::string id = "p" + std::to_string(i * 29'989);
      s.t.db().queryEach("SELECT quantity_on_hand_milli FROM inventory WHERE product_id = ?1 AND branch_id = ?2",
                         {id, "branch"},
                         [&](const kestro::data::RowCursor& row) { onHand.emplace_back(id, row.integer(0)); });
    }
    s.store->setState([&](kestro::state::StoreState& st) {
      auto next = std::make_shared<kestro::state::LoadedContext>(*st.context);
      std::vector<std::string> sold;
      for (const auto& [id, milli] : onHand) {
        next->inventory[id] = milli;
        sold.push_back(id);
      }
      kestro::state::nameChangedStock(*next, *st.context, sold);
      st.context = std::move(next);
    });
  }
}
BENCHMARK(BM_Till300k_CompleteSaleStoreStep_TenSold)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_Till300k_Baseline_CopyBothProductLists(benchmark::State& state) {
  const auto st = shop().store->state();
  for (auto _ : state) {
    std::vector<kestro::data::Product> products = st->loaded().products;
    std::vector<kestro::data::Product> all = st->loaded().allProducts;
    benchmark::DoNotOptimize(products.data());
    benchmark::DoNotOptimize(all.data());
  }
}
BENCHMARK(BM_Till300k_Baseline_CopyBothProductLists)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The store step as it was: every stock row read whole, the maps filled by look-up, and the
// loaded context copied with both product lists in it.
void BM_Till300k_Baseline_StoreStepCopyingTheLists(benchmark::State& state) {
  Shop& s = shop();
  const auto st = s.store->state();
  for (auto _ : state) {
    std::map<std::string, std::int64_t> inventory;
    std::map<std::string, std::int64_t> reorder;
    for (const auto& row : kestro::data::CoreRepository(s.t.db()).inventoryFor("branch")) {
      inventory[row.productId] = row.quantityOnHandMilli;
      reorder[row.productId] = row.reorderLevelMilli;
    }
    std::vector<kestro::data::Product> products = st->loaded().products;
    std::vector<kestro::data::Product> all = st->loaded().allProducts;
    benchmark::DoNotOptimize(products.data());
    benchmark::DoNotOptimize(all.data());
  }
}
BENCHMARK(BM_Till300k_Baseline_StoreStepCopyingTheLists)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_Till300k_Baseline_BarcodeWalk(benchmark::State& state) {
  const auto st = shop().store->state();
  int i = 0;
  for (auto _ : state) {
    const std::string code = barcodeOf((i++ * 7919) % kProducts);
    const kestro::data::Product* found = nullptr;
    for (const auto& p : st->loaded().products) {
      if (p.active && p.barcode && *p.barcode == code) {
        found = &p;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_Till300k_Baseline_BarcodeWalk)->Unit(benchmark::kMicrosecond);

// The scan's look-ups: the barcode, then the product by id as the cart takes it.
void BM_Till300k_Scan(benchmark::State& state) {
  const auto st = shop().store->state();
  benchmark::DoNotOptimize(kestro::sales::scanBarcode(*st, barcodeOf(0)));  // the index, made once a list
  int i = 0;
  for (auto _ : state) {
    const auto outcome = kestro::sales::scanBarcode(*st, barcodeOf((i++ * 7919) % kProducts));
    if (!outcome.product) state.SkipWithError(outcome.error.c_str());
    benchmark::DoNotOptimize(st->loaded().products.find(outcome.product->id));
  }
}
BENCHMARK(BM_Till300k_Scan)->Unit(benchmark::kMicrosecond);
// "A few milliseconds at most", read as 5.
KESTRO_TIME_TARGET("BM_Till300k_Scan", 5);

void searchKeystroke(benchmark::State& state, bool indexed) {
  const auto st = shop().store->state();
  kestro::sales::CatalogueCounts counts = kestro::sales::catalogueCounts(*st);
  if (indexed) counts.search = std::make_shared<const kestro::sales::TillSearchIndex>(st->loaded().products);
  const char* const typed[] = {"b", "br", "bre", "brea", "bread 12", "sku-2999", "6001000123"};
  std::size_t i = 0;
  for (auto _ : state) {
    kestro::sales::TillViewArgs args;
    args.search = typed[i++ % std::size(typed)];
    benchmark::DoNotOptimize(kestro::sales::tillTiles(*st, args, 1'765'800'000'000, 1, counts));
  }
}

void BM_Till300k_Baseline_SearchWalk(benchmark::State& state) { searchKeystroke(state, false); }
BENCHMARK(BM_Till300k_Baseline_SearchWalk)->Unit(benchmark::kMillisecond);

void BM_Till300k_SearchKeystroke(benchmark::State& state) { searchKeystroke(state, true); }
BENCHMARK(BM_Till300k_SearchKeystroke)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_Till300k_SearchKeystroke", 5);

void BM_Till300k_SearchIndexMade(benchmark::State& state) {
  const auto st = shop().store->state();
  for (auto _ : state) benchmark::DoNotOptimize(kestro::sales::TillSearchIndex(st->loaded().products));
}
BENCHMARK(BM_Till300k_SearchIndexMade)->Unit(benchmark::kMillisecond);

void BM_Till300k_ChipCounts(benchmark::State& state) {
  const auto st = shop().store->state();
  for (auto _ : state) benchmark::DoNotOptimize(kestro::sales::catalogueCounts(*st));
}
BENCHMARK(BM_Till300k_ChipCounts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestro_bench_till
