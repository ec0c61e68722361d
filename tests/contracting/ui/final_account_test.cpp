// A contract's final account over a real database: the contract sum moved by the last
// measurement (certified or not) through the provisional sums, the prime cost sums with their
// profit and attendance, the approved variations and the measured work, set against the gross
// certified; who may not read it; and the contract page's job box and its print button.
#include <gtest/gtest.h>

#include "app/contracting/ui/contract_screens.h"
#include "tests/contracting/ui/valuations_fixture.h"

namespace kestro::testing {
namespace {

// Builds on the valuations fixture: a test starts a valuation, measures lines on it, sometimes
// freezes it with certified figures, and then reads the account back. What was measured moves the
// final figure, and what was frozen gives the certified gross it is set against. Money is in minor
// units, quantities in thousandths and percentages in basis points. contractId says which contract
// the helpers here work on, and contractOn() replaces it.
class FinalAccountTest : public ValuationsTest {
 protected:
  // The answer is null when the account may not be read, so tests check for an object before they
  // look inside.
  json account() { return act("finalAccountFor", json::array({contractId})); }
  // A contract made from the bill, which the fixture's helpers then work on.
  void contractOn(const std::string& bill) {
    const json r = act("createContract", json::array({{{"boqId", bill}, {"title", "Clinic"}, {"customerId", "c1"}}}));
    // A failed ASSERT leaves this helper but not the test that called it, which then runs on with
    // the old contractId.
    ASSERT_EQ(r["ok"], true) << r.dump();
    contractId = r["id"];
  }
  // The shape of a line without a detail. A line that carries one needs the key added to the
  // result.
  static json lineOf(const std::string& label, std::int64_t amount) {
    return {{"label", label}, {"amountMinor", amount}};
  }
  // Measures a variation as a share of its whole, so the bill line and the quantity stay null.
  // 4000 is 40 percent.
  static json voLine(const std::string& variation, std::int64_t bp) {
    return {{"boq_line_id", nullptr}, {"variation_id", variation}, {"qty_done_milli", nullptr}, {"pct_done_bp", bp}};
  }
  // Adds the variation through its action, then writes its one line and its status straight into
  // the database, so a test can have an approved or proposed variation without going through the
  // approval steps. The order of calls gives the numbers 1, 2 and so on.
  std::string variation(const std::string& title, std::int64_t qtyMilli, std::int64_t rate, const char* status) {
    const json v = act("addVariation", json::array({contractId, {{"title", title}}}));
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. A
    // failure gives an empty id here.
    EXPECT_EQ(v["ok"], true) << v.dump();
    const std::string id = v.value("id", "");
    t.db().run(
        "INSERT INTO variation_line (id, variation_id, sort, kind, description, qty_milli, rate_minor) VALUES "
        "(?1, ?2, 1, 'new', ?3, ?4, ?5)",
        {"vl-" + id, id, title, qtyMilli, rate});
    t.db().run("UPDATE variation SET status = ?2 WHERE id = ?1", {id, std::string(status)});
    return id;
  }
  // Read afresh from the store's state at each call, so it shows what the test has just changed.
  json panel() {
    return contracting::contractsScreenView(*store->state(), {{"open", contractId}})["page"]["certificates"];
  }
};

// The bill comes to 700000: walls 100000, floor 10 at 10000 = 100000, electrics 500000. The
// electrics stand in bill 2, which is made provisional before the contract is created from it.
TEST_F(FinalAccountTest, ProvisionalSumsAndTheMeasuredWorkMoveTheContractSumFromTheLastMeasurement) {
  const std::string bill =
      makeBoq(json::array({item("Walls", {{"qty_milli", 1000}, {"rate_minor", 100000}}),
                           item("Floor", {{"qty_milli", 10000}, {"rate_minor", 10000}}),
                           item("Electrics", {{"qty_milli", 1000}, {"rate_minor", 500000}}, "b2")}),
              2, "Clinic");
  t.db().run("UPDATE boq_bill SET provisional = 1 WHERE boq_id = ?1 AND number = 2", {bill});
  contractOn(bill);
  terms("completion_due_on = '2026-06-30'");
  const std::string floor = lineId(bill, "Floor"), electrics = lineId(bill, "Electrics");
  // The account names unmeasured items by their reference, not by their line id.
  const std::string walls = worked(bill).item(lineId(bill, "Walls"))->ref;

  // IPC 1 certified; IPC 2 measured everything and was cancelled; IPC 3, a draft, is the last
  // measurement.
  const std::string first = started();
  ASSERT_EQ(measure(first, json::array({qty(floor, 5000)}))["ok"], true);
  // The certified gross is the frozen 250000, whatever the measured floor would come to. The 25000
  // is the retention the account reports as held.
  frozen(first, 250000, 25000, 0);
  // This one measures the walls in full. If a cancelled valuation still counted, the walls would
  // not be listed as unmeasured below.
  const std::string second = started("interim", "2026-04-15");
  ASSERT_EQ(measure(second, json::array({qty(lineId(bill, "Walls"), 1000), qty(floor, 10000)}), 0,
                    {{"valued_to", "2026-04-15"}})["ok"],
            true);
  ASSERT_EQ(act("cancelValuation", json::array({second}))["ok"], true);
  // Floor is complete at 100000, electrics are 640 thousandths of 500000 = 320000, and the walls
  // are left out, which takes their 100000 off the measured work.
  const std::string third = started("interim", "2026-04-30");
  ASSERT_EQ(
      measure(third, json::array({qty(floor, 10000), qty(electrics, 640)}), 0, {{"valued_to", "2026-04-30"}})["ok"],
      true);

  const json v = account();
  ASSERT_TRUE(v.is_object()) << v.dump();
  EXPECT_EQ(v["contract"], json({{"number", "CON-000002"}, {"title", "Clinic"}, {"customer", "Customer c1"}}));
  EXPECT_EQ(v["valuationLabel"], "IPC 3, valued to 30 Apr 2026");
  EXPECT_EQ(v["retentionHeldMinor"], 25000);
  // Six calendar months after the completion date of 30 June set in the terms above.
  EXPECT_EQ(v["defectsEnd"], "2026-12-30");
  // 700000 - 500000 + 320000 - 100000 = 420000 final. Less the 250000 certified, 170000 is left to
  // certify.
  const json& a = v["account"];
  EXPECT_EQ(a["contractSumMinor"], 700000);
  EXPECT_EQ(a["provisionalOmittedMinor"], 500000);
  EXPECT_EQ(a["provisionalSpentMinor"], 320000);
  EXPECT_EQ(a["primeCostAdjustMinor"], 0);
  EXPECT_EQ(a["remeasureMinor"], -100000);
  EXPECT_EQ(a["notMeasured"], json::array({walls}));
  EXPECT_EQ(a["variations"], json::array());
  EXPECT_EQ(a["finalMinor"], 420000);
  EXPECT_EQ(a["certifiedGrossMinor"], 250000);
  EXPECT_EQ(a["balanceMinor"], 170000);
  // With no prime cost sums and no variations, their lines are left out altogether instead of
  // being shown as zero.
  EXPECT_EQ(a["lines"], json::array({lineOf("Contract sum", 700000), lineOf("Less provisional sums omitted", -500000),
                                     lineOf("Add provisional sums as spent and measured", 320000),
                                     lineOf("Remeasurement of the measured work", -100000)}));
  // The pages' table reads the same.
  EXPECT_EQ(act("contracts.finalAccount", json::array({contractId})), v);
}

// The contract sum is floor 100000, lifts 1000000 and 10 percent profit and attendance on the
// lifts, 100000: 1200000 together.
TEST_F(FinalAccountTest, PrimeCostSumsAreAdjustedWithTheirProfitAndAttendance) {
  // The prime cost sum stands in a provisional bill: it is adjusted as a prime cost sum, never
  // omitted as a provisional one.
  const std::string bill =
      makeBoq(json::array({item("Floor", {{"qty_milli", 10000}, {"rate_minor", 10000}}),
                           item("Lifts", {{"qty_milli", 1000}, {"rate_minor", 1000000}}, "b2"),
                           item("Lifts profit and attendance", {{"pc_of", "Lifts"}, {"pc_bp", 1000}}, "b2")}),
              2, "Clinic");
  t.db().run("UPDATE boq_bill SET provisional = 1 WHERE boq_id = ?1 AND number = 2", {bill});
  contractOn(bill);
  const std::string floor = lineId(bill, "Floor"), lifts = lineId(bill, "Lifts"),
                    profit = lineId(bill, "Lifts profit and attendance");
  const std::string id = started();

  struct Case {
    const char* name;
    json lines;
    std::int64_t adjust;
  };
  // In the second case lifts at 800 thousandths give 800000 and the profit at 80 percent gives
  // 80000. That is 880000 against the 1100000 allowed, so the adjustment is -220000.
  const Case cases[] = {
      // Spent as allowed: nothing to adjust, and the line still shows that the sums were adjusted.
      {"as allowed", json::array({qty(floor, 10000), pct(lifts, 10000), pct(profit, 10000)}), 0},
      // The nominated account came to 8,000.00: its profit and attendance follow it down.
      {"spent less", json::array({qty(floor, 10000), qty(lifts, 800), pct(profit, 8000)}), -220000},
  };
  // Both cases measure the same draft, so the second set of lines takes the place of the first.
  for (const auto& c : cases) {
    ASSERT_EQ(measure(id, c.lines)["ok"], true) << c.name;
    const json a = account()["account"];
    EXPECT_EQ(a["contractSumMinor"], 1200000) << c.name;
    EXPECT_EQ(a["primeCostAdjustMinor"], c.adjust) << c.name;
    EXPECT_EQ(a["provisionalOmittedMinor"], 0) << c.name;
    EXPECT_EQ(a["notMeasured"], json::array()) << c.name;
    EXPECT_EQ(a["finalMinor"], 1200000 + c.adjust) << c.name;
    // The adjustment line stays even at 0 because the bill has prime cost sums, and no provisional
    // line appears although their bill is provisional.
    EXPECT_EQ(a["lines"], json::array({lineOf("Contract sum", 1200000),
                                       lineOf("Prime cost sums adjusted, with profit and attendance", c.adjust),
                                       lineOf("Remeasurement of the measured work", 0)}))
        << c.name;
  }
}

// Both bill items are measured in full, so the remeasurement is 0 and the variations alone move
// the contract sum of 1734567.
TEST_F(FinalAccountTest, ApprovedVariationsCountAsFarAsTheLastMeasurementValuedThem) {
  // Two units at 50000 make a whole of 100000. Measured at 40 percent it counts for 40000.
  const std::string door = variation("Extra door", 2000, 50000, "approved");
  // Approved but left out of the measurement, so it is listed with its whole of -30000, marked as
  // not valued, and counts for 0.
  variation("Omit the paving", -1000, 30000, "approved");
  // Measured in full below, yet it must not appear in the account, because it is still proposed.
  const std::string porch = variation("Porch", 1000, 99999, "proposed");
  const std::string id = started();
  ASSERT_EQ(measure(id, json::array(
                            {qty(excavate, 100000), pct(roof, 10000), voLine(door, 4000), voLine(porch, 10000)}))["ok"],
            true);

  const json a = account()["account"];
  EXPECT_EQ(
      a["variations"],
      json::array(
          {{{"number", "1"}, {"title", "Extra door"}, {"wholeMinor", 100000}, {"valued", true}, {"valuedMinor", 40000}},
           {{"number", "2"},
            {"title", "Omit the paving"},
            {"wholeMinor", -30000},
            {"valued", false},
            {"valuedMinor", 0}}}));
  EXPECT_EQ(a["variationsMinor"], 40000);
  EXPECT_EQ(a["finalMinor"], 1734567 + 40000);
  EXPECT_EQ(a["certifiedGrossMinor"], 0);
  EXPECT_EQ(a["balanceMinor"], 1734567 + 40000);
  json withDetail = lineOf("Add approved variations", 40000);
  // The detail names each approved variation, including number 2, which adds nothing to the
  // amount.
  withDetail["detail"] = "VO 1, 2";
  EXPECT_EQ(a["lines"], json::array({lineOf("Contract sum", 1734567), withDetail,
                                     lineOf("Remeasurement of the measured work", 0)}));
}

// With no measurement the remeasurement takes off the whole 1734567 and the final figure is 0. The
// two lines left are the contract sum and the remeasurement.
TEST_F(FinalAccountTest, WithNothingMeasuredEveryItemIsListedAndOthersReadNothing) {
  const json a = account();
  EXPECT_EQ(a["valuationLabel"], nullptr);
  EXPECT_EQ(a["account"]["remeasureMinor"], -1734567);
  EXPECT_EQ(a["account"]["finalMinor"], 0);
  const auto w = worked(boqId);
  EXPECT_EQ(a["account"]["notMeasured"], json::array({w.item(excavate)->ref, w.item(roof)->ref}));
  EXPECT_EQ(a["account"]["lines"].size(), 2u);

  t.db().run("INSERT INTO business (id, name, created_at) VALUES ('other', 'Other', '2026-01-01T00:00:00.000Z')");
  EXPECT_EQ(act("finalAccountFor", json::array({"no-such-contract"})), nullptr);
  struct Case {
    const char* name;
    const char* spoil;
    const char* mend;
  };
  // Each case spoils one condition and then mends it. Reading the account again after the mend
  // shows that the null came from that condition and that nothing else was broken on the way.
  const Case cases[] = {
      {"another business's contract", "UPDATE contract SET business_id = 'other'",
       "UPDATE contract SET business_id = 'biz'"},
      {"a bill of another business", "UPDATE boq SET business_id = 'other'", "UPDATE boq SET business_id = 'biz'"},
      {"contracting switched off", "UPDATE business SET contracting = 0 WHERE id = 'biz'",
       "UPDATE business SET contracting = 1 WHERE id = 'biz'"},
  };
  for (const auto& c : cases) {
    t.db().run(c.spoil);
    EXPECT_EQ(account(), nullptr) << c.name;
    // The page's table must refuse in the same cases as the action, since both give out the same
    // figures.
    EXPECT_EQ(act("contracts.finalAccount", json::array({contractId})), nullptr) << c.name;
    t.db().run(c.mend);
    EXPECT_TRUE(account().is_object()) << c.name;
  }
}

// Follows the button through one contract's valuations: absent with none, absent with an advance,
// present with an interim draft, gone when that draft is cancelled, and back with a certified one.
TEST_F(FinalAccountTest, ThePrintIsOfferedOnceAnInterimCertificateStands) {
  terms("advance_bp = 1000, advance_recovery_bp = 1000");
  EXPECT_FALSE(panel().contains("finalAccount"));
  // An advance is no measurement.
  const std::string advance = started("advance");
  EXPECT_FALSE(panel().contains("finalAccount"));
  ASSERT_EQ(act("cancelValuation", json::array({advance}))["ok"], true);
  const std::string draft = started();
  // A draft is enough for the button: nothing has been certified at this point.
  EXPECT_EQ(
      panel()["finalAccount"],
      json({{"label", "Print the final account"}, {"view", "finalAccountPrint"}, {"args", {{"id", contractId}}}}));
  ASSERT_EQ(act("cancelValuation", json::array({draft}))["ok"], true);
  EXPECT_FALSE(panel().contains("finalAccount"));
  frozen(started(), 500000, 40000, 0);
  EXPECT_TRUE(panel().contains("finalAccount"));
}

// The excavation alone is measured, yet the adjusted sum stays at 17,345.67: the job box counts
// the contract sum and approved variations, not the remeasurement that the final account shows.
TEST_F(FinalAccountTest, TheJobBoxReadsAsTheFinalAccountOnceThePracticalCompletionIsReached) {
  const std::string first = started();
  ASSERT_EQ(measure(first, json::array({qty(excavate, 100000)}))["ok"], true);
  frozen(first, 500000, 40000, 0);
  struct Case {
    const char* status;
    const char* title;
    const char* adjustedLabel;
    bool note;
  };
  // The status changes the title, one label and the note. The amounts are the same in all three:
  // 1734567 - 500000 = 1234567, shown as 12,345.67 still to certify.
  const Case cases[] = {
      {"on_site", "Where the job stands", "Adjusted contract sum, before VAT", false},
      {"practical", "The final account", "Final account, before VAT", true},
      {"final", "The final account", "Final account, before VAT", true},
  };
  for (const auto& c : cases) {
    terms("status = ?2", {std::string(c.status)});
    const json job = panel()["job"];
    EXPECT_EQ(job["title"], c.title) << c.status;
    json rows = json::array();
    // Keeps just the label and value of each row, so other keys on a row do not affect the
    // comparison.
    for (const auto& r : job["rows"]) rows.push_back({r["label"], r["value"]});
    // json::array is needed here: a bare braced list of pairs that each start with a string would
    // become an object and lose the order of the rows.
    EXPECT_EQ(rows, json::array({{"Contract sum", "17,345.67"},
                                 {"Approved variations", "0.00"},
                                 {c.adjustedLabel, "17,345.67"},
                                 {"Certified to date, gross, to IPC 1", "(5,000.00)"},
                                 {"Still to certify", "12,345.67"},
                                 {"Retention still held, released by its own certificates", "400.00"}}))
        << c.status;
    EXPECT_EQ(job.contains("note"), c.note) << c.status;
    if (c.note) {
      EXPECT_EQ(job["note"],
                "Remeasured provisional work and prime cost sums adjusted to the nominated accounts go in through "
                "variations, so the final account and the last certificate agree.");
    }
  }
  // Nothing left to certify: no sentence.
  frozen(first, 1734567, 86728, 0);
  // The status is still "final" from the last case, so the note goes because the certified gross
  // now equals the contract sum of 1734567, not because of the status.
  EXPECT_FALSE(panel()["job"].contains("note"));
}

}  // namespace
}  // namespace kestro::testing
