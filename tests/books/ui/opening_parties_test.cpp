// What customers owed and what was owed to suppliers on the first day may be given per party: each
// amount opens the party's account, so the ageing agrees with the ledger from day one, and a list
// that does not add up to its figure writes nothing.
#include <gtest/gtest.h>

#include "app/books/ledgers.h"
#include "app/books/ui/books_screens.h"
#include "app/stock/ui/accounts_screen.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro {
namespace {

using nlohmann::json;

class OpeningPartiesTest : public testing::SubsystemActionsTest {
 protected:
  void SetUp() override {
    SubsystemActionsTest::SetUp();
    for (const char* sql : {"INSERT INTO customer (id, business_id, name, active, created_at) VALUES ('c1', 'biz', "
                            "'Chipo Moyo', 1, '2026-01-01T00:00:00.000Z')",
                            "INSERT INTO customer (id, business_id, name, active, created_at) VALUES ('c2', 'biz', "
                            "'Rufaro Builders', 1, '2026-01-01T00:00:00.000Z')",
                            "INSERT INTO customer (id, business_id, name, active, created_at) VALUES ('c9', 'other', "
                            "'Theirs', 1, '2026-01-01T00:00:00.000Z')",
                            "INSERT INTO supplier (id, business_id, name) VALUES ('s1', 'biz', 'Bolt Supplies')"}) {
      t.db().run(sql);
    }
  }

  json opening(const json& lists) {
    const auto held = store->state();
    return books::screens::openingView(
        *held, {{"date", "2026-03-01"},
                {"figures", {{"1010", "1,000.00"}, {"1100", "300.00"}, {"2000", "120.00"}}},
                {"lists", lists}});
  }

  json accounts(const char* which) {
    const auto held = store->state();
    return stock::accountsScreenView(*held, {{"which", which}, {"asAt", "2026-03-31"}});
  }

  // The sentence a post was refused with; "" when it was posted.
  std::string post(const json& draft, const json& parties) {
    try {
      store->call("accounting.post", json::array({draft, parties}));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  std::int64_t entries() { return t.db().queryOne("SELECT COUNT(*) AS n FROM journal_entry")->integer("n"); }
};

TEST_F(OpeningPartiesTest, EachPartyListedOpensItsAccountSoTheAgeingAgreesWithTheLedger) {
  const json v = opening(
      {{"1100", {{{"partyId", "c1"}, {"amount", "200.00"}}, {{"partyId", "c2"}, {"amount", "100.00"}}}},
       {"2000", {{{"partyId", "s1"}, {"amount", "120.00"}}}}});
  ASSERT_TRUE(v["mayPost"]);
  EXPECT_EQ(v["assets"]["rows"][3]["list"]["total"], "$300.00");
  EXPECT_EQ(v["assets"]["rows"][3]["list"]["problem"], nullptr);
  const json customers =
      json::array({{{"partyId", "c1"}, {"amountMinor", 20000}}, {{"partyId", "c2"}, {"amountMinor", 10000}}});
  const json suppliers = json::array({{{"partyId", "s1"}, {"amountMinor", 12000}}});
  EXPECT_EQ(v["parties"], (json{{"customers", customers}, {"suppliers", suppliers}}));
  EXPECT_EQ(post(v["draft"], v["parties"]), "");

  // The books hold what the figures say, in one entry for the rest and one for each party.
  EXPECT_EQ(balanceOf("1010"), 100000);
  EXPECT_EQ(balanceOf("1100"), 30000);
  EXPECT_EQ(balanceOf("2000"), -12000);
  EXPECT_EQ(balanceOf("3000"), -118000);
  EXPECT_EQ(t.db()
                .queryOne("SELECT group_concat(COALESCE(source_id, '-') || ' ' || date || ' ' || memo, '; ') AS v FROM "
                          "(SELECT * FROM journal_entry WHERE source = 'opening' ORDER BY COALESCE(source_id, ''))")
                ->text("v"),
            "- 2026-03-01 Opening balances; customer:c1 2026-03-01 Opening balance: Chipo Moyo; customer:c2 2026-03-01 "
            "Opening balance: Rufaro Builders; supplier:s1 2026-03-01 Opening balance: Bolt Supplies");

  // Each ledger ties to its control account, and each party owes what was listed.
  for (const char* which : {"debtors", "creditors"}) {
    SCOPED_TRACE(which);
    const json a = accounts(which);
    EXPECT_EQ(a["agreement"]["agrees"], true) << a["agreement"].dump();
    // As the Glance reads it, so its urgent "out against the ledger" items never show.
    const json aged = store->call("ageParties", json::array({which, "2026-03-31"}));
    EXPECT_EQ(aged["agrees"], true);
    EXPECT_EQ(aged["differenceMinor"], 0);
  }
  EXPECT_EQ(accounts("debtors")["ageing"]["total"], "$300.00");
  EXPECT_EQ(accounts("creditors")["ageing"]["total"], "$120.00");
  books::LedgersService ledgers(t.db());
  const books::AgeingReport aged = ledgers.debtorsAgeing("biz", "USD", "2026-03-31");
  EXPECT_EQ(aged.totalMinor, 30000);
  ASSERT_EQ(aged.parties.size(), 2u);
  EXPECT_EQ(aged.parties[0].partyName, "Chipo Moyo");
  EXPECT_EQ(aged.parties[0].totalMinor, 20000);
  const auto history = ledgers.partyHistory("biz", "customer", "c1", "USD");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].kind, "opening balance");
  EXPECT_EQ(history[0].date, "2026-03-01");
  EXPECT_EQ(history[0].effectMinor, 20000);
  EXPECT_EQ(ledgers.partyHistory("biz", "supplier", "s1", "USD")[0].effectMinor, 12000);
  // Brought in per party, the opening balances are still known to be entered.
  EXPECT_TRUE(opening(json::object())["warning"].get<std::string>().starts_with(
      "Opening balances have already been posted for this business."));
}

TEST_F(OpeningPartiesTest, AListThatDoesNotAddUpOrNamesAnotherBusinesssPartyWritesNothing) {
  // The screen says so before anything is sent.
  const json shown = opening({{"1100", {{{"partyId", "c1"}, {"amount", "200.00"}}}}});
  EXPECT_FALSE(shown["mayPost"]);
  EXPECT_EQ(shown["assets"]["rows"][3]["list"]["problem"],
            "The customers listed add up to $200.00, but 1100 Trade Receivables is $300.00. Make the list add up to "
            "the figure, or leave the list out.");
  const json twice =
      opening({{"1100", {{{"partyId", "c1"}, {"amount", "200.00"}}, {{"partyId", "c1"}, {"amount", "100.00"}}}}});
  EXPECT_FALSE(twice["mayPost"]);
  EXPECT_EQ(twice["assets"]["rows"][3]["list"]["rows"][1]["problem"],
            "Chipo Moyo is listed twice. Give each one amount.");

  // Sent anyway, as an older page or a desk might: refused with the sentence, nothing written.
  const json draft = opening(json::object())["draft"];
  struct Case {
    const char* name;
    json parties;
    std::string error;
  };
  const Case cases[] = {
      {"short of the figure", {{"customers", {{{"partyId", "c1"}, {"amountMinor", 20000}}}}},
       "The customers listed add up to $200.00, but 1100 Trade Receivables is $300.00. Make the list add up to the "
       "figure, or leave the list out."},
      {"suppliers over the figure", {{"suppliers", {{{"partyId", "s1"}, {"amountMinor", 12001}}}}},
       "The suppliers listed add up to $120.01, but 2000 Trade Payables is $120.00. Make the list add up to the "
       "figure, or leave the list out."},
      {"another business's customer",
       {{"customers", {{{"partyId", "c1"}, {"amountMinor", 20000}}, {{"partyId", "c9"}, {"amountMinor", 10000}}}}},
       "A customer listed could not be found."},
      {"listed twice",
       {{"customers", {{{"partyId", "c1"}, {"amountMinor", 20000}}, {{"partyId", "c1"}, {"amountMinor", 10000}}}}},
       "Chipo Moyo is listed twice. Give each one amount."},
      {"nothing owed",
       {{"customers", {{{"partyId", "c1"}, {"amountMinor", 30000}}, {{"partyId", "c2"}, {"amountMinor", 0}}}}},
       "Give what Rufaro Builders owes, or take them off the list."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(post(draft, c.parties), c.error);
    EXPECT_EQ(entries(), 0);
  }
  EXPECT_EQ(accounts("debtors")["ageing"]["rows"].size(), 0u);
}

}  // namespace
}  // namespace kestro
