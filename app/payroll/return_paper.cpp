#include "app/payroll/return_paper.h"

#include "app/data/dates.h"
#include "app/data/money.h"

namespace kestro::payroll {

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
  auto add = [&](std::string label, std::int64_t amount, bool strong = false) {
    l.push_back({std::move(label), money(amount), strong, false});
  };
  auto heading = [&](std::string label) { l.push_back({std::move(label), std::nullopt, true, true}); };
  const std::vector<ReturnCheck>* checks = nullptr;
  if (paye) {
    const PayeReturn& r = *p.paye;
    checks = &r.checks;
    for (const PayeLine& e : r.lines) {
      heading(e.name + (e.tin ? ", TIN " + *e.tin : ", no TIN") + (e.fds ? "" : ", Non-FDS"));
      const PayeSums& s = e.sums;
      add("Gross pay", s.grossMinor);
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
  for (const ReturnCheck& c : *checks) {
    l.push_back({std::string(c.ok ? "Passed: " : c.blocks ? "Stops filing: " : "Note: ") + c.text, std::nullopt, false, false});
  }
  heading("Filed and paid");
  l.push_back({p.filing && p.filing->filedOn
                   ? "Filed on " + data::formatDate(*p.filing->filedOn) + ", reference " + p.filing->reference.value_or("none")
                   : std::string("Not yet filed"),
               std::nullopt, false, false});
  for (const FilingEntry& e : p.entries) {
    if (e.kind == "payment") add("Paid " + data::formatDate(e.date), e.amountMinor);
  }
  add("Still to pay", std::max<std::int64_t>(0, p.leftMinor), true);
  out.notes = {"A working paper prepared from the books of account, for review before filing. It is not ZIMRA's or "
               "NSSA's own form.",
               "Printed " + data::formatDate(in.printedOn) + ".",
               "Reviewed by: ______________________   Signature: ______________   Date: ____________"};
  return out;
}

}  // namespace kestro::payroll
