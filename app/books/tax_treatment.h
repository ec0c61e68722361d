// How the income-tax computation treats each account: the treatment stored on the account when
// its type allows it, else the one its type, code and add-back mark give. The computation
// itself lives with the tax returns; the books only store and show the choice.
//
// Pure functions.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "app/books/chart_of_accounts.h"

namespace kestro::books {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> TAX_TREATMENT_LABELS = {{
    {"taxable", "Taxable"},
    {"exempt", "Exempt"},
    {"deductible", "Deductible"},
    {"not_deductible", "Not deductible"},
    {"capital", "Capital, not deducted"},
}};

// The label of a treatment, or none for a text that is not one.
std::optional<std::string_view> taxTreatmentLabel(std::string_view treatment);

// The account's treatment: the stored one when its type allows it; else "not_deductible" when
// marked add-back, "exempt" for 4200, "capital" for 6300, "taxable" for income and
// "deductible" for costs; none for the other types.
std::optional<std::string_view> taxTreatmentOf(const Account& account);

}  // namespace kestro::books
