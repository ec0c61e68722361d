// The income tax reads: a year's computation over a year of 1,000,000 journal lines, and the
// returns overview (each month's PAYE and NSSA returns and the year's four QPD returns) over
// twelve months of 500-employee payroll runs. Each is measured beside the plain SQL of the same
// reads on a bare sqlite3 connection to the same file, so the ratio shows what the computation,
// the services and the database wrapper add. The targets are under 400 ms for the computation
// and under 500 ms for the overview.
//
//   kestro-bench --benchmark_filter=IncomeTax
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/data/speed_structures.h"
#include "app/payroll/income_tax_work.h"
#include "app/payroll/payroll_runs.h"
#include "app/payroll/return_position.h"
#include "bench/targets.h"
#include "tests/support/test_db.h"

namespace kestro_bench_income_tax {
namespace {

// Two databases are filled once each, one with a year of journal entries and one with a year of
// payroll runs, and each is then read by a pair of benchmarks: one through the application's
// services, one through BareReads on the same file. The fixtures are function-local statics built
// on first use, before the timed loop starts, so their cost stays out of the figures. They write
// with this business id, and every read filters by it. The day totals must exist before a
// BareReads is filled, because its statements name speed_account_day.
const std::string kBusiness = "bench-business";
// The count includes the 24 monthly depreciation and QPD entries, so the main loop in BooksDb
// posts 499,976 and the total still comes to 1,000,000 lines.
constexpr int kEntries = 500000;  // two lines each
constexpr int kEmployees = 500;

// SQLite reports failure by return code, so this turns an unexpected one into an exception that
// stops the fixture or benchmark. A step that runs an INSERT to its end returns SQLITE_DONE, not
// SQLITE_OK, so those callers pass it as the wanted code.
void check(int rc, sqlite3* db, int want = SQLITE_OK) {
  if (rc != want) throw std::runtime_error(sqlite3_errmsg(db));
}

// Turns a zero-based day of the year into an ISO date by taking off whole months until the rest
// fits in one. For n = 59, taking off 31 and then 28 leaves 0 in the third month, which gives
// 03-01. February has 28 days whatever the year, and n must not be negative.
std::string dayOf(int year, int n) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  // Wraps past the year's end, so 365 is January 1 again. It also keeps the loop below inside the
  // twelve entries of the table.
  n %= 365;
  while (n >= days[month]) n -= days[month++];
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", year, month + 1, n + 1);
  return out;
}

// The id has to be the one the fixtures insert, since the computation finds its accounts and
// entries through it.
kestro::payroll::TaxBusiness business() {
  kestro::payroll::TaxBusiness b;
  b.id = kBusiness;
  b.legalForm = "company";
  return b;
}

// A year of takings, costs and wages as 500,000 two-line entries, a depreciation charge and a
// QPD payment each month, with the day totals built as the application builds them.
struct BooksDb {
  // Declared as a member so that the database lives as long as the fixture. The benchmarks reach
  // it through both its handle and its path.
  kestro::testing::TempDatabase temp;

  BooksDb() {
    auto& db = temp.db();
    db.run("INSERT INTO business (id, name, created_at) VALUES (?1, 'Bench', '2025-01-01T00:00:00.000Z')",
           {kBusiness});
    kestro::books::AccountingService(db).ensureChartOfAccounts(kBusiness);
    // The bulk rows go in through a second connection to the same file, with two prepared
    // statements reused for every entry. The chart of accounts is made first, because the account
    // ids looked up below are written into each line.
    sqlite3* raw = nullptr;
    check(sqlite3_open_v2(temp.path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), raw);
    auto idOf = [&](const char* code) {
      return db.queryOne("SELECT id FROM account WHERE business_id = ?1 AND code = ?2", {kBusiness, code})->text("id");
    };
    const std::string cash = idOf("1000"), sales = idOf("4000"), costs = idOf("6100"), wages = idOf("6010"),
                      depreciation = idOf("6200"), accumulated = idOf("1510"), tax = idOf("2410"), bank = idOf("1010");
    sqlite3_stmt* entry = nullptr;
    sqlite3_stmt* line = nullptr;
    check(sqlite3_prepare_v2(raw,
                             "INSERT INTO journal_entry (id, business_id, date, memo, source, created_at) VALUES "
                             "(?1, ?2, ?3, 'bench', ?4, '2025-01-01T00:00:00.000Z')",
                             -1, &entry, nullptr),
          raw);
    check(sqlite3_prepare_v2(raw, "INSERT INTO journal_line (id, entry_id, account_id, debit, credit) VALUES (?1, ?2, ?3, ?4, ?5)",
                             -1, &line, nullptr),
          raw);
    // SQLITE_TRANSIENT makes SQLite copy the text. Some callers pass a temporary, such as the line
    // id with its suffix, which is gone before the statement is stepped.
    auto text = [&](sqlite3_stmt* s, int i, const std::string& v) {
      check(sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT), raw);
    };
    // Writes one entry and its two lines for the same amount, so every entry balances. Side 0 is
    // the debit, with id suffix -d, and side 1 the credit, with -c. The entry id must be unique,
    // as both line ids are built from it.
    auto post = [&](const std::string& id, const std::string& date, const char* source, const std::string& debit,
                    const std::string& credit, std::int64_t amount) {
      text(entry, 1, id);
      text(entry, 2, kBusiness);
      text(entry, 3, date);
      text(entry, 4, source);
      check(sqlite3_step(entry), raw, SQLITE_DONE);
      // A statement has to be reset before its parameters can be bound again. Reset keeps the old
      // bindings, so each call binds all of them anew.
      sqlite3_reset(entry);
      for (int side = 0; side < 2; ++side) {
        text(line, 1, id + (side ? "-c" : "-d"));
        text(line, 2, id);
        text(line, 3, side ? credit : debit);
        sqlite3_bind_int64(line, 4, side ? 0 : amount);
        sqlite3_bind_int64(line, 5, side ? amount : 0);
        check(sqlite3_step(line), raw, SQLITE_DONE);
        sqlite3_reset(line);
      }
    };
    // One transaction covers all the inserts. Without it each row would be committed on its own,
    // which would make the build far slower.
    check(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), raw);
    // Of every five entries one is a cost, one is wages and three are sales. Dividing by 1370
    // spreads them over the year: the last i, 499,975, gives day 364, December 31. As an example,
    // i = 2740 is an expense of 740 on January 3. A larger kEntries needs a larger divisor, or the
    // dates wrap round to January.
    for (int i = 0; i < kEntries - 24; ++i) {
      const std::string id = "e" + std::to_string(i);
      if (i % 5 == 0) post(id, dayOf(2025, i / 1370), "expense", costs, cash, 700 + i % 300);
      else if (i % 5 == 1) post(id, dayOf(2025, i / 1370), "payroll", wages, cash, 1500 + i % 200);
      else post(id, dayOf(2025, i / 1370), "sale", cash, sales, 1000 + i % 500);
    }
    // Steps of 30 days keep each pair inside its own month: for m = 1 the charge falls on February
    // 27 and the payment on February 20, and for m = 11 on December 24 and 17.
    for (int m = 0; m < 12; ++m) {
      post("dep" + std::to_string(m), dayOf(2025, m * 30 + 27), "depreciation", depreciation, accumulated, 50000);
      post("qpd" + std::to_string(m), dayOf(2025, m * 30 + 20), "payment", tax, bank, 10000);
    }
    // The rows become visible to the other connection only once committed, so this comes before
    // the day totals are built from them.
    check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
    // Statements are finalized before the close, because sqlite3_close refuses a connection that
    // still has any open.
    sqlite3_finalize(entry);
    sqlite3_finalize(line);
    sqlite3_close(raw);
    db.run("INSERT INTO tax_year (id, business_id, year, currency, loss_brought_forward_minor, qpds_paid_minor, "
           "estimated_tax_minor, created_at) VALUES ('ty', ?1, 2025, 'USD', 0, 0, 5000000, '2025-01-01')",
           {kBusiness});
    // These rows describe the payments already posted above, so the date, the amount of 10000 and
    // the entry id repeat those of the qpd entries. Change one side and the other must follow, or
    // the payments and the ledger disagree.
    for (int m = 0; m < 12; ++m) {
      db.run("INSERT INTO qpd_payment (id, business_id, year, currency, paid_on, amount_minor, created_at, paid_from, "
             "entry_id) VALUES (?1, ?2, 2025, 'USD', ?3, 10000, '2025-01-01', 'bank', ?4)",
             {"q" + std::to_string(m), kBusiness, dayOf(2025, m * 30 + 20), "qpd" + std::to_string(m)});
    }
    // Comes after the bulk inserts, so the day totals cover all of them.
    kestro::data::ensureSpeedStructures(db);
  }
};

// Built on the first call and shared by the computation and its baseline, so both read the same
// rows. If the constructor throws, nothing is kept and the next call tries again.
BooksDb& booksDb() {
  static std::unique_ptr<BooksDb> db = std::make_unique<BooksDb>();
  return *db;
}

void BM_IncomeTaxComputationYear(benchmark::State& state) {
  BooksDb& db = booksDb();
  const auto b = business();
  for (auto _ : state) {
    const auto c = kestro::payroll::workTaxComputation(db.temp.db(), b, 2025, "USD", "2026-03-05");
    benchmark::DoNotOptimize(c.computation.totalTaxMinor);
  }
  // Counts the journal lines held in the fixture, not the rows a computation reads. The baseline
  // reports the same number, so the two rates can be compared.
  state.SetItemsProcessed(state.iterations() * kEntries * 2);
}
BENCHMARK(BM_IncomeTaxComputationYear)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_IncomeTaxComputationYear", 400);

// Runs each statement with the business (and the year's bounds where it takes them) and sums
// the first column of every row.
struct BareReads {
  // Owns the connection and every statement added. The benchmarks keep it as a local, made before
  // the loop, so opening the file and preparing the SQL are not timed.
  sqlite3* raw = nullptr;
  std::vector<sqlite3_stmt*> statements;
  explicit BareReads(const std::string& path) {
    check(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), raw);
  }
  ~BareReads() {
    for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
    sqlite3_close(raw);
  }
  // Preparing resolves table and column names at once, so the fixture must be complete by now. A
  // missing table throws here rather than during the timing.
  void add(const char* sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(raw, sql, -1, &s, nullptr), raw);
    statements.push_back(s);
  }
  // Parameters go by position: ?1 is the business, ?2 the first day and ?3 the last.
  void run(const std::vector<std::string>& params) {
    for (sqlite3_stmt* s : statements) {
      // The count is the highest parameter number used, so a statement with only ?1, however often
      // repeated, takes just the first value and the dates are left out.
      const int n = sqlite3_bind_parameter_count(s);
      for (int i = 1; i <= n && i <= static_cast<int>(params.size()); ++i) {
        const std::string& v = params[static_cast<std::size_t>(i - 1)];
        check(sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT), raw);
      }
      // The first column is read as an integer, which is why statements that fetch text select its
      // length first. Summing makes the loop visit every row.
      std::int64_t sum = 0;
      while (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_int64(s, 0);
      sqlite3_reset(s);
      benchmark::DoNotOptimize(sum);
    }
  }
};

// Baseline: the computation's reads as plain SQL (the year's balances from the day totals,
// the chart, the movements on Income Tax, the adjustments, the tax year, the payments, the first sale, the
// postings, the assets and classes) with the figures summed and nothing worked out.
void BM_IncomeTaxComputationBareSqlite(benchmark::State& state) {
  BooksDb& db = booksDb();
  BareReads reads(db.temp.path());
  // The date bounds sit in the join condition, not in WHERE, so an account with no movement in the
  // year still gives a row, with a balance of 0.
  reads.add(
      "SELECT COALESCE(SUM(d.debit), 0) - COALESCE(SUM(d.credit), 0), a.code FROM account a LEFT JOIN "
      "speed_account_day d ON d.business_id = a.business_id AND d.account_id = a.id AND d.date >= ?2 AND d.date <= ?3 "
      "WHERE a.business_id = ?1 GROUP BY a.id ORDER BY a.code");
  reads.add("SELECT length(name), code, type, tax_treatment FROM account WHERE business_id = ?1 ORDER BY code");
  // SQLite keeps the written order for CROSS JOIN: the account first, then its lines, then their
  // entries. On this fixture the sum is 120,000, the twelve payments of 10000.
  reads.add(
      "SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM account a CROSS JOIN journal_line l CROSS JOIN journal_entry e "
      "WHERE l.account_id = a.id AND e.id = l.entry_id AND a.code = '2410' AND a.business_id = ?1 AND e.business_id = "
      "?1 AND e.date >= ?2 AND e.date <= ?3 AND e.source <> 'income_tax'");
  reads.add("SELECT amount_minor FROM tax_adjustment WHERE business_id = ?1 AND year = 2025 AND currency = 'USD'");
  reads.add("SELECT estimated_tax_minor FROM tax_year WHERE business_id = ?1 AND year = 2025 AND currency = 'USD'");
  reads.add("SELECT amount_minor FROM qpd_payment WHERE business_id = ?1 AND year = 2025 AND currency = 'USD' "
            "ORDER BY paid_on");
  reads.add("SELECT length(date) FROM journal_entry WHERE business_id = ?1 AND date >= ?2 AND date <= ?3 AND "
            "source = 'sale' ORDER BY date LIMIT 1");
  reads.add("SELECT tax_minor FROM tax_provision WHERE business_id = ?1 AND year = 2025 AND currency = 'USD'");
  reads.add("SELECT cost_minor FROM fixed_asset WHERE business_id = ?1");
  reads.add("SELECT annual_allowance_bp FROM asset_class WHERE business_id = ?1");
  for (auto _ : state) reads.run({kBusiness, "2025-01-01", "2025-12-31"});
  state.SetItemsProcessed(state.iterations() * kEntries * 2);
}
BENCHMARK(BM_IncomeTaxComputationBareSqlite)->Unit(benchmark::kMillisecond);

// Twelve monthly runs of 500 employees posted in 2026, with a QPD estimate for the year.
struct RunsDb {
  kestro::testing::TempDatabase temp;

  RunsDb() {
    auto& db = temp.db();
    db.run("INSERT INTO business (id, name, created_at) VALUES (?1, 'Bench', '2026-01-01T00:00:00.000Z')",
           {kBusiness});
    kestro::books::AccountingService(db).ensureChartOfAccounts(kBusiness);
    // The structures are made before any run is posted here, whereas BooksDb makes them after its
    // bulk inserts.
    kestro::data::ensureSpeedStructures(db);
    std::vector<kestro::payroll::PayrollRunLine> lines;
    // All 500 employees are saved in one transaction, and the id each save returns goes into the
    // lines. Basic pay rises by 500 an employee, from 40000 to 289500, so the payslips are not all
    // alike.
    db.transaction([&](kestro::data::DbHandle& tx) {
      kestro::payroll::PayrollService payroll(tx);
      for (int i = 0; i < kEmployees; ++i) {
        kestro::payroll::Employee e;
        char name[32];
        std::snprintf(name, sizeof name, "Employee %03d", i);
        e.name = name;
        e.basicMinor = 40000 + i * 500;
        e.engagedOn = "2020-01-01";
        kestro::payroll::PayrollRunLine line;
        line.employeeId = payroll.saveEmployee(kBusiness, e, std::nullopt);
        lines.push_back(line);
      }
    });
    // Month ends for 2026, with 28 days in February. Another year in the dates below may need
    // another entry here.
    static const char* ends[] = {"31", "28", "31", "30", "31", "30", "31", "31", "30", "31", "30", "31"};
    for (int month = 1; month <= 12; ++month) {
      char start[16], end[16];
      std::snprintf(start, sizeof start, "2026-%02d-01", month);
      std::snprintf(end, sizeof end, "2026-%02d-%s", month, ends[month - 1]);
      kestro::payroll::RunRequest r;
      r.businessId = kBusiness;
      r.currency = "USD";
      r.periodStart = start;
      r.periodEnd = end;
      r.lines = lines;
      // The same 500 lines serve each month's run, 6,000 over the year. A refused run is reported
      // in the result, so it is thrown here to keep the overview from being timed on an incomplete
      // year.
      const auto posted = kestro::payroll::postPayrollRun(db, r, std::nullopt, std::nullopt);
      if (posted.error) throw std::runtime_error(*posted.error);
    }
    db.run("INSERT INTO tax_year (id, business_id, year, currency, loss_brought_forward_minor, qpds_paid_minor, "
           "estimated_tax_minor, created_at) VALUES ('ty', ?1, 2026, 'USD', 0, 0, 5000000, '2026-01-01')",
           {kBusiness});
  }
};

RunsDb& runsDb() {
  static std::unique_ptr<RunsDb> db = std::make_unique<RunsDb>();
  return *db;
}

// What the returnsOverview action reads and works out: the monthly rows, then the year's
// computation once and the four QPD returns with their filing records.
void BM_IncomeTaxReturnsOverview(benchmark::State& state) {
  // The services are made once outside the loop, so only their reads and the work on them are
  // timed.
  RunsDb& db = runsDb();
  auto& handle = db.temp.db();
  kestro::payroll::ReturnsService returns(handle);
  kestro::payroll::PayrollService payroll(handle);
  const auto b = business();
  const std::string today = "2026-12-31";
  for (auto _ : state) {
    const auto rows = kestro::payroll::returnsOverview(returns, payroll, kBusiness, today, "USD");
    // One computation and one set of ledger facts serve all four quarters. Moving either into the
    // loop below would repeat the year's work four times.
    const auto c = kestro::payroll::workTaxComputation(handle, b, 2026, "USD", today);
    const auto facts = kestro::payroll::qpdLedgerFacts(handle, kBusiness, c);
    std::int64_t sum = 0;
    for (int q = 1; q <= 4; ++q) {
      const auto r = kestro::payroll::qpdReturnOf(c, q, facts, today);
      // The lookup of the filing record is part of what is timed, and adding its outcome to the
      // sum keeps the result in use. RunsDb files no returns itself.
      sum += r.thisPaymentMinor + (returns.filing(kBusiness, "qpd", r.label) ? 1 : 0);
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(rows.size());
  }
}
BENCHMARK(BM_IncomeTaxReturnsOverview)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_IncomeTaxReturnsOverview", 500);

// Baseline: the overview's reads as plain SQL: each month's payslips of posted runs, the
// payroll's credits on 2300 and 2310 by month, the filings and their entries, and the year's
// balances for the QPDs.
void BM_IncomeTaxReturnsOverviewBareSqlite(benchmark::State& state) {
  RunsDb& db = runsDb();
  BareReads reads(db.temp.path());
  reads.add(
      "SELECT p.gross_minor, p.paye_minor, p.nssa_employee_minor, p.nssa_employer_minor, e.name FROM payroll_run r "
      "JOIN payslip p ON p.run_id = r.id JOIN employee e ON e.id = p.employee_id WHERE r.business_id = ?1 AND "
      "r.status = 'posted' AND r.period_end >= ?2 AND r.period_end <= ?3");
  // Credits less debits give what the payroll added to each liability. The first seven characters
  // of the date are the month, such as 2026-03. There is no date bound, so only the business is
  // bound.
  reads.add(
      "SELECT SUM(l.credit) - SUM(l.debit), substr(j.date, 1, 7) AS month FROM journal_line l JOIN journal_entry j ON "
      "j.id = l.entry_id JOIN account a ON a.id = l.account_id WHERE j.business_id = ?1 AND a.code IN ('2300', "
      "'2310') AND j.source = 'payroll' GROUP BY a.code, month");
  reads.add("SELECT length(period_label) FROM tax_filing WHERE business_id = ?1");
  reads.add(
      "SELECT COALESCE(SUM(d.debit), 0) - COALESCE(SUM(d.credit), 0), a.code FROM account a LEFT JOIN "
      "speed_account_day d ON d.business_id = a.business_id AND d.account_id = a.id AND d.date >= ?2 AND d.date <= ?3 "
      "WHERE a.business_id = ?1 GROUP BY a.id ORDER BY a.code");
  reads.add("SELECT estimated_tax_minor FROM tax_year WHERE business_id = ?1 AND year = 2026");
  reads.add(
      "SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM account a CROSS JOIN journal_line l CROSS JOIN journal_entry e "
      "WHERE l.account_id = a.id AND e.id = l.entry_id AND a.code = '2410' AND a.business_id = ?1 AND e.business_id = "
      "?1 AND e.date >= ?2 AND e.date <= ?3 AND e.source <> 'income_tax'");
  // The bounds cover the year the runs were posted in, and must move with it, or the payslip and
  // balance reads would find nothing to sum.
  for (auto _ : state) reads.run({kBusiness, "2026-01-01", "2026-12-31"});
}
BENCHMARK(BM_IncomeTaxReturnsOverviewBareSqlite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestro_bench_income_tax
