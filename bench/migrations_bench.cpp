// Migrating a new, empty file to the current schema, against the same scripts run as one
// transaction on a bare sqlite3* in the same run: the ratio is what the runner's per-migration
// transactions, version header and probes cost.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>  // mkdtemp

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/data/database.h"
#include "app/data/migrations.h"

namespace kestro_bench_migrations {
namespace {

// Owns a uniquely named temporary directory for one benchmark run; the destructor deletes it with
// whatever is still inside.
class BenchFolder {
 public:
  BenchFolder() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
    // `pattern` then holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestro-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(int n) const { return (path_ / ("m" + std::to_string(n) + ".db")).string(); }
  void remove(const std::string& file) const {
    std::error_code ignored;
    // The empty suffix is the database itself; the other two are SQLite's write-ahead log
    // companions, and a missing one is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix, ignored);
  }

 private:
  std::filesystem::path path_;
};

void BM_MigrateEmptyFile(benchmark::State& state) {
  BenchFolder folder;
  int n = 0;
  for (auto _ : state) {
    // A new name each iteration (m1.db, m2.db) makes every migration start from an empty file.
    const std::string file = folder.file(++n);
    auto db = kestro::data::QueuedDatabase::open(file);
    benchmark::DoNotOptimize(kestro::data::migrate(*db));
    // Released before the pause, so its cost is timed, and before the files are deleted.
    db.reset();
    state.PauseTiming();
    folder.remove(file);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MigrateEmptyFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied first, because sqlite3_free releases the buffer SQLite allocated.
    const std::string text = message ? message : "sqlite3_exec failed";
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

void BM_BareSqliteSameScriptsOneTransaction(benchmark::State& state) {
  std::string all = "BEGIN;\n";
  // Joined outside the timed loop; the newline stops a trailing line comment from swallowing the
  // next script.
  for (const auto& m : kestro::data::MIGRATIONS) all += std::string(m.sql) + "\n";
  all += "COMMIT;\n";
  BenchFolder folder;
  int n = 0;
  for (auto _ : state) {
    const std::string file = folder.file(++n);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
    // Must precede the BEGIN in `all`: inside a transaction SQLite ignores foreign_keys changes
    // and cannot switch to WAL.
    exec(db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;");
    exec(db, all);
    sqlite3_close(db);
    state.PauseTiming();
    folder.remove(file);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareSqliteSameScriptsOneTransaction)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace kestro_bench_migrations
