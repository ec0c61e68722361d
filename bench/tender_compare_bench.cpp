// Comparing three tenderers' priced copies of a 5,000-item bill as the bill's editor and the
// comparison print do: their tenders and rates read through the service and compared item by item
// against the bill as worked. Beside it, the plain SQL of the same rates on a bare sqlite3
// connection to the same file; the target is within 3 times of it. The bill is worked once before
// either runs: working it is the bills of quantities' own benchmark.
//
//   kestro-bench --benchmark_filter=CompareTenders
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "app/contracting/boq_pricing.h"
#include "app/contracting/boq_service.h"
#include "app/contracting/boq_tenders.h"
#include "bench/bare_sqlite.h"
#include "bench/targets.h"
#include "tests/support/test_db.h"

namespace kestro_bench_tenders {
namespace {

using namespace kestro;

constexpr int kItems = 5000;
constexpr int kTenders = 3;
const std::string kBoq = "bench-tender-boq";

struct TenderDb {
  testing::TempDatabase temp;
  contracting::BoqHeader header;

  TenderDb() {
    auto& db = temp.db();
    db.run("INSERT INTO business (id, name, created_at) VALUES ('biz', 'Bench', '2025-01-01T00:00:00.000Z')");
    db.transaction([&](data::DbHandle& tx) {
      contracting::BoqService boq(tx);
      header.id = kBoq;
      header.businessId = "biz";
      header.number = "BOQ-000001";
      header.title = "Clinic";
      header.sectionNo = 4;
      header.createdAt = "2025-01-01T00:00:00.000Z";
      boq.insert(header);
      boq.insertBill({"bench-bill", kBoq, 1, "BILL", false, 1});
      std::vector<contracting::BoqLine> lines;
      for (int i = 0; i < kItems; ++i) {
        contracting::BoqLine l;
        l.id = bench::benchId(i, 'l');
        l.boqId = kBoq;
        l.billId = "bench-bill";
        l.sort = i + 1;
        l.kind = i % 40 == 39 ? "page" : "item";
        l.text = "Item " + std::to_string(i) + " of the works, as described in the preambles";
        l.unit = "m2";
        l.qtyMilli = 1000 + (i * 7919) % 90000;
        lines.push_back(l);
      }
      boq.insertLines(lines);
      contracting::BoqTenderService tenders(tx);
      for (int t = 0; t < kTenders; ++t) {
        contracting::BoqTender tender;
        tender.id = bench::benchId(t, 't');
        tender.boqId = kBoq;
        tender.tenderer = "Tenderer " + std::to_string(t);
        tender.receivedOn = "2025-01-02";
        tender.createdAt = "2025-01-02T00:00:0" + std::to_string(t) + ".000Z";
        std::vector<contracting::BoqTenderRate> rates;
        for (int i = 0; i < kItems; ++i) {
          if (i % 40 == 39) continue;
          const std::int64_t rate = 500 + (i * 31 + t * 977) % 20000;
          rates.push_back({tender.id, bench::benchId(i, 'l'), rate, (1000 + (i * 7919) % 90000) * rate / 1000 + t});
        }
        tenders.insertTender(tender, std::nullopt, rates);
      }
    });
  }
};

TenderDb& shared() {
  static TenderDb db;
  return db;
}

// Baseline: the tenders' rates read as plain SQL on a bare connection, every column as it comes.
void BM_CompareTenders_Baseline_PlainSql(benchmark::State& state) {
  auto& db = shared();
  sqlite3* raw = nullptr;
  bench::sqliteOk(sqlite3_open_v2(db.temp.path().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), raw);
  sqlite3_stmt* s = nullptr;
  bench::sqliteOk(sqlite3_prepare_v2(raw,
                                     "SELECT tr.tender_id, tr.line_id, tr.rate_minor, tr.stated_amount_minor FROM "
                                     "boq_tender_rate tr JOIN boq_tender t ON t.id = tr.tender_id WHERE t.boq_id = ?1",
                                     -1, &s, nullptr),
                  raw);
  for (auto _ : state) {
    std::int64_t sum = 0;
    sqlite3_bind_text(s, 1, kBoq.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(s) == SQLITE_ROW) {
      sum += sqlite3_column_text(s, 0)[0] + sqlite3_column_bytes(s, 1) + sqlite3_column_int64(s, 2) +
             sqlite3_column_int64(s, 3);
    }
    sqlite3_reset(s);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(s);
  sqlite3_close(raw);
}
BENCHMARK(BM_CompareTenders_Baseline_PlainSql)->Unit(benchmark::kMillisecond);

void BM_CompareTenders_3On5000Items(benchmark::State& state) {
  auto& db = shared();
  const auto worked = contracting::workBoq(contracting::loadBoqData(db.temp.db(), db.header));
  for (auto _ : state) {
    contracting::BoqTenderService tenders(db.temp.db());
    const auto comparison = contracting::compareTenders(worked, tenders.tenders(kBoq), tenders.tenderRates(kBoq));
    if (comparison.standings.size() != kTenders || comparison.standings[0].notPriced != 0) {
      state.SkipWithError("the tenders did not compare");
    }
    benchmark::DoNotOptimize(comparison.standings[0].correctedMinor);
  }
}
BENCHMARK(BM_CompareTenders_3On5000Items)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_CompareTenders_3On5000Items", 0, "BM_CompareTenders_Baseline_PlainSql", 3);

}  // namespace
}  // namespace kestro_bench_tenders
