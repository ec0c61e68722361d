// Income tax of a year of assessment from the books: the legal forms that pay it themselves,
// how each account counts, the adjustments the accounts imply, and the direct computation
// (gross income up). The indirect computation (profit down) is the books' `taxComputationLines`.
//
// Pure functions over accounts and balances; thread-safe. Amounts are cents of one currency.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/books/capital_allowances.h"
#include "app/books/chart_of_accounts.h"
#include "app/books/tax_treatment.h"

namespace kestro::payroll {

struct LegalForm {
  std::string_view key;
  std::string_view label;
};
inline constexpr std::array<LegalForm, 4> LEGAL_FORMS = {{
    {"company", "Private or public company"},
    {"pbc", "Private business corporation"},
    {"sole_trader", "Sole trader"},
    {"partnership", "Partnership"},
}};
// The label of a legal form, or none for a text that is not one.
std::optional<std::string_view> legalFormLabel(std::string_view form);
// A company or a private business corporation is taxed itself; the others on their owners.
bool paysOwnIncomeTax(const std::optional<std::string>& form);

// The treatments an account type allows (income: taxable, exempt; costs: deductible, not
// deductible, capital; others none).
std::span<const std::string_view> taxTreatmentsFor(std::string_view type);

// An expense or cost-of-sales account (or one without a type) that is 6200 or whose name says
// "depreciation" in any case. Such accounts and 9900 stay out of both methods' account lines.
bool isDepreciationAccount(std::string_view code, std::string_view name, std::string_view type);
bool isDepreciationAccount(const books::Account& account);

// An adjustment as the computation lists it; the automatic ones have the id "account:<code>".
struct TaxAdjustment {
  std::string id;
  std::string description;
  std::string effect;  // "add_back" or "deduct"
  std::int64_t amountMinor = 0;
};

// Exempt income deducted and costs that are not deductible (or capital) added back, one per
// account with a balance; 9900 and depreciation accounts are left out.
std::vector<TaxAdjustment> taxAdjustmentsFromAccounts(const std::vector<books::Account>& accounts,
                                                      const std::vector<books::BalanceRow>& balances);

struct DirectComputationInput {
  const std::vector<books::Account>& accounts;
  const std::vector<books::BalanceRow>& balances;
  std::int64_t capitalAllowancesMinor = 0;
  std::int64_t recoupmentMinor = 0;
  const std::vector<TaxAdjustment>& manual;
};

struct DirectComputation {
  std::vector<books::TaxComputationLine> lines;
  std::int64_t grossIncomeMinor = 0;
  std::int64_t exemptMinor = 0;
  std::int64_t deductionsMinor = 0;
  std::int64_t incomeBeforeLossReliefMinor = 0;
};

// The same income from the bottom up: gross income, less exempt income, less each deductible
// cost, less the allowances, plus recoupments and the manual adjustments.
DirectComputation incomeTaxComputation(const DirectComputationInput& in);

}  // namespace kestro::payroll
