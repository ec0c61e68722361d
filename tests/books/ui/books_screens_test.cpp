// The books' screen views over a real database, as a page asks for them: what each shows for
// what is typed, and that what a view hands the page to send is what the actions accept.
#include <gtest/gtest.h>

#include "app/books/ui/books_module.h"
#include "app/books/accounting_service.h"
#include "app/books/posting_rules.h"
#include "app/books/ui/books_screens.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::books::screens {
namespace {

using nlohmann::json;

// Every test here runs on the base fixture's store and database with the books' module added.
// Amounts are posted in cents, while the views are checked on the text a page would show.
class BooksScreensTest : public kestro::testing::SubsystemActionsTest {
 protected:
  // Adds to the base fixture's list instead of replacing it, so the modules the store already
  // relied on stay registered beside the books' own.
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, books::booksModule());
    return list;
  }

  // Takes the store's state afresh on each call, so a view built after an action works from what
  // that action left. The reference points into the snapshot kept in held, which the next call
  // replaces, so use it at once and do not keep it.
  const state::StoreState& st() {
    held = store->state();
    return *held;
  }

  // Fills in a date and a source only where the draft leaves them empty, which lets a test write
  // "" for both. It posts straight through the service with no staff member named, so it sets up
  // balances without going through a screen's action.
  void post(JournalDraft d) {
    if (d.date.empty()) d.date = "2026-03-01";
    if (d.source.empty()) d.source = "adjustment";
    AccountingService(t.db()).post(d, "biz", std::nullopt);
  }

  // Owns the snapshot st() last handed out. Without it the only pointer st() has would end with
  // the call, and the returned reference could outlive its object.
  std::shared_ptr<const state::StoreState> held;
};

// Looks through the sections in order and returns a copy of the first row with this code. An
// account that is not listed gives a JSON null, which the retired account check below relies on.
json row(const json& chart, const std::string& code) {
  for (const json& s : chart["sections"]) {
    for (const json& r : s["rows"]) {
      if (r["code"] == code) return r;
    }
  }
  return nullptr;
}

// Follows an account from the chart's own form through adding, retiring and restoring, with each
// change taken from the view and not written by hand.
TEST_F(BooksScreensTest, TheChartShowsBalancesByTypeAndKeepsRetiredAccountsBack) {
  // One loan of 123456 cents gives both signs to check: the till account reads $1,234.56 Dr and
  // the loan account $1,234.56 Cr, while an account with no postings reads $0.00 with no side.
  post({"", "Loan", "", std::nullopt, std::nullopt, {debitLine("1000", 123456), creditLine("2500", 123456)}});
  json chart = chartView(st(), json::object());
  ASSERT_GE(chart["sections"].size(), 5u);
  EXPECT_EQ(chart["sections"][0]["heading"], "Asset 1000 to 1999");
  EXPECT_EQ(chart["sections"][0]["columns"]["tax"], nullptr);
  EXPECT_EQ(row(chart, "2500")["balanceText"], "$1,234.56 Cr");
  EXPECT_EQ(row(chart, "1000")["balanceText"], "$1,234.56 Dr");
  EXPECT_EQ(row(chart, "1010")["balanceText"], "$0.00");
  EXPECT_EQ(row(chart, "1000")["systemNote"], "Posted to by the till itself");
  // A null here means the page has no retire button to draw. The till posts to this account, so it
  // cannot be retired from the chart.
  EXPECT_EQ(row(chart, "1000")["retire"], nullptr);
  EXPECT_EQ(row(chart, "9900")["tax"]["text"], "The tax itself");
  const json rent = row(chart, "6000")["tax"];
  EXPECT_EQ(rent["value"], "deductible");
  EXPECT_EQ(rent["options"][1]["doneText"], "Rent: not deductible for income tax.");

  // An account of the business's own, retired from the screen's own change, then shown again.
  ASSERT_EQ(store->call("addAccount", json::array({chartView(st(), {{"add", {{"code", "6a1b9c9"}, {"name", " Tools "}}}})
                                                        ["add"]["send"]}))["ok"],
            true);
  // The code typed as 6a1b9c9 keeps its digits, 6199, and the spaces around the name are cut, so
  // the account is found under the cleaned code.
  const json tools = row(chartView(st(), json::object()), "6199");
  ASSERT_TRUE(tools.is_object());
  // The change object comes from the row itself, so this also proves that what the view offers is
  // what the action takes.
  EXPECT_EQ(store->call("updateAccount", json::array({tools["retire"]["change"]}))["ok"], true);
  EXPECT_TRUE(row(chartView(st(), json::object()), "6199").is_null());
  const json retired = row(chartView(st(), {{"showRetired", true}}), "6199");
  EXPECT_EQ(retired["retiredNote"], "Retired");
  EXPECT_EQ(retired["retire"]["label"], "Restore");
  EXPECT_EQ(retired["retire"]["doneText"], "Restored 6199 Tools.");
}

// Each case gives the form as typed and reads back what the view makes of it. The view holds the
// rules for when adding is allowed, so no account is saved here.
TEST_F(BooksScreensTest, TheNewAccountFormKeepsDigitsAndOffersWhatTheTypeHas) {
  struct Case {
    json typed;
    std::string code;
    bool mayAdd;
    bool subtypes;
    bool notDeductible;
    std::string hint;
  };
  // The first three leave the type out and are treated as an expense. 6a1b6c0 becomes 6160 and may
  // be added, 616 is a digit short, and a name of spaces alone counts as no name.
  const std::vector<Case> cases = {
      {{{"code", "6a1b6c0"}, {"name", "Tools"}}, "6160", true, false, false, "Expense accounts are numbered 6000 to 9999."},
      {{{"code", "616"}, {"name", "Tools"}}, "616", false, false, false, "Expense accounts are numbered 6000 to 9999."},
      {{{"code", "6160"}, {"name", "  "}}, "6160", false, false, false, "Expense accounts are numbered 6000 to 9999."},
      {{{"type", "expense"}, {"code", "6160"}, {"name", "Fines"}, {"notDeductible", true}}, "6160", true, false, true,
       "Expense accounts are numbered 6000 to 9999."},
      // Switching to an asset drops the not-deductible mark and offers current or non-current.
      {{{"type", "asset"}, {"code", "1600"}, {"name", "Van"}, {"notDeductible", true}}, "1600", true, true, false,
       "Asset accounts are numbered 1000 to 1999."},
  };
  for (const Case& c : cases) {
    const json add = chartView(st(), {{"add", c.typed}})["add"];
    SCOPED_TRACE(c.typed.dump());
    EXPECT_EQ(add["code"], c.code);
    EXPECT_EQ(add["mayAdd"], c.mayAdd);
    // The choice between current and non-current is either a list or not a list at all, so the
    // kind of value is tested and not its length.
    EXPECT_EQ(add["subtypes"].is_array(), c.subtypes);
    EXPECT_EQ(add["send"]["taxAddBack"], c.notDeductible);
    EXPECT_EQ(add["codeHint"], c.hint);
  }
  // An asset for which no subtype was picked is still sent with one, so the form has a default
  // before the person touches that field.
  EXPECT_EQ(chartView(st(), {{"add", {{"type", "asset"}}}})["add"]["send"]["subtype"], "current_asset");
  EXPECT_EQ(chartView(st(), json::object())["add"]["codePlaceholder"], "6000");
}

// Rates are checked in both directions: first for a business kept in USD, then for the same one
// switched to ZWG. The rate is typed as text and its spaces are cut before it is sent.
TEST_F(BooksScreensTest, RatesAreRecordedForTheBasePairAndShowTheirState) {
  json v = ratesView(st(), {{"date", "2026-02-01"}, {"rate", " 25.5 "}});
  EXPECT_EQ(v["rateLabel"], "ZWG per 1 USD");
  EXPECT_EQ(v["send"], json::array({"2026-02-01", "USD", "ZWG", "25.5"}));
  EXPECT_EQ(v["none"], "No rates captured yet.");
  EXPECT_FALSE(ratesView(st(), {{"rate", "  "}})["maySave"]);
  // The view's send value is already the full argument list of saveFxRate, in the order date,
  // from, to, rate, so it is passed without being wrapped in another array.
  ASSERT_EQ(store->call("saveFxRate", v["send"])["ok"], true);
  ASSERT_EQ(store->call("saveFxRate", ratesView(st(), {{"date", "2026-03-01"}, {"rate", "26"}})["send"])["ok"], true);
  // Locks the February rate directly in the table. That rate has also been overtaken by the one
  // from 1 March, so the row qualifies for two states and must show Locked; with the lock removed
  // it shows Ended.
  t.db().run("UPDATE fx_rate SET locked = 1 WHERE effective_from = '2026-02-01'");
  v = ratesView(st(), json::object());
  ASSERT_EQ(v["rows"].size(), 2u);
  // The newest rate comes first, so row 0 is the rate from 1 March and row 1 the one from 1
  // February.
  EXPECT_EQ(v["rows"][0]["status"]["text"], "Current");
  EXPECT_EQ(v["rows"][0]["fraction"], "26/1");
  EXPECT_EQ(v["rows"][1]["rate"], "25.5");
  // The fraction is in lowest terms: 25.5 is 255/10, which reduces to 51/2, and a whole rate of 26
  // is 26/1.
  EXPECT_EQ(v["rows"][1]["fraction"], "51/2");
  EXPECT_EQ(v["rows"][1]["status"]["text"], "Locked");
  t.db().run("UPDATE fx_rate SET locked = 0");
  EXPECT_EQ(ratesView(st(), json::object())["rows"][1]["status"]["text"], "Ended 2026-03-01");

  // A business kept in ZWG records USD per 1 ZWG and restates USD.
  t.db().run("UPDATE business SET base_currency = 'ZWG'");
  // The currency was changed in the table behind the store's back, so the store has to reload its
  // context before the views are asked again.
  store->reloadContext();
  EXPECT_EQ(ratesView(st(), json::object())["rateLabel"], "USD per 1 ZWG");
  EXPECT_EQ(revaluationView(st(), json::object())["currency"], "USD");
}

// Walks the preview through its four states in order: noRate, nothing, lines and posted. Each step
// builds on the rates and entries left by the one before, so the order matters.
TEST_F(BooksScreensTest, TheRevaluationPreviewSaysWhatItWillDoAndRefusesASecondRun) {
  json v = revaluationView(st(), {{"asAt", "2026-03-31"}});
  EXPECT_EQ(v["state"], "noRate");
  EXPECT_EQ(v["note"]["heading"], "No ZWG rate on 2026-03-31");

  // ZWG 10,000.00 in the till carried at USD 800.00.
  JournalDraftLine held = debitLine("1000", 80000);
  // Gives the line its foreign side: 1000000 is ZWG 10,000.00 and the debit of 80000 is USD
  // 800.00. This local held hides the fixture's member of the same name, but st() still uses the
  // member.
  held.currency = "ZWG";
  held.fc_amount = 1000000;
  post({"", "ZWG taken", "", std::nullopt, std::nullopt, {held, creditLine("4000", 80000)}});
  // At 0.08 the ZWG 10,000.00 is worth exactly the USD 800.00 it is carried at, so a rate exists
  // but there is no difference to post.
  store->call("saveFxRate", json::array({"2026-03-01", "ZWG", "USD", "0.08"}));
  v = revaluationView(st(), {{"asAt", "2026-03-31"}});
  EXPECT_EQ(v["state"], "nothing");
  EXPECT_EQ(v["note"]["heading"], "Nothing to restate");

  // A rate on the restatement date itself replaces the earlier one: 10,000.00 at 0.1 is 1,000.00,
  // against 800.00 carried, which leaves a gain of 200.00.
  store->call("saveFxRate", json::array({"2026-03-31", "ZWG", "USD", "0.1"}));
  v = revaluationView(st(), {{"asAt", "2026-03-31"}});
  ASSERT_EQ(v["state"], "lines");
  EXPECT_EQ(v["table"]["columns"][3], "Worth at 0.1");
  EXPECT_EQ(v["table"]["rows"][0]["held"], "ZWG 10,000.00");
  EXPECT_EQ(v["table"]["rows"][0]["carried"], "$800.00");
  EXPECT_EQ(v["table"]["rows"][0]["difference"], "$200.00");
  EXPECT_EQ(v["table"]["totalLabel"], "Exchange gain");
  EXPECT_EQ(v["note"]["more"],
            "Each account is adjusted by its own difference so its balance sheet figure is right, and the net goes to "
            "Exchange Gain.");
  ASSERT_EQ(store->call("postRevaluation", v["post"]["send"])["ok"], true);
  // Asking for the same date again must give the posted state, and the null post leaves the page
  // nothing to send a second time.
  v = revaluationView(st(), {{"asAt", "2026-03-31"}});
  EXPECT_EQ(v["state"], "posted");
  EXPECT_EQ(v["posted"]["heading"], "Already restated at this date");
  EXPECT_EQ(v["post"], nullptr);
}

// One row of the journal form as the page holds it, with both amounts still text, so that commas,
// points and empty fields reach the view's own reading of them.
json typedLine(const char* code, const char* debit, const char* credit) {
  return {{"accountCode", code}, {"debit", debit}, {"credit", credit}, {"memo", ""}};
}

// Checks what the form says while it is being filled in. Nothing is posted, so the cases do not
// affect one another.
TEST_F(BooksScreensTest, AJournalIsCheckedAsTypedWithItsTotalsAndStatutoryNote) {
  struct Case {
    json lines;
    std::string balance;
    std::optional<std::string> problem;
    std::vector<std::string> statutory;
  };
  // In the first case 100.00 against 99.99 is out by 0.01. In the second, 12,34 cannot be read and
  // adds nothing to the debits, so the whole credit of 12.34 is the difference, and the shown
  // problem is the unreadable amount and not the imbalance.
  const std::vector<Case> cases = {
      {json::array({typedLine("6000", "100.00", ""), typedLine("2000", "", "99.99")}), "Out by 0.01",
       "The entry is out of balance by 0.01. Debits 100.00, credits 99.99.", {}},
      {json::array({typedLine("6000", "12,34", ""), typedLine("2000", "", "12.34")}), "Out by 12.34",
       "Use a point for cents, for example 50.00.", {}},
      // Two real lines among four; 1300 and 1200 named once each, in line order.
      {json::array({typedLine("", "", ""), typedLine("1300", "1,000.00", ""), typedLine("1200", "", "1,400.00"),
                    typedLine("1300", "400.00", "")}),
       "Balanced", std::nullopt,
       {"1300 affects the VAT return.",
        "1200 affects the stock valuation, which is otherwise derived from the cost layers."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.dump());
    const json v = journalsView(st(), {{"date", "2026-03-05"}, {"memo", "Accrual"}, {"lines", c.lines}});
    EXPECT_EQ(v["totals"]["balance"], c.balance);
    EXPECT_EQ(v["problem"], c.problem ? json(*c.problem) : json(nullptr));
    // The button follows the problem exactly: an entry may be posted when there is no problem to
    // show, and not otherwise.
    EXPECT_EQ(v["post"]["mayPost"], !c.problem.has_value());
    // With no statutory accounts the view gives null and not an empty list, so null is turned into
    // an empty array to compare all cases alike.
    EXPECT_EQ(v["statutory"].is_null() ? json::array() : v["statutory"]["items"], json(c.statutory));
  }
  EXPECT_EQ(journalsView(st(), json::object())["lines"].size(), 4u);
}

// One run through posting, reversing and correcting, where each action is sent what the view
// handed out. The positions in the list shift as entries are added, so the steps cannot be
// reordered freely.
TEST_F(BooksScreensTest, AJournalPostedFromTheViewIsListedReversedAndCorrected) {
  const auto typed = [](const char* memo, const char* amount) {
    return json{{"date", "2026-03-05"},
                {"memo", memo},
                {"lines", json::array({typedLine("6000", amount, ""), typedLine("2000", "", amount)})}};
  };
  json v = journalsView(st(), typed("Accrue electricity", "1,250.50"));
  EXPECT_EQ(v["post"]["doneText"], "Posted. $1,250.50 each side.");
  // The view names the action as well as what to send. The draft is one object, so it is wrapped
  // in an array here, whereas the reverse button's send value is already an argument list.
  ASSERT_EQ(store->call(v["post"]["action"], json::array({v["post"]["send"]}))["ok"], true);
  EXPECT_EQ(balanceOf("6000"), 125050);
  v = journalsView(st(), typed("Prepay rent", "300.00"));
  ASSERT_EQ(store->call(v["post"]["action"], json::array({v["post"]["send"]}))["ok"], true);

  v = journalsView(st(), json::object());
  ASSERT_EQ(v["entries"].size(), 2u);
  // The list runs from newest to oldest, so the electricity entry, posted first, is at position 1
  // behind the rent.
  json first = v["entries"][1];
  EXPECT_EQ(first["memo"], "Accrue electricity");
  EXPECT_EQ(first["amount"], "$1,250.50");
  EXPECT_EQ(first["postedBy"], "Tendai");
  EXPECT_EQ(first["lines"][0]["account"], "6000 - Rent");
  ASSERT_EQ(store->call("reverseManualJournal", first["reverse"]["send"])["ok"], true);
  v = journalsView(st(), json::object());
  // The reversal now heads the list, the rent is at 1 and the electricity at 2. Neither the
  // reversal nor the reversed original offers the button that would undo it again.
  EXPECT_EQ(v["entries"][0]["flag"], "This is a reversal.");
  EXPECT_EQ(v["entries"][0]["reverse"], nullptr);
  EXPECT_EQ(v["entries"][2]["flag"], "Reversed.");
  EXPECT_EQ(v["entries"][2]["correct"], nullptr);

  // Correcting the other: loaded into the form, posted once a reason is given.
  const json other = v["entries"][1];
  const json form = other["correct"]["form"];
  EXPECT_EQ(form["lines"][0]["debit"], "300.00");
  // The entry has two lines, and the form is filled up to four, the same number a blank form
  // starts with.
  EXPECT_EQ(form["lines"].size(), 4u);
  json args = form;
  // Both sides are changed together so the entry stays balanced. The button held back below is
  // then due to the short reason alone.
  args["lines"][0]["debit"] = "320.00";
  args["lines"][1]["credit"] = "320.00";
  args["correcting"] = {{"entryId", other["id"]}, {"reason", "no"}};
  v = journalsView(st(), args);
  EXPECT_EQ(v["correcting"]["banner"],
            "Correcting \"Prepay rent\" of 2026-03-05. Put the entry right above. Posting reverses the original and "
            "posts this in its place, linked to it, dated as the original unless that period is already filed or "
            "closed.");
  EXPECT_EQ(v["post"]["label"], "Correct it");
  EXPECT_FALSE(v["post"]["mayPost"]);
  args["correcting"]["reason"] = "Wrong amount";
  v = journalsView(st(), args);
  ASSERT_TRUE(v["post"]["mayPost"]);
  const json done = store->call(v["post"]["action"], json::array({v["post"]["send"]}));
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["message"], "Corrected: the original is reversed and this posted in its place, dated 2026-03-05.");
  // The electricity of 1,250.50 and the rent of 300.00 were each cancelled by a reversal, so only
  // the corrected 320.00 is left.
  EXPECT_EQ(balanceOf("6000"), 32000);

  // A person without the accounting permission sees only why.
  logInWith(*store, {"sell"});
  v = journalsView(st(), json::object());
  EXPECT_EQ(v["allowed"], false);
  EXPECT_EQ(v["deniedHeading"], "This screen is for the owner or a manager");
}

// Figures are typed for each account, and the view works out the capital line that makes the entry
// balance. The later part posts one such draft and checks that the screen then warns.
TEST_F(BooksScreensTest, OpeningBalancesMakeOneJournalPostedThroughTheBooks) {
  struct Case {
    json figures;
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::string>> lines;  // code, Dr, Cr, memo
    std::string capital;
  };
  // Equal cash and creditors of 500.00 need no capital line. A loan of 500.00 alone puts capital
  // on the debit side as a withdrawal. Bank of 1,000.00 with stock of -200.00 leaves 800.00 of
  // capital, and the stock stays a negative debit instead of moving to the credit side.
  const std::vector<Case> cases = {
      {{{"1000", "500.00"}, {"2000", "500.00"}}, {{"1000", 50000, 0, "Opening balance"}, {"2000", 0, 50000, "Opening balance"}},
       "$0.00"},
      {{{"2500", "500.00"}}, {{"2500", 0, 50000, "Opening balance"}, {"3000", 50000, 0, "Capital withdrawn"}}, "-$500.00"},
      {{{"1010", "1,000.00"}, {"1200", "-200.00"}},
       {{"1010", 100000, 0, "Opening balance"}, {"1200", -20000, 0, "Opening balance"}, {"3000", 0, 80000, "Capital introduced"}},
       "$800.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.figures.dump());
    const json v = openingView(st(), {{"date", "2026-03-01"}, {"figures", c.figures}});
    ASSERT_TRUE(v["mayPost"]);
    EXPECT_EQ(v["readout"][2]["value"], c.capital);
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::string>> got;
    for (const json& l : v["draft"]["lines"]) got.emplace_back(l["account_code"], l["debit"], l["credit"], l["memo"]);
    // Both lists are sorted because the order of the draft's lines is not part of what is promised
    // here; only their contents are.
    std::sort(got.begin(), got.end());
    auto want = c.lines;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
  // A third figure after the point is refused, not rounded, and the problem stands on the
  // account's own row. One bad figure is enough to hold back posting.
  json v = openingView(st(), {{"figures", {{"1000", "12.345"}}}});
  EXPECT_EQ(v["assets"]["rows"][0]["problem"], "An amount goes to the cent: at most two figures after the point.");
  EXPECT_FALSE(v["mayPost"]);
  EXPECT_FALSE(openingView(st(), json::object())["mayPost"]);
  EXPECT_EQ(openingView(st(), json::object())["warning"], nullptr);
  EXPECT_EQ(v["assets"]["rows"][0]["label"], "1000 - Cash on Hand");

  v = openingView(st(), {{"date", "2026-03-01"}, {"figures", {{"1000", "1,500.00"}, {"2500", "400.00"}}}});
  EXPECT_EQ(v["assets"]["total"], "1500.00");
  // Cash of 1,500.00 less a loan of 400.00 leaves 1,100.00 of capital. It is a credit, and
  // balanceOf counts credits as negative, so 3000 stands at -110000.
  store->call("accounting.post", json::array({v["draft"]}));
  EXPECT_EQ(balanceOf("3000"), -110000);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry WHERE source = 'opening'"), 1);
  EXPECT_TRUE(openingView(st(), json::object())["warning"].get<std::string>().starts_with(
      "Opening balances have already been posted for this business."));
}

// Opening stock typed on a product is already in Inventory against Owner's Capital: the screen
// says so rather than that opening balances were entered, so stock is not entered twice.
TEST_F(BooksScreensTest, OpeningStockAloneWarnsAgainstEnteringTheStockTwice) {
  // Posts 17.00 of opening stock for one product by the journal that the posting rules build, with
  // no opening balances entered yet.
  books::AccountingService(t.db()).post(books::openingStockJournal({"p1", "Cola", "2026-03-01", "branch", 1700}),
                                        "biz", std::string("owner"));
  EXPECT_EQ(openingView(st(), json::object())["warning"],
            "The opening stock typed on products is already in Inventory, against Owner's Capital. Leave it out of "
            "the stock figure here, or it is counted twice.");
  // Once opening balances are posted as well, both warnings could apply, and the one about posting
  // them a second time is the one shown.
  const json v = openingView(st(), {{"date", "2026-03-01"}, {"figures", {{"1000", "100.00"}}}});
  store->call("accounting.post", json::array({v["draft"]}));
  EXPECT_TRUE(openingView(st(), json::object())["warning"].get<std::string>().starts_with(
      "Opening balances have already been posted for this business."));
}

// One sale is reported by product, by receipt and by payment method, so the same figures must
// agree in each view of it.
TEST_F(BooksScreensTest, TheSalesReportScreenChoosesThisMonthAndWritesItsFigures) {
  addProduct("p1", "Cola");
  data::SaleDocument doc;
  doc.sale.id = "s1";
  doc.sale.businessId = "biz";
  doc.sale.branchId = "branch";
  doc.sale.tillId = "till";
  doc.sale.staffId = "owner";
  doc.sale.timestamp = "2026-03-04T10:00:00.000Z";
  doc.sale.currency = "USD";
  doc.sale.grandTotal = 11500;
  doc.sale.vatTotal = 1500;
  doc.sale.fiscalReceiptNo = "00012";
  // Quantities are in thousandths, so 2000 is two bottles. These braces fill the fields by
  // position, so a field added in the middle of either struct would shift the values after it.
  doc.lines.push_back({"l1", "s1", "p1", 2000, 5000, 0, "standard", 1500, 11500, 6000, {}, {}, {}, {}});
  doc.payments.push_back({"s1-p", "s1", "cash", "manual", 12000, "USD", {}, {}, {}});
  repo.saveSale(doc, std::nullopt, {});
  // What the goods cost as they left stock, as checkout records it from the layers.
  t.db().run("UPDATE sale_line_item SET cogs = 6000 WHERE id = 'l1'");

  // With read set to false the view gives the dates and the quick choices but reads no figures, so
  // parts is null. Left without dates, it starts at the first of the month and ends today.
  const json frame = salesReportView(st(), {{"read", false}});
  EXPECT_EQ(frame["from"], "2026-03-01");
  EXPECT_EQ(frame["to"], "2026-03-05");
  EXPECT_EQ(frame["parts"], nullptr);
  std::vector<std::string> chips;
  for (const json& c : frame["chips"]) chips.push_back(c["label"].get<std::string>() + " " + c["from"].get<std::string>());
  // Today is Thursday 5 March 2026, so the week starts on Monday the 2nd. Last month must end on
  // the 28th, as 2026 is not a leap year.
  EXPECT_EQ(chips, (std::vector<std::string>{"Today 2026-03-05", "Yesterday 2026-03-04", "This week 2026-03-02",
                                             "This month 2026-03-01", "Last month 2026-02-01", "This year 2026-01-01"}));
  EXPECT_EQ(frame["chips"][4]["to"], "2026-02-28");
  EXPECT_TRUE(frame["chips"][3]["chosen"]);

  json v = salesReportView(st(), {{"from", "2026-03-01"}, {"to", "2026-03-05"}, {"grouping", "product"}});
  ASSERT_EQ(v["parts"].size(), 1u);
  EXPECT_EQ(v["parts"][0]["heading"], nullptr);
  // The sale is 115.00 with 15.00 of VAT, which leaves 100.00, and goods that cost 60.00 leave a
  // gross profit of 40.00.
  EXPECT_EQ(v["parts"][0]["figures"][0], json({{"label", "Net sales, with VAT"}, {"value", "$115.00"}}));
  EXPECT_EQ(v["parts"][0]["figures"][4], json({{"label", "Gross profit, before VAT"}, {"value", "$40.00"}}));
  EXPECT_EQ(v["parts"][0]["detail"]["rows"][0]["cells"],
            json::array({"Cola", "2", "$115.00", "$15.00", "$100.00", "", "$60.00", "$40.00"}));
  v = salesReportView(st(), {{"from", "2026-03-01"}, {"to", "2026-03-05"}, {"grouping", "receipts"}});
  const json receipt = v["parts"][0]["detail"]["rows"][0];
  // The payment was saved as 120.00 on a sale of 115.00, and the report counts only the 115.00
  // that the sale came to.
  EXPECT_EQ(receipt["paidBy"], "Cash 115.00");
  EXPECT_EQ(receipt["lines"][0]["text"], "2 x Cola");
  EXPECT_FALSE(receipt["open"]);
  v = salesReportView(st(), {{"from", "2026-03-01"}, {"to", "2026-03-05"}, {"grouping", "method"}});
  EXPECT_EQ(v["parts"][0]["detail"]["rows"][0], json::array({"Cash", "$115.00"}));
  // The sale was made on the 4th, so the 5th alone is empty. The sentence mentions the choices
  // above because a filter is set.
  EXPECT_EQ(salesReportView(st(), {{"from", "2026-03-05"}, {"to", "2026-03-05"}, {"filters", {{"staffId", "owner"}}}})["empty"],
            "No sales from 5 Mar 2026 to 5 Mar 2026 for what is chosen above.");

  const json printed = store->call("salesReport", json::array({{{"from", "2026-03-01"}, {"to", "2026-03-05"},
                                                                 {"grouping", "day"}, {"print", true}}}));
  EXPECT_EQ(printed["title"], "Sales report 2026-03-01 to 2026-03-05");
  EXPECT_NE(printed["html"].get<std::string>().find("1 March 2026 to 5 March 2026"), std::string::npos);
}

// Checks the service's figures without a screen. The five sales differ in day, status and sign, so
// each tests one reason for being counted or left out.
TEST_F(BooksScreensTest, GrossProfitByProductCountsCompletedAndRefundedSalesOfTheDays) {
  addProduct("p1", "Cola");
  addProduct("p2", "Bread");
  const auto sell = [&](const char* id, const char* at, const char* status, const char* product, std::int64_t qty,
                        std::int64_t total, std::int64_t vat, std::int64_t cogs) {
    data::SaleDocument doc;
    doc.sale.id = id;
    doc.sale.businessId = "biz";
    doc.sale.branchId = "branch";
    doc.sale.tillId = "till";
    doc.sale.staffId = "owner";
    doc.sale.timestamp = at;
    doc.sale.currency = "USD";
    doc.sale.grandTotal = total;
    doc.sale.vatTotal = vat;
    doc.sale.status = status;
    doc.lines.push_back({std::string(id) + "-l", id, product, qty, 0, 0, "standard", vat, total, cogs, {}, {}, {}, {}});
    repo.saveSale(doc, std::nullopt, {});
    t.db().run("UPDATE sale_line_item SET cogs = ?1 WHERE sale_id = ?2", {cogs, std::string(id)});
  };
  // 2026-03-04 22:30 UTC is already 5 March in Harare.
  sell("a", "2026-03-04T22:30:00.000Z", "completed", "p1", 3000, 3450, 450, 1200);
  // A refund carries negative figures and is simply added in: Cola is 3000 - 1000 = 2000 in
  // quantity, 3000 - 1000 = 2000 before VAT and 1200 - 400 = 800 in cost.
  sell("b", "2026-03-05T09:00:00.000Z", "refunded", "p1", -1000, -1150, -150, -400);
  sell("c", "2026-03-05T10:00:00.000Z", "voided", "p1", 1000, 1150, 150, 400);
  sell("d", "2026-03-05T11:00:00.000Z", "completed", "p2", 1500, 300, 0, 150);
  // This sale is two days too early. If it were counted, Bread would show 2500 sold instead of
  // 1500.
  sell("e", "2026-03-03T12:00:00.000Z", "completed", "p2", 1000, 200, 0, 100);
  const std::vector<GrossProfitLine> got = AccountingService(t.db()).grossProfitLines("biz", "2026-03-05", "2026-03-05");
  ASSERT_EQ(got.size(), 2u);
  // The position is checked too: Bread comes before Cola although its sales are smaller.
  EXPECT_EQ(got[0], (GrossProfitLine{"p2", "Bread", std::nullopt, 1500, 300, 150}));
  EXPECT_EQ(got[1], (GrossProfitLine{"p1", "Cola", std::nullopt, 2000, 2000, 800}));
}

}  // namespace
}  // namespace kestro::books::screens
