/*
 * Runs the accounting service against a real database, posting drafts and then checking both the
 * stored rows and what the reading methods return. Small builders at the top make the drafts, and
 * the fixture supplies the database, a business with its chart of accounts, the service and a
 * clock that moves when a test advances it. The tests go from posting, failure and reversal to the
 * reports read from the lines, then to settled periods and tax provisions. Several add a second
 * business with the same account codes, to show that results stay within the business asked for.
 */
#include "app/books/accounting_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/books/posting_rules.h"
#include "tests/books/books_fixture.h"

namespace kestro::books {
namespace {

using testing::addBusiness;
using testing::BooksTest;
using testing::count;
using ::testing::ElementsAre;

// Turns a throw into its message so that a table of cases can compare texts. When nothing is
// thrown the placeholder comes back, and the comparison fails showing that the call went through.
std::string problemOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no problem)";
}

// The debit line comes first and the credit line second, both for the same amount, so the draft
// balances. The failure test relies on that order when it edits the second line to unbalance a
// draft.
JournalDraft simple(std::string date, std::string debitCode, std::string creditCode, std::int64_t amount,
                    std::string memo = "Entry", std::string source = "manual",
                    std::optional<std::string> sourceId = std::nullopt) {
  return JournalDraft{std::move(date), std::move(memo), std::move(source), std::move(sourceId), {},
                      {debitLine(std::move(debitCode), amount), creditLine(std::move(creditCode), amount)}};
}

// The code has to be among the rows, since the result of the search is dereferenced without a
// check. Codes from the default chart qualify even when nothing was posted to them, because the
// balances list the whole chart. The reference points into the caller's rows and lives no longer
// than they do.
const BalanceRow& rowFor(const std::vector<BalanceRow>& rows, const std::string& code) {
  return *std::find_if(rows.begin(), rows.end(), [&](const BalanceRow& r) { return r.code == code; });
}

// A sale of 10000 plus 1500 VAT, paid with 12000 worth of ZWG and 500 given back in change: 12000
// - 500 = 11500. At 27 ZWG to one, the tender is 324000 and the change 13500. It posts as four
// lines, two on cash with foreign amounts and one each for sales and VAT without.
JournalDraft zwgSale() {
  return saleJournal({"sale-zwg", "2026-03-05", "branch-1", 10000, 1500, 11500,
                      {{"cash", 12000, "ZWG", 324000}}, 500, "ZWG", 13500, 0, {}});
}

// --- Posting ----------------------------------------------------------------------------

TEST_F(BooksTest, PostWritesTheEntryAndItsLinesAsDrafted) {
  const std::string id = books.post(zwgSale(), business, "staff-1");

  auto entry = db().queryOne("SELECT * FROM journal_entry WHERE id = ?1", {id});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text("business_id"), business);
  EXPECT_EQ(entry->text("branch_id"), "branch-1");
  EXPECT_EQ(entry->text("date"), "2026-03-05");
  EXPECT_EQ(entry->text("memo"), "Sale");
  EXPECT_EQ(entry->text("source"), "sale");
  EXPECT_EQ(entry->text("source_id"), "sale-zwg");
  EXPECT_EQ(entry->text("created_by"), "staff-1");
  EXPECT_EQ(entry->text("created_at"), "2026-03-05T08:00:00.000Z");
  EXPECT_TRUE(entry->isNull("reverses_id"));

  // Sorting by rowid gives the lines in the order they were inserted, which has to be the order of
  // the draft.
  data::Rows lines = db().query(
      "SELECT a.code, l.debit, l.credit, l.memo, l.currency, l.fc_amount FROM journal_line l "
      "JOIN account a ON a.id = l.account_id WHERE l.entry_id = ?1 ORDER BY l.rowid",
      {id});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text("code"), "1000");
  EXPECT_EQ(lines[0].optText("currency"), "ZWG");
  EXPECT_EQ(lines[0].optInteger("fc_amount"), 324000);
  // The change leaves the till, so its foreign amount is negative, like the credit on the same
  // line. Summing the column then gives the ZWG really held: 324000 - 13500 = 310500.
  EXPECT_EQ(lines[1].optInteger("fc_amount"), -13500);
  // Lines in the base currency store NULL in both foreign columns, not the base code or a zero.
  EXPECT_TRUE(lines[2].isNull("currency"));
  EXPECT_TRUE(lines[2].isNull("fc_amount"));

  const std::string unsigned_ = books.post(simple("2026-03-05", "6000", "1000", 100), business, std::nullopt);
  EXPECT_TRUE(db().queryOne("SELECT created_by FROM journal_entry WHERE id = ?1", {unsigned_})->isNull("created_by"));
}

TEST_F(BooksTest, RetiredAccountsStillTakePostings) {
  AccountChange retire;
  // Just the active flag is set in the change. Retiring an account must not block a posting that
  // still names it.
  retire.active = false;
  books.updateAccount(business, "6900", retire);
  books.post(simple("2026-03-05", "6900", "1000", 700), business, std::nullopt);
  EXPECT_EQ(books.balanceOf(business, "6900"), 700);
}

TEST_F(BooksTest, FailedPostsLeaveNothingBehind) {
  // A line that fails after the entry row is written: the whole post must go.
  db().exec(
      "CREATE TEMP TRIGGER refuse_777 BEFORE INSERT ON journal_line WHEN NEW.debit = 777 "
      "BEGIN SELECT RAISE(ABORT, 'line refused'); END;");
  addBusiness(db(), "biz-2", "Other Shop");
  books.ensureChartOfAccounts("biz-2");
  books.addAccount("biz-2", {"6160", "Fuel levy", "expense", {}, false});

  JournalDraft unknown = simple("2026-03-05", "1000", "9999", 500);
  // Code 6160 was added to the second business alone, so finding it here would mean the lookup
  // ignored whose chart it was reading.
  JournalDraft othersCode = simple("2026-03-05", "6160", "1000", 500);
  JournalDraft unbalanced = simple("2026-03-05", "1000", "4000", 500);
  unbalanced.lines[1].credit = 499;
  // This draft balances at 877 on each side, so it passes the balance check and reaches the
  // database. The trigger then refuses the third line, when the entry and two lines are already
  // written. In SQLite, ABORT undoes just the failing statement, so those earlier rows go away
  // only if the post itself rolls back.
  JournalDraft lateFailure = simple("2026-03-05", "1000", "4000", 100);
  lateFailure.lines.push_back(debitLine("6000", 777));
  lateFailure.lines.push_back(creditLine("1010", 777));

  struct Case {
    const char* name;
    JournalDraft draft;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"unknown code", unknown, "Unknown account code 9999"},
      {"a code only another business has", othersCode, "Unknown account code 6160"},
      {"unbalanced", unbalanced, "Unbalanced journal (manual): debits 500 != credits 499"},
      {"a line refused after the entry was written", lateFailure, "line refused"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(problemOf([&] { books.post(c.draft, business, std::nullopt); }), c.problem) << c.name;
    // Both tables are counted whole after each case, so an entry without lines, or lines without
    // their entry, would show up at once.
    EXPECT_EQ(count(db(), "journal_entry"), 0) << c.name;
    EXPECT_EQ(count(db(), "journal_line"), 0) << c.name;
  }

  // Inside the caller's transaction a failed post undoes only itself; the caller decides.
  db().transaction([&](data::DbHandle& tx) {
    // The service is built on the transaction's own handle, so its posts belong to the caller's
    // transaction.
    AccountingService inner(tx);
    inner.post(simple("2026-03-05", "1000", "4000", 300), business, std::nullopt);
    // The two failures differ in kind: an unknown code is the service's own error, while the
    // trigger's refusal comes through as a database error. Both are caught inside the callback, so
    // it returns normally and the first post is committed: one entry with two lines.
    EXPECT_THROW(inner.post(unknown, business, std::nullopt), AccountingError);
    EXPECT_THROW(inner.post(lateFailure, business, std::nullopt), data::SqlError);
  });
  EXPECT_EQ(count(db(), "journal_entry"), 1);
  EXPECT_EQ(count(db(), "journal_line"), 2);

  // And a caller whose own work fails takes its post down with it.
  EXPECT_THROW(db().transaction([&](data::DbHandle& tx) {
    // Here the post succeeds and the exception leaves the callback, so the transaction rolls back.
    // The count below stays at the one entry kept from the block above.
    AccountingService(tx).post(simple("2026-03-06", "1000", "4000", 300), business, std::nullopt);
    throw std::runtime_error("document failed");
  }),
               std::runtime_error);
  EXPECT_EQ(count(db(), "journal_entry"), 1);
}

// The void is built from the entry as read back from the database, not from the draft first
// posted, so this also shows that reading an entry back keeps its foreign amounts.
TEST_F(BooksTest, ReversingAForeignCurrencySaleClearsItsForeignCashToo) {
  const std::string saleEntry = books.post(zwgSale(), business, "staff-1");
  std::optional<JournalDraft> posted = books.draftForEntry(saleEntry);
  ASSERT_TRUE(posted);
  const std::string voidEntry = books.postReversal(
      reversalJournal(*posted, {"2026-03-06", "void", "Void: wrong item (approved by Tendai)", "sale-zwg"}),
      business, "staff-2", saleEntry);

  EXPECT_EQ(db().queryOne("SELECT reverses_id FROM journal_entry WHERE id = ?1", {voidEntry})->text("reverses_id"),
            saleEntry);
  for (const BalanceRow& b : books.balances(business)) {
    // Each account has to clear, not just the books as a whole; a reversal posted to the wrong
    // account would still balance overall.
    EXPECT_EQ(b.debit, b.credit) << b.code;
  }
  // The base figures can clear while the foreign ones do not, so these are summed apart. Four
  // lines carry ZWG: 324000 and -13500 from the sale, -324000 and 13500 from the void.
  auto foreign = db().queryOne(
      "SELECT COUNT(*) AS n, SUM(fc_amount) AS fc FROM journal_line WHERE currency = 'ZWG'");
  EXPECT_EQ(foreign->integer("n"), 4);
  EXPECT_EQ(foreign->integer("fc"), 0);
}

// --- Reading the books ------------------------------------------------------------------

TEST_F(BooksTest, BalancesCoverTheWholeChartWithinTheDatesGiven) {
  // The amounts 1000, 200, 30 and 4 share no digit position, so a total shows which entries were
  // counted: 204 in sales means the second and the last. Two entries sit exactly on 2026-02-01 and
  // 2026-02-28, and both are counted when those days are the bounds, so the bounds are inclusive.
  books.post(simple("2026-01-31", "1000", "4000", 1000), business, std::nullopt);
  books.post(simple("2026-02-01", "1000", "4000", 200), business, std::nullopt);
  books.post(simple("2026-02-28", "6000", "1000", 30), business, std::nullopt);
  books.post(simple("2026-03-01", "1000", "4000", 4), business, std::nullopt);

  struct Case {
    std::optional<std::string> from, to;
    std::int64_t cashDebit, cashCredit, sales;
  };
  const std::vector<Case> cases = {
      {{}, {}, 1204, 30, 1204},
      {"2026-02-01", {}, 204, 30, 204},
      {{}, "2026-02-28", 1200, 30, 1200},
      {"2026-02-01", "2026-02-28", 200, 30, 200},
      {"2026-04-01", {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<BalanceRow> rows = books.balances(business, c.from, c.to);
    // The number of rows does not depend on the dates. Even the range starting in April, which
    // holds no entries, returns the full chart with zeros.
    ASSERT_EQ(rows.size(), DEFAULT_ACCOUNTS.size());
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                               [](const BalanceRow& a, const BalanceRow& b) { return a.code < b.code; }));
    EXPECT_EQ(rowFor(rows, "1000"), (BalanceRow{"1000", "Cash on Hand", "asset", "current_asset",
                                                c.cashDebit, c.cashCredit}));
    EXPECT_EQ(rowFor(rows, "4000").credit, c.sales);
    // An account nobody posted to still has its row, with zeros on both sides and no subtype.
    EXPECT_EQ(rowFor(rows, "9900"), (BalanceRow{"9900", "Income Tax Expense", "expense", std::nullopt, 0, 0}));
  }
}

TEST_F(BooksTest, AnotherBusinessesLinesNeverAppear) {
  addBusiness(db(), "biz-2", "Other Shop");
  books.ensureChartOfAccounts("biz-2");
  // Same date and same codes as the entry below, so nothing but the business can tell the two
  // apart. The amounts 999 and 5 would show a leak in either direction.
  books.post(simple("2026-03-05", "1000", "4000", 999), "biz-2", std::nullopt);
  books.post(simple("2026-03-05", "1000", "4000", 5), business, std::nullopt);

  EXPECT_EQ(rowFor(books.balances(business), "1000").debit, 5);
  EXPECT_EQ(rowFor(books.balances("biz-2"), "1000").debit, 999);
  EXPECT_EQ(books.balances(business).size(), DEFAULT_ACCOUNTS.size());
  EXPECT_EQ(books.ledgerFor(business, "1000").size(), 1u);
  EXPECT_EQ(books.periodLines(business, "2026-03-01", "2026-03-31").size(), 2u);
  EXPECT_EQ(books.allLedgerLines(business, "2026-03-01", "2026-03-31").size(), 2u);
  EXPECT_EQ(books.balanceOf(business, "1000"), 5);
}

TEST_F(BooksTest, LedgerOrderIsStableWhenEntriesShareAPostingTime) {
  std::vector<std::string> sameDay;
  for (int i = 0; i < 6; ++i) {
    sameDay.push_back(books.post(simple("2026-03-05", "1000", "4000", 10 + i), business, std::nullopt));
  }
  // Posted after the six but dated a day before them, so it has to come first: the entry's date
  // outranks the order of posting.
  const std::string earlier = books.post(simple("2026-03-04", "1000", "4000", 1), business, std::nullopt);
  const std::string later = books.post(simple("2026-03-09", "6000", "1000", 2), business, std::nullopt);
  // The clock stood still: every entry has the same posting time.

  std::vector<std::string> want = sameDay;
  // With date and posting time equal, the entry id settles the order. The ids need not rise in the
  // order of posting, so the expected list is sorted by id instead of kept as posted.
  std::sort(want.begin(), want.end());
  want.insert(want.begin(), earlier);
  want.push_back(later);

  std::vector<std::string> got;
  for (const LedgerLine& l : books.ledgerFor(business, "1000")) got.push_back(l.entry_id);
  EXPECT_EQ(got, want);

  std::vector<LedgerLine> bounded = books.ledgerFor(business, "1000", "2026-03-05", "2026-03-05");
  ASSERT_EQ(bounded.size(), 6u);
  EXPECT_EQ(bounded[0].date, "2026-03-05");
  EXPECT_EQ(bounded[0].memo, "Entry");
  EXPECT_EQ(bounded[0].source, "manual");

  std::vector<std::string> general;
  for (const GeneralLedgerLine& l : books.allLedgerLines(business, "2026-03-05", "2026-03-05")) {
    general.push_back(l.entryId + " " + l.code);
  }
  std::vector<std::string> wantGeneral;
  // Positions 1 to 6 are the six entries of the chosen day; 0 and 7 hold the earlier and later
  // ones, which the bounds leave out. Each entry gives its 1000 line before its 4000 line, and the
  // lines of two entries never mix.
  for (std::size_t i = 1; i < 7; ++i) {
    wantGeneral.push_back(want[i] + " 1000");
    wantGeneral.push_back(want[i] + " 4000");
  }
  EXPECT_EQ(general, wantGeneral);
}

TEST_F(BooksTest, GeneralLedgerAndPeriodLinesCarryWhatReportsNeed) {
  const std::string id = books.post(zwgSale(), business, std::nullopt);
  // Blanks the entry's memo, and then the memo of the tender line, picked out by its debit of
  // 12000. The readers have to hand back empty text for a NULL memo.
  db().run("UPDATE journal_entry SET memo = NULL WHERE id = ?1", {id});
  db().run("UPDATE journal_line SET memo = NULL WHERE entry_id = ?1 AND debit = 12000", {id});

  std::vector<GeneralLedgerLine> lines = books.allLedgerLines(business, "2026-03-05", "2026-03-05");
  ASSERT_EQ(lines.size(), 4u);
  // Ordered by account code within the entry.
  EXPECT_EQ(lines[0].code, "1000");
  EXPECT_EQ(lines[2].code, "2100");
  EXPECT_EQ(lines[3].code, "4000");
  // Tender and change are both on account 1000, and the code alone does not say which comes first.
  // The tender is the one with a debit.
  const GeneralLedgerLine& tender = lines[0].debit ? lines[0] : lines[1];
  EXPECT_EQ(tender.memo, "");
  EXPECT_EQ(tender.lineMemo, "");
  EXPECT_EQ(tender.currency, "ZWG");
  EXPECT_EQ(tender.fcAmount, 324000);
  EXPECT_EQ(tender.name, "Cash on Hand");
  EXPECT_EQ(lines[3].currency, std::nullopt);
  EXPECT_EQ(lines[3].lineMemo, "Sales (net of VAT)");

  std::vector<PeriodLine> period = books.periodLines(business, "2026-03-01", "2026-03-31");
  ASSERT_EQ(period.size(), 4u);
  // VAT is last here, though by account code it would come before sales as it does in the general
  // ledger above. The two readers order the lines within an entry differently.
  EXPECT_EQ(period[3].entryId, id);
  EXPECT_EQ(period[3].source, "sale");
  EXPECT_EQ(period[3].code, "2100");
  EXPECT_EQ(period[3].type, "liability");
  EXPECT_EQ(period[3].subtype, "current_liability");
  EXPECT_EQ(period[3].credit, 1500);
  // Starting one day after the sale leaves nothing, and an empty range is an empty list, not an
  // error.
  EXPECT_TRUE(books.periodLines(business, "2026-03-06", "2026-03-31").empty());

  EXPECT_EQ(books.journalAsDraft(id)->memo, "");
  // An unknown id gives no value and does not throw, so a caller has to test the result before
  // using it.
  EXPECT_EQ(books.draftForEntry("no-such-entry"), std::nullopt);
  EXPECT_EQ(books.journalAsDraft("no-such-entry"), std::nullopt);
}

TEST_F(BooksTest, EntriesAreFoundByTheirDocument) {
  addBusiness(db(), "biz-2", "Other Shop");
  books.ensureChartOfAccounts("biz-2");
  // The draft is dated 2026-03-31, but its source id is the month, 2026-03, and that is what the
  // lookups below ask for.
  const JournalDraft march = depreciationJournal({"2026-03-31", {}, "March", {{2500, "Truck"}}});
  const std::string other = books.post(march, "biz-2", std::nullopt);
  // Without this step both entries would carry the same posting time, and the lookup without a
  // business would have no earliest one to choose.
  clock.advance(1);
  const std::string ours = books.post(march, business, std::nullopt);

  EXPECT_EQ(books.entryForSource("depreciation", "2026-03", business), ours);
  EXPECT_EQ(books.entryForSource("depreciation", "2026-03", "biz-2"), other);
  EXPECT_EQ(books.entryForSource("depreciation", "2026-03"), other) << "the earliest posted";
  EXPECT_EQ(books.entryForSource("depreciation", "2026-04"), std::nullopt);
  // The source has to match as well as the id: 2026-03 exists, but under depreciation.
  EXPECT_EQ(books.entryForSource("sale", "2026-03"), std::nullopt);
}

TEST_F(BooksTest, DepreciationRunsAndSettledPeriods) {
  EXPECT_EQ(books.lastDepreciationRun(business), std::nullopt);
  // The row for 2026-09 belongs to another business. It is the latest in the table, so it would
  // win if the search did not filter by business.
  db().run("INSERT INTO depreciation_charge (id, business_id, fixed_asset_id, period) VALUES "
           "('d1', ?1, 'a1', '2026-02'), ('d2', ?1, 'a1', '2026-03'), ('d3', 'biz-x', 'a9', '2026-09')",
           {business});
  EXPECT_EQ(books.lastDepreciationRun(business), "2026-03");

  // The later month is inserted first, so the ascending order expected below has to come from the
  // query and not from the order of insertion.
  db().run("INSERT INTO period_lock (id, business_id, period, locked_at) VALUES "
           "('p2', ?1, '2026-02', 'now'), ('p1', ?1, '2026-01', 'now')",
           {business});
  // One row counts and two are near misses: the second is a VAT return with no filing date, and
  // the third was filed but for another tax head.
  db().run("INSERT INTO tax_filing (id, business_id, tax_head, period_label, filed_on) VALUES "
           "('t1', ?1, 'vat7', '2026-01/2026-02', '2026-03-25'), "
           "('t2', ?1, 'vat7', '2026-03/2026-04', NULL), "
           "('t3', ?1, 'paye', 'March 2026', '2026-04-10')",
           {business});
  SettledPeriods settled = books.settledPeriods(business);
  EXPECT_THAT(settled.lockedMonths, ElementsAre("2026-01", "2026-02"));
  EXPECT_THAT(settled.filedVat, ElementsAre("2026-01/2026-02"));
}

// --- Income-tax provisions --------------------------------------------------------------

TEST_F(BooksTest, TaxProvisionsAreStoredColumnByColumn) {
  books.insertTaxProvision({{"id", std::string("tp1")}, {"business_id", business}, {"year", std::int64_t{2025}},
                            {"currency", std::string("USD")}, {"tax_minor", std::int64_t{240000}},
                            {"posted_at", std::string("2026-03-01T10:00:00.000Z")}});
  books.insertTaxProvision({{"id", std::string("tp2")}, {"business_id", business}, {"year", std::int64_t{2025}},
                            {"currency", std::string("USD")}, {"tax_minor", std::int64_t{250000}},
                            {"posted_at", std::string("2026-03-09T10:00:00.000Z")}});
  books.insertTaxProvision({{"id", std::string("tp3")}, {"business_id", business}, {"year", std::int64_t{2025}},
                            {"currency", std::string("ZWG")}, {"posted_at", std::string("2026-03-10T10:00:00.000Z")}});

  // Two rows match the year and currency, and the one posted last comes first: tp2 from 9 March
  // before tp1 from 1 March. Leaving out the currency or the year widens the search, so the call
  // with the business alone finds all three.
  data::Rows usd = books.taxProvisions(business, 2025, std::string("USD"));
  ASSERT_EQ(usd.size(), 2u);
  EXPECT_EQ(usd[0].text("id"), "tp2");
  EXPECT_EQ(usd[0].integer("qpds_minor"), 0) << "a column not given keeps its default";
  EXPECT_EQ(books.taxProvisions(business).size(), 3u);
  EXPECT_TRUE(books.taxProvisions(business, 2024).empty());
  EXPECT_TRUE(books.taxProvisions("biz-x").empty());

  // An update writes the named columns and leaves the others alone, so the tax figure is still
  // 240000 afterwards.
  books.updateTaxProvision("tp1", {{"reversed_at", std::string("2026-03-09T09:00:00.000Z")},
                                   {"reversal_reason", std::string("Wrong year")}});
  auto tp1 = db().queryOne("SELECT * FROM tax_provision WHERE id = 'tp1'");
  EXPECT_EQ(tp1->text("reversal_reason"), "Wrong year");
  EXPECT_EQ(tp1->integer("tax_minor"), 240000);

  // A field outside the table's columns never reaches the SQL.
  EXPECT_EQ(problemOf([&] {
              // A column name cannot be bound as a parameter the way a value can; it becomes part
              // of the statement's text. That is why names are checked against the known columns,
              // and the message repeats the refused name.
              books.insertTaxProvision({{"id", std::string("tp4")}, {"tax_minor = 0; --", std::int64_t{1}}});
            }),
            "A tax provision has no field called tax_minor = 0; --.");
  EXPECT_THROW(books.updateTaxProvision("tp1", {{"x) --", std::int64_t{1}}}), AccountingError);
  // The id is accepted when a provision is inserted but refused in an update, so a stored row
  // keeps its identity.
  EXPECT_THROW(books.updateTaxProvision("tp1", {{"id", std::string("tp9")}}), AccountingError);
  // Still the three rows from the start of the test: the refused insert of tp4 stored nothing, not
  // even its valid id.
  EXPECT_EQ(count(db(), "tax_provision"), 3);
}

}  // namespace
}  // namespace kestro::books
