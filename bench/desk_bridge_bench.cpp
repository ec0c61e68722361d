// Desks working through the counter's bridge over TLS on loopback: every request a new pinned
// connection (as a desk makes it), forwarded to the bridge, run on the desk session's store
// and recorded.
// Targets: a request's round trip p50 under 5 ms; 8 desks at 100 requests a second each held
// for 30 seconds (KESTRO_DESK_SECONDS sets another length), every request answered exactly
// once (counted at the desks and in the counter's records).
// Baseline in the same run: the round trip of "/hello", which the host answers itself.
// counter_cpu_us is the CPU the counter's side spends per request (the desks' threads left out).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "bench/targets.h"
#include "tests/desk/desk_counter_harness.h"
#include "tests/desk/desk_tls_client.h"

namespace kestro_bench_desk_bridge {
namespace {

using kestro::testing::DeskCounterHarness;
using kestro::testing::DeskTlsClient;
using nlohmann::json;

struct Desk {
  std::unique_ptr<DeskTlsClient> client;
  std::string session;
};

struct Shop {
  DeskCounterHarness counter;
  std::vector<Desk> desks;
  Shop() {
    counter.turnOn();
    for (int i = 0; i < 8; ++i) {
      Desk d{std::make_unique<DeskTlsClient>(counter.port, counter.fingerprint), ""};
      d.client->pair(counter.showCode(), "Desk " + std::to_string(i), counter.fingerprint);
      d.session = d.client->call("l", nullptr, "login", {"manager", DeskCounterHarness::MANAGER_PIN_TEXT})
                      .value("session", std::string());
      desks.push_back(std::move(d));
    }
  }
};

Shop& shop() {
  static Shop s;
  return s;
}

std::atomic<std::uint64_t> nextRequest{0};
std::string requestId() { return "b" + std::to_string(nextRequest.fetch_add(1)); }

double cpuSeconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The CPU the counter's side spends per request, when only the calling thread plays the desk.
class CounterCpu {
 public:
  CounterCpu() : process_(cpuSeconds(CLOCK_PROCESS_CPUTIME_ID)), thread_(cpuSeconds(CLOCK_THREAD_CPUTIME_ID)) {}
  double perRequestUs(std::size_t requests) const {
    if (requests == 0) return 0;
    const double all = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process_;
    const double desk = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread_;
    return (all - desk) * 1e6 / static_cast<double>(requests);
  }

 private:
  double process_;
  double thread_;
};

void percentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
}

void BM_DeskRequestThroughBridge(benchmark::State& state) {
  Shop& s = shop();
  Desk& d = s.desks[0];
  std::vector<double> ms;
  const CounterCpu cpu;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (d.client->call(requestId(), d.session, "action:stockOnHand").value("ok", false) != true) {
      state.SkipWithError("a request was not answered");
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["counter_cpu_us"] = cpu.perRequestUs(ms.size());
  percentiles(state, ms);
  if (!ms.empty()) kestro::bench::target(state, "p50 ms", state.counters["p50_ms"], 5);
}
BENCHMARK(BM_DeskRequestThroughBridge)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_DeskHelloBaseline(benchmark::State& state) {
  Shop& s = shop();
  Desk& d = s.desks[0];
  std::vector<double> ms;
  const CounterCpu cpu;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (d.client->send("GET", "/hello", "").status != 200) {
      state.SkipWithError("hello was not answered");
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["counter_cpu_us"] = cpu.perRequestUs(ms.size());
  percentiles(state, ms);
}
BENCHMARK(BM_DeskHelloBaseline)->Unit(benchmark::kMillisecond)->Iterations(300);

struct Schedule {
  int sent = 0;
  int answered = 0;
  int late = 0;
  double seconds = 0;
  double counterCpuSeconds = 0;  // the process's CPU time less the desks' own threads'
  std::vector<double> ms;
};

// How long the eight desks keep up their schedule: 30 seconds, or KESTRO_DESK_SECONDS.
int scheduleSeconds() {
  const char* set = std::getenv("KESTRO_DESK_SECONDS");
  const int n = set ? std::atoi(set) : 0;
  return n > 0 ? n : 30;
}

// Eight desks, each sending 100 requests a second on its own schedule for scheduleSeconds();
// `ask` makes one desk's request and says whether it was answered.
template <class Ask>
Schedule eightDesks(Shop& s, Ask ask) {
  const int perDesk = 100 * scheduleSeconds();
  constexpr auto interval = std::chrono::milliseconds(10);
  std::atomic<int> answered{0};
  std::atomic<int> late{0};
  std::vector<std::vector<double>> times(s.desks.size());
  std::vector<double> deskCpu(s.desks.size());
  const double processBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto begin = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < s.desks.size(); ++i) {
    threads.emplace_back([&, i] {
      Desk& d = s.desks[i];
      const double threadBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      auto due = begin;
      for (int n = 0; n < perDesk; ++n) {
        std::this_thread::sleep_until(due);
        const auto start = std::chrono::steady_clock::now();
        if (ask(d)) ++answered;
        const auto end = std::chrono::steady_clock::now();
        times[i].push_back(std::chrono::duration<double, std::milli>(end - start).count());
        due += interval;
        if (end > due) ++late;  // this desk fell behind its hundred a second
      }
      deskCpu[i] = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadBefore;
    });
  }
  for (auto& t : threads) t.join();
  Schedule out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  out.sent = perDesk * static_cast<int>(s.desks.size());
  out.answered = answered.load();
  out.late = late.load();
  out.counterCpuSeconds = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
  for (const double c : deskCpu) out.counterCpuSeconds -= c;
  for (auto& t : times) out.ms.insert(out.ms.end(), t.begin(), t.end());
  return out;
}

void reportSchedule(benchmark::State& state, Schedule& run) {
  state.counters["sent"] = run.sent;
  state.counters["answered_at_desks"] = run.answered;
  state.counters["requests_per_s"] = run.sent / run.seconds;
  state.counters["held_ratio"] = (run.sent / run.seconds) / 800.0;
  state.counters["late"] = run.late;
  // What the counter spends on one request, whatever the machine's load does to the schedule.
  state.counters["counter_cpu_us"] = run.counterCpuSeconds * 1e6 / run.sent;
  percentiles(state, run.ms);
}

void BM_EightDesksAtAHundredASecond(benchmark::State& state) {
  Shop& s = shop();
  for (auto _ : state) {
    // Records of earlier benchmarks still on their way to the disk are not this run's.
    kestro::desk::attachedDeskService()->flush();
    const auto recordedBefore =
        s.counter.db().queryOne("SELECT COUNT(*) AS n FROM desk_request", {})->integer("n");
    Schedule run = eightDesks(s, [](Desk& d) {
      return d.client->call(requestId(), d.session, "action:stockOnHand").value("ok", false) == true;
    });
    kestro::desk::attachedDeskService()->flush();
    const auto recorded =
        s.counter.db().queryOne("SELECT COUNT(*) AS n FROM desk_request", {})->integer("n") - recordedBefore;
    state.counters["recorded_at_counter"] = static_cast<double>(recorded);
    reportSchedule(state, run);
    if (run.answered != run.sent || recorded != run.sent) {
      std::fprintf(stderr, "sent %d, answered at the desks %d, recorded at the counter %lld\n", run.sent, run.answered,
                   static_cast<long long>(recorded));
      state.SkipWithError("a request was lost or answered twice");
    }
  }
}
BENCHMARK(BM_EightDesksAtAHundredASecond)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Baseline: the same schedule on "/hello", which the host answers without the bridge.
void BM_EightDesksHelloBaseline(benchmark::State& state) {
  Shop& s = shop();
  for (auto _ : state) {
    Schedule run = eightDesks(s, [](Desk& d) { return d.client->send("GET", "/hello", "").status == 200; });
    if (run.answered != run.sent) state.SkipWithError("hello was not answered");
    reportSchedule(state, run);
  }
}
BENCHMARK(BM_EightDesksHelloBaseline)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace kestro_bench_desk_bridge
