// A contract's job cost report as the Job Costs screen reads it: a 3,000-item bill with a year of
// costs (a site register every working day of eight lines, stock issued twice a week, monthly
// subcontract payments), worked through `jobCostReport`. Beside it, the plain SQL of the same
// rows on a bare sqlite3 connection to the same file; the target is within 3 times of it.
//
//   kestro-bench --benchmark_filter=JobCostReport
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/contracting/contracts.h"
#include "app/plant/job_costing.h"
#include "bench/bare_sqlite.h"
#include "bench/contract_bill.h"
#include "bench/targets.h"
#include "tests/support/test_db.h"

namespace kestro_bench_job_costing {
namespace {

using namespace kestro;

// The figure is also written into the benchmark's name below, `AYearOn3000Items`, so a change here
// needs the name and its target changed as well.
constexpr int kItems = 3000;
// The baseline's SQL spells this id out as 'bench-contract'; the two must stay the same or the
// plain queries read no contract rows.
const std::string kContract = "bench-contract";

// Turns a day counted from 0 into a date of 2025, a year of 365 days, by taking off whole months
// while they fit. Day 59 loses 31 and then 28, which leaves month 2 and day 0, written 2025-03-01.
// `d` must lie from 0 to 364, since the table of lengths ends with December.
std::string dayOfYear(int d) {
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (d >= lengths[month]) d -= lengths[month++];
  char out[32];
  std::snprintf(out, sizeof out, "2025-%02d-%02d", month + 1, d + 1);
  return out;
}

// A temporary database filled once by its constructor. The report reads it through `temp.db()` and
// the baseline through `temp.path()`, so both work on the same rows.
struct JobDb {
  testing::TempDatabase temp;

  JobDb() {
    auto& db = temp.db();
    db.run("INSERT INTO business (id, name, created_at) VALUES ('biz', 'Bench', '2025-01-01T00:00:00.000Z')");
    // One transaction holds the whole year, so the many inserts share a single commit.
    db.transaction([&](data::DbHandle& tx) {
      // The bill goes in first, as the contract is made on it and the costs after it name the
      // contract.
      bench::insertContractBill(tx, kItems);
      contracting::ContractsService contracts(tx);
      contracting::Contract c = bench::contractOnBill(kContract);
      c.status = "on_site";
      contracts.insert(c);
      plant::JobsService jobs(tx);
      int issue = 0;
      for (int d = 0; d < 365; ++d) {
        const std::string day = dayOfYear(d);
        // Weeks are counted from 1 January, not from a calendar Monday. 365 days are 52 weeks and
        // one day, which gives 261 working days and 2,088 register lines.
        if (d % 7 >= 5) continue;  // the week's two days off
        plant::SiteDay sd{bench::benchId(d, 'd'), "biz", kContract, day, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt, std::nullopt};
        std::vector<plant::SiteDayLine> lines;
        for (int n = 0; n < 8; ++n) {
          plant::SiteDayLine l;
          // Eight numbers are set aside for each day: day 0 takes 0 to 7, day 1 takes 8 to 15, so
          // no two lines share an id.
          l.id = bench::benchId(d * 8 + n, 'e');
          l.dayId = sd.id;
          l.casualName = "Worker " + std::to_string(n);
          // Moves one bill on with each line and each day, always within 1 to 10. Day 4 writes to
          // bills 5 to 10 and then 1 and 2.
          l.billNo = 1 + (d + n) % 10;
          // 80 tenths are 8 hours, and 8 hours at 250 make the 2000 set as the cost; change one
          // and the others must follow.
          l.hoursTenths = 80;
          l.rateMinor = 250;
          l.costMinor = 2000;
          lines.push_back(l);
        }
        jobs.saveSiteDay(sd, lines, std::nullopt);
        // Both are working days, so the `continue` above never drops an issue: 52 weeks give 104
        // issues and 312 issue lines.
        if (d % 7 == 1 || d % 7 == 3) {
          plant::StockIssue i;
          i.id = bench::benchId(issue, 'i');
          i.businessId = "biz";
          i.number = "IS-" + std::to_string(100000 + issue);
          i.contractId = kContract;
          i.billNo = 1 + issue % 10;
          i.issuedOn = day;
          std::vector<plant::StockIssueLine> il;
          for (int n = 0; n < 3; ++n) {
            il.push_back({bench::benchId(issue * 3 + n, 'j'), i.id, "product", 1000, 5000, std::nullopt});
          }
          jobs.insertIssue(i, il, std::nullopt);
          // Counts issues rather than days, so the ids, the numbers and the turn through the ten
          // bills run on without gaps.
          ++issue;
        }
      }
      // The supplier row is there before the subcontract that names it.
      tx.run("INSERT INTO supplier (id, business_id, name, active) VALUES ('sup', 'biz', 'Subbie', 1)");
      contracting::Subcontract sc;
      sc.id = "sub";
      sc.contractId = kContract;
      sc.supplierId = "sup";
      sc.title = "Roofing";
      sc.billNumbers = {3, 4};
      // The twelve payments below come to 24,000,000, which stays under this sum.
      sc.sumMinor = 50000000;
      contracts.saveSubcontract(sc, std::nullopt);
      for (int m = 0; m < 12; ++m) {
        contracting::SubcontractPayment pay;
        pay.id = bench::benchId(m, 'p');
        pay.subcontractId = sc.id;
        pay.number = m + 1;
        // Every 30 days, from day 25 (26 January) to day 355 (22 December), which keeps within
        // what `dayOfYear` takes.
        pay.paidOn = dayOfYear(m * 30 + 25);
        pay.grossMinor = 2000000;
        pay.netMinor = 2000000;
        pay.paidFrom = "bank";
        pay.entryId = "entry";
        contracts.insertSubcontractPayment(pay);
      }
    });
  }
};

// Built on the first call and kept for the whole run. Both benchmarks call it before their timing
// starts, so filling the database is in neither figure.
JobDb& shared() {
  static JobDb db;
  return db;
}

// Baseline: the rows the report is worked from, read as plain SQL on a bare connection, every
// column of every row read as it comes.
void BM_JobCostReport_Baseline_PlainSql(benchmark::State& state) {
  auto& db = shared();
  bench::runBareStatements(
      state, db.temp.path(),
      {"SELECT * FROM contract WHERE id = 'bench-contract'", "SELECT * FROM boq WHERE id = 'bench-boq'",
       "SELECT * FROM boq_bill WHERE boq_id = 'bench-boq' ORDER BY sort",
       "SELECT * FROM boq_line WHERE boq_id = 'bench-boq' ORDER BY bill_id, sort",
       "SELECT * FROM boq_rate_part WHERE boq_id = 'bench-boq'",
       "SELECT * FROM stock_issue WHERE business_id = 'biz' ORDER BY issued_on",
       "SELECT l.* FROM stock_issue_line l JOIN stock_issue s ON s.id = l.issue_id WHERE s.business_id = 'biz'",
       "SELECT * FROM site_day WHERE business_id = 'biz' ORDER BY day",
       "SELECT l.* FROM site_day_line l JOIN site_day d ON d.id = l.day_id WHERE d.business_id = 'biz'",
       "SELECT * FROM subcontract WHERE contract_id = 'bench-contract'",
       "SELECT p.* FROM subcontract_payment p JOIN subcontract s ON s.id = p.subcontract_id WHERE s.contract_id = "
       "'bench-contract' ORDER BY p.paid_on",
       "SELECT * FROM variation WHERE contract_id = 'bench-contract'",
       "SELECT * FROM valuation WHERE contract_id = 'bench-contract'"},
      true);
}
// Registered ahead of the report on purpose: the reporter compares a run with a baseline it has
// already seen, and without one it marks the target as missed.
BENCHMARK(BM_JobCostReport_Baseline_PlainSql)->Unit(benchmark::kMillisecond);

void BM_JobCostReport_AYearOn3000Items(benchmark::State& state) {
  auto& db = shared();
  for (auto _ : state) {
    // Both dates are the last day of the year, so no cost was written after them.
    const auto r = plant::jobCostReport(db.temp.db(), "biz", kContract, "2025-12-31", "2025-12-31");
    // Ten rows, one for each bill number the costs were spread over. Any other answer is reported
    // as an error, which makes the program exit with 1 instead of giving a time for a wrong
    // report.
    if (!r || r->report.rows.size() != 10) state.SkipWithError("the report was not worked");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_JobCostReport_AYearOn3000Items)->Unit(benchmark::kMillisecond);
// The 0 means no limit in milliseconds; only the ratio of 3 to the baseline is judged. Both names
// must match the functions' names exactly.
KESTRO_TIME_TARGET("BM_JobCostReport_AYearOn3000Items", 0, "BM_JobCostReport_Baseline_PlainSql", 3);

}  // namespace
}  // namespace kestro_bench_job_costing
