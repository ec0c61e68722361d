/*
 * Checks what JobsService stores and reads back for a job: estimates, tagged invoice lines, stock
 * issues, site days, grades and the monthly reclass. It also checks the list of contracts that a
 * cost can be put on. Each test writes through the service or the expense functions and then reads
 * the rows back, so storing, replacing and ordering are checked together. The fixture's contracts
 * and bills are in place before each test, and its clock sets the time written on a row.
 */
#include "app/plant/jobs_service.h"

#include <gtest/gtest.h>

#include "app/stock/expenses.h"
#include "tests/stock/purchases_fixture.h"

namespace kestro::plant {
namespace {

class JobsServiceTest : public stock::testing::PurchasesTest {
 protected:
  void SetUp() override {
    PurchasesTest::SetUp();
    db().run("INSERT INTO boq (id, business_id, number, title, created_at) VALUES ('q1', 'biz', 'BQ1', 'Clinic', '2026-01-01')");
    db().run("INSERT INTO boq (id, business_id, number, title, created_at) VALUES ('q2', 'biz', 'BQ2', 'Shed', '2026-01-01')");
    // Bill 2 is written before bill 1, and further down contract C-002 before C-001, so that a
    // list in the right order cannot come from the order of writing.
    db().run("INSERT INTO boq_bill (id, boq_id, number, title, sort) VALUES ('b2', 'q1', 2, 'Walls', 2), "
             "('b1', 'q1', 1, 'Foundations', 1)");
    addContract("k1", "C-002", "Clinic block", "q1", "on_site");
    addContract("k2", "C-001", "Shed", "q2", "signed");
    addContract("k3", "C-003", "Fence", "q2", "cancelled");
  }

  // Just the fields that tests tell apart are parameters. The revision and the contract sum are
  // the same for all three contracts, as nothing here depends on them.
  void addContract(const std::string& id, const std::string& number, const std::string& title,
                   const std::string& boq, const std::string& status) {
    db().run(
        "INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor, status) "
        "VALUES (?1, 'biz', ?2, ?3, ?4, 'rev', 100000, ?5)",
        {id, number, title, boq, status});
  }

  JobsService jobs{temp.db()};
};

TEST(CostHeads, AnInvoiceLineCountsUnderTheHeadOfItsAccount) {
  const std::pair<std::string, std::string> cases[] = {
      {"5220", "materials"}, {"5230", "labour"}, {"5210", "plant"},
      {"5200", "subcontract"}, {"6030", "other"}, {"1200", "other"},
  };
  // Four accounts have a head of their own. Other codes, such as 6030 and 1200, fall to "other",
  // so a cost is not lost for want of a head.
  for (const auto& [code, head] : cases) EXPECT_EQ(headOfAccount(code), head) << code;
  EXPECT_EQ(costHeadLabel("subcontract"), "Subcontract");
}

TEST_F(JobsServiceTest, OptionsLeaveOutCancelledContracts) {
  const auto options = jobCostOptions(db(), scope);
  ASSERT_TRUE(options);
  ASSERT_EQ(options->size(), 2u);
  // Sorted by contract number, so k2 comes first. Its priced bill has no bills in it, and it is
  // still offered with an empty list.
  EXPECT_EQ((*options)[0], (JobCostOption{"k2", "C-001 Shed", {}}));
  EXPECT_EQ((*options)[1], (JobCostOption{"k1", "C-002 Clinic block", {{1, "Foundations"}, {2, "Walls"}}}));
  // A scope with no business gives no list at all, which is not the same as a business with no
  // contracts.
  EXPECT_FALSE(jobCostOptions(db(), stock::StockScope{}));
}

TEST_F(JobsServiceTest, ClearingAnEstimateDeletesItsRow) {
  jobs.saveEstimate("k1", 1, 50000, std::string("owner"));
  jobs.saveEstimate("k1", 2, 7000, std::string("owner"));
  // Saving no amount removes the row for bill 1 and leaves bill 2 alone. A stored 0 would mean
  // that nothing more is needed.
  jobs.saveEstimate("k1", 1, std::nullopt, std::string("owner"));
  EXPECT_EQ(jobs.estimates("k1"), (std::map<std::int64_t, std::int64_t>{{2, 7000}}));
  EXPECT_EQ(rows("job_estimate"), 1);

  // Moves the fixture's clock on by 60,000 ms, one minute, so the time on the row must be that of
  // this save and not of the earlier ones.
  clock.advance(60000);
  jobs.saveEstimate("k1", 1, 42000, std::string("clerk"));
  const auto row = db().queryOne("SELECT updated_at, updated_by FROM job_estimate WHERE bill_no = 1");
  EXPECT_EQ(row->text("updated_at"), "2026-03-05T08:01:00.000Z");
  EXPECT_EQ(row->text("updated_by"), "clerk");
  EXPECT_EQ(jobs.estimates("k1").at(1), 42000);
}

TEST_F(JobsServiceTest, TaggedInvoiceLinesCountUntilTheirInvoiceIsReversed) {
  stock::ExpenseInvoiceInput in;
  in.date = "2026-03-04";
  in.supplier = "Bulawayo Cement";
  in.supplierVatNumber = "220145678";
  in.paidFrom = "payable";
  stock::ExpenseLineInput cement;
  cement.accountCode = "5220";
  cement.description = "Cement";
  cement.netAmount = 10000;
  cement.vatAmount = 1550;
  cement.vatClaimable = true;
  cement.job = JobTag{"k1", 2};
  stock::ExpenseLineInput fuel;
  fuel.accountCode = "6030";
  fuel.netAmount = 500;
  in.lines = {cement, fuel};
  // The last argument is the function that writes the job tags while the invoice is being stored.
  // Fuel has no tag, so it becomes an expense but not a job cost.
  const auto doc = stock::addExpenseInvoice(db(), scope, in, tagExpenseWithJobs);
  ASSERT_TRUE(doc);

  const std::vector<JobExpense> tagged = jobs.jobExpenses("biz");
  ASSERT_EQ(tagged.size(), 1u);
  EXPECT_EQ(tagged[0].contract_id, "k1");
  EXPECT_EQ(tagged[0].bill_no, 2);
  EXPECT_EQ(tagged[0].account_code, "5220");
  EXPECT_EQ(headOfAccount(tagged[0].account_code), "materials");
  EXPECT_EQ(tagged[0].net_minor, 10000);
  EXPECT_TRUE(tagged[0].vat_claimable);

  // Without the jobs service wired in, a tagged line is never written untagged.
  EXPECT_THROW(stock::addExpenseInvoice(db(), scope, in), std::logic_error);
  // The two rows are cement and fuel from the first invoice. The refused call has left nothing
  // behind, not even its untagged line.
  EXPECT_EQ(rows("expense"), 2);

  // Reversing takes the cost off the job without deleting the tag by hand, because the list leaves
  // out reversed invoices.
  ASSERT_TRUE(stock::reverseExpense(db(), scope, {tagged[0].expense_id, "", "Returned to supplier"}).ok);
  EXPECT_TRUE(jobs.jobExpenses("biz").empty());
}

TEST_F(JobsServiceTest, IssueNumbersShareOneSeries) {
  EXPECT_EQ(jobs.nextIssueNumber("biz"), "IS-000001");
  StockIssue issue;
  issue.id = "i1";
  issue.businessId = "biz";
  issue.branchId = "branch";
  // The number is asked for again just before it is used. Asking at the top of the test did not
  // use it up, so this is still IS-000001.
  issue.number = jobs.nextIssueNumber("biz");
  issue.contractId = "k1";
  issue.billNo = 1;
  issue.issuedOn = "2026-03-04";
  jobs.insertIssue(issue, {{"l1", "i1", "p1", 2500, 750, std::nullopt}}, std::string("owner"));
  StockIssue back = issue;
  back.id = "i2";
  back.kind = "return";
  // Must come after the first issue is stored, since that moves the series on. A return draws from
  // the same series as an issue.
  back.number = jobs.nextIssueNumber("biz");
  back.issuedOn = "2026-03-05";
  back.returnOf = "i1";
  // One unit of the 2.5 issued comes back at its share of the cost: 750 × 1,000 ÷ 2,500 = 300.
  jobs.insertIssue(back, {{"l2", "i2", "p1", 1000, 300, std::string("l1")}}, std::string("owner"));

  EXPECT_EQ(back.number, "IS-000002");
  const auto all = jobs.issues("biz");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].number, "IS-000002");  // newest day first
  EXPECT_EQ(all[0].createdBy.value_or(""), "owner");
  const auto lines = jobs.issueLines("biz");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].returnOf.value_or(""), "l1");
}

TEST_F(JobsServiceTest, SavingADayAgainReplacesItsLines) {
  SiteDay day{"d1", "biz", "k1", "2026-03-04", std::string("Foreman"), std::nullopt, std::string("Site phone")};
  SiteDayLine line;
  line.id = "x1";
  line.casualName = "Farai";
  line.casualIdNo = "63-123456A";
  line.hoursTenths = 80;
  line.rateMinor = 260;
  line.costMinor = 2080;
  // 8.0 hours at 260 cost 2,080. The second line's 7.5 hours at 255 come to 1,912.5, rounded up to
  // 1,913.
  jobs.saveSiteDay(day, {line, SiteDayLine{"x2", "d1", std::string("emp"), {}, {}, {}, 1, 75, 0, 255, 1913}},
                   std::string("owner"));
  day.fromPhone = std::nullopt;
  day.notes = "Rain at 15:00";
  // The second save sends line x1 alone, so x2 has to go. Lines left from the first save would
  // count the same day's labour twice.
  jobs.saveSiteDay(day, {line}, std::string("clerk"));

  const auto days = jobs.siteDays("biz");
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].notes.value_or(""), "Rain at 15:00");
  // A field sent empty is cleared and does not keep its old value, so a caller must pass the whole
  // day and not just what changed.
  EXPECT_FALSE(days[0].fromPhone);
  EXPECT_EQ(days[0].createdBy.value_or(""), "owner");  // the day keeps its creation
  ASSERT_EQ(jobs.siteDayLines("biz").size(), 1u);

  jobs.saveGrade({"g1", "biz", "Bricklayer, class 1", 250, true, std::nullopt});
  // The same id changes the grade in place. An inactive grade is still listed, so callers must
  // look at its active field.
  jobs.saveGrade({"g1", "biz", "Bricklayer, class 1", 275, false, std::nullopt});
  ASSERT_EQ(jobs.grades("biz").size(), 1u);
  EXPECT_EQ(jobs.grades("biz")[0].minRateMinor, 275);
  EXPECT_FALSE(jobs.grades("biz")[0].active);

  // A month with no reclass gives an empty result, so a caller can tell that it has not been done
  // yet.
  EXPECT_FALSE(jobs.reclassFor("biz", "2026-02"));
  jobs.insertReclass({"m1", "biz", "2026-02", 2080, std::string("e1"), std::nullopt, std::nullopt}, std::string("owner"));
  EXPECT_EQ(jobs.reclassFor("biz", "2026-02")->totalMinor, 2080);
}

}  // namespace
}  // namespace kestro::plant
