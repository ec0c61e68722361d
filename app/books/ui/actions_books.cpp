// The books' store actions: the chart of accounts with its balances, and adding and changing an
// account. Each works on the store's open business, whatever a page sends, and checks and
// writes in one transaction, so two screens changing the chart at once cannot both pass a
// check that only one of them may.
#include <map>

#include "app/data/text_input.h"
#include "app/books/accounting_service.h"
#include "app/books/chart_of_accounts.h"
#include "app/books/ui/books_actions.h"
#include "base/json_args.h"

namespace kestro::books {

using nlohmann::json;

namespace {

inline constexpr std::string_view BOOKS_NO_BUSINESS = "No business is open.";

json booksRefused(std::string sentence) { return json{{"ok", false}, {"error", std::move(sentence)}}; }

template <class T>
json booksOrNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

json accountView(const books::Account& a) {
  return {{"id", a.id},
          {"business_id", a.business_id},
          {"code", a.code},
          {"name", a.name},
          {"type", a.type},
          {"subtype", booksOrNull(a.subtype)},
          {"is_system", a.is_system},
          {"active", a.active},
          {"tax_add_back", a.tax_add_back},
          {"tax_treatment", booksOrNull(a.tax_treatment)}};
}

books::NewAccount newAccountFrom(const json& given) {
  books::NewAccount a;
  a.code = args::textOr(given, "code");
  a.name = args::textOr(given, "name");
  a.type = args::textOr(given, "type");
  a.subtype = args::text(given, "subtype");
  a.taxAddBack = args::flag(given, "taxAddBack").value_or(false);
  return a;
}

// Only the fields a change carries (not null) are changed.
books::AccountChange changeFrom(const json& given) {
  books::AccountChange c;
  c.code = args::textOr(given, "code");
  if (args::given(given, "name")) c.name = args::textOr(given, "name");
  c.active = args::flag(given, "active");
  c.taxAddBack = args::flag(given, "taxAddBack");
  c.taxTreatment = args::text(given, "taxTreatment");
  c.subtype = args::text(given, "subtype");
  return c;
}

}  // namespace

// chartOfAccounts(): every account with its all-time balance, debits less credits.
json chartOfAccounts(state::Store& store, const json&) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  books::AccountingService accounting(st->ctx->db());
  std::map<std::string, std::int64_t> balance;
  for (const books::BalanceRow& row : accounting.balances(*businessId)) {
    balance[row.code] = row.debit - row.credit;
  }
  const std::string currency = st->loaded().business ? st->loaded().business->baseCurrency : "USD";
  json out = json::array();
  for (const books::Account& a : accounting.listAccounts(*businessId)) {
    auto it = balance.find(a.code);
    const std::int64_t minor = it == balance.end() ? 0 : it->second;
    out.push_back({{"account", accountView(a)},
                   {"balanceMinor", minor},
                   {"balanceText", books::chartBalanceText(minor, currency)}});
  }
  return out;
}

// addAccount(new account {code, name, type, subtype, taxAddBack}) → {ok} or {ok false, error}.
json addAccount(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return booksRefused(std::string(BOOKS_NO_BUSINESS));
  const books::NewAccount account = newAccountFrom(args::at(arguments, 0));
  if (auto problem = data::textProblem("account name", account.name)) return booksRefused(*problem);
  return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
    books::AccountingService accounting(tx);
    if (auto problem = books::newAccountProblem(account, accounting.listAccounts(*businessId))) {
      return booksRefused(*problem);
    }
    accounting.addAccount(*businessId, account);
    return json{{"ok", true}};
  });
}

// updateAccount(change {code, name?, active?, taxAddBack?, taxTreatment?, subtype?}) → {ok} or
// {ok false, error}.
json updateAccount(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return booksRefused(std::string(BOOKS_NO_BUSINESS));
  const books::AccountChange change = changeFrom(args::at(arguments, 0));
  if (auto problem = data::textProblem("account name", change.name)) return booksRefused(*problem);
  return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
    books::AccountingService accounting(tx);
    const std::vector<books::Account> accounts = accounting.listAccounts(*businessId);
    const books::Account* account = nullptr;
    for (const books::Account& a : accounts) {
      if (a.code == change.code) account = &a;
    }
    const std::int64_t balance = account ? accounting.balanceOf(*businessId, change.code) : 0;
    if (auto problem = books::accountChangeProblem(change, account, accounts, balance)) return booksRefused(*problem);
    accounting.updateAccount(*businessId, change.code, change);
    return json{{"ok", true}};
  });
}

}  // namespace kestro::books
