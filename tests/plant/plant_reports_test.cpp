/*
 * Checks three plant reports, first as structs read from the database and then as the HTML printed
 * from them: site labour over a period, one week's site register, and the hire agreement for a
 * dispatch. Fixtures write rows straight into the tables with SQL, so a line can point at a grade,
 * an employee or a machine that has no row. A test seeds its rows, calls the reading function,
 * compares the struct, or hands it to the matching Html function and searches the page for
 * fragments. Hours are held in tenths and money in minor units throughout, so the expected
 * integers are ten or a hundred times the printed figures.
 */
#include "app/plant/plant_reports.h"

#include <gtest/gtest.h>

#include "app/plant/plant_reports_print.h"
#include "tests/plant/plant_fixture.h"

namespace kestro::plant {
namespace {

// A plain substring search, so a fragment has to match the page's markup to the character, class
// attributes included. Used with EXPECT_FALSE it shows that the text appears nowhere on the page.
bool has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

TEST(HoursToDays, HoursOverTwentyFourToTheNearestTenth) {
  struct Case {
    std::int64_t hoursTenths, daysTenths;
  };
  for (const Case& c : std::vector<Case>{{0, 0},
                                         {240, 10},    // a day
                                         {11, 0},      // 1.1 h is 0.046 of a day
                                         {12, 1},      // 1.2 h is 0.05: the half goes up
                                         {36, 2},      // 0.15
                                         {35, 1},      // 0.146
                                         {7200, 300},  // 720 h
                                         {6960, 290},  // 696 h
                                         {-12, -1}}) {
    // The input is streamed so that a failure names the case that broke.
    EXPECT_EQ(hoursToDays(c.hoursTenths), c.daysTenths) << c.hoursTenths;
  }
  // 6,960 tenths make 290 tenths of a day, and a zero after the point is dropped.
  EXPECT_EQ(daysText(6960), "29");
  // 480 hours are 20 days and the further 12 hours are half a day: 4,920 / 24 is 205.
  EXPECT_EQ(daysText(480 * 10 + 120), "20.5");
  EXPECT_EQ(daysText(2400120), "10,000.5");
  EXPECT_EQ(daysText(-12), "-0.1");
  EXPECT_EQ(daysText(-11), "0");  // never "-0"
  // A negative amount is put in brackets instead of taking a minus sign.
  EXPECT_EQ(reportAmount(-123456), "(1,234.56)");
  EXPECT_EQ(reportAmount(123456789), "1,234,567.89");
}

// Seeds two contracts, two employees and two grades. The contract numbers run against the ids, k1
// being C-002 and k2 C-001, so rows sorted by id would not pass for rows sorted by number. One
// title and one name carry characters that HTML must escape.
class PlantReportsTest : public testing::PlantTest {
 protected:
  void SetUp() override {
    PlantTest::SetUp();
    contract("k1", "C-002", "Clinic <block>");
    contract("k2", "C-001", "Shed");
    // Belongs to biz2, so a query that forgets to filter by business brings it into the results.
    db().run("INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor) "
             "VALUES ('not-ours', 'biz2', 'C-009', 'Not ours', 'q', 'r', 1)");
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
             {"e1", "Tafadzwa Ncube"}, {"e2", "Blessing & Chari"}}) {
      db().run("INSERT INTO employee (id, business_id, name, created_at) VALUES (?1, 'biz', ?2, '2026-01-01')",
               {id, name});
    }
    grade("g1", "Bricklayer");
    grade("g2", "Labourer");
  }

  void contract(const std::string& id, const std::string& number, const std::string& title) {
    db().run("INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor) "
             "VALUES (?1, 'biz', ?2, ?3, 'q', 'r', 100000)",
             {id, number, title});
  }
  void grade(const std::string& id, const std::string& name) {
    db().run("INSERT INTO site_grade (id, business_id, name, min_rate_minor) VALUES (?1, 'biz', ?2, 250)", {id, name});
  }
  // The foreman and the notes are the same for each day, and the notes hold angle brackets for the
  // escaping checks. A test that needs other values updates the row by its id afterwards.
  void day(const std::string& id, const std::string& contractId, const std::string& on,
           const std::string& business = "biz") {
    db().run("INSERT INTO site_day (id, business_id, contract_id, day, kept_by, notes) VALUES (?1, ?2, ?3, ?4, "
             "'Foreman Moyo', 'Rain <after> lunch')",
             {id, business, contractId, on});
  }
  // Hours and overtime are in tenths and cost is in minor units. An empty optional is stored as
  // NULL.
  struct Line {
    OptText employee, casualName, casualId, grade;
    OptInt bill;
    std::int64_t hours, overtime, cost;
  };
  // The cost is stored as given and not worked out from the hours, so a test can plant a figure
  // such as 9999 that would stand out in a total. The rate is fixed at 250.
  void line(const std::string& dayId, const Line& l) {
    // An empty optional becomes NULL, but one that holds an empty string is stored as that string.
    // The week test needs both kinds of missing ID number.
    auto opt = [](const OptText& t) { return t ? data::Value(*t) : data::null(); };
    db().run("INSERT INTO site_day_line (id, day_id, employee_id, casual_name, casual_id_no, grade_id, bill_no, "
             "hours_tenths, overtime_tenths, rate_minor, cost_minor) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 250, ?10)",
             {data::newId(), dayId, opt(l.employee), opt(l.casualName), opt(l.casualId), opt(l.grade),
              l.bill ? data::Value(*l.bill) : data::null(), l.hours, l.overtime, l.cost});
  }
  static OptText t(const char* s) { return std::string(s); }
};

// Rows are grouped by contract, grade and bill, and the lines planted outside the period or the
// business must leave no trace in the rows or the total.
TEST_F(PlantReportsTest, LabourIsGroupedByContractGradeAndBillInOrder) {
  day("d1", "k1", "2026-03-02");
  day("d2", "k1", "2026-03-03");
  day("d3", "k2", "2026-03-04");
  // The period asked for is 1 to 8 March. This day and the next one lie just outside its two ends.
  day("before", "k1", "2026-02-28");
  day("after", "k1", "2026-03-09");
  day("theirs", "not-ours", "2026-03-04", "biz2");
  line("d1", {t("e1"), {}, {}, t("g1"), 2, 80, 10, 2375});
  line("d1", {t("e2"), {}, {}, t("g1"), 1, 80, 0, 2000});
  line("d1", {{}, t("Sipho"), {}, {}, {}, 40, 0, 1000});
  // No grade has the id "gone", so the row is labelled "Grade", while the line above, with no
  // grade id at all, becomes "No grade".
  line("d1", {{}, t("Rudo"), {}, t("gone"), 1, 40, 0, 1000});
  // The same worker, grade and bill as the first line of d1, so the two merge: 80 + 75 hours make
  // 155 and 2,375 + 1,875 make 4,250. The count becomes 2 although it is one person, because it
  // goes by lines and not by distinct workers.
  line("d2", {t("e1"), {}, {}, t("g1"), 2, 75, 0, 1875});
  line("d2", {t("e1"), {}, {}, t("g1"), {}, 5, 0, 125});
  line("d3", {t("e2"), {}, {}, t("g2"), 1, 80, 20, 2750});
  for (const char* outside : {"before", "after", "theirs"}) line(outside, {t("e1"), {}, {}, t("g1"), 2, 80, 0, 9999});

  const auto r = labourReport(db(), "biz", "2026-03-01", "2026-03-08");
  ASSERT_TRUE(r);
  // Sorted by contract number, then grade label, then bill, with a missing bill ahead of bill 1.
  const std::vector<LabourRow> expected = {
      {"C-001", "Shed", "Labourer", 1, 1, 80, 20, 2750},
      {"C-002", "Clinic <block>", "Bricklayer", std::nullopt, 1, 5, 0, 125},
      {"C-002", "Clinic <block>", "Bricklayer", 1, 1, 80, 0, 2000},
      {"C-002", "Clinic <block>", "Bricklayer", 2, 2, 155, 10, 4250},
      {"C-002", "Clinic <block>", "Grade", 1, 1, 40, 0, 1000},
      {"C-002", "Clinic <block>", "No grade", std::nullopt, 1, 40, 0, 1000},
  };
  EXPECT_EQ(r->rows, expected);
  EXPECT_EQ(r->totalMinor, 2750 + 125 + 2000 + 4250 + 1000 + 1000);

  // A date that is not a full day gives no report at all, whereas a valid period without registers
  // gives a report with no rows. Callers have to tell the two apart.
  EXPECT_FALSE(labourReport(db(), "biz", "2026-03", "2026-03-08"));
  EXPECT_TRUE(labourReport(db(), "biz", "2026-04-01", "2026-04-30")->rows.empty());
}

TEST_F(PlantReportsTest, SiteLabourPrintsItsRowsEscapedAndSaysWhenThereAreNone) {
  day("d1", "k1", "2026-03-02");
  line("d1", {t("e1"), {}, {}, t("g1"), 2, 80, 15, 2375});
  grade("g3", "Steel <fixer>");
  // Has no bill number, which must print as an empty cell and keep the columns in line.
  line("d1", {t("e2"), {}, {}, t("g3"), {}, 80, 0, 2000});
  const std::string html = labourReportHtml(*labourReport(db(), "biz", "2026-03-01", "2026-03-31"), "Moyo & Sons");
  EXPECT_TRUE(has(html, "<title>Site labour</title>"));
  EXPECT_TRUE(has(html, "<h1>SITE LABOUR</h1>"));
  EXPECT_TRUE(has(html, "1 Mar 2026 to 31 Mar 2026, from the daily site registers."));
  // The tenths and minor units are turned into figures here: 80 prints as 8, 15 as 1.5 and 2375 as
  // 23.75.
  EXPECT_TRUE(has(html, "<td>C-002 Clinic &lt;block&gt;</td><td>Bricklayer</td><td>2</td><td class=\"fig\">1</td>"
                        "<td class=\"fig\">8</td><td class=\"fig\">1.5</td><td class=\"fig\">23.75</td>"));
  EXPECT_TRUE(has(html, "<td>Steel &lt;fixer&gt;</td><td></td>"));
  // 23.75 and 20.00 make 43.75. The label spans the six columns before the cost.
  EXPECT_TRUE(has(html, "<tr class=\"total\"><td colspan=\"6\">Total</td><td class=\"fig\">43.75</td></tr>"));
  EXPECT_TRUE(has(html, "<span>Moyo &amp; Sons</span><span>Site labour</span>"));
  // The escaped title was found above. This makes sure that the raw one is not also printed
  // somewhere else on the page.
  EXPECT_FALSE(has(html, "<block>"));
  EXPECT_FALSE(has(html, "No registers in the period."));

  const std::string none = labourReportHtml(*labourReport(db(), "biz", "2026-04-01", "2026-04-30"), "Moyo");
  EXPECT_TRUE(has(none, "<p>No registers in the period.</p>"));
  // With no rows the total row is left out, not printed as zero.
  EXPECT_FALSE(has(none, "Total"));
}

// The week runs seven days from the date given, here 2 to 8 March, and both ends count. Days on
// either side of it, and another contract's day inside it, are planted with the rest.
TEST_F(PlantReportsTest, AWeekNamesEachWorkerAndKeepsToItsSevenDays) {
  day("mon", "k1", "2026-03-02");
  day("sun", "k1", "2026-03-08");
  day("next", "k1", "2026-03-09");
  day("before", "k1", "2026-03-01");
  day("other", "k2", "2026-03-03");
  // The day helper writes fixed notes and no phone, so the optional fields are changed here to be
  // read back both set and NULL.
  db().run("UPDATE site_day SET from_phone = 'Site phone 2', notes = NULL WHERE id = 'sun'");
  line("mon", {t("e1"), {}, {}, t("g1"), 2, 80, 10, 2375});
  // Neither the employee nor the grade has a row. The worker falls back to "Employee" and the
  // grade reads as none, unlike the labour report, which labels such a grade "Grade".
  line("mon", {t("left"), {}, {}, t("gone"), {}, 80, 0, 2000});
  line("mon", {{}, t("Sipho Dube"), t("63-123456X12"), {}, 1, 40, 0, 1000});
  // With no employee and no name the worker is shown as "Casual". The next line has a name and an
  // empty ID number, which must not leave a trailing comma after "Rudo".
  line("sun", {{}, {}, {}, t("g2"), 1, 40, 0, 1000});
  line("sun", {{}, t("Rudo"), t(""), {}, 1, 40, 0, 1000});
  line("next", {t("e1"), {}, {}, t("g1"), 2, 80, 0, 9999});
  line("other", {t("e1"), {}, {}, t("g1"), 2, 80, 0, 9999});

  const auto w = siteRegisterWeek(db(), "biz", "k1", "2026-03-02");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->contractNumber, "C-002");
  // Only days with a register are listed. The other five are not filled in as blanks.
  ASSERT_EQ(w->days.size(), 2u);
  EXPECT_EQ(w->days[0].day, "2026-03-02");
  EXPECT_EQ(w->days[0].keptBy, t("Foreman Moyo"));
  EXPECT_EQ(w->days[1].fromPhone, t("Site phone 2"));
  EXPECT_EQ(w->days[1].notes, std::nullopt);
  EXPECT_EQ(w->days[0].lines, (std::vector<WeekLine>{{"Tafadzwa Ncube", t("Bricklayer"), 2, 80, 10, 2375},
                                                      {"Employee", std::nullopt, std::nullopt, 80, 0, 2000},
                                                      {"Sipho Dube, 63-123456X12", std::nullopt, 1, 40, 0, 1000}}));
  EXPECT_EQ(w->days[1].lines, (std::vector<WeekLine>{{"Casual", t("Labourer"), 1, 40, 0, 1000},
                                                      {"Rudo", std::nullopt, 1, 40, 0, 1000}}));

  // A week without registers is still a week, with no days in it. Another business's contract or
  // an unreadable date gives nothing.
  EXPECT_TRUE(siteRegisterWeek(db(), "biz", "k1", "2026-03-16")->days.empty());
  EXPECT_FALSE(siteRegisterWeek(db(), "biz", "not-ours", "2026-03-02"));
  EXPECT_FALSE(siteRegisterWeek(db(), "biz", "k1", "2 March"));
  // A week over a month's end.
  const auto over = siteRegisterWeek(db(), "biz", "k1", "2026-02-23");
  // 23 to 28 February are six days, so the seventh is 1 March, the day planted as "before".
  ASSERT_EQ(over->days.size(), 1u);
  EXPECT_EQ(over->days[0].day, "2026-03-01");
}

TEST_F(PlantReportsTest, TheWeekPrintsEachDayWithItsWorkersAndTheirCost) {
  day("mon", "k1", "2026-03-02");
  db().run("UPDATE site_day SET from_phone = 'Site <phone>' WHERE id = 'mon'");
  line("mon", {t("e2"), {}, {}, t("g1"), 2, 80, 10, 2375});
  // Without a grade or a bill both cells stay empty. The worker's name and ID number share one
  // cell.
  line("mon", {{}, t("Sipho"), t("63-1"), {}, {}, 45, 0, 1125});
  day("tue", "k1", "2026-03-03");
  line("tue", {t("e1"), {}, {}, {}, {}, 80, 0, 2000});
  const auto w = siteRegisterWeek(db(), "biz", "k1", "2026-03-02");
  // The first day is passed apart from the week and is printed in the heading, so it should be the
  // date the week was read with.
  const std::string html = siteRegisterWeekHtml(*w, "2026-03-02", "Moyo Builders");
  EXPECT_EQ(siteRegisterWeekTitle(*w), "C-002 site register");
  EXPECT_TRUE(has(html, "<title>C-002 site register</title>"));
  EXPECT_TRUE(has(html, "<h1>SITE REGISTER</h1>"));
  EXPECT_TRUE(has(html, "C-002 Clinic &lt;block&gt;, the week from 2 Mar 2026."));
  EXPECT_TRUE(has(html, "<h2>2 Mar 2026, kept by Foreman Moyo, on Site &lt;phone&gt;</h2>"));
  EXPECT_TRUE(has(html, "<td>Blessing &amp; Chari</td><td>Bricklayer</td><td>2</td><td class=\"fig\">8</td>"
                        "<td class=\"fig\">1</td><td class=\"fig\">23.75</td>"));
  EXPECT_TRUE(has(html, "<td>Sipho, 63-1</td><td></td><td></td><td class=\"fig\">4.5</td><td class=\"fig\">0</td>"));
  // 2,375 + 1,125 is 3,500, printed as 35.00. Each day has its own total, and a single worker is
  // counted in the singular.
  EXPECT_TRUE(has(html, "<td colspan=\"5\">2 workers</td><td class=\"fig\">35.00</td>"));
  EXPECT_TRUE(has(html, "<td colspan=\"5\">1 worker</td><td class=\"fig\">20.00</td>"));
  EXPECT_TRUE(has(html, "<p>Rain &lt;after&gt; lunch</p>"));
  EXPECT_TRUE(has(html, "<div>Foreman: name, signature and date</div><div>Checked by</div>"));
  EXPECT_FALSE(has(html, "No register was kept"));
  EXPECT_FALSE(has(html, "<after>"));

  const std::string empty =
      siteRegisterWeekHtml(*siteRegisterWeek(db(), "biz", "k2", "2026-03-02"), "2026-03-02", "Moyo Builders");
  EXPECT_TRUE(has(empty, "<p>No register was kept on this site this week.</p>"));
  // An empty week prints its sentence and no day headings.
  EXPECT_FALSE(has(empty, "<h2>"));
}

// Seeds one customer dispatch, d1, with an excavator, twelve props and a machine whose equipment
// row is then deleted, and three deposits in different states. The saved equipment is kept in
// members because the tests need its ids.
class HireAgreementTest : public testing::PlantTest {
 protected:
  void SetUp() override {
    PlantTest::SetUp();
    // The three customers cover the address cases: street and city, blank strings with no city,
    // and a city alone.
    db().run("INSERT INTO customer (id, business_id, name, vat_number, address_line1, city) VALUES "
             "('c1', 'biz', 'Mutare <Builders>', '220123456', '14 Park St', 'Mutare'), "
             "('c2', 'biz', 'Chipo Farm', '', '', NULL), ('c3', 'biz', 'Town Works', NULL, NULL, 'Gweru')");
    EquipmentInput ex = machine("EX-01", "Excavator");
    ex.serialNo = "SN-9";
    ex.dayRateMinor = Typed::of(150000);
    ex.weekRateMinor = Typed::of(900000);
    ex.minHireDays = Typed::of(2);
    ex.replacementMinor = Typed::of(4500000);
    excavator = add(ex);
    // This local hides the member of the same name, so the member is reached as this->props below.
    EquipmentInput props = counted("PR-01", "Props", 40);
    props.dayRateMinor = Typed::of(200);
    props.replacementMinor = Typed::of(5000);
    props.minHireDays = Typed::of(1);
    this->props = add(props);
    // Has to be dispatched before its row is deleted, so that d1 keeps a line whose machine can no
    // longer be found.
    gone = add(machine("MX-01", "Mixer"));
    dispatch("d1", "DN-000001", "customer", "2026-03-02T07:30", std::string("2026-03-09"),
             {{excavator.id}, {this->props.id, 12}, {gone.id}}, std::string("c1"));
    db().run("DELETE FROM equipment WHERE id = ?1", {gone.id});
    // Held and applied deposits count and refunded ones do not: 200,000 + 50,000 gives 250,000,
    // and the 70,000 is left out.
    deposit("dep1", "d1", 200000, "held");
    deposit("dep2", "d1", 50000, "applied");
    deposit("dep3", "d1", 70000, "refunded");
  }
  // The customer is c1 whichever dispatch is named. The deposit on d2, which is hired to c2, is
  // still found, so deposits are matched by dispatch.
  void deposit(const std::string& id, const std::string& dispatchId, std::int64_t amount, const std::string& status) {
    db().run("INSERT INTO hire_deposit (id, business_id, dispatch_id, customer_id, received_on, amount_minor, "
             "paid_from, status) VALUES (?1, 'biz', ?2, 'c1', '2026-03-02', ?3, 'cash', ?4)",
             {id, dispatchId, amount, status});
  }
  Equipment excavator, props, gone;
};

TEST_F(HireAgreementTest, TheAgreementHoldsItsItemsTheDepositsNotRefundedAndTheHirer) {
  dispatch("d2", "DN-000002", "customer", "2026-03-02T07:30", std::nullopt, {{excavator.id}}, std::string("c2"));
  deposit("dep4", "d2", 10000, "held");
  const auto a = hireAgreementFor(db(), "biz", "d1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->note.number, "DN-000001");
  // Three lines went out, but the one whose equipment was deleted is left off the agreement.
  ASSERT_EQ(a->lines.size(), 2u);
  EXPECT_EQ(a->lines[0].equipment.fleetNo, "EX-01");
  EXPECT_EQ(a->lines[1].line.qty, 12);
  EXPECT_EQ(a->depositMinor, 250000);
  ASSERT_TRUE(a->customer);
  EXPECT_EQ(a->customer->vatNumber, std::optional<std::string>("220123456"));
  EXPECT_EQ(a->customer->address, std::optional<std::string>("14 Park St, Mutare"));
  // The customer has no hire_terms row yet, and without one Sundays are charged.
  EXPECT_FALSE(a->sundaysFree);

  const auto b = hireAgreementFor(db(), "biz", "d2");
  // Blank strings count as missing, so neither the VAT number nor the address comes back as empty
  // text.
  EXPECT_EQ(b->customer->vatNumber, std::nullopt);
  EXPECT_EQ(b->customer->address, std::nullopt);
  EXPECT_EQ(b->depositMinor, 10000);
  dispatch("d3", "DN-000003", "customer", "2026-03-02T07:30", std::nullopt, {{excavator.id}}, std::string("c3"));
  db().run("INSERT INTO hire_terms (customer_id, business_id, sundays_free) VALUES ('c3', 'biz', 1)");
  const auto c = hireAgreementFor(db(), "biz", "d3");
  EXPECT_EQ(c->customer->address, std::optional<std::string>("Gweru"));
  EXPECT_TRUE(c->sundaysFree);
  EXPECT_EQ(c->depositMinor, 0);

  // A dispatch to a contract still gives an agreement, only without a customer.
  dispatch("site", "DN-000004", "contract", "2026-03-02T07:30", std::nullopt, {{excavator.id}});
  EXPECT_EQ(hireAgreementFor(db(), "biz", "site")->customer, std::nullopt);
  EXPECT_FALSE(hireAgreementFor(db(), "biz2", "d1"));
  EXPECT_FALSE(hireAgreementFor(db(), "biz", "nothing"));
}

TEST_F(HireAgreementTest, TheAgreementPrintsItsTermsRatesAndDepositEscaped) {
  const auto a = hireAgreementFor(db(), "biz", "d1");
  const std::string html = hireAgreementHtml(*a, "Moyo & Sons Hire");
  EXPECT_EQ(hireAgreementTitle(*a), "DN-000001 hire agreement");
  EXPECT_TRUE(has(html, "<title>DN-000001 hire agreement</title>"));
  EXPECT_TRUE(has(html, "<h1>HIRE AGREEMENT, DN-000001</h1>"));
  EXPECT_TRUE(has(html, "<td class=\"key\">Hirer</td><td>Mutare &lt;Builders&gt;, VAT 220123456<br>14 Park St, Mutare</td>"));
  // The place is not set in this test. It comes with the dispatch made by the shared fixture.
  EXPECT_TRUE(has(html, "<td>Km 14</td>"));
  EXPECT_TRUE(has(html, "<td>2 Mar 2026, 07:30; due back 9 Mar 2026</td>"));
  EXPECT_TRUE(has(html, "<td>2,500.00, held for the hirer and refunded, or set against what is owed when the hire is "
                        "invoiced. It is not a payment for hire.</td>"));
  EXPECT_TRUE(has(html, "<b>EX-01</b> Excavator<div class=\"small\">serial SN-9</div></td>"
                        "<td>1,500.00 a day, 9,000.00 a week; at least 2 days</td><td class=\"fig\">45,000.00</td>"));
  // A counted item shows its quantity after the name and its replacement price as "each", and one
  // day is written in the singular.
  EXPECT_TRUE(has(html, "<b>PR-01</b> Props, 12</td><td>2.00 a day; at least 1 day</td>"
                        "<td class=\"fig\">50.00 each</td>"));
  EXPECT_FALSE(has(html, "MX-01"));
  EXPECT_TRUE(has(html, "<li>Every day out is charged, weekends included. A hire running past a month end is "
                        "invoiced for the month to date.</li>"));
  EXPECT_TRUE(has(html, "in days of 24 hours with one hour's grace. The cheapest of the day, week and month rates "
                        "to date is charged.</li>"));
  // The hour meter wording belongs to machines charged by the hour, and none is so far.
  EXPECT_FALSE(has(html, "hour meter"));
  EXPECT_TRUE(has(html, "<div>For the hirer: name, signature and date</div><div>For Moyo &amp; Sons Hire</div>"));
  EXPECT_FALSE(has(html, "<Builders>"));

  // The agreement read above is a copy of the old rows. These changes reach the page only because
  // it is read again after them.
  db().run("UPDATE equipment SET charge_by_hours = 1, hour_rate_minor = 4500, min_hours_per_day = 6 WHERE id = ?1",
           {excavator.id});
  // The first line of d1 is the excavator's. The reading is in tenths, so 12345 prints as 1,234.5.
  db().run("UPDATE dispatch_line SET hours_out_tenths = 12345 WHERE id = 'd1-1'");
  db().run("DELETE FROM hire_deposit");
  db().run("INSERT INTO hire_terms (customer_id, business_id, sundays_free) VALUES ('c1', 'biz', 1)");
  const std::string meter = hireAgreementHtml(*hireAgreementFor(db(), "biz", "d1"), "Moyo");
  EXPECT_TRUE(has(meter, "<td>None taken</td>"));
  EXPECT_TRUE(has(meter, "<div class=\"small\">hour meter 1,234.5</div>"));
  // The hour rate goes ahead of the day and week rates, and the minimum hours follow the minimum
  // days.
  EXPECT_TRUE(has(meter, "<td>45.00 a machine hour, 1,500.00 a day, 9,000.00 a week; at least 2 days; at least 6 "
                         "hours a day</td>"));
  EXPECT_TRUE(has(meter, "to date is charged. A machine hired by the hour meter is charged on its hours, with the "
                         "minimum hours a day shown.</li>"));
  // The Sunday sentence takes the place of "Every day out is charged", and the month end sentence
  // after it stays.
  EXPECT_TRUE(has(meter, "<li>Sundays are not charged. A hire running past"));
}

}  // namespace
}  // namespace kestro::plant
