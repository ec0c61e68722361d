// Screens over a large shop, each beside its baseline in the same run:
// - Products & Pricing, one view a keystroke over 300,000 products, beside `searchProducts`
//   alone for the same keystrokes (target: p99 under 50 ms a keystroke). With arg 1 the loaded
//   catalogue is replaced before every keystroke, as after a sale or a save, so each keystroke
//   also pays for working the figures out again.
// - Products & Pricing's first keystroke after a product is saved, over 300,000 products: with
//   arg 0 the catalogue read again knows the one before it and carries its unchanged products'
//   figures over; with arg 1 they are all worked out afresh; arg 2, the floor, is the keystroke
//   after new stock figures of unknown making (a new context, the same catalogue); arg 3, the
//   first keystroke after a sale of ten products, whose figures say which products they changed
//   (target: p99 under 50 ms). `diff_ms` is what telling the two catalogues apart costs the
//   reload (target: within 1.5x of the floor).
// - The same first keystroke after a new product, a deletion, a rename that moves the product in
//   the order and a change of category, beside everything worked out afresh (target: p99 under
//   50 ms each).
// - Three desks' first keystrokes after each product write at the counter, their contexts read
//   again told apart from their own last ones, and from the counter's (target: p99 under 50 ms).
// - The sales report over a year of 200,000 sales (2,000 products), as the screen reads it,
//   beside the plain SQL of the same figures and the report read whole into memory first as it
//   was; each reports its time and its peak memory above the start (targets: under 64 MB, and
//   within 2x of the plain SQL).
//
//   kestro-bench --benchmark_filter='ProductsScreen|SalesReportYear'
//
// The shop is made by plain inserts, not by the till: the screens read the rows, not how they
// came to be.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/books/sales_report.h"
#include "app/books/ui/books_screens.h"
#include "app/data/core_repository.h"
#include "app/data/speed_structures.h"
#include "app/state/state.h"
#include "app/state/stock_read.h"
#include "app/stock/product_search.h"
#include "app/stock/ui/products_screen.h"
#include "bench/targets.h"
#include "tests/support/test_db.h"

namespace kestro_bench_screens {
namespace {

using kestro::data::DbHandle;
using nlohmann::json;

const std::string kBusiness = "screens-biz";
const std::string kBranch = "screens-branch";

// Resident memory now and at its peak since the peak was last reset, in kB.
long statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void shopRows(DbHandle& tx, int products) {
  tx.run("INSERT INTO business (id, name, created_at) VALUES (?1, 'Screens', '2025-01-01T00:00:00.000Z')", {kBusiness});
  tx.run("INSERT INTO branch (id, business_id, name, address) VALUES (?1, ?2, 'Main', 'Harare')", {kBranch, kBusiness});
  for (const char* till : {"till-a", "till-b"}) {
    tx.run("INSERT INTO till (id, branch_id, device_label, device_fingerprint) VALUES (?1, ?2, ?1, ?1)",
           {std::string(till), kBranch});
  }
  for (const char* staff : {"Rudo", "Tendai", "Musa"}) {
    tx.run("INSERT INTO staff (id, business_id, name, pin_hash, role) VALUES (?1, ?2, ?1, 'x', 'cashier')",
           {std::string(staff), kBusiness});
  }
  static const char* categories[] = {"Groceries", "Beverages", "Hardware", "Toiletries", "Medicines",
                                     "Dairy",     "Bakery",    "Tools",    "Building",   "Household"};
  for (int i = 0; i < products; ++i) {
    char sku[16];
    std::snprintf(sku, sizeof sku, "SKU-%06d", i);
    const std::string id = "p-" + std::to_string(i);
    const kestro::data::Value category =
        i % 13 == 0 ? kestro::data::Value() : kestro::data::Value(std::string(categories[i % 10]));
    tx.run(
        "INSERT INTO product (id, business_id, sku, name, category, cost_price, selling_price, active, kind, "
        "hs_code, version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'stock', ?9, 1)",
        {id, kBusiness, std::string(sku), "Product " + std::to_string(i * 7919 % products) + " hammer milk", category,
         std::int64_t{100 + i % 50}, std::int64_t{150 + i % 70}, std::int64_t{i % 97 == 0 ? 0 : 1},
         i % 11 == 0 ? kestro::data::Value() : kestro::data::Value(std::string("82052000"))});
    tx.run(
        "INSERT INTO inventory (product_id, branch_id, quantity_on_hand_milli, reorder_level_milli) "
        "VALUES (?1, ?2, ?3, ?4)",
        {id, kBranch, std::int64_t{(i % 40) * 1000}, std::int64_t{i % 5 == 0 ? 10'000 : 0}});
  }
}

class Shop {
 public:
  Shop(int products, int sales) {
    temp_.db().transaction([&](DbHandle& tx) {
      shopRows(tx, products);
      for (int c = 0; c < 500; ++c) {
        tx.run("INSERT INTO customer (id, business_id, name, created_at) VALUES (?1, ?2, ?3, '2025-01-01')",
               {"c-" + std::to_string(c), kBusiness, "Customer " + std::to_string(c)});
      }
      // A year of sales, evenly over 2025: one to three lines, one payment, now and then a
      // void or a credit note.
      const std::int64_t yearMs = 365LL * 86'400'000;
      for (int i = 0; i < sales; ++i) {
        const std::int64_t at = 1'735'689'600'000LL + yearMs * i / std::max(sales, 1);
        const std::time_t secs = static_cast<std::time_t>(at / 1000);
        std::tm utc{};
        gmtime_r(&secs, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
        const std::string id = "s-" + std::to_string(i);
        const bool refund = i % 150 == 0;
        const int lines = 1 + i % 3;
        std::int64_t total = 0, vat = 0;
        for (int l = 0; l < lines; ++l) {
          const std::int64_t line = (refund ? -1 : 1) * (150 + (i + l) % 70);
          const std::int64_t lineVat = line * 1550 / 11550;
          total += line;
          vat += lineVat;
          tx.run(
              "INSERT INTO sale_line_item (id, sale_id, product_id, quantity, quantity_milli, unit_price, "
              "vat_code, vat_amount, line_total, cogs) VALUES (?1, ?2, ?3, 1, 1000, ?4, 'standard', ?5, ?4, ?6)",
              {id + "-" + std::to_string(l), id, "p-" + std::to_string((i * 31 + l * 7) % products), line, lineVat,
               (refund ? -1 : 1) * std::int64_t{100 + (i + l) % 50}});
        }
        tx.run(
            "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, "
            "vat_total, grand_total, status, fiscal_receipt_no, customer_id) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'USD', ?7, ?8, ?9, ?10, ?11, ?12)",
            {id, kBusiness, kBranch, std::string(i % 2 ? "till-a" : "till-b"),
             std::string(i % 3 == 0   ? "Rudo"
                         : i % 3 == 1 ? "Tendai"
                                      : "Musa"),
             std::string(stamp), total - vat, vat, total,
             std::string(i % 100 == 0 ? "voided"
                         : refund     ? "refunded"
                                      : "completed"),
             std::to_string(100000 + i),
             i % 10 == 0 ? kestro::data::Value("c-" + std::to_string(i % 500)) : kestro::data::Value()});
        tx.run("INSERT INTO payment (id, sale_id, method, amount, currency) VALUES (?1, ?2, ?3, ?4, 'USD')",
               {id + "-p", id, std::string(i % 4 == 0 ? "ecocash" : "cash"), total});
      }
    });
    kestro::data::ensureSpeedStructures(temp_.db());
    temp_.db().exec("ANALYZE");
  }
  std::string path() { return temp_.db().path(); }

 private:
  kestro::testing::TempDatabase temp_;
};

// The store's state over its own connection to the shop, with the context loaded as the store
// loads it, and an owner logged in.
kestro::state::StoreState stateOver(const std::string& path) {
  kestro::state::StoreState st;
  auto ctx = std::make_shared<kestro::state::StoreContext>();
  ctx->database = std::shared_ptr<DbHandle>(kestro::data::QueuedDatabase::open(path));
  ctx->existing = kestro::state::ExistingIds{kBusiness, kBranch, "till-a"};
  auto loaded = std::make_shared<kestro::state::LoadedContext>();
  kestro::data::CoreRepository repos(ctx->db());
  loaded->business = repos.getBusiness();
  loaded->allProducts = repos.listAllProducts(kBusiness);
  for (const auto& row : repos.inventoryFor(kBranch)) {
    loaded->inventory[row.productId] = row.quantityOnHandMilli;
    loaded->reorder[row.productId] = row.reorderLevelMilli;
  }
  loaded->stockRead = kestro::state::newStockRead();
  st.ctx = ctx;
  st.context = loaded;
  kestro::data::Staff owner;
  owner.id = "owner";
  owner.businessId = kBusiness;
  owner.name = "Owner";
  owner.role = "owner";
  st.currentStaff = owner;
  return st;
}

// What a person types, a keystroke at a time.
const std::vector<std::string> kTyped = {"hammer", "product 12", "milk", "SKU-0123", "hardware", "zq", ""};

void percentiles(benchmark::State& state, std::vector<double> ms, const char* prefix) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(static_cast<double>(ms.size()) * q))];
  };
  state.counters[std::string(prefix) + "p50_ms"] = at(0.5);
  state.counters[std::string(prefix) + "p99_ms"] = at(0.99);
  state.counters[std::string(prefix) + "max_ms"] = ms.back();
}

Shop& productsShop() {
  static Shop shop(300'000, 0);
  return shop;
}

// Arg 0: the same loaded catalogue for every keystroke; arg 1: a new one before each.
void BM_ProductsScreenKeystroke300000(benchmark::State& state) {
  kestro::state::StoreState st = stateOver(productsShop().path());
  kestro::stock::prepareProductSearch(st.ctx->db(), kBusiness);
  kestro::stock::awaitProductSearch();
  const bool renewed = state.range(0) != 0;
  std::vector<double> screen, search;
  std::size_t bytes = 0;
  benchmark::DoNotOptimize(kestro::stock::productsScreenView(st, json::object()));
  for (auto _ : state) {
    for (const std::string& word : kTyped) {
      for (std::size_t n = word.empty() ? 0 : 1; n <= word.size(); ++n) {
        const std::string typed = word.substr(0, n);
        if (renewed) {
          state.PauseTiming();
          auto sold = std::make_shared<kestro::state::LoadedContext>(*st.context);
          sold->stockRead = kestro::state::newStockRead();
          st.context = std::move(sold);
          state.ResumeTiming();
        }
        auto start = std::chrono::steady_clock::now();
        const auto ids =
            kestro::stock::searchProducts(st.ctx->db(), kBusiness, typed, kestro::stock::PRODUCTS_SHOWN + 1);
        search.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(ids);
        start = std::chrono::steady_clock::now();
        const json view = kestro::stock::productsScreenView(st, {{"search", typed}});
        screen.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        bytes = std::max(bytes, view.dump().size());
      }
    }
  }
  percentiles(state, screen, "screen_");
  kestro::bench::target(state, "p99 ms", state.counters["screen_p99_ms"], 50);
  percentiles(state, search, "search_");
  std::vector<double> sortedScreen = screen, sortedSearch = search;
  std::sort(sortedScreen.begin(), sortedScreen.end());
  std::sort(sortedSearch.begin(), sortedSearch.end());
  state.counters["screen_over_search_p50"] =
      sortedScreen[sortedScreen.size() / 2] / std::max(sortedSearch[sortedSearch.size() / 2], 1e-6);
  state.counters["answer_kB_max"] = static_cast<double>(bytes) / 1024.0;
  state.counters["keystrokes"] = static_cast<double>(screen.size());
}

// Arg 0: the catalogue read after the write knows the one before it; arg 1: it does not; arg 2:
// the floor, a new context over the very same catalogue with stock figures named anew, which
// every such context pays for; arg 3: a sale's new context, its figures naming what it changed.
void BM_ProductsScreenAfterAWrite300000(benchmark::State& state) {
  kestro::state::StoreState st = stateOver(productsShop().path());
  kestro::stock::prepareProductSearch(st.ctx->db(), kBusiness);
  kestro::stock::awaitProductSearch();
  const bool carried = state.range(0) == 0;
  benchmark::DoNotOptimize(kestro::stock::productsScreenView(st, json::object()));
  std::vector<double> screen, diff;
  std::size_t round = 0;
  for (auto _ : state) {
    if (state.range(0) == 3) {
      state.PauseTiming();
      // A sale of ten products, its figures named as the checkout names them.
      auto sold = std::make_shared<kestro::state::LoadedContext>(*st.context);
      std::vector<std::string> ids;
      const std::vector<kestro::data::Product>& all = sold->allProducts;
      for (int i = 0; i < 10; ++i) {
        const kestro::data::Product& p = all[(round++ * 7919) % all.size()];
        sold->inventory[p.id] -= 1000;
        ids.push_back(p.id);
      }
      kestro::state::nameChangedStock(*sold, *st.context, ids);
      st.context = std::move(sold);
      state.ResumeTiming();
      const auto shown = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(kestro::stock::productsScreenView(st, {{"search", "h"}}));
      screen.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - shown).count());
      continue;
    }
    if (state.range(0) == 2) {
      state.PauseTiming();
      // A sale changes stock figures in its copy, and names them anew.
      auto sold = std::make_shared<kestro::state::LoadedContext>(*st.context);
      sold->stockRead = kestro::state::newStockRead();
      st.context = std::move(sold);
      state.ResumeTiming();
      const auto shown = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(kestro::stock::productsScreenView(st, {{"search", "h"}}));
      screen.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - shown).count());
      continue;
    }
    state.PauseTiming();
    // One product's price changed, as a save reads the catalogue again (and the same stock
    // figures, which keep their name).
    std::vector<kestro::data::Product> fresh = st.loaded().allProducts.items();
    kestro::data::Product& changed = fresh[(round++ * 7919) % fresh.size()];
    changed.sellingPrice += 1;
    changed.version += 1;
    auto loaded = std::make_shared<kestro::state::LoadedContext>(st.loaded());
    const auto start = std::chrono::steady_clock::now();
    loaded->allProducts = carried ? kestro::state::ProductList::following(st.loaded().allProducts, std::move(fresh))
                                  : kestro::state::ProductList(std::move(fresh));
    diff.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    st.context = std::move(loaded);
    state.ResumeTiming();
    const auto shown = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(kestro::stock::productsScreenView(st, {{"search", "h"}}));
    screen.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - shown).count());
  }
  percentiles(state, screen, "keystroke_");
  if (state.range(0) == 3) kestro::bench::target(state, "p99 ms", state.counters["keystroke_p99_ms"], 50);
  if (state.range(0) >= 2) return;
  percentiles(state, diff, "list_");
  state.counters["diff_ms"] = state.counters["list_p50_ms"];
}

// The catalogue in the order it is read in (name, then id), with `p` put in its place.
void putInPlace(std::vector<kestro::data::Product>& all, kestro::data::Product p) {
  const auto at = std::lower_bound(all.begin(), all.end(), p, [](const auto& a, const auto& b) {
    return std::tie(a.name, a.id) < std::tie(b.name, b.id);
  });
  all.insert(at, std::move(p));
}

// The first keystroke after a product write that is not a change in place, as a save reads the
// catalogue and the stock figures again. Arg 0: the rename of arg 3 with everything worked out
// afresh (the catalogue and the figures read as if nothing were known of the ones before); 1: a
// new product at its reorder level; 2: a product deleted, with its stock row; 3: a product renamed
// to another place in the order; 4: a product moved to another category.
void BM_ProductsScreenAfterAnEdit300000(benchmark::State& state) {
  kestro::state::StoreState st = stateOver(productsShop().path());
  kestro::stock::prepareProductSearch(st.ctx->db(), kBusiness);
  kestro::stock::awaitProductSearch();
  const int what = static_cast<int>(state.range(0));
  benchmark::DoNotOptimize(kestro::stock::productsScreenView(st, json::object()));
  std::vector<double> screen;
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const kestro::state::LoadedContext& before = st.loaded();
    std::vector<kestro::data::Product> fresh = before.allProducts.items();
    auto loaded = std::make_shared<kestro::state::LoadedContext>(before);
    const std::size_t at = (++round * 7919) % fresh.size();
    if (what == 1) {
      kestro::data::Product p = fresh[at];
      p.id = "new-" + std::to_string(round);
      p.sku = "NEW-" + std::to_string(round);
      p.name = "Product " + std::to_string(at) + "a new hammer milk";
      p.category = "Hardware";
      p.active = true;
      p.version = 1;
      loaded->inventory[p.id] = 2000;
      loaded->reorder[p.id] = 5000;
      putInPlace(fresh, std::move(p));
    } else if (what == 2) {
      loaded->inventory.erase(fresh[at].id);
      loaded->reorder.erase(fresh[at].id);
      fresh.erase(fresh.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (what == 3 || what == 0) {
      kestro::data::Product p = fresh[at];
      fresh.erase(fresh.begin() + static_cast<std::ptrdiff_t>(at));
      p.name = "Renamed " + std::to_string(round) + " " + p.name;
      p.version += 1;
      putInPlace(fresh, std::move(p));
    } else {
      kestro::data::Product& p = fresh[at];
      p.category = p.category == std::optional<std::string>("Tools") ? "Bakery" : "Tools";
      p.version += 1;
    }
    if (what == 0) {
      loaded->allProducts = kestro::state::ProductList(std::move(fresh));
      loaded->stockRead = kestro::state::newStockRead();
    } else {
      loaded->allProducts = kestro::state::ProductList::following(before.allProducts, std::move(fresh));
      kestro::state::nameReadStock(*loaded, &before);
    }
    st.context = std::move(loaded);
    state.ResumeTiming();
    const auto shown = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(kestro::stock::productsScreenView(st, {{"search", "h"}}));
    screen.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - shown).count());
  }
  percentiles(state, screen, "keystroke_");
  if (what != 0) kestro::bench::target(state, "p99 ms", state.counters["keystroke_p99_ms"], 50);
}

// Three desks' first keystrokes after each product write at the counter, each desk's context
// read again from the file as the desk asks for it. Arg 0: told apart from the desk's own last
// context, as it was; arg 1: from the counter's, whose figures the counter's timer has already
// worked out (as it does after every write once the screen has been shown).
void BM_ProductsScreenAtDesks300000(benchmark::State& state) {
  kestro::state::StoreState st = stateOver(productsShop().path());
  kestro::stock::prepareProductSearch(st.ctx->db(), kBusiness);
  kestro::stock::awaitProductSearch();
  const bool afterCounter = state.range(0) != 0;
  benchmark::DoNotOptimize(kestro::stock::productsScreenView(st, json::object()));
  std::vector<std::shared_ptr<const kestro::state::LoadedContext>> desks(3, st.context);
  std::vector<double> screen;
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const kestro::state::LoadedContext& before = st.loaded();
    std::vector<kestro::data::Product> fresh = before.allProducts.items();
    const std::size_t at = (++round * 7919) % fresh.size();
    kestro::data::Product p = fresh[at];
    fresh.erase(fresh.begin() + static_cast<std::ptrdiff_t>(at));
    p.name = "Renamed " + std::to_string(round) + " " + p.name;
    p.version += 1;
    putInPlace(fresh, std::move(p));
    auto loaded = std::make_shared<kestro::state::LoadedContext>(before);
    loaded->allProducts = kestro::state::ProductList::following(before.allProducts, fresh);
    kestro::state::nameReadStock(*loaded, &before);
    st.context = std::move(loaded);
    benchmark::DoNotOptimize(kestro::stock::productsScreenView(st, json::object()));
    state.ResumeTiming();
    for (auto& desk : desks) {
      state.PauseTiming();
      const kestro::state::LoadedContext& known = afterCounter ? st.loaded() : *desk;
      auto read = std::make_shared<kestro::state::LoadedContext>(st.loaded());
      read->allProducts = kestro::state::ProductList::following(known.allProducts, fresh);
      kestro::state::nameReadStock(*read, &known);
      desk = std::move(read);
      kestro::state::StoreState atDesk = st;
      atDesk.context = desk;
      state.ResumeTiming();
      const auto shown = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(kestro::stock::productsScreenView(atDesk, {{"search", "h"}}));
      screen.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - shown).count());
    }
  }
  percentiles(state, screen, "keystroke_");
  if (afterCounter) kestro::bench::target(state, "p99 ms", state.counters["keystroke_p99_ms"], 50);
}

Shop& yearShop() {
  static Shop shop(2'000, 200'000);
  return shop;
}

// The same figures by plain SQL: per currency, status and day; per product; per payment
// method; per cashier and per customer.
std::size_t plainSql(DbHandle& db) {
  const kestro::data::Params p{kBusiness, std::string("2024-12-31T22:00:00.000Z"),
                               std::string("2025-12-31T22:00:00.000Z")};
  const std::string in = " WHERE s.business_id = ?1 AND s.timestamp >= ?2 AND s.timestamp < ?3";
  std::size_t rows = 0;
  const auto each = [&](const std::string& sql) {
    db.queryEach(sql, p, [&](const kestro::data::RowCursor&) { ++rows; });
  };
  each(
      "SELECT s.currency, s.status, date(s.timestamp, '+2 hours'), count(*), sum(s.grand_total), sum(s.vat_total) "
      "FROM sale s" +
      in + " GROUP BY 1, 2, 3");
  each(
      "SELECT s.currency, li.product_id, sum(li.quantity_milli), sum(li.line_total), sum(li.vat_amount), "
      "sum(li.cogs), sum(li.discount), count(DISTINCT s.id) FROM sale_line_item li JOIN sale s ON s.id = li.sale_id" +
      in + " GROUP BY 1, 2");
  each(
      "SELECT s.currency, pm.method, sum(coalesce(pm.amount_base, pm.amount)) FROM payment pm "
      "JOIN sale s ON s.id = pm.sale_id" +
      in + " GROUP BY 1, 2");
  each("SELECT s.currency, s.staff_id, count(*), sum(s.grand_total), sum(s.vat_total) FROM sale s" + in +
       " GROUP BY 1, 2");
  each("SELECT s.currency, s.customer_id, count(*), sum(s.grand_total), sum(s.vat_total) FROM sale s" + in +
       " GROUP BY 1, 2");
  return rows;
}

// The report as it was read before: every sale, line and payment of the year held first.
std::size_t heldWhole(DbHandle& db) {
  kestro::data::CoreRepository repos(db);
  kestro::data::PeriodSales period = repos.salesInPeriod(kBusiness, "2025-01-01", "2025-12-31");
  kestro::books::SalesReportInput in;
  in.from = "2025-01-01";
  in.to = "2025-12-31";
  for (auto& pr : period.products) {
    in.products.insert_or_assign(pr.id, kestro::books::SalesProduct{pr.name, pr.category});
  }
  for (const auto& t : period.tills) in.tills.insert_or_assign(t.id, t.deviceLabel);
  for (const auto& s : period.staff) in.staff.insert_or_assign(s.id, s.name);
  for (const auto& c : period.customers) in.customers.insert_or_assign(c.id, c.name);
  in.sales = std::move(period.sales);
  in.lines = std::move(period.lines);
  in.payments = std::move(period.payments);
  const kestro::books::SalesReport r = kestro::books::buildSalesReport(in);
  return r.currencies.empty() ? 0 : static_cast<std::size_t>(r.currencies[0].documentCount);
}

// Arg 0: the screen "By day"; 1: the screen "Every receipt" (a page of them); 2: the plain SQL;
// 3: the report held whole as it was read before.
void BM_SalesReportYear(benchmark::State& state) {
  kestro::state::StoreState st = stateOver(yearShop().path());
  const int what = static_cast<int>(state.range(0));
  long peakKb = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const long before = statusKb("VmRSS");
    resetPeak();
    if (what == 0 || what == 1) {
      const json view = kestro::books::screens::salesReportView(
          st, {{"from", "2025-01-01"}, {"to", "2025-12-31"}, {"grouping", what == 0 ? "day" : "receipts"}});
      bytes = view.dump().size();
    } else if (what == 2) {
      benchmark::DoNotOptimize(plainSql(st.ctx->db()));
    } else {
      benchmark::DoNotOptimize(heldWhole(st.ctx->db()));
    }
    peakKb = std::max(peakKb, statusKb("VmHWM") - before);
  }
  state.counters["peak_MB_above_start"] = static_cast<double>(peakKb) / 1024.0;
  if (what == 0 || what == 1) kestro::bench::target(state, "peak MB", state.counters["peak_MB_above_start"], 64);
  if (bytes) state.counters["answer_kB"] = static_cast<double>(bytes) / 1024.0;
}

BENCHMARK(BM_ProductsScreenKeystroke300000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
// The baselines first, so that the ratio is against a figure of the same run, and the floor
// again last, so that a drift of the machine during the run shows.
BENCHMARK(BM_ProductsScreenAfterAWrite300000)
    ->ArgName("carried_fresh_renamed_sold")
    ->Arg(2)
    ->Arg(1)
    ->Arg(0)
    ->Arg(3)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12);
KESTRO_TIME_TARGET("BM_ProductsScreenAfterAWrite300000/carried_fresh_renamed_sold:0", 0,
                   "BM_ProductsScreenAfterAWrite300000/carried_fresh_renamed_sold:2", 1.5);
// Afresh first and last, so that a drift of the machine during the run shows.
BENCHMARK(BM_ProductsScreenAfterAnEdit300000)
    ->ArgName("fresh_added_deleted_renamed_recategorised")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12);
BENCHMARK(BM_ProductsScreenAtDesks300000)
    ->ArgName("after_counter")
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
// The plain SQL first and last, so that a drift of the machine during the run shows.
BENCHMARK(BM_SalesReportYear)
    ->ArgName("screen_day_receipts_sql_held")
    ->Arg(2)
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
KESTRO_TIME_TARGET("BM_SalesReportYear/screen_day_receipts_sql_held:0", 0,
                   "BM_SalesReportYear/screen_day_receipts_sql_held:2", 2);
KESTRO_TIME_TARGET("BM_SalesReportYear/screen_day_receipts_sql_held:1", 0,
                   "BM_SalesReportYear/screen_day_receipts_sql_held:2", 2);

}  // namespace
}  // namespace kestro_bench_screens
