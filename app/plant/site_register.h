// The site register: who worked on a contract's site each day, costed at their own rate as the
// day is saved, and at the month end the month's registered labour compared with the payroll and
// moved from Salaries and Wages to Contract Labour in one journal, once. The writes are domain
// functions over a transaction's handle and check everything inside it, so two saves of one site
// and day make one register, and a phone's note can call the same function the till does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/database.h"
#include "app/plant/equipment_writes.h"
#include "app/plant/jobs_service.h"
#include "base/clock.h"

namespace kestro::plant {

// round(hours tenths × rate ÷ 10 + overtime tenths × rate × 1.5 ÷ 10), in cents.
std::int64_t labourCost(std::int64_t hoursTenths, std::int64_t overtimeTenths, std::int64_t rateMinor);

struct SiteGradeInput {
  OptText id;  // none for a new grade
  std::string name;
  Typed minRateMinor;
  bool active = true;
};
WriteResult saveSiteGrade(data::DbHandle& tx, const PlantScope& scope, const SiteGradeInput& in);

// A line as typed: an employee, or a casual named with an ID number.
struct SiteLineInput {
  OptText employeeId;
  std::string casualName;
  std::string casualIdNo;
  OptText gradeId;
  OptInt billNo;
  Typed hoursTenths;
  Typed overtimeTenths;
  Typed rateMinor;
};

struct SiteDayInput {
  std::string contractId;
  std::string day;
  std::string keptBy;
  std::string notes;
  OptText fromPhone;  // the phone's name when sent from one
  std::vector<SiteLineInput> lines;
};

struct SiteDaySaved {
  bool ok = false;
  std::string id;
  std::int64_t costMinor = 0;
  std::vector<std::string> warnings;
  std::string error;
};
// Checks the day and, in `tx`, writes it (keeping the site's register of that day, if any) and
// replaces its lines. A phone may send a day that begins within the next ten minutes by `clock`.
SiteDaySaved saveSiteDay(data::DbHandle& tx, const PlantScope& scope, const base::Clock& clock,
                         const SiteDayInput& in);

struct RegisterDay {
  SiteDay day;
  std::vector<SiteDayLine> lines;
};
struct NamedId {
  std::string id;
  std::string name;
};
struct SiteRegisterView {
  std::optional<RegisterDay> day;
  std::optional<RegisterDay> previous;  // the latest earlier day of the site
  std::vector<NamedId> employees;       // active, by name
  std::vector<SiteGrade> grades;
  std::vector<JobBill> bills;
  bool locked = false;  // the day's month has been moved to Contract Labour
};
// None for a contract not of the business or a day that is not a date.
std::optional<SiteRegisterView> siteRegister(data::DbHandle& db, const PlantScope& scope,
                                             const std::string& contractId, const std::string& day);

struct ContractLabour {
  std::string contractId;
  std::string label;  // "<number> <title>"
  std::int64_t minor = 0;
};
struct LabourMonth {
  std::string period;
  std::vector<ContractLabour> byContract;
  std::int64_t totalMinor = 0;
  std::int64_t employeesMinor = 0;
  std::int64_t casualsMinor = 0;
  std::int64_t payrollMinor = 0;
  std::int64_t differenceMinor = 0;  // payroll − employees
  std::optional<LabourReclass> posted;
};
// "YYYY-MM" with a month from 01 to 12.
bool isPeriod(const std::string& period);
// None for a period that is not one.
std::optional<LabourMonth> labourMonth(data::DbHandle& db, const PlantScope& scope, const std::string& period);

struct LabourMoved {
  bool ok = false;
  std::int64_t totalMinor = 0;
  std::string error;
};
// Posts the month's journal and records the move, in `tx`; refuses a month not yet ended, one
// already moved and one with no registered labour.
LabourMoved postLabourReclass(data::DbHandle& tx, const PlantScope& scope, const std::string& period);

}  // namespace kestro::plant
