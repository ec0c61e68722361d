// Working a bill of quantities as every read does: 5,000 items over 10 bills, 1,000 of them
// worked by formula from earlier items and 500 priced by a three-part rate build-up, loaded
// through the service and worked in full. Beside it, the plain SQL of the same rows on a bare
// sqlite3 connection to the same file; the target is within 3 times of it.
//
//   kestro-bench --benchmark_filter=WorkBoq
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "app/contracting/boq_pricing.h"
#include "app/contracting/boq_service.h"
#include "bench/bare_sqlite.h"
#include "bench/targets.h"
#include "tests/support/test_db.h"

namespace kestro_bench_boq {
namespace {

using namespace kestro;

// Builds one synthetic bill in a temporary database and times two ways of reading it. Apart from
// the business row, BoqDb writes through the service in the order header, resources, bills, lines,
// rate parts, deriving row ids from an index and a letter so later rows can name earlier ones
// without a query. Both benchmarks take that database from shared(), so they read the same rows
// and can be compared. Quantities and rates come from the loop index, which keeps the figures
// equal from run to run.
constexpr int kItems = 5000;
constexpr int kBills = 10;
constexpr int kBuildUps = 500;
constexpr int kPrices = 50;
const std::string kBoq = "bench-boq";

struct BoqDb {
  testing::TempDatabase temp;
  // Kept after construction because the timed read passes it to loadBoqData.
  contracting::BoqHeader header;

  BoqDb() {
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
      for (int p = 0; p < kPrices; ++p) {
        contracting::BoqResource r;
        r.id = bench::benchId(p, 'r');
        r.businessId = "biz";
        r.code = "RES-" + std::to_string(p);
        r.name = "Resource " + std::to_string(p);
        r.kind = p % 2 ? "labour" : "material";
        r.unit = "day";
        r.costMinor = 1000 + p * 37;
        boq.saveResource(r);
      }
      for (int b = 0; b < kBills; ++b) boq.insertBill({bench::benchId(b, 'b'), kBoq, b + 1, "BILL", false, b + 1});
      std::vector<contracting::BoqLine> lines;
      std::vector<std::string> ids;
      // kItems must divide evenly by kBills: with 5,003 items this would still be 500, and item
      // 5,000 would name bill 10, which is never inserted.
      const int perBill = kItems / kBills;
      for (int i = 0; i < kItems; ++i) {
        const int bill = i / perBill;
        const int inBill = i % perBill;
        contracting::BoqLine l;
        l.id = bench::benchId(i, 'l');
        l.boqId = kBoq;
        l.billId = bench::benchId(bill, 'b');
        // Items take odd sorts, leaving the even number after each free for a page line: item 39
        // of a bill sorts at 79, its page at 80, the next item at 81.
        l.sort = inBill * 2 + 1;
        l.kind = "item";
        l.text = "Item " + std::to_string(i) + " of the works, as described in the preambles";
        l.unit = "m2";
        // Item 4 is worked from items 3 and 2, item 9 from 8 and 7. Those always carry a plain
        // quantity and sit in the same bill, so formulas never chain.
        if (i % 5 == 4 && static_cast<int>(ids.size()) >= 2) {
          l.qtyFormula = "ROUNDUP({" + ids[ids.size() - 1] + "}*1.15+{" + ids[ids.size() - 2] + "},0)";
        } else {
          // Runs from 1000 to 90999; item 1 gets 8919.
          l.qtyMilli = 1000 + (i * 7919) % 90000;
        }
        l.rateMinor = 500 + (i * 31) % 20000;
        ids.push_back(l.id);
        lines.push_back(l);
        if (inBill % 40 == 39) {
          // The copy keeps the item's bill and text, so its quantity, formula and rate must be
          // cleared below. Its id stays out of ids, where position i has to remain item i.
          contracting::BoqLine page = l;
          page.id = bench::benchId(i, 'p');
          page.sort = inBill * 2 + 2;
          page.kind = "page";
          page.qtyFormula.reset();
          page.qtyMilli.reset();
          page.rateMinor.reset();
          lines.push_back(page);
        }
      }
      boq.insertLines(lines);
      int built = 0;
      // Picks items 1, 11, 21 up to 4,991, none of them a formula item. Both limits are reached
      // together, so raising kBuildUps alone adds nothing.
      for (int i = 1; i < kItems && built < kBuildUps; i += 10, ++built) {
        std::vector<contracting::BoqRatePart> parts;
        for (int k = 0; k < 3; ++k) {
          contracting::BoqRatePart p;
          // Multiplying by 4 leaves room for three parts per item without a clash: item 1 uses 4
          // to 6, item 11 uses 44 to 46.
          p.id = bench::benchId(i * 4 + k, 'q');
          p.boqId = kBoq;
          p.lineId = ids[i];
          p.sort = k + 1;
          p.description = "Part";
          p.kind = "labour";
          if (k < 2) {
            // The modulo keeps the index among the resources inserted above: item 1 draws on
            // resources 1 and 2.
            p.resourceId = bench::benchId((i + k) % kPrices, 'r');
            p.usageMilli = 250 + k * 100;
          } else {
            p.markupBp = 1500;
          }
          parts.push_back(p);
        }
        boq.replaceParts(ids[i], parts);
      }
    });
  }
};

BoqDb& shared() {
  // Built on the first call, which both benchmarks make before their timed loop, so filling the
  // database is never measured.
  static BoqDb db;
  return db;
}

// Baseline: the rows the bill is worked from, read as plain SQL on a bare connection, every
// column of every row read as it comes (texts as their bytes, numbers as numbers).
void BM_WorkBoq_Baseline_PlainSql(benchmark::State& state) {
  auto& db = shared();
  sqlite3* raw = nullptr;
  bench::sqliteOk(sqlite3_open_v2(db.temp.path().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), raw);
  std::vector<sqlite3_stmt*> prepared;
  for (const char* sql :
       {"SELECT * FROM boq WHERE id = ?1",
        "SELECT id, boq_id, number, title, provisional, sort FROM boq_bill WHERE boq_id = ?1 ORDER BY sort, number",
        "SELECT id, boq_id, bill_id, sort, kind, text, letter, unit, qty_milli, qty_formula, rate_minor, rate_from, "
        "provisional, tba, pc_of, pc_bp FROM boq_line WHERE boq_id = ?1 ORDER BY bill_id, sort",
        "SELECT id, boq_id, line_id, sort, resource_id, description, kind, usage_milli, cost_minor, markup_bp "
        "FROM boq_rate_part WHERE boq_id = ?1 ORDER BY line_id, sort",
        "SELECT id, boq_id, line_id, sort, times_milli, d1_milli, d2_milli, d3_milli, description, drawing, deduct, "
        "allowance_bp FROM boq_dimension WHERE boq_id = ?1 ORDER BY line_id, sort",
        "SELECT id, business_id, code, name, kind, unit, cost_minor, cost_set_on, active FROM boq_resource "
        "WHERE business_id = 'biz' AND active = 1 ORDER BY kind, code"}) {
    // Prepared once outside the loop, so the timing covers binding, stepping and reading but not
    // parsing SQL.
    sqlite3_stmt* s = nullptr;
    bench::sqliteOk(sqlite3_prepare_v2(raw, sql, -1, &s, nullptr), raw);
    prepared.push_back(s);
  }
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (sqlite3_stmt* s : prepared) {
      // The resource query has no parameter to bind. SQLITE_STATIC makes SQLite keep the pointer
      // instead of copying, which holds because kBoq outlives the statements.
      if (sqlite3_bind_parameter_count(s) > 0) sqlite3_bind_text(s, 1, kBoq.c_str(), -1, SQLITE_STATIC);
      while (sqlite3_step(s) == SQLITE_ROW) {
        for (int c = 0, n = sqlite3_column_count(s); c < n; ++c) {
          if (sqlite3_column_type(s, c) == SQLITE_TEXT) {
            sum += sqlite3_column_text(s, c)[0] + sqlite3_column_bytes(s, c);
          } else {
            // NULL columns also come here and add 0.
            sum += sqlite3_column_int64(s, c);
          }
        }
      }
      // A statement must be reset before the next iteration can bind it again.
      sqlite3_reset(s);
    }
    benchmark::DoNotOptimize(sum);
  }
  // sqlite3_close refuses to close a connection that still has unfinalized statements.
  for (sqlite3_stmt* s : prepared) sqlite3_finalize(s);
  sqlite3_close(raw);
}
BENCHMARK(BM_WorkBoq_Baseline_PlainSql)->Unit(benchmark::kMillisecond);

void BM_WorkBoq_5000Items(benchmark::State& state) {
  auto& db = shared();
  std::int64_t total = 0;
  for (auto _ : state) {
    const auto worked = contracting::workBoq(contracting::loadBoqData(db.temp.db(), db.header));
    total = worked.totalMinor;
    // Page lines must not count as items, or the 120 of them would make this 5,120.
    if (!worked.problems.empty() || worked.items != kItems) state.SkipWithError("the bill did not work out");
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_WorkBoq_5000Items)->Unit(benchmark::kMillisecond);
// The benchmarks are named by string, so renaming either function means changing it here too.
KESTRO_TIME_TARGET("BM_WorkBoq_5000Items", 0, "BM_WorkBoq_Baseline_PlainSql", 3);

}  // namespace
}  // namespace kestro_bench_boq
