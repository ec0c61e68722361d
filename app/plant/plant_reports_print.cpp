/*
 * Lays out the labour report, the hire agreement and the weekly site register as HTML. Each public
 * function builds a body string from data already read and finishes through plantReportPage;
 * nothing is queried here. The small helpers turn optional numbers and rates into cell text, with
 * a missing value giving an empty string so that the row keeps its cells. Text that goes directly
 * into markup is escaped where it is joined, before tags are put around it.
 */
#include "app/plant/plant_reports_print.h"

#include "app/data/dates.h"
#include "app/data/html.h"
#include "app/data/money.h"
#include "app/documents/report_page.h"
#include "app/plant/notes_print.h"

namespace kestro::plant {

namespace {

using data::escapeHtml;
using documents::reportCell;
using documents::reportFig;
using documents::reportHeadRow;
using documents::reportSignatures;

// Fixes the second argument of reportPage as false for the three reports, so that choice is made
// in one place.
std::string plantReportPage(const std::string& title, const std::string& body, const std::string& issuer) {
  return documents::reportPage(title, false, body, issuer);
}

std::string prTenths(std::int64_t t) { return formatTenths(OptInt(t)); }
// No bill prints blank, while bill 0 would print as 0.
std::string prBillText(const std::optional<std::int64_t>& bill) { return bill ? std::to_string(*bill) : ""; }

std::string prRateText(std::string_view what, const OptInt& minor) {
  // A rate of zero counts as not set, so the agreement never offers equipment at a zero rate.
  if (!minor || *minor == 0) return "";
  return data::formatAmount(*minor) + " " + std::string(what);
}

std::string prRatesOf(const Equipment& e) {
  std::string out;
  // Puts the comma before a rate only when another rate is already there, so rates that are not
  // set leave no stray separators.
  auto add = [&](const std::string& t) {
    if (!t.empty()) out += (out.empty() ? "" : ", ") + t;
  };
  // The hour rate is shown only for equipment charged by its meter, even if another item has one
  // filled in; the same holds for the minimum hours below.
  if (e.chargeByHours) add(prRateText("a machine hour", e.hourRateMinor));
  add(prRateText("a day", e.dayRateMinor));
  add(prRateText("a week", e.weekRateMinor));
  add(prRateText("a month", e.monthRateMinor));
  if (e.minHireDays && *e.minHireDays > 0) {
    // The minimums follow the rates after a semicolon: a minimum of 1 reads "at least 1 day" and 3
    // reads "at least 3 days".
    out += "; at least " + std::to_string(*e.minHireDays) + (*e.minHireDays == 1 ? " day" : " days");
  }
  if (e.chargeByHours && e.minHoursPerDay && *e.minHoursPerDay > 0) {
    out += "; at least " + std::to_string(*e.minHoursPerDay) + " hours a day";
  }
  return out;
}

}  // namespace

std::string labourReportHtml(const LabourReport& report, const std::string& issuer) {
  std::string b = "<h1>SITE LABOUR</h1><p class=\"sub\">" +
                  escapeHtml(data::formatDate(report.from) + " to " + data::formatDate(report.to) +
                             ", from the daily site registers.") +
                  "</p>";
  // Returns before the table is begun, so a period without registers shows no headings and no zero
  // total.
  if (report.rows.empty()) {
    b += "<p>No registers in the period.</p>";
    return plantReportPage("Site labour", b, issuer);
  }
  b += "<table>" +
       reportHeadRow({{"Contract", false}, {"Grade", false}, {"Bill", false}, {"Days", true}, {"Hours", true},
                      {"Overtime", true}, {"Cost", true}});
  for (const LabourRow& r : report.rows) {
    b += "<tr>" + reportCell(r.contract + " " + r.title) + reportCell(r.grade) + reportCell(prBillText(r.billNo)) +
         reportFig(std::to_string(r.days)) + reportFig(prTenths(r.hoursTenths)) +
         reportFig(prTenths(r.overtimeTenths)) +
         reportFig(reportAmount(r.costMinor)) + "</tr>";
  }
  // The label spans six columns and leaves the seventh, Cost, for the figure; a change to the
  // headings has to change this span as well. The total comes from the report and is not added up
  // again here.
  b += "<tr class=\"total\"><td colspan=\"6\">Total</td>" + reportFig(reportAmount(report.totalMinor)) +
       "</tr></table>";
  return plantReportPage("Site labour", b, issuer);
}

std::string hireAgreementTitle(const HireAgreementData& data) { return data.note.number + " hire agreement"; }

std::string hireAgreementHtml(const HireAgreementData& d, const std::string& issuer) {
  const DispatchNote& n = d.note;
  std::string b = "<h1>" + escapeHtml("HIRE AGREEMENT, " + n.number) + "</h1><table>";
  std::string hirer;
  if (d.customer) {
    // Name and address are escaped one by one because a line break tag goes between them. Without
    // a customer the text stays empty and the Hirer row is printed with a blank cell.
    hirer = escapeHtml(d.customer->name + (d.customer->vatNumber ? ", VAT " + *d.customer->vatNumber : ""));
    if (d.customer->address) hirer += "<br>" + escapeHtml(*d.customer->address);
  }
  b += "<tr><td class=\"key\">Hirer</td><td>" + hirer + "</td></tr>";
  b += "<tr><td class=\"key\">Site</td>" + reportCell(n.site.value_or("")) + "</tr>";
  std::string out = minuteDay(n.outAt) + ", " + minuteTime(n.outAt);
  // The due date is left off when it is missing or is not a calendar date, so formatDate is not
  // given a text it cannot read as one.
  if (n.dueBackOn && data::isCalendarDate(*n.dueBackOn)) out += "; due back " + data::formatDate(*n.dueBackOn);
  b += "<tr><td class=\"key\">Out</td>" + reportCell(out) + "</tr>";
  // The wording beside the amount states that the deposit is not payment for hire. A sum of zero,
  // as when all deposits were refunded, prints as none taken.
  b += "<tr><td class=\"key\">Deposit</td>" +
       reportCell(d.depositMinor > 0 ? data::formatAmount(d.depositMinor) +
                                     ", held for the hirer and refunded, or set against what is owed when the hire is "
                                     "invoiced. It is not a payment for hire."
                               : std::string("None taken")) +
       "</tr></table>";

  b += "<table>" + reportHeadRow({{"Equipment", false}, {"Rates", false}, {"Replacement value", true}});
  bool byMeter = false;
  for (const AgreementLine& l : d.lines) {
    const Equipment& e = l.equipment;
    // One metered item is enough to bring the hour meter sentence into the terms below, which
    // cover the whole agreement.
    byMeter = byMeter || e.chargeByHours;
    std::string item = "<b>" + escapeHtml(e.fleetNo) + "</b> " + escapeHtml(e.name);
    // The quantity is written only above one. For a quantity of 3 the item ends in ", 3" and the
    // replacement value gets "each", because that value is per item and is not multiplied here.
    if (l.line.qty > 1) item += ", " + std::to_string(l.line.qty);
    if (e.serialNo) item += "<div class=\"small\">" + escapeHtml("serial " + *e.serialNo) + "</div>";
    if (l.line.hoursOutTenths) {
      item += "<div class=\"small\">" + escapeHtml("hour meter " + formatTenths(l.line.hoursOutTenths)) + "</div>";
    }
    std::string replacement;
    if (e.replacementMinor) replacement = data::formatAmount(*e.replacementMinor) + (l.line.qty > 1 ? " each" : "");
    b += "<tr><td>" + item + "</td>" + reportCell(prRatesOf(e)) + reportFig(replacement) + "</tr>";
  }
  b += "</table><p><b>Terms</b></p><ol>";
  // The terms are fixed wording apart from two points: the meter sentence, and whether Sundays are
  // charged. A change to how hire is charged has to be carried into this text by hand.
  std::string first =
      "Hire runs from the time out on the dispatch note to the time back on the return note, in days of 24 hours "
      "with one hour's grace. The cheapest of the day, week and month rates to date is charged.";
  if (byMeter) first += " A machine hired by the hour meter is charged on its hours, with the minimum hours a day shown.";
  const std::string second =
      std::string(d.sundaysFree ? "Sundays are not charged." : "Every day out is charged, weekends included.") +
      " A hire running past a month end is invoiced for the month to date.";
  // The items of the braced list must share one type for the loop to compile, hence std::string
  // around the literals. Their order here is the numbering on the page.
  for (const std::string& term :
       {first, second,
        std::string("The hirer returns the equipment clean and with the fuel it went out with. Fuel to fill it, and "
                    "delivery and collection, are charged as shown on the notes."),
        std::string("Loss or damage beyond fair wear is charged at the cost of repair; an item not returned is charged "
                    "at its replacement value."),
        std::string("Prices are before VAT; VAT is added at the rate in force when the hire is invoiced.")}) {
    b += "<li>" + escapeHtml(term) + "</li>";
  }
  b += "</ol>" + reportSignatures("For the hirer: name, signature and date", "For " + issuer);
  return plantReportPage(hireAgreementTitle(d), b, issuer);
}

std::string siteRegisterWeekTitle(const SiteRegisterWeek& week) { return week.contractNumber + " site register"; }

// The week holds no start date of its own, so `weekStart` must be the one the week was read with.
// It is needed for the heading even when there are no days to take a date from.
std::string siteRegisterWeekHtml(const SiteRegisterWeek& week, const std::string& weekStart,
                                 const std::string& issuer) {
  std::string b = "<h1>SITE REGISTER</h1><p class=\"sub\">" +
                  escapeHtml(week.contractNumber + " " + week.contractTitle + ", the week from " +
                             data::formatDate(weekStart) + ".") +
                  "</p>";
  // There is no early return here: a week without registers still goes on to the signatures.
  if (week.days.empty()) b += "<p>No register was kept on this site this week.</p>";
  for (const WeekDay& day : week.days) {
    // The heading is put together as plain text and escaped once as a whole. Who kept the register
    // and from which phone are added only when known.
    std::string head = data::formatDate(day.day);
    if (day.keptBy) head += ", kept by " + *day.keptBy;
    if (day.fromPhone) head += ", on " + *day.fromPhone;
    b += "<h2>" + escapeHtml(head) + "</h2><table>" +
         reportHeadRow({{"Worker", false}, {"Grade", false}, {"Bill", false}, {"Hours", true}, {"Overtime", true},
                        {"Cost", true}});
    // Starts again for each day, so the figure under a table is that day's cost: lines of 12000
    // and 9500 give 21500. No total for the week is printed.
    std::int64_t cost = 0;
    for (const WeekLine& l : day.lines) {
      cost += l.costMinor;
      b += "<tr>" + reportCell(l.who) + reportCell(l.grade.value_or("")) + reportCell(prBillText(l.billNo)) +
           reportFig(prTenths(l.hoursTenths)) +
           reportFig(prTenths(l.overtimeTenths)) + reportFig(reportAmount(l.costMinor)) + "</tr>";
    }
    const std::size_t n = day.lines.size();
    // The label spans the five columns before Cost.
    b += "<tr class=\"total\"><td colspan=\"5\">" + std::to_string(n) + (n == 1 ? " worker" : " workers") + "</td>" +
         reportFig(reportAmount(cost)) + "</tr></table>";
    if (day.notes) b += "<p>" + escapeHtml(*day.notes) + "</p>";
  }
  b += reportSignatures("Foreman: name, signature and date", "Checked by");
  return plantReportPage(siteRegisterWeekTitle(week), b, issuer);
}

}  // namespace kestro::plant
