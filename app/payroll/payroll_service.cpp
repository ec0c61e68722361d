/*
 * Reads and writes the payroll's stored records: employees, rates, PAYE tables, runs with their
 * payslips, and openings for a year begun elsewhere. Rows become records through small converters
 * that supply a default where a column is null, and writes of several statements go through a
 * transaction. Rates and PAYE tables are filled in on first reading, so those two reads can write.
 * A run keeps a copy of the rates and table it was worked out with, and later questions about past
 * months are answered from stored runs and payslips. A run without a frequency counts as monthly
 * throughout.
 */
#include "app/payroll/payroll_service.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/rates.h"
#include "app/data/sql_bool.h"
#include "app/data/versions.h"
#include "app/payroll/payroll_json.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::payroll {

using data::Params;
using data::Row;
using data::Value;
using nlohmann::json;

namespace {

// The two overloads let the parameter lists below pass optional texts and optional numbers in the
// same way.
Value opt(const std::optional<std::string>& v) { return data::optionalValue(v); }
Value opt(const std::optional<std::int64_t>& v) { return data::optionalValue(v); }

// Text of nothing but white space counts as not given, so a form field left blank is stored as
// absent and not as empty text.
std::optional<std::string> trimmed(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = base::trimmed(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

bool payrollServiceBlank(const std::optional<std::string>& v) { return !trimmed(v); }

// Shared by the list and the single read. employeeFrom asks for these columns by name, so one it
// reads must also be named here.
const char* EMPLOYEE_COLUMNS =
    "id, employee_no, name, national_id, nssa_number, engaged_on, terminated_on, currency, basic_minor, "
    "pay_frequency, nssa_exempt, active, version, tin, date_of_birth, marital_status, blind, disabled, "
    "disabled_children, fds_status, first_name, middle_name, last_name, position";

// A null currency reads as USD and a null frequency as monthly. A null version reads as 1, which
// agrees with the COALESCE in saveEmployee's update.
Employee employeeFrom(const Row& r) {
  Employee e;
  e.id = r.text("id");
  e.employeeNo = r.optText("employee_no");
  e.name = r.text("name");
  e.nationalId = r.optText("national_id");
  e.nssaNumber = r.optText("nssa_number");
  e.engagedOn = r.optText("engaged_on");
  e.terminatedOn = r.optText("terminated_on");
  e.currency = r.optText("currency").value_or("USD");
  e.basicMinor = r.integer("basic_minor");
  e.payFrequency = r.optText("pay_frequency").value_or("monthly");
  e.nssaExempt = data::fromSqlBool(r.at("nssa_exempt"));
  e.active = data::fromSqlBool(r.at("active"));
  e.version = r.optInteger("version").value_or(1);
  EmployeeTarms t;
  t.tin = r.optText("tin");
  t.dateOfBirth = r.optText("date_of_birth");
  t.maritalStatus = r.optText("marital_status");
  t.blind = data::fromSqlBool(r.at("blind"));
  t.disabled = data::fromSqlBool(r.at("disabled"));
  t.disabledChildren = r.integer("disabled_children");
  t.fdsStatus = r.optText("fds_status");
  t.firstName = r.optText("first_name");
  t.middleName = r.optText("middle_name");
  t.lastName = r.optText("last_name");
  t.position = r.optText("position");
  // Set even when these columns are all empty. An employee read here and saved again therefore
  // writes them back, while one built without this part leaves them alone.
  e.tarms = t;
  return e;
}

// Throws at the first rule broken. The name is checked first because the other messages begin with
// it.
void checkEmployee(const Employee& e) {
  if (e.name.find_first_not_of(" \t\r\n") == std::string::npos) throw PayrollError("Give the employee's name.");
  if (!isPayFrequency(e.payFrequency)) {
    throw PayrollError(e.name + ": pay is monthly, fortnightly, weekly or daily.");
  }
  if (std::find(payrollCurrencies.begin(), payrollCurrencies.end(), e.currency) == payrollCurrencies.end()) {
    throw PayrollError(e.name + ": pay is in USD or ZWG.");
  }
  if (e.basicMinor < 0) throw PayrollError(e.name + ": basic pay is nil or more, in whole cents.");
  // Both dates may be missing; one that is given must be a real day. The pointers avoid copying
  // the two optionals.
  for (const auto* d : {&e.engagedOn, &e.terminatedOn}) {
    if (!payrollServiceBlank(*d) && !dayNumber(*trimmed(*d))) {
      throw PayrollError(e.name + ": " + *trimmed(*d) + " is not a date. Write it as YYYY-MM-DD.");
    }
  }
  if (e.tarms && !payrollServiceBlank(e.tarms->dateOfBirth) && !dayNumber(*trimmed(e.tarms->dateOfBirth))) {
    throw PayrollError(e.name + ": " + *trimmed(e.tarms->dateOfBirth) + " is not a date. Write it as YYYY-MM-DD.");
  }
  // Text comparison is enough here, as both dates have passed dayNumber above. Leaving on the day
  // of starting is allowed.
  if (!payrollServiceBlank(e.engagedOn) && !payrollServiceBlank(e.terminatedOn) && *trimmed(e.terminatedOn) < *trimmed(e.engagedOn)) {
    throw PayrollError(e.name + ": the leaving date is before the start.");
  }
}

// A null column keeps the default that PayrollRates starts with. The daily, weekly and fortnightly
// ceilings have no such fallback: they stay empty, which tells a ceiling that was never set from
// one of zero.
PayrollRates ratesFrom(const Row& r) {
  PayrollRates c;
  c.aidsLevyBp = r.optInteger("aids_levy_bp").value_or(c.aidsLevyBp);
  c.nssaEmployeeBp = r.optInteger("nssa_employee_bp").value_or(c.nssaEmployeeBp);
  c.nssaEmployerBp = r.optInteger("nssa_employer_bp").value_or(c.nssaEmployerBp);
  c.nssaCeilingMinor = r.optInteger("nssa_ceiling_minor").value_or(c.nssaCeilingMinor);
  c.nssaCeilingDailyMinor = r.optInteger("nssa_ceiling_daily_minor");
  c.nssaCeilingWeeklyMinor = r.optInteger("nssa_ceiling_weekly_minor");
  c.nssaCeilingFortnightlyMinor = r.optInteger("nssa_ceiling_fortnightly_minor");
  c.zimdefBp = r.optInteger("zimdef_bp").value_or(c.zimdefBp);
  c.medicalAidCreditBp = r.optInteger("medical_aid_credit_bp").value_or(c.medicalAidCreditBp);
  c.bonusExemptionMinor = r.optInteger("bonus_exemption_minor").value_or(c.bonusExemptionMinor);
  c.ratesConfirmedOn = r.optText("rates_confirmed_on");
  c.payeMethod = r.optText("paye_method").value_or("period");
  c.payeMethodYear = r.optInteger("paye_method_year");
  c.nssaSsrNumber = r.optText("nssa_ssr_number");
  c.nssaIndustryCode = r.optText("nssa_industry_code");
  c.wcifRateBp = r.optInteger("wcif_rate_bp");
  return c;
}

// The values are matched to PayrollRunSummary by position, so their order must follow its fields.
// A null status reads as draft.
PayrollRunSummary summaryFrom(const Row& r) {
  return {r.text("id"),           r.optText("pay_frequency").value_or("monthly"),
          r.text("period_start"), r.text("period_end"),
          r.text("currency"),     r.optText("status").value_or("draft"),
          r.optText("entry_id"),  r.optText("posted_at"),
          r.text("created_at")};
}

const char* RUN_COLUMNS =
    "id, pay_frequency, period_start, period_end, currency, status, entry_id, posted_at, created_at";

}  // namespace

// Takes the year from the first four characters and does not check the date, so callers pass one
// already known to be YYYY-MM-DD.
std::string yearStart(std::string_view date) { return std::string(date.substr(0, 4)) + "-01-01"; }
std::string yearEnd(std::string_view date) { return std::string(date.substr(0, 4)) + "-12-31"; }

std::vector<Employee> PayrollService::listEmployees(const std::string& businessId, bool includeInactive) {
  // The flag makes the second condition true for everybody when it is 1. Ordering by id after name
  // keeps people of the same name in a steady order.
  const std::string sql = std::string("SELECT ") + EMPLOYEE_COLUMNS +
                          " FROM employee WHERE business_id = ?1 AND (?2 = 1 OR active = 1) ORDER BY name, id";
  std::vector<Employee> out;
  for (const Row& r : db_.query(sql, {businessId, std::int64_t{includeInactive ? 1 : 0}})) {
    out.push_back(employeeFrom(r));
  }
  return out;
}

// The business is part of the question, so an id belonging to another business is answered as if
// it did not exist.
std::optional<Employee> PayrollService::employee(const std::string& businessId, const std::string& id) {
  const std::string sql = std::string("SELECT ") + EMPLOYEE_COLUMNS + " FROM employee WHERE business_id = ?1 AND id = ?2";
  auto r = db_.queryOne(sql, {businessId, id});
  if (!r) return std::nullopt;
  return employeeFrom(*r);
}

// Adds or updates an employee and returns the id. The name and dates are trimmed before the
// checks, so what was checked is what is stored.
std::string PayrollService::saveEmployee(const std::string& businessId, const Employee& given,
                                         const std::optional<std::string>& staffId) {
  Employee e = given;
  e.name = trimmed(e.name).value_or("");
  e.engagedOn = trimmed(e.engagedOn);
  e.terminatedOn = trimmed(e.terminatedOn);
  checkEmployee(e);
  // A person who has left is off the payroll, whatever the form said.
  if (e.terminatedOn) e.active = false;
  const std::string now = data::nowIso(db_);
  return db_.transaction([&](data::DbHandle& tx) {
    // A given id that names nobody yet is a new employee's.
    const std::string id = e.id.empty() ? data::newId() : e.id;
    // Asks by id alone, not by business. An id held elsewhere is thus found and refused here,
    // rather than taken for a new one and failing on the insert.
    const auto owner = e.id.empty() ? std::nullopt : tx.queryOne("SELECT business_id FROM employee WHERE id = ?1", {id});
    if (owner && owner->text("business_id") != businessId) throw PayrollError("No such employee.");
    if (owner) {
      // Compares the version the caller read with the stored one, within the same transaction as
      // the update, so that a change saved by somebody else in between is not silently
      // overwritten.
      data::checkVersion("employee", e.version, data::versionOf(tx, data::VersionedTable::Employee, id));
      // Raises the version by one, counting a null as 1, so the next save must come from a fresh
      // read. The business and the creation time are left as they are.
      tx.run("UPDATE employee SET employee_no = ?2, name = ?3, national_id = ?4, nssa_number = ?5, engaged_on = ?6, "
             "terminated_on = ?7, currency = ?8, basic_minor = ?9, nssa_exempt = ?10, active = ?11, "
             "pay_frequency = ?12, updated_at = ?13, updated_by = ?14, version = COALESCE(version, 1) + 1 "
             "WHERE id = ?1",
             {id, opt(e.employeeNo), e.name, opt(e.nationalId), opt(e.nssaNumber), opt(e.engagedOn),
              opt(e.terminatedOn), e.currency, e.basicMinor, data::toSqlBool(e.nssaExempt), data::toSqlBool(e.active),
              e.payFrequency, now, opt(staffId)});
    } else {
      // The same moment serves as creation and update time, which is why ?14 appears twice. A new
      // employee starts at version 1.
      tx.run("INSERT INTO employee (id, business_id, employee_no, name, national_id, nssa_number, engaged_on, "
             "terminated_on, currency, basic_minor, nssa_exempt, active, pay_frequency, created_at, updated_at, "
             "updated_by, version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?14, ?15, 1)",
             {id, businessId, opt(e.employeeNo), e.name, opt(e.nationalId), opt(e.nssaNumber), opt(e.engagedOn),
              opt(e.terminatedOn), e.currency, e.basicMinor, data::toSqlBool(e.nssaExempt), data::toSqlBool(e.active),
              e.payFrequency, now, opt(staffId)});
    }
    if (e.tarms) {
      const EmployeeTarms& t = *e.tarms;
      // Runs after either branch, when the row is sure to exist, and adds nothing to the version:
      // one save is one step. A negative number of disabled children is stored as zero.
      tx.run("UPDATE employee SET tin = ?2, date_of_birth = ?3, marital_status = ?4, blind = ?5, disabled = ?6, "
             "disabled_children = ?7, fds_status = ?8, first_name = ?9, middle_name = ?10, last_name = ?11, "
             "position = ?12 WHERE id = ?1",
             {id, opt(trimmed(t.tin)), opt(trimmed(t.dateOfBirth)), opt(trimmed(t.maritalStatus)),
              data::toSqlBool(t.blind), data::toSqlBool(t.disabled),
              std::max<std::int64_t>(0, t.disabledChildren), opt(trimmed(t.fdsStatus)), opt(trimmed(t.firstName)),
              opt(trimmed(t.middleName)), opt(trimmed(t.lastName)), opt(trimmed(t.position))});
    }
    return id;
  });
}

// Converts at the rate of the business for today, by the local date. Answers none when there is no
// such rate, and foreignRatesProblem then leaves out its worked figures.
std::optional<std::int64_t> PayrollService::fromUsdToday(const std::string& businessId, const std::string& currency,
                                                         std::int64_t usdMinor) {
  const std::string date = data::todayLocal(db_.clock());
  std::vector<data::FxRate> rates;
  // Newest first, with the creation time and then the row id settling rates that start on the same
  // day, so the order is definite.
  for (const Row& r : db_.query("SELECT * FROM fx_rate WHERE business_id = ?1 ORDER BY effective_from DESC, "
                                "created_at DESC, rowid DESC",
                                {businessId})) {
    rates.push_back(data::fxRateFromRow(r));
  }
  const auto rate = data::rateFor(rates, "USD", currency, date);
  if (!rate) return std::nullopt;
  return data::convertMinor(usdMinor, rate->rate);
}

// The first question about a business stores a row for it. OR IGNORE keeps a row that another
// connection may have added since the read.
PayrollRates PayrollService::config(const std::string& businessId) {
  if (auto r = db_.queryOne("SELECT * FROM payroll_config WHERE business_id = ?1", {businessId})) return ratesFrom(*r);
  db_.run("INSERT OR IGNORE INTO payroll_config (business_id) VALUES (?1)", {businessId});
  return defaultPayrollRates;
}

void PayrollService::saveConfig(const std::string& businessId, const PayrollRates& c,
                                const std::optional<std::string>& confirmedBy) {
  // The row is made sure of first, because the update would change nothing, and report nothing,
  // for a business without one.
  db_.transaction([&](data::DbHandle& tx) {
    tx.run("INSERT OR IGNORE INTO payroll_config (business_id) VALUES (?1)", {businessId});
    // The method "period" is stored as null, which ratesFrom turns back into "period". Saving
    // without a confirming person keeps the one already recorded, whereas the confirmation date is
    // replaced by what is given, even by none.
    tx.run("UPDATE payroll_config SET aids_levy_bp = ?2, nssa_employee_bp = ?3, nssa_employer_bp = ?4, "
           "nssa_ceiling_minor = ?5, zimdef_bp = ?6, medical_aid_credit_bp = ?7, bonus_exemption_minor = ?8, "
           "rates_confirmed_on = ?9, rates_confirmed_by = COALESCE(?10, rates_confirmed_by), "
           "nssa_ceiling_daily_minor = ?11, nssa_ceiling_weekly_minor = ?12, nssa_ceiling_fortnightly_minor = ?13, "
           "paye_method = ?14, paye_method_year = ?15, nssa_ssr_number = ?16, nssa_industry_code = ?17, "
           "wcif_rate_bp = ?18 WHERE business_id = ?1",
           {businessId, c.aidsLevyBp, c.nssaEmployeeBp, c.nssaEmployerBp, c.nssaCeilingMinor, c.zimdefBp,
            c.medicalAidCreditBp, c.bonusExemptionMinor, opt(c.ratesConfirmedOn), opt(confirmedBy),
            opt(c.nssaCeilingDailyMinor), opt(c.nssaCeilingWeeklyMinor), opt(c.nssaCeilingFortnightlyMinor),
            c.payeMethod == "period" ? data::null() : Value(c.payeMethod), opt(c.payeMethodYear),
            opt(trimmed(c.nssaSsrNumber)), opt(trimmed(c.nssaIndustryCode)), opt(c.wcifRateBp)});
  });
}

// Returns the tables of the business, each with its bands in order, after adding the shipped ones
// for pairs of currency and period it holds nothing for.
std::vector<PayeTable> PayrollService::payeTables(const std::string& businessId) {
  // Read once before any table is added. If two shipped tables share a pair but start on different
  // days, both are therefore saved; checking again after each save would leave the second out.
  std::set<std::pair<std::string, std::string>> held;
  for (const Row& r : db_.query("SELECT DISTINCT currency, period FROM paye_band WHERE business_id = ?1", {businessId})) {
    held.insert({r.text("currency"), r.text("period")});
  }
  for (const PayeTable& t : shippedPayeTables()) {
    // A pair the business keeps any table of is its own: the shipped one never comes back.
    if (!held.count({t.currency, t.period})) savePayeTable(businessId, t);
  }
  std::vector<PayeTable> out;
  for (const Row& r : db_.query("SELECT currency, period, effective_from, up_to_minor, rate_bp FROM paye_band "
                                "WHERE business_id = ?1 ORDER BY currency, period, effective_from, seq",
                                {businessId})) {
    const std::string currency = r.text("currency"), period = r.text("period"), from = r.text("effective_from");
    // Relies on the ORDER BY: bands of one table come one after another, so a change of currency,
    // period or start day begins the next table. Bands of 3 rows and then 4 give two tables.
    if (out.empty() || out.back().currency != currency || out.back().period != period ||
        out.back().effectiveFrom != from) {
      out.push_back({currency, period, from, {}});
    }
    out.back().bands.push_back({r.optInteger("up_to_minor"), r.integer("rate_bp")});
  }
  return out;
}

// Replaces one table whole, the one with the same currency, period and start day. Tables starting
// on other days remain, so past periods can still be worked out.
void PayrollService::savePayeTable(const std::string& businessId, const PayeTable& table) {
  db_.transaction([&](data::DbHandle& tx) {
    tx.run("DELETE FROM paye_band WHERE business_id = ?1 AND currency = ?2 AND period = ?3 AND effective_from = ?4",
           {businessId, table.currency, table.period, table.effectiveFrom});
    // The sequence number keeps the order the bands were given in, which payeTables sorts by when
    // it reads them back.
    std::int64_t seq = 0;
    for (const PayeBand& b : table.bands) {
      tx.run("INSERT INTO paye_band (id, business_id, currency, period, effective_from, seq, up_to_minor, rate_bp) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
             {data::newId(), businessId, table.currency, table.period, table.effectiveFrom, seq++, opt(b.upToMinor),
              b.rateBp});
    }
  });
}

// Latest period first, and the newest run first among those ending on the same day. Drafts are
// included.
std::vector<PayrollRunSummary> PayrollService::listRuns(const std::string& businessId, std::int64_t limit) {
  std::vector<PayrollRunSummary> out;
  for (const Row& r : db_.query(std::string("SELECT ") + RUN_COLUMNS +
                                    " FROM payroll_run WHERE business_id = ?1 "
                                    "ORDER BY period_end DESC, created_at DESC LIMIT ?2",
                                {businessId, limit})) {
    out.push_back(summaryFrom(r));
  }
  return out;
}

// Stores a run with its payslips and returns the new id. When a run is posted, postPayrollRun
// calls this on its transaction's handle, so the journal entry is kept or undone together with the
// rows written here.
std::string PayrollService::saveRun(const NewRun& run) {
  const std::string id = data::newId();
  const std::string now = data::nowIso(db_);
  // Kept as JSON so that the run still shows what it was worked out with after rates or tables
  // change. methodsUsedIn reads the PAYE method from it, so the names "config" and "payeMethod"
  // must stay.
  const std::string configJson = json{{"config", ratesJson(run.config)}, {"table", run.table ? tableJson(*run.table) : json(nullptr)}}.dump();
  db_.transaction([&](data::DbHandle& tx) {
    // An entry id decides both the status and the posting time: with one the run is posted now,
    // without one it is a draft with no posting time.
    tx.run("INSERT INTO payroll_run (id, business_id, period_start, period_end, currency, status, entry_id, "
           "config_json, created_at, created_by, posted_at, pay_frequency) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
           {id, run.businessId, run.periodStart, run.periodEnd, run.currency,
            std::string(run.entryId ? "posted" : "draft"), opt(run.entryId), configJson, now, opt(run.staffId),
            run.entryId ? Value(now) : data::null(), run.frequency});
    for (const RunSlip& rs : run.slips) {
      const Payslip& s = rs.slip;
      // The employee's name is copied onto the payslip, so a later change of name does not alter a
      // payslip already made.
      tx.run("INSERT INTO payslip (id, run_id, employee_id, employee_name, basic_minor, allowances_minor, "
             "bonus_minor, benefits_minor, gross_minor, nssa_employee_minor, pension_minor, taxable_minor, "
             "tax_before_credits_minor, credits_minor, aids_levy_minor, paye_minor, medical_aid_minor, "
             "other_deductions_minor, net_pay_minor, nssa_employer_minor, zimdef_minor, overtime_minor, days_worked) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
             "?22, ?23)",
             {data::newId(), id, rs.employeeId, s.employeeName, s.basicMinor, s.allowancesMinor, s.bonusMinor,
              s.benefitsMinor, s.grossMinor, s.nssaEmployeeMinor, s.pensionMinor, s.taxableMinor,
              s.taxBeforeCreditsMinor, s.creditsMinor, s.aidsLevyMinor, s.payeMinor, s.medicalAidMinor,
              s.otherDeductionsMinor, s.netPayMinor, s.nssaEmployerMinor, s.zimdefMinor, s.overtimeMinor,
              opt(rs.daysWorked)});
    }
  });
  return id;
}

std::vector<PayslipRow> PayrollService::payslipsFor(const std::string& runId) {
  std::vector<PayslipRow> out;
  // The period is stored with the run and not with each payslip, hence the join.
  for (const Row& r : db_.query("SELECT p.*, r.period_start, r.period_end FROM payslip p "
                                "JOIN payroll_run r ON r.id = p.run_id WHERE p.run_id = ?1 "
                                "ORDER BY p.employee_name, p.id",
                                {runId})) {
    PayslipRow row;
    row.id = r.text("id");
    row.runId = r.text("run_id");
    row.employeeId = r.text("employee_id");
    // A reference into the row being built, so it must not be used after the row is moved into the
    // list.
    Payslip& s = row.stored.slip;
    s.employeeName = r.text("employee_name");
    s.periodStart = r.text("period_start");
    s.periodEnd = r.text("period_end");
    s.basicMinor = r.integer("basic_minor");
    s.overtimeMinor = r.integer("overtime_minor");
    s.allowancesMinor = r.integer("allowances_minor");
    s.bonusMinor = r.integer("bonus_minor");
    s.benefitsMinor = r.integer("benefits_minor");
    s.grossMinor = r.integer("gross_minor");
    // Not stored but worked out again: gross 120000 with benefits of 20000 is 100000 in cash.
    s.cashGrossMinor = s.grossMinor - s.benefitsMinor;
    s.nssaEmployeeMinor = r.integer("nssa_employee_minor");
    s.pensionMinor = r.integer("pension_minor");
    s.taxableMinor = r.integer("taxable_minor");
    s.taxBeforeCreditsMinor = r.integer("tax_before_credits_minor");
    s.creditsMinor = r.integer("credits_minor");
    s.aidsLevyMinor = r.integer("aids_levy_minor");
    s.payeMinor = r.integer("paye_minor");
    // PAYE includes the levy, so the tax alone is the difference: PAYE of 10300 with a levy of 300
    // leaves 10000.
    s.taxAfterCreditsMinor = s.payeMinor - s.aidsLevyMinor;
    s.medicalAidMinor = r.integer("medical_aid_minor");
    s.otherDeductionsMinor = r.integer("other_deductions_minor");
    s.netPayMinor = r.integer("net_pay_minor");
    s.nssaEmployerMinor = r.integer("nssa_employer_minor");
    s.zimdefMinor = r.integer("zimdef_minor");
    // Needs the cash gross set above. Cash of 100000 with NSSA of 4500 and ZIMDEF of 1000 costs
    // the employer 105500.
    s.employerCostMinor = s.cashGrossMinor + s.nssaEmployerMinor + s.zimdefMinor;
    row.stored.employeeId = row.employeeId;
    row.stored.daysWorked = r.optInteger("days_worked");
    out.push_back(std::move(row));
  }
  return out;
}

// The status is not looked at, so a draft for the period counts too. Periods with the same end but
// another start also match.
bool PayrollService::runExistsFor(const std::string& businessId, const std::string& periodEnd,
                                  const std::string& frequency) {
  return db_.queryOne("SELECT 1 FROM payroll_run WHERE business_id = ?1 AND period_end = ?2 "
                      "AND COALESCE(pay_frequency, 'monthly') = ?3",
                      {businessId, periodEnd, frequency})
      .has_value();
}

std::optional<PayrollRunSummary> PayrollService::runOverlapping(const std::string& businessId, const std::string& start,
                                                                const std::string& end, const std::string& frequency) {
  // Two periods share a day when each starts no later than the other ends. A stored 1st to 14th
  // meets one from the 14th to the 27th, but not one from the 15th to the 28th. The earliest
  // ending run is given if several do.
  auto r = db_.queryOne(std::string("SELECT ") + RUN_COLUMNS +
                            " FROM payroll_run WHERE business_id = ?1 AND COALESCE(pay_frequency, 'monthly') = ?4 "
                            "AND period_start <= ?3 AND period_end >= ?2 ORDER BY period_end LIMIT 1",
                        {businessId, start, end, frequency});
  if (!r) return std::nullopt;
  return summaryFrom(*r);
}

// Counts by the day the run's period ends, with both `from` and `to` included. Drafts and other
// frequencies are left out.
std::int64_t PayrollService::monthlySlipsIn(const std::string& employeeId, const std::string& from,
                                            const std::string& to) {
  auto r = db_.queryOne("SELECT COUNT(*) AS n FROM payslip p JOIN payroll_run r ON r.id = p.run_id "
                        "WHERE p.employee_id = ?1 AND r.status = 'posted' AND COALESCE(r.pay_frequency, 'monthly') = "
                        "'monthly' AND r.period_end >= ?2 AND r.period_end <= ?3",
                        {employeeId, from, to});
  return r ? r->integer("n") : 0;
}

// Gives the PAYE methods of the posted monthly runs in the range, both ends included. The set
// drops repeats and puts them in alphabetical order.
std::vector<std::string> PayrollService::methodsUsedIn(const std::string& businessId, const std::string& from,
                                                       const std::string& to) {
  std::set<std::string> methods;
  for (const Row& r : db_.query("SELECT config_json FROM payroll_run WHERE business_id = ?1 AND status = 'posted' "
                                "AND COALESCE(pay_frequency, 'monthly') = 'monthly' AND period_end >= ?2 "
                                "AND period_end <= ?3",
                                {businessId, from, to})) {
    // Stands for runs whose stored rates cannot be read or do not name a method, so each run adds
    // exactly one name.
    std::string method = "period";
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // object and so falls through to the default.
    const json stored = json::parse(r.text("config_json"), nullptr, false);
    if (stored.is_object() && stored.contains("config") && stored["config"].is_object()) {
      // A missing name gives null, and a value of another type is passed over, so only text
      // replaces the default.
      const json& m = stored["config"].value("payeMethod", json(nullptr));
      if (m.is_string()) method = m.get<std::string>();
    }
    methods.insert(method);
  }
  return {methods.begin(), methods.end()};
}

// Sums one employee's posted monthly payslips with a period end from `from` up to, but not
// including, `before`. Passing the start of the period being paid keeps that period out.
YearToDate PayrollService::yearToDate(const std::string& employeeId, const std::string& from,
                                      const std::string& before, std::int64_t bonusExemptionMinor) {
  // The sums fall back to zero because SUM over no rows is null. An employee without payslips thus
  // gets a count and totals of zero.
  auto r = db_.queryOne(
      "SELECT COUNT(*) AS n, COALESCE(SUM(p.taxable_minor), 0) AS taxable, "
      "COALESCE(SUM(p.overtime_minor), 0) AS overtime, COALESCE(SUM(p.bonus_minor), 0) AS bonus, "
      "COALESCE(SUM(p.credits_minor), 0) AS credits, COALESCE(SUM(p.paye_minor), 0) AS paye "
      "FROM payslip p JOIN payroll_run r ON r.id = p.run_id WHERE p.employee_id = ?1 AND r.status = 'posted' "
      "AND COALESCE(r.pay_frequency, 'monthly') = 'monthly' AND r.period_end >= ?2 AND r.period_end < ?3",
      {employeeId, from, before});
  YearToDate y;
  if (!r) return y;
  y.slips = r->integer("n");
  y.bonusMinor = r->integer("bonus");
  // The bonus counts only above the exemption: overtime 5000, bonuses 90000 and an exemption of
  // 70000 give 25000. Bonuses within the exemption add nothing, and the floor stops the unused
  // part from lowering the overtime.
  y.irregularMinor = r->integer("overtime") + std::max<std::int64_t>(0, y.bonusMinor - bonusExemptionMinor);
  // The rest of the taxable pay: 300000 less 25000 is 275000. bonusMinor keeps the whole bonus,
  // exempt part included.
  y.regularMinor = r->integer("taxable") - y.irregularMinor;
  y.creditsMinor = r->integer("credits");
  y.payeMinor = r->integer("paye");
  return y;
}

// Groups the posted payslips of a whole business, one row for each employee, frequency and month,
// so that a run needs one query instead of one for each employee.
std::vector<MonthOfPay> PayrollService::payByMonth(const std::string& businessId, const std::string& from,
                                                   const std::string& before) {
  std::vector<MonthOfPay> out;
  // The month comes from the sixth and seventh characters of the period end. The year is not part
  // of the group, so the range must stay within one year, as previewPayroll's does by starting at
  // yearStart. Four weekly payslips ending in the same month become one row with a count of 4.
  for (const Row& r : db_.query(
           "SELECT p.employee_id, COALESCE(r.pay_frequency, 'monthly') AS frequency, "
           "CAST(substr(r.period_end, 6, 2) AS INTEGER) AS month, COUNT(*) AS n, "
           "SUM(p.taxable_minor) AS taxable, SUM(p.overtime_minor) AS overtime, SUM(p.bonus_minor) AS bonus, "
           "SUM(p.credits_minor) AS credits, SUM(p.paye_minor) AS paye "
           "FROM payroll_run r JOIN payslip p ON p.run_id = r.id "
           "WHERE r.business_id = ?1 AND r.status = 'posted' AND r.period_end >= ?2 AND r.period_end < ?3 "
           "GROUP BY p.employee_id, frequency, month",
           {businessId, from, before})) {
    // Filled by position, so this order must follow the fields of MonthOfPay.
    out.push_back({r.text("employee_id"), r.text("frequency"), r.integer("month"), r.integer("n"),
                   r.integer("taxable"), r.integer("overtime"), r.integer("bonus"), r.integer("credits"),
                   r.integer("paye")});
  }
  return out;
}

namespace {
const char* OPENING_COLUMNS =
    "employee_id, year, through_month, gross_minor, overtime_minor, bonus_minor, nssa_minor, pension_minor, "
    "credits_minor, paye_minor";
// The figures go in by position and most are plain integers, so a changed order would swap amounts
// without a compile error. The employee id is read separately by openingsOf, which needs it as the
// key.
PayrollOpening openingFrom(const Row& r) {
  return {r.integer("year"),          r.integer("through_month"), r.integer("gross_minor"),
          r.integer("overtime_minor"), r.integer("bonus_minor"),  r.integer("nssa_minor"),
          r.integer("pension_minor"), r.integer("credits_minor"), r.integer("paye_minor")};
}
}  // namespace

// None means no opening was entered for that year, which is different from one whose figures are
// zero.
std::optional<PayrollOpening> PayrollService::opening(const std::string& employeeId, std::int64_t year) {
  auto r = db_.queryOne(std::string("SELECT ") + OPENING_COLUMNS +
                            " FROM payroll_opening WHERE employee_id = ?1 AND year = ?2",
                        {employeeId, year});
  if (!r) return std::nullopt;
  return openingFrom(*r);
}

// An employee without an opening is simply absent from the map, which earlierPayOf takes as
// nothing to add.
std::map<std::string, PayrollOpening> PayrollService::openingsOf(const std::string& businessId, std::int64_t year) {
  std::map<std::string, PayrollOpening> out;
  for (const Row& r : db_.query(std::string("SELECT ") + OPENING_COLUMNS +
                                    " FROM payroll_opening WHERE business_id = ?1 AND year = ?2",
                                {businessId, year})) {
    out.emplace(r.text("employee_id"), openingFrom(r));
  }
  return out;
}

// Replaces the opening of one employee for one year, or removes it when none is given. Other years
// are not touched.
void PayrollService::saveOpening(const std::string& businessId, const std::string& employeeId, std::int64_t year,
                                 const std::optional<PayrollOpening>& f, const std::optional<std::string>& staffId) {
  db_.transaction([&](data::DbHandle& tx) {
    // Deleting first leaves at most the one row added below, and within the transaction a failed
    // insert brings the old opening back.
    tx.run("DELETE FROM payroll_opening WHERE employee_id = ?1 AND year = ?2", {employeeId, year});
    // Leaves the lambda, not the transaction undone: the deletion is kept.
    if (!f) return;
    // The year is the one asked for, not the one inside the record, so the row inserted is for the
    // same year as the one deleted.
    tx.run("INSERT INTO payroll_opening (id, business_id, employee_id, year, through_month, gross_minor, "
           "overtime_minor, bonus_minor, nssa_minor, pension_minor, credits_minor, paye_minor, entered_at, entered_by) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
           {data::newId(), businessId, employeeId, year, f->throughMonth, f->grossMinor, f->overtimeMinor,
            f->bonusMinor, f->nssaMinor, f->pensionMinor, f->creditsMinor, f->payeMinor, data::nowIso(db_),
            opt(staffId)});
  });
}

}  // namespace kestro::payroll
