/*
 * Checks how a contract's job costs are budgeted, gathered, forecast, printed and turned into
 * alerts. The first tests feed small hand-made budgets and cost lines to the calculating
 * functions, so each figure can be worked out on paper. The fixture tests then write stock issues,
 * invoices, site days, plant notes, subcontracts and valuations to a real database and read them
 * back through jobCostReport. They share one contract of three bills, and costsArrive must run
 * before a report that expects its figures. Amounts are in minor units, so 100000 is 1,000.00.
 */
#include "app/plant/job_costing.h"

#include <gtest/gtest.h>

#include "app/contracting/boq_service.h"
#include "app/contracting/valuations.h"
#include "app/plant/job_cost_print.h"
#include "app/stock/expenses.h"
#include "tests/contracting/priced_contract.h"
#include "tests/plant/plant_fixture.h"

namespace kestro::plant {
namespace {

using contracting::BoqBill;
using contracting::BoqHeader;
using contracting::BoqLine;
using contracting::BuildUp;
using contracting::CostedPart;
using contracting::Variation;
using contracting::VariationLine;

// The quantity is 1000 thousandths, one whole unit, so the rate is also the line's amount and a
// test can state the money it wants directly. The boqId has to match the header that worked()
// makes.
BoqLine item(const std::string& id, const std::string& bill, std::int64_t amountMinor) {
  BoqLine l;
  l.id = id;
  l.boqId = "q";
  l.billId = bill;
  l.kind = "item";
  l.text = "Item " + id;
  l.unit = "m2";
  l.qtyMilli = 1000;
  l.rateMinor = amountMinor;
  return l;
}

// All three bills are there whatever lines are passed, so a test can also look at a bill with
// nothing priced in it. A line joins its bill by the ids b1, b2 or b3.
contracting::WorkedBoq worked(const std::vector<BoqLine>& lines) {
  BoqHeader h;
  h.id = "q";
  h.businessId = "biz";
  const std::vector<BoqBill> bills = {{"b1", "q", 1, "Foundations", false, 1}, {"b2", "q", 2, "Walls", false, 2},
                                      {"b3", "q", 3, "Roof", false, 3}};
  return contracting::calculateBoq(h, bills, lines);
}

// A build-up of rate 120 whose own parts cost 90, with a markup part on top.
BuildUp builtUp() {
  BuildUp b;
  b.rateMinor = 120;
  CostedPart labour;
  labour.exact = 60;
  CostedPart material;
  material.exact = 30;
  CostedPart markup;
  // 33.33% on the 90 of labour and material gives the rate of 120. The markup part also carries an
  // amount, 30, so adding up all the parts would give the selling rate and not the cost.
  markup.part.markupBp = 3333;
  markup.exact = 30;
  b.parts = {labour, material, markup};
  return b;
}

// Gives -1 when no row has that bill, which keeps a missing row apart from a row whose budget is
// 0. Passing no bill number finds the row for new work under variations.
std::int64_t budgetOf(const JobBudget& b, OptBill bill) {
  for (const auto& r : b.bills) {
    if (r.billNo == bill) return r.budgetMinor;
  }
  return -1;
}

TEST(JobBudget, PriceIsTakenBackToCostByTheMarkupInForce) {
  const auto plain = worked({item("a", "b1", 115000)});
  // With no build-ups and no markup from the contract, the usual 15% is taken off: 115,000 ÷ 1.15
  // = 100,000.
  const JobBudget usual = jobBudget(plain, {}, std::nullopt, {}, {});
  EXPECT_EQ(budgetOf(usual, 1), 100000);
  EXPECT_EQ(usual.markupFrom, "default");
  EXPECT_EQ(usual.markupBp, 1500);
  EXPECT_EQ(usual.builtUpShareBp, 0);

  const auto mixed = worked({item("a", "b1", 1200), item("b", "b2", 2300)});
  // Item a is sold at 1,200 and its build-up costs 90 in every 120, so its budget is 1,200 × 90 ÷
  // 120 = 900. Item b has no build-up and borrows the markup found in the build-ups.
  const std::unordered_map<std::string, BuildUp> ups = {{"a", builtUp()}};
  const JobBudget fromBuildUps = jobBudget(mixed, ups, std::nullopt, {}, {});
  EXPECT_EQ(fromBuildUps.markupFrom, "build-ups");
  EXPECT_EQ(fromBuildUps.markupBp, 3333);
  EXPECT_EQ(budgetOf(fromBuildUps, 1), 900);
  EXPECT_EQ(budgetOf(fromBuildUps, 2), 1725);  // round(2,300 × 10,000 ÷ 13,333)
  EXPECT_EQ(fromBuildUps.totalMinor, 2625);
  EXPECT_EQ(fromBuildUps.builtUpShareBp, 3429);  // 1,200 of 3,500

  // A markup set on the contract, here 20%, comes before the one from the build-ups, but it
  // touches just the items without a build-up. Item a stays at 900.
  const JobBudget fromContract = jobBudget(mixed, ups, 2000, {}, {});
  EXPECT_EQ(fromContract.markupFrom, "contract");
  EXPECT_EQ(budgetOf(fromContract, 1), 900);
  EXPECT_EQ(budgetOf(fromContract, 2), 1917);  // round(2,300 ÷ 1.2)
  EXPECT_EQ(budgetOf(fromContract, 3), 0);     // a bill with nothing priced keeps its row
}

TEST(JobBudget, OnlyApprovedVariationsAddToTheBudget) {
  const auto bill = worked({item("a", "b1", 115000)});
  Variation approved;
  approved.id = "v1";
  approved.status = "approved";
  Variation proposed;
  proposed.id = "v2";
  proposed.status = "proposed";
  // Two units at 11,500 sell for 23,000, which is 20,000 at cost. The line names item a, so it
  // adds to that item's bill and lifts it from 100,000 to 120,000.
  VariationLine onBill{"l1", "v1", 1, "bill", std::string("a"), "More", std::string("m2"), 2000, 11500};
  // New work names no item of the priced bill, so it has no bill to join and goes to a row of its
  // own with no bill number.
  VariationLine newWork{"l2", "v1", 2, "new", std::nullopt, "Gate", std::string("no"), 1000, 23000};
  // Its variation is still proposed. If it were counted, the new work row would sell for 122,900
  // and not 23,000.
  VariationLine notYet{"l3", "v2", 1, "new", std::nullopt, "Shed", std::string("no"), 1000, 99900};
  const JobBudget b = jobBudget(bill, {}, std::nullopt, {approved, proposed}, {onBill, newWork, notYet});
  EXPECT_EQ(budgetOf(b, 1), 120000);
  // This has to be an ASSERT on the last row, because the sellMinor check below reads the same row
  // by position.
  ASSERT_EQ(b.bills.back().title, "Variations, new work");
  EXPECT_EQ(budgetOf(b, std::nullopt), 20000);
  EXPECT_EQ(b.bills.back().sellMinor, 23000);
}

TEST(JobCosts, SubcontractsSpreadOverTheirBillsByBudget) {
  JobBudget budget;
  // Walls and Roof stand at 3 to 1, so 400,000 splits into 300,000 and 100,000. Paint has a budget
  // below zero, which must not give it a negative share.
  budget.bills = {{2, "Walls", 3000000, 0}, {3, "Roof", 1000000, 0}, {4, "Paint", -500, 0}};
  using Split = std::vector<std::pair<OptBill, std::int64_t>>;
  EXPECT_EQ(splitByBills(400000, {2, 3}, budget), (Split{{2, 300000}, {3, 100000}}));
  EXPECT_EQ(splitByBills(600000, {2, 3}, budget), (Split{{2, 450000}, {3, 150000}}));
  // A subcontract that names no bills keeps its whole amount on one entry without a bill, so the
  // money still reaches the job's total.
  EXPECT_EQ(splitByBills(100, {}, budget), (Split{{std::nullopt, 100}}));
  EXPECT_EQ(splitByBills(100, {3}, budget), (Split{{3, 100}}));
  // No budget among them: equal shares, the last taking what rounding leaves.
  EXPECT_EQ(splitByBills(100, {4, 9, 8}, budget), (Split{{4, 33}, {9, 33}, {8, 34}}));
}

TEST(JobCosts, AnEstimateReplacesTheBudgetNotYetSpent) {
  JobBudget budget;
  budget.bills = {{1, "Foundations", 10000, 0}, {2, "Walls", 5000, 0}};
  // Bill 1 gets two kinds of cost from two sources, bill 2 gets one dated too late, and one cost
  // has no bill. Together they cover how rows are made, dated and totalled.
  const std::vector<JobCostLine> costs = {
      {1, "materials", 4000, "2026-03-01", "A"},
      {1, "labour", 1000, "2026-03-02", "B"},
      {2, "labour", 9000, "2026-04-02", "B"},  // after the report day
      {std::nullopt, "other", 700, "2026-03-01", "A"},
  };
  // Bill 5 is not in the budget, yet its commitment must still show, so it gets a row titled by
  // its number.
  const std::vector<CommittedCost> committed = {{1, 2000}, {5, 300}};
  const JobCostRows none = jobCostRows(budget, costs, committed, {}, "2026-03-31");
  ASSERT_EQ(none.rows.size(), 4u);
  // With no estimate, what is still to come is the budget less spent and committed: 10,000 - 5,000
  // - 2,000 = 3,000. The forecast therefore comes back to the budget of 10,000.
  EXPECT_EQ(none.rows[0].stillToComeMinor, 3000);
  EXPECT_EQ(none.rows[0].byKind[0], 4000);
  EXPECT_EQ(none.rows[0].forecastMinor, 10000);
  // The 9,000 of labour is dated 2 April, after the report day of 31 March, so the bill keeps its
  // row with nothing spent.
  EXPECT_EQ(none.rows[1].spentMinor, 0);
  EXPECT_EQ(none.rows[2].title, "Bill 5");
  EXPECT_EQ(none.rows[3].title, "Not given a bill");
  // The total takes in the 700 that has no bill: 5,000 + 700.
  EXPECT_EQ(none.total.spentMinor, 5700);
  EXPECT_EQ(none.total.committedMinor, 2300);
  EXPECT_EQ(none.bySource.size(), 2u);
  // Source A brings 4,000 to bill 1 and 700 to no bill, so sources are added up across bills.
  EXPECT_EQ(none.bySource[0].amountMinor, 4700);

  // An estimate of 0 is a real answer, that nothing more is needed, and differs from having no
  // estimate. The forecast falls to 5,000 + 2,000 = 7,000, which is 3,000 under the budget.
  const JobCostRows zero = jobCostRows(budget, costs, committed, {{1, 0}}, "2026-03-31");
  EXPECT_EQ(zero.rows[0].stillToComeMinor, 0);
  EXPECT_TRUE(zero.rows[0].estimated);
  EXPECT_EQ(zero.rows[0].varianceMinor, -3000);
  EXPECT_FALSE(zero.rows[3].estimated);
  EXPECT_EQ(zero.total.title, "The whole job");
  EXPECT_FALSE(zero.total.billNo);
}

TEST(JobCosts, OwnPlantCountsBothEndsOfEachSpan) {
  struct Case {
    // Each span is a quantity and the last day it was there, all counted from the day the plant
    // went out, 3 March.
    std::vector<PlantSpan> spans;
    std::string day;
    std::int64_t cost;
  } cases[] = {
      {{{1, "2026-03-07"}}, "2026-03-31", 250000},
      {{{1, "2026-03-31"}}, "2026-03-10", 400000},
      {{{2, "2026-03-04"}, {1, "2026-03-31"}}, "2026-03-05", 2 * 2 * 50000 + 3 * 50000},
      {{{0, "2026-03-31"}}, "2026-03-31", 0},
      {{{1, "2026-03-31"}}, "2026-03-01", 0},
  };
  // From 3 to 7 March is five days, so 5 × 50,000 = 250,000. The report day cuts an open span
  // short. In the third case two machines are charged for the 3rd and 4th and another for the 3rd
  // to the 5th, 350,000 in all. A report day before the plant went out costs nothing.
  for (const Case& c : cases) EXPECT_EQ(ownPlantCost("2026-03-03", c.spans, 50000, c.day), c.cost) << c.day;
}

TEST(JobCosts, OnlyMissedWorkingDaysAreMissingRegisters) {
  // The registers are for Monday, Tuesday and Friday, which leaves Wednesday and Thursday. The
  // report day itself, a Monday, is not yet counted as missed.
  EXPECT_EQ(missingRegisterDays({"2027-03-01", "2027-03-02", "2027-03-05"}, "2027-03-08"),
            (std::vector<std::string>{"2027-03-03", "2027-03-04"}));
  EXPECT_TRUE(missingRegisterDays({"2027-03-05"}, "2027-03-08").empty());  // the weekend between
  // A site that has never had a register has no first day to count from, so nothing is reported.
  EXPECT_TRUE(missingRegisterDays({}, "2027-03-08").empty());
  EXPECT_EQ(missingRegisterDays({"2027-01-04"}, "2027-03-08").front(), "2027-02-22");  // two weeks back at most
  EXPECT_EQ(percentOnePlace(1250), "12.5%");
  // -3.49% rounds to -3.5%, so the sign is kept and the rounding goes by the size of the figure.
  EXPECT_EQ(percentOnePlace(-349), "-3.5%");
}

TEST(JobCostPrint, HoldsItsFixedLinesAndEscapesWhatIsTyped) {
  // The report is filled in by hand with no database, so this test pins the wording and layout
  // alone. The figures need not follow from one another.
  JobCostReport r;
  r.contract.number = "C-001";
  // Holds a tag and an ampersand, so escaping shows both in the heading below and in the search
  // for the raw tag at the end.
  r.contract.title = "Clinic <b>block</b> & yard";
  r.budget.markupBp = 1500;
  r.budget.totalMinor = 10000000;
  JobCostRow walls;
  walls.billNo = 2;
  walls.title = "Walls";
  walls.budgetMinor = 3000000;
  walls.byKind[1] = 3000000;
  walls.spentMinor = 3000000;
  walls.stillToComeMinor = 0;
  // An amount of 0 would look like an empty cell, so an estimated row is printed with a mark: 0.00
  // (est.).
  walls.estimated = true;
  walls.forecastMinor = 3750000;
  walls.varianceMinor = 750000;
  r.report.rows = {walls};
  r.report.total = walls;
  // The total row is a copy of the Walls row, so its title and bill number must be changed or it
  // would print as bill 2.
  r.report.total.title = "The whole job";
  r.report.total.billNo = std::nullopt;
  r.report.bySource = {{"Site register", 3000000}};
  r.certifiedGrossMinor = 6000000;
  r.certifiedTo = "2026-03-25";
  r.marginToDateBp = 3141;
  r.budgetMarginBp = 1304;
  r.alerts = {{"x", "bad", "C-001, Bill 2 Walls: forecast 7,500.00 over its budget."}};
  const std::string html = jobCostReportHtml(r, "2026-03-31", "Moyo & Sons");
  for (const char* fixed : {
           "size: A4 landscape; margin: 12mm", "font-size: 9.5pt", "<title>C-001 job cost report</title>",
           "JOB COST REPORT",
           "C-001, Clinic &lt;b&gt;block&lt;/b&gt; &amp; yard, to 31 Mar 2026. Before VAT. Budget at cost: built-up "
           "items before their markup, the rest less 15.0% (the usual 15%).",
           "<td>2. Walls</td>", "0.00 (est.)", "7,500.00 over", "<tr class=\"total\"><td>The whole job</td>",
           "60,000.00, to 25 Mar 2026", "31.4% (budgeted 13.0%)", "Where the cost came from",
           "Our own plant is charged at its internal day rate in this report only; its real costs are in the books "
           "already.",
           "<span>Moyo &amp; Sons</span><span>C-001 job cost report</span>"}) {
    EXPECT_NE(html.find(fixed), std::string::npos) << fixed;
  }
  EXPECT_EQ(html.find("<b>block"), std::string::npos);
}

// A contract on site over its priced bill, its costs written where they happen.
class JobCostingTest : public testing::PlantTest {
 protected:
  void SetUp() override {
    PlantTest::SetUp();
    // At the usual 15% the three bills cost 10,000,000, 3,000,000 and 1,000,000. The contract sum
    // of 16,100,000 is the sum of their prices, so the budgeted margin is 2,100,000 ÷ 16,100,000 =
    // 13.04%.
    contracting::testing::pricedContract(
        db(), "c1", {{"b1", 1, "Foundations", 11500000}, {"b2", 2, "Walls", 3450000}, {"b3", 3, "Roof", 1150000}},
        16100000);
    db().run("INSERT INTO supplier (id, business_id, name, active) VALUES ('sup', 'biz', 'Dube Builders', 1)");
  }

  JobsService jobs{temp.db()};
  contracting::ContractsService contracts{temp.db()};

  JobCostReport report(const std::string& day) {
    auto r = jobCostReport(db(), "biz", "c1", day, "2026-03-05");
    EXPECT_TRUE(r);
    // EXPECT_TRUE records a failure but carries on, so an empty report is returned rather than
    // reading an optional that holds nothing.
    return r ? *r : JobCostReport{};
  }

  // Puts one cost of each sort on the contract, each dated in March 2026. The dates matter, since
  // one test reads the report at 3 March and again at 31 March.
  void costsArrive() {
    addProduct("cement", "Cement 50 kg", "A", 1000);
    StockIssue out;
    out.id = "i1";
    out.businessId = "biz";
    out.number = "IS-000001";
    out.contractId = "c1";
    out.billNo = 1;
    out.issuedOn = "2026-03-02";
    jobs.insertIssue(out, {{"il1", "i1", "cement", 30000, 300000, std::nullopt}}, std::string("owner"));
    StockIssue back = out;
    back.id = "i2";
    back.number = "IS-000002";
    back.kind = "return";
    back.returnOf = "i1";
    back.issuedOn = "2026-03-04";
    // The return names both the issue and the line it came from. Five of the thirty units come
    // back at 50,000, leaving 250,000 of cement on bill 1.
    jobs.insertIssue(back, {{"il2", "i2", "cement", 5000, 50000, std::string("il1")}}, std::string("owner"));

    stock::ExpenseInvoiceInput in;
    in.date = "2026-03-04";
    in.supplier = "Bulawayo Cement";
    in.supplierVatNumber = "220145678";
    in.paidFrom = "payable";
    stock::ExpenseLineInput sand;
    sand.accountCode = "5220";
    sand.netAmount = 100000;
    sand.vatAmount = 15500;
    // VAT that cannot be claimed is a cost to the job, so sand counts as 115,500. Stone is a copy
    // whose VAT can be claimed, and counts as its net 100,000.
    sand.vatClaimable = false;
    sand.job = JobTag{"c1", 1};
    stock::ExpenseLineInput stone = sand;
    stone.vatClaimable = true;
    in.lines = {sand, stone};
    ASSERT_TRUE(stock::addExpenseInvoice(db(), stockScope(), in, tagExpenseWithJobs));

    SiteDay d{"d1", "biz", "c1", "2026-03-02", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    SiteDayLine l;
    l.id = "dl1";
    l.dayId = "d1";
    l.casualName = "Farai";
    l.billNo = 2;
    l.hoursTenths = 80;
    // This one line uses up the whole Walls budget of 3,000,000, so the subcontract's share on top
    // of it puts the bill over.
    l.costMinor = 3000000;
    jobs.saveSiteDay(d, {l}, std::string("owner"));

    EquipmentInput ex = machine("EX-01", "Excavator");
    ex.internalDayRateMinor = Typed::of(50000);
    const Equipment e = add(ex);
    dispatch("n1", "DN-000001", "contract", "2026-03-03T07:00", std::nullopt, {{e.id, 1}});
    // The fixture's dispatch takes no contract or bill, so they are set here. Without them the
    // excavator's days could not be charged to this job.
    db().run("UPDATE dispatch_note SET contract_id = 'c1', job_bill = 1 WHERE id = 'n1'");
    db().run("INSERT INTO return_note (id, business_id, number, dispatch_id, back_at) VALUES ('r1', 'biz', 'RN-1', "
             "'n1', '2026-03-07T16:00')");
    db().run("INSERT INTO return_line (id, return_id, dispatch_line_id, equipment_id, qty) VALUES ('rl1', 'r1', "
             "'n1-1', ?1, 1)",
             {e.id});

    contracting::Subcontract s;
    s.id = "s1";
    s.contractId = "c1";
    s.supplierId = "sup";
    s.title = "Walls and roof";
    s.billNumbers = {2, 3};
    // Of the 1,000,000 agreed, 400,000 is paid below and counts as spent. The other 600,000 stays
    // committed. Both are split 3 to 1 between Walls and Roof by their budgets.
    s.sumMinor = 1000000;
    s.createdAt = "2026-02-01";
    contracts.saveSubcontract(s, std::string("owner"));
    contracting::SubcontractPayment p;
    p.id = "p1";
    p.subcontractId = "s1";
    p.paidOn = "2026-03-02";
    p.grossMinor = 400000;
    p.netMinor = 400000;
    p.paidFrom = "bank";
    p.entryId = "e1";
    p.createdAt = "2026-03-02";
    contracts.insertSubcontractPayment(p);

    contracting::ValuationsService valuations(db());
    contracting::Valuation v;
    v.id = "v1";
    v.contractId = "c1";
    v.valuedTo = "2026-03-20";
    v.createdAt = "2026-03-20";
    valuations.insertValuation(v, std::string("owner"));
    // The valuation is first stored and then updated to certified, with its date and gross. The
    // report goes by certifiedOn, so a report before 25 March shows nothing certified.
    v.status = "certified";
    v.certifiedOn = "2026-03-25";
    v.grossToDateMinor = 6000000;
    valuations.updateValuation(v);
  }

  stock::StockScope stockScope() { return stock::StockScope{"biz", "branch", "owner"}; }
};

TEST_F(JobCostingTest, CostsArriveFromWhereTheyHappen) {
  costsArrive();
  const JobCostReport r = report("2026-03-31");
  ASSERT_EQ(r.report.rows.size(), 3u);
  const JobCostRow& foundations = r.report.rows[0];
  EXPECT_EQ(foundations.budgetMinor, 10000000);
  // Stock 3,000 less 500 brought back, and invoices 1,155 (VAT not claimable) and 1,000.
  EXPECT_EQ(foundations.byKind[0], 250000 + 115500 + 100000);
  EXPECT_EQ(foundations.byKind[2], 250000);  // the excavator, 3 to 7 March
  const JobCostRow& walls = r.report.rows[1];
  EXPECT_EQ(walls.byKind[1], 3000000);
  EXPECT_EQ(walls.byKind[3], 300000);
  EXPECT_EQ(walls.committedMinor, 450000);
  // Spent 3,300,000 and committed 450,000 make 3,750,000 against a budget of 3,000,000. Nothing is
  // left to come, so the overrun is 750,000.
  EXPECT_EQ(walls.varianceMinor, 750000);
  EXPECT_EQ(r.report.rows[2].byKind[3], 100000);
  EXPECT_EQ(r.report.rows[2].committedMinor, 150000);
  // Foundations 715,500, Walls 3,300,000 and Roof 100,000.
  EXPECT_EQ(r.report.total.spentMinor, 4115500);

  EXPECT_EQ(r.certifiedGrossMinor, 6000000);
  EXPECT_EQ(r.certifiedTo, "2026-03-25");
  EXPECT_EQ(r.marginToDateMinor, 6000000 - 4115500);
  EXPECT_EQ(r.budgetMarginBp, 1304);
  ASSERT_EQ(r.alerts.size(), 3u);
  EXPECT_EQ(r.alerts[0].id, "over-c1-2");
  EXPECT_EQ(r.alerts[0].text, "C-001, Bill 2 Walls: forecast 7,500.00 over its budget.");
  EXPECT_EQ(r.alerts[1].text,
            "C-001: margin to date 31.4% against 13.0% budgeted. Check that its supplier invoices are all in.");
  // The one register is for 2 March, but the search goes back just two weeks from the 31st. From
  // the 17th to the 30th there are ten weekdays.
  EXPECT_EQ(r.alerts[2].text, "No site register for C-001 on 10 working days, the last 2026-03-30.");
  ASSERT_EQ(r.issues.size(), 2u);
  EXPECT_EQ(r.issues[1].lines[0].productName, "Cement 50 kg");
  EXPECT_EQ(r.issues[1].lines[0].returnedMilli, 5000);

  // Before the certificate, nothing is certified and the later costs do not count.
  const JobCostReport early = report("2026-03-03");
  EXPECT_EQ(early.certifiedGrossMinor, 0);
  // A margin is a share of what is certified, so with nothing certified there is no percentage,
  // not a margin of 0.
  EXPECT_FALSE(early.marginToDateBp);
  // On 3 March the return and the invoices, all dated the 4th, are still to come, so the full
  // 300,000 issued counts. The excavator has been there one day.
  EXPECT_EQ(early.report.rows[0].byKind[0], 300000);
  EXPECT_EQ(early.report.rows[0].byKind[2], 50000);
}

// On hire from 1 to 31 March (30 days) at 120.00 a day, and on this site 5 to 15 March (10 days).
TEST_F(JobCostingTest, PlantHiredInChargesTheSitesShareOfItsDaysOnHire) {
  EquipmentInput in = machine("HX-01", "Roller");
  in.owned = false;
  in.supplierId = "sup";
  in.onHireOn = "2026-03-01";
  in.theirDayRateMinor = Typed::of(12000);
  const Equipment e = add(in);
  // Going off hire ends the 30 days that the owner charges for: 30 × 12,000 = 360,000. Days here
  // are the gap between two dates, unlike our own plant, where both ends count.
  db().run("UPDATE equipment SET off_hired_on = '2026-03-31' WHERE id = ?1", {e.id});
  dispatch("h1", "DN-000002", "contract", "2026-03-05T07:00", std::nullopt, {{e.id, 1}});
  db().run("UPDATE dispatch_note SET contract_id = 'c1', job_bill = 3 WHERE id = 'h1'");
  db().run("INSERT INTO return_note (id, business_id, number, dispatch_id, back_at) VALUES ('hr', 'biz', 'RN-2', "
           "'h1', '2026-03-15T16:00')");
  db().run("INSERT INTO return_line (id, return_id, dispatch_line_id, equipment_id, qty) VALUES ('hrl', 'hr', 'h1-1', "
           "?1, 1)",
           {e.id});

  JobCostReport r = report("2026-04-10");
  EXPECT_EQ(r.report.rows[2].byKind[2], 0);
  EXPECT_EQ(r.report.rows[2].committedMinor, 120000);  // a third of the 3,600.00 expected

  db().run("INSERT INTO hire_in_invoice (id, business_id, equipment_id, invoice_date, net_minor, vat_minor) VALUES "
           "('hi', 'biz', ?1, '2026-04-01', 300000, 0)",
           {e.id});
  // Of the 300,000 invoiced the site bears 10 days in 30, so 100,000 is now spent. The 60,000
  // still expected leaves 20,000 committed.
  r = report("2026-04-10");
  EXPECT_EQ(r.report.rows[2].byKind[2], 100000);
  EXPECT_EQ(r.report.rows[2].committedMinor, 20000);  // a third of what is still to be invoiced
  ASSERT_EQ(r.report.bySource.size(), 1u);
  EXPECT_EQ(r.report.bySource[0].source, "Plant hired in, its share of the owner's invoice");
  // Before the owner's invoice is dated, it is not yet spent.
  EXPECT_EQ(report("2026-03-31").report.rows[2].byKind[2], 0);
}

TEST_F(JobCostingTest, EstimatesAreCheckedAndCleared) {
  const PlantScope other{"other", std::nullopt, std::string("owner"), "2026-03-05"};
  struct Case {
    JobEstimateInput in;
    const PlantScope* scope;
    // The last field marks an amount that could not be read. It keeps a typing error apart from an
    // empty amount, which is allowed and clears the estimate.
    std::string error;
  } cases[] = {
      {{"c1", 3, 0, false}, &scope, ""},
      {{"c1", 3, -1, false}, &scope,
       "What a bill still needs is an amount, such as 1,200.00, or left empty for the budget not yet spent."},
      {{"c1", 3, std::nullopt, true}, &scope,
       "What a bill still needs is an amount, such as 1,200.00, or left empty for the budget not yet spent."},
      {{"c1", 3, 0, false}, &other, "That contract could no longer be found."},
      {{"gone", 3, 0, false}, &scope, "That contract could no longer be found."},
  };
  for (const Case& c : cases) {
    const WriteResult w = db().transaction([&](data::DbHandle& tx) { return saveJobEstimate(tx, *c.scope, c.in); });
    EXPECT_EQ(w.error, c.error);
  }
  // The first case stored 0 and the four after it were refused, so finding 0 here also shows that
  // a refused estimate leaves the stored one alone.
  EXPECT_EQ(report("2026-03-31").report.rows[2].stillToComeMinor, 0);
  db().transaction([&](data::DbHandle& tx) { return saveJobEstimate(tx, scope, {"c1", 3, std::nullopt, false}); });
  // With the estimate cleared, the Roof goes back to its budget not yet spent, all 1,000,000 of
  // it.
  EXPECT_EQ(report("2026-03-31").report.rows[2].stillToComeMinor, 1000000);
  EXPECT_FALSE(jobCostReport(db(), "other", "c1", "2026-03-31", "2026-03-05"));
}

TEST_F(JobCostingTest, AlertsCoverLiveContractsOnly) {
  costsArrive();
  EXPECT_EQ(jobCostAlerts(db(), "biz", "2026-03-31").size(), 3u);
  // The costs stay as they were. Just the status changes, so it alone silences the three alerts.
  db().run("UPDATE contract SET status = 'final' WHERE id = 'c1'");
  EXPECT_TRUE(jobCostAlerts(db(), "biz", "2026-03-31").empty());
}

}  // namespace
}  // namespace kestro::plant
