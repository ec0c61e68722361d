// The books on the main road of every sale: posting a journal, and reading balances over a
// large ledger. Each is measured beside a baseline on a bare sqlite3 connection to the same
// file, so that the ratio shows what the service and the database wrapper add.
//
//   kestro-bench --benchmark_filter=Books
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <map>

#include "app/modules/modules.h"
#include "app/books/accounting_service.h"
#include "app/books/ageing.h"
#include "app/books/ledgers.h"
#include "app/books/posting_rules.h"
#include "app/data/dates.h"
#include "app/data/local_days.h"
#include "app/data/speed_structures.h"
#include "app/books/ui/sales_report_read.h"
#include "app/state/store.h"
#include "base/clock.h"
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro_bench_books {
namespace {

using kestro::books::AccountingService;
using kestro::books::JournalDraft;

constexpr int kLedgerLines = 1'000'000;
constexpr int kLinesPerEntry = 6;
const std::string kBusiness = "bench-business";

void check(int rc, sqlite3* db, int want = SQLITE_OK) {
  if (rc != want) throw std::runtime_error(sqlite3_errmsg(db));
}

// A bare connection with statements prepared once.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), db_);
    exec("PRAGMA foreign_keys = ON");
  }
  ~RawDb() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db_, sql, -1, &s, nullptr), db_);
    statements_.push_back(s);
    return s;
  }
  void bindText(sqlite3_stmt* s, int i, const std::string& v) {
    check(sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT), db_);
  }
  void step(sqlite3_stmt* s) {
    check(sqlite3_step(s), db_, SQLITE_DONE);
    sqlite3_reset(s);
  }
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// Record ids shaped like the application's (36 characters), made quickly from a counter.
std::string fakeId(std::uint64_t n, char tag) {
  char out[40];
  std::snprintf(out, sizeof out, "%08llx-%04x-4%03x-8%03x-%c%011llx",
                static_cast<unsigned long long>(n * 2654435761u & 0xffffffffu),
                static_cast<unsigned>(n & 0xffff), static_cast<unsigned>((n >> 16) & 0xfff),
                static_cast<unsigned>((n >> 28) & 0xfff), tag, static_cast<unsigned long long>(n));
  return out;
}

JournalDraft sixLineSale(int n) {
  return kestro::books::saleJournal({"sale-" + std::to_string(n), "2026-03-05", std::nullopt, 10000,
                                     1500, 11500, {{"ecocash", 5000, {}, {}}}, 0, {}, {}, 4200, {}});
}

// A migrated database with one business and its chart.
struct BooksDb {
  kestro::testing::TempDatabase temp;
  AccountingService books{temp.db()};
  std::vector<std::string> accountIds;

  BooksDb() {
    temp.db().run("INSERT INTO business (id, name, created_at) VALUES (?1, 'Bench', '2026-01-01T00:00:00.000Z')",
                  {kBusiness});
    books.ensureChartOfAccounts(kBusiness);
    for (const auto& a : books.listAccounts(kBusiness)) accountIds.push_back(a.id);
  }
};

// The 1,000,000-line ledger, built once for every benchmark that reads it: one transaction,
// two prepared statements, lines spread over the chart and two years of dates.
BooksDb& bigLedger() {
  // Destroyed at exit before the schema template it was copied from, removing its folder.
  static std::unique_ptr<BooksDb> db = [] {
    auto d = std::make_unique<BooksDb>();
    RawDb raw(d->temp.path());
    raw.exec("BEGIN");
    sqlite3_stmt* entry = raw.prepare(
        "INSERT INTO journal_entry (id, business_id, date, memo, source, created_at) "
        "VALUES (?1, ?2, ?3, 'Sale', 'sale', ?4)");
    sqlite3_stmt* line = raw.prepare(
        "INSERT INTO journal_line (id, entry_id, account_id, debit, credit) VALUES (?1, ?2, ?3, ?4, ?5)");
    const int entries = kLedgerLines / kLinesPerEntry + 1;
    std::uint64_t lineNo = 0;
    for (int e = 0; e < entries && lineNo < static_cast<std::uint64_t>(kLedgerLines); ++e) {
      const std::string entryId = fakeId(static_cast<std::uint64_t>(e), 'e');
      char date[16];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2025 + (e / 50000) % 2, 1 + (e / 4000) % 12,
                    1 + e % 28);
      raw.bindText(entry, 1, entryId);
      raw.bindText(entry, 2, kBusiness);
      raw.bindText(entry, 3, date);
      raw.bindText(entry, 4, std::string(date) + "T10:00:00.000Z");
      raw.step(entry);
      for (int k = 0; k < kLinesPerEntry && lineNo < static_cast<std::uint64_t>(kLedgerLines); ++k, ++lineNo) {
        const std::int64_t amount = 100 + (e % 997);
        raw.bindText(line, 1, fakeId(lineNo, 'l'));
        raw.bindText(line, 2, entryId);
        raw.bindText(line, 3, d->accountIds[(e * 7 + k * 13) % d->accountIds.size()]);
        sqlite3_bind_int64(line, 4, k % 2 == 0 ? amount : 0);
        sqlite3_bind_int64(line, 5, k % 2 == 0 ? 0 : amount);
        raw.step(line);
      }
    }
    raw.exec("COMMIT");
    // As at every start: the speed structures follow the migrations.
    kestro::data::ensureSpeedStructures(d->temp.db());
    return d;
  }();
  return *db;
}

void drain(RawDb& raw, sqlite3_stmt* s, benchmark::State& state) {
  int rows = 0;
  std::int64_t sum = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    ++rows;
    sum += sqlite3_column_int64(s, sqlite3_column_count(s) - 1);
  }
  sqlite3_reset(s);
  benchmark::DoNotOptimize(sum);
  if (rows == 0) state.SkipWithError(sqlite3_errmsg(raw.handle()));
}

// --- Posting ----------------------------------------------------------------------------

void BM_BooksPostSixLines(benchmark::State& state) {
  BooksDb db;
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.books.post(sixLineSale(n++), kBusiness, std::string("staff")));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BooksPostSixLines)->Unit(benchmark::kMicrosecond);

// Inside a caller's transaction, as checkout posts: no commit per post, so the figure is the
// cost of the post itself (its savepoint, look-ups and inserts) rather than of the disk.
// Arg 1: with the speed structures made at start (the day totals kept by every post); arg 2:
// the same with the day totals' table dropped (each post's upsert is then refused as it is
// prepared, so this is not their cost: BM_BooksAccountDayUpkeep is); arg 0: none at all.
void BM_BooksPostSixLinesInTransaction(benchmark::State& state) {
  BooksDb db;
  if (state.range(0) != 0) kestro::data::ensureSpeedStructures(db.temp.db());
  if (state.range(0) == 2) db.temp.db().exec("DROP TABLE speed_account_day");
  int n = 0;
  db.temp.db().transaction([&](kestro::data::DbHandle& tx) {
    AccountingService books(tx);
    for (auto _ : state) {
      benchmark::DoNotOptimize(books.post(sixLineSale(n++), kBusiness, std::string("staff")));
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BooksPostSixLinesInTransaction)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond);

// The day totals' upkeep alone, as one six-line sale adds to them (five accounts of one day),
// inside a caller's transaction. Arg 0: as the posting path kept them before, asking first
// whether the table is there and writing the statement's text afresh each time; arg 1: as it
// keeps them now, the one prepared upsert for that many amounts, run without asking (the month
// totals following by their triggers); arg 2: the same with the month totals' triggers dropped,
// so that 1 less 2 is what keeping the months adds.
void BM_BooksAccountDayUpkeep(benchmark::State& state) {
  BooksDb db;
  kestro::data::ensureSpeedStructures(db.temp.db());
  if (state.range(0) == 2) {
    db.temp.db().exec("DROP TRIGGER speed_account_month_day_insert; DROP TRIGGER speed_account_month_day_amounts; "
                      "DROP TRIGGER speed_account_month_day_moved; DROP TRIGGER speed_account_month_day_delete");
  }
  std::vector<kestro::data::AccountDayAmount> amounts;
  for (std::size_t i = 0; i < 5; ++i) amounts.push_back({db.accountIds[i], std::nullopt, 1000, 0});
  db.temp.db().transaction([&](kestro::data::DbHandle& tx) {
    for (auto _ : state) {
      if (state.range(0) != 0) {
        benchmark::DoNotOptimize(kestro::data::addToAccountDay(tx, kBusiness, "2026-03-05", amounts));
        continue;
      }
      if (!kestro::data::hasAccountDay(tx)) continue;
      std::string sql = "INSERT INTO speed_account_day (business_id, account_id, date, currency, debit, credit) VALUES ";
      kestro::data::Params params{kBusiness, std::string("2026-03-05")};
      for (std::size_t i = 0; i < amounts.size(); ++i) {
        const std::size_t at = params.size() + 1;
        if (i > 0) sql += ", ";
        sql += "(?1, ?" + std::to_string(at) + ", ?2, ?" + std::to_string(at + 1) + ", ?" + std::to_string(at + 2) +
               ", ?" + std::to_string(at + 3) + ")";
        params.push_back(amounts[i].accountId);
        params.push_back(std::string());
        params.push_back(amounts[i].debit);
        params.push_back(amounts[i].credit);
      }
      sql += " ON CONFLICT (business_id, account_id, date, currency) "
             "DO UPDATE SET debit = debit + excluded.debit, credit = credit + excluded.credit";
      tx.run(sql, params);
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BooksAccountDayUpkeep)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// What keeping the money accounts' entry nets adds to a post that moves money: its one upsert,
// with a new entry's id each time, inside a caller's transaction as BM_BooksPostSixLinesInTransaction
// posts (arg 1 there), so the two compare.
void BM_BooksMoneyEntryUpkeep(benchmark::State& state) {
  BooksDb db;
  kestro::data::ensureSpeedStructures(db.temp.db());
  std::uint64_t n = 0;
  db.temp.db().transaction([&](kestro::data::DbHandle& tx) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(kestro::data::addToMoneyEntry(tx, kBusiness, "2026-03-05", fakeId(n++, 'm'), 5000));
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BooksMoneyEntryUpkeep)->Unit(benchmark::kMicrosecond);

// The same seven rows written bare: one transaction, codes looked up, statements prepared once.
// Arg 1: one commit per post; arg 0: every post inside one outer transaction.
void BM_BooksPostSixLinesBareSqlite(benchmark::State& state) {
  const bool commitEach = state.range(0) != 0;
  BooksDb db;
  RawDb raw(db.temp.path());
  sqlite3_stmt* lookup = raw.prepare("SELECT id FROM account WHERE business_id = ?1 AND code = ?2");
  sqlite3_stmt* entry = raw.prepare(
      "INSERT INTO journal_entry (id, business_id, branch_id, date, memo, source, source_id, "
      "created_by, created_at, reverses_id) VALUES (?1, ?2, NULL, ?3, ?4, ?5, ?6, ?7, ?8, NULL)");
  sqlite3_stmt* line = raw.prepare(
      "INSERT INTO journal_line (id, entry_id, account_id, debit, credit, memo, currency, fc_amount) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, NULL)");
  std::uint64_t n = 0;
  if (!commitEach) raw.exec("BEGIN");
  for (auto _ : state) {
    JournalDraft d = sixLineSale(static_cast<int>(n));
    if (commitEach) raw.exec("BEGIN");
    std::vector<std::string> ids;
    for (const auto& l : d.lines) {
      raw.bindText(lookup, 1, kBusiness);
      raw.bindText(lookup, 2, l.account_code);
      check(sqlite3_step(lookup), raw.handle(), SQLITE_ROW);
      ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(lookup, 0)));
      sqlite3_reset(lookup);
    }
    const std::string entryId = fakeId(n, 'p');
    raw.bindText(entry, 1, entryId);
    raw.bindText(entry, 2, kBusiness);
    raw.bindText(entry, 3, d.date);
    raw.bindText(entry, 4, d.memo);
    raw.bindText(entry, 5, d.source);
    raw.bindText(entry, 6, *d.source_id);
    raw.bindText(entry, 7, "staff");
    raw.bindText(entry, 8, "2026-03-05T10:00:00.000Z");
    raw.step(entry);
    for (std::size_t i = 0; i < d.lines.size(); ++i) {
      raw.bindText(line, 1, fakeId(n * 8 + i, 'q'));
      raw.bindText(line, 2, entryId);
      raw.bindText(line, 3, ids[i]);
      sqlite3_bind_int64(line, 4, d.lines[i].debit);
      sqlite3_bind_int64(line, 5, d.lines[i].credit);
      raw.bindText(line, 6, *d.lines[i].memo);
      raw.step(line);
    }
    if (commitEach) raw.exec("COMMIT");
    ++n;
  }
  if (!commitEach) raw.exec("COMMIT");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BooksPostSixLinesBareSqlite)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// --- Balances over 1,000,000 lines ------------------------------------------------------

void BM_BooksBalancesWholeChart(benchmark::State& state) {
  BooksDb& db = bigLedger();
  for (auto _ : state) {
    auto rows = db.books.balances(kBusiness);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_BooksBalancesWholeChart)->Unit(benchmark::kMillisecond);

void BM_BooksBalancesOneYear(benchmark::State& state) {
  BooksDb& db = bigLedger();
  for (auto _ : state) {
    auto rows = db.books.balances(kBusiness, std::string("2025-01-01"), std::string("2025-12-31"));
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_BooksBalancesOneYear)->Unit(benchmark::kMillisecond);

// A trial balance for a period that starts and ends inside a month: the whole months between
// from the month totals, the part months at each end by day.
void BM_BooksBalancesPartMonths(benchmark::State& state) {
  BooksDb& db = bigLedger();
  for (auto _ : state) {
    auto rows = db.books.balances(kBusiness, std::string("2025-03-17"), std::string("2026-02-12"));
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_BooksBalancesPartMonths)->Unit(benchmark::kMillisecond);

// The chart with each account's debits and credits from `sums` (account_id, debit, credit),
// as the plain baselines below read it on a bare connection.
std::string chartWithSums(const std::string& sums) {
  return "SELECT a.code, a.name, a.type, a.subtype, COALESCE(t.debit, 0), COALESCE(t.credit, 0) "
         "FROM account a LEFT JOIN (" + sums + ") t ON t.account_id = a.id "
         "WHERE a.business_id = ?1 ORDER BY a.code";
}

// The entries' lines of a period summed by account through the dated join.
std::string datedSums(const char* from, const char* to) {
  return std::string("SELECT l.account_id, SUM(l.debit) AS debit, SUM(l.credit) AS credit "
                     "FROM journal_entry e JOIN journal_line l ON l.entry_id = e.id "
                     "WHERE e.business_id = ?1 AND e.date >= '") +
         from + "' AND e.date <= '" + to + "' GROUP BY l.account_id";
}

void drainChartOfBigLedger(benchmark::State& state, const std::string& sql) {
  BooksDb& db = bigLedger();
  RawDb raw(db.temp.path());
  sqlite3_stmt* s = raw.prepare(sql.c_str());
  raw.bindText(s, 1, kBusiness);
  for (auto _ : state) drain(raw, s, state);
}

// Baseline for it: the same period summed plainly from the lines through their entries.
void BM_BooksBalancesPartMonthsFromLines(benchmark::State& state) {
  drainChartOfBigLedger(state, chartWithSums(datedSums("2025-03-17", "2026-02-12")));
}
BENCHMARK(BM_BooksBalancesPartMonthsFromLines)->Unit(benchmark::kMillisecond);

// Baseline: the same sums as a plain pass over every line (the statement before the covering
// speed index), on a bare connection.
void BM_BooksBalancesBareSqlite(benchmark::State& state) {
  drainChartOfBigLedger(state, chartWithSums("SELECT account_id, SUM(debit) AS debit, SUM(credit) AS credit "
                                             "FROM journal_line NOT INDEXED GROUP BY account_id"));
}
BENCHMARK(BM_BooksBalancesBareSqlite)->Unit(benchmark::kMillisecond);

// Before the day totals: the service's all-time statement over the lines, through the
// covering index, on a bare connection.
void BM_BooksBalancesFromLines(benchmark::State& state) {
  drainChartOfBigLedger(
      state, chartWithSums("SELECT account_id, SUM(debit) AS debit, SUM(credit) AS credit FROM journal_line "
                           "GROUP BY account_id"));
}
BENCHMARK(BM_BooksBalancesFromLines)->Unit(benchmark::kMillisecond);

// Before the day totals: a year's trial balance through the dated join of entries and lines.
void BM_BooksBalancesOneYearFromLines(benchmark::State& state) {
  drainChartOfBigLedger(state, chartWithSums(datedSums("2025-01-01", "2025-12-31")));
}
BENCHMARK(BM_BooksBalancesOneYearFromLines)->Unit(benchmark::kMillisecond);

// Floor: one plain pass summing every line, with no join and no grouping.
void BM_BooksBalancesPlainScan(benchmark::State& state) {
  BooksDb& db = bigLedger();
  RawDb raw(db.temp.path());
  sqlite3_stmt* s = raw.prepare("SELECT SUM(debit), SUM(credit) FROM journal_line");
  for (auto _ : state) drain(raw, s, state);
}
BENCHMARK(BM_BooksBalancesPlainScan)->Unit(benchmark::kMillisecond);

// --- Posting as the ledger grows ---------------------------------------------------------

// Ids shaped as the application's time-ordered ones: the first 48 bits a millisecond count
// from 2025 (so every id here sorts before one made now), then the version and a counter.
std::string orderedId(std::uint64_t n, char tag) {
  const std::uint64_t ms = 1735689600000ULL + n;
  char out[64];
  std::snprintf(out, sizeof out, "%08llx-%04llx-7%03x-8%c%02x-%012llx", static_cast<unsigned long long>(ms >> 16),
                static_cast<unsigned long long>(ms & 0xffff), static_cast<unsigned>(n & 0xfff), tag,
                static_cast<unsigned>((n >> 12) & 0xff), static_cast<unsigned long long>(n));
  return out;
}

// A ledger of `lines` lines written with time-ordered ids, as the application now writes
// them, then the speed structures as at every start. Built once per size.
BooksDb& ledgerOf(int lines) {
  static std::map<int, std::unique_ptr<BooksDb>> built;
  auto& slot = built[lines];
  if (slot) return *slot;
  slot = std::make_unique<BooksDb>();
  RawDb raw(slot->temp.path());
  raw.exec("BEGIN");
  sqlite3_stmt* entry = raw.prepare(
      "INSERT INTO journal_entry (id, business_id, date, memo, source, created_at) VALUES (?1, ?2, ?3, 'Sale', 'sale', ?4)");
  sqlite3_stmt* line =
      raw.prepare("INSERT INTO journal_line (id, entry_id, account_id, debit, credit) VALUES (?1, ?2, ?3, ?4, ?5)");
  std::uint64_t lineNo = 0;
  for (int e = 0; lineNo < static_cast<std::uint64_t>(lines); ++e) {
    const std::string entryId = orderedId(static_cast<std::uint64_t>(e) * 8, 'e');
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2025 + (e / 250000) % 2, 1 + (e / 20000) % 12, 1 + e % 28);
    raw.bindText(entry, 1, entryId);
    raw.bindText(entry, 2, kBusiness);
    raw.bindText(entry, 3, date);
    raw.bindText(entry, 4, std::string(date) + "T10:00:00.000Z");
    raw.step(entry);
    for (int k = 0; k < kLinesPerEntry && lineNo < static_cast<std::uint64_t>(lines); ++k, ++lineNo) {
      const std::int64_t amount = 100 + (e % 997);
      raw.bindText(line, 1, orderedId(static_cast<std::uint64_t>(e) * 8 + 1 + k, 'l'));
      raw.bindText(line, 2, entryId);
      raw.bindText(line, 3, slot->accountIds[(e * 7 + k * 13) % slot->accountIds.size()]);
      sqlite3_bind_int64(line, 4, k % 2 == 0 ? amount : 0);
      sqlite3_bind_int64(line, 5, k % 2 == 0 ? 0 : amount);
      raw.step(line);
    }
  }
  raw.exec("COMMIT");
  kestro::data::ensureSpeedStructures(slot->temp.db());
  return *slot;
}

struct RollBack {};

// A six-line sale posted through the service at a ledger of Arg lines, inside a transaction
// that is rolled back at the end, so the ledger is the same size for every run.
void BM_BooksPostAtLedgerSize(benchmark::State& state) {
  BooksDb& db = ledgerOf(static_cast<int>(state.range(0)));
  int n = 0;
  try {
    db.temp.db().transaction([&](kestro::data::DbHandle& tx) {
      AccountingService books(tx);
      for (auto _ : state) benchmark::DoNotOptimize(books.post(sixLineSale(n++), kBusiness, std::string("staff")));
      throw RollBack{};
    });
  } catch (const RollBack&) {
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BooksPostAtLedgerSize)->Arg(10'000)->Arg(3'000'000)->Unit(benchmark::kMicrosecond);

// Baseline: the same seven rows written bare at the same ledger, with time-ordered ids.
void BM_BooksPostBareAtLedgerSize(benchmark::State& state) {
  BooksDb& db = ledgerOf(static_cast<int>(state.range(0)));
  RawDb raw(db.temp.path());
  sqlite3_stmt* lookup = raw.prepare("SELECT id FROM account WHERE business_id = ?1 AND code = ?2");
  sqlite3_stmt* entry = raw.prepare(
      "INSERT INTO journal_entry (id, business_id, date, memo, source, source_id, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, '2026-03-05T10:00:00.000Z')");
  sqlite3_stmt* line = raw.prepare(
      "INSERT INTO journal_line (id, entry_id, account_id, debit, credit, memo) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  std::uint64_t n = 0;
  raw.exec("BEGIN");
  for (auto _ : state) {
    const JournalDraft d = sixLineSale(static_cast<int>(n));
    const std::string entryId = orderedId(100'000'000 + n * 8, 'p');
    raw.bindText(entry, 1, entryId);
    raw.bindText(entry, 2, kBusiness);
    raw.bindText(entry, 3, d.date);
    raw.bindText(entry, 4, d.memo);
    raw.bindText(entry, 5, d.source);
    raw.bindText(entry, 6, *d.source_id);
    raw.step(entry);
    for (std::size_t i = 0; i < d.lines.size(); ++i) {
      raw.bindText(lookup, 1, kBusiness);
      raw.bindText(lookup, 2, d.lines[i].account_code);
      check(sqlite3_step(lookup), raw.handle(), SQLITE_ROW);
      const std::string accountId(reinterpret_cast<const char*>(sqlite3_column_text(lookup, 0)));
      sqlite3_reset(lookup);
      raw.bindText(line, 1, orderedId(100'000'000 + n * 8 + 1 + i, 'q'));
      raw.bindText(line, 2, entryId);
      raw.bindText(line, 3, accountId);
      sqlite3_bind_int64(line, 4, d.lines[i].debit);
      sqlite3_bind_int64(line, 5, d.lines[i].credit);
      raw.bindText(line, 6, *d.lines[i].memo);
      raw.step(line);
    }
    ++n;
  }
  raw.exec("ROLLBACK");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BooksPostBareAtLedgerSize)->Arg(10'000)->Arg(3'000'000)->Unit(benchmark::kMicrosecond);

// --- The shop's sales: debtors ageing and the sales report -------------------------------

constexpr int kCustomers = 5'000;
constexpr int kSalesOnAccount = 200'000;
constexpr int kMonthSales = 20'000;

std::string shopInstant(std::int64_t minutes) { return kestro::base::toIsoInstant(1735689600000LL + minutes * 60000); }

// The sample shop with 5,000 customers and 200,000 sales on account over two years, half of
// them part-paid at the till; and a month (March 2026) of 20,000 cash sales of 50 products.
struct SalesShop {
  kestro::testing::TempDatabase temp;

  SalesShop() {
    kestro::data::CoreRepository repos(temp.db());
    kestro::testing::insertSampleShop(repos);
    kestro::data::Staff cashier;
    cashier.id = "cashier";
    cashier.businessId = "biz";
    cashier.name = "Rudo";
    cashier.pinHash = "x";
    repos.insertStaff(cashier);
    kestro::books::AccountingService(temp.db()).ensureChartOfAccounts("biz");
    temp.db().transaction([&](kestro::data::DbHandle& tx) {
      for (int c = 0; c < kCustomers; ++c) {
        tx.run("INSERT INTO customer (id, business_id, name) VALUES (?1, 'biz', ?2)",
               {"c" + std::to_string(c), "Customer " + std::to_string(100000 + c)});
      }
      for (int p = 0; p < 50; ++p) {
        tx.run("INSERT INTO product (id, business_id, sku, name, category, cost_price, selling_price) "
               "VALUES (?1, 'biz', ?1, ?2, ?3, 60, 199)",
               {"p" + std::to_string(p), "Product " + std::to_string(p), "Category " + std::to_string(p % 8)});
      }
      for (int i = 0; i < kSalesOnAccount; ++i) {
        const std::string id = orderedId(static_cast<std::uint64_t>(i), 'a');
        tx.run("INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, "
               "vat_total, grand_total, status, customer_id, fiscal_receipt_no) VALUES (?1, 'biz', 'branch', 'till', "
               "'cashier', ?2, 'USD', 10000, 1500, 11500, 'completed', ?3, ?4)",
               {id, shopInstant(i * 5), "c" + std::to_string(i % kCustomers), std::to_string(i + 1)});
        if (i % 2 == 0) {
          tx.run("INSERT INTO payment (id, sale_id, method, amount, currency, amount_base) "
                 "VALUES (?1, ?2, 'cash', 4000, 'USD', 4000)",
                 {id + "p", id});
        }
      }
      // March 2026, local days: 2026-03-01 00:00 Harare is 2026-02-28 22:00 UTC.
      const std::int64_t march = 1772316000000LL;
      for (int i = 0; i < kMonthSales; ++i) {
        const std::string id = orderedId(static_cast<std::uint64_t>(i), 'm');
        tx.run("INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, "
               "vat_total, grand_total, status, fiscal_receipt_no) VALUES (?1, 'biz', 'branch', 'till', 'cashier', ?2, "
               "'USD', 1000, 150, 1150, ?3, ?4)",
               {id, kestro::base::toIsoInstant(march + static_cast<std::int64_t>(i) * 130000),
                i % 97 == 0 ? "voided" : "completed", "M" + std::to_string(i)});
        tx.run("INSERT INTO sale_line_item (id, sale_id, product_id, quantity, quantity_milli, unit_price, vat_code, "
               "vat_amount, line_total, cogs) VALUES (?1, ?2, ?3, 1, 1000, 1000, 'standard', 150, 1150, 600)",
               {id + "l", id, "p" + std::to_string(i % 50)});
        tx.run("INSERT INTO payment (id, sale_id, method, amount, currency, amount_base) "
               "VALUES (?1, ?2, ?3, 1150, 'USD', 1150)",
               {id + "p", id, i % 3 == 0 ? "ecocash" : "cash"});
      }
    });
    kestro::data::ensureSpeedStructures(temp.db());
  }

  static SalesShop& get() {
    static SalesShop shop;
    return shop;
  }
};

// What the ageParties action does for the debtors: the ledger read, aged, and set against the
// control account.
void BM_BooksAgeDebtors200kSales(benchmark::State& state) {
  SalesShop& shop = SalesShop::get();
  kestro::books::LedgersService ledgers(shop.temp.db());
  for (auto _ : state) {
    const auto report = ledgers.debtorsAgeing("biz", "USD", "2026-12-31", {30});
    const auto agreement =
        kestro::books::controlAgreement(report, ledgers.controlBalance("biz", "1100", "2026-12-31"));
    benchmark::DoNotOptimize(agreement.differenceMinor);
  }
}
BENCHMARK(BM_BooksAgeDebtors200kSales)->Unit(benchmark::kMillisecond);

// The same report from every item held, as the ageing read before and as callers that need
// the items (statements, the party screens) still read them.
void BM_BooksAgeDebtorsItemsHeld200kSales(benchmark::State& state) {
  SalesShop& shop = SalesShop::get();
  kestro::books::LedgersService ledgers(shop.temp.db());
  for (auto _ : state) {
    std::vector<kestro::books::AgeingParty> parties;
    for (kestro::books::PartyItems& p : ledgers.debtors("biz", "USD")) {
      parties.push_back({std::move(p.id), std::move(p.name), std::move(p.items)});
    }
    benchmark::DoNotOptimize(kestro::books::ageingReport(parties, "2026-12-31", {30}).totalMinor);
  }
}
BENCHMARK(BM_BooksAgeDebtorsItemsHeld200kSales)->Unit(benchmark::kMillisecond);

// The local day of every one of the 200,000 sales: arg 0, the zone asked for each sale, as the
// ledger read before; arg 1, once a day through LocalDays, as it reads now.
void BM_BooksLocalDays200kSales(benchmark::State& state) {
  SalesShop& shop = SalesShop::get();
  std::vector<std::string> stamps;
  for (const auto& r : shop.temp.db().query("SELECT timestamp FROM sale WHERE customer_id IS NOT NULL ORDER BY timestamp, id")) {
    stamps.push_back(r.text("timestamp"));
  }
  for (auto _ : state) {
    std::size_t sum = 0;
    kestro::data::LocalDays days;
    for (const std::string& t : stamps) {
      sum += state.range(0) == 0 ? kestro::data::toLocalDate(t).size() : days.of(t).size();
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BooksLocalDays200kSales)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The ageing of the debtors' items once read: arg 0, each party's open items built and copied
// and then summed, as the report did before; arg 1, the report's sums made straight from the
// settled items.
void BM_BooksAgeingReport200kSales(benchmark::State& state) {
  SalesShop& shop = SalesShop::get();
  kestro::books::LedgersService ledgers(shop.temp.db());
  std::vector<kestro::books::AgeingParty> parties;
  for (kestro::books::PartyItems& p : ledgers.debtors("biz", "USD")) {
    parties.push_back({std::move(p.id), std::move(p.name), std::move(p.items)});
  }
  for (auto _ : state) {
    if (state.range(0) == 1) {
      benchmark::DoNotOptimize(kestro::books::ageingReport(parties, "2026-12-31", {30}).totalMinor);
      continue;
    }
    std::int64_t total = 0;
    for (const auto& p : parties) {
      const auto aged = kestro::books::ageOpenItems(p.items, "2026-12-31", {30});
      total += aged.totalMinor;
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_BooksAgeingReport200kSales)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Baseline: the plain read of those sales with what was paid on each, on a bare connection.
void BM_BooksAgeDebtorsPlainRead(benchmark::State& state) {
  SalesShop& shop = SalesShop::get();
  RawDb raw(shop.temp.path());
  sqlite3_stmt* s = raw.prepare(
      "SELECT s.id, s.customer_id, s.timestamp, s.grand_total, "
      "(SELECT COALESCE(SUM(COALESCE(p.amount_base, p.amount)), 0) FROM payment p WHERE p.sale_id = s.id) "
      "FROM sale s WHERE s.business_id = 'biz' AND s.currency = 'USD' AND s.customer_id IS NOT NULL "
      "AND s.status <> 'voided'");
  for (auto _ : state) drain(raw, s, state);
}
BENCHMARK(BM_BooksAgeDebtorsPlainRead)->Unit(benchmark::kMillisecond);

// The sales report of March as the action reads it: the month's sales with their lines and
// payments, the names, the report and its choices.
void BM_BooksSalesReportMonth20kSales(benchmark::State& state) {
  SalesShop& shop = SalesShop::get();
  kestro::state::StoreState st;
  auto ctx = std::make_shared<kestro::state::StoreContext>();
  ctx->database = std::shared_ptr<kestro::data::DbHandle>(&shop.temp.db(), [](kestro::data::DbHandle*) {});
  ctx->existing = kestro::state::ExistingIds{"biz", "branch", "till"};
  st.ctx = ctx;
  for (auto _ : state) {
    const auto read = kestro::books::readSalesReport(st, "2026-03-01", "2026-03-31", {});
    if (read.report.currencies.empty() || read.report.currencies[0].receipts < kMonthSales * 9 / 10) {
      state.SkipWithError("the month's sales were not all read");
    }
    benchmark::DoNotOptimize(read.report.currencies.data());
  }
}
BENCHMARK(BM_BooksSalesReportMonth20kSales)->Unit(benchmark::kMillisecond);

// The whole salesReport action over March, as the page asks it: the read above, the audit line
// and the answer made into JSON for the page.
void BM_BooksSalesReportActionMonth20kSales(benchmark::State& state) {
  SalesShop& shop = SalesShop::get();
  kestro::base::TestClock clock;
  clock.set("2026-04-01T08:00:00.000Z");
  kestro::state::StoreOptions options;
  options.catalogue = kestro::modules::catalogue();
  options.clock = &clock;
  kestro::state::Store store(std::move(options));
  auto ctx = std::make_shared<kestro::state::StoreContext>();
  ctx->database = std::shared_ptr<kestro::data::DbHandle>(&shop.temp.db(), [](kestro::data::DbHandle*) {});
  ctx->existing = kestro::state::ExistingIds{"biz", "branch", "till"};
  store.setState([&](kestro::state::StoreState& st) { st.ctx = ctx; });
  store.reloadContext();
  kestro::data::Staff owner;
  owner.id = "cashier";
  owner.businessId = "biz";
  owner.name = "Rudo";
  owner.role = "owner";
  store.setState([&](kestro::state::StoreState& st) { st.currentStaff = owner; });
  const nlohmann::json march = nlohmann::json::array({{{"from", "2026-03-01"}, {"to", "2026-03-31"}}});
  for (auto _ : state) {
    const nlohmann::json answer = store.call("salesReport", march);
    if (answer["report"]["currencies"][0]["receipts"].get<std::int64_t>() < kMonthSales * 9 / 10) {
      state.SkipWithError("the month's sales were not all read");
    }
    benchmark::DoNotOptimize(answer.size());
  }
}
BENCHMARK(BM_BooksSalesReportActionMonth20kSales)->Unit(benchmark::kMillisecond);

// Baseline: the month's sales, lines and payments read plainly on a bare connection.
void BM_BooksSalesReportPlainRead(benchmark::State& state) {
  SalesShop& shop = SalesShop::get();
  RawDb raw(shop.temp.path());
  const char* span = "s.business_id = 'biz' AND s.timestamp >= '2026-02-28T22:00:00.000Z' "
                     "AND s.timestamp < '2026-03-31T22:00:00.000Z'";
  sqlite3_stmt* sales = raw.prepare((std::string("SELECT s.* , s.grand_total FROM sale s WHERE ") + span).c_str());
  sqlite3_stmt* lines = raw.prepare(
      (std::string("SELECT li.*, li.line_total FROM sale_line_item li JOIN sale s ON s.id = li.sale_id WHERE ") + span)
          .c_str());
  sqlite3_stmt* payments = raw.prepare(
      (std::string("SELECT p.*, p.amount FROM payment p JOIN sale s ON s.id = p.sale_id WHERE ") + span).c_str());
  for (auto _ : state) {
    drain(raw, sales, state);
    drain(raw, lines, state);
    drain(raw, payments, state);
  }
}
BENCHMARK(BM_BooksSalesReportPlainRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestro_bench_books
