/*
 * Turns a payment schedule and the account balances into two returns, each with a list of checks
 * that decides whether it is ready. qpdReturn reads one quarter out of a finished schedule and
 * sets it against the payments and their ledger entries. itf12bReturn sorts the balances into
 * return lines, scales them to twelve months, has the tax computed from the scaled profit, and
 * lays everything out in sections. It also reaches the taxable income by its own lines, so that a
 * disagreement with the computation shows up as a failed check.
 */
#include "app/payroll/qpd_return.h"

#include <algorithm>

#include "app/books/statements.h"
#include "app/data/money.h"
#include "app/data/wide_int.h"

namespace kestro::payroll {

namespace {

std::string amount(std::int64_t minor) { return data::formatAmount(minor); }

// Scales a figure for the months so far to twelve, rounding to the cent: 100000 over 7 months is
// 171428.57, so 171429. Twelve months leave the figure unchanged, and no months give 0 instead of
// a division by zero.
std::int64_t annualised(std::int64_t minor, int months) {
  if (months <= 0) return 0;
  return static_cast<std::int64_t>(data::wide::divRoundHalfUp(static_cast<data::wide::i128>(minor) * 12, months));
}

bool listed(const std::vector<std::string>& codes, const std::string& code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

const char* MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                        "July",    "August",   "September", "October", "November", "December"};

std::string basisOf(int year, int months) {
  const std::string y = std::to_string(year);
  // These two tests come before the lookup in MONTHS and keep its index within the table: only 2
  // to 11 months get that far.
  if (months >= 12) return "The books for the whole of " + y + ".";
  if (months <= 0) return "No month of " + y + " is complete in the books yet, so there is nothing to scale to a year.";
  if (months == 1) return "The books for January " + y + ", with income, costs and expenses scaled to twelve months.";
  return "The books for January to " + std::string(MONTHS[months - 1]) + " " + y +
         ", with income, costs and expenses scaled to twelve months.";
}

}  // namespace

// The quarter runs from 1 to 4. With any other number the checked access by at() throws
// std::out_of_range before anything is filled in, which is also what covers the unchecked index
// used for the previous quarter below.
QpdReturn qpdReturn(const QpdReturnInput& in) {
  const QpdInstalment& q = in.schedule.instalments.at(static_cast<std::size_t>(in.quarter - 1));
  QpdReturn r;
  r.year = in.schedule.year;
  r.quarter = in.quarter;
  r.currency = in.schedule.currency;
  r.label = qpdLabel(r.year, r.quarter, q.sharePct);
  r.dueOn = q.dueOn;
  r.sharePct = q.sharePct;
  r.cumulativePct = q.cumulativePct;
  r.estimatedTaxMinor = in.schedule.estimatedTaxMinor;
  r.cumulativeDueMinor = q.cumulativeDueMinor;
  // Everything paid up to and including the previous due date, because cumulativePaidMinor is a
  // running total. The first quarter has no earlier date, so only the money paid before the system
  // counts for it.
  const std::int64_t earlier =
      in.quarter > 1 ? in.schedule.instalments[static_cast<std::size_t>(in.quarter - 2)].cumulativePaidMinor : 0;
  r.paidBeforeMinor = in.paidBeforeSystemMinor + earlier;
  const std::int64_t paidOverall = in.paidBeforeSystemMinor + in.schedule.totalPaidMinor;
  // Three views of the same running totals, each held at 0 when overpaid. If 35000 is due by June,
  // 10000 was paid by March and 18000 in all, this date asks for 25000, 8000 has gone towards it
  // and 17000 is left. The overall sum takes in every payment of the schedule, including those
  // made after this date.
  r.thisPaymentMinor = std::max<std::int64_t>(0, r.cumulativeDueMinor - r.paidBeforeMinor);
  r.paidTowardsMinor = std::max<std::int64_t>(0, paidOverall - r.paidBeforeMinor);
  r.leftMinor = std::max<std::int64_t>(0, r.cumulativeDueMinor - paidOverall);
  if (in.yearTaxMinor && in.monthsCovered > 0) r.projectedTaxMinor = annualised(*in.yearTaxMinor, in.monthsCovered);

  // In each check the first flag says whether it passed and the second whether a failure stops the
  // return from being ready. Without an estimate the amounts due rest on nothing, so this one
  // blocks.
  r.checks.push_back({"estimate", in.estimateSet, true,
                      in.estimateSet ? "Built on the year's estimated tax of " + amount(r.estimatedTaxMinor) + "."
                                     : "No estimate of the year's tax is set. Enter it in the tax computation under "
                                       "Tax Reports."});
  // The two sums must agree to the cent. A payment whose entry was later reversed still counts as
  // paid in the schedule while the ledger no longer holds it, and that difference blocks the
  // return.
  const bool ledgerOk = in.postedPaymentsMinor == in.postedLedgerMinor;
  r.checks.push_back({"ledger", ledgerOk, true,
                      ledgerOk ? "QPD payments in the books equal what their entries hold in Income Tax."
                               : "The QPD payments come to " + amount(in.postedPaymentsMinor) +
                                     " but their entries hold " + amount(in.postedLedgerMinor) +
                                     " in Income Tax. A payment was reversed or changed in the journal."});
  const std::int64_t unposted = in.unpostedPaymentsMinor + in.paidBeforeSystemMinor;
  // For information only: it is marked as passed, and it appears just when there is such an amount
  // to mention.
  if (unposted != 0) {
    r.checks.push_back({"unposted", true, false,
                        amount(unposted) + " paid is counted for the return but not posted in these books (paid "
                                           "before Kestro, or recorded for the computation only)."});
  }
  if (in.otherMovementsMinor != 0) {
    r.checks.push_back({"other", false, false,
                        "Other entries moved Income Tax by " + amount(in.otherMovementsMinor) +
                            " this year, outside the QPD payments. If one reverses a QPD payment, remove the payment "
                            "in the tax computation instead, so the return counts it out."});
  }
  // Cross-multiplied in 128 bits, so no rounding blurs the 10% limit. Against a projection of
  // 100000, an estimate of 89999 is flagged and one of 90000 is not. Without an estimate the first
  // check has already failed, so this one stays silent.
  if (r.projectedTaxMinor && in.estimateSet &&
      static_cast<data::wide::i128>(r.estimatedTaxMinor) * 10 < static_cast<data::wide::i128>(*r.projectedTaxMinor) * 9) {
    r.checks.push_back({"low", false, false,
                        "The estimate is more than 10% below what the books now point to for the year (about " +
                            amount(*r.projectedTaxMinor) +
                            "). ZIMRA charges interest on a short QPD; consider raising the estimate before this date."});
  }
  // Only a failed check that blocks holds the return back; failed notes such as "low" or "other"
  // leave it ready.
  r.ready = std::none_of(r.checks.begin(), r.checks.end(), [](const ReturnCheck& c) { return c.blocks && !c.ok; });
  return r;
}

// The lists not set here stay empty, so until a caller fills them exports, directors' fees and
// foreign payments come out as 0 and their accounts fall into the general lines.
ReturnLineMapping defaultReturnLineMapping() {
  ReturnLineMapping m;
  m.employment = {"6010", "6015"};
  m.interest = {"6130"};
  return m;
}

// Adds each balance to exactly one figure: the first matching test wins, so an account listed
// under two headings is still counted once. Accounts of a type other than income, cost_of_sales or
// expense are passed over. Nothing is scaled here; the figures cover the same period as the
// balances.
ReturnLineFigures returnLinesFromAccounts(const std::vector<books::BalanceRow>& balances,
                                          const ReturnLineMapping& mapping, std::int64_t openingStockMinor) {
  ReturnLineFigures f;
  f.openingStockMinor = openingStockMinor;
  for (const auto& b : balances) {
    if (b.type == "income") {
      // Income grows on the credit side and costs on the debit side, so the subtraction is turned
      // round between them and ordinary balances come out positive. A sales account with 500
      // credited and 20 debited gives 480.
      const std::int64_t v = b.credit - b.debit;
      if (listed(mapping.exportSales, b.code)) f.exportTurnoverMinor += v;
      else if (b.code == "4000" || b.code == "4100") f.localTurnoverMinor += v;
      else f.otherIncomeMinor += v;
    } else if (b.type == "cost_of_sales") {
      f.costOfSalesMinor += b.debit - b.credit;
    } else if (b.type == "expense") {
      const std::int64_t v = b.debit - b.credit;
      // Tested before the other headings, so that income tax never lands among the expenses. It is
      // kept in its own figure and left out of the profit below, which is a profit before tax.
      if (b.code == "9900" || listed(mapping.incomeTax, b.code)) f.incomeTaxMinor += v;
      else if (listed(mapping.interest, b.code)) f.interestMinor += v;
      else if (listed(mapping.employment, b.code)) f.employmentMinor += v;
      else if (listed(mapping.directorsFees, b.code)) f.directorsFeesMinor += v;
      else if (listed(mapping.foreignPayments, b.code)) f.foreignPaymentsMinor += v;
      else if (listed(mapping.foreignInterest, b.code)) f.foreignInterestMinor += v;
      else f.otherExpensesMinor += v;
    }
  }
  const std::int64_t income = f.localTurnoverMinor + f.exportTurnoverMinor + f.otherIncomeMinor;
  f.netProfitBeforeTaxMinor = income - f.costOfSalesMinor - f.otherExpensesMinor - f.employmentMinor -
                              f.directorsFeesMinor - f.foreignPaymentsMinor - f.foreignInterestMinor - f.interestMinor;
  // A second route to the same profit over the same balances. itf12bReturn compares the two, and a
  // difference blocks the return.
  f.statementProfitBeforeTaxMinor = books::profitOrLoss(balances).profitBeforeTax;
  return f;
}

// Works in a fixed order: sort the balances, scale each line, derive the totals, run the tax
// computation, then write the sections and checks from those results. The unscaled figures are
// kept because some of the later tests need them.
Itf12bReturn itf12bReturn(const Itf12bInput& in) {
  const int months = in.monthsCovered;
  const auto scaled = [&](std::int64_t v) { return annualised(v, months); };
  const ReturnLineFigures raw = returnLinesFromAccounts(in.balances, in.mapping, in.openingStockMinor);

  Itf12bReturn r;
  r.year = in.year;
  r.quarter = in.quarter;
  r.currency = in.currency;
  r.otherCurrency = in.currency == "ZWG" ? "USD" : "ZWG";
  r.monthsCovered = months;
  r.basis = basisOf(in.year, months);

  const std::int64_t local = scaled(raw.localTurnoverMinor), exports = scaled(raw.exportTurnoverMinor),
                     other = scaled(raw.otherIncomeMinor), cos = scaled(raw.costOfSalesMinor),
                     otherExp = scaled(raw.otherExpensesMinor), employment = scaled(raw.employmentMinor),
                     directors = scaled(raw.directorsFeesMinor), foreign = scaled(raw.foreignPaymentsMinor),
                     foreignInterest = scaled(raw.foreignInterestMinor), interest = scaled(raw.interestMinor);
  // Totals are summed from lines already scaled and rounded, so the printed column adds up. Over 7
  // months two lines of 100 become 171 each and total 342, while scaling their sum of 200 would
  // give 343.
  const std::int64_t turnover = local + exports + other;
  const std::int64_t gross = turnover - cos;
  const std::int64_t expenses = otherExp + employment + directors + foreign + foreignInterest;
  const std::int64_t beforeInterest = gross - expenses;
  const std::int64_t profit = beforeInterest - interest;

  std::int64_t depreciation = 0;
  for (const auto& b : in.balances) {
    if (isDepreciationAccount(b.code, b.name, b.type)) depreciation += b.debit - b.credit;
  }
  // The accounts are summed first and scaled once. It must be scaled like the profit, since it was
  // deducted in that profit and is added back to it.
  depreciation = scaled(depreciation);

  books::TaxComputationInput tc;
  tc.year = in.year;
  tc.currency = in.currency;
  tc.profitBeforeTaxMinor = profit;
  tc.depreciationMinor = depreciation;
  // Allowances and recoupments go in as given, unlike the lines from the books: they are already
  // figures for the year, and scaling would inflate them.
  tc.capitalAllowancesMinor = in.capitalAllowancesMinor;
  tc.recoupmentMinor = in.recoupmentMinor;
  for (const auto& a : taxAdjustmentsFromAccounts(in.accounts, in.balances)) {
    // The sign is dropped because the effect already says whether the amount is added or deducted.
    // These amounts come from the balances, so they are scaled; the manual ones below enter as
    // they were typed.
    tc.adjustments.push_back({a.description, a.effect, scaled(a.amountMinor < 0 ? -a.amountMinor : a.amountMinor)});
  }
  for (const auto& m : in.manual) tc.adjustments.push_back({m.description, m.effect, m.amountMinor});
  tc.lossBroughtForwardMinor = in.lossBroughtForwardMinor;
  tc.incomeTaxBp = in.incomeTaxBp;
  tc.aidsLevyBp = in.aidsLevyBp;
  const books::TaxComputation c = books::taxComputationLines(tc);

  const std::int64_t nonDeductible = c.parts.depreciationMinor + c.parts.addBacksMinor;
  const std::int64_t adjusted = profit + nonDeductible + c.parts.recoupmentMinor;
  const std::int64_t allowances = c.parts.capitalAllowancesMinor;
  // The allowances already include scrapping, so it is split out of them, not added. The cap keeps
  // the remainder from going negative: allowances of 50000 with 12000 scrapped give 38000 and
  // 12000, and scrapping of 60000 would be cut to 50000.
  const std::int64_t scrapping = std::min(in.scrappingMinor < 0 ? -in.scrappingMinor : in.scrappingMinor, allowances);
  const std::int64_t wearAndTear = allowances - scrapping;
  const std::int64_t nonTaxable = c.parts.deductionsMinor;
  // Reached from the return's own lines and compared further down with the computation's income
  // before loss relief. The tax itself is taken from the computation, not from this figure.
  const std::int64_t taxable = adjusted - wearAndTear - scrapping - nonTaxable;
  const std::int64_t ofYear = taxable - c.parts.lossBroughtForwardMinor;
  r.incomeTaxMinor = c.taxChargeableMinor;
  r.aidsLevyMinor = c.aidsLevyMinor;
  r.taxPayableMinor = c.taxChargeableMinor + c.aidsLevyMinor;
  const std::int64_t openingAssets = in.openingAssetsMinor;
  const std::int64_t closingAssets = in.openingAssetsMinor + in.additionsMinor - in.disposedCostMinor;

  using L = Itf12bLine;
  // The two helpers differ only in the flag that marks a total. The fixed 0 is the other
  // currency's amount.
  const auto line = [](std::string label, std::int64_t v, std::optional<std::string> note = std::nullopt) {
    return L{std::move(label), v, 0, std::move(note), false, std::nullopt};
  };
  const auto total = [](std::string label, std::int64_t v, std::optional<std::string> note = std::nullopt) {
    return L{std::move(label), v, 0, std::move(note), true, std::nullopt};
  };
  // Stays empty for no months and for a full year, where nothing was scaled.
  std::optional<std::string> scaledNote;
  if (months == 1) scaledNote = "The 1 month so far, scaled to a year.";
  else if (months >= 2 && months <= 11) scaledNote = "The " + std::to_string(months) + " months so far, scaled to a year.";

  r.sections.push_back(
      {"Turnover including exempt income",
       {line("Turnover excluding VAT (local)", local, scaledNote), line("Turnover excluding VAT (export)", exports),
        line("Other income excluding VAT (specify)", other,
             other != 0 ? std::optional<std::string>("Income that is not sales: interest received, gains on disposals "
                                                     "and the like.")
                        : std::nullopt),
        line("Share of Profit/Losses", 0), total("Total Turnover Excluding VAT", turnover)}});
  // Exemptions are nil here, so income after exemptions equals the turnover. Exempt income comes
  // off once, through the non-taxable line; a figure here as well would deduct it twice.
  r.sections.push_back(
      {"Exempt Turnover",
       {line("Turnover excluding VAT (local)", 0,
             "Exempt income Kestro knows of is taken off lower down, as Non-Taxable Income, so it is not taken off "
             "twice."),
        line("Turnover excluding VAT (export)", 0), line("Other income excluding VAT", 0),
        total("Total Exemptions", 0), total("Total Income after Exemptions", turnover), total("Cost of Sales", cos),
        total("Gross Profit", gross)}});
  // Local interest stays outside Total Expenses and is taken off only after the profit before
  // interest. Stock, assets and capital are balances at a point in time and are therefore not
  // scaled to a year.
  r.sections.push_back(
      {"Expenses",
       {line("Directors' Fees", directors), line("Foreign Expenditure Payments", foreign),
        line("Foreign interest Payments", foreignInterest),
        line("Total Employment Costs (Salaries and Wages)", employment), line("Other Expenses", otherExp),
        total("Total Expenses", expenses), total("Net Profit Before Local Interest and Tax", beforeInterest),
        total("Local Interest (Expense)", interest), total("Net Profit before tax", profit),
        total("Value of Opening Stock", in.openingStockMinor),
        total("Value of Closing Stock", in.closingStockMinor, "Stock in the books today."),
        total("Opening Value of Assets Excluding Stock", openingAssets,
              "Cost of the fixed assets held on 1 January, from the asset register."),
        total("Additional Assets Acquired-Local Excluding Stock", in.additionsMinor,
              "Brought into use this year so far. Move any imported asset to the next line."),
        total("Additional Assets Acquired-Imports Excluding Stock", 0),
        total("Closing Value of Assets excluding stock", closingAssets),
        total("Capital Employed (Total Shareholders' Funds)", in.capitalEmployedMinor,
              "Equity in the books today, this year's profit so far included.")}});
  r.sections.push_back(
      {"Tax Computation",
       {line("Net Profit/Loss Before Tax", profit),
        line("Total Non-Deductible Expenditure", nonDeductible,
             nonDeductible != 0
                 ? std::optional<std::string>("Depreciation, and costs whose tax treatment says not deductible or capital.")
                 : std::nullopt),
        line("Add Recoupments", c.parts.recoupmentMinor), total("Adjusted Net Profit/Loss Before Tax", adjusted)}});
  // With an answer set, the line is printed as a question and its reply instead of an amount.
  Itf12bLine special{"Do you enjoy special rates of tax?", 0, 0, std::nullopt, false, std::string("NO")};
  // Reliefs and credits are written as 0, so the tax after credits repeats the income tax, and the
  // levy is then added to reach the amount payable.
  r.sections.push_back(
      {"Less Deductions",
       {line("Capital Allowances", wearAndTear, "The year's allowances on the asset register."),
        line("Scrapping Allowances", scrapping), line("Non-Taxable Income", nonTaxable),
        total("Taxable Income/Loss", taxable), line("Assessed Loss B/F From Previous Year", c.parts.lossBroughtForwardMinor),
        total("Taxable Income/Assessed Loss of the Year", ofYear), special,
        total("Tax on Taxable Income", r.incomeTaxMinor), line("Tax Relief (If Any)", 0), line("Tax Credits", 0),
        line("Tax Credit for Certain Sports Expenditure", 0), total("Tax Due After-Tax Credits", r.incomeTaxMinor),
        total("AIDS Levy", r.aidsLevyMinor), total("Tax Chargeable", r.taxPayableMinor),
        line("Withholding Amounts on Contracts Section 80 **", 0,
             "The 5% held back by customers without your tax clearance. Enter it on TaRMS if any."),
        line("Withholding Tax on Directors Fees", 0), line("Other Tax Paid", 0),
        total("Tax Payable", r.taxPayableMinor), total("Income Tax", r.incomeTaxMinor),
        total("Aids Levy", r.aidsLevyMinor)}});
  r.debts = qpdSplit(r.incomeTaxMinor, r.aidsLevyMinor);
  // With no months covered every scaled figure is 0, so the unscaled income is tested as well. A
  // business with income on the books then still counts as having traded.
  r.traded = in.anySale || turnover != 0 || raw.localTurnoverMinor + raw.exportTurnoverMinor + raw.otherIncomeMinor != 0;

  if (months <= 0) {
    r.checks.push_back({"months", false, true,
                        "The books have nothing for " + std::to_string(in.year) +
                            " yet, so there is no year to estimate from."});
  }
  // Both sides start from the same scaled profit, so they differ only if a line was left out or
  // counted twice on one of them.
  if (taxable != c.incomeBeforeLossReliefMinor) {
    r.checks.push_back({"taxable", false, true,
                        "The return reaches a taxable income of " + amount(taxable) + " but the computation reaches " +
                            amount(c.incomeBeforeLossReliefMinor) + ". Report this: one of the lines is counted twice."});
  }
  // Compared before scaling, so rounding to twelve months cannot cause a difference.
  if (raw.netProfitBeforeTaxMinor != raw.statementProfitBeforeTaxMinor) {
    r.checks.push_back({"profit", false, true,
                        "The lines add to a profit of " + amount(raw.netProfitBeforeTaxMinor) +
                            " for the year so far, but the income statement says " +
                            amount(raw.statementProfitBeforeTaxMinor) + "."});
  }
  if (months > 0) {
    // Must match to the cent, but a difference is only a note: the estimate may be set on purpose
    // to something the books do not show. A loss-free example: tax payable of 25750 against an
    // estimate of 25000 gives the longer text.
    const bool same = r.taxPayableMinor == in.estimatedTaxMinor;
    r.checks.push_back(
        {"estimate", same, false,
         same ? "The tax payable, " + amount(r.taxPayableMinor) + ", is the year's estimate the QPD amounts are worked from."
              : "This return works out tax payable of " + amount(r.taxPayableMinor) +
                    ", but the QPD amounts are worked from an estimate of " + amount(in.estimatedTaxMinor) +
                    ". TaRMS takes the QPDs from the return, so use this figure as the estimate, or change the "
                    "figures on TaRMS and the estimate together."});
  }
  if (months >= 1 && months <= 3) {
    r.checks.push_back({"months", false, false,
                        "Only " + std::to_string(months) + (months == 1 ? " month" : " months") +
                            " of books stand behind a whole year's estimate. A seasonal business should change the "
                            "figures to what it expects."});
  }
  r.checks.push_back({"currency", true, false,
                      "The books are kept in " + in.currency + ", so the " + r.otherCurrency + " block is nil. Trade "
                      "done in " + r.otherCurrency + " is in the " + in.currency +
                          " figures, converted; if you declare it separately, split it on TaRMS."});
  r.ready = std::none_of(r.checks.begin(), r.checks.end(), [](const ReturnCheck& k) { return k.blocks && !k.ok; });
  return r;
}

}  // namespace kestro::payroll
