// The payroll's records and the data service `payroll` (`PayrollService`): employees, the
// business's payroll rates, the effective-dated PAYE tables, posted runs with their payslips,
// and the pay an employee brought from the payroll used before this one.
//
// `PayrollService` keeps only the handle it was built on (the database or a transaction's
// handle, which must outlive it) and building it does no work. A method that writes several
// rows runs them as one transaction (a savepoint inside the caller's). Refusals of bad input
// throw `PayrollError`, whose what() is the sentence for the user; nothing is written then.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/data/database.h"
#include "app/payroll/payroll_engine.h"
#include "app/payroll/year_to_date.h"

namespace kestro::payroll {

class PayrollError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct EmployeeTarms {
  std::optional<std::string> tin;
  std::optional<std::string> dateOfBirth;
  std::optional<std::string> maritalStatus;
  bool blind = false;
  bool disabled = false;
  std::int64_t disabledChildren = 0;
  std::optional<std::string> fdsStatus;
  std::optional<std::string> firstName;
  std::optional<std::string> middleName;
  std::optional<std::string> lastName;
  std::optional<std::string> position;
};

struct Employee {
  std::string id;  // empty: a new employee
  std::optional<std::string> employeeNo;
  std::string name;
  std::optional<std::string> nationalId;
  std::optional<std::string> nssaNumber;
  std::optional<std::string> engagedOn;
  std::optional<std::string> terminatedOn;
  std::string currency = "USD";
  std::int64_t basicMinor = 0;
  std::string payFrequency = "monthly";
  bool nssaExempt = false;
  bool active = true;
  std::optional<std::int64_t> version;  // the version the editor opened; none: not checked
  std::optional<EmployeeTarms> tarms;
};

struct PayrollRunSummary {
  std::string id;
  std::string payFrequency;
  std::string periodStart;
  std::string periodEnd;
  std::string currency;
  std::string status;
  std::optional<std::string> entryId;
  std::optional<std::string> postedAt;
  std::string createdAt;
};

// One payslip of a run to store, and the days of a daily employee.
struct RunSlip {
  std::string employeeId;
  Payslip slip;
  std::optional<std::int64_t> daysWorked;
};

struct NewRun {
  std::string businessId;
  std::string frequency = "monthly";
  std::string periodStart;
  std::string periodEnd;
  std::string currency;
  std::vector<RunSlip> slips;
  PayrollRates config;
  std::optional<PayeTable> table;
  std::optional<std::string> entryId;
  std::optional<std::string> staffId;
};

// A stored payslip row (the figures derived again are filled in when read).
struct PayslipRow {
  std::string id;
  std::string runId;
  std::string employeeId;
  RunSlip stored;
};

// The year's posted payslips of one employee in one month, summed.
struct MonthOfPay {
  std::string employeeId;
  std::string frequency;
  std::int64_t month = 0;  // 1 to 12
  std::int64_t slips = 0;
  std::int64_t taxableMinor = 0;
  std::int64_t overtimeMinor = 0;
  std::int64_t bonusMinor = 0;
  std::int64_t creditsMinor = 0;
  std::int64_t payeMinor = 0;
};

class PayrollService {
 public:
  explicit PayrollService(data::DbHandle& db) : db_(db) {}
  PayrollService(const PayrollService&) = delete;
  PayrollService& operator=(const PayrollService&) = delete;

  // --- Employees ---
  std::vector<Employee> listEmployees(const std::string& businessId, bool includeInactive = false);
  std::optional<Employee> employee(const std::string& businessId, const std::string& id);
  // Checks the record (a blank name, an unknown frequency or currency, a basic pay below 0, a
  // date that is no real day, a leaving date before the start, another business's id) and
  // saves it; a leaving date saves the employee inactive. Answers the id.
  std::string saveEmployee(const std::string& businessId, const Employee& e,
                           const std::optional<std::string>& staffId);

  // --- Rates and tables ---
  PayrollRates config(const std::string& businessId);
  // What `usdMinor` US dollar cents come to in `currency` at today's recorded rate; none without
  // a rate.
  std::optional<std::int64_t> fromUsdToday(const std::string& businessId, const std::string& currency,
                                           std::int64_t usdMinor);
  void saveConfig(const std::string& businessId, const PayrollRates& rates,
                  const std::optional<std::string>& confirmedBy);
  std::vector<PayeTable> payeTables(const std::string& businessId);
  void savePayeTable(const std::string& businessId, const PayeTable& table);

  // --- Runs ---
  std::vector<PayrollRunSummary> listRuns(const std::string& businessId, std::int64_t limit = 24);
  std::string saveRun(const NewRun& run);
  std::vector<PayslipRow> payslipsFor(const std::string& runId);
  bool runExistsFor(const std::string& businessId, const std::string& periodEnd,
                    const std::string& frequency = "monthly");
  // A run of the frequency whose period shares a day with start..end, in any status.
  std::optional<PayrollRunSummary> runOverlapping(const std::string& businessId, const std::string& start,
                                                  const std::string& end, const std::string& frequency);
  std::int64_t monthlySlipsIn(const std::string& employeeId, const std::string& from, const std::string& to);
  std::vector<std::string> methodsUsedIn(const std::string& businessId, const std::string& from,
                                         const std::string& to);

  // --- Year to date ---
  YearToDate yearToDate(const std::string& employeeId, const std::string& from, const std::string& before,
                        std::int64_t bonusExemptionMinor);
  // Every employee's posted payslips with a period end from `from` up to, not including,
  // `before`, summed by employee, run frequency and month: the year to date of a whole run in
  // one query.
  std::vector<MonthOfPay> payByMonth(const std::string& businessId, const std::string& from,
                                     const std::string& before);
  std::optional<PayrollOpening> opening(const std::string& employeeId, std::int64_t year);
  // Every opening of the business for the year, by employee id.
  std::map<std::string, PayrollOpening> openingsOf(const std::string& businessId, std::int64_t year);
  void saveOpening(const std::string& businessId, const std::string& employeeId, std::int64_t year,
                   const std::optional<PayrollOpening>& figures, const std::optional<std::string>& staffId);

 private:
  data::DbHandle& db_;
};

// The whole calendar year of a date's year: "YYYY-01-01" and "YYYY-12-31".
std::string yearStart(std::string_view date);
std::string yearEnd(std::string_view date);

}  // namespace kestro::payroll
