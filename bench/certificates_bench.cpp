// A contract's certificates as its panel reads them: 24 certificates (23 certified, one draft)
// on a 2,000-item bill, each measuring every item, worked into their figures and written as the
// text a page receives. Beside it, the plain
// SQL of the same rows on a bare sqlite3 connection to the same file; the target is within 3
// times of it. The panel the contract screen shows is measured beside them. Each runs for two
// seconds, so the figure is the steady state rather than the first call, which also warms the
// file's pages and the heap.
//
//   kestro-bench --benchmark_filter='CertificateDetail|CertificatesPanel'
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/contracting/boq_service.h"
#include "app/contracting/contracts.h"
#include "app/contracting/ui/certificates_panel.h"
#include "app/contracting/ui/valuation_actions.h"
#include "app/contracting/valuations.h"
#include "bench/bare_sqlite.h"
#include "bench/contract_bill.h"
#include "bench/targets.h"
#include "tests/support/test_db.h"

namespace kestro_bench_certificates {
namespace {

using namespace kestro;

constexpr int kItems = 2000;
constexpr int kCertificates = 24;
const std::string kContract = "bench-contract";

struct CertificateDb {
  testing::TempDatabase temp;

  CertificateDb() {
    auto& db = temp.db();
    db.run("INSERT INTO business (id, name, created_at) VALUES ('biz', 'Bench', '2025-01-01T00:00:00.000Z')");
    db.transaction([&](data::DbHandle& tx) {
      bench::insertContractBill(tx, kItems);
      contracting::Contract c = bench::contractOnBill(kContract);
      contracting::ContractsService(tx).insert(c);
      contracting::ValuationsService valuations(tx);
      for (int n = 0; n < kCertificates; ++n) {
        contracting::Valuation v;
        v.id = bench::benchId(n, 'v');
        v.contractId = kContract;
        v.number = n + 1;
        v.valuedTo = "2025-03-31";
        valuations.insertValuation(v, std::nullopt);
        if (n + 1 < kCertificates) {
          v.status = "certified";
          v.grossToDateMinor = 1000000 * (n + 1);
          v.retentionToDateMinor = 100000 * (n + 1);
          v.advanceToDateMinor = 0;
          v.netToDateMinor = 900000 * (n + 1);
          v.dueMinor = 900000;
          v.vatMinor = 0;
          valuations.updateValuation(v);
        }
        std::vector<contracting::ValuationLine> done;
        for (int i = 0; i < kItems; ++i) {
          done.push_back({v.id, bench::benchId(i, 'l'), std::nullopt, std::nullopt, 400 * (n + 1)});
        }
        valuations.replaceValuationLines(v.id, done);
      }
    });
  }
};

CertificateDb& shared() {
  static CertificateDb db;
  return db;
}

// Baseline: the rows the panel is made of, read as plain SQL on a bare connection.
void BM_CertificateDetail_Baseline_PlainSql(benchmark::State& state) {
  auto& db = shared();
  bench::runBareStatements(
      state, db.temp.path(),
      {"SELECT * FROM contract WHERE id = 'bench-contract'",
       "SELECT * FROM valuation WHERE contract_id = 'bench-contract' ORDER BY number",
       "SELECT l.* FROM valuation_line l JOIN valuation v ON v.id = l.valuation_id WHERE v.contract_id = "
       "'bench-contract'",
       "SELECT * FROM boq WHERE id = 'bench-boq'", "SELECT * FROM boq_line WHERE boq_id = 'bench-boq' ORDER BY sort",
       "SELECT * FROM boq_revision WHERE id = 'bench-rev'"},
      true);
}
BENCHMARK(BM_CertificateDetail_Baseline_PlainSql)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The read as a page makes it: the answer's text, which the page's reply carries unchanged.
// Read back once, outside the timing, to see that it holds every certificate and item.
void BM_CertificateDetail_24Certificates(benchmark::State& state) {
  auto& db = shared();
  const contracting::BusinessTerms terms;
  const std::string onceText = contracting::certificateDetailText(db.temp.db(), "biz", kContract, terms, "2025-04-01");
  state.counters["answerBytes"] = static_cast<double>(onceText.size());
  const nlohmann::json once = nlohmann::json::parse(onceText);
  if (once.is_null() || once["certificates"].size() != kCertificates ||
      once["certificates"][0]["figures"]["items"].size() != kItems) {
    state.SkipWithError("the certificates were not read");
  }
  for (auto _ : state) {
    std::string text = contracting::certificateDetailText(db.temp.db(), "biz", kContract, terms, "2025-04-01");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_CertificateDetail_24Certificates)->Unit(benchmark::kMillisecond)->MinTime(2.0);
KESTRO_TIME_TARGET("BM_CertificateDetail_24Certificates", 0, "BM_CertificateDetail_Baseline_PlainSql", 3);


// What a C++ caller of the action pays (the store reads the text back into values). No target:
// pages take the text.
void BM_CertificateDetail_ReadAsValues(benchmark::State& state) {
  auto& db = shared();
  for (auto _ : state) {
    const nlohmann::json d =
        nlohmann::json::parse(contracting::certificateDetailText(db.temp.db(), "biz", kContract, {}, "2025-04-01"));
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_CertificateDetail_ReadAsValues)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// What the contract screen reads for its certificates panel: every certificate's row, and the
// draft open in its editor with all 2,000 items measured and worked into its figures.
void BM_CertificatesPanel_24Certificates(benchmark::State& state) {
  auto& db = shared();
  const contracting::BusinessTerms terms;
  const auto contract = contracting::ContractsService(db.temp.db()).get(kContract);
  const nlohmann::json args = {{"forms", {{"cert", {{"id", bench::benchId(kCertificates - 1, 'v')}}}}}};
  for (auto _ : state) {
    const nlohmann::json p = contracting::certificatesPanel({db.temp.db(), *contract, terms, 0, 0, true, "2025-04-01"}, args);
    if (p["rows"].size() != kCertificates || p["editor"]["rows"].size() != kItems) {
      state.SkipWithError("the panel was not read");
    }
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_CertificatesPanel_24Certificates)->Unit(benchmark::kMillisecond)->MinTime(2.0);
KESTRO_TIME_TARGET("BM_CertificatesPanel_24Certificates", 0, "BM_CertificateDetail_Baseline_PlainSql", 3);

}  // namespace
}  // namespace kestro_bench_certificates
