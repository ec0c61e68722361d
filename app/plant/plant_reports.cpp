/*
 * Gathers the data behind the labour report, the hire agreement and one site's week of registers,
 * and holds the hour and date arithmetic they share with the printing code. The three reads check
 * their dates or the ownership of what is asked for first, then load lookup maps by id, then walk
 * the register or note lines and turn ids into names. Registers come from JobsService and notes
 * from HireService; contract, customer, employee and deposit rows are queried here, always by
 * business id. Dates are compared as text, which matches calendar order because they are
 * zero-padded year, month, day.
 */
#include "app/plant/plant_reports.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "app/data/dates.h"
#include "app/plant/charges.h"
#include "app/plant/jobs_service.h"
#include "base/civil_time.h"

namespace kestro::plant {

namespace {

using data::Row;

// The statement must take the business id as ?1 and return columns called id and name. The map is
// keyed by id.
std::unordered_map<std::string, std::string> reportNamesById(data::DbHandle& db, const char* sql,
                                                       const std::string& businessId) {
  std::unordered_map<std::string, std::string> out;
  for (const Row& r : db.query(sql, {businessId})) out.emplace(r.text("id"), r.text("name"));
  return out;
}

// Makes a stored empty string the same as none, so callers and the printing code have one test for
// a missing text.
OptText reportText(const OptText& t) { return t && !t->empty() ? t : std::nullopt; }

}  // namespace

std::int64_t hoursToDays(std::int64_t hoursTenths) {
  // Integer division drops the fraction towards zero, so half the divisor is added first with the
  // sign of the input. 12 tenths give 24 / 24 = 1, 11 give 23 / 24 = 0, and -12 give -1.
  const std::int64_t half = hoursTenths >= 0 ? 12 : -12;
  return (hoursTenths + half) / 24;
}

std::string daysText(std::int64_t hoursTenths) { return formatTenths(OptInt(hoursToDays(hoursTenths))); }

std::string datePlusDays(const std::string& date, int days) {
  // The parts are cut at fixed positions, so a text of another shape would throw or be misread;
  // callers check with isCalendarDate first. Going through a day count carries over month ends and
  // leap days: 2024-02-28 plus 6 is 2024-03-05.
  const base::civil::Date d{std::stoi(date.substr(0, 4)), std::stoi(date.substr(5, 2)), std::stoi(date.substr(8, 2))};
  const base::civil::Date n = base::civil::civilFromDays(base::civil::daysFromCivil(d) + days);
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", n.year, n.month, n.day);
  return out;
}

std::optional<LabourReport> labourReport(data::DbHandle& db, const std::string& businessId, const std::string& from,
                                         const std::string& to) {
  if (!data::isCalendarDate(from) || !data::isCalendarDate(to)) return std::nullopt;
  JobsService jobs(db);
  // Points into allDays, which must therefore stay alive and unchanged until the lines have been
  // read.
  std::unordered_map<std::string, const SiteDay*> days;
  const std::vector<SiteDay> allDays = jobs.siteDays(businessId);
  for (const SiteDay& d : allDays) {
    // Both ends count. When `from` is after `to` no day passes, and the report comes back with no
    // rows rather than as none.
    if (d.day >= from && d.day <= to) days.emplace(d.id, &d);
  }
  std::unordered_map<std::string, std::string> grades;
  for (const SiteGrade& g : jobs.grades(businessId)) grades.emplace(g.id, g.name);
  std::unordered_map<std::string, std::pair<std::string, std::string>> contracts;
  for (const Row& r : db.query("SELECT id, number, title FROM contract WHERE business_id = ?1", {businessId})) {
    contracts.emplace(r.text("id"), std::make_pair(r.text("number"), r.text("title")));
  }

  // Grouped by the contract, the grade itself (two grades of one name stay apart) and the bill.
  using Key = std::tuple<std::string, std::string, std::optional<std::int64_t>>;
  std::map<Key, LabourRow> groups;
  std::map<Key, std::set<std::string>> daysOf;
  for (const SiteDayLine& l : jobs.siteDayLines(businessId)) {
    const auto d = days.find(l.dayId);
    // The lines are read for the whole business, so this lookup is what limits them to the period.
    if (d == days.end()) continue;
    const std::string& contractId = d->second->contractId;
    // A line without a grade uses an empty id here, while a missing bill stays none and so is kept
    // apart from bill 0.
    const Key key{contractId, l.gradeId.value_or(""), l.billNo};
    auto [it, fresh] = groups.try_emplace(key);
    LabourRow& row = it->second;
    // The labels are the same for every line of a group, so they are filled in once. A contract
    // that is not found leaves number and title empty, yet its lines still group by its id.
    if (fresh) {
      const auto c = contracts.find(contractId);
      if (c != contracts.end()) std::tie(row.contract, row.title) = c->second;
      if (!l.gradeId) {
        row.grade = "No grade";
      } else {
        const auto g = grades.find(*l.gradeId);
        row.grade = g != grades.end() ? g->second : "Grade";
      }
      row.billNo = l.billNo;
    }
    // A set, because several workers on one register share its day: three lines of 80, 80 and 90
    // tenths on one day make 1 day and 250 tenths of an hour.
    daysOf[key].insert(l.dayId);
    row.hoursTenths += l.hoursTenths;
    row.overtimeTenths += l.overtimeTenths;
    row.costMinor += l.costMinor;
  }

  LabourReport report{from, to, {}, 0};
  for (auto& [key, row] : groups) {
    row.days = static_cast<std::int64_t>(daysOf[key].size());
    // Must come before the row is moved into the report. The total is the sum of the printed rows,
    // so the two agree.
    report.totalMinor += row.costMinor;
    report.rows.push_back(std::move(row));
  }
  // A bill of none sorts before every numbered bill, as std::optional compares.
  std::stable_sort(report.rows.begin(), report.rows.end(), [](const LabourRow& a, const LabourRow& b) {
    // Contract numbers compare as text, so "10" comes before "9". Rows equal on all three, such as
    // two grades of one name, keep the order of their ids from the map.
    return std::tie(a.contract, a.grade, a.billNo) < std::tie(b.contract, b.grade, b.billNo);
  });
  return report;
}

std::optional<HireAgreementData> hireAgreementFor(data::DbHandle& db, const std::string& businessId,
                                                  const std::string& dispatchId) {
  HireService hire(db);
  auto note = hire.noteData(businessId, dispatchId);
  if (!note || note->note.businessId != businessId) return std::nullopt;
  HireAgreementData out;
  out.note = note->note;
  for (const DispatchLine& l : note->lines) {
    if (const Equipment* e = note->item(l.equipmentId)) out.lines.push_back({l, *e});
  }
  // The sum over no deposits is NULL, which the outer COALESCE turns into 0. The inner one makes a
  // deposit without a status count as held; a bare comparison with NULL would drop it.
  for (const Row& r : db.query("SELECT COALESCE(SUM(amount_minor), 0) AS held FROM hire_deposit "
                               "WHERE business_id = ?1 AND dispatch_id = ?2 AND COALESCE(status, '') <> 'refunded'",
                               {businessId, dispatchId})) {
    out.depositMinor = r.integer("held");
  }
  if (out.note.customerId) {
    if (const auto c = db.queryOne("SELECT name, vat_number, address_line1, city FROM customer "
                                   "WHERE id = ?1 AND business_id = ?2",
                                   {*out.note.customerId, businessId})) {
      AgreementCustomer customer;
      customer.name = c->text("name");
      customer.vatNumber = reportText(c->optText("vat_number"));
      std::string address;
      for (const OptText& part : {reportText(c->optText("address_line1")), reportText(c->optText("city"))}) {
        if (!part) continue;
        // The comma goes in only after an earlier part, so a customer with just a city gets the
        // city alone.
        address += (address.empty() ? "" : ", ") + *part;
      }
      if (!address.empty()) customer.address = address;
      out.customer = std::move(customer);
    }
    // Read even when the customer's row was not found, since it needs no more than the id on the
    // note.
    out.sundaysFree = hire.hasSundaysFree(*out.note.customerId);
  }
  return out;
}

std::optional<SiteRegisterWeek> siteRegisterWeek(data::DbHandle& db, const std::string& businessId,
                                                 const std::string& contractId, const std::string& weekStart) {
  if (!data::isCalendarDate(weekStart)) return std::nullopt;
  const auto contract =
      db.queryOne("SELECT number, title FROM contract WHERE id = ?1 AND business_id = ?2", {contractId, businessId});
  if (!contract) return std::nullopt;
  const std::string weekEnd = datePlusDays(weekStart, 6);
  JobsService jobs(db);
  SiteRegisterWeek week{contract->text("number"), contract->text("title"), {}};
  std::vector<std::string> dayIds;
  for (const SiteDay& d : jobs.siteDays(businessId)) {
    // weekEnd is six days after the start, so both ends are included and the week is seven days
    // long.
    if (d.contractId != contractId || d.day < weekStart || d.day > weekEnd) continue;
    // dayIds and week.days grow together, so one index later finds both a day's id and its entry.
    // Skipping or sorting one without the other would put lines under the wrong day.
    dayIds.push_back(d.id);
    week.days.push_back({d.day, reportText(d.keptBy), reportText(d.fromPhone), reportText(d.notes), {}});
  }
  // A known contract with no registers gives an empty week, not none, and spares the name lookups.
  if (week.days.empty()) return week;
  const auto employees = reportNamesById(db, "SELECT id, name FROM employee WHERE business_id = ?1", businessId);
  std::unordered_map<std::string, std::string> grades;
  for (const SiteGrade& g : jobs.grades(businessId)) grades.emplace(g.id, g.name);
  // A week's days are read one by one: the business's other registers are never needed here.
  for (std::size_t i = 0; i < dayIds.size(); ++i) {
    for (const SiteDayLine& l : jobs.dayLines(dayIds[i])) {
      WeekLine line;
      if (l.employeeId) {
        const auto e = employees.find(*l.employeeId);
        line.who = e != employees.end() ? e->second : "Employee";
      } else {
        // A casual has no employee record, so the name and ID number written on the line identify
        // them. With no name and ID number 123 this gives "Casual, 123".
        line.who = reportText(l.casualName).value_or("Casual");
        if (const OptText id = reportText(l.casualIdNo)) line.who += ", " + *id;
      }
      if (l.gradeId) {
        const auto g = grades.find(*l.gradeId);
        // A grade no longer found stays none here and prints blank, unlike the labour report,
        // which writes "Grade".
        if (g != grades.end()) line.grade = g->second;
      }
      line.billNo = l.billNo;
      line.hoursTenths = l.hoursTenths;
      line.overtimeTenths = l.overtimeTenths;
      line.costMinor = l.costMinor;
      week.days[i].lines.push_back(std::move(line));
    }
  }
  return week;
}

}  // namespace kestro::plant
