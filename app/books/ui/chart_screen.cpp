// The Chart of Accounts screen: one section per account type, each account's balance as " Dr"
// or " Cr", its income-tax treatment, renaming and retiring, and the form that adds an account.
#include <algorithm>
#include <cctype>
#include <map>

#include "app/books/accounting_service.h"
#include "app/books/chart_of_accounts.h"
#include "app/books/ui/books_screens.h"
#include "app/books/ui/screen_support.h"
#include "app/books/tax_treatment.h"
#include "base/text.h"

namespace kestro::books::screens {

using nlohmann::json;

namespace {

// The character goes through unsigned char because std::tolower is undefined for a negative value,
// which a byte of a non-English letter can be where char is signed.
std::string lowerText(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A type without a label is shown by its own key rather than as a blank.
std::string typeLabelOf(std::string_view type) { return std::string(accountTypeLabel(type).value_or(type)); }

// Empty for a type that has no code range, so callers can join it to a heading without a test.
std::string rangeLabelOf(std::string_view type) {
  const AccountCodeRange* range = codeRangeFor(type);
  return range ? std::string(range->label) : std::string();
}

// Only assets and liabilities split into current and non-current. Other types answer null, and
// addForm tests for an array to decide whether to offer the choice at all.
json subtypeChoices(std::string_view type) {
  if (type == "asset") {
    return json::array({{{"value", "current_asset"}, {"label", "Current: turns to cash within a year"}},
                        {{"value", "non_current_asset"}, {"label", "Non-current: kept and used for longer"}}});
  }
  if (type == "liability") {
    return json::array({{{"value", "current_liability"}, {"label", "Current: due within a year"}},
                        {{"value", "non_current_liability"}, {"label", "Non-current: due after a year"}}});
  }
  return nullptr;
}

json taxCell(const Account& a) {
  // Account 9900 gets a fixed text in place of a choice, so the page has no change to send for it.
  if (a.code == "9900") return json{{"text", "The tax itself"}};
  const auto allowed = taxTreatmentsFor(a.type);
  json options = json::array();
  // Each option carries the complete change for updateAccount, code and treatment together, and
  // the sentence to show afterwards, so the page sends it back as it stands.
  for (std::string_view t : allowed) {
    const std::string label(taxTreatmentLabel(t).value_or(t));
    options.push_back({{"value", std::string(t)},
                       {"label", label},
                       {"change", {{"code", a.code}, {"taxTreatment", std::string(t)}}},
                       {"doneText", a.name + ": " + lowerText(label) + " for income tax."}});
  }
  return json{{"label", "How income tax treats " + a.name},
              {"value", std::string(taxTreatmentOf(a).value_or(""))},
              {"options", std::move(options)}};
}

// Builds one line of the chart with the texts and changes its buttons need. The balance is signed,
// debits less credits, and chartBalanceText turns the sign into the side shown.
json accountRow(const Account& a, std::int64_t balance, const std::string& currency) {
  json row{{"code", a.code},
           {"name", a.name},
           {"balanceText", chartBalanceText(balance, currency)},
           {"systemNote", a.is_system ? json("Posted to by the till itself") : json(nullptr)},
           {"retired", !a.active},
           {"retiredNote", a.active ? json(nullptr) : json("Retired")},
           {"renameLabel", "Rename"},
           {"renameFieldLabel", "New name for " + a.code},
           {"saveLabel", "Save"},
           {"cancelLabel", "Cancel"},
           {"renamedText", "Renamed " + a.code + "."},
           {"tax", taxTreatmentsFor(a.type).empty() && a.code != "9900" ? json(nullptr) : taxCell(a)},
           {"retire", nullptr}};
  // Accounts the till posts to itself keep a null retire, so the page is given neither Retire nor
  // Restore for them. For the rest, the change is the opposite of the present state: an active
  // account offers active false, a retired one active true.
  if (!a.is_system) {
    row["retire"] = a.active ? json{{"label", "Retire"},
                                    {"change", {{"code", a.code}, {"active", false}}},
                                    {"doneText", "Retired " + a.code + " " + a.name + "."}}
                             : json{{"label", "Restore"},
                                    {"change", {{"code", a.code}, {"active", true}}},
                                    {"doneText", "Restored " + a.code + " " + a.name + "."}};
  }
  return row;
}

// The add form as typed: the code keeps its first four digits only.
json addForm(const json& typed) {
  // An unknown or empty type falls back to expense, so the range, subtypes and labels below always
  // have a type with a code range to work from.
  std::string type = screenText(typed, "type");
  if (!codeRangeFor(type)) type = "expense";
  std::string code;
  for (char c : screenText(typed, "code")) {
    // Other characters are dropped and digits past the fourth ignored, so "12a345" becomes "1234".
    if (c >= '0' && c <= '9' && code.size() < 4) code += c;
  }
  const std::string name = screenText(typed, "name");
  const std::string trimmed(base::trim(name));
  const std::string range = rangeLabelOf(type);
  json subtypes = subtypeChoices(type);
  std::string subtype = screenText(typed, "subtype");
  // A subtype left over from another type is replaced by the first choice: after current_liability
  // is picked, switching the type to asset gives current_asset. Types without subtypes clear it,
  // and it is sent as null.
  if (subtypes.is_array()) {
    const bool known = std::any_of(subtypes.begin(), subtypes.end(), [&](const json& s) { return s["value"] == subtype; });
    if (!known) subtype = subtypes[0]["value"];
  } else {
    subtype.clear();
  }
  // The tick counts only for the two cost types. If it stays set while the type changes to income,
  // say, notDeductible turns false and taxAddBack is sent as false.
  const bool cost = type == "expense" || type == "cost_of_sales";
  const bool notDeductible = cost && screenFlag(typed, "notDeductible");
  json types = json::array();
  for (const auto& [key, label] : ACCOUNT_TYPE_LABELS) types.push_back({{"value", key}, {"label", label}});
  // Looks only at the four digits and a name that isn't just spaces. The range is told in the hint
  // and is no part of this test.
  const bool mayAdd = code.size() == 4 && !trimmed.empty();
  // Besides the texts, the record holds send, the exact argument for addAccount, made from the
  // cleaned values rather than the raw typing. The placeholder is the first four characters of the
  // range's label.
  return {{"heading", "Add an account"},
          {"typeLabel", "Type"},
          {"types", std::move(types)},
          {"type", type},
          {"codeLabel", "Code"},
          {"code", code},
          {"codePlaceholder", range.substr(0, 4)},
          {"codeHint", typeLabelOf(type) + " accounts are numbered " + range + "."},
          {"nameLabel", "Name"},
          {"subtypeLabel", subtypes.is_array() ? json("Current or non-current") : json(nullptr)},
          {"subtypes", subtypes},
          {"subtype", subtype.empty() ? json(nullptr) : json(subtype)},
          {"notDeductibleLabel",
           cost ? json(" Not deductible for income tax: add the year's charge back in the tax computation") : json(nullptr)},
          {"notDeductible", notDeductible},
          {"addLabel", "Add account"},
          {"mayAdd", mayAdd},
          {"send", {{"code", code},
                    {"name", trimmed},
                    {"type", type},
                    {"subtype", subtype.empty() ? json(nullptr) : json(subtype)},
                    {"taxAddBack", notDeductible}}},
          {"addedText", "Added " + code + " " + trimmed + "."}};
}

}  // namespace

// Builds the page from the top down: fixed texts and the add form first, then a section per
// account type when a business is open.
json chartView(const state::StoreState& st, const json& args) {
  json view{{"title", "Chart of Accounts"},
            {"intro",
             "Every account the books post to, and its balance today. Add accounts of your own, rename any of them, or "
             "retire one you no longer use. An account's type cannot be changed once it exists, because every entry "
             "already on it would move from one statement to another; open a new account and move the balance across "
             "with a journal instead."},
            {"showRetiredLabel", " Show retired accounts"},
            {"nothingChanged", "Nothing was changed."},
            {"sections", json::array()},
            {"add", addForm(screenObject(args, "add"))}};
  const auto businessId = st.businessId();
  // With no context or business the page still gets its texts and form, and an empty list of
  // sections.
  if (!st.ctx || !businessId) return view;
  const std::string currency = baseCurrencyOf(st);
  const bool showRetired = screenFlag(args, "showRetired");
  AccountingService accounting(st.ctx->db());
  std::map<std::string, std::int64_t> balance;
  // Debits less credits, keyed by account code: 500 debited and 200 credited gives 300, the
  // reverse gives -300.
  for (const BalanceRow& row : accounting.balances(*businessId)) balance[row.code] = row.debit - row.credit;
  const std::vector<Account> accounts = accounting.listAccounts(*businessId);
  // Sections follow the order of the label table and rows the order of listAccounts. The full list
  // is scanned once per type.
  for (const auto& [type, label] : ACCOUNT_TYPE_LABELS) {
    json rows = json::array();
    for (const Account& a : accounts) {
      // Retired accounts are left out unless asked for, even when they still carry a balance.
      if (a.type != type || (!a.active && !showRetired)) continue;
      auto it = balance.find(a.code);
      // An account absent from the balances is shown at zero rather than skipped.
      rows.push_back(accountRow(a, it == balance.end() ? 0 : it->second, currency));
    }
    // A type with no visible account gets no section, so no heading stands over an empty table.
    if (rows.empty()) continue;
    const bool taxed = !taxTreatmentsFor(type).empty();
    view["sections"].push_back({{"type", std::string(type)},
                                {"heading", std::string(label) + " " + rangeLabelOf(type)},
                                {"columns",
                                 {{"code", "Code"},
                                  {"name", "Name"},
                                  {"balance", "Balance"},
                                  {"tax", taxed ? json("For income tax") : json(nullptr)},
                                  {"taxTooltip", "How the income tax computation treats it"}}},
                                {"rows", std::move(rows)}});
  }
  return view;
}

}  // namespace kestro::books::screens
