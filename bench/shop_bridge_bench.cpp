// The bridge as the page calls it, on the shop fixture (bench/make_shop_fixture): the page's
// calls in the order the page makes them, through the application's one handler of
// "store:<name>" calls, with the size of every answer and of the "store-changed" events the
// calls send. The host's HTTP or window channel is not in the figures.
//
//   scan        till.scan of a barcode, then the till.view the page asks on the change
//   complete    view.paymentDialog, checkout, then the till.view
//   new_sale    till.dialog {receipt} (the Receipt dialog's "New sale"), then the till.view
//   products    Products & Pricing's view for one more letter typed in its search
//   glance      the Glance's figures, as the back office opens on it
//   sales_year  the sales report's view for the fixture's year
//
// Each runs on the 200,000-sale, 2,000-product fixture, on a 20,000-sale one with 300,000
// products and, as the baseline in the same run, on a 1,000-sale, 5-product one (a fixture not
// built is skipped with the command that builds it). The fixture is copied into a temporary folder first (the
// benchmarks sell into it); the one in the cache is never written.
//
//   kestro-shop-fixture --sales 200000 --products 2000   (and 20000/300000, 1000/5)
//   kestro-bench --benchmark_filter=ShopBridge
// KESTRO_SHOP_SALES and KESTRO_SHOP_PRODUCTS name another fixture for the large side.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/modules/modules.h"
#include "app/shell/app_entry.h"
#include "bench/shop_fixture.h"

namespace kestro_bench_shop_bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Steady = std::chrono::steady_clock;

long long fromEnvironment(const char* name, long long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

// The page's reply text is {"ok":true,"value":…}.
std::size_t replyBytes(const json& answer) { return answer.dump().size() + 20; }

class OpenShop {
 public:
  OpenShop(long long sales, long long products, const json& info) : info_(info) {
    std::string pattern = (fs::temp_directory_path() / "kestro-bench-shop-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    fs::copy_file(kestro::bench::shopFixtureDatabase(sales, products), folder_ / "kestro-pos.db");
    kestro::shell::AppEntryOptions options;
    options.databasePath = (folder_ / "kestro-pos.db").string();
    options.catalogue = kestro::modules::catalogue();
    options.runTimers = false;
    options.emit = [this](std::string_view, const json& payload) { eventBytes_ += payload.dump().size(); };
    entry_ = std::make_unique<kestro::shell::AppEntry>(std::move(options));
    entry_->handle("init", json::array());
    const json login = entry_->handle("login", json::array({info_.at("ownerId"), kestro::bench::kShopOwnerPin}));
    if (login.value("ok", false) != true) throw std::runtime_error("the owner could not log in: " + login.dump());
    entry_->handle("openShift", json::array({5000}));
    for (const auto& c : info_.at("barcodes")) codes_.push_back(c.get<std::string>());
    call("till.shown", {{"shown", true}});
  }
  ~OpenShop() {
    entry_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // One call as the page makes it; its answer's size is added to `bytes`.
  json call(const std::string& name, const json& args, std::size_t* bytes = nullptr) {
    json answer = entry_->handle(name, args);
    if (bytes) *bytes += replyBytes(answer);
    return answer;
  }
  json tillView(std::size_t* bytes) { return call("till.view", {{"search", ""}, {"chip", "all"}}, bytes); }
  const std::string& code(std::size_t i) const { return codes_[i % std::min<std::size_t>(codes_.size(), 20)]; }
  std::size_t takeEventBytes() { return eventBytes_.exchange(0); }
  const json& info() const { return info_; }

  void clearCart() {
    call("clearCart", json::array());
    takeEventBytes();
  }

 private:
  json info_;
  fs::path folder_;
  std::atomic<std::size_t> eventBytes_{0};
  std::unique_ptr<kestro::shell::AppEntry> entry_;
  std::vector<std::string> codes_;
};

// The open shops of this run, one per fixture, made when first asked for.
OpenShop* shopFor(benchmark::State& state) {
  static std::map<std::pair<long long, long long>, std::unique_ptr<OpenShop>> shops;
  const long long sales = state.range(0) == 0 ? fromEnvironment("KESTRO_SHOP_SALES", 200'000) : state.range(0);
  const long long products = state.range(0) == 0 ? fromEnvironment("KESTRO_SHOP_PRODUCTS", 2'000) : state.range(1);
  state.SetLabel(std::to_string(sales) + " sales, " + std::to_string(products) + " products");
  auto& slot = shops[{sales, products}];
  if (!slot) {
    const auto info = kestro::bench::shopFixtureInfo(sales, products);
    if (!info) {
      state.SkipWithError(("the shop fixture is not built; run: kestro-shop-fixture --sales " + std::to_string(sales) +
                           " --products " + std::to_string(products))
                              .c_str());
      return nullptr;
    }
    slot = std::make_unique<OpenShop>(sales, products, *info);
  }
  return slot.get();
}

struct Timings {
  std::vector<double> ms;
  std::size_t bytes = 0;
  std::size_t eventBytes = 0;
  std::size_t calls = 0;
  void report(benchmark::State& state) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["answer_bytes"] = static_cast<double>(bytes) / static_cast<double>(calls);
    state.counters["event_bytes"] = static_cast<double>(eventBytes) / static_cast<double>(calls);
  }
};

template <class Step>
void timed(Timings& t, OpenShop& shop, Step step) {
  std::size_t bytes = 0;
  const auto start = Steady::now();
  step(bytes);
  t.ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
  t.bytes += bytes;
  t.eventBytes += shop.takeEventBytes();
  ++t.calls;
}

void BM_ShopBridge_Scan(benchmark::State& state) {
  OpenShop* shop = shopFor(state);
  if (!shop) return;
  shop->clearCart();
  Timings t;
  std::size_t n = 0;
  std::size_t scanBytes = 0;
  bool failed = false;
  for (auto _ : state) {
    if (failed) continue;
    // A sale of ten lines, then the next.
    if (n % 10 == 0) {
      state.PauseTiming();
      shop->clearCart();
      state.ResumeTiming();
    }
    timed(t, *shop, [&](std::size_t& bytes) {
      std::size_t scan = 0;
      const json r = shop->call("till.scan", {{"code", shop->code(n)}}, &scan);
      if (r.is_object() && r.value("ok", true) == false) {
        state.SkipWithError(("the scan was refused: " + r.dump()).c_str());
        failed = true;
      }
      scanBytes += scan;
      bytes += scan;
      shop->tillView(&bytes);
    });
    ++n;
  }
  t.report(state);
  if (n) state.counters["scan_answer_bytes"] = static_cast<double>(scanBytes) / static_cast<double>(n);
}

// A three-line sale rung up outside the timing, then paid as the Payment dialog pays.
void BM_ShopBridge_CompleteSale(benchmark::State& state) {
  OpenShop* shop = shopFor(state);
  if (!shop) return;
  Timings t;
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    shop->clearCart();
    for (int l = 0; l < 3; ++l) shop->call("till.scan", {{"code", shop->code(n + l)}});
    const json charge = shop->tillView(nullptr)["cart"]["charge"];
    shop->takeEventBytes();
    state.ResumeTiming();
    timed(t, *shop, [&](std::size_t& bytes) {
      const json dialog = shop->call(
          "view.paymentDialog", {{"grandTotal", charge["total"]}, {"invoiceCurrency", charge["currency"]}}, &bytes);
      const json sale = shop->call("checkout", json::array({dialog["tenders"]}), &bytes);
      if (!sale.contains("sale")) state.SkipWithError(("the sale was not made: " + sale.dump()).c_str());
      shop->call("till.dialog", {{"name", "receipt"}}, &bytes);
      shop->tillView(&bytes);
    });
    ++n;
  }
  t.report(state);
}

// After a sale: the Receipt dialog's "New sale" back to the empty cart.
void BM_ShopBridge_NewSale(benchmark::State& state) {
  OpenShop* shop = shopFor(state);
  if (!shop) return;
  Timings t;
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    shop->clearCart();
    shop->call("till.scan", {{"code", shop->code(n)}});
    const json charge = shop->tillView(nullptr)["cart"]["charge"];
    const json dialog =
        shop->call("view.paymentDialog", {{"grandTotal", charge["total"]}, {"invoiceCurrency", charge["currency"]}});
    shop->call("checkout", json::array({dialog["tenders"]}));
    shop->call("till.dialog", {{"name", "receipt"}});
    shop->takeEventBytes();
    state.ResumeTiming();
    timed(t, *shop, [&](std::size_t& bytes) {
      shop->call("till.dialog", {{"name", "receipt"}}, &bytes);
      shop->tillView(&bytes);
    });
    ++n;
  }
  t.report(state);
}

// One keystroke in Products & Pricing's search: "m", "ma", "mai", … and back to empty.
void BM_ShopBridge_ProductsKeystroke(benchmark::State& state) {
  OpenShop* shop = shopFor(state);
  if (!shop) return;
  const std::string word = "maize meal 1 kg";
  Timings t;
  std::size_t n = 0;
  for (auto _ : state) {
    const std::string typed = word.substr(0, n % (word.size() + 1));
    timed(t, *shop, [&](std::size_t& bytes) {
      shop->call("view.screen",
                 {{"id", "products"},
                  {"args",
                   {{"category", nullptr},
                    {"kind", "all"},
                    {"search", typed},
                    {"renameTo", nullptr},
                    {"moved", nullptr},
                    {"rev", 0}}}},
                 &bytes);
    });
    ++n;
  }
  t.report(state);
}

void BM_ShopBridge_Glance(benchmark::State& state) {
  OpenShop* shop = shopFor(state);
  if (!shop) return;
  Timings t;
  for (auto _ : state) {
    timed(t, *shop, [&](std::size_t& bytes) {
      shop->call("glance", json::array({json::object(), {{"fromTill", false}}}), &bytes);
    });
  }
  t.report(state);
}

// A line of /proc/self/status in MB ("VmRSS", "VmHWM").
double statusMb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string want = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(want, 0) == 0) return std::atof(line.c_str() + want.size()) / 1024.0;
  }
  return 0;
}

// Forgets the process's peak resident size, so VmHWM is the peak from now on.
void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The sales report for the fixture's whole year, as its screen asks once the period is chosen.
void BM_ShopBridge_SalesReportYear(benchmark::State& state) {
  OpenShop* shop = shopFor(state);
  if (!shop) return;
  const json frame = shop->call("view.screen", {{"id", "salesreport"}, {"args", {{"read", false}}}});
  const json choice = {{"from", shop->info().at("firstDay")},
                       {"to", shop->info().at("lastDay")},
                       {"filters", json::object()},
                       {"grouping", frame.value("grouping", json("day"))},
                       {"withLines", false}};
  Timings t;
  double peakAbove = 0;
  for (auto _ : state) {
    const double before = statusMb("VmRSS");
    resetPeakRss();
    timed(t, *shop, [&](std::size_t& bytes) {
      shop->call("view.screen", {{"id", "salesreport"}, {"args", choice}}, &bytes);
    });
    peakAbove = std::max(peakAbove, statusMb("VmHWM") - before);
  }
  t.report(state);
  state.counters["peak_rss_mb_above_start"] = peakAbove;
}

// {0, 0}: the large fixture (200,000 sales and 2,000 products unless the environment names
// another) and {1000, 5}, the small shop beside it, `n` times each; {20000, 300000}, a catalogue
// of 300,000 products, `few` times (a till view of every tile takes minutes there).
#define SHOP_BENCHMARK(fn, n, few)                                                                           \
  BENCHMARK(fn)->Args({0, 0})->Args({1000, 5})->Iterations(n)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK(fn)->Args({20000, 300000})->Iterations(few)->Unit(benchmark::kMillisecond)->UseRealTime()

SHOP_BENCHMARK(BM_ShopBridge_Scan, 100, 3);
SHOP_BENCHMARK(BM_ShopBridge_CompleteSale, 30, 2);
SHOP_BENCHMARK(BM_ShopBridge_NewSale, 30, 2);
SHOP_BENCHMARK(BM_ShopBridge_ProductsKeystroke, 48, 16);
SHOP_BENCHMARK(BM_ShopBridge_Glance, 10, 3);
SHOP_BENCHMARK(BM_ShopBridge_SalesReportYear, 5, 2);
#undef SHOP_BENCHMARK

}  // namespace
}  // namespace kestro_bench_shop_bridge
