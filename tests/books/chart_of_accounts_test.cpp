/*
 * Checks the chart of accounts from its seed table up to the stored rows. Table checks come first,
 * then the two functions that answer with the first broken rule as a sentence for the user, or
 * nothing when the change may go ahead. Those functions judge against a list of accounts handed to
 * them, so the tests read the list from the service and pass it on. The rest write through the
 * service and read back, covering trimming, untouched fields, retiring after a balance is moved,
 * and seeding again over an edited chart. The last test covers how a balance is worded.
 */
#include "app/books/chart_of_accounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/books/posting_rules.h"
#include "tests/books/books_fixture.h"

namespace kestro::books {
namespace {

using testing::BooksTest;

// Returns a pointer into the seed table itself, or null when no seeded account has the code, so
// callers can test for presence and read the details from one call.
const SeedAccount* seedFor(std::string_view code) {
  for (const SeedAccount& s : DEFAULT_ACCOUNTS) {
    if (s.code == code) return &s;
  }
  return nullptr;
}

TEST(ChartData, SeededChartHoldsEveryPostingCodeAndKeepsItsOwnRules) {
  // A fixed count, so marking or unmarking a system account by accident fails here. A deliberate
  // change to the table has to change this number too.
  EXPECT_EQ(std::count_if(DEFAULT_ACCOUNTS.begin(), DEFAULT_ACCOUNTS.end(),
                          [](const SeedAccount& s) { return s.isSystem; }),
            48);
  std::set<std::string_view> codes;
  for (const SeedAccount& s : DEFAULT_ACCOUNTS) {
    // insert reports false in its second member when the code was already there, which is how a
    // duplicate shows.
    EXPECT_TRUE(codes.insert(s.code).second) << "seeded twice: " << s.code;
    // The seed must obey the numbering that is asked of accounts users add: the code's first digit
    // has to be one allowed for its type.
    const AccountCodeRange* range = codeRangeFor(s.type);
    ASSERT_NE(range, nullptr) << s.code;
    EXPECT_NE(range->firstDigits.find(s.code.front()), std::string_view::npos) << s.code;
    // The comparison runs both ways: an asset or liability must have a subtype, and an account of
    // another type must not.
    const bool needsSubtype = s.type == "asset" || s.type == "liability";
    EXPECT_EQ(needsSubtype, !s.subtype.empty()) << s.code;
  }

  std::set<std::string_view> keys;
  // A key must be unique and its code must exist in the seed, otherwise a posting through that key
  // would find no account.
  for (const auto& [key, code] : SYSTEM_ACCOUNT_KEYS) {
    EXPECT_TRUE(keys.insert(key).second) << key;
    EXPECT_NE(seedFor(code), nullptr) << key << " " << code;
  }
  // The named members and the list must say the same.
  const SystemAccounts& a = SYSTEM_ACCOUNTS;
  // A sample of keys, not the full list, paired with the struct member of the same name.
  const std::vector<std::pair<std::string_view, std::string_view>> spot = {
      {"CASH", a.CASH}, {"RECEIVABLES", a.RECEIVABLES}, {"VAT_OUTPUT", a.VAT_OUTPUT},
      {"DRAWINGS", a.DRAWINGS}, {"CONTRACT_LABOUR", a.CONTRACT_LABOUR},
      {"INCOME_TAX_EXPENSE", a.INCOME_TAX_EXPENSE}, {"WHT_PAYABLE", a.WHT_PAYABLE}};
  for (const auto& [key, code] : spot) {
    auto it = std::find_if(SYSTEM_ACCOUNT_KEYS.begin(), SYSTEM_ACCOUNT_KEYS.end(),
                           [&](const auto& kv) { return kv.first == key; });
    ASSERT_NE(it, SYSTEM_ACCOUNT_KEYS.end());
    EXPECT_EQ(it->second, code);
  }
  // Having a key does not make an account a system one, so these four may be retired like others
  // the user owns.
  for (std::string_view code : {"1500", "2200", "2500", "3200"}) {
    EXPECT_FALSE(seedFor(code)->isSystem) << code << " has a key but is an ordinary account";
  }
  for (std::string_view code : {"2300", "2310", "2320", "2330", "2410", "4400", "6010", "6015", "6140"}) {
    EXPECT_NE(seedFor(code), nullptr) << code;
  }
  // Every account a posting rule can name is in the seeded chart.
  for (std::string_view method : {"cash", "ecocash", "innbucks", "card", "voucher"}) {
    EXPECT_NE(seedFor(tenderAccount(method)), nullptr) << method;
  }
}

// --- Adding an account ------------------------------------------------------------------

TEST_F(BooksTest, NewAccountProblemsAnswerTheFirstRuleBroken) {
  struct Case {
    NewAccount account;
    std::optional<std::string> problem;
  };
  // "61a0" also has an empty name, yet the answer is about the code, which is checked first.
  // Spaces round the code and name are ignored. 7160 is refused for income, which ends at 4999,
  // though it would suit an expense. Names are compared without regard to case, so "rent" meets
  // Rent. A liability given an asset's subtype gets the same answer as an asset given none. 1210
  // is not taken, but its meaning is reserved.
  const std::vector<Case> cases = {
      {{"6160", "Fuel levy", "expense", {}, false}, {}},
      {{" 8100 ", " Donations ", "expense", {}, true}, {}},
      {{"5300", "Freight in", "cost_of_sales", {}, true}, {}},
      {{"1170", "Deposits paid", "asset", "current_asset", false}, {}},
      {{"616", "Fuel levy", "expense", {}, false}, "An account code is four digits, such as 6160."},
      {{"61a0", "", "expense", {}, false}, "An account code is four digits, such as 6160."},
      {{"6160", "   ", "expense", {}, false}, "Give the account a name."},
      {{"7160", "Fuel levy", "income", {}, false},
       "Income accounts are numbered 4000 to 4999, so that they sort with the others of their kind."},
      {{"5160", "Fuel levy", "expense", {}, false},
       "Expense accounts are numbered 6000 to 9999, so that they sort with the others of their kind."},
      {{"6160", "Fuel levy", "wages", {}, false},
       "Choose what kind of account it is: asset, liability, equity, income, cost of sales or "
       "expense."},
      {{"1160", "Related parties", "asset", "current_asset", false},
       "1160 is already Withholding Tax Suffered."},
      {{"2410", "Tax owed", "liability", "current_liability", false}, "2410 is already Income Tax."},
      {{"1210", "Work in progress", "asset", "current_asset", false},
       "1210 is kept for work in progress, and the annual financial statements print it on that "
       "line. Use it only for that, or choose another code."},
      {{"6160", "rent", "expense", {}, false},
       "There is already an account called Rent, 6000. Two with one name would be posted to by "
       "mistake."},
      {{"1170", "Deposits paid", "asset", {}, false},
       "Say whether it is current, settled within a year, or non-current."},
      {{"2600", "Lease", "liability", "current_asset", false},
       "Say whether it is current, settled within a year, or non-current."},
      {{"4600", "Commission", "income", {}, true}, "Only an expense can be added back for tax."},
  };
  // The freshly seeded chart, which supplies the codes and names the clashes above run into.
  const std::vector<Account> accounts = books.listAccounts(business);
  for (const Case& c : cases) {
    EXPECT_EQ(newAccountProblem(c.account, accounts), c.problem) << c.account.code << " " << c.account.name;
  }
}

TEST_F(BooksTest, AddedAccountIsTrimmedOrdinaryAndActive) {
  // An expense has no current or non-current side, so the subtype passed here is dropped and not
  // stored. The add-back mark is kept, since an expense may carry one.
  const std::string id = books.addAccount(business, {" 6160 ", " Fuel levy ", "expense", "current_asset", true});
  const std::string assetId = books.addAccount(business, {"1170", "Deposits paid", "asset", "non_current_asset", false});
  std::vector<Account> accounts = books.listAccounts(business);
  auto find = [&](const std::string& accountId) {
    return *std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == accountId; });
  };
  // Comparing the whole account also shows that it starts active, is not a system account and has
  // no tax treatment.
  EXPECT_EQ(find(id), (Account{id, business, "6160", "Fuel levy", "expense", std::nullopt, false,
                               true, true, std::nullopt}));
  EXPECT_EQ(find(assetId).subtype, "non_current_asset");
  // Both new codes fall in the middle of the chart, so they would break the order if they were
  // merely appended.
  EXPECT_TRUE(std::is_sorted(accounts.begin(), accounts.end(),
                             [](const Account& x, const Account& y) { return x.code < y.code; }));
}

// --- Changing an account ----------------------------------------------------------------

TEST_F(BooksTest, AccountChangeProblemsAnswerTheFirstRuleBroken) {
  struct Case {
    // Its code picks the account to change. Optional fields left unset mean that no change is
    // asked for.
    AccountChange change;
    // Passed in, not looked up, so a case can claim a balance with no journal behind it. It is in
    // cents.
    std::int64_t balance;
    std::optional<std::string> problem;
  };
  auto change = [](std::string code) {
    AccountChange c;
    c.code = std::move(code);
    return c;
  };
  // Sets one field on an otherwise empty change, so the answer can come from no other field.
  auto with = [&](std::string code, auto&& set) {
    AccountChange c = change(std::move(code));
    set(c);
    return c;
  };
  // An account may keep its own name in another case, so " RENT " passes for 6000 while "bank"
  // clashes with 1010. A system account can be renamed but not retired. The tax choices depend on
  // the type: income may be exempt, costs, including cost of sales, may be capital, and 9900
  // accepts no change. A mark of false is accepted where true would be refused, because it asks
  // for nothing.
  const std::vector<Case> cases = {
      {change("1234"), 0, "There is no account 1234."},
      {with("6000", [](auto& c) { c.name = "  "; }), 0, "An account needs a name."},
      {with("6000", [](auto& c) { c.name = "bank"; }), 0, "There is already an account called Bank, 1010."},
      {with("6000", [](auto& c) { c.name = " RENT "; }), 0, {}},
      {with("1000", [](auto& c) { c.active = false; }), 0,
       "Cash on Hand is posted to by the till itself, so it cannot be retired. It can be renamed."},
      {with("1000", [](auto& c) { c.name = "Till Cash"; }), 0, {}},
      {with("6000", [](auto& c) { c.active = false; }), 500,
       "Rent still has a balance. Move it to another account with a journal first, then retire it."},
      {with("6000", [](auto& c) { c.active = false; }), 0, {}},
      {with("4300", [](auto& c) { c.taxAddBack = true; }), 0, "Only an expense can be added back for tax."},
      {with("4300", [](auto& c) { c.taxAddBack = false; }), 0, {}},
      {with("1000", [](auto& c) { c.taxTreatment = "deductible"; }), 0,
       "Only income and expense accounts have a tax treatment."},
      {with("4300", [](auto& c) { c.taxTreatment = "capital"; }), 0, "Income is taxable or exempt."},
      {with("4300", [](auto& c) { c.taxTreatment = "exempt"; }), 0, {}},
      {with("6000", [](auto& c) { c.taxTreatment = "exempt"; }), 0,
       "A cost is deductible, not deductible, or capital."},
      {with("5000", [](auto& c) { c.taxTreatment = "capital"; }), 0, {}},
      {with("9900", [](auto& c) { c.taxTreatment = "not_deductible"; }), 0,
       "Income tax itself is never deducted; its treatment is fixed."},
      {with("3000", [](auto& c) { c.subtype = "current_asset"; }), 0,
       "Only an asset or a liability is current or non-current."},
      {with("1000", [](auto& c) { c.subtype = "current_liability"; }), 0,
       "That is not a current or non-current choice for this account."},
      {with("1000", [](auto& c) { c.subtype = "current_asset"; }), 0, {}},
      {with("1150", [](auto& c) { c.subtype = "non_current_asset"; }), 0, {}},
  };
  const std::vector<Account> accounts = books.listAccounts(business);
  for (const Case& c : cases) {
    auto it = std::find_if(accounts.begin(), accounts.end(),
                           [&](const Account& a) { return a.code == c.change.code; });
    // An unknown code is passed as null, which the function must answer with a sentence instead of
    // reading through it.
    const Account* account = it == accounts.end() ? nullptr : &*it;
    EXPECT_EQ(accountChangeProblem(c.change, account, accounts, c.balance), c.problem) << c.change.code;
  }
}

// The mark says whether a cost is added back for tax and the treatment says why. Setting one fills
// in the other, unless both are given.
TEST_F(BooksTest, TaxTreatmentAndAddBackMarkMoveTogether) {
  struct Case {
    const char* what;
    std::string code;
    std::optional<std::string> treatment;
    std::optional<bool> addBack;
    std::optional<std::string> wantTreatment;
    bool wantAddBack;
  };
  // Capital and not deductible both set the mark. An explicit mark is kept even against the
  // treatment, as 6040 shows. A mark given alone cannot tell the two reasons apart and becomes
  // not_deductible.
  const std::vector<Case> cases = {
      {"capital adds back", "6000", "capital", {}, "capital", true},
      {"not deductible adds back", "6030", "not_deductible", {}, "not_deductible", true},
      {"deductible clears the mark", "6120", "deductible", {}, "deductible", false},
      {"mark given wins", "6040", "capital", false, "capital", false},
      {"mark alone sets not deductible", "6050", {}, true, "not_deductible", true},
      {"clearing the mark clears the treatment", "6125", {}, false, std::nullopt, false},
  };
  // The cases use different accounts, so what one stores cannot reach the next.
  for (const Case& c : cases) {
    AccountChange change;
    change.taxTreatment = c.treatment;
    change.taxAddBack = c.addBack;
    books.updateAccount(business, c.code, change);
    // Reads the row directly, to test what was stored and not what the service makes of it.
    auto row = db().queryOne("SELECT tax_treatment, tax_add_back FROM account WHERE business_id = ?1 AND code = ?2",
                             {business, c.code});
    EXPECT_EQ(row->optText("tax_treatment"), c.wantTreatment) << c.what;
    EXPECT_EQ(row->integer("tax_add_back") != 0, c.wantAddBack) << c.what;
  }
}

TEST_F(BooksTest, UpdateChangesOnlyTheFieldsGiven) {
  const std::vector<Account> before = books.listAccounts(business);
  // An empty change must write nothing, not blank the fields it leaves out.
  books.updateAccount(business, "1150", AccountChange{});
  EXPECT_EQ(books.listAccounts(business), before);

  AccountChange change;
  change.name = "  Prepaid Rent ";
  change.subtype = "non_current_asset";
  books.updateAccount(business, "1150", change);
  // A second, separate change that names neither the name nor the subtype, so the final check
  // shows that the first change survived it.
  AccountChange retire;
  retire.active = false;
  books.updateAccount(business, "1150", retire);

  for (const Account& a : books.listAccounts(business)) {
    // Matched by id, because the name is one of the things that changed.
    const Account& old = *std::find_if(before.begin(), before.end(), [&](const Account& b) { return b.id == a.id; });
    if (a.code != "1150") {
      EXPECT_EQ(a, old);
      continue;
    }
    // Starts from the account as it was and applies just the three edits, so any other field that
    // moved fails the comparison.
    Account want = old;
    want.name = "Prepaid Rent";
    want.subtype = "non_current_asset";
    want.active = false;
    EXPECT_EQ(a, want);
  }
}

TEST_F(BooksTest, AnAccountRetiresOnlyOnceItsBalanceIsMovedAway) {
  // Reads the chart and the balance anew on each call, so the same question can be asked before
  // and after a posting. It only asks; nothing is retired here.
  auto retireProblem = [&] {
    AccountChange retire;
    retire.code = "6000";
    retire.active = false;
    const std::vector<Account> accounts = books.listAccounts(business);
    const Account& rent = *std::find_if(accounts.begin(), accounts.end(), [](const Account& a) { return a.code == "6000"; });
    return accountChangeProblem(retire, &rent, accounts, books.balanceOf(business, "6000"));
  };
  // Debits rent and credits the bank by 500.00, which leaves 6000 with a debit balance of 50000.
  JournalDraft rent{"2026-03-01", "March rent", "manual", {}, {},
                    {debitLine("6000", 50000), creditLine("1010", 50000)}};
  books.post(rent, business, std::nullopt);
  EXPECT_EQ(books.balanceOf(business, "6000"), 50000);
  EXPECT_EQ(retireProblem(),
            "Rent still has a balance. Move it to another account with a journal first, then retire it.");

  // Credits the rent account by the same amount, so its balance is 50000 - 50000 = 0 while its
  // history stays in place.
  JournalDraft moved{"2026-03-31", "Rent moved to Other Expenses", "manual", {}, {},
                     {debitLine("6900", 50000), creditLine("6000", 50000)}};
  books.post(moved, business, std::nullopt);
  EXPECT_EQ(retireProblem(), std::nullopt);
}

// --- Seeding ----------------------------------------------------------------------------

TEST_F(BooksTest, SeedingAddsTheDefaultChartOnceAndNeverChangesAnAccount) {
  // The fixture has already seeded this business, so the list is what a new business starts with.
  std::vector<Account> seeded = books.listAccounts(business);
  ASSERT_EQ(seeded.size(), DEFAULT_ACCOUNTS.size());
  for (const Account& a : seeded) {
    const SeedAccount* s = seedFor(a.code);
    ASSERT_NE(s, nullptr) << a.code;
    EXPECT_EQ(a.name, s->name);
    EXPECT_EQ(a.type, s->type);
    // The seed table uses empty text for no subtype and the stored account uses nullopt, so one is
    // turned into the other before comparing.
    EXPECT_EQ(a.subtype.value_or(""), s->subtype);
    EXPECT_EQ(a.is_system, s->isSystem) << a.code;
    EXPECT_TRUE(a.active);
    EXPECT_EQ(a.tax_add_back, s->taxAddBack) << a.code;
    EXPECT_EQ(a.tax_treatment, std::nullopt);
  }

  // One account is renamed and another removed before seeding again, to separate the two duties:
  // put back what is absent, leave alone what is present.
  AccountChange rename;
  rename.name = "IMTT on transfers";
  books.updateAccount(business, "6120", rename);
  db().run("DELETE FROM account WHERE business_id = ?1 AND code = '6900'", {business});
  const std::vector<Account> before = books.listAccounts(business);

  // Run twice in a row, so an insert that did not look for existing codes would add duplicates.
  books.ensureChartOfAccounts(business);
  books.ensureChartOfAccounts(business);

  std::vector<Account> after = books.listAccounts(business);
  // Exactly one more than before: the deleted 6900 returned and nothing else was added.
  ASSERT_EQ(after.size(), before.size() + 1);
  // Looks for an equal account, not just the same code, so a changed name, mark or id is caught
  // too.
  for (const Account& a : before) {
    EXPECT_NE(std::find(after.begin(), after.end(), a), after.end()) << a.code << " was changed";
  }
  EXPECT_NE(std::find_if(after.begin(), after.end(), [](const Account& a) { return a.code == "6900"; }),
            after.end());
  auto imtt = std::find_if(after.begin(), after.end(), [](const Account& a) { return a.code == "6120"; });
  EXPECT_EQ(imtt->name, "IMTT on transfers");
}

}  // namespace
}  // namespace kestro::books

namespace kestro::books {
namespace {

// The size is shown without a minus, because the side already carries the sign: -123456 cents is
// $1,234.56 Cr, and a positive balance is Dr. Zero has no side. US dollars get their symbol, while
// ZWG is written as its code and a space.
TEST(ChartBalanceTextTest, ABalanceShowsItsSizeAndItsSide) {
  struct Case {
    std::int64_t balance;
    const char* currency;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{-123456, "USD", "$1,234.56 Cr"},
                                         {5, "USD", "$0.05 Dr"},
                                         {0, "USD", "$0.00"},
                                         {100000, "ZWG", "ZWG 1,000.00 Dr"}}) {
    EXPECT_EQ(chartBalanceText(c.balance, c.currency), c.text);
  }
}

}  // namespace
}  // namespace kestro::books
