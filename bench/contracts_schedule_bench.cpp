// The contracts schedule of a contractor with 50 live contracts on 2,000-item bills, each with 24
// certificates (the advance and 23 monthly certificates), every one invoiced on the employer's
// account, half of them paid, and their journals posted; with its ties to the ledger. Beside it,
// the plain SQL of the same rows (the contracts, their certificates, the sales and payments that
// invoice them, the employers and the ledger's sums) on a bare sqlite3 connection to the same
// file; the target is within 3 times of it. On the certificate basis the schedule reads neither
// the bills nor the measured lines, so the contracts share one bill and the certificates carry
// no lines. Each runs for two seconds, so the figure is the steady state.
//
//   kestro-bench --benchmark_filter=ContractsSchedule
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/contracting/contracts.h"
#include "app/contracting/contracts_schedule.h"
#include "app/contracting/valuations.h"
#include "app/data/core_repository.h"
#include "bench/bare_sqlite.h"
#include "bench/contract_bill.h"
#include "bench/targets.h"
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro_bench_contracts_schedule {
namespace {

using namespace kestro;

constexpr int kItems = 2000;
constexpr int kContracts = 50;
constexpr int kCertificates = 24;
const std::string kAsAt = "2026-12-31";

std::string monthEnd(int n) {
  const int y = 2025 + n / 12, m = n % 12 + 1;
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02d-28", y, m);
  return out;
}

struct ScheduleDb {
  testing::TempDatabase temp;

  ScheduleDb() {
    auto& db = temp.db();
    data::CoreRepository repos(db);
    testing::insertSampleShop(repos);
    data::Staff clerk;
    clerk.id = "clerk";
    clerk.businessId = "biz";
    clerk.name = "Rudo";
    clerk.pinHash = "x";
    repos.insertStaff(clerk);
    books::AccountingService(db).ensureChartOfAccounts("biz");
    db.transaction([&](data::DbHandle& tx) {
      bench::insertContractBill(tx, kItems);
      contracting::ContractsService contracts(tx);
      contracting::ValuationsService valuations(tx);
      books::AccountingService books(tx);
      for (int k = 0; k < kContracts; ++k) {
        const std::string customer = bench::benchId(k, 'e');
        tx.run("INSERT INTO customer (id, business_id, name) VALUES (?1, 'biz', ?2)",
               {customer, "Employer " + std::to_string(k)});
        contracting::Contract c = bench::contractOnBill(bench::benchId(k, 'k'));
        c.number = contracting::contractNumber(k + 1);
        c.customerId = customer;
        c.status = "on_site";
        c.advanceBp = 1000;
        c.advanceRecoveryBp = 1000;
        contracts.insert(c);
        std::int64_t gross = 0, retention = 0, advance = 0, net = 0;
        for (int n = 0; n < kCertificates; ++n) {
          contracting::Valuation v;
          v.id = bench::benchId(k * kCertificates + n, 'v');
          v.contractId = c.id;
          v.number = n + 1;
          v.kind = n == 0 ? "advance" : "interim";
          v.valuedTo = monthEnd(n);
          valuations.insertValuation(v, std::nullopt);
          const std::string saleId = bench::benchId(k * kCertificates + n, 's');
          std::int64_t due = 0;
          std::optional<books::JournalDraft> journal;
          if (n == 0) {
            v.releaseMinor = due = 100000000;
            journal = contracting::advanceJournal(v.valuedTo, "Advance", v.id, std::nullopt, due);
          } else {
            const std::int64_t g = 30000000 * n, r = g / 20, a = std::min<std::int64_t>(g / 10, 100000000);
            due = g - r - a - net;
            journal = contracting::certificateJournal(
                {v.valuedTo, "IPC", v.id, std::nullopt, "certificate", g - gross, r - retention, a - advance, due});
            gross = g;
            retention = r;
            advance = a;
            net = g - r - a;
            v.grossToDateMinor = gross;
            v.retentionToDateMinor = retention;
            v.advanceToDateMinor = advance;
            v.netToDateMinor = net;
          }
          tx.run("INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, "
                 "vat_total, grand_total, status, customer_id, fiscal_receipt_no) VALUES (?1, 'biz', 'branch', 'till', "
                 "'clerk', ?2, 'USD', ?3, 0, ?3, 'completed', ?4, ?5)",
                 {saleId, v.valuedTo + "T08:00:00.000Z", due, customer, saleId});
          if (n % 2 == 0) {
            tx.run("INSERT INTO payment (id, sale_id, method, amount, currency, amount_base) "
                   "VALUES (?1, ?2, 'bank', ?3, 'USD', ?3)",
                   {saleId + "p", saleId, due});
          }
          v.status = "certified";
          v.certifiedOn = v.valuedTo;
          v.saleId = saleId;
          v.dueMinor = due;
          v.vatMinor = 0;
          if (journal) v.entryId = books.post(*journal, "biz", std::string("clerk"));
          valuations.updateValuation(v);
        }
      }
    });
  }
};

ScheduleDb& shared() {
  static ScheduleDb db;
  return db;
}

// Baseline: the rows the schedule is made of, read as plain SQL on a bare connection.
void BM_ContractsSchedule_Baseline_PlainSql(benchmark::State& state) {
  auto& db = shared();
  bench::runBareStatements(
      state, db.temp.path(),
      {"SELECT * FROM contract WHERE business_id = 'biz' ORDER BY number DESC",
       "SELECT v.* FROM valuation v JOIN contract c ON c.id = v.contract_id WHERE c.business_id = 'biz' "
       "ORDER BY v.contract_id, v.number",
       "SELECT s.* FROM sale s JOIN valuation v ON v.sale_id = s.id",
       "SELECT p.* FROM payment p JOIN valuation v ON v.sale_id = p.sale_id",
       "SELECT * FROM customer WHERE business_id = 'biz'",
       "SELECT a.code, SUM(l.debit), SUM(l.credit) FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id "
       "JOIN account a ON a.id = l.account_id WHERE e.business_id = 'biz' AND e.date <= '2026-12-31' GROUP BY a.code"},
      true);
}
BENCHMARK(BM_ContractsSchedule_Baseline_PlainSql)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The schedule as the reports screen and the Glance read it, read once outside the timing to see
// that it holds every contract and that its ties agree.
void BM_ContractsSchedule_50Contracts(benchmark::State& state) {
  auto& db = shared();
  const auto once = contracting::contractsSchedule(db.temp.db(), "biz", kAsAt);
  bool agrees = once.rows.size() == kContracts && once.rows.front().interims.size() == kCertificates - 1;
  for (const auto& t : once.ties) agrees = agrees && t.differenceMinor == 0 && (t.reportMinor != 0 || t.account == "1135");
  if (!agrees) state.SkipWithError("the schedule was not read, or its ties do not agree");
  for (auto _ : state) {
    auto s = contracting::contractsSchedule(db.temp.db(), "biz", kAsAt);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ContractsSchedule_50Contracts)->Unit(benchmark::kMillisecond)->MinTime(2.0);
KESTRO_TIME_TARGET("BM_ContractsSchedule_50Contracts", 0, "BM_ContractsSchedule_Baseline_PlainSql", 3);

}  // namespace
}  // namespace kestro_bench_contracts_schedule
