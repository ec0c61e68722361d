/*
 * Holds the standard chart of accounts and the rules for adding to it or changing it. The tables
 * give the starting accounts, the first digits allowed for each type and the codes kept for
 * particular statement lines. newAccountProblem and accountChangeProblem read them through the
 * small lookups and answer with the first problem found, as a sentence for the user, or with
 * nothing when the request may go ahead. Neither one stores anything, so the caller has to ask
 * before it saves.
 */
#include "app/data/money.h"
#include "app/books/chart_of_accounts.h"

#include <algorithm>

#include "base/text.h"

namespace kestro::books {

// The rows are not in code order, so code that needs them sorted has to sort them. The last flag
// is true only for the two accounts whose names say they are not deductible. The array size must
// follow the number of rows: one row too many does not compile, but one too few compiles and
// leaves a blank account at the end.
const std::array<SeedAccount, 69> DEFAULT_ACCOUNTS = {{
    {"1000", "Cash on Hand", "asset", "current_asset", true, false},
    {"1010", "Bank", "asset", "current_asset", true, false},
    {"1020", "Mobile Money (EcoCash / InnBucks)", "asset", "current_asset", true, false},
    {"1030", "Card Clearing", "asset", "current_asset", true, false},
    {"1040", "Other Receipts", "asset", "current_asset", true, false},
    {"1100", "Trade Receivables", "asset", "current_asset", true, false},
    {"1200", "Inventory", "asset", "current_asset", true, false},
    {"1140", "Amounts Due from Staff", "asset", "current_asset", true, false},
    {"1150", "Prepayments", "asset", "current_asset", false, false},
    {"1130", "Retention Receivable", "asset", "current_asset", true, false},
    {"1135", "Contract Asset (work valued, not yet certified)", "asset", "current_asset", true, false},
    {"1160", "Withholding Tax Suffered", "asset", "current_asset", true, false},
    {"1300", "VAT Input (Receivable)", "asset", "current_asset", true, false},
    {"1500", "Property, Plant & Equipment", "asset", "non_current_asset", false, false},
    {"1510", "Accumulated Depreciation", "asset", "non_current_asset", true, false},
    {"2000", "Trade Payables", "liability", "current_liability", true, false},
    {"2100", "VAT Output (Payable)", "liability", "current_liability", true, false},
    {"2200", "Accruals", "liability", "current_liability", false, false},
    {"2150", "Advances from Clients", "liability", "current_liability", true, false},
    {"2160", "Retention Payable", "liability", "current_liability", true, false},
    {"2170", "Hire Deposits Held", "liability", "current_liability", true, false},
    {"2300", "PAYE Payable", "liability", "current_liability", true, false},
    {"2310", "NSSA Payable", "liability", "current_liability", true, false},
    {"2320", "ZIMDEF Payable", "liability", "current_liability", true, false},
    {"2330", "Net Pay Payable", "liability", "current_liability", true, false},
    {"2410", "Income Tax", "liability", "current_liability", true, false},
    {"2420", "Withholding Tax Payable", "liability", "current_liability", true, false},
    {"2500", "Loans", "liability", "non_current_liability", false, false},
    {"3000", "Owner's Capital", "equity", "", true, false},
    {"3100", "Retained Earnings", "equity", "", true, false},
    {"3200", "Drawings", "equity", "", false, false},
    {"4000", "Sales Revenue", "income", "", true, false},
    {"4100", "Sales Returns", "income", "", true, false},
    {"4200", "Gain on Disposal of Assets", "income", "", true, false},
    {"4300", "Interest Received", "income", "", false, false},
    {"4500", "Hire Income", "income", "", true, false},
    {"4510", "Damage, Loss and Fuel Recovered", "income", "", true, false},
    {"4400", "Exchange Gain", "income", "", true, false},
    {"5000", "Cost of Goods Sold", "cost_of_sales", "", true, false},
    {"5100", "Stock Adjustments / Shrinkage", "cost_of_sales", "", true, false},
    {"5110", "Food Waste", "cost_of_sales", "", true, false},
    {"5200", "Subcontractors", "cost_of_sales", "", true, false},
    {"5210", "Plant Hire Costs", "cost_of_sales", "", true, false},
    {"5220", "Contract Materials", "cost_of_sales", "", true, false},
    {"5230", "Contract Labour", "cost_of_sales", "", true, false},
    {"6000", "Rent", "expense", "", false, false},
    {"6010", "Salaries & Wages", "expense", "", false, false},
    {"6015", "Employer NSSA and Levies", "expense", "", true, false},
    {"6020", "Electricity & Water", "expense", "", false, false},
    {"6030", "Transport & Fuel", "expense", "", false, false},
    {"6040", "Bank Charges", "expense", "", false, false},
    {"6050", "Repairs & Maintenance", "expense", "", false, false},
    {"6060", "Stationery & Printing", "expense", "", false, false},
    {"6070", "Marketing & Advertising", "expense", "", false, false},
    {"6080", "Professional Fees", "expense", "", false, false},
    {"6090", "Licences & Statutory Fees", "expense", "", false, false},
    {"6100", "Telephone & Internet", "expense", "", false, false},
    {"6110", "Security", "expense", "", false, false},
    {"6120", "IMTT (not deductible)", "expense", "", false, true},
    {"6125", "Tax Penalties and Interest (not deductible)", "expense", "", true, true},
    {"6130", "Interest Paid", "expense", "", false, false},
    {"6140", "Exchange Loss", "expense", "", true, false},
    {"6150", "Bad Debts", "expense", "", true, false},
    {"6200", "Depreciation", "expense", "", true, false},
    {"6300", "Loss on Disposal of Assets", "expense", "", true, false},
    {"9900", "Income Tax Expense", "expense", "", true, false},
    {"6810", "Staff Meals", "expense", "", true, false},
    {"6820", "Complimentary Meals", "expense", "", true, false},
    {"6900", "Other Expenses", "expense", "", false, false},
}};

// The second field is a set of permitted first characters, not a number, which is how expenses can
// cover 6 to 9. The third is only wording for messages. No type lists 0, so a code such as 0123 is
// refused whatever the type.
const std::array<AccountCodeRange, 6> ACCOUNT_CODE_RANGES = {{
    {"asset", "1", "1000 to 1999"},
    {"liability", "2", "2000 to 2999"},
    {"equity", "3", "3000 to 3999"},
    {"income", "4", "4000 to 4999"},
    {"cost_of_sales", "5", "5000 to 5999"},
    {"expense", "6789", "6000 to 9999"},
}};

// Every type in ACCOUNT_CODE_RANGES needs a label here, because newAccountProblem uses the label
// without testing that one was found.
const std::array<std::pair<std::string_view, std::string_view>, 6> ACCOUNT_TYPE_LABELS = {{
    {"asset", "Asset"},
    {"liability", "Liability"},
    {"equity", "Equity"},
    {"income", "Income"},
    {"cost_of_sales", "Cost of sales"},
    {"expense", "Expense"},
}};

// The second text completes the sentence "is kept for ..." in newAccountProblem, hence the small
// first letter and no full stop. Changes to an existing account are not tested against this table.
const std::array<std::pair<std::string_view, std::string_view>, 13> RESERVED_ACCOUNT_CODES = {{
    {"1160", "amounts owed by related parties"},
    {"1210", "work in progress"},
    {"1220", "raw materials"},
    {"1230", "finished goods"},
    {"1520", "intangible assets"},
    {"1530", "investment property"},
    {"1540", "investments"},
    {"1550", "biological assets"},
    {"2050", "amounts owed to related parties"},
    {"2400", "provisions"},
    {"2410", "income tax"},
    {"2510", "the current portion of borrowings"},
    {"2700", "deferred tax"},
}};

namespace {

// taxTreatmentsFor returns views of these two arrays, so they must live as long as the program;
// arrays local to that function would leave its callers with dangling views.
constexpr std::array<std::string_view, 2> INCOME_TREATMENTS = {"taxable", "exempt"};
constexpr std::array<std::string_view, 3> COST_TREATMENTS = {"deductible", "not_deductible",
                                                             "capital"};

// Names are compared without case; ASCII folding is enough for account names.
bool sameName(std::string_view a, std::string_view b) {
  // Passing both ends of both names makes names of different length unequal, so "Bank" does not
  // match "Bank Charges".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool isFourDigits(std::string_view code) {
  return code.size() == 4 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isCostType(std::string_view type) { return type == "expense" || type == "cost_of_sales"; }

// An empty subtype never fits, and neither does any subtype for a type other than asset or
// liability. Both callers therefore look at the type before they treat false as a problem.
bool subtypeFits(std::string_view type, std::string_view subtype) {
  if (type == "asset") return subtype == "current_asset" || subtype == "non_current_asset";
  if (type == "liability") return subtype == "current_liability" || subtype == "non_current_liability";
  return false;
}

// The pointer is into the caller's vector and is good only while that vector is unchanged.
const Account* findByCode(const std::vector<Account>& accounts, std::string_view code) {
  for (const Account& a : accounts) {
    if (a.code == code) return &a;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string_view> accountTypeLabel(std::string_view type) {
  for (const auto& [t, label] : ACCOUNT_TYPE_LABELS) {
    if (t == type) return label;
  }
  return std::nullopt;
}

const AccountCodeRange* codeRangeFor(std::string_view type) {
  for (const AccountCodeRange& range : ACCOUNT_CODE_RANGES) {
    if (range.type == type) return &range;
  }
  return nullptr;
}

std::optional<std::string_view> reservedLineFor(std::string_view code) {
  for (const auto& [c, line] : RESERVED_ACCOUNT_CODES) {
    if (c == code) return line;
  }
  return std::nullopt;
}

// An empty span means that the type has no tax treatment at all, which accountChangeProblem
// reports differently from a wrong choice.
std::span<const std::string_view> taxTreatmentsFor(std::string_view type) {
  if (type == "income") return INCOME_TREATMENTS;
  if (isCostType(type)) return COST_TREATMENTS;
  return {};
}

// The checks run from the form of the code to its meaning, and later ones rely on earlier ones.
// Trimming affects only the local copies: the account passed in keeps its spaces, so an accepted
// code or name may still carry them.
std::optional<std::string> newAccountProblem(const NewAccount& account,
                                             const std::vector<Account>& accounts) {
  const std::string code = base::trimmed(account.code);
  const std::string name = base::trimmed(account.name);
  // This has to come first, because the range check below reads the first character and an empty
  // code has none.
  if (!isFourDigits(code)) return "An account code is four digits, such as 6160.";
  if (name.empty()) return "Give the account a name.";
  const AccountCodeRange* range = codeRangeFor(account.type);
  if (range == nullptr) {
    // Screens offer only the six kinds; anything else would sit outside every statement.
    return "Choose what kind of account it is: asset, liability, equity, income, cost of sales or "
           "expense.";
  }
  // An asset numbered 6160 fails here, since "1" does not contain '6', and the message gives the
  // range 1000 to 1999.
  if (range->firstDigits.find(code.front()) == std::string_view::npos) {
    return std::string(*accountTypeLabel(account.type)) + " accounts are numbered " +
           std::string(range->label) + ", so that they sort with the others of their kind.";
  }
  // Asked before the reserved codes, so that a code already in use is answered with the name of
  // the account holding it. Retired accounts count too, as the active flag is not looked at.
  if (const Account* existing = findByCode(accounts, code)) {
    return code + " is already " + existing->name + ".";
  }
  if (auto line = reservedLineFor(code)) {
    return code + " is kept for " + std::string(*line) +
           ", and the annual financial statements print it on that line. Use it only for that, or "
           "choose another code.";
  }
  // The comparison covers accounts of every type, so an expense cannot share its name with an
  // asset.
  for (const Account& a : accounts) {
    if (sameName(a.name, name)) {
      return "There is already an account called " + a.name + ", " + a.code +
             ". Two with one name would be posted to by mistake.";
    }
  }
  // A missing subtype is read as empty and so is refused for these two types. For the others it is
  // not examined.
  if ((account.type == "asset" || account.type == "liability") &&
      !subtypeFits(account.type, account.subtype.value_or(""))) {
    return "Say whether it is current, settled within a year, or non-current.";
  }
  if (account.taxAddBack && !isCostType(account.type)) {
    return "Only an expense can be added back for tax.";
  }
  return std::nullopt;
}

// Only the fields set in the change are examined, so a change that sets none passes. The account
// must be the one the change is for, with null when the caller found none, and the balance matters
// only for retiring it.
std::optional<std::string> accountChangeProblem(const AccountChange& change, const Account* account,
                                                const std::vector<Account>& accounts,
                                                std::int64_t balance) {
  if (account == nullptr) return "There is no account " + change.code + ".";
  if (change.name) {
    const std::string name = base::trimmed(*change.name);
    if (name.empty()) return "An account needs a name.";
    for (const Account& a : accounts) {
      // The account itself is skipped, so that a change of capitals alone, such as "bank" to
      // "Bank", is not taken for a duplicate.
      if (a.code != account->code && sameName(a.name, name)) {
        return "There is already an account called " + a.name + ", " + a.code + ".";
      }
    }
  }
  // Only the step from active to retired is guarded. Bringing an account back, or retiring one
  // already retired, passes without a look at the balance.
  if (change.active && !*change.active && account->active) {
    if (account->is_system) {
      return account->name +
             " is posted to by the till itself, so it cannot be retired. It can be renamed.";
    }
    // A balance of either sign blocks retirement.
    if (balance != 0) {
      return account->name +
             " still has a balance. Move it to another account with a journal first, then retire "
             "it.";
    }
  }
  // Only switching the mark on is tested; switching it off passes for an account of any type.
  if (change.taxAddBack.value_or(false) && !isCostType(account->type)) {
    return "Only an expense can be added back for tax.";
  }
  if (change.taxTreatment) {
    std::span<const std::string_view> allowed = taxTreatmentsFor(account->type);
    if (allowed.empty()) return "Only income and expense accounts have a tax treatment.";
    if (std::find(allowed.begin(), allowed.end(), *change.taxTreatment) == allowed.end()) {
      return account->type == "income" ? "Income is taxable or exempt."
                                       : "A cost is deductible, not deductible, or capital.";
    }
    // Reached only once the treatment is a valid one for an expense, and then refuses it whichever
    // it is, so a request that repeats the present treatment fails as well.
    if (account->code == SYSTEM_ACCOUNTS.INCOME_TAX_EXPENSE) {
      return "Income tax itself is never deducted; its treatment is fixed.";
    }
  }
  // Sending back the subtype the account already has is no change and is not tested, so a form may
  // return all its fields.
  if (change.subtype && change.subtype != account->subtype) {
    if (account->type != "asset" && account->type != "liability") {
      return "Only an asset or a liability is current or non-current.";
    }
    if (!subtypeFits(account->type, *change.subtype)) {
      return "That is not a current or non-current choice for this account.";
    }
  }
  return std::nullopt;
}

// The sign becomes a suffix: -12500 is written as the money text for 12500 followed by " Cr", and
// 12500 as the same text with " Dr". Zero is on neither side and gets no suffix.
std::string chartBalanceText(std::int64_t debitLessCredit, std::string_view currency) {
  if (debitLessCredit == 0) return data::formatMoney(0, currency);
  // The size of the most negative cents is one more than the largest positive; no balance of
  // the books comes near either.
  const std::int64_t size = debitLessCredit < 0 ? -debitLessCredit : debitLessCredit;
  return data::formatMoney(size, currency) + (debitLessCredit > 0 ? " Dr" : " Cr");
}

}  // namespace kestro::books
