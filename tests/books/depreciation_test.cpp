// Depreciation worked out from the register: what is due at a month's end, the run's lines and
// skipped assets, the register's notes and order, and splitting part of an asset off.
#include <gtest/gtest.h>

#include "app/books/depreciation.h"
#include "app/books/fixed_assets.h"
#include "app/data/collation.h"
#include "tests/books/books_fixture.h"

namespace kestro::books {
namespace {

// Builds an asset in USD that was acquired on 2024-01-01, is not disposed of and has nothing
// accumulated; cases overwrite those fields where they need something else. Without a first-use
// date an asset earns no charge, so that argument has no default and each call has to state it.
DepreciableAsset asset(std::string id, std::int64_t cost, std::int64_t residual, std::optional<std::string> firstUse,
                       std::string cls = "c") {
  return {id, "Asset " + id, std::move(cls), cost, residual, "USD", "2024-01-01", std::move(firstUse), std::nullopt, 0};
}

// Checks accumulatedDue on its own, as the total due from first use to the given month's end.
// Subtracting what is already accumulated is left to depreciationRun.
TEST(Depreciation, DueAtAMonthsEnd) {
  struct Case {
    std::string name;
    DepreciableAsset asset;
    DepreciationClass cls;
    std::string periodEnd;
    std::int64_t due;
  };
  // Rates are in hundredths of a percent a year, so 2000 is 20%. Straight line takes the rate on
  // full cost and uses the residual only as a floor: 20% of 100000 is 20000 after 12 months, not
  // 18000. After 60 months the same rate would reach 100000, and the cap holds it at 90000.
  const DepreciationClass straight{"c", "Motor vehicles", 2000, "straight_line"};
  // Reducing balance works on what is left after each full year, then takes part of a year by
  // months: 25000 for the first twelve, then 25% of 75000 for six months, 9375, making 34375.
  const DepreciationClass reducing{"c", "Plant", 2500, "reducing"};
  const std::vector<Case> cases = {
      {"12 months straight", asset("a", 100000, 10000, "2024-01-20"), straight, "2024-12-31", 20000},
      {"60 months capped at cost less residual", asset("a", 100000, 10000, "2024-01-01"), straight, "2028-12-31",
       90000},
      {"first used on the month's last day counts the month", asset("a", 120000, 0, "2024-03-31"), straight,
       "2024-03-31", 2000},
      {"18 months reducing", asset("a", 100000, 0, "2024-01-01"), reducing, "2025-06-30", 34375},
      {"no first use", asset("a", 100000, 0, std::nullopt), straight, "2025-06-30", 0},
      {"before first use", asset("a", 100000, 0, "2025-07-01"), straight, "2025-06-30", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(accumulatedDue(c.asset, c.cls, c.periodEnd), c.due) << c.name;
}

// The assets are listed so that two earn a charge, eight are skipped for a reason and one is left
// out without a word. Both result lists keep the order of the input, which the comparisons below
// rely on.
TEST(Depreciation, TheRunChargesWhatIsOwingAndSaysWhyTheRestWasNot) {
  const std::vector<DepreciationClass> classes = {{"c", "Motor vehicles", 2000, "straight_line"},
                                                  {"land", "Land", 0, "straight_line"}};
  DepreciableAsset caughtUp = asset("a", 120000, 0, "2025-10-15");  // first run: five months in one line
  DepreciableAsset full = asset("f", 100000, 10000, "2019-01-01");
  // 90000 is cost less residual, so nothing more can be charged however long the asset stays in
  // use.
  full.accumulatedMinor = 90000;
  DepreciableAsset soldEarly = asset("s", 100000, 0, "2025-01-01");
  // Disposed of within the month being run, so the asset gets no charge for that month, not even
  // for the days before it went.
  soldEarly.disposedOn = "2026-02-10";
  DepreciableAsset soldLater = asset("l", 120000, 0, "2026-02-01");
  // Disposed of after the month's end, so February is still charged: one month of 20% on 120000 is
  // 2000.
  soldLater.disposedOn = "2026-03-02";
  DepreciableAsset zwg = asset("z", 100000, 0, "2025-01-01");
  // The run is for USD. An asset in another currency appears neither among the lines nor among the
  // skipped assets.
  zwg.currency = "ZWG";
  const std::vector<DepreciableAsset> assets = {caughtUp,
                                                full,
                                                soldEarly,
                                                soldLater,
                                                asset("n", 100000, 0, std::nullopt),
                                                asset("u", 100000, 0, "2026-03-01"),
                                                asset("m", 100000, 0, "2025-01-01", "gone"),
                                                asset("g", 100000, 0, "2025-01-01", "land"),
                                                asset("r", 150000, 150000, "2025-01-01"),
                                                asset("q", 123450, 123450, "2025-01-01"),
                                                zwg};
  // A day in mid-month stands for its whole month. The later call passes just the year and month,
  // and both forms are accepted.
  const DepreciationRun run = depreciationRun("2026-02-15", "USD", assets, classes);
  EXPECT_EQ(run.periodStart, "2026-02-01");
  EXPECT_EQ(run.periodEnd, "2026-02-28");
  ASSERT_EQ(run.lines.size(), 2u);
  // October to February is five months at 2000, all charged now because nothing was accumulated
  // before. The figures are the charge, the accumulated total after it and the net book value,
  // 120000 less 10000.
  EXPECT_EQ(run.lines[0], (DepreciationRunLine{"a", "Asset a", 10000, 10000, 110000}));
  EXPECT_EQ(run.lines[1].assetId, "l");
  EXPECT_EQ(run.lines[1].chargeMinor, 2000);
  EXPECT_EQ(run.totalChargeMinor, 12000);
  std::vector<std::string> reasons;
  for (const auto& s : run.skipped) reasons.push_back(s.assetId + ": " + s.reason);
  // These strings are compared whole, so a change of wording in the run breaks the test. Amounts
  // inside them are in major units without trailing zeros: 150000 reads 1500 and 123450 reads
  // 1234.5.
  EXPECT_EQ(reasons, (std::vector<std::string>{
                         "f: fully depreciated",
                         "s: disposed of on 2026-02-10",
                         "n: no date recorded for when it was brought into use, so no charge has been made",
                         "u: not brought into use until 2026-03-01",
                         "m: its asset class is missing, so no rate could be applied",
                         "g: its class \"Land\" carries no depreciation rate",
                         "r: its expected value at the end (1500) is not below its cost (1500), so there is nothing "
                         "to write off",
                         "q: its expected value at the end (1234.5) is not below its cost (1234.5), so there is "
                         "nothing to write off",
                     }));
  // Charged, the same month again has nothing to charge.
  DepreciableAsset charged = caughtUp;
  // The run charges the amount due less the amount accumulated, so recording the 10000 is what
  // stops a second run from charging February twice.
  charged.accumulatedMinor = 10000;
  EXPECT_TRUE(depreciationRun("2026-02", "USD", {charged}, classes).lines.empty());
}

TEST(Depreciation, TheRegisterNotesAndOrder) {
  const std::vector<DepreciationClass> classes = {{"c", "Furniture", 1000, "straight_line"},
                                                  {"land", "Land", 0, "straight_line"}};
  DepreciableAsset plot = asset("p", 500000, 0, "2024-01-01", "land");
  plot.description = "Plot 12";
  DepreciableAsset eclair = asset("e", 1000, 0, "2024-01-01");
  // The literal is split after the two bytes of the accented letter because a hex escape takes in
  // every hex digit that follows, and the c of "clair" is one.
  eclair.description = "\xC3\xA9" "clair display";
  DepreciableAsset fridge = asset("f", 2000, 0, "2024-01-01");
  fridge.description = "Fridge";
  fridge.accumulatedMinor = 500;
  DepreciableAsset desk = asset("d", 3000, 0, std::nullopt);
  desk.description = "desk";
  // The assets go in out of order, so the expected order can only come from sorting by
  // description. Case and accents are ignored; by bytes, "desk" would follow "Plot 12" and the
  // accented name would come last.
  const AssetRegisterView v = assetRegisterView({plot, fridge, eclair, desk}, classes, "USD");
  std::vector<std::string> order;
  for (const auto& r : v.rows) order.push_back(r.description);
  EXPECT_EQ(order, (std::vector<std::string>{"desk", "\xC3\xA9" "clair display", "Fridge", "Plot 12"}));
  EXPECT_EQ(v.rows[3].note, "Class \"Land\" carries no depreciation rate.");
  EXPECT_EQ(v.rows[0].note, "Not yet brought into use, so nothing has been depreciated.");
  EXPECT_EQ(v.rows[2].netBookValueMinor, 1500);
  // The costs are 500000, 1000, 2000 and 3000. The net total is lower by the fridge's accumulated
  // 500, the one amount depreciated so far.
  EXPECT_EQ(v.totalCostMinor, 506000);
  EXPECT_EQ(v.totalNetBookValueMinor, 505500);
  EXPECT_TRUE(assetRegisterView({}, classes, "ZWG").rows.empty());
  EXPECT_LT(data::compareText("apple", "Banana"), 0);
}

class FixedAssetServiceTest : public testing::BooksTest {};

// A split has to divide the asset's past charges as well as its cost, so that each month's two
// shares still add up to the 100 posted to the journal for it.
TEST_F(FixedAssetServiceTest, SplittingPartOffKeepsEveryMonthAddingUp) {
  FixedAssetService assets(temp.db());
  FixedAssetRow tubes;
  tubes.id = "tubes";
  tubes.businessId = business;
  tubes.description = "Scaffold tubes";
  tubes.costMinor = 30000;
  tubes.acquiredOn = "2025-01-01";
  tubes.broughtIntoUse = "2025-01-01";
  assets.upsertFixedAsset(tubes);
  for (const char* period : {"2025-01", "2025-02", "2025-03"}) {
    JournalDraft d{std::string(period) + "-28", "Depreciation", "depreciation", period, std::nullopt, {}};
    d.lines = {{"6200", 100, 0, std::nullopt, std::nullopt, std::nullopt},
               {"1510", 0, 100, std::nullopt, std::nullopt, std::nullopt}};
    // The accumulated total is read afresh for each month because the charge line carries the new
    // running total: 100, then 200, then 300.
    const auto before = assets.fixedAssetById("tubes")->accumulatedMinor;
    assets.recordDepreciation(business, period, {{"tubes", 100, before + 100}}, d, std::nullopt);
  }
  // Takes one of three equal parts off "tubes" as a new asset "lost", so a third of the cost of
  // 30000 and of the accumulated 300 moves across.
  const SplitPart part = assets.splitFixedAsset({"tubes", "lost", 1, 3, "Scaffold tubes lost", "Not returned"});
  EXPECT_EQ(part.costMinor, 10000);
  EXPECT_EQ(part.accumulatedMinor, 100);
  auto charges = [&](const std::string& id) {
    std::vector<std::int64_t> out;
    for (const auto& r : temp.db().query(
             "SELECT charge_minor FROM depreciation_charge WHERE fixed_asset_id = ?1 ORDER BY period", {id})) {
      out.push_back(r.integer("charge_minor"));
    }
    return out;
  };
  // Each share is the rounded running total less the one before it. A third of 100, 200 and 300
  // rounds to 33, 67 and 100, giving 33, 34 and 33. Rounding each month alone would give 99 and
  // lose a unit against the accumulated 100.
  EXPECT_EQ(charges("lost"), (std::vector<std::int64_t>{33, 34, 33}));
  // What stays is each month's 100 less the part moved, not a second rounding, so no month gains
  // or loses a unit.
  EXPECT_EQ(charges("tubes"), (std::vector<std::int64_t>{67, 66, 67}));
  EXPECT_EQ(assets.fixedAssetById("tubes")->costMinor, 20000);
  EXPECT_EQ(assets.fixedAssetById("tubes")->accumulatedMinor, 200);
  EXPECT_EQ(assets.fixedAssetById("lost")->splitFrom, "tubes");
  EXPECT_EQ(assets.depreciationPeriods(business), (std::vector<std::string>{"2025-01", "2025-02", "2025-03"}));
  EXPECT_TRUE(assets.depreciationPeriods(business, std::string("ZWG")).empty());
  // Taking three parts of three would leave the original with nothing, so a split must be of fewer
  // parts than the whole.
  EXPECT_THROW(assets.splitFixedAsset({"tubes", "x", 3, 3, "All", std::nullopt}), AccountingError);
}

}  // namespace
}  // namespace kestro::books
