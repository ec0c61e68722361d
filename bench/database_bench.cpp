// The statement queue against bare SQLite in the same run: the same statements on the same
// kind of file with the same pragmas, once through QueuedDatabase and once on a bare sqlite3*
// with a statement prepared by hand. The ratio of each pair is what the queue, the statement
// cache and the row objects cost.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>  // mkdtemp

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/data/database.h"

namespace kestro_bench_database {
namespace {

using kestro::data::DbHandle;
using kestro::data::Params;
using kestro::data::QueuedDatabase;

// Times inserts with a commit per row, inserts inside one transaction, and reads by key, in pairs
// that share SQL text and row values. Each benchmark builds a temporary Folder, opens a database
// in it, creates the table and then runs one statement per iteration. The Folder is declared
// before the connection, so the connection closes before the directory is deleted. On the bare
// side the table must exist before prepare(), because SQLite resolves table names when it compiles
// a statement.
constexpr const char* kCreate =
    "CREATE TABLE item (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price_minor INTEGER NOT NULL);";
constexpr const char* kInsert = "INSERT INTO item (name, price_minor) VALUES (?1, ?2)";
constexpr const char* kSelect = "SELECT id, name, price_minor FROM item WHERE id = ?1";
// The number of rows loaded before the reads, and the modulus that keeps the looked-up ids between
// 1 and 10000.
constexpr std::int64_t kRows = 10000;

class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestro-dbbench-XXXXXX").string();
    // mkdtemp writes the generated suffix over the X characters in place, so it needs a mutable
    // buffer, and pattern holds the real path only after it succeeds.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file() const { return (path_ / "bench.db").string(); }

 private:
  std::filesystem::path path_;
};

// SQLITE_ROW and SQLITE_DONE count as success because sqlite3_step answers with them rather than
// SQLITE_OK.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// A bare connection opened as QueuedDatabase opens its own.
struct Bare {
  explicit Bare(const std::string& path) {
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                          nullptr),
          db);
    sqlite3_busy_timeout(db, 5000);
    check(sqlite3_exec(db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr), db);
    check(sqlite3_exec(db, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr), db);
  }
  ~Bare() {
    // Finalizing a null statement does nothing, so this also holds when prepare() never ran.
    sqlite3_finalize(insert);
    sqlite3_finalize(select);
    sqlite3_close_v2(db);
  }
  void prepare() {
    check(sqlite3_prepare_v3(db, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr), db);
    check(sqlite3_prepare_v3(db, kSelect, -1, SQLITE_PREPARE_PERSISTENT, &select, nullptr), db);
  }
  void insertRow(const std::string& name, std::int64_t price) {
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so name must stay alive until
    // the step is done. The temporary from nameOf() does, as it lives until the whole call ends.
    sqlite3_bind_text(insert, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 2, price);
    check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
    // Reset leaves bindings in place; clearing them drops the pointer into the caller's string.
    sqlite3_clear_bindings(insert);
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* select = nullptr;
};

std::string nameOf(std::int64_t i) { return "item " + std::to_string(i); }

void fill(DbHandle& db) {
  // On a fresh table the ids count up from 1, so the row made with i = 0 gets id 1 and the last, i
  // = 9999, gets id 10000. The point reads rely on this.
  db.transaction([](DbHandle& h) {
    for (std::int64_t i = 0; i < kRows; ++i) h.run(kInsert, {nameOf(i), i});
  });
}

// One row a statement, each committed by itself (the WAL is synced at every commit).
void BM_InsertQueued(benchmark::State& state) {
  Folder folder;
  auto db = QueuedDatabase::open(folder.file());
  db->exec(kCreate);
  std::int64_t i = 0;
  for (auto _ : state) {
    db->run(kInsert, {nameOf(i), i});
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_InsertBare(benchmark::State& state) {
  Folder folder;
  Bare bare(folder.file());
  check(sqlite3_exec(bare.db, kCreate, nullptr, nullptr, nullptr), bare.db);
  bare.prepare();
  std::int64_t i = 0;
  for (auto _ : state) {
    // No BEGIN was issued, so SQLite commits each insert on its own.
    bare.insertRow(nameOf(i), i);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

// The same inserts inside one open transaction: no sync, so the wrapper's own cost shows.
void BM_InsertInTransactionQueued(benchmark::State& state) {
  Folder folder;
  auto db = QueuedDatabase::open(folder.file());
  db->exec(kCreate);
  // The timed loop sits inside the callback, so opening the transaction stays outside the
  // measurement.
  db->transaction([&](DbHandle& h) {
    std::int64_t i = 0;
    for (auto _ : state) {
      h.run(kInsert, {nameOf(i), i});
      ++i;
    }
  });
  state.SetItemsProcessed(state.iterations());
}

void BM_InsertInTransactionBare(benchmark::State& state) {
  Folder folder;
  Bare bare(folder.file());
  check(sqlite3_exec(bare.db, kCreate, nullptr, nullptr, nullptr), bare.db);
  bare.prepare();
  check(sqlite3_exec(bare.db, "BEGIN", nullptr, nullptr, nullptr), bare.db);
  std::int64_t i = 0;
  for (auto _ : state) {
    bare.insertRow(nameOf(i), i);
    ++i;
  }
  // Runs after the loop has stopped the timer, so the commit is not part of the time per row.
  check(sqlite3_exec(bare.db, "COMMIT", nullptr, nullptr, nullptr), bare.db);
  state.SetItemsProcessed(state.iterations());
}

// One row by its key, every column read into a value the caller keeps.
void BM_PointReadQueued(benchmark::State& state) {
  Folder folder;
  auto db = QueuedDatabase::open(folder.file());
  db->exec(kCreate);
  fill(*db);
  std::int64_t i = 0;
  for (auto _ : state) {
    // Cycles through the keys: i = 0 reads id 1, i = 9999 reads id 10000, and i = 10000 starts
    // again at id 1.
    auto row = db->queryOne(kSelect, {i % kRows + 1});
    std::string name = row->text("name");
    std::int64_t price = row->integer("price_minor");
    std::int64_t id = row->integer("id");
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(price);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PointReadBare(benchmark::State& state) {
  Folder folder;
  Bare bare(folder.file());
  check(sqlite3_exec(bare.db, kCreate, nullptr, nullptr, nullptr), bare.db);
  bare.prepare();
  check(sqlite3_exec(bare.db, "BEGIN", nullptr, nullptr, nullptr), bare.db);
  for (std::int64_t r = 0; r < kRows; ++r) bare.insertRow(nameOf(r), r);
  check(sqlite3_exec(bare.db, "COMMIT", nullptr, nullptr, nullptr), bare.db);
  std::int64_t i = 0;
  for (auto _ : state) {
    // Parameters count from 1, while the column indexes below count from 0.
    sqlite3_bind_int64(bare.select, 1, i % kRows + 1);
    if (sqlite3_step(bare.select) != SQLITE_ROW) throw std::runtime_error("row missing");
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(bare.select, 1));
    // The text belongs to SQLite and is valid only until the statement is stepped or reset, so it
    // is copied before the reset below.
    std::string name(text, static_cast<std::size_t>(sqlite3_column_bytes(bare.select, 1)));
    std::int64_t price = sqlite3_column_int64(bare.select, 2);
    std::int64_t id = sqlite3_column_int64(bare.select, 0);
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(price);
    // A statement that has returned a row must be reset before it can be bound again for the next
    // key.
    sqlite3_reset(bare.select);
    sqlite3_clear_bindings(bare.select);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_InsertQueued);
BENCHMARK(BM_InsertBare);
BENCHMARK(BM_InsertInTransactionQueued);
BENCHMARK(BM_InsertInTransactionBare);
BENCHMARK(BM_PointReadQueued);
BENCHMARK(BM_PointReadBare);

}  // namespace
}  // namespace kestro_bench_database
