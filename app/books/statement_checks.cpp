/*
 * Turns the figures gathered for one period into an ordered list of checks and a sentence that
 * sums them up. statementChecksFrom walks the facts in a fixed order; a tie between two amounts
 * goes through amountCheck, a yes or no through flagCheck, and what could not be compared becomes
 * a note or an attention. The state text set there is what checksNeedingAttention and
 * checksSummary read later, and only "check" counts for them. An optional fact left empty either
 * drops its check or, where it means a source could not be read, raises an attention. Nothing is
 * kept between calls.
 */
#include "app/books/statement_checks.h"

#include <cctype>
#include <cstdlib>

#include "app/books/statements.h"
#include "app/data/money.h"
#include "app/data/number_text.h"

namespace kestro::books {

namespace {

// The label as it reads after a comma. A label opening with an abbreviation ("VAT Output") keeps it.
std::string lowerFirst(std::string_view label) {
  // The second character decides. "Credits" has a small r and becomes "credits"; "VAT Output" has
  // a capital A and stays as it is. The cast to unsigned char is needed because isupper is
  // undefined for negative values, which bytes above 127 can be.
  std::string out(label);
  const bool abbreviation = out.size() > 1 && std::isupper(static_cast<unsigned char>(out[1])) != 0;
  if (!out.empty() && !abbreviation) out[0] = data::asciiLower(out[0]);
  return out;
}

// The glue goes in only once there is text before it, so one part comes back bare and an empty
// list gives "". Callers rely on the latter, since they build the failing sentence even when
// nothing failed.
std::string joined(const std::vector<std::string>& parts, std::string_view glue) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += glue;
    out += p;
  }
  return out;
}

// The state "info" keeps this out of the count and out of the summary. The three empty values say
// that no amounts were compared.
StatementCheck note(std::string id, std::string group, std::string title, std::string detail) {
  return {std::move(id), std::move(group), std::move(title), "info", std::move(detail), {}, {}, {}};
}

// For a comparison that could not be made. It carries the same state as a failed one, so it is
// counted and named in the summary, and missing figures do not read as a pass.
StatementCheck attention(std::string id, std::string group, std::string title, std::string detail) {
  return {std::move(id), std::move(group), std::move(title), "check", std::move(detail), {}, {}, {}};
}

// Only exactly 1 takes the singular; 0 takes the plural. Callers pass the result to flagCheck as
// an argument, so "0 entries do not balance." is built and then dropped when the check passes.
std::string countedSentence(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Matches anywhere in the lower-cased name, so "Bank Suspense" and "Unallocated receipts" both
// count. Accounts are found by name alone here, so renaming one can take it in or out of the
// suspense check.
bool nameMarksSuspense(const std::string& name) {
  const std::string lower = data::asciiLower(name);
  for (std::string_view w : {"suspense", "uncategorised", "uncategorized", "unallocated"}) {
    if (lower.find(w) != std::string::npos) return true;
  }
  return false;
}

// Credit less debit, so capital paid in adds and drawings take away. Income and expense accounts
// are left out because the caller adds the period's profit itself, and they would otherwise count
// twice.
std::int64_t equityMovement(const std::vector<BalanceRow>& balances) {
  std::int64_t total = 0;
  for (const auto& b : balances) {
    if (b.type == "equity") total += b.credit - b.debit;
  }
  return total;
}

}  // namespace

// Any group other than "books" and "cash" gets the tax label, so a new group needs its own line
// here.
std::string_view checkGroupLabel(std::string_view group) {
  if (group == "books") return "The books";
  if (group == "cash") return "Cash and bank";
  return "The tax reports";
}

// The sign is written here so that formatAmount is handed an amount without one.
std::string checkAmount(std::int64_t cents) {
  if (cents < 0) return "-" + data::formatAmount(-cents);
  return data::formatAmount(cents);
}

// The two sides must agree to the cent; there is no tolerance. With Debits 10000 and Credits 9950
// the state is "check" and the sentence reads "Debits 100.00, credits 99.50: a difference of
// 0.50."
StatementCheck amountCheck(std::string id, std::string group, std::string title, std::string_view leftLabel,
                           std::int64_t left, std::string_view rightLabel, std::int64_t right) {
  // The stored difference keeps its sign, which tells which side is larger; the sentence below
  // shows only its size.
  StatementCheck c{std::move(id), std::move(group), std::move(title), left == right ? "passed" : "check", "",
                   left, right, left - right};
  const std::string l = std::string(leftLabel) + " " + checkAmount(left);
  const std::string r = lowerFirst(rightLabel) + " " + checkAmount(right);
  c.detail = left == right ? l + " equals " + r + "."
                           : l + ", " + r + ": a difference of " + checkAmount(std::llabs(left - right)) + ".";
  return c;
}

// Both sentences arrive ready made and one is kept. The amounts stay empty, which sets this apart
// from a tie whose two sides are both zero.
StatementCheck flagCheck(std::string id, std::string group, std::string title, bool ok, std::string passedText,
                         std::string checkText) {
  return {std::move(id), std::move(group), std::move(title), ok ? "passed" : "check",
          ok ? std::move(passedText) : std::move(checkText), {}, {}, {}};
}

// Uses the same test as checksSummary, so this number and the one in the printed sentence agree.
std::int64_t checksNeedingAttention(const std::vector<StatementCheck>& checks) {
  std::int64_t n = 0;
  for (const auto& c : checks) n += c.state == "check" ? 1 : 0;
  return n;
}

// Two failures give "2 checks need attention on <date>: <title>; <title>.", with the titles in the
// order of the list.
std::string checksSummary(const std::vector<StatementCheck>& checks, std::string_view dateText) {
  std::vector<std::string> titles;
  for (const auto& c : checks) {
    if (c.state == "check") titles.push_back(c.title);
  }
  const std::string head = "Prepared from the books of account. ";
  if (titles.empty()) return head + "All checks passed on " + std::string(dateText) + ".";
  const std::string count = titles.size() == 1 ? "1 check needs attention" : std::to_string(titles.size()) +
                                                                                 " checks need attention";
  return head + count + " on " + std::string(dateText) + ": " + joined(titles, "; ") + ".";
}

// Income and costs are counted with equity so that profit not yet closed to an equity account is
// included. A closing entry only moves amounts between these types, so it leaves the sum
// unchanged.
std::int64_t equityLikeBalance(const std::vector<BalanceRow>& balances) {
  std::int64_t total = 0;
  for (const auto& b : balances) {
    if (b.type == "equity" || b.type == "income" || b.type == "expense" || b.type == "cost_of_sales") {
      total += b.credit - b.debit;
    }
  }
  return total;
}

std::vector<StatementCheck> statementChecksFrom(const StatementCheckFacts& f) {
  std::vector<StatementCheck> out;
  // trialBalance nets each account first, so the totals compared are of balances and not of
  // everything ever posted.
  const TrialBalance tb = trialBalance(f.cumulative);
  out.push_back(amountCheck("tb", "books", "The trial balance balances", "Debits", tb.totalDebit, "Credits",
                            tb.totalCredit));
  out.push_back(flagCheck("entries", "books", "Every journal entry balances", f.unbalancedEntries == 0,
                          "No entry has debits different from its credits.",
                          countedSentence(f.unbalancedEntries, "entry does not balance. Open Data Health.",
                                          "entries do not balance. Open Data Health.")));
  // financialPosition adds the profit to date to equity itself, so this holds without a closing
  // entry. An asset or liability with a balance but a subtype it does not place is left out of its
  // totals, and shows up here as an imbalance.
  out.push_back(flagCheck("sofp", "books", "Assets equal liabilities plus equity", financialPosition(f.cumulative).balanced,
                          "The statement of financial position balances, with the profit to date in equity.",
                          "The statement of financial position does not balance. Look first for an entry that does "
                          "not balance."));
  // Three separate sets of rows have to fit together. Opening equity 1,000, profit 300, capital
  // 200 and drawings 50 make 1,450, and the cumulative rows must give the same. Rows missing from
  // one set, or counted in two, break the tie.
  out.push_back(amountCheck("re", "books", "Equity rolls forward",
                            "Opening equity, plus the period's profit and the owner's capital less drawings",
                            equityLikeBalance(f.beforeFrom) + profitOrLoss(f.period).netProfit + equityMovement(f.period),
                            "Closing equity", equityLikeBalance(f.cumulative)));
  out.push_back(amountCheck("debtors", "books", "Debtors equal what customers owe", "Trade Receivables",
                            f.receivablesControl, "Every customer's balance", f.customersTotal));
  out.push_back(amountCheck("creditors", "books", "Creditors equal what is owed to suppliers", "Trade Payables",
                            f.payablesControl, "Every supplier's balance", f.suppliersTotal));
  // Dates written "YYYY-MM-DD" sort as text in date order, so plain string comparison works here
  // and for the bank dates below. For an earlier period end, one note stands in for both register
  // checks.
  if (f.to >= f.today) {
    if (f.stock) {
      out.push_back(amountCheck("stock", "books", "Stock in the books equals the shelves", "Inventory", f.stock->books,
                                "Stock on hand at cost", f.stock->registerAtCost));
    }
    if (f.assets) {
      out.push_back(amountCheck("assets", "books", "Fixed assets equal the register", "Property, Plant and Equipment",
                                f.assets->books, "The asset register at cost", f.assets->registerAtCost));
    }
  } else {
    out.push_back(note("stock", "books", "Stock and fixed assets against their registers",
                       "Checked for today only: the shelves and the register hold what is there now, not what was "
                       "there on the period's last day."));
  }

  std::vector<std::string> unreconciled;
  for (const auto& b : f.banksMoved) {
    // A sign-off to a later date also covers the period end. For a period to 2026-03-31, one to
    // 2026-03-30 falls short and is listed as "reconciled to 2026-03-30".
    if (b.latestAsAt && *b.latestAsAt >= f.to) continue;
    unreconciled.push_back(b.code + " " + b.name + ": " +
                           (b.latestAsAt ? "reconciled to " + *b.latestAsAt : std::string("never reconciled")));
  }
  // With no account moved the list is empty too, so the check passes, with a sentence of its own
  // that does not claim a reconciliation.
  out.push_back(flagCheck("bankrec", "cash", "Bank accounts reconciled to the period end", unreconciled.empty(),
                          f.banksMoved.empty() ? "No bank account moved in the period."
                                               : "Every bank account that moved is reconciled to the period end.",
                          joined(unreconciled, "; ") + "."));

  // The first tie compares two ways of reaching operating cash flow, the second the whole
  // statement with the cash accounts. Without a statement, a single attention under the first
  // one's id stands for both.
  if (f.cashFlow) {
    out.push_back(amountCheck("cf-methods", "cash", "The cash flow statement agrees both ways",
                              "Operating cash flow, direct", f.cashFlow->direct.operatingTotal, "By the indirect method",
                              f.cashFlow->indirect.operatingTotal));
    out.push_back(amountCheck("cf-cash", "cash", "The cash flow equals the movement in cash and bank", "Net cash flow",
                              f.cashFlow->net, "Cash and bank at the end less at the start",
                              f.cashFlow->closingCash - f.cashFlow->openingCash));
  } else {
    out.push_back(attention("cf-methods", "cash", "The cash flow statement agrees both ways",
                            "The statement of cash flows could not be built for the period."));
  }

  std::vector<std::string> suspense;
  for (const auto& b : f.cumulative) {
    // A balance on either side counts; an account that was used and has been cleared to zero does
    // not.
    if (b.debit - b.credit != 0 && nameMarksSuspense(b.name)) suspense.push_back(b.code + " " + b.name);
  }
  out.push_back(flagCheck("suspense", "books", "Nothing left in suspense", suspense.empty(),
                          "No suspense or uncategorised account holds a balance.",
                          joined(suspense, "; ") + " still hold a balance."));
  out.push_back(flagCheck("future", "books", "Nothing dated in the future", f.futureEntries == 0,
                          "No entry is dated after today.",
                          countedSentence(f.futureEntries, "entry is dated after today.", "entries are dated after today.")));
  // An empty value means there is nothing to wait for, so no check appears at all. That differs
  // from 0, which gives a passed one.
  if (f.fiscalWaiting) {
    out.push_back(flagCheck("fiscal", "tax", "No receipt in the period waiting for ZIMRA", *f.fiscalWaiting == 0,
                            "Every fiscal receipt in the period has been accepted by ZIMRA.",
                            countedSentence(*f.fiscalWaiting, "receipt is still waiting to go to ZIMRA.",
                                            "receipts are still waiting to go to ZIMRA.")));
  }

  // An absent list and an empty list mean opposite things: the first says the checks were not run,
  // the second that they ran and found nothing.
  if (!f.dataHealthFindings) {
    out.push_back(attention("health", "books", "Data Health finds nothing",
                            "Data Health could not be run, so its checks were not made."));
  } else {
    out.push_back(flagCheck("health", "books", "Data Health finds nothing", f.dataHealthFindings->empty(),
                            "Every Data Health check passes.", joined(*f.dataHealthFindings, "; ") + "."));
  }

  // The order of these branches matters: registration is settled first, then a return that failed,
  // and only then are figures compared. The attention for a failed return reuses the id "vat-out",
  // so it stands where the output tie would be.
  if (!f.vatRegistered) {
    out.push_back(note("vat", "tax", "VAT", "Not registered for VAT, so there is no VAT return to tie."));
  } else if (f.vatProblem) {
    out.push_back(attention("vat-out", "tax", "Output VAT on the return equals the books",
                            "The VAT return could not be worked out, so it was not tied to the books: " + *f.vatProblem));
  } else if (f.vat) {
    out.push_back(amountCheck("vat-out", "tax", "Output VAT on the return equals the books", "Output tax on the VAT return",
                              f.vat->outputOnReturn, "VAT Output posted by sales, credit notes and recoveries",
                              f.vat->outputInBooks));
    if (f.vat->inputOnSchedule) {
      out.push_back(amountCheck("vat-in", "tax", "Input VAT on the schedule equals the books",
                                "Input tax claimed on the schedule", *f.vat->inputOnSchedule,
                                "VAT Input posted by purchases and expenses", f.vat->inputInBooks));
    }
    if (f.vat->zimraClean) {
      out.push_back(flagCheck("vat-zimra", "tax", "The VAT return ties to what ZIMRA holds", *f.vat->zimraClean,
                              "Every invoice on the return was accepted by ZIMRA, in sequence.",
                              "Not every invoice on the return was accepted by ZIMRA. Open Tax Reports."));
    }
  }

  // Either figure missing gives one attention for both taxes, under the id "paye".
  if (!f.payslipPaye || !f.payslipNssa) {
    out.push_back(attention("paye", "tax", "PAYE on the payslips equals the books",
                            "The payslips could not be read, so PAYE and NSSA were not tied to the books."));
  } else {
    // Zero on both sides is skipped, so a business without payroll sees no tie of nothing to
    // nothing. Zero on one side is still compared: payslips 0 against books 5000 is a difference
    // of 50.00.
    if (*f.payslipPaye != 0 || f.payeInBooks != 0) {
      out.push_back(amountCheck("paye", "tax", "PAYE on the payslips equals the books", "PAYE on the period's payslips",
                                *f.payslipPaye, "PAYE Payable posted by payroll", f.payeInBooks));
    }
    if (*f.payslipNssa != 0 || f.nssaInBooks != 0) {
      out.push_back(amountCheck("nssa", "tax", "NSSA on the payslips equals the books",
                                "NSSA on the period's payslips, both shares", *f.payslipNssa,
                                "NSSA Payable posted by payroll", f.nssaInBooks));
    }
  }

  if (!f.incomeTaxPosted) {
    out.push_back(attention("income-tax", "tax", "Income tax in the books equals the computation",
                            "The tax computation could not be read, so income tax was not tied to the books."));
  } else if (*f.incomeTaxPosted != 0 || f.incomeTaxInBooks != 0) {
    out.push_back(amountCheck("income-tax", "tax", "Income tax in the books equals the computation",
                              "Income tax posted from the Tax Computation", *f.incomeTaxPosted,
                              "Income Tax Expense in the books", f.incomeTaxInBooks));
  }

  // Three cases: unreadable returns raise an attention, an empty list adds nothing, and filed
  // returns get two checks.
  if (!f.filedReturns) {
    out.push_back(attention("returns-agree", "tax", "Filed PAYE and NSSA returns agree to the books",
                            "The filed returns could not be read, so they were not tied to the books."));
  } else if (!f.filedReturns->empty()) {
    std::vector<std::string> disagree, unpaid;
    // The two tests are independent, so one return can be in both lists. An amount left counts as
    // unpaid only when it is above zero and the payment date has passed.
    for (const auto& r : *f.filedReturns) {
      if (!r.agrees) disagree.push_back(r.label);
      if (r.leftMinor > 0 && r.pastPaymentDate) unpaid.push_back(r.label + " (" + data::formatMinor(r.leftMinor) + ")");
    }
    out.push_back(flagCheck("returns-agree", "tax", "Filed PAYE and NSSA returns agree to the books", disagree.empty(),
                            "Every PAYE and NSSA return filed for the period still agrees to PAYE Payable and NSSA "
                            "Payable.",
                            joined(disagree, "; ") + " no longer agree to the books. Open Returns."));
    out.push_back(flagCheck("returns-paid", "tax", "Filed returns past their payment date are paid", unpaid.empty(),
                            "Every filed return past its payment date has its payment in the books.",
                            "Still to pay: " + joined(unpaid, "; ") + "."));
  }

  // Runs over the balances to date, so penalties from an earlier period still bring up the check.
  // Without a 6125 row, or with a zero balance, there is none. An empty flag is read as false, so
  // the check does not pass on missing information.
  for (const auto& b : f.cumulative) {
    if (b.code != "6125" || b.debit - b.credit == 0) continue;
    const bool ok = f.penaltiesNotDeductible.value_or(false);
    out.push_back(flagCheck("penalties", "tax", "Tax penalties are not deducted", ok,
                            "Penalties and interest on returns are in their own account, marked not deductible.",
                            "Tax Penalties and Interest is marked deductible. Penalties are never deductible; change "
                            "it in the chart."));
  }
  return out;
}

}  // namespace kestro::books
