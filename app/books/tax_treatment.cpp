/*
 * Settles an account's tax treatment by falling from the stored choice to the add-back mark, the
 * code and last the type, and looks up labels.
 */
#include "app/books/tax_treatment.h"

#include <algorithm>

namespace kestro::books {

std::optional<std::string_view> taxTreatmentLabel(std::string_view treatment) {
  for (const auto& [key, label] : TAX_TREATMENT_LABELS) {
    if (key == treatment) return label;
  }
  return std::nullopt;
}

std::optional<std::string_view> taxTreatmentOf(const Account& account) {
  const std::span<const std::string_view> allowed = taxTreatmentsFor(account.type);
  if (allowed.empty()) return std::nullopt;
  if (account.tax_treatment) {
    auto it = std::find(allowed.begin(), allowed.end(), *account.tax_treatment);
    // The view returned is the allowed list's own, so it does not point into the account's string.
    if (it != allowed.end()) return *it;
  }
  if (account.tax_add_back) return "not_deductible";
  if (account.code == "4200") return "exempt";
  if (account.code == "6300") return "capital";
  return account.type == "income" ? "taxable" : "deductible";
}

}  // namespace kestro::books
