/*
 * Derives income tax figures from account balances and the tax treatment of each account.
 * taxAdjustmentsFromAccounts lists what to add back or deduct, account by account, while
 * incomeTaxComputation works down from gross income to the income or loss for the year. Both look
 * accounts up by code, fall back on the balance row when the chart lacks the code, and leave
 * depreciation accounts out of costs.
 */
#include "app/payroll/income_tax.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace kestro::payroll {

namespace {

std::int64_t absolute(std::int64_t v) { return v < 0 ? -v : v; }

bool isCostType(std::string_view type) { return type == "expense" || type == "cost_of_sales"; }

bool containsDepreciation(std::string_view name) {
  static constexpr std::string_view word = "depreciation";
  if (name.size() < word.size()) return false;
  // Tries the word at each position, ignoring case. The length check above has already turned away
  // names too short to hold it.
  for (std::size_t i = 0; i + word.size() <= name.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < word.size() && same; ++k) {
      same = std::tolower(static_cast<unsigned char>(name[i + k])) == word[k];
    }
    if (same) return true;
  }
  return false;
}

// The account of each code; balances carry only code, name and type.
std::map<std::string, const books::Account*, std::less<>> byCode(const std::vector<books::Account>& accounts) {
  // A repeated code keeps its last account. The map borrows pointers, so the accounts must outlive
  // it and stay unchanged.
  std::map<std::string, const books::Account*, std::less<>> out;
  for (const auto& a : accounts) out[a.code] = &a;
  return out;
}

// The account behind a balance, or one built from the balance when the chart has no such code.
books::Account accountOf(const books::BalanceRow& b,
                         const std::map<std::string, const books::Account*, std::less<>>& accounts) {
  auto it = accounts.find(b.code);
  if (it != accounts.end()) return *it->second;
  books::Account a;
  a.code = b.code;
  a.name = b.name;
  a.type = b.type;
  return a;
}

bool leftOut(const books::Account& a) { return a.code == "9900" || isDepreciationAccount(a); }

}  // namespace

std::optional<std::string_view> legalFormLabel(std::string_view form) {
  for (const auto& f : LEGAL_FORMS) {
    if (f.key == form) return f.label;
  }
  return std::nullopt;
}

bool paysOwnIncomeTax(const std::optional<std::string>& form) {
  return form && (*form == "company" || *form == "pbc");
}

std::span<const std::string_view> taxTreatmentsFor(std::string_view type) { return books::taxTreatmentsFor(type); }

bool isDepreciationAccount(std::string_view code, std::string_view name, std::string_view type) {
  // A known type that is not a cost rules the account out, so an asset named "Accumulated
  // depreciation" does not match. A blank type is let through to the code and name tests.
  if (!type.empty() && !isCostType(type)) return false;
  return code == "6200" || containsDepreciation(name);
}

bool isDepreciationAccount(const books::Account& account) {
  return isDepreciationAccount(account.code, account.name, account.type);
}

std::vector<TaxAdjustment> taxAdjustmentsFromAccounts(const std::vector<books::Account>& accounts,
                                                      const std::vector<books::BalanceRow>& balances) {
  const auto chart = byCode(accounts);
  std::vector<TaxAdjustment> out;
  for (const auto& b : balances) {
    const books::Account a = accountOf(b, chart);
    if (leftOut(a)) continue;
    const auto treatment = books::taxTreatmentOf(a);
    if (!treatment) continue;
    const std::string head = a.name + ", account " + a.code;
    if (*treatment == "exempt") {
      // Exempt income is normally in credit and is deducted; a debit balance reverses the effect.
      // The amount is always positive, with the direction held in the effect.
      const std::int64_t inCredit = b.credit - b.debit;
      if (inCredit == 0) continue;
      out.push_back({"account:" + a.code, head + ", exempt income", inCredit > 0 ? "deduct" : "add_back",
                     absolute(inCredit)});
    } else if (*treatment == "not_deductible" || *treatment == "capital") {
      // Works the other way round: a cost of 300 in debit is added back, and one of 300 in credit
      // is deducted and described as "in credit".
      const std::int64_t inDebit = b.debit - b.credit;
      if (inDebit == 0) continue;
      std::string description =
          head + (*treatment == "capital" ? ", capital, not deducted" : ", marked not deductible");
      if (inDebit < 0) description += ", in credit";
      out.push_back({"account:" + a.code, std::move(description), inDebit > 0 ? "add_back" : "deduct",
                     absolute(inDebit)});
    }
  }
  return out;
}

DirectComputation incomeTaxComputation(const DirectComputationInput& in) {
  const auto chart = byCode(in.accounts);
  DirectComputation d;
  // Held back until the loop ends, because gross income has to be printed first and its total is
  // not known before then.
  std::vector<books::TaxComputationLine> deductions;
  for (const auto& b : in.balances) {
    const books::Account a = accountOf(b, chart);
    if (a.type == "income") {
      const std::int64_t credit = b.credit - b.debit;
      if (credit == 0) continue;
      // Exempt income is counted in the gross as well, then taken off on its own line. A debit
      // balance on an income account lowers the gross.
      d.grossIncomeMinor += credit;
      if (books::taxTreatmentOf(a) == std::optional<std::string_view>("exempt")) d.exemptMinor += credit;
      continue;
    }
    if (!isCostType(a.type) || leftOut(a)) continue;
    // Only costs treated as deductible go on; the rest are left out altogether, so they need no
    // adding back here.
    if (books::taxTreatmentOf(a) != std::optional<std::string_view>("deductible")) continue;
    const std::int64_t debit = b.debit - b.credit;
    if (debit == 0) continue;
    d.deductionsMinor += debit;
    deductions.push_back({"Less: " + a.name, -debit, std::nullopt, false});
  }
  d.lines.push_back({"Gross income", d.grossIncomeMinor, std::nullopt, false});
  if (d.exemptMinor != 0) d.lines.push_back({"Less: exempt income", -d.exemptMinor, std::nullopt, false});
  for (auto& l : deductions) d.lines.push_back(std::move(l));
  // The sign given is ignored here and for manual lines; the direction comes from the kind of
  // line.
  const std::int64_t allowances = absolute(in.capitalAllowancesMinor);
  const std::int64_t recouped = absolute(in.recoupmentMinor);
  if (allowances != 0) d.lines.push_back({"Less: capital allowances", -allowances, std::nullopt, false});
  if (recouped != 0) d.lines.push_back({"Add: capital allowances recouped on disposal", recouped, std::nullopt, false});
  std::int64_t manual = 0;
  for (const auto& m : in.manual) {
    const std::int64_t amount = absolute(m.amountMinor);
    // Any effect other than "add_back" is deducted.
    const bool add = m.effect == "add_back";
    manual += add ? amount : -amount;
    d.lines.push_back({(add ? "Add: " : "Less: ") + m.description, add ? amount : -amount, std::nullopt, false});
  }
  // Gross 10,000, exempt 500, deductions 6,000, allowances 1,000, recouped 200 and a manual
  // deduction of 300 give 2,400. This equals the sum of the lines above, so a new line needs its
  // term here too.
  d.incomeBeforeLossReliefMinor = d.grossIncomeMinor - d.exemptMinor - d.deductionsMinor - allowances + recouped + manual;
  // A result of exactly zero is labelled as income.
  d.lines.push_back({d.incomeBeforeLossReliefMinor < 0 ? "Loss for the year" : "Income for the year",
                     d.incomeBeforeLossReliefMinor, std::nullopt, true});
  return d;
}

}  // namespace kestro::payroll
