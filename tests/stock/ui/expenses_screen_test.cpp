/*
 * Checks the expenses screen's view, a function of the store's state and the page's arguments,
 * together with the action that saves an invoice. A form goes round in a loop: the view hands out
 * a blank or filled form, the test edits it and passes it back, and the view answers with the
 * figures, whether it may be saved, and the invoice that addExpenseInvoice takes. The paged list
 * is compared with a plain SQL query over the same table. Saves go through the store, while bulk
 * rows and special cases are written straight to the database.
 */
#include "app/stock/ui/expenses_screen.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/data/money.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::stock {
namespace {

using nlohmann::json;

class ExpensesScreenTest : public kestro::testing::SubsystemActionsTest {
 protected:
  void SetUp() override {
    SubsystemActionsTest::SetUp();
    t.db().run("UPDATE business SET vat_registered = 1 WHERE id = 'biz'");
    // The VAT registration is written straight to the database, so the store must load again
    // before the view can know of it.
    store->reloadContext();
  }
  json screen(json args = json::object()) { return expensesScreenView(*store->state(), args); }
  // Starts from the view's own blank form and copies its first line for each amount, so the
  // account and VAT settings of every line are the screen's defaults.
  json formWith(std::vector<std::string> amounts, std::string supplier = "Bolt Supplies", std::string stated = "") {
    json form = screen()["blankForm"];
    form["supplier"]["name"] = supplier;
    form["statedVat"] = stated;
    json lines = json::array();
    for (const std::string& a : amounts) {
      json l = form["lines"][0];
      l["amount"] = a;
      lines.push_back(l);
    }
    form["lines"] = lines;
    return form;
  }
};

TEST_F(ExpensesScreenTest, ATwoLineInvoiceIsPreviewedSavedAsOneEntryAndListed) {
  const json form = formWith({"115.50", "23.10"}, "Bolt Supplies", "18.61");
  const json v = screen({{"form", form}});
  EXPECT_EQ(v["form"]["saveLabel"], "Save invoice (2 lines)");
  // The VAT stated on the invoice is the figure shown, and the total stays the sum of the typed
  // amounts: 115.50 + 23.10 = 138.60.
  EXPECT_EQ(v["form"]["readout"][2]["value"], "$18.61");
  EXPECT_EQ(v["form"]["readout"][3]["value"], "$138.60");
  EXPECT_EQ(v["form"]["balances"], "Balances: $138.60 each side");
  EXPECT_EQ(v["form"]["journal"][0]["side"], "DR");
  EXPECT_EQ(v["form"]["vatNote"],
            "Without the supplier's VAT number this input tax cannot be claimed on a return, so it stays in the cost "
            "of the expense.");
  ASSERT_TRUE(v["form"]["canSave"]);
  const json id = store->call("addExpenseInvoice", json::array({v["invoice"]}));
  ASSERT_TRUE(id.is_string());
  EXPECT_EQ(balanceOf("1300"), 0);  // no supplier VAT number: the VAT stays in the cost
  // The whole 13860 cents, VAT included, lands on the expense account and leaves the account it
  // was paid from.
  EXPECT_EQ(balanceOf("6000"), 13860);
  EXPECT_EQ(balanceOf("1000"), -13860);
  // The message is made from the arguments alone: the page tells the view what was just done.
  EXPECT_EQ(screen({{"done", {{"kind", "saved"}, {"lines", 2}}}})["message"],
            "Invoice recorded with 2 lines, posted as one entry");

  const json listed = screen();
  // Each line of the invoice is a row of its own, although the two were posted as one entry.
  ASSERT_EQ(listed["rows"].size(), 2u);
  EXPECT_EQ(listed["foot"]["value"], "$138.60");
  int correctable = 0;
  for (const json& r : listed["rows"]) correctable += r["correctLabel"].is_string() ? 1 : 0;
  EXPECT_EQ(correctable, 1);  // the first row of the document only

  // Reversing offers today and refuses a day before the expense.
  const std::string rowId = listed["rows"][0]["id"];
  json rv = screen({{"reverse", {{"expenseId", rowId}, {"reason", "Entered twice"}}}})["reverse"];
  EXPECT_EQ(rv["date"], "2026-03-05");
  EXPECT_EQ(rv["heading"], "Reverse Bolt Supplies: the whole invoice, all 2 lines, because it was posted as one entry");
  EXPECT_TRUE(rv["mayReverse"]);
  rv = screen({{"reverse", {{"expenseId", rowId}, {"date", "2026-03-04"}, {"reason", "Entered twice"}}}})["reverse"];
  EXPECT_FALSE(rv["mayReverse"]);

  // The supplier's last invoice fills in the account of a new, untouched single line.
  const std::string supplierId = t.db().queryOne("SELECT id FROM supplier")->text("id");
  // Moves the saved lines off 6000, the account a blank form produced above, so that a suggestion
  // of 6100 can only come from the supplier's last invoice.
  t.db().run("UPDATE expense SET account_id = (SELECT id FROM account WHERE business_id = 'biz' AND code = '6100')");
  json again = screen()["blankForm"];
  again["supplier"] = {{"name", "Bolt Supplies"}, {"supplierId", supplierId}};
  EXPECT_EQ(screen({{"form", again}})["form"]["lastAccount"]["code"], "6100");
  // With an amount typed the line is no longer untouched, and the suggestion is withdrawn so as
  // not to override the user's work.
  again["lines"][0]["amount"] = "5.00";
  EXPECT_TRUE(screen({{"form", again}})["form"]["lastAccount"].is_null());
}

TEST_F(ExpensesScreenTest, ACorrectionIsFilledFromTheDocumentAndNeedsAReason) {
  const json v = screen({{"form", formWith({"115.50"})}});
  const std::string id = store->call("addExpenseInvoice", json::array({v["invoice"]})).get<std::string>();
  // The invoice had one line, so the table holds a single expense and no filter is needed.
  const std::string rowId = t.db().queryOne("SELECT id FROM expense")->text("id");
  (void)id;
  // The filled form has the same shape as a blank one and is passed back as "form". What marks it
  // as a correction is its "correcting" part.
  json filled = screen({{"fillFrom", {{"expenseId", rowId}}}})["filled"];
  EXPECT_EQ(filled["lines"][0]["amount"], "115.50");
  EXPECT_TRUE(filled["lines"][0]["carriesVat"]);
  filled["lines"][0]["amount"] = "120.00";
  json corr = screen({{"form", filled}})["form"];
  EXPECT_EQ(corr["saveLabel"], "Correct it");
  // The changed amount is valid, so only the missing reason holds the save back.
  EXPECT_FALSE(corr["canSave"]);
  EXPECT_EQ(corr["correcting"]["heading"], "Correcting Bolt Supplies");
  filled["correcting"]["reason"] = "Wrong amount";
  EXPECT_TRUE(screen({{"form", filled}})["form"]["canSave"]);
}

// Many rows, invoices of three lines, every fifth invoice reversed, a supplier whose newest
// invoice is reversed, and another business's row: each page is the plain query's slice, and
// the foot, the invoices' line counts and their first rows are the whole file's.
TEST_F(ExpensesScreenTest, TheListIsPagedNewestFirstWithTheFileWideFigures) {
  const auto account = [&](const char* code) {
    return t.db()
        .queryOne("SELECT id FROM account WHERE business_id = 'biz' AND code = ?1", {std::string(code)})
        ->text("id");
  };
  const std::string acct6000 = account("6000");
  const std::string acct6100 = account("6100");
  t.db().transaction([&](data::DbHandle& tx) {
    for (int i = 0; i < 250; ++i) {
      // Rows 0 to 2 make document 0, rows 3 to 5 document 1, and so on. Row 249 is alone in
      // document 83, so the newest invoice has one line.
      const int doc = i / 3;
      const bool reversed = doc % 5 == 0;
      // Three invoices a day, so a day's rows are told apart by when they were written.
      char date[16];
      // Document 83 falls on day 1 + 83 / 3 = 28, so the dates stay within January.
      std::snprintf(date, sizeof date, "2025-01-%02d", 1 + doc / 3);
      // Supplier sup1 has two rows. Row 180 is in document 60, dated the 21st and reversed because
      // 60 divides by 5. Row 35 is in document 11, dated the 4th and still open, and it alone uses
      // account 6100. The lines of a document share date and created_at, so only the row order
      // tells them apart.
      tx.run("INSERT INTO expense (id, business_id, date, account_id, supplier_id, net_amount, vat_amount, "
             "gross_amount, vat_claimable, paid_from, created_at, document_id, reversed_on, reversal_reason) "
             "VALUES (?1, 'biz', ?2, ?3, ?4, ?5, 0, ?5, 0, 'cash', ?6, ?7, ?8, ?9)",
             {"e" + std::to_string(i), std::string(date), i == 35 ? acct6100 : acct6000,
              i == 35 || i == 180 ? data::Value(std::string("sup1")) : data::Value(),
              std::int64_t{100 + i}, "2026-01-01T00:00:" + std::to_string(10 + doc % 3 * 10) + "Z",
              "d" + std::to_string(doc), reversed ? data::Value(std::string("2026-01-02")) : data::Value(),
              reversed ? data::Value(std::string("Entered twice")) : data::Value()});
    }
    // This row is dated later than all the others and has a large amount, so a missing business
    // filter would show at the top of the first page and in the foot.
    tx.run("INSERT INTO expense (id, business_id, date, account_id, gross_amount, net_amount, vat_amount, created_at) "
           "VALUES ('x', 'other', '2026-01-01', ?1, 99999, 99999, 0, '2026-01-01T00:00:00Z')",
           {acct6000});
  });
  // Runs the query again on each call, so it also gives the right foot after the later save.
  const auto gross = [&] {
    return t.db().queryOne("SELECT SUM(gross_amount) AS n FROM expense WHERE business_id = 'biz' AND reversed_on "
                           "IS NULL")->integer("n");
  };
  struct Case {
    json from;
    std::int64_t offset;
    std::string text;
    json previous;
    json next;
  };
  // A page may start at any offset, not only at multiples of 100: from 150 the previous page
  // starts at 50. An offset past the end falls back to 200, where the last page of 100-row steps
  // begins, and a negative one to 0.
  const std::vector<Case> cases = {
      {nullptr, 0, "Expenses 1 to 100 of 250.", nullptr, 100},
      {100, 100, "Expenses 101 to 200 of 250.", 0, 200},
      {150, 150, "Expenses 151 to 250 of 250.", 50, nullptr},
      {200, 200, "Expenses 201 to 250 of 250.", 100, nullptr},
      {900, 200, "Expenses 201 to 250 of 250.", 100, nullptr},
      {-5, 0, "Expenses 1 to 100 of 250.", nullptr, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from.dump());
    const json v = screen(c.from.is_null() ? json::object() : json{{"from", c.from}});
    // The line count and the preceding document are worked out before the limit is applied, so
    // they cover the whole file. At offset 150 the first row is e99, the third line of document
    // 33, whose other lines are on the page before, and it must still count as continued.
    const std::vector<data::Row> expected = t.db().query(
        "SELECT id, d = prev AS continued, n, reversed_on IS NULL AS open FROM (SELECT id, reversed_on, "
        "COALESCE(document_id, id) AS d, LAG(COALESCE(document_id, id)) OVER w AS prev, COUNT(*) OVER "
        "(PARTITION BY COALESCE(document_id, id)) AS n, date, created_at, rowid AS r FROM expense WHERE business_id "
        "= 'biz' WINDOW w AS (ORDER BY date DESC, created_at DESC, rowid DESC)) "
        "ORDER BY date DESC, created_at DESC, r DESC LIMIT 100 OFFSET ?1",
        {c.offset});
    ASSERT_EQ(v["rows"].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const json& row = v["rows"][i];
      EXPECT_EQ(row["id"], expected[i].text("id"));
      EXPECT_EQ(row["lines"], expected[i].integer("n"));
      // A correction is offered once for each invoice, on its first row in the list, and not at
      // all once it is reversed.
      const bool offered = expected[i].integer("open") != 0 && expected[i].integer("continued") == 0;
      EXPECT_EQ(row["correctLabel"].is_string(), offered) << row["id"];
    }
    // The foot is the same on every page, being the sum of all open expenses and not of the rows
    // shown.
    EXPECT_EQ(v["foot"]["value"], data::formatMoney(gross(), "USD"));
    EXPECT_EQ(v["page"]["text"], c.text);
    EXPECT_EQ(v["page"]["previous"], c.previous);
    EXPECT_EQ(v["page"]["next"], c.next);
  }

  // The supplier's newest invoice is reversed, so the one before it gives the account.
  json form = screen()["blankForm"];
  form["supplier"] = {{"name", "Sup"}, {"supplierId", "sup1"}};
  // The reversed row 180 was booked on 6000, so 6100 shows that it was passed over for row 35.
  EXPECT_EQ(screen({{"form", form}})["form"]["lastAccount"]["code"], "6100");

  // A write after the reading: the foot follows the file, the page starts with the new invoice.
  const json saved = screen({{"form", formWith({"10.00", "5.00"})}});
  ASSERT_TRUE(store->call("addExpenseInvoice", json::array({saved["invoice"]})).is_string());
  const json after = screen();
  EXPECT_EQ(after["foot"]["value"], data::formatMoney(gross(), "USD"));
  // The two new lines bring 250 rows to 252. They carry the fixture's date in March 2026, which
  // puts them ahead of the January 2025 rows.
  EXPECT_EQ(after["page"]["text"], "Expenses 1 to 100 of 252.");
  EXPECT_EQ(after["rows"][0]["lines"], 2);
  EXPECT_EQ(after["rows"][0]["correctLabel"], "Correct");
  EXPECT_TRUE(after["rows"][1]["correctLabel"].is_null());
  // A row of another business is not found by id.
  EXPECT_FALSE(screen({{"reverse", {{"expenseId", "x"}, {"reason", "No"}}}}).contains("reverse"));
}

// A short list has no pager.
TEST_F(ExpensesScreenTest, AShortListIsNotPaged) {
  const json v = screen();
  EXPECT_TRUE(v["rows"].empty());
  EXPECT_EQ(v["emptyText"], "No expenses recorded yet.");
  EXPECT_TRUE(v["page"].is_null());
  EXPECT_EQ(v["foot"]["value"], "$0.00");
}

}  // namespace
}  // namespace kestro::stock
