/*
 * Runs the expense functions against a test database and reads back the rows, journal entries,
 * balances and audit records they leave. An invoice is stored as one expense row per line, tied
 * together by a document id and posted as a single journal entry, so the tests capture an invoice
 * first and then reach it through one of its lines. Reversing or correcting acts on the whole
 * document, while editing details changes the rows in place. The last test needs no database and
 * checks the date rule for corrections by itself.
 */
#include "app/stock/expenses.h"

#include <gtest/gtest.h>

#include "app/stock/stock_error.h"
#include "tests/stock/purchases_fixture.h"

namespace kestro::stock {
namespace {

class ExpensesTest : public testing::PurchasesTest {
 protected:
  // An empty description is left unset rather than stored as an empty string; the reversal test
  // relies on this when it looks for rows whose description IS NULL.
  static ExpenseLineInput line(const std::string& code, std::int64_t net, std::int64_t vat,
                               const std::string& description = "", bool claimable = true) {
    ExpenseLineInput l;
    l.accountCode = code;
    if (!description.empty()) l.description = description;
    l.netAmount = net;
    l.vatAmount = vat;
    l.vatClaimable = claimable;
    return l;
  }
  static ExpenseInvoiceInput invoice(std::vector<ExpenseLineInput> lines, const std::string& paidFrom = "bank",
                                     const std::string& date = "2026-03-02") {
    ExpenseInvoiceInput in;
    in.date = date;
    in.supplier = "ZESA Holdings";
    in.reference = "INV-77";
    in.supplierVatNumber = "100777000";
    in.paidFrom = paidFrom;
    in.lines = std::move(lines);
    return in;
  }
  // A missing id fails the test but does not stop it; the empty string returned then matches no
  // document in the lookups that follow.
  std::string capture(const ExpenseInvoiceInput& in) {
    const auto id = addExpenseInvoice(db(), scope, in);
    EXPECT_TRUE(id);
    return id.value_or("");
  }
  // Ordering by rowid gives the line written first. The result is dereferenced unchecked, so the
  // document must exist.
  std::string firstLineOf(const std::string& documentId) {
    return db().queryOne("SELECT id FROM expense WHERE document_id = ?1 ORDER BY rowid LIMIT 1", {documentId})
        ->text("id");
  }
  // The service looks a document up by the id of one of its lines, not by the document id, hence
  // the detour through the first line.
  std::string entryOf(const std::string& documentId) {
    return *ExpenseService(db()).expenseDocument(firstLineOf(documentId))->entryId;
  }
};

TEST_F(ExpensesTest, TwoLinesOnOneAccountPostAsOneDebit) {
  const std::string doc = capture(invoice({line("6020", 10000, 1550, "Electricity"),
                                           line("6020", 2000, 310, "Water"),
                                           line("6050", 500, 0, "Fuse")}));
  EXPECT_EQ(rows("expense"), 3);
  // Net amounts on 6020 merge to 10000 + 2000 = 12000 and the VAT to 1550 + 310 = 1860, so the
  // bank is credited 12000 + 500 + 1860 = 14360.
  EXPECT_EQ(linesOf(entryOf(doc)), "6020:12000:0 6050:500:0 1300:1860:0 1010:0:14360");
  const auto entry = books.journalAsDraft(entryOf(doc));
  EXPECT_EQ(entry->memo, "ZESA Holdings INV-77");
  EXPECT_EQ(entry->source, "expense");
  EXPECT_EQ(entry->lines[0].memo.value_or(""), "Electricity");
  // From here the local list hides the fixture's rows() helper, so row counts have to be taken
  // above this line.
  const auto rows = ExpenseService(db()).listExpenses("biz");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].accountCode, "6050");  // newest written first on the same date
  EXPECT_EQ(rows[2].grossAmount, 11550);
  EXPECT_TRUE(rows[2].supplierId);
}

// Without registration the 1550 of VAT cannot be claimed and becomes part of the cost: 10000 +
// 1550 = 11550 on 6020, with no line on 1300.
TEST_F(ExpensesTest, VatIsClaimedOnlyByARegisteredBusiness) {
  setVatRegistered(false);
  const std::string doc = capture(invoice({line("6020", 10000, 1550)}, "cash"));
  EXPECT_EQ(linesOf(entryOf(doc)), "6020:11550:0 1000:0:11550");
}

TEST_F(ExpensesTest, CaptureRefusalsWriteNothing) {
  struct Case {
    ExpenseInvoiceInput input;
    std::string error;
  };
  ExpenseInvoiceInput noSupplier = invoice({line("6020", 100, 0)}, "payable");
  // Spaces alone count as no name, and buying on credit requires one.
  noSupplier.supplier = "  ";
  // Two of the rows put a good line ahead of the bad one, so the counts after the loop also show
  // that the good line was not left behind.
  const Case cases[] = {
      {invoice({}), "An invoice needs at least one line"},
      {noSupplier,
       "Name the supplier. A cost bought on credit is owed to somebody, and the supplier accounts need "
       "to know who."},
      {invoice({line("6020", 100, 0), line("6020", -100, 0)}), "Line 2: an amount cannot be below nothing."},
      {invoice({line("6020", 100, -15)}), "Line 1: an amount cannot be below nothing."},
      {invoice({line("6020", 100, 0), line("6999", 100, 0)}), "Unknown expense account 6999"},
      {invoice({line("6020", 100, 0)}, "card"), "Say how it was paid: cash, bank, mobile money or on credit."},
      {invoice({line("6020", 100, 0)}, "bank", ""), "Give the date of the invoice."},
  };
  for (const Case& c : cases) {
    try {
      addExpenseInvoice(db(), scope, c.input);
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const StockError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  EXPECT_EQ(rows("expense"), 0);
  EXPECT_EQ(rows("journal_entry"), 0);
  EXPECT_EQ(rows("supplier"), 0);
  // With the scope's last member empty, the capture returns no id instead of throwing a
  // StockError.
  EXPECT_FALSE(addExpenseInvoice(db(), StockScope{"biz", "branch", std::nullopt}, invoice({line("6020", 1, 0)})));
}

TEST_F(ExpensesTest, ReversingOneLineReversesTheWholeInvoiceOnce) {
  const std::string doc =
      capture(invoice({line("6020", 1000, 0), line("6050", 2000, 0), line("6030", 3000, 0)}));
  // Picks the middle of the three lines, to show that a reversal may start from a line other than
  // the first.
  const std::string second = db().queryOne(
      "SELECT id FROM expense WHERE document_id = ?1 AND description IS NULL ORDER BY rowid LIMIT 1 OFFSET 1",
      {doc})->text("id");

  // Both refusals must leave the expense untouched, since the same line is reversed successfully
  // right after. The second date is one day before the invoice's own.
  EXPECT_EQ(reverseExpense(db(), scope, {second, "2026-03-05", " "}).error.value_or(""),
            "Say why it is being reversed. The reason is kept with it.");
  EXPECT_EQ(reverseExpense(db(), scope, {second, "2026-03-01", "Billed twice"}).error.value_or(""),
            "A reversal cannot be dated before the expense itself, 2026-03-02.");
  const ReverseExpenseResult r = reverseExpense(db(), scope, {second, "2026-03-05", "Billed twice"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.lines, 3);
  EXPECT_EQ(r.date, "2026-03-05");
  EXPECT_FALSE(r.datedToday);
  EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM expense WHERE reversed_on = '2026-03-05' "
                          "AND reversal_reason = 'Billed twice' AND reversed_by = 'owner'")->integer("n"),
            3);
  // The reversal mirrors the whole entry, so the three costs and the 6000 paid from the bank all
  // return to zero.
  for (const std::string code : {"6020", "6050", "6030", "1010"}) EXPECT_EQ(balance(code), 0) << code;
  const auto reversal = db().queryOne("SELECT memo, reverses_id FROM journal_entry WHERE reverses_id IS NOT NULL");
  EXPECT_EQ(reversal->text("memo"), "Reversal of: ZESA Holdings INV-77 (Billed twice)");
  EXPECT_EQ(reversal->text("reverses_id"), entryOf(doc));

  // Asking through another line of the same document is refused too, because the first reversal
  // marked all three. The journal still holds two entries, the original and its reversal.
  EXPECT_EQ(reverseExpense(db(), scope, {firstLineOf(doc), "2026-03-05", "Again"}).error.value_or(""),
            "It was already reversed on 2026-03-05.");
  EXPECT_EQ(rows("journal_entry"), 2);
  EXPECT_EQ(reverseExpense(db(), scope, {"nope", "", "Why"}).error.value_or(""),
            "That expense is no longer on record.");
}

TEST_F(ExpensesTest, AReversalDatedIntoAClosedMonthIsDatedToday) {
  const std::string doc = capture(invoice({line("6020", 1000, 0)}, "bank", "2026-02-10"));
  // Closes February after the capture, so the expense itself is already on the books when its
  // month is locked.
  db().run("INSERT INTO period_lock (id, business_id, period, locked_at) VALUES ('l1', 'biz', '2026-02', '2026-03-01')");
  // The date asked for is later than the expense, so it passes that check and is moved only
  // because February is closed.
  const ReverseExpenseResult r = reverseExpense(db(), scope, {firstLineOf(doc), "2026-02-20", "Wrong supplier"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.date, "2026-03-05");
  EXPECT_EQ(r.datedToday.value_or(""),
            "Your practice has closed February 2026. The correction is dated today, so the filed figures "
            "are not rewritten.");
  EXPECT_EQ(db().queryOne("SELECT date FROM journal_entry WHERE reverses_id IS NOT NULL")->text("date"),
            "2026-03-05");
}

TEST_F(ExpensesTest, CorrectingAnExpenseOfAClosedMonthDatesBothSidesToday) {
  const std::string doc = capture(invoice({line("6020", 1000, 155, "Power")}, "bank", "2026-02-10"));
  db().run("INSERT INTO period_lock (id, business_id, period, locked_at) VALUES ('l1', 'biz', '2026-02', '2026-03-01')");

  // The reason "ok" is not enough to be accepted. The replacement invoice carries no date, and the
  // correction is dated today.
  CorrectExpenseInput fix{firstLineOf(doc), "ok", invoice({line("6020", 1200, 186, "Power")}, "bank", "")};
  EXPECT_EQ(correctExpense(db(), scope, fix).error.value_or(""),
            "Say why it is being corrected. The reason is kept with it in the audit trail.");
  fix.reason = "Amount misread";
  const CorrectExpenseResult r = correctExpense(db(), scope, fix);
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.date, "2026-03-05");
  // A position of 0 from rfind means the text starts with this sentence.
  EXPECT_EQ(r.datedToday.value_or("").rfind("Your practice has closed February 2026.", 0), 0u);
  EXPECT_EQ(db().queryOne("SELECT date FROM journal_entry WHERE reverses_id IS NOT NULL")->text("date"), "2026-03-05");
  // The link between old and new is kept by document id, not by the id of a single line.
  EXPECT_EQ(db().queryOne("SELECT date, corrects_id FROM expense WHERE document_id = ?1", {r.documentId})
                ->text("corrects_id"),
            doc);
  EXPECT_EQ(db().queryOne("SELECT corrected_by_id, reversal_reason FROM expense WHERE document_id = ?1", {doc})
                ->text("reversal_reason"),
            "Corrected: Amount misread");
  // The original 1000 + 155 is cancelled by its reversal, which leaves just the corrected figures:
  // 1200 + 186 = 1386 paid from the bank.
  EXPECT_EQ(balance("6020"), 1200);
  EXPECT_EQ(balance("1300"), 186);
  EXPECT_EQ(balance("1010"), -1386);

  const auto audit = db().queryOne("SELECT detail, changes_json FROM audit_log WHERE action = 'correctExpense'");
  ASSERT_TRUE(audit);
  EXPECT_EQ(audit->text("detail"),
            "Corrected expense INV-77: \"Amount misread\". Reversed and entered again, dated today.");
  EXPECT_NE(audit->text("changes_json").find(R"({"field":"Total","from":"11.55","to":"13.86"})"), std::string::npos);
  // The x delimiter is needed because the text contains a closing bracket followed by a quote,
  // which would end a plain raw string early.
  EXPECT_NE(audit->text("changes_json").find(R"x("to":"6020 Electricity & Water, Power: 13.86 (VAT 1.86)")x"),
            std::string::npos);
  // The input still points at a line of the old document, now reversed, so repeating the same
  // correction is refused.
  EXPECT_EQ(correctExpense(db(), scope, fix).error.value_or(""), "This expense was already reversed or corrected.");
}

TEST_F(ExpensesTest, ACreditInvoiceFindsTheSupplierByALooselyTypedName) {
  Supplier s;
  s.id = "s1";
  s.name = "Mutare Timber";
  ASSERT_TRUE(saveSupplier(db(), scope, s).ok);
  ExpenseInvoiceInput in = invoice({line("6050", 1000, 0)}, "payable");
  // Letter case and extra spaces must not matter when matching, or a second supplier would be
  // created and the count below would be 2.
  in.supplier = "  mutare   TIMBER ";
  in.supplierVatNumber = " 100200300 ";
  const std::string doc = capture(in);
  const auto row = db().queryOne("SELECT supplier, supplier_id, supplier_vat_number FROM expense WHERE document_id = ?1", {doc});
  EXPECT_EQ(row->text("supplier_id"), "s1");
  EXPECT_EQ(row->text("supplier_vat_number"), "100200300");
  // The supplier was saved without a VAT number; the one on the invoice is trimmed and filled in
  // on its record.
  EXPECT_EQ(SupplierService(db()).supplierById("s1")->vatNumber.value_or(""), "100200300");
  EXPECT_EQ(rows("supplier"), 1);
  // The memo keeps the name as typed, inner spaces included, with just the ends trimmed.
  EXPECT_EQ(books.journalAsDraft(entryOf(doc))->memo, "mutare   TIMBER INV-77");
}

TEST_F(ExpensesTest, DetailsChangeInPlaceWithTheirAuditRecord) {
  const std::string doc = capture(invoice({line("6020", 1000, 0, "Power"), line("6050", 500, 0)}));
  const std::string first = firstLineOf(doc);
  // Same reference and no descriptions, so there is nothing to change and the count is 0 even with
  // an empty reason.
  EditExpenseDetailsInput edit{first, "INV-77", {}, ""};
  EXPECT_EQ(editExpenseDetails(db(), scope, edit).changes, 0);

  edit.reference = "INV-78";
  edit.descriptions[first] = "Power, February";
  edit.reason = "Typo";
  const DetailsChangeResult r = editExpenseDetails(db(), scope, edit);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.changes, 2);
  // The reference belongs to the whole invoice: it counts as one change, yet both rows are
  // updated.
  EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM expense WHERE reference = 'INV-78'")->integer("n"), 2);
  const auto audit = db().queryOne("SELECT detail, changes_json FROM audit_log WHERE action = 'editExpenseDetails'");
  // The audit sentence names the invoice by its old reference; the new one appears in the recorded
  // changes.
  EXPECT_EQ(audit->text("detail"), "Changed the details of expense INV-77: \"Typo\"");
  EXPECT_EQ(audit->text("changes_json"),
            R"([{"field":"Invoice / reference","from":"INV-77","to":"INV-78"},)"
            R"({"field":"Line 1 description","from":"Power","to":"Power, February"}])");

  ASSERT_TRUE(reverseExpense(db(), scope, {first, "", "Gone"}).ok);
  EXPECT_EQ(editExpenseDetails(db(), scope, edit).error.value_or(""),
            "A reversed expense is out of the books; it is not changed.");
}

TEST(CorrectionDates, SettledPeriodsMoveTheDateToToday) {
  // Closed months are given as year and month, filed VAT returns by the label of their period, and
  // last comes the VAT category that decides which periods apply.
  const SettledForCorrection settled{{"2026-01"}, {"February 2026", "March/April 2026"}, std::string("C")};
  struct Case {
    std::string date;
    std::optional<std::string> category;
    std::string expectedDate;
    std::string why;
  };
  const std::string tail = " The correction is dated today, so the filed figures are not rewritten.";
  // A date in March 2026 stays put for category C, whose period is the single month and is not
  // listed, but moves for B, whose period is March/April. A closed month moves the date whatever
  // the category, even with none.
  const Case cases[] = {
      {"2026-01-31", "C", "2026-05-20", "Your practice has closed January 2026." + tail},
      {"2026-02-14", "C", "2026-05-20", "The VAT return for February 2026 is recorded as filed." + tail},
      {"2026-03-14", "C", "2026-03-14", ""},
      {"2026-03-14", "B", "2026-05-20", "The VAT return for March/April 2026 is recorded as filed." + tail},
      {"2026-02-14", std::nullopt, "2026-02-14", ""},  // no category, no return periods
      {"2026-02-14", "D", "2026-02-14", ""},
      {"2026-01-31", std::nullopt, "2026-05-20", "Your practice has closed January 2026." + tail},
  };
  for (const Case& c : cases) {
    SettledForCorrection s = settled;
    s.vatCategory = c.category;
    const CorrectionDate d = correctionDate(c.date, "2026-05-20", s);
    EXPECT_EQ(d.date, c.expectedDate) << c.date;
    EXPECT_EQ(d.why.value_or(""), c.why) << c.date;
  }
  // Values are compared after trimming, so " x " against "x" is no change and is dropped. An empty
  // or all-space side is shown as (blank).
  EXPECT_EQ(fieldChanges({{"A", " x ", "x"}, {"B", "", "y"}, {"C", "z", " "}}),
            (std::vector<FieldChange>{{"B", "(blank)", "y"}, {"C", "z", "(blank)"}}));
}

}  // namespace
}  // namespace kestro::stock
