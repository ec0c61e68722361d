// Working a bill from its records, without a database: rates taken round a loop, a profit item
// on a sum not yet priced, and the comparison of two workings of one bill.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/contracting/boq_pricing.h"

namespace kestro::testing {
namespace {

using contracting::BoqLine;

// Works small bills built in memory and checks what calculateBoq reports when a price cannot be
// found, and what compareRevisions makes of two such results. Lines from itemLine all belong to
// the one bill in BILLS, so their bill id has to match it, and header supplies the section number
// that begins each reference. Quantities are in thousandths and money in cents, so a quantity of
// 1000 makes an amount equal to its rate. An empty rate or quantity means not given, not zero.
BoqLine itemLine(const std::string& id, std::int64_t sort, std::optional<std::int64_t> qty,
                 std::optional<std::int64_t> rate = std::nullopt) {
  BoqLine l;
  l.id = id;
  l.boqId = "boq";
  l.billId = "bill";
  l.sort = sort;
  l.text = id;
  l.qtyMilli = qty;
  l.rateMinor = rate;
  return l;
}

contracting::BoqHeader header() {
  contracting::BoqHeader h;
  h.id = "boq";
  h.sectionNo = 2;
  return h;
}

const std::vector<contracting::BoqBill> BILLS = {{"bill", "boq", 1, "BILL", false, 1}};

TEST(BoqWorking, RatesRoundALoopAndSumsNotYetPriced) {
  auto b = itemLine("B", 1, 1000);
  auto c = itemLine("C", 2, 2000);
  b.rateFrom = "C";
  c.rateFrom = "B";
  auto sum = itemLine("sum", 3, 1000);
  auto profit = itemLine("profit", 4, std::nullopt);
  profit.pcOf = "sum";
  profit.pcBp = 500;
  auto orphan = itemLine("orphan", 5, std::nullopt);
  orphan.pcOf = "gone";
  const auto w = contracting::calculateBoq(header(), BILLS, {b, c, sum, profit, orphan});
  // A loop of rates ends with both items unpriced, and it is not reported as a problem on either.
  for (const char* id : {"B", "C"}) {
    EXPECT_FALSE(w.item(id)->rateMinor) << id;
    EXPECT_FALSE(w.item(id)->problem) << id;
  }
  // The sum has a quantity but no rate, so there is nothing yet to take 5 % of. The profit stays
  // empty instead of becoming zero.
  EXPECT_FALSE(w.item("profit")->rateMinor);
  EXPECT_FALSE(w.item("profit")->amountMinor);
  EXPECT_EQ(w.item("orphan")->problem, "The prime cost sum it allows for is no longer in this bill of quantities.");
  EXPECT_EQ(w.unpriced, 3);  // B, C and the sum have quantities; the profit item has none
  EXPECT_EQ(w.items, 5);
  // The reference reads section 2, bill 1, page 1, and E for the fifth item. The unpriced items
  // are counted above but add nothing to this list.
  EXPECT_EQ(
      w.problems,
      (std::vector<std::string>{"2/1/1 E: The prime cost sum it allows for is no longer in this bill of quantities."}));
}

TEST(BoqWorking, ComparingTwoWorkings) {
  const auto before = contracting::calculateBoq(
      header(), BILLS,
      {itemLine("same", 1, 1000, 100), itemLine("dearer", 2, 1000, 100), itemLine("gone", 3, 1000, 5)});
  const auto after = contracting::calculateBoq(
      header(), BILLS,
      {itemLine("same", 1, 1000, 100), itemLine("dearer", 2, 1000, 150), itemLine("new", 3, 2000, 10)});
  const auto c = contracting::compareRevisions(before, after);
  // The unchanged line is left out, and the rest come as changed, added, removed.
  ASSERT_EQ(c.changes.size(), 3u);
  EXPECT_EQ(c.changes[0].kind, "changed");
  EXPECT_EQ(c.changes[0].lineId, "dearer");
  EXPECT_EQ(c.changes[0].rateBefore, 100);
  EXPECT_EQ(c.changes[0].rateAfter, 150);
  EXPECT_EQ(c.changes[1].kind, "added");
  EXPECT_EQ(c.changes[1].ref, "2/1/1 C");
  // The side on which a line does not exist is empty, which keeps it apart from an amount of zero.
  EXPECT_FALSE(c.changes[1].amountBefore);
  EXPECT_EQ(c.changes[2].kind, "removed");
  EXPECT_EQ(c.changes[2].amountBefore, 5);
  EXPECT_FALSE(c.changes[2].amountAfter);
  ASSERT_EQ(c.bills.size(), 1u);
  // Before is 100 + 100 + 5; after is 100 + 150 + 20, the new line being 2 at 10 cents.
  EXPECT_EQ(c.bills[0].before, 205);
  EXPECT_EQ(c.bills[0].after, 270);
  EXPECT_EQ(c.totalBefore, 205);
  EXPECT_EQ(c.totalAfter, 270);
}

}  // namespace
}  // namespace kestro::testing
