// What the benchmarks that set a read beside its plain SQL share: the shop's row ids, the check
// of a raw sqlite3 call, and the run of the plain statements on a bare read-only connection to
// the shop's file, each stepped to its end once per iteration.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestro::bench {

inline void sqliteOk(int rc, sqlite3* db, int want = SQLITE_OK) {
  if (rc != want) throw std::runtime_error(sqlite3_errmsg(db));
}

// A row id shaped like the application's, spread over the key space as real ones are.
inline std::string benchId(std::uint64_t n, char tag) {
  char out[48];
  std::snprintf(out, sizeof out, "%08llx-0000-4000-8000-%c%011llx",
                static_cast<unsigned long long>(n * 2654435761u & 0xffffffffu), tag,
                static_cast<unsigned long long>(n));
  return out;
}

// With `readColumns`, every column of every row is read as it comes (texts as their bytes,
// numbers as numbers), the way a service maps its rows.
inline void runBareStatements(benchmark::State& state, const std::string& path,
                              const std::vector<const char*>& statements, bool readColumns = false) {
  sqlite3* db = nullptr;
  sqliteOk(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db);
  std::vector<sqlite3_stmt*> prepared;
  for (const char* sql : statements) {
    sqlite3_stmt* s = nullptr;
    sqliteOk(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db);
    prepared.push_back(s);
  }
  for (auto _ : state) {
    std::int64_t cells = 0;
    for (sqlite3_stmt* s : prepared) {
      while (sqlite3_step(s) == SQLITE_ROW) {
        const int n = sqlite3_column_count(s);
        cells += n;
        for (int c = 0; readColumns && c < n; ++c) {
          cells += sqlite3_column_type(s, c) == SQLITE_TEXT ? sqlite3_column_bytes(s, c) : sqlite3_column_int64(s, c);
        }
      }
      sqlite3_reset(s);
    }
    benchmark::DoNotOptimize(cells);
  }
  for (sqlite3_stmt* s : prepared) sqlite3_finalize(s);
  sqlite3_close(db);
}

}  // namespace kestro::bench
