/*
 * Lays returns that are already worked out onto a printable paper: title lines, a list of lines
 * with or without an amount, and closing notes. returnPaper handles the monthly PAYE and NSSA
 * returns, qpdReturnPaper the quarterly one with its ITF 12B. Both append to the same list from
 * top to bottom, so the order of the calls is the order on the page. Amounts become text in the
 * caller's currency as they are added, and the checks are printed as they stand, without being
 * judged again.
 */
#include "app/payroll/return_paper.h"

#include "app/data/dates.h"
#include "app/data/money.h"

namespace kestro::payroll {

namespace {

void checkLines(const std::vector<ReturnCheck>& checks, std::vector<PaperLine>& l) {
  for (const ReturnCheck& c : checks) {
    // A passed check reads "Passed" even if it could block. A failed one reads "Stops filing" when
    // it blocks and "Note" when it does not.
    l.push_back({std::string(c.ok ? "Passed: " : c.blocks ? "Stops filing: " : "Note: ") + c.text, std::nullopt, false, false});
  }
}

std::string filedText(const std::optional<TaxFiling>& f) {
  // A filing record without a date still counts as not filed. The tests run left to right, so the
  // record is read only when there is one.
  return f && f->filedOn ? "Filed on " + data::formatDate(*f->filedOn) + ", reference " + f->reference.value_or("none")
                         : std::string("Not yet filed");
}

std::vector<std::string> paperNotes(const std::string& printedOn) {
  return {"A working paper prepared from the books of account, for review before filing. It is not ZIMRA's or "
          "NSSA's own form.",
          "Printed " + data::formatDate(printedOn) + ".",
          "Reviewed by: ______________________   Signature: ______________   Date: ____________"};
}

}  // namespace

// Any head other than "paye" is printed as NSSA. The matching part of the position, p.paye or
// p.nssa, must be filled in, because it is read directly.
Paper returnPaper(const ReturnPosition& p, const ReturnPaperInput& in) {
  const auto money = [&](std::int64_t minor) { return data::formatMoney(minor, in.currency); };
  const bool paye = p.head == "paye";
  const ReturnDue due = returnDueDates(p.month);
  Paper out;
  out.businessName = in.businessName;
  out.branchName = in.branchName;
  out.title = std::string(paye ? "PAYE" : "NSSA") + " return for " + p.label;
  out.subtitle.push_back(paye ? "For TaRMS. Return by " + data::formatDate(due.returnBy) + ", paid by " +
                                    data::formatDate(due.payBy) + "."
                              : "For NSSA's self-service portal, not TaRMS. Due " + data::formatDate(due.payBy) + ".");
  if (in.businessTin && !in.businessTin->empty()) out.subtitle.push_back("Business TIN " + *in.businessTin);
  auto& l = out.lines;
  // The helpers write into out.lines through a reference and set the two flags that tell lines
  // apart: a heading has both and no amount, a result such as "Still to pay" only the first.
  auto add = [&](std::string label, std::int64_t amount, bool strong = false) {
    l.push_back({std::move(label), money(amount), strong, false});
  };
  auto heading = [&](std::string label) { l.push_back({std::move(label), std::nullopt, true, true}); };
  // Points into the position passed in, so nothing is copied. Both branches set it before the
  // checks are printed at the end.
  const std::vector<ReturnCheck>* checks = nullptr;
  if (paye) {
    const PayeReturn& r = *p.paye;
    checks = &r.checks;
    for (const PayeLine& e : r.lines) {
      heading(e.name + (e.tin ? ", TIN " + *e.tin : ", no TIN") + (e.fds ? "" : ", Non-FDS"));
      const PayeSums& s = e.sums;
      add("Gross pay", s.grossMinor);
      // Benefits, bonus, pension, medical aid and credits appear only when they are not 0, while
      // the main figures are printed even at 0, so each employee's block keeps the same frame.
      if (s.benefitsMinor != 0) add("of which benefits in kind", s.benefitsMinor);
      if (s.bonusMinor != 0) add("of which bonus", s.bonusMinor);
      add("NSSA, employee's share", s.nssaEmployeeMinor);
      if (s.pensionMinor != 0) add("Pension", s.pensionMinor);
      if (s.medicalAidMinor != 0) add("Medical aid contributions", s.medicalAidMinor);
      add("Taxable pay", s.taxableMinor);
      if (s.creditsMinor != 0) add("Credits", s.creditsMinor);
      add("Tax", s.taxMinor);
      add("AIDS levy", s.aidsLevyMinor);
      add("PAYE deducted", s.payeMinor, true);
    }
    heading("Totals, " + std::to_string(r.employees) + (r.employees == 1 ? " employee" : " employees"));
    add("Gross pay", r.totals.grossMinor);
    add("Tax", r.totals.taxMinor);
    add("AIDS levy", r.totals.aidsLevyMinor);
    add("PAYE and AIDS levy deducted", r.totals.payeMinor, true);
    add("PAYE Payable posted by payroll this month", r.ledgerMinor);
    // Present only when a figure from TaRMS is known. Equal sums give a plain sentence; otherwise
    // the difference is printed with its sign.
    if (r.tarms) {
      add("PAYE and AIDS levy on TaRMS", r.tarms->minor);
      if (r.tarms->differenceMinor == 0) {
        l.push_back({"TaRMS agrees", std::nullopt, false, false});
      } else {
        add("TaRMS less deducted", r.tarms->differenceMinor);
      }
    }
  } else {
    const NssaReturn& r = *p.nssa;
    checks = &r.checks;
    for (const NssaLine& e : r.lines) {
      heading(e.name + (e.nssaNumber ? ", " + *e.nssaNumber : ", no NSSA number") + (e.exempt ? ", not liable" : ""));
      add("Insurable earnings", e.insurableMinor);
      add("Employee's share", e.employeeMinor);
      add("Employer's share", e.employerMinor);
    }
    heading("Totals");
    add("Insurable earnings", r.insurableMinor);
    add("Employees' share", r.employeeMinor);
    add("Employer's share", r.employerMinor);
    add("To pay to NSSA", r.toPayMinor, true);
    add("NSSA Payable posted by payroll this month", r.ledgerMinor);
  }
  heading("Checks");
  checkLines(*checks, l);
  heading("Filed and paid");
  l.push_back({filedText(p.filing), std::nullopt, false, false});
  // Entries of another kind are skipped, as the filing itself already has its line above.
  for (const FilingEntry& e : p.entries) {
    if (e.kind == "payment") add("Paid " + data::formatDate(e.date), e.amountMinor);
  }
  // An overpaid month shows 0 here, not a negative amount.
  add("Still to pay", std::max<std::int64_t>(0, p.leftMinor), true);
  out.notes = paperNotes(in.printedOn);
  return out;
}

// Prints the quarter's own figures first, then the ITF 12B behind them, then what was filed and
// paid. There are two lists of checks: the ITF 12B's follow its block directly, and the quarter's
// come under their own heading.
Paper qpdReturnPaper(const QpdReturn& r, const Itf12bReturn& itf, const std::optional<TaxFiling>& filing,
                     const std::vector<books::QpdPayment>& payments, const ReturnPaperInput& in) {
  const auto money = [&](std::int64_t minor) { return data::formatMoney(minor, in.currency); };
  Paper out;
  out.businessName = in.businessName;
  out.branchName = in.branchName;
  out.title = r.label + ", provisional tax return";
  out.subtitle.push_back("For TaRMS (ITF 12B). Due " + data::formatDate(r.dueOn) + ".");
  if (in.businessTin && !in.businessTin->empty()) out.subtitle.push_back("Business TIN " + *in.businessTin);
  auto& l = out.lines;
  auto add = [&](std::string label, std::int64_t amount, bool strong = false) {
    l.push_back({std::move(label), money(amount), strong, false});
  };
  auto text = [&](std::string label) { l.push_back({std::move(label), std::nullopt, false, false}); };
  auto heading = [&](std::string label) { l.push_back({std::move(label), std::nullopt, true, true}); };

  add("Estimated tax for the year, with the AIDS levy", r.estimatedTaxMinor);
  add("Due by this date, " + std::to_string(r.cumulativePct) + "% counted from January", r.cumulativeDueMinor);
  add("Less paid at the earlier dates", r.paidBeforeMinor);
  add("This date asks for", r.thisPaymentMinor, true);
  add("Paid towards it so far", r.paidTowardsMinor);
  if (r.projectedTaxMinor) add("The year's tax as the books now point to it", *r.projectedTaxMinor);

  heading("The return on TaRMS, " + itf.currency + " block");
  text(itf.basis);
  for (const Itf12bSection& s : itf.sections) {
    heading(s.title);
    for (const Itf12bLine& line : s.lines) {
      // A question line has no amount to print, so its answer joins the label; printing it like
      // the rest would show a misleading zero.
      if (line.answer) {
        text(line.label + ": " + *line.answer);
      } else {
        add(line.label, line.amountMinor, line.total);
      }
    }
  }
  heading("Debts");
  // A line holds one amount, so the income tax is written into the label and the AIDS levy takes
  // the amount column.
  for (const QpdDebt& d : itf.debts) add(d.label + ": income tax " + money(d.incomeTaxMinor) + ", AIDS levy", d.aidsLevyMinor);
  text(std::string("Have you traded during the tax year? ") + (itf.traded ? "YES" : "NO"));
  text("The " + itf.otherCurrency + " block: nil on every line.");
  checkLines(itf.checks, l);

  heading("Checks");
  checkLines(r.checks, l);
  heading("Filed and paid");
  text(filedText(filing));
  // What was paid after the previous date counts towards this one.
  const std::string after = r.quarter > 1 ? qpdDueDates(r.year)[static_cast<std::size_t>(r.quarter - 2)] : "";
  for (const books::QpdPayment& p : payments) {
    // Strictly later than the previous due date, because a payment made on that date is already in
    // the amount paid at the earlier dates. For the second quarter one of 25 March is left out and
    // one of 26 March is listed. There is no upper limit, so late payments are listed too, in step
    // with the amount paid towards this date.
    if (p.paidOn > after) add("Paid " + data::formatDate(p.paidOn), p.amountMinor);
  }
  add("Still to pay", std::max<std::int64_t>(0, r.leftMinor), true);
  out.notes = paperNotes(in.printedOn);
  return out;
}

}  // namespace kestro::payroll
