// Paying what is owed from the bank on a day a signed-off reconciliation covers: refused with the
// sign-off named, confirmed only by somebody who may do the accounting, and the sign-off is then
// known to be broken.
#include <gtest/gtest.h>

#include "app/books/signoffs.h"
#include "tests/payroll/ui/payroll_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

class OwedSignOffTest : public PayrollTest {};

TEST_F(OwedSignOffTest, APaymentDatedIntoASignOffIsConfirmedOnlyWithAccounting) {
  // Net pay of 50.00 owed since 25 February; the bank reconciled to the 28th, signed off on 3 March.
  books::JournalDraft accrued;
  accrued.date = "2026-02-25";
  accrued.memo = "February wages";
  accrued.source = "payroll";
  accrued.lines = {{"6010", 5000, 0, std::nullopt, std::nullopt, std::nullopt},
                   {"2330", 0, 5000, std::nullopt, std::nullopt, std::nullopt}};
  books::AccountingService(t.db()).post(accrued, "biz", std::nullopt);
  t.db().run(
      "INSERT INTO bank_reconciliation (id, business_id, statement_id, account_code, as_at, statement_closing_minor, "
      "ledger_balance_minor, adjusted_minor, difference_minor, completed_at, completed_by) VALUES ('rec', 'biz', "
      "'st', '1010', '2026-02-28', 0, 0, 0, 0, '2026-03-03T08:00:00.000Z', 'manager')");
  const std::string sentence =
      "This is dated 27 Feb 2026, on or before 28 Feb 2026, the date the reconciliation of 1010 Bank was signed off "
      "by Farai on 3 Mar 2026. Date it after 28 Feb 2026, or have somebody who may do the accounting confirm it, "
      "which breaks that sign-off.";
  const json paid{{"kind", "net_pay"}, {"date", "2026-02-27"}, {"amountMinor", 5000}, {"method", "bank"}};
  json confirmed = paid;
  confirmed["confirmSignedOff"] = true;
  const auto error = [&](const json& input) -> std::string {
    try {
      const json r = store->call("payOwed", json::array({input}));
      return r.value("ok", false) ? "" : r.value("error", "(no error)");
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  const auto label = [&] {
    const auto held = store->state();
    return (*held->catalogue().screenView("owed"))(*held, json::object())["confirmSignedOffLabel"];
  };
  struct Case {
    const char* who;
    std::vector<std::string> keys;  // empty: the owner
    const json& input;
    json offered;
    std::string error;
    std::int64_t bank;
    bool broken;
  };
  const Case cases[] = {
      {"the owner, not confirming", {}, paid, "Confirm it and break the sign-off", sentence, 0, false},
      {"payroll only, confirming", {"manage", "payroll"}, confirmed, nullptr, sentence, 0, false},
      {"the owner, confirming", {}, confirmed, "Confirm it and break the sign-off", "", -5000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    if (c.keys.empty()) {
      logIn(*store, "owner");
    } else {
      logInWith(*store, c.keys);
    }
    EXPECT_EQ(label(), c.offered);
    EXPECT_EQ(error(c.input), c.error);
    EXPECT_EQ(balanceOf("1010"), c.bank);
    EXPECT_EQ(balanceOf("2330"), c.bank == 0 ? -5000 : 0);
    EXPECT_EQ(books::brokenSignOffs(t.db(), "biz").size(), c.broken ? 1u : 0u);
  }
}

}  // namespace
}  // namespace kestro::testing
