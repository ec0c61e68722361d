/*
 * Runs settlement actions and account history views against a seeded test store and checks the
 * results in SQL rows, balances and the audit trail. A receipt is recorded through the store, then
 * either corrected, which adds a reversing row and a replacement row, or has its details edited in
 * place with no new journal. View queries are run directly on the store's state, and one test
 * feeds a form's payload back into the store to show that the two fit together. Amounts are in
 * minor units, so 5000 is 50.00.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/stock/ui/stock_module.h"
#include "app/data/core_repository.h"
#include "app/stock/ui/account_history.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::stock {
namespace {

using nlohmann::json;

class SettlementCorrectionsTest : public kestro::testing::SubsystemActionsTest {
 protected:
  // Extends the base fixture's list instead of replacing it, so the modules loaded there stay
  // available beside the stock actions called below.
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, stock::stockModule());
    return list;
  }
  // The base setup has to come first, because the insert goes into the database that the base
  // fixture holds. The second customer is there for the test that moves a receipt from one party
  // to another.
  void SetUp() override {
    SubsystemActionsTest::SetUp();
    t.db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Rudo Traders'), "
               "('c2', 'biz', 'Farai Stores')");
  }
  // Records a receipt for c1 with a fixed method, reference and memo, which later tests repeat
  // exactly when they mean "unchanged". The sale link is written straight to the row afterwards,
  // since the action is not given one here. If the action returns no receiptId, at() throws and
  // the test stops there.
  std::string receive(std::int64_t amount, const std::string& date, std::optional<std::string> sale = std::nullopt) {
    const json r = store->call("recordSettlement", json::array({{{"which", "debtors"}, {"partyId", "c1"}, {"date", date},
                                                                 {"amountMinor", amount}, {"method", "cash"},
                                                                 {"reference", "R-1"}, {"memo", "Rudo Traders on account"}}}));
    const std::string id = r.at("receiptId");
    if (sale) t.db().run("UPDATE customer_receipt SET sale_id = ?1 WHERE id = ?2", {*sale, id});
    return id;
  }
  json correct(json given) {
    given["which"] = "debtors";
    return store->call("correctSettlement", json::array({std::move(given)}));
  }
  // Counts entries whose debits and credits differ, so zero means the books balance. The inner
  // join leaves out an entry with no lines at all, so such an entry would not be counted.
  std::int64_t journalsOut() {
    return count("SELECT COUNT(*) AS n FROM (SELECT e.id FROM journal_entry e JOIN journal_line l ON l.entry_id = e.id "
                 "GROUP BY e.id HAVING SUM(l.debit) <> SUM(l.credit))");
  }
};

TEST_F(SettlementCorrectionsTest, AnAmountIsReversedAndEnteredAgainLinkedAndBalanced) {
  const std::string id = receive(5000, "2026-03-02");
  // The amount goes in as typed text here, "45.00", and must be read as 4500; other calls pass a
  // whole number of minor units.
  const json done = correct({{"id", id}, {"reason", "Wrong amount"}, {"partyId", "c1"}, {"amountMinor", "45.00"},
                             {"method", "bank"}, {"reference", "R-1"}, {"memo", "Rudo Traders on account"}});
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["date"], "2026-03-02");
  // The original date falls in an open month, so the correction keeps it and there is no notice
  // about redating.
  EXPECT_TRUE(done["datedToday"].is_null());
  const std::string replacement = done["correctedId"];
  EXPECT_EQ(t.db().queryOne("SELECT corrected_by_id FROM customer_receipt WHERE id = ?1", {id})->text("corrected_by_id"),
            replacement);
  EXPECT_EQ(t.db().queryOne("SELECT corrects_id FROM customer_receipt WHERE id = ?1", {replacement})->text("corrects_id"), id);
  // The reversing row and the replacement both point at the original through corrects_id, while
  // the original's corrected_by_id names the replacement alone.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM customer_receipt WHERE amount_minor = -5000 AND corrects_id = ?1", {id}), 1);
  // Cash took 5000 and gave it back, leaving 0. The replacement then puts 4500 in 1010, matched by
  // -4500 on 1100.
  EXPECT_EQ(balanceOf("1000"), 0);
  EXPECT_EQ(balanceOf("1010"), 4500);
  EXPECT_EQ(balanceOf("1100"), -4500);
  EXPECT_EQ(journalsOut(), 0);
  const auto trail = auditOf("correctSettlement");
  // One correction writes several rows but a single audit entry.
  ASSERT_EQ(trail.size(), 1u);
  EXPECT_EQ(trail[0].detail, "Corrected a receipt: \"Wrong amount\". Reversed and entered again.");

  // The replacement's receipt prints as replacing the original.
  EXPECT_EQ(store->call("paymentReceipt", json::array({replacement}))["replaces"], "RCT-000001");

  struct Case {
    std::string id;
    std::string error;
  };
  // At this point the reversal is the one receipt with a negative amount, so the sign is enough to
  // find it.
  const std::string reversing =
      t.db().queryOne("SELECT id FROM customer_receipt WHERE amount_minor < 0")->text("id");
  for (const Case& c : std::vector<Case>{
           {id, "This was corrected already. Correct the version that replaced it."},
           {reversing, "This line reverses another; it is not corrected itself."},
           {"gone", "That payment is no longer on record."}}) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(correct({{"id", c.id}, {"reason", "Again"}, {"partyId", "c1"}, {"amountMinor", 100}, {"method", "cash"}}),
              (json{{"ok", false}, {"error", c.error}}));
  }
  // The replacement can still be corrected, so these refusals come from the input itself: a
  // two-letter reason, then a zero amount.
  EXPECT_EQ(correct({{"id", replacement}, {"reason", "ab"}, {"partyId", "c1"}, {"amountMinor", 100}, {"method", "cash"}}),
            (json{{"ok", false}, {"error", "Say why it is being corrected. The reason is kept with it in the audit trail."}}));
  EXPECT_EQ(correct({{"id", replacement}, {"reason", "Wrong"}, {"partyId", "c1"}, {"amountMinor", 0}, {"method", "cash"}}),
            (json{{"ok", false}, {"error", "Enter the amount it should have been, above zero."}}));
  // A refusal inside the transaction leaves nothing: a method the posting rule refuses.
  const auto before = count("SELECT COUNT(*) AS n FROM journal_entry");
  EXPECT_EQ(correct({{"id", replacement}, {"reason", "Wrong"}, {"partyId", "c1"}, {"amountMinor", 100}, {"method", "payable"}})["ok"],
            false);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry"), before);
  // The three rows are the original, its reversal and the replacement; none of the refused
  // attempts added another.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM customer_receipt"), 3);
}

TEST_F(SettlementCorrectionsTest, AClosedMonthMovesTheCorrectionToTodayAndAnotherCustomerLosesTheInvoice) {
  // The lock is in place before the receipt is recorded, so this test also relies on
  // recordSettlement accepting a date inside a locked month.
  t.db().run("INSERT INTO period_lock (id, business_id, period, locked_at) VALUES ('l1', 'biz', '2026-02', '2026-03-01')");
  const std::string id = receive(5000, "2026-02-20", std::string("sale-x"));
  const json done = correct({{"id", id}, {"reason", "Paid by Farai"}, {"partyId", "c2"}, {"amountMinor", 5000},
                             {"method", "cash"}});
  ASSERT_EQ(done["ok"], true) << done.dump();
  // This is the fixture's current day. The reversal is checked for the same date further down, so
  // neither new row lands in February.
  EXPECT_EQ(done["date"], "2026-03-05");
  EXPECT_EQ(done["datedToday"],
            "Your practice has closed February 2026. The correction is dated today, so the filed figures are not rewritten.");
  const auto row = t.db().queryOne("SELECT customer_id, sale_id, date FROM customer_receipt WHERE id = ?1",
                                   {done["correctedId"].get<std::string>()});
  EXPECT_EQ(row->text("customer_id"), "c2");
  // The sale link belonged to c1's receipt, so it must not follow the money to c2.
  EXPECT_FALSE(row->optText("sale_id"));
  EXPECT_EQ(t.db().queryOne("SELECT date FROM customer_receipt WHERE amount_minor < 0")->text("date"), "2026-03-05");
  EXPECT_EQ(auditOf("correctSettlement").at(0).detail,
            "Corrected a receipt: \"Paid by Farai\". Reversed and entered again, dated today.");
  EXPECT_EQ(journalsOut(), 0);
}

TEST_F(SettlementCorrectionsTest, DetailsChangeInPlaceWithoutAJournal) {
  const std::string id = receive(5000, "2026-03-02");
  const auto journals = count("SELECT COUNT(*) AS n FROM journal_entry");
  // The spaces around the reference are ignored in the comparison, so nothing counts as changed,
  // and the call succeeds without a reason.
  const json none = store->call("editSettlementDetails",
                                json::array({{{"which", "debtors"}, {"id", id}, {"reference", " R-1 "},
                                              {"memo", "Rudo Traders on account"}}}));
  EXPECT_EQ(none, (json{{"ok", true}, {"changes", 0}}));
  const json changed = store->call("editSettlementDetails",
                                   json::array({{{"which", "debtors"}, {"id", id}, {"reference", "EFT 991"},
                                                 {"memo", "Rudo Traders on account"}, {"reason", "Bank ref"}}}));
  EXPECT_EQ(changed, (json{{"ok", true}, {"changes", 1}}));
  EXPECT_EQ(t.db().queryOne("SELECT reference FROM customer_receipt WHERE id = ?1", {id})->text("reference"), "EFT 991");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry"), journals);
  EXPECT_EQ(auditOf("editSettlementDetails").at(0).detail, "Changed the details of a receipt of 50.00: \"Bank ref\"");
  // The id exists, but on the debtors side; looking it up under creditors must not find it.
  EXPECT_EQ(store->call("editSettlementDetails", json::array({{{"which", "creditors"}, {"id", id}}})),
            (json{{"ok", false}, {"error", "That payment is no longer on record."}}));
}

TEST_F(SettlementCorrectionsTest, TheHistoryRefusesABackwardPeriodAndKeepsTheChosenCurrency) {
  receive(5000, "2026-03-02");
  // The inner catch checks the message and then rethrows, because EXPECT_THROW needs the exception
  // to leave the block.
  EXPECT_THROW(
      {
        try {
          store->call("partyHistory", json::array({{{"side", "customer"}, {"partyId", "c1"}, {"from", "2026-03-10"},
                                                    {"to", "2026-03-01"}}}));
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), "Choose a period whose first day is not after its last.");
          throw;
        }
      },
      std::exception);
  const json h = store->call("partyHistory", json::array({{{"side", "customer"}, {"partyId", "c1"}, {"from", "2026-01-01"},
                                                           {"to", "2026-03-31"}, {"currency", "ZWG"}}}));
  // The receipt is in USD, so asking for ZWG falls back to the currency the party has used.
  EXPECT_EQ(h["currency"], "USD");  // not one it dealt in
  ASSERT_EQ(h["history"]["rows"].size(), 1u);
  EXPECT_EQ(h["history"]["rows"][0]["label"], "Payment received");
  EXPECT_EQ(h["history"]["closing"], -5000);
  const json detail = store->call("historyDetail", json::array({h["history"]["rows"][0]["ref"]}));
  EXPECT_EQ(detail["correctable"]["kind"], "settlement");
}

// Finds a view query by name and runs it on the given state. An unknown name gives a null json,
// and reading a key from a const null value throws, so a misspelt name shows up as a failing test.
json viewOf(const state::StoreState& st, const std::string& name, const json& args) {
  for (const auto& [n, query] : accountHistoryViewQueries()) {
    if (n == name) return query(st, args);
  }
  return nullptr;
}

TEST_F(SettlementCorrectionsTest, TheHistoryDialogFiltersPrintsAndExportsWithoutFormulas) {
  // The stored name is both a spreadsheet formula and markup, so one value exercises the page
  // escaping and the file name. The view is passed a different name, yet the output below carries
  // the stored one.
  t.db().run("UPDATE customer SET name = '=HYPERLINK(\"x\")<b>' WHERE id = 'c1'");
  receive(5000, "2026-03-02");
  const json v = viewOf(*store->state(), "view.accountHistory",
                        {{"side", "customer"}, {"partyId", "c1"}, {"name", "Rudo"}, {"from", "2026-01-01"}, {"to", "2026-03-31"}});
  ASSERT_TRUE(v["problem"].is_null()) << v.dump();
  EXPECT_EQ(v["figures"][3]["label"], "The business owes them (in credit)");
  // The same -5000 is written three ways: -$50.00 on screen, (50.00) in print and -50.00 in the
  // CSV.
  EXPECT_EQ(v["rows"][0]["onAccount"], "-$50.00");
  EXPECT_EQ(v["chips"].size(), 5u);
  const json none = viewOf(*store->state(), "view.accountHistory",
                           {{"side", "customer"}, {"partyId", "c1"}, {"from", "2026-01-01"}, {"to", "2026-03-31"}, {"chip", "Estimates"}});
  EXPECT_EQ(none["emptyText"], "Nothing in the period for what is chosen.");
  const std::string page = v["print"]["html"];
  EXPECT_NE(page.find("=HYPERLINK(&quot;x&quot;)&lt;b&gt;"), std::string::npos);
  EXPECT_EQ(page.find("HYPERLINK(\"x\")<b>"), std::string::npos);
  EXPECT_NE(page.find("1 January 2026 to 31 March 2026, in USD"), std::string::npos);
  EXPECT_NE(page.find("(50.00)"), std::string::npos);
  // Each run of unsuitable characters becomes one dash, so the name turns into -HYPERLINK-x-b- and
  // its outer dashes double up with the separators.
  EXPECT_EQ(v["export"]["fileName"], "account--HYPERLINK-x-b--2026-01-01-to-2026-03-31.csv");
  const json back = viewOf(*store->state(), "view.accountHistory",
                           {{"side", "customer"}, {"partyId", "c1"}, {"from", "2026-04-01"}, {"to", "2026-03-31"}});
  // The view reports a backward period as a problem in its result, whereas the partyHistory action
  // throws with the same wording.
  EXPECT_EQ(back["problem"], "Choose a period whose first day is not after its last.");

  HistoryPrint h;
  h.from = "2026-01-01";
  h.to = "2026-03-31";
  // Text starting with = or - must gain a leading apostrophe so a spreadsheet reads it as text,
  // while the negative amount still has to appear as -50.00.
  h.rows.push_back({"2026-03-02", "Payment received", false, "=cmd|' /C calc'!A0", "-2+3", -5000, 0, -5000, -5000});
  const std::string csv = accountHistoryCsv(h);
  EXPECT_NE(csv.find("'=cmd"), std::string::npos);
  EXPECT_NE(csv.find("'-2+3"), std::string::npos);
  EXPECT_NE(csv.find("-50.00"), std::string::npos);
}

TEST_F(SettlementCorrectionsTest, TheCorrectionFormOffersDetailsOnlyWhenNoMoneyMoves) {
  const std::string id = receive(5000, "2026-03-02");
  // Holds the receipt as recorded. The typed values are laid over it, so a field left out of them
  // counts as unchanged.
  const json c{{"kind", "settlement"}, {"which", "debtors"}, {"id", id}, {"partyId", "c1"}, {"date", "2026-03-02"},
               {"amountMinor", 5000}, {"method", "cash"}, {"reference", "R-1"}, {"memo", "Rudo Traders on account"}};
  json f = viewOf(*store->state(), "view.correctionForm", {{"c", c}, {"typed", {{"reference", "R-2"}}}});
  EXPECT_TRUE(f["detailsOnly"]);
  EXPECT_FALSE(f["mayCorrect"]);
  EXPECT_EQ(f["line"], "These details carry no money, so they are changed in place.");
  EXPECT_EQ(f["changes"][0], (json{{"label", "Reference"}, {"from", "R-1"}, {"to", "R-2"}}));
  // Changing the amount or method moves money, so the form switches from editing in place to a
  // correction, and 40.00 becomes 4000 in the payload.
  f = viewOf(*store->state(), "view.correctionForm", {{"c", c}, {"typed", {{"amount", "40.00"}, {"method", "bank"}, {"reason", "Wrong"}}}});
  EXPECT_FALSE(f["detailsOnly"]);
  EXPECT_TRUE(f["mayCorrect"]);
  EXPECT_EQ(f["changes"][1], (json{{"label", "How"}, {"from", "Cash"}, {"to", "Bank"}}));
  EXPECT_EQ(f["payload"]["amountMinor"], 4000);
  // Both the action name and the payload come from the form untouched, so this fails if the view
  // and the action stop agreeing on field names.
  const json done = store->call(f["correctAction"].get<std::string>(), json::array({f["payload"]}));
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(viewOf(*store->state(), "view.correctedMessage", {{"date", done["date"]}})["message"],
            "Corrected: reversed and entered again, dated 2 Mar 2026. Each change is in the audit trail.");
}

}  // namespace
}  // namespace kestro::stock
