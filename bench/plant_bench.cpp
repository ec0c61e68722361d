// Five years of a yard: 500 items (400 machines, 100 counted), 30,000 dispatch notes of three
// lines each, nearly all of them back. The register as the Equipment screen reads it, against the
// plain SQL of the same rows on a bare connection (within 3 times); and the clash rule for a
// counted item booked to 2100, against the same item booked for a week (within 2 times).
//
// A keystroke in the screen's search, against the register's read.
//
// A month's utilisation of the yard, against the plain SQL of the rows it reads (within 3 times).
//
//   kestro-bench --benchmark_filter='EquipmentRegister|EquipmentSearch|BookingConflict|DispatchScreen|PlantUtilisation'
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/data/core_repository_records.h"
#include "app/plant/equipment.h"
#include "app/plant/equipment_writes.h"
#include "app/plant/plant_outputs.h"
#include "app/plant/ui/dispatch_screen.h"
#include "app/plant/ui/equipment_screen.h"
#include "app/state/state.h"
#include "bench/bare_sqlite.h"
#include "bench/targets.h"
#include "bench/yard_history.h"
#include "tests/support/test_db.h"

namespace kestro_bench_plant {
namespace {

using namespace kestro;

constexpr int kItems = bench::kYardItems;
// Items numbered below this are the counted ones and the rest are single machines, so the index
// alone decides an item's kind.
constexpr int kCounted = bench::kYardCounted;
constexpr int kNotes = bench::kYardNotes;
constexpr int kLinesPerNote = bench::kYardLinesPerNote;

std::string day(int n) { return bench::yardDay(n); }

struct YardDb {
  testing::TempDatabase temp;

  YardDb() {
    auto& db = temp.db();
    db.run("INSERT INTO business (id, name, created_at) VALUES ('biz', 'Bench', '2021-01-01T00:00:00.000Z')");
    // The items and their movements go in as one transaction, so the yard is there whole or not at
    // all, and the seeding avoids a commit for each row.
    db.transaction([&](data::DbHandle& tx) {
      plant::EquipmentService svc(tx);
      for (int i = 0; i < kItems; ++i) {
        plant::Equipment e;
        e.id = bench::benchId(i, 'e');
        e.businessId = "biz";
        const bool counted = i < kCounted;
        // The index gives SC-1000 for item 0 and, with 100 counted items, EX-1100 for item 100.
        // The search benchmark's texts depend on these numbers.
        e.fleetNo = (counted ? "SC-" : "EX-") + std::to_string(1000 + i);
        e.name = counted ? "Scaffold tube" : "Excavator, 20 t";
        e.kind = counted ? "counted" : "serial";
        e.qtyOwned = counted ? 5000 : 1;
        // Only machines carry a meter. Readings are in tenths of an hour but the service interval
        // is in whole hours: item 499 reads 50,499 against a last service at 49,000, which is
        // 149.9 hours run of the 250 allowed.
        if (!counted) {
          e.hoursTenths = 50000 + i;
          e.serviceEveryHours = 250;
          e.lastServiceTenths = 49000;
        }
        svc.insert(e);
      }
      bench::writeYardMovements(tx, false);
    });
  }
};

// Built on the first call and kept until the program ends. Callers ask for it before their timed
// loop, so the cost of seeding falls outside the figures. Benchmarks that use it must leave the
// rows as they found them, since later ones read the same yard.
YardDb& shared() {
  static YardDb db;
  return db;
}

// The date is written in rather than taken from the clock, so the register is asked for the same
// day on each run.
const plant::PlantScope kScope{"biz", std::nullopt, std::nullopt, "2026-03-05"};

// It is given the database's path and not its open handle, so the statements run on a connection
// of their own over the same file.
void BM_EquipmentRegister_Baseline_PlainSql(benchmark::State& state) {
  auto& db = shared();
  bench::runBareStatements(
      state, db.temp.path(),
      {"SELECT * FROM equipment WHERE business_id = 'biz' ORDER BY fleet_no",
       "SELECT * FROM dispatch_note WHERE business_id = 'biz' ORDER BY out_at DESC, number DESC",
       "SELECT l.* FROM dispatch_line l JOIN dispatch_note n ON n.id = l.dispatch_id WHERE n.business_id = 'biz' "
       "ORDER BY l.sort",
       "SELECT r.* FROM return_line r JOIN return_note n ON n.id = r.return_id WHERE n.business_id = 'biz'",
       "SELECT * FROM equipment_loss WHERE business_id = 'biz'",
       "SELECT * FROM return_note WHERE business_id = 'biz' ORDER BY back_at DESC"},
      true);
}
BENCHMARK(BM_EquipmentRegister_Baseline_PlainSql)->Unit(benchmark::kMillisecond);

void BM_EquipmentRegister_FiveYears(benchmark::State& state) {
  auto& db = shared();
  for (auto _ : state) {
    const plant::EquipmentRegisterView v = plant::equipmentRegister(db.temp.db(), kScope);
    // A read that came back short would look fast, so the counts are checked: one row for each
    // item, and 30,000 notes of three lines make 90,000 lines.
    if (v.rows.size() != kItems || v.movements.lines.size() != kNotes * kLinesPerNote) {
      state.SkipWithError("the register was not read");
    }
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_EquipmentRegister_FiveYears)->Unit(benchmark::kMillisecond);
// Both benchmarks are named by strings here, so renaming either function means changing its string
// too.
KESTRO_TIME_TARGET("BM_EquipmentRegister_FiveYears", 0, "BM_EquipmentRegister_Baseline_PlainSql", 3);

// A return counts for June when the goods came back on or after the 1st and went out on or before
// the 30th, so a hire that spans the whole month is included. The statement for goods still out
// takes the returns off each line: 10 sent and 4 back leaves 6, and a line fully returned is
// dropped.
void BM_PlantUtilisation_Baseline_PlainSql(benchmark::State& state) {
  auto& db = shared();
  // The times are cut to their first ten characters before they are compared. As text,
  // '2025-06-30T08:00' sorts after '2025-06-30', so without the cut anything sent out on the last
  // day would be missed.
  bench::runBareStatements(
      state, db.temp.path(),
      {"SELECT * FROM equipment WHERE business_id = 'biz' ORDER BY fleet_no",
       "SELECT l.equipment_id, n.dest_kind, n.out_at, r.qty, rn.back_at FROM return_line r "
       "JOIN return_note rn ON rn.id = r.return_id JOIN dispatch_line l ON l.id = r.dispatch_line_id "
       "JOIN dispatch_note n ON n.id = l.dispatch_id WHERE n.business_id = 'biz' AND r.qty > 0 "
       "AND substr(rn.back_at, 1, 10) >= '2025-06-01' AND substr(n.out_at, 1, 10) <= '2025-06-30'",
       "SELECT l.equipment_id, n.dest_kind, n.out_at, x.qty, x.on_date FROM equipment_loss x "
       "JOIN dispatch_line l ON l.id = x.dispatch_line_id JOIN dispatch_note n ON n.id = l.dispatch_id "
       "WHERE n.business_id = 'biz' AND substr(x.on_date, 1, 10) >= '2025-06-01'",
       "SELECT dispatch_line_id, SUM(qty) FROM equipment_loss WHERE business_id = 'biz' AND qty > 0 "
       "GROUP BY dispatch_line_id",
       "SELECT l.id, l.equipment_id, n.dest_kind, n.out_at, l.qty - COALESCE((SELECT SUM(r.qty) FROM return_line r "
       "WHERE r.dispatch_line_id = l.id AND r.qty > 0), 0) FROM dispatch_line l "
       "JOIN dispatch_note n ON n.id = l.dispatch_id WHERE n.business_id = 'biz' AND substr(n.out_at, 1, 10) <= "
       "'2025-06-30' AND l.qty > COALESCE((SELECT SUM(r.qty) FROM return_line r WHERE r.dispatch_line_id = l.id "
       "AND r.qty > 0), 0)",
       "SELECT l.* FROM hire_invoice_line l JOIN hire_invoice i ON i.id = l.invoice_id WHERE i.business_id = 'biz' "
       "AND l.kind = 'hire' AND substr(i.to_at, 1, 10) BETWEEN '2025-06-01' AND '2025-06-30'",
       "SELECT * FROM depreciation_charge WHERE period BETWEEN '2025-06' AND '2025-06'",
       "SELECT * FROM hire_in_invoice WHERE business_id = 'biz' AND invoice_date BETWEEN '2025-06-01' AND "
       "'2025-06-30'"},
      true);
}
BENCHMARK(BM_PlantUtilisation_Baseline_PlainSql)->Unit(benchmark::kMillisecond);

void BM_PlantUtilisation_AMonthOnFiveYears(benchmark::State& state) {
  auto& db = shared();
  for (auto _ : state) {
    // The month must stay the same as the dates written into the baseline's SQL, or the two would
    // be timed over different rows.
    const auto u = plant::plantUtilisation(db.temp.db(), "biz", "2025-06-01", "2025-06-30", "2026-03-05T10:00");
    // The result may be empty, so that is tested before its rows are counted. A row is expected
    // for each item in the yard, whether or not it went out in June.
    if (!u || u->rows.size() != kItems) state.SkipWithError("the month was not read");
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_PlantUtilisation_AMonthOnFiveYears)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_PlantUtilisation_AMonthOnFiveYears", 0, "BM_PlantUtilisation_Baseline_PlainSql", 3);

// The counted item with the most still out, and every booking of it ahead.
struct Clash {
  // Kept beside the outstanding lines worked out from it, because those reach their dispatch line
  // through a pointer.
  plant::Movements movements;
  std::vector<plant::OutstandingLine> outstanding;
  std::vector<plant::Booking> bookings;
  plant::Equipment item;

  Clash() {
    auto& db = shared();
    plant::EquipmentService svc(db.temp.db());
    movements = svc.movements("biz");
    outstanding = plant::outstandingLines(movements);
    // Takes the first outstanding line whose item is counted, in the order `outstandingLines`
    // gives them. The item is overwritten on each pass, so if no line qualifies the last machine
    // looked at is left here, and `conflictFor` tests for that.
    for (const plant::OutstandingLine& o : outstanding) {
      item = *svc.get(o.line->equipmentId);
      if (item.counted()) break;
    }
    // Fifty bookings of 10, one starting every 40 days: the first runs from day 1900 to 1910, the
    // second from 1940 to 1950, the last from 3860 to 3870. No two overlap, so together they never
    // ask for more than 10 on one day.
    for (int b = 0; b < 50; ++b) {
      plant::Booking k;
      k.id = bench::benchId(b, 'b');
      k.equipmentId = item.id;
      k.qty = 10;
      k.fromOn = day(1900 + b * 40);
      k.toOn = day(1910 + b * 40);
      bookings.push_back(k);
    }
  }
};

// Built on first use from the shared yard, before the caller's loop starts, so neither reading the
// movements nor making the bookings is timed.
Clash& clash() {
  static Clash c;
  return c;
}

// Everything but the end date is the same for both callers, so a difference in time comes from the
// length of the booking alone.
void conflictFor(benchmark::State& state, const std::string& to) {
  Clash& c = clash();
  // Raised before the loop, this error makes the loop run no passes, so a machine is never timed
  // in place of a counted item.
  if (!c.item.counted()) state.SkipWithError("the item is not counted");
  for (auto _ : state) {
    auto refusal = plant::bookingConflict(c.item, 100, "2026-03-06", to, "2026-03-05", c.outstanding, c.bookings,
                                          std::nullopt);
    benchmark::DoNotOptimize(refusal);
  }
}

void BM_BookingConflict_Baseline_AWeek(benchmark::State& state) { conflictFor(state, "2026-03-12"); }
BENCHMARK(BM_BookingConflict_Baseline_AWeek)->Unit(benchmark::kMicrosecond);

// From 6 March 2026 this is more than 27,000 days against the baseline's seven. A rule that walked
// the booking day by day could not stay within twice the week's time.
void BM_BookingConflict_To2100(benchmark::State& state) { conflictFor(state, "2100-12-31"); }
BENCHMARK(BM_BookingConflict_To2100)->Unit(benchmark::kMicrosecond);
KESTRO_TIME_TARGET("BM_BookingConflict_To2100", 0, "BM_BookingConflict_Baseline_AWeek", 2);

}  // namespace
}  // namespace kestro_bench_plant

// A keystroke in the Equipment screen's search: the screen asked again with the next text typed
// over the same five years, which filters the register it read rather than reading it again;
// against that read itself, the register above (within a twentieth of it).
namespace kestro_bench_plant {
namespace {

// Makes by hand the state the screens need, without starting the store: a context over the shared
// yard, the ids in use and someone signed in. The business id has to be the seeded one, or the
// screens would find no rows.
kestro::state::StoreState yardState() {
  kestro::state::StoreState st;
  auto ctx = std::make_shared<kestro::state::StoreContext>();
  // The database belongs to the static yard, so the pointer's deleter does nothing. With the
  // default deleter, letting go of the last context would delete an object it does not own.
  ctx->database = std::shared_ptr<kestro::data::DbHandle>(&shared().temp.db(), [](kestro::data::DbHandle*) {});
  ctx->existing = kestro::state::ExistingIds{"biz", "branch", "till"};
  st.ctx = ctx;
  // This member of staff is set in the state only; no row is written for them.
  kestro::data::Staff owner;
  owner.id = "owner";
  owner.businessId = "biz";
  owner.name = "Owner";
  owner.role = "owner";
  st.currentStaff = owner;
  return st;
}

void BM_EquipmentSearch_Keystroke(benchmark::State& state) {
  const kestro::state::StoreState st = yardState();
  // Each text must find something, because an empty list fails the run. Ignoring case, "ex-12" is
  // held by EX-1200 to EX-1299 and "ex-123" by the ten from EX-1230. Neighbouring texts differ, so
  // no ask repeats the one before it.
  const char* typed[] = {"e", "ex", "ex-", "ex-1", "ex-12", "ex-123", "eq:sc-10", "excavator"};
  // Asked once outside the loop so that the reading of the register is done before timing starts.
  // Without it the first timed keystroke would carry that read.
  kestro::plant::equipmentScreenView(st, {{"query", ""}});  // the screen as it opened
  std::size_t i = 0;
  for (auto _ : state) {
    const nlohmann::json v = kestro::plant::equipmentScreenView(st, {{"query", typed[i++ % std::size(typed)]}});
    if (v.at("rows").empty()) state.SkipWithError("the search found nothing");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_EquipmentSearch_Keystroke)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_EquipmentSearch_Keystroke", 0, "BM_EquipmentRegister_FiveYears", 0.05);

}  // namespace
}  // namespace kestro_bench_plant

// The Dispatch and Return screen asked again over the same five years (a note opened, then
// closed) while nothing was written, which keeps the register and the notes it read; against the
// same screen after a write each time, which reads both again as every ask once did (within a
// twentieth of it).
namespace kestro_bench_plant {
namespace {

// Both dispatch benchmarks share this body. `writeFirst` decides whether each ask follows a write,
// and so whether what the screen kept can still be used.
void dispatchScreenFor(benchmark::State& state, bool writeFirst) {
  const kestro::state::StoreState st = yardState();
  kestro::plant::dispatchScreenView(st, nlohmann::json::object());  // the screen as it opened
  // One of the notes still out opened, then closed again.
  const nlohmann::json asked[] = {{{"open", kestro::bench::benchId(kNotes - 1, 'd')}}, nlohmann::json::object()};
  // Even passes open the note and odd ones close it, so the three passes of the baseline are open,
  // close, open.
  std::size_t i = 0;
  for (auto _ : state) {
    if (writeFirst) {
      // The clock is stopped for the write alone; the reading it forces on the next ask is what
      // has to be measured.
      state.PauseTiming();
      // Setting the name to itself is still a write to SQLite, yet it leaves the data as it was
      // for the other benchmarks on this yard.
      shared().temp.db().run("UPDATE business SET name = name WHERE id = 'biz'");
      state.ResumeTiming();
    }
    const nlohmann::json v = kestro::plant::dispatchScreenView(st, asked[i++ % std::size(asked)]);
    if (v.at("rows").empty()) state.SkipWithError("the screen listed nothing");
    benchmark::DoNotOptimize(v);
  }
}

void BM_DispatchScreen_Baseline_AfterAWrite(benchmark::State& state) { dispatchScreenFor(state, true); }
// The count is fixed at three because each pass reads the register and the notes again.
BENCHMARK(BM_DispatchScreen_Baseline_AfterAWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DispatchScreen_NothingWritten(benchmark::State& state) { dispatchScreenFor(state, false); }
BENCHMARK(BM_DispatchScreen_NothingWritten)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_DispatchScreen_NothingWritten", 0, "BM_DispatchScreen_Baseline_AfterAWrite", 0.05);

}  // namespace
}  // namespace kestro_bench_plant

// Five years of a yard's hires to customers: 5,000 dispatch notes of 18 lines (90,000 lines) to
// 200 customers, all but the last 100 back and finally invoiced, one in five with a deposit. The
// Hire screen's list of hires (`hireEntries`: every note's charges worked out again), against the
// plain SQL of the same rows on a bare connection (within 3 times), on the median of five runs, so
// the list's first run, which takes its memory fresh from the system, is not the whole figure.
//
//   kestro-bench --benchmark_filter='HireList'
#include "app/plant/hire_list.h"

namespace kestro_bench_plant {
namespace {

constexpr int kHireItems = 400;
constexpr int kHires = 5000;
// A note's lines take consecutive items, so while this is below `kHireItems` no item appears twice
// on one note.
constexpr int kHireLines = 18;
constexpr int kHireCustomers = 200;
constexpr int kHiresOut = 100;

// The equipment goes in through its service, but the customers, notes, returns, invoices and
// deposits are plain inserts. Amounts and dates that must agree between those tables are therefore
// kept in step by the code below.
struct HireYardDb {
  testing::TempDatabase temp;

  HireYardDb() {
    auto& db = temp.db();
    db.run("INSERT INTO business (id, name, created_at) VALUES ('biz', 'Bench', '2021-01-01T00:00:00.000Z')");
    db.transaction([&](data::DbHandle& tx) {
      plant::EquipmentService svc(tx);
      for (int i = 0; i < kHireItems; ++i) {
        plant::Equipment e;
        e.id = bench::benchId(i, 'e');
        e.businessId = "biz";
        // The first 50 items are counted. The same 50 is written again where the lines' quantities
        // and amounts are set, so all three places have to change together.
        const bool counted = i < 50;
        e.fleetNo = (counted ? "PR-" : "EX-") + std::to_string(1000 + i);
        e.name = counted ? "Acrow prop" : "Excavator, 20 t";
        e.kind = counted ? "counted" : "serial";
        e.qtyOwned = counted ? 2000 : 1;
        // Each longer rate undercuts the shorter one: seven days of a prop at 150 would be 1,050
        // against 700 for the week, and four weeks would be 2,800 against 2,500 for the month.
        e.dayRateMinor = counted ? 150 : 45000;
        e.weekRateMinor = counted ? 700 : 220000;
        e.monthRateMinor = counted ? 2500 : 800000;
        svc.insert(e);
      }
      for (int c = 0; c < kHireCustomers; ++c) {
        tx.run("INSERT INTO customer (id, business_id, name) VALUES (?1, 'biz', ?2)",
               {bench::benchId(c, 'c'), "Builder " + std::to_string(c)});
        // Every tenth customer, 20 of the 200, has Sundays free; the others get no row in
        // `hire_terms` at all.
        if (c % 10 == 0) {
          tx.run("INSERT INTO hire_terms (customer_id, business_id, sundays_free, updated_at) VALUES (?1, 'biz', 1, "
                 "'2021-01-01T00:00:00.000Z')",
                 {bench::benchId(c, 'c')});
        }
      }
      for (int n = 0; n < kHires; ++n) {
        const std::string id = bench::benchId(n, 'h');
        // Spreads the hires evenly over 1,800 days. It multiplies before dividing, since 1800 /
        // 5000 in whole numbers is 0: hire 3 falls on day 1 and hire 4,999 on day 1,799.
        const int d = n * 1800 / kHires;
        const std::string customer = bench::benchId(n % kHireCustomers, 'c');
        tx.run(
            "INSERT INTO dispatch_note (id, business_id, number, dest_kind, customer_id, site, out_at, due_back_on, "
            "status, transport_minor) VALUES (?1, 'biz', ?2, 'customer', ?3, 'Km 14', ?4, ?5, 'open', 5000)",
            {id, "DN-" + std::to_string(200000 + n), customer, day(d) + "T08:00", day(d + 10)});
        // Hires 0 to 4,899 are back and the last 100, from day 1,764 on, are still out. Those get
        // no return note, no invoice and nothing taken from a deposit.
        const bool back = n < kHires - kHiresOut;
        const std::string rn = bench::benchId(n, 's');
        const std::string inv = bench::benchId(n, 'i');
        if (back) {
          tx.run(
              "INSERT INTO return_note (id, business_id, number, dispatch_id, back_at) VALUES (?1, 'biz', ?2, ?3, ?4)",
              {rn, "RN-" + std::to_string(200000 + n), id, day(d + 9) + "T16:00"});
          // The invoice runs to the same moment as the return, day d + 9 at 16:00, so it covers
          // the whole of the hire.
          tx.run(
              "INSERT INTO hire_invoice (id, business_id, dispatch_id, number, kind, to_at, net_minor, vat_minor) "
              "VALUES (?1, 'biz', ?2, 1, 'final', ?3, 0, 0)",
              {inv, id, day(d + 9) + "T16:00"});
          // The amount repeats the note's own transport charge of 5,000. A transport line names
          // the note as its source, where a hire line names the dispatch line.
          tx.run(
              "INSERT INTO hire_invoice_line (id, invoice_id, kind, source_id, description, amount_minor) "
              "VALUES (?1, ?2, 'transport', ?3, 'Delivery', 5000)",
              {bench::benchId(n, 't'), inv, id});
        }
        // Of the 200,000 received, a finished hire has used 150,000 and leaves 50,000 held; a hire
        // still out has used nothing.
        if (n % 5 == 0) {
          tx.run(
              "INSERT INTO hire_deposit (id, business_id, dispatch_id, customer_id, received_on, amount_minor, "
              "paid_from, applied_minor, status) VALUES (?1, 'biz', ?2, ?3, ?4, 200000, 'bank', ?5, 'held')",
              {bench::benchId(n, 'p'), id, customer, day(d), back ? 150000 : 0});
        }
        for (int l = 0; l < kHireLines; ++l) {
          // A running number over all 90,000 lines. The dispatch, return and invoice rows of one
          // line share it and differ by the letter in their ids. Hire and transport lines sit in
          // one table, so their letters must differ too.
          const int k = n * kHireLines + l;
          const int item = k % kHireItems;
          const std::int64_t qty = item < 50 ? 40 : 1;
          const std::string lineId = bench::benchId(k, 'l');
          tx.run("INSERT INTO dispatch_line (id, dispatch_id, equipment_id, sort, qty) VALUES (?1, ?2, ?3, ?4, ?5)",
                 {lineId, id, bench::benchId(item, 'e'), l + 1, qty});
          if (back) {
            tx.run(
                "INSERT INTO return_line (id, return_id, dispatch_line_id, equipment_id, qty) VALUES (?1, ?2, ?3, ?4, ?5)",
                {bench::benchId(k, 'x'), rn, lineId, bench::benchId(item, 'e'), qty});
            // Nine days are a week and two days: 700 + 2 x 150 = 1,000 for a prop and 220,000 + 2
            // x 45,000 = 310,000 for a machine, so 40 props come to 40,000. This is the hire's
            // only invoice, so the same value serves as the amount to date.
            tx.run(
                "INSERT INTO hire_invoice_line (id, invoice_id, kind, source_id, description, amount_minor, "
                "hire_to_date_minor) VALUES (?1, ?2, 'hire', ?3, 'Hire of an item: 1 week, 2 days', ?4, ?4)",
                {bench::benchId(k, 'v'), inv, lineId, qty * (item < 50 ? 1000 : 310000)});
          }
        }
      }
    });
  }
};

// A database apart from `shared()`: both yards use the business id 'biz' and number their
// equipment from the same ids, so their rows would collide in one file.
HireYardDb& hireYard() {
  static HireYardDb db;
  return db;
}

void BM_HireList_Baseline_PlainSql(benchmark::State& state) {
  auto& db = hireYard();
  bench::runBareStatements(
      state, db.temp.path(),
      {"SELECT * FROM dispatch_note WHERE business_id = 'biz' ORDER BY out_at DESC, number DESC",
       "SELECT l.* FROM dispatch_line l JOIN dispatch_note n ON n.id = l.dispatch_id WHERE n.business_id = 'biz' "
       "ORDER BY l.dispatch_id, l.sort",
       "SELECT * FROM equipment WHERE business_id = 'biz'",
       "SELECT * FROM return_note WHERE business_id = 'biz'",
       "SELECT r.* FROM return_line r JOIN return_note n ON n.id = r.return_id WHERE n.business_id = 'biz'",
       "SELECT * FROM equipment_loss WHERE business_id = 'biz'",
       "SELECT * FROM hire_invoice WHERE business_id = 'biz'",
       "SELECT l.* FROM hire_invoice_line l JOIN hire_invoice i ON i.id = l.invoice_id WHERE i.business_id = 'biz'",
       "SELECT * FROM equipment_reading WHERE business_id = 'biz'",
       "SELECT * FROM hire_deposit WHERE business_id = 'biz'",
       "SELECT id, name FROM customer WHERE business_id = 'biz'",
       "SELECT customer_id FROM hire_terms WHERE business_id = 'biz' AND sundays_free = 1"},
      true);
}
BENCHMARK(BM_HireList_Baseline_PlainSql)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_HireList_FiveYears(benchmark::State& state) {
  auto& db = hireYard();
  for (auto _ : state) {
    // The moment is fixed, so hires still out are worked out to the same time on each run.
    const std::vector<plant::HireEntry> hires = plant::hireEntries(db.temp.db(), "biz", "2026-03-05T10:00");
    // The count is tested first, so `front()` is not reached on an empty list.
    if (hires.size() != kHires || hires.front().now.lines.size() != kHireLines) {
      state.SkipWithError("the hires were not listed");
    }
    benchmark::DoNotOptimize(hires);
  }
}
BENCHMARK(BM_HireList_FiveYears)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
KESTRO_TIME_TARGET("BM_HireList_FiveYears", 0, "BM_HireList_Baseline_PlainSql", 3);

}  // namespace
}  // namespace kestro_bench_plant
