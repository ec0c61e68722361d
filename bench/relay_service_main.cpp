// kestro-relay-bench: the relay under many shops, each request as the till makes it (a fresh
// HTTPS connection through the host's request engine), beside the relay's do-nothing route
// (/health, through the same gate, no database) reached the same way in the same run.
//
// A round is one shop's exchange: each of its 3 phones sends a package to the till; the till
// lists what waits (without bodies), reads each body by id and deletes it; one /health request
// rides along in every round, so a busy machine slows both alike. Client threads run rounds on
// distinct shops at once. Reported: throughput, and the p99 of each request kind with its ratio
// to /health's p99. Targets: each ratio within 2; and, with many waiting packages and devices
// (by default a million and 100,000), each p99 within 1.5 times its own p99 with a thousand.
//
//   kestro-relay-bench [--benchmark_filter=…]
//   KESTRO_RELAY_BENCH_WAITING=200000 kestro-relay-bench   (a smaller large case)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "bench/targets.h"
#include "tests/support/relay_service.h"

namespace kestro_bench_relay_service {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using kestro::testing::RelayUnderTest;

constexpr int THREADS = 4;
constexpr int ROUNDS_PER_THREAD = 40;
const char* const KINDS[] = {"send", "list", "read", "delete", "health"};

struct Population {
  std::int64_t shops;
  std::int64_t waiting;  // packages waiting beside the rounds', spread over every device
};

struct ShopIds {
  std::string shop;
  std::string till;
  std::string phones[3];
};

// Shops of a till and 3 phones each, and the waiting packages, written straight into the
// database (the service reads them as it reads its own).
std::vector<ShopIds> populate(RelayUnderTest& relay, const Population& p) {
  auto& db = relay.db();
  const std::string n = std::to_string(p.shops);
  db.exec("INSERT INTO devices (id, kind, sign_pub, box_pub, label, created_at)"
          " SELECT 'till-' || i, 'till', $2, $2, 'Shop ' || i, now() FROM generate_series(1, $1::bigint) i",
          {n, RelayUnderTest::key('k')});
  db.exec("INSERT INTO devices (id, kind, sign_pub, box_pub, label, created_at)"
          " SELECT 'phone-' || i || '-' || j, 'phone', $2, $2, 'Phone', now()"
          " FROM generate_series(1, $1::bigint) i, generate_series(1, 3) j",
          {n, RelayUnderTest::key('k')});
  db.exec("INSERT INTO shops (id, till_device, created_at) SELECT 'shop-' || i, 'till-' || i, now()"
          " FROM generate_series(1, $1::bigint) i", {n});
  db.exec("INSERT INTO links (shop, phone_device, linked_at) SELECT 'shop-' || i, 'phone-' || i || '-' || j, now()"
          " FROM generate_series(1, $1::bigint) i, generate_series(1, 3) j", {n});
  // Waiting packages: to every device in turn, from its shop's till or its first phone.
  db.exec("INSERT INTO packages (id, shop, from_device, to_device, kind, seq, body, created_at)"
          " SELECT 'w-' || k, 'shop-' || s, CASE WHEN r = 0 THEN 'phone-' || s || '-1' ELSE 'till-' || s END,"
          " CASE WHEN r = 0 THEN 'till-' || s ELSE 'phone-' || s || '-' || r END, 'site', k, repeat('x', 200), now()"
          " FROM (SELECT k, (k % $1::bigint) + 1 AS s, (k / $1::bigint) % 4 AS r FROM generate_series(1, $2::bigint) k) q",
          {n, std::to_string(p.waiting)});
  db.exec("ANALYZE");
  std::vector<ShopIds> out;
  for (std::int64_t i = 1; i <= p.shops; ++i) {
    const std::string s = std::to_string(i);
    out.push_back({"shop-" + s, "till-" + s, {"phone-" + s + "-1", "phone-" + s + "-2", "phone-" + s + "-3"}});
  }
  return out;
}

double p99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * 0.99))];
}

struct Figures {
  std::map<std::string, double> p99ms;
  double perSecond = 0;
};

Figures run(const Population& population, benchmark::State& state) {
  RelayUnderTest relay;
  const std::vector<ShopIds> shops = populate(relay, population);
  const kestro::relay::AccessTokens tokens(kestro::testing::RELAY_SECRET);
  const std::int64_t expires = relay.clock.now() / 1000 + 3600;
  std::mutex mutex;
  std::map<std::string, std::vector<double>> times;
  std::atomic<std::size_t> requests{0};
  std::atomic<bool> failed{false};
  auto timed = [&](const char* kind, auto&& call) {
    const auto start = Clock::now();
    const RelayUnderTest::Reply r = call();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (r.status >= 300) failed = true;
    ++requests;
    std::lock_guard lock(mutex);
    times[kind].push_back(ms);
    return r;
  };
  const auto started = Clock::now();
  std::vector<std::thread> clients;
  for (int t = 0; t < THREADS; ++t) {
    clients.emplace_back([&, t] {
      for (int round = 0; round < ROUNDS_PER_THREAD; ++round) {
        const ShopIds& s = shops[static_cast<std::size_t>((round * THREADS + t) * 7919) % shops.size()];
        const std::string till = tokens.issue(s.till, expires);
        for (const auto& phone : s.phones) {
          timed("send", [&] {
            return relay.rpc("send_package", {{"p_shop", s.shop}, {"p_to", s.till}, {"p_kind", "estimate"},
                                              {"p_seq", round + 1}, {"p_body", std::string(2000, 'B')}},
                             tokens.issue(phone, expires));
          });
        }
        const RelayUnderTest::Reply list = timed("list", [&] {
          return relay.call("GET", "/rest/v1/packages?select=id,from_device,kind,seq&order=created_at.asc", std::nullopt, till);
        });
        for (const auto& row : list.json) {
          const std::string id = row["id"];
          if (id.starts_with("w-")) continue;  // the population's own stay
          timed("read", [&] { return relay.call("GET", "/rest/v1/packages?select=body&id=eq." + id, std::nullopt, till); });
          timed("delete", [&] { return relay.call("DELETE", "/rest/v1/packages?id=eq." + id, std::nullopt, till); });
        }
        timed("health", [&] { return relay.call("GET", "/health"); });
      }
    });
  }
  for (auto& c : clients) c.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (failed) state.SkipWithError("a request was refused");
  Figures f;
  for (const char* kind : KINDS) f.p99ms[kind] = p99(times[kind]);
  f.perSecond = static_cast<double>(requests) / seconds;
  return f;
}

std::map<std::string, double>& smallP99() {
  static std::map<std::string, double> figures;
  return figures;
}

void report(benchmark::State& state, const Figures& f) {
  state.counters["requests_per_s"] = f.perSecond;
  for (const char* kind : KINDS) state.counters[std::string(kind) + "_p99_ms"] = f.p99ms.at(kind);
  for (const char* kind : KINDS) {
    if (std::string(kind) == "health") continue;
    const double ratio = f.p99ms.at(kind) / f.p99ms.at("health");
    state.counters[std::string(kind) + "_x_health"] = ratio;
    kestro::bench::target(state, std::string(kind) + " p99 x health p99", ratio, 2.0);
  }
}

void BM_RelayThousandShops(benchmark::State& state) {
  for (auto _ : state) {
    const Figures f = run({1000, 1000}, state);
    smallP99() = f.p99ms;
    report(state, f);
  }
}
BENCHMARK(BM_RelayThousandShops)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_RelayMillionWaiting(benchmark::State& state) {
  const char* sized = std::getenv("KESTRO_RELAY_BENCH_WAITING");
  const std::int64_t waiting = sized ? std::atoll(sized) : 1000000;
  for (auto _ : state) {
    const Figures f = run({25000, waiting}, state);
    report(state, f);
    state.counters["waiting"] = static_cast<double>(waiting);
    if (smallP99().empty()) continue;
    for (const char* kind : KINDS) {
      if (std::string(kind) == "health") continue;
      const double ratio = f.p99ms.at(kind) / smallP99().at(kind);
      state.counters[std::string(kind) + "_x_small"] = ratio;
      kestro::bench::target(state, std::string(kind) + " p99 x its p99 with a thousand", ratio, 1.5);
    }
  }
}
BENCHMARK(BM_RelayMillionWaiting)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kestro_bench_relay_service

BENCHMARK_MAIN();
