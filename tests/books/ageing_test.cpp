/*
 * Fixes the figures that ageing must give, from a single item's bucket up to the report over many
 * parties and its check against a control balance, plus smaller sums for deposits, invoice
 * standing, tax relief and statements. The early tests use accounts small enough to work by hand.
 * The two random tests then build on each other: ageingReport must match each party put through
 * ageOpenItems alone, and AgeingTally must match ageingReport. Amounts are whole minor units,
 * positive for what is charged and negative for what settles it.
 */
#include "app/books/ageing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace kestro::books {
namespace {

// Applies to no other item and has no paidAtIssue; a test that needs one sets it on the returned
// item.
AccountItem charge(std::string id, std::string date, std::int64_t amount) {
  return {std::move(id), std::move(date), amount, "", "Sale on account", std::nullopt, std::nullopt};
}

// Takes the size of the receipt and flips the sign, so 3000 is stored as -3000. A negative size
// therefore yields a positive item, which the tally test uses for reversals. With appliesTo empty
// the money is on account and belongs to no particular charge.
AccountItem settles(std::string id, std::string date, std::int64_t amount, std::optional<std::string> appliesTo) {
  return {std::move(id), std::move(date), -amount, "", "Receipt", std::move(appliesTo), std::nullopt};
}

TEST(AgeingTest, ItemsFallInTheirBucketsByAgeTermsAndDate) {
  struct Case {
    std::string date;
    std::int64_t termDays;
    std::string bucket;  // "" when the item is not read
  };
  const std::vector<Case> cases = {
      {"2026-03-31", 0, "Current"},          // 30 days
      {"2026-03-30", 0, "31 to 60 days"},    // 31 days
      {"2026-03-15", 30, "Current"},         // 45 days less 30 days' terms
      {"2026-01-30", 0, "61 to 90 days"},    // 90 days
      {"2025-12-01", 0, "Over 120 days"},
      {"2026-05-01", 0, ""},                 // after the day asked about
      {"2026-02-31", 0, "Current"},          // not a real day: aged 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    // A single item keeps its whole 1000 whatever its age, so only the bucket can vary between
    // cases. The terms shift the bucket by counting days from when the item falls due.
    const AgedItems aged = ageOpenItems({charge("s1", c.date, 1000)}, "2026-04-30", {c.termDays});
    if (c.bucket.empty()) {
      EXPECT_TRUE(aged.openItems.empty());
      EXPECT_EQ(aged.totalMinor, 0);
      continue;
    }
    // Must be fatal, because the next line reads element 0. It ends the whole test, so later cases
    // do not run after a failure here.
    ASSERT_EQ(aged.openItems.size(), 1u);
    EXPECT_EQ(aged.openItems[0].bucket, c.bucket);
    EXPECT_EQ(aged.totalMinor, 1000);
  }
}

// The last day of a range stays in the younger bucket: day 30 is still index 0 and day 31 is the
// first of index 1. Everything past 120 shares index 4. The 90 days at the end are 1 left in
// January, 28 in February, 31 in March and 30 in April.
TEST(AgeingTest, BucketBoundsAreInclusive) {
  EXPECT_EQ(bucketIndex(0), 0u);
  EXPECT_EQ(bucketIndex(30), 0u);
  EXPECT_EQ(bucketIndex(31), 1u);
  EXPECT_EQ(bucketIndex(90), 2u);
  EXPECT_EQ(bucketIndex(120), 3u);
  EXPECT_EQ(bucketIndex(121), 4u);
  EXPECT_EQ(daysBetween("2026-01-30", "2026-04-30"), 90);
}

TEST(AgeingTest, AReceiptAgainstTheSaleAndOneOnAccountLeaveTheRestOpen) {
  // 11500 sold with 4000 paid at the till: 7500 on account; then 3000 against the sale and 2000
  // on account, which settles the oldest open charge.
  AccountItem sale = charge("sale", "2026-03-01", 7500);
  // Carried through for display and not taken off again: the item's 7500 is already net of it.
  // What stays open is 7500 - 3000 - 2000 = 2500.
  sale.paidAtIssue = 4000;
  const AgedItems aged = ageOpenItems(
      {sale, settles("r1", "2026-03-10", 3000, "sale"), settles("r2", "2026-03-12", 2000, std::nullopt)},
      "2026-03-31");
  ASSERT_EQ(aged.openItems.size(), 1u);
  EXPECT_EQ(aged.openItems[0].outstandingMinor, 2500);
  EXPECT_EQ(aged.openItems[0].ageDays, 30);  // from the sale's date
  EXPECT_EQ(aged.openItems[0].item.paidAtIssue, 4000);
  EXPECT_EQ(aged.unappliedCreditMinor, 0);
}

TEST(AgeingTest, CreditBeyondTheChargesIsUnappliedAndGoesOldestFirst) {
  // The later charge is listed first on purpose, so oldest first has to come from the dates and
  // not from the order given.
  const AgedItems aged = ageOpenItems({charge("b", "2026-03-05", 1000), charge("a", "2026-03-01", 1000),
                                       settles("r1", "2026-03-10", 1500, std::nullopt),
                                       settles("r2", "2026-03-11", 800, "b")},
                                      "2026-03-31");
  // r2 settles 800 of b; r1's 1500 then clears a and 200 of b.
  ASSERT_EQ(aged.openItems.size(), 0u);
  // 1500 + 800 of credit against 2000 of charges leaves 300.
  EXPECT_EQ(aged.unappliedCreditMinor, 300);

  // A receipt naming a charge that is not among the items is not lost: with no other charge to
  // spend it on, all 500 is reported as unapplied.
  const AgedItems over = ageOpenItems({settles("r1", "2026-03-10", 500, "gone")}, "2026-03-31");
  EXPECT_EQ(over.unappliedCreditMinor, 500);
}

TEST(AgeingTest, AnUndoneWriteOffLeavesTheChargeOpenAgain) {
  std::vector<AccountItem> items = {charge("s", "2026-01-10", 5000),
                                    settles("w", "2026-02-10", 5000, "s")};
  EXPECT_EQ(ageOpenItems(items, "2026-02-28").totalMinor, 0);
  // A positive item that names a charge gives back what was settled on it and does not open a
  // charge of its own. The age shows the difference: from 10 January it is 49 days, the second
  // bucket, while from 20 February it would be 8 days and Current.
  items.push_back({"w:undone", "2026-02-20", 5000, "", "Write off undone: paid after all", "s", std::nullopt});
  const AgedItems aged = ageOpenItems(items, "2026-02-28");
  ASSERT_EQ(aged.openItems.size(), 1u);
  EXPECT_EQ(aged.openItems[0].item.id, "s");
  EXPECT_EQ(aged.openItems[0].outstandingMinor, 5000);
  EXPECT_EQ(aged.openItems[0].bucket, "31 to 60 days");
}

TEST(AgeingTest, TheReportLeavesOutSettledPartiesSortsByTotalAndChecksTheControl) {
  // c3 settles to nothing and gets no row. c4 owes nothing either, but its 250 of unspent credit
  // keeps it in the report, last with a total of 0 and with no oldest date because it has no open
  // charge.
  const AgeingReport report = ageingReport(
      {{"c1", "Banda", {charge("s1", "2026-03-01", 1000)}},
       {"c2", "Amos", {charge("s2", "2026-01-01", 1000)}},
       {"c3", "Zulu", {charge("s3", "2026-03-01", 4000), settles("r3", "2026-03-02", 4000, "s3")}},
       {"c4", "Moyo", {settles("r4", "2026-03-02", 250, std::nullopt)}},
       {"c5", "Chari", {charge("s5", "2026-02-01", 9000)}}},
      "2026-03-31");
  ASSERT_EQ(report.parties.size(), 4u);
  EXPECT_EQ(report.parties[0].partyName, "Chari");
  EXPECT_EQ(report.parties[1].partyName, "Amos");  // equal totals: by name
  EXPECT_EQ(report.parties[2].partyName, "Banda");
  EXPECT_EQ(report.parties[3].partyName, "Moyo");
  EXPECT_EQ(report.parties[3].unappliedCreditMinor, 250);
  EXPECT_FALSE(report.parties[3].oldestItemDate);
  EXPECT_EQ(report.parties[1].oldestItemDate, "2026-01-01");
  // Credit is not netted into the total: 9000 + 1000 + 1000, with Moyo's 250 held apart.
  EXPECT_EQ(report.totalMinor, 11000);
  // At 31 March Banda's sale is 30 days old, Chari's 58 and Amos's 89, which gives the first three
  // buckets.
  EXPECT_EQ(report.bucketsMinor, (Buckets{1000, 9000, 1000, 0, 0}));
  EXPECT_EQ(report.unappliedCreditMinor, 250);

  // The control balance is compared with the charges less the unapplied credit, 11000 - 250 =
  // 10750. Leaving the credit out would make any account with money paid ahead seem to disagree.
  const ControlAgreement agrees = controlAgreement(report, 10750);
  EXPECT_TRUE(agrees.agrees);
  EXPECT_EQ(agrees.note, "This agrees with the control account in the ledger.");
  const ControlAgreement off = controlAgreement(report, 10000);
  EXPECT_FALSE(off.agrees);
  // Report less ledger, 10750 - 10000, so a positive difference means the report is the higher of
  // the two.
  EXPECT_EQ(off.differenceMinor, 750);
  // rfind with position 0 can match only at the very start, so this checks the opening words and
  // leaves the rest of the advice free to change.
  EXPECT_EQ(off.note.rfind("This does not agree with the control account in the ledger. The usual cause", 0), 0u);
}

TEST(AgeingTest, SmallFunctionsOfNumbersDepositsAndStanding) {
  EXPECT_EQ(receiptNumber(3), "RCT-000003");
  EXPECT_EQ(projectNumber(12), "PRJ-000012");
  // The rate is in hundredths of a percent: 3333 is 33.33%, and 100000 * 3333 / 10000 = 33330.
  EXPECT_EQ(depositDue(100000, 3333), 33330);
  EXPECT_EQ(depositDue(1, 3333), 1);  // a part of a cent rounds up
  // A rate of 200% is capped at the price of the job.
  EXPECT_EQ(depositDue(100000, 20000), 100000);
  EXPECT_EQ(depositDue(0, 3333), 0);
  EXPECT_EQ(depositProblem(99), "A deposit is between 1% and 100% of the job.");
  EXPECT_EQ(depositProblem(10001), "A deposit is between 1% and 100% of the job.");
  // The lowest rate allowed is 100, that is 1%; an empty result means there is no problem.
  EXPECT_FALSE(depositProblem(100));
  EXPECT_EQ(proportionalShare(1, 3, 100), 33);
  // Half of 5 is 2.5 and goes up to 3, while the third of 100 above goes down to 33: this rounds
  // to nearest, unlike depositDue.
  EXPECT_EQ(proportionalShare(1, 2, 5), 3);

  // The 2500 still open is given, and what was settled after issue is worked out from it: 11500 -
  // 4000 - 2500 = 5000.
  EXPECT_EQ(invoiceStanding({11500, 4000, 2500, 0, 0}),
            (InvoiceStanding{11500, 4000, 5000, 0, 0, 2500, "owing"}));
  EXPECT_EQ(invoiceStanding({11500, 4000, 0, 7500, 0}).state, "written off");
  // Paying 20000 for an invoice of 11500 counts as 11500 paid, so the change handed back does not
  // show as an overpayment.
  EXPECT_EQ(invoiceStanding({11500, 20000, 0, 0, 0}), (InvoiceStanding{11500, 11500, 0, 0, 0, 0, "paid"}));
}

TEST(AgeingTest, ReliefWaitsForTheReturnAndRecoveriesGiveItBack) {
  // 31 March is too early for a supply of 10 March and 1 April is not. Reaching the date is not
  // enough alone: with the flag false the claim is still refused, for another reason.
  EXPECT_EQ(reliefTimingProblem({"2026-03-10", "2026-03-31", true})->rfind("Relief cannot be claimed yet.", 0), 0u);
  EXPECT_EQ(reliefTimingProblem({"2026-03-10", "2026-04-01", false})->rfind("Relief can be claimed only once", 0), 0u);
  EXPECT_FALSE(reliefTimingProblem({"2026-03-10", "2026-04-01", true}));

  // Tax comes back in proportion to the money: 1500 * 5750 / 11500 = 750.
  EXPECT_EQ(recoveryOutputTax({1500, 11500, 5750, 0, 0}), 750);
  // With 5750 recovered before and 750 of tax given back on it, this recovery completes the 11500.
  // Taking 1500 - 750 instead of a fresh proportion keeps rounding from leaving a cent over.
  EXPECT_EQ(recoveryOutputTax({1500, 11500, 5750, 5750, 750}), 750);  // the last recovery: the rest
  EXPECT_EQ(recoveryOutputTax({0, 11500, 5750, 0, 0}), 0);
}

TEST(AgeingTest, AStatementRunsItsBalanceFromTheOpening) {
  const StatementPeriod s = statementPeriod(
      {{"r1", "2026-03-05", "receipt", -2000, -2000, 0},
       {"s1", "2026-02-20", "invoice", 5000, 5000, 0},
       {"e1", "2026-03-05", "estimate", 9000, 0, 0},
       {"s2", "2026-03-05", "invoice", 1000, 1000, 0},
       {"s3", "2026-04-02", "invoice", 7000, 7000, 0}},
      "2026-03-01", "2026-03-31");
  // Only s1 is dated before the period, so its 5000 is the opening balance and it gets no row. s3
  // falls after the end and counts nowhere.
  EXPECT_EQ(s.opening, 5000);
  ASSERT_EQ(s.rows.size(), 3u);
  EXPECT_EQ(s.rows[0].id, "s2");  // charges first on one day, then what changes nothing
  EXPECT_EQ(s.rows[1].id, "e1");
  EXPECT_EQ(s.rows[2].id, "r1");
  // 5000 + 1000 + 0 - 2000. The estimate shows its 9000 but moves the balance by nothing, and it
  // stays out of charged and dealt as well.
  EXPECT_EQ(s.rows[2].balanceMinor, 4000);
  EXPECT_EQ(s.closing, 4000);
  EXPECT_EQ(s.charged, 1000);
  EXPECT_EQ(s.settled, 2000);
  EXPECT_EQ(s.dealt, 1000);  // what was sold in the period; the receipt settles, it sells nothing
}

// The report sums each party without copying its open items; every party's figures must be
// what ageing its items one by one gives, over many made-up accounts: charges, receipts for a
// charge or for none, over-payments, write-offs undone, refunds, items after the day, ties.
TEST(AgeingTest, TheReportAgreesWithEachPartyAgedOnItsOwn) {
  // The fixed seed makes the same accounts on each run of a build, so a failure can be repeated.
  std::mt19937 random(20);
  // Gives 0 to n - 1; n must be above zero, since it is the divisor.
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto day = [&] {
    const int month = 1 + pick(12), dayOfMonth = 1 + pick(28);
    // Padded to two digits so that the strings sort as dates do. Days stop at 28, which every
    // month has.
    return std::string("2026-") + (month < 10 ? "0" : "") + std::to_string(month) + (dayOfMonth < 10 ? "-0" : "-") +
           std::to_string(dayOfMonth);
  };
  std::vector<AgeingParty> parties;
  for (int p = 0; p < 300; ++p) {
    // Only 40 names for 300 parties, so equal totals can meet equal names and test the order of
    // ties.
    AgeingParty party{"c" + std::to_string(p), "Customer " + std::to_string(p % 40), {}};
    const int n = pick(12);
    for (int i = 0; i < n; ++i) {
      const std::string id = "i" + std::to_string(pick(8));  // ids repeat now and then
      // The target may be an id the party does not hold, or one it holds twice.
      const std::optional<std::string> target =
          pick(3) == 0 ? std::nullopt : std::optional<std::string>("i" + std::to_string(pick(8)));
      switch (pick(4)) {
        case 0: party.items.push_back(charge(id, day(), 100 + pick(5000))); break;
        case 1: party.items.push_back(settles(id, day(), 100 + pick(5000), target)); break;
        case 2: party.items.push_back({id, day(), 100 + pick(3000), "", "Write off undone", target, std::nullopt}); break;
        default: party.items.push_back({id, day(), pick(2) ? 0 : -pick(900), "", "Refund", std::nullopt, std::nullopt});
      }
    }
    parties.push_back(std::move(party));
  }
  // The last day is earlier than every item made here, so that report must come out empty; the
  // first cuts the accounts in the middle.
  for (const std::string asAt : {"2026-06-30", "2026-12-31", "2025-12-31"}) {
    for (std::int64_t terms : {0, 30}) {
      SCOPED_TRACE(asAt + " with terms of " + std::to_string(terms));
      const AgeingReport report = ageingReport(parties, asAt, {terms});
      std::vector<AgedParty> expected;
      Buckets total{};
      std::int64_t unapplied = 0;
      for (const AgeingParty& party : parties) {
        const AgedItems aged = ageOpenItems(party.items, asAt, {terms});
        if (aged.openItems.empty() && aged.unappliedCreditMinor == 0) continue;
        AgedParty row{party.id, party.name, aged.bucketsMinor, aged.totalMinor, aged.unappliedCreditMinor, std::nullopt};
        // Relies on ageOpenItems returning its open items oldest first.
        if (!aged.openItems.empty()) row.oldestItemDate = aged.openItems.front().item.date;
        for (std::size_t b = 0; b < total.size(); ++b) total[b] += aged.bucketsMinor[b];
        unapplied += aged.unappliedCreditMinor;
        expected.push_back(row);
      }
      // Stable, so parties equal in both total and name keep the order they were given in; the
      // report has to do the same for the rows to line up.
      std::stable_sort(expected.begin(), expected.end(), [](const AgedParty& a, const AgedParty& b) {
        return a.totalMinor != b.totalMinor ? a.totalMinor > b.totalMinor : a.partyName < b.partyName;
      });
      ASSERT_EQ(report.parties.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(report.parties[i].partyId, expected[i].partyId);
        EXPECT_EQ(report.parties[i].bucketsMinor, expected[i].bucketsMinor);
        EXPECT_EQ(report.parties[i].totalMinor, expected[i].totalMinor);
        EXPECT_EQ(report.parties[i].unappliedCreditMinor, expected[i].unappliedCreditMinor);
        EXPECT_EQ(report.parties[i].oldestItemDate, expected[i].oldestItemDate);
      }
      EXPECT_EQ(report.bucketsMinor, total);
      EXPECT_EQ(report.unappliedCreditMinor, unapplied);
    }
  }
}

// A fatal assertion needs a function that returns void, and it leaves only this helper: the caller
// goes on to its next date and terms.
void expectSameReport(const AgeingReport& got, const AgeingReport& expected) {
  EXPECT_EQ(got.asAt, expected.asAt);
  ASSERT_EQ(got.parties.size(), expected.parties.size());
  for (std::size_t i = 0; i < expected.parties.size(); ++i) {
    SCOPED_TRACE(expected.parties[i].partyId);
    EXPECT_EQ(got.parties[i].partyId, expected.parties[i].partyId);
    EXPECT_EQ(got.parties[i].partyName, expected.parties[i].partyName);
    EXPECT_EQ(got.parties[i].bucketsMinor, expected.parties[i].bucketsMinor);
    EXPECT_EQ(got.parties[i].totalMinor, expected.parties[i].totalMinor);
    EXPECT_EQ(got.parties[i].unappliedCreditMinor, expected.parties[i].unappliedCreditMinor);
    EXPECT_EQ(got.parties[i].oldestItemDate, expected.parties[i].oldestItemDate);
  }
  EXPECT_EQ(got.bucketsMinor, expected.bucketsMinor);
  EXPECT_EQ(got.totalMinor, expected.totalMinor);
  EXPECT_EQ(got.unappliedCreditMinor, expected.unappliedCreditMinor);
}

// The tally keeps a charge nothing applies to as its day and amount alone, and spends credit
// on those and on the charges it holds whole alike: its report is the report of every item
// held. Many charges share a day, some dates are not days at all, and credit is plentiful, so
// the oldest-first spending crosses between the two kinds.
TEST(AgeingTest, TheTallyGivesTheReportOfEveryItemHeld) {
  std::mt19937 random(7);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // A day February lacks, a month without its zero, nothing at all, a time on the end, and a
  // thirteenth month. The tally has to age and order these just as the full report does.
  const std::vector<std::string> oddDates = {"2026-02-30", "2026-3-01", "", "2026-03-01T10:00", "2026-13-01"};
  const auto day = [&]() -> std::string {
    if (pick(15) == 0) return oddDates[static_cast<std::size_t>(pick(static_cast<int>(oddDates.size())))];
    // Only days 1, 8, 15 and 22, so 48 dates in all and many ties.
    const int month = 1 + pick(12), dayOfMonth = 1 + pick(4) * 7;
    return std::string("2026-") + (month < 10 ? "0" : "") + std::to_string(month) + (dayOfMonth < 10 ? "-0" : "-") +
           std::to_string(dayOfMonth);
  };
  std::vector<AgeingParty> parties;
  for (int p = 0; p < 300; ++p) {
    AgeingParty party{"c" + std::to_string(p), "Customer " + std::to_string(p % 40), {}};
    const int sales = pick(10);
    for (int i = 0; i < sales; ++i) {
      // About one sale in six is zero or negative, which sends credit in as an item that names no
      // charge.
      const std::int64_t amount = pick(6) == 0 ? -pick(2000) : 100 + pick(5000);
      party.items.push_back(charge("s" + std::to_string(p) + "-" + std::to_string(i), day(), amount));
    }
    const int settling = pick(6);
    for (int i = 0; i < settling; ++i) {
      const std::string id = "r" + std::to_string(p) + "-" + std::to_string(i);
      // Checking for no sales first matters: pick(0) would divide by zero.
      const std::optional<std::string> target =
          sales == 0 || pick(3) == 0 ? std::nullopt
                                     : std::optional<std::string>("s" + std::to_string(p) + "-" + std::to_string(pick(sales)));
      switch (pick(3)) {
        case 0: party.items.push_back(settles(id, day(), 100 + pick(8000), target)); break;
        case 1: party.items.push_back({id, day(), 100 + pick(3000), "", "Write off undone", target, std::nullopt}); break;
        default: party.items.push_back(settles(id, day(), -(100 + pick(3000)), target));  // a reversal
      }
    }
    parties.push_back(std::move(party));
  }
  // 1 March is itself a date the items use, so it tests the edge of the cut-off, and 30 February
  // asks for a day that does not exist.
  for (const std::string asAt : {"2026-06-30", "2026-12-31", "2026-03-01", "2025-12-31", "2026-02-30"}) {
    for (std::int64_t terms : {0, 30}) {
      SCOPED_TRACE(asAt + " with terms of " + std::to_string(terms));
      AgeingTally tally(asAt, {terms});
      std::size_t plain = 0;
      for (const AgeingParty& party : parties) {
        const std::size_t at = tally.addParty(party.id, party.name);
        for (const AccountItem& item : party.items) {
          // Looks through all the party's items, even those dated after the day asked about. An
          // item that another one names has to go in whole, since a plain one can no longer be
          // found by its id.
          const bool settled = std::any_of(party.items.begin(), party.items.end(),
                                           [&](const AccountItem& other) { return other.appliesTo == item.id; });
          if (item.appliesTo || settled) {
            tally.addItem(at, item);
          } else {
            // Receipts on account come this way too, with their negative amounts, so this path
            // carries credit as well as charges.
            tally.addPlainItem(at, item.id, item.date, item.amountMinor);
            ++plain;
          }
        }
      }
      // Guards the test itself: if the generator changed and few items went in plain, the
      // comparison would pass without trying that path.
      ASSERT_GT(plain, 500u);
      expectSameReport(tally.report(), ageingReport(parties, asAt, {terms}));
    }
  }
}

}  // namespace
}  // namespace kestro::books
