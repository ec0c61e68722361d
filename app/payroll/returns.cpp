/*
 * Reads posted payslips, ledger totals and filing records from the database, and turns a month's
 * payslips into PAYE and NSSA returns with the checks that decide whether they can be filed. The
 * `ReturnsService` methods hold the SQL; the functions after them work only on what they are
 * given. Payslips from `slipsFor` are grouped by employee, totalled, and compared with the ledger
 * figure from `creditsBy`. Filing then goes through `ensureFiling`, which supplies the record that
 * `markPrepared`, `markFiled` and `link` update by id. Amounts are whole minor units throughout,
 * so comparisons are exact.
 */
#include "app/payroll/returns.h"

#include <algorithm>
#include <array>
#include <map>

#include <nlohmann/json.hpp>

#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/payroll/amounts_owed.h"
#include "app/payroll/payroll_json.h"
#include "base/clock.h"

namespace kestro::payroll {

using data::Row;
using nlohmann::json;

namespace {

// Text of nothing but spaces, tabs or line breaks counts as missing, the same as no value.
bool blank(const std::optional<std::string>& v) {
  return !v || v->find_first_not_of(" \t\r\n") == std::string::npos;
}

// The NSSA ceiling of one period of the run's frequency under the rates stored with the run;
// none when they cannot be read.
std::optional<std::int64_t> storedCeiling(const std::optional<std::string>& configJson, const std::string& frequency) {
  if (!configJson) return std::nullopt;
  // With exceptions turned off, malformed JSON yields a discarded value that is not an object, so
  // the next test turns it into none.
  const json stored = json::parse(*configJson, nullptr, false);
  if (!stored.is_object() || !stored.contains("config")) return std::nullopt;
  const auto rates = ratesFromJson(stored["config"]);
  if (!rates) return std::nullopt;
  return nssaCeilingFor(*rates, frequency);
}

// A missing paid amount reads as zero, but the TaRMS figure stays optional, because "not entered
// yet" and "zero" mean different things when it is compared with the payslips.
TaxFiling filingFrom(const Row& r) {
  TaxFiling f;
  f.id = r.text("id");
  f.taxHead = r.text("tax_head");
  f.periodLabel = r.text("period_label");
  f.filedOn = r.optText("filed_on");
  f.reference = r.optText("reference");
  f.paidOn = r.optText("paid_on");
  f.paidMinor = r.optInteger("paid_minor").value_or(0);
  f.currency = r.optText("currency").value_or("");
  f.tarmsMinor = r.optInteger("tarms_minor");
  f.preparedAt = r.optText("prepared_at");
  return f;
}

// Shared by the queries that feed `filingFrom`, which reads these columns by name. A field added
// there must be added here too.
constexpr const char* FILING_COLUMNS =
    "id, tax_head, period_label, filed_on, reference, paid_on, paid_minor, currency, tarms_minor, prepared_at";

constexpr std::array<std::string_view, 12> MONTH_NAMES = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};

// The one test of what counts as a month. The digits are checked before `std::stoi`, so it cannot
// throw. "2025-3", "2025-13" and years before 1900 give none.
std::optional<std::pair<int, int>> yearAndMonth(std::string_view month) {
  if (month.size() != 7 || month[4] != '-') return std::nullopt;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u}) {
    if (month[i] < '0' || month[i] > '9') return std::nullopt;
  }
  const int y = std::stoi(std::string(month.substr(0, 4)));
  const int m = std::stoi(std::string(month.substr(5, 2)));
  if (m < 1 || m > 12 || y < 1900) return std::nullopt;
  return std::pair{y, m};
}

// The month is padded to two digits, since the SQL ranges and the sorting of months compare this
// text character by character.
std::string monthText(int year, int month) {
  return std::to_string(year) + (month < 10 ? "-0" : "-") + std::to_string(month);
}

// A day in the following month: "2025-12" with day 5 gives "2026-01-05". An unreadable month falls
// back to January 1970 instead of failing, so a caller that must refuse bad input has to check it
// first.
std::string nextMonthDay(std::string_view month, int day) {
  auto ym = yearAndMonth(month);
  int y = ym ? ym->first : 1970, m = ym ? ym->second + 1 : 1;
  if (m > 12) {
    m = 1;
    ++y;
  }
  return monthText(y, m) + (day < 10 ? "-0" : "-") + std::to_string(day);
}

void addSlip(PayeSums& s, const ReturnSlip& p) {
  s.grossMinor += p.grossMinor;
  s.basicMinor += p.basicMinor;
  s.overtimeMinor += p.overtimeMinor;
  s.allowancesMinor += p.allowancesMinor;
  s.bonusMinor += p.bonusMinor;
  s.benefitsMinor += p.benefitsMinor;
  s.pensionMinor += p.pensionMinor;
  s.nssaEmployeeMinor += p.nssaEmployeeMinor;
  s.medicalAidMinor += p.medicalAidMinor;
  s.taxableMinor += p.taxableMinor;
  s.creditsMinor += p.creditsMinor;
  // `payeMinor` already includes the AIDS levy, so the tax is what remains without it: PAYE of
  // 10300 with a levy of 300 is tax of 10000. In the sums, tax and levy therefore add back up to
  // PAYE.
  s.taxMinor += p.payeMinor - p.aidsLevyMinor;
  s.aidsLevyMinor += p.aidsLevyMinor;
  s.payeMinor += p.payeMinor;
}

// Adds an employee's sums into the return's totals. A new field of `PayeSums` needs a line both
// here and in `addSlip`, or the totals will leave it out.
void addSums(PayeSums& to, const PayeSums& s) {
  to.grossMinor += s.grossMinor;
  to.basicMinor += s.basicMinor;
  to.overtimeMinor += s.overtimeMinor;
  to.allowancesMinor += s.allowancesMinor;
  to.bonusMinor += s.bonusMinor;
  to.benefitsMinor += s.benefitsMinor;
  to.pensionMinor += s.pensionMinor;
  to.nssaEmployeeMinor += s.nssaEmployeeMinor;
  to.medicalAidMinor += s.medicalAidMinor;
  to.taxableMinor += s.taxableMinor;
  to.creditsMinor += s.creditsMinor;
  to.taxMinor += s.taxMinor;
  to.aidsLevyMinor += s.aidsLevyMinor;
  to.payeMinor += s.payeMinor;
}

// The pointer refers into the caller's vector and lasts only as long as that vector is left
// unchanged. Null means the id is not on the list.
const Employee* findEmployee(const std::vector<Employee>& all, const std::string& id) {
  for (const Employee& e : all) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

std::string draftsText(std::int64_t n, bool paye) {
  if (n == 0) return "No draft runs left in the month.";
  std::string t = std::to_string(n) + (n == 1 ? " run is still a draft." : " runs are still a draft.");
  if (paye) t += " Post or delete before filing.";
  return t;
}

// A failed check holds a return back only when it is marked as blocking; failed checks that merely
// warn are passed over.
bool allReady(const std::vector<ReturnCheck>& checks) {
  return std::all_of(checks.begin(), checks.end(), [](const ReturnCheck& c) { return c.ok || !c.blocks; });
}

}  // namespace

// --- ReturnsService -------------------------------------------------------------------------

std::vector<ReturnSlip> ReturnsService::slipsFor(const std::string& businessId, const std::string& from,
                                                 const std::string& to) {
  std::vector<ReturnSlip> out;
  // A run's stored rates are read once for all its payslips, not once a payslip.
  std::map<std::string, std::optional<std::int64_t>> ceilings;
  // A run belongs to the month its journal entry is dated in, whatever its pay period, so the
  // payslips cover the same dates as the ledger figure they are checked against.
  for (const Row& r : db_.query(
           "SELECT p.*, e.date AS entry_date, COALESCE(r.pay_frequency, 'monthly') AS frequency "
           "FROM payslip p JOIN payroll_run r ON r.id = p.run_id JOIN journal_entry e ON e.id = r.entry_id "
           "WHERE r.business_id = ?1 AND r.status = 'posted' AND e.date >= ?2 AND e.date <= ?3 "
           "ORDER BY p.employee_name, e.date, p.id",
           {businessId, from, to})) {
    ReturnSlip s;
    s.runId = r.text("run_id");
    s.entryDate = r.text("entry_date");
    s.employeeId = r.text("employee_id");
    s.employeeName = r.text("employee_name");
    s.basicMinor = r.integer("basic_minor");
    s.overtimeMinor = r.integer("overtime_minor");
    s.allowancesMinor = r.integer("allowances_minor");
    s.bonusMinor = r.integer("bonus_minor");
    s.benefitsMinor = r.integer("benefits_minor");
    s.grossMinor = r.integer("gross_minor");
    s.pensionMinor = r.integer("pension_minor");
    s.medicalAidMinor = r.integer("medical_aid_minor");
    s.taxableMinor = r.integer("taxable_minor");
    s.creditsMinor = r.integer("credits_minor");
    s.aidsLevyMinor = r.integer("aids_levy_minor");
    s.payeMinor = r.integer("paye_minor");
    s.nssaEmployeeMinor = r.integer("nssa_employee_minor");
    s.nssaEmployerMinor = r.integer("nssa_employer_minor");
    s.zimdefMinor = r.integer("zimdef_minor");
    s.daysWorked = r.optInteger("days_worked");
    // A ceiling that could not be read is remembered as none as well, so such a run is not queried
    // again for its next payslip.
    auto ceiling = ceilings.find(s.runId);
    if (ceiling == ceilings.end()) {
      const auto run = db_.queryOne("SELECT config_json FROM payroll_run WHERE id = ?1", {s.runId});
      ceiling = ceilings.emplace(s.runId, storedCeiling(run ? run->optText("config_json") : std::nullopt,
                                                        r.text("frequency"))).first;
    }
    s.nssaCeilingMinor = ceiling->second;
    out.push_back(std::move(s));
  }
  return out;
}

// A draft is placed by the end of its pay period, whereas `slipsFor` places a posted run by the
// date of its entry.
std::int64_t ReturnsService::draftRunsIn(const std::string& businessId, const std::string& from,
                                         const std::string& to) {
  auto r = db_.queryOne(
      "SELECT COUNT(*) AS n FROM payroll_run WHERE business_id = ?1 AND status = 'draft' "
      "AND period_end >= ?2 AND period_end <= ?3",
      {businessId, from, to});
  return r ? r->integer("n") : 0;
}

// The lines of one account (?2) of the business (?1) with their entries. The account is found
// by the business as well as its code and the join order is held, so a read starts from that
// account's lines (few, for a payroll liability) rather than from every entry of the business;
// the entry's own business is still checked.
constexpr const char* ACCOUNT_LINES =
    "FROM account a CROSS JOIN journal_line l ON l.account_id = a.id "
    "CROSS JOIN journal_entry e ON e.id = l.entry_id "
    "WHERE a.business_id = ?1 AND a.code = ?2 AND e.business_id = ?1 ";

// Credits less debits, so the result is positive when the liability grew, and a reversing entry of
// the same source cancels what it reverses. SUM over no lines is null, which COALESCE turns into
// zero.
std::int64_t ReturnsService::creditsBy(const std::string& businessId, const std::string& code,
                                       const std::string& source, const std::string& from, const std::string& to) {
  auto r = db_.queryOne(
      std::string("SELECT COALESCE(SUM(l.credit - l.debit), 0) AS n ") + ACCOUNT_LINES +
          "AND e.source = ?3 AND e.date >= ?4 AND e.date <= ?5",
      {businessId, code, source, from, to});
  return r ? r->integer("n") : 0;
}

// Takes in all sources and dates, unlike `creditsBy`, so payments and adjustments count too.
// Positive means money is owed.
std::int64_t ReturnsService::creditBalance(const std::string& businessId, const std::string& code) {
  auto r = db_.queryOne(
      std::string("SELECT COALESCE(SUM(l.credit - l.debit), 0) AS n ") + ACCOUNT_LINES,
      {businessId, code});
  return r ? r->integer("n") : 0;
}

// A month without payroll lines on the account is absent, while one whose lines cancel out still
// appears with zero.
std::vector<std::pair<std::string, std::int64_t>> ReturnsService::monthlyCredits(const std::string& businessId,
                                                                                 const std::string& code) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const Row& r : db_.query(
           std::string("SELECT substr(e.date, 1, 7) AS month, SUM(l.credit - l.debit) AS n ") + ACCOUNT_LINES +
               "AND e.source = 'payroll' "
           "GROUP BY substr(e.date, 1, 7) ORDER BY month DESC",
           {businessId, code})) {
    out.emplace_back(r.text("month"), r.integer("n"));
  }
  return out;
}

std::optional<TaxFiling> ReturnsService::filing(const std::string& businessId, const std::string& head,
                                                const std::string& label) {
  auto r = db_.queryOne(std::string("SELECT ") + FILING_COLUMNS +
                            " FROM tax_filing WHERE business_id = ?1 AND tax_head = ?2 AND period_label = ?3",
                        {businessId, head, label});
  if (!r) return std::nullopt;
  return filingFrom(*r);
}

// The heads are matched in code after reading the business's filings, so an empty list of heads
// gives an empty result, not all filings.
std::vector<TaxFiling> ReturnsService::filings(const std::string& businessId, const std::vector<std::string>& heads) {
  std::vector<TaxFiling> out;
  for (const Row& r : db_.query(std::string("SELECT ") + FILING_COLUMNS +
                                    " FROM tax_filing WHERE business_id = ?1 ORDER BY recorded_at, id",
                                {businessId})) {
    TaxFiling f = filingFrom(r);
    if (std::find(heads.begin(), heads.end(), f.taxHead) != heads.end()) out.push_back(std::move(f));
  }
  return out;
}

// Can be called repeatedly: when the filing exists the insert does nothing, and its currency and
// recorded time stay as first written. The read afterwards returns the row whether it is new or
// old.
TaxFiling ReturnsService::ensureFiling(const std::string& businessId, const std::string& head,
                                       const std::string& label, const std::string& currency) {
  db_.run(
      "INSERT INTO tax_filing (id, business_id, tax_head, period_label, paid_minor, currency, recorded_at) "
      "VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6) ON CONFLICT (business_id, tax_head, period_label) DO NOTHING",
      {data::newId(), businessId, head, label, currency, data::nowIso(db_)});
  return *filing(businessId, head, label);
}

// Passing none clears the figure, which also removes the comparison from the return.
void ReturnsService::setTarms(const std::string& filingId, const std::optional<std::int64_t>& amountMinor) {
  db_.run("UPDATE tax_filing SET tarms_minor = ?2 WHERE id = ?1", {filingId, data::optionalValue(amountMinor)});
}

// The IS NULL condition keeps the first preparation time; later calls change nothing.
void ReturnsService::markPrepared(const std::string& filingId) {
  db_.run("UPDATE tax_filing SET prepared_at = ?2 WHERE id = ?1 AND prepared_at IS NULL",
          {filingId, data::nowIso(db_)});
}

// Both values are overwritten together. Passing no date clears the filed date, and the return then
// counts as not filed.
void ReturnsService::markFiled(const std::string& filingId, const std::optional<std::string>& date,
                               const std::optional<std::string>& reference) {
  db_.run("UPDATE tax_filing SET filed_on = ?2, reference = ?3 WHERE id = ?1",
          {filingId, data::optionalValue(date), data::optionalValue(reference)});
}

void ReturnsService::link(const std::string& filingId, const std::string& entryId, const std::string& kind,
                          std::int64_t amountMinor, const std::string& date, const std::optional<std::string>& staffId) {
  db_.run(
      "INSERT INTO tax_filing_entry (id, filing_id, entry_id, kind, amount_minor, linked_at, linked_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      {data::newId(), filingId, entryId, kind, amountMinor, data::nowIso(db_), data::optionalValue(staffId)});
  // Only payments touch the paid columns; a difference changes what is owed, not what was paid.
  if (kind != "payment") return;
  // The total is summed afresh from the linked entries, so the new entry has to be inserted first
  // to be counted. The paid date only moves forward: linking a payment of the 5th and then one of
  // the 3rd leaves the 5th.
  db_.run(
      "UPDATE tax_filing SET paid_minor = (SELECT COALESCE(SUM(amount_minor), 0) FROM tax_filing_entry "
      "WHERE filing_id = ?1 AND kind = 'payment'), "
      "paid_on = CASE WHEN paid_on IS NULL OR paid_on < ?2 THEN ?2 ELSE paid_on END WHERE id = ?1",
      {filingId, date});
}

// Ordered by the date of the journal entry, with the time of linking deciding between entries of
// the same day.
std::vector<FilingEntry> ReturnsService::entriesFor(const std::string& filingId) {
  std::vector<FilingEntry> out;
  for (const Row& r : db_.query(
           "SELECT f.id, f.entry_id, f.kind, f.amount_minor, f.linked_at, e.date, COALESCE(e.memo, '') AS memo "
           "FROM tax_filing_entry f JOIN journal_entry e ON e.id = f.entry_id WHERE f.filing_id = ?1 "
           "ORDER BY e.date, f.linked_at, f.id",
           {filingId})) {
    out.push_back({r.text("id"), r.text("entry_id"), r.text("kind"), r.integer("amount_minor"), r.text("linked_at"),
                   r.text("date"), r.text("memo")});
  }
  return out;
}

std::vector<UnlinkedPayment> ReturnsService::unlinkedPayments(const std::string& businessId, const std::string& code) {
  std::vector<UnlinkedPayment> out;
  // An entry linked to any filing, in whatever kind, is left out, so it is not offered a second
  // time. The HAVING clause keeps entries that reduce the liability on balance: debits of 800 and
  // credits of 300 are listed as 500, and equal sides are dropped. Only the latest twenty are
  // returned.
  for (const Row& r : db_.query(
           std::string("SELECT e.id, e.date, COALESCE(e.memo, '') AS memo, SUM(l.debit) - SUM(l.credit) AS amount ") +
               ACCOUNT_LINES + "AND e.source = 'payment' "
           "AND NOT EXISTS (SELECT 1 FROM tax_filing_entry f WHERE f.entry_id = e.id) "
           "GROUP BY e.id HAVING SUM(l.debit) > SUM(l.credit) "
           "ORDER BY e.date DESC, e.created_at DESC, e.id DESC LIMIT 20",
           {businessId, code})) {
    out.push_back({r.text("id"), r.text("date"), r.text("memo"), r.integer("amount")});
  }
  return out;
}

// --- Pure functions -------------------------------------------------------------------------

bool looksLikeTin(std::string_view tin) {
  std::size_t digits = 0;
  for (char c : tin) {
    // Spaces and tabs are skipped, so a number typed in groups still counts as ten digits. A
    // hyphen or letter refuses it, and empty text fails with zero digits.
    if (c == ' ' || c == '\t') continue;
    if (c < '0' || c > '9') return false;
    ++digits;
  }
  return digits == 10;
}

// Lists an employee's gaps for both returns at once. The second value names the return concerned,
// and `payeReturn` and `nssaReturn` keep only their own. "blocks" holds the return back, while
// "warns" is only shown.
std::vector<TarmsReadiness> employeeReadiness(const Employee& e) {
  std::vector<TarmsReadiness> out;
  const std::optional<std::string> tin = e.tarms ? e.tarms->tin : std::nullopt;
  if (blank(e.nationalId)) {
    out.push_back({"blocks", "paye", "No national ID. TaRMS cannot register an employee without one."});
  }
  // A TIN of the wrong shape only warns, while a missing one blocks further down. The two tests
  // exclude each other, so one employee never gets both.
  if (!blank(tin) && !looksLikeTin(*tin)) {
    out.push_back({"warns", "paye", "The TIN \"" + *tin + "\" is not ten digits. Check it against TaRMS."});
  }
  if (blank(tin)) out.push_back({"blocks", "paye", "No TIN. Register them in TaRMS, then type the TIN it gives here."});
  if (!e.tarms || blank(e.tarms->dateOfBirth)) {
    out.push_back({"warns", "paye", "No date of birth. TaRMS uses it for the elderly person's credit."});
  }
  if (!e.tarms || blank(e.tarms->maritalStatus)) {
    out.push_back({"warns", "paye", "No marital status. TaRMS asks for it when registering."});
  }
  if (!e.nssaExempt && blank(e.nssaNumber)) {
    out.push_back({"blocks", "nssa", "No NSSA number, so NSSA cannot credit their contributions."});
  }
  return out;
}

// "2025-03" becomes "March 2025". Filings are looked up by this text, so it must stay the same for
// a given month.
std::optional<std::string> monthLabel(std::string_view month) {
  auto ym = yearAndMonth(month);
  if (!ym) return std::nullopt;
  return std::string(MONTH_NAMES[static_cast<std::size_t>(ym->second - 1)]) + " " + std::to_string(ym->first);
}

std::optional<std::pair<std::string, std::string>> monthRange(std::string_view month) {
  auto ym = yearAndMonth(month);
  if (!ym) return std::nullopt;
  const std::string first = std::string(month) + "-01";
  // The last day is the day before the first of the next month, which saves a table of month
  // lengths and handles leap years: "2024-02" steps back from 2024-03-01 to 2024-02-29.
  const std::string last = dateOfDay(*dayNumber(nextMonthDay(month, 1)) - 1);
  return std::pair{first, last};
}

// The 5th and the 10th of the following month, so "2025-12" gives 2026-01-05 and 2026-01-10.
// Weekends and holidays do not move them.
ReturnDue returnDueDates(std::string_view month) { return {nextMonthDay(month, 5), nextMonthDay(month, 10)}; }

// An unreadable month gives an empty string, which the other month functions refuse in turn.
std::string previousMonth(std::string_view month) {
  auto ym = yearAndMonth(month);
  if (!ym) return "";
  return ym->second == 1 ? monthText(ym->first - 1, 12) : monthText(ym->first, ym->second - 1);
}

// The earnings that NSSA contributions were worked on. A payslip with neither share counts as
// zero, and bonus and benefits are left out. The ceiling is multiplied by the days worked when
// they are recorded: earnings of 50000 under a ceiling of 2000 for 22 days are capped at 44000.
// Without a readable ceiling the earnings stand uncapped.
std::int64_t insurableOf(const ReturnSlip& s) {
  if (s.nssaEmployeeMinor == 0 && s.nssaEmployerMinor == 0) return 0;
  const std::int64_t earnings = s.basicMinor + s.overtimeMinor + s.allowancesMinor;
  if (!s.nssaCeilingMinor) return earnings;
  return std::min(earnings, *s.nssaCeilingMinor * s.daysWorked.value_or(1));
}

// Gathers the payslips into one line per employee, totals the lines, then runs the checks. The
// ledger figure must be for the same month and account as the payslips, or the "ledger" check
// compares unlike amounts.
PayeReturn payeReturn(const MonthlyReturnInput& in) {
  PayeReturn r;
  r.month = in.month;
  r.label = monthLabel(in.month).value_or(in.month);
  r.due = returnDueDates(in.month);
  const auto ym = yearAndMonth(in.month);
  const std::int64_t year = ym ? ym->first : 0;
  std::map<std::string, std::size_t> at;
  for (const ReturnSlip& s : in.slips) {
    // Maps an employee to a position in `r.lines`. Positions are kept rather than pointers because
    // the vector moves its elements as it grows. The size passed here is the place the new line is
    // about to take.
    auto [it, added] = at.emplace(s.employeeId, r.lines.size());
    if (added) {
      PayeLine line;
      line.employeeId = s.employeeId;
      line.name = s.employeeName;
      if (const Employee* e = findEmployee(in.employees, s.employeeId)) {
        // The name on the employee list replaces the one printed on the payslip, so a renamed
        // employee appears under the current name.
        line.name = e->name;
        line.tin = e->tarms ? e->tarms->tin : std::nullopt;
        line.nationalId = e->nationalId;
        line.fds = isFdsEmployee({e->tarms ? e->tarms->fdsStatus : std::nullopt, e->engagedOn, e->terminatedOn}, year);
        for (TarmsReadiness& p : employeeReadiness(*e)) {
          if (p.ret == "paye") line.problems.push_back(std::move(p));
        }
      } else {
        // With no employee record there is no TIN or national ID to put on the line, so the return
        // is blocked.
        line.problems.push_back({"blocks", "paye", "No longer on the employee list."});
      }
      r.lines.push_back(std::move(line));
    }
    PayeLine& line = r.lines[it->second];
    ++line.slips;
    addSlip(line.sums, s);
  }
  // Sorting must wait until the payslips are grouped, because it makes the positions held in `at`
  // wrong. Being stable, it keeps employees of the same name in payslip order.
  std::stable_sort(r.lines.begin(), r.lines.end(), [](const PayeLine& a, const PayeLine& b) { return a.name < b.name; });
  for (const PayeLine& l : r.lines) addSums(r.totals, l.sums);
  r.employees = static_cast<std::int64_t>(r.lines.size());
  r.ledgerMinor = in.ledgerMinor;

  const auto n = static_cast<std::int64_t>(in.slips.size());
  r.checks.push_back({"runs", n > 0, true,
                      n == 0   ? "No posted payroll run is dated in this month."
                      : n == 1 ? "1 payslip from posted runs."
                               : std::to_string(n) + " payslips from posted runs."});
  r.checks.push_back({"drafts", in.draftRuns == 0, true, draftsText(in.draftRuns, true)});
  // Compared to the last minor unit, with no tolerance. A posting edited by hand or a payslip
  // changed after posting shows up here.
  const bool ledgerOk = r.totals.payeMinor == in.ledgerMinor;
  r.checks.push_back({"ledger", ledgerOk, true,
                      ledgerOk ? "PAYE on the payslips equals what payroll posted to PAYE Payable this month."
                               : "The payslips come to " + data::formatMinor(r.totals.payeMinor) + " but payroll posted " +
                                     data::formatMinor(in.ledgerMinor) + " to PAYE Payable this month."});
  std::string blocking, warnings;
  for (const PayeLine& l : r.lines) {
    for (const TarmsReadiness& p : l.problems) {
      // Problems are collected into two texts, each prefixed with the employee's name, so that
      // blocking ones fail the "people" check and the rest can be shown without stopping the
      // filing.
      std::string& into = p.level == "blocks" ? blocking : warnings;
      into += (into.empty() ? "" : " ") + l.name + ": " + p.text;
    }
  }
  r.checks.push_back({"people", blocking.empty(), true,
                      blocking.empty() ? "Everyone on the return can go on TaRMS." : blocking});
  // Added only when there is something to warn of. It is marked as failed but not blocking, so
  // `allReady` passes over it.
  if (!warnings.empty()) r.checks.push_back({"details", false, false, warnings});
  r.ready = allReady(r.checks);
  // TaRMS less the payslips: 105000 against 100000 gives 5000, more tax than was deducted.
  // `payeDifferenceLines` reads the sign the same way.
  if (in.tarmsMinor) r.tarms = TarmsComparison{*in.tarmsMinor, *in.tarmsMinor - r.totals.payeMinor};
  return r;
}

// Groups by employee in the same way as `payeReturn`, but keeps only the NSSA problems and checks
// the sum of both shares against the ledger.
NssaReturn nssaReturn(const MonthlyReturnInput& in) {
  NssaReturn r;
  r.month = in.month;
  r.label = monthLabel(in.month).value_or(in.month);
  r.due = returnDueDates(in.month).payBy;
  std::map<std::string, std::size_t> at;
  for (const ReturnSlip& s : in.slips) {
    auto [it, added] = at.emplace(s.employeeId, r.lines.size());
    if (added) {
      NssaLine line;
      line.employeeId = s.employeeId;
      line.name = s.employeeName;
      if (const Employee* e = findEmployee(in.employees, s.employeeId)) {
        line.name = e->name;
        line.nssaNumber = e->nssaNumber;
        line.nationalId = e->nationalId;
        line.exempt = e->nssaExempt;
        for (TarmsReadiness& p : employeeReadiness(*e)) {
          if (p.ret == "nssa") line.problems.push_back(std::move(p));
        }
      }
      r.lines.push_back(std::move(line));
    }
    NssaLine& line = r.lines[it->second];
    // The ceiling is applied to each payslip before adding, so someone paid weekly is capped week
    // by week and not once on the month's total.
    line.insurableMinor += insurableOf(s);
    line.employeeMinor += s.nssaEmployeeMinor;
    line.employerMinor += s.nssaEmployerMinor;
  }
  std::stable_sort(r.lines.begin(), r.lines.end(), [](const NssaLine& a, const NssaLine& b) { return a.name < b.name; });
  std::string missing;
  for (const NssaLine& l : r.lines) {
    r.insurableMinor += l.insurableMinor;
    r.employeeMinor += l.employeeMinor;
    r.employerMinor += l.employerMinor;
    const bool blocked = std::any_of(l.problems.begin(), l.problems.end(),
                                     [](const TarmsReadiness& p) { return p.level == "blocks"; });
    // An employee is named once however many blocking problems the line has. Exempt employees do
    // not appear for lack of a number, since `employeeReadiness` does not ask them for one.
    if (blocked) missing += (missing.empty() ? "" : ", ") + l.name;
  }
  // The employer's share is added to what was deducted from staff, because both are posted to NSSA
  // Payable and paid over together.
  r.toPayMinor = r.employeeMinor + r.employerMinor;
  r.ledgerMinor = in.ledgerMinor;
  const bool any = !in.slips.empty();
  r.checks.push_back({"runs", any, true,
                      any ? "Built from the month's posted runs." : "No posted payroll run is dated in this month."});
  r.checks.push_back({"drafts", in.draftRuns == 0, true, draftsText(in.draftRuns, false)});
  const bool ledgerOk = r.toPayMinor == in.ledgerMinor;
  r.checks.push_back({"ledger", ledgerOk, true,
                      ledgerOk ? "Both shares equal what payroll posted to NSSA Payable this month."
                               : "The payslips come to " + data::formatMinor(r.toPayMinor) + " but payroll posted " +
                                     data::formatMinor(in.ledgerMinor) + " to NSSA Payable this month."});
  r.checks.push_back({"numbers", missing.empty(), true,
                      missing.empty() ? "Everyone liable has an NSSA number." : "No NSSA number for " + missing + "."});
  r.ready = allReady(r.checks);
  return r;
}

// The order of the tests matters. Without lines there is nothing to file, whatever the record
// says. A filed return is then judged only by what is left to pay, so a check that fails later
// does not send it back to "attention". Filed with 500 left is "filed"; with zero or an
// overpayment it is "paid".
std::string filingState(bool hasLines, bool filed, std::int64_t leftMinor, bool ready) {
  if (!hasLines) return "nothing";
  if (filed && leftMinor <= 0) return "paid";
  if (filed) return "filed";
  if (ready) return "ready";
  return "attention";
}

// Covers the states `filingState` returns; other text gives an empty string.
std::string_view filingStateText(std::string_view state) {
  if (state == "nothing") return "nothing to file";
  if (state == "attention") return "needs attention before filing";
  if (state == "ready") return "ready to review and file";
  if (state == "filed") return "filed, payment still to make";
  if (state == "paid") return "filed and paid";
  return "";
}

// Builds the two balanced lines that bring PAYE Payable to the TaRMS figure. A positive amount is
// tax beyond what was deducted, a negative one is tax deducted in excess. On error the lines stay
// empty, so callers should look at `error` first.
ReturnLines payeDifferenceLines(std::int64_t amountMinor, std::string_view how, std::string_view label,
                                bool postedBefore) {
  using books::creditLine;
  using books::debitLine;
  ReturnLines out;
  if (amountMinor == 0) {
    out.error = postedBefore ? "The difference is already posted." : "There is no difference to post.";
    return out;
  }
  const std::string l(label);
  if (amountMinor > 0) {
    // The choice matters only when more tax is due: "recover" makes it a debt of the staff, and
    // any other value charges it to the business as a cost.
    if (how == "recover") {
      out.lines.push_back(debitLine("1140", amountMinor, "PAYE for " + l + " not deducted, to recover from staff"));
    } else {
      out.lines.push_back(debitLine("6010", amountMinor, "PAYE for " + l + " borne for staff"));
    }
    out.lines.push_back(creditLine("2300", amountMinor, "PAYE for " + l + " as TaRMS worked it"));
  } else {
    // The amount is negated so both lines carry positive figures: -1500 debits 2300 and credits
    // 2330 with 1500 each, moving the excess from the tax authority to the staff.
    out.lines.push_back(debitLine("2300", -amountMinor, "PAYE for " + l + " deducted above what TaRMS asked"));
    out.lines.push_back(creditLine("2330", -amountMinor, "PAYE for " + l + " to refund to staff"));
  }
  return out;
}

ReturnLines penaltyLines(std::int64_t amountMinor, std::string_view from, std::string_view memo) {
  using books::creditLine;
  using books::debitLine;
  ReturnLines out;
  if (amountMinor <= 0) {
    out.error = "Enter an amount above zero.";
    return out;
  }
  const std::string m(memo);
  // Tested before the money accounts because nothing has been paid yet: the credit goes to 2200 as
  // a debt, while the cost is still debited to 6125.
  if (from == "owing") {
    out.lines = {debitLine("6125", amountMinor, m), creditLine("2200", amountMinor, m + ", not yet paid")};
    return out;
  }
  const auto money = moneyAccountFor(from);
  if (!money) {
    out.error = "Say whether it was paid by cash, bank or mobile money, or is not paid yet.";
    return out;
  }
  out.lines = {debitLine("6125", amountMinor, m), creditLine(std::string(*money), amountMinor, m + ", paid")};
  return out;
}

// Keeps the order of the months given. A month of 40000 with a difference of 1500 and payments of
// 41500 comes to zero and is dropped; an overpaid month stays, with a negative amount, so that the
// rows still add up against the balance.
std::vector<PayableMonth> payableByMonth(const std::vector<MonthFacts>& months) {
  std::vector<PayableMonth> out;
  for (const MonthFacts& m : months) {
    const std::int64_t left = m.creditsMinor + m.differencesMinor - m.paymentsMinor;
    if (left != 0) out.push_back({m.month, monthLabel(m.month).value_or(m.month), left});
  }
  return out;
}

}  // namespace kestro::payroll
