// kestro-bench's entry: Google Benchmark's own, with a console reporter that prints each time
// target (bench/targets.h) beside its figure as met or missed, and an exit status of 1 when any
// benchmark failed, so that a failure is never read as a figure.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "bench/targets.h"

namespace kestro::bench {
namespace {

class TargetReporter : public benchmark::ConsoleReporter {
 public:
  // Coloured on a terminal only, so that a run written to a file reads plainly.
  TargetReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  bool failed() const { return failed_; }

  void ReportRuns(const std::vector<Run>& reports) override {
    std::vector<Run> annotated = reports;
    for (Run& run : annotated) annotate(run);
    ConsoleReporter::ReportRuns(annotated);
  }

 private:
  static std::string nameOf(const Run& run) {
    return run.run_name.args.empty() ? run.run_name.function_name
                                     : run.run_name.function_name + "/" + run.run_name.args;
  }
  static bool names(const std::string& target, const Run& run) {
    return target == nameOf(run) || target == run.run_name.function_name;
  }
  static double msOf(const Run& run) {
    return run.GetAdjustedRealTime() * 1000.0 / benchmark::GetTimeUnitMultiplier(run.time_unit);
  }

  void annotate(Run& run) {
    if (run.error_occurred) {
      failed_ = true;
      return;
    }
    // A repeated benchmark is judged on its median alone.
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") return;
    if (run.run_type == Run::RT_Iteration && run.repetitions > 1) return;
    const double ms = msOf(run);
    seen_[nameOf(run)] = ms;
    std::string label;
    bool met = true;
    auto add = [&](const std::string& text, bool ok) {
      label += (label.empty() ? "" : "; ") + text;
      met = met && ok;
    };
    bool any = false;
    for (const TimeTarget& t : timeTargets()) {
      if (!names(t.benchmark, run)) continue;
      any = true;
      if (t.limitMs > 0) add(targetText("ms", ms, t.limitMs, ms <= t.limitMs), ms <= t.limitMs);
      if (!t.baseline.empty()) {
        const auto base = seen_.find(t.baseline);
        if (base == seen_.end() || base->second <= 0) {
          add("target within " + std::to_string(t.ratio) + "x of " + t.baseline + ": not measured in this run", false);
        } else {
          const double ratio = ms / base->second;
          add(targetText("x " + t.baseline, ratio, t.ratio, ratio <= t.ratio), ratio <= t.ratio);
        }
      }
    }
    if (!any) return;
    run.report_label += (run.report_label.empty() ? "" : "; ") + label;
    run.counters["target_met"] = met ? 1 : 0;
  }

  bool failed_ = false;
  std::map<std::string, double> seen_;
};

}  // namespace
}  // namespace kestro::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kestro::bench::TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed() ? 1 : 0;
}
