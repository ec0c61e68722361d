/*
 * Saves pay grades and daily site registers, reads them back for display, and turns a finished
 * month's registers into one journal. Line costs are fixed when a day is saved, and the month's
 * figures are sums of those stored costs. A recorded move for a month acts as a lock: saving a day
 * checks it, the register view reports it, and posting refuses to run twice. Handles are passed in
 * and nothing here commits, so checks and writes belong to the caller's transaction.
 */
#include "app/plant/site_register.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "app/books/accounting_service.h"
#include "app/books/journal_draft.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/data/rounding.h"
#include "base/text.h"

namespace kestro::plant {

namespace {

using data::Row;

constexpr std::int64_t TEN_MINUTES_MS = 10 * 60 * 1000;
// Twenty-four hours in tenths, for hours and overtime together.
constexpr std::int64_t MOST_TENTHS_A_DAY = 240;

// Text of spaces alone is kept as no value rather than as an empty string.
OptText noneIfEmpty(const std::string& typed) {
  std::string t = base::trimmed(typed);
  return t.empty() ? OptText() : OptText(std::move(t));
}
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string movedSentence(const std::string& period) {
  return period + "'s site labour has been moved to Contract labour, so its registers are kept as they were.";
}

// Shared by the two queries whose rows go to readDay, which fetches columns by these names. Change
// the list and readDay together.
constexpr const char* DAY_COLUMNS =
    "id, business_id, contract_id, day, kept_by, notes, from_phone, created_at, created_by";

// The values fill SiteDay by position, so their order must follow the order of its fields.
SiteDay readDay(const Row& r) {
  return {r.text("id"),           r.text("business_id"), r.text("contract_id"),
          r.text("day"),          r.optText("kept_by"),  r.optText("notes"),
          r.optText("from_phone"), r.optText("created_at"), r.optText("created_by")};
}

// The business is part of the condition, so a contract of another business is simply not found.
std::optional<Row> contractOf(data::DbHandle& db, const std::string& businessId, const std::string& contractId) {
  return db.queryOne("SELECT id, number, title, boq_id FROM contract WHERE id = ?1 AND business_id = ?2",
                     {contractId, businessId});
}

std::optional<SiteDay> dayOf(data::DbHandle& db, const std::string& businessId, const std::string& contractId,
                             const std::string& day) {
  const auto r = db.queryOne(std::string("SELECT ") + DAY_COLUMNS +
                                 " FROM site_day WHERE business_id = ?1 AND contract_id = ?2 AND day = ?3",
                             {businessId, contractId, day});
  if (!r) return std::nullopt;
  return readDay(*r);
}

// The move recorded by postLabourReclass is itself the lock; there is no separate flag to keep in
// step.
bool monthMoved(data::DbHandle& db, const std::string& businessId, const std::string& period) {
  return JobsService(db).reclassFor(businessId, period).has_value();
}

// Tries the longest month first and takes the first real date: 2027-04 gives the 30th, 2028-02 the
// 29th, and 2027-02 fails all three and falls to the 28th.
std::string lastDayOfMonth(const std::string& period) {
  for (const char* dd : {"31", "30", "29"}) {
    const std::string day = period + "-" + dd;
    if (data::isCalendarDate(day)) return day;
  }
  return period + "-28";
}

}  // namespace

// Overtime hours come on top of the ordinary ones and are not part of them. For 8 hours and 2
// overtime at 3.00, (80 × 10 + 20 × 15) × 300 ÷ 100 is 3300 cents: 24.00 and 9.00.
std::int64_t labourCost(std::int64_t hoursTenths, std::int64_t overtimeTenths, std::int64_t rateMinor) {
  // Hours count once and overtime one and a half times, both in tenths; ×10 and ×15 over 100
  // keeps the half cent of 7.5 hours at 2.55 to be rounded once, at the end.
  return data::mulDivHalfUp(hoursTenths * 10 + overtimeTenths * 15, rateMinor, 100);
}

// Adds a grade when no id is given, otherwise changes the one with that id. An id that is not
// among the business's grades is refused rather than added as new.
WriteResult saveSiteGrade(data::DbHandle& tx, const PlantScope& scope, const SiteGradeInput& in) {
  const std::string name = base::trimmed(in.name);
  if (name.empty()) return WriteResult::refused("Name the grade: Bricklayer, class 1.");
  const Typed& min = in.minRateMinor;
  // The minimum may be left out and is then stored as 0, but a figure that was typed and cannot be
  // used is refused rather than dropped.
  if ((min.given && !min.whole) || (min.given && min.value < 0)) {
    return WriteResult::refused("The minimum rate an hour, such as 2.60.");
  }
  JobsService jobs(tx);
  const std::vector<SiteGrade> grades = jobs.grades(scope.businessId);
  const SiteGrade* existing = nullptr;
  for (const SiteGrade& g : grades) {
    if (in.id && g.id == *in.id) existing = &g;
  }
  if (in.id && !existing) return WriteResult::refused("That grade could no longer be found.");
  for (const SiteGrade& g : grades) {
    // Names are compared without regard to case. The grade being changed is skipped, so it can be
    // saved under its own name.
    if (lower(g.name) == lower(name) && (!in.id || g.id != *in.id)) {
      return WriteResult::refused("There is already a grade by that name.");
    }
  }
  SiteGrade g;
  g.id = existing ? existing->id : data::newId();
  g.businessId = scope.businessId;
  g.name = name;
  g.minRateMinor = min.given ? min.value : 0;
  g.active = in.active;
  // The grade is built afresh, so its creation time has to be carried over by hand.
  if (existing) g.createdAt = existing->createdAt;
  jobs.saveGrade(g);
  return WriteResult::done(g.id);
}

// Every refusal returns before the one write near the end, so a bad line leaves the stored
// register as it was. Warnings go back with a successful save and do not stop it.
SiteDaySaved saveSiteDay(data::DbHandle& tx, const PlantScope& scope, const base::Clock& clock,
                         const SiteDayInput& in) {
  auto refuse = [](std::string sentence) {
    SiteDaySaved r;
    r.error = std::move(sentence);
    return r;
  };
  if (!contractOf(tx, scope.businessId, in.contractId)) return refuse("Choose the site.");
  if (!data::isCalendarDate(in.day)) return refuse("Give the day.");
  // A desk is held to the scope's today. For a phone the clock is read ten minutes ahead, so at
  // 23:55 the next day is already accepted and at 23:45 it is not.
  const std::string latest = in.fromPhone ? data::localDate(clock.now() + TEN_MINUTES_MS) : scope.today;
  if (in.day > latest) return refuse("A register is kept for a day that has happened.");
  const std::string period = in.day.substr(0, 7);
  // The month's journal was made from the stored costs, so a later change to a register would
  // leave the two apart.
  if (monthMoved(tx, scope.businessId, period)) return refuse(movedSentence(period));

  JobsService jobs(tx);
  std::map<std::string, SiteGrade> grades;
  for (SiteGrade& g : jobs.grades(scope.businessId)) grades.emplace(g.id, std::move(g));

  SiteDaySaved saved;
  std::vector<SiteDayLine> lines;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const SiteLineInput& given = in.lines[i];
    const std::string n = std::to_string(i + 1);
    SiteDayLine line;
    std::string name;
    std::string key;
    // An empty employee id counts as none, and the line is then read as a casual's. An id that
    // finds nobody leaves the name empty and is refused below, even if a casual name was typed
    // too.
    if (given.employeeId && !given.employeeId->empty()) {
      const auto e = tx.queryOne("SELECT name FROM employee WHERE id = ?1 AND business_id = ?2",
                                 {*given.employeeId, scope.businessId});
      if (e) {
        name = e->text("name");
        line.employeeId = given.employeeId;
        // The word in front keeps employee ids and casual ID numbers apart, as both go into the
        // same set.
        key = "employee " + *given.employeeId;
      }
    } else {
      name = base::trimmed(given.casualName);
    }
    if (name.empty()) return refuse("Line " + n + ": choose the employee, or name the casual worker.");
    if (!line.employeeId) {
      const std::string idNo = base::trimmed(given.casualIdNo);
      if (idNo.empty()) return refuse(name + ": a casual is named with their ID number.");
      line.casualName = name;
      line.casualIdNo = idNo;
      // The ID number is compared in upper case, so the same number typed in another case is
      // caught as a repeat. The line keeps it as typed.
      key = "casual " + upper(idNo);
    }
    if (!seen.insert(key).second) return refuse(name + " is on the day twice. Put their hours on one line.");
    // A box left blank means zero. None is kept for a figure that was typed but is unreadable or
    // negative, so the two cases stay distinct.
    const auto tenths = [](const Typed& t) -> std::optional<std::int64_t> {
      if (!t.given) return 0;
      if (!t.whole || t.value < 0) return std::nullopt;
      return t.value;
    };
    const auto hours = tenths(given.hoursTenths);
    const auto overtime = tenths(given.overtimeTenths);
    // The limit is on the sum: 8.0 hours and 2.5 overtime make 105 tenths and pass, while 20.0 and
    // 5.0 make 250 and are refused.
    if (!hours || !overtime || *hours + *overtime > MOST_TENTHS_A_DAY) {
      return refuse(name + ": hours and overtime from 0 to 24 in all.");
    }
    const Typed& rate = given.rateMinor;
    // The rate has no default: a grade's minimum is compared with it but does not fill it in.
    if (!rate.given || !rate.whole || rate.value <= 0) return refuse(name + ": give the rate an hour.");
    const SiteGrade* grade = nullptr;
    if (given.gradeId && !given.gradeId->empty()) {
      const auto g = grades.find(*given.gradeId);
      if (g == grades.end()) return refuse(name + ": that grade could no longer be found.");
      grade = &g->second;
      line.gradeId = grade->id;
    }
    // Pay below the grade's minimum is allowed and just adds a warning.
    if (grade && rate.value < grade->minRateMinor) {
      saved.warnings.push_back(name + " is paid " + data::formatAmount(rate.value) + " an hour, below the " +
                               grade->name + " minimum of " + data::formatAmount(grade->minRateMinor) + ".");
    }
    line.id = data::newId();
    line.billNo = given.billNo;
    line.hoursTenths = *hours;
    line.overtimeTenths = *overtime;
    line.rateMinor = rate.value;
    line.costMinor = labourCost(*hours, *overtime, rate.value);
    // The day's total adds costs already rounded line by line, so it agrees with the sum of the
    // stored lines.
    saved.costMinor += line.costMinor;
    lines.push_back(std::move(line));
  }

  // The site's register of that day is read inside the writing transaction, so a second save
  // of the same day, from another desk or a phone, finds it and replaces its lines.
  SiteDay day;
  if (auto existing = dayOf(tx, scope.businessId, in.contractId, in.day)) {
    // Keeping the stored day keeps its id and creation details, while the keeper, notes and phone
    // below are replaced by what was sent.
    day = std::move(*existing);
  } else {
    day.id = data::newId();
    day.businessId = scope.businessId;
    day.contractId = in.contractId;
    day.day = in.day;
  }
  day.keptBy = noneIfEmpty(in.keptBy);
  day.notes = noneIfEmpty(in.notes);
  day.fromPhone = in.fromPhone;
  // The lines were built before it was known whether the day is new, so they get its id here.
  for (SiteDayLine& l : lines) l.dayId = day.id;
  jobs.saveSiteDay(day, lines, scope.staffId);
  saved.ok = true;
  saved.id = day.id;
  return saved;
}

// Gathers what is needed to show or fill in one day: the register if there is one, the last one
// before it, and the lists to choose from. A day with no register yet still gives a view, with day
// left empty.
std::optional<SiteRegisterView> siteRegister(data::DbHandle& db, const PlantScope& scope,
                                             const std::string& contractId, const std::string& day) {
  const auto contract = contractOf(db, scope.businessId, contractId);
  if (!contract || !data::isCalendarDate(day)) return std::nullopt;
  SiteRegisterView v;
  if (auto d = dayOf(db, scope.businessId, contractId, day)) {
    // The lines are read first because they need d->id, and the next statement moves the day away.
    std::vector<SiteDayLine> lines = JobsService(db).dayLines(d->id);
    v.day = RegisterDay{std::move(*d), std::move(lines)};
  }
  // Strictly before the day asked, so this does not return the same register. It need not be
  // yesterday's, as days without a register are passed over.
  if (const auto p = db.queryOne(std::string("SELECT ") + DAY_COLUMNS +
                                     " FROM site_day WHERE business_id = ?1 AND contract_id = ?2 AND day < ?3 "
                                     "ORDER BY day DESC LIMIT 1",
                                 {scope.businessId, contractId, day})) {
    SiteDay previous = readDay(*p);
    std::vector<SiteDayLine> lines = JobsService(db).dayLines(previous.id);
    v.previous = RegisterDay{std::move(previous), std::move(lines)};
  }
  // An employee whose active column is null counts as active.
  for (const Row& e : db.query(
           "SELECT id, name FROM employee WHERE business_id = ?1 AND COALESCE(active, 1) = 1 ORDER BY name, id",
           {scope.businessId})) {
    v.employees.push_back({e.text("id"), e.text("name")});
  }
  v.grades = JobsService(db).grades(scope.businessId);
  for (const Row& b : db.query("SELECT number, title FROM boq_bill WHERE boq_id = ?1 ORDER BY number, sort",
                               {contract->isNull("boq_id") ? std::string() : contract->text("boq_id")})) {
    v.bills.push_back({b.integer("number"), b.text("title")});
  }
  v.locked = monthMoved(db, scope.businessId, day.substr(0, 7));
  return v;
}

// The length is tested before the dash is read. The month is checked by asking whether its first
// day exists, so "2027-13" is refused.
bool isPeriod(const std::string& period) {
  return period.size() == 7 && period[4] == '-' && data::isCalendarDate(period + "-01");
}

// Adds up the month's stored line costs by contract and again by employee or casual, then sets the
// employees' part against the payroll. A month with no registers gives zeros, not none.
std::optional<LabourMonth> labourMonth(data::DbHandle& db, const PlantScope& scope, const std::string& period) {
  if (!isPeriod(period)) return std::nullopt;
  LabourMonth m;
  m.period = period;
  const std::string from = period + "-01";
  // The days are compared as text, and "-99" sorts after the last day of any month, so the month's
  // length need not be known.
  const std::string to = period + "-99";
  // The left join keeps the labour of a day whose contract row is not found, so the total still
  // includes it.
  for (const Row& r : db.query(
           "SELECT d.contract_id AS contract_id, COALESCE(c.number, '') AS number, COALESCE(c.title, '') AS title, "
           "SUM(COALESCE(l.cost_minor, 0)) AS minor FROM site_day d JOIN site_day_line l ON l.day_id = d.id "
           "LEFT JOIN contract c ON c.id = d.contract_id "
           "WHERE d.business_id = ?1 AND d.day >= ?2 AND d.day <= ?3 "
           "GROUP BY d.contract_id ORDER BY number, d.contract_id",
           {scope.businessId, from, to})) {
    m.byContract.push_back({r.text("contract_id"), r.text("number") + " " + r.text("title"), r.integer("minor")});
    // The total is built from the same rows as byContract, so the two agree to the cent. The
    // journal depends on that.
    m.totalMinor += r.integer("minor");
  }
  const auto split = db.queryOne(
      "SELECT COALESCE(SUM(CASE WHEN l.employee_id IS NOT NULL THEN l.cost_minor ELSE 0 END), 0) AS employees, "
      "COALESCE(SUM(CASE WHEN l.employee_id IS NULL THEN l.cost_minor ELSE 0 END), 0) AS casuals "
      "FROM site_day d JOIN site_day_line l ON l.day_id = d.id "
      "WHERE d.business_id = ?1 AND d.day >= ?2 AND d.day <= ?3",
      {scope.businessId, from, to});
  // An aggregate without GROUP BY returns one row even when nothing matches, and COALESCE turns
  // the null sum into 0, so split can be read without a test.
  m.employeesMinor = split->integer("employees");
  m.casualsMinor = split->integer("casuals");
  // Only the pay of people on the month's registers: an office clerk's salary is no site labour.
  const auto paid = db.queryOne(
      "SELECT COALESCE(SUM(p.gross_minor), 0) AS gross FROM payslip p JOIN payroll_run r ON r.id = p.run_id "
      "WHERE r.business_id = ?1 AND r.status = 'posted' AND r.period_end >= ?2 AND r.period_end <= ?3 "
      "AND p.employee_id IN (SELECT l.employee_id FROM site_day d JOIN site_day_line l ON l.day_id = d.id "
      "WHERE d.business_id = ?1 AND d.day >= ?2 AND d.day <= ?3 AND l.employee_id IS NOT NULL)",
      {scope.businessId, from, to});
  // Posted payroll runs are counted by the month their period ends in, and the whole gross of a
  // payslip is taken.
  m.payrollMinor = paid->integer("gross");
  // Above zero when the payroll paid more than the registers show: gross of 5,000.00 against
  // 4,600.00 registered gives 400.00. Casuals are left out, having no employee id to match a
  // payslip.
  m.differenceMinor = m.payrollMinor - m.employeesMinor;
  m.posted = JobsService(db).reclassFor(scope.businessId, period);
  return m;
}

// Debits each contract with its registered labour, credits the total in one line and then records
// the move. The amounts come from the registers and not from the payroll, so a difference between
// them does not change what is posted.
LabourMoved postLabourReclass(data::DbHandle& tx, const PlantScope& scope, const std::string& period) {
  auto refuse = [](std::string sentence) { return LabourMoved{false, 0, std::move(sentence)}; };
  if (!isPeriod(period)) return refuse("Give the month, such as 2027-01.");
  // Months compare as text. The current month is refused to its last day and accepted from the
  // first day of the next.
  if (period >= scope.today.substr(0, 7)) {
    return refuse("That month has not ended. Its labour is moved once every register for it is in.");
  }
  if (monthMoved(tx, scope.businessId, period)) return refuse(period + "'s site labour has already been moved.");
  // Read through the same handle as the writes, so the sums are of the registers as this
  // transaction sees them.
  const std::optional<LabourMonth> month = labourMonth(tx, scope, period);
  if (!month || month->totalMinor <= 0) return refuse("There is no site labour in the registers for that month.");

  LabourReclass move;
  // The id is needed before anything is written, because the journal names the move as its source
  // and the move in turn stores the journal's entry id.
  move.id = data::newId();
  move.businessId = scope.businessId;
  move.period = period;
  move.totalMinor = month->totalMinor;

  books::JournalDraft j;
  j.date = lastDayOfMonth(period);
  j.memo = "Site labour for " + period + ", to Contract labour";
  j.source = "contract";
  j.source_id = move.id;
  j.branch_id = scope.branchId;
  for (const ContractLabour& c : month->byContract) {
    // Contracts with no cost get no line. Leaving out zeros does not change the sum of the debits,
    // so it still equals the single credit.
    if (c.minor != 0) j.lines.push_back(books::debitLine("5230", c.minor, c.label + ", site labour"));
  }
  j.lines.push_back(books::creditLine("6010", month->totalMinor, "Site labour, moved to the jobs it worked on"));
  // Checked before posting, so an unbalanced draft does not reach the books.
  books::assertBalanced(j);
  move.entryId = books::AccountingService(tx).post(j, scope.businessId, scope.staffId);
  // Once this is stored, monthMoved is true for the period: its registers can no longer be saved
  // and a second move is refused. It goes through the same tx as the journal, so the caller
  // commits or rolls back both together.
  JobsService(tx).insertReclass(move, scope.staffId);
  return {true, move.totalMinor, ""};
}

}  // namespace kestro::plant
