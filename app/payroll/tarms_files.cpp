/*
 * Prepares the rows of two TaRMS uploads: the employees to register and one month's earnings. Both
 * sort the employees by name and set aside, with a list of what is missing, anyone whose row would
 * lack a required detail; the rest become rows. They share `splitName` and `formatNationalId`, so
 * a person is named and identified by the same rules in both. The earnings side also adds up each
 * person's payslips, places the sums by currency and divides the rows into FDS and non-FDS.
 */
#include "app/payroll/tarms_files.h"

#include <algorithm>

#include "app/data/collation.h"
#include "app/data/dates.h"
#include "app/payroll/xlsx_text.h"
#include "app/payroll/year_to_date.h"
#include "base/text.h"

namespace kestro::payroll {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Absent and blank both become empty, so callers need one test for either.
std::string trimOpt(const std::optional<std::string>& s) { return s ? base::trimmed(*s) : std::string(); }

// Runs of blanks count as one break, and the `i > start` test keeps trailing blanks from adding an
// empty word.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// True also means the optional holds a value, so callers may dereference it afterwards.
bool isDate(const std::optional<std::string>& s) { return s && data::isCalendarDate(*s); }

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The stable sort keeps people of the same name in the order they came in.
void sortByName(std::vector<Employee>& employees) {
  std::stable_sort(employees.begin(), employees.end(),
                   [](const Employee& a, const Employee& b) { return data::compareText(a.name, b.name) < 0; });
}

// The columns of a pair: the USD one, and the ZWG one to its right (1-based as TaRMS numbers them).
constexpr std::size_t REGULAR = 5, OVERTIME = 9, BONUS = 11, OTHER_BENEFITS = 27, PENSION = 31, NSSA = 33,
                      MEDICAL_AID = 41, CUMULATIVE_BONUS = 51;

}  // namespace

// The order is that of the fields `tarmsEmployeeRows` pushes after the employee's id. The line
// break in the first heading is part of the text.
const std::array<std::string_view, 8> TARMS_EMPLOYEE_COLUMNS = {
    "\nPersonal ID of Employee", "First Name", "Middle Name", "Last Name", "Birth Date", "Employed From date",
    "Employed To date", "Position"};

// Heading i belongs to `cells[i]` of an earnings row. From the fifth on, they alternate USD and
// ZWG, which `amount` relies on to step from one to the other. The uneven spaces, tabs and line
// breaks are part of the headings, so tidying them changes the text.
const std::array<std::string_view, 52> TARMS_EARNINGS_COLUMNS = {
    "TIN",
    "ID/Passport Number",
    "Employee Name",
    "Currency",
    "Current Salary, wages, fees, Commissions etc (regular earnings) USD",
    "Current Salary, wages, fees, Commissions etc (regular earnings) ZWG",
    "Other Exemptions on Current Salary, Wages, Fees, Commissions Etc (Regular Earnings) USD",
    "Other Exemptions on Current Salary, Wages, Fees, Commissions Etc (Regular Earnings) ZWG",
    "Current Overtime USD",
    "Current Overtime ZWG",
    "Current Bonus USD",
    "Current Bonus ZWG",
    "Current Irregular Commission USD",
    "Current Irregular Commission\t ZWG\n ",
    "Current Other Irregular earnings USD",
    "Current Other Irregular earnings ZWG\n",
    "Current Severance pay, gratuity or similar benefit,  on  retrenchment (with exemption) USD",
    "Current Severance pay, gratuity or similar benefit,  on  retrenchment (with exemption)  ZWG",
    "Current Gratuity without exemption  USD",
    "Current Gratuity without exemption ZWG",
    "Current Housing Benefit USD",
    "Current Housing Benefit ZWG",
    "Current Vehicle Benefit USD",
    "Current Vehicle Benefit ZWG",
    "Current Education Benefit USD",
    "Current Education Benefit ZWG\n",
    "Current Other Benefits USD",
    "Current Other Benefits ZWG",
    "Current Non-Taxable Earnings USD",
    "Current Non-taxable earnings ZWG",
    "Current Pension Contributions USD",
    "Current Pension Contributions ZWG",
    "Current NSSA Contributions USD",
    "Current NSSA Contributions ZWG",
    "Current Retirement Annuity Fund Contributions USD",
    "Current Retirement Annuity Fund Contributions ZWG",
    "Current NEC/Subscriptions USD",
    "Current NEC/Subscriptions ZWG",
    "Current Other Deductions USD\n",
    "Current Other Deductions ZWG",
    "Current Medical Aid Contributions  USD",
    "Current Medical Aid Contributions  ZWG",
    "Current Medical Expenses USD",
    "Current Medical Expenses  ZWG",
    "Current Blind persons credit\tUSD\n",
    "Current Blind persons credit\tZWG",
    "Current Disabled persons credit USD",
    "Current Disabled persons credit  ZWG",
    "Current Elderly person credit\tUSD",
    "Current Elderly person credit\tZWG\n",
    "Cumulative Bonus (from last tax period) USD\n",
    "Cumulative Bonus (from last tax period) ZWG",
};

// Typed parts win as a set: if only a first name was typed, the last name stays empty and is not
// filled from `name`. With nothing typed, "Ann Mary Jane Cole" gives first "Ann", middle "Mary
// Jane" and last "Cole".
NameParts splitName(const Employee& e) {
  const EmployeeTarms t = e.tarms.value_or(EmployeeTarms{});
  NameParts typed{trimOpt(t.firstName), trimOpt(t.middleName), trimOpt(t.lastName)};
  if (!typed.first.empty() || !typed.middle.empty() || !typed.last.empty()) return typed;
  const std::vector<std::string> w = words(e.name);
  NameParts out;
  if (w.empty()) return out;
  out.first = w.front();
  // A single word is a first name only, so the employee upload holds that person for a last name
  // while the earnings upload does not.
  if (w.size() == 1) return out;
  out.last = w.back();
  for (std::size_t i = 1; i + 1 < w.size(); ++i) out.middle += (out.middle.empty() ? "" : " ") + w[i];
  return out;
}

// Adds the hyphen only to a number of the registry's shape. "631234567X12" has 12 characters, so
// the letter must stand at index 9, and the result is "63-1234567X12". Anything else, such as a
// passport number, comes back without its separators.
std::string formatNationalId(std::string_view typed) {
  const std::string clean = withoutSeparators(typed);
  // Two digits, one or more digits, one letter and two digits: the registry's "63-1234567X12".
  const std::size_t n = clean.size();
  // Six is the shortest shape, 2 + 1 + 1 + 2; the test also keeps `n - 3` from wrapping on shorter
  // texts.
  bool shaped = n >= 6;
  for (std::size_t i = 0; shaped && i < n; ++i) {
    const char c = clean[i];
    if (i == n - 3) {
      shaped = c >= 'A' && c <= 'Z';
    } else {
      shaped = isAsciiDigit(c);
    }
  }
  return shaped ? clean.substr(0, 2) + "-" + clean.substr(2) : clean;
}

// Compares month and day as text, which works because both are zero-padded. Born 1960-03-28, a
// person is 65 on 2025-03-28; born a day later, still 64. None when either date is invalid.
std::optional<std::int64_t> ageOn(std::string_view birthDate, std::string_view onDate) {
  if (!data::isCalendarDate(birthDate) || !data::isCalendarDate(onDate)) return std::nullopt;
  const std::int64_t years = std::stoll(std::string(onDate.substr(0, 4))) - std::stoll(std::string(birthDate.substr(0, 4)));
  return onDate.substr(5) < birthDate.substr(5) ? years - 1 : years;
}

// The list is taken by value, so sorting it leaves the caller's order alone.
TarmsEmployeeUpload tarmsEmployeeRows(std::vector<Employee> employees, bool includeRegistered) {
  sortByName(employees);
  TarmsEmployeeUpload out;
  for (const Employee& e : employees) {
    // Someone inactive without an end date is left out altogether, not held. With one they stay,
    // as the row can say when the employment ended.
    if (!e.active && !e.terminatedOn) continue;
    const EmployeeTarms t = e.tarms.value_or(EmployeeTarms{});
    // A TIN marks a person as registered. They are counted even when included, so someone in this
    // count can also appear among the rows or the held.
    if (!trimOpt(t.tin).empty()) {
      ++out.registered;
      if (!includeRegistered) continue;
    }
    const NameParts name = splitName(e);
    // Gathers every gap before holding the person, so they can be filled in one go. The
    // dereferences in the row below depend on these tests.
    std::vector<std::string> missing;
    if (trimOpt(e.nationalId).empty()) missing.emplace_back("national ID");
    if (name.first.empty()) missing.emplace_back("first name");
    if (name.last.empty()) missing.emplace_back("last name");
    if (!isDate(t.dateOfBirth)) missing.emplace_back("date of birth");
    if (!isDate(e.engagedOn)) missing.emplace_back("date engaged");
    if (trimOpt(t.position).empty()) missing.emplace_back("position");
    if (!missing.empty()) {
      out.held.push_back({e.id, e.name, std::move(missing)});
      continue;
    }
    // A middle name is not required, and an end date that is no calendar date is left empty.
    out.rows.push_back({e.id, formatNationalId(*e.nationalId), name.first, name.middle, name.last, *t.dateOfBirth,
                        *e.engagedOn, isDate(e.terminatedOn) ? *e.terminatedOn : std::string(), trimOpt(t.position)});
  }
  return out;
}

TarmsEarnings tarmsEarnings(const TarmsEarningsInput& in) {
  TarmsEarnings out;
  // Only the length is tested here: the month must be "YYYY-MM", as its first four characters are
  // read as the year.
  if (in.month.size() != 7) return out;
  const std::int64_t year = std::stoll(in.month.substr(0, 4));
  // Every month has a 28th, so this is a valid date in February too. Whoever turns 65 on the 29th
  // or later counts from the next month.
  const std::string the28th = in.month + "-28";
  std::vector<Employee> employees = in.employees;
  sortByName(employees);
  for (const Employee& e : employees) {
    // One set of sums per person, so four weekly runs in a month still make one row. Allowances
    // join basic pay: 50000 and 8000 cents give 58000 under regular earnings.
    struct Sums {
      std::int64_t regular = 0, overtime = 0, bonus = 0, benefits = 0, pension = 0, nssa = 0, medical = 0;
    } s;
    bool paid = false;
    for (const ReturnSlip& slip : in.slips) {
      if (slip.employeeId != e.id) continue;
      paid = true;
      s.regular += slip.basicMinor + slip.allowancesMinor;
      s.overtime += slip.overtimeMinor;
      s.bonus += slip.bonusMinor;
      s.benefits += slip.benefitsMinor;
      s.pension += slip.pensionMinor;
      s.nssa += slip.nssaEmployeeMinor;
      s.medical += slip.medicalAidMinor;
    }
    // Nobody without a payslip in `slips` gets a row or is held, whatever details they lack.
    if (!paid) continue;
    const EmployeeTarms t = e.tarms.value_or(EmployeeTarms{});
    std::string tin;
    // Blanks inside the TIN go too, so "12 345" becomes "12345", and one made only of blanks
    // counts as missing.
    for (char c : t.tin.value_or("")) {
      if (!isBlank(c)) tin += c;
    }
    std::vector<std::string> missing;
    if (tin.empty()) missing.emplace_back("TIN");
    if (trimOpt(e.nationalId).empty()) missing.emplace_back("national ID");
    if (!missing.empty()) {
      out.held.push_back({e.id, e.name, std::move(missing)});
      continue;
    }
    TarmsEarningsRow row{e.id, e.name, {}};
    const NameParts parts = splitName(e);
    std::string joined;
    for (const std::string* p : {&parts.first, &parts.middle, &parts.last}) {
      if (!p->empty()) joined += (joined.empty() ? "" : " ") + *p;
    }
    // The employee's currency settles the column for all their amounts; any value but "ZWG" uses
    // the USD side.
    const bool zwg = e.currency == "ZWG";
    row.cells[0] = tin;
    row.cells[1] = formatNationalId(*e.nationalId);
    row.cells[2] = upperCased(joined);
    row.cells[3] = std::string(zwg ? "ZWG" : "USD");
    // Turns a 1-based USD column into an index, one further right for ZWG: overtime, column 9,
    // goes to `cells[8]` or `cells[9]`. Zero is not written.
    const auto amount = [&](std::size_t usdColumn, std::int64_t minor) {
      if (minor != 0) row.cells[usdColumn - 1 + (zwg ? 1 : 0)] = minor;
    };
    // Bonus from before this month, by employee id; no entry counts as zero and so leaves the cell
    // unwritten.
    const auto earlier = in.bonusEarlierMinor.find(e.id);
    amount(REGULAR, s.regular);
    amount(OVERTIME, s.overtime);
    amount(BONUS, s.bonus);
    amount(OTHER_BENEFITS, s.benefits);
    amount(PENSION, s.pension);
    amount(NSSA, s.nssa);
    amount(MEDICAL_AID, s.medical);
    amount(CUMULATIVE_BONUS, earlier == in.bonusEarlierMinor.end() ? 0 : earlier->second);
    const bool fds = isFdsEmployee({t.fdsStatus, e.engagedOn, e.terminatedOn}, year);
    if (fds) {
      // The credit columns are not filled; a note tells the user why TaRMS's PAYE may differ. Only
      // FDS employees get one, and several credits are joined, as in "blind person's and elderly
      // person's".
      std::vector<std::string> credits;
      if (t.blind) credits.emplace_back("blind person's");
      if (t.disabled) credits.emplace_back("disabled person's");
      const auto age = t.dateOfBirth ? ageOn(*t.dateOfBirth, the28th) : std::nullopt;
      if (age && *age >= 65) credits.emplace_back("elderly person's");
      if (!credits.empty()) {
        std::string joinedCredits;
        for (const auto& c : credits) joinedCredits += (joinedCredits.empty() ? "" : " and ") + c;
        out.notes.push_back(e.name + ": TaRMS may grant the " + joinedCredits +
                            " credit, which the payslip did not, so its PAYE can come out lower. Compare TaRMS's "
                            "figure on the return.");
      }
      out.fds.push_back(std::move(row));
    } else {
      out.nonFds.push_back(std::move(row));
    }
  }
  return out;
}

}  // namespace kestro::payroll
