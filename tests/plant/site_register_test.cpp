/*
 * Checks how a site's daily labour register is costed, refused, saved over and locked, and how a
 * month of it is moved in the ledger. Tests build a SiteDayInput with the fixture's helpers and
 * save it in a transaction through keep, then read it back with siteRegister or labourMonth. Two
 * sources of time matter: the scope carries today's date, and the clock is what lets a phone keep
 * a day slightly early. Once postLabourReclass has moved a month, saves into that month are
 * refused.
 */
#include "app/plant/site_register.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "tests/plant/plant_fixture.h"

namespace kestro::plant {
namespace {

// Hours and overtime are in tenths and the rate is minor units an hour. 8 hours at 260 are 2,080,
// and 2 hours at 390 are 780. The result is rounded to a whole minor unit, with a half going up.
TEST(LabourCost, HoursAtTheRateAndOvertimeAtOneAndAHalf) {
  EXPECT_EQ(labourCost(80, 20, 260), 2860);  // 2,080 + 780
  EXPECT_EQ(labourCost(75, 0, 255), 1913);   // 1,912.5 rounded
  EXPECT_EQ(labourCost(0, 0, 260), 0);
  EXPECT_EQ(labourCost(0, 5, 255), 191);  // 191.25
}

// Seeds two contracts that share one bill of quantities, three employees and one grade with a
// minimum of 260. The contract numbers run against the ids, so sorting by number shows. The
// contract "other" belongs to biz2 and must be refused as a site.
class SiteRegisterTest : public testing::PlantTest {
 protected:
  void SetUp() override {
    PlantTest::SetUp();
    db().run("INSERT INTO boq (id, business_id, number, title, created_at) VALUES ('q1', 'biz', 'BQ1', 'Clinic', '2026-01-01')");
    db().run("INSERT INTO boq_bill (id, boq_id, number, title, sort) VALUES ('b1', 'q1', 1, 'Foundations', 1), "
             "('b2', 'q1', 2, 'Walls', 2)");
    addContract("k1", "C-002", "Clinic block");
    addContract("k2", "C-001", "Shed");
    db().run("INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor, status) "
             "VALUES ('other', 'biz2', 'C-009', 'Not ours', 'q1', 'rev', 100000, 'on_site')");
    addEmployee("e1", "Tafadzwa Ncube");
    addEmployee("e2", "Blessing Chari");
    // Is put on no register, so a payslip for this employee must stay out of the payroll
    // comparison.
    addEmployee("e9", "Office Clerk");
    grade = saveGrade("Bricklayer, class 1", 260);
  }

  void addContract(const std::string& id, const std::string& number, const std::string& title) {
    db().run("INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor, status) VALUES (?1, 'biz', ?2, ?3, 'q1', 'rev', 100000, "
             "'on_site')",
             {id, number, title});
  }
  void addEmployee(const std::string& id, const std::string& name) {
    db().run("INSERT INTO employee (id, business_id, name, created_at) VALUES (?1, 'biz', ?2, '2026-01-01')", {id, name});
  }
  // Goes through saveSiteGrade instead of plain SQL, with no id so that a new grade is made.
  // EXPECT is used because ASSERT cannot return from a function that has a result.
  std::string saveGrade(const std::string& name, std::int64_t min) {
    const WriteResult r = db().transaction([&](data::DbHandle& tx) {
      return saveSiteGrade(tx, scope, {std::nullopt, name, Typed::of(min), true});
    });
    EXPECT_TRUE(r.ok) << r.error;
    return r.id;
  }

  // Hours and overtime are in tenths. No grade is set, so a line made here has no minimum rate to
  // be held against unless the test adds one.
  static SiteLineInput worker(const std::string& employee, std::int64_t hours, std::int64_t rate,
                              std::int64_t overtime = 0) {
    SiteLineInput l;
    l.employeeId = employee;
    l.billNo = 1;
    l.hoursTenths = Typed::of(hours);
    l.overtimeTenths = Typed::of(overtime);
    l.rateMinor = Typed::of(rate);
    return l;
  }
  static SiteLineInput casual(const std::string& name, const std::string& idNo, std::int64_t hours,
                              std::int64_t rate) {
    SiteLineInput l = worker("", hours, rate);
    // The empty id is taken away altogether, so the line names no employee instead of one with a
    // blank id.
    l.employeeId.reset();
    l.casualName = name;
    l.casualIdNo = idNo;
    return l;
  }
  static SiteDayInput dayOf(const std::string& day, std::vector<SiteLineInput> lines,
                            const std::string& contract = "k1") {
    SiteDayInput in;
    in.contractId = contract;
    in.day = day;
    // The spaces are there to be trimmed. The costing test reads the name back without them.
    in.keptBy = "  The site foreman ";
    in.lines = std::move(lines);
    return in;
  }
  // Saves with the fixture's scope and clock in a transaction of its own. Passing another database
  // lets two connections save at the same time.
  SiteDaySaved keep(const SiteDayInput& in, data::DbHandle* on = nullptr) {
    return (on ? *on : db()).transaction(
        [&](data::DbHandle& tx) { return saveSiteDay(tx, scope, clock, in); });
  }
  // Takes the scope as an argument because its date decides whether the month has ended.
  LabourMoved move(const std::string& period, const PlantScope& at) {
    return db().transaction([&](data::DbHandle& tx) { return postLabourReclass(tx, at, period); });
  }
  // Adds the run once and ignores later inserts of the same id, so several payslips can share it.
  // The status and dates of the first call are the ones that stay. The start is the month's first
  // day: "2026-02-28" is cut to "2026-02-" and given "01".
  void payslip(const std::string& run, const std::string& status, const std::string& periodEnd,
               const std::string& employee, std::int64_t gross) {
    db().run("INSERT OR IGNORE INTO payroll_run (id, business_id, period_start, period_end, status) "
             "VALUES (?1, 'biz', ?2, ?3, ?4)",
             {run, periodEnd.substr(0, 8) + "01", periodEnd, status});
    db().run("INSERT INTO payslip (id, run_id, employee_id, gross_minor) VALUES (?1, ?2, ?3, ?4)",
             {data::newId(), run, employee, gross});
  }

  std::string grade;
};

TEST_F(SiteRegisterTest, AGradeIsNamedOnceWithAMinimumOfWholeCents) {
  // The last name differs from the seeded grade only in case and outer spaces, and it still
  // clashes.
  const std::pair<SiteGradeInput, std::string> cases[] = {
      {{std::nullopt, "   ", Typed::of(100), true}, "Name the grade: Bricklayer, class 1."},
      {{std::nullopt, "Labourer", Typed::bad(), true}, "The minimum rate an hour, such as 2.60."},
      {{std::nullopt, "Labourer", Typed::of(-1), true}, "The minimum rate an hour, such as 2.60."},
      {{std::nullopt, " bricklayer, CLASS 1 ", Typed::of(100), true}, "There is already a grade by that name."},
  };
  for (const auto& [in, sentence] : cases) {
    const WriteResult r = db().transaction([&](data::DbHandle& tx) { return saveSiteGrade(tx, scope, in); });
    EXPECT_FALSE(r.ok) << in.name;
    EXPECT_EQ(r.error, sentence) << in.name;
  }
  // Its own name again is no clash; a grade no longer used is kept, marked so.
  const WriteResult r = db().transaction([&](data::DbHandle& tx) {
    // The grade's own id is passed, so the row is updated and not added.
    return saveSiteGrade(tx, scope, {grade, "Bricklayer, class 1", Typed::of(275), false});
  });
  ASSERT_TRUE(r.ok) << r.error;
  const auto grades = JobsService(db()).grades("biz");
  // Switching a grade off does not remove it from the list.
  ASSERT_EQ(grades.size(), 1u);
  EXPECT_EQ(grades[0].minRateMinor, 275);
  EXPECT_FALSE(grades[0].active);
}

TEST_F(SiteRegisterTest, ADayIsRefusedInOrderWithItsSentence) {
  auto withLines = [](std::vector<SiteLineInput> lines) { return dayOf("2026-03-04", std::move(lines)); };
  SiteLineInput unknownGrade = worker("e1", 80, 260);
  // No grade has this id. The line is otherwise good, so the grade is the one thing left to
  // refuse.
  unknownGrade.gradeId = std::string("gone");
  SiteLineInput noEmployee = worker("nobody", 80, 260);
  SiteLineInput unnamed = casual("  ", "63-111", 80, 260);
  // Each input is paired with the exact sentence shown to the user. A line with no usable worker
  // is named by its number, and later refusals use the worker's name. Casuals are matched by ID
  // number without regard to case, so "63-111 k" and "63-111 K" are one person under two names.
  // 200 and 45 tenths make 24.5 hours, just over the day.
  const std::pair<SiteDayInput, std::string> cases[] = {
      {dayOf("2026-03-04", {}, "other"), "Choose the site."},
      {dayOf("2026-02-30", {}), "Give the day."},
      {dayOf("2026-03-06", {}), "A register is kept for a day that has happened."},
      {withLines({noEmployee}), "Line 1: choose the employee, or name the casual worker."},
      {withLines({worker("e1", 80, 260), unnamed}), "Line 2: choose the employee, or name the casual worker."},
      {withLines({casual("Farai", " ", 80, 260)}), "Farai: a casual is named with their ID number."},
      {withLines({worker("e1", 80, 260), worker("e1", 10, 260)}),
       "Tafadzwa Ncube is on the day twice. Put their hours on one line."},
      {withLines({casual("Farai", "63-111 k", 80, 260), casual("Farai M", "63-111 K", 10, 260)}),
       "Farai M is on the day twice. Put their hours on one line."},
      {withLines({worker("e1", 200, 260, 45)}), "Tafadzwa Ncube: hours and overtime from 0 to 24 in all."},
      {withLines({worker("e1", -10, 260)}), "Tafadzwa Ncube: hours and overtime from 0 to 24 in all."},
      {withLines({worker("e1", 80, 0)}), "Tafadzwa Ncube: give the rate an hour."},
      {withLines({unknownGrade}), "Tafadzwa Ncube: that grade could no longer be found."},
  };
  for (const auto& [in, sentence] : cases) {
    const SiteDaySaved r = keep(in);
    EXPECT_FALSE(r.ok) << sentence;
    EXPECT_EQ(r.error, sentence);
  }
  // A refusal must leave nothing behind, not even a day without lines.
  EXPECT_EQ(rows("site_day"), 0);
  // 20 hours and 4 overtime is a full day, not more.
  EXPECT_TRUE(keep(withLines({worker("e1", 200, 260, 40)})).ok);
}

TEST_F(SiteRegisterTest, ADayIsCostedAndSavedAgainOverItself) {
  // 7.5 hours at 255 come to 1,912.5 and round to 1,913. The rate is under the grade's minimum of
  // 260, which brings a warning but does not stop the save.
  SiteLineInput below = worker("e2", 75, 255);
  below.gradeId = grade;
  SiteDayInput in = dayOf("2026-03-04", {worker("e1", 80, 260, 20), below, casual(" Farai Moyo ", " 63-111K ", 80, 300)});
  in.notes = "Rain stopped work at 15:00";
  const SiteDaySaved first = keep(in);
  ASSERT_TRUE(first.ok) << first.error;
  // The day's cost is the sum of its lines, each already rounded: 7,173 in all.
  EXPECT_EQ(first.costMinor, 2860 + 1913 + 2400);
  EXPECT_EQ(first.warnings,
            std::vector<std::string>{"Blessing Chari is paid 2.55 an hour, below the Bricklayer, class 1 minimum of 2.60."});

  const auto v = siteRegister(db(), scope, "k1", "2026-03-04");
  ASSERT_TRUE(v && v->day);
  EXPECT_EQ(v->day->day.keptBy, "The site foreman");
  EXPECT_EQ(v->day->day.notes, "Rain stopped work at 15:00");
  ASSERT_EQ(v->day->lines.size(), 3u);
  EXPECT_EQ(v->day->lines[0].costMinor, 2860);
  // The casual's name and ID number are trimmed before they are stored.
  EXPECT_EQ(v->day->lines[2].casualName, "Farai Moyo");
  EXPECT_EQ(v->day->lines[2].casualIdNo, "63-111K");
  EXPECT_FALSE(v->day->lines[0].casualName);

  // Saved again, the day keeps its id and its lines are replaced.
  const SiteDaySaved again = keep(dayOf("2026-03-04", {worker("e1", 40, 260)}));
  ASSERT_TRUE(again.ok);
  // The id must hold, since the second save is the same contract and day.
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(rows("site_day"), 1);
  // Three lines became one, so the old lines are dropped and not added to.
  EXPECT_EQ(rows("site_day_line"), 1);

  // The next day reads this one as the day to copy.
  const auto next = siteRegister(db(), scope, "k1", "2026-03-05");
  ASSERT_TRUE(next);
  // The 5th has no register of its own, yet the view still comes back, with the earlier day beside
  // it.
  EXPECT_FALSE(next->day);
  ASSERT_TRUE(next->previous);
  EXPECT_EQ(next->previous->day.day, "2026-03-04");
  // The choices offered are the business's employees, including the one who was not on the earlier
  // day.
  EXPECT_EQ(next->employees.size(), 3u);
  EXPECT_EQ(next->bills, (std::vector<JobBill>{{1, "Foundations"}, {2, "Walls"}}));
  // Another business's contract and an unreadable date both give no view.
  EXPECT_FALSE(siteRegister(db(), scope, "other", "2026-03-05"));
  EXPECT_FALSE(siteRegister(db(), scope, "k1", "tomorrow"));
}

TEST_F(SiteRegisterTest, APhoneMayKeepADayThatBeginsWithinTenMinutes) {
  // Only the clock is moved. The scope keeps its date, so what changes between the two saves is
  // the time left before midnight.
  clock.set("2026-03-05T21:49:00.000Z");  // 23:49 in Harare: it begins in 11 minutes
  SiteDayInput phone = dayOf("2026-03-06", {worker("e1", 80, 260)});
  // The phone's name is what marks the register as sent from a phone and opens the ten minutes to
  // it.
  phone.fromPhone = std::string("Site 1 phone");
  EXPECT_EQ(keep(phone).error, "A register is kept for a day that has happened.");
  // Now 23:51 in Harare, nine minutes before the day begins.
  clock.set("2026-03-05T21:51:00.000Z");
  const SiteDaySaved r = keep(phone);
  EXPECT_TRUE(r.ok) << r.error;
  // The same moment without a phone name is still refused.
  EXPECT_EQ(keep(dayOf("2026-03-06", {})).error, "A register is kept for a day that has happened.");
}

TEST_F(SiteRegisterTest, TwoSavesOfOneDayAtOnceMakeOneDay) {
  // A second database object on the same file, so the two saves meet at the file and not in one
  // object.
  auto other = data::QueuedDatabase::open(temp.path());
  for (int round = 0; round < 5; ++round) {
    // Five rounds use 1 to 5 March. A sixth would ask for 6 March, which is refused as a day still
    // to come.
    const std::string day = "2026-03-0" + std::to_string(round + 1);
    SiteDaySaved answers[2];
    // Holds both threads until each has arrived, so the saves begin close together. They may still
    // miss each other in one round, which is why there are several.
    std::barrier start(2);
    std::thread a([&] {
      start.arrive_and_wait();
      answers[0] = keep(dayOf(day, {worker("e1", 80, 260)}));
    });
    std::thread b([&] {
      start.arrive_and_wait();
      answers[1] = keep(dayOf(day, {worker("e2", 80, 260)}), other.get());
    });
    // Both threads must finish before their answers are read. The joins also come ahead of the
    // ASSERT, because leaving the test with a thread still joinable would end the program.
    a.join();
    b.join();
    ASSERT_TRUE(answers[0].ok && answers[1].ok) << answers[0].error << answers[1].error;
    // Both saves succeed and name the same day: the second finds the first one's row and saves
    // over it.
    EXPECT_EQ(answers[0].id, answers[1].id);
    EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM site_day WHERE day = ?1", {day})->integer("n"), 1);
    // One line, not two: the later save replaces the other's worker instead of adding to it.
    EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM site_day_line l JOIN site_day d ON d.id = l.day_id "
                            "WHERE d.day = ?1",
                            {day})
                  ->integer("n"),
              1);
  }
}

TEST_F(SiteRegisterTest, TheMonthIsComparedWithThePayrollAndMovedOnce) {
  // The February registers are saved as of 10 February, with the clock and a copy of the scope set
  // to that date. The fixture's own scope keeps its later date, by which February has ended and
  // can be moved.
  clock.set("2026-02-10T08:00:00.000Z");
  PlantScope february = scope;
  february.today = "2026-02-10";
  auto keepIn = [&](const SiteDayInput& in) {
    const SiteDaySaved r = db().transaction([&](data::DbHandle& tx) { return saveSiteDay(tx, february, clock, in); });
    EXPECT_TRUE(r.ok) << r.error;
  };
  keepIn(dayOf("2026-02-02", {worker("e1", 80, 260, 20), casual("Farai", "63-111K", 80, 300)}));
  keepIn(dayOf("2026-02-03", {worker("e2", 75, 255)}, "k2"));
  // A January day, which must stay out of February's figures.
  keepIn(dayOf("2026-01-30", {worker("e1", 80, 260)}));
  payslip("run-feb", "posted", "2026-02-28", "e1", 40000);
  payslip("run-feb", "posted", "2026-02-28", "e9", 90000);  // not on a register
  // This employee is on a February register, but the run is only a draft, so the payslip does not
  // count.
  payslip("run-draft", "draft", "2026-02-28", "e2", 5000);
  payslip("run-jan", "posted", "2026-01-31", "e1", 30000);

  const auto m = labourMonth(db(), scope, "2026-02");
  ASSERT_TRUE(m);
  // Listed by contract number, so C-001 comes first although it was saved second.
  ASSERT_EQ(m->byContract.size(), 2u);
  EXPECT_EQ(m->byContract[0].label, "C-001 Shed");
  EXPECT_EQ(m->byContract[0].minor, 1913);
  EXPECT_EQ(m->byContract[1].minor, 2860 + 2400);
  EXPECT_EQ(m->totalMinor, 2860 + 2400 + 1913);
  // Employees and casuals are kept apart because the payroll is compared with the employees alone:
  // 40,000 less 4,773 leaves 35,227. The casuals' 2,400 is not part of the difference.
  EXPECT_EQ(m->employeesMinor, 2860 + 1913);
  EXPECT_EQ(m->casualsMinor, 2400);
  EXPECT_EQ(m->payrollMinor, 40000);
  EXPECT_EQ(m->differenceMinor, 40000 - 2860 - 1913);
  EXPECT_FALSE(m->posted);
  EXPECT_FALSE(labourMonth(db(), scope, "2026-13"));

  // Refusals in order, then the move once.
  EXPECT_EQ(move("Feb 2026", scope).error, "Give the month, such as 2027-01.");
  // The scope's date is in March, so March is still running.
  EXPECT_EQ(move("2026-03", scope).error,
            "That month has not ended. Its labour is moved once every register for it is in.");
  EXPECT_EQ(move("2025-12", scope).error, "There is no site labour in the registers for that month.");
  // Taken beforehand so that the check below measures what the move did, whatever the account
  // already held.
  const std::int64_t wagesBefore = balance("6010");
  const LabourMoved moved = move("2026-02", scope);
  ASSERT_TRUE(moved.ok) << moved.error;
  // The whole of the registers is moved, casuals included: 2,860 + 2,400 + 1,913.
  EXPECT_EQ(moved.totalMinor, 7173);
  EXPECT_EQ(move("2026-02", scope).error, "2026-02's site labour has already been moved.");
  EXPECT_EQ(rows("labour_reclass"), 1);

  // The entry is reached through the labour_reclass row, which also proves that the two are
  // linked. It is dated the last day of the month.
  const auto entry = db().queryOne(
      "SELECT e.id AS id, e.date AS date, e.memo AS memo, e.source AS source, e.branch_id AS branch_id, "
      "r.id AS move_id FROM labour_reclass r JOIN journal_entry e ON e.id = r.entry_id");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text("date"), "2026-02-28");
  EXPECT_EQ(entry->text("memo"), "Site labour for 2026-02, to Contract labour");
  EXPECT_EQ(entry->text("source"), "contract");
  EXPECT_EQ(entry->text("branch_id"), "branch");
  // Debits and credits must each come to the amount moved, over three lines.
  const auto sums = db().queryOne("SELECT SUM(debit) AS dr, SUM(credit) AS cr, COUNT(*) AS n FROM journal_line "
                                  "WHERE entry_id = ?1",
                                  {entry->text("id")});
  EXPECT_EQ(sums->integer("dr"), 7173);
  EXPECT_EQ(sums->integer("cr"), 7173);
  EXPECT_EQ(sums->integer("n"), 3);
  // Contract labour rises by the amount that wages fall by.
  EXPECT_EQ(balance("5230"), 7173);
  EXPECT_EQ(balance("6010") - wagesBefore, -7173);
  EXPECT_TRUE(labourMonth(db(), scope, "2026-02")->posted);

  // The month is then kept as it was, from the till or a phone.
  SiteDayInput phone = dayOf("2026-02-02", {worker("e1", 10, 260)});
  phone.fromPhone = std::string("Site 1 phone");
  // Both ways of saving are tried, since the phone's allowance must not open a month that has been
  // moved.
  for (const SiteDayInput& in : {dayOf("2026-02-02", {worker("e1", 10, 260)}), phone}) {
    EXPECT_EQ(keep(in).error,
              "2026-02's site labour has been moved to Contract labour, so its registers are kept as they were.");
  }
  // The view carries the lock too, so a reader knows before trying to save.
  EXPECT_TRUE(siteRegister(db(), scope, "k1", "2026-02-02")->locked);
  // Had either one-hour save gone through, this total would have changed.
  EXPECT_EQ(labourMonth(db(), scope, "2026-02")->totalMinor, 7173);
  // The lock goes by month, so a March day can still be saved.
  EXPECT_TRUE(keep(dayOf("2026-03-02", {worker("e1", 10, 260)})).ok);
}

}  // namespace
}  // namespace kestro::plant
