// Payroll runs through the store: which lines become payslips, what stops a run from posting,
// the journal and the stored run it leaves, two posts at once, a failure midway, the PAYE
// tables each business keeps, and the rates and their method for the year.
#include <gtest/gtest.h>

#include <future>

#include "app/payroll/payroll_runs.h"
#include "tests/payroll/ui/payroll_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Sends runs through the store's preview and post actions, then checks the answers against the
// journal, the stored run and its payslips. Preview reports problems and writes no run; post
// either writes everything or returns a sentence and leaves nothing. Because a posted period
// blocks later runs of the same frequency that overlap it, the tests choose their months with
// care. The PAYE tables, the rates and the employees that runs depend on are tested here too, and
// a second class covers the employee operations.
class PayrollRunsTest : public PayrollTest {};

TEST_F(PayrollRunsTest, AWeeklyRunLeavesOutAMonthlyLine) {
  const std::string a = addEmployee("Anesu", 20000, "weekly");
  const std::string b = addEmployee("Blessing", 25000, "weekly");
  const std::string m = addEmployee("Mufaro", 100000);
  // The monthly employee stands between the two weekly ones, to show that dropping a line keeps
  // the others in order and is not reported as a problem.
  const json p = preview("2026-03-02", "2026-03-08", json::array({line(a), line(m), line(b)}), "weekly");
  ASSERT_EQ(p["slips"].size(), 2u);
  EXPECT_EQ(p["slips"][0]["employeeId"], a);
  EXPECT_EQ(p["slips"][1]["employeeId"], b);
  EXPECT_TRUE(p["problems"].empty());
  // 200.00 a week is insurable up to the weekly ceiling of 161.54.
  EXPECT_EQ(p["slips"][0]["slip"]["nssaEmployeeMinor"], 727);
  EXPECT_EQ(p["table"]["period"], "weekly");
}

TEST_F(PayrollRunsTest, DailyLinesByTheDaysWorked) {
  const std::string a = addEmployee("Anesu", 2000, "daily");
  const std::string b = addEmployee("Blessing", 2000, "daily");
  const std::string c = addEmployee("Chipo", 2000, "daily");
  // Only the first line becomes a payslip. A daily line with no days given is left out just like
  // one with nil days.
  const json lines = json::array({line(a, {{"daysWorked", 5}}), line(b), line(c, {{"daysWorked", 0}})});
  const json p = preview("2026-03-02", "2026-03-08", lines, "daily");
  ASSERT_EQ(p["slips"].size(), 1u);
  EXPECT_EQ(p["slips"][0]["daysWorked"], 5);
  // For daily staff the basic pay is a rate per day: 2000 cents for 5 days makes 10000.
  EXPECT_EQ(p["slips"][0]["slip"]["basicMinor"], 10000);
  EXPECT_EQ(p["slips"][0]["slip"]["taxBeforeCreditsMinor"], 1810);
  // The levy is 3 percent of the tax before credits: 1810 gives 54.3, rounded to 54 cents.
  EXPECT_EQ(p["slips"][0]["slip"]["aidsLevyMinor"], 54);

  // 2 to 8 March is 7 days with both ends counted, so 8 days worked cannot fit. Preview lists the
  // sentence as a problem, and post refuses with the same one.
  const json eight = json::array({line(a, {{"daysWorked", 8}})});
  EXPECT_EQ(preview("2026-03-02", "2026-03-08", eight, "daily")["problems"],
            json::array({"Anesu is down for 8 days in a period of 7."}));
  EXPECT_EQ(postRefusal("2026-03-02", "2026-03-08", eight, "daily"), "Anesu is down for 8 days in a period of 7.");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM payroll_run"), 0);
}

TEST_F(PayrollRunsTest, PostingARunLeavesItsJournalAndPayslips) {
  const std::string a = addEmployee("Anesu", 150000);
  const std::string b = addEmployee("Blessing", 50000);
  const json lines = json::array({line(a, {{"pensionMinor", 5000}, {"medicalAidMinor", 2000}}),
                                  line(b, {{"benefitsMinor", 10000}, {"otherDeductionsMinor", 1000}})});
  // The preview is taken before the post and supplies the expected figures, so the test holds the
  // books to what the user was shown.
  const json p = preview("2025-03-01", "2025-03-31", lines);
  const json r = post("2025-03-01", "2025-03-31", lines);
  ASSERT_TRUE(r.value("ok", false)) << r.dump();

  const auto entry = t.db().queryOne("SELECT * FROM journal_entry WHERE id = ?1", {r["entryId"].get<std::string>()});
  ASSERT_TRUE(entry);
  // No pay date was sent and the period is long over, so the entry takes the last day of the
  // period.
  EXPECT_EQ(entry->text("date"), "2025-03-31");
  EXPECT_EQ(entry->text("source"), "payroll");
  EXPECT_EQ(entry->text("memo"), "Payroll for 2025-03-01 to 2025-03-31, 2 employees");
  const json& totals = p["totals"];
  // Balances are debits less credits, so what is owed shows as a negative figure and the wage cost
  // as a positive one.
  EXPECT_EQ(balanceOf("2330"), -totals["netPayMinor"].get<std::int64_t>());
  EXPECT_EQ(balanceOf("2300"), -totals["payeMinor"].get<std::int64_t>());
  // The amounts withheld from both employees for others share one account: Anesu's pension and
  // medical aid, and Blessing's other deductions, 8000 cents together.
  EXPECT_EQ(balanceOf("2200"), -(5000 + 2000 + 1000));
  EXPECT_EQ(balanceOf("6010"), totals["cashGrossMinor"].get<std::int64_t>());  // benefits are not posted
  // The employee's and the employer's shares of NSSA are owed together in one account.
  EXPECT_EQ(balanceOf("2310"),
            -(totals["nssaEmployeeMinor"].get<std::int64_t>() + totals["nssaEmployerMinor"].get<std::int64_t>()));

  const auto runs = payroll().listRuns("biz");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, "posted");
  EXPECT_EQ(runs[0].entryId, r["entryId"].get<std::string>());
  const auto slips = payroll().payslipsFor(runs[0].id);
  ASSERT_EQ(slips.size(), 2u);
  EXPECT_EQ(slips[0].stored.slip.employeeName, "Anesu");
  EXPECT_EQ(slips[0].stored.slip.netPayMinor, p["slips"][0]["slip"]["netPayMinor"].get<std::int64_t>());
  // Blessing's benefits of 100.00 are kept out of the cash gross, which stays at the basic pay of
  // 500.00.
  EXPECT_EQ(slips[1].stored.slip.cashGrossMinor, 50000);
  // The run keeps its own copy of the rates and the table it was worked out with, so later changes
  // to either do not alter what a past run says it used.
  const json stored = json::parse(t.db().queryOne("SELECT config_json FROM payroll_run")->text("config_json"));
  EXPECT_EQ(stored["config"]["nssaCeilingMinor"], 70000);
  EXPECT_EQ(stored["table"]["effectiveFrom"], "2025-01-01");
}

TEST_F(PayrollRunsTest, APeriodIsNeverRunTwice) {
  const std::string m = addEmployee("Mufaro", 100000);
  const std::string w = addEmployee("Wadzanai", 20000, "weekly");
  ASSERT_EQ(postRefusal("2025-03-01", "2025-03-31", json::array({line(m)})), "");
  EXPECT_TRUE(preview("2025-03-01", "2025-03-31", json::array({line(m)}))["alreadyRun"].get<bool>());
  // 15 to 31 March ends on the same day as the posted run and gets the sentence about paying
  // twice. 15 March to 14 April ends on another day but overlaps it, and is refused with the
  // period it runs into.
  EXPECT_EQ(postRefusal("2025-03-15", "2025-03-31", json::array({line(m)})),
            "A monthly payroll has already been run for the period ending 2025-03-31. Running it again would pay "
            "everybody a second time.");
  EXPECT_EQ(postRefusal("2025-03-15", "2025-04-14", json::array({line(m)})),
            "A monthly payroll already covers 2025-03-01 to 2025-03-31.");
  // A weekly run ending the same day is another run.
  EXPECT_EQ(postRefusal("2025-03-25", "2025-03-31", json::array({line(w)}), "weekly"), "");
  // Only the first monthly run and the weekly one were posted; the refused attempts left no run
  // and no journal.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM payroll_run"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry WHERE source = 'payroll'"), 2);
}

TEST_F(PayrollRunsTest, WhatStopsARun) {
  const std::string a = addEmployee("Anesu", 10000);
  const std::string b = addEmployee("Blessing", 50000);
  struct Case {
    std::string name;
    std::string start, end;
    json lines;
    std::string error;
  };
  // The cases share April 2025 because each of them must be refused; one that posted would change
  // the answer for those after it. The first asks for 200.00 of deductions from pay of 100.00. An
  // unknown employee id is not named in the error: the line drops out, and a run with no lines
  // left has nobody on it.
  const Case cases[] = {
      {"deductions above pay", "2025-04-01", "2025-04-30", json::array({line(a, {{"otherDeductionsMinor", 20000}})}),
       "Anesu's deductions come to more than their pay."},
      {"one employee twice", "2025-04-01", "2025-04-30", json::array({line(b), line(b)}),
       "Blessing is on this run twice."},
      {"part cents", "2025-04-01", "2025-04-30", json::array({line(b, {{"bonusMinor", 100.5}})}),
       "Blessing: every amount is nil or more, in whole cents."},
      {"below nothing", "2025-04-01", "2025-04-30", json::array({line(b, {{"overtimeMinor", -100}})}),
       "Blessing: every amount is nil or more, in whole cents."},
      {"a text", "2025-04-01", "2025-04-30", json::array({line(b, {{"allowancesMinor", "12.50"}})}),
       "Blessing: every amount is nil or more, in whole cents."},
      {"backwards", "2025-04-30", "2025-04-01", json::array({line(b)}), "The period ends before it starts."},
      {"no such day", "2025-04-01", "2025-04-31", json::array({line(b)}), "Give the period as two dates, YYYY-MM-DD."},
      {"before any table", "2024-04-01", "2024-04-30", json::array({line(b)}),
       "There are no monthly PAYE bands in USD for this period. Set them up first."},
      {"nobody", "2025-04-01", "2025-04-30", json::array({line("nobody")}), "No employees were included."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(postRefusal(c.start, c.end, c.lines), c.error);
  }
  // Both counts are needed, as a refusal that came too late could leave a journal without a run or
  // a run without a journal.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM payroll_run"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry"), 0);
}

TEST_F(PayrollRunsTest, ARunOfNothingPostsNoZeroLine) {
  // Basic pay of nil is allowed, so Anesu can be on the run; the journal must still hold no line
  // with neither a debit nor a credit.
  const std::string a = addEmployee("Anesu", 0);
  const std::string b = addEmployee("Blessing", 100000);
  ASSERT_EQ(postRefusal("2025-05-01", "2025-05-31", json::array({line(a), line(b)})), "");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_line WHERE debit = 0 AND credit = 0"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_line"), 6);  // no withheld amounts: no 2200 line
}

TEST_F(PayrollRunsTest, TwoPostsAtOnceLeaveOneRun) {
  const std::string a = addEmployee("Anesu", 100000);
  const json lines = json::array({line(a)});
  // Both tasks wait on one shared future, so setting the promise releases them together and the
  // two posts compete for the same period.
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  // The async policy gives each post its own thread. A deferred task would run only when its
  // result is asked for, one after the other, and there would be no race.
  auto one = std::async(std::launch::async, [&] {
    start.wait();
    return post("2025-06-01", "2025-06-30", lines);
  });
  auto two = std::async(std::launch::async, [&] {
    start.wait();
    return post("2025-06-01", "2025-06-30", lines);
  });
  go.set_value();
  const json r1 = one.get(), r2 = two.get();
  // Exactly one may succeed, and either may be the one: the two flags have to differ.
  EXPECT_NE(r1.value("ok", false), r2.value("ok", false)) << r1.dump() << r2.dump();
  const json& refused = r1.value("ok", false) ? r2 : r1;
  // The loser gets the ordinary sentence for a period already run, not a database error.
  EXPECT_EQ(refused["error"], "A monthly payroll has already been run for the period ending 2025-06-30. Running it "
                              "again would pay everybody a second time.");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM payroll_run"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry WHERE source = 'payroll'"), 1);
}

TEST_F(PayrollRunsTest, AFailureMidwayLeavesNeitherJournalNorRun) {
  const std::string a = addEmployee("Anesu", 100000);
  // The trigger makes the database refuse the first payslip, so the run fails while it is being
  // written. The journal and the run must be undone with it, and the trigger's message comes back
  // as the error of the post instead of being thrown.
  t.db().exec("CREATE TRIGGER payslip_fails BEFORE INSERT ON payslip BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  const json r = post("2025-06-01", "2025-06-30", json::array({line(a)}));
  EXPECT_EQ(r, (json{{"ok", false}, {"error", "disk I/O error"}}));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM payroll_run"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_line"), 0);
}

TEST_F(PayrollRunsTest, ShippedTablesAreSeededPerPair) {
  // The business saves its own USD monthly table before the tables are first listed. It has two
  // bands: nothing up to 120.00 and 20 percent above it, where a null limit means no upper end.
  json own = {{"currency", "USD"},
              {"period", "monthly"},
              {"effectiveFrom", "2026-01-01"},
              {"bands", json::array({{{"upToMinor", 12000}, {"rateBp", 0}}, {{"upToMinor", nullptr}, {"rateBp", 2000}}})}};
  ASSERT_EQ(store->call("savePayeTable", json::array({own})), (json{{"ok", true}}));
  const auto tables = payroll().payeTables("biz");
  // Two currencies by five periods (daily, weekly, fortnightly, monthly and annual) make ten
  // tables: the one just saved and nine shipped ones.
  ASSERT_EQ(tables.size(), 10u);
  // The loop variable hides the fixture's t, so the database is out of reach inside the loop. The
  // date shows that the shipped table was not put in place of the saved one.
  for (const auto& t : tables) {
    if (t.currency == "USD" && t.period == "monthly") {
      EXPECT_EQ(t.effectiveFrom, "2026-01-01");
    }
  }
  // With a whole currency gone, listing the tables again brings back its five and leaves the saved
  // USD table with its two bands.
  t.db().run("DELETE FROM paye_band WHERE currency = 'ZWG'");
  int zwg = 0;
  for (const auto& t : payroll().payeTables("biz")) zwg += t.currency == "ZWG";
  EXPECT_EQ(zwg, 5);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM paye_band WHERE currency = 'USD' AND period = 'monthly'"), 2);

  struct Case {
    json table;
    std::string error;
  };
  // Each copy is the valid table with a single field spoiled, so the sentence can come from that
  // field alone. The date is 30 February, and the limit of 120.5 is not a whole number of cents.
  json quarterly = own, euro = own, notADay = own, fraction = own;
  quarterly["period"] = "quarterly";
  euro["currency"] = "EUR";
  notADay["effectiveFrom"] = "2026-02-30";
  fraction["bands"][0]["upToMinor"] = 120.5;
  const Case cases[] = {
      {quarterly, "A PAYE table is for a daily, weekly, fortnightly, monthly or annual period."},
      {euro, "PAYE tables are kept in USD or ZWG."},
      {notADay, "Say from which date the table applies."},
      {fraction, "Band 1: the upper limit is an amount in whole cents."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store->call("savePayeTable", json::array({c.table})), (json{{"ok", false}, {"error", c.error}}));
  }
}

TEST_F(PayrollRunsTest, RatesAndTheMethodOfTheYear) {
  const json rates = store->call("payrollRates");
  EXPECT_EQ(rates["config"]["aidsLevyBp"], 300);
  EXPECT_EQ(rates["config"]["payeMethod"], "period");
  EXPECT_EQ(rates["tables"].size(), 10u);
  EXPECT_EQ(rates["currency"], "USD");
  // Reading the rates stores the defaults as the row of the business, and that row is the one
  // later saves change.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM payroll_config"), 1);

  struct Case {
    json rates;
    std::string error;
  };
  // Rates are whole basis points, where 10000 is 100 percent: 10001 is just over the top and 1.5
  // is not a whole number. The ceilings by frequency are checked as well as the monthly one.
  const Case cases[] = {
      {{{"aidsLevyBp", 10001}}, "Every rate is a percentage from 0 to 100."},
      {{{"zimdefBp", 1.5}}, "Every rate is a percentage from 0 to 100."},
      {{{"nssaCeilingMinor", -1}}, "The NSSA ceiling and the bonus exemption cannot be negative."},
      {{{"nssaCeilingByFrequency", {{"weekly", -1}}}}, "An NSSA ceiling cannot be negative."},
      {{{"payeMethod", "guessing"}}, "The PAYE method is period by period, averaging or forecasting."},
      {{{"wcifRateBp", 10001}}, "The WCIF rate is a percentage from 0 to 100."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rates.dump());
    EXPECT_EQ(store->call("savePayrollRates", json::array({c.rates, false})),
              (json{{"ok", false}, {"error", c.error}}));
  }

  // In a year with no monthly run the method may change, and the year is kept.
  ASSERT_EQ(store->call("savePayrollRates", json::array({{{"payeMethod", "averaging"}}, true})), (json{{"ok", true}}));
  auto config = payroll().config("biz");
  EXPECT_EQ(config.payeMethod, "averaging");
  EXPECT_EQ(config.payeMethodYear, 2026);
  EXPECT_EQ(config.ratesConfirmedOn, "2026-03-05");
  EXPECT_EQ(t.db().queryOne("SELECT rates_confirmed_by FROM payroll_config")->text("rates_confirmed_by"), "owner");

  const std::string a = addEmployee("Anesu", 100000);
  // A monthly run in January 2026 fixes the method for that year.
  ASSERT_EQ(postRefusal("2026-01-01", "2026-01-31", json::array({line(a)})), "");
  // A null method is not taken as leaving the method alone: it counts as a change from averaging
  // and is refused.
  EXPECT_EQ(store->call("savePayrollRates", json::array({{{"payeMethod", nullptr}}, false})),
            (json{{"ok", false},
                  {"error", "This year's payroll was already run with the averaging method. TaRMS does not allow a "
                            "change within a year; set it for January."}}));
  EXPECT_EQ(payroll().config("biz").payeMethod, "averaging");
}

TEST_F(PayrollRunsTest, EmployeesAreChecked) {
  payroll::Employee ok;
  ok.name = "Anesu";
  ok.engagedOn = "2025-01-01";
  struct Case {
    std::string name;
    payroll::Employee e;
    std::string error;
  };
  // Each employee is the valid one with one field spoiled, so a case can fail for one reason only.
  // The name of two spaces shows that blanks do not count as a name.
  payroll::Employee blank = ok, frequency = ok, currency = ok, negative = ok, left = ok, day = ok;
  blank.name = "  ";
  frequency.payFrequency = "yearly";
  currency.currency = "EUR";
  negative.basicMinor = -1;
  left.terminatedOn = "2024-12-31";
  day.engagedOn = "2025-02-30";
  const Case cases[] = {
      {"blank", blank, "Give the employee's name."},
      {"frequency", frequency, "Anesu: pay is monthly, fortnightly, weekly or daily."},
      {"currency", currency, "Anesu: pay is in USD or ZWG."},
      {"negative", negative, "Anesu: basic pay is nil or more, in whole cents."},
      {"left first", left, "Anesu: the leaving date is before the start."},
      {"no such day", day, "Anesu: 2025-02-30 is not a date. Write it as YYYY-MM-DD."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      payroll().saveEmployee("biz", c.e, "owner");
      // Reached only if the save went through. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << "saved";
    } catch (const payroll::PayrollError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM employee"), 0);

  // A leaving date takes them off the payroll; another business's id is nobody here.
  payroll::Employee leaving = ok;
  leaving.terminatedOn = "2025-06-30";
  const std::string id = payroll().saveEmployee("biz", leaving, "owner");
  // The leaving date has already passed by the test's clock, so the employee is saved as inactive.
  // The plain list leaves them out, and passing true brings them back in.
  EXPECT_FALSE(payroll().employee("biz", id)->active);
  EXPECT_TRUE(payroll().listEmployees("biz").empty());
  EXPECT_EQ(payroll().listEmployees("biz", true).size(), 1u);
  // The row is moved to another business directly in the database. Saving under its id from this
  // one must throw, neither changing that row nor adding a new employee.
  t.db().run("UPDATE employee SET business_id = 'other' WHERE id = ?1", {id});
  payroll::Employee theirs = ok;
  theirs.id = id;
  EXPECT_THROW(payroll().saveEmployee("biz", theirs, "owner"), payroll::PayrollError);
  EXPECT_EQ(t.db().queryOne("SELECT name FROM employee WHERE id = ?1", {id})->text("name"), "Anesu");

  // An editor's older copy is refused.
  payroll::Employee mine = ok;
  mine.id = payroll().saveEmployee("biz", ok, "owner");
  // The first save stored version 1, and saving with that version moves the row to 2. This copy
  // still says 1, so the manager's save is refused and the row stays at version 2.
  mine.version = 1;
  payroll().saveEmployee("biz", mine, "owner");
  EXPECT_THROW(payroll().saveEmployee("biz", mine, "manager"), data::ChangedElsewhere);
  EXPECT_EQ(payroll().employee("biz", mine.id)->version, 2);
}

}  // namespace
}  // namespace kestro::testing

namespace kestro::testing {
namespace {

using nlohmann::json;

// Uses the operations registered with the store instead of calling the service, so that the audit
// trail and the limits on each role are tested along with the saving.
class EmployeeOperationsTest : public PayrollTest {};

TEST_F(EmployeeOperationsTest, SavingAnEmployeeIsRecorded) {
  // Only a name and the basic pay are sent; the pay frequency falls back to monthly and the
  // version starts at 1.
  const json added = store->call("payroll.saveEmployee",
                                 json::array({"biz", {{"name", "Anesu Moyo"}, {"basicMinor", 100000}}, nullptr}));
  ASSERT_TRUE(added.is_string());
  const std::string id = added.get<std::string>();
  const json list = store->call("payroll.listEmployees", json::array({"biz"}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["payFrequency"], "monthly");
  EXPECT_EQ(list[0]["version"], 1);

  // Sends the id and the version it was read with, which makes this a change and not a second
  // employee. The leaving date is already past, so the employee drops off the list.
  const json leaving = {{"id", id}, {"name", "Anesu Moyo"}, {"basicMinor", 100000}, {"version", 1},
                        {"engagedOn", "2025-01-01"}, {"terminatedOn", "2026-02-28"}};
  EXPECT_EQ(store->call("payroll.saveEmployee", json::array({"biz", leaving, nullptr})), json(id));
  EXPECT_TRUE(store->call("payroll.listEmployees", json::array({"biz"})).empty());
  std::vector<std::string> details;
  // Other actions may leave audit rows too, so only those of this operation are kept, in the order
  // they were written.
  for (const auto& l : auditRows()) {
    if (l.action == "payroll.saveEmployee") details.push_back(l.detail);
  }
  EXPECT_EQ(details, (std::vector<std::string>{"Added employee Anesu Moyo",
                                               "Changed employee Anesu Moyo and took them off the payroll"}));

  // Part cents are refused, not rounded.
  EXPECT_THROW(store->call("payroll.saveEmployee",
                           json::array({"biz", {{"name", "Blessing"}, {"basicMinor", 100.5}}, nullptr})),
               std::exception);
  // From here on calls are made as the cashier, who may neither list the employees nor post a run,
  // so this comes after the steps that need the owner.
  logIn(*store, "cashier");
  EXPECT_NE(refusal(*store, "payroll.listEmployees", json::array({"biz"})), "");
  EXPECT_NE(refusal(*store, "postPayrollRun", json::array({"2026-01-01", "2026-01-31", json::array()})), "");
}

}  // namespace
}  // namespace kestro::testing
