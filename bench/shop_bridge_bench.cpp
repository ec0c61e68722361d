// The bridge as the page calls it, on the shop fixture (bench/make_shop_fixture): the page's
// calls in the order the page makes them, through the application's one handler of
// "store:<name>" calls, with the size of every answer and of the "store-changed" events the
// calls send. The host's HTTP or window channel is not in the figures.
//
// The till's page (web/counter/till.js) keeps what it was sent and asks again only for what
// moved, and `TillPage` below keeps the same books: the count of store changes its cart was
// made from and the newest one heard of, and the catalogue version of its tiles. A step's
// calls are therefore the ones the page would make after the calls before it, not a fixed list:
//
//   scan        till.scan of a barcode; the page asks nothing more unless the answer's
//               catalogue version moved past its tiles' (then one till.tiles page)
//   complete    "Complete sale": checkout, then the till.view the page asks once for the
//               emptied cart, till.dialog {receipt}, and the till.tiles page it asks when that
//               view's catalogue version moved (the sale's stock moves it)
//   new_sale    the Receipt dialog's "New sale": till.dialog {receipt}, and the till.view (and
//               tiles) only if news was held back while the dialog was open
//   products    Products & Pricing's view for one more letter typed in its search
//   products_after_sale  the same, the first keystroke after a sale at the till
//   glance      the Glance's figures, as the back office opens on it
//   sales_year  the sales report's view for the fixture's year
//
// `calls` is the bridge calls a step made, `tiles_pages` the till.tiles among them (both per
// step), and a step of several calls shows each one's answer bytes ("bytes:till.view"). The
// timers do not run by themselves here; what the Receipt dialog's opening and closing make due
// at once (the till's fiscal figures, read on the till's own thread while the page waits on the
// same database) is run inside the complete and new_sale steps.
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
    options.emit = [this](std::string_view name, const json& payload) {
      eventBytes_ += payload.dump().size();
      if (name == kestro::shell::STORE_CHANGED_EVENT && payload.contains("seq") && payload["seq"].is_number()) {
        const std::int64_t seq = payload["seq"].get<std::int64_t>();
        std::int64_t heard = heardSeq_.load();
        while (seq > heard && !heardSeq_.compare_exchange_weak(heard, seq)) {
        }
      }
    };
    entry_ = std::make_unique<kestro::shell::AppEntry>(std::move(options));
    entry_->handle("init", json::array());
    const json login = entry_->handle("login", json::array({info_.at("ownerId"), kestro::bench::kShopOwnerPin}));
    if (login.value("ok", false) != true) throw std::runtime_error("the owner could not log in: " + login.dump());
    entry_->handle("openShift", json::array({5000}));
    for (const auto& c : info_.at("barcodes")) codes_.push_back(c.get<std::string>());
    // The till drawn as the page draws it: shown, its view, the first screenful of tiles.
    call("till.shown", {{"shown", true}});
    refresh(nullptr, false);
    loadTiles(nullptr);
    takeEventBytes();
  }
  ~OpenShop() {
    entry_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // One call as the page makes it; its answer's size is added to `bytes`.
  json call(const std::string& name, const json& args, std::size_t* bytes = nullptr) {
    ++calls_;
    if (name == "till.tiles") ++tilesPages_;
    json answer = entry_->handle(name, args);
    if (bytes) {
      *bytes += replyBytes(answer);
      bytesByCall_[name] += replyBytes(answer);
    }
    return answer;
  }

  // What the till's timers have due now, run as its own thread would run it.
  void runTillTimers() { entry_->till().runDue(); }

  // The till page's own steps (web/counter/till.js), each making the calls the page would.

  // A scan, a tap, a quantity or a cart action: its answer is the cart.
  json cartCall(const std::string& name, const json& args, std::size_t* bytes) {
    json answer = call("till." + name, args, bytes);
    takeCart(answer, bytes);
    askHeld(bytes, false);
    return answer;
  }
  // The till asked for once (the page's `refresh`); news heard meanwhile is asked for after,
  // unless a dialog is open.
  void refresh(std::size_t* bytes, bool dialogOpen) {
    const json answer = call("till.view", json::object(), bytes);
    takeCart(answer, bytes);
    askHeld(bytes, dialogOpen);
  }
  void askHeld(std::size_t* bytes, bool dialogOpen) {
    if (!dialogOpen && heardSeq_.load() > knownSeq_) refresh(bytes, dialogOpen);
  }
  // The cart the page shows, for the Charge button.
  const json& cart() const { return cart_; }

  const std::string& code(std::size_t i) const { return codes_[i % std::min<std::size_t>(codes_.size(), 20)]; }
  std::size_t takeEventBytes() { return eventBytes_.exchange(0); }
  std::pair<std::size_t, std::size_t> calls() const { return {calls_, tilesPages_}; }
  // The answers' bytes of each call timed since the last take, by the call's name.
  std::map<std::string, std::size_t> takeBytesByCall() { return std::exchange(bytesByCall_, {}); }
  const json& info() const { return info_; }

  void clearCart() {
    cartCall("cart", {{"action", "clearCart"}, {"args", json::array()}}, nullptr);
    takeEventBytes();
  }

 private:
  // A cart part, unless a newer one is shown; its catalogue version may ask for the tiles.
  void takeCart(const json& answer, std::size_t* bytes) {
    if (!answer.is_object() || !answer.contains("seq") || !answer["seq"].is_number()) return;
    const std::int64_t seq = answer["seq"].get<std::int64_t>();
    if (seq < knownSeq_) return;
    knownSeq_ = seq;
    if (answer.contains("cart")) cart_ = answer["cart"];
    const json version = answer.value("catalogueVersion", json());
    if (!version.is_number_integer() || version.get<std::int64_t>() <= latestVersion_) return;
    latestVersion_ = version.get<std::int64_t>();
    if (gridVersion_ >= 0 && latestVersion_ > gridVersion_) loadTiles(bytes);
  }
  // The first screenful of tiles for an empty search and every chip; asked again, as many
  // tiles as the grid shows.
  void loadTiles(std::size_t* bytes) {
    json asking = {{"search", ""}, {"chip", "all"}};
    if (gridVersion_ >= 0) asking["limit"] = std::max(gridShown_, gridPageSize_);
    const json grid = call("till.tiles", asking, bytes);
    gridVersion_ = grid.value("version", std::int64_t{0});
    gridShown_ = grid.contains("tiles") ? grid["tiles"].size() : 0;
    gridPageSize_ = grid.value("pageSize", std::size_t{0});
    if (latestVersion_ > gridVersion_) loadTiles(bytes);
  }

  json info_;
  fs::path folder_;
  std::atomic<std::size_t> eventBytes_{0};
  std::unique_ptr<kestro::shell::AppEntry> entry_;
  std::vector<std::string> codes_;
  // The page's books: the count of store changes its cart was made from and the newest heard
  // of, the newest catalogue version named and the one its tiles carry (-1: none yet).
  std::int64_t knownSeq_ = -1;
  std::atomic<std::int64_t> heardSeq_{-1};
  std::int64_t latestVersion_ = -1;
  std::int64_t gridVersion_ = -1;
  std::size_t gridShown_ = 0;
  std::size_t gridPageSize_ = 0;
  json cart_;
  std::size_t calls_ = 0;
  std::size_t tilesPages_ = 0;
  std::map<std::string, std::size_t> bytesByCall_;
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
  std::size_t bridgeCalls = 0;
  std::size_t tilesPages = 0;
  std::map<std::string, std::size_t> bytesByCall;
  void report(benchmark::State& state) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["answer_bytes"] = static_cast<double>(bytes) / static_cast<double>(calls);
    state.counters["event_bytes"] = static_cast<double>(eventBytes) / static_cast<double>(calls);
    state.counters["calls"] = static_cast<double>(bridgeCalls) / static_cast<double>(calls);
    state.counters["tiles_pages"] = static_cast<double>(tilesPages) / static_cast<double>(calls);
    // Where a step makes more than one call, the share of each: "bytes:till.view" and so on.
    if (bridgeCalls > calls) {
      for (const auto& [name, b] : bytesByCall) {
        state.counters["bytes:" + name] = static_cast<double>(b) / static_cast<double>(calls);
      }
    }
  }
};

template <class Step>
void timed(Timings& t, OpenShop& shop, Step step) {
  std::size_t bytes = 0;
  const auto [callsBefore, tilesBefore] = shop.calls();
  const auto start = Steady::now();
  step(bytes);
  t.ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
  const auto [callsAfter, tilesAfter] = shop.calls();
  t.bridgeCalls += callsAfter - callsBefore;
  t.tilesPages += tilesAfter - tilesBefore;
  for (const auto& [name, b] : shop.takeBytesByCall()) t.bytesByCall[name] += b;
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
      const json r = shop->cartCall("scan", {{"code", shop->code(n)}}, &bytes);
      if (!r.is_object() || r.value("ok", false) != true) {
        state.SkipWithError(("the scan was refused: " + r.dump()).c_str());
        failed = true;
      }
    });
    ++n;
  }
  t.report(state);
}

// A sale rung up and the Payment dialog opened on it, as a person does before "Complete sale";
// answers the tenders the dialog worked out.
json ringUpAndCharge(OpenShop& shop, std::size_t first, int lines) {
  shop.clearCart();
  for (int l = 0; l < lines; ++l) shop.cartCall("scan", {{"code", shop.code(first + l)}}, nullptr);
  const json charge = shop.cart()["charge"];
  const json dialog = shop.call("view.paymentDialog", {{"grandTotal", charge["total"]},
                                                       {"invoiceCurrency", charge["currency"]},
                                                       {"busy", false},
                                                       {"ecocash", nullptr},
                                                       {"tick", 0}});
  return dialog["tenders"];
}

// "Complete sale": the checkout, then what the page's onPaid asks (the till once, with the
// Payment dialog still up, and the Receipt dialog's fiscal figures), and the tiles if the sale
// moved the catalogue's version.
bool completeSale(benchmark::State& state, OpenShop& shop, const json& tenders, std::size_t* bytes) {
  const json sale = shop.call("checkout", json::array({tenders}), bytes);
  if (!sale.contains("sale")) {
    state.SkipWithError(("the sale was not made: " + sale.dump()).c_str());
    return false;
  }
  shop.refresh(bytes, true);
  shop.call("till.dialog", {{"name", "receipt"}}, bytes);
  shop.runTillTimers();
  return true;
}

// A three-line sale rung up outside the timing, then paid as the Payment dialog pays.
void BM_ShopBridge_CompleteSale(benchmark::State& state) {
  OpenShop* shop = shopFor(state);
  if (!shop) return;
  Timings t;
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The Receipt dialog of the sale before closed with "New sale".
    if (n > 0) {
      shop->askHeld(nullptr, false);
      shop->call("till.dialog", {{"name", "receipt"}});
      shop->runTillTimers();
    }
    const json tenders = ringUpAndCharge(*shop, n, 3);
    shop->takeEventBytes();
    state.ResumeTiming();
    bool made = true;
    timed(t, *shop, [&](std::size_t& bytes) { made = completeSale(state, *shop, tenders, &bytes); });
    if (!made) break;
    ++n;
  }
  if (n > 0) {
    shop->askHeld(nullptr, false);
    shop->call("till.dialog", {{"name", "receipt"}});
    shop->runTillTimers();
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
    const json tenders = ringUpAndCharge(*shop, n, 1);
    const bool made = completeSale(state, *shop, tenders, nullptr);
    shop->takeEventBytes();
    state.ResumeTiming();
    if (!made) break;
    timed(t, *shop, [&](std::size_t& bytes) {
      // The dialog gone, news held back while it was up is asked for; then its own call.
      shop->askHeld(&bytes, false);
      shop->call("till.dialog", {{"name", "receipt"}}, &bytes);
      shop->runTillTimers();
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
  const auto view = [&](const std::string& typed, std::size_t* bytes) {
    shop->call("view.screen",
               {{"id", "products"},
                {"args",
                 {{"category", nullptr},
                  {"kind", "all"},
                  {"search", typed},
                  {"renameTo", nullptr},
                  {"moved", nullptr},
                  {"rev", 0}}}},
               bytes);
  };
  // The screen opened before anything is typed: its first view works out the catalogue's
  // figures once, which is the opening's cost, not a keystroke's; it is shown as opening_ms.
  const auto opened = Steady::now();
  view("", nullptr);
  state.counters["opening_ms"] = std::chrono::duration<double, std::milli>(Steady::now() - opened).count();
  Timings t;
  std::size_t n = 1;
  for (auto _ : state) {
    const std::string typed = word.substr(0, n % (word.size() + 1));
    timed(t, *shop, [&](std::size_t& bytes) { view(typed, &bytes); });
    ++n;
  }
  t.report(state);
}

// Products & Pricing's first keystroke after a sale at the till: the sale's stock makes a new
// catalogue context, so the screen's figures and chips are asked for again. The sale, its Receipt
// dialog and "New sale" run outside the timing (the store's timers do not run here, so the
// figures are worked out in the keystroke, as they are when it comes before the timer).
void BM_ShopBridge_ProductsAfterSale(benchmark::State& state) {
  OpenShop* shop = shopFor(state);
  if (!shop) return;
  const auto view = [&](const std::string& typed, std::size_t* bytes) {
    shop->call("view.screen",
               {{"id", "products"},
                {"args",
                 {{"category", nullptr},
                  {"kind", "all"},
                  {"search", typed},
                  {"renameTo", nullptr},
                  {"moved", nullptr},
                  {"rev", 0}}}},
               bytes);
  };
  view("", nullptr);
  Timings t;
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const json tenders = ringUpAndCharge(*shop, n, 1);
    const bool made = completeSale(state, *shop, tenders, nullptr);
    if (made) {
      shop->askHeld(nullptr, false);
      shop->call("till.dialog", {{"name", "receipt"}});
      shop->runTillTimers();
    }
    shop->takeEventBytes();
    state.ResumeTiming();
    if (!made) break;
    timed(t, *shop, [&](std::size_t& bytes) { view(n % 2 ? "ma" : "m", &bytes); });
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
// of 300,000 products, `few` times (each new catalogue version's tiles take seconds there).
#define SHOP_BENCHMARK(fn, n, few)                                                                           \
  BENCHMARK(fn)->Args({0, 0})->Args({1000, 5})->Iterations(n)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK(fn)->Args({20000, 300000})->Iterations(few)->Unit(benchmark::kMillisecond)->UseRealTime()

SHOP_BENCHMARK(BM_ShopBridge_Scan, 100, 3);
SHOP_BENCHMARK(BM_ShopBridge_CompleteSale, 30, 2);
SHOP_BENCHMARK(BM_ShopBridge_NewSale, 30, 2);
SHOP_BENCHMARK(BM_ShopBridge_ProductsKeystroke, 48, 16);
SHOP_BENCHMARK(BM_ShopBridge_Glance, 10, 3);
SHOP_BENCHMARK(BM_ShopBridge_ProductsAfterSale, 10, 5);
SHOP_BENCHMARK(BM_ShopBridge_SalesReportYear, 5, 2);
#undef SHOP_BENCHMARK

}  // namespace
}  // namespace kestro_bench_shop_bridge
