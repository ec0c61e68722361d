// The statement checks and the accountant pack for a year, over a ledger of 1,000,000 lines,
// each beside the plain SQL it cannot do without on a bare sqlite3 connection to the same
// file, so the ratio shows what the statements add. Targets: the checks under 500 ms, the
// pack with its ZIP under 3 s. Beside them the general ledger's read on its own, and the
// year's depreciation charge the tax computation reads.
//
//   kestro-bench --benchmark_filter=Statements
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/books/tax_storage.h"
#include "app/data/speed_structures.h"
#include "app/books/ui/statements_figures.h"
#include "bench/targets.h"
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro_bench_statements {
namespace {

// The total is a floor, since lines are written in whole sales of six. The loop stops after
// 166,667 sales, which is 1,000,002 lines, and the depreciation adds 48 more.
constexpr int kStatementLines = 1'000'000;
constexpr int kLinesPerSale = 6;

// The wanted code is a parameter because a finished sqlite3_step returns SQLITE_DONE, not
// SQLITE_OK. The message is the connection's latest error, so the check must directly follow the
// call it is about.
void ok(int rc, sqlite3* db, int want = SQLITE_OK) {
  if (rc != want) throw std::runtime_error(sqlite3_errmsg(db));
}

// Makes a repeatable id in the shape of a UUID. The multiplier is odd, so the first eight digits
// differ for every n below 2^32 while jumping about, and rows do not arrive in id order. For n = 1
// and tag 'l' the result is 9e3779b1-0000-4000-8000-l00000000001. The tag keeps ids apart when two
// kinds of row use the same n, and n itself fills the last eleven digits.
std::string statementsId(std::uint64_t n, char tag) {
  char out[48];
  std::snprintf(out, sizeof out, "%08llx-0000-4000-8000-%c%011llx",
                static_cast<unsigned long long>(n * 2654435761u & 0xffffffffu), tag,
                static_cast<unsigned long long>(n));
  return out;
}

// Two years of cash sales with their VAT and cost, six lines each, written bare in one
// transaction; then the speed structures, as at every start.
struct StatementsShop {
  // Declared first because the repository, the service and the paths of the two copies are all
  // made from it. It is also destroyed last, after both copies have been closed.
  kestro::testing::TempDatabase temp;
  kestro::data::CoreRepository repo{temp.db()};
  std::unique_ptr<kestro::books::AccountingService> accounting;
  kestro::books::StatementsScope scope;

  StatementsShop() {
    kestro::testing::insertSampleShop(repo);
    accounting = std::make_unique<kestro::books::AccountingService>(temp.db());
    accounting->ensureChartOfAccounts("biz");
    scope.business = kestro::testing::sampleBusiness();
    scope.till = kestro::testing::sampleTill();
    scope.stock.businessId = "biz";
    scope.stock.branchId = "branch";

    std::map<std::string, std::string> ids;
    // Journal lines refer to accounts by id, so the chart must exist before this map is filled.
    // The lookups further down use operator[], which would quietly give an empty id for a code the
    // chart lacks.
    for (const auto& a : accounting->listAccounts("biz")) ids[a.code] = a.id;
    sqlite3* db = nullptr;
    // A second, bare connection to the same file writes the ledger, so the million inserts do not
    // pass through the application's own database layer.
    ok(sqlite3_open_v2(temp.path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
    ok(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* entry = nullptr;
    sqlite3_stmt* line = nullptr;
    ok(sqlite3_prepare_v2(db,
                          "INSERT INTO journal_entry (id, business_id, date, memo, source, created_at) "
                          "VALUES (?1, 'biz', ?2, 'Sale', 'sale', ?3)",
                          -1, &entry, nullptr),
       db);
    ok(sqlite3_prepare_v2(db,
                          "INSERT INTO journal_line (id, entry_id, account_id, debit, credit) VALUES (?1, ?2, ?3, ?4, ?5)",
                          -1, &line, nullptr),
       db);
    // The lines balance: debits of 11500 and 6000 make 17500, as do credits of 10000, 1500, 3000
    // and 3000. Change one amount and every sale becomes an unbalanced entry. Account 1200 appears
    // twice, so an entry can hold more than one line for the same account.
    const struct {
      const char* code;
      bool debit;
      std::int64_t amount;
    } sale[kLinesPerSale] = {{"1000", true, 11500}, {"4000", false, 10000}, {"2100", false, 1500},
                             {"5000", true, 6000},  {"1200", false, 3000},  {"1200", false, 3000}};
    std::uint64_t lineNo = 0;
    for (int e = 0; lineNo < static_cast<std::uint64_t>(kStatementLines); ++e) {
      const std::string id = statementsId(static_cast<std::uint64_t>(e), 'e');
      char date[40];
      // Sales 0 to 83,333 fall in 2025 and the rest in 2026, with the month moving on every 6945
      // sales. Sale 0 is dated 2025-01-01 and sale 6945 is dated 2025-02-02. Days stop at 28, so
      // the date exists in every month.
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2025 + (e / 83334) % 2, 1 + (e / 6945) % 12, 1 + e % 28);
      const std::string at = std::string(date) + "T10:00:00.000Z";
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the strings and the date
      // buffer may change or go away after the bind.
      sqlite3_bind_text(entry, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(entry, 2, date, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(entry, 3, at.c_str(), -1, SQLITE_TRANSIENT);
      ok(sqlite3_step(entry), db, SQLITE_DONE);
      // A statement that has been stepped refuses new bindings until it is reset, so each insert
      // ends with one.
      sqlite3_reset(entry);
      for (const auto& l : sale) {
        // The counter is never restarted, and the depreciation lines below carry on from it, so
        // line ids stay unique across both loops.
        const std::string lineId = statementsId(lineNo++, 'l');
        sqlite3_bind_text(line, 1, lineId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(line, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(line, 3, ids[l.code].c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(line, 4, l.debit ? l.amount : 0);
        sqlite3_bind_int64(line, 5, l.debit ? 0 : l.amount);
        ok(sqlite3_step(line), db, SQLITE_DONE);
        sqlite3_reset(line);
      }
    }
    // A month's depreciation at the end of each month of the two years.
    for (int m = 0; m < 24; ++m) {
      const std::string id = statementsId(static_cast<std::uint64_t>(m), 'd');
      char date[40];
      std::snprintf(date, sizeof date, "%04d-%02d-28", 2025 + m / 12, 1 + m % 12);
      const std::string at = std::string(date) + "T18:00:00.000Z";
      sqlite3_bind_text(entry, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(entry, 2, date, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(entry, 3, at.c_str(), -1, SQLITE_TRANSIENT);
      ok(sqlite3_step(entry), db, SQLITE_DONE);
      sqlite3_reset(entry);
      for (const char* code : {"6200", "1510"}) {
        const std::string lineId = statementsId(lineNo++, 'l');
        // The expense account 6200 takes the debit and 1510 the credit, 2500 each, so these
        // entries balance too. Neither code is in the 10xx range, so they are the entries that do
        // not touch cash.
        const bool debit = code[0] == '6';
        sqlite3_bind_text(line, 1, lineId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(line, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(line, 3, ids[code].c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(line, 4, debit ? 2500 : 0);
        sqlite3_bind_int64(line, 5, debit ? 0 : 2500);
        ok(sqlite3_step(line), db, SQLITE_DONE);
        sqlite3_reset(line);
      }
    }
    // The commit has to come before the speed structures are made, since the other connection
    // cannot see these rows until then. The statements are finalized before the close because
    // sqlite3_close refuses while any are still open.
    ok(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_finalize(entry);
    sqlite3_finalize(line);
    sqlite3_close(db);
    kestro::data::ensureSpeedStructures(temp.db());
    // The same books without the kept entry and flow totals, as they were read before them.
    temp.db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // Only the main database file is copied. The checkpoint just before has moved the write-ahead
    // log into it; without that step the copy could lack recent pages.
    std::filesystem::copy_file(temp.path(), withoutPath, std::filesystem::copy_options::overwrite_existing);
    withoutDb = kestro::data::QueuedDatabase::open(withoutPath);
    // The tables are dropped in the copy alone, so the other benchmarks still find them in the
    // main database.
    withoutDb->exec("DROP TABLE speed_entry_net; DROP TABLE speed_flow_day");
    // And the same books without the general ledger's indexes, as the ledger was read before.
    std::filesystem::copy_file(temp.path(), unindexedPath, std::filesystem::copy_options::overwrite_existing);
    unindexedDb = kestro::data::QueuedDatabase::open(unindexedPath);
    // This copy is taken from the main file again, so it keeps the entry and flow totals and
    // differs only in its indexes. The index created here still serves lookups by entry, so the
    // comparison is not against full scans of the lines.
    unindexedDb->exec(
        "DROP INDEX speed_journal_entry_ledger; DROP INDEX speed_journal_line_entry_lines; "
        "CREATE INDEX speed_journal_line_entry_amounts ON journal_line (entry_id, account_id, debit, credit)");
  }

  // These initializers run before the constructor's body, which is why the body can already use
  // both paths.
  std::string withoutPath = temp.path() + "-without.db";  // removed with the database's folder
  std::unique_ptr<kestro::data::QueuedDatabase> withoutDb;
  std::string unindexedPath = temp.path() + "-unindexed.db";
  std::unique_ptr<kestro::data::QueuedDatabase> unindexedDb;
};

// Built on the first call and then shared. Each benchmark calls it outside its timed loop, so
// filling the ledger does not count in the figures.
StatementsShop& statementsShop() {
  static std::unique_ptr<StatementsShop> shop = std::make_unique<StatementsShop>();
  return *shop;
}

// The period is the first of the two years, so about half the ledger lies inside it. Dates are ISO
// text, which sorts in date order, so SQL can compare them as strings.
const std::string kFrom = "2025-01-01";
const std::string kTo = "2025-12-31";

// Runs each statement to its end on a bare connection, binding the business and the dates.
void bare(benchmark::State& state, const std::vector<const char*>& statements) {
  StatementsShop& shop = statementsShop();
  sqlite3* db = nullptr;
  ok(sqlite3_open_v2(shop.temp.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db);
  std::vector<sqlite3_stmt*> prepared;
  // Statements are prepared once, ahead of the loop, so the timing covers binding and stepping but
  // not parsing or planning.
  for (const char* sql : statements) {
    sqlite3_stmt* s = nullptr;
    ok(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db);
    prepared.push_back(s);
  }
  for (auto _ : state) {
    // Despite its name this adds up columns: a row of three adds 3. The values themselves are
    // never fetched.
    std::int64_t rows = 0;
    for (sqlite3_stmt* s : prepared) {
      // The count is the highest parameter number in the statement, so one that uses only ?1 and
      // ?2 is not given the end date.
      for (int i = 1; i <= sqlite3_bind_parameter_count(s); ++i) {
        // The conditional yields a temporary string, and the const reference keeps it alive to the
        // end of the loop body.
        const std::string& v = i == 1 ? std::string("biz") : i == 2 ? kFrom : kTo;
        sqlite3_bind_text(s, i, v.c_str(), -1, SQLITE_TRANSIENT);
      }
      while (sqlite3_step(s) == SQLITE_ROW) rows += sqlite3_column_count(s);
      sqlite3_reset(s);
    }
    benchmark::DoNotOptimize(rows);
  }
  for (sqlite3_stmt* s : prepared) sqlite3_finalize(s);
  sqlite3_close(db);
}

// What every check reads at least once, as the checks read it: balances to the end, before
// the start and in the year (from the day totals); the entries that do not balance; the year's
// lines summed by account within entries that touch cash and those that do not.
constexpr const char* kBalancesTo =
    "SELECT account_id, SUM(debit), SUM(credit) FROM speed_account_day WHERE business_id = ?1 AND date <= ?3 "
    "AND ?2 = ?2 GROUP BY account_id";
// The comparison is strict, so the first day belongs to the year and not to the opening balance.
// Together with the next statement, which includes both end dates, it adds up to the balances at
// the end.
constexpr const char* kBalancesBefore =
    "SELECT account_id, SUM(debit), SUM(credit) FROM speed_account_day WHERE business_id = ?1 AND date < ?2 "
    "GROUP BY account_id";
constexpr const char* kBalancesIn =
    "SELECT account_id, SUM(debit), SUM(credit) FROM speed_account_day WHERE business_id = ?1 "
    "AND date BETWEEN ?2 AND ?3 GROUP BY account_id";
// The inner query groups every journal line before the business and date are looked at, so its
// cost follows the whole ledger and not the year. The test ?2 = ?2 filters nothing while the start
// date is bound; unbound, it would be NULL and no entry would be counted.
constexpr const char* kUnbalanced =
    "SELECT COUNT(*) FROM (SELECT entry_id FROM journal_line GROUP BY entry_id HAVING SUM(debit) <> SUM(credit)) u "
    "JOIN journal_entry e ON e.id = u.entry_id WHERE e.business_id = ?1 AND e.date <= ?3 AND ?2 = ?2";
// Whether cash is touched is decided for a whole entry: the line on account 1000 marks all six
// lines of a sale, its cost and stock lines included. MATERIALIZED has that worked out once for
// each entry in the period, before the lines are joined.
constexpr const char* kYearLines =
    "WITH cash_account AS (SELECT id FROM account WHERE business_id = ?1 AND type = 'asset' "
    "  AND code GLOB '10[0-9][0-9]'), "
    "period AS MATERIALIZED (SELECT e.id, e.source, EXISTS (SELECT 1 FROM journal_line c WHERE c.entry_id = e.id "
    "  AND c.account_id IN cash_account) AS touches FROM journal_entry e "
    "  WHERE e.business_id = ?1 AND e.date BETWEEN ?2 AND ?3) "
    "SELECT p.touches, p.source, l.account_id, SUM(l.debit), SUM(l.credit) "
    "FROM period p JOIN journal_line l ON l.entry_id = p.id GROUP BY p.touches, p.source, l.account_id";
// The same two as the checks read them now, from the kept entry and flow totals.
constexpr const char* kUnbalancedKept =
    "SELECT COUNT(*) FROM speed_entry_net u CROSS JOIN journal_entry e ON e.id = u.entry_id WHERE u.net <> 0 "
    "AND e.business_id = ?1 AND e.date <= ?3 AND ?2 = ?2";
// Gives the same columns and grouping as the statement over the lines, but adds up day totals, so
// far fewer rows are read.
constexpr const char* kYearLinesKept =
    "SELECT f.touches, f.source, f.account_id, SUM(f.debit), SUM(f.credit) FROM speed_flow_day f "
    "WHERE f.business_id = ?1 AND f.date BETWEEN ?2 AND ?3 GROUP BY f.touches, f.source, f.account_id";
// Sorting by entry id after the date and time keeps the lines of one entry together even when many
// share the same instant, as the sales of a day do here. For 2025 the entries written above give
// 500,028 rows: 83,334 sales of six lines and twelve depreciation entries of two.
constexpr const char* kLedgerYear =
    "SELECT e.date, e.id, e.source, e.memo, a.code, a.name, l.debit, l.credit, l.memo, l.currency, l.fc_amount "
    "FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id JOIN account a ON a.id = l.account_id "
    "WHERE e.business_id = ?1 AND e.date BETWEEN ?2 AND ?3 ORDER BY e.date, e.created_at, e.id, a.code";

void BM_StatementsChecksYear(benchmark::State& state) {
  StatementsShop& shop = statementsShop();
  for (auto _ : state) {
    // The last date is fixed instead of taken from the clock, so every run asks for the same
    // thing.
    auto checks = kestro::books::statementChecksFor(shop.temp.db(), shop.scope, kFrom, kTo, "2026-12-16");
    benchmark::DoNotOptimize(checks.data());
  }
}
BENCHMARK(BM_StatementsChecksYear)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_StatementsChecksYear", 500);

void BM_StatementsChecksYearWithoutKeptTotals(benchmark::State& state) {
  StatementsShop& shop = statementsShop();
  for (auto _ : state) {
    auto checks = kestro::books::statementChecksFor(*shop.withoutDb, shop.scope, kFrom, kTo, "2026-12-16");
    benchmark::DoNotOptimize(checks.data());
  }
}
// Iterations sets the number of passes outright, where the library would otherwise repeat until it
// had gathered enough time.
BENCHMARK(BM_StatementsChecksYearWithoutKeptTotals)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_StatementsChecksYearBareSqlite(benchmark::State& state) {
  // Uses the kept totals, as the checks on the main database do, so the two times differ by the
  // work done around the SQL and not by the tables read.
  bare(state, {kBalancesTo, kBalancesBefore, kBalancesIn, kUnbalancedKept, kYearLinesKept});
}
BENCHMARK(BM_StatementsChecksYearBareSqlite)->Unit(benchmark::kMillisecond);

// What the checks read before the kept totals: every line, twice.
void BM_StatementsChecksYearBareSqliteLines(benchmark::State& state) {
  bare(state, {kBalancesTo, kBalancesBefore, kBalancesIn, kUnbalanced, kYearLines});
}
BENCHMARK(BM_StatementsChecksYearBareSqliteLines)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_StatementsAccountantPackYear(benchmark::State& state) {
  StatementsShop& shop = statementsShop();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto files = kestro::books::accountantPackFor(shop.temp.db(), shop.scope, kFrom, kTo, "2026-12-16 05:00");
    // The archive call takes the files by move, so they are built afresh on each pass and both
    // steps are timed together.
    const std::string zip = kestro::books::accountantPackArchiveBase64(std::move(files), "2026-12-16 07:00");
    bytes = zip.size();
    benchmark::DoNotOptimize(zip.data());
  }
  // Base64 turns three bytes into four characters, so a reading of 4 stands for a ZIP of about 3
  // million bytes. The size is that of the last pass.
  state.counters["base64MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_StatementsAccountantPackYear)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_StatementsAccountantPackYear", 3000);

void BM_StatementsAccountantPackYearWithoutKeptTotals(benchmark::State& state) {
  StatementsShop& shop = statementsShop();
  for (auto _ : state) {
    auto files = kestro::books::accountantPackFor(*shop.withoutDb, shop.scope, kFrom, kTo, "2026-12-16 05:00");
    const std::string zip = kestro::books::accountantPackArchiveBase64(std::move(files), "2026-12-16 07:00");
    benchmark::DoNotOptimize(zip.data());
  }
}
BENCHMARK(BM_StatementsAccountantPackYearWithoutKeptTotals)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StatementsAccountantPackYearWithoutLedgerIndexes(benchmark::State& state) {
  StatementsShop& shop = statementsShop();
  for (auto _ : state) {
    auto files =
        kestro::books::accountantPackFor(*shop.unindexedDb, shop.scope, kFrom, kTo, "2026-12-16 05:00");
    const std::string zip = kestro::books::accountantPackArchiveBase64(std::move(files), "2026-12-16 07:00");
    benchmark::DoNotOptimize(zip.data());
  }
}
BENCHMARK(BM_StatementsAccountantPackYearWithoutLedgerIndexes)->Unit(benchmark::kMillisecond)->Iterations(1);

// The general ledger alone, as the pack reads it and as a bare statement reads it.
void BM_StatementsGeneralLedgerYear(benchmark::State& state) {
  StatementsShop& shop = statementsShop();
  for (auto _ : state) {
    std::size_t bytes = 0;
    // Lines are handed over one at a time, so the benchmark keeps no list of them. Adding up two
    // string sizes gives each line a use that cannot be optimized away.
    shop.accounting->eachLedgerLine("biz", kFrom, kTo, [&](const kestro::books::GeneralLedgerLine& l) {
      bytes += l.entryId.size() + l.name.size();
    });
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_StatementsGeneralLedgerYear)->Unit(benchmark::kMillisecond);

void BM_StatementsGeneralLedgerYearBareSqlite(benchmark::State& state) { bare(state, {kLedgerYear}); }
BENCHMARK(BM_StatementsGeneralLedgerYearBareSqlite)->Unit(benchmark::kMillisecond);

// The year's depreciation charge for the tax computation, and the plain statement it was read
// with before, which starts from the year's entries.
void BM_StatementsDepreciationChargedInYear(benchmark::State& state) {
  kestro::books::TaxRecordsService tax(statementsShop().temp.db());
  for (auto _ : state) {
    const std::int64_t charged = tax.depreciationChargedIn("biz", 2025);
    // Twelve postings of 2500 make 30000. The ledger also holds twelve for 2026, so a read that
    // ignored the year would give 60000 and stop the run here.
    if (charged != 12 * 2500) throw std::runtime_error("The year's depreciation is not what was posted.");
    benchmark::DoNotOptimize(charged);
  }
}
BENCHMARK(BM_StatementsDepreciationChargedInYear)->Unit(benchmark::kMillisecond);

// The sum is debits less credits, which is 30000 here because 6200 is only ever debited. COALESCE
// turns the NULL that SUM gives for no rows into 0.
void BM_StatementsDepreciationChargedInYearFromTheEntries(benchmark::State& state) {
  bare(state, {"SELECT COALESCE(SUM(l.debit), 0) - COALESCE(SUM(l.credit), 0) FROM journal_line l JOIN journal_entry e "
               "ON e.id = l.entry_id JOIN account a ON a.id = l.account_id WHERE e.business_id = ?1 AND a.code = "
               "'6200' AND e.date >= ?2 AND e.date <= ?3"});
}
BENCHMARK(BM_StatementsDepreciationChargedInYearFromTheEntries)->Unit(benchmark::kMillisecond);

// Covers the reading alone. Building the files, compressing them and encoding the result have no
// counterpart here, so they show up in the ratio to the pack.
void BM_StatementsAccountantPackYearBareSqlite(benchmark::State& state) {
  bare(state, {kBalancesTo, kBalancesIn, kLedgerYear, kYearLinesKept});
}
BENCHMARK(BM_StatementsAccountantPackYearBareSqlite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestro_bench_statements
