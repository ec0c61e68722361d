// One contract's detail as the contract page reads it: a contract on a 2,000-item bill with 200
// variations of three lines each, its cover, 20 subcontracts with their payments and 100
// suppliers' clearances, read through the service and turned into the page's record. Beside
// it, the plain SQL of the same rows on a bare sqlite3 connection to the same file; the target
// is within 3 times of it.
//
//   kestro-bench --benchmark_filter=ContractDetail
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/contracting/boq_service.h"
#include "app/contracting/contracts.h"
#include "app/contracting/ui/contract_actions.h"
#include "bench/bare_sqlite.h"
#include "bench/contract_bill.h"
#include "bench/targets.h"
#include "tests/support/test_db.h"

namespace kestro_bench_contracts {
namespace {

using namespace kestro;

// Compares reading one large contract through the service, as JSON, with running plain SQL over
// the same rows. Both benchmarks get their data from shared(), which builds a ContractDb at its
// first call, before a timed loop starts, and keeps it until the process ends. The service
// benchmark reads through the database object, while the baseline is given the path of the same
// file. The target then ties the two together by their names.
constexpr int kItems = 2000;
constexpr int kVariations = 200;
constexpr int kSubcontracts = 20;
constexpr int kSuppliers = 100;
// The baseline's SQL spells this id out, so a change here needs the same change there; otherwise
// the baseline finds no contract rows and the ratio means nothing.
const std::string kContract = "bench-contract";

struct ContractDb {
  testing::TempDatabase temp;

  // Rows go in with parents ahead of children: bill and revision, contract, covers, variations
  // with their lines, then suppliers ahead of the subcontracts that name them. Each kind passes
  // its own letter to benchId, so its counter can start again at 0.
  ContractDb() {
    auto& db = temp.db();
    db.run("INSERT INTO business (id, name, created_at) VALUES ('biz', 'Bench', '2025-01-01T00:00:00.000Z')");
    db.transaction([&](data::DbHandle& tx) {
      bench::insertContractBill(tx, kItems);
      contracting::ContractsService contracts(tx);
      contracting::Contract c = bench::contractOnBill(kContract);
      c.completionDueOn = "2026-09-30";
      contracts.insert(c);
      for (int k = 0; k < 4; ++k) {
        contracts.saveCover({bench::benchId(k, 'k'), kContract, k % 2 ? "insurance" : "performance_guarantee",
                             "Cover " + std::to_string(k), std::string("CBZ"), std::nullopt, 100000,
                             std::string("2026-12-31")});
      }
      for (int v = 0; v < kVariations; ++v) {
        contracting::Variation var;
        var.id = bench::benchId(v, 'v');
        var.contractId = kContract;
        var.number = v + 1;
        var.title = "Variation " + std::to_string(v);
        // v % 3 is 0 for 67 of the 200 variations (0, 3, up to 198), which are proposed; the other
        // 133 are approved.
        var.status = v % 3 ? "approved" : "proposed";
        contracts.insertVariation(var, std::nullopt);
        std::vector<contracting::VariationLine> vl;
        for (int n = 0; n < 3; ++n) {
          // Variation v takes items 7v to 7v + 2, so no two variations share an item. The last,
          // 199, takes 1393 to 1395, and the remainder only starts to matter on a bill of fewer
          // than 1,396 items.
          vl.push_back({bench::benchId(v * 3 + n, 'w'), var.id, n + 1, "bill",
                        bench::benchId((v * 7 + n) % kItems, 'l'), "Line", std::string("m2"), 1000 * (n + 1), 4850});
        }
        contracts.replaceVariationLines(var.id, vl);
      }
      for (int s = 0; s < kSuppliers; ++s) {
        tx.run(
            "INSERT INTO supplier (id, business_id, name, active, clearance_to) VALUES (?1, 'biz', ?2, 1, "
            "'2026-12-31')",
            {bench::benchId(s, 's'), "Supplier " + std::to_string(s)});
      }
      for (int s = 0; s < kSubcontracts; ++s) {
        contracting::Subcontract sc;
        sc.id = bench::benchId(s, 'c');
        sc.contractId = kContract;
        sc.number = s + 1;
        // Subcontract s goes to supplier s, so kSubcontracts must not exceed kSuppliers. The other
        // 80 suppliers have no subcontract.
        sc.supplierId = bench::benchId(s, 's');
        sc.title = "Work";
        sc.billNumbers = {1, 2};
        sc.sumMinor = 1000000;
        contracts.saveSubcontract(sc, std::nullopt);
        for (int p = 0; p < 3; ++p) {
          contracting::SubcontractPayment pay;
          pay.id = bench::benchId(s * 3 + p, 'p');
          pay.subcontractId = sc.id;
          pay.number = p + 1;
          // Gives 2026-03-01 to 2026-03-03, all before the 2026-03-05 the benchmark asks for. The
          // fixed "0" keeps the date well formed for up to nine payments.
          pay.paidOn = "2026-03-0" + std::to_string(p + 1);
          // Three payments come to 600,000, inside the subcontract's sum of 1,000,000.
          pay.grossMinor = 200000;
          pay.netMinor = 200000;
          pay.paidFrom = "bank";
          pay.entryId = "entry";
          contracts.insertSubcontractPayment(pay);
        }
      }
    });
  }
};

ContractDb& shared() {
  static ContractDb db;
  return db;
}

// Baseline: the rows the detail is made of, read as plain SQL on a bare connection, every column
// of every row read as it comes.
void BM_ContractDetail_Baseline_PlainSql(benchmark::State& state) {
  // Called before the path is used, so the file is already filled when the statements run on it.
  auto& db = shared();
  bench::runBareStatements(
      state, db.temp.path(),
      {"SELECT * FROM contract WHERE id = 'bench-contract'",
       "SELECT * FROM contract_cover WHERE contract_id = 'bench-contract' ORDER BY expires_on",
       "SELECT * FROM variation WHERE contract_id = 'bench-contract' ORDER BY number",
       "SELECT l.* FROM variation_line l JOIN variation v ON v.id = l.variation_id WHERE v.contract_id = "
       "'bench-contract' ORDER BY l.variation_id, l.sort",
       "SELECT * FROM subcontract WHERE contract_id = 'bench-contract' ORDER BY number",
       "SELECT p.* FROM subcontract_payment p JOIN subcontract s ON s.id = p.subcontract_id WHERE s.contract_id = "
       "'bench-contract' ORDER BY p.paid_on, p.number",
       "SELECT * FROM supplier WHERE business_id = 'biz' AND active = 1 ORDER BY name",
       "SELECT * FROM boq WHERE id = 'bench-boq'", "SELECT * FROM boq_revision WHERE id = 'bench-rev'"},
      true);
}
BENCHMARK(BM_ContractDetail_Baseline_PlainSql)->Unit(benchmark::kMillisecond);

void BM_ContractDetail_200Variations(benchmark::State& state) {
  auto& db = shared();
  for (auto _ : state) {
    const nlohmann::json d = contracting::contractDetailJson(db.temp.db(), "biz", kContract, "2026-03-05");
    // The null test has to come first: d is const, and a const json that is null may not be
    // indexed by key. The count guards against timing a contract that came back without its
    // variations.
    if (d.is_null() || d["variations"].size() != kVariations) state.SkipWithError("the contract was not read");
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_ContractDetail_200Variations)->Unit(benchmark::kMillisecond);
// The names are plain strings and must match the two functions registered above. The limit is the
// ratio of 3; the 0 sits where a limit in milliseconds would go.
KESTRO_TIME_TARGET("BM_ContractDetail_200Variations", 0, "BM_ContractDetail_Baseline_PlainSql", 3);

}  // namespace
}  // namespace kestro_bench_contracts
