// A benchmark's target printed beside its figure as met or missed, so that a reader of the run
// sees at once whether the figure meets it; the counter `target_met` says the same (1 or 0).
//
// - A target on the time an iteration takes is declared once beside the benchmark, with
//   KESTRO_TIME_TARGET: under a time, and/or within a ratio of a baseline benchmark reported
//   earlier in the same run. kestro-bench's reporter (bench/main.cpp) checks each as the run is
//   reported, on the median when the benchmark repeats, and adds "target …: met" (or "missed")
//   to its label. A benchmark that failed (SkipWithError) fails the whole program.
// - A target on a figure the benchmark computes itself (a p99 among its counters) is checked in
//   the benchmark, after its loop, with `target`.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::bench {

// "target <what> <= <limit> (<figure>): met"; `atLeast` for a figure that must reach the limit.
inline std::string targetText(std::string_view what, double figure, double limit, bool met, bool atLeast = false) {
  char text[200];
  std::snprintf(text, sizeof text, "target %.*s %s %.4g (%.4g): %s", static_cast<int>(what.size()), what.data(),
                atLeast ? ">=" : "<=", limit, figure, met ? "met" : "missed");
  return text;
}

// Checked in the benchmark: sets its label (joined to any target set before) and `target_met`.
inline void target(benchmark::State& state, std::string_view what, double figure, double limit,
                   bool atLeast = false) {
  const bool met = atLeast ? figure >= limit : figure <= limit;
  static thread_local std::string label;
  const bool first = state.counters.find("target_met") == state.counters.end();
  const std::string text = targetText(what, figure, limit, met, atLeast);
  label = first ? text : label + "; " + text;
  state.SetLabel(label);
  state.counters["target_met"] = (first || state.counters["target_met"] != 0) && met ? 1 : 0;
}

// A target on a benchmark's time an iteration, named as the run is ("BM_Name", or "BM_Name/1"
// for one of its arguments): under `limitMs` when it is above 0, and within `ratio` times the
// time of `baseline` (named the same way) when one is given.
struct TimeTarget {
  std::string benchmark;
  double limitMs = 0;
  std::string baseline;
  double ratio = 0;
};

inline std::vector<TimeTarget>& timeTargets() {
  static std::vector<TimeTarget> all;
  return all;
}

inline int addTimeTarget(TimeTarget t) {
  timeTargets().push_back(std::move(t));
  return 0;
}

}  // namespace kestro::bench

#define KESTRO_TIME_TARGET_NAME2(n) kestroTimeTarget##n
#define KESTRO_TIME_TARGET_NAME(n) KESTRO_TIME_TARGET_NAME2(n)
// KESTRO_TIME_TARGET("BM_StockValue_50000Products", 200);
// KESTRO_TIME_TARGET("BM_Checkout_TenLineCashSale", 5, "BM_Checkout_Baseline_MinimalSql", 2);
#define KESTRO_TIME_TARGET(...)                                                     \
  [[maybe_unused]] static const int KESTRO_TIME_TARGET_NAME(__COUNTER__) = \
      ::kestro::bench::addTimeTarget(::kestro::bench::TimeTarget{__VA_ARGS__})
