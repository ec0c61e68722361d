// A signed-off bank reconciliation stays signed off: a posting dated into it is refused with the
// sign-off named, unless confirmed by somebody who may do the accounting, and then the sign-off
// is known to be broken.
#include <gtest/gtest.h>

#include "app/books/asset_classes.h"
#include "app/books/signoffs.h"
#include "app/books/ui/books_module.h"
#include "app/books/ui/books_screens.h"
#include "app/contracting/ui/contracting_module.h"
#include "app/payroll/ui/income_tax_store.h"
#include "app/payroll/ui/payroll_module.h"
#include "app/stock/ui/accounts_screen.h"
#include "app/stock/ui/expenses_screen.h"
#include "app/stock/ui/stock_screen.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro {
namespace {

using nlohmann::json;

// Each test starts with one completed reconciliation of account 1010, then sends postings through
// the store's actions and checks three things against it: the refusal text, the balance given by
// bank(), and what brokenSignOffs reports. SetUp writes the reconciliation straight into its
// table, so no journal line stands behind its 226500 and bank() starts at 0.
class SignOffGuardTest : public testing::SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    // The base list is kept and added to, so the base fixture's own modules stay available beside
    // the three named here.
    auto list = SubsystemActionsTest::modules();
    add(list, books::booksModule());
    add(list, contracting::contractingModule());
    add(list, payroll::payrollModule());
    return list;
  }

  void SetUp() override {
    SubsystemActionsTest::SetUp();
    // asset() takes the first asset class of this business without checking that there is one, so
    // the classes have to exist before any test body runs.
    books::ensureAssetClasses(t.db(), "biz");
    // Bank reconciled to 28 February, signed off by Farai on 3 March.
    t.db().run(
        "INSERT INTO bank_reconciliation (id, business_id, statement_id, account_code, as_at, statement_closing_minor, "
        "ledger_balance_minor, adjusted_minor, difference_minor, completed_at, completed_by) VALUES ('rec', 'biz', "
        "'st', '1010', '2026-02-28', 226500, 226500, 226500, 0, '2026-03-03T08:00:00.000Z', 'manager')");
  }

  json asset(const std::string& acquiredOn, bool confirm) {
    // Paid from the bank, so an accepted purchase credits 1010 with the full cost and bank() falls
    // by 80000. Both dates are the same day, which leaves a single date to compare with the
    // sign-off.
    json a{{"description", "Laptop"},
           {"assetClassId", t.db().queryOne("SELECT id FROM asset_class WHERE business_id = 'biz' LIMIT 1")->text("id")},
           {"costMinor", 80000},
           {"residualMinor", 0},
           {"currency", "USD"},
           {"acquiredOn", acquiredOn},
           {"broughtIntoUse", acquiredOn},
           {"supplierName", "Tech Hub"},
           {"paidFrom", "bank"}};
    // The key is left out altogether when there is no confirmation, rather than sent as false.
    if (confirm) a["confirmSignedOff"] = true;
    return a;
  }

  // An empty string means the purchase was accepted. Only a thrown refusal is caught here; the
  // refusedWith helpers in the later tests also read an error that comes back in the answer.
  std::string refusal(const json& input) {
    try {
      store->call("saveFixedAsset", json::array({input}));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // Debits less credits on 1010 in minor units, over all dates, so a back-dated posting moves the
  // figure as much as a current one. The sum without grouping gives one row even when there are no
  // lines, and COALESCE turns its null into 0.
  std::int64_t bank() {
    return t.db()
        .queryOne("SELECT COALESCE(SUM(l.debit - l.credit), 0) AS n FROM journal_line l JOIN account a ON a.id = "
                  "l.account_id WHERE a.code = '1010'")
        ->integer("n");
  }
};

TEST_F(SignOffGuardTest, ABackDatedPurchaseIsRefusedUnlessConfirmedAndThenTheSignOffIsBroken) {
  // Only the posting's own date varies. The account, the signer and the two sign-off dates come
  // from the row inserted in SetUp, so a change there has to be made here too.
  const auto refused = [](const std::string& day) {
    return "This is dated " + day + ", on or before 28 Feb 2026, the date the reconciliation of 1010 Bank was "
           "signed off by Farai on 3 Mar 2026. Date it after 28 Feb 2026, or have somebody who may do the "
           "accounting confirm it, which breaks that sign-off.";
  };
  // The cases share one database, so bankAfter and broken are running totals and not the effect of
  // one case. Reordering the cases changes the expected figures.
  struct Case {
    const char* name;
    std::string date;
    bool confirm;
    std::string error;
    std::int64_t bankAfter;
    std::int64_t broken;  // entries posted since that reach into the sign-off
  };
  // The last day covered is inclusive: 28 February is refused and 1 March goes through. The two
  // refusals leave the bank at 0, the March purchase takes it to -80000, and the confirmed one
  // takes it to -160000 and is the only one counted against the sign-off.
  const Case cases[] = {
      {"back-dated", "2026-02-20", false, refused("20 Feb 2026"), 0, 0},
      {"on the day itself", "2026-02-28", false, refused("28 Feb 2026"), 0, 0},
      {"after it", "2026-03-01", false, "", -80000, 0},
      {"back-dated and confirmed", "2026-02-20", true, "", -160000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(asset(c.date, c.confirm)), c.error);
    EXPECT_EQ(bank(), c.bankAfter);
    const auto broken = books::brokenSignOffs(t.db(), "biz");
    // A sign-off that nothing has broken is not listed at all, so an empty list is read as 0
    // before the first element is touched.
    EXPECT_EQ(broken.empty() ? 0 : broken[0].entries, c.broken);
  }
  const auto broken = books::brokenSignOffs(t.db(), "biz");
  // ASSERT rather than EXPECT, because the lines below index the first element and must not run on
  // an empty list.
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0].signOff.accountCode, "1010");
  EXPECT_EQ(broken[0].signOff.signedOffBy, "Farai");
  EXPECT_EQ(broken[0].signOff.asAt, "2026-02-28");
}

TEST_F(SignOffGuardTest, AHandJournalSaysBeforePostingThatItBreaksTheSignOffAndPostingItConfirms) {
  // Amounts are text as typed into a form, with an empty string on the side not used. The two
  // lines balance at 12.00, so the date is the only thing that differs between the cases.
  const auto typed = [](const char* date) {
    return json{{"date", date},
                {"memo", "Owner paid in, not yet booked"},
                {"lines", json::array({{{"accountCode", "1010"}, {"debit", "12.00"}, {"credit", ""}, {"memo", ""}},
                                       {{"accountCode", "3000"}, {"debit", ""}, {"credit", "12.00"}, {"memo", ""}}})}};
  };
  struct Case {
    const char* date;
    std::string label;
    json signOff;
    std::int64_t broken;
  };
  // The entry dated after the sign-off goes first, while nothing is broken yet. The back-dated one
  // then brings the count to 1.
  const Case cases[] = {
      {"2026-03-02", "Post this entry", nullptr, 0},
      {"2026-02-20", "Post it and break the sign-off",
       "This is dated 20 Feb 2026, on or before 28 Feb 2026, the date the reconciliation of 1010 Bank was signed off "
       "by Farai on 3 Mar 2026. Date it after 28 Feb 2026, or have somebody who may do the accounting confirm it, "
       "which breaks that sign-off.",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    const auto held = store->state();
    // The view hands back both the wording of the button and the exact payload to send. Posting
    // that payload unchanged, as done below, shows that the confirmation travels from the view to
    // the action with nothing added in between.
    const json post = books::screens::journalsView(*held, typed(c.date))["post"];
    EXPECT_EQ(post["label"], c.label);
    EXPECT_EQ(post["signOff"], c.signOff);
    // The flag is in the payload exactly when the view also shows the warning, so nobody confirms
    // a broken sign-off without having been told of it.
    EXPECT_EQ(post["send"].contains("confirmSignedOff"), !c.signOff.is_null());
    if (!c.signOff.is_null()) {
      // Sent without the confirmation, as an older page would: refused with the same sentence.
      json unconfirmed = post["send"];
      unconfirmed.erase("confirmSignedOff");
      // This action answers with ok false and the sentence, where saveFixedAsset throws it.
      EXPECT_EQ(store->call("postManualJournal", json::array({unconfirmed})),
                (json{{"ok", false}, {"error", c.signOff}}));
    }
    EXPECT_EQ(store->call("postManualJournal", json::array({post["send"]})), (json{{"ok", true}}));
    const auto broken = books::brokenSignOffs(t.db(), "biz");
    // In the back-dated case the entry was sent twice, first without the flag and then with it. A
    // count of 1 shows that the refused attempt left nothing behind.
    EXPECT_EQ(broken.empty() ? 0 : broken[0].entries, c.broken);
  }
}


// Money in or out by bank on the expense and account screens meets the same guard: the sentence,
// then the same confirm for a person who may do the accounting, and the sign-off broken.
TEST_F(SignOffGuardTest, ExpensesReceiptsAndPaymentsDatedIntoASignOffAreConfirmedAsAnAssetPurchaseIs) {
  // The settlement inputs below name these two parties by id, c1 as the debtor and s1 as the
  // creditor.
  t.db().run("INSERT INTO customer (id, business_id, name, active, created_at) VALUES ('c1', 'biz', 'Chipo', 1, "
             "'2026-01-01T00:00:00.000Z')");
  t.db().run("INSERT INTO supplier (id, business_id, name) VALUES ('s1', 'biz', 'Bolt Supplies')");
  const std::string sentence =
      "This is dated 20 Feb 2026, on or before 28 Feb 2026, the date the reconciliation of 1010 Bank was signed off "
      "by Farai on 3 Mar 2026. Date it after 28 Feb 2026, or have somebody who may do the accounting confirm it, "
      "which breaks that sign-off.";
  // bankMove is the change made by this one kind, not a running total: money paid out is negative
  // and a customer's receipt positive.
  struct Kind {
    const char* name;
    const char* action;
    const char* screen;
    json input;
    std::int64_t bankMove;
  };
  const Kind kinds[] = {
      {"expense", "addExpenseInvoice", "expenses",
       {{"date", "2026-02-20"},
        {"supplier", "ZESA"},
        {"reference", "INV-1"},
        {"paidFrom", "bank"},
        {"lines", {{{"accountCode", "6020"}, {"description", "Power"}, {"netAmount", 1000}}}}},
       -1000},
      {"customer receipt", "recordSettlement", "accounts",
       {{"which", "debtors"}, {"partyId", "c1"}, {"date", "2026-02-20"}, {"amountMinor", 2500}, {"method", "bank"}},
       2500},
      {"supplier payment", "recordSettlement", "accounts",
       {{"which", "creditors"}, {"partyId", "s1"}, {"date", "2026-02-20"}, {"amountMinor", 700}, {"method", "bank"}},
       -700},
  };
  // The sentence of a refusal, whether thrown or answered.
  const auto refusedWith = [&](const char* action, const json& input) -> std::string {
    try {
      const json r = store->call(action, json::array({input}));
      // An answer that is not an object, or an object without an error, counts as accepted and
      // gives an empty string.
      return r.is_object() && r.contains("error") ? r["error"].get<std::string>() : "";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  std::int64_t broken = 0;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const auto held = store->state();
    // The screen name is a plain character pointer, so it is wrapped in a string first; comparing
    // it directly would compare addresses and not text.
    const json view = std::string(k.screen) == "expenses" ? stock::expensesScreenView(*held, json::object())
                                                          : stock::accountsScreenView(*held, json::object());
    // This ending is the same text that closes the refusal sentence above, so rewording one means
    // rewording the other.
    EXPECT_EQ(view["signOffRefusalEnding"], "which breaks that sign-off.");
    EXPECT_EQ(view["confirmSignedOffLabel"], "Confirm it and break the sign-off");
    // Taken afresh for each kind, since the kinds before it have already moved the bank.
    const std::int64_t before = bank();
    EXPECT_EQ(refusedWith(k.action, k.input), sentence);
    EXPECT_EQ(bank(), before);
    json confirmed = k.input;
    confirmed["confirmSignedOff"] = true;
    EXPECT_EQ(refusedWith(k.action, confirmed), "");
    EXPECT_EQ(bank(), before + k.bankMove);
    const auto signOffs = books::brokenSignOffs(t.db(), "biz");
    // However many entries reach into it, there is one reconciliation, so the list stays at one
    // element while its entry count grows.
    ASSERT_EQ(signOffs.size(), 1u);
    // Each kind adds exactly one entry, giving 1, 2 and 3 in turn. The final 3 is compared again
    // at the end of the test.
    EXPECT_EQ(signOffs[0].entries, ++broken);
  }

  // Somebody who may record expenses but not do the accounting is offered no confirm, and
  // sending one anyway changes nothing.
  logInWith(*store, {"manage", "expenses"});
  const auto held = store->state();
  const json view = stock::expensesScreenView(*held, json::object());
  // The screen itself is still open to this person. Only the label is null, which keeps the right
  // to record expenses apart from the right to break a sign-off.
  EXPECT_EQ(view["allowed"], true);
  EXPECT_TRUE(view["confirmSignedOffLabel"].is_null());
  json sent = kinds[0].input;
  sent["confirmSignedOff"] = true;
  const std::int64_t before = bank();
  EXPECT_EQ(refusedWith("addExpenseInvoice", sent), sentence);
  EXPECT_EQ(bank(), before);
  // Still the count reached in the loop, so the flag sent without the right added no entry.
  EXPECT_EQ(books::brokenSignOffs(t.db(), "biz")[0].entries, broken);
}

// Reversing or correcting what was recorded, and goods received paid from the bank, meet the same
// guard and the same confirm; a person who may not do the accounting is offered none, and sending
// one anyway changes nothing.
TEST_F(SignOffGuardTest, ReversalsCorrectionsAndDeliveriesIntoASignOffAreConfirmedOnlyWithAccounting) {
  t.db().run("INSERT INTO customer (id, business_id, name, active, created_at) VALUES ('c1', 'biz', 'Chipo', 1, "
             "'2026-01-01T00:00:00.000Z')");
  // All three dates are parameters because the rows below meet two different sign-offs, one to 28
  // February and, from the goods received row on, one to 5 March.
  const auto sentence = [](const char* day, const char* asAt, const char* signedOn) {
    return std::string("This is dated ") + day + ", on or before " + asAt + ", the date the reconciliation of 1010 "
           "Bank was signed off by Farai on " + signedOn + ". Date it after " + asAt + ", or have somebody who may "
           "do the accounting confirm it, which breaks that sign-off.";
  };
  // Takes the whole argument list, since the actions here differ in how many arguments they have
  // and where the object with the details stands.
  const auto refusedWith = [&](const char* action, const json& args) -> std::string {
    try {
      const json r = store->call(action, args);
      return r.is_object() && r.contains("error") ? r["error"].get<std::string>() : "";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  // The arguments are copied, so the caller's unconfirmed list can be used again. Where the
  // position is just past the end, the JSON array grows by a null that becomes an object: ["ZWG",
  // "2026-02-28"] with position 2 gets {"confirmSignedOff": true} as its third argument.
  const auto confirmedArgs = [](json args, std::size_t at) {
    args[at]["confirmSignedOff"] = true;
    return args;
  };
  // Reads the first broken sign-off in the list, or 0 when there is none. It is not a total over
  // several sign-offs.
  const auto brokenEntries = [&] {
    const auto broken = books::brokenSignOffs(t.db(), "biz");
    return broken.empty() ? 0 : broken[0].entries;
  };
  // Carries no confirmation, because it serves both as a new expense, where recordExpense adds the
  // flag, and as the corrected invoice inside correctExpense.
  const auto expense = [](const char* reference, std::int64_t net) {
    return json{{"date", "2026-02-20"},
                {"supplier", "ZESA"},
                {"reference", reference},
                {"paidFrom", "bank"},
                {"lines", {{{"accountCode", "6020"}, {"description", "Power"}, {"netAmount", net}}}}};
  };
  // What each row first records, as the owner confirming into the sign-off; the arguments of
  // the action that then reaches back into it.
  const auto recordExpense = [&](const char* reference) {
    // The expense is itself dated into the sign-off, so without the flag this preparing step would
    // be refused and there would be nothing to reverse or correct.
    json in = expense(reference, 1000);
    in["confirmSignedOff"] = true;
    store->call("addExpenseInvoice", json::array({in}));
    // The id is found again by reference, so each caller needs a reference of its own, as INV-1
    // and INV-2 are.
    return t.db()
        .queryOne("SELECT id FROM expense WHERE business_id = 'biz' AND reference = ?1 LIMIT 1", {reference})
        ->text("id");
  };
  struct Row {
    const char* name;
    const char* action;
    // A function and not a ready value, because it prepares records and returns ids that exist
    // only once it has run. The loop calls it once per row, just before the attempts.
    std::function<json()> recorded;  // the action's arguments
    std::size_t confirmAt;           // the argument that carries the confirm
    std::string refusal;
    std::int64_t bankMove;
    // May be empty when a row has no screen to ask, and the loop then skips both label checks.
    std::function<json(const state::StoreState&)> confirmLabel;  // what the screen offers
    bool onlyForAccounting = false;  // nobody without `accounting` reaches the action at all
  };
  const auto expensesLabel = [](const state::StoreState& st) {
    return stock::expensesScreenView(st, json::object())["confirmSignedOffLabel"];
  };
  const auto qpdLabel = [](const state::StoreState& st) {
    return payroll::incomeTaxPanelView(st, json{{"year", 2026}, {"currency", "USD"}})["payments"]["confirmSignedOffLabel"];
  };
  // The rows run in order on one database and some lean on earlier ones. The goods received row
  // adds the product and the reconciliation to 5 March that later rows use, which is why a posting
  // dated 20 February is refused from then on with 5 March named.
  const Row rows[] = {
      {"expense reversed", "reverseExpense",
       [&] {
         // The expense took 1000 out of the bank before the balance was noted, so reversing it
         // brings 1000 back.
         return json::array({{{"expenseId", recordExpense("INV-1")}, {"date", "2026-02-20"}, {"reason", "Entered twice"}}});
       },
       0, sentence("20 Feb 2026", "28 Feb 2026", "3 Mar 2026"), 1000, expensesLabel},
      {"expense corrected", "correctExpense",
       [&] {
         // Correcting 1000 to 1500 leaves the bank 500 lower than after the first recording.
         return json::array({{{"expenseId", recordExpense("INV-2")},
                              {"reason", "Wrong amount"},
                              {"invoice", expense("INV-2", 1500)}}});
       },
       0, sentence("20 Feb 2026", "28 Feb 2026", "3 Mar 2026"), -500, expensesLabel},
      {"customer receipt corrected", "correctSettlement",
       [&] {
         // The first receipt needs the flag to get in at all. Its id comes back in the answer, and
         // raising it from 2500 to 3000 puts a further 500 in the bank.
         const json r = store->call(
             "recordSettlement",
             json::array({{{"which", "debtors"}, {"partyId", "c1"}, {"date", "2026-02-20"}, {"amountMinor", 2500},
                           {"method", "bank"}, {"confirmSignedOff", true}}}));
         return json::array({{{"which", "debtors"}, {"id", r["receiptId"]}, {"reason", "Wrong amount"},
                              {"partyId", "c1"}, {"date", "2026-02-20"}, {"amountMinor", 3000}, {"method", "bank"}}});
       },
       0, sentence("20 Feb 2026", "28 Feb 2026", "3 Mar 2026"), 500,
       [](const state::StoreState& st) {
         return (*st.catalogue().viewQuery("view.correctionForm"))(st, json{{"c", {{"kind", "settlement"}}}})
             ["confirmSignedOffLabel"];
       }},
      {"bank charge booked from a later statement", "bookBankLine",
       [&] {
         // The statement runs past the sign-off, to 4 March, but its line is dated 20 February. No
         // date is passed to the action, so it is the line's own date that the refusal names.
         t.db().run(
             "INSERT INTO bank_statement (id, business_id, account_code, currency, period_from, period_to, "
             "closing_minor) VALUES ('st-late', 'biz', '1010', 'USD', '2026-02-15', '2026-03-04', 0)");
         t.db().run(
             "INSERT INTO bank_statement_line (id, statement_id, line_no, date, description, amount_minor) VALUES "
             "('bl1', 'st-late', 1, '2026-02-20', 'SMS ALERT FEE', -250)");
         return json::array({{{"statementLineId", "bl1"}, {"accountCode", "6040"}, {"memo", "SMS alert fee"}}});
       },
       0, sentence("20 Feb 2026", "28 Feb 2026", "3 Mar 2026"), -250,
       [](const state::StoreState& st) {
         return (*st.catalogue().screenView("bankrec"))(st, json::object())["confirmSignedOffLabel"];
       },
       true},
      {"goods received paid from the bank", "receiveGoods",
       [&] {
         // Deliveries are dated today: the bank is reconciled to today, signed off this morning.
         t.db().run(
             "INSERT INTO bank_reconciliation (id, business_id, statement_id, account_code, as_at, "
             "statement_closing_minor, ledger_balance_minor, adjusted_minor, difference_minor, completed_at, "
             "completed_by) VALUES ('rec2', 'biz', 'st2', '1010', '2026-03-05', 0, 0, 0, 0, "
             "'2026-03-05T07:00:00.000Z', 'manager')");
         // Made once here; the correction row that follows receives more of the same product.
         addProduct("cement", "Cement");
         // The details are the fourth argument, hence position 3 for the confirmation.
         return json::array({"cement", 10000, 200, {{"paidFrom", "bank"}, {"supplierName", "Bulawayo Cement"},
                                                    {"invoiceNo", "BC-1"}}});
       },
       3, sentence("5 Mar 2026", "5 Mar 2026", "5 Mar 2026"), -2000,
       [](const state::StoreState& st) {
         return stock::stockScreenView(st, json{{"tab", "receive"}})["receive"]["confirmSignedOffLabel"];
       }},
      {"a delivery paid from the bank corrected", "correctDelivery",
       [&] {
         // Received this morning into the sign-off of today, as the owner confirmed it; the
         // invoice said 25.00, not 20.00.
         store->call("receiveGoods", json::array({"cement", 10000, 200,
                                                  {{"paidFrom", "bank"}, {"supplierName", "Bulawayo Cement"},
                                                   {"invoiceNo", "BC-7"}, {"confirmSignedOff", true}}}));
         // The invoice number differs from BC-1 in the row above, so this finds the delivery just
         // received and not the earlier one.
         const std::string id =
             t.db().queryOne("SELECT id FROM goods_receipt WHERE invoice_no = 'BC-7'")->text("id");
         // The delivery took 2000 from the bank and the corrected net is 2500 with no VAT, so the
         // correction moves it by a further -500.
         return json::array({{{"id", id}, {"reason", "Invoice misread"}, {"netMinor", 2500}, {"vatMinor", 0},
                              {"paidFrom", "bank"}, {"supplierName", "Bulawayo Cement"}}});
       },
       0, sentence("5 Mar 2026", "5 Mar 2026", "5 Mar 2026"), -500,
       [](const state::StoreState& st) {
         return (*st.catalogue().viewQuery("view.correctionForm"))(st, json{{"c", {{"kind", "delivery"}}}})
             ["confirmSignedOffLabel"];
       }},
      {"money recovered by bank after a write off", "recoverBadDebt",
       [&] {
         // Recovered today, into the reconciliation signed off to today above.
         t.db().run(
             "INSERT INTO bad_debt (id, business_id, sale_id, customer_id, written_off_on, currency, amount_minor, "
             "vat_relief_minor, reason) VALUES ('bd1', 'biz', 'sale-gone', 'c1', '2026-02-01', 'USD', 2000, 0, "
             "'Closed down')");
         // Part of the 2000 written off comes back, and the bank rises by the 1200 received and
         // not by the debt.
         return json::array({{{"badDebtId", "bd1"}, {"amountMinor", 1200}, {"method", "bank"}}});
       },
       0, sentence("5 Mar 2026", "5 Mar 2026", "5 Mar 2026"), 1200, nullptr, true},
      {"a subcontractor paid from the bank", "paySubcontractor",
       [&] {
         t.db().run("INSERT INTO supplier (id, business_id, name) VALUES ('plumber', 'biz', 'Mudzi Plumbing')");
         t.db().run(
             "INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor) VALUES "
             "('k1', 'biz', 'C-001', 'Clinic', 'boq', 'rev', 100000)");
         // Retention is zero here, so the whole gross of 1000 leaves the bank when the payment is
         // made.
         t.db().run(
             "INSERT INTO subcontract (id, contract_id, number, supplier_id, title, sum_minor, retention_bp) VALUES "
             "('sc1', 'k1', 1, 'plumber', 'Plumbing', 50000, 0)");
         return json::array({"sc1", {{"date", "2026-02-20"}, {"grossMinor", 1000}, {"paidFrom", "bank"}}});
       },
       1, sentence("20 Feb 2026", "5 Mar 2026", "5 Mar 2026"), -1000,
       [](const state::StoreState& st) {
         // The label sits inside the payment form, so the view is asked for contract k1 with its
         // pay form shown.
         return (*st.catalogue().screenView("contracts"))(st, json{{"open", "k1"}, {"shown", {{"pay", true}}}})
             ["page"]["payments"]["form"]["confirmSignedOffLabel"];
       }},
      {"provisional tax paid from the bank", "addQpdPayment",
       [&] {
         return json::array(
             {2026, "USD", {{"paidOn", "2026-02-20"}, {"amountMinor", 3000}, {"reference", "Q1"}, {"paidFrom", "bank"}}});
       },
       2, sentence("20 Feb 2026", "5 Mar 2026", "5 Mar 2026"), -3000, qpdLabel},
      {"provisional tax paid from the bank removed today", "removeQpdPayment",
       [&] {
         // Paid today and confirmed as the owner, so the 400 has already left the bank when the
         // balance is noted, and removing the payment brings it back.
         const json added = store->call(
             "addQpdPayment", json::array({2026, "USD",
                                           {{"paidOn", "2026-03-05"}, {"amountMinor", 400}, {"paidFrom", "bank"},
                                            {"confirmSignedOff", true}}}));
         return json::array({added["id"]});
       },
       1, sentence("5 Mar 2026", "5 Mar 2026", "5 Mar 2026"), 400, qpdLabel},
      {"ZWG in the bank restated at the signed-off date", "postRevaluation",
       [&] {
         // The bank holds 1000000 in ZWG minor units, carried at 80000. At the rate of 10 saved
         // below it is worth 1000000 / 10 = 100000, so the restatement adds 20000.
         books::JournalDraftLine zwg = books::debitLine("1010", 80000);
         zwg.currency = "ZWG";
         zwg.fc_amount = 1000000;
         {
           // The override lives only as long as this block. It lets the preparing entry of 10
           // February in, and it has to be gone before the action under test, which must meet the
           // guard itself.
           const books::SignOffOverride banked;
           books::AccountingService(t.db()).post(
               {"2026-02-10", "ZWG banked", "sale", std::nullopt, std::nullopt, {zwg, books::creditLine("4000", 80000)}},
               "biz", std::nullopt);
         }
         store->call("saveFxRate", json::array({"2026-02-28", "USD", "ZWG", "10"}));
         return json::array({"ZWG", "2026-02-28"});
       },
       2, sentence("28 Feb 2026", "5 Mar 2026", "5 Mar 2026"), 20000,
       [](const state::StoreState& st) {
         return (*st.catalogue().screenView("revaluation"))(st, json{{"asAt", "2026-02-28"}})["post"]
             ["confirmSignedOffLabel"];
       },
       true},
      {"opening balances with money in the bank", "accounting.post",
       [&] {
         // The opening screen turns the typed 50.00 into a draft entry, and that draft is what
         // gets posted. The confirmation is set inside the draft, and the bank rises by 5000.
         const json v = (*store->state()->catalogue().screenView("opening"))(
             *store->state(), json{{"date", "2026-02-20"}, {"figures", {{"1010", "50.00"}}}});
         return json::array({v["draft"]});
       },
       0, sentence("20 Feb 2026", "5 Mar 2026", "5 Mar 2026"), 5000,
       [](const state::StoreState& st) {
         return (*st.catalogue().screenView("opening"))(st, json::object())["confirmSignedOffLabel"];
       }},
  };
  // Each row goes through the same steps: the owner is refused without the flag, a person without
  // accounting is refused with it, and the owner gets through with it. The same arguments serve
  // all the attempts, so a refusal that changed something would show in the figures after it.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    logIn(*store, "owner");
    // Has to run before the two figures below are noted, since it may itself move the bank and
    // break the sign-off. For the reversed expense the bank goes to -1000 here, and the reversal
    // is then measured from there back to 0.
    const json args = r.recorded();
    const std::int64_t bankBefore = bank();
    const std::int64_t brokenBefore = brokenEntries();
    EXPECT_EQ(refusedWith(r.action, args), r.refusal);
    EXPECT_EQ(bank(), bankBefore);
    if (r.confirmLabel) {
      EXPECT_EQ(r.confirmLabel(*store->state()), "Confirm it and break the sign-off");
    }

    if (!r.onlyForAccounting) {
      // May correct, record expenses, receive stock and set the business up, but not do the
      // accounting.
      logInWith(*store, {"manage", "expenses", "correct", "stock", "settings", "estimates", "financialReports"});
      if (r.confirmLabel) {
        EXPECT_TRUE(r.confirmLabel(*store->state()).is_null());
      }
      // The flag is sent even though no confirm was offered, so the refusal has to come from the
      // action and not merely from a hidden button.
      EXPECT_EQ(refusedWith(r.action, confirmedArgs(args, r.confirmAt)), r.refusal);
      EXPECT_EQ(bank(), bankBefore);
      EXPECT_EQ(brokenEntries(), brokenBefore);
    }

    // The restricted login would otherwise still be in force, and the confirmed attempt would be
    // refused.
    logIn(*store, "owner");
    EXPECT_EQ(refusedWith(r.action, confirmedArgs(args, r.confirmAt)), "");
    EXPECT_EQ(bank(), bankBefore + r.bankMove);
    // Only growth is asked for, so a row does not fix how many entries its action posts.
    EXPECT_GT(brokenEntries(), brokenBefore);
  }
}

}  // namespace
}  // namespace kestro
