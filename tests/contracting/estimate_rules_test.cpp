// Estimates' own rules in tables: the number series, what a status, a date and a sale link
// allow, the cart price that reproduces a quoted line, and the changes a revision records.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/contracting/estimates.h"

namespace kestro::testing {
namespace {

using contracting::Estimate;
using contracting::EstimateLine;

// Padding sets a minimum width, not a maximum: 1234567 keeps its seven digits. The 0 case pins the
// lower bound, where a count below one still yields the first number, EST-000001.
TEST(EstimateRules, NumbersPadToSixDigitsAndGrowPastThem) {
  struct Case {
    std::int64_t n;
    const char* number;
  };
  for (const Case& c : {Case{1, "EST-000001"}, Case{14, "EST-000014"}, Case{0, "EST-000001"},
                        Case{999999, "EST-999999"}, Case{1234567, "EST-1234567"}}) {
    EXPECT_EQ(contracting::estimateNumber(c.n), c.number) << c.n;
  }
}

// Each row feeds one estimate to three functions. The lock depends on status, date and sale link,
// while conversion takes no date: the lapsed row is locked against changes yet has no conversion
// problem.
TEST(EstimateRules, StatusLockAndConversionFollowTheDateAndTheLink) {
  struct Case {
    const char* status;
    std::optional<std::string> validUntil;
    std::optional<std::string> sale;
    const char* effective;
    std::optional<std::string> locked;
    std::optional<std::string> conversion;
  };
  // A fixed day keeps the table independent of the clock. An estimate valid until this very day is
  // still open; one valid until the day before has expired.
  const std::string today = "2026-03-05";
  const std::vector<Case> cases = {
      {"open", std::nullopt, std::nullopt, "open", std::nullopt, std::nullopt},
      {"open", "2026-03-05", std::nullopt, "open", std::nullopt, std::nullopt},
      {"open", "2026-03-04", std::nullopt, "expired",
       "The prices on EST-000007 have lapsed. Copy it as a new estimate to quote again at today's prices.",
       std::nullopt},
      {"declined", std::nullopt, std::nullopt, "declined",
       "EST-000007 was declined. Copy it as a new estimate to quote again.",
       "This estimate was marked as declined. Reopen it first."},
      {"accepted", "2026-01-01", std::nullopt, "accepted",
       "EST-000007 was accepted, so it is a record of what was agreed. Copy it as a new estimate instead.",
       std::nullopt},
      {"accepted", std::nullopt, "sale-1", "accepted",
       "EST-000007 has been rung up, so it is a record of what was sold. Copy it as a new estimate instead.",
       "This estimate has already been turned into a sale."},
  };
  for (const Case& c : cases) {
    Estimate e;
    e.number = "EST-000007";
    e.status = c.status;
    e.validUntil = c.validUntil;
    e.convertedSaleId = c.sale;
    // One blank line is enough to get past the refusal of an estimate without lines, which would
    // otherwise hide the answers the table expects.
    e.lines = {EstimateLine{}};
    EXPECT_EQ(contracting::effectiveStatus(e, today), c.effective) << c.status;
    EXPECT_EQ(contracting::estimateLockedReason(e, today), c.locked) << c.status;
    EXPECT_EQ(contracting::estimateConversionProblem(e), c.conversion) << c.status;
  }
  // The lapse test looks at the date even when the status is accepted, whereas the effective
  // status in the table stays "accepted" after its date has passed.
  Estimate lapsedAccepted;
  lapsedAccepted.status = "accepted";
  lapsedAccepted.validUntil = "2026-03-01";
  EXPECT_TRUE(contracting::estimateLapsed(lapsedAccepted, today));
  Estimate empty;
  EXPECT_EQ(contracting::estimateConversionProblem(empty), "This estimate has no lines on it.");
}

TEST(EstimateRules, TheCartPriceReproducesTheQuotedLineToTheCent) {
  struct Case {
    const char* what;
    EstimateLine line;
    bool inclusive;
    contracting::EstimateCartPrice want;
  };
  // Quantities are in thousandths and money in cents, so 3000 and 10000 mean 3 for 100.00. A cart
  // price of nullopt means that none was stored with the line.
  auto line = [](std::int64_t qty, std::int64_t total, std::int64_t vat, std::optional<std::int64_t> cart,
                 std::int64_t discount) {
    EstimateLine l;
    l.quantityMilli = qty;
    l.lineTotal = total;
    l.vatAmount = vat;
    l.cartUnitPrice = cart;
    l.discount = discount;
    return l;
  };
  // The stored 5.00 fits because 2 x 5.00 less 1.00 is 9.00. The stored 4.50 gives 9.00 where
  // 10.00 was quoted, so it is dropped for 5.00. With prices before VAT the target is 115.50 less
  // 15.50, which is 100.00.
  const std::vector<Case> cases = {
      {"3 at 100.00 from a phone: 33.33 falls short", line(3000, 10000, 0, std::nullopt, 0), true, {3334, 2}},
      {"the stored price fits", line(2000, 900, 0, 500, 100), true, {500, 100}},
      {"a stored price that no longer fits is worked out", line(2000, 1000, 0, 450, 0), true, {500, 0}},
      {"quantity 0: the whole line", line(0, 700, 0, std::nullopt, 50), true, {750, 50}},
      {"prices before VAT aim at the net", line(1000, 11550, 1550, std::nullopt, 0), false, {10000, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contracting::cartPriceForEstimateLine(c.line, c.inclusive), c.want) << c.what;
  }
}

TEST(EstimateRules, DatesLabelsAndChanges) {
  // Without a day count the result equals 30 days: 5 March plus 30 passes the 31 days of March and
  // lands on 4 April. The next two cases cross a year end and reach a leap day.
  EXPECT_EQ(contracting::defaultValidUntil("2026-03-05"), "2026-04-04");
  EXPECT_EQ(contracting::defaultValidUntil("2026-12-15", 30), "2027-01-14");
  EXPECT_EQ(contracting::defaultValidUntil("2028-02-28", 1), "2028-02-29");
  // A first revision has no label, so a document that was never revised shows none.
  EXPECT_EQ(contracting::revisionLabel(1, "2026-03-05T08:00:00.000Z"), std::nullopt);
  EXPECT_EQ(contracting::revisionLabel(3, "2026-03-05T08:00:00.000Z"), "Revision 3, 5 Mar 2026");

  Estimate before;
  before.currency = "USD";
  EstimateLine nails;
  nails.productId = "nails";
  nails.name = "Nails";
  nails.quantityMilli = 2000;
  nails.unitPrice = 450;
  // Glue copies the quantity and price of nails, so only product and name tell the two lines
  // apart.
  EstimateLine glue = nails;
  glue.productId = "glue";
  glue.name = "Glue";
  before.lines = {nails, glue};
  Estimate after = before;
  after.customerName = "Chipo";
  after.lines[0].quantityMilli = 2500;
  after.lines.erase(after.lines.begin() + 1);
  EstimateLine bolt = nails;
  // Without a product id this line has only its name to be known by. Keeping the id "nails" would
  // make it look like a second line of that product.
  bolt.productId.reset();
  bolt.name = "Bolt";
  after.lines.push_back(bolt);
  after.totalMinor = 99;
  // The order is part of the result: customer, changed line, removed line, added line, total. The
  // total is compared as stored, not summed from the lines, which is why 99 set by hand shows as
  // $0.99.
  const std::vector<contracting::EstimateChange> want = {
      {"Quoted to", "(none)", "Chipo"}, {"Nails, quantity", "2", "2.5"}, {"Glue", "2 at $4.50", "(taken off)"},
      {"Bolt", "(none)", "2 at $4.50"}, {"Total", "$0.00", "$0.99"},
  };
  EXPECT_EQ(contracting::estimateRevisionChanges(before, after), want);
}

}  // namespace
}  // namespace kestro::testing
