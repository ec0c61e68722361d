// Formulas, rates and prices through the store actions over a real database: what saving a
// line's formula refuses, chains and cycles of formulas, a chain as long as a big bill on a small
// thread stack, rate build-ups, prime cost sums, the price list and measuring sheets.
#include <pthread.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "app/data/dates.h"
#include "app/state/action_texts.h"
#include "tests/contracting/ui/boq_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Saves one formula after another on item d and checks either the quantity it gives or the
// refusal. Item b is 2.5, c has no quantity, and e is worked from d, which is what lets a formula
// on d close a loop.
TEST_F(BoqTest, SavingAFormulaRefusesWhatDoesNotWork) {
  const std::string id =
      makeBoq({item("b", {{"qty_milli", 2500}, {"letter", "B"}}), item("c", {{"letter", "C"}}),
               item("d", {{"letter", "D"}}), item("e", {{"qty_formula", "{d}+1"}, {"letter", "E"}})});
  const std::string d = lineId(id, "d");
  struct Case {
    std::string formula;
    std::string answer;  // "" when saved
    // The quantity expected in thousandths. It is left out of the refused cases, where the stored
    // line is compared instead.
    std::optional<std::int64_t> qty;
  };
  // With b at 2.5, the first three give 2 × 2.5 = 5, 2.5 × 1.10 = 2.75, and 2.5 × 1.15 = 2.875
  // rounded up to 3. A small x between spaces multiplies, while a capital X is taken for a
  // function name. [D]*2 names itself directly and [E] comes back to d through e. The empty
  // formula at the end takes the formula off and leaves no quantity.
  const std::vector<Case> cases = {
      {"=2 x [B]", "", 5000},
      {"[4/1/1 b]*110%", "", 2750},
      {"=ROUNDUP([B]*1.15,0)", "", 3000},
      {"2 X [B]", "4/1/1 D: X is not a function Kestro knows. Use ROUNDUP, ROUNDDOWN, ROUND, SUM, MAX, MIN or ABS."},
      {"=[Z]", "There is no item Z in this bill of quantities."},
      {"[D]*2", "4/1/1 D: The formula for 4/1/1 D leads back to itself."},
      {"[E]", "4/1/1 D: The formula for 4/1/1 D leads back to itself."},
      {"[C]", "4/1/1 D: 4/1/1 C has no quantity yet."},
      {"1/0", "4/1/1 D: The formula divides by nothing."},
      {"1e300", "4/1/1 D: The formula gives a quantity too large to keep."},
      {std::string(1001, '1'), "The formula is too long: keep it under 1,000 characters."},
      {std::string(101, '(') + "1" + std::string(101, ')'), "4/1/1 D: The formula is nested too deeply."},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The line is read again for each case, since a save that succeeded has changed the row and
    // the next case must start from what is stored now. The refused cases in the middle therefore
    // run against the ROUNDUP formula saved before them.
    json l = stored(d);
    const json before = stored(d);
    l["qty_formula"] = c.formula;
    const json answer = act("saveBoqLine", json::array({l}));
    if (c.answer.empty()) {
      EXPECT_EQ(answer, OK) << c.formula;
      EXPECT_EQ(itemOf(worked(id), id, "d").qtyMilli, c.qty) << c.formula;
    } else {
      EXPECT_EQ(answer, refused(c.answer)) << c.formula;
      // A refusal must leave the whole stored line as it was, not just its formula.
      EXPECT_EQ(stored(d), before) << c.formula;
    }
  }

  // A cycle imported: both items carry the sentence of the first of them to be worked.
  const std::string looped = makeBoq(
      {item("x", {{"qty_formula", "{y}"}}), item("y", {{"qty_formula", "{x}*2"}}), item("z", {{"qty_formula", "{x}"}})},
      1, "Loop");
  // The lines went in through createBoq, which takes a loop that saveBoqLine would refuse, so the
  // working has to cope with one already stored.
  const auto w = worked(looped);
  EXPECT_EQ(itemOf(w, looped, "x").problem, "The formula for 4/1/1 A leads back to itself.");
  EXPECT_EQ(itemOf(w, looped, "y").problem, "The formula for 4/1/1 A leads back to itself.");
  // z is not part of the loop, it only leans on x, so its sentence says that x has no quantity and
  // then gives x's own problem as the reason.
  EXPECT_EQ(itemOf(w, looped, "z").problem, "4/1/1 A has no quantity: The formula for 4/1/1 A leads back to itself.");
  // None of the three has a rate, yet none counts as unpriced: an item with no quantity because of
  // a problem is reported through its problem.
  EXPECT_EQ(w.unpriced, 0);
}

// The working of a bill on a thread whose stack is `bytes` long.
void onSmallStack(std::size_t bytes, const std::function<void()>& work) {
  // The stack size has to be in the attributes before the thread is created, as it cannot be
  // changed for a thread already running.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  // pthread_create passes one untyped pointer, so the work travels as a std::function on the heap,
  // and the lambda below captures nothing so that it can turn into a plain function pointer.
  auto* call = new std::function<void()>(work);
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  // The new thread takes ownership here and frees the callable when it ends; the
                  // caller must not delete it once the thread has started.
                  std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
                  (*f)();
                  return nullptr;
                },
                call),
            0);
  // Waiting here lets the work capture the caller's variables by reference: they outlive the
  // thread, and what it wrote can be read as soon as this function returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(BoqChains, AHundredThousandFormulasResolveOnASmallStack) {
  // On the 256 KiB stack used below, this many nested calls would have under 3 bytes each (262144
  // / 100000), so a resolver that called itself once per item could not finish.
  constexpr int N = 100000;
  contracting::BoqHeader h;
  h.id = "boq";
  // The bill and its lines are built in memory and given straight to calculateBoq; no database
  // takes part in this test.
  const std::vector<contracting::BoqBill> bills = {{"bill", "boq", 1, "BILL", false, 1}};
  std::vector<contracting::BoqLine> lines(N);
  for (int i = 0; i < N; ++i) {
    auto& l = lines[i];
    l.id = "L" + std::to_string(i);
    l.boqId = "boq";
    l.billId = "bill";
    l.sort = i + 1;
    l.rateMinor = 100;
    // Each item is worked from the next; the last is typed. The first is worked first, so the
    // whole chain stands on the resolver's stack at once.
    if (i + 1 < N) {
      // L0 is {L1}+0.001, L1 is {L2}+0.001 and so on, so each item is one thousandth more than the
      // one after it.
      l.qtyFormula = "{L" + std::to_string(i + 1) + "}+0.001";
    } else {
      l.qtyMilli = 1000;
    }
  }
  contracting::WorkedBoq w;
  onSmallStack(256 * 1024, [&] { w = contracting::calculateBoq(h, bills, lines); });
  // The last item is 1000 thousandths and 99,999 steps lie between it and the first, which makes
  // the first 100999, or 100.999.
  EXPECT_EQ(w.itemList.front().qtyMilli, 1000 + (N - 1));
  EXPECT_TRUE(w.problems.empty());
  EXPECT_EQ(w.unpriced, 0);
  // Σ (1000 + k) thousandths at 1.00, each amount rounded to the cent.
  std::int64_t expected = 0;
  // Quantity in thousandths times rate in cents, divided by 1000, with 500 added first so that
  // halves round up. For k = 4 it is (100400 + 500) / 1000 = 100, and for k = 5 it is (100500 +
  // 500) / 1000 = 101. Rounding only the sum would give another total.
  for (std::int64_t k = 0; k < N; ++k) expected += ((1000 + k) * 100 + 500) / 1000;
  EXPECT_EQ(w.totalMinor, expected);

  // The same chain closed into a loop is refused along its whole length, without a crash.
  lines.back().qtyMilli.reset();
  // The typed quantity is cleared first, so that the last item depends on its formula alone and
  // the loop L0 to L99999 and back to L0 is complete.
  lines.back().qtyFormula = "{L0}";
  onSmallStack(256 * 1024, [&] { w = contracting::calculateBoq(h, bills, lines); });
  EXPECT_EQ(w.itemList.back().problem, "The formula for 1/1/1 A leads back to itself.");
  // An item in the middle carries the same sentence as the last one. Both name L0, lettered A on
  // the first page, because it was the first to be worked.
  EXPECT_EQ(w.itemList[N / 2].problem, "The formula for 1/1/1 A leads back to itself.");
}

// Follows one item's rate through its life: typed, built up from the price list, back to typed,
// then built from a price that has been retired. The other items show what hangs on it or is kept
// out of the total.
TEST_F(BoqTest, RatesBuildUpsAndSums) {
  const json lab = act("saveBoqResource", json::array({{{"id", nullptr},
                                                        {"code", " lab-1 "},
                                                        {"name", "Labourer"},
                                                        {"kind", "labour"},
                                                        {"unit", "day"},
                                                        {"cost_minor", 4500}}}));
  ASSERT_EQ(lab["ok"], true);
  const json cement =
      act("saveBoqResource",
          json::array(
              {{{"code", "CEM"}, {"name", "Cement"}, {"kind", "material"}, {"unit", "bag"}, {"cost_minor", 1150}}}));
  // wall starts with a typed rate of 9999 that its build-up will cover. profit is 500 basis
  // points, 5%, of the prime cost item; later has a quantity and a rate but is marked to be
  // advised; twin has no rate of its own and takes wall's.
  const std::string id = makeBoq(
      {item("wall", {{"qty_milli", 10000}, {"rate_minor", 9999}}),
       item("Provide the prime cost sum of 10,000.00 for lifts", {{"qty_milli", 1000}, {"rate_minor", 1000000}}),
       item("profit", {{"pc_of", "Provide the prime cost sum of 10,000.00 for lifts"}, {"pc_bp", 500}}),
       item("later", {{"qty_milli", 1000}, {"rate_minor", 100}, {"tba", true}}),
       item("twin", {{"qty_milli", 1000}, {"rate_from", "wall"}})});
  const std::string wall = lineId(id, "wall");
  // Half a day of labour at 4500 is 2250, and 0.22 of a bag at 1150 is 253, together 2503. The
  // markup of 1500 basis points adds 15%, 375.45, which gives 2878 to the nearest cent.
  const json parts = {
      {{"description", "Labour"}, {"kind", "labour"}, {"resource_id", lab["id"]}, {"usage_milli", 500}},
      {{"description", " Cement "}, {"kind", "material"}, {"resource_id", cement["id"]}, {"usage_milli", 220}},
      {{"description", "Overheads and profit"}, {"markup_bp", 1500}}};
  EXPECT_EQ(act("saveRateBuildUp", json::array({wall, parts})), OK);
  EXPECT_EQ(auditOf("saveRateBuildUp").back().detail, "Built a rate up from 3 parts");
  auto w = worked(id);
  EXPECT_EQ(itemOf(w, id, "wall").rateMinor, 2878);
  EXPECT_EQ(itemOf(w, id, "twin").rateMinor, 2878);
  EXPECT_EQ(itemOf(w, id, "profit").amountMinor, 50000);
  EXPECT_EQ(itemOf(w, id, "later").amountMinor, std::nullopt);
  // In order: wall at 10 × 2878, the prime cost sum, 5% of that sum, and twin at 1 × 2878. Item
  // later adds nothing, though 1 × 100 could have been worked out for it.
  EXPECT_EQ(w.totalMinor, 28780 + 1000000 + 50000 + 2878);
  EXPECT_EQ(
      w.problems,
      (std::vector<std::string>{"4/1/1 D is to be advised: shown, but not in any total until it has a quantity."}));

  // A price in use cannot be retired; once it is not, the build-up is refused for it.
  EXPECT_EQ(act("retireBoqResource", json::array({cement["id"]})),
            refused("1 item's rate is built from CEM. Change it first, or change its cost instead."));
  // The code was given as " lab-1 " and reads back trimmed and in capitals.
  const json list = act("listBoqResources", json::array());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["resource"]["code"], "LAB-1");
  EXPECT_EQ(list[0]["usedBy"], 1);
  // An empty list of parts is how a build-up is taken off; the typed 9999 was kept underneath it
  // all along and counts again. With the build-up gone nothing uses the cement price, so the same
  // retirement that was refused above now goes through.
  EXPECT_EQ(act("saveRateBuildUp", json::array({wall, json::array()})), OK);
  EXPECT_EQ(auditOf("saveRateBuildUp").back().detail, "Took a rate build-up off, back to a typed rate");
  EXPECT_EQ(itemOf(worked(id), id, "wall").rateMinor, 9999);
  EXPECT_EQ(act("retireBoqResource", json::array({cement["id"]})), OK);
  EXPECT_EQ(act("saveRateBuildUp", json::array({wall, parts})),
            refused("\"Cement\" uses a price that is no longer on the price list."));

  // A build-up stored before its price was retired gives no rate and says why.
  t.db().run(
      "INSERT INTO boq_rate_part (id, boq_id, line_id, sort, resource_id, description, kind, usage_milli) "
      "VALUES ('p1', ?1, ?2, 1, ?3, 'Labour', 'labour', 1000), ('p2', ?1, ?2, 2, ?4, 'Cement', 'material', 1000)",
      {id, wall, lab["id"].get<std::string>(), cement["id"].get<std::string>()});
  // The parts were written by SQL because the action has just refused them. The working checks the
  // price list again for itself, and gives no amount rather than falling back on the typed 9999.
  w = worked(id);
  EXPECT_EQ(itemOf(w, id, "wall").problem,
            "The rate build-up: \"Cement\" uses a price that is no longer on the price list.");
  EXPECT_EQ(itemOf(w, id, "wall").amountMinor, std::nullopt);

  struct Refusal {
    json parts;
    const char* sentence;
  };
  // Each row breaks one rule. The sentences name a part by its description, and by its place in
  // the list when the description is blank.
  for (const auto& r : std::vector<Refusal>{
           {{{{"description", " "}, {"kind", "labour"}, {"cost_minor", 1}}},
            "Line 1 of the build-up needs a description."},
           {{{{"description", "M"}, {"markup_bp", -1}}}, "\"M\": a markup is a percentage from 0."},
           {{{{"description", "P"}, {"kind", "people"}, {"cost_minor", 1}}},
            "\"P\" is not labour, material, plant or other."},
           {{{{"description", "U"}, {"kind", "plant"}, {"usage_milli", -5}, {"cost_minor", 1}}},
            "\"U\": how much is used cannot be below nothing."},
           {{{{"description", "C"}, {"kind", "other"}}}, "\"C\" needs a cost, or a price from the list."}}) {
    EXPECT_EQ(act("saveRateBuildUp", json::array({wall, r.parts})), refused(r.sentence)) << r.parts;
  }
  // Even an empty list is refused for the profit item: its price comes from pc_of and pc_bp, so it
  // has no build-up to take off.
  EXPECT_EQ(act("saveRateBuildUp", json::array({lineId(id, "profit"), json::array()})),
            refused("Profit and attendance are a percentage of the prime cost sum, not built up."));

  // Comparing the bill with itself finds nothing changed.
  const auto same = contracting::compareRevisions(w, w);
  EXPECT_TRUE(same.changes.empty());
  EXPECT_EQ(same.totalBefore, same.totalAfter);
}

TEST_F(BoqTest, ThePriceList) {
  // The local day, not UTC's: in Kiritimati, 12:00 UTC on the 5th is already the 6th.
  const char* zone = std::getenv("TZ");
  // Copied into a string at once, since the setenv below may overwrite or free what getenv's
  // pointer refers to.
  const std::string oldZone = zone ? zone : "";
  setenv("TZ", "Pacific/Kiritimati", 1);
  // The C library takes up the changed TZ here; it is called again below once the old zone is
  // back.
  tzset();
  clock.set("2026-03-05T12:00:00.000Z");
  const json made =
      act("saveBoqResource",
          json::array({{{"code", "tlb"}, {"name", "TLB"}, {"kind", "plant"}, {"unit", "day"}, {"cost_minor", 9000}}}));
  ASSERT_EQ(made["ok"], true);
  const std::string id = made["id"];
  // Reads the price afresh on each call, so every check below sees what the last save stored.
  const auto costSetOn = [&] { return contracting::BoqService(t.db()).resource(id)->costSetOn; };
  EXPECT_EQ(costSetOn(), "2026-03-06");
  EXPECT_EQ(auditOf("saveBoqResource").back().detail,
            "Added TLB \"TLB\" at " + state::texts::amountText(9000, std::nullopt, *store->state()) + " per day");

  // Kiritimati is 14 hours ahead of UTC, so it is 22:00 there and still the 1st of April.
  clock.set("2026-04-01T08:00:00.000Z");
  const json renamed = {{"id", id},        {"code", "TLB"}, {"name", "TLB with operator"},
                        {"kind", "plant"}, {"unit", "day"}, {"cost_minor", 9000}};
  // Only the name changes and the cost is still 9000, so the date the cost was set must stay on
  // the 6th of March. The answer equals the first one, which also shows that the same row was
  // saved.
  EXPECT_EQ(act("saveBoqResource", json::array({renamed})), made);
  EXPECT_EQ(costSetOn(), "2026-03-06");
  json dearer = renamed;
  dearer["cost_minor"] = 9500;
  // Now the cost itself goes from 9000 to 9500, and the date moves to the current local day.
  EXPECT_EQ(act("saveBoqResource", json::array({dearer}))["ok"], true);
  EXPECT_EQ(costSetOn(), "2026-04-01");
  setenv("TZ", oldZone.c_str(), 1);
  // An unset TZ was remembered as empty text. Leaving it set but empty would mean UTC, not the
  // machine's own zone, so it is removed again for the tests that follow.
  if (oldZone.empty()) unsetenv("TZ");
  tzset();

  // A retired price's code saved again brings that price back: one row, active.
  ASSERT_EQ(act("retireBoqResource", json::array({id})), OK);
  const json again = act("saveBoqResource", json::array({{{"id", nullptr},
                                                          {"code", "TLB"},
                                                          {"name", "TLB again"},
                                                          {"kind", "plant"},
                                                          {"unit", "day"},
                                                          {"cost_minor", 9500}}}));
  // The id was given as null, yet the answer carries the first id: the retired row was found by
  // its code and used again, so whatever refers to that id still finds it.
  EXPECT_EQ(again, made);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM boq_resource WHERE code = 'TLB' AND active = 1"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM boq_resource"), 1);

  struct Refusal {
    json given;
    const char* sentence;
  };
  // The first case gives the TLB code without an id, as the save above did, but that price is
  // active now, so it is a duplicate instead of a return.
  for (const auto& r : std::vector<Refusal>{
           {{{"code", "TLB"}, {"name", "Other"}, {"kind", "plant"}, {"unit", "day"}, {"cost_minor", 1}},
            "TLB is already on the price list."},
           {{{"code", " "}, {"name", "X"}, {"kind", "plant"}, {"unit", "day"}, {"cost_minor", 1}},
            "A price needs a code, a name and the unit it is per (day, hour, bag, m3)."},
           {{{"code", "X"}, {"name", "X"}, {"kind", "tools"}, {"unit", "day"}, {"cost_minor", 1}},
            "\"tools\" is not labour, material, plant or other."},
           {{{"code", "X"}, {"name", "X"}, {"kind", "plant"}, {"unit", "day"}, {"cost_minor", -1}},
            "A cost cannot be below nothing."},
           {{{"id", "gone"}, {"code", "X"}, {"name", "X"}, {"kind", "plant"}, {"unit", "day"}, {"cost_minor", 1}},
            "That price could no longer be found."}}) {
    EXPECT_EQ(act("saveBoqResource", json::array({r.given})), refused(r.sentence)) << r.given;
  }
}

// Checks a quantity worked from dimension lines: timesing, up to two dimensions here, deductions
// and a percentage allowance.
TEST_F(BoqTest, MeasuringSheets) {
  const std::string id = makeBoq({item("wall"), item("doors", {{"unit", "No"}})});
  const std::string wall = lineId(id, "wall");
  // The first line is 2 × 12.4 × 2.7 = 66.96. The second has no timesing and counts once: 0.9 ×
  // 2.1 = 1.89 comes off, leaving 65.07. The allowance of 500 basis points adds 5%, 3.2535, which
  // makes 68.3235, stored as 68324 thousandths.
  const json sheet = {{{"times_milli", 2000},
                       {"d1_milli", 12400},
                       {"d2_milli", 2700},
                       {"description", " Walls "},
                       {"drawing", " A-101 "}},
                      {{"d1_milli", 900}, {"d2_milli", 2100}, {"deduct", true}},
                      {{"description", "Waste"}, {"allowance_bp", 500}, {"times_milli", 3000}, {"d1_milli", 5}}};
  EXPECT_EQ(act("saveMeasuringSheet", json::array({wall, sheet})), OK);
  EXPECT_EQ(auditOf("saveMeasuringSheet").back().detail, "Measured an item from 3 dimension lines");
  EXPECT_EQ(itemOf(worked(id), id, "wall").qtyMilli, 68324);
  const auto rows = contracting::BoqService(t.db()).dims(id);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].drawing, "A-101");
  // The allowance line was given a timesing of 3 and a dimension, neither of which belongs on it:
  // the timesing is put back to 1 and the dimension is dropped.
  EXPECT_EQ(rows[2].timesMilli, 1000);
  EXPECT_FALSE(rows[2].d1Milli);

  // A timesing alone is enough for things that are counted: 2000 thousandths is simply 2 doors.
  EXPECT_EQ(act("saveMeasuringSheet", json::array({lineId(id, "doors"), {{{"times_milli", 2000}}}})), OK);
  EXPECT_EQ(itemOf(worked(id), id, "doors").qtyMilli, 2000);

  struct Refusal {
    json rows;
    const char* sentence;
  };
  for (const auto& r : std::vector<Refusal>{
           {{{{"allowance_bp", -10001}}}, "\"Line 1\": an allowance is a percentage."},
           {{{{"description", "T"}, {"times_milli", 0}, {"d1_milli", 1}}},
            "\"T\": the timesing must be more than nothing."},
           {{{{"d1_milli", 1000}}, {{"d1_milli", -1}}}, "\"Line 2\": a dimension cannot be below nothing."},
           {{{{"description", "Nothing"}}},
            "\"Nothing\" has no dimensions. Give at least one, or a timesing for a number of items."},
           {{{{"d1_milli", 1000}, {"d2_milli", 1000}}, {{"d1_milli", 2000}, {"d2_milli", 1000}, {"deduct", true}}},
            "The deductions are more than what was measured: the quantity would be below nothing."}}) {
    EXPECT_EQ(act("saveMeasuringSheet", json::array({wall, r.rows})), refused(r.sentence)) << r.rows;
  }
  // An empty sheet takes the measured quantity away with it. The item had no typed quantity
  // underneath, so it is left with none, not with 0.
  EXPECT_EQ(act("saveMeasuringSheet", json::array({wall, json::array()})), OK);
  EXPECT_EQ(auditOf("saveMeasuringSheet").back().detail, "Took a measuring sheet off an item");
  EXPECT_EQ(itemOf(worked(id), id, "wall").qtyMilli, std::nullopt);
}

}  // namespace
}  // namespace kestro::testing
