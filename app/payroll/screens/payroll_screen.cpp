/*
 * Builds the page in one pass, from the general to the particular. The permission gate comes
 * first, then the texts that need no business, then the parts read from the payroll service. The
 * page's `frequency` picks who is listed and which period is proposed, `runId` picks the run whose
 * payslips are loaded, and `payslipId` picks the one paper shown. A choice that matches nothing
 * leaves its part null, so the page can tell "none chosen" from an empty list. No tax is
 * calculated here; stored figures are only formatted.
 */
#include "app/payroll/screens/payroll_screen.h"

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/payroll/payslip_paper.h"
#include "app/payroll/screens/payslip_actions.h"
#include "app/state/permissions.h"

namespace kestro::payroll {

using nlohmann::json;

namespace {

// The page offers the choices in this order. A frequency added here also needs its wording in
// `unitOf` and `paidHow`.
constexpr std::string_view FREQUENCIES[] = {"monthly", "fortnightly", "weekly", "daily"};

// A missing key, a value that is no string and arguments that are no object all read as empty.
// `contains` has to come before the `[]`, which on a const json must not be given an absent key.
std::string textArg(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

// Changes a first letter a to z only; any other first byte, such as part of an accented letter, is
// left as it is.
std::string capitalised(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// Completes "Nobody is paid ...", where "by the day" stands in for "daily".
std::string paidHow(std::string_view f) {
  if (f == "daily") return "by the day";
  return std::string(f);
}

// "month" is also the answer for an unknown word, so the frequency has to be checked before it
// comes here.
std::string unitOf(std::string_view f) {
  if (f == "daily") return "day";
  if (f == "weekly") return "week";
  if (f == "fortnightly") return "fortnight";
  return "month";
}

}  // namespace

json payrollView(const state::StoreState& st, const json& args) {
  json view{{"title", "Payroll"}};
  // Tested before any service is read, so a refused view carries the title and the refusal but no
  // names or amounts.
  if (!state::hasPermission(st.currentStaff, "payroll")) {
    view["allowed"] = false;
    view["deniedTitle"] = "This screen is for the owner or a manager";
    view["deniedText"] = "Payroll shows what every member of staff is paid. It is not a cashier's screen.";
    return view;
  }
  view["allowed"] = true;
  view["intro"] =
      "Works out PAYE, the AIDS levy, NSSA and ZIMDEF for a day, a week, a fortnight or a month, and posts them as "
      "amounts owed. Each run uses ZIMRA's table for its own pay period. Nothing is paid by running a payroll: the net "
      "pay and every deduction sit as liabilities until the money actually leaves the bank.";
  const auto businessId = st.businessId();
  // Without a context or a business the view ends here: `employees`, `runs` and the later keys are
  // absent, not null.
  if (!st.ctx || !businessId) return view;
  auto& svc = st.ctx->svc();
  const std::string currency = st.loaded().business ? st.loaded().business->baseCurrency : std::string("USD");
  const std::string today = data::todayLocal();

  std::string frequency = textArg(args, "frequency");
  // From here on the frequency is a known one, which the wording, the period and the employee
  // filter below rely on.
  if (!isPayFrequency(frequency)) frequency = "monthly";
  const std::vector<Employee> employees = svc.payroll.listEmployees(*businessId);

  json choices = json::array();
  for (std::string_view f : FREQUENCIES) {
    // Looks through all the listed employees, not just those of the chosen run. A frequency nobody
    // has stays selectable and reads, for example, "Weekly paid staff (nobody yet)".
    const bool anybody =
        std::any_of(employees.begin(), employees.end(), [&](const Employee& e) { return e.payFrequency == f; });
    choices.push_back({{"value", f}, {"label", capitalised(f) + " paid staff" + (anybody ? "" : " (nobody yet)")}});
  }
  view["whoHeading"] = "Who is paid on this run";
  view["frequencies"] = choices;
  view["frequency"] = frequency;
  view["frequencyNote"] =
      frequency == "daily"
          ? "Enter the days each person worked. The daily table is applied to one day's pay and the tax multiplied by "
            "the days, as ZIMRA's daily table works."
          : "The " + frequency + " table is applied to each person's pay for the " + unitOf(frequency) +
                " as it stands.";
  const PayPeriod period = defaultPayPeriod(frequency, today);
  view["period"] = {{"start", period.start}, {"end", period.end}};
  view["periodNote"] = "PAYE and NSSA are due by the tenth of the following month.";

  json rows = json::array();
  for (const Employee& e : employees) {
    if (e.payFrequency != frequency) continue;
    // Exemption is tested first, so an exempt person is not reported for lacking a number. A
    // number of only spaces or tabs counts as none.
    json note = nullptr;
    if (e.nssaExempt) {
      note = "Not liable to NSSA";
    } else if (!e.nssaNumber || e.nssaNumber->find_first_not_of(" \t") == std::string::npos) {
      note = "No NSSA number recorded";
    }
    rows.push_back({{"id", e.id}, {"name", e.name}, {"note", note}, {"basic", data::formatMoney(e.basicMinor, currency)}});
  }
  view["payingHeading"] = "Who is being paid";
  view["basicLabel"] = frequency == "daily" ? "Day rate" : "Basic pay";
  view["asksDays"] = frequency == "daily";
  view["benefitsHint"] = "Taxable, not paid in cash: a car, housing, a loan at low interest";
  view["employees"] = rows;
  // Null when there are rows. Otherwise it separates an empty payroll from a frequency without
  // staff: with employees but none paid daily it starts "Nobody is paid by the day."
  view["empty"] = rows.empty() ? json(employees.empty() ? "Nobody is on the payroll yet."
                                                        : "Nobody is paid " + paidHow(frequency) +
                                                              ". Choose another run above, or change how somebody is paid.")
                               : json(nullptr);
  view["benefitsNote"] =
      "Benefits are things given rather than paid, such as a car or housing, at the value the tax rules put on them. "
      "They are taxed, but they are not in net pay and are not posted as wages: their cost is already in the books "
      "where it was spent.";
  view["calculateEnabled"] = !rows.empty();
  view["postedText"] =
      "Posted. Nobody has been paid yet: the net pay and every deduction are sitting as amounts owed until the money "
      "actually moves. Record each payment under Money and Accounts, Amounts Owed, when the staff are paid and the "
      "deductions remitted.";
  view["postFailedText"] = "It could not be posted.";

  json runs = json::array();
  const std::string runId = textArg(args, "runId");
  json payslips = nullptr;
  // One pass fills the list and, for the run that is open, its payslips, so payslips are not
  // fetched for the other runs.
  for (const PayrollRunSummary& r : svc.payroll.listRuns(*businessId)) {
    runs.push_back({{"id", r.id},
                    {"period", r.periodStart + " to " + r.periodEnd},
                    {"paid", capitalised(r.payFrequency)},
                    {"status", capitalised(r.status)},
                    {"posted", r.postedAt ? data::formatDate(*r.postedAt) : std::string("-")}});
    if (r.id != runId) continue;
    json slips = json::array();
    for (const PayslipRow& row : svc.payroll.payslipsFor(r.id)) {
      // Uses the run's own currency, not the base currency that formats the basic pay above.
      slips.push_back({{"id", row.id},
                       {"employee", row.stored.slip.employeeName},
                       {"gross", data::formatMoney(row.stored.slip.grossMinor, r.currency)},
                       {"net", data::formatMoney(row.stored.slip.netPayMinor, r.currency)}});
    }
    payslips = {{"runId", r.id}, {"heading", "Payslips for " + r.periodStart + " to " + r.periodEnd}, {"rows", slips}};
  }
  view["runs"] = runs;
  view["runsFoot"] =
      "A posted run keeps a copy of the rates it was calculated with, so it can be reproduced later against the "
      "figures it actually used rather than whatever is current then.";
  view["payslips"] = payslips;

  json payslip = nullptr;
  // Both ids come from the page. Unless the run and the payslip are this business's, nothing is
  // returned and `payslip` stays null.
  if (auto printed = payslipPaper(st, *businessId, runId, textArg(args, "payslipId"))) {
    payslip = {{"id", textArg(args, "payslipId")},
               {"paper", paperJson(printed->paper)},
               {"html", printed->html},
               {"jobName", printed->jobName},
               {"printFailedText", "The payslip could not be printed."}};
  }
  view["payslip"] = payslip;
  json server = nullptr;
  // Null both when nobody is signed in and when this person has no stored mail server.
  if (st.currentStaff) server = storedMailServer(svc, st.currentStaff->id).value_or(json(nullptr));
  view["mailServer"] = server;
  return view;
}

void registerPayrollScreens(shell::ScreenViews& views) { views.add("payroll", payrollView); }

}  // namespace kestro::payroll
