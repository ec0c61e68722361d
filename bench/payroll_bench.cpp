// A December payroll run of 500 monthly employees under averaging, with the eleven months
// before it posted: the preview, the year to date of every line, the journal and the run with
// its payslips, in one transaction. Measured beside the plain SQL of the same reads and writes
// on a bare sqlite3 connection to the same file, so the ratio shows what the engine, the
// services and the database wrapper add. The target is under 200 ms a run.
//
//   kestro-bench --benchmark_filter=Payroll
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/payroll/payroll_runs.h"
#include "bench/targets.h"
#include "tests/support/test_db.h"

namespace kestro_bench_payroll {
namespace {

using kestro::payroll::PayrollRunLine;
using kestro::payroll::PayrollService;
using kestro::payroll::RunRequest;

constexpr int kEmployees = 500;
const std::string kBusiness = "bench-business";

// Throws the connection's own message when a result code is not the wanted one. The default suits
// open, prepare, bind and exec; a stepped write must answer SQLITE_DONE, and a lookup that has to
// find its row SQLITE_ROW.
void check(int rc, sqlite3* db, int want = SQLITE_OK) {
  if (rc != want) throw std::runtime_error(sqlite3_errmsg(db));
}

// The month runs from 1 to 12, as it indexes the table less one. February has 28 days because the
// year is fixed at 2026, so month 2 gives "2026-02-28".
std::string monthEnd(int month) {
  static const char* ends[] = {"31", "28", "31", "30", "31", "30", "31", "31", "30", "31", "30", "31"};
  char out[16];
  std::snprintf(out, sizeof out, "2026-%02d-%s", month, ends[month - 1]);
  return out;
}
// Keeps the first eight characters of the month's end, "2026-02-", and puts "01" after them.
std::string monthStart(int month) { return monthEnd(month).substr(0, 8) + "01"; }

RunRequest runOf(int month, const std::vector<PayrollRunLine>& lines) {
  RunRequest r;
  r.businessId = kBusiness;
  r.currency = "USD";
  r.periodStart = monthStart(month);
  r.periodEnd = monthEnd(month);
  r.lines = lines;
  return r;
}

// 500 employees under averaging with January to November posted.
struct PayrollDb {
  // Both benchmarks work on this one file: the engine through db(), the bare SQL through a second
  // connection opened on path().
  kestro::testing::TempDatabase temp;
  // One line per employee, in the order they were saved. Every month's run reuses them, and the
  // bare benchmark takes its employee ids from here by index, so there must be kEmployees of them.
  std::vector<PayrollRunLine> lines;

  PayrollDb() {
    auto& db = temp.db();
    db.run("INSERT INTO business (id, name, created_at) VALUES (?1, 'Bench', '2026-01-01T00:00:00.000Z')",
           {kBusiness});
    kestro::books::AccountingService(db).ensureChartOfAccounts(kBusiness);
    PayrollService payroll(db);
    // The rates are read first and saved back with only the method and its year changed, so
    // everything else stays as config() gave it.
    kestro::payroll::PayrollRates rates = payroll.config(kBusiness);
    rates.payeMethod = "averaging";
    rates.payeMethodYear = 2026;
    payroll.saveConfig(kBusiness, rates, std::nullopt);
    // One transaction spares a commit for each of the 500 employees. The service inside is built
    // on tx, so that its writes go through the transaction's handle.
    db.transaction([&](kestro::data::DbHandle& tx) {
      PayrollService inTx(tx);
      for (int i = 0; i < kEmployees; ++i) {
        kestro::payroll::Employee e;
        char name[32];
        std::snprintf(name, sizeof name, "Employee %03d", i);
        e.name = name;
        // Pay climbs by 500 minor units an employee, from 40000 for the first to 40000 + 499 * 500
        // = 289500 for the last, so the lines do not all work out the same tax.
        e.basicMinor = 40000 + i * 500;
        e.engagedOn = "2020-01-01";
        PayrollRunLine line;
        line.employeeId = inTx.saveEmployee(kBusiness, e, std::nullopt);
        // Overtime falls on 72 of the 500 employees and a bonus on 46, with seven (the multiples
        // of 77) getting both.
        line.overtimeMinor = i % 7 == 0 ? 5000 : 0;
        line.bonusMinor = i % 11 == 0 ? 20000 : 0;
        lines.push_back(line);
      }
    });
    // A failed month throws out of the constructor, so December is never measured over a year that
    // is only partly posted.
    for (int month = 1; month <= 11; ++month) {
      const auto posted = kestro::payroll::postPayrollRun(db, runOf(month, lines), std::nullopt, std::nullopt);
      if (posted.error) throw std::runtime_error(*posted.error);
    }
  }

  // Takes December's run, its payslips and its journal away again.
  void undoDecember() {
    // The order matters: payslips, journal lines and entries are all found through the payroll_run
    // rows, so those go last. Deleting the run first would leave the other rows behind with
    // nothing to find them by.
    temp.db().exec(
        "DELETE FROM payslip WHERE run_id IN (SELECT id FROM payroll_run WHERE period_end = '2026-12-31');"
        "DELETE FROM journal_line WHERE entry_id IN (SELECT entry_id FROM payroll_run WHERE period_end = "
        "'2026-12-31');"
        "DELETE FROM journal_entry WHERE id IN (SELECT entry_id FROM payroll_run WHERE period_end = '2026-12-31');"
        "DELETE FROM payroll_run WHERE period_end = '2026-12-31';");
  }
};

// Built on the first call and then shared, so whichever benchmark runs first pays for the setup,
// before its timed loop. Each iteration must leave the file with January to November only, or the
// next would start from different books.
PayrollDb& payrollDb() {
  static std::unique_ptr<PayrollDb> db = std::make_unique<PayrollDb>();
  return *db;
}

void BM_PayrollPostDecemberAveraging(benchmark::State& state) {
  PayrollDb& db = payrollDb();
  const RunRequest december = runOf(12, db.lines);
  for (auto _ : state) {
    const auto posted = kestro::payroll::postPayrollRun(db.temp.db(), december, std::nullopt, std::nullopt);
    if (posted.error) {
      state.SkipWithError(posted.error->c_str());
      break;
    }
    // The clock stops while December is taken away, so only the posting counts and every iteration
    // posts into the same eleven months.
    state.PauseTiming();
    db.undoDecember();
    state.ResumeTiming();
  }
  // Counts employees and not runs, so the reported rate is employees paid a second.
  state.SetItemsProcessed(state.iterations() * kEmployees);
}
BENCHMARK(BM_PayrollPostDecemberAveraging)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_PayrollPostDecemberAveraging", 200);

// Baseline: the run's reads (rates, tables, employees, the year's payslips by month, openings,
// the run check) and writes (one entry, seven lines, the run and 500 payslips) as plain SQL in
// one transaction, with the figures taken as given.
void BM_PayrollPostDecemberBareSqlite(benchmark::State& state) {
  PayrollDb& db = payrollDb();
  sqlite3* raw = nullptr;
  // Opened without SQLITE_OPEN_CREATE, so a wrong path fails here and does not make an empty
  // database.
  check(sqlite3_open_v2(db.temp.path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), raw);
  std::vector<sqlite3_stmt*> statements;
  // Statements are prepared once, outside the timed loop, and reused after a reset. Each is kept
  // in the list so that it can be finalized at the end.
  auto prepare = [&](const char* sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(raw, sql, -1, &s, nullptr), raw);
    statements.push_back(s);
    return s;
  };
  // SQLITE_TRANSIENT makes SQLite copy the text. Callers pass temporaries, such as the joined id
  // of a payslip, which are gone before the statement is stepped.
  auto bind = [&](sqlite3_stmt* s, int i, const std::string& v) {
    check(sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT), raw);
  };
  // Steps through every row, and hands the sum to DoNotOptimize so that the reads cannot be
  // dropped. The reset readies the statement for the next iteration and ends its read.
  auto drain = [&](sqlite3_stmt* s) {
    std::int64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    benchmark::DoNotOptimize(sum);
  };
  sqlite3_stmt* config = prepare("SELECT * FROM payroll_config WHERE business_id = ?1");
  sqlite3_stmt* bands = prepare(
      "SELECT currency, period, effective_from, up_to_minor, rate_bp FROM paye_band WHERE business_id = ?1 "
      "ORDER BY currency, period, effective_from, seq");
  sqlite3_stmt* employees = prepare("SELECT * FROM employee WHERE business_id = ?1 AND active = 1 ORDER BY name, id");
  // Gives one row per employee and month, with the month cut from the date: "2026-11-30" gives 11.
  // December is shut out by the upper bound.
  sqlite3_stmt* months = prepare(
      "SELECT p.employee_id, CAST(substr(r.period_end, 6, 2) AS INTEGER) AS month, COUNT(*), SUM(p.taxable_minor), "
      "SUM(p.overtime_minor), SUM(p.bonus_minor), SUM(p.credits_minor), SUM(p.paye_minor) "
      "FROM payroll_run r JOIN payslip p ON p.run_id = r.id WHERE r.business_id = ?1 AND r.status = 'posted' "
      "AND r.period_end >= '2026-01-01' AND r.period_end < '2026-12-01' GROUP BY p.employee_id, month");
  sqlite3_stmt* openings = prepare("SELECT * FROM payroll_opening WHERE business_id = ?1 AND year = 2026");
  // A run without a frequency counts as monthly.
  sqlite3_stmt* exists = prepare(
      "SELECT 1 FROM payroll_run WHERE business_id = ?1 AND period_end = '2026-12-31' AND "
      "COALESCE(pay_frequency, 'monthly') = 'monthly'");
  sqlite3_stmt* account = prepare("SELECT id FROM account WHERE business_id = ?1 AND code = ?2");
  sqlite3_stmt* entry = prepare(
      "INSERT INTO journal_entry (id, business_id, date, memo, source, created_at) "
      "VALUES (?1, ?2, '2026-12-31', 'Payroll', 'payroll', '2026-12-31T10:00:00.000Z')");
  sqlite3_stmt* line = prepare(
      "INSERT INTO journal_line (id, entry_id, account_id, debit, credit, memo) VALUES (?1, ?2, ?3, ?4, 0, 'x')");
  sqlite3_stmt* run = prepare(
      "INSERT INTO payroll_run (id, business_id, period_start, period_end, currency, status, entry_id, config_json, "
      "created_at, posted_at, pay_frequency) VALUES (?1, ?2, '2026-12-01', '2026-12-31', 'USD', 'posted', ?3, '{}', "
      "'2026-12-31T10:00:00.000Z', '2026-12-31T10:00:00.000Z', 'monthly')");
  // Every slip has the same figures, and they agree: 50000 - 2250 = 47750 taxable, 5000 + 150 =
  // 5150 tax, and 47750 - 5150 = 42600 net.
  sqlite3_stmt* slip = prepare(
      "INSERT INTO payslip (id, run_id, employee_id, employee_name, basic_minor, gross_minor, nssa_employee_minor, "
      "taxable_minor, tax_before_credits_minor, aids_levy_minor, paye_minor, net_pay_minor, nssa_employer_minor, "
      "zimdef_minor) VALUES (?1, ?2, ?3, 'Employee', 50000, 50000, 2250, 47750, 5000, 150, 5150, 42600, 2250, 500)");
  const char* codes[] = {"6010", "6015", "2300", "2310", "2320", "2200", "2330"};
  // Goes into the entry and run ids, so each iteration writes new ones.
  std::uint64_t n = 0;
  for (auto _ : state) {
    check(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), raw);
    // These six take the business as their only parameter, so one loop can bind and read them all.
    for (sqlite3_stmt* read : {config, bands, employees, months, openings, exists}) {
      bind(read, 1, kBusiness);
      drain(read);
    }
    const std::string entryId = "bench-entry-" + std::to_string(n);
    bind(entry, 1, entryId);
    bind(entry, 2, kBusiness);
    check(sqlite3_step(entry), raw, SQLITE_DONE);
    sqlite3_reset(entry);
    for (const char* code : codes) {
      bind(account, 1, kBusiness);
      bind(account, 2, code);
      check(sqlite3_step(account), raw, SQLITE_ROW);
      // Copied into a string before the reset, because the pointer SQLite gives is not valid after
      // it.
      const std::string accountId = reinterpret_cast<const char*>(sqlite3_column_text(account, 0));
      sqlite3_reset(account);
      bind(line, 1, entryId + code);
      bind(line, 2, entryId);
      bind(line, 3, accountId);
      sqlite3_bind_int64(line, 4, 100);
      check(sqlite3_step(line), raw, SQLITE_DONE);
      sqlite3_reset(line);
    }
    const std::string runId = "bench-run-" + std::to_string(n);
    bind(run, 1, runId);
    bind(run, 2, kBusiness);
    bind(run, 3, entryId);
    check(sqlite3_step(run), raw, SQLITE_DONE);
    sqlite3_reset(run);
    for (int i = 0; i < kEmployees; ++i) {
      bind(slip, 1, runId + "-" + std::to_string(i));
      bind(slip, 2, runId);
      bind(slip, 3, db.lines[static_cast<std::size_t>(i)].employeeId);
      check(sqlite3_step(slip), raw, SQLITE_DONE);
      sqlite3_reset(slip);
    }
    check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
    ++n;
    state.PauseTiming();
    // The undo runs on the other connection, so it has to follow the COMMIT; while this one held
    // its write transaction, the deletes would meet a locked file.
    db.undoDecember();
    state.ResumeTiming();
  }
  // Statements go before the connection, since sqlite3_close refuses to close while any is still
  // open.
  for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
  sqlite3_close(raw);
  state.SetItemsProcessed(state.iterations() * kEmployees);
}
BENCHMARK(BM_PayrollPostDecemberBareSqlite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestro_bench_payroll
