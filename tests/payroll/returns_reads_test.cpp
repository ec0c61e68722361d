// The returns' reads of the liability accounts against the plain statements they must agree
// with: the balance, the payroll's credits by month and over a range, and the payments no
// return holds, in each of two businesses that share the chart's codes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/payroll/returns.h"
#include "tests/books/books_fixture.h"
#include "tests/books/mixed_journals.h"

namespace kestro::books::testing {
namespace {

// Reads column n of the first row without checking that there is one, so the statement must return
// a row. The sums passed here have no GROUP BY and give exactly one, and their COALESCE turns the
// null sum of no lines into 0.
std::int64_t plainNumber(data::DbHandle& db, const std::string& sql, const data::Params& params) {
  return db.queryOne(sql, params)->integer("n");
}

// Compares each read of ReturnsService with a direct join over the journal. Both businesses use
// the same account codes, so a read that lost its business condition would pick up the other's
// lines and differ.
TEST_F(BooksTest, ReturnsReadsOfTheLiabilitiesAgreeWithThePlainStatements) {
  addBusiness(db(), "biz-2", "Other Shop");
  books.ensureChartOfAccounts("biz-2");
  const auto entries = postMixedJournals(books, clock, {business, "biz-2"}, 300);
  payroll::ReturnsService returns(db());
  // A few of the first business's payments are held by a return already.
  const auto filing = returns.ensureFiling(business, "paye", "January 2026", "USD");
  // Links the first six payments dated before February to one PAYE filing. This gives
  // unlinkedPayments something to leave out in the first business, while the second has nothing
  // linked.
  int held = 0;
  for (const MixedEntry& e : entries) {
    if (e.businessId == business && e.source == "payment" && held < 6 && e.date < "2026-02-01") {
      returns.link(filing.id, e.id, "payment", 100, e.date, std::nullopt);
      ++held;
    }
  }
  // Without enough early payments in the generated journals the exclusion would be tested on too
  // few entries, so the test stops here.
  ASSERT_EQ(held, 6);

  // Shared by the statements below, which append their WHERE straight after it; the space at the
  // end keeps the words apart.
  const std::string lines =
      "FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id JOIN account a ON a.id = l.account_id ";
  std::size_t unlinkedSeen = 0;
  for (const std::string& biz : {business, std::string("biz-2")}) {
    // A code that matches no lines has to read as 0, or as an empty list, on both sides.
    for (const std::string code : {"2300", "2310", "2320", "1010", "9900", "0000"}) {
      const std::string what = biz + " " + code;
      // Credits less debits, so a liability still owed comes out positive.
      EXPECT_EQ(returns.creditBalance(biz, code),
                plainNumber(db(), "SELECT COALESCE(SUM(l.credit - l.debit), 0) AS n " + lines +
                                      "WHERE e.business_id = ?1 AND a.code = ?2",
                            {biz, code}))
          << what;

      for (const char* source : {"payroll", "payment"}) {
        // A month, a single day and a whole year. The single day shows that both ends of the range
        // are included, since an open end would leave it empty.
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"2026-01-01", "2026-01-31"}, {"2026-02-12", "2026-02-12"}, {"2026-01-01", "2026-12-31"}}) {
          EXPECT_EQ(returns.creditsBy(biz, code, source, from, to),
                    plainNumber(db(), "SELECT COALESCE(SUM(l.credit - l.debit), 0) AS n " + lines +
                                          "WHERE e.business_id = ?1 AND a.code = ?2 AND e.source = ?3 "
                                          "AND e.date >= ?4 AND e.date <= ?5",
                                {biz, code, source, from, to}))
              << what << " " << source << " " << from << ".." << to;
        }
      }

      // Months are the first seven characters of the date, newest first. A month without payroll
      // lines on the account has no row at all, and the vector comparison checks order as well as
      // amounts.
      std::vector<std::pair<std::string, std::int64_t>> months;
      for (const data::Row& r : db().query("SELECT substr(e.date, 1, 7) AS month, SUM(l.credit - l.debit) AS n " +
                                               lines +
                                               "WHERE e.business_id = ?1 AND a.code = ?2 AND e.source = 'payroll' "
                                               "GROUP BY substr(e.date, 1, 7) ORDER BY month DESC",
                                           {biz, code})) {
        months.emplace_back(r.text("month"), r.integer("n"));
      }
      EXPECT_EQ(returns.monthlyCredits(biz, code), months) << what;

      // Payments of one day and posting time come newest id first.
      std::vector<std::string> want;
      // Lines are summed per entry, so a payment touching the account twice appears once, and
      // HAVING keeps only those that lower the liability on balance. A link to any filing,
      // whatever its tax, removes the entry. A null memo reads as empty text.
      for (const data::Row& r : db().query(
               "SELECT e.id, e.date, COALESCE(e.memo, '') AS memo, SUM(l.debit) - SUM(l.credit) AS amount " + lines +
                   "WHERE e.business_id = ?1 AND e.source = 'payment' AND a.code = ?2 "
                   "AND NOT EXISTS (SELECT 1 FROM tax_filing_entry f WHERE f.entry_id = e.id) "
                   "GROUP BY e.id HAVING SUM(l.debit) > SUM(l.credit) "
                   "ORDER BY e.date DESC, e.created_at DESC, e.id DESC LIMIT 20",
               {biz, code})) {
        // Joining the fields into one string lets a failure print both lists readably and still
        // compares every field in order.
        want.push_back(r.text("id") + " " + r.text("date") + " " + r.text("memo") + " " +
                       std::to_string(r.integer("amount")));
      }
      std::vector<std::string> got;
      for (const payroll::UnlinkedPayment& p : returns.unlinkedPayments(biz, code)) {
        got.push_back(p.entryId + " " + p.date + " " + p.memo + " " + std::to_string(p.amountMinor));
      }
      EXPECT_EQ(got, want) << what;
      // Keeps the longest list seen, so the check after the loops can show that the limit of 20
      // was reached at least once.
      unlinkedSeen = std::max(unlinkedSeen, got.size());
    }
  }
  EXPECT_EQ(unlinkedSeen, 20u);  // the newest twenty of more
}

}  // namespace
}  // namespace kestro::books::testing
