// What goes into TaRMS's two files: the employee upload that registers staff, and a month's
// earnings laid out in the 52 columns of TaRMS's PAYE template (FDS and Non-FDS apart). The
// name parts, the national ID as written and an age are worked out here too, for the payroll
// screen's hints. Pure functions, thread-safe; amounts are cents.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/payroll/payroll_service.h"
#include "app/payroll/returns.h"

namespace kestro::payroll {

struct NameParts {
  std::string first;
  std::string middle;
  std::string last;

  bool operator==(const NameParts&) const = default;
};

// The typed parts when any is non-blank, else the one name split on blanks.
NameParts splitName(const Employee& e);
// Upper-cased without blanks, dashes and slashes; "63-1234567X12" when it reads as two digits,
// more digits, a letter and two digits.
std::string formatNationalId(std::string_view typed);
// Whole years from the birth date to the date; none when either is no real day.
std::optional<std::int64_t> ageOn(std::string_view birthDate, std::string_view onDate);

// The eight headings of TaRMS's employee upload, and the 52 of its earnings template, exactly
// as TaRMS writes them (stray tabs, line breaks and doubled spaces included).
extern const std::array<std::string_view, 8> TARMS_EMPLOYEE_COLUMNS;
extern const std::array<std::string_view, 52> TARMS_EARNINGS_COLUMNS;

// An employee left off a file, and the facts missing ("national ID", "first name", …).
struct HeldEmployee {
  std::string employeeId;
  std::string name;
  std::vector<std::string> missing;
};

struct TarmsEmployeeRow {
  std::string employeeId;
  std::string nationalId;
  std::string firstName;
  std::string middleName;
  std::string lastName;
  std::string birthDate;
  std::string engagedOn;
  std::string leftOn;  // empty while employed
  std::string position;
};

struct TarmsEmployeeUpload {
  std::vector<TarmsEmployeeRow> rows;
  std::vector<HeldEmployee> held;
  std::int64_t registered = 0;  // left off because they have a TIN
};

TarmsEmployeeUpload tarmsEmployeeRows(std::vector<Employee> employees, bool includeRegistered);

// A cell of the earnings template: empty, text, or an amount in cents.
using EarningsCell = std::variant<std::monostate, std::string, std::int64_t>;

struct TarmsEarningsRow {
  std::string employeeId;
  std::string name;
  std::array<EarningsCell, 52> cells;
};

struct TarmsEarnings {
  std::vector<TarmsEarningsRow> fds;
  std::vector<TarmsEarningsRow> nonFds;
  std::vector<HeldEmployee> held;
  std::vector<std::string> notes;
};

struct TarmsEarningsInput {
  std::string month;  // "YYYY-MM"
  std::vector<ReturnSlip> slips;
  std::vector<Employee> employees;
  std::map<std::string, std::int64_t> bonusEarlierMinor;  // by employee id
};

TarmsEarnings tarmsEarnings(const TarmsEarningsInput& in);

}  // namespace kestro::payroll
