// The chart of accounts: the accounts every business is seeded with, the codes that code posts
// to, and the rules an account must keep when it is added or changed.
//
// Everything here is constant data or a pure function; the accounting service does the reading
// and writing. Codes are four-character text, never numbers. Account types and subtypes are the
// text stored in `account.type` and `account.subtype`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro::books {

// `AccountType` values.
inline constexpr std::array<std::string_view, 6> ACCOUNT_TYPES = {
    "asset", "liability", "equity", "income", "cost_of_sales", "expense"};

// `AccountSubtype` values: only assets and liabilities have one.
inline constexpr std::array<std::string_view, 4> ACCOUNT_SUBTYPES = {
    "current_asset", "non_current_asset", "current_liability", "non_current_liability"};

// The codes that code posts to, by key. Having a key does not make an account a system
// account: PPE, ACCRUALS, LOANS and DRAWINGS are seeded as ordinary ones.
struct SystemAccounts {
  std::string_view CASH = "1000";
  std::string_view BANK = "1010";
  std::string_view MOBILE_MONEY = "1020";
  std::string_view CARD_CLEARING = "1030";
  std::string_view OTHER_RECEIPTS = "1040";
  std::string_view RECEIVABLES = "1100";
  std::string_view RETENTION_RECEIVABLE = "1130";
  std::string_view CONTRACT_ASSET = "1135";
  std::string_view STAFF_RECEIVABLE = "1140";
  std::string_view WHT_SUFFERED = "1160";
  std::string_view INVENTORY = "1200";
  std::string_view VAT_INPUT = "1300";
  std::string_view PPE = "1500";
  std::string_view ACCUM_DEPRECIATION = "1510";
  std::string_view PAYABLES = "2000";
  std::string_view VAT_OUTPUT = "2100";
  std::string_view CLIENT_ADVANCES = "2150";
  std::string_view RETENTION_PAYABLE = "2160";
  std::string_view HIRE_DEPOSITS = "2170";
  std::string_view ACCRUALS = "2200";
  std::string_view WHT_PAYABLE = "2420";
  std::string_view LOANS = "2500";
  std::string_view CAPITAL = "3000";
  std::string_view RETAINED_EARNINGS = "3100";
  std::string_view DRAWINGS = "3200";
  std::string_view SALES = "4000";
  std::string_view SALES_RETURNS = "4100";
  std::string_view GAIN_ON_DISPOSAL = "4200";
  std::string_view HIRE_INCOME = "4500";
  std::string_view HIRE_RECOVERIES = "4510";
  std::string_view COGS = "5000";
  std::string_view STOCK_ADJUSTMENT = "5100";
  std::string_view FOOD_WASTE = "5110";
  std::string_view SUBCONTRACTORS = "5200";
  std::string_view PLANT_HIRE = "5210";
  std::string_view CONTRACT_MATERIALS = "5220";
  std::string_view CONTRACT_LABOUR = "5230";
  std::string_view TAX_PENALTIES = "6125";
  std::string_view BAD_DEBTS = "6150";
  std::string_view DEPRECIATION = "6200";
  std::string_view LOSS_ON_DISPOSAL = "6300";
  std::string_view STAFF_MEALS = "6810";
  std::string_view COMPLIMENTARY_MEALS = "6820";
  std::string_view INCOME_TAX_EXPENSE = "9900";
};
inline constexpr SystemAccounts SYSTEM_ACCOUNTS{};

// The same 44 keys as a list, for code that walks them (or looks a key up by name).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 44> SYSTEM_ACCOUNT_KEYS = {{
    {"CASH", "1000"}, {"BANK", "1010"}, {"MOBILE_MONEY", "1020"}, {"CARD_CLEARING", "1030"},
    {"OTHER_RECEIPTS", "1040"}, {"RECEIVABLES", "1100"}, {"RETENTION_RECEIVABLE", "1130"},
    {"CONTRACT_ASSET", "1135"}, {"STAFF_RECEIVABLE", "1140"}, {"WHT_SUFFERED", "1160"},
    {"INVENTORY", "1200"}, {"VAT_INPUT", "1300"}, {"PPE", "1500"},
    {"ACCUM_DEPRECIATION", "1510"}, {"PAYABLES", "2000"}, {"VAT_OUTPUT", "2100"},
    {"CLIENT_ADVANCES", "2150"}, {"RETENTION_PAYABLE", "2160"}, {"HIRE_DEPOSITS", "2170"},
    {"ACCRUALS", "2200"}, {"WHT_PAYABLE", "2420"}, {"LOANS", "2500"}, {"CAPITAL", "3000"},
    {"RETAINED_EARNINGS", "3100"}, {"DRAWINGS", "3200"}, {"SALES", "4000"},
    {"SALES_RETURNS", "4100"}, {"GAIN_ON_DISPOSAL", "4200"}, {"HIRE_INCOME", "4500"},
    {"HIRE_RECOVERIES", "4510"}, {"COGS", "5000"}, {"STOCK_ADJUSTMENT", "5100"},
    {"FOOD_WASTE", "5110"}, {"SUBCONTRACTORS", "5200"}, {"PLANT_HIRE", "5210"},
    {"CONTRACT_MATERIALS", "5220"}, {"CONTRACT_LABOUR", "5230"}, {"TAX_PENALTIES", "6125"},
    {"BAD_DEBTS", "6150"}, {"DEPRECIATION", "6200"}, {"LOSS_ON_DISPOSAL", "6300"},
    {"STAFF_MEALS", "6810"}, {"COMPLIMENTARY_MEALS", "6820"}, {"INCOME_TAX_EXPENSE", "9900"},
}};

// Codes that code posts to without a key in SYSTEM_ACCOUNTS. Named here so that no caller
// spells them out; the stored codes are these exactly.
struct PostingCodes {
  std::string_view PAYE_PAYABLE = "2300";
  std::string_view NSSA_PAYABLE = "2310";
  std::string_view ZIMDEF_PAYABLE = "2320";
  std::string_view NET_PAY_PAYABLE = "2330";
  std::string_view INCOME_TAX_PAYABLE = "2410";
  std::string_view EXCHANGE_GAIN = "4400";
  std::string_view SALARIES_AND_WAGES = "6010";
  std::string_view EMPLOYER_LEVIES = "6015";
  std::string_view EXCHANGE_LOSS = "6140";
};
inline constexpr PostingCodes POSTING_CODES{};

// One account of the seeded chart. An empty subtype stands for none.
struct SeedAccount {
  std::string_view code;
  std::string_view name;
  std::string_view type;
  std::string_view subtype;
  bool isSystem;
  bool taxAddBack;
};

// The seeded chart, in seeding order: 69 accounts, 48 of them system accounts.
extern const std::array<SeedAccount, 69> DEFAULT_ACCOUNTS;

struct AccountCodeRange {
  std::string_view type;
  std::string_view firstDigits;  // the first digits a code of this type may start with
  std::string_view label;
};
extern const std::array<AccountCodeRange, 6> ACCOUNT_CODE_RANGES;

extern const std::array<std::pair<std::string_view, std::string_view>, 6> ACCOUNT_TYPE_LABELS;

// Code → the statement line it is held for.
extern const std::array<std::pair<std::string_view, std::string_view>, 13> RESERVED_ACCOUNT_CODES;

// The label of an account type ("Cost of sales"), or none for a text that is not a type.
std::optional<std::string_view> accountTypeLabel(std::string_view type);
// The code range of a type, or none for a text that is not a type.
const AccountCodeRange* codeRangeFor(std::string_view type);
// The statement line a code is kept for, or none.
std::optional<std::string_view> reservedLineFor(std::string_view code);

// The income-tax treatments an account of this type may have: income "taxable" or "exempt";
// expense and cost_of_sales "deductible", "not_deductible" or "capital"; any other type none.
std::span<const std::string_view> taxTreatmentsFor(std::string_view type);

// An account as the services give it.
struct Account {
  std::string id;
  std::string business_id;
  std::string code;
  std::string name;
  std::string type;
  std::optional<std::string> subtype;
  bool is_system = false;
  bool active = true;
  bool tax_add_back = false;
  std::optional<std::string> tax_treatment;

  bool operator==(const Account&) const = default;
};

struct NewAccount {
  std::string code;
  std::string name;
  std::string type;
  std::optional<std::string> subtype;
  bool taxAddBack = false;
};

// A change to one account: only the fields given are changed.
struct AccountChange {
  std::string code;  // names the account
  std::optional<std::string> name;
  std::optional<bool> active;
  std::optional<bool> taxAddBack;
  std::optional<std::string> taxTreatment;
  std::optional<std::string> subtype;
};

// The first reason the new account may not be added, as a sentence, or none.
std::optional<std::string> newAccountProblem(const NewAccount& account,
                                             const std::vector<Account>& accounts);

// The first reason the change may not be made, as a sentence, or none. `account` is the
// account the change names (null when there is none); `balance` its all-time debits − credits.
std::optional<std::string> accountChangeProblem(const AccountChange& change, const Account* account,
                                                const std::vector<Account>& accounts,
                                                std::int64_t balance);

// A balance as the chart shows it: zero as zero in the currency, else its size followed by
// " Dr" for a debit balance or " Cr" for a credit one ("$1,234.56 Cr").
std::string chartBalanceText(std::int64_t debitLessCredit, std::string_view currency);

}  // namespace kestro::books
