/*
 * Calls the books' actions by name through the store and checks both the JSON answers and what is
 * left in the database: saving exchange rates, restating a balance held in foreign currency, and
 * ageing customers against the ledger. Each test makes its own postings on top of the shared
 * fixture. Order matters within the revaluation test, where each step relies on the rates and
 * entries left by the steps before it.
 */
#include <gtest/gtest.h>

#include "app/books/ui/books_module.h"
#include "app/books/accounting_service.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;

class LedgersActionsTest : public testing::SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, books::booksModule());
    return list;
  }

  // ZWG 10000.00 taken into the till, carried at USD 800.00.
  void takeZwg() {
    books::JournalDraftLine till = books::debitLine("1000", 80000);
    // Both lines carry 80000 US cents, so the entry balances in USD. Only the till line also keeps
    // its 1000000 ZWG cents, the amount that a later rate is applied to.
    till.currency = "ZWG";
    till.fc_amount = 1000000;
    books::AccountingService(t.db()).post(
        {"2026-03-10", "ZWG takings", "sale", std::nullopt, std::nullopt, {till, books::creditLine("4000", 80000)}},
        "biz", std::nullopt);
  }

  std::int64_t revaluations() { return count("SELECT COUNT(*) AS n FROM fx_revaluation"); }
};

TEST_F(LedgersActionsTest, ARateIsSavedReloadedAndAudited) {
  EXPECT_EQ(store->call("saveFxRate", json::array({"2026-03-01", "ZWG", "USD", "0.08"})), (json{{"ok", true}}));
  ASSERT_EQ(store->state()->loaded().fxRates.size(), 1u);
  // 0.08 is 8/100, held in lowest terms as 2/25, so the rate stays an exact fraction.
  EXPECT_EQ(store->state()->loaded().fxRates[0].numerator, 2);
  EXPECT_EQ(store->state()->loaded().fxRates[0].denominator, 25);
  const auto audit = auditRows();
  ASSERT_FALSE(audit.empty());
  EXPECT_EQ(audit.back().detail, "Rate 2026-03-01: 0.08 USD per 1 ZWG");

  struct Case {
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {json::array({"2026-02-30", "ZWG", "USD", "1"}), "Give the rate a date."},
      {json::array({"2026-03-02", "ZWG", "ZWG", "1"}), "Choose two different currencies for the rate."},
      {json::array({"2026-03-02", "ZWG", "USD", "1,5"}), "Invalid exchange rate: 1,5"},
      {json::array({"2026-03-02", "ZWG", "USD", "0"}), "Exchange rate must be greater than zero: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(store->call("saveFxRate", c.args), (json{{"ok", false}, {"error", c.error}}));
  }
  // Still only the rate saved at the top: none of the refused calls left a row.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM fx_rate"), 1);
}

TEST_F(LedgersActionsTest, ARevaluationPostsOnceAndALaterOneAtTheSameRateFindsNothing) {
  takeZwg();
  EXPECT_EQ(store->call("previewRevaluation", json::array({"ZWG", "2026-03-31"})), json(nullptr));  // no rate
  EXPECT_EQ(store->call("postRevaluation", json::array({"ZWG", "2026-03-31"})),
            (json{{"ok", false}, {"error", "There is no ZWG rate on 2026-03-31. Enter one first."}}));

  // Entered the other way round, as ZWG per USD, the rate still serves: 1000000 / 12.5 = 80000,
  // exactly what the till is carried at.
  store->call("saveFxRate", json::array({"2026-03-31", "USD", "ZWG", "12.5"}));
  json preview = store->call("previewRevaluation", json::array({"ZWG", "2026-03-31"}));
  EXPECT_TRUE(preview["revaluation"]["lines"].empty());  // carried at 1/12.5 already
  EXPECT_EQ(store->call("postRevaluation", json::array({"ZWG", "2026-03-31"})),
            (json{{"ok", false}, {"error", "There is nothing to restate."}}));

  // Saved again for the same day and pair, the newer rate is the one used: 1000000 / 10 = 100000,
  // against 80000 carried, leaves 20000 to post.
  store->call("saveFxRate", json::array({"2026-03-31", "USD", "ZWG", "10"}));
  preview = store->call("previewRevaluation", json::array({"ZWG", "2026-03-31"}));
  EXPECT_EQ(preview["revaluation"]["differenceMinor"], 20000);
  EXPECT_EQ(preview["alreadyPosted"], false);
  EXPECT_EQ(preview["revaluation"]["summary"].get<std::string>().rfind("A net exchange gain of $200.00 across 1 account.", 0), 0u);

  EXPECT_EQ(store->call("postRevaluation", json::array({"ZWG", "2026-03-31"})), (json{{"ok", true}}));
  // Balances are debits less credits. The till goes from 80000 to 100000, and the gain, being a
  // credit, shows as -20000 on 4400.
  EXPECT_EQ(balanceOf("1000"), 100000);
  EXPECT_EQ(balanceOf("4400"), -20000);
  EXPECT_EQ(revaluations(), 1);
  const auto audited = auditOf("postRevaluation");
  ASSERT_FALSE(audited.empty());
  EXPECT_EQ(audited.back().outcome, "done");
  EXPECT_EQ(audited.back().detail, "Revaluation posted");

  EXPECT_EQ(store->call("postRevaluation", json::array({"ZWG", "2026-03-31"})),
            (json{{"ok", false},
                  {"error", "ZWG has already been revalued at 2026-03-31. Restating it again would double the "
                            "exchange difference."}}));
  EXPECT_EQ(store->call("previewRevaluation", json::array({"ZWG", "2026-03-31"}))["alreadyPosted"], true);

  // A month later at the same rate: the difference already posted is in the carrying amount.
  preview = store->call("previewRevaluation", json::array({"ZWG", "2026-04-30"}));
  // No April rate was saved, so the March one still applies on 2026-04-30. It values the till at
  // 100000, which the first revaluation already brought it to.
  EXPECT_TRUE(preview["revaluation"]["lines"].empty());
  EXPECT_EQ(store->call("postRevaluation", json::array({"ZWG", "2026-04-30"})),
            (json{{"ok", false}, {"error", "There is nothing to restate."}}));
  EXPECT_EQ(revaluations(), 1);
}

TEST_F(LedgersActionsTest, TheDebtorsAgeingIsSetAgainstTheControlAccount) {
  t.db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Rudo')");
  t.db().run(
      "INSERT INTO customer_receipt (id, business_id, customer_id, date, currency, amount_minor, method, receipt_no) "
      "VALUES ('r1', 'biz', 'c1', '2026-03-02', 'USD', 1500, 'cash', 1)");
  // The receipt was inserted straight into its table, so the ledger side has to be posted here;
  // otherwise the control account would stay at zero and not match the ageing.
  books::AccountingService(t.db()).post({"2026-03-02", "Received", "receipt", std::nullopt, std::nullopt,
                                         {books::debitLine("1000", 1500), books::creditLine("1100", 1500)}},
                                        "biz", std::nullopt);
  const json aged = store->call("ageParties", json::array({"debtors", "2026-03-31"}));
  // With no invoice to settle, the whole 1500 stays unapplied. It counts against what customers
  // owe, giving -1500, the same as the credit on 1100.
  EXPECT_EQ(aged["report"]["unappliedCreditMinor"], 1500);
  EXPECT_EQ(aged["controlMinor"], -1500);
  EXPECT_EQ(aged["agrees"], true);
  EXPECT_EQ(store->call("ageParties", json::array({"creditors", "2026-03-31"}))["report"]["parties"], json::array());
  // An unknown kind of party throws, unlike the refusals above, which come back as an answer with
  // ok false.
  EXPECT_THROW(store->call("ageParties", json::array({"sales", "2026-03-31"})), std::invalid_argument);
}

}  // namespace
}  // namespace kestro::state
