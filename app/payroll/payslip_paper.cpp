/*
 * Turns a stored payslip into a paper of labelled lines, turns a paper into JSON or plain text,
 * and works out the pay period for a frequency and a day. payslipDocument restores the derived
 * figures through payslipFromRow, then appends lines in reading order with the amounts already
 * formatted as text. paperJson and paperText walk that result and do no sums. The pay period code
 * stands apart and works on day numbers.
 */
#include "app/payroll/payslip_paper.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/data/money.h"

namespace kestro::payroll {

using nlohmann::json;

namespace {

std::string payslipPaperCapitalised(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// Text made only of blanks counts as absent, so it prints no subtitle line.
bool known(const std::optional<std::string>& v) {
  return v && v->find_first_not_of(" \t\r\n") != std::string::npos;
}

}  // namespace

json paperJson(const Paper& p) {
  json lines = json::array();
  for (const PaperLine& l : p.lines) {
    // A heading's value is sent as null, so each line carries the same four keys.
    lines.push_back({{"label", l.label},
                     {"value", l.value ? json(*l.value) : json(nullptr)},
                     {"strong", l.strong},
                     {"ruleAbove", l.ruleAbove}});
  }
  return {{"businessName", p.businessName}, {"branchName", p.branchName}, {"title", p.title},
          {"subtitle", p.subtitle},         {"lines", lines},             {"notes", p.notes}};
}

std::string paperText(const Paper& p) {
  std::string out = p.businessName + (p.branchName.empty() ? "" : ", " + p.branchName) + "\n" + p.title + "\n";
  for (const std::string& s : p.subtitle) out += s + "\n";
  for (const PaperLine& l : p.lines) {
    if (!l.value) {
      out += "\n" + l.label + "\n";
      continue;
    }
    out += l.label + ": " + *l.value + "\n";
  }
  if (!p.notes.empty()) out += "\n";
  for (const std::string& n : p.notes) out += n + "\n";
  return out;
}

// Works on a copy and overwrites two figures. Credits of 7500 against tax of 5000 give 0, not
// -2500.
Payslip payslipFromRow(const PayslipRow& row) {
  Payslip s = row.stored.slip;
  s.cashGrossMinor = s.grossMinor - s.benefitsMinor;
  s.taxAfterCreditsMinor = std::max<std::int64_t>(0, s.taxBeforeCreditsMinor - s.creditsMinor);
  return s;
}

Paper payslipDocument(const PayslipPaperInput& in) {
  const Payslip s = payslipFromRow(in.row);
  const auto money = [&](std::int64_t minor) { return data::formatMoney(minor, in.currency); };
  Paper p;
  p.businessName = in.businessName;
  p.branchName = in.branchName;
  p.title = "Payslip: " + s.employeeName;
  p.subtitle.push_back(payslipPaperCapitalised(in.frequency) + " pay for " + s.periodStart + " to " + s.periodEnd);
  if (known(in.employeeNo)) p.subtitle.push_back("Employee number " + *in.employeeNo);
  if (known(in.nssaNumber)) p.subtitle.push_back("NSSA number " + *in.nssaNumber);

  auto& l = p.lines;
  l.push_back({"Earnings", std::nullopt, true, false});
  std::string basic = "Basic pay";
  if (in.row.stored.daysWorked) {
    const std::int64_t days = *in.row.stored.daysWorked;
    basic += ", " + std::to_string(days) + (days == 1 ? " day" : " days");
  }
  l.push_back({basic, money(s.basicMinor)});
  const std::pair<const char*, std::int64_t> earnings[] = {
      {"Overtime", s.overtimeMinor},
      {"Allowances", s.allowancesMinor},
      {"Bonus", s.bonusMinor},
      {"Benefits in kind, taxed but not paid in cash", s.benefitsMinor}};
  for (const auto& [label, amount] : earnings) {
    // Zero amounts are left out, but a negative one still prints.
    if (amount != 0) l.push_back({label, money(amount)});
  }
  l.push_back({"Gross pay", money(s.grossMinor), true, true});

  l.push_back({"Deductions", std::nullopt, true, false});
  l.push_back({"NSSA", money(s.nssaEmployeeMinor)});
  if (s.pensionMinor != 0) l.push_back({"Pension", money(s.pensionMinor)});
  l.push_back({s.aidsLevyMinor != 0 ? "PAYE, including " + money(s.aidsLevyMinor) + " AIDS levy" : std::string("PAYE"),
               money(s.payeMinor)});
  l.push_back({"Medical aid", money(s.medicalAidMinor)});
  if (s.otherDeductionsMinor != 0) l.push_back({"Other deductions", money(s.otherDeductionsMinor)});
  // The AIDS levy is not added here because the PAYE figure already includes it; adding it would
  // count it twice.
  const std::int64_t deductions =
      s.nssaEmployeeMinor + s.pensionMinor + s.payeMinor + s.medicalAidMinor + s.otherDeductionsMinor;
  l.push_back({"Total deductions", money(deductions), true, true});
  // Gross includes benefits, so this line leads the reader from gross to net: 1000.00 less 300.00
  // deductions and 200.00 benefits is 500.00. The net pay below is read from the slip, not worked
  // out here.
  if (s.benefitsMinor != 0) l.push_back({"Less benefits in kind, not paid in cash", money(-s.benefitsMinor)});
  l.push_back({"Net pay", money(s.netPayMinor), true, true});

  // Employer amounts stay out of the total above. Once the section shows, NSSA prints even at
  // zero, ZIMDEF only when it is not.
  if (s.nssaEmployerMinor + s.zimdefMinor > 0) {
    l.push_back({"Paid by the employer on top, not deducted", std::nullopt, true, false});
    l.push_back({"NSSA, employer's share", money(s.nssaEmployerMinor)});
    if (s.zimdefMinor != 0) l.push_back({"ZIMDEF", money(s.zimdefMinor)});
  }

  p.notes.push_back("Taxable pay " + money(s.taxableMinor) + ": gross pay less NSSA and pension" +
                    (s.bonusMinor != 0 ? ", and less any part of the bonus that is free of tax" : "") + ".");
  if (s.creditsMinor != 0) p.notes.push_back("Tax credits of " + money(s.creditsMinor) + " were taken off the tax.");
  return p;
}

}  // namespace kestro::payroll

namespace kestro::payroll {

PayPeriod defaultPayPeriod(std::string_view frequency, std::string_view today) {
  const auto day = dayNumber(today);
  // A date that can't be read gives a period with both ends empty, which the caller must expect.
  if (!day) return {};
  if (frequency == "monthly") {
    const std::string month(today.substr(0, 7));
    const std::int64_t first = *dayNumber(month + "-01");
    // 31 days after the first is always in the next month; its first day less one ends this one.
    const std::string next = dateOfDay(first + 31).substr(0, 7) + "-01";
    // For 2024-02-10, the first plus 31 days is 3 March, so the next month starts on 2024-03-01
    // and the period ends on 2024-02-29.
    return {month + "-01", dateOfDay(*dayNumber(next) - 1)};
  }
  // Day 0 (1970-01-01) was a Thursday: (day + 4) % 7 is 0 on a Sunday.
  const std::int64_t weekday = ((*day + 4) % 7 + 7) % 7;
  // The second + 7 above keeps days before 1970 in 0 to 6, as C++ remainders can be negative. A
  // Wednesday is 3, so 4 days are added; a Sunday adds none.
  const std::int64_t sunday = *day + (weekday == 0 ? 0 : 7 - weekday);
  // Any other frequency, even an unknown word, gets seven days. Both ends count, hence the + 1
  // below: a Sunday on day 17 gives days 4 to 17 for fortnightly and 11 to 17 otherwise.
  const std::int64_t days = frequency == "fortnightly" ? 14 : 7;
  return {dateOfDay(sunday - days + 1), dateOfDay(sunday)};
}

}  // namespace kestro::payroll
