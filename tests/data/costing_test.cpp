/*
 * Checks the arithmetic of stock layers, the parcels of stock that each keep their own quantity
 * and unit cost. The functions under test take layers as plain values and return results, so no
 * database is involved. Quantities are counted in thousandths of a unit: 2000 at a unit cost of
 * 100 is worth 2000 * 100 / 1000 = 200. The method name decides the order in which layers are used
 * and whether their costs are averaged.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/data/stock_layers.h"
#include "base/clock.h"

namespace kestro::data {
namespace {

// Received and remaining start out equal, so a layer made with 0 is used up and one with a
// negative quantity is oversold.
StockLayer layer(std::string id, std::string receivedAt, std::int64_t qty, std::int64_t unitCost,
                 std::optional<std::string> expiry = std::nullopt) {
  StockLayer l;
  l.id = std::move(id);
  l.product_id = "tea";
  l.branch_id = "main";
  l.received_at = std::move(receivedAt);
  l.expiry_date = std::move(expiry);
  l.qty_received = qty;
  l.qty_remaining = qty;
  l.unit_cost = unitCost;
  l.source = "purchase";
  return l;
}

std::vector<std::string> ids(const std::vector<StockLayer>& layers) {
  std::vector<std::string> out;
  for (const StockLayer& l : layers) out.push_back(l.id);
  return out;
}

struct Taken {
  std::string layer;
  std::int64_t qty;
  std::int64_t unitCost;
  // The vectors of parts are compared whole, which needs equality on this type.
  bool operator==(const Taken&) const = default;
};

const StockLayer A = layer("A", "2026-03-01T08:00:00.000Z", 2000, 100);
const StockLayer B = layer("B", "2026-03-02T08:00:00.000Z", 3000, 120);

// Under fifo, 2500 takes all of A and 500 of B: 200 + 60 = 260. Under wac both parts cost the
// average, (200000 + 360000) / 5000 = 112, giving 224 + 56 = 280. What the layers cannot cover is
// a shortfall but is still costed: at the fallback under fifo, 200 + 360 + 150 = 710, and at the
// average under wac, where the fallback of 999 goes unused.
TEST(StockLayers, ConsumeByMethod) {
  struct Case {
    const char* name;
    std::vector<StockLayer> layers;
    std::int64_t quantity;
    const char* method;
    std::int64_t fallback;
    std::vector<Taken> taken;
    std::int64_t cogs;
    std::int64_t shortfall;
  };
  // A negative layer has nothing to take, so the whole 1000 is a shortfall. It gives no average
  // either, and the cost comes from the fallback: 1000 * 90 / 1000 = 90.
  StockLayer negative = layer("N", "2026-03-03T08:00:00.000Z", -500, 100);
  StockLayer odd = layer("O", "2026-03-04T08:00:00.000Z", 1, 150);  // 0.15 cents alone
  const Case cases[] = {
      {"fifo", {B, A}, 2500, "fifo", 0, {{"A", 2000, 100}, {"B", 500, 120}}, 260, 0},
      {"wac", {A, B}, 2500, "wac", 0, {{"A", 2000, 112}, {"B", 500, 112}}, 280, 0},
      {"short fifo", {A, B}, 6000, "fifo", 150, {{"A", 2000, 100}, {"B", 3000, 120}}, 710, 1000},
      {"short wac at average", {A, B}, 6000, "wac", 999, {{"A", 2000, 112}, {"B", 3000, 112}}, 672, 1000},
      {"only negative", {negative}, 1000, "wac", 90, {}, 90, 1000},
      {"unknown method is fifo", {B, A}, 100, "lifo", 0, {{"A", 100, 100}}, 10, 0},
      {"nothing asked", {A}, 0, "fifo", 0, {}, 0, 0},
      {"each part rounds by itself", {odd, layer("P", "2026-03-05", 1, 150)}, 2, "fifo", 0,
       {{"O", 1, 150}, {"P", 1, 150}}, 0, 0},
  };
  for (const Case& c : cases) {
    ConsumeResult r = consumeLayers(c.layers, c.quantity, c.method, c.fallback);
    std::vector<Taken> taken;
    for (const auto& t : r.consumptions) taken.push_back({t.layer_id, t.qty, t.unit_cost});
    EXPECT_EQ(taken, c.taken) << c.name;
    EXPECT_EQ(r.cogs, c.cogs) << c.name;
    EXPECT_EQ(r.shortfall, c.shortfall) << c.name;
  }
}

TEST(StockLayers, OrderAndAverage) {
  StockLayer march20 = layer("m20", "2026-03-05T08:00:00.000Z", 100, 1, "2026-03-20");
  StockLayer april1 = layer("a1", "2026-03-01T08:00:00.000Z", 100, 1, "2026-04-01");
  StockLayer undated = layer("u", "2026-02-10T08:00:00.000Z", 100, 1);
  StockLayer sameDay = layer("m20b", "2026-03-04T08:00:00.000Z", 100, 1, "2026-03-20");
  // The earliest dates of the five, so this layer would come first under both methods if used-up
  // layers were not left out.
  StockLayer empty = layer("e", "2026-01-01T08:00:00.000Z", 0, 1, "2026-01-05");
  // By expiry first, then by receipt: m20b and m20 share 20 March, and m20b came in a day earlier.
  // A layer without an expiry date goes last.
  EXPECT_EQ(ids(orderLayers({undated, april1, march20, sameDay, empty}, "fefo")),
            (std::vector<std::string>{"m20b", "m20", "a1", "u"}));
  EXPECT_EQ(ids(orderLayers({undated, april1, march20, sameDay, empty}, "fifo")),
            (std::vector<std::string>{"u", "a1", "m20b", "m20"}));
  StockLayer twin = A;
  twin.id = "A2";
  // Equal receipt times keep the order given; sorting by id would have put A first.
  EXPECT_EQ(ids(orderLayers({twin, A}, "fifo")), (std::vector<std::string>{"A2", "A"}));

  StockLayer negative = layer("N", "2026-03-03T08:00:00.000Z", -500, 100);
  EXPECT_EQ(weightedAverageCost({A, B}), 112);
  EXPECT_EQ(weightedAverageCost({negative}), 0);
  EXPECT_TRUE(orderLayers({negative}, "wac").empty());
  // A negative layer counts in both sums: (200000 + 360000 - 50000) / 4500 = 113.33.
  EXPECT_EQ(weightedAverageCost({A, B, negative}), 113);
  EXPECT_EQ(layerQtyRemaining({A, B, negative}), 4500);
  EXPECT_EQ(weightedAverageCost({}), 0);
}

TEST(StockLayers, ReceiveByMethod) {
  LayerReceipt receipt{"R", "2026-03-10T08:00:00.000Z", "2026-06-30", "LOT7", 2000, 101};
  StockLayer open = layer("A", "2026-03-01T08:00:00.000Z", 1000, 100, "2026-05-31");
  StockLayer spent = layer("S", "2026-02-01T08:00:00.000Z", 0, 90);

  // The open 1000 at 100 and the new 2000 at 101 average 302000 / 3000 = 100.67, rounded to 101.
  // At that cost the 3000 are worth 303 instead of 302, and the difference of 1 is reported so
  // that stock value can still be reconciled. The receipt names no product, so tea is carried over
  // from the old layers.
  ReceiveResult wac = receiveIntoLayers({spent, open}, receipt, "wac");
  EXPECT_TRUE(wac.keep.empty());
  ASSERT_TRUE(wac.merged);
  EXPECT_EQ(wac.merged->id, "R");
  EXPECT_EQ(wac.merged->qty_received, 3000);
  EXPECT_EQ(wac.merged->qty_remaining, 3000);
  EXPECT_EQ(wac.merged->unit_cost, 101);
  EXPECT_EQ(wac.merged->expiry_date, "2026-05-31");  // the earliest set
  EXPECT_EQ(wac.merged->product_id, "tea");
  EXPECT_EQ(wac.merged->source, "purchase");
  EXPECT_EQ(wac.roundingMinor, 1);

  // An exact average leaves nothing to round; 100.25 rounds down and is worth a cent less.
  ReceiveResult down = receiveIntoLayers({open}, {"R2", "t", std::nullopt, std::nullopt, 1000, 102}, "wac");
  EXPECT_EQ(down.merged->unit_cost, 101);
  EXPECT_EQ(down.roundingMinor, 0);
  ReceiveResult neg = receiveIntoLayers({layer("X", "t", 3000, 100)}, {"R3", "t", {}, {}, 1000, 101}, "wac");
  EXPECT_EQ(neg.merged->unit_cost, 100);  // 100.25
  EXPECT_EQ(neg.roundingMinor, -1);       // (400000 - 401000) / 1000

  // Without averaging, the open layer stays as it was, the receipt becomes a layer behind it and
  // the used-up one is dropped.
  ReceiveResult fifo = receiveIntoLayers({spent, open}, receipt, "fifo");
  EXPECT_EQ(ids(fifo.keep), (std::vector<std::string>{"A", "R"}));
  EXPECT_FALSE(fifo.merged);
  EXPECT_EQ(fifo.roundingMinor, 0);
  EXPECT_EQ(fifo.keep[1].qty_remaining, 2000);
  EXPECT_EQ(fifo.keep[1].batch_ref, "LOT7");

  ReceiveResult first = receiveIntoLayers({}, receipt, "fefo");
  ASSERT_EQ(first.keep.size(), 1u);
  // With no earlier layer to copy from, product and branch stay empty.
  EXPECT_EQ(first.keep[0].product_id, "");
  EXPECT_EQ(first.keep[0].branch_id, "");
  ReceiveResult firstWac = receiveIntoLayers({}, {"Z", "t", {}, {}, 0, 55}, "wac");
  EXPECT_EQ(firstWac.merged->unit_cost, 55);  // nothing to average: the receipt's cost
}

TEST(StockLayers, ExpiringWithin) {
  // Expiry is judged by local date, so the zone must be fixed; tzset makes the C library take up
  // the new value. Harare is two hours ahead of UTC, so 08:00 UTC is still the 10th there.
  setenv("TZ", "Africa/Harare", 1);
  tzset();
  const std::int64_t now = *base::instantMillis("2026-03-10T08:00:00.000Z");
  std::vector<StockLayer> layers = {
      layer("week", "t1", 100, 1, "2026-03-17"),
      layer("yesterday", "t2", 100, 1, "2026-03-09"),
      layer("later", "t3", 100, 1, "2026-03-18"),
      layer("undated", "t4", 100, 1),
      layer("used up", "t5", 0, 1, "2026-03-11"),
      layer("today", "t6", 100, 1, "2026-03-10"),
  };
  // Seven days from the 10th takes in the 17th but not the 18th. Stock already past its date is
  // included, undated and used-up layers are not, and the result runs by expiry date.
  EXPECT_EQ(ids(layersExpiringWithin(layers, now, 7)),
            (std::vector<std::string>{"yesterday", "today", "week"}));
  // The limit is a local date: 23:00 UTC on the 10th is already the 11th in Harare.
  const std::int64_t lateEvening = *base::instantMillis("2026-03-10T23:00:00.000Z");
  EXPECT_EQ(ids(layersExpiringWithin(layers, lateEvening, 7)),
            (std::vector<std::string>{"yesterday", "today", "week", "later"}));
}

}  // namespace
}  // namespace kestro::data
