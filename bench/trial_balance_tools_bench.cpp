// The trial balance through the program's own start against ledger and hledger on the shop fixture
// (bench/make_shop_fixture): a year of sales made by the checkout, each with its journal.
//
// Once per fixture, on a copy of it (the fixture itself is only read), the journal is written to a
// plain-text journal (bench/plain_text_ledger.h) and the three balances are compared to the cent:
// kestro-trial-balance's printed trial balance, ledger's balance at cost and hledger's; the
// benchmark fails when any account differs. Then, in turns so that each meets the machine in the
// same state, each is run as a whole process (posix_spawn to exit) several times:
//
//   kestro-trial-balance COPY FROM TO   the program's start on the file and the Trial Balance
//                                       tab's reads, FROM and TO the journal's first and last days
//   kestro-trial-balance                the same program with nothing to do: the floor under it
//   ledger -f JOURNAL balance
//   hledger -f JOURNAL balance
//
// and the medians, the ratios and each target (ledger at least 100 times the program's time,
// hledger at least 500 times) are printed as met or missed. The benchmark's own time is the
// program's median. A tool that is not installed is passed over with a message; with neither the
// benchmark is skipped.
//
//   kestro-bench --benchmark_filter=TrialBalanceAgainstLedgers
//   KESTRO_SHOP_SALES, KESTRO_SHOP_PRODUCTS   the fixture of the first case (200,000 and 2,000)
//   KESTRO_LEDGER_RUNS                        process runs of each, 5 unless set
#include <benchmark/benchmark.h>
#include <stdlib.h>  // mkdtemp

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/modules/modules.h"
#include "app/state/open_database.h"
#include "bench/plain_text_ledger.h"
#include "bench/process_run.h"
#include "bench/shop_fixture.h"

namespace kestro_bench_trial_balance_tools {
namespace {

namespace fs = std::filesystem;
using kestro::bench::NetByCode;
using kestro::bench::ProcessRun;
using kestro::bench::programOnPath;
using kestro::bench::runProcess;

constexpr double kLedgerTarget = 100;
constexpr double kHledgerTarget = 500;

long long fromEnvironment(const char* name, long long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A tool that reads the journal: how it is timed, and how its balance is read for the check.
struct Tool {
  std::string name;
  std::optional<fs::path> program;
  std::vector<std::string> timedArgs;  // after the program
  std::vector<std::string> checkArgs;
  NetByCode (*read)(std::string_view, std::string_view);
  double target;
};

// The copy of a fixture, its journal written out and every balance checked against the program's,
// kept for the process.
// A folder of its own, removed with everything in it when it goes, also when what holds it fails
// while being made (the copy of a large fixture is gigabytes).
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "kestro-bench-ledgers-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class Prepared {
 public:
  Prepared(const fs::path& fixture, std::vector<Tool>& tools) {
    fs::copy_file(fixture, database());
    {
      // The copy's first start here, as the counter's would be; the program's runs after it are
      // starts of a file that has started before.
      auto opened = kestro::state::openDatabase(database().string(), *kestro::modules::catalogue());
      if (!opened.existing) throw std::runtime_error("the fixture holds no business");
      std::ofstream out(journal(), std::ios::binary);
      written_ = kestro::bench::writePlainTextLedger(*opened.database, opened.existing->businessId, out);
      const auto count = opened.database->queryOne(
          "SELECT COUNT(*) AS n FROM journal_line l JOIN journal_entry e ON "
          "e.id = l.entry_id WHERE e.business_id = ?1",
          {opened.existing->businessId});
      if (!count || count->integer("n") != written_.lines) throw std::runtime_error("the journal file lacks lines");
    }
    if (written_.lines == 0) throw std::runtime_error("the fixture's books are empty");

    const ProcessRun ours = runProcess(programArgs(), folder_.path() / "out.txt", folder_.path() / "err.txt");
    if (ours.exitCode != 0) throw std::runtime_error("kestro-trial-balance failed: " + ours.err);
    nets_ = kestro::bench::netsFromTrialBalanceReport(ours.out);
    if (nets_.empty()) throw std::runtime_error("the program's trial balance has no rows");
    if (ours.out.find("\nBalanced\n") == std::string::npos) {
      throw std::runtime_error("the program's trial balance does not balance");
    }
    for (Tool& tool : tools) {
      if (!tool.program) continue;
      std::vector<std::string> argv{tool.program->string(), "-f", journal().string()};
      argv.insert(argv.end(), tool.checkArgs.begin(), tool.checkArgs.end());
      const ProcessRun theirs = runProcess(argv, folder_.path() / "out.txt", folder_.path() / "err.txt");
      if (theirs.exitCode != 0) throw std::runtime_error(tool.name + " could not read the journal: " + theirs.err);
      const std::string differ = kestro::bench::differences(nets_, tool.read(theirs.out, written_.baseCurrency));
      if (!differ.empty()) {
        throw std::runtime_error(tool.name + "'s balance differs from the program's trial balance:\n" + differ);
      }
    }
  }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  fs::path database() const { return folder_.path() / "kestro-pos.db"; }
  fs::path journal() const { return folder_.path() / "journal.ledger"; }
  fs::path errors() const { return folder_.path() / "err.txt"; }
  const kestro::bench::PlainTextLedgerExport& written() const { return written_; }
  std::size_t accounts() const { return nets_.size(); }

  std::vector<std::string> programArgs() const {
    static const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "kestro-trial-balance";
    return {program.string(), database().string(), written_.firstDate, written_.lastDate};
  }

 private:
  Folder folder_;
  kestro::bench::PlainTextLedgerExport written_;
  NetByCode nets_;
};

std::vector<Tool> ledgerTools() {
  return {{"ledger",
           programOnPath("ledger"),
           {"balance"},
           {"balance", "--flat", "--no-total", "-B", "--format", "%(account)\t%(scrub(display_total))\n"},
           &kestro::bench::netsFromLedgerReport,
           kLedgerTarget},
          {"hledger",
           programOnPath("hledger"),
           {"balance"},
           {"balance", "--flat", "--cost", "--no-total", "-O", "csv"},
           &kestro::bench::netsFromHledgerCsv,
           kHledgerTarget}};
}

// Built front to back rather than by inserting commas, which GCC 12 takes for an overlapping copy.
std::string grouped(long long n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void BM_TrialBalanceAgainstLedgers(benchmark::State& state) {
  const long long sales = state.range(0) == 0 ? fromEnvironment("KESTRO_SHOP_SALES", 200'000) : state.range(0);
  const long long products = state.range(0) == 0 ? fromEnvironment("KESTRO_SHOP_PRODUCTS", 2'000) : state.range(1);
  state.SetLabel(std::to_string(sales) + " sales, " + std::to_string(products) + " products");
  std::vector<Tool> tools = ledgerTools();
  for (const Tool& tool : tools) {
    if (!tool.program)
      std::cerr << tool.name << " is not installed (apt-get install " << tool.name << "); passed over\n";
  }
  if (std::none_of(tools.begin(), tools.end(), [](const Tool& t) { return t.program.has_value(); })) {
    state.SkipWithError("neither ledger nor hledger is installed (apt-get install ledger hledger)");
    return;
  }
  if (!kestro::bench::shopFixtureInfo(sales, products)) {
    state.SkipWithError(("the shop fixture is not built; run: kestro-shop-fixture --sales " + std::to_string(sales) +
                         " --products " + std::to_string(products))
                            .c_str());
    return;
  }
  static std::map<std::pair<long long, long long>, std::unique_ptr<Prepared>> prepared;
  auto& slot = prepared[{sales, products}];
  try {
    if (!slot) slot = std::make_unique<Prepared>(kestro::bench::shopFixtureDatabase(sales, products), tools);
  } catch (const std::exception& e) {
    std::cerr << "FAILED: " << e.what() << '\n';
    state.SkipWithError(e.what());
    return;
  }
  const Prepared& p = *slot;
  const int runs = static_cast<int>(std::max(1LL, fromEnvironment("KESTRO_LEDGER_RUNS", 5)));

  std::vector<double> ours;
  std::vector<double> floor;
  std::map<std::string, std::vector<double>> theirs;
  std::map<std::string, long> peakKb;
  const auto timed = [&](const std::string& name, const std::vector<std::string>& argv, int exitCode = 0) {
    const ProcessRun r = runProcess(argv, std::nullopt, p.errors());
    if (r.exitCode != exitCode) throw std::runtime_error(name + " failed: " + r.err);
    peakKb[name] = std::max(peakKb[name], r.peakKb);
    return r.seconds;
  };
  for (auto _ : state) {
    try {
      for (int i = 0; i < runs; ++i) {
        ours.push_back(timed("kestro-trial-balance", p.programArgs()));
        // The floor under the program's figure: the same program started with nothing to do (it
        // refuses its arguments and exits), so loading it and its libraries alone.
        floor.push_back(timed("no work", {p.programArgs().front()}, 2));
        for (const Tool& tool : tools) {
          if (!tool.program) continue;
          std::vector<std::string> argv{tool.program->string(), "-f", p.journal().string()};
          argv.insert(argv.end(), tool.timedArgs.begin(), tool.timedArgs.end());
          theirs[tool.name].push_back(timed(tool.name, argv));
        }
      }
    } catch (const std::exception& e) {
      std::cerr << "FAILED: " << e.what() << '\n';
      state.SkipWithError(e.what());
      return;
    }
    state.SetIterationTime(median(ours));
  }

  const double program = median(ours);
  std::ostringstream report;
  report << "\nTrial balance through the program's own start: " << grouped(p.written().lines) << " journal lines in "
         << grouped(p.written().entries) << " entries, " << p.accounts() << " accounts with a balance, "
         << p.written().currencies.size() << " currenc" << (p.written().currencies.size() == 1 ? "y" : "ies") << " ("
         << sales << " sales, " << products << " products); each balance equal to the cent; medians of " << runs
         << " process runs\n";
  char line[256];
  std::snprintf(line, sizeof line, "  %-22s %10.1f ms  peak %6ld MB\n", "kestro-trial-balance", program * 1e3,
                peakKb["kestro-trial-balance"] / 1024);
  report << line;
  std::snprintf(line, sizeof line, "  %-22s %10.1f ms  (the same program, nothing to do)\n", "  exec and exit alone",
                median(floor) * 1e3);
  report << line;
  state.counters["program_ms"] = program * 1e3;
  state.counters["no_work_ms"] = median(floor) * 1e3;
  state.counters["lines"] = static_cast<double>(p.written().lines);
  for (const Tool& tool : tools) {
    if (!tool.program) {
      report << "  " << tool.name << ": not installed, passed over\n";
      continue;
    }
    const double m = median(theirs[tool.name]);
    const double ratio = m / program;
    std::snprintf(line, sizeof line, "  %-22s %10.1f ms  peak %6ld MB  %7.1fx  (target %.0fx: %s)\n",
                  (tool.name + " balance").c_str(), m * 1e3, peakKb[tool.name] / 1024, ratio, tool.target,
                  ratio >= tool.target ? "met" : "missed");
    report << line;
    state.counters[tool.name + "_ms"] = m * 1e3;
    state.counters[tool.name + "_ratio"] = ratio;
  }
  std::cout << report.str() << std::flush;
}
BENCHMARK(BM_TrialBalanceAgainstLedgers)
    ->Args({0, 0})
    ->Args({20000, 2000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestro_bench_trial_balance_tools
