// A contract's sums and warnings worked from its rows, without a database: variations by status,
// cover lapsing and late completion, the defects period over short months, and the clearance
// and withholding tax rules a payment to a subcontractor turns on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/contracting/contracts.h"
#include "app/data/invalid_value.h"
#include "app/data/rounding.h"

namespace kestro::testing {
namespace {

using namespace contracting;

Contract sumsContract(std::int64_t sum = 10000000) {
  Contract c;
  c.id = "con";
  c.number = "CON-000001";
  c.contractSumMinor = sum;
  return c;
}

// The id is built from the description, so covers with different descriptions get different ids.
// Only the kind, description and expiry matter to the warnings; the three optional values before
// the expiry stay unset.
ContractCover sumsCover(const std::string& kind, const std::string& description, OptText expires) {
  return {"cov-" + description, "con", kind, description, std::nullopt, std::nullopt, std::nullopt, expires};
}

// Joins tone and text so that one comparison checks both, along with the number of warnings and
// their order.
std::vector<std::string> attentionTexts(const std::vector<Attention>& items) {
  std::vector<std::string> out;
  for (const auto& a : items) out.push_back(a.tone + ": " + a.text);
  return out;
}

TEST(ContractSumsTest, HalvesOfASharesRoundUpwardInWideArithmetic) {
  // A half goes toward positive infinity, not away from zero: 2.5 becomes 3 and -2.5 becomes -2.
  EXPECT_EQ(data::mulDivHalfUp(5, 1, 2), 3);
  EXPECT_EQ(data::mulDivHalfUp(-5, 1, 2), -2);
  // The product is far beyond 64 bits but the quotient fits, so the multiplication must be done
  // wider. Two lines on, the quotient itself does not fit and must throw instead of wrapping, as a
  // divisor of 0 does.
  EXPECT_EQ(data::mulDivHalfUp(INT64_MAX, 10000, 10000), INT64_MAX);
  EXPECT_THROW(data::mulDivHalfUp(1, 1, 0), data::InvalidValue);
  EXPECT_THROW(data::mulDivHalfUp(INT64_MAX, 2, 1), data::InvalidValue);
  EXPECT_EQ(shareOf(200000, 500), 10000);
  EXPECT_EQ(shareOf(15, 5000), 8);    // 7.5 goes up
  EXPECT_EQ(shareOf(-15, 5000), -7);  // and toward +infinity below 0
}

TEST(ContractSumsTest, OnlyApprovedVariationsAdjustTheSum) {
  std::vector<Variation> variations(4);
  // One variation for each status, each with a line of a different amount, so a wrong status
  // counted in shows by its figure. Proposed work is summed apart, and rejected and withdrawn work
  // appears in neither sum.
  const char* statuses[] = {"approved", "proposed", "rejected", "withdrawn"};
  for (int i = 0; i < 4; ++i) {
    variations[i].id = "v" + std::to_string(i);
    variations[i].status = statuses[i];
  }
  const auto line = [](const std::string& v, std::int64_t qty, std::int64_t rate) {
    VariationLine l;
    l.variationId = v;
    l.qtyMilli = qty;
    l.rateMinor = rate;
    return l;
  };
  const std::vector<VariationLine> lines = {line("v0", 1000, 100000), line("v1", 1000, 50000), line("v2", 1000, 20000),
                                            line("v3", 1000, 7000)};
  Contract c = sumsContract();
  c.advanceBp = 1000;
  // The retention limit and the advance are shares of the original sum. 5% and 10% of 100,000.00
  // are 5,000.00 and 10,000.00; worked on the adjusted 101,000.00 they would be 5,050.00 and
  // 10,100.00.
  const ContractSums s = contractSums(c, variations, lines);
  EXPECT_EQ(s.approvedMinor, 100000);
  EXPECT_EQ(s.proposedMinor, 50000);
  EXPECT_EQ(s.adjustedMinor, 10000000 + 100000);
  EXPECT_EQ(s.retentionLimitMinor, 500000);
  EXPECT_EQ(s.advanceMinor, 1000000);
  // An addition and an omission at one rate: 10.000 m3 and -2.500 m3 at 48.50.
  EXPECT_EQ(contractLineAmount(line("v", 10000, 4850)) + contractLineAmount(line("v", -2500, 4850)), 36375);
}

TEST(ContractSumsTest, DatesAndTheDefectsPeriod) {
  EXPECT_EQ(daysBetween("2026-03-01", "2026-03-11"), 10);
  EXPECT_EQ(daysBetween("2026-03-11", "2026-03-01"), -10);
  // A day the target month lacks becomes that month's last day, the 28th or, in a leap year, the
  // 29th.
  EXPECT_EQ(addMonths("2026-01-31", 1), "2026-02-28");
  EXPECT_EQ(addMonths("2028-01-31", 1), "2028-02-29");
  EXPECT_EQ(addMonths("2026-11-15", 3), "2027-02-15");
  Contract c = sumsContract();
  // Without a completion date there is nothing to count from. The due date serves until practical
  // completion is recorded, and then the recorded date takes over, which moves the end from
  // February 2027 to February 2028.
  EXPECT_EQ(defectsEnd(c), std::nullopt);
  c.completionDueOn = "2026-08-31";
  EXPECT_EQ(defectsEnd(c), "2027-02-28");
  c.practicalOn = "2027-08-31";
  EXPECT_EQ(defectsEnd(c), "2028-02-29");
}

TEST(ContractSumsTest, CoverWarningsAndLateCompletion) {
  const std::string today = "2026-03-20";
  struct Case {
    const char* name;
    std::string status;
    OptText due;
    std::int64_t damagesPerDay;
    std::vector<ContractCover> cover;
    std::vector<std::string> expected;
  };
  const auto guarantee = [](OptText on) { return sumsCover("performance_guarantee", "Performance bond", on); };
  const auto insurance = [](OptText on) { return sumsCover("insurance", "All risks", on); };
  // Damages are days late times the daily rate: 10 at 150.00 is 1,500.00. Cover that expires today
  // still has 0 days to run and has not lapsed. The expected order puts "bad" before "warn" and
  // otherwise keeps the order given, so the insurance passed first comes last. At practical
  // completion the lateness and guarantee warnings stop but insurance is still wanted; a final or
  // cancelled contract gives none.
  const std::vector<Case> cases = {
      {"late with damages",
       "on_site",
       "2026-03-10",
       15000,
       {guarantee(std::nullopt), insurance(std::nullopt)},
       {"bad: Practical completion is 10 days late: damages of 1,500.00 so far"}},
      {"late without damages",
       "on_site",
       "2026-03-10",
       0,
       {guarantee(std::nullopt), insurance(std::nullopt)},
       {"bad: Practical completion is 10 days late"}},
      {"one day late",
       "signed",
       "2026-03-19",
       0,
       {guarantee(std::nullopt), insurance(std::nullopt)},
       {"bad: Practical completion is 1 day late"}},
      {"lapsing tomorrow, in 45 days, yesterday, today and far off",
       "signed",
       std::nullopt,
       0,
       {insurance("2026-05-04"), guarantee("2026-03-21"), sumsCover("other", "Bond B", "2026-03-19"),
        sumsCover("other", "Bond C", "2026-03-20"), sumsCover("other", "Bond D", "2026-12-31")},
       {"bad: Performance bond lapses in 1 day", "bad: Bond B lapsed 1 day ago", "bad: Bond C lapses in 0 days",
        "warn: All risks lapses in 45 days"}},
      {"practical with nothing on file", "practical", "2026-01-01", 10000, {}, {"warn: No insurance on file"}},
      {"nothing on file",
       "signed",
       std::nullopt,
       0,
       {},
       {"warn: No performance guarantee on file", "warn: No insurance on file"}},
      {"final shows none", "final", "2026-01-01", 10000, {}, {}},
      {"cancelled shows none", "cancelled", "2026-01-01", 10000, {}, {}},
  };
  for (const auto& k : cases) {
    Contract c = sumsContract();
    c.status = k.status;
    c.completionDueOn = k.due;
    c.ldPerDayMinor = k.damagesPerDay;
    EXPECT_EQ(attentionTexts(coverWarnings(c, k.cover, today)), k.expected) << k.name;
  }
}

TEST(ContractSumsTest, ClearanceAndWithholdingTax) {
  struct Case {
    const char* name;
    OptText from, to;
    bool never;
    bool valid;
  };
  // The end date counts as covered. A missing end is not valid, while a missing start is no
  // obstacle, and the never mark overrides dates that would otherwise pass.
  const std::vector<Case> cases = {
      {"valid to the day itself", "2026-01-01", "2026-03-20", false, true},
      {"from after the day", "2026-03-21", "2026-12-31", false, false},
      {"no end", "2026-01-01", std::nullopt, false, false},
      {"marked never", "2026-01-01", "2026-12-31", true, false},
      {"no start", std::nullopt, "2026-12-31", false, true},
      {"ended the day before", std::nullopt, "2026-03-19", false, false},
  };
  for (const auto& k : cases) EXPECT_EQ(clearanceValid("2026-03-20", k.from, k.to, k.never), k.valid) << k.name;
  // The tax is 30% of the payment, 600.00 on 2,000.00, once the payment reaches the 1,000.00
  // threshold. At 999.99 nothing is due, at exactly 1,000.00 it is, and a valid clearance brings
  // it to 0 whatever the amount.
  EXPECT_EQ(whtDue(200000, false, 3000, 100000), 60000);
  EXPECT_EQ(whtDue(99999, false, 3000, 100000), 0);
  EXPECT_EQ(whtDue(100000, false, 3000, 100000), 30000);
  EXPECT_EQ(whtDue(200000, true, 3000, 100000), 0);
}

TEST(ContractSumsTest, NumbersWidenPastSixDigits) {
  // Six digits is a minimum width: smaller numbers are padded with zeros and a seventh digit is
  // kept, not cut.
  EXPECT_EQ(contractNumber(1), "CON-000001");
  EXPECT_EQ(contractNumber(10), "CON-000010");
  EXPECT_EQ(contractNumber(1000000), "CON-1000000");
}

}  // namespace
}  // namespace kestro::testing
