/*
 * Checks how deposits on customer hires are taken, paid back and set against a final invoice, in
 * both the deposit rows and the journal. SetUp makes one usable note, d1, and two that must be
 * refused. Each write runs through a small wrapper in its own transaction, and the tests then read
 * back the deposit, the legs of its journal entry and the balance of account 2170, which holds
 * what is owed to customers. Amounts are in minor units, so 200000 is 2,000.00. A deposit's
 * remaining balance is its amount less what was applied and what was refunded.
 */
#include <gtest/gtest.h>

#include "app/plant/charges.h"
#include "app/plant/hire_deposits.h"
#include "tests/plant/plant_fixture.h"

namespace kestro::plant {
namespace {

class HireDepositTest : public testing::PlantTest {
 protected:
  // The base SetUp must run first, as it prepares what the inserts and helpers below use. After
  // it, d1 is a hire to customer c1, d2 belongs to another business and d3 goes to a contract, so
  // only d1 can take a deposit.
  void SetUp() override {
    PlantTest::SetUp();
    db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Mutare Builders')");
    const Equipment ex = add(machine("EX-01", "Excavator"));
    dispatch("d1", "DN-1", "customer", "2026-03-01T08:00", std::nullopt, {{ex.id}}, std::string("c1"));
    dispatch("d2", "DN-2", "contract", "2026-03-01T08:00", std::nullopt, {{ex.id}});
    // The note is made under the test's business and then moved, which leaves a real row that only
    // the business check can reject.
    db().run("UPDATE dispatch_note SET business_id = 'other' WHERE id = 'd2'");
    dispatch("d3", "DN-3", "contract", "2026-03-01T08:00", std::nullopt, {{ex.id}});
  }

  WriteResult take(const std::string& dispatchId, const std::string& date, Typed amount, const std::string& from) {
    return db().transaction(
        [&](data::DbHandle& tx) { return takeHireDeposit(tx, scope, dispatchId, {date, amount, from}); });
  }
  DepositRefund refund(const std::string& id, const std::string& date, const std::string& from) {
    return db().transaction([&](data::DbHandle& tx) { return refundHireDeposit(tx, scope, id, date, from); });
  }
  // Reads the row afresh on each call, so a copy fetched earlier does not show later changes. The
  // id must exist, because the result is dereferenced unchecked.
  HireDeposit stored(const std::string& id) { return *HireService(db()).deposit(id); }

  struct Leg {
    std::string code;
    std::int64_t debit, credit;
    std::string memo;
    // Lets whole lists of legs be compared in one expectation, memos included.
    bool operator==(const Leg&) const = default;
  };
  // The largest debit sorts first and credit legs, with a debit of 0, come after. In a two-leg
  // entry, front() is therefore the account debited.
  std::vector<Leg> legs(const std::string& entryId) {
    std::vector<Leg> out;
    for (const data::Row& r : db().query("SELECT a.code, l.debit, l.credit, l.memo FROM journal_line l "
                                         "JOIN account a ON a.id = l.account_id WHERE l.entry_id = ?1 "
                                         "ORDER BY l.debit DESC, a.code",
                                         {entryId})) {
      out.push_back({r.text("code"), r.integer("debit"), r.integer("credit"), r.text("memo")});
    }
    return out;
  }
  // balanceOf counts debits as positive, so an account that is owed money comes out negative. The
  // sign is turned to read 200000 when 2,000.00 is held.
  std::int64_t held2170() { return -books.balanceOf("biz", "2170"); }
  void expectBooksBalance() {
    const auto r =
        db().queryOne("SELECT COALESCE(SUM(debit), 0) AS d, COALESCE(SUM(credit), 0) AS c FROM journal_line");
    EXPECT_EQ(r->integer("d"), r->integer("c"));
  }
};

TEST_F(HireDepositTest, TakingRefusesEachBadAskAndWritesNothing) {
  struct Case {
    std::string dispatchId, date;
    Typed amount;
    std::string from, error;
  };
  // Each row spoils one thing about an otherwise good request. A note of another business gets the
  // same answer as one that does not exist, so the reply does not tell them apart. An empty,
  // unreadable, zero or negative amount is refused alike.
  const std::vector<Case> cases = {
      {"nope", "2026-03-02", Typed::of(200000), "bank", "That dispatch note could no longer be found."},
      {"d2", "2026-03-02", Typed::of(200000), "bank", "That dispatch note could no longer be found."},
      {"d3", "2026-03-02", Typed::of(200000), "bank", "A deposit is taken on a hire to a customer."},
      {"d1", "2 March", Typed::of(200000), "bank", "Give the date it was received."},
      {"d1", "", Typed::of(200000), "bank", "Give the date it was received."},
      {"d1", "2026-03-02", Typed::none(), "bank", "Give the deposit, such as 2,000.00."},
      {"d1", "2026-03-02", Typed::bad(), "bank", "Give the deposit, such as 2,000.00."},
      {"d1", "2026-03-02", Typed::of(0), "bank", "Give the deposit, such as 2,000.00."},
      {"d1", "2026-03-02", Typed::of(-100), "bank", "Give the deposit, such as 2,000.00."},
      {"d1", "2026-03-02", Typed::of(200000), "payable", "Say how it was paid: cash, into the bank, or mobile money."},
      {"d1", "2026-03-02", Typed::of(200000), "card", "Say how it was paid: cash, into the bank, or mobile money."},
  };
  for (const Case& c : cases) {
    const WriteResult r = take(c.dispatchId, c.date, c.amount, c.from);
    EXPECT_FALSE(r.ok) << c.dispatchId << " " << c.date << " " << c.from;
    EXPECT_EQ(r.error, c.error) << c.dispatchId << " " << c.date << " " << c.from;
  }
  // Refusals must leave neither a deposit nor a journal entry, since one without the other would
  // put the books out of step with the deposits.
  EXPECT_EQ(rows("hire_deposit"), 0);
  EXPECT_EQ(rows("journal_entry"), 0);
}

TEST_F(HireDepositTest, ADepositIsHeldAsOwedAndPostedIntoTheAccountItWasPaidTo) {
  const WriteResult r = take("d1", "2026-03-02", Typed::of(200000), "bank");
  ASSERT_TRUE(r.ok) << r.error;
  const HireDeposit d = stored(r.id);
  EXPECT_EQ(d.status, "held");
  EXPECT_EQ(d.customerId, "c1");
  EXPECT_EQ(d.stillHeldMinor(), 200000);
  EXPECT_EQ(d.createdBy, std::optional<std::string>("owner"));
  ASSERT_TRUE(d.entryId);
  const auto e = db().queryOne("SELECT date, memo, source, source_id, branch_id FROM journal_entry WHERE id = ?1",
                               {*d.entryId});
  EXPECT_EQ(e->text("date"), "2026-03-02");
  EXPECT_EQ(e->text("memo"), "Hire deposit on DN-1");
  EXPECT_EQ(e->text("source"), "contract");
  EXPECT_EQ(e->text("source_id"), d.id);
  EXPECT_EQ(e->text("branch_id"), "branch");
  // The money debits the account it was paid into and credits 2170, because it stays owed to the
  // customer and is not income.
  EXPECT_EQ(legs(*d.entryId), (std::vector<Leg>{{"1010", 200000, 0, "Deposit received"},
                                                {"2170", 0, 200000, "Held for the customer"}}));
  EXPECT_EQ(held2170(), 200000);

  // Cash and mobile money land in their own accounts.
  const std::string cash = *stored(take("d1", "2026-03-03", Typed::of(1000), "cash").id).entryId;
  const std::string mobile = *stored(take("d1", "2026-03-03", Typed::of(500), "mobile").id).entryId;
  EXPECT_EQ(legs(cash).front().code, "1000");
  EXPECT_EQ(legs(mobile).front().code, "1020");
  const auto all = HireService(db()).deposits("biz");
  ASSERT_EQ(all.size(), 3u);
  // The deposit of 2 March comes before the two of 3 March.
  EXPECT_EQ(all.front().id, r.id);
  EXPECT_TRUE(HireService(db()).deposits("other").empty());
  expectBooksBalance();
}

TEST_F(HireDepositTest, PayingBackBeforeAnyInvoicePaysAllAndOnlyOnce) {
  const std::string id = take("d1", "2026-03-02", Typed::of(200000), "bank").id;
  // Paid back on the day it was received, which is the earliest date allowed. It came in through
  // the bank and goes out in cash, so the way back need not match the way in.
  const DepositRefund r = refund(id, "2026-03-02", "cash");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.refundedMinor, 200000);
  const HireDeposit d = stored(id);
  EXPECT_EQ(d.status, "refunded");
  EXPECT_EQ(d.refundedMinor, 200000);
  EXPECT_EQ(d.refundedOn, std::optional<std::string>("2026-03-02"));
  ASSERT_TRUE(d.refundEntryId);
  EXPECT_EQ(legs(*d.refundEntryId), (std::vector<Leg>{{"2170", 200000, 0, "Deposit paid back"},
                                                      {"1000", 0, 200000, "Paid to the customer"}}));
  EXPECT_EQ(db().queryOne("SELECT memo FROM journal_entry WHERE id = ?1", {*d.refundEntryId})->text("memo"),
            "Hire deposit paid back");
  EXPECT_EQ(held2170(), 0);

  // Counted before the second attempt, to show that a refused refund posts nothing. That request
  // has a good date and payment method, so only the empty balance can stop it.
  const std::int64_t entries = rows("journal_entry");
  const DepositRefund again = refund(id, "2026-03-04", "bank");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, "Nothing of that deposit is still held.");
  EXPECT_EQ(rows("journal_entry"), entries);
  expectBooksBalance();
}

TEST_F(HireDepositTest, PayingBackWhatIsLeftAfterPartWasSetAgainstTheInvoice) {
  const std::string id = take("d1", "2026-03-02", Typed::of(200000), "bank").id;
  // 1,500.00 of it set against the final invoice, as invoicing leaves it: still held, 500.00 left.
  HireDeposit d = stored(id);
  d.appliedMinor = 150000;
  d.appliedSaleId = "sale-1";
  // Sets the state straight on the row instead of going through applyHireDeposits, so no invoice
  // entry is posted for the 1,500.00.
  HireService(db()).updateDeposit(d);
  ASSERT_EQ(stored(id).stillHeldMinor(), 50000);

  const DepositRefund r = refund(id, "2026-03-10", "bank");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.refundedMinor, 50000);
  d = stored(id);
  // Once part of a deposit has gone to an invoice, it ends as applied even though its last 500.00
  // was paid back. It ends as refunded when nothing was applied.
  EXPECT_EQ(d.status, "applied");
  EXPECT_EQ(d.appliedMinor, 150000);
  EXPECT_EQ(d.appliedSaleId, std::optional<std::string>("sale-1"));
  EXPECT_EQ(d.stillHeldMinor(), 0);
  EXPECT_EQ(legs(*d.refundEntryId), (std::vector<Leg>{{"2170", 50000, 0, "Deposit paid back"},
                                                      {"1010", 0, 50000, "Paid to the customer"}}));
  expectBooksBalance();
}

TEST_F(HireDepositTest, PayingBackRefusesEachBadAskAndChangesNothing) {
  const std::string id = take("d1", "2026-03-02", Typed::of(200000), "bank").id;
  // Inserted directly, because takeHireDeposit refuses a note of another business.
  db().run("INSERT INTO hire_deposit (id, business_id, dispatch_id, customer_id, received_on, amount_minor, "
           "paid_from, status) VALUES ('theirs', 'other', 'd2', 'c9', '2026-03-01', 1000, 'cash', 'held')");
  struct Case {
    std::string id, date, from, error;
  };
  const std::vector<Case> cases = {
      {"nope", "2026-03-03", "bank", "That deposit could no longer be found."},
      {"theirs", "2026-03-03", "bank", "That deposit could no longer be found."},
      {id, "2026-03-01", "bank", "Give the date it was paid back, on or after it was received."},
      {id, "soon", "bank", "Give the date it was paid back, on or after it was received."},
      {id, "2026-03-03", "payable", "Say how it was paid back."},
      {id, "2026-03-03", "", "Say how it was paid back."},
  };
  for (const Case& c : cases) {
    const DepositRefund r = refund(c.id, c.date, c.from);
    EXPECT_FALSE(r.ok) << c.id << " " << c.date << " " << c.from;
    EXPECT_EQ(r.error, c.error) << c.id << " " << c.date << " " << c.from;
  }
  const HireDeposit d = stored(id);
  EXPECT_EQ(d.status, "held");
  EXPECT_EQ(d.refundedMinor, 0);
  // The one entry is from taking the deposit. The row inserted by SQL has none, and the refused
  // refunds added none.
  EXPECT_EQ(rows("journal_entry"), 1);
  EXPECT_EQ(held2170(), 200000);
}

TEST_F(HireDepositTest, AFinalInvoiceTakesFromTheDepositsHeldOldestFirst) {
  const std::string older = take("d1", "2026-03-02", Typed::of(100000), "bank").id;
  const std::string newer = take("d1", "2026-03-03", Typed::of(100000), "cash").id;
  // Received earliest of the three, so it would be drawn on first if the refund below had not
  // emptied it.
  const std::string spent = take("d1", "2026-03-01", Typed::of(5000), "cash").id;
  ASSERT_TRUE(refund(spent, "2026-03-01", "cash").ok);  // paid back already: nothing to take from it
  // The sale of 1,500.00 is more than the older deposit holds. It takes all 100000 from that one
  // and the remaining 50000 from the newer.
  const FinalHireSale sale{"d1", "DN-1", "c1", "sale-9", "2026-03-05", "Hire invoice 2, DN-1", "USD", 150000};
  const std::int64_t applied =
      db().transaction([&](data::DbHandle& tx) { return applyHireDeposits(tx, scope, sale); });
  EXPECT_EQ(applied, 150000);

  HireDeposit a = stored(older), b = stored(newer);
  EXPECT_EQ(a.appliedMinor, 100000);
  EXPECT_EQ(a.status, "applied");
  EXPECT_EQ(b.appliedMinor, 50000);
  // Half of it is still held, so the status stays held even though it already carries the sale's
  // id. Code that needs to know what is left must look at the amounts, not at the sale id.
  EXPECT_EQ(b.status, "held");
  EXPECT_EQ(b.appliedSaleId, std::optional<std::string>("sale-9"));
  EXPECT_EQ(stored(spent).appliedMinor, 0);

  const auto receipts = db().query(
      "SELECT r.amount_minor, r.method, r.reference, r.memo, r.sale_id, r.customer_id, e.memo AS entry_memo, "
      "e.source_id FROM customer_receipt r JOIN journal_entry e ON e.id = r.entry_id ORDER BY r.amount_minor DESC");
  // Each deposit drawn on gets its own receipt and journal entry, with the deposit's id as the
  // entry's source. Sorting by amount puts the older deposit's receipt first.
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(receipts[0].integer("amount_minor"), 100000);
  EXPECT_EQ(receipts[0].text("source_id"), older);
  EXPECT_EQ(receipts[1].integer("amount_minor"), 50000);
  for (const data::Row& r : receipts) {
    EXPECT_EQ(r.text("method"), "deposit");
    EXPECT_EQ(r.text("reference"), "DN-1");
    EXPECT_EQ(r.text("memo"), "Hire deposit applied to Hire invoice 2, DN-1");
    EXPECT_EQ(r.text("sale_id"), "sale-9");
    EXPECT_EQ(r.text("customer_id"), "c1");
    EXPECT_EQ(r.text("entry_memo"), "Deposit applied to Hire invoice 2, DN-1");
  }
  // The amount 50000 picks out the receipt of the newer deposit, as the other one is for 100000.
  const std::string entry =
      db().queryOne("SELECT entry_id FROM customer_receipt WHERE amount_minor = 50000")->text("entry_id");
  EXPECT_EQ(legs(entry), (std::vector<Leg>{{"2170", 50000, 0, "Deposit set against the invoice"},
                                           {"1100", 0, 50000, "Paid from the deposit held"}}));
  // 205000 was taken in all, 5000 paid back and 150000 applied, which leaves 50000.
  EXPECT_EQ(held2170(), 50000);
  EXPECT_EQ(books.balanceOf("biz", "1100"), -150000);  // the sale's own debit is not in this fixture

  // What is left is paid back, and the deposit it came from counts as applied.
  const DepositRefund r = refund(newer, "2026-03-06", "bank");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.refundedMinor, 50000);
  EXPECT_EQ(stored(newer).status, "applied");
  EXPECT_EQ(held2170(), 0);
  expectBooksBalance();

  // Nothing held: a later final sale takes nothing.
  EXPECT_EQ(db().transaction([&](data::DbHandle& tx) { return applyHireDeposits(tx, scope, sale); }), 0);
}

}  // namespace
}  // namespace kestro::plant
