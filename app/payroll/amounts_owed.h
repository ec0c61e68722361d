// What running the payroll and charging VAT leave the business owing, from the account
// balances, and the journal lines of paying it (or of receiving a VAT refund). Pure functions,
// thread-safe; amounts in cents of the base currency.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/books/journal_draft.h"

namespace kestro::payroll {

struct OwedKind {
  std::string_view kind;
  std::string_view account;  // the liability; VAT nets 2100 against 1300
  std::string_view label;
  std::string_view payTo;
};
inline constexpr std::array<OwedKind, 6> OWED_KINDS = {{
    {"net_pay", "2330", "Net pay owed to staff", "Staff"},
    {"paye", "2300", "PAYE and AIDS levy", "ZIMRA"},
    {"nssa", "2310", "NSSA, both shares", "NSSA"},
    {"zimdef", "2320", "ZIMDEF levy", "ZIMDEF"},
    {"withheld", "2200", "Deductions held from pay, and other accruals",
     "The pension fund, medical aid or whoever is owed"},
    {"vat", "2100", "VAT, output less input", "ZIMRA"},
}};
inline constexpr std::string_view VAT_REFUND_LABEL = "VAT refund due from ZIMRA";

struct OwedAmount {
  std::string kind;
  std::string label;
  std::string payTo;
  std::int64_t owedMinor = 0;  // a VAT refund due is negative

  bool operator==(const OwedAmount&) const = default;
};

// The money account a payment goes from: "cash" 1000, "bank" 1010, "mobile" 1020; none else.
std::optional<std::string_view> moneyAccountFor(std::string_view method);

std::vector<OwedAmount> amountsOwedFrom(const std::vector<books::BalanceRow>& balances, bool vatRegistered);

struct OwedLines {
  std::vector<books::JournalDraftLine> lines;
  std::optional<std::string> error;
};
// The lines paying `amountMinor` of a kind from the money account of `method`, or the sentence
// refusing it (an amount of nothing, more than is owed, an unknown kind or method).
OwedLines payOwedLines(std::string_view kind, std::int64_t amountMinor, std::string_view method,
                       const std::vector<books::BalanceRow>& balances);

}  // namespace kestro::payroll
