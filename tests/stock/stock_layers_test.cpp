// Costing through the layers on a real database: each case seeds layers, runs movements and
// checks every answer, the layers left, what each key drew, and that the books moved with the
// shelves after every step.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/data/invalid_value.h"
#include "tests/stock/stock_fixture.h"

namespace kestro::stock::testing {
namespace {

// Runs a table of costing scenarios through one parameterised test, then covers the behaviour
// around them in separate tests. A scenario's seeds become layers with matching postings, its
// steps run in order against the same product, and the end state is compared with the rows the
// database holds. Steps build on one another: a give-back finds its layers through the consumption
// rows an earlier draw left under the same key. Postings are made by the test and not by the layer
// service, so a movement whose value goes unbooked shows up as a difference from Inventory.
// Quantities are in thousandths of a unit and costs are per whole unit, in minor money units.
struct Seed {
  std::string id;
  // Below 0 for stock sold before it arrived: -5000 at 100 is worth -500, and seedLayer then
  // records a received quantity of 0 and books Inventory down by 500.
  std::int64_t qty;
  std::int64_t cost;
  // Layers with the same expiry, or none, are drawn in this order, so it decides the outcome even
  // when the seeds are listed the other way round, as O2 and O1 are.
  std::string at;
  // Under fefo a layer without a date is drawn after the dated ones, however early it was
  // received.
  std::optional<std::string> expiry = std::nullopt;
  std::string source = "purchase";
};

// The three give-backs take no product or method. They work from a key alone, so a Consume with
// the same key has to come earlier in the steps.
enum class Op { Consume, Receive, Restore, RestoreShare, RestoreQty, Revalue };

// One shape serves all the operations and is filled by position, so a new field in the middle
// would shift the numbers in the table without a compile error wherever the types still fit.
struct Step {
  Op op;
  std::string key;                   // Consume and the give-backs
  std::int64_t qty = 0;              // Consume, Receive, RestoreQty, Revalue
  // As a fallback it prices only the part no layer covers, and under weighted average not even
  // that when stock is open: 3000 drawn from 2000 at 150 is 450, although the fallback is 999.
  std::int64_t cost = 0;             // Consume: fallback; Receive: unit cost; Revalue: the change
  // For a Receive this is only the rounding of a weighted-average merge: 1000 + 1210 over 20 units
  // is 110.5, stored as 111, so the shelves hold 2220 and the answer is 10.
  std::int64_t answer = 0;           // what the method answers (Revalue: the rise in stock value)
  // The share is applied to each draw and rounded there: 1/2 of 1001 gives back 501 and leaves
  // 500. A part equal to the whole gives back everything.
  std::int64_t part = 0, whole = 0;  // RestoreShare
  // Arises when a receipt fills oversold stock at another cost. 3000 bought at 180 costs 540, but
  // 1000 of it cancels a shortage held at 250 and 2000 stays at 180, so the shelves gain 250 + 360
  // and the gap is 70.
  std::int64_t gap = 0;              // Receive: shelves' gain less the purchase
};

// A layer left, seeded or made by a step, in the order written.
struct StockLayersLeft {
  // Emptied layers stay in the table at 0 and are listed too. A value below 0 is stock still owed.
  std::int64_t remaining;
  std::int64_t cost;
  std::string source = "purchase";
};

// A consumption row left: the index of its layer among the layers left, and what it holds.
struct Draw {
  std::string key;
  // An index stands in for the id because layers made during the steps get ids the table cannot
  // know beforehand.
  std::size_t layer;
  std::int64_t qty;
  // Under weighted average this is the average and not the layer's own cost: layers at 100 and 120
  // both record 112, from (200 + 360) / 5.
  std::int64_t cost;
};

struct Case {
  // Also becomes the test's name once its punctuation is replaced, so two cases must not differ in
  // punctuation alone.
  const char* name;
  // Handed to the service on each draw, receipt and revaluation. The business's stored costing
  // method is not set from it.
  std::string method;
  std::vector<Seed> seeds;
  std::vector<Step> steps;
  std::vector<StockLayersLeft> left;
  // Listed in the order drawn, which under fefo differs from the order the layers were written.
  // Draws given back in full are gone, and partly returned ones keep what is left.
  std::vector<Draw> draws;
  // The sum of the layers after each is rounded by itself, with oversold layers counting against
  // it.
  std::int64_t stockValue;
  // Net of oversold layers: 2000 and 3000 on hand with 6000 drawn ends at -1000.
  std::int64_t quantityHeld;
};

// clang-format off
const std::vector<Case>& cases() {
  // Built on the first call and shared afterwards. To read a case, take the first: 4000 drawn
  // takes 2000 at 150 (300) and 2000 at 200 (400), so it answers 700, the fallback 999 goes
  // unused, and 1000 at 200 is left, worth 200.
  static const std::vector<Case> all = {
      {"fifo over two layers",
       "fifo",
       {{"A", 2000, 150, "2026-01-01T00:00:00.000Z"}, {"B", 3000, 200, "2026-01-02T00:00:00.000Z"}},
       {{Op::Consume, "line-1", 4000, 999, 700}},
       {{0, 150}, {1000, 200}},
       {{"line-1", 0, 2000, 150}, {"line-1", 1, 2000, 200}},
       200, 1000},
      {"fifo four at 100 and six at 130",
       "fifo",
       {{"A", 4000, 100, "2026-01-01T00:00:00.000Z"}, {"B", 6000, 130, "2026-01-02T00:00:00.000Z"}},
       {{Op::Consume, "line-1", 5000, 0, 530}},
       {{0, 100}, {5000, 130}},
       {{"line-1", 0, 4000, 100}, {"line-1", 1, 1000, 130}},
       650, 5000},
      {"consuming nothing writes nothing",
       "fifo",
       {{"A", 2000, 150, "2026-01-01T00:00:00.000Z"}},
       {{Op::Consume, "line-1", 0, 150, 0}},
       {{2000, 150}},
       {},
       300, 2000},
      {"oversold at the fallback cost",
       "fifo",
       {{"A", 2000, 150, "2026-01-01T00:00:00.000Z"}, {"B", 3000, 200, "2026-01-02T00:00:00.000Z"}},
       {{Op::Consume, "line-1", 6000, 250, 1150}},
       {{0, 150}, {0, 200}, {-1000, 250, "oversold"}},
       {{"line-1", 0, 2000, 150}, {"line-1", 1, 3000, 200}, {"line-1", 2, 1000, 250}},
       -250, -1000},
      {"oversold with no layers at all",
       "fifo",
       {},
       {{Op::Consume, "line-1", 2000, 150, 300}},
       {{-2000, 150, "oversold"}},
       {{"line-1", 0, 2000, 150}},
       -300, -2000},
      {"refill of an oversold layer, then a new layer",
       "fifo",
       {{"A", 2000, 150, "2026-01-01T00:00:00.000Z"}, {"B", 3000, 200, "2026-01-02T00:00:00.000Z"}},
       {{Op::Consume, "line-1", 6000, 250, 1150},
        {Op::Receive, "", 3000, 180, 0, 0, 0, /*gap*/ 250 + 360 - 540}},
       {{0, 150}, {0, 200}, {0, 250, "oversold"}, {2000, 180}},
       {{"line-1", 0, 2000, 150}, {"line-1", 1, 3000, 200}, {"line-1", 2, 1000, 250}},
       360, 2000},
      {"a receipt smaller than the oversold stock makes no layer",
       "fifo",
       {{"O", -5000, 100, "2026-01-01T00:00:00.000Z", std::nullopt, "oversold"}},
       {{Op::Receive, "", 3000, 120, 0, 0, 0, 300 - 360}},
       {{-2000, 100, "oversold"}},
       {},
       -200, -2000},
      {"a receipt larger than the oversold stock fills it and keeps the rest",
       "fifo",
       {{"O", -5000, 100, "2026-01-01T00:00:00.000Z", std::nullopt, "oversold"}},
       {{Op::Receive, "", 8000, 120, 0, 0, 0, 500 + 360 - 960}},
       {{0, 100, "oversold"}, {3000, 120}},
       {},
       360, 3000},
      {"oversold layers are refilled oldest first",
       "fifo",
       {{"O2", -1000, 300, "2026-01-02T00:00:00.000Z", std::nullopt, "oversold"},
        {"O1", -1000, 100, "2026-01-01T00:00:00.000Z", std::nullopt, "oversold"}},
       {{Op::Receive, "", 1500, 200, 0, 0, 0, 100 + 150 - 300}},
       {{-500, 300, "oversold"}, {0, 100, "oversold"}},
       {},
       -150, -500},
      {"weighted-average merge with its rounding",
       "wac",
       {{"A", 10000, 100, "2026-01-01T00:00:00.000Z"}},
       {{Op::Receive, "", 10000, 121, /*rounding*/ 10, 0, 0, /*gap*/ 10}},
       {{0, 100}, {20000, 111}},
       {},
       2220, 20000},
      {"weighted-average draw prices every part at the average",
       "wac",
       {{"A", 2000, 100, "2026-01-01T00:00:00.000Z"}, {"B", 3000, 120, "2026-01-02T00:00:00.000Z"}},
       {{Op::Consume, "line-1", 2500, 0, 200 + 60}},
       {{0, 100}, {2500, 120}},
       {{"line-1", 0, 2000, 112}, {"line-1", 1, 500, 112}},
       300, 2500},
      {"weighted-average shortfall at the average before the draw",
       "wac",
       {{"A", 2000, 150, "2026-01-01T00:00:00.000Z"}},
       {{Op::Consume, "line-1", 3000, 999, 450}},
       {{0, 150}, {-1000, 150, "oversold"}},
       {{"line-1", 0, 2000, 150}, {"line-1", 1, 1000, 150}},
       -150, -1000},
      {"stocktake shortage past the open stock at their average",
       "fifo",
       {{"A", 2000, 100, "2026-01-01T00:00:00.000Z"}, {"B", 2000, 200, "2026-01-02T00:00:00.000Z"}},
       {{Op::Consume, "stocktake-1", 5000, /*average*/ 150, 200 + 400 + 150}},
       {{0, 100}, {0, 200}, {-1000, 150, "oversold"}},
       {{"stocktake-1", 0, 2000, 100}, {"stocktake-1", 1, 2000, 200},
        {"stocktake-1", 2, 1000, 150}},
       -150, -1000},
      {"fefo draws by expiry, dated first, ties by receipt",
       "fefo",
       {{"U", 1000, 10, "2026-01-01T00:00:00.000Z"},
        {"M1", 1000, 20, "2026-01-02T00:00:00.000Z", "2025-03-01"},
        {"J", 1000, 30, "2026-01-03T00:00:00.000Z", "2025-01-15"},
        {"M0", 1000, 40, "2026-01-01T12:00:00.000Z", "2025-03-01"}},
       {{Op::Consume, "line-1", 3500, 0, 30 + 40 + 20 + 5}},
       {{500, 10}, {0, 20}, {0, 30}, {0, 40}},
       {{"line-1", 2, 1000, 30}, {"line-1", 3, 1000, 40}, {"line-1", 1, 1000, 20},
        {"line-1", 0, 500, 10}},
       5, 500},
      {"a void gives back exactly what it took",
       "fifo",
       {{"A", 2000, 150, "2026-01-01T00:00:00.000Z"}, {"B", 3000, 200, "2026-01-02T00:00:00.000Z"}},
       {{Op::Consume, "line-1", 6000, 250, 1150}, {Op::Consume, "line-2", 500, 250, 125},
        {Op::Restore, "line-1", 0, 0, 1150}},
       {{2000, 150}, {3000, 200}, {0, 250, "oversold"}, {-500, 250, "oversold"}},
       {{"line-2", 3, 500, 250}},
       775, 4500},
      {"a give-back reopens a layer a weighted-average merge emptied",
       "wac",
       {{"A", 10000, 100, "2026-01-01T00:00:00.000Z"}},
       {{Op::Consume, "line-1", 4000, 0, 400},
        {Op::Receive, "", 10000, 121, /*rounding*/ 16 * 113 - (600 + 1210), 0, 0, -2},
        {Op::Restore, "line-1", 0, 0, 400}},
       {{4000, 100}, {16000, 113}},
       {},
       2208, 20000},
      {"a half credit note gives back half of each draw, each rounded",
       "fifo",
       {{"A", 1001, 150, "2026-01-01T00:00:00.000Z"}, {"B", 3000, 200, "2026-01-02T00:00:00.000Z"}},
       {{Op::Consume, "line-1", 3001, 0, 150 + 400},
        {Op::RestoreShare, "line-1", 0, 0, /*A 0→501*/ 75 + /*B 1000→2000*/ 200, 1, 2}},
       {{501, 150}, {2000, 200}},
       {{"line-1", 0, 500, 150}, {"line-1", 1, 1000, 200}},
       475, 2501},
      {"a share of the whole or more gives back everything",
       "fifo",
       {{"A", 2000, 150, "2026-01-01T00:00:00.000Z"}},
       {{Op::Consume, "line-1", 1000, 0, 150}, {Op::RestoreShare, "line-1", 0, 0, 150, 3, 3}},
       {{2000, 150}},
       {},
       300, 2000},
      {"a credit for one of five units goes back to the first layer drawn",
       "fifo",
       {{"A", 2000, 100, "2026-01-01T00:00:00.000Z"}, {"B", 5000, 120, "2026-01-02T00:00:00.000Z"}},
       {{Op::Consume, "line-1", 5000, 0, 200 + 360}, {Op::RestoreQty, "line-1", 1000, 0, 100}},
       {{1000, 100}, {2000, 120}},
       {{"line-1", 0, 1000, 100}, {"line-1", 1, 3000, 120}},
       340, 3000},
      {"a give-back of more than was drawn stops at what was drawn",
       "fifo",
       {{"A", 2000, 100, "2026-01-01T00:00:00.000Z"}},
       {{Op::Consume, "line-1", 1500, 0, 150}, {Op::RestoreQty, "line-1", 9000, 0, 150}},
       {{2000, 100}},
       {},
       200, 2000},
      {"a negative layer counts negative, each layer rounded by itself",
       "fifo",
       {{"N", -1500, 200, "2026-01-01T00:00:00.000Z", std::nullopt, "oversold"},
        {"H1", 1, 500, "2026-01-02T00:00:00.000Z"},
        {"H2", -1, 500, "2026-01-03T00:00:00.000Z", std::nullopt, "oversold"}},
       {},
       {{-1500, 200, "oversold"}, {1, 500}, {-1, 500, "oversold"}},
       {},
       -300, -1500},
      {"revalueStock splits the newest layer",
       "fifo",
       {{"A", 4000, 100, "2026-01-01T00:00:00.000Z"}, {"B", 6000, 100, "2026-01-02T00:00:00.000Z"}},
       {{Op::Revalue, "", 2000, 100, 100}},
       {{4000, 100}, {4000, 100}, {2000, 150, "correction"}},
       {},
       1100, 10000},
      {"revalueStock over more than the newest layer",
       "fifo",
       {{"A", 4000, 100, "2026-01-01T00:00:00.000Z"}, {"B", 6000, 100, "2026-01-02T00:00:00.000Z"}},
       {{Op::Revalue, "", 7000, 700, 700}},
       {{3000, 100}, {6000, 200}, {1000, 200, "correction"}},
       {},
       1700, 10000},
      {"revalueStock under weighted average shares by quantity",
       "wac",
       {{"A", 3000, 100, "2026-01-01T00:00:00.000Z"}, {"B", 1000, 200, "2026-01-02T00:00:00.000Z"}},
       {{Op::Revalue, "", 4000, 401, /*301 and 100 shares, costs 200 and 300*/ 400}},
       {{3000, 200}, {1000, 300}},
       {},
       900, 4000},
      {"revalueStock never takes a cost below 0",
       "fifo",
       {{"A", 1000, 100, "2026-01-01T00:00:00.000Z"}},
       {{Op::Revalue, "", 1000, -500, -100}},
       {{1000, 0}},
       {},
       0, 1000},
  };
  return all;
}
// clang-format on

// Cases print as their names.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The database is a member of the fixture and googletest makes a new fixture object for each
// parameter, so no case sees another's layers or postings.
class CostingCase : public StockTest, public ::testing::WithParamInterface<Case> {};

// The checks inside the loop tie each step to the books, and those after it compare the stored
// rows one by one. Both are needed: layers with the wrong split can still add up to the right
// total.
TEST_P(CostingCase, MovesLayersAndBooksTogether) {
  const Case& c = GetParam();
  // A cost price of 0 keeps the product's own cost out of the results, so the expected costs can
  // only come from the seeds and the steps.
  product("P", 0);
  // seedLayer also posts each layer's value, so the books and the shelves already agree before the
  // first step.
  for (const Seed& s : c.seeds) seedLayer(s.id, "P", s.qty, s.cost, s.at, s.expiry, s.source);

  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (s.op) {
      case Op::Consume:
        // The answer is what the layers lose in value, and sell posts that figure to cost of
        // goods. In the weighted-average draw, 560 falls to 300 and the answer is 260, so
        // Inventory stays level with the layers.
        EXPECT_EQ(sell(s.key, "P", s.qty, c.method, s.cost), s.answer);
        break;
      case Op::Receive: {
        // receive books the purchase at its full cost and settles the gap separately. The two
        // results differ when oversold stock is filled, where the rounding can be 0 and the gap is
        // not.
        const auto [rounding, gap] = receive("P", s.qty, s.cost, c.method);
        EXPECT_EQ(rounding, s.answer);
        EXPECT_EQ(gap, s.gap);
        break;
      }
      case Op::Restore: {
        // The service answers the value put back but posts nothing. Without the booking on the
        // next lines, Inventory would stay short by that value, 1150 in the void case.
        const std::int64_t value = layers.restoreForSaleLine(s.key);
        EXPECT_EQ(value, s.answer);
        bookGiveBack(value);
        break;
      }
      case Op::RestoreShare: {
        const std::int64_t value = layers.restoreShareForSaleLine(s.key, s.part, s.whole);
        EXPECT_EQ(value, s.answer);
        bookGiveBack(value);
        break;
      }
      case Op::RestoreQty: {
        // The quantity goes to the first layer drawn before any other and is capped by what was
        // drawn: 9000 asked against 1500 drawn at 100 gives back 150.
        const std::int64_t value = layers.restoreQtyForSaleLine(s.key, s.qty);
        EXPECT_EQ(value, s.answer);
        bookGiveBack(value);
        break;
      }
      case Op::Revalue: {
        // The rise is measured from the stock value because it can differ from the change asked
        // for. A change of 401 over costs held as whole numbers raises the value by 400, and -500
        // on stock worth 100 stops at -100.
        const std::int64_t before = layers.productStockValue("P", kBranch);
        layers.revalueStock("P", kBranch, s.qty, s.cost, c.method);
        const std::int64_t rise = layers.productStockValue("P", kBranch) - before;
        EXPECT_EQ(rise, s.answer);
        // Books the measured rise and not the requested change, since the difference between them
        // never reached the layers.
        bookInventory(rise, books::SYSTEM_ACCOUNTS.PAYABLES, "purchase");
        break;
      }
    }
    // Give-backs and revaluations in this switch have not refreshed the quantity on hand yet. For
    // draws and receipts sell and receive have already done so, and setting it again from the same
    // layers changes nothing.
    layers.syncQuantity("P", kBranch);
    // Checked after each step so that two errors which cancel out by the end of a case still fail,
    // with the trace naming the step.
    EXPECT_EQ(booksDifference(), 0);
    EXPECT_EQ(twinsOutOfStep(), 0);
  }
  // Covers the case with no steps, which never enters the loop.
  EXPECT_EQ(booksDifference(), 0);

  const std::vector<StoredLayer> stored = storedLayers("P");
  // An assertion that stops the test, because the loop below indexes both lists by the same
  // position.
  ASSERT_EQ(stored.size(), c.left.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE("layer " + std::to_string(i));
    EXPECT_EQ(stored[i].remaining, c.left[i].remaining);
    EXPECT_EQ(stored[i].unitCost, c.left[i].cost);
    EXPECT_EQ(stored[i].source, c.left[i].source);
  }

  std::vector<ConsumptionRow> rows;
  // Keys are taken from the table and not from the case, so rows left under an unexpected key are
  // found as well. Keys come in the order of their rows, which is how the expected draws are
  // listed.
  for (const auto& r :
       db().query("SELECT DISTINCT sale_line_id FROM stock_consumption ORDER BY rowid")) {
    for (ConsumptionRow& row : layers.consumptionsFor(r.text("sale_line_id"))) rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), c.draws.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("draw " + std::to_string(i));
    EXPECT_EQ(rows[i].key, c.draws[i].key);
    // at() throws on an index outside the layers left, so a mistake in the table fails the test
    // instead of reading past the end.
    EXPECT_EQ(rows[i].layerId, stored.at(c.draws[i].layer).id);
    EXPECT_EQ(rows[i].qtyMilli, c.draws[i].qty);
    EXPECT_EQ(rows[i].unitCost, c.draws[i].cost);
  }

  EXPECT_EQ(layers.stockValue(kBranch), c.stockValue);
  EXPECT_EQ(layers.quantityHeld("P", kBranch), c.quantityHeld);
  // Only syncQuantity brings the inventory row up to date and it runs within the steps, so a case
  // without steps has nothing to compare here.
  if (!c.steps.empty()) {
    ASSERT_TRUE(inventoryOf("P"));
    EXPECT_EQ(inventoryOf("P")->quantityOnHandMilli, c.quantityHeld);
  }
  std::vector<std::string> ids;
  for (const StoredLayer& l : stored) ids.push_back(l.id);
  // Emptied and oversold layers are included on purpose. P is the only product, so valuing its
  // layers by id must give the same total as valuing the branch.
  EXPECT_EQ(layers.layerValue(ids), c.stockValue);
}

// googletest accepts only letters, digits and underscores here, so "fifo over two layers" becomes
// fifo_over_two_layers.
INSTANTIATE_TEST_SUITE_P(Layers, CostingCase, ::testing::ValuesIn(cases()), [](const auto& info) {
  std::string n;
  for (char ch : std::string(info.param.name)) {
    // The cast is needed because passing isalnum a negative char is undefined behaviour.
    n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return n;
});

// --- Around the movements -----------------------------------------------------------------

TEST_F(StockTest, StockValuesAreExactWhereAQuantityTimesACostPassesInt64) {
  product("P");
  // 4,000,000,000 units at $40,000.00: the product of the two passes 2^63, the value does not.
  StockLayer big = openingLayer("P", kBranch, 4'000'000'000'000, 4'000'000, "2026-02-01T00:00:00.000Z");
  // A known id lets layerValue ask for this layer by name below. It is inserted directly and not
  // through seedLayer, so nothing is posted to the books.
  big.id = "BIG";
  layers.insertLayer(big);
  // 4,000,000,000,000 × 4,000,000 is 1.6 × 10^19, above the int64 limit of about 9.2 × 10^18.
  // Divided by 1000 it is 1.6 × 10^16, which fits.
  EXPECT_EQ(layers.stockValue(kBranch), 16'000'000'000'000'000);
  EXPECT_EQ(layers.productStockValue("P", kBranch), 16'000'000'000'000'000);
  EXPECT_EQ(layers.layerValue({"BIG"}), 16'000'000'000'000'000);
  // A shelf worth more than int64 holds is refused with a sentence, never shown as a negative sum.
  StockLayer huge = openingLayer("P", kBranch, 9'000'000'000'000'000, 9'000'000, "2026-02-02T00:00:00.000Z");
  huge.id = "HUGE";
  layers.insertLayer(huge);
  // Here even the divided value, 8.1 × 10^19, is beyond int64.
  EXPECT_THROW(layers.stockValue(kBranch), data::InvalidValue);
}

TEST_F(StockTest, RevaluationSplitKeepsTheLayersReceiptExpiryAndBatch) {
  product("P");
  StockLayer l = openingLayer("P", kBranch, 5000, 100, "2026-02-01T00:00:00.000Z");
  l.id = "A";
  l.expiry_date = "2026-09-30";
  l.batch_ref = "LOT-7";
  l.source = "purchase";
  layers.insertLayer(l);
  // Revalues one unit of the five by 50, so the layer splits into 4000 still at 100 and 1000 at
  // 100 + 50.
  layers.revalueStock("P", kBranch, 1000, 50, "fefo");
  const auto open = layers.layersFor("P", kBranch);
  ASSERT_EQ(open.size(), 2u);
  // Both parts share one receipt time and expiry, so the correction comes second because it was
  // written later.
  EXPECT_EQ(open[1].source, "correction");
  // The time of the original receipt and not of the revaluation, so correcting a cost does not
  // move the goods back in the queue.
  EXPECT_EQ(open[1].received_at, "2026-02-01T00:00:00.000Z");
  EXPECT_EQ(open[1].expiry_date, std::optional<std::string>("2026-09-30"));
  EXPECT_EQ(open[1].batch_ref, std::optional<std::string>("LOT-7"));
  EXPECT_EQ(open[1].qty_received, 1000);
  EXPECT_EQ(open[1].unit_cost, 150);
  EXPECT_EQ(open[0].qty_received, 5000);  // what the delivery brought stays as it was
  EXPECT_EQ(open[0].qty_remaining, 4000);
}

TEST_F(StockTest, NoRevaluationWithoutChangeQuantityOrStock) {
  product("P");
  // Must run before the layer is seeded, as it covers a product with no layers at all.
  layers.revalueStock("P", kBranch, 1000, 50, "fifo");  // nothing held
  seedLayer("A", "P", 1000, 100, "2026-01-01T00:00:00.000Z");
  layers.revalueStock("P", kBranch, 1000, 0, "fifo");
  layers.revalueStock("P", kBranch, 0, 50, "fifo");
  // Comparing whole rows also proves that no empty or zero-cost "correction" layer was added.
  EXPECT_EQ(
      storedLayers("P"),
      (std::vector<StoredLayer>{{"A", 1000, 100, "purchase", "2026-01-01T00:00:00.000Z", {}}}));
}

TEST_F(StockTest, ReceiptKeepsItsTimeExpiryBatchAndSource) {
  product("P");
  ReceiveOptions options;
  options.receivedAt = "2026-03-01T09:00:00.000Z";
  options.expiry = "2026-06-30";
  options.batchRef = "B-12";
  options.source = "production";
  // The rounding is 0 because fefo adds a layer at the receipt's own cost and averages nothing.
  EXPECT_EQ(layers.receiveLayer("P", kBranch, 2500, 80, "fefo", options), 0);
  const auto open = layers.layersFor("P", kBranch);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].received_at, "2026-03-01T09:00:00.000Z");
  EXPECT_EQ(open[0].expiry_date, std::optional<std::string>("2026-06-30"));
  EXPECT_EQ(open[0].batch_ref, std::optional<std::string>("B-12"));
  EXPECT_EQ(open[0].source, "production");
  EXPECT_EQ(open[0].qty_received, 2500);

  // A receipt of nothing or less answers 0 and writes no layer, so the count below stays at the
  // one made above.
  EXPECT_EQ(layers.receiveLayer("P", kBranch, 0, 80, "fifo"), 0);
  EXPECT_EQ(layers.receiveLayer("P", kBranch, -10, 80, "fifo"), 0);
  EXPECT_EQ(storedLayers("P").size(), 1u);
}

TEST_F(StockTest, WeightedAverageMergeTakesTheEarliestExpiry) {
  product("P");
  seedLayer("A", "P", 1000, 100, "2026-01-01T00:00:00.000Z", "2026-08-01");
  ReceiveOptions options;
  options.expiry = "2026-12-01";
  // Weighted average empties the layer already held into a new one. The emptied layer no longer
  // counts as open, which is why a single layer is read back.
  layers.receiveLayer("P", kBranch, 2000, 101, "wac", options);
  const auto open = layers.layersFor("P", kBranch);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].qty_remaining, 3000);
  EXPECT_EQ(open[0].unit_cost, 101);  // 302 / 3 rounds to 101 (rounding 1)
  // The merged goods can no longer be told apart, so the earlier of 2026-08-01 and 2026-12-01
  // stands for the whole layer.
  EXPECT_EQ(open[0].expiry_date, std::optional<std::string>("2026-08-01"));
}

TEST_F(StockTest, LayersReadInTheirOrdersWithStockOnly) {
  product("P");
  product("Q");
  seedLayer("late", "P", 1000, 1, "2026-01-03T00:00:00.000Z", "2026-02-01");
  // Seeded earliest along with the oversold one, so either would head the list if layers without
  // stock were not left out.
  seedLayer("empty", "P", 0, 1, "2026-01-01T00:00:00.000Z");
  seedLayer("short", "P", -1000, 1, "2026-01-01T00:00:00.000Z", std::nullopt, "oversold");
  // Written before tie1 with the same receipt time, so the result shows that ties follow the order
  // written and not the id.
  seedLayer("tie2", "P", 1000, 1, "2026-01-02T00:00:00.000Z");
  seedLayer("tie1", "Q", 1000, 1, "2026-01-02T00:00:00.000Z");
  seedLayer("undated", "Q", 1000, 1, "2026-01-05T00:00:00.000Z");
  auto ids = [](const std::vector<StockLayer>& v) {
    std::vector<std::string> out;
    for (const auto& l : v) out.push_back(l.id);
    return out;
  };
  EXPECT_EQ(ids(layers.layersFor("P", kBranch)), (std::vector<std::string>{"tie2", "late"}));
  // Across the branch, layers without an expiry come first: "undated" stands before "late"
  // although it was received two days after it. Within equal expiry the receipt time decides.
  EXPECT_EQ(ids(layers.allLayers(kBranch)),
            (std::vector<std::string>{"tie2", "tie1", "undated", "late"}));
}

TEST_F(StockTest, DrawsAcrossManyLayersPageByPage) {
  // More layers than the first pages read, so the draw has to keep reading in order.
  product("P");
  // Receipt times are one second apart and each cost is one higher than the last, so skipping a
  // layer or taking one twice changes the total.
  for (int i = 0; i < 300; ++i) {
    char at[32];
    // The zero padding matters because the times are stored as text, where an unpadded 10 would
    // sort before 9.
    std::snprintf(at, sizeof at, "2026-01-01T00:%02d:%02d.000Z", i / 60, i % 60);
    seedLayer("L" + std::to_string(i), "P", 1000, 100 + i, at);
  }
  // 250 whole layers and half of the next.
  std::int64_t expected = 0;
  for (int i = 0; i < 250; ++i) expected += 100 + i;
  // Layer 250 costs 350, so half a unit of it adds 175 to the 56,125 of the whole layers.
  expected += data::lineAmount(500, 350);
  EXPECT_EQ(sell("line-1", "P", 250500, "fifo", 0), expected);
  EXPECT_EQ(layers.consumptionsFor("line-1").size(), 251u);
  // 300,000 seeded less 250,500 drawn.
  EXPECT_EQ(layers.quantityHeld("P", kBranch), 49500);
  EXPECT_EQ(booksDifference(), 0);
}

TEST_F(StockTest, MenuItemLineRecordsEveryIngredientUnderOneKey) {
  product("flour", 0, "ingredient", "kg");
  product("oil", 0, "ingredient", "litre");
  seedLayer("F", "flour", 10000, 120, "2026-01-01T00:00:00.000Z");
  seedLayer("O", "oil", 5000, 300, "2026-01-01T00:00:00.000Z");
  // Oil is drawn twice with flour between, so the test can tell that a product is listed once, in
  // the place of its first draw.
  sell("plate-line", "oil", 100, "fifo", 0);
  sell("plate-line", "flour", 250, "fifo", 0);
  sell("plate-line", "oil", 50, "fifo", 0);
  EXPECT_EQ(layers.productsConsumedBy("plate-line"), (std::vector<std::string>{"oil", "flour"}));
  EXPECT_TRUE(layers.productsConsumedBy("other-line").empty());
  // Flour gives 250 at 120, which is 30. Oil gives 100 and 50 at 300, which is 30 + 15.
  EXPECT_EQ(layers.restoreForSaleLine("plate-line"), 30 + 45);
  // The rows go with the give-back, so the key no longer holds a draw that could be returned
  // again.
  EXPECT_TRUE(layers.consumptionsFor("plate-line").empty());
}

TEST_F(StockTest, SyncQuantityKeepsReorderLevelAndCountDate) {
  product("P");
  // The reorder level and the count date are set before the sync, which must change the quantity
  // in that same row and leave both alone.
  repos.setReorderLevel("P", kBranch, 4000);
  repos.markCounted("P", kBranch, "2026-03-01T10:00:00.000Z");
  seedLayer("A", "P", 2500, 100, "2026-01-01T00:00:00.000Z");
  seedLayer("B", "P", -500, 100, "2026-01-02T00:00:00.000Z", std::nullopt, "oversold");
  layers.syncQuantity("P", kBranch);
  auto row = inventoryOf("P");
  ASSERT_TRUE(row);
  // 2500 on the shelf less the 500 oversold.
  EXPECT_EQ(row->quantityOnHandMilli, 2000);
  EXPECT_EQ(row->reorderLevelMilli, 4000);
  EXPECT_EQ(row->lastCountedAt, std::optional<std::string>("2026-03-01T10:00:00.000Z"));

  product("Q");
  layers.syncQuantity("Q", kBranch);  // no row yet: made with nothing held and no count
  row = inventoryOf("Q");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->quantityOnHandMilli, 0);
  EXPECT_EQ(row->reorderLevelMilli, 0);
  EXPECT_FALSE(row->lastCountedAt);
  EXPECT_EQ(twinsOutOfStep(), 0);
}

TEST_F(StockTest, AMovementThatFailsLeavesNothingBehind) {
  // The oversold layer cannot be written; the part already drawn from the open layer and its
  // consumption row go back out with it.
  product("P");
  seedLayer("A", "P", 1000, 100, "2026-01-01T00:00:00.000Z");
  // RAISE(ABORT) undoes only the statement that failed and keeps earlier ones in the transaction,
  // so the draw itself has to roll back what it wrote before. The trigger fires for oversold
  // layers alone.
  db().exec(
      "CREATE TRIGGER refuse_oversold BEFORE INSERT ON stock_layer WHEN NEW.source = 'oversold' "
      "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  // 2000 is drawn against 1000 held, so the open layer is used up first and the failure comes only
  // when the missing 1000 is written.
  EXPECT_THROW(layers.consumeForSaleLine("line-1", "P", kBranch, 2000, "fifo", 100),
               data::SqlError);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM stock_consumption"), 0);
  EXPECT_EQ(
      storedLayers("P"),
      (std::vector<StoredLayer>{{"A", 1000, 100, "purchase", "2026-01-01T00:00:00.000Z", {}}}));
}

TEST_F(StockTest, OpeningLayersSeededOnceForStockWithoutLayers) {
  product("off", 250);
  // Goods no longer sold can still be on the shelf, so an inactive product with a quantity gets
  // its layer too.
  db().run("UPDATE product SET active = 0 WHERE id = 'off'");
  product("layered", 100);
  product("none", 100);
  product("zero", 100);
  repos.setInventory({"off", kBranch, 3000, 0, std::nullopt});
  repos.setInventory({"layered", kBranch, 2000, 0, std::nullopt});
  repos.setInventory({"zero", kBranch, 0, 0, std::nullopt});
  seedLayer("L", "layered", 2000, 100, "2026-01-01T00:00:00.000Z");

  // Without a branch nothing is seeded, although "off" is waiting for a layer.
  EXPECT_EQ(layers.seedOpeningLayers(kBusiness, std::nullopt), 0);
  // Only "off" qualifies: "layered" has a layer, "none" has no inventory row and "zero" holds
  // nothing.
  EXPECT_EQ(layers.seedOpeningLayers(kBusiness, kBranch), 1);
  const auto open = layers.layersFor("off", kBranch);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].source, "opening");
  EXPECT_EQ(open[0].qty_remaining, 3000);
  EXPECT_EQ(open[0].qty_received, 3000);
  // With no receipt to go by, the unit cost comes from the product's cost price.
  EXPECT_EQ(open[0].unit_cost, 250);
  EXPECT_EQ(open[0].received_at, "2026-03-10T08:00:00.000Z");
  EXPECT_FALSE(open[0].expiry_date);
  // The layer made by the first run now excludes "off", so the seeding can be repeated without
  // doubling the stock.
  EXPECT_EQ(layers.seedOpeningLayers(kBusiness, kBranch), 0);
  // The test's own posting for "layered" carries the source 'opening' and is left out of the
  // count, which shows that seeding posted nothing under another source.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry WHERE source <> 'opening'"), 0);
}

TEST(ConsumptionKeys, CarryTheirPrefixes) {
  const std::string a = newConsumptionKey(STOCKTAKE_KEY_PREFIX);
  const std::string b = newConsumptionKey(STOCKTAKE_KEY_PREFIX);
  // rfind limited to position 0 matches only at the start, so this checks the prefix without
  // searching the whole key.
  EXPECT_EQ(a.rfind("stocktake-", 0), 0u);
  EXPECT_EQ(a.size(), std::string("stocktake-").size() + 36);
  EXPECT_NE(a, b);
  // Built from the line's id alone, so the same line gives the same key again, unlike the
  // generated keys above.
  EXPECT_EQ(issueKey("line-9"), "issue-line-9");
  EXPECT_EQ(costingMethod("wac"), "wac");
  // A method it does not know falls back to fifo instead of failing.
  EXPECT_EQ(costingMethod("lifo"), "fifo");
}

}  // namespace
}  // namespace kestro::stock::testing
