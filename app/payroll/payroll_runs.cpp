/*
 * Works out the payslips of a pay period and posts the result to the books. A preview gathers the
 * rates, the PAYE tables, the employees and the year's earlier pay, then goes through the lines
 * one by one, noting problems as it goes instead of stopping at the first. Posting makes that
 * preview afresh, turns its problems into one refusal, and writes the journal, the run and its
 * payslips in a single transaction. Stored runs are checked both before that transaction and
 * inside it. Amounts are whole minor units (cents).
 */
#include "app/payroll/payroll_runs.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/books/accounting_service.h"
#include "app/books/posting_rules.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "base/text.h"

namespace kestro::payroll {

namespace {

// The preview and the posting answer with the same sentence when dayNumber cannot read one of the
// dates.
constexpr const char* PERIOD_AS_DATES = "Give the period as two dates, YYYY-MM-DD.";

std::string alreadyRunSentence(const RunRequest& r) {
  return "A " + r.frequency + " payroll has already been run for the period ending " + r.periodEnd +
         ". Running it again would pay everybody a second time.";
}

std::string overlapSentence(const std::string& frequency, const PayrollRunSummary& run) {
  return "A " + frequency + " payroll already covers " + run.periodStart + " to " + run.periodEnd + ".";
}

// Why the period may not be posted because of runs already stored: the same period end of the
// frequency, else a period sharing a day with it.
std::optional<std::string> refusalForStoredRuns(PayrollService& payroll, const RunRequest& r) {
  // Asked first, since a run with this very period end may also come back from runOverlapping, and
  // it calls for the sentence about paying twice. Runs of another frequency count in neither
  // question.
  if (payroll.runExistsFor(r.businessId, r.periodEnd, r.frequency)) return alreadyRunSentence(r);
  if (auto other = payroll.runOverlapping(r.businessId, r.periodStart, r.periodEnd, r.frequency)) {
    // Outside a transaction the same period may have been posted between the two reads.
    return other->periodEnd == r.periodEnd ? alreadyRunSentence(r) : overlapSentence(r.frequency, *other);
  }
  return std::nullopt;
}

// What the year before the run holds for one employee: the opening (when it covers months
// before the run's) and the months of posted payslips after it.
struct EarlierPay {
  std::optional<PayrollOpening> opening;
  YearToDate monthly;             // monthly payslips after the opening's months
  std::int64_t bonusMinor = 0;    // bonuses of payslips of any frequency after those months
};

// With an opening through month 4 and a run in month 7, the opening stands for months 1 to 4 and
// the payslips of months 5 and 6 are added to it. An opening through month 7 or later is left
// aside, as it would take in the month being paid.
EarlierPay earlierPayOf(const std::string& employeeId, std::int64_t month,
                        const std::map<std::string, PayrollOpening>& openings,
                        const std::map<std::string, std::vector<const MonthOfPay*>>& months) {
  EarlierPay out;
  if (auto it = openings.find(employeeId); it != openings.end() && it->second.throughMonth < month) {
    out.opening = it->second;
  }
  // Zero lets months 1 to 12 through when no opening is used; otherwise the months it covers are
  // skipped below, so their pay is not counted twice.
  const std::int64_t after = out.opening ? out.opening->throughMonth : 0;
  if (auto it = months.find(employeeId); it != months.end()) {
    for (const MonthOfPay* m : it->second) {
      if (m->month <= after) continue;
      // Added before the frequency test: the year's bonus exemption is shared by payslips of any
      // frequency, while the year-to-date figures below take monthly ones alone.
      out.bonusMinor += m->bonusMinor;
      if (m->frequency != "monthly") continue;
      out.monthly.slips += m->slips;
      out.monthly.regularMinor += m->taxableMinor;  // made regular below, once the bonuses are known
      // Overtime only at this point. The taxed part of the bonuses joins it in previewPayroll,
      // where the exemption is known.
      out.monthly.irregularMinor += m->overtimeMinor;
      out.monthly.bonusMinor += m->bonusMinor;
      out.monthly.creditsMinor += m->creditsMinor;
      out.monthly.payeMinor += m->payeMinor;
    }
  }
  return out;
}

// Changes an ASCII small letter at the front and nothing else: "weekly" becomes "Weekly", and
// empty text comes back as it is.
std::string capitalised(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// The authorities set the NSSA ceiling and the tax-free bonus in US dollars. Books kept in
// another currency cannot use them as they stand: nobody is paid until both are confirmed in it.
std::optional<std::string> foreignRatesProblem(PayrollService& payroll, const RunRequest& req,
                                               const PayrollRates& rates) {
  if (req.currency.empty() || req.currency == "USD") return std::nullopt;
  // A confirmation date is not enough. Both figures must also differ from the defaults, because
  // one left at its default is still taken to be the dollar figure.
  const bool confirmed = rates.ratesConfirmedOn.has_value() &&
                         rates.nssaCeilingMinor != defaultPayrollRates.nssaCeilingMinor &&
                         rates.bonusExemptionMinor != defaultPayrollRates.bonusExemptionMinor;
  if (confirmed) return std::nullopt;
  std::string sentence = "The books are kept in " + req.currency +
                         ", but the NSSA ceiling and the tax-free bonus are set in US dollars. Confirm the NSSA "
                         "ceiling for a month and the bonus free of tax, for the year, in " + req.currency +
                         " under Tax Setup, Payroll rates, before anybody is paid.";
  const auto ceiling = payroll.fromUsdToday(req.businessId, req.currency, defaultPayrollRates.nssaCeilingMinor);
  const auto bonus = payroll.fromUsdToday(req.businessId, req.currency, defaultPayrollRates.bonusExemptionMinor);
  // The worked figures are an aid to the user and need both conversions. Without a rate for today
  // the refusal stands on its own.
  if (ceiling && bonus) {
    sentence += " At today's rate, the authority's " + data::formatMoney(defaultPayrollRates.nssaCeilingMinor, "USD") +
                " ceiling is " + data::formatMoney(*ceiling, req.currency) + " and its " +
                data::formatMoney(defaultPayrollRates.bonusExemptionMinor, "USD") + " bonus is " +
                data::formatMoney(*bonus, req.currency) + ".";
  }
  return sentence;
}

}  // namespace

// Asking for a preview can write: config and payeTables store a business's first rates and tables
// when it has none. The early returns hand back what was found so far, with no slips, totals or
// dues, so a caller must look at the table and the problems first.
PayrollPreview previewPayroll(PayrollService& payroll, const RunRequest& req) {
  PayrollPreview p;
  p.config = payroll.config(req.businessId);
  if (auto unconfirmed = foreignRatesProblem(payroll, req, p.config)) p.problems.push_back(*unconfirmed);
  p.alreadyRun = payroll.runExistsFor(req.businessId, req.periodEnd, req.frequency);
  if (!isPayFrequency(req.frequency)) p.problems.push_back("A payroll is run monthly, fortnightly, weekly or daily.");
  const auto startDay = dayNumber(req.periodStart);
  const auto endDay = dayNumber(req.periodEnd);
  std::optional<std::int64_t> periodDays;
  if (!startDay || !endDay) {
    p.problems.push_back(PERIOD_AS_DATES);
  } else if (*endDay - *startDay + 1 < 1) {
    p.problems.push_back("The period ends before it starts.");
  } else {
    // Both end days count, so the 1st to the 14th is 14 days and a period of a single day is 1. It
    // stays empty for an unreadable or reversed period, which turns off the check on days worked.
    periodDays = *endDay - *startDay + 1;
  }
  if (!endDay) return p;  // no table can be chosen for a period that ends on no day
  const std::vector<PayeTable> tables = payroll.payeTables(req.businessId);
  p.table = payeTableFor(tables, req.currency, req.frequency, req.periodEnd);
  if (!p.table) return p;

  // The fixed positions hold because dayNumber has already accepted periodEnd as a date. The run
  // belongs to the year and month in which its period ends.
  const std::int64_t year = std::stoll(req.periodEnd.substr(0, 4));
  const std::int64_t month = std::stoll(req.periodEnd.substr(5, 2));
  const std::string& method = p.config.payeMethod;
  // The year-to-date methods apply to monthly runs alone; other frequencies keep the plain tax of
  // their own period table.
  bool ytdWorking = (method == "averaging" || method == "forecasting") && req.frequency == "monthly";
  std::optional<PayeTable> annual;
  if (ytdWorking) {
    annual = payeTableFor(tables, req.currency, ANNUAL, req.periodEnd);
    if (!annual) {
      p.problems.push_back("There is no annual PAYE table in " + req.currency + ", which the " + method +
                           " method needs.");
      // Payslips are still worked out by the period table so that the user sees figures, while the
      // problem just added stops the posting.
      ytdWorking = false;
    }
  }

  std::map<std::string, Employee> active;
  for (Employee& e : payroll.listEmployees(req.businessId)) active.emplace(e.id, std::move(e));
  // The year's earlier pay of every employee in two reads, whatever the size of the run.
  const std::vector<MonthOfPay> earlier = payroll.payByMonth(req.businessId, yearStart(req.periodEnd), req.periodStart);
  // Holds pointers into `earlier`, which must stay alive and unchanged until the last line is
  // done.
  std::map<std::string, std::vector<const MonthOfPay*>> byEmployee;
  for (const MonthOfPay& m : earlier) byEmployee[m.employeeId].push_back(&m);
  const std::map<std::string, PayrollOpening> openings = payroll.openingsOf(req.businessId, year);
  const std::int64_t exemption = p.config.bonusExemptionMinor;

  std::set<std::string> seen;
  for (const PayrollRunLine& line : req.lines) {
    auto found = active.find(line.employeeId);
    // A line for an employee who is not in the list, or who is paid at another frequency, is
    // passed over without a problem.
    if (found == active.end() || found->second.payFrequency != req.frequency) continue;
    const Employee& e = found->second;
    // The first line of an employee is kept and a later one is refused, so nobody gets two
    // payslips from one run.
    if (!seen.insert(e.id).second) {
      p.problems.push_back(e.name + " is on this run twice.");
      continue;
    }
    if (line.badAmount) {
      p.problems.push_back(e.name + ": every amount is nil or more, in whole cents.");
      continue;
    }
    std::int64_t basic = e.basicMinor;
    std::int64_t units = 1;
    std::optional<std::int64_t> days;
    // Daily staff are paid basic times days: 2500 a day for 20 days gives a basic of 50000 and 20
    // units. No days, or zero, leaves the employee off the run. Other frequencies keep the stored
    // basic and one unit.
    if (req.frequency == "daily") {
      days = line.daysWorked.value_or(0);
      if (*days <= 0) continue;
      // The payslip is still made, so that the preview can show it beside the problem.
      if (periodDays && *days > *periodDays) {
        p.problems.push_back(e.name + " is down for " + std::to_string(*days) + " days in a period of " +
                             std::to_string(*periodDays) + ".");
      }
      basic = e.basicMinor * *days;
      units = *days;
    }
    PayInputs in;
    in.employeeName = e.name;
    in.periodStart = req.periodStart;
    in.periodEnd = req.periodEnd;
    in.basicMinor = basic;
    in.overtimeMinor = line.overtimeMinor;
    in.allowancesMinor = line.allowancesMinor;
    in.bonusMinor = line.bonusMinor;
    in.benefitsMinor = line.benefitsMinor;
    in.pensionMinor = line.pensionMinor;
    in.medicalAidMinor = line.medicalAidMinor;
    in.otherDeductionsMinor = line.otherDeductionsMinor;
    in.elderlyCreditMinor = line.elderlyCreditMinor;
    in.disabledCreditMinor = line.disabledCreditMinor;
    in.nssaExempt = e.nssaExempt;
    in.periodUnits = units;

    // The bonus exemption is the year's: this payslip gets what earlier bonuses left of it.
    const EarlierPay before = earlierPayOf(e.id, month, openings, byEmployee);
    const std::int64_t openingBonus = before.opening ? before.opening->bonusMinor : 0;
    PayrollRates slipRates = p.config;
    // With an exemption of 70000, an opening bonus of 30000 and later bonuses of 20000, this
    // payslip has 20000 left. Once earlier bonuses have used it up the floor of zero applies. The
    // change is made on a copy, so the next employee starts from the full exemption.
    slipRates.bonusExemptionMinor = std::max<std::int64_t>(0, exemption - openingBonus - before.bonusMinor);
    Payslip slip = computePayslip(in, *p.table, slipRates);

    if (ytdWorking) {
      const FdsFacts facts{e.tarms ? e.tarms->fdsStatus : std::nullopt, e.engagedOn, e.terminatedOn};
      if (isFdsEmployee(facts, year)) {
        // Payslips' irregular pay counts their bonuses less what the opening left of the exemption.
        YearToDate own = before.monthly;
        // Following the same figures, the opening leaves 40000 for the payslips. If their bonuses
        // are 50000, then 10000 is taxed and counts as irregular pay beside the overtime.
        const std::int64_t exemptionForSlips = std::max<std::int64_t>(0, exemption - openingBonus);
        own.irregularMinor += std::max<std::int64_t>(0, own.bonusMinor - exemptionForSlips);
        // regularMinor has held the whole taxable pay until now, so this must come after the
        // irregular part is complete. Taxable pay of 300000 with 15000 irregular leaves 285000
        // regular.
        own.regularMinor -= own.irregularMinor;
        const std::optional<YearToDate> fromOpening =
            before.opening ? std::optional(openingYearToDate(*before.opening, exemption)) : std::nullopt;
        // The opening's months are added after the split, since openingYearToDate is given the
        // full exemption and makes its own.
        const YearToDate ytd = addYearToDate(own, fromOpening);
        if (auto notice = missingMonthsNotice(e.name, monthsMissingBefore(month, own.slips, before.opening), year,
                                              method)) {
          p.notices.push_back(*notice);
        }
        // Splits this month's taxable pay in two parts that add up to it again: overtime with the
        // taxed bonus, and the rest.
        const std::int64_t irregularThisMonth = slip.overtimeMinor + slip.bonusTaxableMinor;
        const std::int64_t regularThisMonth = slip.taxableMinor - irregularThisMonth;
        FdsInput fi;
        fi.method = method;
        fi.monthsWorked = month;
        // The month being paid is counted as still to come: a run in month 3 has 10 months left,
        // and one in month 12 has 1.
        fi.monthsLeft = 12 - month + 1;
        // The pay to date includes this month, whereas the credits and PAYE passed below stop at
        // the month before. Mixing the two would count a month twice or miss it.
        fi.regularToDateMinor = ytd.regularMinor + regularThisMonth;
        fi.regularThisMonthMinor = regularThisMonth;
        fi.irregularToDateMinor = ytd.irregularMinor + irregularThisMonth;
        fi.creditsToPreviousMinor = ytd.creditsMinor;
        fi.creditsThisMonthMinor = slip.creditsMinor;
        fi.payeToPreviousMinor = ytd.payeMinor;
        fi.annualBands = annual->bands;
        fi.aidsLevyBp = p.config.aidsLevyBp;
        const FdsPaye paye = fdsPaye(fi);
        slip = applyFdsPaye(slip, std::nullopt, paye.taxAfterCreditsMinor, paye.aidsLevyMinor);
      } else {
        // The levy rate is in basis points, so with a rate of 300 a tax of 12350 gives 370.5,
        // rounded up to 371. The product is made in the Wide type before the division.
        const std::int64_t levy =
            divRoundHalfUp(static_cast<Wide>(slip.taxBeforeCreditsMinor) * p.config.aidsLevyBp, 10000);
        // For an employee to whom isFdsEmployee says no, the tax before credits is handed over as
        // the tax after them, so credits do not lower it.
        slip = applyFdsPaye(slip, 0, slip.taxBeforeCreditsMinor, levy);
      }
    }
    if (slip.netPayMinor < 0) p.problems.push_back(e.name + "'s deductions come to more than their pay.");
    p.slips.push_back({e.id, std::move(slip), days});
  }

  std::vector<Payslip> slips;
  slips.reserve(p.slips.size());
  for (const PreviewSlip& s : p.slips) slips.push_back(s.slip);
  p.totals = payrollTotals(slips);
  p.due = payrollDues(p.totals, req.periodEnd);
  return p;
}

// Without a pay date, today is held within the period: a day after the end becomes the end, and a
// day before the start becomes the start. Comparing as text works because YYYY-MM-DD sorts in date
// order.
PayDay payDayOf(const RunRequest& req, const std::string& today) {
  if (!req.payDate || base::trim(*req.payDate).empty()) {
    std::string day = std::min(today, req.periodEnd);
    return {std::max(day, req.periodStart), std::nullopt};
  }
  const std::string day = base::trimmed(*req.payDate);
  if (!data::isCalendarDate(day)) return {"", "Give the day the wages are paid."};
  // Both end days of the period are allowed.
  if (day < req.periodStart || day > req.periodEnd) {
    return {"", "The wages are paid within the period, from " + data::formatDate(req.periodStart) + " to " +
                    data::formatDate(req.periodEnd) + ". Choose a pay date between them."};
  }
  return {day, std::nullopt};
}

PostedRun postPayrollRun(data::DbHandle& db, const RunRequest& req, const std::optional<std::string>& branchId,
                         const std::optional<std::string>& staffId) {
  PostedRun out;
  PayrollPreview p;
  {
    PayrollService payroll(db);
    p = previewPayroll(payroll, req);
    // Looked at before the table: an unreadable end date also leaves the preview without one, and
    // the user would be told to set up PAYE bands instead of correcting the date.
    if (!dayNumber(req.periodStart) || !dayNumber(req.periodEnd)) {
      out.error = PERIOD_AS_DATES;  // no table is looked for without a period
      return out;
    }
    if (!p.table) {
      out.error = "There are no " + req.frequency + " PAYE bands in " + req.currency + " for this period. Set them up first.";
      return out;
    }
    if (p.alreadyRun) {
      out.error = alreadyRunSentence(req);
      return out;
    }
    if (auto refusal = refusalForStoredRuns(payroll, req)) {
      out.error = refusal;
      return out;
    }
  }
  if (!p.problems.empty()) {
    std::string joined;
    for (const std::string& s : p.problems) joined += (joined.empty() ? "" : " ") + s;
    out.error = joined;
    return out;
  }
  if (p.slips.empty()) {
    out.error = "No employees were included.";
    return out;
  }
  // The journal takes pension, medical aid and other deductions as one figure, while PAYE and the
  // employee's NSSA keep their own.
  std::int64_t withheld = 0;
  for (const PreviewSlip& s : p.slips) {
    withheld += s.slip.pensionMinor + s.slip.medicalAidMinor + s.slip.otherDeductionsMinor;
  }
  const std::string memo = (req.frequency == "monthly" ? std::string("Payroll") : capitalised(req.frequency) + " payroll") +
                           " for " + req.periodStart + " to " + req.periodEnd + ", " +
                           std::to_string(p.slips.size()) + " employees";
  const PayDay payDay = payDayOf(req, data::todayLocal(db.clock()));
  if (payDay.error) {
    out.error = payDay.error;
    return out;
  }
  books::PayrollInput journal;
  journal.date = payDay.date;
  journal.branchId = branchId;
  journal.memo = memo;
  // Cash gross leaves out benefits, which are not paid in money.
  journal.grossMinor = p.totals.cashGrossMinor;
  journal.nssaEmployerMinor = p.totals.nssaEmployerMinor;
  journal.zimdefMinor = p.totals.zimdefMinor;
  journal.payeMinor = p.totals.payeMinor;
  journal.nssaEmployeeMinor = p.totals.nssaEmployeeMinor;
  journal.otherDeductionsMinor = withheld;
  journal.netPayMinor = p.totals.netPayMinor;
  try {
    db.transaction([&](data::DbHandle& tx) {
      // Built on the transaction's handle, so that its reads and writes belong to the transaction.
      // The exception thrown below undoes all of it.
      PayrollService payroll(tx);
      // Asked again here: another post of the same period may have committed since the preview.
      if (auto refusal = refusalForStoredRuns(payroll, req)) throw PayrollError(*refusal);
      books::AccountingService accounting(tx);
      // The entry comes first because the run stores its id, which is also what makes saveRun mark
      // the run as posted.
      out.entryId = accounting.post(books::payrollJournal(journal), req.businessId, staffId);
      NewRun run;
      run.businessId = req.businessId;
      run.frequency = req.frequency;
      run.periodStart = req.periodStart;
      run.periodEnd = req.periodEnd;
      run.currency = req.currency;
      // The business's own rates, with the full bonus exemption, not the reduced copy used for a
      // single payslip.
      run.config = p.config;
      run.table = p.table;
      run.entryId = out.entryId;
      run.staffId = staffId;
      for (const PreviewSlip& s : p.slips) run.slips.push_back({s.employeeId, s.slip, s.daysWorked});
      out.runId = payroll.saveRun(run);
    });
  } catch (const std::exception& e) {
    const std::string message = e.what();
    // Clears an entry or run id set before the failure, since the rollback has removed what it
    // named.
    out = PostedRun{};
    out.error = message.empty() ? "It could not be posted." : message;
  }
  return out;
}

}  // namespace kestro::payroll
